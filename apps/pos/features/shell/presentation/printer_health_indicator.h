// The bar's printer alert, shown only while a printer is out: amber, or red when printing is
// unavailable altogether (every printer out, or a real print failed); the number of printers
// out in the compact bar, the alert text in the wide one.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QStringView>
#include <functional>

namespace pos {

class PosNavigationCountBadge;
class POSPrinterHealthController;
struct POSPrinterHealthState;

// Every printer is out, or a real print failed on one that is out.
bool posPrinterAlertSevere(const POSPrinterHealthState& state);
// "Printing unavailable" when severe, else the count of printers out and " printer issue".
QString posPrinterAlertText(QStringView langCode, const POSPrinterHealthState& state);

class PosPrinterHealthIndicator : public QAbstractButton {
  Q_OBJECT
 public:
  // `open` runs on a tap (the printer dialog); without it the indicator only tells.
  PosPrinterHealthIndicator(QPointer<POSPrinterHealthController> health, bool compact,
                            std::function<QString()> langCode, std::function<void()> open = {},
                            QWidget* parent = nullptr);

  // Follows the health state and the language.
  void refresh();
  bool severe() const { return severe_; }
  int unreachableCount() const { return unreachable_; }
  QString text() const { return text_; }
  // In the wide bar, where room is short: the icon and the count, the text in its tooltip.
  void setNarrow(bool narrow);
  bool narrow() const { return narrow_; }
  int fullWidth() const;
  int narrowWidth() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<POSPrinterHealthController> health_;
  bool compact_;
  bool narrow_ = false;
  std::function<QString()> langCode_;
  std::function<void()> open_;
  PosNavigationCountBadge* badge_ = nullptr;
  bool severe_ = false;
  int unreachable_ = 0;
  QString text_;
};

}  // namespace pos
