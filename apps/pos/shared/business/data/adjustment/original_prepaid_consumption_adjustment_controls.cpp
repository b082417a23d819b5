// The control row of an adjustment read back column by column: a row is never repaired, only
// refused, so a later step never builds on an intent that was touched after it was prepared.
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using ControlJson = nlohmann::ordered_json;

// Marked noreturn so that callers may dereference a pointer or optional right after the check that
// calls it.
[[noreturn]] void failControl(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// The columns a read compares, in this order.
const QString kControlColumns = QStringLiteral(
    "queue_type, status, entity_type, entity_id, payload_json, attempts, priority, event_id, "
    "last_error, created_at, available_at, updated_at");

// The held type has to match as well as the value: an integer 0 is never equal to the text "0",
// and nothing is converted.
bool isText(const PosSqlValue& value, const QString& text) {
  const QString* held = std::get_if<QString>(&value);
  return held && *held == text;
}

bool isInteger(const PosSqlValue& value, qint64 expected) {
  const qint64* held = std::get_if<qint64>(&value);
  return held && *held == expected;
}

// "abandoned:" + requester + ":" + a supervising manager other than the requester.
bool isAbandonMark(const PosSqlValue& value, const QString& requester) {
  const QString* held = std::get_if<QString>(&value);
  // The prefix ends in a colon, so requester "1" does not match "abandoned:17:42". For requester
  // "17" the same mark leaves "42" as the manager, while "abandoned:17:17" is refused below.
  const QString prefix = QStringLiteral("abandoned:") + requester + QLatin1Char(':');
  if (!held || !held->startsWith(prefix)) return false;
  const QString manager = held->mid(prefix.size());
  return manager != requester && isFiscalReference(manager);
}

// The intent's instant in whole seconds, as the queue keeps its times.
qint64 intentSeconds(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  const ControlJson occurred = intent.intent().at("occurred_at_utc");
  // An instant that is not a string takes the same path as one that cannot be read: no value, and
  // the control is refused.
  const std::optional<FiscalInstant> instant =
      occurred.is_string() ? readFiscalReceiptInstant(fiscalText(occurred.get<std::string>()))
                           : std::nullopt;
  if (!instant) failControl("Retained prepaid adjustment control changed");
  // Both divisions drop the remainder: 1700000000999999 microseconds become 1700000000999
  // milliseconds and then 1700000000 seconds, never rounded up.
  const qint64 millis = instant->microsecondsSinceEpoch() / 1000;
  return millis / 1000;
}

}  // namespace

QString OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(
    const LocalFiscalScope& scope, const QString& operationKey) {
  // The scope key stays readable while the operation key goes in as a fingerprint. Reading,
  // judging and abandoning all find the row by this text, so changing any part of it would make
  // rows already stored look as if they had never been prepared.
  return QStringLiteral("prepaid-adjustment-v1:") + scope.scopeKey() + QLatin1Char(':') +
         fiscalSnapshotFingerprint(ControlJson{{"operation_key", fiscalUtf8(operationKey)}});
}

QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
OriginalPrepaidConsumptionAdjustmentControls::readPrepaidConsumptionAdjustmentIntent(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // Without a recorded staff number the intent has to belong to the staff member who is current
  // now; another member's row is refused, not reported as absent.
  return readIntent(std::move(scope), std::move(operationKey), std::nullopt, transaction);
}

QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
OriginalPrepaidConsumptionAdjustmentControls::readPrepaidConsumptionAdjustmentIntentOf(
    LocalFiscalScope scope, QString operationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  // The given number takes the place of the current one in the comparison, so an intent can be
  // read while somebody else is current.
  return readIntent(std::move(scope), std::move(operationKey), std::move(recordedStaffNo),
                    transaction);
}

QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
OriginalPrepaidConsumptionAdjustmentControls::readIntent(LocalFiscalScope scope,
                                                         QString operationKey,
                                                         std::optional<QString> recordedStaffNo,
                                                         PosTransaction* transaction) {
  // The lambda is itself a coroutine and its captures live in the closure, not in the coroutine
  // frame. The function object therefore has to outlive every suspension of the body, which is why
  // it is moved into the transaction call.
  std::function<QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>(
      PosTransaction&)>
      body = [this, scope, operationKey, recordedStaffNo](PosTransaction& joined)
      -> QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    const QString dedupe = prepaidAdjustmentDedupe(scope, operationKey);
    // Two rows are enough to tell a single control from a duplicated one, so the query never
    // fetches more.
    std::function<std::vector<PosResultRow>(PosSqlConnection&)> select =
        [dedupe](PosSqlConnection& c) {
          return c.select(QStringLiteral("SELECT ") + kControlColumns +
                              QStringLiteral(" FROM pos_local_queue_items WHERE dedupe_key = ? "
                                             "LIMIT 2"),
                          {dedupe});
        };
    auto reading = joined.run(std::move(select));
    const std::vector<PosResultRow> rows = co_await reading;
    // No row means nothing was prepared under this key and gives an empty result; every other
    // mismatch throws, so a caller can tell absent from changed.
    if (rows.empty()) co_return std::nullopt;
    if (rows.size() != 1) failControl("Retained prepaid adjustment control changed");
    const PosResultRow& row = rows.front();
    // Positions follow kControlColumns: 0 is queue_type, 1 status, 4 payload_json, 8 last_error,
    // 11 updated_at. Reordering that list means renumbering every at() here.
    const QString* payload = std::get_if<QString>(&row.at(4));
    if (!payload) failControl("Retained prepaid adjustment control changed");
    const OriginalPrepaidConsumptionAdjustmentIntent intent =
        OriginalPrepaidConsumptionAdjustmentIntent::fromJson(readFiscalJson(*payload), scope);
    // The row's times are checked against the intent's own instant, so the payload vouches for the
    // columns around it.
    const qint64 seconds = intentSeconds(intent);
    const bool open = isText(row.at(1), QStringLiteral("uncertain"));
    const bool abandoned = isText(row.at(1), QStringLiteral("failed"));
    // Every column but updated_at is settled here. The payload must equal the intent encoded
    // again, so even a change of spacing that parses to the same values is refused. Only
    // last_error depends on the status: a failed row needs an abandon mark naming the intent's own
    // staff member, the other two need empty text.
    const bool kept =
        intent.operationKey() == operationKey &&
        intent.staffNo() == recordedStaffNo.value_or(fiscal_.currentStaffNo()) &&
        isText(row.at(0), QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl)) &&
        (open || abandoned || isText(row.at(1), QStringLiteral("succeeded"))) &&
        isText(row.at(2), QStringLiteral("local_order")) &&
        isText(row.at(3), scope.scopeKey() + QLatin1Char(':') + intent.orderNo()) &&
        *payload == intent.encode() && isInteger(row.at(5), 0) && isInteger(row.at(6), 0) &&
        isInteger(row.at(7), 0) &&
        (abandoned ? isAbandonMark(row.at(8), intent.staffNo()) : isText(row.at(8), QString())) &&
        isInteger(row.at(9), seconds) && isInteger(row.at(10), seconds);
    // Has to come before the abandoned case, so that a failed row with a malformed mark is
    // reported as changed and not as properly set aside.
    if (!kept) failControl("Retained prepaid adjustment control changed");
    // Set aside under supervision: kept as it was, never continued.
    if (abandoned) throw OriginalPrepaidAdjustmentAbandoned();
    // An open row must still carry its preparation time as updated_at. A succeeded row is exempt,
    // as its updated_at may differ from that time.
    if (open && !isInteger(row.at(11), seconds))
      failControl("Prepared original control was changed");
    // The body has suspended since the first call, so the scope is put through historyScope again
    // before the intent is handed out.
    historyScope(scope);
    co_return intent;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalPrepaidAdjustmentStranding>
OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentStranding(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalPrepaidAdjustmentStranding>(PosTransaction&)> body =
      [this, scope, intent](PosTransaction& joined) {
        historyScope(scope);
        // strandingIn takes the scope and intent by reference and reads the intent again after
        // suspending, so these captured copies must live until its task has finished.
        return strandingIn(joined, scope, intent);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalPrepaidAdjustmentStranding>
OriginalPrepaidConsumptionAdjustmentControls::strandingIn(
    PosTransaction& transaction, const LocalFiscalScope& scope,
    const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  // Everything the verdict needs, gathered in one run on the connection and judged afterwards
  // without further queries.
  struct Observed {
    bool open = false;
    bool touched = false;  // a journal row, refund row or fiscal record carries an identity
    qint64 legs = 0;       // the legs journalled
    // Stays empty unless exactly one installation row holds an integer here; the head then never
    // counts as past the bound.
    std::optional<qint64> head;
    bool verified = false;
  };
  const QString scopeKey = scope.scopeKey();
  const QString dedupe = prepaidAdjustmentDedupe(scope, intent.operationKey());
  QStringList legKeys;
  // Holds the adjustment's own key and every value of each refund command, while legKeys holds
  // only the operation keys. Two commands with two members each give five identities and two leg
  // keys.
  QStringList identities{intent.operationKey()};
  for (const ControlJson& command : intent.refundIdentities()) {
    legKeys.append(originalText(originalMember(command, "operation_key")));
    for (const auto& [name, value] : command.items()) identities.append(originalText(value));
  }
  // Key lookups only: the control row, each identity in the three tables, the installation row.
  std::function<Observed(PosSqlConnection&)> observe = [scopeKey, dedupe, legKeys,
                                                        identities](PosSqlConnection& c) {
    Observed seen;
    const std::vector<PosResultRow> control = c.select(
        QStringLiteral("SELECT status FROM pos_local_queue_items WHERE dedupe_key = ?"), {dedupe});
    // The status is read afresh, so a control that is gone, succeeded or abandoned ends in none
    // whatever else is found.
    seen.open = control.size() == 1 && isText(control.front().at(0), QStringLiteral("uncertain"));
    const auto found = [&c, &scopeKey](const char* sql, const QString& key) {
      return !c.select(QString::fromLatin1(sql), {scopeKey, key}).empty();
    };
    for (const QString& identity : identities) {
      // Once one identity is found, the remaining lookups are skipped for it and for all later
      // ones.
      seen.touched =
          seen.touched ||
          found("SELECT 1 FROM pos_business_operations WHERE scope_key = ? AND operation_key = ?",
                identity) ||
          found("SELECT 1 FROM pos_business_refunds WHERE scope_key = ? AND refund_no = ?",
                identity) ||
          found(
              "SELECT 1 FROM pos_fiscal_records WHERE scope_key = ? AND operation_key = ? "
              "LIMIT 1",
              identity);
    }
    // Counted apart from touched because journalled legs move the head themselves and have to be
    // allowed for in the bound.
    for (const QString& leg : legKeys) {
      if (found("SELECT 1 FROM pos_business_operations WHERE scope_key = ? AND operation_key = ?",
                leg)) {
        ++seen.legs;
      }
    }
    const std::vector<PosResultRow> installation =
        c.select(QStringLiteral("SELECT last_business_operation_sequence, business_head_verified "
                                "FROM pos_fiscal_installations WHERE scope_key = ? LIMIT 2"),
                 {scopeKey});
    if (installation.size() == 1) {
      if (const qint64* head = std::get_if<qint64>(&installation.front().at(0))) seen.head = *head;
      seen.verified = isInteger(installation.front().at(1), 1);
    }
    return seen;
  };
  auto observing = transaction.run(std::move(observe));
  const Observed seen = co_await observing;
  if (!seen.open) co_return OriginalPrepaidAdjustmentStranding::none;
  // The head only grows: past the intent's bound and its own legs, no leg or application of it
  // can be journalled any more.
  const bool past = seen.head && *seen.head > intent.sourceSequenceUpper() + seen.legs;
  // Nothing carries an identity yet. This verdict is the one that permits an abandon, so it needs
  // both a verified head and one past the bound.
  if (!seen.touched) {
    co_return seen.verified&& past ? OriginalPrepaidAdjustmentStranding::beforeRefund
                                   : OriginalPrepaidAdjustmentStranding::none;
  }
  // Once something is recorded, either condition is enough: an unverified head gives afterRefund
  // even when it is not past the bound.
  co_return !seen.verified || past ? OriginalPrepaidAdjustmentStranding::afterRefund
                                   : OriginalPrepaidAdjustmentStranding::none;
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentControls::abandonPrepaidConsumptionAdjustment(
    LocalFiscalScope scope, QString operationKey, QString managerStaffNo,
    PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>(PosTransaction&)> body =
      [this, scope, operationKey, managerStaffNo](PosTransaction& joined) {
        return abandonIn(joined, scope, operationKey, managerStaffNo);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentControls::abandonIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        QString operationKey,
                                                        QString managerStaffNo) {
  // The parameter hides the method of the same name, hence the explicit this.
  this->scope(scope);
  validateFiscalReference(operationKey);
  validateFiscalReference(managerStaffNo);
  const QString requester = fiscal_.currentStaffNo();
  // Nobody supervises their own abandon.
  if (managerStaffNo == requester) {
    throw PosArgumentError(QStringLiteral("Supervising manager must not be the requester"));
  }
  // Joins the caller's transaction, so the read, the verdict and the update belong together. It
  // also requires the intent to be the requester's own, and throws for one already abandoned.
  auto reading = readPrepaidConsumptionAdjustmentIntent(scope, operationKey, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await reading;
  if (!intent) failControl("Only an untouched stranded prepaid reduction may be abandoned");
  auto judging = strandingIn(transaction, scope, *intent);
  // A succeeded control passes the read above but is judged none, so it is refused here, as is one
  // whose refund has left a trace.
  if (co_await judging != OriginalPrepaidAdjustmentStranding::beforeRefund) {
    failControl("Only an untouched stranded prepaid reduction may be abandoned");
  }
  const QString dedupe = prepaidAdjustmentDedupe(scope, operationKey);
  const QString payload = intent->encode();
  // isAbandonMark takes this text apart on later reads and expects the intent's staff member
  // first; the read above has established that this is the requester.
  const QString mark = QStringLiteral("abandoned:") + requester + QLatin1Char(':') + managerStaffNo;
  const qint64 now = deliveryNowMillis() / 1000;
  // The status and payload are matched again, so only the row that was judged can be marked.
  // created_at and available_at stay untouched because later reads still compare them with the
  // intent's instant.
  std::function<int(PosSqlConnection&)> marking = [dedupe, payload, mark,
                                                   now](PosSqlConnection& c) {
    return c.execute(
        QStringLiteral("UPDATE pos_local_queue_items SET status = 'failed', last_error = ?, "
                       "updated_at = ? WHERE dedupe_key = ? AND queue_type = ? AND status = "
                       "'uncertain' AND payload_json = ?"),
        {mark, now, dedupe, QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl), payload});
  };
  auto updating = transaction.run(std::move(marking));
  // A count of 0 means the row no longer matches what was read; throwing keeps that from passing
  // as an abandon.
  if (co_await updating != 1) failControl("Retained prepaid adjustment control changed");
  historyScope(scope);
  // Returns the intent as it was read before the mark; reading it again from now on throws
  // OriginalPrepaidAdjustmentAbandoned.
  OriginalPrepaidConsumptionAdjustmentIntent abandoned = *intent;
  co_return abandoned;
}

}  // namespace pos
