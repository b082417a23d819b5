/*
 * Turns pairing and activation intents into versioned JSON records and reads them back strictly.
 * `toJson` writes a fixed set of keys; `decode` first has the record's length, key count and
 * version checked, then reads the progress name and the fields. Whatever check fails throws
 * PosFormatError, so a caller gets a fully filled intent or none. `withProgress` returns a changed
 * copy and leaves the original as it was, while `matches` compares what is being asked for.
 */
#include "apps/pos/features/auth/domain/pos_activation_intent.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// Both limits count UTF-16 units of a QString, not bytes, so a character outside the basic plane
// counts as two.
constexpr qsizetype kMaxRecordLength = 16384;
constexpr qsizetype kMaxFieldLength = 2048;

// The exact key count, together with the lookup of each expected name in `decode`, leaves no room
// for extra keys. A new field therefore needs a higher count there as well as a line in `toJson`,
// and records stored with the old count then stop decoding.
ordered_json parseRecord(const QString& text, size_t keyCount, const QString& recordError) {
  if (text.size() > kMaxRecordLength) throw PosFormatError(recordError);
  auto parsed = posParseJson(text.toUtf8());
  if (!parsed || !parsed->is_object() || parsed->size() != keyCount)
    throw PosFormatError(recordError);
  auto version = parsed->find("version");
  // The integer test refuses 1.0 and "1" as well as a missing version.
  if (version == parsed->end() || !version->is_number_integer() || version->get<qint64>() != 1)
    throw PosFormatError(recordError);
  return *parsed;
}

POSActivationProgress parseProgress(const ordered_json& record, const QString& progressError) {
  auto it = record.find("progress");
  if (it != record.end() && it->is_string()) {
    const std::string name = it->get<std::string>();
    // Names are compared with what posActivationProgressName writes, so both directions share one
    // spelling. A new progress value must join this list too, or its stored name is refused.
    for (auto value : {POSActivationProgress::prepared, POSActivationProgress::uncertain,
                       POSActivationProgress::completed}) {
      if (toUtf8String(posActivationProgressName(value)) == name) return value;
    }
  }
  throw PosFormatError(progressError);
}

QString textField(const ordered_json& record, const char* name, const QString& recordError) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) throw PosFormatError(recordError);
  const QString value = QString::fromStdString(it->get<std::string>());
  // An empty text is refused like a missing one. `toJson` does not check this, so an intent must
  // have all its texts filled, and within the limit, to decode again.
  if (value.isEmpty() || value.size() > kMaxFieldLength) throw PosFormatError(recordError);
  return value;
}

}  // namespace

QString posActivationProgressName(POSActivationProgress progress) {
  switch (progress) {
    case POSActivationProgress::prepared:
      return QStringLiteral("prepared");
    case POSActivationProgress::uncertain:
      return QStringLiteral("uncertain");
    case POSActivationProgress::completed:
      return QStringLiteral("completed");
  }
  return QStringLiteral("prepared");
}

// Trimming comes first, so a code typed with a space at either end gives the same hash. The 32
// digest bytes become 64 lower-case digits, the form `decode` asks for.
QString posPairingCodeHash(const QString& code) {
  return QString::fromLatin1(
      QCryptographicHash::hash(posTrim(code).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// --- Pairing

POSPairingIntent POSPairingIntent::withProgress(POSActivationProgress next) const {
  POSPairingIntent copy = *this;
  copy.progress = next;
  return copy;
}

bool POSPairingIntent::matches(const POSPairingIntent& other) const {
  return baseUrl == other.baseUrl && codeHash == other.codeHash && deviceLabel == other.deviceLabel;
}

ordered_json POSPairingIntent::toJson() const {
  ordered_json out = ordered_json::object();
  out["version"] = 1;
  out["key"] = toUtf8String(key);
  out["base_url"] = toUtf8String(baseUrl);
  out["code_hash"] = toUtf8String(codeHash);
  out["device_label"] = toUtf8String(deviceLabel);
  out["app_version"] = toUtf8String(appVersion);
  out["progress"] = toUtf8String(posActivationProgressName(progress));
  return out;
}

POSPairingIntent POSPairingIntent::decode(const QString& text) {
  const PosAcceptedNote acceptedInput("POSPairingIntent.decode", text);
  const QString recordError = QStringLiteral("Pairing record");
  // Seven keys: version, key, base_url, code_hash, device_label, app_version and progress.
  const ordered_json record = parseRecord(text, 7, recordError);
  // Anchored, so the whole text must be 64 digits; a plain search would also accept 65.
  static const QRegularExpression hashPattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
  auto hash = record.find("code_hash");
  if (hash == record.end() || !hash->is_string() ||
      !hashPattern.match(QString::fromStdString(hash->get<std::string>())).hasMatch())
    throw PosFormatError(recordError);
  POSPairingIntent intent;
  // The order decides which error is reported: a bad hash comes before a bad progress, and a bad
  // progress before a bad text field.
  intent.progress = parseProgress(record, QStringLiteral("Pairing progress"));
  intent.key = textField(record, "key", recordError);
  intent.baseUrl = textField(record, "base_url", recordError);
  intent.codeHash = textField(record, "code_hash", recordError);
  intent.deviceLabel = textField(record, "device_label", recordError);
  intent.appVersion = textField(record, "app_version", recordError);
  return intent;
}

// --- Activation

POSActivationIntent POSActivationIntent::withProgress(POSActivationProgress next) const {
  POSActivationIntent copy = *this;
  copy.progress = next;
  return copy;
}

// The key, the app version and the progress are left out, so the same request still matches its
// stored intent after an app update.
bool POSActivationIntent::matches(const POSActivationIntent& other) const {
  return baseUrl == other.baseUrl && email == other.email && restaurantId == other.restaurantId &&
         terminalName == other.terminalName && deviceLabel == other.deviceLabel;
}

ordered_json POSActivationIntent::toJson() const {
  ordered_json out = ordered_json::object();
  out["version"] = 1;
  out["key"] = toUtf8String(key);
  out["base_url"] = toUtf8String(baseUrl);
  out["email"] = toUtf8String(email);
  out["restaurant_id"] = restaurantId;
  out["terminal_name"] = toUtf8String(terminalName);
  out["device_label"] = toUtf8String(deviceLabel);
  out["app_version"] = toUtf8String(appVersion);
  out["progress"] = toUtf8String(posActivationProgressName(progress));
  return out;
}

POSActivationIntent POSActivationIntent::decode(const QString& text) {
  const PosAcceptedNote acceptedInput("POSActivationIntent.decode", text);
  const QString recordError = QStringLiteral("Activation record");
  const ordered_json record = parseRecord(text, 9, recordError);
  auto restaurant = record.find("restaurant_id");
  // A parsed number without a minus sign is held as unsigned and passes here whatever its size; a
  // negative one is refused at once. Zero is accepted.
  if (restaurant == record.end() || !restaurant->is_number_integer() ||
      (restaurant->is_number_unsigned() ? false : restaurant->get<qint64>() < 0))
    throw PosFormatError(recordError);
  POSActivationIntent intent;
  intent.progress = parseProgress(record, QStringLiteral("Activation progress"));
  intent.restaurantId = restaurant->get<qint64>();
  // Catches unsigned numbers above the qint64 range, which turn negative in the conversion:
  // 18446744073709551615 arrives here as -1.
  if (intent.restaurantId < 0) throw PosFormatError(recordError);
  intent.key = textField(record, "key", recordError);
  intent.baseUrl = textField(record, "base_url", recordError);
  intent.email = textField(record, "email", recordError);
  intent.terminalName = textField(record, "terminal_name", recordError);
  intent.deviceLabel = textField(record, "device_label", recordError);
  intent.appVersion = textField(record, "app_version", recordError);
  return intent;
}

}  // namespace pos
