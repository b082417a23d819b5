// A local cash refund reaches the service only once everything it rests on was accepted there:
// the refunded payment, the shift it was paid out in, the uploads of its correction and, after an
// invoice replacement, of its F3 pair. The command is rendered from those proven dependencies, a
// captured command must render again byte for byte, and the service's receipt must name exactly
// these facts in the contract of the refund's kind. Nothing here writes.
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_archive_source.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_carrier_repository.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// Stands outside the unnamed namespace together with the next two functions, which gives them
// external linkage, unlike the helpers further down.
[[noreturn]] void failRefundSync(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Kept apart from failRefundSync on purpose of meaning: it says that something the refund rests on
// has not been accepted or stored yet, while failRefundSync says that the data contradict each
// other. Choose between them accordingly when adding a check.
[[noreturn]] void refundDependenciesPending() {
  OriginalCashRefundCarrierRepository::originalRefundDependenciesPending();
}

// Allows two states only: "ingested" with a final receipt, and "pending_final_ingestion" without
// one. An ingested entry without a receipt, a pending entry with one, and any other status are all
// refused.
void requireRefundFinalState(const POSBusinessOperation& operation) {
  const bool ingested = operation.status == QLatin1String("ingested");
  if ((!ingested && operation.status != QLatin1String("pending_final_ingestion")) ||
      ingested != operation.finalReceiptJson.has_value()) {
    failRefundSync("Original refund final state differs");
  }
}

namespace {

using RefundSyncJson = nlohmann::ordered_json;

// Applies to the fingerprint of the operation payload that the command carries as payload_sha256.
constexpr qint64 kRefundSyncPayloadBudget = 98304;
// Applies to one receipt value at a time, not to the receipt as a whole.
constexpr qint64 kRefundSyncValueBudget = 65536;
// Applies to the fingerprint of the adjustment intent, which is hashed in full when an adjustment
// refund's receipt is checked.
constexpr qint64 kRefundSyncIntentBudget = 8388608;

// Both the state and the storage receipt are required. Callers rely on this when they dereference
// the receipt after the check.
bool isIngestedRefundDependency(const POSFiscalRecord& record) {
  return record.syncState == QLatin1String("ingested") && record.originalStorageReceiptJson;
}

// The stored receipt of a record, which must name its upload; none while nothing is stored.
std::optional<FiscalOriginalStoredReceipt> refundStoredReceipt(
    const POSFiscalRecord& record, const LocalFiscalOriginalUpload& upload) {
  // Nothing stored yet is not an error at this point. The empty result travels with the
  // dependencies, and the rendering step or the receipt check turns it into a pending refusal.
  if (!record.originalStorageReceiptJson) return std::nullopt;
  FiscalOriginalStoredReceipt stored =
      FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson);
  stored.requireOriginal(upload);
  return stored;
}

// Names a stored original by installation, generation and upload number. The command refers to the
// original this way instead of carrying its content.
RefundSyncJson refundSyncOriginal(const LocalFiscalScope& scope,
                                  const FiscalOriginalStoredReceipt& stored) {
  return RefundSyncJson{{"installation_no", fiscalUtf8(scope.installationNo())},
                        {"installation_generation", fiscalUtf8(scope.installationGeneration())},
                        {"upload_no", fiscalUtf8(stored.uploadNo())}};
}

// Receipt values compared as canonical text within their budget, the occurrence as the instant
// it names.
bool sameRefundReceiptValue(const char* key, const RefundSyncJson& actual,
                            const RefundSyncJson& expected) {
  // The same moment may be written differently on both sides: 12:00:00Z and 14:00:00+02:00 on one
  // day are equal here though their texts differ. A text that does not read as a zoned instant is
  // a mismatch, never an exception to equality.
  if (std::string_view(key) == "occurred_at_utc") {
    if (!actual.is_string() || !expected.is_string()) return false;
    const std::optional<FiscalInstant> a = readFiscalZonedInstant(originalText(actual));
    const std::optional<FiscalInstant> b = readFiscalZonedInstant(originalText(expected));
    return a && b && *a == *b;
  }
  return fiscalCanonicalJson(actual, kRefundSyncValueBudget) ==
         fiscalCanonicalJson(expected, kRefundSyncValueBudget);
}

// Must recognise an advance by the same marker as the source proof, since the receipt's kind is
// compared with this answer.
bool isAdvanceRefundFacts(const RefundSyncJson& facts) {
  return isFiscalTextMember(facts, "refund_kind", "advance_payment");
}

// Either marker counts, just as in the source proof. If the two tests drifted apart, a refund
// could be proven as one kind and its receipt checked as another.
bool isAdjustmentRefundFacts(const RefundSyncJson& facts) {
  return facts.is_object() &&
         (facts.contains("consumption_adjustment_refund") ||
          isFiscalTextMember(facts, "refund_kind", "advance_consumption_adjustment"));
}

// A map member of a command, copied.
RefundSyncJson refundSyncCommandMap(const RefundSyncJson& values, const char* key) {
  const RefundSyncJson& member = originalMember(values, key);
  if (!member.is_object()) throw PosTypeError();
  return member;
}

}  // namespace

// The canonical text is what the command holds, and the accessors parse it afresh on each call.
// Callers that need several members should keep the decoded value; references into the returned
// object are valid only as long as that copy lives.
RefundSyncJson OriginalCashRefundSyncCommand::values() const {
  RefundSyncJson decoded = readFiscalJson(text_);
  if (!decoded.is_object()) throw PosTypeError();
  return decoded;
}

QString OriginalCashRefundSyncCommand::operationKey() const {
  return originalText(originalMember(values(), "operation_key"));
}

QString OriginalCashRefundSyncCommand::batchKey() const {
  return originalText(originalMember(values(), "batch_key"));
}

RefundSyncJson OriginalCashRefundSyncCommand::batchBody() const {
  return refundSyncCommandMap(values(), "batch_body");
}

RefundSyncJson OriginalCashRefundSyncCommand::operation() const {
  return refundSyncCommandMap(values(), "operation");
}

// ---- Dependencies

QCoro::Task<OriginalCashRefundSynchronization::OriginalRefundDependencies>
OriginalCashRefundSynchronization::readOriginalRefundDependencies(
    LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId, qint64 terminalId,
    OriginalRefundAccess access, OriginalRefundGuard requireCurrent, PosTransaction* transaction) {
  // Gathers what the command needs, in order: the refund, its payment, the payment's fiscal
  // record, the paying shift, the correction, the pair and the authorization. Owned access demands
  // that the reader is the recording employee and goes through the owners' readers; otherwise the
  // same facts are proven from history, whoever reads.
  const bool owned = access == OriginalRefundAccess::owned;
  // Remembered once at the start, so that the guard can tell a change of sign-in even in
  // historical access, where the reader need not be the employee of the row.
  const QString reader = fiscal_.currentStaffNo();
  // Run before the first read and again after the awaits, since each of them may suspend. It
  // captures copies because it is also passed on to the pair reader. The caller's own check is
  // optional and comes last.
  const OriginalRefundGuard guard = [this, scope, reader, owned, requireCurrent,
                                     staffNo = operation.staffNo] {
    historyScope(scope);
    const QString current = fiscal_.currentStaffNo();
    if (current != reader || (owned && current != staffNo)) {
      failRefundSync("Original refund dependency reader changed");
    }
    if (requireCurrent) requireCurrent();
  };
  guard();
  // Both identifiers are checked before any reading starts; the returned values are not needed.
  money(RefundSyncJson(restaurantId), true);
  money(RefundSyncJson(terminalId), true);

  OriginalRefundDependencies found;
  // Owned access uses the variant that compares the employee before and after the proof. In both
  // branches the plan is computed again, as the third argument asks.
  if (owned) {
    auto verifying = localCashRefund_.verifiedRefund(scope, operation, true, transaction);
    found.refund = co_await verifying;
  } else {
    auto verifying = localCashRefund_.verifiedRefundSource(scope, operation, true, transaction);
    found.refund = co_await verifying;
  }
  guard();
  const POSBusinessRefund& refund = found.refund;
  const QString scopeKey = scope.scopeKey();

  POSBusinessOperation cash;
  if (owned) {
    auto reading =
        cashSynchronization_.cashOperation(scope, refund.paymentOperationKey, transaction);
    cash = co_await reading;
  } else {
    auto reading =
        originalBusinessOperationRow(*database_, transaction, scopeKey, refund.paymentOperationKey);
    cash = co_await reading;
  }
  guard();
  // The refund cannot go ahead of the payment it gives back. A payment without its final receipt
  // is a matter of waiting, so this is reported as pending and not as a contradiction.
  if (cash.status != QLatin1String("ingested") || !cash.finalReceiptJson) {
    refundDependenciesPending();
  }

  // Says which restaurant, terminal and order or bill the payment was bound to. Owned access takes
  // it from the restored cash command; historical access reads it from the captured request after
  // proving the payment.
  std::optional<OriginalCashSourceBinding> binding;
  if (owned) {
    auto restoring = cashSynchronization_.restoreCashSync(scope, cash.operationKey, transaction);
    const OriginalCashSyncCommand command = co_await restoring;
    guard();
    binding = command.binding();
  } else {
    auto paying = cashSourceVerification_.verifiedCashSource(scope, cash, transaction);
    const POSBusinessPayment payment = co_await paying;
    guard();
    if (!cash.networkRequestJson) refundDependenciesPending();
    const std::optional<RefundSyncJson> capture =
        canonicalOriginalObject(*cash.networkRequestJson, kOriginalCashCommandBudget);
    // The captured request has to be a canonical object with a binding object in it before the
    // binding is restored from it. A request that was never captured is pending, whereas one in
    // another shape is an error.
    if (!capture || !originalMember(*capture, "binding").is_object()) {
      failRefundSync("Original accepted cash dependency changed");
    }
    binding = OriginalCashSourceBinding::restore(capture->at("binding"));
    // A binding with an order id must name the payment's order, one without must name its bill.
    // Comparing the wrong one of the two would refuse valid payments.
    const QString& localNo = binding->orderId() ? payment.orderNo : payment.billNo;
    if (binding->sourceLocalNo() != localNo) {
      failRefundSync("Original refund cash source identity differs");
    }
  }
  // Waiting cannot cure a payment made under another restaurant or terminal, hence a plain failure
  // here and no pending refusal.
  if (binding->restaurantId() != restaurantId || binding->terminalId() != terminalId) {
    failRefundSync("Original refund source belongs to another pairing");
  }

  auto recording =
      fiscal_.records().verifyOriginal(scope, refund.originalFiscalOperationKey, transaction);
  const POSFiscalRecord original = co_await recording;
  guard();
  auto uploading =
      fiscal_.records().originalUpload(scope, refund.originalFiscalOperationKey, transaction);
  const LocalFiscalOriginalUpload originalUpload = co_await uploading;
  guard();
  // Has to stand before the storage receipt is dereferenced a few statements on, because it is
  // what guarantees that the receipt exists.
  if (!isIngestedRefundDependency(original)) refundDependenciesPending();
  const FiscalOriginalIngestedReceipt ingested =
      FiscalOriginalIngestedReceipt::fromStored(*cash.finalReceiptJson);
  // Ties the payment's final receipt to the invoice number, the upload and the storage receipt of
  // the very record that the refund corrects, before its reference is taken over.
  ingested.requireOriginal(
      original.invoiceNumber, originalUpload,
      FiscalOriginalStoredReceipt::fromStored(*original.originalStorageReceiptJson));
  // Ends up in the command as source_fiscal_receipt_reference and is later expected back in the
  // service's receipt.
  found.receiptReference = ingested.receiptReference();

  // Both branches fill these two from the shift that pays the refund out, refund.shiftNo, not from
  // the shift that took the original payment.
  std::optional<RefundSyncJson> shiftCommand;
  std::optional<RefundSyncJson> shiftReceipt;
  if (owned) {
    auto opening = shiftSynchronization_.originalShiftOpening(scope, refund.shiftNo, transaction);
    const POSBusinessOperation row = co_await opening;
    guard();
    auto syncing =
        shiftSynchronization_.readOriginalShiftSync(scope, row.operationKey, transaction);
    const std::optional<OriginalShiftSyncCommand> command = co_await syncing;
    guard();
    // A shift without a sync command or without its receipt has not been accepted yet, so the
    // refund waits; there would be no shift_id to put in the command.
    if (!command) refundDependenciesPending();
    auto receiving = shiftSynchronization_.readOriginalShiftReceipt(scope, *command, transaction);
    const std::optional<OfflineOriginalShiftReceipt> receipt = co_await receiving;
    guard();
    if (!receipt) refundDependenciesPending();
    shiftCommand = command->values();
    shiftReceipt = receipt->values();
  } else {
    // Historical access obtains the shift opening from the delivery archive, which is given the
    // restaurant and terminal as well. Its command and receipt then pass the same checks as in
    // owned access.
    auto archiving = cashDeliveryArchiveSource_.cashArchiveOpeningSource(
        scope, refund.shiftNo, restaurantId, terminalId, transaction);
    const OriginalCashDeliveryArchiveSource::OriginalCashArchiveOpening opening =
        co_await archiving;
    guard();
    shiftCommand = opening.command.values();
    shiftReceipt = opening.receipt->values();
  }
  const RefundSyncJson& shiftId = originalMember(*shiftReceipt, "shift_id");
  // An identifier that does not read as an integer yields an empty optional, which is unequal to
  // any number and so fails too. The shift id is tested for its type here because it is extracted
  // right after.
  if (fiscalStrictInteger(originalMember(*shiftCommand, "restaurant_id")) != restaurantId ||
      fiscalStrictInteger(originalMember(*shiftCommand, "terminal_id")) != terminalId ||
      !isOriginalTextValue(originalMember(*shiftReceipt, "shift_no"), refund.shiftNo) ||
      !shiftId.is_number_integer()) {
    failRefundSync("Original refund execution shift belongs to another pairing");
  }
  found.shiftId = shiftId.get<qint64>();

  // The record, its upload and its storage receipt are read together, so a correction upload
  // always comes with its record. The storage receipt may still be empty; that is left to the
  // rendering step to refuse.
  if (refund.fiscalOperationKey) {
    auto correcting =
        fiscal_.records().verifyOriginal(scope, *refund.fiscalOperationKey, transaction);
    found.correction = co_await correcting;
    guard();
    auto correctionUploading =
        fiscal_.records().originalUpload(scope, *refund.fiscalOperationKey, transaction);
    found.correctionUpload = co_await correctionUploading;
    guard();
    found.correctionStored = refundStoredReceipt(*found.correction, *found.correctionUpload);
  }

  // Copied and not bound by reference, because the facts are needed across the awaits below, after
  // the expression that read the body has ended.
  const RefundSyncJson facts = originalMember(originalOperationBody(operation), "facts");
  auto pairing = readCashRefundPairDependencies(scope, operation, facts, guard, transaction);
  found.pair = co_await pairing;
  // Once a paired refund has its final receipt, its correction must be marked as ingested as well.
  // A correction still on its way under a finished refund is a contradiction, not something to
  // wait for.
  if (found.pair && operation.finalReceiptJson && found.correctionUpload &&
      found.correction->syncState != QLatin1String("ingested")) {
    failRefundSync("Final pair refund lost its ingested R5 marker");
  }

  // The two calls differ in the authority they prove: the operation's for its own employee, the
  // source's for history. Either way the number of the grant's authorization goes into the
  // command.
  if (owned) {
    auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(
        scope, operation, transaction);
    const FiscalVerifiedGrant grant = co_await authorizing;
    found.authorizationNo = grant.authorization().authorizationNo();
  } else {
    auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
        scope, operation, transaction);
    const FiscalVerifiedGrant grant = co_await authorizing;
    found.authorizationNo = grant.authorization().authorizationNo();
  }
  guard();
  co_return found;
}

QCoro::Task<std::optional<OriginalCashRefundSynchronization::OriginalRefundPairDependencies>>
OriginalCashRefundSynchronization::readCashRefundPairDependencies(LocalFiscalScope scope,
                                                                  POSBusinessOperation operation,
                                                                  RefundSyncJson facts,
                                                                  OriginalRefundGuard guard,
                                                                  PosTransaction* transaction) {
  // Returns nothing for a refund without a pair. Otherwise it follows the replacement from its
  // fiscal record to its journal command, its sync command and its receipt, and then reads the
  // negative record if the pair names one.
  guard();
  if (!facts.is_object() || !facts.contains("refund_pair")) co_return std::nullopt;
  OriginalRefundPairDependencies found;
  found.pair = OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(
      facts.at("refund_pair"));
  const QString positiveKey = originalText(found.pair.at("replacement_fiscal_operation_key"));

  auto positiveReading = fiscal_.records().verifyOriginal(scope, positiveKey, transaction);
  found.positive = co_await positiveReading;
  guard();
  LocalInvoiceReplacementJournal journal(database_);
  // The journal command is looked up by the record's source reference and must in turn name the
  // record's operation key. Only agreement in both directions shows that the two belong together;
  // the command must also have been issued.
  auto commanding = journal.read(scope, found.positive.sourceFactReference, transaction);
  const std::optional<LocalInvoiceReplacementCommand> command = co_await commanding;
  guard();
  if (!command || !command->issued() ||
      command->replacementFiscalOperationKey() != found.positive.operationKey) {
    failRefundSync("Original positive F3 journal identity differs");
  }

  auto syncing = invoiceReplacementSynchronization_.readOriginalInvoiceReplacementSync(
      scope, command->commandKey(), transaction);
  const std::optional<OriginalInvoiceReplacementSyncCommand> sync = co_await syncing;
  guard();
  // A replacement without a captured sync command has not been sent with proof yet, so the refund
  // has to wait for it.
  if (!sync) refundDependenciesPending();
  auto receiving = invoiceReplacementSynchronization_.readOriginalInvoiceReplacementReceipt(
      scope, *sync, transaction);
  const std::optional<OfflineOriginalFiscalReplacementReceipt> accepted = co_await receiving;
  guard();
  // Both the service's receipt and the ingested marker on the record are needed. The statements
  // below depend on this check, as they dereference the receipt and the storage receipt that come
  // with those two.
  if (!accepted || !isIngestedRefundDependency(found.positive)) refundDependenciesPending();
  auto positiveUploading = fiscal_.records().originalUpload(scope, positiveKey, transaction);
  found.positiveUpload = co_await positiveUploading;
  guard();
  found.positiveStored = refundStoredReceipt(found.positive, *found.positiveUpload);
  found.positiveIngested = accepted->fiscalReceipt();
  // The accepted receipt must speak about this invoice number, upload and storage receipt before
  // it is kept as the proof that a final refund receipt is compared with.
  found.positiveIngested->requireOriginal(found.positive.invoiceNumber, *found.positiveUpload,
                                          *found.positiveStored);

  const RefundSyncJson& negativeKey = found.pair.at("negative_replacement_fiscal_operation_key");
  // A null key means the pair has no negative record, and its three members stay empty. The
  // rendering step then requires that such a refund has no meal amount.
  if (!negativeKey.is_null()) {
    auto negativeReading =
        fiscal_.records().verifyOriginal(scope, originalText(negativeKey), transaction);
    found.negative = co_await negativeReading;
    guard();
    auto negativeUploading =
        fiscal_.records().originalUpload(scope, originalText(negativeKey), transaction);
    found.negativeUpload = co_await negativeUploading;
    guard();
    // May come back empty when the negative original is not stored yet. Reading goes on, and
    // whoever uses the result has to refuse it as pending.
    found.negativeStored = refundStoredReceipt(*found.negative, *found.negativeUpload);
    // The marker is demanded only when the refund already has its final receipt; before that, a
    // negative record in another state is normal.
    if (operation.finalReceiptJson && found.negative->syncState != QLatin1String("ingested")) {
      failRefundSync("Final pair refund lost its ingested negative marker");
    }
  }
  std::optional<OriginalRefundPairDependencies> pair = std::move(found);
  co_return pair;
}

// ---- Rendering

OriginalCashRefundSyncCommand OriginalCashRefundSynchronization::renderOriginalRefundDependencies(
    const LocalFiscalScope& scope, const POSBusinessOperation& operation,
    const OriginalRefundDependencies& dependencies, qint64 restaurantId, qint64 terminalId,
    const QString& appVersion) const {
  // Refuses as long as an upload exists whose storage receipt is absent, for the correction and
  // for the pair's negative record alike. An absent upload is fine: a tip-only refund has neither.
  if ((dependencies.correctionUpload && !dependencies.correctionStored) ||
      (dependencies.pair && dependencies.pair->negativeUpload &&
       !dependencies.pair->negativeStored)) {
    refundDependenciesPending();
  }
  std::optional<RefundSyncJson> correctionOriginal;
  std::optional<QString> correctionSha256;
  // Set exactly when correctionOriginal is, since the upload and the storage receipt are read in
  // the same block. The upload can therefore be dereferenced here.
  if (dependencies.correctionStored) {
    correctionOriginal = refundSyncOriginal(scope, *dependencies.correctionStored);
    correctionSha256 = dependencies.correctionUpload->originalSha256();
  }
  std::optional<RefundSyncJson> negativeOriginal;
  if (dependencies.pair && dependencies.pair->negativeStored) {
    negativeOriginal = refundSyncOriginal(scope, *dependencies.pair->negativeStored);
  }
  return renderCashRefundCommand(scope, operation, dependencies.refund, restaurantId, terminalId,
                                 appVersion, dependencies.authorizationNo, correctionOriginal,
                                 negativeOriginal, correctionSha256, dependencies.shiftId,
                                 dependencies.receiptReference);
}

// Builds the command from its arguments alone, without a clock or a random value, so that the same
// inputs give the same bytes. Restoring a captured command depends on this; anything variable
// added here would make earlier captures fail their comparison.
OriginalCashRefundSyncCommand OriginalCashRefundSynchronization::renderCashRefundCommand(
    const LocalFiscalScope& scope, const POSBusinessOperation& operation,
    const POSBusinessRefund& refund, qint64 restaurantId, qint64 terminalId,
    const QString& appVersion, const QString& authorizationNo,
    const std::optional<RefundSyncJson>& correctionOriginal,
    const std::optional<RefundSyncJson>& negativeOriginal,
    const std::optional<QString>& correctionSha256, qint64 shiftId,
    const QString& receiptReference) const {
  historyScope(scope);
  money(RefundSyncJson(restaurantId), true);
  money(RefundSyncJson(terminalId), true);
  money(RefundSyncJson(shiftId), true);
  requireOriginalAppVersion(appVersion,
                            OriginalRuleFailure::format(u"Original refund app version required"));
  const RefundSyncJson payload = originalOperationBody(operation);
  const RefundSyncJson& facts = originalMember(payload, "facts");
  const bool paired = facts.is_object() && facts.contains("refund_pair");
  if (paired)
    OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(facts.at("refund_pair"));
  // A paired refund has a negative original exactly when its meal part is above zero, and an
  // unpaired refund has none. A paired refund of 500 tip and 0 meal must therefore come without
  // one, while a paired meal refund of 800 must bring it.
  if (paired ? negativeOriginal.has_value() != (refund.mealAmountMinor > 0)
             : negativeOriginal.has_value()) {
    failRefundSync("Finite refund pair private references differ");
  }

  // The version tells the two contracts apart: 2 for a refund with a pair, 1 for one without. It
  // is also part of the batch key, and the receipt must answer with the same number.
  const int version = paired ? 2 : 1;
  const RefundSyncJson& occurredAt = originalMember(payload, "occurred_at_utc");
  // Derived from scope, operation key and request fingerprint, so rendering the same operation
  // again yields the same batch key and not a second batch.
  const std::string batchKey =
      "original-refund-v" + std::to_string(version) + ":" +
      fiscalUtf8(fiscalSnapshotFingerprint(
          RefundSyncJson{{"scope", fiscalUtf8(scope.scopeKey())},
                         {"operation_key", fiscalUtf8(operation.operationKey)},
                         {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)}}));
  // The operation upload goes under this key with ":ops" after it, within the durable key bound.
  if (batchKey.size() + 4 > static_cast<std::size_t>(kFiscalDurableKeyMaxBytes)) {
    failRefundSync("Original refund batch key too long");
  }
  // The journal payload travels as one text inside the JSON and not as a nested object, so its
  // exact stored characters are kept.
  RefundSyncJson operationPayload{
      {"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(operation.payloadJson)}}}};
  // The two references to originals are left out when there is none. That differs from
  // original_sha256 and fiscal_operation_key below, which are present with a null value in that
  // case.
  if (correctionOriginal) operationPayload["fiscal_original"] = *correctionOriginal;
  if (negativeOriginal) {
    operationPayload["fiscal_negative_replacement_original"] = *negativeOriginal;
  }
  const std::string refundNo = fiscalUtf8(refund.refundNo);
  // Start and finish of the batch both take the recorded time of the refund, not the time of
  // sending, which keeps the text repeatable. The refund number identifies the operation within
  // the batch, and the operation key serves as its idempotency key.
  const RefundSyncJson command{
      {"version", version},
      {"scope", scope.toJson()},
      {"restaurant_id", restaurantId},
      {"terminal_id", terminalId},
      {"authorization_no", fiscalUtf8(authorizationNo)},
      {"operation_key", fiscalUtf8(operation.operationKey)},
      {"operation_sequence", operation.operationSequence},
      {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)},
      {"payload_sha256", fiscalUtf8(fiscalSnapshotFingerprint(payload, kRefundSyncPayloadBudget))},
      {"source_fiscal_receipt_reference", fiscalUtf8(receiptReference)},
      {"original_sha256",
       correctionSha256 ? RefundSyncJson(fiscalUtf8(*correctionSha256)) : RefundSyncJson()},
      {"fiscal_operation_key", refund.fiscalOperationKey
                                   ? RefundSyncJson(fiscalUtf8(*refund.fiscalOperationKey))
                                   : RefundSyncJson()},
      {"batch_key", batchKey},
      {"batch_body",
       {{"client_batch_key", batchKey},
        {"shift_id", shiftId},
        {"operation_count", 1},
        {"client_started_at", occurredAt},
        {"client_finished_at", occurredAt},
        {"app_version", fiscalUtf8(appVersion)}}},
      {"operation",
       {{"local_operation_id", refundNo},
        {"operation_type", "refund_cash_original"},
        {"entity_type", "payment_refund"},
        {"entity_local_key", refundNo},
        {"idempotency_key", fiscalUtf8(operation.operationKey)},
        {"occurred_at", occurredAt},
        {"payload", operationPayload}}}};
  QString text = fiscalCanonicalJson(command, kOriginalCashRefundCommandBudget);
  // The command mixes values from the refund argument with a hash and a text taken from the
  // operation. This check keeps a refund from being rendered together with another refund's
  // operation.
  if (!isOriginalTextValue(originalMember(facts, "refund_no"), refund.refundNo)) {
    failRefundSync("Original refund source changed");
  }
  historyScope(scope);
  return OriginalCashRefundSyncCommand(std::move(text));
}

// Renders a command for the recording employee from freshly proven dependencies. It stores
// nothing; the restaurant, terminal and app version come from the caller and become part of the
// text.
QCoro::Task<OriginalCashRefundSyncCommand> OriginalCashRefundSynchronization::cashRefundCommand(
    LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId, qint64 terminalId,
    QString appVersion, PosTransaction* transaction, OriginalRefundGuard requireCurrent) {
  auto reading =
      readOriginalRefundDependencies(scope, operation, restaurantId, terminalId,
                                     OriginalRefundAccess::owned, requireCurrent, transaction);
  const OriginalRefundDependencies dependencies = co_await reading;
  OriginalCashRefundSyncCommand command = renderOriginalRefundDependencies(
      scope, operation, dependencies, restaurantId, terminalId, appVersion);
  co_return command;
}

// Restores a captured command for the recording employee; historical readers go through
// restoreCashRefundCommandAs with their own access.
QCoro::Task<std::optional<OriginalCashRefundSyncCommand>>
OriginalCashRefundSynchronization::restoreCashRefundCommand(LocalFiscalScope scope,
                                                            POSBusinessOperation operation,
                                                            PosTransaction* transaction,
                                                            OriginalRefundGuard requireCurrent) {
  return restoreCashRefundCommandAs(std::move(scope), std::move(operation),
                                    OriginalRefundAccess::owned, transaction,
                                    std::move(requireCurrent));
}

// Shows that a captured command still follows from its sources by rendering it again and comparing
// the bytes. An entry without a captured request gives an empty result, which means not rendered
// yet and is no error.
QCoro::Task<std::optional<OriginalCashRefundSyncCommand>>
OriginalCashRefundSynchronization::restoreCashRefundCommandAs(LocalFiscalScope scope,
                                                              POSBusinessOperation operation,
                                                              OriginalRefundAccess access,
                                                              PosTransaction* transaction,
                                                              OriginalRefundGuard requireCurrent) {
  historyScope(scope);
  if (!operation.networkRequestJson) co_return std::nullopt;
  const QString stored = *operation.networkRequestJson;
  const RefundSyncJson capture = readFiscalJson(stored);
  // Restaurant, terminal and app version are read from the capture itself, as they were inputs of
  // the rendering. Using today's app version instead would make a capture fail after an update.
  const qint64 restaurantId = money(originalMember(capture, "restaurant_id"), true);
  const qint64 terminalId = money(originalMember(capture, "terminal_id"), true);
  const RefundSyncJson& version =
      originalMember(originalMember(capture, "batch_body"), "app_version");
  // A version that is no text is as absent as an empty one.
  const QString appVersion = version.is_string() ? originalText(version) : QString();
  auto reading = readOriginalRefundDependencies(scope, operation, restaurantId, terminalId, access,
                                                requireCurrent, transaction);
  const OriginalRefundDependencies dependencies = co_await reading;
  const OriginalCashRefundSyncCommand rendered = renderOriginalRefundDependencies(
      scope, operation, dependencies, restaurantId, terminalId, appVersion);
  // The whole text is compared, so a change in any dependency that reaches the command shows up
  // here, be it the authorization, the shift id or a receipt reference.
  if (rendered.canonicalJson() != stored) failRefundSync("Original refund captured bytes changed");
  historyScope(scope);
  std::optional<OriginalCashRefundSyncCommand> restored = rendered;
  co_return restored;
}

// ---- The service's receipt

// ---- The readers of the refund entry, its frozen command and its receipt

void OriginalCashRefundSynchronization::currentCashRefund(
    const LocalFiscalScope& scope, const std::function<bool()>& requireCurrent) const {
  historyScope(scope);
  // An empty function counts as a refusal, so a caller that forgets to pass the permission gets an
  // error and no data. The scope is asked first.
  if (!requireCurrent || !requireCurrent()) {
    failRefundSync("Current original refund permission is missing");
  }
}

// Without a recorded employee the refund must belong to the employee signed in now.
QCoro::Task<POSBusinessOperation>
OriginalCashRefundSynchronization::readOriginalCashRefundOperation(
    LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
    PosTransaction* transaction) {
  return readOriginalCashRefundOperationAs(std::move(scope), std::move(operationKey), std::nullopt,
                                           std::move(requireCurrent), transaction);
}

// Reads the entry and proves it before handing it out. The presence of recordedStaffNo selects the
// proof: with it the entry is read as history of that employee, without it as the reader's own.
QCoro::Task<POSBusinessOperation>
OriginalCashRefundSynchronization::readOriginalCashRefundOperationAs(
    LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
    std::function<bool()> requireCurrent, PosTransaction* transaction) {
  currentCashRefund(scope, requireCurrent);
  validateFiscalReference(operationKey);
  auto reading =
      originalBusinessOperationRow(*database_, transaction, scope.scopeKey(), operationKey);
  const POSBusinessOperation entry = co_await reading;
  // The pairing of status and receipt is checked before the longer proof starts, and callers can
  // then use finalReceiptJson alone to tell whether the entry is final.
  requireRefundFinalState(entry);
  if (recordedStaffNo) {
    // In historical reading the name of the employee comes from the caller, so it is compared with
    // the row. The reader may be someone else, but the row must be the one that was meant.
    if (entry.staffNo != *recordedStaffNo) {
      throw PosStateError(QStringLiteral("Own original cash refund required"));
    }
    auto verifying = localCashRefund_.verifiedRefundSource(scope, entry, true, transaction);
    // The proven refund is not kept, since the caller wants the journal entry; the call matters
    // because it throws when the proof fails.
    co_await verifying;
  } else {
    auto verifying = localCashRefund_.verifiedRefund(scope, entry, true, transaction);
    co_await verifying;
  }
  // Permission can end while the proof is awaited, so it is asked once more before the entry
  // leaves.
  currentCashRefund(scope, requireCurrent);
  co_return entry;
}

// The reader's own variant, passing no recorded employee and thereby choosing owned access.
QCoro::Task<std::optional<OriginalCashRefundSyncCommand>>
OriginalCashRefundSynchronization::readOriginalCashRefundSync(LocalFiscalScope scope,
                                                              QString operationKey,
                                                              std::function<bool()> requireCurrent,
                                                              PosTransaction* transaction) {
  return readOriginalCashRefundSyncAs(std::move(scope), std::move(operationKey), std::nullopt,
                                      std::move(requireCurrent), transaction);
}

// The historical variant: the recorded employee is required here and leads to historical access
// further down.
QCoro::Task<std::optional<OriginalCashRefundSyncCommand>>
OriginalCashRefundSynchronization::readOriginalCashRefundSyncOf(
    LocalFiscalScope scope, QString operationKey, QString recordedStaffNo,
    std::function<bool()> requireCurrent, PosTransaction* transaction) {
  return readOriginalCashRefundSyncAs(std::move(scope), std::move(operationKey),
                                      std::move(recordedStaffNo), std::move(requireCurrent),
                                      transaction);
}

// Proves the entry first and then its captured command, both in one transaction, so the command is
// compared with the same entry that was proven. An empty result means that no command was
// captured.
QCoro::Task<std::optional<OriginalCashRefundSyncCommand>>
OriginalCashRefundSynchronization::readOriginalCashRefundSyncAs(
    LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
    std::function<bool()> requireCurrent, PosTransaction* transaction) {
  std::function<QCoro::Task<std::optional<OriginalCashRefundSyncCommand>>(PosTransaction&)> body =
      [this, scope, operationKey, recordedStaffNo, requireCurrent](
          PosTransaction& joined) -> QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> {
    auto reading = readOriginalCashRefundOperationAs(scope, operationKey, recordedStaffNo,
                                                     requireCurrent, &joined);
    const POSBusinessOperation entry = co_await reading;
    // The dependency reader asks the caller's permission at each of its own guards too.
    const OriginalRefundGuard permission = [this, scope, requireCurrent] {
      currentCashRefund(scope, requireCurrent);
    };
    // The access follows from whether a recorded employee was given, the same rule by which the
    // entry was proven above. The two choices must stay in step.
    auto restoring = restoreCashRefundCommandAs(
        scope, entry,
        recordedStaffNo ? OriginalRefundAccess::historical : OriginalRefundAccess::owned, &joined,
        permission);
    std::optional<OriginalCashRefundSyncCommand> command = co_await restoring;
    currentCashRefund(scope, requireCurrent);
    co_return command;
  };
  return database_->transaction(transaction, std::move(body));
}

// The variant for the employee's own refund. An empty result means the refund is not final yet.
QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
OriginalCashRefundSynchronization::readOriginalCashRefundReceipt(
    LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
    std::function<bool()> requireCurrent, PosTransaction* transaction) {
  return readOriginalCashRefundReceiptAs(std::move(scope), std::move(command), std::nullopt,
                                         std::move(requireCurrent), transaction);
}

// Reads the receipt as the history of the given employee, whoever is signed in.
QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
OriginalCashRefundSynchronization::readOriginalCashRefundReceiptOf(
    LocalFiscalScope scope, OriginalCashRefundSyncCommand command, QString recordedStaffNo,
    std::function<bool()> requireCurrent, PosTransaction* transaction) {
  return readOriginalCashRefundReceiptAs(std::move(scope), std::move(command),
                                         std::move(recordedStaffNo), std::move(requireCurrent),
                                         transaction);
}

// Takes a command the caller already holds, shows that it is still the captured one, and only then
// looks at the entry's receipt and checks it. The whole sequence runs in one transaction.
QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
OriginalCashRefundSynchronization::readOriginalCashRefundReceiptAs(
    LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
    std::optional<QString> recordedStaffNo, std::function<bool()> requireCurrent,
    PosTransaction* transaction) {
  std::function<QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>(PosTransaction&)>
      body = [this, scope, command, recordedStaffNo, requireCurrent](PosTransaction& joined)
      -> QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> {
    currentCashRefund(scope, requireCurrent);
    const RefundSyncJson values = command.values();
    const RefundSyncJson& key = originalMember(values, "operation_key");
    // The operation key is tested for being text before it is read as such, so a command without
    // one fails with this message and not with a type error.
    if (!key.is_string()) failRefundSync("Original refund captured command differs");
    const QString operationKey = originalText(key);
    auto syncing =
        readOriginalCashRefundSyncAs(scope, operationKey, recordedStaffNo, requireCurrent, &joined);
    const std::optional<OriginalCashRefundSyncCommand> current = co_await syncing;
    // The caller's command must equal the restored one byte for byte. The receipt is then checked
    // against values that the journal confirms and not merely against what was passed in.
    if (!current || current->canonicalJson() != command.canonicalJson()) {
      failRefundSync("Original refund captured command differs");
    }
    // The step before returned only the command, so the entry is read once more in the same
    // transaction to get at its final receipt.
    auto reading = readOriginalCashRefundOperationAs(scope, operationKey, recordedStaffNo,
                                                     requireCurrent, &joined);
    const POSBusinessOperation entry = co_await reading;
    // No receipt is a regular state for a pending refund. Permission is still asked before the
    // empty result, because even that answer tells the caller something about the entry.
    if (!entry.finalReceiptJson) {
      currentCashRefund(scope, requireCurrent);
      co_return std::nullopt;
    }
    const OfflineOriginalCashRefundReceipt receipt =
        OfflineOriginalCashRefundReceipt::fromStored(*entry.finalReceiptJson);
    auto checking =
        requireCashRefundReceipt(scope, command, entry, receipt, requireCurrent, &joined);
    co_await checking;
    currentCashRefund(scope, requireCurrent);
    std::optional<OfflineOriginalCashRefundReceipt> verified = receipt;
    co_return verified;
  };
  return database_->transaction(transaction, std::move(body));
}

// Frames the receipt check with the caller's permission before and after it, as
// verifyCashRefundReceipt itself asks only for the scope.
QCoro::Task<void> OriginalCashRefundSynchronization::requireCashRefundReceipt(
    LocalFiscalScope scope, OriginalCashRefundSyncCommand command, POSBusinessOperation entry,
    OfflineOriginalCashRefundReceipt receipt, std::function<bool()> requireCurrent,
    PosTransaction* transaction) {
  currentCashRefund(scope, requireCurrent);
  auto checking = verifyCashRefundReceipt(scope, command, entry, receipt, transaction);
  co_await checking;
  currentCashRefund(scope, requireCurrent);
}

// Takes a journal row, proves its captured command and then its receipt. From the row passed in,
// only key, employee, state and the presence of a receipt are used; the entry itself is read again
// by key.
QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
OriginalCashRefundSynchronization::readVerifiedOriginalRefundReceipt(LocalFiscalScope scope,
                                                                     POSBusinessOperation operation,
                                                                     PosTransaction* transaction) {
  historyScope(scope);
  // Guards against a row from another scope, whose key would otherwise be looked up in this one.
  if (operation.scopeKey != scope.scopeKey()) failRefundSync("Original refund final state differs");
  requireRefundFinalState(operation);
  // Stands in for the permission function that the readers below insist on, so that they stop when
  // the authority is no longer current.
  const std::function<bool()> authority = [this] { return fiscal_.isCurrentAuthority(); };
  // A stored row is history: proven as the employee who recorded it, whoever reads it now.
  auto syncing = readOriginalCashRefundSyncOf(scope, operation.operationKey, operation.staffNo,
                                              authority, transaction);
  const std::optional<OriginalCashRefundSyncCommand> command = co_await syncing;
  if (!command) {
    // A final receipt without a captured command contradicts itself, since there would be nothing
    // for the receipt to answer. Without either, the refund simply has not been rendered yet.
    if (operation.finalReceiptJson) failRefundSync("Original refund captured command missing");
    co_return std::nullopt;
  }
  auto receiving =
      readOriginalCashRefundReceiptOf(scope, *command, operation.staffNo, authority, transaction);
  std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await receiving;
  co_return receipt;
}

// Checks the receipt in layers: first version and kind, then the common identity and amounts, then
// the correction, and last the proof that belongs to the kind of refund. A refusal is an
// exception; a normal return means the receipt matches.
QCoro::Task<void> OriginalCashRefundSynchronization::verifyCashRefundReceipt(
    LocalFiscalScope scope, OriginalCashRefundSyncCommand command, POSBusinessOperation operation,
    OfflineOriginalCashRefundReceipt receipt, PosTransaction* transaction) {
  historyScope(scope);
  const RefundSyncJson payload = originalOperationBody(operation);
  const RefundSyncJson facts = originalMember(payload, "facts");
  const RefundSyncJson values = command.values();
  const RefundSyncJson answered = receipt.values();
  const bool advance = isAdvanceRefundFacts(facts);
  const bool adjustment = isAdjustmentRefundFacts(facts);
  const bool paired = facts.is_object() && facts.contains("refund_pair");
  if (paired)
    OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(facts.at("refund_pair"));

  const qint64 version = paired ? 2 : 1;
  const std::optional<qint64> commandVersion =
      fiscalStrictInteger(originalMember(values, "version"));
  const std::optional<qint64> receiptVersion =
      fiscalStrictInteger(originalMember(answered, "version"));
  // The facts, the command and the receipt must agree on version and kind. Paired, advance and
  // adjustment exclude one another, so facts that carry two of these markers are refused even if
  // the receipt repeats both.
  if (!originalMember(values, "version").is_number_integer() ||
      !originalMember(answered, "version").is_number_integer() || commandVersion != version ||
      receiptVersion != version || receipt.refundPair().has_value() != paired ||
      receipt.cashPrepaymentRefund() != advance ||
      receipt.consumptionAdjustmentRefund() != adjustment || (adjustment && (advance || paired)) ||
      (advance && paired)) {
    failRefundSync("Original refund facts and receipt versions differ");
  }

  const RefundSyncJson& batchBody = originalMember(values, "batch_body");
  // The values every kind of receipt must repeat, taken from the operation, its facts or the
  // command. Comparing against these sources and not only against the command also catches a
  // command that strayed from its operation.
  const std::pair<const char*, RefundSyncJson> expected[] = {
      {"scope", scope.toJson()},
      {"authorization_no", originalMember(values, "authorization_no")},
      {"local_operation_id", originalMember(facts, "refund_no")},
      {"operation_key", fiscalUtf8(operation.operationKey)},
      {"operation_sequence", operation.operationSequence},
      {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)},
      {"staff_no", fiscalUtf8(operation.staffNo)},
      {"operation_type", "refund.cash"},
      {"payload_sha256", originalMember(values, "payload_sha256")},
      {"occurred_at_utc", originalMember(payload, "occurred_at_utc")},
      {"payment_no", originalMember(facts, "payment_no")},
      {"original_fiscal_operation_key", originalMember(facts, "original_fiscal_operation_key")},
      {"shift_no", originalMember(facts, "shift_no")},
      {"original_shift_no", originalMember(facts, "original_shift_no")},
      {"amount_minor", originalMember(facts, "amount_minor")},
      {"meal_amount_minor", originalMember(facts, "meal_amount_minor")},
      {"tip_amount_minor", originalMember(facts, "tip_amount_minor")},
      {"source_fiscal_receipt_reference",
       originalMember(values, "source_fiscal_receipt_reference")},
      {"shift_id", originalMember(batchBody, "shift_id")},
      {"currency", "EUR"}};
  // The first difference ends the check. A member the receipt lacks is compared like any other
  // value, and only occurred_at_utc is compared as an instant.
  for (const auto& [key, value] : expected) {
    if (!sameRefundReceiptValue(key, originalMember(answered, key), value)) {
      failRefundSync("Original refund receipt identity or facts differ");
    }
  }

  const std::optional<qint64> meal =
      fiscalStrictInteger(originalMember(facts, "meal_amount_minor"));
  const std::optional<FiscalOriginalIngestedReceipt> correctionReceipt = receipt.fiscalReceipt();
  // A meal amount above zero changed the invoice, so the receipt must include one for the
  // correction, and the command and the facts must name the same correction key.
  if (meal && *meal > 0) {
    const RefundSyncJson& correctionKey = originalMember(values, "fiscal_operation_key");
    if (!correctionReceipt || !correctionKey.is_string() ||
        correctionKey != originalMember(facts, "fiscal_operation_key")) {
      failRefundSync("Original refund correction receipt missing");
    }
    const QString key = originalText(correctionKey);
    // Upload and record are read again by key. The hash in the command must be that of the upload,
    // and the storage receipt must exist before it is parsed for the comparison that follows.
    auto uploading = fiscal_.records().originalUpload(scope, key, transaction);
    const LocalFiscalOriginalUpload upload = co_await uploading;
    auto recording = fiscal_.records().verifyOriginal(scope, key, transaction);
    const POSFiscalRecord record = co_await recording;
    if (!isOriginalTextValue(originalMember(values, "original_sha256"), upload.originalSha256()) ||
        !record.originalStorageReceiptJson) {
      failRefundSync("Original refund correction stored source differs");
    }
    correctionReceipt->requireOriginal(
        record.invoiceNumber, upload,
        FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson));
  } else if (correctionReceipt || !originalMember(values, "fiscal_operation_key").is_null() ||
             !originalMember(values, "original_sha256").is_null()) {
    failRefundSync("Tip-only original refund has unexpected correction");
  }

  // An advance has no invoice correction of the ordinary kind to prove its source by, so the
  // receipt must repeat the content hash and the source fingerprint found in the facts.
  if (advance) {
    const RefundSyncJson advanceFacts =
        OriginalCashPrepaymentRefunds::cashPrepaymentRefundFacts(facts);
    receipt.requirePrepayment(
        originalText(originalMember(advanceFacts, "source_content_sha256")),
        originalText(originalMember(originalMember(advanceFacts, "prepayment_refund"),
                                    "source_fingerprint")));
  }

  if (adjustment) {
    // The refund is proven again in this transaction before the intent is read, so the adjustment
    // key in its facts can be followed.
    auto reverifying = readers_->verifyPrepaidConsumptionAdjustmentRefund(repository(), scope,
                                                                          operation, transaction);
    co_await reverifying;
    const RefundSyncJson& adjustmentKey = originalMember(facts, "adjustment_operation_key");
    if (!adjustmentKey.is_string()) failRefundSync("Original exact refund lost retained T0");
    // The leg's reduction is the leg's employee's, whoever reads its receipt.
    auto intending = readers_->readPrepaidConsumptionAdjustmentIntentOf(
        repository(), scope, originalText(adjustmentKey), operation.staffNo, transaction);
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await intending;
    if (!intent) failRefundSync("Original exact refund lost retained T0");
    const qint64 identities = static_cast<qint64>(intent->refundIdentities().size());
    const RefundSyncJson& indexValue = originalMember(facts, "refund_index");
    const std::optional<qint64> index =
        indexValue.is_number_integer() ? fiscalStrictInteger(indexValue) : std::nullopt;
    // The index must lie within the intent's refunds: with two identities, 0 and 1 pass and 2 does
    // not, and under protocol version 1 only 0 does. The order of the conditions matters, because
    // the bounds are tested before the identity at that index is read and compared with this
    // operation's key.
    if (!index || *index < 0 || *index >= identities ||
        (intent->protocolVersion() == 1 && *index != 0) ||
        !isOriginalTextValue(originalMember(intent->refundIdentityAt(*index), "operation_key"),
                             operation.operationKey)) {
      failRefundSync("Original exact refund lost retained T0");
    }
    // The receipt must name the adjustment, the fingerprint of its plan's source, the fingerprint
    // of the whole intent, this refund's index and the expected content hash. Together they tie it
    // to one refund of one adjustment.
    receipt.requireConsumptionAdjustment(
        intent->operationKey(), intent->plan().sourceFingerprint(),
        fiscalSnapshotFingerprint(intent->intent(), kRefundSyncIntentBudget), *index,
        originalText(originalMember(intent->request(), "expected_content_sha256")));
  }

  if (paired) {
    // Only the scope is asked between the reads of the pair. Permission is the business of
    // requireCashRefundReceipt, which encloses this check.
    const OriginalRefundGuard guard = [this, scope] { historyScope(scope); };
    auto pairing = readCashRefundPairDependencies(scope, operation, facts, guard, transaction);
    const std::optional<OriginalRefundPairDependencies> pair = co_await pairing;
    // The pair was read here directly and not through the rendering step, so the refusal of a
    // negative original that is not stored yet has to be repeated.
    if (!pair || (pair->negativeUpload && !pair->negativeStored)) refundDependenciesPending();
    std::optional<QString> negativeInvoice;
    if (pair->negative) negativeInvoice = pair->negative->invoiceNumber;
    // The positive upload and storage receipt can be dereferenced because the pair reader returns
    // a pair only after filling both. The negative values are passed as optionals and are empty
    // when the pair names no negative record.
    receipt.requirePair(negativeInvoice, pair->negativeUpload, pair->negativeStored,
                        pair->positive.invoiceNumber, *pair->positiveUpload, *pair->positiveStored,
                        originalText(pair->pair.at("source_fingerprint")));
    // The replacement was accepted before the refund, and the refund's receipt repeats that proof.
    // It must be the identical encoded receipt; a different one, even about the same invoice, is
    // refused.
    if (receipt.refundPair()->replacementFiscalReceipt().encoded() !=
        pair->positiveIngested->encoded()) {
      failRefundSync("Final refund replaced its accepted positive F3 proof");
    }
  }
  // Closes the check with the scope, as the reads for corrections, adjustments and pairs may have
  // suspended since it was asked at the start.
  historyScope(scope);
}

}  // namespace pos
