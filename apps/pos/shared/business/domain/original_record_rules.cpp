/*
 * Checks single JSON values and whole records against the rules of the record codecs, and returns
 * the converted value or raises the failure the caller supplied. The narrower rules are built from
 * a few base ones: integers go through `requireSafeInteger` or `isOriginalInteger`, texts mostly
 * through `requireText`. The later functions tie a stored intent to its scope and request by
 * comparing canonical texts and fingerprints. `requireStoredPairing` closes the circle by decoding
 * a stored text and demanding that the result is written back identically. The functions hold no
 * changing state, and a failed `require` check leaves by exception.
 */
#include "apps/pos/shared/business/domain/original_record_rules.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

bool recordRuleHasKey(OriginalKeys keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), std::string_view(key)) != keys.end();
}

// The value must already be known to be a string, because `get_ref` throws nlohmann's own type
// error otherwise, not the codec's failure.
QString recordRuleJsonText(const Json& value) {
  return fiscalText(value.get_ref<const std::string&>());
}

}  // namespace

// Both paths throw, which callers count on: they read the value straight after a failed check
// would have raised, with no return in between.
void OriginalRuleFailure::raise() const {
  if (kind_ == OriginalFailureKind::state) throw PosStateError(text_.toString());
  throw PosFormatError(text_.toString());
}

void requireExactKeySet(const Json& object, OriginalKeys keys, const OriginalRuleFailure& failure) {
  // With the keys distinct on both sides, equal counts and every key being listed leave no room
  // for a missing one. For keys a and b, {a} fails on the count and {a, c} fails in the loop.
  if (!object.is_object() || object.size() != keys.size()) failure.raise();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!recordRuleHasKey(keys, it.key())) failure.raise();
  }
}

void requireRequiredAndOptionalKeys(const Json& object, OriginalKeys required,
                                    OriginalKeys optional, const OriginalRuleFailure& failure) {
  if (!object.is_object()) failure.raise();
  for (const std::string_view key : required) {
    if (!object.contains(key)) failure.raise();
  }
  // Optional keys may be absent, so a count cannot settle the matter as it does for an exact key
  // set; this second pass finds the keys in neither list.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!recordRuleHasKey(required, it.key()) && !recordRuleHasKey(optional, it.key())) {
      failure.raise();
    }
  }
}

void requireContractAndVersion(const Json& object, QStringView contract,
                               const OriginalRuleFailure& failure) {
  if (!object.is_object()) failure.raise();
  const auto found = object.find("contract");
  if (found == object.end() || !found->is_string() || recordRuleJsonText(*found) != contract) {
    failure.raise();
  }
  const auto version = object.find("version");
  if (version == object.end()) failure.raise();
  requireVersionOne(*version, failure);
}

void requireVersionOne(const Json& version, const OriginalRuleFailure& failure) {
  if (!isOriginalInteger(version, 1, 1)) failure.raise();
}

void requireVersionByValue(const Json& version, const OriginalRuleFailure& failure) {
  if (!version.is_number() || version != Json(1)) failure.raise();
}

int requireVersionByContract(const Json& version, int highest, const OriginalRuleFailure& failure) {
  // The cast loses nothing, since the accepted range ends at `highest`, itself an int.
  return static_cast<int>(requireSafeInteger(version, 1, highest, failure));
}

bool isOriginalInteger(const Json& value, qint64 lower, qint64 upper) {
  return isFiscalIntegerWithin(value, lower, upper);
}

qint64 requireSafeInteger(const Json& value, qint64 lower, qint64 upper,
                          const OriginalRuleFailure& failure) {
  if (!isOriginalInteger(value, lower, upper)) failure.raise();
  // Read only after the range test, so the value is an integer that fits a qint64.
  return value.get<std::int64_t>();
}

qint64 requirePositiveSafeInteger(const Json& value, const OriginalRuleFailure& failure) {
  return requireSafeInteger(value, 1, kOriginalSafeIntegerMax, failure);
}

qint64 requireNonNegativeSafeInteger(const Json& value, const OriginalRuleFailure& failure) {
  return requireSafeInteger(value, 0, kOriginalSafeIntegerMax, failure);
}

qint64 requireSignedSafeInteger(const Json& value, const OriginalRuleFailure& failure) {
  return requireSafeInteger(value, -kOriginalSafeIntegerMax, kOriginalSafeIntegerMax, failure);
}

qint64 requireMinorAmount(const Json& value, const OriginalRuleFailure& failure) {
  return requireNonNegativeSafeInteger(value, failure);
}

void requireEuroCurrency(const Json& value, const OriginalRuleFailure& failure) {
  // Compares the exact text, so "eur" or "EUR " with a space is refused.
  if (!value.is_string() || value.get_ref<const std::string&>() != "EUR") failure.raise();
}

void requireTaxWithinTotal(qint64 taxMinor, qint64 totalMinor, const OriginalRuleFailure& failure) {
  if (taxMinor > totalMinor) failure.raise();
}

qsizetype textUtf16Units(QStringView text) { return text.size(); }

qsizetype textCodePoints(QStringView text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Steps over the second half of a surrogate pair so that the pair counts once: "a" followed by
    // U+1F600 is three UTF-16 units but two code points. The bounds test comes before the look
    // ahead, for a text ending in a high surrogate.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

// Counts the bytes without converting the text. "a", the euro sign and U+1F600 take 1, 3 and 4
// bytes, 8 in all. An unpaired surrogate falls through to the last branch and counts 3.
qsizetype textUtf8Bytes(QStringView text) {
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
               text[i + 1].isLowSurrogate()) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

qsizetype textLength(QStringView text, OriginalTextUnit unit) {
  switch (unit) {
    case OriginalTextUnit::utf16Units:
      return textUtf16Units(text);
    case OriginalTextUnit::codePoints:
      return textCodePoints(text);
    case OriginalTextUnit::utf8Bytes:
      return textUtf8Bytes(text);
  }
  // Reached only by a value outside the enumerators, which is then measured in UTF-8 bytes.
  return textUtf8Bytes(text);
}

QString originalText(const Json& value) {
  if (!value.is_string()) throw PosTypeError();
  return recordRuleJsonText(value);
}

QString requireText(const Json& value, const OriginalRuleFailure& failure) {
  if (!value.is_string()) failure.raise();
  return recordRuleJsonText(value);
}

bool isOriginalTextValue(const Json& value, const QString& text) {
  return value.is_string() && value.get_ref<const std::string&>() == fiscalUtf8(text);
}

// Returns a reference into `object`, so the object must outlive its use; a temporary would leave
// it dangling. The shared null for an absent member is static for the same reason. Callers cannot
// tell an absent member from one holding null.
const Json& originalMember(const Json& object, const char* key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

QString requireBoundedText(const Json& value, qsizetype maximum, OriginalTextUnit unit,
                           const OriginalRuleFailure& failure) {
  QString text = requireText(value, failure);
  // The maximum itself is allowed, and so is the empty text.
  if (textLength(text, unit) > maximum) failure.raise();
  return text;
}

bool isTrimmedText(const QString& text) { return !text.isEmpty() && posTrim(text) == text; }

void requireOriginalAppVersion(const QString& appVersion, const OriginalRuleFailure& failure) {
  constexpr qsizetype kAppVersionMaxCodePoints = 40;
  if (!isTrimmedText(appVersion) || textCodePoints(appVersion) > kAppVersionMaxCodePoints) {
    failure.raise();
  }
}

bool isLineKeyText(const QString& text) {
  if (!isTrimmedText(text) || textUtf8Bytes(text) > 128) return false;
  // Trimming looks at the ends only, so a tab in the middle of the text gets past the first test
  // and is caught here.
  return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; });
}

bool hasServerCommandKeyCharacters(const QString& text) {
  return std::none_of(text.begin(), text.end(), [](QChar c) {
    const char16_t unit = c.unicode();
    // The ranges add control characters that are not white space, such as U+0000 and U+007F.
    // Unlike in a line key, a space between two words is refused too.
    return posIsTrimmedSpace(c) || unit <= 0x1f || (unit >= 0x7f && unit <= 0x9f);
  });
}

QString requireFiscalReference(const Json& value, const OriginalRuleFailure& notText) {
  QString text = requireText(value, notText);
  validateFiscalReference(text);
  return text;
}

QString requireFiscalReference(const Json& value) {
  QString text = originalText(value);
  validateFiscalReference(text);
  return text;
}

bool isLongOperationKey(const QString& text) {
  static const FiscalPattern pattern(u"[A-Za-z0-9:_-]{1,120}");
  return pattern.matches(text);
}

QString requireUlid(const Json& value, const OriginalRuleFailure& failure) {
  QString text = requireText(value, failure);
  if (!isFiscalUlid(text)) failure.raise();
  return text;
}

QString requireSha256Hex(const Json& value, const OriginalRuleFailure& failure) {
  QString text = requireText(value, failure);
  if (!isFiscalFingerprint(text)) failure.raise();
  return text;
}

QString requireUpperSha256Hex(const Json& value, const OriginalRuleFailure& failure) {
  QString text = requireText(value, failure);
  if (!isFiscalRecordHash(text)) failure.raise();
  return text;
}

void requireRequestEcho(const Json& value, const Json& expected,
                        const OriginalRuleFailure& failure) {
  // Objects of this JSON type keep their members in order and compare in that order, so the same
  // members in another order do not match.
  if (value != expected) failure.raise();
}

void requireAnswerSizeBound(const Json& answer, qint64 maxBytes,
                            const OriginalRuleFailure& failure) {
  qint64 size = 0;
  try {
    size = static_cast<qint64>(posCompactJson(answer).size());
  } catch (const nlohmann::json::exception&) {
    failure.raise();  // a string that is not UTF-8 cannot be written at all
  }
  // An answer of exactly `maxBytes` passes.
  if (size > maxBytes) failure.raise();
}

// Copies the answer once, so later changes to the caller's object do not reach it. Copies of this
// holder share that one constant value.
OriginalEchoAnswer::OriginalEchoAnswer(const Json& answer)
    : answer_(std::make_shared<const Json>(answer)) {}

Json OriginalEchoAnswer::values() const { return *answer_; }

bool originalScopeMatches(const Json& stored, const LocalFiscalScope& scope) {
  if (!stored.is_object()) return false;
  try {
    return fiscalCanonicalJson(stored) == fiscalCanonicalJson(scope.toJson());
  } catch (const PosStateError&) {
    return false;
  }
}

// `at` throws when a key is missing, so the caller must have established that the intent is an
// object with these keys. Evaluation stops at the first mismatch: with a wrong version the scope
// is not compared.
bool isOriginalIntentHead(const Json& intent, const LocalFiscalScope& scope) {
  return isOriginalInteger(intent.at("version"), 1, 1) &&
         originalScopeMatches(intent.at("scope"), scope) && intent.at("request_json").is_string();
}

// Needs "request_json" to be a string, which `isOriginalIntentHead` establishes; on another kind
// `get_ref` throws instead of giving false. The fingerprint is checked for its kind here, so a
// non-text there is simply false.
bool isBoundOriginalRequest(const Json& intent, const QString& requestCanonical,
                            const QString& requestFingerprint) {
  return intent.at("request_json").get_ref<const std::string&>() == fiscalUtf8(requestCanonical) &&
         isOriginalTextValue(intent.at("request_fingerprint"), requestFingerprint);
}

QString originalControlFingerprint(const LocalFiscalScope& scope, std::string_view controlType,
                                   const Json& request, qint64 budget) {
  // nlohmann reads this list of pairs as an object because each pair starts with a string. The
  // scope goes in as its own fingerprint, computed without `budget`, which applies to the outer
  // object only.
  const Json control{{"scope", fiscalUtf8(fiscalSnapshotFingerprint(scope.toJson()))},
                     {"control_type", std::string(controlType)},
                     {"request", request}};
  return fiscalSnapshotFingerprint(control, budget);
}

OriginalCanonicalForm::OriginalCanonicalForm(const Json& accepted, qint64 budget)
    : text_(fiscalCanonicalJson(accepted, budget)) {}

// Parsing afresh means a caller may change the result without affecting the held text or later
// calls.
Json OriginalCanonicalForm::values() const { return readFiscalJson(text_); }

void requireStoredPairing(const QString& stored,
                          const std::optional<OriginalRuleFailure>& notObject,
                          const std::function<QString(const Json&)>& decode,
                          const OriginalRuleFailure& notCanonical) {
  const Json object = readFiscalJson(stored);
  if (!object.is_object()) {
    if (notObject) notObject->raise();
    throw PosTypeError();
  }
  // Catches a stored text that the codec accepts but would write differently: if `decode` returns
  // {"a":1} for a stored {"a": 1}, the extra space alone raises `notCanonical`. A normal return
  // means `decode` ran exactly once, which `decodeStoredPairing` relies on when it moves its value
  // out.
  if (decode(object) != stored) notCanonical.raise();
}

}  // namespace pos
