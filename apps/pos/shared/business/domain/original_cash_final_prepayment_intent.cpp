/*
 * Reads the request to complete a final-consumption bill from earlier advances, with any remaining
 * amount paid in cash, and the local intent that wraps this request together with an optional
 * tender. Each fromJson checks its input and then keeps only the canonical text, so values are
 * decoded again when they are asked for. The parts depend on each other: the intent binds the
 * request to a scope, and a tender is accepted only against the amount of that request.
 */
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"

#include <QSet>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/pos/shared/business/domain/original_intent_request.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Requests, intents and the control fingerprint share this budget; a tender encoded on its own
// gets a quarter of it.
constexpr qint64 kCashFinalIntentBudget = 262144;
constexpr qint64 kCashFinalTenderBudget = 65536;
// Applies to each array by itself, so 1000 advances and 1000 refunds may stand together.
constexpr std::size_t kCashFinalMaxReferences = 1000;

constexpr auto kCashFinalRequestKeys = originalSettlementKeys(
    kOriginalSettlementRequestKeys, {"refund_operation_keys", "amount_minor", "payment_no",
                                     "invoice_recipient", "collection_kind"});
// The shared settlement keys and the five added here must come to twenty. If the shared list grows
// or shrinks, the build stops here, so that fromJson can be brought into line with it.
static_assert(kCashFinalRequestKeys.size() == 20);

constexpr auto kCashFinalIntentKeys =
    originalSettlementKeys(kOriginalSettlementIntentKeys, {"tender"});
static_assert(kCashFinalIntentKeys.size() == 8);

constexpr std::array<std::string_view, 5> kCashFinalTenderKeys{
    "tendered_minor", "tip_minor", "change_minor", "confirmed_at_utc", "authorization_no"};

constexpr auto kCashFinalMinorFailure =
    OriginalRuleFailure::format(u"Bounded minor amount required");
constexpr auto kCashFinalDistinctResidualFailure =
    OriginalRuleFailure::format(u"Distinct original residual identities required");

// Returns a copy, so callers go on working with an object of their own whose keys are already
// checked.
Json cashFinalObject(const Json& value, OriginalKeys keys) {
  requireExactKeySet(value, keys,
                     OriginalRuleFailure::format(u"Exact bounded final intent fields required"));
  return value;
}

QString cashFinalReference(const Json& value) {
  return requireFiscalReference(value, OriginalRuleFailure::format(u"Original reference required"));
}

// An empty array passes here and gives an empty set; whether that is allowed is for the caller to
// decide.
QSet<QString> cashFinalReferences(const Json& value) {
  // The type comes first because size also gives a number for values that are not arrays, such as
  // the member count of an object.
  if (!value.is_array() || value.size() > kCashFinalMaxReferences) {
    OriginalRuleFailure::format(u"Complete bounded source array required").raise();
  }
  QSet<QString> references;
  for (const Json& entry : value) {
    const QString reference = cashFinalReference(entry);
    // A repeated reference is refused rather than merged, as the set alone would silently hide it.
    if (references.contains(reference)) {
      OriginalRuleFailure::format(u"Original source reference repeated").raise();
    }
    references.insert(reference);
  }
  return references;
}

QString cashFinalUlid(const Json& value) {
  // Called only for its check: a value that is no reference at all fails with that message before
  // the ULID form is looked at.
  cashFinalReference(value);
  return requireUlid(value, OriginalRuleFailure::format(u"Stable final operation ULID required"));
}

FiscalInstant cashFinalUtc(const Json& value) {
  return requireExactMillisecondUtcInstant(
      value, OriginalRuleFailure::format(u"Authority UTC time required"),
      OriginalRuleFailure::format(u"Exact authority millisecond UTC time required"));
}

bool cashFinalIsText(const Json& value, std::string_view text) {
  // The type test protects get_ref, which throws for a value that is not a string.
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

OriginalCashFinalPrepaymentTender OriginalCashFinalPrepaymentTender::fromJson(const Json& value,
                                                                              qint64 amountMinor) {
  const PosAcceptedNote acceptedInput("OriginalCashFinalPrepaymentTender.fromJson", value, [&] {
    return Json{{"amount_minor", amountMinor}};
  });
  const Json tender = cashFinalObject(value, kCashFinalTenderKeys);
  const qint64 tendered =
      requireNonNegativeSafeInteger(tender.at("tendered_minor"), kCashFinalMinorFailure);
  const qint64 tip = requireNonNegativeSafeInteger(tender.at("tip_minor"), kCashFinalMinorFailure);
  const qint64 change =
      requireNonNegativeSafeInteger(tender.at("change_minor"), kCashFinalMinorFailure);
  // The amount comes from the caller and not from the tender. Because it must be at least 1, a
  // completion with nothing left to pay cannot have a tender.
  if (amountMinor < 1 || amountMinor > kOriginalSafeIntegerMax) kCashFinalMinorFailure.raise();
  // Every term is at most 2^53 - 1, so none of these sums leaves 64 bits.
  if (amountMinor + tip > kOriginalSafeIntegerMax || tendered - change != amountMinor + tip) {
    OriginalRuleFailure::format(u"Actual residual cash input does not balance").raise();
  }
  // The results of these two calls are dropped; they are made only to refuse a bad time or
  // reference.
  cashFinalUtc(tender.at("confirmed_at_utc"));
  cashFinalReference(tender.at("authorization_no"));
  return OriginalCashFinalPrepaymentTender(fiscalCanonicalJson(tender, kCashFinalTenderBudget));
}

// Decodes the kept text on each call, so a change to the returned object does not reach the
// tender.
Json OriginalCashFinalPrepaymentTender::values() const { return readFiscalJson(encoded_); }

qint64 OriginalCashFinalPrepaymentTender::minor(const char* key) const {
  // The conversion relies on fromJson having accepted the three minor amounts as safe integers;
  // another key would not fit here.
  return values().at(key).get<qint64>();
}
qint64 OriginalCashFinalPrepaymentTender::tenderedMinor() const { return minor("tendered_minor"); }
qint64 OriginalCashFinalPrepaymentTender::tipMinor() const { return minor("tip_minor"); }
qint64 OriginalCashFinalPrepaymentTender::changeMinor() const { return minor("change_minor"); }

OriginalCashFinalPrepaymentIntentRequest OriginalCashFinalPrepaymentIntentRequest::fromJson(
    const Json& value) {
  const PosAcceptedNote acceptedInput("OriginalCashFinalPrepaymentIntentRequest.fromJson", value);
  const Json request = cashFinalObject(value, kCashFinalRequestKeys);
  if (!isOriginalInteger(request.at("version"), 1, 1) ||
      !cashFinalIsText(request.at("currency"), "EUR") ||
      !cashFinalIsText(request.at("collection_kind"), "final_consumption")) {
    OriginalRuleFailure::format(u"Exact final-consumption intent required").raise();
  }
  const QString operationKey = cashFinalUlid(request.at("operation_key"));
  const QString sourceOrder = cashFinalReference(request.at("source_order_operation_key"));
  const QString completion = cashFinalReference(request.at("completion_operation_key"));
  for (const char* key : {"order_no", "bill_no", "shift_no"}) cashFinalReference(request.at(key));
  for (const char* key : {"source_content_sha256", "source_fingerprint", "quote_fingerprint"}) {
    requireSha256Hex(request.at(key),
                     OriginalRuleFailure::format(u"Exact original SHA-256 required"));
  }
  // Versions start at 1, while the amount below may also be 0, when the advances already cover the
  // bill.
  requirePositiveSafeInteger(request.at("expected_version"), kCashFinalMinorFailure);
  requirePositiveSafeInteger(request.at("expected_bill_version"), kCashFinalMinorFailure);
  const qint64 amount =
      requireNonNegativeSafeInteger(request.at("amount_minor"), kCashFinalMinorFailure);
  const QSet<QString> advances = cashFinalReferences(request.at("advance_operation_keys"));
  const QSet<QString> refunds = cashFinalReferences(request.at("refund_operation_keys"));
  // There must be at least one advance, while refunds may be empty. No key may be in both lists:
  // advances A and B with refund B are refused. The operation's own key may be in neither.
  if (advances.isEmpty() || advances.intersects(refunds) || advances.contains(operationKey) ||
      refunds.contains(operationKey)) {
    OriginalRuleFailure::format(u"Distinct complete original source set required").raise();
  }
  const Json& recipient = request.at("invoice_recipient");
  // With something left to pay, a payment and a fiscal operation are needed, each under a new ULID
  // that names nothing else in this request.
  if (amount > 0) {
    const QString paymentNo = cashFinalUlid(request.at("payment_no"));
    const QString fiscalKey = cashFinalUlid(request.at("fiscal_operation_key"));
    for (const QString& identity : {paymentNo, fiscalKey}) {
      if (identity == operationKey || identity == sourceOrder || identity == completion ||
          advances.contains(identity) || refunds.contains(identity)) {
        kCashFinalDistinctResidualFailure.raise();
      }
    }
    // The loop compares each of the two only with the older identities, so the pair still has to
    // be compared with each other.
    if (paymentNo == fiscalKey) kCashFinalDistinctResidualFailure.raise();
    // The recipient is optional. When present it is parsed only to check it, and the request keeps
    // it as JSON.
    if (!recipient.is_null()) FiscalCashInvoiceRecipient::fromJson(recipient);
  } else if (!request.at("payment_no").is_null() || !request.at("fiscal_operation_key").is_null() ||
             !recipient.is_null()) {
    OriginalRuleFailure::format(u"Zero completion cannot create payment or invoice").raise();
  }
  return OriginalCashFinalPrepaymentIntentRequest(
      fiscalCanonicalJson(request, kCashFinalIntentBudget));
}

QString OriginalCashFinalPrepaymentIntentRequest::controlFingerprint(
    const LocalFiscalScope& scope) const {
  // The qualified name is needed, because this member hides the one that also takes a control type
  // and a budget.
  return OriginalIntentRequestText::controlFingerprint(
      scope, kOriginalCashFinalPrepaymentControlType, kCashFinalIntentBudget);
}

QString OriginalCashFinalPrepaymentIntentRequest::billNo() const { return field("bill_no"); }
QString OriginalCashFinalPrepaymentIntentRequest::sourceFingerprint() const {
  return field("source_fingerprint");
}
QString OriginalCashFinalPrepaymentIntentRequest::quoteFingerprint() const {
  return field("quote_fingerprint");
}
qint64 OriginalCashFinalPrepaymentIntentRequest::amountMinor() const {
  return values().at("amount_minor").get<qint64>();
}
// Amounts are never negative, so this is the exact opposite of the case in fromJson that demands a
// payment.
bool OriginalCashFinalPrepaymentIntentRequest::zeroBalance() const { return amountMinor() == 0; }

LocalCashFinalPrepaymentIntent LocalCashFinalPrepaymentIntent::fromJson(
    const Json& value, const LocalFiscalScope& scope) {
  const PosAcceptedNote acceptedInput("LocalCashFinalPrepaymentIntent.fromJson", value, [&] {
    return Json{{"scope", scope.toJson()}};
  });
  // The scope is checked before anything is compared with it.
  scope.validate();
  const Json intent = cashFinalObject(value, kCashFinalIntentKeys);
  if (!isOriginalIntentHead(intent, scope)) {
    OriginalRuleFailure::format(u"Original final intent scope differs").raise();
  }
  cashFinalReference(intent.at("staff_no"));
  cashFinalReference(intent.at("authorization_no"));
  const FiscalInstant prepared = cashFinalUtc(intent.at("prepared_at_utc"));
  // The request is kept as an object because the tender below is measured against its amount.
  const auto request = requireBoundIntentRequest<OriginalCashFinalPrepaymentIntentRequest>(
      intent, scope, OriginalRuleFailure::format(u"Original final intent request changed"));
  if (!intent.at("tender").is_null()) {
    // A tender on a request with amount 0 fails in this call, as a tender needs an amount of at
    // least 1.
    OriginalCashFinalPrepaymentTender::fromJson(intent.at("tender"), request.amountMinor());
    // Comes after the tender's own check, which ensures that confirmed_at_utc exists. Confirmation
    // at the very instant of preparation is accepted.
    requireInstantNotBefore(
        cashFinalUtc(intent.at("tender").at("confirmed_at_utc")), prepared,
        OriginalRuleFailure::format(u"Cash input precedes original preparation"));
  }
  return LocalCashFinalPrepaymentIntent(fiscalCanonicalJson(intent, kCashFinalIntentBudget));
}

FiscalInstant LocalCashFinalPrepaymentIntent::preparedAtUtc() const {
  return cashFinalUtc(values().at("prepared_at_utc"));
}

std::optional<OriginalCashFinalPrepaymentTender> LocalCashFinalPrepaymentIntent::tender() const {
  const Json stored = values();
  if (stored.at("tender").is_null()) return std::nullopt;
  // Builds the tender through the same checks, with the same amount, that the intent passed when
  // it was read.
  return OriginalCashFinalPrepaymentTender::fromJson(stored.at("tender"), request().amountMinor());
}

}  // namespace pos
