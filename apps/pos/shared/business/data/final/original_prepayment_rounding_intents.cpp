// The checks that read the final cash and rounding controls of a scope together. A rounding row
// is trusted only through its exact restore, which this terminal does not have yet, so any
// rounding row found stops the caller instead of passing unverified.
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"

#include <QSet>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using RoundingJson = nlohmann::ordered_json;

const QString kRoundingControlType = QString::fromLatin1(kPosPrepaymentRoundingControl);
const QString kRoundingFinalControlType = QString::fromLatin1(kPosCashFinalPrepaymentControl);

[[noreturn]] void failRounding(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

[[noreturn]] void failRoundingRecovery() {
  failRounding("Original rounding control requires exact recovery");
}

bool roundingRequestNamesOne(const RoundingJson& request, const char* key,
                             const QSet<QString>& keys) {
  const RoundingJson value = fiscalMemberOrNull(request, key);
  return value.is_string() && keys.contains(fiscalText(value.get<std::string>()));
}

}  // namespace

LocalPrepaymentRoundingIntent OriginalPrepaymentRoundingIntents::verifiedRoundingControlRow(
    const LocalFiscalScope&, const OriginalFinalControlRow&) {
  failRoundingRecovery();
}

QCoro::Task<void> OriginalPrepaymentRoundingIntents::requireFinalControlSlotAvailable(
    LocalFiscalScope scope, std::optional<QString> fiscalOperationKey, QString operationKey,
    QString orderNo, PosTransaction& transaction) {
  auto listing = originalFinalControlsOfScope(
      transaction, scope, {kRoundingFinalControlType, kRoundingControlType}, kRoundingControlType);
  const std::vector<OriginalFinalControlRow> rows = co_await listing;
  QSet<QString> keys{operationKey};
  if (fiscalOperationKey) keys.insert(*fiscalOperationKey);
  for (const OriginalFinalControlRow& row : rows) {
    const RoundingJson request =
        isOriginalControlText(row.queueType, kRoundingFinalControlType)
            ? cashFinalIntents_.restoreCashFinalIntent(scope, row).request().values()
            : verifiedRoundingControlRow(scope, row).request().values();
    const RoundingJson named = fiscalMemberOrNull(request, "order_no");
    const bool sameOrder = named.is_string() && fiscalText(named.get<std::string>()) == orderNo;
    if (sameOrder || roundingRequestNamesOne(request, "operation_key", keys) ||
        roundingRequestNamesOne(request, "fiscal_operation_key", keys) ||
        roundingRequestNamesOne(request, "payment_no", keys)) {
      failRounding("Recover the one existing final-consumption command");
    }
  }
}

QCoro::Task<void> OriginalPrepaymentRoundingIntents::requireRoundingIntentsResolved(
    LocalFiscalScope scope, std::optional<QString> shiftNo, PosTransaction& transaction) {
  auto listing = originalFinalControlsOfScope(transaction, scope, {kRoundingControlType});
  const std::vector<OriginalFinalControlRow> rows = co_await listing;
  for (const OriginalFinalControlRow& row : rows) {
    const QString* payload = std::get_if<QString>(&row.payloadJson);
    if (!payload) failRoundingRecovery();
    const LocalPrepaymentRoundingIntent intent =
        LocalPrepaymentRoundingIntent::fromJson(readFiscalJson(*payload), scope);
    if (shiftNo && intent.request().shiftNo() != *shiftNo) continue;
    verifiedRoundingControlRow(scope, row);
    if (!isOriginalControlText(row.status, QStringLiteral("succeeded"))) {
      failRounding("Original rounding intent requires recovery before closing");
    }
  }
}

}  // namespace pos
