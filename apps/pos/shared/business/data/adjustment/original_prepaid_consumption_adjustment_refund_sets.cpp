// The refunds a two-advance adjustment stands on: the one shape of an earlier plain refund it
// accepts, and the order's refunds split at the intent into the earlier plain refunds and the
// adjustment's own legs, each with its refund row. Reads only.
#include <QSet>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using SetJson = nlohmann::ordered_json;

// Equal to 2^53 - 1. It caps each amount and the running sum of the legs, and its negative is the
// floor for a credit note total.
constexpr qint64 kRefundSetMoneyUpper = 9007199254740991;
// Passed as the row bound of both reads. A set that reaches it is refused, so at most 1000 refunds
// are ever split and a list cut off by the bound is not taken for a complete one.
constexpr int kRefundSetBound = 1001;

// Every refusal here leaves through this throw. Because it never returns, the code after a failed
// check can rely on the condition that was checked.
[[noreturn]] void failRefundSet(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

bool isPositiveSetInteger(const SetJson& value) {
  return isOriginalInteger(value, 1, kRefundSetMoneyUpper);
}

bool isRefundSetZero(const SetJson& value) { return isOriginalInteger(value, 0, 0); }

// The tax lines of a plan's source ("before" or "after").
const SetJson& refundSetTaxLines(const SetJson& plan, const char* side) {
  return originalMember(originalMember(plan, side), "tax_lines");
}

// True when both lines carry the same tax class, rate and treatment. A key absent from the line
// counts as a difference, so two lines that both lack it do not match.
bool isRefundSetSameTax(const SetJson& line, const SetJson& first) {
  for (const char* key : {"tax_class_code", "rate_basis_points", "treatment"}) {
    if (!line.is_object() || !line.contains(key) || line.at(key) != originalMember(first, key)) {
      return false;
    }
  }
  return true;
}

// The supported shape of the advances, the lines and the final plan, before the legs are read.
bool isSupportedPriorShape(const SetJson& advances, const SetJson& plan) {
  if (!advances.is_array() || advances.size() != 2) return false;
  // The order of the advances matters: the first must carry exactly one earlier refund and the
  // second an empty list. One refund on the second advance instead is refused.
  const SetJson& firstRefunds = originalMember(advances.at(0), "refunds");
  const SetJson& lastRefunds = originalMember(advances.at(1), "refunds");
  if (!firstRefunds.is_array() || firstRefunds.size() != 1 || !lastRefunds.is_array() ||
      !lastRefunds.empty()) {
    return false;
  }
  const SetJson& before = refundSetTaxLines(plan, "before");
  const SetJson& after = refundSetTaxLines(plan, "after");
  // Two tax lines before and one after. The first line is the yardstick for the other two, so it
  // is checked to be an object before its keys are read.
  if (!before.is_array() || before.size() != 2 || !after.is_array() || after.size() != 1 ||
      !before.at(0).is_object()) {
    return false;
  }
  const SetJson& first = before.at(0);
  for (const SetJson* line : {&before.at(1), &after.at(0)}) {
    if (!isRefundSetSameTax(*line, first)) return false;
  }
  // Tips are outside the supported shape: both payments here, and the earlier refund below, must
  // have a tip of exactly zero.
  for (const SetJson& advance : advances) {
    if (!isRefundSetZero(originalMember(originalMember(advance, "payment"), "tip_amount_minor")))
      return false;
  }
  const SetJson& prior = firstRefunds.at(0);
  const SetJson& meal = originalMember(prior, "meal_amount_minor");
  const SetJson& correction = originalMember(prior, "correction_document");
  // The earlier refund must be mirrored by its credit note: a meal amount of 1200 needs a total of
  // -1200. Both values pass their integer range checks before the get calls, which would throw on
  // a value that is not a number.
  if (!isPositiveSetInteger(meal) || !isRefundSetZero(originalMember(prior, "tip_amount_minor")) ||
      !isOriginalTextValue(originalMember(correction, "document_type"),
                           QStringLiteral("credit_note")) ||
      !isOriginalInteger(originalMember(correction, "total_minor"), -kRefundSetMoneyUpper, -1) ||
      originalMember(correction, "total_minor").get<qint64>() != -meal.get<qint64>()) {
    return false;
  }
  const SetJson& financial = originalMember(plan, "financial");
  const SetJson& refunds = originalMember(financial, "refunds");
  const SetJson& final = originalMember(financial, "final_plan");
  const SetJson& total = originalMember(final, "total_minor");
  // The final plan must still have its whole total open: a total of 5000 with 4000 remaining is
  // refused. The tax flag must be a JSON false; null or 0 does not compare equal to it.
  return refunds.is_array() && refunds.size() == 2 && isPositiveSetInteger(total) &&
         originalMember(final, "remaining_minor") == total &&
         originalMember(final, "tax_adjustment_required") == SetJson(false);
}

// The facts of a journal row; null for a body that is no JSON object.
SetJson refundSetFacts(const POSBusinessOperation& operation) {
  const SetJson body = readFiscalJson(operation.payloadJson);
  return body.is_object() ? originalMember(body, "facts") : SetJson();
}

}  // namespace

// Has three outcomes: false when no advance carries a refund, true when the supported shape and
// both new refunds agree, and a throw for anything else. A false result says nothing about the
// plan, which has not been looked at by then.
bool OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiPriorShape(
    const SetJson& snapshotRequest, const SetJson& planAnswer) {
  const SetJson& advances = originalMember(snapshotRequest, "advances");
  bool anyRefund = false;
  if (advances.is_array()) {
    for (const SetJson& advance : advances) {
      const SetJson& refunds = originalMember(advance, "refunds");
      // A refunds value that is not an array counts as a refund, so malformed input goes on to the
      // shape check and is refused there instead of being reported as having none.
      if (!refunds.is_array() || !refunds.empty()) anyRefund = true;
    }
  }
  if (!anyRefund) return false;
  if (!isSupportedPriorShape(advances, planAnswer)) {
    failRefundSet("Complete same-tax two-advance prior-B06 positive source required");
  }
  const SetJson& financial = originalMember(planAnswer, "financial");
  const SetJson& refunds = originalMember(financial, "refunds");
  qint64 sum = 0;
  // Advances and new refunds are paired by position. The shape check has already established that
  // both lists hold two entries, so the index is valid in each.
  for (size_t k = 0; k < advances.size(); ++k) {
    const SetJson& advance = advances.at(k);
    const SetJson& refund = refunds.at(k);
    const SetJson& leg = originalMember(refund, "plan");
    const SetJson& meal = originalMember(leg, "meal_amount_minor");
    // Each new refund must name its own advance's payment and original document, and its amount
    // must be all meal: positive, without tip, and marked as needing a correction.
    if (originalMember(refund, "payment_no") !=
            originalMember(originalMember(advance, "payment"), "payment_no") ||
        originalMember(refund, "original_document_no") !=
            originalMember(originalMember(advance, "original_document"), "fiscal_document_no") ||
        !isPositiveSetInteger(meal) || originalMember(leg, "amount_minor") != meal ||
        !isRefundSetZero(originalMember(leg, "tip_amount_minor")) ||
        originalMember(leg, "requires_correction") != SetJson(true)) {
      failRefundSet("Both new refunds must match their complete real original sources");
    }
    const qint64 amount = money(meal);
    // Compared by subtraction so that the sum itself can never pass the bound or overflow; sum
    // stays between 0 and the bound on every turn.
    if (amount > kRefundSetMoneyUpper - sum) failRefundSet("Invalid bounded minor-unit amount");
    sum += amount;
  }
  const SetJson& required = originalMember(financial, "required_refund_minor");
  // Equal lower and upper limits make this an exact match: legs of 1500 and 2500 require a refund
  // of exactly 4000.
  if (!isOriginalInteger(required, sum, sum)) {
    failRefundSet("Complete exact refund plan conservation differs");
  }
  return true;
}

// Encodes the typed snapshot and plan and parses them back, so both overloads apply the same
// checks.
bool OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiPriorShape(
    const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot,
    const FiscalPrepaidConsumptionAdjustmentPlan& plan) {
  return prepaidAdjustmentMultiPriorShape(readFiscalJson(snapshot.encode()),
                                          readFiscalJson(plan.encoded()));
}

// Reads the order's refund operations and their refund rows, proves that they pair one to one,
// then splits the operations at throughSequence. The arguments are taken by value because they are
// used after a suspension; the transaction is a bare pointer and must stay valid until the task
// finishes.
QCoro::Task<OriginalPrepaidAdjustmentRefundSet>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentNormalRefundSet(
    LocalFiscalScope scope, QString billNo, QString orderNo, QStringList paymentNos,
    qint64 throughSequence, std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent,
    PosTransaction* transaction) {
  historyScope(scope);
  // Exactly two different payments are required. An intent is optional, but when given it must
  // agree on order, bill and the sequence at which the split is made.
  if (paymentNos.size() != 2 || paymentNos.at(0) == paymentNos.at(1) ||
      (intent && (intent->orderNo() != orderNo || intent->billNo() != billNo ||
                  intent->sourceSequenceUpper() != throughSequence))) {
    failRefundSet("Exact complete multi source identities required");
  }
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> locating =
      [scopeKey, orderNo, billNo, paymentNos](PosSqlConnection& c) {
        return locateOrderRefundOperations(c, scopeKey, orderNo, billNo, paymentNos,
                                           kRefundSetBound);
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(locating));
  const std::vector<POSBusinessOperation> operations = co_await reading;
  // The two payment numbers travel as one JSON array in ?4, which json_each expands into rows. The
  // values are bound by position, so their order has to follow the placeholders.
  auto funding = originalBusinessRows<POSBusinessRefund>(
      *database_, transaction,
      originalScopeRowsWhere(QStringLiteral("pos_business_refunds"),
                             {QStringLiteral("order_no = ?2"), QStringLiteral("bill_no = ?3"),
                              QStringLiteral("payment_no IN (SELECT value FROM json_each(?4))")}) +
          QStringLiteral(" LIMIT ?5"),
      {scopeKey, orderNo, billNo,
       fiscalCanonicalJson(
           SetJson::array({fiscalUtf8(paymentNos.at(0)), fiscalUtf8(paymentNos.at(1))})),
       qint64{kRefundSetBound}});
  const std::vector<POSBusinessRefund> funds = co_await funding;

  QSet<QString> keys;
  QSet<QString> refundNos;
  for (const POSBusinessOperation& operation : operations) keys.insert(operation.operationKey);
  for (const POSBusinessRefund& fund : funds) refundNos.insert(fund.refundNo);
  // Equal counts with no repeated operation key or refund number. Together with the single owner
  // demanded for each operation below, this means no refund row is left over without an operation.
  if (operations.size() >= static_cast<size_t>(kRefundSetBound) ||
      funds.size() != operations.size() || static_cast<size_t>(keys.size()) != operations.size() ||
      static_cast<size_t>(refundNos.size()) != funds.size()) {
    failRefundSet("Complete multi refund operation/funds set differs");
  }

  // Without an intent the list of identities is empty, so any refund after throughSequence is
  // refused. The digest is computed once here and compared with the one each leg recorded.
  const SetJson identities = intent ? intent->refundIdentities() : SetJson::array();
  const QString digest = intent ? fiscalSnapshotFingerprint(readFiscalJson(intent->intentJson()),
                                                            kOriginalPrepaidAdjustmentIntentBudget)
                                : QString();
  OriginalPrepaidAdjustmentRefundSet set;
  for (const POSBusinessOperation& operation : operations) {
    const SetJson facts = refundSetFacts(operation);
    const POSBusinessRefund* own = nullptr;
    int owners = 0;
    for (const POSBusinessRefund& fund : funds) {
      if (fund.operationKey == operation.operationKey) {
        own = &fund;
        ++owners;
      }
    }
    const SetJson& paymentNo = originalMember(facts, "payment_no");
    const bool named = paymentNo.is_string() && paymentNos.contains(originalText(paymentNo));
    // The owner count is tested first because own is null when no row matched. The facts and the
    // row must then agree on order, bill, payment and refund number, and the payment must be one
    // of the two asked for.
    if (owners != 1 || !isOriginalTextValue(originalMember(facts, "order_no"), orderNo) ||
        !isOriginalTextValue(originalMember(facts, "bill_no"), billNo) || !named ||
        own->orderNo != orderNo || own->billNo != billNo ||
        !isOriginalTextValue(paymentNo, own->paymentNo) ||
        !isOriginalTextValue(originalMember(facts, "refund_no"), own->refundNo)) {
      failRefundSet("Actual refund is outside the complete original source set");
    }
    // The boundary is inclusive: a refund at throughSequence itself is still an earlier one. It
    // must be of the plain advance kind and carry no adjustment marker.
    if (operation.operationSequence <= throughSequence) {
      if (!isOriginalTextValue(originalMember(facts, "refund_kind"),
                               QStringLiteral("advance_payment")) ||
          facts.contains("consumption_adjustment_refund")) {
        failRefundSet("Only original B06 may precede this T0");
      }
      set.prior.push_back(operation);
      continue;
    }
    // The number of legs accepted so far is also the index of the next expected one, both in the
    // intent's identities and in refund_index.
    const size_t c = set.current.size();
    if (!intent || c >= identities.size())
      failRefundSet("Unexpected refund beyond the original T0 prefix");
    const SetJson& identity = identities.at(c);
    const SetJson advance = intent->advanceForRefund(static_cast<qint64>(c));
    const SetJson request = intent->request();
    // Legs must follow the boundary without a gap: with throughSequence 40, the first must be 41
    // and the second 42. This relies on operations arriving in ascending sequence, as 42 seen
    // first would be refused. Having only the first leg recorded is accepted, which makes the
    // result a prefix of the planned refunds.
    if (!isOriginalTextValue(originalMember(identity, "operation_key"), operation.operationKey) ||
        operation.operationSequence != throughSequence + static_cast<qint64>(c) + 1 ||
        originalMember(facts, "refund_no") != originalMember(identity, "refund_no") ||
        originalMember(facts, "fiscal_operation_key") !=
            originalMember(identity, "fiscal_operation_key") ||
        !isOriginalInteger(originalMember(facts, "refund_index"), static_cast<qint64>(c),
                           static_cast<qint64>(c)) ||
        paymentNo != originalMember(originalMember(advance, "payment"), "payment_no") ||
        originalMember(facts, "adjustment_operation_key") !=
            originalMember(request, "adjustment_operation_key") ||
        !isOriginalTextValue(originalMember(facts, "intent_payload_sha256"), digest) ||
        !isOriginalTextValue(originalMember(facts, "refund_kind"),
                             QStringLiteral("advance_consumption_adjustment"))) {
      failRefundSet("Multi refunds must be the exact ordered T1 prefix");
    }
    set.current.push_back(operation);
  }
  // The rows in funds keep the order of their own read, so the same index in all and funds need
  // not be the same refund; match them by operationKey.
  set.all = operations;
  set.funds = funds;
  co_return set;
}

// Derives the payments, order, bill and boundary from the intent itself, so the split cannot be
// asked for with identities that differ from it.
QCoro::Task<OriginalPrepaidAdjustmentRefundSet>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiRefundSet(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  if (intent.protocolVersion() != 2)
    failRefundSet("Multi partition requires its recorded v2 intent");
  QStringList paymentNos;
  // A copy, because the parsed snapshot is a temporary that ends with this statement. The number
  // of payments is not checked here; the called method refuses anything but two different ones.
  const SetJson advances = originalMember(readFiscalJson(intent.snapshot().encode()), "advances");
  for (const SetJson& advance : advances) {
    paymentNos << originalText(originalMember(originalMember(advance, "payment"), "payment_no"));
  }
  const QString billNo = intent.billNo();
  const QString orderNo = intent.orderNo();
  const qint64 through = intent.sourceSequenceUpper();
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> given = intent;
  auto reading = prepaidAdjustmentNormalRefundSet(std::move(scope), billNo, orderNo, paymentNos,
                                                  through, std::move(given), transaction);
  OriginalPrepaidAdjustmentRefundSet set = co_await reading;
  co_return set;
}

// Gives only the adjustment's own legs, in sequence order, after the whole set has passed its
// checks. Empty when no leg has been recorded yet.
QCoro::Task<std::vector<POSBusinessOperation>>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentMultiRefundPartition(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  auto reading = prepaidAdjustmentMultiRefundSet(std::move(scope), std::move(intent), transaction);
  const OriginalPrepaidAdjustmentRefundSet set = co_await reading;
  std::vector<POSBusinessOperation> current = set.current;
  co_return current;
}

}  // namespace pos
