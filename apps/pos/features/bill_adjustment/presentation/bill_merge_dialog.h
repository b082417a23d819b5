// Merges the bills of several unpaid orders into one: the cashier picks orders, reviews the
// bills and confirms; an unresolved earlier merge is shown instead, to retry under its own key.
// All decisions are the controller's; the dialog shows its state.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace pos {

class BillMergeController;
class PosButton;
class PosElidedLabel;

struct BillMergeDialogServices {
  QPointer<BillMergeController> controller;
  // The session controller's 401 handling, with the failed request's session scope.
  std::function<void(const std::optional<QString>& sessionScope)> handleUnauthorized;
};

class BillMergeDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  BillMergeDialog(QWidget* parent, BillMergeDialogServices services, QString languageCode);
  ~BillMergeDialog() override;

  void closeWithButton();
  // The back action and the header's close icon close only while the controller is not busy.
  void done(int result) override;
  bool working() const { return guardedRuns_ > 0; }
  bool busy() const;

 signals:
  // True when closed with the close button after the merge, false with the button otherwise,
  // none for the header's close icon or the back action.
  void completed(std::optional<bool> merged);

 protected:
  CardLimits cardLimits(const QSize& window) const override;

 private:
  struct Parts;
  BillMergeDialog(QWidget* parent, BillMergeDialogServices services, QString languageCode,
                  Parts* parts);
  void render();
  void stateChanged();
  void renderBody(QVBoxLayout* column);
  void runGuarded(QCoro::Task<> task);
  void askAbandon();
  QString errorText() const;

  BillMergeDialogServices services_;
  QString language_;
  bool closing_ = false;
  int guardedRuns_ = 0;

  QLabel* error_;
  QProgressBar* progress_;
  QLabel* hint_;
  QWidget* phaseBody_;
  QWidget* actions_ = nullptr;
  QBoxLayout* actionLayout_ = nullptr;
  PosElidedLabel* subtitle_ = nullptr;
  PosButton* close_;
  PosButton* refresh_;
  PosButton* revise_;
  PosButton* prepare_;
  PosButton* confirm_;
  PosButton* retry_;
  PosButton* abandon_;
};

BillMergeDialog* showBillMergeDialog(QWidget* context, BillMergeDialogServices services,
                                     const QString& languageCode);

}  // namespace pos
