// Shared by the checkout tests: the refund readers and adjustment receipt checks that other
// areas supply (as test doubles here), a valid collection command, and a scope key.
#pragma once

#include <QHash>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/features/checkout/domain/bill_adjustment_values.h"
#include "apps/pos/features/checkout/domain/checkout_refund_values.h"
#include "apps/pos/features/checkout/domain/collection_command.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos::test {

// The service's settlement bills.
inline const QString kBills = QStringLiteral("/v2/pos/settlement-bills");

// The message of the PosError an action raises; empty when it raises none.
template <class F>
std::string errorMessageOf(F&& action) {
  // Only a PosError is turned into text; another exception passes through to the test. An error
  // whose own message is empty looks the same as no error.
  try {
    action();
  } catch (const PosError& error) {
    return error.message().toStdString();
  }
  return {};
}

// Reads a payment fact's id and amount and keeps the currency it is given; refuses a fact
// marked "bad"; a bill source lists the order numbers it was handed.
class FakeRefundMapping : public CheckoutRefundMapping {
 public:
  CheckoutPaymentFact paymentFact(const nlohmann::ordered_json& payment,
                                  const QString& currency) const override {
    // The presence of the key decides, not its value: a fact with "bad" set to false is refused
    // too.
    if (payment.contains("bad")) throw PosFormatError(QStringLiteral("Invalid refund money: id"));
    CheckoutPaymentFact fact;
    // A missing id or amount reads as 0 instead of raising an error.
    fact.id = payment.value("id", 0);
    fact.amountMinor = payment.value("amount_minor", 0);
    fact.currency = currency;
    return fact;
  }
  CheckoutRefundResult refundResult(const nlohmann::ordered_json& refund) const override {
    CheckoutRefundResult result;
    result.id = refund.value("id", 0);
    result.status = QString::fromStdString(refund.value("status", std::string()));
    result.amountMinor = refund.value("amount_minor", 0);
    return result;
  }
  RefundBillSource billSource(const nlohmann::ordered_json& bill, qint64 billId,
                              const QString& currency,
                              const QHash<qint64, QString>& orderNumbers) const override {
    RefundBillSource source;
    source.billId = billId;
    source.billNo = QString::fromStdString(bill.value("bill_no", std::string()));
    source.currency = currency;
    // The items and each item's order_id are read without a default, so a bill given to this
    // double must have them; the other members may be absent.
    for (const auto& item : bill["items"]) {
      const qint64 orderId = item["order_id"].get<qint64>();
      // An order missing from `orderNumbers` gives an empty label. With 15 mapped to A15, an item
      // of order 15 is labelled A15.
      source.items.append({item.value("id", qint64(0)), item.value("amount_minor", qint64(0)),
                           QString(), orderNumbers.value(orderId)});
    }
    return source;
  }
};

// Believes a receipt whose "proof" is true.
class FakeAdjustmentReceipts : public BillAdjustmentReceiptVerifier {
 public:
  CheckoutBill verifyReceipt(const nlohmann::ordered_json& answer,
                             const BillAdjustmentCommand& command,
                             const RefundCommandContext&) const override {
    requireProof(answer);
    // Only the id is filled in, and it comes from the command. Amounts in the answer are not
    // carried over, so a test cannot read them from this bill.
    CheckoutBill bill;
    bill.id = command.billId();
    return bill;
  }
  void verifyStop(const nlohmann::ordered_json& answer, const BillAdjustmentCommand&,
                  const RefundCommandContext&) const override {
    requireProof(answer);
  }
  std::shared_ptr<const BillAdjustmentReconciliationEvidence> verifyReconciliationEvidence(
      const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference&,
      const RefundCommandContext&, const QString&) const override {
    requireProof(answer);
    // Acceptance is told by not throwing. The evidence itself is null, so code under test with
    // this double must not look inside it.
    return nullptr;
  }
  std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence> verifyUnrecordedStopEvidence(
      const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference&,
      const RefundCommandContext&) const override {
    requireProof(answer);
    // Null for the same reason as in verifyReconciliationEvidence.
    return nullptr;
  }

 private:
  static void requireProof(const nlohmann::ordered_json& answer) {
    // A missing "proof" counts as false. A value that is not a boolean, such as the text "true",
    // raises the JSON library's own type error, not the PosFormatError below.
    if (answer.value("proof", false) != true)
      throw PosFormatError(QStringLiteral("Original adjustment is not proven"));
  }
};

// Restaurant 1 and terminal 7 are the defaults of the collection commands below, while
// adjustmentFields asks for restaurant 12. A test that needs an adjustment and a collection in one
// scope passes the same scope to both.
inline QString testScope(qint64 restaurantId = 1, qint64 terminalId = 7) {
  return RefundCommandContext::scopeKeyFor(QStringLiteral("https://api.example.test"), restaurantId,
                                           terminalId);
}

// A discount of 5.00 on bill `billId` of 42.00 for "Guest complaint".
inline BillAdjustmentCommand::Fields adjustmentFields(
    const QString& key = QStringLiteral("pos-bill-adjust-345-abc"), qint64 orderId = 42,
    qint64 billId = 345, const QString& scope = testScope(12, 7)) {
  // Filled by position, so the order must follow the declaration of Fields. Amounts are in minor
  // units: 4200 is the bill's 42.00 and 500 the discount of 5.00.
  return {key,
          scope,
          orderId,
          billId,
          9,
          4200,
          500,
          QStringLiteral("EUR"),
          QStringLiteral("discount"),
          QStringLiteral("Guest complaint")};
}

// `online` is left at its default; walletMethod is the one that sets it.
inline CheckoutPaymentMethod cashMethod() {
  CheckoutPaymentMethod method;
  method.id = 1;
  method.code = QStringLiteral("cash");
  method.name = QStringLiteral("Cash");
  method.provider = QStringLiteral("manual");
  return method;
}

// An online method: a payment by it is accepted as pending, with a code to scan, instead of being
// settled at once.
inline CheckoutPaymentMethod walletMethod() {
  CheckoutPaymentMethod method;
  method.id = 3;
  method.code = QStringLiteral("wallet_qr");
  method.name = QStringLiteral("Wallet");
  method.provider = QStringLiteral("quorvanepay");
  method.online = true;
  return method;
}

// A cash payment of 1250 for bill 70 of order 42, 2000 received.
inline CollectionCommand billCommand(const QString& key = QStringLiteral("pos-payment-create-a"),
                                     const QString& scope = testScope()) {
  // Received less amount is the change due: 2000 - 1250 = 750. No tip and no money contract are
  // set; a test that tips adds both and raises the amount.
  CollectionCommand command;
  command.key = key;
  command.scope = scope;
  command.orderId = 42;
  command.billId = 70;
  command.targetType = CollectionTargetType::settlementBill;
  command.shiftId = 9;
  command.method = cashMethod();
  command.amountMinor = 1250;
  command.currency = QStringLiteral("EUR");
  command.receivedAmountMinor = 2000;
  return command;
}

inline CollectionCommand orderCommand(const QString& key = QStringLiteral("pos-payment-create-o"),
                                      const QString& scope = testScope()) {
  // The same money as billCommand, but the order is the target. The bill id goes back to 0,
  // meaning no bill, because a collection names either a bill or an order as its source.
  CollectionCommand command = billCommand(key, scope);
  command.targetType = CollectionTargetType::order;
  command.billId = 0;
  return command;
}

}  // namespace pos::test
