// An applied final settlement is never taken as stored: its journal body, its facts against the
// retired intent and control row, its signed authority, and then the order's sources, money rows
// and fiscal record as they stand now are proven again on every read.
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using AppliedJson = nlohmann::ordered_json;

// Both sides of each canonical comparison here are encoded under this one limit, so a difference
// in limits cannot make equal values look unequal.
constexpr qint64 kAppliedBudget = 262144;

[[noreturn]] void failApplied(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Equal size plus presence of each listed key rules out extra members, provided the list names no
// key twice. Callers run it before using at(), which throws on a missing key.
bool hasExactAppliedKeys(const AppliedJson& object, std::span<const std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const std::string_view key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// A value that is not a string, or not a readable zoned instant, gives none rather than zero, so
// an unreadable time cannot pass for a real one when compared with stored milliseconds.
std::optional<qint64> appliedMillis(const AppliedJson& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<FiscalInstant> instant =
      readFiscalZonedInstant(fiscalText(value.get_ref<const std::string&>()));
  if (!instant) return std::nullopt;
  return LocalBusinessFrame::occurrenceMillis(*instant);
}

// Checks the form alone: 64 characters, digits or lower-case a to f. An upper-case digest is
// refused. Whether the digest is the right one is settled later, against the quote.
bool isAppliedSha256(const AppliedJson& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char ch : text) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

// The equality of ordered_json depends on the order of members, so values are compared by their
// canonical text instead.
bool sameAppliedCanonical(const AppliedJson& one, const AppliedJson& other) {
  return fiscalCanonicalJson(one, kAppliedBudget) == fiscalCanonicalJson(other, kAppliedBudget);
}

// The facts without the members the application adds to its request.
AppliedJson appliedWithout(AppliedJson facts, std::initializer_list<const char*> keys) {
  // The facts were passed by value, so the caller's object keeps its members. Erasing a key that
  // is absent changes nothing.
  for (const char* key : keys) facts.erase(key);
  return facts;
}

// The fiscal document numbers of the advances and their refunds' corrections.
QSet<QString> appliedAdvanceDocuments(const AppliedJson& advanceFacts) {
  QSet<QString> documents;
  // A document whose number is missing or not a string adds nothing to the set and raises no
  // error.
  const auto note = [&documents](const AppliedJson& document) {
    const AppliedJson number = fiscalMemberOrNull(document, "fiscal_document_no");
    if (number.is_string()) documents.insert(originalText(number));
  };
  // Without an array the set stays empty, and the later test that the final document is none of
  // these then finds no clash.
  if (!advanceFacts.is_array()) return documents;
  for (const AppliedJson& advance : advanceFacts) {
    note(fiscalMemberOrNull(advance, "original_document"));
    const AppliedJson refunds = fiscalMemberOrNull(advance, "refunds");
    // The advance's own document has been noted by now, so an advance without a refund list still
    // counts.
    if (!refunds.is_array()) continue;
    for (const AppliedJson& refund : refunds) {
      const AppliedJson correction = fiscalMemberOrNull(refund, "correction_document");
      if (!correction.is_null()) note(correction);
    }
  }
  return documents;
}

// None when the tender carries no readable confirmation time. Both callers treat that as a
// mismatch, not as a time to ignore.
std::optional<qint64> appliedTenderMillis(const OriginalCashFinalPrepaymentTender& tender) {
  return appliedMillis(fiscalMemberOrNull(tender.values(), "confirmed_at_utc"));
}

}  // namespace

// ---- Shared pieces ----

std::optional<QString> cashFinalRequestText(const nlohmann::ordered_json& request,
                                            const char* key) {
  const AppliedJson value = fiscalMemberOrNull(request, key);
  // A null member becomes none, which keeps "no value recorded" apart from an empty text.
  if (value.is_null()) return std::nullopt;
  return originalText(value);
}

std::optional<FiscalCashInvoiceRecipient> cashFinalRequestRecipient(
    const nlohmann::ordered_json& request) {
  const AppliedJson value = fiscalMemberOrNull(request, "invoice_recipient");
  // None stands for an invoice without a recipient. It is passed on as such when the request is
  // rebuilt and when the document's recipient choice is checked.
  if (value.is_null()) return std::nullopt;
  return FiscalCashInvoiceRecipient::fromJson(value);
}

// Builds the body whose fingerprint the journal row carries: the intent's request plus its tender
// and a digest of the encoded intent. Verification calls it again on the restored intent and
// compares the result with the stored facts, so a change to the members here makes rows already
// stored fail.
nlohmann::ordered_json OriginalCashFinalPrepaymentApplications::cashFinalApplicationRequest(
    const LocalCashFinalPrepaymentIntent& intent) {
  const OriginalCashFinalPrepaymentIntentRequest request = intent.request();
  const std::optional<OriginalCashFinalPrepaymentTender> tender = intent.tender();
  // The two flags must differ. A zero balance with a tender gives true == true and is refused; a
  // balance to collect without a tender gives false == false and is refused too.
  if (request.zeroBalance() == tender.has_value()) {
    failApplied("Final application requires its exact original cash/zero branch");
  }
  AppliedJson values = request.values();
  // The key is written as null on the zero branch instead of being left out, because the stored
  // facts are required to contain it on both branches.
  values["cash_tender"] = tender ? tender->values() : AppliedJson(nullptr);
  // The digest covers the whole encoded intent, tender included, so an application cannot be
  // matched with a control row whose content has changed.
  values["control_payload_sha256"] = fiscalUtf8(fiscalSha256Hex(intent.encode().toStdString()));
  return values;
}

// The operation type follows from the balance alone. The type is also an input to the fingerprint,
// so both branches have to keep these exact texts.
QString OriginalCashFinalPrepaymentApplications::cashFinalType(
    const LocalCashFinalPrepaymentIntent& intent) {
  return intent.request().zeroBalance() ? QStringLiteral("prepayment.apply")
                                        : QStringLiteral("payment.cash");
}

// Finds a journal row by scope and operation key without proving anything about it. Callers decide
// what absence means: a read answers none, while the envelope check and the source check refuse.
QCoro::Task<std::optional<POSBusinessOperation>>
OriginalCashFinalPrepaymentApplications::cashFinalStoredOperation(LocalFiscalScope scope,
                                                                  QString operationKey,
                                                                  PosTransaction& transaction) {
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey = scope.scopeKey(), operationKey](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_key = ?"), {scopeKey, operationKey});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSBusinessOperation> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  std::optional<POSBusinessOperation> row = rows.front();
  co_return row;
}

// Finds the final application by order number, whatever its operation key, so that a second
// application for the same order comes to light.
QCoro::Task<std::optional<POSBusinessOperation>>
OriginalCashFinalPrepaymentApplications::cashFinalApplicationForOrder(LocalFiscalScope scope,
                                                                      QString orderNo,
                                                                      PosTransaction& transaction) {
  // The order's advances share its number: the kind decides among the located rows.
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey = scope.scopeKey(), orderNo](PosSqlConnection& c) {
        return locateOriginalOperations(c, scopeKey, cashFinalApplicationLookup(orderNo));
      };
  auto locating = transaction.run(std::move(step));
  const std::vector<POSBusinessOperation> rows = co_await locating;
  // Two matches are refused rather than resolved by picking one, since either choice could hide a
  // second collection for the order.
  if (rows.size() > 1) failApplied("Duplicate actual final application");
  if (rows.empty()) co_return std::nullopt;
  std::optional<POSBusinessOperation> row = rows.front();
  co_return row;
}

// Both operation types are searched, and a row matches when either fact test holds. The json_valid
// guard matters because json_extract raises an error on malformed JSON; with it such a payload
// yields NULL and the row does not match.
OriginalOperationLookup cashFinalApplicationLookup(const QString& orderNo) {
  return OriginalOperationLookup{
      {QStringLiteral("payment.cash"), QStringLiteral("prepayment.apply")},
      QStringLiteral("order_no"),
      orderNo,
      2,
      QStringLiteral("CASE WHEN json_valid(payload_json) THEN "
                     "json_extract(payload_json,'$.facts.collection_kind') END = "
                     "'final_consumption' OR CASE WHEN json_valid(payload_json) THEN "
                     "json_extract(payload_json,'$.facts.kind') END = "
                     "'prepayment_rounding_adjustment'"),
      {}};
}

// ---- Reads ----

QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>>
OriginalCashFinalPrepaymentApplications::readCashFinalPrepaymentApplication(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // The flag true limits the read to the employee who recorded the application.
  return readApplication(std::move(scope), std::move(operationKey), true, transaction);
}

// The same proof without the employee check, so an application recorded by someone else can be
// read as well.
QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>>
OriginalCashFinalPrepaymentApplications::verifiedCashFinalApplicationOf(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return readApplication(std::move(scope), std::move(operationKey), false, transaction);
}

// Shared by both reads. It looks up the row, applies the employee rule if asked, then proves the
// row, in one transaction or the caller's. None means there is no row with that key; a row that
// fails its proof throws.
QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>>
OriginalCashFinalPrepaymentApplications::readApplication(LocalFiscalScope scope,
                                                         QString operationKey, bool ownEmployee,
                                                         PosTransaction* transaction) {
  // The lambda is a coroutine, and its captures live in the closure, not in the coroutine frame.
  // The function object handed to transaction therefore has to live until the task ends.
  std::function<QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>>(PosTransaction&)>
      body = [this, scope, operationKey, ownEmployee](PosTransaction& joined)
      -> QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    auto reading = cashFinalStoredOperation(scope, operationKey, joined);
    const std::optional<POSBusinessOperation> row = co_await reading;
    if (!row) co_return std::nullopt;
    // Tested before the proof, so a row of another employee is refused without its order and money
    // rows being read.
    if (ownEmployee && row->staffNo != fiscal_.currentStaffNo()) {
      failApplied("Recover final application as its original employee");
    }
    // The proof joins the transaction that found the row, so the lookup and the checks work on the
    // same state.
    auto verifying = verifyCashFinalApplication(scope, *row, &joined);
    std::optional<OriginalCashFinalPrepaymentApplication> application(co_await verifying);
    co_return application;
  };
  return database_->transaction(transaction, std::move(body));
}

// Entry for a caller that already holds the row. The row is read again during the proof, so a
// stale copy is refused instead of being accepted as given.
QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::verifyCashFinalApplication(LocalFiscalScope scope,
                                                                    POSBusinessOperation operation,
                                                                    PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalCashFinalPrepaymentApplication>(PosTransaction&)> body =
      [this, scope, operation](PosTransaction& joined) {
        return verifyIn(joined, scope, operation);
      };
  return database_->transaction(transaction, std::move(body));
}

// Two stages in a fixed order: the stored evidence first, then the current sources. The second
// needs the source order key, which is taken from the request proven by the first.
QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::verifyIn(PosTransaction& transaction,
                                                  LocalFiscalScope scope,
                                                  POSBusinessOperation operation) {
  auto proving = cashFinalAppliedEvidence(scope, operation, transaction);
  const OriginalCashFinalAppliedEvidence evidence = co_await proving;
  const QString source = evidence.request().sourceOrderOperationKey();
  // Runs inside the order read and receives its handle, which lets the source check use the same
  // transaction as that read.
  auto sourced = [this, scope, operation, evidence](const OriginalMutationReadHandle& read) {
    return verifyCashFinalApplicationSource(scope, operation, evidence, read);
  };
  // The order is read as the application's employee recorded it (the evidence bound the intent
  // to the row's employee), whoever reads it now.
  auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyReadOf(
      scope, source, operation.staffNo, std::move(sourced), &transaction);
  OriginalCashFinalPrepaymentApplication application = co_await reading;
  co_return application;
}

// ---- The stored envelope ----

QCoro::Task<OriginalFinalBusinessOriginal>
OriginalCashFinalPrepaymentApplications::actualFinalBusinessOriginal(LocalFiscalScope scope,
                                                                     POSBusinessOperation operation,
                                                                     PosTransaction& transaction) {
  historyScope(scope);
  // The caller's copy serves only to name the row and to be compared with it. The body,
  // fingerprint and type must equal what is stored now, and the reread row is what gets returned.
  auto rereading = cashFinalStoredOperation(scope, operation.operationKey, transaction);
  const std::optional<POSBusinessOperation> row = co_await rereading;
  if (!row || row->payloadJson != operation.payloadJson ||
      row->requestFingerprint != operation.requestFingerprint ||
      row->operationType != operation.operationType) {
    failApplied("Actual final application original changed");
  }
  // Fills payload as it goes, so that object is meaningful only when the answer is true.
  const auto exact = [&scope](const POSBusinessOperation& stored, AppliedJson& payload) {
    try {
      // A body that cannot be read counts as not exact and ends in the same refusal as any other
      // mismatch.
      payload = readFiscalJson(stored.payloadJson);
    } catch (const PosError&) {
      return false;
    }
    // Has to come before the at() calls below, which would throw a JSON error on a missing member
    // instead of giving this refusal.
    if (!hasExactAppliedKeys(payload, kLocalFiscalOperationBodyKeys)) return false;
    const AppliedJson& scopeJson = payload.at("scope");
    // An unreadable time is none here and so never equals the row's milliseconds in the last
    // comparison.
    const std::optional<qint64> occurred = appliedMillis(payload.at("occurred_at_utc"));
    // The stored text must itself be the canonical form: the same members with different spacing
    // would fail. The body must also repeat the row's key, type, sequence, employee, fingerprint
    // and time, so a changed column is caught even if the body is intact.
    return isOriginalInteger(payload.at("version"), 1, 1) &&
           fiscalStrictInteger(payload.at("operation_sequence")).has_value() &&
           payload.at("occurred_at_utc").is_string() && payload.at("facts").is_object() &&
           scopeJson.is_object() &&
           fiscalCanonicalJson(payload, kAppliedBudget) == stored.payloadJson &&
           fiscalCanonicalJson(scopeJson, kAppliedBudget) ==
               fiscalCanonicalJson(scope.toJson(), kAppliedBudget) &&
           isOriginalTextValue(payload.at("operation_key"), stored.operationKey) &&
           isOriginalTextValue(payload.at("operation_type"), stored.operationType) &&
           fiscalStrictInteger(payload.at("operation_sequence")) == stored.operationSequence &&
           isOriginalTextValue(payload.at("staff_no"), stored.staffNo) &&
           isOriginalTextValue(payload.at("request_fingerprint"), stored.requestFingerprint) &&
           occurred == stored.occurredAtMillis;
  };
  AppliedJson payload;
  if (!exact(*row, payload)) failApplied("Exact final business original required");
  co_return OriginalFinalBusinessOriginal{*row, std::move(payload)};
}

// ---- The applied evidence ----

QCoro::Task<OriginalCashFinalAppliedEvidence>
OriginalCashFinalPrepaymentApplications::cashFinalAppliedEvidence(LocalFiscalScope scope,
                                                                  POSBusinessOperation operation,
                                                                  PosTransaction& transaction) {
  auto enveloping = actualFinalBusinessOriginal(scope, operation, transaction);
  const OriginalFinalBusinessOriginal original = co_await enveloping;
  const POSBusinessOperation& row = original.operation;
  const AppliedJson& facts = original.payload.at("facts");

  // The application adds three members to its request, so 23 facts leave 20 for the request
  // itself. The count catches an extra member, and the three tests make sure the added ones are
  // present before they are removed or read.
  if (facts.size() != 23 || !facts.contains("cash_tender") ||
      !facts.contains("control_payload_sha256") || !facts.contains("final_consumption")) {
    failApplied("Exact23 final application facts required");
  }
  const OriginalCashFinalPrepaymentIntentRequest request =
      OriginalCashFinalPrepaymentIntentRequest::fromJson(
          appliedWithout(facts, {"cash_tender", "control_payload_sha256", "final_consumption"}));
  const QString type =
      request.zeroBalance() ? QStringLiteral("prepayment.apply") : QStringLiteral("payment.cash");
  // The type is derived from the request's balance and compared with the row, so a zero
  // application stored as a cash payment is refused, as is the reverse.
  if (request.operationKey() != row.operationKey || row.operationType != type) {
    failApplied("Final zero/payment original branch differs");
  }

  auto controlling = originalFinalControlByDedupe(
      transaction,
      OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(scope, row.operationKey));
  const std::vector<OriginalFinalControlRow> controls = co_await controlling;
  // No control row and several control rows are both refused, since the intent below has to come
  // from exactly one.
  if (controls.size() != 1) {
    failApplied("Retained original final control requires recovery");
  }
  // The row's recorded time is handed over, not the present clock, so later reads pass the same
  // instant. The factor turns milliseconds into microseconds: 1500 becomes 1500000.
  const LocalCashFinalPrepaymentIntent intent =
      OriginalCashFinalPrepaymentIntents::restoreCashFinalIntent(
          scope, controls.front(), FiscalInstant::utc(row.occurredAtMillis * 1000));
  if (intent.staffNo() != row.staffNo || intent.request().encode() != request.encode()) {
    failApplied("Actual terminal control differs from final original");
  }

  // Rebuilt from the control row's intent, not from the stored facts, so the comparison below sets
  // two separate records against each other.
  const AppliedJson rebuilt = cashFinalApplicationRequest(intent);
  const std::optional<OriginalCashFinalPrepaymentTender> tender = intent.tender();
  const std::optional<qint64> confirmed =
      tender ? appliedTenderMillis(*tender) : std::optional<qint64>();
  // The marker is left out because the fingerprint covers the request without it. Times may be
  // equal but not reversed: with the intent prepared at 1000 and the cash confirmed at 1500, an
  // application at 1500 passes and one at 1499 is refused. A tender without a readable time is
  // refused too.
  const bool requested =
      sameAppliedCanonical(rebuilt, appliedWithout(facts, {"final_consumption"})) &&
      fingerprint(scope, type, rebuilt) == row.requestFingerprint &&
      row.occurredAtMillis >= occurrenceMillis(intent.preparedAtUtc()) &&
      (!tender || (confirmed && row.occurredAtMillis >= *confirmed));
  if (!requested) failApplied("Final request, original cash confirmation or control differs");

  constexpr std::string_view kMarkerKeys[] = {"version", "completion_payload_sha256", "completion"};
  const AppliedJson& marker = facts.at("final_consumption");
  // The completion is an object on the zero branch and null on the cash branch. The digest is
  // tested for its form here; its value is compared with the quote in the source check.
  const bool marked = hasExactAppliedKeys(marker, kMarkerKeys) &&
                      isOriginalInteger(marker.at("version"), 1, 1) &&
                      isAppliedSha256(marker.at("completion_payload_sha256")) &&
                      (request.zeroBalance() ? marker.at("completion").is_object()
                                             : marker.at("completion").is_null());
  if (!marked) failApplied("Exact finite final-consumption marker required");

  auto granting =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, &transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  // Both capabilities are needed to collect a residual. A zero balance takes no cash, so this test
  // does not apply to it, though its authority was still verified above.
  if (!request.zeroBalance() &&
      (!grant.businessCapabilities().contains(QStringLiteral("payment.create")) ||
       !grant.businessCapabilities().contains(QStringLiteral("order.fulfill")))) {
    failApplied("Original final cash authority lacked its signed capabilities");
  }
  if (tender) {
    auto tendering = fiscal_.cashFinalPrepayments().verifyOriginalCashFinalTenderAuthority(
        scope, *tender, row.staffNo, &transaction);
    co_await tendering;
    // The tip policy matters only when there is a tip: a tender with a tip of 0 passes without
    // one.
    if (tender->tipMinor() > 0 && !grant.cashTipPolicy()) {
      failApplied("Actual final tip lacks original signed application policy");
    }
  }
  // Carries the reread row, not the caller's argument.
  co_return OriginalCashFinalAppliedEvidence(row, intent, request);
}

// ---- Against the sources as they stand ----

QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::verifyCashFinalApplicationSource(
    LocalFiscalScope scope, POSBusinessOperation operation,
    OriginalCashFinalAppliedEvidence evidence, OriginalMutationReadHandle read) {
  // The remaining reads use the order read's transaction, so the money and fiscal rows are judged
  // against the same state as the quote.
  PosTransaction& transaction = read.transaction;
  const OriginalCashFinalPrepaymentIntentRequest request = evidence.request();
  const AppliedJson requestValues = request.values();
  const auto applied = std::make_shared<const OriginalCashFinalAppliedEvidence>(evidence);
  auto quoting = cashFinalSources_.readCashFinalPrepaymentSource(
      scope, request.shiftNo(), request.sourceOrderOperationKey(), applied, false, read);
  const OriginalCashFinalPrepaymentQuote quote = co_await quoting;

  const std::optional<QString> fiscalKey =
      cashFinalRequestText(requestValues, "fiscal_operation_key");
  const std::optional<QString> paymentNo = cashFinalRequestText(requestValues, "payment_no");
  const std::optional<FiscalCashInvoiceRecipient> recipient =
      cashFinalRequestRecipient(requestValues);
  // The keys, payment number and recipient are taken from the stored request and the rest comes
  // from the quote. When the two encodings are compared below, a change in the order's sources
  // shows up as a difference.
  const OriginalCashFinalPrepaymentIntentRequest rebuilt =
      quote.intentRequest(fiscalKey, recipient, request.operationKey(), paymentNo);

  auto completing = cashFinalStoredOperation(scope, quote.completionOperationKey(), transaction);
  const std::optional<POSBusinessOperation> completion = co_await completing;
  const AppliedJson facts = fiscalMemberOrNull(readFiscalJson(operation.payloadJson), "facts");
  const AppliedJson marker = fiscalMemberOrNull(facts, "final_consumption");
  const AppliedJson projected = quote.projection().values();
  // The completion row is tested first because later terms dereference it. Its sequence must be
  // strictly lower while its time may be equal: completion 41 and application 42 in the same
  // millisecond pass. The digest's form was proven earlier, so two missing digests cannot match
  // each other here.
  const bool sourced = completion && evidence.intent().request().encode() == rebuilt.encode() &&
                       quote.quoteFingerprint() == request.quoteFingerprint() &&
                       quote.projection().sourceFingerprint() == request.sourceFingerprint() &&
                       completion->operationSequence < operation.operationSequence &&
                       completion->occurredAtMillis <= operation.occurredAtMillis &&
                       fiscalMemberOrNull(marker, "completion_payload_sha256") ==
                           fiscalMemberOrNull(quote.facts(), "completion_payload_sha256") &&
                       sameAppliedCanonical(fiscalMemberOrNull(marker, "completion"),
                                            fiscalMemberOrNull(projected, "completion"));
  if (!sourced)
    failApplied("Final application differs from actual complete source or sole Go plan");

  auto finding = cashFinalApplicationForOrder(scope, quote.orderNo(), transaction);
  const std::optional<POSBusinessOperation> own = co_await finding;
  // The lookup has already refused duplicates. This also refuses an order whose one application is
  // a different operation from the one being proven.
  if (!own || own->operationKey != operation.operationKey) {
    failApplied("Exactly one actual final application required");
  }

  const QSet<QString> advanceDocuments = appliedAdvanceDocuments(quote.advanceFacts());
  const AppliedJson documentFacts = quote.projection().documentFacts();
  const AppliedJson invoiceSnapshot = quote.projection().invoiceSnapshot();
  const AppliedJson completionValue = fiscalMemberOrNull(projected, "completion");

  if (request.zeroBalance()) {
    // A zero balance must carry a completion and nothing that belongs to an invoice: no document
    // facts, snapshot, tax summaries or line sources.
    if (!completionValue.is_object() || !documentFacts.is_null() || !invoiceSnapshot.is_null() ||
        !quote.projection().taxSummaries().empty() || !quote.projection().lineSources().empty()) {
      failApplied("Zero application must not issue or collect");
    }
    // Searches the stored fiscal records as well, since an empty projection does not show that
    // none was written. The operation key is bound twice, once for each side of the condition, and
    // one hit is enough.
    std::function<bool(PosSqlConnection&)> inventing =
        [scopeKey = scope.scopeKey(), key = operation.operationKey](PosSqlConnection& c) {
          return !c.select(QStringLiteral("SELECT 1 FROM pos_fiscal_records ") +
                               fiscalRecordsOfKeyOrSourceWhere() + QStringLiteral(" LIMIT 1"),
                           {scopeKey, key, key})
                      .empty();
        };
    auto looking = transaction.run(std::move(inventing));
    if (co_await looking) failApplied("Zero application invented a fiscal record");
    // The scope is checked again after the awaits, because what held on entry may have changed
    // while the task was suspended.
    historyScope(scope);
    // Payment and fiscal record are both none, which is how a zero application differs from a cash
    // one in the result.
    co_return OriginalCashFinalPrepaymentApplication(operation, evidence.intent(), quote,
                                                     std::nullopt, std::nullopt);
  }

  // The cash branch needs its own fiscal key and payment number, and that key must not be the
  // number of an advance's document or of a refund's correction. The presence tests come first
  // because the key is dereferenced after them.
  if (!fiscalKey || !paymentNo || advanceDocuments.contains(*fiscalKey) ||
      !documentFacts.is_object() || !invoiceSnapshot.is_object() || !completionValue.is_null()) {
    failApplied("Final residual must have one independent actual original");
  }
  const QString scopeKey = scope.scopeKey();
  auto paying = originalBusinessRow<POSBusinessPayment>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
      {scopeKey, *paymentNo});
  const POSBusinessPayment payment = co_await paying;
  // The drawer movement is stored under the payment number, so the same value finds both the
  // payment and its cash event.
  auto moving = originalBusinessRow<POSBusinessCashEvent>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND event_no = ?"),
      {scopeKey, *paymentNo});
  const POSBusinessCashEvent event = co_await moving;
  auto recording = fiscal_.records().verifyOriginal(scope, *fiscalKey, &transaction);
  const POSFiscalRecord record = co_await recording;
  const AppliedJson snapshot = readFiscalJson(record.snapshotJson);
  const AppliedJson document = fiscalMemberOrNull(snapshot, "document");
  // Ties the recipient in the request to the document actually recorded, which the field
  // comparisons further down do not address by themselves.
  requireOrdinaryCashInvoiceChoice(document, recipient);

  const std::optional<OriginalCashFinalPrepaymentTender> tender = evidence.intent().tender();
  // The rebuilt request has already refused a cash branch without a tender; the test stays ahead
  // of the dereferences below.
  if (!tender) failApplied("Final application requires its exact original cash/zero branch");
  const qint64 amount = quote.amountMinor();
  // The payment's time must be the moment the cash was confirmed, which can be earlier than the
  // application's own time. A tender without a readable time gives none and cannot match.
  bool exact = payment.orderNo == quote.orderNo() && payment.billNo == quote.billNo() &&
               payment.shiftNo == quote.shiftNo() && payment.staffNo == operation.staffNo &&
               payment.currency == QLatin1String("EUR") && payment.amountMinor == amount &&
               payment.tipMinor == tender->tipMinor() &&
               payment.tenderedMinor == tender->tenderedMinor() &&
               payment.changeMinor == tender->changeMinor() &&
               payment.requestFingerprint == operation.requestFingerprint &&
               payment.fiscalOperationKey == *fiscalKey &&
               std::optional<qint64>(payment.occurredAtMillis) == appliedTenderMillis(*tender);
  // The event holds what stayed in the drawer, tip included, while the payment keeps the two
  // apart: an amount of 1250 with a tip of 100 needs an event of 1350. An event that names a
  // refund is refused.
  exact = exact && event.eventType == QLatin1String("payment.cash") && !event.refundNo &&
          event.paymentNo == payment.paymentNo && event.staffNo == payment.staffNo &&
          event.shiftNo == payment.shiftNo && event.currency == QLatin1String("EUR") &&
          event.amountMinor == amount + tender->tipMinor() &&
          event.occurredAtMillis == payment.occurredAtMillis;
  // The invoice's issue time is compared with the application's time, not the payment's, so the
  // two may differ on a correct record.
  exact = exact && record.sourceFactReference == payment.paymentNo &&
          originalStoredMillis(record.invoiceIssuedAt) == operation.occurredAtMillis &&
          sameAppliedCanonical(fiscalMemberOrNull(snapshot, "invoice_snapshot"), invoiceSnapshot) &&
          sameAppliedCanonical(fiscalMemberOrNull(snapshot, "tax_summaries"),
                               quote.projection().taxSummaries());
  // Each member the projection names must be in the document with an equal value; further members
  // of the document are not compared. The loop stops at the first difference and does not run if
  // an earlier check failed.
  for (auto entry = documentFacts.begin(); exact && entry != documentFacts.end(); ++entry) {
    exact = document.is_object() && document.contains(entry.key()) &&
            sameAppliedCanonical(document.at(entry.key()), entry.value());
  }
  // The payment, event and record comparisons share this one refusal, so its text does not tell
  // which of them differed.
  if (!exact) failApplied("Actual residual money, final fiscal or occurrence differs");
  historyScope(scope);
  co_return OriginalCashFinalPrepaymentApplication(operation, evidence.intent(), quote, payment,
                                                   record);
}

}  // namespace pos
