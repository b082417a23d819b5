// The strict decoders of the native identity stores' replies, and the pairing context.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_identity_test_support.h"

namespace pos::test {
namespace {

// Runs the decoders and the pairing constructor over tables of named cases and turns each outcome
// into one text, so that acceptance ("no error") and refusal are compared the same way. A row
// mainly takes a valid map and alters one thing, which ties a failure to a single rule. After the
// tables, accepted values are read back field by field, because a table only shows that decoding
// did not raise. The tests share only constants and builders, so they do not depend on their
// order.
EncodableValue installationMap(EncodableValue version, const QString& generation,
                               const char* phase = "confirmed") {
  // The version arrives as an EncodableValue so that a row can choose its type as well as its
  // number: int32_t{1}, int64_t{1} and 1.0 are held as three different alternatives.
  return codecMap({{"version", std::move(version)},
                   {"generation", codecText(generation)},
                   {"phase", EncodableValue(phase)}});
}

TEST(NativeFiscalIdentityDecode, AcceptsExactlyTheVersionOneMap) {
  // The lower-case row needs a letter in g, here the Z: for a text of digits alone, g.toLower()
  // would equal g and be accepted.
  const QString g = ulidEnding("Z9");
  struct Case {
    const char* name;
    EncodableValue value;
    QString outcome;
  };
  // Integer 1 is accepted in both widths, since the channel codec may deliver either; a double or
  // a text of the same value is refused. The generation rows each break one ULID rule: 26
  // characters, upper case, no letter I, and a first character of at most 7, because 26 base-32
  // characters hold 130 bits and a ULID has 128. The row with 8 replaces the first character, so
  // its length stays right.
  const Case cases[] = {
      {"confirmed", installationMap(int32_t{1}, g), QStringLiteral("no error")},
      {"prepared", installationMap(int32_t{1}, g, "prepared"), QStringLiteral("no error")},
      {"a 64-bit one", installationMap(int64_t{1}, g), QStringLiteral("no error")},
      {"an extra key", codecWith(installationMap(int32_t{1}, g), "extra", EncodableValue(true)),
       kIdentityRecovery},
      {"version 2", installationMap(int32_t{2}, g), kIdentityRecovery},
      {"version 1.0", installationMap(1.0, g), kIdentityRecovery},
      {"version as text", installationMap(EncodableValue("1"), g), kIdentityRecovery},
      {"no version", codecWithout(installationMap(int32_t{1}, g), "version"), kIdentityRecovery},
      {"lower-case generation", installationMap(int32_t{1}, g.toLower()), kIdentityRecovery},
      {"25 characters", installationMap(int32_t{1}, g.left(25)), kIdentityRecovery},
      {"27 characters", installationMap(int32_t{1}, g + u'0'), kIdentityRecovery},
      {"begins with 8", installationMap(int32_t{1}, u'8' + g.mid(1)), kIdentityRecovery},
      {"a letter I", installationMap(int32_t{1}, g.left(25) + u'I'), kIdentityRecovery},
      {"phase in capitals", installationMap(int32_t{1}, g, "CONFIRMED"), kIdentityRecovery},
      {"phase null", codecWith(installationMap(int32_t{1}, g), "phase", EncodableValue()),
       kIdentityRecovery},
      {"null", EncodableValue(), kIdentityRecovery},
      {"a list", EncodableValue(EncodableList{}), kIdentityRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identityOutcome([&] { NativeFiscalIdentity::decode(c.value); }), c.outcome);
  }
  // Compares the whole value, which shows that the generation and the phase each reach their own
  // field.
  EXPECT_EQ(NativeFiscalIdentity::decode(installationMap(int32_t{1}, g, "prepared")),
            (NativeFiscalIdentity{g, QStringLiteral("prepared")}));
}

TEST(NativeFiscalIssuerTargetDecode, RequiresTheSevenTextsOfTheirForms) {
  struct Case {
    const char* name;
    EncodableValue value;
    bool accepted;
  };
  // The key set must match both ways: an added key is refused like a dropped one. The digest rows
  // separate alphabet from length: 64 capital C's have the right length but the wrong case, while
  // 63 d's have the right case but are one short. The last two rows show that a number or a null
  // does not stand in for a text.
  const Case cases[] = {
      {"the target", targetMap(), true},
      {"an eighth key", codecWith(targetMap(), "extra", EncodableValue("x")), false},
      {"no context digest", codecWithout(targetMap(), "context_sha256"), false},
      {"an upper-case context key",
       codecWith(targetMap(), "context_key", codecText(QString(64, u'C'))), false},
      {"a short context digest",
       codecWith(targetMap(), "context_sha256", codecText(QString(63, u'd'))), false},
      {"a lower-case source number",
       codecWith(targetMap(), "source_installation_no", codecText(kSourceInstallationNo.toLower())),
       false},
      {"a period number as a digest",
       codecWith(targetMap(), "target_issuer_period_no", codecText(kContextSha256)), false},
      {"a number", codecWith(targetMap(), "root_generation", EncodableValue(int32_t{1})), false},
      {"a null", codecWith(targetMap(), "confirmed_transition_no", EncodableValue()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identityOutcome([&] { NativeFiscalIssuerTarget::decode(c.value); }),
              c.accepted ? QStringLiteral("no error") : kIdentityRecovery);
  }
  const NativeFiscalIssuerTarget target = NativeFiscalIssuerTarget::decode(targetMap());
  EXPECT_EQ(target.sourceInstallationNo(), kSourceInstallationNo);
  EXPECT_EQ(target.contextSha256(), kContextSha256);
  // The channel form keeps the seven keys in their order.
  EXPECT_EQ(target.toJson(), targetMap());
  // The round trip through toJson must lose nothing that matches compares.
  EXPECT_TRUE(target.matches(NativeFiscalIssuerTarget::decode(target.toJson())));
  // Sixty-four zeros are still well-formed lower-case hex, so this target decodes and the false
  // comes from matches itself, not from a refused map.
  EXPECT_FALSE(target.matches(NativeFiscalIssuerTarget::decode(
      codecWith(targetMap(), "context_sha256", codecText(QString(64, u'0'))))));
}

TEST(NativeFiscalIssuerIdentityDecode, HoldsToTheTargetAndThePhase) {
  struct Case {
    const char* name;
    EncodableValue value;
    bool accepted;
  };
  // A prepared identity must have the installation key but no value in it: filling it in is
  // refused, and so is dropping the key. A confirmed one may not have a null digest, nor reuse the
  // source's installation number. The new generation must differ from both the source and the root
  // generation, so neither can be passed off as the issuer's own.
  const Case cases[] = {
      {"prepared", preparedIssuerMap(), true},
      {"confirmed", confirmedIssuerMap(), true},
      {"prepared with an installation number",
       codecWith(preparedIssuerMap(), "installation_no", codecText(kNewInstallationNo)), false},
      {"prepared with a digest",
       codecWith(preparedIssuerMap(), "registration_sha256", codecText(kRegistrationSha256)),
       false},
      {"prepared without the installation key",
       codecWithout(preparedIssuerMap(), "installation_no"), false},
      {"confirmed without a digest",
       codecWith(confirmedIssuerMap(), "registration_sha256", EncodableValue()), false},
      {"confirmed with the source installation number",
       codecWith(confirmedIssuerMap(), "installation_no", codecText(kSourceInstallationNo)), false},
      {"the source generation",
       codecWith(preparedIssuerMap(), "generation", codecText(kSourceGeneration)), false},
      {"the root generation",
       codecWith(preparedIssuerMap(), "generation", codecText(kRootGeneration)), false},
      {"another protocol",
       codecWith(preparedIssuerMap(), "protocol", EncodableValue("spain_android_local_issuer_v2")),
       false},
      {"a seventh key", codecWith(preparedIssuerMap(), "extra", EncodableValue()), false},
      {"another phase", codecWith(preparedIssuerMap(), "phase", EncodableValue("pending")), false},
      {"a broken target",
       codecWith(preparedIssuerMap(), "target", codecWithout(targetMap(), "context_key")), false},
      {"another pairing",
       codecWith(preparedIssuerMap(), "target",
                 codecWith(targetMap(), "context_key", codecText(QString(64, u'a')))),
       false},
      {"another root",
       codecWith(preparedIssuerMap(), "target",
                 codecWith(targetMap(), "root_generation", codecText(ulidEnding("Z1")))),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected context key and root generation come from the caller. The last two rows hold
    // targets that are well formed in themselves and fail only against these two arguments.
    EXPECT_EQ(identityOutcome([&] {
                NativeFiscalIssuerIdentity::decode(c.value, kContextKey, kRootGeneration);
              }),
              c.accepted ? QStringLiteral("no error") : kIdentityRecovery);
  }
  const NativeFiscalIssuerIdentity confirmed =
      NativeFiscalIssuerIdentity::decode(confirmedIssuerMap(), kContextKey, kRootGeneration);
  EXPECT_TRUE(confirmed.isConfirmed());
  EXPECT_EQ(confirmed.generation(), kIssuerGeneration);
  EXPECT_EQ(confirmed.installationNo(), kNewInstallationNo);
  EXPECT_EQ(confirmed.registrationSha256(), kRegistrationSha256);
  const NativeFiscalIssuerIdentity prepared =
      NativeFiscalIssuerIdentity::decode(preparedIssuerMap(), kContextKey, kRootGeneration);
  EXPECT_EQ(prepared.phase(), QStringLiteral("prepared"));
  // What is not there yet comes back as an empty optional, not as an empty text.
  EXPECT_EQ(prepared.installationNo(), std::nullopt);
  EXPECT_EQ(prepared.registrationSha256(), std::nullopt);
}

TEST(FiscalPairingContext, TakesAnOriginWrittenAsItsOwnOriginAndPositiveIds) {
  struct Case {
    const char* origin;
    qint64 restaurant;
    qint64 terminal;
    bool valid;
  };
  // The origin must already be in its normal spelling. A trailing slash, the default port 443 or a
  // capital in the host is refused although it names the same server, while 8443 stays because it
  // is not the https default. The key is a hash over this text, so two accepted spellings would
  // give one pairing two keys.
  const Case cases[] = {
      {"https://api.example.com", 7, 3, true},
      {"https://api.example.com:8443", 7, 3, true},
      {"https://api.example.com/", 7, 3, false},
      {"https://api.example.com/v2", 7, 3, false},
      {"http://api.example.com", 7, 3, false},
      {"https://user@api.example.com", 7, 3, false},
      {"https://api.example.com?terminal=3", 7, 3, false},
      {"https://api.example.com#pos", 7, 3, false},
      {"https://api.example.com:443", 7, 3, false},
      {"https://API.example.com", 7, 3, false},
      {"https://", 7, 3, false},
      {"api.example.com", 7, 3, false},
      {"", 7, 3, false},
      {"https://api.example.com", 0, 3, false},
      {"https://api.example.com", 7, 0, false},
      {"https://api.example.com", -7, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    // The id rows repeat the same origin, so the restaurant is added to the trace.
    SCOPED_TRACE(c.restaurant);
    EXPECT_EQ(raised([&] {
                FiscalPairingContext(QString::fromLatin1(c.origin), c.restaurant, c.terminal);
              }),
              c.valid ? QStringLiteral("no error")
                      : QStringLiteral("PosStateError: Current fiscal pairing unavailable"));
  }
}

TEST(FiscalPairingContext, ItsKeyIsTheFingerprintOfTheThreeValues) {
  // The expected key is a fixed literal, so a change in member order, spacing or the way the ids
  // are written shows up here. A second context with equal values must give the same key.
  const FiscalPairingContext pairing(QStringLiteral("https://api.example.com"), 7, 3);
  // SHA-256 of {"origin":"https://api.example.com","restaurant":7,"terminal":3}.
  EXPECT_EQ(pairing.key(),
            QStringLiteral("72ee2720e5bffdcc6255735dff3f8a6e1d364c809c09c39f89921b3914c51d9a"));
  EXPECT_EQ(FiscalPairingContext(QStringLiteral("https://api.example.com"), 7, 3).key(),
            pairing.key());
  // One value changes at a time from here on; a key that left out any of the three would fail one
  // of these comparisons.
  EXPECT_NE(FiscalPairingContext(QStringLiteral("https://api.example.com"), 8, 3).key(),
            pairing.key());
  EXPECT_NE(FiscalPairingContext(QStringLiteral("https://api.example.com"), 7, 4).key(),
            pairing.key());
  EXPECT_NE(FiscalPairingContext(QStringLiteral("https://pos.example.com"), 7, 3).key(),
            pairing.key());
}

}  // namespace
}  // namespace pos::test
