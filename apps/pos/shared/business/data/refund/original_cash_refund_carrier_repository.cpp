// The refund carrier: another employee's cash refund whose hand-over a supervisor reconciled is
// carried to the service by whoever is signed in now. Its command is frozen once in the refund's
// journal row and must render again byte for byte, its final receipt is kept once and never
// replaced, and the refund's records take their upload receipts in the same transaction. Refunds
// are carried in journal order.
#include "apps/pos/shared/business/data/refund/original_cash_refund_carrier_repository.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_refund_carrier_source.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using CarrierJson = nlohmann::ordered_json;

// Does not return, so a caller may dereference an optional straight after the check that led here,
// as acceptCarrierIn does with the refund's fiscal operation key.
[[noreturn]] void failCarrier(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// "pending_final_ingestion" or "ingested", ingested exactly when the final receipt is kept.
bool hasCarrierFinalState(const POSBusinessOperation& entry) {
  // The two facts must agree in both directions: "ingested" without a receipt compares true with
  // false and is refused, and so is "pending_final_ingestion" with a receipt.
  const bool ingested = entry.status == QLatin1String("ingested");
  return (ingested || entry.status == QLatin1String("pending_final_ingestion")) &&
         ingested == entry.finalReceiptJson.has_value();
}

// The supervisor closed the delivery of exactly this refund, which the cashier had begun.
bool isSupervisorDelivery(const OriginalCashDeliveryView& view, const POSBusinessRefund& refund,
                          const OriginalCashDeliverySource& expected) {
  // A view without an action gives false, not an error, and readCarrierSourceIn turns that into
  // the pending exception. It may dereference the action afterwards because true is returned only
  // when one exists.
  if (!view.action()) return false;
  const OriginalCashDeliveryAction& action = *view.action();
  // The revision must be exactly 3, so a confirmed action at revision 2 or 4 does not qualify. The
  // empty test has to come before front() and back(), which are undefined on an empty list.
  if (action.state() != OriginalCashDeliveryState::confirmed || action.revision() != 3 ||
      action.events().isEmpty()) {
    return false;
  }
  // The first event ties the delivery to the cashier and to the instant of the refund, while the
  // last must be the supervisor's confirmation with its recovery. A delivery that the cashier
  // confirmed without a supervisor fails on the last event's type.
  const OriginalCashDeliveryEvent& first = action.events().front();
  const OriginalCashDeliveryEvent& last = action.events().back();
  return last.type() == QLatin1String("supervisor_confirmed") && last.recovery().has_value() &&
         first.actorStaffNo() == refund.staffNo &&
         first.occurredAtMillis() == refund.occurredAtMillis && action.source() == expected;
}

// The coordinator's installation check between two carrier guards.
QCoro::Task<void> carrierInstallationChecked(
    OriginalCashRefundSynchronization::OriginalRefundGuard guard,
    OriginalCashRefundCarrierRepository::OriginalRefundCarrierCheck installation,
    PosTransaction& transaction) {
  // The guard runs on both sides because the signed-in employee or the caller's currency can
  // change while the check is suspended. The callables are taken by value and so live in this
  // coroutine's frame, but the transaction is a reference and must outlive the await.
  guard();
  auto checking = installation(transaction);
  co_await checking;
  guard();
}

}  // namespace

// The form without a blocker, for a refund whose own delivery is not yet reconciled.
// requireEarlierRefundsFinal throws the same exception type with details of the refund that stands
// in the way.
void OriginalCashRefundCarrierRepository::originalRefundDependenciesPending() {
  throw OriginalCashRefundDependenciesPending();
}

// Keeps the journal order: throws while a cash refund of this scope with a lower sequence has no
// final receipt. With refunds 4, 7 and 9 where only 4 has its receipt, preparing 9 is stopped by
// 7, while 7 itself passes.
QCoro::Task<void> OriginalCashRefundCarrierRepository::requireEarlierRefundsFinal(
    PosTransaction& transaction, LocalFiscalScope scope, qint64 operationSequence) {
  auto earlier = originalBusinessRows<POSBusinessOperation>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND operation_type = 'refund.cash' AND "
                     "operation_sequence < ? AND final_receipt_json IS NULL ORDER BY "
                     "operation_sequence LIMIT 1"),
      {scope.scopeKey(), operationSequence});
  // The query does not filter by employee, so a refund of the person now signed in blocks as well.
  // Ascending order with LIMIT 1 reports the oldest unfinished refund first.
  const std::vector<POSBusinessOperation> unfinished = co_await earlier;
  if (unfinished.empty()) co_return;
  const POSBusinessOperation& blocking = unfinished.front();
  auto refunding = originalBusinessRows<POSBusinessRefund>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ? LIMIT 1"),
      {scope.scopeKey(), blocking.operationKey});
  const std::vector<POSBusinessRefund> refunds = co_await refunding;
  OriginalCashRefundBlocker blocker;
  // The payment number is filled in only when the refund row is found. The exception is thrown
  // either way, as the unfinished journal row alone is enough to block.
  if (!refunds.empty()) blocker.paymentNo = refunds.front().paymentNo;
  blocker.staffNo = blocking.staffNo;
  // A stored time no act writes cannot overflow the age.
  const __int128 age = static_cast<__int128>(deliveryNowMillis()) - blocking.occurredAtMillis;
  // A refund stamped 5000 ms ahead of the device clock gives -5000 and is reported as 0. The upper
  // bound keeps the result within what the cast to qint64 can hold.
  blocker.ageMillis = static_cast<qint64>(std::clamp<__int128>(age, 0, kOriginalSafeIntegerMax));
  throw OriginalCashRefundDependenciesPending(blocker);
}

// Throws unless the scope, the employee seen at the start and the caller's own condition still
// hold. The guards built in this class call it around their awaits, so a change of sign-in stops
// the act at the next guard. The parameter hides the member function of the same name, hence
// this->.
void OriginalCashRefundCarrierRepository::currentRefundCarrier(
    const LocalFiscalScope& scope, const QString& staffNo,
    const std::function<bool()>& requireCurrent) const {
  this->scope(scope);
  // An empty callable counts as not current. It is tested before the call because calling an empty
  // std::function throws std::bad_function_call instead of the state error.
  if (fiscal_.currentStaffNo() != staffNo || !requireCurrent || !requireCurrent()) {
    failCarrier("Current original refund carrier authority changed");
  }
}

// ---- The source ----

QCoro::Task<OriginalCashRefundCarrierSource>
OriginalCashRefundCarrierRepository::readOriginalCashRefundCarrierSource(
    LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
    qint64 restaurantId, qint64 terminalId, PosTransaction* transaction) {
  // Read before the transaction body runs, so if another employee signs in while the transaction
  // is being waited for, the first guard in the body refuses.
  const QString staffNo = fiscal_.currentStaffNo();
  // The lambda is not a coroutine itself: it passes copies to readCarrierSourceIn, whose by-value
  // parameters live in its own frame, so the task does not depend on the lambda's captures staying
  // alive.
  std::function<QCoro::Task<OriginalCashRefundCarrierSource>(PosTransaction&)> body =
      [this, scope, operationKey, staffNo, requireCurrent, restaurantId,
       terminalId](PosTransaction& joined) {
        return readCarrierSourceIn(joined, scope, operationKey, staffNo, requireCurrent,
                                   restaurantId, terminalId);
      };
  return database_->transaction(transaction, std::move(body));
}

// Proves the whole refund again from its stored rows: journal entry, refund, supervisor's
// decision, fiscal dependencies, then the frozen command and the final receipt if present. Prepare
// and accept run it before their journal update and again after it as the readback, so a rule
// added here also applies to rows they have just written.
QCoro::Task<OriginalCashRefundCarrierSource>
OriginalCashRefundCarrierRepository::readCarrierSourceIn(PosTransaction& transaction,
                                                         LocalFiscalScope scope,
                                                         QString operationKey, QString staffNo,
                                                         std::function<bool()> requireCurrent,
                                                         qint64 restaurantId, qint64 terminalId) {
  // Called again after the awaits below, since each one may suspend long enough for the sign-in to
  // change. The employee number is the one fixed at the start and is not read afresh, otherwise a
  // change would go unnoticed.
  const OriginalRefundGuard guard = [this, scope, staffNo, requireCurrent] {
    currentRefundCarrier(scope, staffNo, requireCurrent);
  };
  guard();
  validateFiscalReference(operationKey);
  auto reading =
      originalBusinessOperationRow(*database_, &transaction, scope.scopeKey(), operationKey);
  const POSBusinessOperation entry = co_await reading;
  guard();
  // The cashier who made the refund cannot be its carrier: a refund of employee A is refused while
  // A is signed in and goes on when B is. Journal rows of other operation types and rows whose
  // status and receipt disagree stop here too.
  if (entry.operationType != QLatin1String("refund.cash") || entry.staffNo == staffNo ||
      !hasCarrierFinalState(entry)) {
    failCarrier("Another employee original refund is required");
  }

  auto verifying = localCashRefund_.verifiedRefundSource(scope, entry, true, &transaction);
  const POSBusinessRefund refund = co_await verifying;
  guard();
  auto delivering =
      cashDeliveryRecovery_.readVerifiedCashDelivery(scope, entry, refund, &transaction);
  const OriginalCashDeliveryView view = co_await delivering;
  guard();
  // A delivery not yet closed by a supervisor raises the pending exception and not a failCarrier
  // error, which keeps a state that may still resolve apart from stored data that contradicts
  // itself.
  if (!isSupervisorDelivery(view, refund,
                            OriginalCashDeliveryRecovery::cashDeliverySource(scope, entry))) {
    originalRefundDependenciesPending();
  }
  const OriginalCashDeliveryAction action = *view.action();
  auto proving =
      cashDeliveryRecovery_.verifyOriginalSupervisorDecision(scope, action, &transaction);
  const qint64 elapsed = co_await proving;
  guard();

  // The guard is handed over as well, and access is historical because the entry belongs to
  // another employee.
  auto depending = cashRefundSynchronization_.readOriginalRefundDependencies(
      scope, entry, restaurantId, terminalId, OriginalRefundAccess::historical, guard,
      &transaction);
  const OriginalRefundDependencies dependencies = co_await depending;
  guard();

  // Stays empty until the command has been frozen. prepareCarrierIn takes that as leave to freeze
  // one, and acceptCarrierIn refuses to go on without it.
  std::optional<OriginalCashRefundSyncCommand> command;
  if (entry.networkRequestJson) {
    const std::optional<CarrierJson> capture =
        canonicalOriginalObject(*entry.networkRequestJson, kOriginalCashRefundCommandBudget);
    // A null value for the case where the stored text does not parse, so that batchBody always has
    // something to refer to.
    const CarrierJson empty;
    const CarrierJson& batchBody = capture ? originalMember(*capture, "batch_body") : empty;
    // The parse result is tested first because the next operands dereference it. The ids must be
    // those of the present call: a command frozen for terminal 3 is refused when read for terminal
    // 4.
    if (!capture ||
        fiscalStrictInteger(originalMember(*capture, "restaurant_id")) != restaurantId ||
        fiscalStrictInteger(originalMember(*capture, "terminal_id")) != terminalId ||
        !batchBody.is_object() || !originalMember(batchBody, "app_version").is_string()) {
      failCarrier("Original carrier captured command differs");
    }
    // The app version comes from the frozen command and not from the running app, so an update
    // between freezing and sending does not alter the rendered bytes.
    OriginalCashRefundSyncCommand rendered =
        cashRefundSynchronization_.renderOriginalRefundDependencies(
            scope, entry, dependencies, restaurantId, terminalId,
            originalText(batchBody.at("app_version")));
    // Rendering from the current rows must give the frozen text exactly. A dependency that has
    // since changed in a way that shows in the command therefore stops the carrier here, before
    // anything is sent or accepted on it.
    if (rendered.canonicalJson() != *entry.networkRequestJson) {
      failCarrier("Original carrier captured bytes changed");
    }
    command = std::move(rendered);
  }

  std::optional<OfflineOriginalCashRefundReceipt> receipt;
  if (entry.finalReceiptJson) {
    // A final receipt presupposes a frozen command, and where a correction is to be uploaded, its
    // record must already be marked "ingested". acceptCarrierIn therefore has to apply the
    // record's upload receipt before its readback comes through here.
    if (!command || (dependencies.correctionUpload &&
                     (!dependencies.correction ||
                      dependencies.correction->syncState != QLatin1String("ingested")))) {
      failCarrier("Original carrier final dependency differs");
    }
    const OfflineOriginalCashRefundReceipt stored =
        OfflineOriginalCashRefundReceipt::fromStored(*entry.finalReceiptJson);
    // The stored receipt passes the same verification as a newly arrived one, so a kept receipt
    // that no longer fits its command or entry is refused on reading.
    auto checking = cashRefundSynchronization_.verifyCashRefundReceipt(scope, *command, entry,
                                                                       stored, &transaction);
    co_await checking;
    guard();
    receipt = stored;
  }

  guard();
  const CarrierJson facts = originalMember(originalOperationBody(entry), "facts");
  // Without a pair these stay empty and false. The separate pair flag in the source tells that
  // case from a pair that has no negative upload.
  std::optional<LocalFiscalOriginalUpload> negativeUpload;
  bool negativeStored = false;
  if (dependencies.pair) {
    negativeUpload = dependencies.pair->negativeUpload;
    negativeStored = dependencies.pair->negativeStored.has_value();
  }
  // The values are matched by position. Three flags stand side by side, correction stored, pair
  // present and advance payment, and swapping them would compile without complaint.
  OriginalCashRefundCarrierSource source{
      entry,
      refund,
      action,
      elapsed,
      dependencies.correctionUpload,
      dependencies.correctionStored.has_value(),
      dependencies.pair.has_value(),
      isFiscalTextMember(facts, "refund_kind", "advance_payment"),
      negativeUpload,
      negativeStored,
      command,
      receipt};
  co_return source;
}

// ---- Freezing the command ----

QCoro::Task<OriginalCashRefundSyncCommand>
OriginalCashRefundCarrierRepository::prepareOriginalCashRefundCarrierSync(
    LocalFiscalScope scope, QString operationKey, QString appVersion,
    std::function<bool()> requireCurrent, OriginalRefundCarrierCheck installation,
    qint64 restaurantId, qint64 terminalId, PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalCashRefundSyncCommand>(PosTransaction&)> body =
      [this, scope, operationKey, appVersion, requireCurrent, installation, restaurantId,
       terminalId](PosTransaction& joined) {
        return prepareCarrierIn(joined, scope, operationKey, appVersion, requireCurrent,
                                installation, restaurantId, terminalId);
      };
  return database_->transaction(transaction, std::move(body));
}

// Gives the command to send, freezing it on the first call. Later calls return the frozen one, so
// a repeated attempt sends identical bytes. A first call checks the journal order, renders, stores
// and reads back, all on the one transaction.
QCoro::Task<OriginalCashRefundSyncCommand> OriginalCashRefundCarrierRepository::prepareCarrierIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey, QString appVersion,
    std::function<bool()> requireCurrent, OriginalRefundCarrierCheck installation,
    qint64 restaurantId, qint64 terminalId) {
  const QString staffNo = fiscal_.currentStaffNo();
  const OriginalRefundGuard guard = [this, scope, staffNo, requireCurrent] {
    currentRefundCarrier(scope, staffNo, requireCurrent);
  };
  auto installed = carrierInstallationChecked(guard, installation, transaction);
  co_await installed;
  auto reading = readCarrierSourceIn(transaction, scope, operationKey, staffNo, requireCurrent,
                                     restaurantId, terminalId);
  const OriginalCashRefundCarrierSource source = co_await reading;
  guard();
  // Returns before the journal-order check and without using appVersion: both matter only when the
  // command is first frozen.
  if (source.command) {
    const OriginalCashRefundSyncCommand frozen = *source.command;
    co_return frozen;
  }

  auto earlier = requireEarlierRefundsFinal(transaction, scope, source.entry.operationSequence);
  co_await earlier;

  guard();
  // Read anew because the source carries just parts of the dependencies, while rendering needs the
  // full set.
  auto depending = cashRefundSynchronization_.readOriginalRefundDependencies(
      scope, source.entry, restaurantId, terminalId, OriginalRefundAccess::historical, guard,
      &transaction);
  const OriginalRefundDependencies dependencies = co_await depending;
  const OriginalCashRefundSyncCommand command =
      cashRefundSynchronization_.renderOriginalRefundDependencies(
          scope, source.entry, dependencies, restaurantId, terminalId, appVersion);

  // Checked once more immediately before the write, since the reads above have awaited several
  // times. A failure here throws before the row is touched.
  auto checked = carrierInstallationChecked(guard, installation, transaction);
  co_await checked;

  // Compare-and-set on the row as it was proven: a capture by another writer changes no row.
  auto capturing = updateOneOriginalRow(
      transaction,
      QStringLiteral("UPDATE pos_business_operations SET network_request_json=? WHERE "
                     "scope_key=? AND operation_key=? AND network_request_json IS NULL AND "
                     "final_receipt_json IS NULL AND payload_json=? AND request_fingerprint=?"),
      {command.canonicalJson(), scope.scopeKey(), source.entry.operationKey,
       source.entry.payloadJson, source.entry.requestFingerprint},
      QStringLiteral("Original carrier capture readback differs"));
  co_await capturing;

  // The readback goes through the full proof, so it also shows that the command can be rendered
  // again from the stored row with its frozen app version.
  auto rereading = readCarrierSourceIn(transaction, scope, operationKey, staffNo, requireCurrent,
                                       restaurantId, terminalId);
  const OriginalCashRefundCarrierSource captured = co_await rereading;
  guard();
  // Comparing the delivery history with the one read before the write catches a delivery that
  // changed in between, even if the command's bytes are the same.
  if (!captured.command || captured.command->canonicalJson() != command.canonicalJson() ||
      captured.action.historyJson() != source.action.historyJson()) {
    failCarrier("Original carrier capture readback differs");
  }
  auto last = carrierInstallationChecked(guard, installation, transaction);
  co_await last;
  co_return command;
}

// ---- The final receipt ----

QCoro::Task<void> OriginalCashRefundCarrierRepository::acceptOriginalCashRefundCarrierSync(
    LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
    OfflineOriginalCashRefundReceipt receipt, std::function<bool()> requireCurrent,
    QString historyJson, OriginalRefundCarrierCheck installation, qint64 restaurantId,
    qint64 terminalId, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope, command, receipt, requireCurrent, historyJson, installation, restaurantId,
       terminalId](PosTransaction& joined) {
        return acceptCarrierIn(joined, scope, command, receipt, requireCurrent, historyJson,
                               installation, restaurantId, terminalId);
      };
  return database_->transaction(transaction, std::move(body));
}

// Keeps the service's final receipt. The order matters: the command and receipt are checked before
// any write, the fiscal records take their upload receipts next, then the journal row is closed,
// and the readback proves the result as a whole.
QCoro::Task<void> OriginalCashRefundCarrierRepository::acceptCarrierIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
    OfflineOriginalCashRefundReceipt receipt, std::function<bool()> requireCurrent,
    QString historyJson, OriginalRefundCarrierCheck installation, qint64 restaurantId,
    qint64 terminalId) {
  const QString staffNo = fiscal_.currentStaffNo();
  const OriginalRefundGuard guard = [this, scope, staffNo, requireCurrent] {
    currentRefundCarrier(scope, staffNo, requireCurrent);
  };
  auto installed = carrierInstallationChecked(guard, installation, transaction);
  co_await installed;

  // Held in a named local because key may refer into it. The refund is identified by the command's
  // own operation key, so the caller passes no separate key that could disagree.
  const CarrierJson values = command.values();
  const CarrierJson& key = originalMember(values, "operation_key");
  if (!key.is_string()) failCarrier("Original carrier command or history changed");
  const QString operationKey = originalText(key);
  auto reading = readCarrierSourceIn(transaction, scope, operationKey, staffNo, requireCurrent,
                                     restaurantId, terminalId);
  const OriginalCashRefundCarrierSource source = co_await reading;
  guard();
  // Both the command and the delivery history must be those the caller worked from. A receipt
  // obtained for an earlier history is refused even if the command has not changed.
  if (!source.command || source.command->canonicalJson() != command.canonicalJson() ||
      source.action.historyJson() != historyJson) {
    failCarrier("Original carrier command or history changed");
  }

  auto checking = cashRefundSynchronization_.verifyCashRefundReceipt(scope, command, source.entry,
                                                                     receipt, &transaction);
  co_await checking;
  guard();
  // Receipts are compared by their canonical text: the same one again passes and repeats the steps
  // below except the journal update, while a different one fails before any record is touched.
  if (source.receipt && source.receipt->canonicalJson() != receipt.canonicalJson()) {
    failCarrier("Original carrier final receipt cannot be replaced");
  }

  const std::optional<FiscalOriginalIngestedReceipt> correction = receipt.fiscalReceipt();
  if (correction) {
    // A receipt with a fiscal part requires that the refund issued a fiscal record, and the key is
    // dereferenced just below.
    if (!source.refund.fiscalOperationKey) failCarrier("Original carrier final dependency differs");
    // The hash and sequence passed on come from the record as just verified, which binds the
    // upload receipt to that record's content and place and not merely to its key.
    auto verifyingRecord =
        fiscal_.records().verifyOriginal(scope, *source.refund.fiscalOperationKey, &transaction);
    const POSFiscalRecord record = co_await verifyingRecord;
    guard();
    auto applying = fiscal_.records().applyUploadReceipt(
        scope, record.operationKey, record.recordHash, record.recordSequence,
        correction->receiptReference(), &transaction);
    co_await applying;
    guard();
  }
  // Runs also when the receipt was already stored, so a repeated acceptance checks the pair part
  // again.
  auto marking =
      applyOriginalCashRefundPairFinalMarker(scope, source.entry, receipt, guard, &transaction);
  co_await marking;
  guard();

  // The identical receipt again is already kept: nothing more to write.
  if (!source.receipt) {
    // Receipt and status change in one statement because hasCarrierFinalState accepts no row where
    // they disagree. The WHERE clause also demands the same frozen command and an empty receipt,
    // so a row changed meanwhile matches nothing.
    auto storing = updateOneOriginalRow(
        transaction,
        QStringLiteral("UPDATE pos_business_operations SET final_receipt_json=?, "
                       "status='ingested' WHERE scope_key=? AND operation_key=? AND "
                       "network_request_json=? AND final_receipt_json IS NULL"),
        {receipt.canonicalJson(), scope.scopeKey(), operationKey, command.canonicalJson()},
        QStringLiteral("Original carrier final receipt readback differs"));
    co_await storing;
  }

  auto rereading = readCarrierSourceIn(transaction, scope, operationKey, staffNo, requireCurrent,
                                       restaurantId, terminalId);
  const OriginalCashRefundCarrierSource stored = co_await rereading;
  if (!stored.receipt || stored.receipt->canonicalJson() != receipt.canonicalJson()) {
    failCarrier("Original carrier final receipt readback differs");
  }
  // This check comes after the writes but still inside the transaction body, so a failure leaves
  // the body by exception and acceptance does not complete.
  auto last = carrierInstallationChecked(guard, installation, transaction);
  co_await last;
}

// Applies the receipt's pair part to the negative record. A refund without a pair has nothing to
// do, a tip-only pair must come with no negative receipt, and a pair with a negative key must come
// with one.
QCoro::Task<void> OriginalCashRefundCarrierRepository::applyOriginalCashRefundPairFinalMarker(
    LocalFiscalScope scope, POSBusinessOperation entry, OfflineOriginalCashRefundReceipt receipt,
    OriginalRefundGuard guard, PosTransaction* transaction) {
  guard();
  const CarrierJson facts = originalMember(originalOperationBody(entry), "facts");
  if (!facts.is_object() || !facts.contains("refund_pair")) co_return;
  const CarrierJson pair = OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(
      facts.at("refund_pair"));
  // Empty both when the receipt has no pair part and when its pair part has no negative receipt;
  // the checks below treat the two alike.
  std::optional<FiscalOriginalIngestedReceipt> negative;
  if (const std::optional<OfflineOriginalCashRefundPairReceipt> part = receipt.refundPair()) {
    negative = part->negativeReplacementFiscalReceipt();
  }
  const CarrierJson& negativeKey = pair.at("negative_replacement_fiscal_operation_key");
  // A null key marks the tip-only pair, which issued no negative record, so a receipt that names
  // one contradicts the stored facts.
  if (negativeKey.is_null()) {
    if (negative) failCarrier("Tip-only final mirror is not null");
    co_return;
  }
  if (!negative) failCarrier("Final negative F3 marker is missing");
  // Follows the same steps as the correction in acceptCarrierIn: verify the record, guard, then
  // apply the receipt with the verified hash and sequence.
  auto verifying = fiscal_.records().verifyOriginal(scope, originalText(negativeKey), transaction);
  const POSFiscalRecord record = co_await verifying;
  guard();
  auto applying = fiscal_.records().applyUploadReceipt(scope, record.operationKey,
                                                       record.recordHash, record.recordSequence,
                                                       negative->receiptReference(), transaction);
  co_await applying;
  guard();
}

}  // namespace pos
