/*
 * Works out the split dialog's figures and share lists from plain values, with no widgets, service
 * calls or stored state. Bills read from the service become shares, either one per payer or one
 * per bill of a family, and the totals and paid amounts are then read from those shares or from
 * the family sums in the state. Paid amounts are clamped between zero and the matching total, so
 * an overpaid bill cannot hide what another one owes.
 */
#include "apps/pos/features/cashier/presentation/dialogs/real_split_state.h"

#include <algorithm>

namespace pos {

QString realSplitPhaseName(RealSplitPhase phase) {
  switch (phase) {
    case RealSplitPhase::preparing:
      return QStringLiteral("preparing");
    case RealSplitPhase::configure:
      return QStringLiteral("configure");
    case RealSplitPhase::resumeUnsplit:
      return QStringLiteral("resumeUnsplit");
    case RealSplitPhase::collecting:
      return QStringLiteral("collecting");
    case RealSplitPhase::paymentComplete:
      return QStringLiteral("paymentComplete");
    case RealSplitPhase::done:
      return QStringLiteral("done");
    case RealSplitPhase::error:
      return QStringLiteral("error");
    case RealSplitPhase::recovery:
      return QStringLiteral("recovery");
  }
  // Reached only by a value outside the enum, which gives a null string.
  return {};
}

// The family sum wins only once it is above zero; until then a family split shows the loaded
// bill's total.
qint64 RealSplitState::totalMinor() const {
  if (usesBillFamily() && familyTotalMinor > 0) return familyTotalMinor;
  return bill ? bill->totalMinor : 0;
}

// A family sum of 1200 against a total of 1000 reads as 1000, and a negative one as 0. The single
// bill's figure is passed on unclamped.
qint64 RealSplitState::paidMinor() const {
  if (usesBillFamily())
    return std::clamp<qint64>(familyPaidMinor, 0, std::max<qint64>(0, totalMinor()));
  return bill ? splitBillPaidMinor(*bill) : 0;
}

qint64 RealSplitState::sharesTotal() const {
  qint64 sum = 0;
  for (const SplitPayerShare& share : shares) sum += share.amountMinor;
  return sum;
}

// Returns -1 both when every share is paid and when there are no shares.
int RealSplitState::firstUnpaidIndex() const {
  for (int i = 0; i < shares.size(); ++i)
    if (!shares[i].paid) return i;
  return -1;
}

qint64 splitBillPaidMinor(const CheckoutBill& bill) { return bill.netPaidMinor(); }

// Each bill is clamped before adding: two bills of 500 with 700 and 0 paid give 500, not 700.
qint64 splitFamilyPaidMinor(const QList<CheckoutBill>& family) {
  qint64 sum = 0;
  for (const CheckoutBill& bill : family)
    sum += std::clamp<qint64>(splitBillPaidMinor(bill), 0, std::max<qint64>(0, bill.totalMinor));
  return sum;
}

QList<SplitPayerShare> splitEqualShares(qint64 totalMinor, int count) {
  QList<SplitPayerShare> out;
  if (count < 1) return out;
  const qint64 each = totalMinor / count;
  // For 1000 among 3, each is 333 and the remainder 1, so the shares are 334, 333 and 333 and add
  // up to the total.
  const qint64 remainder = totalMinor - each * count;
  for (int i = 0; i < count; ++i) {
    SplitPayerShare share;
    share.label = QStringLiteral("P%1").arg(i + 1);
    share.amountMinor = i < remainder ? each + 1 : each;
    out.append(share);
  }
  return out;
}

// Payers are compared by position, so the same people in another order do not match. An empty plan
// never matches, and each held payer must already have a positive id.
bool splitBillMatchesPayerPlan(const CheckoutBill& bill, const QString& modeWord,
                               const QString& currency, const QList<SplitPayerInput>& payers) {
  if (bill.splitMode != modeWord || bill.currency != currency) return false;
  if (payers.isEmpty() || bill.payers.size() != payers.size()) return false;
  for (int i = 0; i < payers.size(); ++i) {
    const CheckoutBillPayer& held = bill.payers[i];
    if (held.id <= 0 || held.payerLabel != payers[i].payerLabel ||
        held.payerAmountMinor != payers[i].payerAmountMinor)
      return false;
  }
  return true;
}

QList<SplitPayerShare> splitSharesFromPayers(const CheckoutBill& bill) {
  QList<SplitPayerShare> out;
  for (const CheckoutBillPayer& payer : bill.payers) {
    SplitPayerShare share;
    share.label = payer.payerLabel;
    share.amountMinor = payer.payerAmountMinor;
    share.billId = bill.id;
    share.billNo = bill.billNo;
    share.payerId = payer.id;
    share.paymentTransactionId = payer.paymentTransactionId;
    share.paid = payer.paymentTransactionId > 0;
    out.append(share);
  }
  return out;
}

QList<SplitPayerShare> splitSharesFromFamily(const QList<CheckoutBill>& family, qint64 rootBillId,
                                             const QString& originalLabel) {
  QList<SplitPayerShare> out;
  for (const CheckoutBill& bill : family) {
    SplitPayerShare share;
    const QString payerLabel =
        bill.payers.isEmpty() ? QString() : bill.payers.first().payerLabel.trimmed();
    // The label is trimmed only for the emptiness test. An unlabelled root takes originalLabel,
    // and another unlabelled bill takes its position: the second in the list becomes P2.
    if (!payerLabel.isEmpty())
      share.label = bill.payers.first().payerLabel;
    else if (bill.id == rootBillId)
      share.label = originalLabel;
    else
      share.label = QStringLiteral("P%1").arg(out.size() + 1);
    share.amountMinor = bill.totalMinor;
    share.billId = bill.id;
    share.billNo = bill.billNo;
    share.paymentTransactionId =
        bill.payers.isEmpty() ? 0 : bill.payers.first().paymentTransactionId;
    // A bill with nothing due counts as paid even without a transaction, which covers a bill whose
    // total is zero.
    share.paid = bill.dueMinor() == 0 || share.paymentTransactionId > 0;
    out.append(share);
  }
  return out;
}

// A payer share of bill 41 and payer 7 gives "41:7"; a family share has no payer id and gives
// "41:0".
QString splitShareIdentity(const SplitPayerShare& share) {
  return QString::number(share.billId) + QLatin1Char(':') + QString::number(share.payerId);
}

void splitMarkSharesFromBillPayers(QList<SplitPayerShare>& shares, const CheckoutBill& bill) {
  for (SplitPayerShare& share : shares) {
    // Shares without a payer id, such as those of a bill family, are left untouched.
    if (share.payerId <= 0) continue;
    for (const CheckoutBillPayer& payer : bill.payers) {
      if (payer.id != share.payerId || payer.paymentTransactionId <= 0) continue;
      share.paymentTransactionId = payer.paymentTransactionId;
      share.paid = true;
    }
  }
}

bool splitReceiptConfirmed(const CheckoutPaymentReceipt& receipt) {
  const QString status = receipt.status.toLower();
  return status == QLatin1String("succeeded") || status == QLatin1String("captured");
}

}  // namespace pos
