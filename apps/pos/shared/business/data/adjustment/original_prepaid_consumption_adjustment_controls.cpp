// The control row of an adjustment read back column by column: a row is never repaired, only
// refused, so a later step never builds on an intent that was touched after it was prepared.
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using ControlJson = nlohmann::ordered_json;

[[noreturn]] void failControl(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// The columns a read compares, in this order.
const QString kControlColumns = QStringLiteral(
    "queue_type, status, entity_type, entity_id, payload_json, attempts, priority, event_id, "
    "last_error, created_at, available_at, updated_at");

bool isText(const PosSqlValue& value, const QString& text) {
  const QString* held = std::get_if<QString>(&value);
  return held && *held == text;
}

bool isInteger(const PosSqlValue& value, qint64 expected) {
  const qint64* held = std::get_if<qint64>(&value);
  return held && *held == expected;
}

// The intent's instant in whole seconds, as the queue keeps its times.
qint64 intentSeconds(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  const ControlJson occurred = intent.intent().at("occurred_at_utc");
  const std::optional<FiscalInstant> instant =
      occurred.is_string() ? readFiscalReceiptInstant(fiscalText(occurred.get<std::string>()))
                           : std::nullopt;
  if (!instant) failControl("Retained prepaid adjustment control changed");
  const qint64 millis = instant->microsecondsSinceEpoch() / 1000;
  return millis / 1000;
}

}  // namespace

QString OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(
    const LocalFiscalScope& scope, const QString& operationKey) {
  return QStringLiteral("prepaid-adjustment-v1:") + scope.scopeKey() + QLatin1Char(':') +
         fiscalSnapshotFingerprint(ControlJson{{"operation_key", fiscalUtf8(operationKey)}});
}

QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
OriginalPrepaidConsumptionAdjustmentControls::readPrepaidConsumptionAdjustmentIntent(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  std::function<QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>(
      PosTransaction&)>
      body = [this, scope, operationKey](PosTransaction& joined)
      -> QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    const QString dedupe = prepaidAdjustmentDedupe(scope, operationKey);
    std::function<std::vector<PosResultRow>(PosSqlConnection&)> select =
        [dedupe](PosSqlConnection& c) {
          return c.select(QStringLiteral("SELECT ") + kControlColumns +
                              QStringLiteral(" FROM pos_local_queue_items WHERE dedupe_key = ? "
                                             "LIMIT 2"),
                          {dedupe});
        };
    auto reading = joined.run(std::move(select));
    const std::vector<PosResultRow> rows = co_await reading;
    if (rows.empty()) co_return std::nullopt;
    if (rows.size() != 1) failControl("Retained prepaid adjustment control changed");
    const PosResultRow& row = rows.front();
    const QString* payload = std::get_if<QString>(&row.at(4));
    if (!payload) failControl("Retained prepaid adjustment control changed");
    const OriginalPrepaidConsumptionAdjustmentIntent intent =
        OriginalPrepaidConsumptionAdjustmentIntent::fromJson(readFiscalJson(*payload), scope);
    const qint64 seconds = intentSeconds(intent);
    const bool open = isText(row.at(1), QStringLiteral("uncertain"));
    const bool kept =
        intent.operationKey() == operationKey && intent.staffNo() == fiscal_.currentStaffNo() &&
        isText(row.at(0), QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl)) &&
        (open || isText(row.at(1), QStringLiteral("succeeded"))) &&
        isText(row.at(2), QStringLiteral("local_order")) &&
        isText(row.at(3), scope.scopeKey() + QLatin1Char(':') + intent.orderNo()) &&
        *payload == intent.encode() && isInteger(row.at(5), 0) && isInteger(row.at(6), 0) &&
        isInteger(row.at(7), 0) && isText(row.at(8), QString()) && isInteger(row.at(9), seconds) &&
        isInteger(row.at(10), seconds);
    if (!kept) failControl("Retained prepaid adjustment control changed");
    if (open && !isInteger(row.at(11), seconds))
      failControl("Prepared original control was changed");
    historyScope(scope);
    co_return intent;
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
