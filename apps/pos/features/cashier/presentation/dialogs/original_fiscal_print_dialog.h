// The paper state of an original order's fiscal tickets and its only manual print acts: an
// explicit print, the operator's inspection of every copy of an uncertain send, and one
// additional copy of a confirmed ticket under a reference kept across retries. Every act goes
// through the controller, which checks the context again on its side.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <optional>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

// One durable request for an additional copy; its reference is sent again on every retry.
struct OriginalFiscalCopyRequest {
  QString requestReference;
  QString sourceAttemptKey;
  QString printerId;
};

class OriginalFiscalPrintDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OriginalFiscalPrintDialog(QWidget* parent, OriginalBusinessController* controller,
                            QString language, OriginalBusinessOrderView view, qint64 generation);

  void done(int result) override;
  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  const QMap<QString, OriginalFiscalCopyRequest>& copyRequests() const { return copyRequests_; }
  const QList<LocalFiscalPrintView>& prints() const { return prints_; }

  // Runs a read now (on opening, after a command, from the re-read button).
  void load();

 protected:
  void barrierTapped() override {}

 private:
  friend struct OriginalFiscalPrintDialogRun;
  bool current() const;
  void apply(const QList<LocalFiscalPrintView>& prints,
             const QList<NetworkESCPOSPrinterProfile>& profiles);
  QString text(const char* key) const;
  void render();
  QWidget* buildPage();
  QWidget* buildPrint(const LocalFiscalPrintView& print);
  void command(std::function<QCoro::Task<>()> action);
  void explicitPrint(const LocalFiscalPrintView& print);
  void saveInspection(const LocalFiscalPrintView& print);
  void additionalCopy(const LocalFiscalPrintView& print);
  void continueCopy(const QString& printKey);

  QPointer<OriginalBusinessController> controller_;
  QString lang_;
  OriginalBusinessOrderView view_;
  qint64 generation_;

  QList<LocalFiscalPrintView> prints_;
  QList<NetworkESCPOSPrinterProfile> profiles_;
  QMap<QString, QMap<int, bool>> inspections_;
  QMap<QString, std::optional<QString>> seenAttemptKeys_;
  QMap<QString, OriginalFiscalCopyRequest> copyRequests_;
  QSet<QString> supersededCopies_;
  bool busy_ = true;
  bool failed_ = false;
  std::optional<QString> selectedPrinterId_;

  QWidget* body_;
  QWidget* page_ = nullptr;
  QAbstractButton* close_;
};

// Shows the dialog modally; completes when it closes.
QCoro::Task<> showOriginalFiscalPrintDialog(QWidget* context,
                                            OriginalBusinessController* controller,
                                            QString language, OriginalBusinessOrderView view,
                                            qint64 generation);

}  // namespace pos
