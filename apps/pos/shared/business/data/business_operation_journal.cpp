// The business operation journal of a scope: one row per act, chained by a gapless sequence and
// by each body naming the key before it, its head in the scope's installation row. Appended only
// inside a business transaction; a repeated operation key is answered from its stored row.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using JournalJson = nlohmann::ordered_json;
using JournalArgs = std::vector<PosSqlValue>;

[[noreturn]] void failJournal(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// What the append reads of the scope before it writes: the installation's head and registration
// and the last row's sequence and key.
struct JournalHead {
  // The fields other than installations keep their defaults unless exactly one installation row
  // was found, so installations must be tested before the rest.
  bool verified = false;
  qint64 sequence = 0;
  std::optional<QString> key;
  QString registrationJson;
  // Zero and no key stand for a journal without rows, which agrees with a head of sequence 0 and a
  // null key.
  qint64 lastSequence = 0;
  std::optional<QString> lastKey;
  int installations = 0;
};

JournalHead readJournalHead(PosSqlConnection& c, const QString& scopeKey) {
  JournalHead head;
  const std::vector<POSFiscalInstallation> rows = c.selectRows<POSFiscalInstallation>(
      QStringLiteral("WHERE scope_key = ? LIMIT 2"), {scopeKey});
  head.installations = static_cast<int>(rows.size());
  if (rows.size() != 1) return head;
  head.verified = rows.front().businessHeadVerified;
  head.sequence = rows.front().lastBusinessOperationSequence;
  head.key = rows.front().lastBusinessOperationKey;
  head.registrationJson = rows.front().registrationJson;
  const std::vector<PosResultRow> last =
      c.select(QStringLiteral("SELECT operation_sequence, operation_key FROM "
                              "pos_business_operations WHERE scope_key = ? ORDER BY "
                              "operation_sequence DESC LIMIT 1"),
               {scopeKey});
  if (!last.empty()) {
    const auto* sequence = std::get_if<qint64>(&last.front().at(0));
    const auto* key = std::get_if<QString>(&last.front().at(1));
    // A stored value of another kind matches no head.
    head.lastSequence = sequence ? *sequence : -1;
    head.lastKey = key ? std::optional<QString>(*key) : std::optional<QString>(QString());
  }
  return head;
}

// The two text forms of the occurrence instant: an order change's own, else always with three
// millisecond digits.
QString journalInstantText(const QString& operationType, const FiscalInstant& at) {
  if (isOriginalOrderMutationType(operationType)) return originalMutationUtc(at);
  const std::optional<QString> text = fiscalRequestInstantText(at);
  if (!text) throw PosFormatError(QStringLiteral("Original mutation requires UTC milliseconds"));
  return *text;
}

// A missing key becomes JSON null and not an empty string; the first operation of a scope
// therefore names null as its previous key.
JournalJson journalOptionalText(const std::optional<QString>& text) {
  return text ? JournalJson(fiscalUtf8(*text)) : JournalJson();
}

}  // namespace

// Checks authority, reads the head, builds the body, then inserts the row and moves the head, all
// on the caller's transaction. It does not commit, and it does not look for an earlier row with
// the same key; recover answers repeats.
QCoro::Task<void> LocalBusinessFrame::append(LocalFiscalScope scope, QString operationKey,
                                             QString operationType, QString requestFingerprint,
                                             LocalBusinessAuthority authority,
                                             nlohmann::ordered_json facts,
                                             PosTransaction& transaction) {
  auto unsealed = fiscal_.unsealedAuthority().requireUnsealedBusinessAuthority(
      scope, authority.grant.authorization().authorizationNo(), &transaction);
  co_await unsealed;
  const QString scopeKey = scope.scopeKey();
  std::function<JournalHead(PosSqlConnection&)> reading = [scopeKey](PosSqlConnection& c) {
    return readJournalHead(c, scopeKey);
  };
  auto heading = transaction.run(std::move(reading));
  const JournalHead head = co_await heading;
  if (head.installations != 1) {
    failJournal("Fiscal installation is missing or belongs to another scope");
  }
  if (!head.verified) failJournal("Historical business journal requires controlled recovery");
  // The installation row and the last journal row must agree on sequence and key. A head at 41
  // beside a last row 42 is refused, as is an equal sequence under another key, because appending
  // would continue a broken chain.
  if (head.lastSequence != head.sequence || head.lastKey != head.key) {
    failJournal("Original business journal head requires recovery");
  }
  // The next number follows from the head, so 41 gives 42 and an empty journal starts at 1. It
  // goes through money's check before use.
  const qint64 sequence = money(JournalJson(head.sequence + 1), true);
  const JournalJson registration = readFiscalJson(head.registrationJson);
  if (!registration.is_object()) throw PosTypeError();

  const FiscalVerifiedGrant& grant = authority.grant;
  JournalJson payload{
      {"version", 1},
      {"scope", scope.toJson()},
      {"operation_key", fiscalUtf8(operationKey)},
      {"operation_sequence", sequence},
      {"previous_operation_key", journalOptionalText(head.key)},
      {"operation_type", fiscalUtf8(operationType)},
      {"staff_no", fiscalUtf8(grant.staffNo())},
      {"occurred_at_utc", fiscalUtf8(journalInstantText(operationType, authority.occurredAt))}};
  // This member exists only for an order.create whose facts hold source_order_snapshot; other
  // bodies lack it altogether rather than holding null. Added at this point, it sits between
  // occurred_at_utc and authorization_fingerprint, since ordered_json keeps insertion order.
  if (operationType == QLatin1String("order.create") && facts.is_object() &&
      facts.contains("source_order_snapshot")) {
    payload["issue_time_snapshot"] = fiscalUtf8(authority.issueTime.issuedAt);
  }
  payload["authorization_fingerprint"] = fiscalUtf8(grant.authorization().fingerprint());
  payload["offline_authorization"] = fiscalMemberOrNull(registration, "offline_authorization");
  payload["request_fingerprint"] = fiscalUtf8(requestFingerprint);
  // Moved in last because the test above still reads facts; from here on the payload holds them,
  // and the size limit below reads them there.
  payload["facts"] = std::move(facts);
  // One limit for the writer and every reader of a body.
  const QString payloadJson = fiscalCanonicalJson(
      payload, originalBusinessPayloadLimit(operationType, payload.at("facts")));

  // The columns repeat values of the body so that a row can be compared without decoding it, as
  // recover does with type, staff and fingerprint.
  const JournalArgs insert{
      scopeKey,        operationKey,       sequence,    operationType,
      grant.staffNo(), requestFingerprint, payloadJson, occurrenceMillis(authority.occurredAt)};
  const PosSqlValue oldKey = head.key ? PosSqlValue(*head.key) : PosSqlValue(std::monostate{});
  // oldKey appears twice because the statement has two placeholders for it, one for the null test
  // and one for the equality.
  const JournalArgs move{sequence, operationKey, scopeKey, head.sequence, oldKey, oldKey};
  std::function<int(PosSqlConnection&)> writing = [insert, move](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                             "operation_sequence, operation_type, staff_no, request_fingerprint, "
                             "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              insert);
    // Moves the head only if it is still the one read above: 41 becomes 42 only while the row
    // holds 41 and the same key. The separate IS NULL branch serves the first operation, since in
    // SQL NULL = NULL is not true.
    return c.execute(
        QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence=?, "
                       "last_business_operation_key=? WHERE scope_key=? AND "
                       "business_head_verified=1 AND last_business_operation_sequence=? AND "
                       "((last_business_operation_key IS NULL AND ? IS NULL) OR "
                       "last_business_operation_key=?)"),
        move);
  };
  auto appending = transaction.run(std::move(writing));
  const int moved = co_await appending;
  // Zero means the head moved or lost its verified flag after the read. The insert has already run
  // by now, so the caller must let this exception roll the transaction back.
  if (moved != 1) failJournal("Original business journal head changed concurrently");
}

// Gives nothing when the key has no row in this scope, and the stored row when the command is a
// true repeat. A key reused for something else throws instead of counting as either.
QCoro::Task<std::optional<POSBusinessOperation>> LocalBusinessFrame::recover(
    LocalFiscalScope scope, QString operationKey, QString operationType, QString requestFingerprint,
    PosTransaction* transaction) {
  // Written with this-> because the parameter scope hides the member function of the same name.
  this->scope(scope);
  validateFiscalReference(operationKey);
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, operationKey](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_key = ?"), {scopeKey, operationKey});
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSBusinessOperation> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  const POSBusinessOperation& row = rows.front();
  // The key alone does not make a repeat: type, request fingerprint and the current employee must
  // match too, so the same request sent again under another staff number is refused.
  if (row.operationType != operationType || row.requestFingerprint != requestFingerprint ||
      row.staffNo != fiscal_.currentStaffNo()) {
    failJournal("Original local command belongs to different facts or employee");
  }
  std::optional<POSBusinessOperation> stored = row;
  co_return stored;
}

}  // namespace pos
