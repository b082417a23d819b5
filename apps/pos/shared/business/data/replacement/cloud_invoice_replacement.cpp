// Replacing an F2 the service issued by an F3 of this terminal, under the claim the service
// qualified: the durable command, the F3 issued with its "fiscal.replace" act, its sync action and
// the command's move to "issued" in one transaction, and the reads that prove an issued
// replacement again from its act, its recorded source and its plan.
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cloud_replacement_sources.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using CloudJson = nlohmann::ordered_json;

// Both limits are handed to fiscalCanonicalJson. The larger one covers the act's recorded command
// and source verification; the plan limit, half as large, covers one document, invoice snapshot or
// set of tax summaries at a time.
constexpr qint64 kCloudFactsBudget = 524288;
constexpr qint64 kCloudPlanBudget = 262144;

// Shared texts: several distinct checks end in the same message, so a caller can't tell from the
// text alone which of them failed.
const char* const kCloudCommitted = "A committed cloud replacement is required";
const char* const kCloudActChanged = "Issued cloud replacement command changed";
const char* const kCloudPlanDiffers = "Issued cloud replacement differs from its original plan";

// Being [[noreturn]] lets the callers go on to dereference an optional or use a row straight after
// a failed check. The text is read as Latin-1, so messages must stay within that character set.
[[noreturn]] void failCloudReplacement(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Takes the object by value, so the plan's own JSON keeps its members. Erasing a key that is
// absent does nothing; a value that is not an object makes erase throw.
CloudJson withoutKeys(CloudJson object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) object.erase(key);
  return object;
}

// Without what the local fiscal repository writes into an issued document itself.
CloudJson withoutIssuedDocumentKeys(CloudJson document) {
  for (const char* key : kLocalFiscalIssuanceFacts) document.erase(key);
  return document;
}

// An ordered_json keeps its members in insertion order and its own == depends on that order, so
// the comparison is made on the canonical texts instead.
bool sameCloudCanonical(const CloudJson& a, const CloudJson& b, qint64 budget) {
  return fiscalCanonicalJson(a, budget) == fiscalCanonicalJson(b, budget);
}

// The F3 command of the verified plan: the document and invoice without what the issuance adds.
LocalFiscalCommand cloudReplacementFiscalCommand(const LocalCloudInvoiceReplacementCommand& command,
                                                 const FiscalInvoiceReplacementPlan& plan) {
  // Only the command loses these members. The plan stays whole, and
  // verifiedCloudInvoiceReplacement later compares its full invoice snapshot,
  // issuer_address_snapshot included, with the issued record, so the address written at issuance
  // must match the plan's.
  const CloudJson document = withoutKeys(
      plan.document(),
      {"issuer_tax_identifier_snapshot", "issuer_legal_name_snapshot", "sif_mode_snapshot"});
  const CloudJson invoice = withoutKeys(plan.invoiceSnapshot(), {"issuer_address_snapshot"});
  // Both keys are needed again afterwards: verification finds the record by the replacement fiscal
  // operation key and requires the record's sourceFactReference to equal the command key.
  return LocalFiscalCommand(document, invoice, command.replacementFiscalOperationKey(),
                            command.commandKey(), plan.taxSummaries());
}

// The act's facts must be exactly the command's, from the cloud, with a verification beside it.
const CloudJson& cloudActFacts(const CloudJson& body,
                               const LocalCloudInvoiceReplacementCommand& command) {
  // The result refers to a member inside body, so body must outlive it unless the caller takes a
  // copy, as verifiedCloudInvoiceReplacement does.
  const CloudJson& facts = originalMember(body, "facts");
  // A size of three together with the three names rules out both missing and additional members. A
  // fourth fact would therefore fail here even if the other three were right.
  const bool exact = facts.is_object() && facts.size() == 3 && facts.contains("source_kind") &&
                     facts.contains("command") && facts.contains("source_verification");
  // The exactness test has to come first: it short-circuits, so at("command") is reached only when
  // the member exists. The recorded command must reproduce the request text of the journal's
  // command character for character.
  if (!exact || !isFiscalTextMember(facts, "source_kind", "cloud_accepted") ||
      fiscalCanonicalJson(facts.at("command"), kCloudFactsBudget) != command.requestJson()) {
    failCloudReplacement(kCloudActChanged);
  }
  return facts;
}

}  // namespace

// The weaker of the two gates, used for reading and proving issued replacements. It needs a
// history scope and the current authority, but not the scope check that preparing and issuing add.
void CloudInvoiceReplacement::cloudReplacementHistoryReader(const LocalFiscalScope& scope) const {
  historyScope(scope);
  if (!fiscal_.isCurrentAuthority()) {
    failCloudReplacement("Current cloud replacement reader is unavailable");
  }
}

void CloudInvoiceReplacement::cloudReplacementReader(const LocalFiscalScope& scope) const {
  // The explicit this-> is needed because the parameter named scope hides the member function of
  // the same name.
  this->scope(scope);
  cloudReplacementHistoryReader(scope);
}

// Runs at three points: before the intent is stored, before the F3 is built, and once more inside
// the commit. Each run asks the source repository again within the caller's transaction, so an
// earlier answer is not relied on.
QCoro::Task<FiscalCloudInvoiceReplacementSource>
CloudInvoiceReplacement::verifyPendingCloudReplacement(LocalFiscalScope scope,
                                                       LocalCloudInvoiceReplacementCommand command,
                                                       LocalBusinessAuthority& authority,
                                                       PosTransaction& transaction) {
  cloudReplacementReader(scope);
  // A pending command can be carried on only in its own scope and by the employee recorded in it.
  // Proving an issued one has no such rule: there the staff number is compared with the act, not
  // with the current employee.
  if (command.scope().scopeKey() != scope.scopeKey() ||
      command.staffNo() != fiscal_.currentStaffNo()) {
    failCloudReplacement("Pending cloud replacement belongs to another employee");
  }
  auto verifying = fiscal_.cloudReplacementSources().verifyCloudInvoiceReplacementSource(
      scope, authority, command.claimNo(), command.envelope(), command.expected(),
      command.originalDocumentNo(), command.portableRequest(), command.serverRequestFingerprint(),
      command.serverCommandKey(), command.staffNo(), &transaction);
  FiscalCloudInvoiceReplacementSource source = co_await verifying;
  co_return source;
}

// ---- Preparing

QCoro::Task<LocalCloudInvoiceReplacementCommand>
CloudInvoiceReplacement::prepareCloudInvoiceReplacement(LocalFiscalScope scope,
                                                        CloudInvoiceReplacementClaim claim,
                                                        PosTransaction* transaction) {
  // This function is no coroutine, so its parameters are gone once it returns the task. The lambda
  // therefore holds scope and claim by value. It holds only a pointer to this object, which must
  // outlive the task. The other public entry points below follow the same pattern.
  std::function<QCoro::Task<LocalCloudInvoiceReplacementCommand>(PosTransaction&)> body =
      [this, scope, claim](PosTransaction& joined) {
        return prepareCloudInvoiceReplacementIn(joined, scope, claim);
      };
  return database_->transaction(transaction, std::move(body));
}

// The command key makes preparing repeatable. The same key with the same request gives back the
// stored command, the same key with a different request throws, and only an unknown key leads to a
// write.
QCoro::Task<LocalCloudInvoiceReplacementCommand>
CloudInvoiceReplacement::prepareCloudInvoiceReplacementIn(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          CloudInvoiceReplacementClaim claim) {
  cloudReplacementReader(scope);
  LocalCloudInvoiceReplacementJournal journal(database_);
  auto reading = journal.read(scope, claim.commandKey, &transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> stored = co_await reading;
  // The intent time is no part of the request, so a placeholder compares as well.
  const LocalCloudInvoiceReplacementCommand::Inputs inputs{
      .claimNo = claim.claimNo,
      .commandKey = claim.commandKey,
      .intentMillis = stored ? stored->intentMillis() : 1,
      .envelope = claim.envelope,
      .expected = claim.expected,
      .originalDocumentNo = claim.originalDocumentNo,
      .portableRequest = claim.portableRequest,
      .replacementFiscalOperationKey = claim.replacementFiscalOperationKey,
      .scope = scope,
      .serverCommandKey = claim.serverCommandKey,
      .serverRequestFingerprint = claim.serverRequestFingerprint,
      .staffNo = stored ? stored->staffNo() : fiscal_.currentStaffNo()};
  const LocalCloudInvoiceReplacementCommand candidate =
      LocalCloudInvoiceReplacementCommand::prepare(inputs);
  if (stored) {
    if (stored->requestJson() != candidate.requestJson() ||
        stored->requestFingerprint() != candidate.requestFingerprint()) {
      failCloudReplacement("Cloud replacement key has different original facts");
    }
    // An issued command is returned only after its record has been proved again. A prepared one is
    // returned without asking for its source, because issuing verifies that before it writes
    // anything.
    if (stored->issued()) {
      auto verifying = verifiedCloudInvoiceReplacement(scope, *stored, &transaction);
      co_await verifying;
    }
    // The gate is repeated because the authority may have changed while the reads above were
    // suspended.
    cloudReplacementReader(scope);
    LocalCloudInvoiceReplacementCommand replayed = *stored;
    co_return replayed;
  }
  // The candidate passed on here still has the placeholder intent time of 1;
  // storeCloudInvoiceReplacement replaces it before anything reaches the journal.
  std::function<QCoro::Task<LocalCloudInvoiceReplacementCommand>(PosTransaction&,
                                                                 LocalBusinessAuthority&)>
      act = [this, scope, candidate](PosTransaction& joined, LocalBusinessAuthority& authority) {
        return storeCloudInvoiceReplacement(joined, authority, scope, candidate);
      };
  auto storing = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("fiscal.replace")}, std::move(act), &transaction);
  LocalCloudInvoiceReplacementCommand prepared = co_await storing;
  co_return prepared;
}

QCoro::Task<LocalCloudInvoiceReplacementCommand>
CloudInvoiceReplacement::storeCloudInvoiceReplacement(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    LocalCloudInvoiceReplacementCommand candidate) {
  // The returned source is not used here. The call is made for its exception: a claim that does
  // not verify must not leave a stored intent behind.
  auto verifying = verifyPendingCloudReplacement(scope, candidate, authority, transaction);
  co_await verifying;
  const QString scopeKey = scope.scopeKey();
  const QString documentNo = candidate.originalDocumentNo();
  // The lookup goes to pos_fiscal_replacement_commands, not to
  // pos_fiscal_cloud_replacement_commands, which holds the commands of this class. One row in this
  // scope whose original_fiscal_operation_key equals the original document number is enough to
  // refuse.
  std::function<bool(PosSqlConnection&)> probing = [scopeKey, documentNo](PosSqlConnection& c) {
    return !c.select(QStringLiteral("SELECT 1 FROM pos_fiscal_replacement_commands WHERE "
                                    "scope_key = ? AND original_fiscal_operation_key = ? LIMIT 1"),
                     {scopeKey, documentNo})
                .empty();
  };
  auto probe = transaction.run(std::move(probing));
  if (co_await probe) failCloudReplacement("This source has an existing local replacement intent");
  // Builds the command a second time, now with the time of the business authority as its intent
  // time. The other values are carried over, and as that time is not part of the request, the new
  // command still answers to the request that was compared and verified.
  const LocalCloudInvoiceReplacementCommand::Inputs inputs{
      .claimNo = candidate.claimNo(),
      .commandKey = candidate.commandKey(),
      .intentMillis = occurrenceMillis(authority.occurredAt),
      .envelope = candidate.envelope(),
      .expected = candidate.expected(),
      .originalDocumentNo = candidate.originalDocumentNo(),
      .portableRequest = candidate.portableRequest(),
      .replacementFiscalOperationKey = candidate.replacementFiscalOperationKey(),
      .scope = scope,
      .serverCommandKey = candidate.serverCommandKey(),
      .serverRequestFingerprint = candidate.serverRequestFingerprint(),
      .staffNo = candidate.staffNo()};
  const LocalCloudInvoiceReplacementCommand command =
      LocalCloudInvoiceReplacementCommand::prepare(inputs);
  LocalCloudInvoiceReplacementJournal journal(database_);
  auto storing = journal.prepare(command, &transaction);
  LocalCloudInvoiceReplacementCommand stored = co_await storing;
  // Checked again after the write, so that losing the scope or the authority in the meantime ends
  // in an exception inside the transaction instead of a returned command.
  cloudReplacementReader(scope);
  co_return stored;
}

// ---- Issuing

QCoro::Task<POSFiscalRecord> CloudInvoiceReplacement::issueCloudInvoiceReplacement(
    LocalFiscalScope scope, QString commandKey, PosTransaction* transaction) {
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope, commandKey](PosTransaction& joined) {
        return issueCloudInvoiceReplacementIn(joined, scope, commandKey);
      };
  return database_->transaction(transaction, std::move(body));
}

// Issuing is repeatable by command key: the first call writes the F3, and a later one finds the
// command issued and returns the same record, proved again, without issuing a second invoice.
QCoro::Task<POSFiscalRecord> CloudInvoiceReplacement::issueCloudInvoiceReplacementIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString commandKey) {
  cloudReplacementReader(scope);
  LocalCloudInvoiceReplacementJournal journal(database_);
  auto reading = journal.read(scope, commandKey, &transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> stored = co_await reading;
  // Issuing does not create the intent itself. An unknown key throws, so the durable command
  // exists before any F3 does.
  if (!stored) failCloudReplacement("Persist the cloud replacement first");
  if (stored->issued()) {
    auto verifying = verifiedCloudInvoiceReplacement(scope, *stored, &transaction);
    POSFiscalRecord record = co_await verifying;
    co_return record;
  }
  // The lambda takes its own copy of the command out of the optional, so it does not depend on the
  // lifetime of this coroutine's locals.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&, LocalBusinessAuthority&)> act =
      [this, scope, command = *stored](PosTransaction& joined, LocalBusinessAuthority& authority) {
        return issueCloudInvoiceReplacementBody(joined, authority, scope, command);
      };
  auto issuing = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("fiscal.replace")}, std::move(act), &transaction);
  POSFiscalRecord record = co_await issuing;
  co_return record;
}

QCoro::Task<POSFiscalRecord> CloudInvoiceReplacement::issueCloudInvoiceReplacementBody(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    LocalCloudInvoiceReplacementCommand command) {
  // The source may have changed since the command was prepared, possibly much earlier, so it is
  // verified anew. The plan of this result, not one kept from preparing, supplies the document,
  // invoice and tax summaries of the F3.
  auto verifying = verifyPendingCloudReplacement(scope, command, authority, transaction);
  const FiscalCloudInvoiceReplacementSource source = co_await verifying;
  const LocalFiscalCommand fiscalCommand = cloudReplacementFiscalCommand(command, source.plan());
  // The encoded source travels into the commit as text. It lets the write step prove that the
  // source it sees is the one the fiscal command was built from.
  LocalFiscalBusinessTransaction::FiscalCommitBody write =
      [this, scope, command, sourceText = source.encoded()](PosTransaction& joined,
                                                            LocalBusinessAuthority& fresh) {
        return writeCloudInvoiceReplacement(joined, fresh, scope, command, sourceText);
      };
  auto committing = fiscal_.businessTransaction().commit(
      scope, fiscalCommand, QSet<QString>{QStringLiteral("fiscal.replace")}, std::move(write),
      &transaction);
  co_await committing;
  // The local command was copied while it was still prepared, so its state says nothing about the
  // commit. Only a fresh read from the journal shows whether the move to "issued" took place.
  LocalCloudInvoiceReplacementJournal journal(database_);
  auto reading = journal.read(scope, command.commandKey(), &transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> issued = co_await reading;
  if (!issued || !issued->issued())
    failCloudReplacement("Cloud replacement lost its issued intent");
  // The new record passes the same proof as every later read before it is returned, so an F3 that
  // could not be read back afterwards fails already here, within the issuing transaction.
  auto proving = verifiedCloudInvoiceReplacement(scope, *issued, &transaction);
  POSFiscalRecord record = co_await proving;
  co_return record;
}

// Runs as the body of the fiscal commit, with the authority handed over there. The act, the queued
// sync action and the state change all use the same transaction, so none of them is meant to exist
// without the others.
QCoro::Task<QString> CloudInvoiceReplacement::writeCloudInvoiceReplacement(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    LocalCloudInvoiceReplacementCommand command, QString sourceText) {
  auto verifying = verifyPendingCloudReplacement(scope, command, authority, transaction);
  const FiscalCloudInvoiceReplacementSource source = co_await verifying;
  // A source that still verifies but has different content is refused too: the F3 was built from
  // the earlier plan, and recording the newer verification beside it would join facts that do not
  // belong together.
  if (source.encoded() != sourceText) {
    failCloudReplacement("Cloud replacement source changed before commit");
  }
  const QString commandKey = command.commandKey();
  // These three members are exactly what cloudActFacts accepts. Adding, renaming or dropping one
  // here without changing that check would make newly issued replacements fail their proof.
  const CloudJson facts{{"source_kind", "cloud_accepted"},
                        {"command", command.request()},
                        {"source_verification", source.values()}};
  // The act is stored under the command key with the command's request fingerprint. Verification
  // looks it up by that key and compares operation type, fingerprint and staff number.
  auto appending = append(scope, commandKey, QStringLiteral("fiscal.replace"),
                          command.requestFingerprint(), authority, facts, transaction);
  co_await appending;

  // The action carries only identifiers, not the request or the plan. operation_key and
  // command_key hold the same value, because the act is recorded under the command key.
  const POSLocalQueueSyncAction action = originalBusinessSyncAction(
      QStringLiteral("cloud_fiscal_replacement"), scope,
      CloudJson{{"operation_key", fiscalUtf8(commandKey)},
                {"command_key", fiscalUtf8(commandKey)},
                {"claim_no", fiscalUtf8(command.claimNo())},
                {"original_document_no", fiscalUtf8(command.originalDocumentNo())},
                {"replacement_fiscal_operation_key",
                 fiscalUtf8(command.replacementFiscalOperationKey())}});
  SqlPOSLocalQueueRepository queue(*database_);
  auto queuing = queue.enqueueSyncAction(transaction, action);
  co_await queuing;

  // The conditions make this a compare-and-set: the row changes only while it is still prepared
  // and its request is the one just verified. If another run had already set it to "issued", no
  // row would match, and the step would fail with the given message.
  auto issuing = updateOneOriginalRow(
      transaction,
      QStringLiteral("UPDATE pos_fiscal_cloud_replacement_commands SET state='issued' WHERE "
                     "scope_key=? AND command_key=? AND state='prepared' AND "
                     "request_fingerprint=? AND request_json=?"),
      {scope.scopeKey(), commandKey, command.requestFingerprint(), command.requestJson()},
      QStringLiteral("Cloud replacement intent changed before commit"));
  co_await issuing;
  cloudReplacementReader(scope);
  co_return commandKey;
}

// ---- Verifying and reading

QCoro::Task<POSFiscalRecord> CloudInvoiceReplacement::verifiedCloudInvoiceReplacement(
    LocalFiscalScope scope, LocalCloudInvoiceReplacementCommand command,
    PosTransaction* transaction) {
  cloudReplacementHistoryReader(scope);
  // A prepared command has no act or record to compare yet, so it is refused before any lookup.
  if (!command.issued()) failCloudReplacement("Cloud replacement has not issued");
  auto finding =
      originalBusinessOperationRow(*database_, transaction, scope.scopeKey(), command.commandKey());
  const POSBusinessOperation row = co_await finding;
  auto verifying =
      fiscal_.records().verifyOriginal(scope, command.replacementFiscalOperationKey(), transaction);
  const POSFiscalRecord record = co_await verifying;

  if (row.operationType != QLatin1String("fiscal.replace") || row.staffNo != command.staffNo() ||
      row.requestFingerprint != command.requestFingerprint()) {
    failCloudReplacement(kCloudActChanged);
  }
  const CloudJson body = originalOperationBody(row);
  const CloudJson facts = cloudActFacts(body, command);

  // Unlike the check of a pending command, this one receives no business authority. It is given
  // the stored act and fiscal record instead, so an issued replacement can be proved by someone
  // other than the employee who issued it.
  auto proving = fiscal_.cloudReplacementSources().verifyRecordedCloudInvoiceReplacementSource(
      scope, command.envelope(), command.expected(), command.portableRequest(), row, record,
      transaction);
  const FiscalCloudInvoiceReplacementSource source = co_await proving;
  // The act stored the values of the source as JSON. Their canonical text must equal the encoding
  // of the source rebuilt now, otherwise the act and the recorded source no longer tell the same
  // story.
  if (fiscalCanonicalJson(facts.at("source_verification"), kCloudFactsBudget) != source.encoded()) {
    failCloudReplacement("Issued cloud replacement verification changed");
  }

  const CloudJson snapshot = readFiscalJson(record.snapshotJson);
  const CloudJson& recordDocument = originalMember(snapshot, "document");
  const CloudJson planDocument = source.plan().document();
  // The document is compared without the issuance facts, removed on both sides, since those are
  // not part of the original plan. The invoice snapshot and tax summaries are compared whole: one
  // differing tax amount is enough to fail. The record must also be an "issue" and refer back to
  // this command.
  if (!snapshot.is_object() || !recordDocument.is_object() ||
      record.sourceFactReference != command.commandKey() ||
      record.operation != QLatin1String("issue") ||
      !sameCloudCanonical(withoutIssuedDocumentKeys(recordDocument),
                          withoutIssuedDocumentKeys(planDocument), kCloudPlanBudget) ||
      !sameCloudCanonical(originalMember(snapshot, "invoice_snapshot"),
                          source.plan().invoiceSnapshot(), kCloudPlanBudget) ||
      !sameCloudCanonical(originalMember(snapshot, "tax_summaries"), source.plan().taxSummaries(),
                          kCloudPlanBudget)) {
    failCloudReplacement(kCloudPlanDiffers);
  }
  cloudReplacementHistoryReader(scope);
  co_return record;
}

QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
CloudInvoiceReplacement::readCloudInvoiceReplacementCommand(LocalFiscalScope scope,
                                                            QString commandKey,
                                                            PosTransaction* transaction) {
  std::function<QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>(PosTransaction&)>
      body = [this, scope, commandKey](PosTransaction& joined) {
        return readCloudInvoiceReplacementCommandIn(joined, scope, commandKey);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
CloudInvoiceReplacement::readCloudInvoiceReplacementCommandIn(PosTransaction& transaction,
                                                              LocalFiscalScope scope,
                                                              QString commandKey) {
  cloudReplacementHistoryReader(scope);
  LocalCloudInvoiceReplacementJournal journal(database_);
  auto reading = journal.read(scope, commandKey, &transaction);
  std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  // An unknown key yields an empty optional, not an exception, and a prepared command is returned
  // as it stands. Only an issued one must pass the proof first, and a failed proof throws instead
  // of returning the command.
  if (command && command->issued()) {
    auto verifying = verifiedCloudInvoiceReplacement(scope, *command, &transaction);
    co_await verifying;
  }
  cloudReplacementHistoryReader(scope);
  co_return command;
}

QCoro::Task<POSFiscalRecord> CloudInvoiceReplacement::readCloudInvoiceReplacementFiscalPrintSource(
    LocalFiscalScope scope, QString replacementFiscalOperationKey, PosTransaction* transaction) {
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope, replacementFiscalOperationKey](PosTransaction& joined) {
        return readCloudInvoiceReplacementFiscalPrintSourceIn(joined, scope,
                                                              replacementFiscalOperationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

// Finds the command from the other side, by the key of the F3 instead of the command key, and
// returns a record only for a replacement that is issued and proved. A prepared command throws, so
// nothing can be printed from it.
QCoro::Task<POSFiscalRecord>
CloudInvoiceReplacement::readCloudInvoiceReplacementFiscalPrintSourceIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString replacementFiscalOperationKey) {
  cloudReplacementHistoryReader(scope);
  validateFiscalReference(replacementFiscalOperationKey);
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSFiscalCloudReplacementCommand>(PosSqlConnection&)> step =
      [scopeKey, replacementFiscalOperationKey](PosSqlConnection& c) {
        // LIMIT 2 is enough to tell a unique owner from an ambiguous one: no row or two rows fail
        // the size check below, and exactly one goes on. With LIMIT 1 a duplicate would pass
        // unnoticed.
        return c.selectRows<POSFiscalCloudReplacementCommand>(
            QStringLiteral("WHERE scope_key = ? AND replacement_fiscal_operation_key = ? LIMIT 2"),
            {scopeKey, replacementFiscalOperationKey});
      };
  auto selecting = transaction.run(std::move(step));
  const std::vector<POSFiscalCloudReplacementCommand> rows = co_await selecting;
  // No command owns the key: as little a committed replacement as a prepared one.
  if (rows.size() != 1) failCloudReplacement(kCloudCommitted);
  // The selected row supplies only the command key. The command itself is read through the
  // journal, as on the other paths, so its state and request come from the same reader that
  // verification relies on.
  LocalCloudInvoiceReplacementJournal journal(database_);
  auto reading = journal.read(scope, rows.front().commandKey, &transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  if (!command || !command->issued()) failCloudReplacement(kCloudCommitted);
  auto verifying = verifiedCloudInvoiceReplacement(scope, *command, &transaction);
  POSFiscalRecord record = co_await verifying;
  co_return record;
}

}  // namespace pos
