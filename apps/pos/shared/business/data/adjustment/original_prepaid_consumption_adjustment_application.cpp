// The application's documents are computed from the intent and the delivered legs alone, so the
// application, its retry and the readers of the applied order arrive at the same texts.
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ApplyJson = nlohmann::ordered_json;

// Budget given to the canonical encoder both for one leg's document and for the list of all legs.
constexpr qint64 kActionBudget = 32768;

}  // namespace

ApplyJson OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentApplyRequest(
    const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  const ApplyJson request = intent.request();
  const ApplyJson commands = intent.refundIdentities();
  // The keys follow the order of the intent's refund commands, so the same intent gives the same
  // list each time.
  ApplyJson keys = ApplyJson::array();
  for (const ApplyJson& command : commands) keys.push_back(command.at("operation_key"));
  ApplyJson facts = ApplyJson::object();
  facts["order_no"] = fiscalUtf8(intent.orderNo());
  facts["bill_no"] = fiscalUtf8(intent.billNo());
  facts["shift_no"] = fiscalUtf8(intent.shiftNo());
  facts["source_order_operation_key"] = request.at("source_order_operation_key");
  facts["adjustment_operation_key"] = fiscalUtf8(intent.operationKey());
  // The fingerprint is taken from the parsed intent document, not from its raw text.
  facts["intent_payload_sha256"] = fiscalUtf8(fiscalSnapshotFingerprint(
      readFiscalJson(intent.intentJson()), kOriginalPrepaidAdjustmentIntentBudget));
  // The bill version the application expects to find: each leg has raised it by one, so an intent
  // expecting 4 with two legs gives 6. The application's own step is not included; the final
  // settlement source adds it.
  facts["expected_bill_version"] =
      intent.expectedBillVersion() + static_cast<qint64>(commands.size());
  facts["refund_operation_keys"] = keys;
  return facts;
}

QString OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentAction(
    const OriginalCashDeliveryAction& action) {
  const OriginalCashDeliverySource& source = action.source();
  const std::optional<QString>& attempt = action.activeAttemptKey();
  // The document has the same keys for each action: without an active attempt the key is written
  // as null instead of being left out, so the texts stay comparable.
  return fiscalCanonicalJson(
      ApplyJson{{"scope_key", fiscalUtf8(source.scopeKey())},
                {"refund_operation_key", fiscalUtf8(source.operationKey())},
                {"original_payload_sha256", fiscalUtf8(source.originalPayloadSha256())},
                {"state", fiscalUtf8(originalCashDeliveryStateName(action.state()))},
                {"revision", action.revision()},
                {"active_attempt_key", attempt ? ApplyJson(fiscalUtf8(*attempt)) : ApplyJson()},
                {"history_json", fiscalUtf8(action.historyJson())},
                {"created_at_millis", action.createdAtMillis()},
                {"updated_at_millis", action.updatedAtMillis()}},
      kActionBudget);
}

QString OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentActions(
    const OriginalPrepaidConsumptionAdjustmentIntent& intent,
    const std::vector<OriginalPrepaidAdjustmentRefundMember>& delivered) {
  // The count is checked before either form is built, so a partly delivered set never gets a
  // document.
  if (delivered.size() != intent.refundIdentities().size()) {
    throw PosStateError(QStringLiteral("Complete original cash delivery set required"));
  }
  if (intent.protocolVersion() == 1) {
    // The comparison above only proves that legs and commands agree in number; two of each would
    // pass it, yet the version 1 form has room for one leg.
    if (delivered.size() != 1) {
      throw PosStateError(QStringLiteral("Complete original cash delivery set required"));
    }
    return prepaidAdjustmentAction(delivered.front().action);
  }
  // Each leg's canonical text goes in as a string and not as a nested object, so the list carries
  // exactly the text that the leg has on its own.
  ApplyJson documents = ApplyJson::array();
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    documents.push_back(fiscalUtf8(prepaidAdjustmentAction(leg.action)));
  }
  return fiscalCanonicalJson(documents, kActionBudget);
}

void OriginalPrepaidConsumptionAdjustmentApplication::requireInitialPrepaidPricingPrefix(
    const FiscalOriginalOrderContent& content) {
  const std::vector<POSBusinessOperation>& mutations = content.mutations();
  // Creation counts as revision 1 and each mutation adds one, so a discount and a gift require
  // revision 3. An order without mutations passes at revision 1.
  const qint64 revision = static_cast<qint64>(mutations.size()) + 1;
  bool prefix =
      isOriginalInteger(originalMember(content.state().values(), "revision"), revision, revision);
  for (const POSBusinessOperation& mutation : mutations) {
    prefix = prefix && (mutation.operationType == QLatin1String("order.discount") ||
                        mutation.operationType == QLatin1String("order.gift"));
  }
  if (!prefix) {
    throw PosStateError(QStringLiteral("Only the complete initial pricing prefix may precede T2"));
  }
}

}  // namespace pos
