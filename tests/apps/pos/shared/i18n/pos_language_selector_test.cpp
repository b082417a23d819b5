#include <gtest/gtest.h>

#include "tests/apps/pos/shared/i18n/qstring_printer.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QtMath>
#include <thread>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/i18n/pos_language_selector.h"

namespace pos {
namespace {

QListWidgetItem* entryFor(QListWidget* list, const QString& code) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->data(Qt::UserRole).toString() == code) return list->item(i);
  }
  return nullptr;
}

void clickEntry(QListWidget* list, const QString& code) {
  QListWidgetItem* item = entryFor(list, code);
  ASSERT_NE(item, nullptr);
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

TEST(PosLanguageSelectorTest, OffersTwentySixLanguages) {
  const QList<POSLanguageOption>& options = posLanguageOptions();
  ASSERT_EQ(options.size(), 26);
  EXPECT_EQ(options.front().languageCode, "es");
  EXPECT_EQ(options.back().nativeName, "ไทย");
  for (const char* outside : {"id", "ms", "fil", "mi", "vi"}) {
    EXPECT_EQ(posLanguageOptionFor(QString::fromUtf8(outside)).languageCode, "es") << outside;
  }
  EXPECT_EQ(posLanguageOptionFor(u"zh").nativeName, "简体中文");
  EXPECT_EQ(posLanguageOptionFor(u"zh-Hant").shortLabel, "繁");
}

TEST(PosLanguageSelectorTest, ShowsTheCurrentLanguageAndMarksItInTheMenu) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"vi", "Español", "es"}, {"zh", "简体中文", "zh-CN"}, {"de-AT", "Deutsch", "de"}};
  for (const auto& [code, name, current] : cases) {
    POSLanguageSelector selector(code, nullptr, POSLanguageSelectorVariant::surface);
    EXPECT_EQ(selector.currentOption().nativeName, name);
    EXPECT_EQ(selector.toolTip(), posT(code, "language.tooltip"));
    selector.show();
    QTest::mouseClick(&selector, Qt::LeftButton);
    QListWidget* list = selector.menuList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 26);
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), current);
    int marked = 0;
    for (int i = 0; i < list->count(); ++i)
      marked += list->item(i)->data(Qt::UserRole + 1).toBool();
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(entryFor(list, current)->data(Qt::UserRole + 1).toBool());
    EXPECT_GE(selector.menu()->width(), 220);
    EXPECT_LE(selector.menu()->height(), 420);
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 48);
  }
}

TEST(PosLanguageSelectorTest, TooltipSpeaksTheSelectorsLanguage) {
  QWidget screen;
  PosI18nScope::install(&screen, u"fr");
  auto* selector =
      new POSLanguageSelector("en", nullptr, POSLanguageSelectorVariant::onPrimary, &screen);
  EXPECT_EQ(selector->toolTip(), "Change language");
}

TEST(PosLanguageSelectorTest, ChoosingReportsTheCodeEvenWhenCurrent) {
  QStringList chosen;
  POSLanguageSelector selector(
      "fr", [&](const QString& code) { chosen.append(code); },
      POSLanguageSelectorVariant::onPrimary);
  selector.show();
  selector.click();
  clickEntry(selector.menuList(), "fr");
  EXPECT_EQ(chosen, QStringList({"fr"}));
  EXPECT_EQ(selector.menu(), nullptr);
  // The selector does not switch by itself.
  EXPECT_EQ(selector.currentOption().languageCode, "fr");
  selector.click();
  clickEntry(selector.menuList(), "ja");
  EXPECT_EQ(chosen, QStringList({"fr", "ja"}));
}

TEST(PosLanguageSelectorTest, VariantsDifferInShadow) {
  POSLanguageSelector onPrimary("es", nullptr, POSLanguageSelectorVariant::onPrimary);
  EXPECT_EQ(onPrimary.graphicsEffect(), nullptr);
  EXPECT_EQ(onPrimary.sizeHint().height(), 40);
  POSLanguageSelector surface("es", nullptr, POSLanguageSelectorVariant::surface);
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(surface.graphicsEffect());
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->color().rgba(), 0x0D0F172Au);
  EXPECT_EQ(shadow->offset(), QPointF(0, 3));
  EXPECT_EQ(shadow->blurRadius(), 10);
}

// The button is as wide as the longest name in its bold face, however the names were measured:
// ahead on another thread, or by the button's own first layout.
TEST(PosLanguageSelectorTest, FitsItsLongestNameWhetherMeasuredAheadOrNot) {
  QFont ahead(QStringLiteral("DejaVu Sans"));
  ahead.setPixelSize(15);
  QFont inPlace(QStringLiteral("DejaVu Sans"));
  inPlace.setPixelSize(17);
  std::thread measuring([copy = QFont(ahead)] { posMeasureLanguageSelectorNames(copy); });
  measuring.join();
  for (const QFont& font : {ahead, inPlace}) {
    QFont bold = font;
    bold.setWeight(QFont::ExtraBold);
    const QFontMetricsF metrics(bold);
    qreal longest = 0;
    for (const POSLanguageOption& option : posLanguageOptions())
      longest = qMax(longest, metrics.horizontalAdvance(option.nativeName));
    POSLanguageSelector selector("es", nullptr, POSLanguageSelectorVariant::surface);
    selector.setFont(font);
    EXPECT_EQ(selector.sizeHint().width(), 12 + 18 + 8 + qCeil(longest) + 1 + 4 + 18 + 10)
        << font.pixelSize();
    selector.resize(selector.sizeHint());
    for (const POSLanguageOption& option : posLanguageOptions())
      EXPECT_LE(metrics.horizontalAdvance(option.nativeName), selector.textRect().width())
          << qPrintable(option.nativeName);
  }
}

// The owner stores the chosen code and the screen follows it.
TEST(PosLanguageSelectorTest, SwitchesTheLanguageOfTheScreen) {
  QWidget screen;
  PosI18nScope* scope = PosI18nScope::install(&screen, u"en");
  auto* title = new QLabel(&screen);
  auto render = [&] { title->setText(posText(title, "common.cancel")); };
  render();
  QObject::connect(scope, &PosI18nScope::langCodeChanged, title, render);
  auto* selector = new POSLanguageSelector(
      scope->langCode(), [&](const QString& code) { scope->setLangCode(code); },
      POSLanguageSelectorVariant::onPrimary, &screen);
  QObject::connect(scope, &PosI18nScope::langCodeChanged, selector,
                   [selector](const QString& code) { selector->setCurrentCode(code); });
  screen.show();
  EXPECT_EQ(title->text(), "Cancel");
  selector->click();
  clickEntry(selector->menuList(), "es");
  EXPECT_EQ(title->text(), posT("es", "common.cancel"));
  EXPECT_EQ(selector->currentOption().nativeName, "Español");
  EXPECT_EQ(selector->toolTip(), posT("es", "language.tooltip"));
}

}  // namespace
}  // namespace pos
