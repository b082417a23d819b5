// The split dialog's one state value and the pure rules over it: phases, shares, the paid
// measure shared by the header and the gates, equal shares and the payer plan check.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/checkout_payment.h"
#include "apps/pos/features/checkout/domain/checkout_split_input.h"
#include "apps/pos/features/checkout/domain/collection_command.h"
#include "apps/pos/features/checkout/domain/item_split_lines.h"
#include "apps/pos/features/checkout/domain/orderer_split_planner.h"

namespace pos {

enum class RealSplitPhase {
  preparing,
  configure,
  resumeUnsplit,
  collecting,
  paymentComplete,
  done,
  error,
  recovery,
};
QString realSplitPhaseName(RealSplitPhase phase);

inline constexpr int kSplitMinPayers = 2;
inline constexpr int kSplitMaxPayers = 12;

// One part of the split: a payer of the bill, or one bill of a family.
struct SplitPayerShare {
  QString label;
  qint64 amountMinor = 0;
  qint64 billId = 0;  // 0 until sent
  QString billNo;
  qint64 payerId = 0;  // payer splits only
  qint64 paymentTransactionId = 0;
  bool paid = false;
};

struct RealSplitState {
  RealSplitPhase phase = RealSplitPhase::preparing;
  QString progressText;
  QString errorText;
  QString completionText;
  std::optional<CheckoutOrder> order;
  std::optional<CheckoutBill> bill;
  qint64 rootBillId = 0;
  qint64 familyTotalMinor = 0;
  qint64 familyPaidMinor = 0;
  QList<CheckoutPaymentMethod> methods;
  SplitCheckoutMode mode = SplitCheckoutMode::equal;
  int payerCount = kSplitMinPayers;
  QList<SplitPayerShare> shares;
  std::optional<CollectionCommand> collectionCommand;
  bool submitting = false;
  // A return-to-edit attempt adopted from the bill merge journal.
  QString returnEditKey;
  QString returnEditScopeKey;
  qint64 returnEditTargetBillId = 0;
  QList<qint64> returnEditSourceBillIds;
  int currentIndex = -1;
  bool paying = false;
  std::optional<CheckoutFiscalPolicy> fiscalPolicy;
  // Set when preparation stopped because the session or command scope changed midway.
  bool preparationAbandoned = false;
  // --- Collecting the shares
  std::optional<CheckoutPaymentMethod> method;
  std::optional<CashTenderState> tender;
  // The key of each share's unsettled attempt, by splitShareIdentity.
  QHash<QString, QString> shareCollectionKeys;
  std::optional<CheckoutPaymentReceipt> receipt;
  QString paidMethodName;
  QString savedPaidMethodName;
  qint64 finalChangeMinor = 0;
  int nextIndex = -1;
  bool splitFinished = false;
  std::optional<CheckoutFiscalRecipient> fiscalRecipient;
  bool fiscalRecipientConfirmed = false;
  // The key of a saved attempt that can be neither proven nor sent again: only a manager's
  // supervised abandon ends it. The text says why the last abandon was not saved.
  std::optional<QString> abandonableKey;
  QString abandonFailureText;
  // --- End of collecting the shares
  // --- Bill family splits: the item lines and committed groups, the orderer plan with the
  // choice for each shared item, and the group split sent but not yet known (memory only).
  QList<SplitLine> splitLines;
  QList<ItemSplitGroup> itemGroups;
  std::optional<OrdererSplitPlan> ordererPlan;
  QHash<qint64, SharedItemAssignment> sharedAssignments;
  QString groupSplitKey;
  qint64 groupSplitBillId = 0;
  std::optional<SplitCheckoutMode> groupSplitMode;
  QList<CheckoutSplitGroupInput> groupSplitGroups;
  // --- End of bill family splits

  bool usesBillFamily() const {
    return mode == SplitCheckoutMode::byItem || mode == SplitCheckoutMode::byOrderer;
  }
  qint64 totalMinor() const;
  qint64 paidMinor() const;
  qint64 sharesTotal() const;
  int firstUnpaidIndex() const;
};

// What one bill counts as paid: paid less both prepayment refunds. A family adds these, each
// within 0 and its bill's total, so a single bill and a family read the same figure.
qint64 splitBillPaidMinor(const CheckoutBill& bill);
qint64 splitFamilyPaidMinor(const QList<CheckoutBill>& family);

// `total` among `count` payers P1..Pn, the remainder one minor unit each to the first.
QList<SplitPayerShare> splitEqualShares(qint64 totalMinor, int count);

// Whether the bill already carries exactly these payers under this split mode.
bool splitBillMatchesPayerPlan(const CheckoutBill& bill, const QString& modeWord,
                               const QString& currency, const QList<SplitPayerInput>& payers);

// The shares of a payer split as the bill holds them.
QList<SplitPayerShare> splitSharesFromPayers(const CheckoutBill& bill);

// One share per bill of a family; `originalLabel` names the root bill without a payer label.
QList<SplitPayerShare> splitSharesFromFamily(const QList<CheckoutBill>& family, qint64 rootBillId,
                                             const QString& originalLabel);

// --- Collecting the shares
// What names a share across replacements of the list: its bill and payer.
QString splitShareIdentity(const SplitPayerShare& share);
// Copies the payers' payments into the shares of a payer split. A share is only ever marked
// paid here: a bill read back before it shows a payment just confirmed never unmarks it.
void splitMarkSharesFromBillPayers(QList<SplitPayerShare>& shares, const CheckoutBill& bill);
// Whether a receipt is a payment made: succeeded or captured.
bool splitReceiptConfirmed(const CheckoutPaymentReceipt& receipt);

}  // namespace pos
