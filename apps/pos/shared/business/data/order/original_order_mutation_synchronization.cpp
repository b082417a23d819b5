// An original order's change as a one-operation batch: the command rendered from the proven
// mutation row once the order and everything before the change are accepted, a captured command
// proven to render again character for character, and the service's answer checked against it.
// Nothing here writes.
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using MutationSyncJson = nlohmann::ordered_json;
using MutationSyncIntent = std::optional<OriginalPrepaidConsumptionAdjustmentIntent>;
using MutationSyncRefund = std::optional<OfflineOriginalCashRefundReceipt>;

// Bounds for canonical JSON by kind of value: operation bodies, intents and root lists use the
// digest budget, single receipt members the value budget, and a cash delivery's action and history
// their own.
constexpr qint64 kMutationSyncDigestBudget = 8388608;
constexpr qint64 kMutationSyncValueBudget = 65536;
constexpr qint64 kMutationSyncActionBudget = 32768;
constexpr qint64 kMutationSyncHistoryBudget = 8192;

[[noreturn]] void failMutationSync(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Means wait, not fail: the exception type differs from the PosStateError of failMutationSync, so
// a missing acceptance can be told from contradictory records. Raised when the source order has no
// receipt or an earlier change is not accepted.
[[noreturn]] void mutationSourcePending() {
  throw POSOriginalDependencyPending(
      POSOriginalDependencyPending::Kind::OfflineOrderSourcePending,
      QStringLiteral("Original order source or an earlier change is not accepted yet"));
}

// Same exception type, other kind. Raised when a refund has no receipt yet, and when an adjustment
// reaches rendering without evidence.
[[noreturn]] void mutationRefundsPending() {
  throw POSOriginalDependencyPending(
      POSOriginalDependencyPending::Kind::OriginalCashRefundDependenciesPending,
      QStringLiteral("Original reduction cash refunds are not accepted yet"));
}

// A table, not a rule: order.cancel_unpaid becomes order_cancel_original, which replacing the dot
// would not give. An unknown type throws. The returned pointers refer to string literals, so they
// stay valid.
const char* mutationSyncWireType(const QString& type) {
  static constexpr const char* pairs[][2] = {{"order.add_items", "order_add_items_original"},
                                             {"order.void_item", "order_void_item_original"},
                                             {"order.cancel_unpaid", "order_cancel_original"},
                                             {"order.discount", "order_discount_original"},
                                             {"order.gift", "order_gift_original"}};
  for (const auto& pair : pairs) {
    if (type == QLatin1String(pair[0])) return pair[1];
  }
  failMutationSync("Unsupported mutation type");
}

// Throws on a value that is not a strict integer, while isMutationSyncInteger below answers false
// for it, so there a wrong type counts as a mismatch.
qint64 mutationSyncInteger(const MutationSyncJson& value) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  if (!number) throw PosTypeError();
  return *number;
}

bool isMutationSyncInteger(const MutationSyncJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

// Hashes the canonical text of the parsed value, so spacing in the stored JSON does not change the
// digest.
QString mutationSyncDigestText(const MutationSyncJson& value, qint64 budget) {
  const std::string text = fiscalCanonicalJsonUtf8(value, budget);
  return fiscalSha256Hex(text);
}

// The evidence of one refund as the one-advance form gives it.
MutationSyncJson mutationSyncEvidence(const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                                      const QString& refundKey,
                                      const OfflineOriginalCashRefundReceipt& receipt,
                                      const MutationSyncJson& action,
                                      const MutationSyncJson& history) {
  // The two digests made here cover this one refund's action and history. Under protocol 2,
  // originalOrderMutationSyncCommandAs replaces both after its loop.
  const MutationSyncJson request = intent.request();
  return MutationSyncJson{
      {"version", 1},
      {"adjustment_operation_key", originalMember(request, "adjustment_operation_key")},
      {"adjustment_source_fingerprint", fiscalUtf8(intent.plan().sourceFingerprint())},
      {"intent_payload_sha256",
       fiscalUtf8(fiscalSnapshotFingerprint(intent.intent(), kMutationSyncDigestBudget))},
      {"refund_operation_key", fiscalUtf8(refundKey)},
      {"refund_receipt_reference", originalMember(receipt.values(), "receipt_reference")},
      {"cash_delivery_action_sha256",
       fiscalUtf8(mutationSyncDigestText(action, kMutationSyncActionBudget))},
      {"cash_delivery_history_sha256",
       fiscalUtf8(mutationSyncDigestText(history, kMutationSyncHistoryBudget))}};
}

QCoro::Task<MutationSyncIntent> mutationSyncIntentIn(LocalBusinessRepository& repository,
                                                     LocalFiscalScope scope, QString key,
                                                     std::optional<QString> recordedStaffNo,
                                                     PosTransaction& transaction) {
  // A recorded staff number selects the reader that takes it; without one the plain reader is
  // used. Scope and key are moved in both branches, but just one branch runs, so they are moved
  // once.
  auto reading = recordedStaffNo ? repository.readers().readPrepaidConsumptionAdjustmentIntentOf(
                                       repository, std::move(scope), std::move(key),
                                       *recordedStaffNo, &transaction)
                                 : repository.readers().readPrepaidConsumptionAdjustmentIntent(
                                       repository, std::move(scope), std::move(key), &transaction);
  MutationSyncIntent intent = co_await reading;
  co_return intent;
}

QCoro::Task<MutationSyncRefund> mutationSyncRefundIn(LocalBusinessRepository& repository,
                                                     LocalFiscalScope scope, QString key,
                                                     QString staffNo, bool history,
                                                     qint64 restaurantId, qint64 terminalId,
                                                     PosTransaction& transaction) {
  SqlLocalFiscalRepository* fiscal = &repository.fiscal();
  // Of history the reader is whoever is signed in, and stays so through the read.
  const QString reader = history ? fiscal->currentStaffNo() : staffNo;
  // Two different checks: isCurrent asks again at each call whether the signed-in staff is still
  // the reader, while sourceStaff compares the staff number it is given with the mutation's. For a
  // present row both expect the mutation's staff number; for history the reader may be somebody
  // else.
  std::function<bool()> isCurrent = [fiscal, reader] { return fiscal->currentStaffNo() == reader; };
  std::function<void(const QString&)> sourceStaff = [staffNo](const QString& seen) {
    if (seen != staffNo) failMutationSync("Exact reduction source actor changed");
  };
  auto reading = repository.readers().readCashDeliveryRefundReceipt(
      repository, std::move(scope), std::move(key), std::move(isCurrent), std::move(sourceStaff),
      restaurantId, terminalId, &transaction);
  MutationSyncRefund receipt = co_await reading;
  co_return receipt;
}

// Returns the action as text, not parsed, because the protocol 2 digests are taken over the texts
// themselves.
QCoro::Task<QString> mutationSyncActionIn(LocalBusinessRepository& repository,
                                          LocalFiscalScope scope, QString key,
                                          PosTransaction& transaction) {
  auto reading = repository.readers().readPrepaidConsumptionAdjustmentCashDeliveryAction(
      repository, std::move(scope), std::move(key), &transaction);
  QString action = co_await reading;
  co_return action;
}

// SQLite's total_changes() counts the rows inserted, updated or deleted since the connection was
// opened. Two equal readings show that no such change was made on this connection in between,
// which mutationSyncReceiptIn relies on.
qint64 mutationSyncWriteCount(PosSqlConnection& c) {
  const std::optional<PosSqlValue> count =
      c.scalar(QStringLiteral("SELECT total_changes() AS write_count"));
  if (!count || !std::holds_alternative<qint64>(*count)) throw PosTypeError();
  return std::get<qint64>(*count);
}

}  // namespace

// Parses text_ anew on each call, so keep the result in a local when several members are read.
MutationSyncJson OriginalOrderMutationSyncCommand::values() const { return readFiscalJson(text_); }

QString OriginalOrderMutationSyncCommand::operationKey() const {
  return originalText(originalMember(values(), "operation_key"));
}

// Reads without a recorded staff number; the Of form below passes one on for a row of history.
// Both end in the As method, where nullopt marks this case.
QCoro::Task<OriginalOrderMutationSynchronization::OriginalMutationSyncSource>
OriginalOrderMutationSynchronization::readOriginalOrderMutationSyncSource(
    LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction) {
  return readOriginalOrderMutationSyncSourceAs(std::move(scope), std::move(mutationOperationKey),
                                               std::nullopt, transaction);
}

QCoro::Task<OriginalOrderMutationSynchronization::OriginalMutationSyncSource>
OriginalOrderMutationSynchronization::readOriginalOrderMutationSyncSourceOf(
    LocalFiscalScope scope, QString mutationOperationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  return readOriginalOrderMutationSyncSourceAs(std::move(scope), std::move(mutationOperationKey),
                                               std::move(recordedStaffNo), transaction);
}

// Reads the mutation row and, if it holds a captured request, renders the command again from the
// row to prove that capture. The result may carry a row without a command, so callers must test
// command before using it.
QCoro::Task<OriginalOrderMutationSynchronization::OriginalMutationSyncSource>
OriginalOrderMutationSynchronization::readOriginalOrderMutationSyncSourceAs(
    LocalFiscalScope scope, QString mutationOperationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  auto reading = recordedStaffNo
                     ? orderMutations_.readOriginalOrderMutationOperationOf(
                           scope, std::move(mutationOperationKey), *recordedStaffNo, transaction)
                     : orderMutations_.readOriginalOrderMutationOperation(
                           scope, std::move(mutationOperationKey), transaction);
  OriginalMutationSyncSource source;
  source.row = co_await reading;
  // Without a captured request there is nothing to compare. The row goes back with command unset,
  // which is not an error.
  if (!source.row.networkRequestJson) co_return source;
  const MutationSyncJson capture = readFiscalJson(*source.row.networkRequestJson);
  // Restaurant and terminal are taken from the capture under test, which proves nothing about them
  // by itself. The rendering below compares both with the source order's receipt.
  const MutationSyncJson& restaurant = originalMember(capture, "restaurant_id");
  const MutationSyncJson& terminal = originalMember(capture, "terminal_id");
  if (!restaurant.is_number_integer() || !terminal.is_number_integer()) throw PosTypeError();
  // The argument true has the dependencies checked as well, so a captured command is refused or
  // deferred when something before it does not hold.
  auto rendering = originalOrderMutationSyncCommandAs(
      scope, source.row, mutationSyncInteger(restaurant), mutationSyncInteger(terminal), true,
      recordedStaffNo, transaction);
  const OriginalOrderMutationSyncCommand rendered = co_await rendering;
  // Compares text, not parsed values: one changed space is enough to fail. A change in how
  // commands are rendered would therefore refuse requests captured before it.
  if (rendered.canonicalJson() != *source.row.networkRequestJson) {
    failMutationSync("Original mutation transport was changed");
  }
  source.command = rendered;
  co_return source;
}

// An empty result means that the row has no captured request; a capture that does not render again
// throws instead.
QCoro::Task<std::optional<OriginalOrderMutationSyncCommand>>
OriginalOrderMutationSynchronization::readOriginalOrderMutationSync(LocalFiscalScope scope,
                                                                    QString mutationOperationKey,
                                                                    PosTransaction* transaction) {
  auto reading = readOriginalOrderMutationSyncSource(std::move(scope),
                                                     std::move(mutationOperationKey), transaction);
  const OriginalMutationSyncSource source = co_await reading;
  std::optional<OriginalOrderMutationSyncCommand> command = source.command;
  co_return command;
}

QCoro::Task<std::optional<OriginalOrderMutationSyncCommand>>
OriginalOrderMutationSynchronization::readOriginalOrderMutationSyncOf(LocalFiscalScope scope,
                                                                      QString mutationOperationKey,
                                                                      QString recordedStaffNo,
                                                                      PosTransaction* transaction) {
  auto reading = readOriginalOrderMutationSyncSourceOf(
      std::move(scope), std::move(mutationOperationKey), std::move(recordedStaffNo), transaction);
  const OriginalMutationSyncSource source = co_await reading;
  std::optional<OriginalOrderMutationSyncCommand> command = source.command;
  co_return command;
}

// The form without a recorded staff number. For a prepaid adjustment verifyDependencies must be
// true, since its evidence is gathered in that step.
QCoro::Task<OriginalOrderMutationSyncCommand>
OriginalOrderMutationSynchronization::originalOrderMutationSyncCommand(
    LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
    bool verifyDependencies, PosTransaction* transaction) {
  return originalOrderMutationSyncCommandAs(std::move(scope), std::move(row), restaurantId,
                                            terminalId, verifyDependencies, std::nullopt,
                                            transaction);
}

// Works through the source order's receipt, the earlier changes or refunds, and the grant, then
// builds the document from the plan. The same row and receipts must give the same text each time,
// because captures are compared with it, so no clock reading or other varying value may enter.
QCoro::Task<OriginalOrderMutationSyncCommand>
OriginalOrderMutationSynchronization::originalOrderMutationSyncCommandAs(
    LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
    bool verifyDependencies, std::optional<QString> recordedStaffNo, PosTransaction* transaction) {
  money(MutationSyncJson(restaurantId), true);
  money(MutationSyncJson(terminalId), true);
  const MutationSyncJson body = originalOperationBody(row);
  const MutationSyncJson facts = originalMember(body, "facts");
  if (!facts.is_object()) throw PosTypeError();
  // This member decides the path: which dependencies are checked, where the plan text lies and
  // whether evidence is attached.
  const bool adjustment = facts.contains("prepaid_consumption_adjustment");
  const QString sourceKey = originalText(originalMember(facts, "source_order_operation_key"));

  auto receiving = orderSynchronization_.readOrderSourceReceiptFor(scope, sourceKey,
                                                                   recordedStaffNo, transaction);
  const std::optional<OfflineOrderSourceReceipt> sourceReceipt = co_await receiving;
  if (!sourceReceipt) mutationSourcePending();
  const MutationSyncJson answer = sourceReceipt->values();
  // The receipt must name the same restaurant, terminal, order and shift. Otherwise the order and
  // shift ids taken from it further down would belong to something else.
  if (!isMutationSyncInteger(originalMember(answer, "restaurant_id"), restaurantId) ||
      !isMutationSyncInteger(originalMember(answer, "terminal_id"), terminalId) ||
      originalMember(answer, "entity_local_key") != originalMember(facts, "order_no") ||
      originalMember(answer, "shift_no") != originalMember(facts, "shift_no")) {
    failMutationSync("Original mutation source belongs to another pairing");
  }

  // Filled solely inside the dependency step, and an adjustment without it is deferred further
  // down. Rendering an adjustment with verifyDependencies false therefore ends in the pending
  // exception.
  std::optional<MutationSyncJson> evidence;
  if (verifyDependencies) {
    auto depending = recordedStaffNo ? orderMutations_.originalOrderMutationDependenciesOf(
                                           scope, row.operationKey, *recordedStaffNo, transaction)
                                     : orderMutations_.originalOrderMutationDependencies(
                                           scope, row.operationKey, transaction);
    QStringList entries = co_await depending;
    // The loop leaves out the first entry; the source order was proved above through its receipt.
    // With it gone, position k lines up with position k of refundIdentities: [first, r0, r1]
    // becomes [r0, r1], and r0 is identity 0. removeFirst needs a non-empty list.
    entries.removeFirst();
    std::optional<QString> intentText;
    MutationSyncJson keptKeys = MutationSyncJson::array();
    MutationSyncJson keptActions = MutationSyncJson::array();
    MutationSyncJson keptHistories = MutationSyncJson::array();
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> lastIntent;
    for (qsizetype k = 0; k < entries.size(); ++k) {
      const QString entry = entries.at(k);
      if (!adjustment) {
        auto finding =
            originalBusinessOperationRow(*database_, transaction, scope.scopeKey(), entry);
        const POSBusinessOperation earlier = co_await finding;
        // An earlier change counts once it has a captured request, a stored receipt and the
        // accepted status. If one of these is missing, the present change waits.
        if (!earlier.networkRequestJson || !earlier.finalReceiptJson ||
            earlier.status != QLatin1String("mutation_accepted")) {
          mutationSourcePending();
        }
        // The argument false stops the recursion at one level, because this loop visits the
        // earlier changes itself. If each change lists all those before it, change 4 renders 4
        // commands this way; with true it would be 8, doubling with each further change.
        auto rerendering = originalOrderMutationSyncCommandAs(
            scope, earlier, restaurantId, terminalId, false, recordedStaffNo, transaction);
        const OriginalOrderMutationSyncCommand earlierCommand = co_await rerendering;
        if (earlierCommand.canonicalJson() != *earlier.networkRequestJson) {
          failMutationSync("Earlier original mutation command changed");
        }
        const OfflineOriginalOrderMutationReceipt earlierReceipt =
            OfflineOriginalOrderMutationReceipt::fromResponse(
                readFiscalJson(*earlier.finalReceiptJson), entry);
        // Parsing and rendering must give back the stored text, so a receipt altered in its form
        // fails even if its values still fit.
        if (earlierReceipt.canonicalJson() != *earlier.finalReceiptJson) {
          failMutationSync("Original mutation stored receipt changed");
        }
        // Binds the receipt to the command just rendered; the accepted status in the row alone
        // does not prove that the two belong together.
        requireOriginalMutationReceipt(earlierCommand, earlierReceipt);
        continue;
      }
      const QString adjustmentKey = originalText(originalMember(facts, "adjustment_operation_key"));
      std::function<QCoro::Task<MutationSyncIntent>(PosTransaction&)> intentBody =
          [this, scope, adjustmentKey, recordedStaffNo](PosTransaction& t) {
            return mutationSyncIntentIn(repository(), scope, adjustmentKey, recordedStaffNo, t);
          };
      auto intending = database_->transaction(transaction, std::move(intentBody));
      const MutationSyncIntent intent = co_await intending;
      // The intent is read again for each refund. intentText is unset in the first round and holds
      // the earlier encoding afterwards, so an intent that differs between two rounds is refused.
      if (!intent || (intentText && *intentText != intent->encode())) {
        failMutationSync("Exact T2 refund dependency changed");
      }
      const MutationSyncJson identities = intent->refundIdentities();
      // Position matters: entry k has to be the key of identity k. The size test comes first,
      // since at() past the end would throw a different exception.
      if (static_cast<qsizetype>(identities.size()) <= k ||
          !isOriginalTextValue(originalMember(identities.at(k), "operation_key"), entry)) {
        failMutationSync("Exact T2 refund dependency changed");
      }
      intentText = intent->encode();
      const QString staffNo = row.staffNo;
      const bool ofHistory = recordedStaffNo.has_value();
      std::function<QCoro::Task<MutationSyncRefund>(PosTransaction&)> refundBody =
          [this, scope, entry, staffNo, ofHistory, restaurantId, terminalId](PosTransaction& t) {
            return mutationSyncRefundIn(repository(), scope, entry, staffNo, ofHistory,
                                        restaurantId, terminalId, t);
          };
      auto refunding = database_->transaction(transaction, std::move(refundBody));
      const MutationSyncRefund refund = co_await refunding;
      if (!refund) mutationRefundsPending();
      const MutationSyncJson request = intent->request();
      const QString intentDigest =
          fiscalSnapshotFingerprint(intent->intent(), kMutationSyncDigestBudget);
      // Checks the refund receipt against this adjustment: its key, the plan's source fingerprint,
      // the intent digest, the place k and the expected content digest. Passing k makes the
      // position part of the check, not just the membership.
      refund->requireConsumptionAdjustment(
          originalText(originalMember(request, "adjustment_operation_key")),
          intent->plan().sourceFingerprint(), intentDigest, k,
          originalText(originalMember(request, "expected_content_sha256")));
      std::function<QCoro::Task<QString>(PosTransaction&)> actionBody = [this, scope,
                                                                         entry](PosTransaction& t) {
        return mutationSyncActionIn(repository(), scope, entry, t);
      };
      auto acting = database_->transaction(transaction, std::move(actionBody));
      const QString actionText = co_await acting;
      const MutationSyncJson action = readFiscalJson(actionText);
      if (!action.is_object()) throw PosTypeError();
      // The history is JSON held as a string inside the action, so it is parsed in a second step.
      // The texts are kept beside the parsed values: the single-refund digests use the values,
      // those of protocol 2 the texts.
      const QString historyText = originalText(originalMember(action, "history_json"));
      const MutationSyncJson history = readFiscalJson(historyText);
      keptKeys.push_back(fiscalUtf8(entry));
      keptActions.push_back(fiscalUtf8(actionText));
      keptHistories.push_back(fiscalUtf8(historyText));
      // Overwritten in each round, so after the loop it describes the last refund. The three kept
      // arrays hold the material of all rounds, in order.
      evidence = mutationSyncEvidence(*intent, entry, *refund, action, history);
      lastIntent = intent;
    }
    if (adjustment && evidence) {
      MutationSyncJson identityKeys = MutationSyncJson::array();
      for (const MutationSyncJson& identity : lastIntent->refundIdentities()) {
        identityKeys.push_back(originalMember(identity, "operation_key"));
      }
      // Catches identities that the dependency list left out. With identities [r0, r1] and only r0
      // visited, the position test in the loop passed, but the two key lists differ here.
      if (fiscalCanonicalJsonUtf8(keptKeys, kMutationSyncDigestBudget) !=
          fiscalCanonicalJsonUtf8(identityKeys, kMutationSyncDigestBudget)) {
        failMutationSync("Every exact refund receipt is required for T2");
      }
      // Under protocol 2 the two digests cover the arrays of all action and history texts, in
      // refund order. Under another version they stay those of the last refund. The refund key and
      // receipt reference remain the last refund's in both cases.
      if (lastIntent->protocolVersion() == 2) {
        (*evidence)["cash_delivery_action_sha256"] =
            fiscalUtf8(fiscalSnapshotFingerprint(keptActions, kMutationSyncDigestBudget));
        (*evidence)["cash_delivery_history_sha256"] =
            fiscalUtf8(fiscalSnapshotFingerprint(keptHistories, kMutationSyncDigestBudget));
      }
    }
  }

  // Proves the row's authority and yields the grant whose authorization number enters the
  // envelope. With a recorded staff number the source check is used, otherwise the operation
  // check.
  auto proving =
      recordedStaffNo
          ? fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, transaction)
          : fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(scope, row,
                                                                               transaction);
  const FiscalVerifiedGrant grant = co_await proving;
  // An adjustment keeps its plan one level deeper and under another name. The reference points
  // into facts, which lives as long as this coroutine.
  const MutationSyncJson& planText =
      adjustment ? originalMember(originalMember(facts, "prepaid_consumption_adjustment"),
                                  "mutation_plan_json")
                 : originalMember(facts, "plan_json");
  const FiscalOriginalOrderMutationPlan plan =
      FiscalOriginalOrderMutationPlan::fromCore(originalText(planText));
  if (adjustment && !evidence) mutationRefundsPending();
  const MutationSyncJson planDocument = readFiscalJson(plan.planText());
  const MutationSyncJson state = plan.state().values();
  const MutationSyncJson draft = plan.state().draft();
  // Takes just the two identifying members, in the plan's order, because
  // requireOriginalMutationReceipt reduces line_sources to the same shape and compares the lists
  // as wholes.
  MutationSyncJson roots = MutationSyncJson::array();
  for (const MutationSyncJson& root : plan.state().roots()) {
    roots.push_back(MutationSyncJson{{"source_operation_key", root.at("source_operation_key")},
                                     {"line_key", root.at("line_key")}});
  }
  const MutationSyncJson& occurred = originalMember(body, "occurred_at_utc");
  // Starts from the shared envelope. The assignments below add members, and one with the same name
  // as an envelope member replaces its value.
  MutationSyncJson document = originalOrderSourceEnvelope(
      scope, restaurantId, terminalId, grant.authorization().authorizationNo(), row,
      "mutation-source-v1:", mutationSyncWireType(row.operationType),
      originalMember(answer, "shift_id"), originalMember(facts, "order_no"), occurred);
  document["staff_no"] = fiscalUtf8(row.staffNo);
  // The digest covers the complete operation body, not just facts, so the time and the grant
  // fingerprint in it are bound too.
  document["payload_sha256"] =
      fiscalUtf8(fiscalSnapshotFingerprint(body, kMutationSyncDigestBudget));
  document["occurred_at_utc"] = occurred;
  // The two ids come from the receipt, while the numbers below come from the local facts. The
  // comparison near the top proved that order and shift number agree in both.
  document["order_id"] = originalMember(answer, "order_id");
  document["shift_id"] = originalMember(answer, "shift_id");
  for (const char* key : {"order_no", "bill_no", "shift_no", "source_order_operation_key"}) {
    document[key] = originalMember(facts, key);
  }
  // Taken from the core's plan rather than from the current rows, so the command can still be
  // rendered after later changes have moved the order on.
  for (const char* key :
       {"before_revision", "before_content_sha256", "after_revision", "after_content_sha256"}) {
    document[key] = originalMember(planDocument, key);
  }
  // Two values are sent: a cancelled state stays cancelled, and another state, open for instance,
  // becomes accepted.
  document["order_status"] =
      isFiscalTextMember(state, "status", "cancelled") ? "cancelled" : "accepted";
  // A fixed value that fits mutateOriginalOrderIn, which refuses an order or bill in another
  // currency.
  document["currency"] = "EUR";
  document["total_minor"] = originalMember(draft, "total_minor");
  document["tax_minor"] = originalMember(draft, "tax_minor");
  document["root_sources"] = roots;
  if (evidence) document["prepaid_consumption_adjustment"] = *evidence;
  OriginalOrderMutationSyncCommand command(
      fiscalCanonicalJson(document, kOriginalMutationCommandBudget));
  co_return command;
}

// Returns nothing on success and throws at the first difference. It works from its two arguments
// alone, so the dependency loop and mutationSyncReceiptIn can both apply it to stored receipts.
void OriginalOrderMutationSynchronization::requireOriginalMutationReceipt(
    const OriginalOrderMutationSyncCommand& command,
    const OfflineOriginalOrderMutationReceipt& receipt) {
  const MutationSyncJson rendered = command.values();
  const MutationSyncJson accepted = receipt.values();
  // Tested in both directions: evidence in the command demands it in the receipt, and a receipt
  // with an adjustment is refused for a command without one. The evidence is compared as a whole,
  // digests included.
  const bool bound = rendered.contains("prepaid_consumption_adjustment");
  if (bound != receipt.consumptionAdjustment() ||
      (bound &&
       fiscalCanonicalJsonUtf8(rendered.at("prepaid_consumption_adjustment"),
                               kMutationSyncValueBudget) !=
           fiscalCanonicalJsonUtf8(originalMember(accepted, "prepaid_consumption_adjustment"),
                                   kMutationSyncValueBudget))) {
    failMutationSync("Final T2 receipt does not bind actual T0/refund/delivery");
  }
  // Compared one by one, which lets the message name the member that differs. A member added to
  // the command is not checked against the receipt until it is listed here. The evidence, the time
  // and root_sources have checks of their own.
  static constexpr const char* keys[] = {"scope",
                                         "authorization_no",
                                         "operation_key",
                                         "operation_type",
                                         "operation_sequence",
                                         "payload_sha256",
                                         "request_fingerprint",
                                         "staff_no",
                                         "order_id",
                                         "order_no",
                                         "bill_no",
                                         "shift_id",
                                         "shift_no",
                                         "source_order_operation_key",
                                         "before_revision",
                                         "before_content_sha256",
                                         "after_revision",
                                         "after_content_sha256",
                                         "order_status",
                                         "currency",
                                         "total_minor",
                                         "tax_minor"};
  for (const char* key : keys) {
    // Canonical text keeps the JSON type in the comparison, so the number 5 and the string "5"
    // differ.
    if (fiscalCanonicalJsonUtf8(originalMember(rendered, key), kMutationSyncValueBudget) !=
        fiscalCanonicalJsonUtf8(originalMember(accepted, key), kMutationSyncValueBudget)) {
      throw PosStateError(QStringLiteral("Original mutation receipt does not match ") +
                          QString::fromLatin1(key));
    }
  }
  // Reads a time as an instant, so two spellings of the same moment compare equal. A value that is
  // no string or cannot be read gives nullopt, which the last test turns into a refusal.
  const auto instant = [](const MutationSyncJson& value) -> std::optional<FiscalInstant> {
    if (!value.is_string()) return std::nullopt;
    const std::optional<OriginalIsoInstant> read = readWideIsoInstant(originalText(value));
    if (!read) return std::nullopt;
    return read->instant;
  };
  const std::optional<FiscalInstant> occurred =
      instant(originalMember(accepted, "occurred_at_utc"));
  const std::optional<FiscalInstant> expected =
      instant(originalMember(rendered, "occurred_at_utc"));
  const std::optional<FiscalInstant> acceptedAt =
      instant(originalMember(accepted, "accepted_at_utc"));
  // Reduces line_sources to the shape of root_sources, keeping order and duplicates. If it is not
  // an array, mapped stays empty and matches just a command without roots.
  MutationSyncJson mapped = MutationSyncJson::array();
  const MutationSyncJson& lineSources = originalMember(accepted, "line_sources");
  if (lineSources.is_array()) {
    for (const MutationSyncJson& line : lineSources) {
      mapped.push_back(
          MutationSyncJson{{"source_operation_key", originalMember(line, "source_operation_key")},
                           {"line_key", originalMember(line, "line_key")}});
    }
  }
  // The presence tests must come before the dereferences. Acceptance in the same microsecond as
  // the change is allowed, one microsecond earlier is not.
  if (!occurred || !expected || !acceptedAt || !(*occurred == *expected) ||
      acceptedAt->microsecondsSinceEpoch() < occurred->microsecondsSinceEpoch() ||
      fiscalCanonicalJsonUtf8(originalMember(rendered, "root_sources"),
                              kMutationSyncDigestBudget) !=
          fiscalCanonicalJsonUtf8(mapped, kMutationSyncDigestBudget)) {
    failMutationSync("Original mutation receipt time or root mapping differs");
  }
}

namespace {

// Reads the stored receipt for a command and proves that nothing moved meanwhile: signed-in staff
// and write count are taken first and compared at the end, and the scope is checked at both ends.
// An empty result means the answer is still awaited; contradictory records throw.
QCoro::Task<std::optional<OfflineOriginalOrderMutationReceipt>> mutationSyncReceiptIn(
    LocalBusinessRepository& repository, LocalFiscalScope scope,
    OriginalOrderMutationSyncCommand command, std::optional<QString> recordedStaffNo,
    PosTransaction& transaction) {
  repository.frame().historyScope(scope);
  const QString staffNo = repository.fiscal().currentStaffNo();
  auto counting = transaction.run(mutationSyncWriteCount);
  const qint64 writes = co_await counting;
  auto sourcing = repository.orderMutationSynchronization().readOriginalOrderMutationSyncSourceAs(
      scope, command.operationKey(), recordedStaffNo, &transaction);
  const OriginalOrderMutationSynchronization::OriginalMutationSyncSource source = co_await sourcing;
  // A row without a captured request is refused here too: the caller already holds a command, so
  // the row must hold the same one.
  if (!source.command || !(*source.command == command)) {
    failMutationSync("Original mutation receipt command changed");
  }
  auto finding = originalBusinessOperationRow(*repository.database(), &transaction,
                                              scope.scopeKey(), command.operationKey());
  const POSBusinessOperation again = co_await finding;
  // The second read must equal the first, so the receipt below comes from the same row that proved
  // the command.
  if (!(again == source.row)) failMutationSync("Original mutation receipt source changed");
  std::optional<OfflineOriginalOrderMutationReceipt> result;
  if (!again.finalReceiptJson) {
    // A missing receipt is normal in this one status. In another one, mutation_accepted included,
    // its absence is an error.
    if (again.status != QLatin1String("pending_final_ingestion")) {
      failMutationSync("Original mutation final receipt missing");
    }
  } else {
    // The reverse rule: a stored receipt requires the accepted status, so neither a receipt nor a
    // status is taken without the other.
    if (again.status != QLatin1String("mutation_accepted")) {
      failMutationSync("Original mutation sync status differs");
    }
    result = OfflineOriginalOrderMutationReceipt::fromStored(*again.finalReceiptJson,
                                                             command.operationKey());
    OriginalOrderMutationSynchronization::requireOriginalMutationReceipt(command, *result);
  }
  repository.frame().historyScope(scope);
  auto recounting = transaction.run(mutationSyncWriteCount);
  const qint64 after = co_await recounting;
  // The first count was taken before the source was read. If it was 12 and is 13 now, a row was
  // written on this connection during the proof, and the receipt is not returned.
  if (repository.fiscal().currentStaffNo() != staffNo || after != writes) {
    failMutationSync("Original mutation receipt changed during its read");
  }
  co_return result;
}

}  // namespace

QCoro::Task<std::optional<OfflineOriginalOrderMutationReceipt>>
OriginalOrderMutationSynchronization::readOriginalOrderMutationReceiptAs(
    LocalFiscalScope scope, OriginalOrderMutationSyncCommand command,
    std::optional<QString> recordedStaffNo, PosTransaction* transaction) {
  // Holds copies of scope, command and recordedStaffNo, because the body is moved away into
  // transaction() and should not depend on this coroutine's parameters.
  std::function<QCoro::Task<std::optional<OfflineOriginalOrderMutationReceipt>>(PosTransaction&)>
      body = [this, scope, command, recordedStaffNo](PosTransaction& t) {
        return mutationSyncReceiptIn(repository(), scope, command, recordedStaffNo, t);
      };
  // With a caller's transaction the read joins it; without one it opens its own of kind Read.
  // Writes the caller made earlier in a joined transaction do not disturb the check, since the
  // count is compared between the start and end of this read.
  if (transaction) {
    auto joined = database_->transaction(transaction, std::move(body));
    std::optional<OfflineOriginalOrderMutationReceipt> receipt = co_await joined;
    co_return receipt;
  }
  auto reading = database_->transaction(std::move(body), PosTransactionKind::Read);
  std::optional<OfflineOriginalOrderMutationReceipt> receipt = co_await reading;
  co_return receipt;
}

}  // namespace pos
