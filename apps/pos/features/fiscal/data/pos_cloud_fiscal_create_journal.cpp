/*
 * Keeps one sealed issue command per cloud source as a row in pos_local_queue_items and hands that
 * same command back on later calls. prepare looks the source up through read, seals the command,
 * then in one transaction inserts a row or finds one already there, and opens whatever the table
 * holds. Both methods decode through openControl, so a row just written passes the same checks as
 * an old one. A store that fails is settled by reading the row back, which decides whether the
 * seal's fresh key is kept or forgotten.
 */
#include "apps/pos/features/fiscal/data/pos_cloud_fiscal_create_journal.h"

#include <QDateTime>
#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "apps/pos/shared/security/recovery_cipher.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The same limit is handed to the canonical writer and checked against the UTF-8 size of a stored
// payload. A payload of 65536 bytes passes the size check in openControl, one of 65537 is refused.
constexpr qint64 kControlBudget = 65536;
// Part of the stored identity. With a different prefix selectControl would no longer find existing
// rows, and a source that already has a command would look free.
constexpr const char* kControlDedupePrefix = "pos-cloud-fiscal-create-v1:";
constexpr const char* kControlEntityType = "fiscal_source";
// controlPayload compares the stored status with this text, so a row whose status was changed is
// refused instead of opened.
constexpr const char* kControlStatus = "uncertain";
constexpr const char* kSourceOwned = "An original fiscal command already owns this source";

// These names must match what controlPayloadText writes. The check is exact, so adding a name here
// also makes every row stored without it unreadable.
constexpr std::array<std::string_view, 6> kControlPayloadKeys{"version",    "scope", "locator_type",
                                                              "locator_id", "key",   "sealed"};
constexpr std::array<std::string_view, 5> kControlSealedKeys{"version", "digest", "key", "nonce",
                                                             "ciphertext"};

[[noreturn]] void refuseControl(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// Equal size plus the presence of each expected name leaves no room for extras. An object of six
// members with "keys" in place of "key" fails in the loop, one of seven fails on its size.
bool hasExactlyControlKeys(const Json& object, std::span<const std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool isControlText(const Json& value) { return value.is_string(); }

// Needs a string: get_ref throws the JSON library's own type_error otherwise, which is not a
// PosError and would pass the handler in controlPayload. Callers therefore test the type first.
QString controlText(const Json& value) { return fiscalText(value.get_ref<const std::string&>()); }

bool isControlDigest(const Json& value) {
  return value.is_string() && isFiscalFingerprint(controlText(value));
}

// What the seal is bound to: the session, the source and the command key. A sealed part moved
// into another row, scope or key does not open.
QString controlAssociatedData(const POSCloudFiscalCreateScope& scope, const QString& locatorType,
                              qint64 locatorId, const QString& key) {
  // prepare builds this text for sealing and openControl builds it again for opening, so both must
  // arrive at the same result. Adding or renaming a member would leave the rows already stored
  // unopenable.
  Json data = Json::object();
  data["scope"] = scope.toJson();
  data["locator_type"] = fiscalUtf8(locatorType);
  data["locator_id"] = locatorId;
  data["key"] = fiscalUtf8(key);
  return fiscalCanonicalJson(data, kControlBudget);
}

// Holds copies as text, so a row can leave the connection callback and be checked later. The
// members follow the column order of the SELECT in selectControl, which fills them by position.
struct ControlRow {
  QString queueType;
  QString status;
  QString dedupeKey;
  QString entityType;
  QString entityId;
  QString payloadJson;
};

// Reduces a column to text whatever its storage type: the integer 42 becomes "42". Any other kind
// of value gives an empty string, which then fails comparisons such as the one with "uncertain".
QString controlColumn(const PosResultRow& row, int index) {
  const PosSqlValue& value = row.at(index);
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  if (const auto* bytes = std::get_if<QByteArray>(&value)) return QString::fromUtf8(*bytes);
  if (const auto* number = std::get_if<qint64>(&value)) return QString::number(*number);
  return {};
}

// Searches by dedupe key alone, not by type or status. A row altered in those columns is still
// found and then refused by controlPayload, rather than the source being taken as free.
std::optional<ControlRow> selectControl(PosSqlConnection& c, const QString& dedupeKey) {
  const auto rows = c.select(
      QStringLiteral("SELECT queue_type, status, dedupe_key, entity_type, entity_id, payload_json "
                     "FROM pos_local_queue_items WHERE dedupe_key = ?"),
      {dedupeKey});
  if (rows.empty()) return std::nullopt;
  const PosResultRow& row = rows.front();
  return ControlRow{controlColumn(row, 0), controlColumn(row, 1), controlColumn(row, 2),
                    controlColumn(row, 3), controlColumn(row, 4), controlColumn(row, 5)};
}

void insertControl(PosSqlConnection& c, const QString& dedupeKey, const QString& entityId,
                   const QString& payloadJson) {
  // One clock reading, in whole UTC seconds, serves all three time columns, so a new row has equal
  // available, created and updated times.
  const qint64 now = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
  c.execute(
      QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                     "entity_type, entity_id, payload_json, available_at, created_at, "
                     "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      {QString::fromLatin1(kPosCloudFiscalCreateControl), QString::fromLatin1(kControlStatus),
       dedupeKey, QString::fromLatin1(kControlEntityType), entityId, payloadJson, now, now, now});
}

// The payload decoded, when it is the exact payload of this source's row; none otherwise.
std::optional<Json> controlPayload(const ControlRow& row, const POSCloudFiscalCreateScope& scope,
                                   const QString& locatorType, qint64 locatorId) {
  try {
    Json payload = readFiscalJson(row.payloadJson);
    // Comes before the at() calls below, which throw the JSON library's out_of_range for a missing
    // name, an error the PosError handler does not catch.
    if (!hasExactlyControlKeys(payload, kControlPayloadKeys)) return std::nullopt;
    // Both the payload and the row's columns must name the requested source. The type tests stand
    // before the controlText calls and rely on && stopping at the first failure. The last
    // comparison writes the payload out again and wants the stored text back exactly, so among
    // several texts with the same values just one passes.
    const bool holds =
        isFiscalIntegerWithin(payload.at("version"), 1, 1) &&
        fiscalCanonicalJson(payload.at("scope"), kControlBudget) ==
            fiscalCanonicalJson(scope.toJson(), kControlBudget) &&
        isControlText(payload.at("locator_type")) &&
        controlText(payload.at("locator_type")) == locatorType &&
        fiscalStrictInteger(payload.at("locator_id")) == locatorId &&
        isControlText(payload.at("key")) &&
        row.queueType == QLatin1String(kPosCloudFiscalCreateControl) &&
        row.status == QLatin1String(kControlStatus) &&
        row.entityType == QLatin1String(kControlEntityType) &&
        row.entityId == POSCloudFiscalCreateJournal::entityText(scope, locatorType, locatorId) &&
        row.dedupeKey == POSCloudFiscalCreateJournal::dedupeKey(scope, locatorType, locatorId) &&
        fiscalCanonicalJson(payload, kControlBudget) == row.payloadJson;
    if (!holds) return std::nullopt;
    return payload;
  } catch (const PosError&) {
    // Malformed text, a real number or a nesting the canonical writer refuses: not this row.
    return std::nullopt;
  }
}

// Opens a stored row for the source: its budget, its payload, its sealed part, the seal, the
// command it holds and that command's identity, in this order.
QCoro::Task<POSCloudFiscalCreateCommand> openControl(std::shared_ptr<RecoveryCipher> cipher,
                                                     ControlRow row,
                                                     POSCloudFiscalCreateScope scope,
                                                     QString locatorType, qint64 locatorId) {
  // Measured in UTF-8 bytes, not QString units, and done before any JSON parsing, so an oversized
  // text is turned away without being decoded.
  if (row.payloadJson.toUtf8().size() > kControlBudget)
    refuseControl("Original cloud fiscal control exceeds its budget");
  const std::optional<Json> payload = controlPayload(row, scope, locatorType, locatorId);
  if (!payload) refuseControl("Original cloud fiscal control requires recovery");
  const Json& sealed = payload->at("sealed");
  // The digest is taken over the ciphertext text as stored, not over decoded bytes. Damage to it
  // is thus reported as an unavailable ciphertext before the cipher is called. The key reference
  // must have the same fingerprint form as the digest.
  const bool sealedHolds = hasExactlyControlKeys(sealed, kControlSealedKeys) &&
                           isFiscalIntegerWithin(sealed.at("version"), 1, 1) &&
                           isControlDigest(sealed.at("digest")) &&
                           isControlDigest(sealed.at("key")) && isControlText(sealed.at("nonce")) &&
                           isControlText(sealed.at("ciphertext")) &&
                           fiscalSha256Hex(sealed.at("ciphertext").get_ref<const std::string&>()) ==
                               controlText(sealed.at("digest"));
  if (!sealedHolds) refuseControl("Original fiscal ciphertext is unavailable");
  const QString key = controlText(payload->at("key"));
  SealedRecoveryPayload sealedPayload(controlText(sealed.at("key")),
                                      controlText(sealed.at("nonce")),
                                      controlText(sealed.at("ciphertext")));
  auto opening = cipher->open(std::move(sealedPayload),
                              controlAssociatedData(scope, locatorType, locatorId, key));
  const QString document = co_await opening;
  POSCloudFiscalCreateCommand command = POSCloudFiscalCreateCommand::restore(scope, document);
  // The key and locator outside the seal have already been matched to the row; this ties them to
  // the command inside it. A document that opens but names another key, type or id is not
  // returned.
  if (command.key() != key || command.locatorType() != locatorType ||
      command.locatorId() != locatorId)
    refuseControl("Original fiscal encrypted source mismatch");
  co_return command;
}

QString controlPayloadText(const POSCloudFiscalCreateCommand& command,
                           const SealedRecoveryPayload& sealed) {
  // Counterpart of the checks in controlPayload and openControl. A member added or left out here
  // makes the new row fail its opening inside the storing transaction, so prepare would not
  // succeed.
  Json sealedPart = Json::object();
  sealedPart["version"] = 1;
  sealedPart["digest"] = fiscalUtf8(fiscalSha256Hex(sealed.ciphertext().toStdString()));
  sealedPart["key"] = fiscalUtf8(sealed.keyReference());
  sealedPart["nonce"] = fiscalUtf8(sealed.nonce());
  sealedPart["ciphertext"] = fiscalUtf8(sealed.ciphertext());
  Json payload = Json::object();
  payload["version"] = 1;
  payload["scope"] = command.scope().toJson();
  payload["locator_type"] = fiscalUtf8(command.locatorType());
  payload["locator_id"] = command.locatorId();
  payload["key"] = fiscalUtf8(command.key());
  payload["sealed"] = std::move(sealedPart);
  return fiscalCanonicalJson(payload, kControlBudget);
}

// A fresh key that no row holds is forgotten; the failure to forget it changes nothing.
QCoro::Task<> forgetOrphanedKey(std::shared_ptr<RecoveryCipher> cipher, QString keyReference) {
  // Nothing escapes from here, because the callers go on to throw the error that really matters,
  // and a failed cleanup must not replace it.
  try {
    auto forgetting = cipher->forget(std::move(keyReference));
    co_await forgetting;
  } catch (...) {
    // Best effort: the key is unreachable either way.
  }
}

// Only notOurs lets prepare forget the fresh key; the other two answers keep it.
enum class ControlReadBack {
  ours,     // the row holds the payload being written: the store landed
  notOurs,  // no row, or another preparation's: nothing holds the fresh key
  unknown,  // unreadable, or the connection is still inside a transaction
};

// What the file holds after a store that failed. A COMMIT can fail after its changes landed, so
// the file, not the error, tells whether the fresh key is still needed.
QCoro::Task<ControlReadBack> readBackControl(std::shared_ptr<POSLocalDatabase> database,
                                             QString dedupeKey, QString payloadJson) {
  auto work = [dedupeKey, payloadJson](PosSqlConnection& c) {
    // With a transaction still open the connection would see its own uncommitted row, which may
    // yet be rolled back, so neither of the other answers would be reliable.
    if (!c.isAutocommit()) return ControlReadBack::unknown;
    const std::optional<ControlRow> row = selectControl(c, dedupeKey);
    // The text is empty when the failure came before the payload was built, so nothing of ours can
    // have been written. Otherwise the whole payload is compared, including this seal's key
    // reference and nonce, so a row merely holding an equal command under another seal does not
    // count.
    if (row && !payloadJson.isEmpty() && row->payloadJson == payloadJson)
      return ControlReadBack::ours;
    return ControlReadBack::notOurs;
  };
  // Starts as unknown so that an exception from the database leaves the cautious answer in place.
  ControlReadBack answer = ControlReadBack::unknown;
  try {
    auto reading = database->run(std::move(work));
    answer = co_await reading;
  } catch (...) {
    // Unknown: a closed or failing database tells nothing about the row.
  }
  co_return answer;
}

}  // namespace

POSCloudFiscalCreateJournal::POSCloudFiscalCreateJournal(std::shared_ptr<POSLocalDatabase> database,
                                                         std::shared_ptr<RecoveryCipher> cipher,
                                                         POSCloudFiscalCreateCurrentCheck current)
    : database_(std::move(database)), cipher_(std::move(cipher)), current_(std::move(current)) {
  // Null pointers and an empty check function are refused here, so the methods use all three
  // without testing them again.
  if (!database_ || !cipher_ || !current_)
    throw PosArgumentError(QStringLiteral("Cloud fiscal create journal requires its parts"));
}

QString POSCloudFiscalCreateJournal::entityText(const POSCloudFiscalCreateScope& scope,
                                                const QString& locatorType, qint64 locatorId) {
  return scope.key() + QLatin1Char(':') + locatorType + QLatin1Char(':') +
         QString::number(locatorId);
}

// With scope key "S", locator type "order" and id 42 the result is
// "pos-cloud-fiscal-create-v1:S:order:42".
QString POSCloudFiscalCreateJournal::dedupeKey(const POSCloudFiscalCreateScope& scope,
                                               const QString& locatorType, qint64 locatorId) {
  return QString::fromLatin1(kControlDedupePrefix) + entityText(scope, locatorType, locatorId);
}

// Throws rather than returning a flag. It is called again after suspended work, since the session
// can change while a coroutine waits.
void POSCloudFiscalCreateJournal::requireCurrent() const {
  if (!current_())
    throw PosStateError(QStringLiteral("Current cloud fiscal employee session changed"));
}

QCoro::Task<std::optional<POSCloudFiscalCreateCommand>> POSCloudFiscalCreateJournal::read(
    POSCloudFiscalCreateScope scope, QString locatorType, qint64 locatorId) {
  // The source is captured by value but the journal by pointer, so the journal must stay alive
  // until the task has finished.
  auto body = [this, scope, locatorType, locatorId](
                  PosTransaction& t) -> QCoro::Task<std::optional<POSCloudFiscalCreateCommand>> {
    requireCurrent();
    const QString dedupe = dedupeKey(scope, locatorType, locatorId);
    auto selecting = t.run([dedupe](PosSqlConnection& c) { return selectControl(c, dedupe); });
    std::optional<ControlRow> row = co_await selecting;
    std::optional<POSCloudFiscalCreateCommand> saved;
    if (row) {
      auto opening = openControl(cipher_, std::move(*row), scope, locatorType, locatorId);
      saved.emplace(co_await opening);
    }
    // Opening may have suspended, so the session is checked once more before a command, or the
    // answer that there is none, is handed out.
    requireCurrent();
    co_return saved;
  };
  auto reading = database_->transaction(std::move(body));
  co_return co_await reading;
}

QCoro::Task<POSCloudFiscalCreateCommand> POSCloudFiscalCreateJournal::prepare(
    POSCloudFiscalCreateCommand command) {
  requireCurrent();
  const POSCloudFiscalCreateScope scope = command.scope();
  const QString locatorType = command.locatorType();
  const qint64 locatorId = command.locatorId();
  const QString key = command.key();
  auto reading = read(scope, locatorType, locatorId);
  const std::optional<POSCloudFiscalCreateCommand> saved = co_await reading;
  if (saved) {
    // The full encoded document decides, not just the key: a retry with identical content gets the
    // saved command, while any difference is refused.
    if (saved->encoded() == command.encoded()) co_return *saved;
    throw PosStateError(QString::fromLatin1(kSourceOwned));
  }

  auto sealing =
      cipher_->seal(command.encoded(), controlAssociatedData(scope, locatorType, locatorId, key));
  const SealedRecoveryPayload sealed = co_await sealing;
  // Copied out now because both cleanup paths below need the reference to the new key.
  const QString fresh = sealed.keyReference();
  std::optional<POSCloudFiscalCreateCommand> opened;
  QString payloadJson;
  // Carries the error out of the handler, as C++ does not allow co_await inside a catch block and
  // the read-back has to be awaited.
  std::exception_ptr failure;
  try {
    // Built inside the try so that a refusal by the canonical writer, for instance over the
    // budget, also reaches the key cleanup.
    payloadJson = controlPayloadText(command, sealed);
    auto body = [this, scope, locatorType, locatorId,
                 payloadJson](PosTransaction& t) -> QCoro::Task<POSCloudFiscalCreateCommand> {
      requireCurrent();
      const QString dedupe = dedupeKey(scope, locatorType, locatorId);
      const QString entity = entityText(scope, locatorType, locatorId);
      auto storing = t.run([dedupe, entity, payloadJson](PosSqlConnection& c) {
        // Looked up again because another preparation may have stored its row after the read
        // above. An existing row is returned untouched; after an insert the row is selected back,
        // so what gets opened is what the table holds.
        std::optional<ControlRow> row = selectControl(c, dedupe);
        if (row) return row;
        insertControl(c, dedupe, entity, payloadJson);
        return selectControl(c, dedupe);
      });
      std::optional<ControlRow> row = co_await storing;
      if (!row)
        throw PosStateError(QStringLiteral("Original cloud fiscal control was not persisted"));
      // Opened within the transaction body, so a row that cannot be opened again counts as a
      // failed store and not as a success found broken later.
      auto opening = openControl(cipher_, std::move(*row), scope, locatorType, locatorId);
      co_return co_await opening;
    };
    auto storing = database_->transaction(std::move(body));
    opened.emplace(co_await storing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto checking =
        readBackControl(database_, dedupeKey(scope, locatorType, locatorId), payloadJson);
    const ControlReadBack stored = co_await checking;
    if (stored == ControlReadBack::ours) {
      // Saved after all: the command is durable under its key and the seal's key stays.
      requireCurrent();
      co_return command;
    }
    // Forgotten only when the file shows that no row holds it; when the outcome stays unknown
    // the key is kept, so a row that did land can still be opened.
    if (stored == ControlReadBack::notOurs) {
      auto forgetting = forgetOrphanedKey(cipher_, fresh);
      co_await forgetting;
    }
    // The caller gets the original error, whatever the read-back answered.
    std::rethrow_exception(failure);
  }
  if (opened->key() == key && opened->encoded() == command.encoded()) {
    requireCurrent();
    co_return std::move(*opened);
  }
  // Another preparation's row won the source.
  auto forgetting = forgetOrphanedKey(cipher_, fresh);
  co_await forgetting;
  // The same error as the early check gives, so callers see no difference between a source taken
  // long ago and one taken during this call.
  throw PosStateError(QString::fromLatin1(kSourceOwned));
}

}  // namespace pos
