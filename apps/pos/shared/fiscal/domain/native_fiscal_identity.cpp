/*
 * Decodes the identity maps reported by the native stores into typed values, refusing any
 * deviation with the same recovery exception. Each decoder first fixes the exact key set, then
 * checks the form of each text, and notes the reply only once it has been accepted. A target built
 * locally is written to its channel form and passed through the same decoder, so both origins obey
 * one set of rules. An issuer identity contains a target and is additionally tied to the context
 * key and root generation its caller expects.
 */
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"

#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_text.h"
#include "embedding/channels/standard_codec.h"

namespace pos {
namespace {

// Being noreturn, it lets the callers use a pointer right after the check that refuses null.
[[noreturn]] void requireNativeIdentityRecovery() { throw FiscalIdentityRecoveryRequired(); }

// The value is a map whose entries are exactly these keys, each once.
template <typename Keys>
void requireNativeIdentityKeys(const EncodableValue& value, const Keys& keys) {
  // An equal size plus every key found leaves no room for extras or repeats: with three keys
  // wanted, a map holding "version" and "generation" twice has three entries, but the search for
  // "phase" fails.
  const EncodableMap* map = value.as<EncodableMap>();
  if (map == nullptr || map->size() != keys.size()) requireNativeIdentityRecovery();
  for (const char* key : keys) {
    if (value.find(key) == nullptr) requireNativeIdentityRecovery();
  }
}

// A braced list cannot deduce the template's parameter, so this overload accepts it. The explicit
// template argument selects the template; a plain call would come back here and recurse.
void requireNativeIdentityKeys(const EncodableValue& value,
                               std::initializer_list<const char*> keys) {
  requireNativeIdentityKeys<std::initializer_list<const char*>>(value, keys);
}

// The text under a key; the channel carries bytes, so they must be UTF-8.
QString nativeIdentityText(const EncodableValue& map, const char* key) {
  // A missing key and a value that is not text end in the same refusal.
  const EncodableValue* entry = map.find(key);
  const std::string* text = entry != nullptr ? entry->as<std::string>() : nullptr;
  if (text == nullptr || !standard_codec::isValidUtf8(*text)) requireNativeIdentityRecovery();
  return posTextFromUtf8(*text);
}

QString nativeIdentityUlid(const EncodableValue& map, const char* key) {
  QString text = nativeIdentityText(map, key);
  if (!isFiscalUlid(text)) requireNativeIdentityRecovery();
  return text;
}

QString nativeIdentityDigest(const EncodableValue& map, const char* key) {
  QString text = nativeIdentityText(map, key);
  if (!isFiscalFingerprint(text)) requireNativeIdentityRecovery();
  return text;
}

QString nativeIdentityPhase(const EncodableValue& map) {
  QString phase = nativeIdentityText(map, "phase");
  if (phase != QLatin1String("prepared") && phase != QLatin1String("confirmed")) {
    requireNativeIdentityRecovery();
  }
  return phase;
}

// The codec has separate 32-bit and 64-bit integers, and either may carry the version. A boolean
// true or a double 1.0 is not accepted.
bool isCodecOne(const EncodableValue* value) {
  if (value == nullptr) return false;
  if (const auto* small = value->as<int32_t>()) return *small == 1;
  if (const auto* large = value->as<int64_t>()) return *large == 1;
  return false;
}

// Shared by the decoder and toJson, which pairs these names with its fields by position.
constexpr std::array<const char*, 7> kNativeIssuerTargetKeys = {"context_key",
                                                                "root_generation",
                                                                "source_generation",
                                                                "source_installation_no",
                                                                "target_issuer_period_no",
                                                                "confirmed_transition_no",
                                                                "context_sha256"};

// A store's reply as the channel carried it.
QByteArray nativeIdentityReplyBytes(const EncodableValue& value) {
  const std::vector<uint8_t> bytes = standard_codec::encodeMessage(value);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

}  // namespace

NativeFiscalIdentity NativeFiscalIdentity::decode(const EncodableValue& value) {
  // Comes first, so the later lookups work on a map known to hold exactly these keys.
  requireNativeIdentityKeys(value, {"version", "generation", "phase"});
  if (!isCodecOne(value.find("version"))) requireNativeIdentityRecovery();
  NativeFiscalIdentity identity{nativeIdentityUlid(value, "generation"),
                                nativeIdentityPhase(value)};
  // Reached only after every check has passed, so a refused reply is not noted.
  posNoteAcceptedMade("NativeFiscalIdentity.decode",
                      [&] { return nativeIdentityReplyBytes(value); });
  return identity;
}

NativeFiscalIssuerTarget NativeFiscalIssuerTarget::decode(const EncodableValue& value) {
  requireNativeIdentityKeys(value, kNativeIssuerTargetKeys);
  NativeFiscalIssuerTarget target;
  target.contextKey_ = nativeIdentityDigest(value, "context_key");
  target.contextSha256_ = nativeIdentityDigest(value, "context_sha256");
  target.rootGeneration_ = nativeIdentityUlid(value, "root_generation");
  target.sourceGeneration_ = nativeIdentityUlid(value, "source_generation");
  target.sourceInstallationNo_ = nativeIdentityUlid(value, "source_installation_no");
  target.targetIssuerPeriodNo_ = nativeIdentityUlid(value, "target_issuer_period_no");
  target.confirmedTransitionNo_ = nativeIdentityUlid(value, "confirmed_transition_no");
  posNoteAcceptedMade("NativeFiscalIssuerTarget.decode",
                      [&] { return nativeIdentityReplyBytes(value); });
  return target;
}

// Combines three sources: the context key from the pairing, the root generation from the caller,
// and the rest from the transition and its source registration.
NativeFiscalIssuerTarget NativeFiscalIssuerTarget::fromContext(
    const FiscalPairingContext& pairing, const QString& rootGeneration,
    const AndroidIssuerTransitionContext& transition) {
  const LocalFiscalScope& source = transition.sourceRegistration().scope();
  // Checked here because the origin is not one of the seven fields, so the decoder could not
  // notice a transition from another server.
  if (source.serverOrigin() != pairing.origin()) requireNativeIdentityRecovery();
  NativeFiscalIssuerTarget built;
  built.contextKey_ = pairing.key();
  built.rootGeneration_ = rootGeneration;
  built.sourceGeneration_ = source.installationGeneration();
  built.sourceInstallationNo_ = source.installationNo();
  built.targetIssuerPeriodNo_ = transition.targetIssuerPeriodNo();
  built.confirmedTransitionNo_ = transition.confirmedTransitionNo();
  built.contextSha256_ = transition.contextSha256();
  // Through the decoder, so every form rule holds for a built target too.
  return decode(built.toJson());
}

EncodableValue NativeFiscalIssuerTarget::toJson() const {
  // The order must follow kNativeIssuerTargetKeys. Swapping two of the five ULIDs, such as the
  // root and source generations, would still pass the decoder and silently exchange their meaning.
  const QString* values[] = {
      &contextKey_,           &rootGeneration_,        &sourceGeneration_, &sourceInstallationNo_,
      &targetIssuerPeriodNo_, &confirmedTransitionNo_, &contextSha256_};
  EncodableMap map;
  for (size_t i = 0; i < kNativeIssuerTargetKeys.size(); ++i) {
    map.emplace_back(EncodableValue(kNativeIssuerTargetKeys[i]),
                     EncodableValue(values[i]->toStdString()));
  }
  return EncodableValue(std::move(map));
}

// Covers all seven fields; a field added to the class has to be added here as well, or targets
// differing only in it would match.
bool NativeFiscalIssuerTarget::matches(const NativeFiscalIssuerTarget& other) const {
  return contextKey_ == other.contextKey_ && rootGeneration_ == other.rootGeneration_ &&
         sourceGeneration_ == other.sourceGeneration_ &&
         sourceInstallationNo_ == other.sourceInstallationNo_ &&
         targetIssuerPeriodNo_ == other.targetIssuerPeriodNo_ &&
         confirmedTransitionNo_ == other.confirmedTransitionNo_ &&
         contextSha256_ == other.contextSha256_;
}

NativeFiscalIssuerIdentity NativeFiscalIssuerIdentity::decode(
    const EncodableValue& value, const QString& expectedContextKey,
    const QString& expectedRootGeneration) {
  // All six keys are required in both phases; a prepared identity carries the last two as nulls.
  // That is why the lookups below can be dereferenced without a test of their own.
  requireNativeIdentityKeys(value, {"protocol", "target", "generation", "phase", "installation_no",
                                    "registration_sha256"});
  if (nativeIdentityText(value, "protocol") != QLatin1String(kNativeFiscalIssuerIdentityProtocol)) {
    requireNativeIdentityRecovery();
  }
  const QString generation = nativeIdentityUlid(value, "generation");
  const QString phase = nativeIdentityPhase(value);
  // The nested target gets its full check here and is noted by its own decoder, even if the
  // identity around it is refused afterwards.
  NativeFiscalIssuerIdentity identity(NativeFiscalIssuerTarget::decode(*value.find("target")));
  const NativeFiscalIssuerTarget& target = identity.target_;
  // The reply must belong to the caller's pairing and root, and its generation must be a new one:
  // repeating the root's or the source's generation is refused.
  if (target.contextKey() != expectedContextKey ||
      target.rootGeneration() != expectedRootGeneration || generation == target.rootGeneration() ||
      generation == target.sourceGeneration()) {
    requireNativeIdentityRecovery();
  }
  identity.generation_ = generation;
  // Must be set before isConfirmed() is asked, since that reads phase_.
  identity.phase_ = phase;
  // A confirmed identity needs both registration values, with an installation number different
  // from the source's. A prepared one must have null for both, so a half-filled reply is refused
  // in either phase and the optionals are set together or not at all.
  if (identity.isConfirmed()) {
    const QString installationNo = nativeIdentityUlid(value, "installation_no");
    if (installationNo == target.sourceInstallationNo()) requireNativeIdentityRecovery();
    identity.installationNo_ = installationNo;
    identity.registrationSha256_ = nativeIdentityDigest(value, "registration_sha256");
  } else if (!value.find("installation_no")->isNull() ||
             !value.find("registration_sha256")->isNull()) {
    requireNativeIdentityRecovery();
  }
  posNoteAcceptedMade(
      "NativeFiscalIssuerIdentity.decode", [&] { return nativeIdentityReplyBytes(value); },
      [&] {
        // The expected values accompany the reply because the outcome depends on them: the same
        // map is refused under another context key or root generation.
        return nlohmann::ordered_json{{"context_key", expectedContextKey.toStdString()},
                                      {"root_generation", expectedRootGeneration.toStdString()}};
      });
  return identity;
}

}  // namespace pos
