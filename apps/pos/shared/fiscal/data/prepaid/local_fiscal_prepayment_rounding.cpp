// The repository side of a prepayment rounding original: the signed authority its intent was
// prepared under, and the core's facts, rounded completion and printable form of it, each
// accepted only when the originals it was computed from are read again unchanged.
#include <QStringList>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RoundingJson = nlohmann::ordered_json;

[[noreturn]] void failRounding(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// A number, an object or a null raises PosTypeError here instead of being turned into text, so the
// comparisons below work on strings as they were stored.
QString roundingIntentText(const RoundingJson& values, const char* key) {
  const RoundingJson member = fiscalMemberOrNull(values, key);
  if (!member.is_string()) throw PosTypeError();
  return fiscalText(member.get_ref<const std::string&>());
}

// Keeps the order and drops the document numbers: the core is given the texts alone, while callers
// keep the full pairs for the later reread.
QStringList roundingOriginalTexts(const std::vector<std::pair<QString, QString>>& originals) {
  QStringList texts;
  for (const auto& [documentNo, text] : originals) texts.push_back(text);
  return texts;
}

}  // namespace

// The intent passes when nothing is thrown. The check goes from the intent's authorization number
// to the stored request row, from that row to a verified grant, then compares grant, request and
// intent with one another.
QCoro::Task<void> LocalFiscalPrepaymentRounding::verifyOriginalRoundingPreparation(
    LocalFiscalScope scope, LocalPrepaymentRoundingIntent intent, PosTransaction* transaction) {
  // Two employees are in play: current is whoever is signed in now and must stay so until the end,
  // while intent.staffNo() is the one the authorization must belong to. This method does not
  // compare the two.
  const QString current = staffNumber_();
  requireCurrentStaff(current);
  const RoundingJson values = intent.values();
  const QString staffNo = intent.staffNo();
  const QString authorizationNo = roundingIntentText(values, "authorization_no");
  const QString scopeKey = scope.scopeKey();
  // The step owns copies of its texts because it is handed on instead of being run here. LIMIT 2
  // is enough to tell a single match from several.
  std::function<std::vector<POSFiscalAuthorizationRequest>(PosSqlConnection&)> step =
      [scopeKey, staffNo, authorizationNo](PosSqlConnection& c) {
        return fiscalArchiveRows(
            c,
            QStringLiteral("WHERE scope_key = ? AND staff_no = ? AND authorization_no = ? "
                           "ORDER BY id LIMIT 2"),
            {scopeKey, staffNo, authorizationNo});
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalAuthorizationRequest> rows = co_await reading;
  // No row and two rows are both refused, so an ambiguous authorization number does not fall back
  // to the lowest id. The size test comes first because front() on an empty vector is undefined.
  if (rows.size() != 1 || (rows.front().status != QLatin1String("accepted") &&
                           rows.front().status != QLatin1String("historical"))) {
    failRounding("Exact original rounding preparation authority missing");
  }
  auto proving = sourceAuthority_.verifyClosureSource(scope, rows.front());
  const FiscalVerifiedGrant grant = co_await proving;
  const FiscalAuthorizationRequest request =
      SqlFiscalAuthorizationJournal::restore(rows.front(), scope, staffNo);

  // The window below is tested against the instant of preparation, not the present time, so this
  // test does not fail merely because the authorization has since run out.
  const FiscalInstant preparedAt = intent.preparedAtUtc();
  const LocalFiscalAuthorization& authorization = grant.authorization();
  const qint64 micros = preparedAt.microsecondsSinceEpoch();
  const std::optional<FiscalOfflineProtocolSupport>& granted = grant.offlineProtocols();
  const std::optional<QString>& protocol = request.businessProtocol();
  // The window includes its start and excludes its end: with confirmation at 1000 and expiry at
  // 5000, 1000 and 4999 pass while 999 and 5000 are refused. Each optional is tested before it is
  // dereferenced, so the order within this chain must be kept. The request's own protocol set must
  // also match the one granted.
  if (grant.staffNo() != staffNo ||
      roundingIntentText(values, "authorization_fingerprint") != authorization.fingerprint() ||
      micros < authorization.confirmedAt().microsecondsSinceEpoch() ||
      micros >= authorization.validUntil().microsecondsSinceEpoch() ||
      !grant.capabilities().contains(QStringLiteral("issue")) ||
      !grant.businessCapabilities().contains(QStringLiteral("order.fulfill")) || !granted ||
      !granted->contains(kOfflinePrepaymentRoundingV1) || !request.offlineProtocols() ||
      !request.offlineProtocols()->matches(granted) || !protocol ||
      (*protocol != kOriginalFiscalReplacementsV1 && *protocol != kOriginalFiscalCancellationsV1)) {
    failRounding("Original rounding preparation authority differs");
  }
  // Checked again because the method was suspended at two awaits, during which another employee
  // could have signed in.
  requireCurrentStaff(current);
}

// The scope is validated before a transaction is asked for; all reads and checks then happen in
// the body, on the transaction it is handed.
QCoro::Task<FiscalPrepaymentRoundingFacts>
LocalFiscalPrepaymentRounding::preparePrepaymentRoundingFacts(
    LocalFiscalScope scope, FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString reasonCode,
    PosTransaction* transaction) {
  scope.validate();
  // The lambda owns the arguments, and the method it calls takes them by value, so that coroutine
  // has its own copies across suspensions. The captured this is a bare pointer: the object must
  // live until the task ends.
  std::function<QCoro::Task<FiscalPrepaymentRoundingFacts>(PosTransaction&)> body =
      [this, scope = std::move(scope), finalSnapshot = std::move(finalSnapshot),
       reasonCode = std::move(reasonCode)](PosTransaction& joined) {
        return preparePrepaymentRoundingFactsIn(joined, scope, finalSnapshot, reasonCode);
      };
  auto running = database_->transaction(transaction, std::move(body));
  FiscalPrepaymentRoundingFacts facts = co_await running;
  co_return facts;
}

// The order matters: prove the advances, let the core compute from their texts, then read the same
// originals again in the same transaction. Facts are returned only if that reread raises nothing.
QCoro::Task<FiscalPrepaymentRoundingFacts>
LocalFiscalPrepaymentRounding::preparePrepaymentRoundingFactsIn(
    PosTransaction& transaction, LocalFiscalScope scope,
    FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString reasonCode) {
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  // Refused before an original is read or the core is called, so a final of one environment is not
  // computed under the scope of another.
  if (finalSnapshot.environment() != scope.environment()) {
    failRounding("Actual rounding source belongs to another environment");
  }
  auto proving = cashFinalPrepayments_.verifyCashFinalActualOriginals(
      scope, fiscalMemberOrNull(finalSnapshot.values(), "advances"), transaction);
  const LocalFiscalCashFinalPrepayments::CashFinalActualOriginals originals = co_await proving;
  const FiscalPrepaymentRoundingFactsSnapshot request(roundingOriginalTexts(originals), reasonCode,
                                                      scope, finalSnapshot, trustedKeys());
  auto computing = core_->prepareCashFinalPrepaymentRoundingFacts(request);
  FiscalPrepaymentRoundingFacts facts = co_await computing;
  requireCurrentStaff(staffNo);
  // The expected texts are the very ones the core was given. Without this reread, facts could be
  // returned for an advance that changed while the core was working. The employee is checked on
  // both sides of it, since the reread suspends as well.
  auto rereading = cashFinalPrepayments_.requireStoredOriginalsUnchanged(
      transaction, scope, originals, "Original prepayment changed during rounding facts");
  co_await rereading;
  requireCurrentStaff(staffNo);
  co_return facts;
}

QCoro::Task<FiscalPrepaymentRoundedCompletion>
LocalFiscalPrepaymentRounding::readOriginalRoundedCompletion(
    LocalFiscalScope scope, FiscalCashFinalPrepaymentSnapshot finalSnapshot,
    QString fulfillmentReference, QString roundingFiscalOperationKey, QString reasonCode,
    QString requestFingerprint, PosTransaction* transaction) {
  scope.validate();
  std::function<QCoro::Task<FiscalPrepaymentRoundedCompletion>(PosTransaction&)> body =
      [this, scope = std::move(scope), finalSnapshot = std::move(finalSnapshot),
       fulfillmentReference = std::move(fulfillmentReference),
       roundingFiscalOperationKey = std::move(roundingFiscalOperationKey),
       reasonCode = std::move(reasonCode),
       requestFingerprint = std::move(requestFingerprint)](PosTransaction& joined) {
        return readOriginalRoundedCompletionIn(joined, scope, finalSnapshot, fulfillmentReference,
                                               roundingFiscalOperationKey, reasonCode,
                                               requestFingerprint);
      };
  auto running = database_->transaction(transaction, std::move(body));
  FiscalPrepaymentRoundedCompletion completion = co_await running;
  co_return completion;
}

// Two sources feed this result, the advances and the stored rounding original, so both are
// verified before the core call and both are read again after it.
QCoro::Task<FiscalPrepaymentRoundedCompletion>
LocalFiscalPrepaymentRounding::readOriginalRoundedCompletionIn(
    PosTransaction& transaction, LocalFiscalScope scope,
    FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString fulfillmentReference,
    QString roundingFiscalOperationKey, QString reasonCode, QString requestFingerprint) {
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  auto proving = cashFinalPrepayments_.verifyCashFinalActualOriginals(
      scope, fiscalMemberOrNull(finalSnapshot.values(), "advances"), transaction);
  const LocalFiscalCashFinalPrepayments::CashFinalActualOriginals originals = co_await proving;
  auto verifying = records_.verifyOriginal(scope, roundingFiscalOperationKey, &transaction);
  const POSFiscalRecord rounding = co_await verifying;
  // Serialised once and used twice: the core receives this string in the upload, and the reread
  // takes it as the expected value.
  const QString roundingText = originalRecordJson(rounding);
  const FiscalPrepaymentRoundedCompletionSnapshot request(
      LocalFiscalOriginalUpload(scope, roundingText), fulfillmentReference,
      roundingOriginalTexts(originals), reasonCode, requestFingerprint, scope, finalSnapshot,
      trustedKeys());
  auto computing = core_->prepareCashFinalPrepaymentRoundedCompletion(request);
  FiscalPrepaymentRoundedCompletion completion = co_await computing;
  requireCurrentStaff(staffNo);
  // The rounding original is not among originals, so it needs its own reread, passed as a list of
  // one key and text. The separate message tells a changed rounding from a changed advance.
  auto roundingAgain = cashFinalPrepayments_.requireStoredOriginalsUnchanged(
      transaction, scope, {{roundingFiscalOperationKey, roundingText}},
      "Stored rounding original changed during completion read");
  co_await roundingAgain;
  auto advancesAgain = cashFinalPrepayments_.requireStoredOriginalsUnchanged(
      transaction, scope, originals, "Original advance changed during completion read");
  co_await advancesAgain;
  requireCurrentStaff(staffNo);
  co_return completion;
}

QCoro::Task<FiscalPreparedRecord>
LocalFiscalPrepaymentRounding::preparePrepaymentRoundingOriginalPrint(LocalFiscalScope scope,
                                                                      QString fiscalOperationKey,
                                                                      PosTransaction* transaction) {
  scope.validate();
  std::function<QCoro::Task<FiscalPreparedRecord>(PosTransaction&)> body =
      [this, scope = std::move(scope),
       fiscalOperationKey = std::move(fiscalOperationKey)](PosTransaction& joined) {
        return preparePrepaymentRoundingOriginalPrintIn(joined, scope, fiscalOperationKey);
      };
  auto running = database_->transaction(transaction, std::move(body));
  FiscalPreparedRecord prepared = co_await running;
  co_return prepared;
}

QCoro::Task<FiscalPreparedRecord>
LocalFiscalPrepaymentRounding::preparePrepaymentRoundingOriginalPrintIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString fiscalOperationKey) {
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  auto verifying = records_.verifyOriginal(scope, fiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await verifying;
  // The key alone does not say what kind of record it names, so the snapshot is tested before the
  // core's rounding print is used. The parsed snapshot serves only this test; the core gets the
  // serialised record.
  const RoundingJson snapshot = readFiscalJson(record.snapshotJson);
  if (!snapshot.is_object() || !isPrepaymentRoundingSnapshot(snapshot)) {
    failRounding("Exact original rounding print implementation required");
  }
  const QString text = originalRecordJson(record);
  auto preparing = core_->preparePrepaymentRoundingOriginalPrint(text, scope, trustedKeys());
  FiscalPreparedRecord prepared = co_await preparing;
  requireCurrentStaff(staffNo);
  // The printable form is withheld if the record under this key no longer gives the same text, so
  // a print of outdated content does not leave this method.
  auto rereading = cashFinalPrepayments_.requireStoredOriginalsUnchanged(
      transaction, scope, {{fiscalOperationKey, text}},
      "Original rounding print source changed during preparation");
  co_await rereading;
  requireCurrentStaff(staffNo);
  co_return prepared;
}

}  // namespace pos
