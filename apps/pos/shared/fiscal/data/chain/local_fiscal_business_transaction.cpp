// The business transaction and the original records it commits: the scope's authority proven
// before the caller's writes and again after them, and each record numbered in its series,
// prepared by the core, chained to the record before and stored with its business fact.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using CommitArgs = std::vector<PosSqlValue>;

// The largest integer every reader of the chain keeps exactly (2^53 - 1).
constexpr qint64 kCommitMaxSequence = 9007199254740991;
// Budget for encoding one snapshot, and for bringing facts or an invoice into canonical order.
constexpr qint64 kCommitSnapshotBudget = 262144;
// Eight times the snapshot budget, since the fingerprinted content carries the complete snapshot
// text together with the record XML.
constexpr qint64 kCommitContentBudget = 2097152;

[[noreturn]] void failCommit(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Null and other JSON types become an empty text, so a caller that must tell a missing member from
// an empty one has to test the type first.
QString commitText(const Json& value) {
  return value.is_string() ? fiscalText(value.get_ref<const std::string&>()) : QString();
}

// A document or invoice in canonical order: the core's request is then rebuilt exactly from the
// stored snapshot, which keeps its parts canonical.
Json commitCanonical(const Json& value) {
  // An ordered_json keeps its members in insertion order. Encoding canonically and reading the
  // text back is what puts them in canonical order.
  return readFiscalJson(fiscalCanonicalJsonUtf8(value, kCommitSnapshotBudget));
}

// Runs one statement as a step of the given transaction. The step holds its own copies of text and
// arguments, so it does not depend on the caller's temporaries.
QCoro::Task<void> commitExecute(PosTransaction& transaction, QString statement, CommitArgs args) {
  std::function<void(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    c.execute(statement, args);
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
}

}  // namespace

// Only the exact text "test" selects the test environment; every other value is treated as
// production.
FiscalCoreEnvironment LocalFiscalBusinessTransaction::environment(const LocalFiscalScope& scope) {
  return scope.environment() == QLatin1String("test") ? FiscalCoreEnvironment::test
                                                      : FiscalCoreEnvironment::production;
}

// Proves in sequence that the scope may do business now: installation not suspended, stored grant
// verified, authority unsealed, permissions covered, catalogue verified, chain audited. The clock
// is read last, so the issue time is taken after the slower checks. The result carries everything
// the caller's writes and the closing check need.
QCoro::Task<LocalBusinessAuthority> LocalFiscalBusinessTransaction::openBusinessAuthority(
    PosTransaction& transaction, LocalFiscalScope scope, POSFiscalInstallation installation,
    QSet<QString> permissions, const char* issueRefusal) {
  if (installation.suspended) failCommit("Fiscal installation is suspended");
  auto granting = verifyStoredGrant(scope, installation, &transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  const QString authorizationNo = grant.authorization().authorizationNo();
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(scope, authorizationNo, &transaction);
  co_await unsealed;
  chain_.requireBusinessCapabilities(grant, permissions);
  // The pointer serves both as switch and as message: null skips the demand for the "issue"
  // capability, while commit passes a text and so requires it.
  if (issueRefusal && !grant.capabilities().contains(QStringLiteral("issue"))) {
    failCommit(issueRefusal);
  }
  auto archiving = verifyArchivedCatalog(grant, &transaction);
  const std::optional<FiscalVerifiedCatalog> catalog = co_await archiving;
  // The existing chain is audited before anything is added, so a new record is not linked to a
  // damaged predecessor.
  auto auditing = chain_.audit(scope, installation, &transaction);
  co_await auditing;
  // Taken against the elapsed time stored with the installation. The new elapsed value travels in
  // the authority, where the closing reading uses it as its own reference.
  auto timing = trustedNow(installation, installation.lastElapsedMillis);
  const TrustedReading now = co_await timing;
  // The verified grant rebuilds the stored registration, so its time zone is the installation's.
  auto capturing = core_->captureIssueTime(now.at, grant.registration().issueTimezone());
  // Captured once per opening and handed on, so the business writes and the fiscal record share
  // one issue time even if the work runs past midnight.
  const FiscalIssueTimeValues issueTime = co_await capturing;
  LocalBusinessAuthority authority{grant, now.at, issueTime, catalog, now.reading.elapsedMillis};
  co_return authority;
}

// Second half of the proof opened by openBusinessAuthority, for use after the caller's writes:
// employee and unsealed state are required again because both may have changed during the awaits.
// It stores the new elapsed time only. The sequence and hash of the chain head stay as they are,
// unlike in commit, which moves them with its record.
QCoro::Task<void> LocalFiscalBusinessTransaction::closeBusinessTransaction(
    PosTransaction& transaction, LocalFiscalScope scope, POSFiscalInstallation installation,
    LocalBusinessAuthority authority) {
  requireCurrentStaff(authority.grant.staffNo());
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(
      scope, authority.grant.authorization().authorizationNo(), &transaction);
  co_await unsealed;
  // Measured against the opening's reading, not the older value in the installation row passed in,
  // so the two readings of one transaction are compared with each other.
  auto timing = trustedNow(installation, authority.elapsedMillis);
  const TrustedReading now = co_await timing;
  auto writing =
      commitExecute(transaction,
                    QStringLiteral("UPDATE pos_fiscal_installations SET last_elapsed_millis = ? "
                                   "WHERE installation_no = ?"),
                    CommitArgs{now.reading.elapsedMillis, scope.installationNo()});
  co_await writing;
}

// Arranges the commit without being a coroutine itself, so an empty participant set throws at the
// call and not when the task is awaited. The work is done by commitIn.
QCoro::Task<POSFiscalRecord> LocalFiscalBusinessTransaction::commit(LocalFiscalScope scope,
                                                                    LocalFiscalCommand command,
                                                                    QSet<QString> participants,
                                                                    FiscalCommitBody body,
                                                                    PosTransaction* transaction) {
  if (participants.isEmpty()) {
    throw PosArgumentError(QStringLiteral("One complete local transaction participant required"));
  }
  // The captures are passed on as copies, because commitIn is a coroutine that needs its own
  // values across suspensions.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> wrapped =
      [this, scope, command = std::move(command), participants = std::move(participants),
       body = std::move(body)](PosTransaction& joined) {
        return commitIn(joined, scope, command, participants, body);
      };
  // The transaction is opened inside this callable, so the chain decides when it begins and none
  // is open before it calls.
  std::function<QCoro::Task<POSFiscalRecord>()> start = [this, transaction,
                                                         wrapped = std::move(wrapped)] {
    return database_->transaction(transaction, wrapped);
  };
  return chain_.afterChainWalk<POSFiscalRecord>(scope, transaction, std::move(start));
}

// Answers a known operation key with its stored record, or commits a fresh one: open the
// authority, prepare the record, run the caller's writes, prove the authority again, then store
// the record and move the chain head. All of it uses the one transaction, so business fact and
// fiscal record stand or fall together.
QCoro::Task<POSFiscalRecord> LocalFiscalBusinessTransaction::commitIn(PosTransaction& transaction,
                                                                      LocalFiscalScope scope,
                                                                      LocalFiscalCommand command,
                                                                      QSet<QString> participants,
                                                                      FiscalCommitBody body) {
  // Read inside the transaction. The sequence, the previous hash and the closing time check are
  // all derived from this one row.
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  const QString byKey = QStringLiteral("WHERE installation_no = ? AND operation_key = ?");
  const CommitArgs keyArgs{scope.installationNo(), command.operationKey()};
  // Looked up before the authority is opened, so a repeated command is answered without a new
  // number and without running the body again.
  auto existing = fiscalRecordsWhere(transaction, byKey, keyArgs);
  const std::vector<POSFiscalRecord> stored = co_await existing;
  const QString requestFingerprint = command.fingerprint(scope);
  if (!stored.empty()) {
    // The key alone does not make a replay: the same key with other content is refused, so a
    // caller never receives a record for something it did not ask for.
    if (stored.front().requestFingerprint != requestFingerprint) {
      failCommit("Original fiscal command has different business content");
    }
    // A replay answers only the employee a fresh commit would require, in a current session.
    requireCurrentStaff(storedGrantStaffNo(row));
    // A stored record is verified before it is handed out, so damage to it surfaces as an error
    // and not as a successful replay.
    auto verifying = records_.verifyRecord(scope, stored.front());
    co_await verifying;
    POSFiscalRecord replayed = stored.front();
    co_return replayed;
  }
  consumerImplementation_.requireScope(scope);
  // Searches by business fact instead of operation key. This catches a caller that retries the
  // same fact under a new key, which would otherwise give one sale two fiscal records.
  auto sourcing = fiscalRecordsWhere(
      transaction, QStringLiteral("WHERE scope_key = ? AND source_fact_reference = ?"),
      CommitArgs{scope.scopeKey(), command.sourceFactReference()});
  const std::vector<POSFiscalRecord> sourced = co_await sourcing;
  if (!sourced.empty()) {
    failCommit("Original fiscal source already has a record; recover its original command");
  }
  auto opening =
      openBusinessAuthority(transaction, scope, row, participants,
                            "Current signed fiscal authority does not permit this operation");
  LocalBusinessAuthority authority = co_await opening;
  const FiscalVerifiedGrant grant = authority.grant;
  // Preparing comes before the caller's writes, so an exhausted series or a refusal by the core
  // ends the commit before the body has run. The record itself is inserted later.
  auto preparing =
      prepareOriginalFiscalRecord(transaction, scope, command, row, grant, authority.occurredAt,
                                  authority.issueTime, requestFingerprint);
  const PreparedLocalFiscalRecord prepared = co_await preparing;

  // The body reports the reference of the fact it wrote. Comparing it with the command's reference
  // below keeps a record from being stored for a different fact.
  auto running = body(transaction, authority);
  const QString written = co_await running;
  // The body may have suspended for some time. The employee must still be the one the grant names,
  // and the session's authority must still hold.
  if (staffNumber_() != grant.staffNo() || !authority_()) {
    failCommit("Current fiscal employee changed before local transaction commit");
  }
  if (written != command.sourceFactReference()) {
    failCommit("Original business fact was not committed in this transaction");
  }
  // Repeated because the authority could have been sealed while the body was running; the result
  // from the opening no longer counts.
  auto unsealedAgain = unsealed_.requireUnsealedBusinessAuthority(
      scope, grant.authorization().authorizationNo(), &transaction);
  co_await unsealedAgain;
  // This closing reading supplies the elapsed time stored with the new chain head, so the next
  // transaction starts from it.
  auto closing = trustedNow(row, authority.elapsedMillis);
  const TrustedReading closed = co_await closing;
  auto inserting = insertPreparedOriginalFiscalRecord(transaction, scope, prepared);
  co_await inserting;
  auto advancing =
      advancePreparedFiscalHead(transaction, scope, prepared, closed.reading.elapsedMillis);
  co_await advancing;
  // The answer is read back from the table, so the caller gets the row as stored, including any
  // values the database filled in. A replay returns the same form.
  auto reading = fiscalRecordsWhere(transaction, byKey, keyArgs);
  const std::vector<POSFiscalRecord> committed = co_await reading;
  if (committed.size() != 1) failCommit("Original fiscal record was not stored");
  POSFiscalRecord record = committed.front();
  co_return record;
}

// Builds the complete record from command, registration, series and chain head. It already writes
// the new series number but leaves the record and the head to the later steps. The snapshot is
// built twice, since the hash becomes known only after the core has seen the first one.
QCoro::Task<PreparedLocalFiscalRecord> LocalFiscalBusinessTransaction::prepareOriginalFiscalRecord(
    PosTransaction& transaction, LocalFiscalScope scope, LocalFiscalCommand command,
    POSFiscalInstallation installation, FiscalVerifiedGrant grant, FiscalInstant occurredAt,
    FiscalIssueTimeValues issueTime, QString requestFingerprint) {
  Q_UNUSED(occurredAt);
  const Json registration = readFiscalJson(installation.registrationJson);
  const QString issueTimezone = commitText(fiscalMemberOrNull(registration, "issue_timezone"));
  Json facts = command.facts();
  // Checked before the first of these facts is set below. Afterwards the command's own entries
  // could no longer be told from the ones added here, and would be overwritten in silence.
  for (const char* key : kLocalFiscalIssuanceFacts) {
    if (facts.contains(key)) {
      failCommit("Transaction input cannot override fiscal installation, time, number or chain");
    }
  }
  facts["system_identity"] = fiscalMemberOrNull(registration, "system_identity");
  facts["sif_mode_snapshot"] = "verifactu";
  // Tested before adding one: a last sequence of 9007199254740990 still gives 9007199254740991,
  // and the next attempt is refused.
  if (installation.lastRecordSequence >= kCommitMaxSequence) {
    failCommit("Fiscal sequence requires controlled rollover");
  }
  const qint64 sequence = installation.lastRecordSequence + 1;

  Json invoice = command.invoiceSnapshot();
  const Json signedAddress = grant.registration().issuerAddressSnapshot();
  // When the grant signs an address, it is the only source: an invoice that brings its own is
  // refused, not overwritten. With an empty signed address the invoice stays as the command gave
  // it.
  if (!signedAddress.empty()) {
    if (invoice.contains("issuer_address_snapshot")) {
      failCommit("Complete original invoice requires signed issuer address");
    }
    invoice["issuer_address_snapshot"] = signedAddress;
  }

  const Json documentType = fiscalMemberOrNull(facts, "document_type");
  // Stays empty when the document type is no string or has no series. Both then fail in the same
  // check as an exhausted series.
  std::optional<POSFiscalSery> series;
  if (documentType.is_string()) {
    const QString installationNo = scope.installationNo();
    const QString type = commitText(documentType);
    std::function<std::vector<POSFiscalSery>(PosSqlConnection&)> step =
        [installationNo, type](PosSqlConnection& c) {
          return c.selectRows<POSFiscalSery>(
              QStringLiteral("WHERE installation_no = ? AND document_type = ?"),
              CommitArgs{installationNo, type});
        };
    auto reading = transaction.run(std::move(step));
    const std::vector<POSFiscalSery> rows = co_await reading;
    if (!rows.empty()) series = rows.front();
  }
  if (!series || series->lastNumber >= kCommitMaxSequence) {
    failCommit("Fiscal series missing or exhausted");
  }
  // For a series code "A" with last number 41, this gives 42 and the invoice number "A/42". Series
  // are kept per document type, so this number runs independently of the record sequence.
  const qint64 number = series->lastNumber + 1;
  const QString invoiceNumber = series->seriesCode + u'/' + QString::number(number);
  // Empty for the first record of an installation. The hash fact is written even then, while the
  // other facts about the predecessor are added only once there is one.
  const QString previousHash = installation.lastHash.value_or(QString());

  facts["issuer_tax_identifier_snapshot"] = fiscalUtf8(scope.issuerTaxIdentifier());
  facts["issuer_legal_name_snapshot"] = fiscalMemberOrNull(registration, "issuer_legal_name");
  facts["fiscal_document_no"] = fiscalUtf8(command.operationKey());
  facts["document_number_text"] = fiscalUtf8(invoiceNumber);
  facts["issued_at"] = fiscalUtf8(issueTime.issuedAt);
  facts["issued_date_snapshot"] = fiscalUtf8(issueTime.issuedDateSnapshot);
  facts["previous_fiscal_record_hash"] = fiscalUtf8(previousHash);
  // The predecessor's details come from the head stored with the installation, so no earlier
  // record has to be read. Its issuer is the current scope's, as the chain belongs to one
  // installation.
  if (installation.lastRecordSequence > 0) {
    facts["previous_document_number_text"] =
        fiscalUtf8(installation.lastInvoiceNumber.value_or(QString()));
    facts["previous_issuer_tax_identifier"] = fiscalUtf8(scope.issuerTaxIdentifier());
    facts["previous_issued_at"] = fiscalUtf8(installation.lastIssuedAt.value_or(QString()));
    facts["previous_issued_date_snapshot"] =
        fiscalUtf8(installation.lastIssuedDate.value_or(QString()));
  }
  const Json taxSummaries = command.taxSummaries();
  invoice = commitCanonical(invoice);
  // The core's request: it holds all facts except the record's own hash, which cannot be part of
  // its own input.
  const FiscalRecordSnapshot request = FiscalRecordSnapshot::issue(
      commitCanonical(facts), environment(scope), invoice, issueTimezone, taxSummaries);

  // The number is taken within the transaction and before the core is called. If a later step
  // throws, it is the transaction's rollback that gives the number back, so this must not run
  // outside it.
  auto numbering = commitExecute(
      transaction,
      QStringLiteral("UPDATE pos_fiscal_series SET last_number = ? WHERE installation_no = ? AND "
                     "document_type = ?"),
      CommitArgs{number, scope.installationNo(), series->documentType});
  co_await numbering;
  auto preparing = core_->prepareRecord(request);
  const FiscalPreparedRecord core = co_await preparing;
  // Added to the same facts the core was given, so the stored snapshot differs from the request
  // only by this hash and the authorization members that follow.
  facts["fiscal_record_hash"] = fiscalUtf8(core.values.recordHash);

  const FiscalRecordSnapshot completed = FiscalRecordSnapshot::issue(
      commitCanonical(facts), environment(scope), invoice, issueTimezone, taxSummaries);
  // The authorization is added to the finished snapshot and not to the facts. The stored record
  // thereby shows under which grant it was issued, without changing what the core was asked to
  // prepare.
  Json snapshot = readFiscalJson(completed.encoded());
  snapshot["offline_authorization"] = fiscalMemberOrNull(registration, "offline_authorization");
  snapshot["offline_authorization_fingerprint"] = fiscalUtf8(grant.authorization().fingerprint());
  const QString snapshotJson = fiscalCanonicalJson(snapshot, kCommitSnapshotBudget);

  // Each pair starts with a string, which makes nlohmann build an object and not an array.
  // Snapshot and XML go in as text, so the fingerprint covers exactly the stored strings.
  // Renaming, adding or dropping a member gives a different fingerprint for an otherwise equal
  // record.
  const Json content{{"scope", fiscalUtf8(scope.scopeKey())},
                     {"sequence", sequence},
                     {"operation_key", fiscalUtf8(command.operationKey())},
                     {"source", fiscalUtf8(command.sourceFactReference())},
                     {"request_fingerprint", fiscalUtf8(requestFingerprint)},
                     {"snapshot", fiscalUtf8(snapshotJson)},
                     {"xml", fiscalUtf8(core.recordXml)},
                     {"hash", fiscalUtf8(core.values.recordHash)},
                     {"invoice_number", fiscalUtf8(invoiceNumber)},
                     {"invoice_issued_at", fiscalUtf8(issueTime.issuedAt)},
                     {"issued_date", fiscalUtf8(core.values.issuedDate)},
                     {"operation", "issue"},
                     {"previous_hash", fiscalUtf8(previousHash)}};
  // Filled by position. Many neighbouring values are QStrings, so two swapped entries would still
  // compile and end up in the wrong columns.
  PreparedLocalFiscalRecord prepared{command,
                                     sequence,
                                     requestFingerprint,
                                     snapshotJson,
                                     fiscalSnapshotFingerprint(content, kCommitContentBudget),
                                     invoiceNumber,
                                     issueTime.issuedAt,
                                     core.values.issuedDate,
                                     core.recordXml,
                                     core.values.recordHash,
                                     previousHash};
  co_return prepared;
}

// Stores the record together with its print intent. It changes neither series nor chain head, so
// it must be paired with the two steps that do.
QCoro::Task<void> LocalFiscalBusinessTransaction::insertPreparedOriginalFiscalRecord(
    PosTransaction& transaction, LocalFiscalScope scope, PreparedLocalFiscalRecord prepared) {
  // Puts the environment between issuer and number, for example issuer|test|A/42, so the same
  // invoice number in test and in production gives two different identities.
  const QString issuedIdentity =
      scope.issuerTaxIdentifier() + u'|' + scope.environment() + u'|' + prepared.invoiceNumber;
  const QString operationKey = prepared.command.operationKey();
  // The operation is a literal in the statement, which is why 16 columns are served by 15
  // arguments. The issued date comes before the issue time here, the reverse of their order in the
  // prepared value.
  auto inserting = commitExecute(
      transaction,
      QStringLiteral(
          "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
          "record_sequence, request_fingerprint, content_fingerprint, "
          "source_fact_reference, operation, issued_identity, invoice_number, "
          "issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
          "previous_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 'issue', ?, ?, ?, ?, ?, ?, ?, ?)"),
      CommitArgs{scope.installationNo(), operationKey, scope.scopeKey(), prepared.sequence,
                 prepared.requestFingerprint, prepared.contentFingerprint,
                 prepared.command.sourceFactReference(), issuedIdentity, prepared.invoiceNumber,
                 prepared.issuedDate, prepared.issuedAt, prepared.snapshotJson, prepared.recordXml,
                 prepared.recordHash, prepared.previousHash});
  co_await inserting;
  // Written in the same transaction as the record, so a committed record cannot lack its print
  // intent, even if the program stops right afterwards.
  auto intending = commitExecute(
      transaction,
      QStringLiteral(
          "INSERT INTO pos_fiscal_print_intents (installation_no, operation_key) VALUES (?, ?)"),
      CommitArgs{scope.installationNo(), operationKey});
  co_await intending;
}

// Makes the stored record the predecessor of the next one: its hash, number and issue time become
// the previous values, and its sequence plus one the next sequence.
QCoro::Task<void> LocalFiscalBusinessTransaction::advancePreparedFiscalHead(
    PosTransaction& transaction, LocalFiscalScope scope, PreparedLocalFiscalRecord prepared,
    qint64 elapsedMillis) {
  // One statement moves all the head's columns, so the sequence cannot advance without the
  // matching hash.
  auto writing = commitExecute(
      transaction,
      QStringLiteral("UPDATE pos_fiscal_installations SET last_elapsed_millis = ?, "
                     "last_record_sequence = ?, last_hash = ?, last_invoice_number = ?, "
                     "last_issued_at = ?, last_issued_date = ? WHERE installation_no = ?"),
      CommitArgs{elapsedMillis, prepared.sequence, prepared.recordHash, prepared.invoiceNumber,
                 prepared.issuedAt, prepared.issuedDate, scope.installationNo()});
  co_await writing;
}

// Reads records inside the caller's transaction, so rows written earlier in it are seen, as the
// final read in commitIn requires. The clause becomes part of the statement text and values belong
// in `args`. No order is added, so a caller that expects several rows has to put one into the
// clause.
QCoro::Task<std::vector<POSFiscalRecord>> fiscalRecordsWhere(PosTransaction& transaction,
                                                             QString where,
                                                             std::vector<PosSqlValue> args) {
  std::function<std::vector<POSFiscalRecord>(PosSqlConnection&)> step =
      [where, args](PosSqlConnection& c) { return c.selectRows<POSFiscalRecord>(where, args); };
  auto reading = transaction.run(std::move(step));
  std::vector<POSFiscalRecord> rows = co_await reading;
  co_return rows;
}

}  // namespace pos

namespace pos {

// Gives the same conversion that openBusinessAuthority uses, but for an instant and time zone
// chosen by the caller. It opens no transaction and checks no grant, so the result says nothing
// about the authority to issue.
QCoro::Task<FiscalIssueTimeValues> LocalFiscalBusinessTransaction::captureIssueTime(
    FiscalInstant trustedUtc, QString issueTimezone) {
  auto capturing = core_->captureIssueTime(trustedUtc, issueTimezone);
  const FiscalIssueTimeValues values = co_await capturing;
  co_return values;
}

}  // namespace pos
