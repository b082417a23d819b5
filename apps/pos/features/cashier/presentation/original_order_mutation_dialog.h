// What a change of an unpaid, unprepared original order needs, asked before the order card
// checks the controller's context again and runs the command: units to remove with a reason,
// and the confirmation of cancelling the order (with its reason) or of adding items.
#pragma once

#include <QList>
#include <QString>

#include "apps/pos/features/cashier/presentation/dialogs/original_input_dialog.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"

namespace pos {

struct OriginalOrderVoidInput {
  QList<OriginalOrderVoidSelection> selections;  // the lines' order, units above 0 only
  QString reason;                                // trimmed
};

class OriginalOrderVoidDialog : public OriginalInputDialog {
  Q_OBJECT
 public:
  OriginalOrderVoidDialog(QWidget* parent, QString langCode,
                          QList<OriginalOrderMutationLineView> lines, bool prepaidReduction);
  // The input as typed; none while a line or the reason is invalid or nothing is removed.
  std::optional<OriginalOrderVoidInput> input() const;

 protected:
  void refresh() override;
  void confirm() override;

 private:
  QList<OriginalOrderMutationLineView> lines_;
  QList<PosTextEditingController*> quantities_;
  PosTextEditingController* reason_;
};

class OriginalOrderMutationReasonDialog : public OriginalInputDialog {
  Q_OBJECT
 public:
  OriginalOrderMutationReasonDialog(QWidget* parent, QString langCode, bool cancel);
  // The trimmed reason when cancelling, the empty text when adding; none for a bad reason.
  std::optional<QString> input() const;

 protected:
  void refresh() override;
  void confirm() override;

 private:
  bool cancel_;
  PosTextEditingController* reason_ = nullptr;
};

QCoro::Task<std::optional<OriginalOrderVoidInput>> showOriginalOrderVoidInput(
    QWidget* context, QString langCode, QList<OriginalOrderMutationLineView> lines,
    bool prepaidReduction = false);

QCoro::Task<std::optional<QString>> showOriginalOrderMutationReason(QWidget* context, bool cancel,
                                                                    QString langCode);

}  // namespace pos
