// The facts a refund after an invoice replacement keeps of its pair, and the negative F3 of such a
// refund read back for printing: only the committed mirror of one complete refund of the current
// employee is handed to the printer. Nothing here writes.
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using PairFactsJson = nlohmann::ordered_json;

[[noreturn]] void failPairFacts(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// The type is tested first because `get_ref` throws the library's own error on a non-string, so a
// null or a number simply gives false here.
bool isPairFactsUlid(const PairFactsJson& value) {
  return value.is_string() && isFiscalUlid(fiscalText(value.get_ref<const std::string&>()));
}

// An issued invoice F3 of a negative integer total.
bool isNegativeReplacementPrintSource(const POSFiscalRecord& record) {
  // Another kind of record is turned away before its snapshot is parsed.
  if (record.operation != QLatin1String("issue")) return false;
  // Kept as a copy, since the parsed snapshot lasts only for this statement and `total` below
  // refers into `document`.
  const PairFactsJson document = originalMember(readFiscalJson(record.snapshotJson), "document");
  const PairFactsJson& total = originalMember(document, "total_minor");
  // A total that is no JSON integer leaves `amount` empty and the record is refused. A total of
  // -1250 passes, while 0 and 1250 do not.
  const std::optional<qint64> amount =
      total.is_number_integer() ? fiscalStrictInteger(total) : std::nullopt;
  return isFiscalTextMember(document, "document_type", "invoice") &&
         isFiscalTextMember(document, "provider_invoice_type_snapshot", "F3") && amount &&
         *amount < 0;
}

}  // namespace

// Checks the form of the facts alone and returns them unchanged. The fingerprint is compared with
// a newly planned one only in `replanOriginalCashRefundPair`, so passing here does not prove the
// pair.
PairFactsJson OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(
    const PairFactsJson& value) {
  const PairFactsJson& fingerprint = originalMember(value, "source_fingerprint");
  // Four members and these four names together mean that an additional member is refused as well
  // as a missing one.
  bool exact = value.is_object() && value.size() == 4 && value.contains("version") &&
               value.contains("replacement_fiscal_operation_key") &&
               value.contains("negative_replacement_fiscal_operation_key") &&
               value.contains("source_fingerprint");
  const std::optional<qint64> version = fiscalStrictInteger(originalMember(value, "version"));
  exact = exact && version && *version == 2 && fingerprint.is_string() &&
          isFiscalFingerprint(fiscalText(fingerprint.get_ref<const std::string&>()));
  if (!exact) failPairFacts("Explicit finite original refund pair facts required");
  const PairFactsJson& positive = value.at("replacement_fiscal_operation_key");
  const PairFactsJson& negative = value.at("negative_replacement_fiscal_operation_key");
  // The positive reference is required in each case. The negative one is null for a tip-only
  // refund, and it may not repeat the positive key, because one record cannot be both sides of the
  // pair.
  if (!isPairFactsUlid(positive) ||
      !(negative.is_null() || (isPairFactsUlid(negative) && negative != positive))) {
    failPairFacts("Accurate original refund pair fiscal references required");
  }
  return value;
}

// Builds a new object instead of erasing the fingerprint, so the member order is fixed and no
// other member of `pair` comes along.
PairFactsJson OriginalCashRefundPairSourceVerification::originalCashRefundPairStable(
    const PairFactsJson& pair) {
  return PairFactsJson{{"version", 2},
                       {"replacement_fiscal_operation_key",
                        fiscalMemberOrNull(pair, "replacement_fiscal_operation_key")},
                       {"negative_replacement_fiscal_operation_key",
                        fiscalMemberOrNull(pair, "negative_replacement_fiscal_operation_key")}};
}

// Walks from the fiscal record back to the refund and closes the circle: the negative F3 names the
// R5 as its source, the refund row is found by that R5 key, and the pair facts in the refund's
// journal entry must name the F3 that was asked for.
QCoro::Task<POSFiscalRecord>
OriginalCashRefundPairSourceVerification::readCashRefundNegativeReplacementFiscalPrintSource(
    LocalFiscalScope scope, QString fiscalOperationKey, PosTransaction* transaction) {
  // Scope and key are captured by value because this method is no coroutine itself: its parameters
  // are gone once it has returned the task, while the body may still be waiting.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope, fiscalOperationKey](PosTransaction& joined) -> QCoro::Task<POSFiscalRecord> {
    // Run before the first read and again before the record is returned, since the current
    // employee can change while the body is suspended in between.
    const auto reader = [this, scope] {
      historyScope(scope);
      if (!fiscal_.isCurrentAuthority()) {
        failPairFacts("Current refund mirror print reader is unavailable");
      }
    };
    reader();
    validateFiscalReference(fiscalOperationKey);
    auto recording = fiscal_.records().verifyOriginal(scope, fiscalOperationKey, &joined);
    const POSFiscalRecord record = co_await recording;
    if (!isNegativeReplacementPrintSource(record)) {
      failPairFacts("Committed negative F3 refund mirror required");
    }
    // For a negative F3 this reference is the operation key of its R5; its form is checked before
    // it is used to look up the refund.
    validateFiscalReference(record.sourceFactReference);
    const QString scopeKey = scope.scopeKey();
    auto refunding = originalBusinessRow<POSBusinessRefund>(
        *database_, &joined, QStringLiteral("WHERE scope_key = ? AND fiscal_operation_key = ?"),
        {scopeKey, record.sourceFactReference});
    const POSBusinessRefund stored = co_await refunding;
    auto acting = originalBusinessOperationRow(*database_, &joined, scopeKey, stored.operationKey);
    const POSBusinessOperation entry = co_await acting;

    // The row found by the R5 key is not taken as it stands: the refund is verified from its
    // journal entry, and the two must be equal below.
    auto verifying = localCashRefund_.verifiedRefund(scope, entry, true, &joined);
    const POSBusinessRefund refund = co_await verifying;
    const PairFactsJson pair = originalCashRefundPairFacts(
        originalMember(originalMember(originalOperationBody(entry), "facts"), "refund_pair"));
    // A meal amount of 0 belongs to a tip-only refund, which has no negative F3. The last
    // comparison also refuses a record that names the right R5 but is not the one the refund's own
    // facts recorded.
    if (!(refund == stored) || refund.mealAmountMinor <= 0 ||
        refund.fiscalOperationKey != record.sourceFactReference ||
        !isOriginalTextValue(pair.at("negative_replacement_fiscal_operation_key"),
                             fiscalOperationKey)) {
      failPairFacts("Negative F3 is not this complete original refund");
    }
    reader();
    co_return record;
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
