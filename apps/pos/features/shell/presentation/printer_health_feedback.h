// What the cashier sees of printer health in the shell besides the bar's indicator: one
// floating notice per failure episode on the shell's notice messenger, and the printer
// connection dialog with a re-check, a test page and the way into the printer settings.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"

namespace pos {

class PosSnackBarMessenger;
class PosStyledDialog;

// "Printer connection issue" while a printer is out, else "Printer connection status".
QString posPrinterHealthDialogTitle(QStringView langCode, const POSPrinterHealthState& state);
QString posPrinterLastCheckedText(QStringView langCode, const POSPrinterHealthEntry& entry);

// One notice per failure episode; a notice whose printers recover is closed, also one still
// waiting behind another, the moment it appears.
class POSPrinterHealthSnackBars {
 public:
  explicit POSPrinterHealthSnackBars(PosSnackBarMessenger* messenger);
  ~POSPrinterHealthSnackBars();

  void update(std::function<QString(const POSPrinterHealthState&)> message,
              const POSPrinterHealthState& state, std::function<void()> onView,
              const std::optional<POSPrinterHealthState>& previous,
              std::function<POSPrinterHealthState()> readState, QString actionLabel);
  void dispose();
  int activeNotices() const;

 private:
  struct Notice;
  void expireNotices();

  QPointer<PosSnackBarMessenger> messenger_;
  std::shared_ptr<bool> disposed_;
  std::shared_ptr<QList<std::shared_ptr<Notice>>> notices_;
};

// The body of the dialog while no printer is out; key "printer-health-empty-status".
class POSPrinterHealthEmptyStatus : public QWidget {
 public:
  POSPrinterHealthEmptyStatus(const POSPrinterHealthState& state, QStringView langCode,
                              QWidget* parent = nullptr);
  QString text() const { return text_; }

 private:
  QString text_;
};

struct PosPrinterHealthDialogOptions {
  QPointer<POSPrinterHealthController> health;
  QString langCode;
  QString terminalLabel;  // printed on the test page after "Terminal: "
  // The terminal settings dialog on its printing tab; absent hides "Printer settings".
  std::function<void(QWidget* context)> openPrinterSettings;
  // A transient message ("Test page sent.", a failure's text).
  std::function<void(QString)> showMessage;
};

// The dialog, open; it follows the health state until it is closed.
PosStyledDialog* showPrinterHealthDialog(QWidget* parent, PosPrinterHealthDialogOptions options);

// Forwards every change of the health state to a notices object that lives with `owner`.
void posAttachPrinterHealthNotices(QWidget* owner, PosSnackBarMessenger* messenger,
                                   QPointer<POSPrinterHealthController> health,
                                   std::function<QString()> langCode, std::function<void()> onView);

}  // namespace pos
