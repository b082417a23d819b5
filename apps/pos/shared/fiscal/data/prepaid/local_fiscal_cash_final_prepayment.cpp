// The cash final prepayment of a prepaid order: the tender's signed authority, the advances and
// corrections it counts proven as actual stored originals, and the residual's receipt (or F1
// invoice) projected by the core, verified, handed to the caller's write, every source checked
// again and the record stored and chained, in one transaction.
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayments.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using CashFinalJson = nlohmann::ordered_json;
using CashFinalArgs = std::vector<PosSqlValue>;

// Byte limit for each side of an ordinary comparison. sameCashFinalJson takes this value when its
// caller names no other.
constexpr qint64 kCashFinalCompareBudget = 262144;
// Sixteen times the ordinary limit, because a precise quote has its entire projection compared
// instead of single members.
constexpr qint64 kCashFinalPreciseCompareBudget = 4194304;
// Largest consumed total, in minor units of EUR, that may be settled without an invoice recipient.
// Both tests use a strict greater-than, so 300000 passes without one and 300001 needs one.
constexpr qint64 kCashFinalRecipientFreeMinor = 300000;
// Limits the canonical facts, the precise source text and the fingerprint input of a quote, so a
// quote that can be built can also be fingerprinted under the same limit.
constexpr qint64 kCashFinalQuoteBudget = 262144;

// Thrown where a quote holds neither snapshot, and by snapshot() for a precise quote, which has no
// ordinary snapshot to give.
constexpr char kCashFinalNoSnapshot[] = "Precise zero completion cannot enter ordinary final math";
// The one wording of a core projection that is not the quoted one.
constexpr char kCashFinalProjectionDiffers[] =
    "Actual final projection differs from original intent";

// The noreturn mark lets functions that return a value end in this call, as issueTimezone() and
// completedAtUtc() do, without a return statement after it.
[[noreturn]] void failCashFinalCommit(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Equality is decided on canonical bytes, because ordered_json's own comparison also depends on
// the order in which members were inserted. Two null values compare equal, so callers that need a
// member to be present must check that separately.
bool sameCashFinalJson(const CashFinalJson& one, const CashFinalJson& other,
                       qint64 budget = kCashFinalCompareBudget) {
  return fiscalCanonicalJsonUtf8(one, budget) == fiscalCanonicalJsonUtf8(other, budget);
}

// Strict read of a text member: a missing member arrives as null and fails the string test, so
// absence and a wrong type both end in PosTypeError and never in an empty string.
QString cashFinalText(const CashFinalJson& object, const char* key) {
  const CashFinalJson member = fiscalMemberOrNull(object, key);
  if (!member.is_string()) throw PosTypeError();
  return fiscalText(member.get_ref<const std::string&>());
}

// Strict counterpart for integers. A member that is absent or not a strict integer throws, so an
// amount or version can't silently become 0.
qint64 cashFinalInteger(const CashFinalJson& object, const char* key) {
  const std::optional<qint64> number = fiscalStrictInteger(fiscalMemberOrNull(object, key));
  if (!number) throw PosTypeError();
  return *number;
}

// The confirmation instant of a tender, through the one instant reader.
FiscalInstant cashFinalConfirmedAt(const OriginalCashFinalPrepaymentTender& tender) {
  // A member that isn't text and a text that isn't a zoned instant both end as nullopt, so the
  // caller sees one format error for either.
  const CashFinalJson text = fiscalMemberOrNull(tender.values(), "confirmed_at_utc");
  const std::optional<FiscalInstant> at =
      text.is_string() ? readFiscalZonedInstant(fiscalText(text.get_ref<const std::string&>()))
                       : std::nullopt;
  if (!at) throw PosFormatError(QStringLiteral("Exact original cash confirmation time required"));
  return *at;
}

// The window is half open: the start belongs to it and the end doesn't. With a window from 1000 to
// 2000 microseconds, 1000 and 1999 are inside and 2000 is outside.
bool cashFinalWithin(const FiscalInstant& at, const LocalFiscalAuthorization& authorization) {
  const qint64 micros = at.microsecondsSinceEpoch();
  return micros >= authorization.confirmedAt().microsecondsSinceEpoch() &&
         micros < authorization.validUntil().microsecondsSinceEpoch();
}

// Keeps the order of the lines, which counts when the result is compared with the lines held by
// the quote.
CashFinalJson cashFinalLines(const std::vector<FiscalPrepaymentTaxLine>& lines) {
  CashFinalJson list = CashFinalJson::array();
  for (const FiscalPrepaymentTaxLine& line : lines) list.push_back(line.toJson());
  return list;
}

// Milliseconds since the epoch, floored toward the past.
qint64 cashFinalMillis(const FiscalInstant& instant) {
  // C++ division truncates toward zero, so a negative remainder needs one more step down. For
  // -1500 the quotient is -1 and the remainder -500, giving -2; for -2000 the remainder is 0 and
  // the result stays -2. Positive values need no correction: 1999 gives 1.
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

}  // namespace

// ---- The quote ----

OriginalCashFinalPrepaymentQuote::OriginalCashFinalPrepaymentQuote(
    std::optional<FiscalCashFinalPrepaymentSnapshot> ordinary,
    std::optional<FiscalPrepaidConsumptionFinalSnapshot> precise, QString preciseSource,
    FiscalCashFinalPrepaymentProjection projection, QString facts)
    : ordinary_(std::move(ordinary)),
      precise_(std::move(precise)),
      preciseSource_(std::move(preciseSource)),
      projection_(std::move(projection)),
      facts_(std::move(facts)),
      quoteFingerprint_(fiscalSnapshotFingerprint(readFiscalJson(facts_), kCashFinalQuoteBudget)) {}

// The facts are turned into canonical text before the private constructor runs. That constructor
// computes quoteFingerprint_ from the facts_ member, not from its moved-from parameter, so facts_
// must stay declared before quoteFingerprint_ in the class.
OriginalCashFinalPrepaymentQuote::OriginalCashFinalPrepaymentQuote(
    FiscalCashFinalPrepaymentSnapshot snapshot, FiscalCashFinalPrepaymentProjection projection,
    const nlohmann::ordered_json& facts)
    : OriginalCashFinalPrepaymentQuote(std::move(snapshot), std::nullopt, QString(),
                                       std::move(projection),
                                       fiscalCanonicalJson(facts, kCashFinalQuoteBudget)) {}

// Together with the public constructor this sets exactly one of the two snapshots. The getters
// rely on that, which is why it doesn't matter that some test the ordinary snapshot first and
// others the precise one.
OriginalCashFinalPrepaymentQuote OriginalCashFinalPrepaymentQuote::precise(
    FiscalPrepaidConsumptionFinalSnapshot snapshot, FiscalCashFinalPrepaymentProjection projection,
    const nlohmann::ordered_json& facts, const nlohmann::ordered_json& advances,
    const nlohmann::ordered_json& sourceInvoice, const nlohmann::ordered_json& sourceLines) {
  // The three parts are stored as one text and share one budget. Their member names match those of
  // the ordinary snapshot's values, so sourceMember() can use the same key for both kinds of
  // quote.
  const CashFinalJson source{
      {"source_invoice", sourceInvoice}, {"source_lines", sourceLines}, {"advances", advances}};
  return OriginalCashFinalPrepaymentQuote(
      std::nullopt, std::move(snapshot), fiscalCanonicalJson(source, kCashFinalQuoteBudget),
      std::move(projection), fiscalCanonicalJson(facts, kCashFinalQuoteBudget));
}

nlohmann::ordered_json OriginalCashFinalPrepaymentQuote::facts() const {
  return readFiscalJson(facts_);
}

QString OriginalCashFinalPrepaymentQuote::factText(const char* key) const {
  return cashFinalText(facts(), key);
}

qint64 OriginalCashFinalPrepaymentQuote::factInteger(const char* key) const {
  return cashFinalInteger(facts(), key);
}

// Returns the keys in stored order. An empty array gives an empty list, while a missing member or
// a single entry that isn't text throws PosTypeError.
QStringList OriginalCashFinalPrepaymentQuote::factKeys(const char* key) const {
  const CashFinalJson list = fiscalMemberOrNull(facts(), key);
  if (!list.is_array()) throw PosTypeError();
  QStringList keys;
  for (const CashFinalJson& entry : list) {
    if (!entry.is_string()) throw PosTypeError();
    keys.append(fiscalText(entry.get_ref<const std::string&>()));
  }
  return keys;
}

QString OriginalCashFinalPrepaymentQuote::orderNo() const { return factText("order_no"); }

QString OriginalCashFinalPrepaymentQuote::billNo() const { return factText("bill_no"); }

QString OriginalCashFinalPrepaymentQuote::shiftNo() const { return factText("shift_no"); }

QString OriginalCashFinalPrepaymentQuote::sourceOrderOperationKey() const {
  return factText("source_order_operation_key");
}

QString OriginalCashFinalPrepaymentQuote::sourceContentSha256() const {
  return factText("source_content_sha256");
}

QString OriginalCashFinalPrepaymentQuote::completionOperationKey() const {
  return factText("completion_operation_key");
}

qint64 OriginalCashFinalPrepaymentQuote::expectedVersion() const {
  return factInteger("expected_version");
}

qint64 OriginalCashFinalPrepaymentQuote::expectedBillVersion() const {
  return factInteger("expected_bill_version");
}

qint64 OriginalCashFinalPrepaymentQuote::sourceTotalMinor() const {
  return factInteger("source_total_minor");
}

qint64 OriginalCashFinalPrepaymentQuote::grossPaidMinor() const {
  return factInteger("gross_paid_minor");
}

qint64 OriginalCashFinalPrepaymentQuote::refundedMealMinor() const {
  return factInteger("refunded_meal_minor");
}

QStringList OriginalCashFinalPrepaymentQuote::advanceOperationKeys() const {
  return factKeys("advance_operation_keys");
}

QStringList OriginalCashFinalPrepaymentQuote::refundOperationKeys() const {
  return factKeys("refund_operation_keys");
}

// Taken from the projection's plan and not from the facts, so this is the amount the core worked
// out. The commit compares it with the total of a fresh projection.
qint64 OriginalCashFinalPrepaymentQuote::amountMinor() const {
  return cashFinalInteger(projection_.plan(), "total_minor");
}

// A precise snapshot is asked for no environment of its own here; the value is dug out of the
// first authority in its adjustment's mutation chain, from the scope that the authority's grant
// expected.
QString OriginalCashFinalPrepaymentQuote::environment() const {
  if (ordinary_) return ordinary_->environment();
  if (!precise_) failCashFinalCommit(kCashFinalNoSnapshot);
  const CashFinalJson authorities = fiscalMemberOrNull(
      fiscalMemberOrNull(fiscalMemberOrNull(precise_->values(), "adjustment"), "mutation"),
      "chain");
  const CashFinalJson list = fiscalMemberOrNull(authorities, "authorities");
  // This test must come before at(0), which would otherwise throw the JSON library's own exception
  // for an empty list or a value that isn't an array.
  if (!list.is_array() || list.empty()) throw PosTypeError();
  const CashFinalJson scope = fiscalMemberOrNull(
      fiscalMemberOrNull(fiscalMemberOrNull(list.at(0), "grant"), "expected"), "scope");
  return cashFinalText(scope, "environment");
}

QString OriginalCashFinalPrepaymentQuote::issueTimezone() const {
  if (precise_) return cashFinalText(precise_->values(), "issue_timezone");
  if (ordinary_) return ordinary_->issueTimezone();
  failCashFinalCommit(kCashFinalNoSnapshot);
}

// The precise snapshot keeps its completion time as text, which is parsed again on each call and
// can therefore throw a format error. The ordinary one hands over an instant directly.
FiscalInstant OriginalCashFinalPrepaymentQuote::completedAtUtc() const {
  if (precise_) {
    const std::optional<FiscalInstant> at =
        readFiscalZonedInstant(cashFinalText(precise_->values(), "completed_at_utc"));
    if (!at) throw PosFormatError(QStringLiteral("Exact original RFC3339 time required"));
    return *at;
  }
  if (ordinary_) return ordinary_->completedAt();
  failCashFinalCommit(kCashFinalNoSnapshot);
}

std::optional<FiscalCashInvoiceRecipient>
OriginalCashFinalPrepaymentQuote::originalInvoiceRecipient() const {
  // Advances are searched in their stored order and the search stops at the first F1 document, so
  // the order of the advances decides which recipient is returned.
  const CashFinalJson advances = advanceFacts();
  if (!advances.is_array()) throw PosTypeError();
  for (const CashFinalJson& advance : advances) {
    const CashFinalJson document = fiscalMemberOrNull(advance, "original_document");
    if (!isFiscalTextMember(document, "provider_invoice_type_snapshot", "F1")) continue;
    // The document stores these fields with a recipient_ prefix, so they are renamed to the
    // recipient's own member names before fromJson reads them.
    return FiscalCashInvoiceRecipient::fromJson(CashFinalJson{
        {"name", fiscalMemberOrNull(document, "recipient_name")},
        {"identifier_type", fiscalMemberOrNull(document, "recipient_identifier_type")},
        {"identifier", fiscalMemberOrNull(document, "recipient_identifier")},
        {"identifier_country", fiscalMemberOrNull(document, "recipient_identifier_country")},
        {"address_snapshot", fiscalMemberOrNull(document, "recipient_address_snapshot")}});
  }
  return std::nullopt;
}

OriginalCashFinalPrepaymentIntentRequest OriginalCashFinalPrepaymentQuote::intentRequest(
    std::optional<QString> fiscalOperationKey,
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
    std::optional<QString> paymentNo) const {
  // The recipient of an earlier F1 advance is looked up first because it serves twice: to refuse a
  // different one and to fill in a missing one.
  const std::optional<FiscalCashInvoiceRecipient> original = originalInvoiceRecipient();
  // Compared in encoded form, and before the amount is looked at, so a differing recipient is
  // refused even when nothing remains to be paid.
  if (invoiceRecipient && original && invoiceRecipient->encoded() != original->encoded()) {
    failCashFinalCommit("Final application cannot change its original F1 recipient");
  }
  const qint64 amount = amountMinor();
  // The earlier recipient is carried over when there is an amount to settle. A zero balance gets
  // none by default, though a matching one passed by the caller is kept.
  if (amount != 0 && !invoiceRecipient) invoiceRecipient = original;
  // The limit applies to the whole consumed total and not to the remainder. With a total of 350000
  // and 10000 left to pay, a recipient is required although the remainder alone is far below
  // 300000.
  if (amount > 0 && sourceTotalMinor() > kCashFinalRecipientFreeMinor && !invoiceRecipient) {
    failCashFinalCommit("Complete F1 identity required for the actual consumed total");
  }
  // An absent optional becomes an explicit JSON null, so the request has the same members whether
  // or not a payment and a fiscal key exist.
  const auto optionalText = [](const std::optional<QString>& text) {
    return text ? CashFinalJson(fiscalUtf8(*text)) : CashFinalJson();
  };
  // Decoded once and reused, since facts() parses the kept text on each call.
  const CashFinalJson kept = facts();
  CashFinalJson request{{"version", 1}, {"operation_key", fiscalUtf8(operationKey)}};
  // These members are copied as they stand, without the type checks of the getters. A missing one
  // becomes null and is left to the checks of fromJson at the end.
  for (const char* key :
       {"source_order_operation_key", "source_content_sha256", "completion_operation_key",
        "order_no", "bill_no", "shift_no", "expected_version", "expected_bill_version"}) {
    request[key] = fiscalMemberOrNull(kept, key);
  }
  // The two fingerprints cover different things: the first comes from the core's projection, the
  // second is the quote's own over its facts.
  request["source_fingerprint"] = fiscalUtf8(projection_.sourceFingerprint());
  request["quote_fingerprint"] = fiscalUtf8(quoteFingerprint_);
  request["advance_operation_keys"] = fiscalMemberOrNull(kept, "advance_operation_keys");
  request["refund_operation_keys"] = fiscalMemberOrNull(kept, "refund_operation_keys");
  request["amount_minor"] = amount;
  request["payment_no"] = optionalText(paymentNo);
  request["fiscal_operation_key"] = optionalText(fiscalOperationKey);
  request["invoice_recipient"] = invoiceRecipient ? invoiceRecipient->fields() : CashFinalJson();
  request["currency"] = "EUR";
  request["collection_kind"] = "final_consumption";
  return OriginalCashFinalPrepaymentIntentRequest::fromJson(request);
}

// Single access point for source data, so the rest of the class and the commit needn't know which
// kind of quote they hold. A member that is missing gives null and not an exception.
nlohmann::ordered_json OriginalCashFinalPrepaymentQuote::sourceMember(const char* key) const {
  if (ordinary_) return fiscalMemberOrNull(ordinary_->values(), key);
  if (!precise_) failCashFinalCommit(kCashFinalNoSnapshot);
  return fiscalMemberOrNull(readFiscalJson(preciseSource_), key);
}

nlohmann::ordered_json OriginalCashFinalPrepaymentQuote::sourceInvoice() const {
  return sourceMember("source_invoice");
}

nlohmann::ordered_json OriginalCashFinalPrepaymentQuote::sourceLines() const {
  return sourceMember("source_lines");
}

nlohmann::ordered_json OriginalCashFinalPrepaymentQuote::advanceFacts() const {
  return sourceMember("advances");
}

const FiscalCashFinalPrepaymentSnapshot& OriginalCashFinalPrepaymentQuote::snapshot() const {
  if (!ordinary_) failCashFinalCommit(kCashFinalNoSnapshot);
  return *ordinary_;
}

// ---- The tender's authority ----

QCoro::Task<void> LocalFiscalCashFinalPrepayments::verifyOriginalCashFinalTenderAuthority(
    LocalFiscalScope scope, OriginalCashFinalPrepaymentTender tender, QString staffNo,
    PosTransaction* transaction) {
  // The staff number is read before the first suspension and checked again at the end, because the
  // awaited reads leave time for it to change. It is separate from staffNo, which is the person
  // the tender's grant must name.
  const QString current = staffNumber_();
  requireCurrentStaff(current);
  const QString authorizationNo = cashFinalText(tender.values(), "authorization_no");
  const QString scopeKey = scope.scopeKey();
  // Rows without an envelope hold no grant to verify and count as absent. The limit of 2 is enough
  // to tell one match from several without reading them all.
  std::function<std::vector<POSFiscalAuthorizationRequest>(PosSqlConnection&)> step =
      [scopeKey, staffNo, authorizationNo](PosSqlConnection& c) {
        return fiscalArchiveRows(
            c,
            QStringLiteral("WHERE scope_key = ? AND staff_no = ? AND authorization_no = ? AND "
                           "envelope IS NOT NULL ORDER BY id LIMIT 2"),
            CashFinalArgs{scopeKey, staffNo, authorizationNo});
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalAuthorizationRequest> archived = co_await reading;
  // Two matches are refused instead of picking one, since the choice would decide which signed
  // policy the cash is judged by.
  if (archived.size() > 1) {
    failCashFinalCommit("Original cash confirmation authority archive is ambiguous");
  }
  std::optional<FiscalVerifiedGrant> grant;
  // An archived grant is verified from its own row. Without one, the grant stored with the
  // installation may serve, but only if it carries the tender's authorization number; any other
  // number means the authority that covered the confirmation can't be shown.
  if (archived.size() == 1) {
    auto proving = sourceAuthority_.verifyClosureSource(scope, archived.front());
    grant = co_await proving;
  } else {
    auto finding = installation(scope, transaction);
    const POSFiscalInstallation row = co_await finding;
    if (row.authorizationNo != authorizationNo) {
      failCashFinalCommit("Original cash confirmation authority archive is missing");
    }
    const FiscalStoredGrantChecks checks{false, false};
    auto proving = verifyStoredGrant(scope, row, transaction, checks);
    grant = co_await proving;
  }
  // The grant is judged at the moment the cash was confirmed, not at the present time. A tender
  // confirmed within an authorization that has since run out therefore still passes, while one
  // confirmed exactly at validUntil doesn't.
  const FiscalInstant confirmedAt = cashFinalConfirmedAt(tender);
  const LocalFiscalAuthorization& authorization = grant->authorization();
  if (grant->staffNo() != staffNo || authorization.authorizationNo() != authorizationNo ||
      grant->registration().scope().scopeKey() != scopeKey ||
      !cashFinalWithin(confirmedAt, authorization) ||
      !grant->businessCapabilities().contains(QStringLiteral("payment.create")) ||
      !grant->businessCapabilities().contains(QStringLiteral("order.fulfill")) ||
      (tender.tipMinor() >= 1 && !grant->cashTipPolicy())) {
    failCashFinalCommit("Original confirmed cash time or signed policy differs");
  }
  requireCurrentStaff(current);
}

// ---- The actual originals ----

QCoro::Task<LocalFiscalCashFinalPrepayments::CashFinalActualOriginals>
LocalFiscalCashFinalPrepayments::verifyCashFinalActualOriginals(LocalFiscalScope scope,
                                                                nlohmann::ordered_json advanceFacts,
                                                                PosTransaction& transaction) {
  // Builds the list of originals to prove in two passes: first collecting from the quote's
  // advances and their refunds, then checking each against its stored record. The result feeds
  // requireStoredOriginalsUnchanged() later in the same transaction.
  if (!advanceFacts.is_array()) throw PosTypeError();
  // Each counted original: its document, invoice, tax summaries and source fact reference.
  struct Counted {
    // The first three are the quote's claims about an original. The reference is the payment
    // number for an advance and the refund number for a correction, and must equal the stored
    // record's source fact reference.
    CashFinalJson document;
    CashFinalJson invoice;
    CashFinalJson taxSummaries;
    CashFinalJson reference;
  };
  std::vector<Counted> counted;
  for (const CashFinalJson& advance : advanceFacts) {
    counted.push_back({fiscalMemberOrNull(advance, "original_document"),
                       fiscalMemberOrNull(advance, "original_invoice"),
                       fiscalMemberOrNull(advance, "original_tax_summaries"),
                       fiscalMemberOrNull(fiscalMemberOrNull(advance, "payment"), "payment_no")});
    // Corrections follow directly after their advance. An advance without refunds must still carry
    // an empty array; null is refused.
    const CashFinalJson refunds = fiscalMemberOrNull(advance, "refunds");
    if (!refunds.is_array()) throw PosTypeError();
    for (const CashFinalJson& refund : refunds) {
      const CashFinalJson document = fiscalMemberOrNull(refund, "correction_document");
      // A refund without a correction document is accepted only as a tip return: meal amount 0, no
      // correction invoice and an empty array of tax summaries. An unreadable meal amount gives an
      // empty optional, which also differs from 0 and so fails. Such a refund has no record to
      // verify and is skipped.
      if (document.is_null()) {
        const CashFinalJson summaries = fiscalMemberOrNull(refund, "correction_tax_summaries");
        if (fiscalStrictInteger(fiscalMemberOrNull(refund, "meal_amount_minor")) != 0 ||
            !fiscalMemberOrNull(refund, "correction_invoice").is_null() || !summaries.is_array() ||
            !summaries.empty()) {
          failCashFinalCommit("Pure tip return must not invent a fiscal original");
        }
        continue;
      }
      counted.push_back({document, fiscalMemberOrNull(refund, "correction_invoice"),
                         fiscalMemberOrNull(refund, "correction_tax_summaries"),
                         fiscalMemberOrNull(refund, "refund_no")});
    }
  }

  CashFinalActualOriginals originals;
  for (const Counted& entry : counted) {
    const QString documentNo = cashFinalText(entry.document, "fiscal_document_no");
    // A repeated document number would let one stored original stand for two counted amounts, so
    // it is refused before the record is read.
    for (const auto& [known, text] : originals) {
      if (known == documentNo) failCashFinalCommit("Final source original repeated");
    }
    // The record is verified first and compared second, so the quote's claims are measured against
    // content that has already been proven.
    auto verifying = records_.verifyOriginal(scope, documentNo, &transaction);
    const POSFiscalRecord record = co_await verifying;
    const CashFinalJson snapshot = readFiscalJson(record.snapshotJson);
    // The stored document is brought into the canonical original form before the comparison, as
    // the quote holds its documents in that form.
    const CashFinalJson stored = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
        fiscalMemberOrNull(snapshot, "document"));
    if (!entry.reference.is_string() ||
        fiscalText(entry.reference.get_ref<const std::string&>()) != record.sourceFactReference ||
        !sameCashFinalJson(stored, entry.document) ||
        !sameCashFinalJson(fiscalMemberOrNull(snapshot, "invoice_snapshot"), entry.invoice) ||
        !sameCashFinalJson(fiscalMemberOrNull(snapshot, "tax_summaries"), entry.taxSummaries)) {
      failCashFinalCommit("Final source does not contain its actual signed original");
    }
    // The complete record is kept as text, not just the compared parts, so the later check notices
    // a change in any member that the text contains.
    originals.emplace_back(documentNo, originalRecordJson(record));
  }
  co_return originals;
}

// Reads the originals again after the caller's write and compares their full text. The same
// message covers a failed read and a changed record. An empty list passes, and the list is taken
// by value so that the loop's references stay valid across the suspensions.
QCoro::Task<void> LocalFiscalCashFinalPrepayments::requireStoredOriginalsUnchanged(
    PosTransaction& transaction, LocalFiscalScope scope, CashFinalActualOriginals originals,
    const char* changed) {
  for (const auto& [operationKey, text] : originals) {
    auto reading = cashRefundPairStoredRecord(transaction, scope, operationKey, changed);
    const POSFiscalRecord record = co_await reading;
    if (originalRecordJson(record) != text) failCashFinalCommit(changed);
  }
}

// ---- The commit ----

QCoro::Task<POSFiscalRecord> LocalFiscalCashFinalPrepayments::commitCashFinalPrepayment(
    LocalFiscalScope scope, FiscalCashFinalWrite write, QString fiscalOperationKey,
    QString paymentNo, FiscalCashFinalAfter after, FiscalCashFinalSourceRead source,
    PosTransaction* transaction) {
  scope.validate();
  // The identities are checked before a transaction is requested, so malformed input causes no
  // database work.
  if (!isFiscalUlid(fiscalOperationKey) || !isFiscalUlid(paymentNo)) {
    throw PosFormatError(QStringLiteral("Stable final fiscal/payment ULID required"));
  }
  // One becomes the record's key and the other its source reference. The lookup for an existing
  // record searches by both, so they must stay distinguishable.
  if (fiscalOperationKey == paymentNo) {
    throw PosFormatError(QStringLiteral("Final fiscal/payment identities must differ"));
  }
  // The captures are const inside the lambda and are copied into the coroutine's value parameters
  // at the call. The coroutine's frame thus owns what it uses across its suspensions.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope = std::move(scope), write = std::move(write),
       fiscalOperationKey = std::move(fiscalOperationKey), paymentNo = std::move(paymentNo),
       after = std::move(after), source = std::move(source)](PosTransaction& joined) {
        return commitCashFinalPrepaymentIn(joined, scope, write, fiscalOperationKey, paymentNo,
                                           after, source);
      };
  auto running = database_->transaction(transaction, std::move(body));
  POSFiscalRecord record = co_await running;
  co_return record;
}

QCoro::Task<POSFiscalRecord> LocalFiscalCashFinalPrepayments::commitCashFinalPrepaymentIn(
    PosTransaction& transaction, LocalFiscalScope scope, FiscalCashFinalWrite write,
    QString fiscalOperationKey, QString paymentNo, FiscalCashFinalAfter after,
    FiscalCashFinalSourceRead source) {
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  // A record found under either the fiscal key or the payment number stops the commit, so a
  // repeated call can't issue a second one. The caller has to recover the first record instead.
  auto existing =
      fiscalRecordsWhere(transaction, fiscalRecordsOfKeyOrSourceWhere(),
                         CashFinalArgs{scope.scopeKey(), fiscalOperationKey, paymentNo});
  const std::vector<POSFiscalRecord> found = co_await existing;
  if (!found.empty() || row.suspended) {
    failCashFinalCommit("Recover original final application or suspended installation");
  }

  // The stored grant, no seal, both permissions and "issue", the catalogue, the whole chain, a
  // trusted time (its elapsed value the floor of the closing reading) and its issue values.
  auto opening = businessTransaction_.openBusinessAuthority(
      transaction, scope, row, {QStringLiteral("payment.create"), QStringLiteral("order.fulfill")},
      "Current signed final authority cannot issue");
  LocalBusinessAuthority authority = co_await opening;
  // Kept apart for later use: it goes into the advance of the chain head and is the lower bound
  // for the closing time reading.
  const qint64 firstElapsed = authority.elapsedMillis;
  const FiscalVerifiedGrant grant = authority.grant;
  const QString grantStaffNo = grant.staffNo();
  const LocalFiscalRegistration& registration = grant.registration();
  const CashFinalJson issuerAddress = registration.issuerAddressSnapshot();

  // The caller's source step runs after the authority is open and inside the transaction, so it
  // can build its quote from the same state that the following checks read.
  auto sourcing = source(transaction, authority);
  const LocalFiscalCashFinalPrepaymentSource finalSource = co_await sourcing;
  // Checked after each of the caller's steps and after the core's projection, since the signed-in
  // person may change while those are awaited. The person must be the one named by the current
  // grant.
  requireCurrentStaff(grantStaffNo);
  // References into finalSource, which therefore has to live until the end of this function.
  const OriginalCashFinalPrepaymentQuote& quote = finalSource.quote();
  const OriginalCashFinalPrepaymentTender& tender = finalSource.tender();
  const qint64 occurredMicros = authority.occurredAt.microsecondsSinceEpoch();
  const CashFinalJson quotedInvoice = quote.sourceInvoice();
  // A zero balance is refused here because there is no cash to receipt. The record's time may
  // equal the completion and confirmation times but not precede them, compared in microseconds.
  // The recipient limit is tested again because intentRequest() isn't part of this path.
  if (quote.amountMinor() <= 0 || quote.environment() != scope.environment() ||
      quote.issueTimezone() != registration.issueTimezone() ||
      occurredMicros < quote.completedAtUtc().microsecondsSinceEpoch() ||
      occurredMicros < cashFinalConfirmedAt(tender).microsecondsSinceEpoch() ||
      !sameCashFinalJson(fiscalMemberOrNull(quotedInvoice, "issuer_address_snapshot"),
                         issuerAddress) ||
      (quote.sourceTotalMinor() > kCashFinalRecipientFreeMinor &&
       !finalSource.invoiceRecipient())) {
    failCashFinalCommit("Actual final source, time or invoice choice differs");
  }

  // The tender is checked against the grant under which the cash was confirmed, which may not be
  // the grant that issues now.
  auto tendering =
      verifyOriginalCashFinalTenderAuthority(scope, tender, grantStaffNo, &transaction);
  co_await tendering;
  // A tip needs a signed policy in both grants: the check just made covers the confirming one,
  // this covers the issuing one.
  if (tender.tipMinor() > 0 && !grant.cashTipPolicy()) {
    failCashFinalCommit("Current final cash tip requires its signed policy");
  }

  const QString orderKey = quote.sourceOrderOperationKey();
  const QString contentSha256 = quote.sourceContentSha256();
  // The tax source is derived again from the stored order and compared with the quote in three
  // ways: content digest, invoice snapshot and tax lines. The quote's own statements are not
  // enough to put tax amounts on a record.
  auto deriving = cashPrepayments_.readOriginalOrderPrepaymentSource(scope, orderKey, &transaction);
  const FiscalOriginalOrderPrepaymentSource derived = co_await deriving;
  if (derived.state().contentDigest() != contentSha256 ||
      !sameCashFinalJson(derived.invoiceSnapshot(), quotedInvoice) ||
      !sameCashFinalJson(cashFinalLines(derived.sourceLines()), quote.sourceLines())) {
    failCashFinalCommit("Actual signed final tax source changed");
  }

  const QString completionKey = quote.completionOperationKey();
  const QString scopeKey = scope.scopeKey();
  // Kept in a variable and passed without a move because the same query runs again after the
  // caller's write.
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> completionStep =
      [scopeKey, completionKey](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_key = ? LIMIT 2"),
            CashFinalArgs{scopeKey, completionKey});
      };
  auto selecting = transaction.run(completionStep);
  const std::vector<POSBusinessOperation> completions = co_await selecting;
  // Zero and two matches are both refused; the limit of 2 makes a duplicate visible.
  if (completions.size() != 1) failCashFinalCommit("Actual signed final completion differs");
  const POSBusinessOperation completion = completions.front();
  auto proving =
      sourceAuthority_.verifyOriginalBusinessSourceAuthority(scope, completion, &transaction);
  co_await proving;
  // The operation stores milliseconds while the quote has microseconds, so the quote's time is
  // floored first. A completion at 1500999 microseconds matches a stored 1500.
  if (completion.operationType != QLatin1String("order.complete") ||
      completion.occurredAtMillis != cashFinalMillis(quote.completedAtUtc())) {
    failCashFinalCommit("Actual signed final completion differs");
  }

  // Proves the advances and corrections before the core is asked for a projection, and keeps their
  // texts for the comparison after the write.
  auto counting = verifyCashFinalActualOriginals(scope, quote.advanceFacts(), transaction);
  const CashFinalActualOriginals originals = co_await counting;

  const FiscalCashFinalPrepaymentProjection& quoted = quote.projection();
  std::optional<FiscalCashFinalPrepaymentProjection> projected;
  // The quote's projection isn't reused. The core projects again from the same snapshot, and the
  // record is built from this new result.
  if (quote.preciseSnapshot()) {
    auto projecting = core_->preparePrepaidConsumptionFinal(*quote.preciseSnapshot());
    projected = co_await projecting;
  } else {
    if (!quote.ordinarySnapshot()) failCashFinalCommit(kCashFinalNoSnapshot);
    auto projecting = core_->prepareCashFinalPrepaymentInvoice(*quote.ordinarySnapshot());
    projected = co_await projecting;
  }
  requireCurrentStaff(grantStaffNo);
  const FiscalCashFinalPrepaymentProjection projection = *projected;
  const CashFinalJson completionValue = fiscalMemberOrNull(projection.values(), "completion");
  CashFinalJson invoice = projection.invoiceSnapshot();
  CashFinalJson facts = projection.documentFacts();
  // The fingerprint and total must repeat the quoted ones, and a missing total counts as
  // different. The completion member must be null because cash is still due. For a precise quote
  // the entire projection has to match, under the larger budget.
  if (projection.sourceFingerprint() != quoted.sourceFingerprint() ||
      fiscalStrictInteger(fiscalMemberOrNull(projection.plan(), "total_minor")) !=
          quote.amountMinor() ||
      !completionValue.is_null() || !facts.is_object() || !invoice.is_object() ||
      (quote.preciseSnapshot() &&
       !sameCashFinalJson(projection.values(), quoted.values(), kCashFinalPreciseCompareBudget))) {
    failCashFinalCommit(kCashFinalProjectionDiffers);
  }
  // The repository stamps the registered address itself when it prepares the record.
  const CashFinalJson invoiceIssuer = fiscalMemberOrNull(invoice, "issuer_address_snapshot");
  // The issuer address is copied out before it is erased, so it can still be compared with the
  // registered one. The object test above matters here too, since erasing by key throws on a value
  // that isn't an object.
  invoice.erase("issuer_address_snapshot");
  if (!sameCashFinalJson(invoiceIssuer, issuerAddress)) {
    failCashFinalCommit("Final invoice issuer differs from actual authority");
  }

  // Prepared before the caller's write, so a projection that can't become a record fails before
  // the payment is written.
  auto preparing = cashPrepayments_.prepareCashReceiptRecord(
      transaction, scope, facts, invoice, finalSource.invoiceRecipient(), fiscalOperationKey,
      paymentNo, projection.taxSummaries(), row, grant, authority);
  const PreparedLocalFiscalRecord prepared = co_await preparing;
  // Text of the record as prepared. It is compared with the stored row at the very end, after the
  // remaining steps have run.
  const QString original = cashRefundPairPreparedOriginalJson(scope, prepared);

  // Made once and given to both the write and the after step, so the two see the same source.
  const LocalFiscalCashFinalPrepaymentPrepared handed(finalSource);
  auto writing = write(transaction, authority, handed);
  const QString written = co_await writing;
  requireCurrentStaff(grantStaffNo);
  // The write must return the payment number that the prepared record already names as its source,
  // which ties the record to the cash fact just written.
  if (written != paymentNo) failCashFinalCommit("Actual residual cash fact was not committed");

  const char* const sourceChanged = "Original final source changed inside its money transaction";
  auto rereading =
      cashPrepayments_.cashPrepaymentSourceContent(scope, orderKey, false, transaction);
  // The caller's write had access to the transaction, so the order content and completion are read
  // again. The digest must be the one checked earlier, and the completion must still be a single
  // row with the same payload.
  const FiscalOriginalOrderContent content = co_await rereading;
  auto reselecting = transaction.run(completionStep);
  const std::vector<POSBusinessOperation> again = co_await reselecting;
  if (content.state().contentDigest() != contentSha256 || again.size() != 1 ||
      again.front().payloadJson != completion.payloadJson) {
    failCashFinalCommit(sourceChanged);
  }
  auto recounting = requireStoredOriginalsUnchanged(
      transaction, scope, originals, "Original advance/correction changed during final cash");
  co_await recounting;

  // The record is inserted and the chain head moved only after all sources have been checked
  // again. The after step comes last of the three, so it can rely on both being in place.
  auto inserting =
      businessTransaction_.insertPreparedOriginalFiscalRecord(transaction, scope, prepared);
  co_await inserting;
  auto advancing =
      businessTransaction_.advancePreparedFiscalHead(transaction, scope, prepared, firstElapsed);
  co_await advancing;
  auto following = after(transaction, handed);
  co_await following;
  requireCurrentStaff(grantStaffNo);

  // Asked again although opening the authority already required it, because a seal could have been
  // set while the steps in between were awaited.
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(
      scope, grant.authorization().authorizationNo(), &transaction);
  co_await unsealed;
  auto closing = trustedNow(row, firstElapsed);
  const TrustedReading closed = co_await closing;
  const qint64 secondElapsed = closed.reading.elapsedMillis;
  // Stores the closing reading as the installation's last elapsed time. It follows the head's
  // advance, which was given the opening reading, so the later value is the one that remains.
  std::function<void(PosSqlConnection&)> moving = [scopeKey, secondElapsed](PosSqlConnection& c) {
    c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET last_elapsed_millis = ? WHERE "
                             "scope_key = ?"),
              CashFinalArgs{secondElapsed, scopeKey});
  };
  auto moved = transaction.run(std::move(moving));
  co_await moved;

  const char* const differs = "Stored final original differs from prepared content";
  // Reads the record back after all writes, including the after step and the installation update.
  // The caller receives this stored row, not the prepared one, and any difference from the
  // prepared text fails the commit.
  auto storing = cashRefundPairStoredRecord(transaction, scope, fiscalOperationKey, differs);
  const POSFiscalRecord stored = co_await storing;
  if (originalRecordJson(stored) != original) failCashFinalCommit(differs);
  co_return stored;
}

}  // namespace pos
