// The compact language switch of the top bar and the login page.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <functional>

class QFont;
class QFrame;
class QListWidget;

namespace pos {

struct POSLanguageOption {
  QString languageCode;
  QString shortLabel;
  QString nativeName;
};

// The 26 languages the selector offers, in menu order.
const QList<POSLanguageOption>& posLanguageOptions();
// The option shown for a code: its own, or Spanish for codes outside the menu.
const POSLanguageOption& posLanguageOptionFor(QStringView code);

// Measures the selector's names for a selector drawn in `font`, so that its first layout finds
// them measured. The names span a dozen scripts, each of which loads fallback fonts: callers do
// this on a thread of their own ahead of the first page. Safe on any thread.
void posMeasureLanguageSelectorNames(const QFont& font);

enum class POSLanguageSelectorVariant { onPrimary, surface };

// Shows the current language and opens a menu of the options. It never changes
// the language itself: a chosen code goes to `onSelected` (and selected()).
class POSLanguageSelector : public QAbstractButton {
  Q_OBJECT
 public:
  POSLanguageSelector(QString currentCode, std::function<void(const QString&)> onSelected,
                      POSLanguageSelectorVariant variant, QWidget* parent = nullptr);
  ~POSLanguageSelector() override;

  void setCurrentCode(QStringView code);
  // Where room is short the button shows the language's short label ("EN", "中") instead of
  // its name; the menu is the same.
  void setShortForm(bool shortForm);
  bool shortForm() const { return shortForm_; }
  // The width of the button in each form.
  int fullWidth() const;
  int shortWidth() const;
  const POSLanguageOption& currentOption() const { return posLanguageOptionFor(currentCode_); }
  POSLanguageSelectorVariant variant() const { return variant_; }

  // The open menu, or nullptr.
  QFrame* menu() const;
  QListWidget* menuList() const;
  void openMenu();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Where the current name is drawn, between the icon and the arrow.
  QRect textRect() const;

 signals:
  void selected(const QString& languageCode);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void choose(const QString& code);

  QString currentCode_;
  std::function<void(const QString&)> onSelected_;
  POSLanguageSelectorVariant variant_;
  bool shortForm_ = false;
  QFrame* menu_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace pos
