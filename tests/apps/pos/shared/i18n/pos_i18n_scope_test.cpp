#include <gtest/gtest.h>

#include "tests/apps/pos/shared/i18n/qstring_printer.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"

namespace pos {
namespace {

// A label that re-renders its text whenever the language above it changes.
class TranslatedLabel : public QLabel {
 public:
  TranslatedLabel(const char* key, QWidget* parent) : QLabel(parent), key_(key) { render(); }
  int renders = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == PosI18nScope::languageChangeEventType()) render();
    return QLabel::event(e);
  }

 private:
  void render() {
    ++renders;
    setText(posText(this, key_));
  }
  const char* key_;
};

TEST(PosI18nScopeTest, OutsideAnyScopeTheTextIsSpanish) {
  QWidget lonely;
  EXPECT_EQ(PosI18nScope::langCodeOf(&lonely), "es");
  EXPECT_EQ(posText(&lonely, "common.cancel"), posT("es", "common.cancel"));
  EXPECT_EQ(posText(nullptr, "common.cancel"), posT("es", "common.cancel"));
}

TEST(PosI18nScopeTest, HandsTheLanguageDownAndTellsOnChange) {
  QWidget root;
  auto* panel = new QWidget(&root);
  auto* label = new TranslatedLabel("common.cancel", panel);
  auto* dialog = new QDialog(&root);
  auto* dialogLabel = new TranslatedLabel("common.cancel", dialog);
  PosI18nScope* scope = PosI18nScope::install(&root, u"en-US");
  EXPECT_EQ(scope->langCode(), "en");
  EXPECT_EQ(root.property("posLangCode").toString(), "en");
  EXPECT_EQ(label->text(), "Cancel");
  EXPECT_EQ(dialogLabel->text(), "Cancel");
  EXPECT_EQ(scope->t("refund.order", {{"order", "9"}}), "Order 9");

  int signals_ = 0;
  QObject::connect(scope, &PosI18nScope::langCodeChanged, [&](const QString&) { ++signals_; });
  const int before = label->renders;
  // The same language under another spelling tells nobody.
  EXPECT_EQ(PosI18nScope::install(&root, u"EN_gb"), scope);
  EXPECT_EQ(label->renders, before);
  EXPECT_EQ(signals_, 0);

  scope->setLangCode(u"de");
  EXPECT_EQ(signals_, 1);
  EXPECT_EQ(label->renders, before + 1);
  EXPECT_EQ(label->text(), posT("de", "common.cancel"));
  EXPECT_EQ(dialogLabel->text(), posT("de", "common.cancel"));
  EXPECT_EQ(root.locale().language(), QLocale::German);
  EXPECT_EQ(label->locale().language(), QLocale::German);
}

TEST(PosI18nScopeTest, NearestScopeWins) {
  QWidget root;
  auto* inner = new QWidget(&root);
  auto* leaf = new QWidget(inner);
  PosI18nScope::install(&root, u"fr");
  PosI18nScope::install(inner, u"it");
  EXPECT_EQ(PosI18nScope::langCodeOf(leaf), "it");
  EXPECT_EQ(PosI18nScope::langCodeOf(&root), "fr");
}

TEST(PosI18nScopeTest, LanguageOfTheLocaleAndInlineTexts) {
  QWidget root;
  auto* leaf = new QWidget(&root);
  PosI18nScope::install(&root, u"zh-TW");
  EXPECT_EQ(posLangCodeOf(leaf), "zh-TW");
  EXPECT_EQ(posAdhocText(leaf, "EN", "ES", "ZH", {.zhTW = "TW"}), "TW");
  PosI18nScope::find(&root)->setLangCode(u"zh");
  EXPECT_EQ(posLangCodeOf(leaf), "zh-CN");
  EXPECT_EQ(posAdhocText(leaf, "EN", "ES", "ZH", {.zhTW = "TW"}), "ZH");

  QWidget plain;
  plain.setLocale(QLocale(QLocale::Chinese, QLocale::Taiwan));
  EXPECT_EQ(posLangCodeOf(&plain), "zh-TW");
  plain.setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
  EXPECT_EQ(posLangCodeOf(&plain), "pt");
}

}  // namespace
}  // namespace pos
