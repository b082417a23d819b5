// Values the native identity and issuer transition tests share: identifiers of each form, the
// channel maps of a target and an issuer identity, and small edits of a channel map.
#pragma once

#include <QString>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {

// A ULID text ending in `tail`.
inline QString ulidEnding(const char* tail) {
  // A ULID has 26 characters: "01J", the padding and the tail. For "A1" that is 3 + 21 + 2. A tail
  // may have at most 23 characters.
  const QString end = QString::fromLatin1(tail);
  return QStringLiteral("01J") + QString(23 - end.size(), u'0') + end;
}

// Which identifier of a change of issuer.
inline const QString kRootGeneration = ulidEnding("A1");
// Each identifier has its own tail, so two fields that get swapped can't compare equal. The
// letters pass over I, which the ULID alphabet leaves out.
inline const QString kSourceGeneration = ulidEnding("B2");
inline const QString kSourceInstallationNo = ulidEnding("C3");
inline const QString kTargetPeriodNo = ulidEnding("D4");
inline const QString kTransitionNo = ulidEnding("E5");
inline const QString kIssuerGeneration = ulidEnding("F6");
inline const QString kNewInstallationNo = ulidEnding("G7");
inline const QString kSourcePeriodNo = ulidEnding("H8");
inline const QString kMerchantNo = ulidEnding("J9");
inline const QString kRestaurantNo = ulidEnding("K1");
inline const QString kContextKey = QString(64, u'c');
// 64 characters is the length of a SHA-256 in hex. Repeating a different digit in each value keeps
// the context key, context hash and registration hash apart.
inline const QString kContextSha256 = QString(64, u'd');
inline const QString kRegistrationSha256 = QString(64, u'e');

inline EncodableValue codecText(const QString& text) { return EncodableValue(text.toStdString()); }

// Entries keep the order given, and a key listed twice stays in the map twice.
inline EncodableValue codecMap(
    std::initializer_list<std::pair<const char*, EncodableValue>> items) {
  EncodableMap map;
  for (const auto& [key, value] : items) map.emplace_back(EncodableValue(key), value);
  return EncodableValue(std::move(map));
}

// The map with the entry of `key` set to `value` (appended when absent).
inline EncodableValue codecWith(EncodableValue value, const char* key, EncodableValue entry) {
  // The value is a copy, so the caller's map stays as it was. It must hold a map, or std::get
  // throws.
  auto& map = std::get<EncodableMap>(value);
  for (auto& [k, v] : map) {
    // Overwrites the first match in place, which keeps the entry's position, and returns at once;
    // the entry has been moved from and must not be used again.
    if (k == EncodableValue(key)) {
      v = std::move(entry);
      return value;
    }
  }
  map.emplace_back(EncodableValue(key), std::move(entry));
  return value;
}

inline EncodableValue codecWithout(EncodableValue value, const char* key) {
  auto& map = std::get<EncodableMap>(value);
  // Removes each entry with the key, and leaves the map unchanged when there is none.
  std::erase_if(map, [key](const auto& item) { return item.first == EncodableValue(key); });
  return value;
}

inline EncodableValue targetMap() {
  return codecMap({{"context_key", codecText(kContextKey)},
                   {"root_generation", codecText(kRootGeneration)},
                   {"source_generation", codecText(kSourceGeneration)},
                   {"source_installation_no", codecText(kSourceInstallationNo)},
                   {"target_issuer_period_no", codecText(kTargetPeriodNo)},
                   {"confirmed_transition_no", codecText(kTransitionNo)},
                   {"context_sha256", codecText(kContextSha256)}});
}

// Before confirmation the last two fields are present with a null value, which is a different map
// from one that lacks them; codecWithout makes that one.
inline EncodableValue preparedIssuerMap() {
  return codecMap({{"protocol", EncodableValue("spain_android_local_issuer_identity_v1")},
                   {"target", targetMap()},
                   {"generation", codecText(kIssuerGeneration)},
                   {"phase", EncodableValue("prepared")},
                   {"installation_no", EncodableValue()},
                   {"registration_sha256", EncodableValue()}});
}

// Differs from the prepared map in the phase and in the two fields that were null. All three keys
// exist already, so codecWith replaces them in place and the order of the keys stays the same.
inline EncodableValue confirmedIssuerMap() {
  EncodableValue map = codecWith(preparedIssuerMap(), "phase", EncodableValue("confirmed"));
  map = codecWith(std::move(map), "installation_no", codecText(kNewInstallationNo));
  return codecWith(std::move(map), "registration_sha256", codecText(kRegistrationSha256));
}

inline const QString kIdentityRecovery = QStringLiteral("FiscalIdentityRecoveryRequired");

// "FiscalIdentityRecoveryRequired", a PosError as "<type>: <message>", or "no error".
inline QString identityOutcome(const TestFunction<void()>& call) {
  // raised turns a PosError, or the lack of one, into text. The recovery exception passes through
  // it and is caught here; any other exception goes on to the test.
  try {
    return raised(call);
  } catch (const FiscalIdentityRecoveryRequired&) {
    return kIdentityRecovery;
  }
}

}  // namespace pos::test
