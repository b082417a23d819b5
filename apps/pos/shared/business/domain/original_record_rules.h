// The field rules of the original record codecs: every receipt, stored intent and selection of
// the original business is read through these routines, each given the codec's failure. Scopes
// are read with LocalFiscalScope::fromJson and canonical forms written with fiscalCanonicalJson;
// the instant rules are in original_record_instants.h.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace pos {

class LocalFiscalScope;

// 2^53 - 1: the largest integer every reader of these records holds exactly.
inline constexpr qint64 kOriginalSafeIntegerMax = 9007199254740991;

enum class OriginalFailureKind { format, state };

// The kind and fixed text a codec names for a refusal. The text is a literal: only a view of it
// is kept.
class OriginalRuleFailure {
 public:
  static constexpr OriginalRuleFailure format(QStringView text) {
    return {OriginalFailureKind::format, text};
  }
  static constexpr OriginalRuleFailure state(QStringView text) {
    return {OriginalFailureKind::state, text};
  }

  OriginalFailureKind kind() const { return kind_; }
  QStringView text() const { return text_; }
  // PosFormatError or PosStateError with the text.
  [[noreturn]] void raise() const;

 private:
  constexpr OriginalRuleFailure(OriginalFailureKind kind, QStringView text)
      : kind_(kind), text_(text) {}
  OriginalFailureKind kind_;
  QStringView text_;
};

using OriginalKeys = std::span<const std::string_view>;

// 'exact key set': an object whose keys are exactly `keys` (a key the codec wants null must be
// present with null).
void requireExactKeySet(const nlohmann::ordered_json& object, OriginalKeys keys,
                        const OriginalRuleFailure& failure);
// 'required and optional keys': an object holding every required key and nothing outside
// required plus optional.
void requireRequiredAndOptionalKeys(const nlohmann::ordered_json& object, OriginalKeys required,
                                    OriginalKeys optional, const OriginalRuleFailure& failure);

// 'contract and version': `contract` is exactly the codec's text and `version` the integer 1.
void requireContractAndVersion(const nlohmann::ordered_json& object, QStringView contract,
                               const OriginalRuleFailure& failure);
// The version part alone: the integer 1 (1.0 is a real number and fails).
void requireVersionOne(const nlohmann::ordered_json& version, const OriginalRuleFailure& failure);
// 'version by value': any number equal to 1, so 1.0 passes.
void requireVersionByValue(const nlohmann::ordered_json& version,
                           const OriginalRuleFailure& failure);
// 'version by contract': an integer from 1 to `highest`; returns it.
int requireVersionByContract(const nlohmann::ordered_json& version, int highest,
                             const OriginalRuleFailure& failure);

// Whether the value is a JSON integer from `lower` to `upper`. A real number never is, whatever
// its value; an integer the reader could not hold in 64 bits arrives as a real and fails too.
bool isOriginalInteger(const nlohmann::ordered_json& value, qint64 lower, qint64 upper);
// 'safe integer' with the codec's bounds ('small count' passes its narrow range here).
qint64 requireSafeInteger(const nlohmann::ordered_json& value, qint64 lower, qint64 upper,
                          const OriginalRuleFailure& failure);
qint64 requirePositiveSafeInteger(const nlohmann::ordered_json& value,
                                  const OriginalRuleFailure& failure);
qint64 requireNonNegativeSafeInteger(const nlohmann::ordered_json& value,
                                     const OriginalRuleFailure& failure);
qint64 requireSignedSafeInteger(const nlohmann::ordered_json& value,
                                const OriginalRuleFailure& failure);

// 'money in minor units': a non-negative safe integer amount, the currency exactly "EUR", and a
// tax not above its total.
qint64 requireMinorAmount(const nlohmann::ordered_json& value, const OriginalRuleFailure& failure);
void requireEuroCurrency(const nlohmann::ordered_json& value, const OriginalRuleFailure& failure);
void requireTaxWithinTotal(qint64 taxMinor, qint64 totalMinor, const OriginalRuleFailure& failure);

// The three length measures of 'bounded text'. A surrogate pair is one code point and four
// UTF-8 bytes; an unpaired surrogate one code point and three bytes, as the canonical form
// writes it.
qsizetype textUtf16Units(QStringView text);
qsizetype textCodePoints(QStringView text);
qsizetype textUtf8Bytes(QStringView text);

enum class OriginalTextUnit { utf16Units, codePoints, utf8Bytes };
qsizetype textLength(QStringView text, OriginalTextUnit unit);

// The text of a JSON string; PosTypeError for any other kind (a codec converting unchecked).
QString originalText(const nlohmann::ordered_json& value);
// A JSON string, else `failure`.
QString requireText(const nlohmann::ordered_json& value, const OriginalRuleFailure& failure);
// Whether the value is a JSON string holding exactly this text.
bool isOriginalTextValue(const nlohmann::ordered_json& value, const QString& text);
// A member of an object, or null when the value is no object or lacks the member.
const nlohmann::ordered_json& originalMember(const nlohmann::ordered_json& object, const char* key);
// 'bounded text' (and 'empty or bounded'): a text of at most `maximum` in `unit`.
QString requireBoundedText(const nlohmann::ordered_json& value, qsizetype maximum,
                           OriginalTextUnit unit, const OriginalRuleFailure& failure);
// 'trimmed text': not empty and unchanged by posTrim.
bool isTrimmedText(const QString& text);
// The app version a sync batch names: trimmed text of 1 to 40 code points, else `failure`.
void requireOriginalAppVersion(const QString& appVersion, const OriginalRuleFailure& failure);
// 'line key text': a trimmed text without a code point below U+0020, at most 128 UTF-8 bytes.
bool isLineKeyText(const QString& text);
// A server command key's characters: none of [\s\x00-\x1f\x7f-\x9f], where \s is the white space
// the trim strips (Unicode's, not a pattern engine's ASCII class). The empty text passes.
bool hasServerCommandKeyCharacters(const QString& text);

// 'fiscal reference': a text (else `notText`), then validateFiscalReference (PosStateError
// "Invalid local fiscal reference").
QString requireFiscalReference(const nlohmann::ordered_json& value,
                               const OriginalRuleFailure& notText);
// The same where the codec converts without checking: a non-text is PosTypeError.
QString requireFiscalReference(const nlohmann::ordered_json& value);
// 'long operation key': the fiscal reference alphabet, 1 to 120 characters.
bool isLongOperationKey(const QString& text);
// 'ULID', 'SHA-256 hex' and 'upper-case SHA-256 hex': a text matching the pattern.
QString requireUlid(const nlohmann::ordered_json& value, const OriginalRuleFailure& failure);
QString requireSha256Hex(const nlohmann::ordered_json& value, const OriginalRuleFailure& failure);
QString requireUpperSha256Hex(const nlohmann::ordered_json& value,
                              const OriginalRuleFailure& failure);

// Whether a stored scope's canonical text equals the current scope's; a value with no canonical
// form never does.
bool originalScopeMatches(const nlohmann::ordered_json& stored, const LocalFiscalScope& scope);

// The head of a stored intent over a request: "version" the integer 1, "scope" the current
// scope and "request_json" a text.
bool isOriginalIntentHead(const nlohmann::ordered_json& intent, const LocalFiscalScope& scope);
// Whether the intent's "request_json" is exactly the request's canonical text and its
// "request_fingerprint" the request's control fingerprint.
bool isBoundOriginalRequest(const nlohmann::ordered_json& intent, const QString& requestCanonical,
                            const QString& requestFingerprint);

// The fingerprint binding a stored intent's request to the installation and to the type of the
// control row holding it: {"scope": the scope's fingerprint, "control_type", "request"} under
// `budget`.
QString originalControlFingerprint(const LocalFiscalScope& scope, std::string_view controlType,
                                   const nlohmann::ordered_json& request, qint64 budget);

// 'request echo': the answer repeats the request's value (numbers compared by value, texts
// exactly).
void requireRequestEcho(const nlohmann::ordered_json& value, const nlohmann::ordered_json& expected,
                        const OriginalRuleFailure& failure);

// 'answer size bound': the compact JSON of the answer in its own key order is at most
// `maxBytes` UTF-8 bytes.
void requireAnswerSizeBound(const nlohmann::ordered_json& answer, qint64 maxBytes,
                            const OriginalRuleFailure& failure);

// 'held form', echo receipt: an unmodifiable copy of the answer in its own key order.
class OriginalEchoAnswer {
 public:
  explicit OriginalEchoAnswer(const nlohmann::ordered_json& answer);
  const nlohmann::ordered_json& answer() const { return *answer_; }
  // A fresh copy the caller may change.
  nlohmann::ordered_json values() const;

 private:
  std::shared_ptr<const nlohmann::ordered_json> answer_;
};

// 'held form', canonical receipt: the canonical text of the accepted value under `budget`.
class OriginalCanonicalForm {
 public:
  OriginalCanonicalForm(const nlohmann::ordered_json& accepted, qint64 budget);
  const QString& canonicalJson() const { return text_; }
  // The text read again into a fresh object on every call.
  nlohmann::ordered_json values() const;

 private:
  QString text_;
};

// 'stored pairing': reads `stored` with the fiscal JSON reader (its own PosFormatError
// "Malformed fiscal JSON" when it is not JSON), requires an object (`notObject`, or PosTypeError
// without one), hands it to `decode`, which runs the codec and returns the canonical text of
// what it accepted, and requires that text to equal `stored` character for character.
void requireStoredPairing(const QString& stored,
                          const std::optional<OriginalRuleFailure>& notObject,
                          const std::function<QString(const nlohmann::ordered_json&)>& decode,
                          const OriginalRuleFailure& notCanonical);

// The same for a value with canonicalJson(); the value is returned only after every check.
template <typename Value, typename Decode>
Value decodeStoredPairing(const QString& stored,
                          const std::optional<OriginalRuleFailure>& notObject, Decode decode,
                          const OriginalRuleFailure& notCanonical) {
  std::optional<Value> decoded;
  requireStoredPairing(
      stored, notObject,
      [&decoded, &decode](const nlohmann::ordered_json& object) {
        decoded.emplace(decode(object));
        return decoded->canonicalJson();
      },
      notCanonical);
  return std::move(*decoded);
}

}  // namespace pos
