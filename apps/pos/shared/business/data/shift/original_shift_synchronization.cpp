// Shift openings and closings as one-operation batches: the rows proven against their local
// shift, the command rendered from the journal (a captured one must render again character for
// character), the service's receipt checked against the command, and the confirmed shift
// reference every order source of the shift carries. Nothing here writes.
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ShiftJson = nlohmann::ordered_json;

// Bounds the operation body alone, where it is hashed for payload_sha256. The whole command has
// its own limit, kOriginalShiftCommandBudget.
constexpr qint64 kShiftPayloadBudget = 98304;

[[noreturn]] void failShift(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Code below takes whatever is not an opening to be a closing. That rests on
// readOriginalShiftSourceOperation, which refuses other types.
bool isShiftOpening(const QString& type) { return type == QLatin1String("shift.open"); }

// The facts of the row's type: exactly their keys, in EUR, with a text shift number.
bool hasShiftFactKeys(const ShiftJson& facts, bool opening) {
  static constexpr const char* openingKeys[] = {"shift_no", "currency", "opening_float_minor"};
  static constexpr const char* closingKeys[] = {"shift_no", "currency", "counted_cash_minor",
                                                "expected_cash_minor", "difference_minor"};
  if (!facts.is_object()) return false;
  // The generic parameter keeps the array type, so std::size works for both key lists despite
  // their different lengths.
  const auto has = [&facts](const auto& keys) {
    bool exact = facts.size() == std::size(keys);
    for (const char* key : keys) exact = exact && facts.contains(key);
    return exact;
  };
  // The key test runs first and short-circuits, so the at() calls cannot meet a missing member.
  // Amounts are only known to be present after this; their values are checked by the caller.
  return (opening ? has(openingKeys) : has(closingKeys)) &&
         isFiscalTextMember(facts, "currency", "EUR") && facts.at("shift_no").is_string();
}

// A UTC text with exactly three fraction digits and Z.
QString shiftUtcText(qint64 millis) {
  // Journal times are milliseconds and the instant takes microseconds: 1500 becomes 1500000,
  // rendered with the ending 01.500Z.
  const std::optional<QString> text = fiscalRequestInstantText(FiscalInstant::utc(millis * 1000));
  if (!text) failShift("Original shift instant is out of range");
  return *text;
}

// Turns a time into a number so that instants are compared, not spellings. Two unreadable values
// would both be empty and compare equal, so callers must also test that one side holds a value.
std::optional<qint64> shiftMicros(const ShiftJson& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<FiscalInstant> at = readFiscalZonedInstant(originalText(value));
  if (!at) return std::nullopt;
  return at->microsecondsSinceEpoch();
}

// An identifier of a captured command: an integer, else the kernel's type error.
qint64 shiftCapturedId(const ShiftJson& capture, const char* key) {
  const ShiftJson& value = originalMember(capture, key);
  // Refuses a floating value such as 5.0 as well as a text. The check that follows uses the same
  // flag as the one applied to both identifiers when a command is rendered.
  if (!value.is_number_integer()) throw PosTypeError();
  return LocalBusinessFrame::money(value, true);
}

// The one opening row of the shift number in the scope, or a count that is not one.
std::vector<POSBusinessOperation> shiftOpeningRows(PosSqlConnection& c, const QString& scopeKey,
                                                   const QString& shiftNo) {
  // Through the connection's locator: a plain query here scans the scope's journal, and the
  // handover walk asks it several times for every order.
  return locateOriginalOperations(c, scopeKey, QStringList{QStringLiteral("shift.open")},
                                  QStringLiteral("shift_no"), shiftNo, 2);
}

}  // namespace

// Parses the stored text anew on each call, and the accessors below go through it. Code that needs
// several members should call it once and keep the result.
ShiftJson OriginalShiftSyncCommand::values() const { return readFiscalJson(text_); }

QString OriginalShiftSyncCommand::operationKey() const {
  return originalText(originalMember(values(), "operation_key"));
}

QString OriginalShiftSyncCommand::operationType() const {
  return originalText(originalMember(values(), "operation_type"));
}

// Returned by value on purpose: the parsed document is a temporary, and a reference into it would
// dangle.
ShiftJson OriginalShiftSyncCommand::operation() const {
  return originalMember(values(), "operation");
}

// Proves a journal row against three things in turn: its source authority, the local shift row
// with the same number, and its own request fingerprint. The other reads in this file build on it,
// so a row that reaches them has a known type, exact facts and matching amounts.
QCoro::Task<POSBusinessOperation> OriginalShiftSynchronization::readOriginalShiftSourceOperation(
    LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction) {
  historyScope(scope);
  validateFiscalReference(shiftOperationKey);
  auto finding =
      originalBusinessOperationRow(*database_, transaction, scope.scopeKey(), shiftOperationKey);
  const POSBusinessOperation row = co_await finding;
  const bool opening = isShiftOpening(row.operationType);
  // Rejected before the facts are looked at, because the two key sets below cover only openings
  // and closings.
  if (!opening && row.operationType != QLatin1String("shift.close")) {
    failShift("Original operation is not a shift command");
  }
  auto proving =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, transaction);
  co_await proving;
  const ShiftJson facts = originalMember(originalOperationBody(row), "facts");
  if (!hasShiftFactKeys(facts, opening)) failShift("Original shift facts differ");
  const QString shiftNo = originalText(facts.at("shift_no"));
  validateFiscalReference(shiftNo);
  auto shifting = shift(scope, shiftNo, false, transaction);
  const POSBusinessShift local = co_await shifting;
  if (opening) {
    const qint64 openingFloat = money(facts.at("opening_float_minor"));
    // The staff number is compared only for an opening, since the shift row stores who opened it.
    // The row's time must equal openedAtMillis exactly; both were written from one authority.
    if (local.staffNo != row.staffNo || local.openingFloatMinor != openingFloat ||
        local.openedAtMillis != row.occurredAtMillis) {
      failShift("Original local opening source differs");
    }
  } else {
    const qint64 counted = money(facts.at("counted_cash_minor"));
    const qint64 expected = money(facts.at("expected_cash_minor"));
    // Not read as money like its neighbours, because a shortfall is negative: 9500 counted against
    // 10000 expected gives -500.
    const std::optional<qint64> difference = fiscalStrictInteger(facts.at("difference_minor"));
    // The difference must match the stored one and also the subtraction, so two copies of the same
    // wrong figure still fail. A value that is no strict integer is empty, which never equals the
    // computed number and so fails too.
    if (local.status != QLatin1String("closed") || local.closedAtMillis != row.occurredAtMillis ||
        local.countedCashMinor != counted || local.expectedCashMinor != expected ||
        local.differenceMinor != difference || difference != counted - expected) {
      failShift("Original local closing source differs");
    }
  }
  // The request is rebuilt from the facts and hashed again under the row's type. This catches a
  // change to the facts that the comparison with the shift row would not reveal.
  if (fingerprint(scope, row.operationType, originalBusinessRequest(row.operationType, facts)) !=
      row.requestFingerprint) {
    failShift("Original shift request fingerprint differs");
  }
  historyScope(scope);
  POSBusinessOperation proven = row;
  co_return proven;
}

QCoro::Task<POSBusinessOperation> OriginalShiftSynchronization::readOriginalShiftOperation(
    LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction) {
  return readOriginalShiftOperationAs(std::move(scope), std::move(shiftOperationKey), std::nullopt,
                                      transaction);
}

// Whether recordedStaffNo is set selects the depth of the proof. Without it the row must also pass
// the operation authority check; with it the source proof suffices, as when an older shift is read
// for history. The choice is passed down through each "As" method.
QCoro::Task<POSBusinessOperation> OriginalShiftSynchronization::readOriginalShiftOperationAs(
    LocalFiscalScope scope, QString shiftOperationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  auto reading = readOriginalShiftSourceOperation(scope, std::move(shiftOperationKey), transaction);
  const POSBusinessOperation row = co_await reading;
  // The source read proved the row under its own grant: history needs no more.
  if (recordedStaffNo) co_return row;
  auto proving =
      fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(scope, row, transaction);
  co_await proving;
  historyScope(scope);
  co_return row;
}

// Gives the captured command only after rendering it again from the journal and finding the same
// text. An empty result means that nothing has been captured, which is not an error at this level.
QCoro::Task<std::optional<OriginalShiftSyncCommand>>
OriginalShiftSynchronization::readOriginalShiftSyncAs(LocalFiscalScope scope,
                                                      QString shiftOperationKey,
                                                      std::optional<QString> recordedStaffNo,
                                                      PosTransaction* transaction) {
  auto reading = readOriginalShiftOperationAs(scope, std::move(shiftOperationKey), recordedStaffNo,
                                              transaction);
  const POSBusinessOperation row = co_await reading;
  if (!row.networkRequestJson) co_return std::nullopt;
  const ShiftJson capture = readFiscalJson(*row.networkRequestJson);
  // The identifiers come from the capture and not from the present pairing, so a command captured
  // under an earlier pairing can still be reproduced.
  const qint64 restaurantId = shiftCapturedId(capture, "restaurant_id");
  const qint64 terminalId = shiftCapturedId(capture, "terminal_id");
  // The two paths differ for a closing: the current one walks its dependencies again through
  // originalShiftCommand, while the recorded one drafts directly and skips that walk.
  auto rendering = recordedStaffNo
                       ? draftOriginalShiftCommandAs(scope, row, restaurantId, terminalId,
                                                     recordedStaffNo, transaction)
                       : originalShiftCommand(scope, row, restaurantId, terminalId, transaction);
  const OriginalShiftSyncCommand rendered = co_await rendering;
  // Compares whole texts, so the renderer's output is part of the stored contract. If
  // renderOriginalShiftCommand gains a field or formats one differently, commands captured before
  // the change fail here.
  if (rendered.canonicalJson() != *row.networkRequestJson) {
    failShift("Original shift network command was changed");
  }
  std::optional<OriginalShiftSyncCommand> captured(
      OriginalShiftSyncCommand(*row.networkRequestJson));
  co_return captured;
}

// Finds the row by the key inside the command, then checks the stored receipt against that
// command. No stored receipt gives an empty result; a stored one that does not fit throws.
QCoro::Task<std::optional<OfflineOriginalShiftReceipt>>
OriginalShiftSynchronization::readOriginalShiftReceiptAs(LocalFiscalScope scope,
                                                         OriginalShiftSyncCommand command,
                                                         std::optional<QString> recordedStaffNo,
                                                         PosTransaction* transaction) {
  auto reading =
      readOriginalShiftOperationAs(scope, command.operationKey(), recordedStaffNo, transaction);
  const POSBusinessOperation row = co_await reading;
  if (!row.finalReceiptJson) co_return std::nullopt;
  const OfflineOriginalShiftReceipt receipt =
      OfflineOriginalShiftReceipt::fromStored(*row.finalReceiptJson);
  verifyOriginalShiftReceipt(scope, command, receipt);
  // A receipt stored under another status is a contradiction and not a pending state, because
  // receipt and status have to agree.
  if (row.status != QLatin1String("shift_imported"))
    failShift("Original shift final status differs");
  std::optional<OfflineOriginalShiftReceipt> verified(receipt);
  co_return verified;
}

QCoro::Task<POSBusinessOperation> OriginalShiftSynchronization::originalShiftOpening(
    LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction) {
  return originalShiftOpeningAs(std::move(scope), std::move(shiftNo), std::nullopt, transaction);
}

// The lookup by shift number supplies only the operation key. The row is then read again through
// the full proof, so the unproven row from the lookup never leaves this method.
QCoro::Task<POSBusinessOperation> OriginalShiftSynchronization::originalShiftOpeningAs(
    LocalFiscalScope scope, QString shiftNo, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  historyScope(scope);
  validateFiscalReference(shiftNo);
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, shiftNo](PosSqlConnection& c) { return shiftOpeningRows(c, scopeKey, shiftNo); };
  auto finding = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSBusinessOperation> rows = co_await finding;
  // None and several fail alike. Taking the first of two would bind the shift to an arbitrary
  // opening.
  if (rows.size() != 1) failShift("Original shift opening is missing or ambiguous");
  auto reading = readOriginalShiftOperationAs(scope, rows.front().operationKey,
                                              std::move(recordedStaffNo), transaction);
  POSBusinessOperation opening = co_await reading;
  co_return opening;
}

QCoro::Task<std::pair<OriginalShiftSyncCommand, OfflineOriginalShiftReceipt>>
OriginalShiftSynchronization::originalShiftOpeningSync(LocalFiscalScope scope, QString shiftNo,
                                                       PosTransaction* transaction) {
  return originalShiftOpeningSyncAs(std::move(scope), std::move(shiftNo), std::nullopt,
                                    transaction);
}

// Turns the two empty results of the lower reads into errors, so a caller always gets a matching
// pair. The opening is proven once to find it, once for its command and once for its receipt, so
// callers that need both halves should take them from one call.
QCoro::Task<std::pair<OriginalShiftSyncCommand, OfflineOriginalShiftReceipt>>
OriginalShiftSynchronization::originalShiftOpeningSyncAs(LocalFiscalScope scope, QString shiftNo,
                                                         std::optional<QString> recordedStaffNo,
                                                         PosTransaction* transaction) {
  auto finding = originalShiftOpeningAs(scope, std::move(shiftNo), recordedStaffNo, transaction);
  const POSBusinessOperation opening = co_await finding;
  auto syncing = readOriginalShiftSyncAs(scope, opening.operationKey, recordedStaffNo, transaction);
  const std::optional<OriginalShiftSyncCommand> command = co_await syncing;
  if (!command) failShift("Original shift opening is not imported");
  auto receiving = readOriginalShiftReceiptAs(scope, *command, recordedStaffNo, transaction);
  const std::optional<OfflineOriginalShiftReceipt> receipt = co_await receiving;
  if (!receipt) failShift("Original shift opening receipt missing");
  std::pair<OriginalShiftSyncCommand, OfflineOriginalShiftReceipt> found{*command, *receipt};
  co_return found;
}

// Goes through the pair although only the receipt is wanted, so the opening's command is also
// rendered again and compared before the receipt is returned.
QCoro::Task<OfflineOriginalShiftReceipt> OriginalShiftSynchronization::originalShiftOpeningReceipt(
    LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction) {
  auto reading = originalShiftOpeningSync(std::move(scope), std::move(shiftNo), transaction);
  const auto opening = co_await reading;
  OfflineOriginalShiftReceipt found = opening.second;
  co_return found;
}

QCoro::Task<ShiftJson> OriginalShiftSynchronization::originalShiftOpeningReference(
    LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction) {
  return originalShiftOpeningReferenceAs(std::move(scope), std::move(shiftNo), std::nullopt,
                                         transaction);
}

// Takes the recorded path through the whole chain, so the opening is proven by its source
// authority without the further operation authority check.
QCoro::Task<ShiftJson> OriginalShiftSynchronization::originalShiftOpeningReferenceOf(
    LocalFiscalScope scope, QString shiftNo, QString recordedStaffNo, PosTransaction* transaction) {
  return originalShiftOpeningReferenceAs(std::move(scope), std::move(shiftNo),
                                         std::move(recordedStaffNo), transaction);
}

QCoro::Task<ShiftJson> OriginalShiftSynchronization::originalShiftOpeningReferenceAs(
    LocalFiscalScope scope, QString shiftNo, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  // One proof of the opening serves both halves of the reference: it sits on the path of every
  // order's sync command.
  auto reading = originalShiftOpeningSyncAs(std::move(scope), std::move(shiftNo),
                                            std::move(recordedStaffNo), transaction);
  const auto opening = co_await reading;
  const ShiftJson accepted = opening.second.values();
  const ShiftJson rendered = opening.first.values();
  // The shift's identity, currency and float come from the service's receipt. Restaurant and
  // terminal come from the command, and draftOriginalShiftCommandAs compares them with the pairing
  // of a closing.
  ShiftJson reference{{"id", originalMember(accepted, "shift_id")},
                      {"restaurant_id", originalMember(rendered, "restaurant_id")},
                      {"terminal_id", originalMember(rendered, "terminal_id")},
                      {"shift_no", originalMember(accepted, "shift_no")},
                      {"currency", originalMember(accepted, "currency")},
                      {"opening_cash_minor", originalMember(accepted, "opening_cash_minor")}};
  co_return reference;
}

// Adds the wait for dependencies in front of the draft. An opening has none and goes straight
// through, which also ends the recursion: the walk for a closing reads the opening's command, and
// that comes back through this method.
QCoro::Task<OriginalShiftSyncCommand> OriginalShiftSynchronization::originalShiftCommand(
    LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
    PosTransaction* transaction) {
  if (row.operationType == QLatin1String("shift.close")) {
    auto waiting = requireShiftClosingDependencies(scope, row, transaction);
    co_await waiting;
  }
  auto drafting = draftOriginalShiftCommand(std::move(scope), std::move(row), restaurantId,
                                            terminalId, transaction);
  OriginalShiftSyncCommand command = co_await drafting;
  co_return command;
}

// Drafts without walking a closing's dependencies, so the result alone does not show that the
// closing may be sent.
QCoro::Task<OriginalShiftSyncCommand> OriginalShiftSynchronization::draftOriginalShiftCommand(
    LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
    PosTransaction* transaction) {
  return draftOriginalShiftCommandAs(std::move(scope), std::move(row), restaurantId, terminalId,
                                     std::nullopt, transaction);
}

// Collects what the renderer needs: the local shift, the authorization number from the verified
// grant and, for a closing, the service's shift id.
QCoro::Task<OriginalShiftSyncCommand> OriginalShiftSynchronization::draftOriginalShiftCommandAs(
    LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
    std::optional<QString> recordedStaffNo, PosTransaction* transaction) {
  money(ShiftJson(restaurantId), true);
  money(ShiftJson(terminalId), true);
  const ShiftJson facts = originalMember(originalOperationBody(row), "facts");
  const QString shiftNo = originalText(originalMember(facts, "shift_no"));
  auto shifting = shift(scope, shiftNo, false, transaction);
  const POSBusinessShift local = co_await shifting;
  // Both proofs return the grant, and its authorization number goes into the command. The one
  // chosen must match the proof used for reading the row, or a historical row would face the
  // stricter check here.
  auto proving =
      recordedStaffNo
          ? fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, transaction)
          : fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(scope, row,
                                                                               transaction);
  const FiscalVerifiedGrant grant = co_await proving;
  // Stays empty for an opening: the id first appears in the service's receipt for it. A closing
  // therefore cannot be drafted until its opening has been accepted.
  std::optional<qint64> shiftId;
  if (!isShiftOpening(row.operationType)) {
    auto referencing =
        originalShiftOpeningReferenceAs(scope, local.shiftNo, recordedStaffNo, transaction);
    const ShiftJson reference = co_await referencing;
    // An opening accepted for restaurant 7, terminal 3 cannot be closed by a command for
    // restaurant 7, terminal 4. A reference member that is no strict integer reads as empty and is
    // refused the same way.
    if (fiscalStrictInteger(reference.at("restaurant_id")) != restaurantId ||
        fiscalStrictInteger(reference.at("terminal_id")) != terminalId) {
      failShift("Original shift belongs to another pairing");
    }
    shiftId = fiscalStrictInteger(reference.at("id"));
  }
  OriginalShiftSyncCommand command =
      renderOriginalShiftCommand(scope, row, local, restaurantId, terminalId,
                                 grant.authorization().authorizationNo(), shiftId);
  co_return command;
}

// Takes its times from the row and the local shift, never from a clock. Equal arguments have to
// give equal text, because a captured command is later compared with a fresh rendering.
OriginalShiftSyncCommand OriginalShiftSynchronization::renderOriginalShiftCommand(
    const LocalFiscalScope& scope, const POSBusinessOperation& row,
    const POSBusinessShift& localShift, qint64 restaurantId, qint64 terminalId,
    const QString& authorizationNo, std::optional<qint64> shiftId) const {
  historyScope(scope);
  money(ShiftJson(restaurantId), true);
  money(ShiftJson(terminalId), true);
  const ShiftJson payload = originalOperationBody(row);
  const QString occurred = shiftUtcText(row.occurredAtMillis);
  const std::string batchKey = originalSourceBatchKey("shift-source-v1:", scope, row);
  // The batch holds a single operation, so it starts and finishes at the moment that operation
  // occurred.
  ShiftJson batchBody{{"client_batch_key", batchKey},
                      {"operation_count", 1},
                      {"client_started_at", fiscalUtf8(occurred)},
                      {"client_finished_at", fiscalUtf8(occurred)}};
  // The batch body leaves shift_id out for an opening, while the document below always has the
  // member and sets it to null. The receipt check relies on that null.
  if (shiftId) batchBody["shift_id"] = *shiftId;
  const bool opening = isShiftOpening(row.operationType);
  ShiftJson document =
      originalSourceCommandHead(scope, restaurantId, terminalId, authorizationNo, row);
  // Hashes the operation body on its own. The service returns this value in its receipt, where it
  // must equal the one sent.
  document["payload_sha256"] = fiscalUtf8(fiscalSnapshotFingerprint(payload, kShiftPayloadBudget));
  document["opened_at_utc"] = fiscalUtf8(shiftUtcText(localShift.openedAtMillis));
  document["opening_cash_minor"] = localShift.openingFloatMinor;
  document["shift_id"] = shiftId ? ShiftJson(*shiftId) : ShiftJson();
  document["batch_key"] = batchKey;
  document["batch_body"] = batchBody;
  document["operation"] = originalSourceOperation(
      row, opening ? "shift_open_original" : "shift_close_original", "cashier_shift",
      fiscalUtf8(localShift.shiftNo), fiscalUtf8(occurred));
  // Stored in canonical form, which is what allows the captured and the fresh command to be
  // compared as plain text.
  return OriginalShiftSyncCommand(fiscalCanonicalJson(document, kOriginalShiftCommandBudget));
}

// Checks a receipt against the command that was sent, in two stages: members found under the same
// name in both documents fail with that name in the message, the rest share one general error.
void OriginalShiftSynchronization::verifyOriginalShiftReceipt(
    const LocalFiscalScope& scope, const OriginalShiftSyncCommand& command,
    const OfflineOriginalShiftReceipt& receipt) {
  const ShiftJson rendered = command.values();
  const ShiftJson accepted = receipt.values();
  for (const char* key :
       {"authorization_no", "operation_key", "operation_type", "operation_sequence",
        "payload_sha256", "request_fingerprint", "opening_cash_minor"}) {
    if (!isSameFiscalOrderValue(originalMember(accepted, key), originalMember(rendered, key))) {
      throw PosStateError(QStringLiteral("Original shift receipt ") + QString::fromLatin1(key) +
                          QStringLiteral(" differs"));
    }
  }
  // The journal body travels inside the command as a JSON text, so it has to be parsed a second
  // time. Staff number, time and cash amounts are then taken from the very payload that was sent.
  const ShiftJson payload = readFiscalJson(originalText(originalMember(
      originalMember(originalMember(originalMember(rendered, "operation"), "payload"),
                     "business_original"),
      "payload_json")));
  // A reference into payload, which is a named local and so outlives it.
  const ShiftJson& facts = originalMember(payload, "facts");
  const std::optional<qint64> occurred = shiftMicros(originalMember(accepted, "occurred_at_utc"));
  const std::optional<qint64> opened = shiftMicros(originalMember(accepted, "opened_at_utc"));
  // Each time must be present as well as equal, since two unreadable times would otherwise pass as
  // the same. The service's local_operation_id has to be the operation key of the command.
  bool same = originalScopeMatches(originalMember(accepted, "scope"), scope) &&
              isSameFiscalOrderValue(originalMember(accepted, "local_operation_id"),
                                     originalMember(rendered, "operation_key")) &&
              isSameFiscalOrderValue(originalMember(accepted, "staff_no"),
                                     originalMember(payload, "staff_no")) &&
              occurred && occurred == shiftMicros(originalMember(payload, "occurred_at_utc")) &&
              opened && opened == shiftMicros(originalMember(rendered, "opened_at_utc")) &&
              isSameFiscalOrderValue(originalMember(accepted, "shift_no"),
                                     originalMember(facts, "shift_no"));
  // Null for an opening, where the receipt is the first to name the id and there is nothing to
  // compare it with. A closing sent with id 41 must be answered with 41.
  const ShiftJson& shiftId = originalMember(rendered, "shift_id");
  if (same && !shiftId.is_null()) {
    same = isSameFiscalOrderValue(originalMember(accepted, "shift_id"), shiftId);
  }
  // Only a closing has these amounts in its facts. A difference of -500 must come back as -500; an
  // opening's float was already compared in the loop above.
  if (same && !isShiftOpening(command.operationType())) {
    for (const char* key : {"counted_cash_minor", "expected_cash_minor", "difference_minor"}) {
      same =
          same && isSameFiscalOrderValue(originalMember(accepted, key), originalMember(facts, key));
    }
  }
  if (!same) failShift("Original shift final receipt differs from local source");
}

}  // namespace pos
