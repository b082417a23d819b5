/*
 * Checks the stored records that let a pairing or an activation be repeated under its first
 * idempotency key. The record tests encode an intent, damage one field at a time and expect the
 * strict decoder to refuse it with a fixed message. The store tests then run prepare and
 * setProgress on two stores over one set of secrets, where an uncertain record of either kind
 * blocks a different request of both kinds. An intent goes from prepared to uncertain to
 * completed, and a caller has to present the stored intent to move it.
 */
#include "apps/pos/features/auth/domain/pos_activation_intent.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/data/pos_activation_intent_store.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;

// Has the form the decoder asks for, 64 lower-case hex digits, without being the hash of a code
// used here.
const QString kHash = QString(64, QLatin1Char('a'));

// A valid record that the cases below copy and then damage in one place, so a refusal can be
// traced to that one change.
ordered_json pairingJson() {
  POSPairingIntent intent{"pos-pair-1", "https://api.example",           kHash, "pos-kestrin",
                          "v1",         POSActivationProgress::uncertain};
  return intent.toJson();
}

ordered_json activationJson() {
  POSActivationIntent intent{
      "pos-activate-terminal-1",      "https://api.example", "a@b.c", 0, "Bar", "Bar", "v1",
      POSActivationProgress::prepared};
  return intent.toJson();
}

// Turns JSON into the text the decoders take. The ordered type keeps keys in the order they were
// added, which the exact comparisons below depend on.
QString text(const ordered_json& value) { return QString::fromStdString(posCompactJson(value)); }

// The message of the format error a decoder raises, or "" when it reads.
template <typename Intent>
QString decodeError(const QString& stored) {
  // Catches the format error alone. An exception of another type leaves the function and fails the
  // test, so a decoder cannot pass by failing in some other way.
  try {
    (void)Intent::decode(stored);
    return QString();
  } catch (const PosFormatError& error) {
    return error.message();
  }
}

TEST(ActivationIntentRecord, StoredFormKeepsItsKeyOrderAndReadsBack) {
  // Compares the complete text, so a renamed, added or moved key fails here. Records written
  // earlier have to stay readable, and the reader accepts neither extra nor missing keys.
  EXPECT_EQ(text(pairingJson()),
            R"({"version":1,"key":"pos-pair-1","base_url":"https://api.example","code_hash":")" +
                kHash +
                R"(","device_label":"pos-kestrin","app_version":"v1","progress":"uncertain"})");
  const auto pairing = POSPairingIntent::decode(text(pairingJson()));
  EXPECT_EQ(pairing.key, "pos-pair-1");
  EXPECT_EQ(pairing.progress, POSActivationProgress::uncertain);
  EXPECT_EQ(
      text(activationJson()),
      R"({"version":1,"key":"pos-activate-terminal-1","base_url":"https://api.example","email":"a@b.c","restaurant_id":0,"terminal_name":"Bar","device_label":"Bar","app_version":"v1","progress":"prepared"})");
  EXPECT_EQ(POSActivationIntent::decode(text(activationJson())).terminalName, "Bar");
  // The code is hashed trimmed and never kept.
  EXPECT_EQ(posPairingCodeHash(" PAIR-1 "), posPairingCodeHash("PAIR-1"));
  // The well-known SHA-256 digest of abc. It fixes both the algorithm and the lower-case hex form,
  // which the check on trimming alone would not.
  EXPECT_EQ(posPairingCodeHash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ActivationIntentRecord, StrictReaderRefusesEveryBrokenForm) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the valid record in place.
    pos::test::TestFunction<void(ordered_json&)> change;
    QString error;
  };
  // Faults in a record's shape share this one message; an unknown progress word has a message of
  // its own.
  const QString record = "Pairing record";
  // The last two rows mark the limit of a field: 2048 characters still read, 2049 do not. A
  // version given as the text 1 is refused, so types are not converted.
  const std::vector<Case> pairingCases = {
      {"extra key", [](ordered_json& j) { j["extra"] = 1; }, record},
      {"missing key", [](ordered_json& j) { j.erase("app_version"); }, record},
      {"version 2", [](ordered_json& j) { j["version"] = 2; }, record},
      {"version as text", [](ordered_json& j) { j["version"] = "1"; }, record},
      {"upper-case hash", [](ordered_json& j) { j["code_hash"] = std::string(64, 'A'); }, record},
      {"short hash", [](ordered_json& j) { j["code_hash"] = "abc"; }, record},
      {"unknown progress", [](ordered_json& j) { j["progress"] = "done"; }, "Pairing progress"},
      {"empty key", [](ordered_json& j) { j["key"] = ""; }, record},
      {"number label", [](ordered_json& j) { j["device_label"] = 5; }, record},
      {"field of 2049", [](ordered_json& j) { j["app_version"] = std::string(2049, 'v'); }, record},
      {"field of 2048", [](ordered_json& j) { j["app_version"] = std::string(2048, 'v'); }, ""},
  };
  for (const auto& c : pairingCases) {
    SCOPED_TRACE(c.name);
    ordered_json j = pairingJson();
    c.change(j);
    EXPECT_EQ(decodeError<POSPairingIntent>(text(j)), c.error);
  }
  // Text that is no JSON and JSON that is no object end in the same error as a damaged record, so
  // a caller has one type to catch.
  EXPECT_EQ(decodeError<POSPairingIntent>("not json"), record);
  EXPECT_EQ(decodeError<POSPairingIntent>("[]"), record);

  const QString activation = "Activation record";
  // Restaurant 0 is a valid value and reads back, while -1 is refused. The number 2.0 is refused
  // although it is whole, because JSON holds it as a floating-point value. Progress words are
  // matched with their case, so Prepared is unknown.
  const std::vector<Case> activationCases = {
      {"restaurant -1", [](ordered_json& j) { j["restaurant_id"] = -1; }, activation},
      {"restaurant as text", [](ordered_json& j) { j["restaurant_id"] = "3"; }, activation},
      {"restaurant 2.0", [](ordered_json& j) { j["restaurant_id"] = 2.0; }, activation},
      {"restaurant 0", [](ordered_json& j) { j["restaurant_id"] = 0; }, ""},
      {"empty email", [](ordered_json& j) { j["email"] = ""; }, activation},
      {"unknown progress", [](ordered_json& j) { j["progress"] = "Prepared"; },
       "Activation progress"},
  };
  for (const auto& c : activationCases) {
    SCOPED_TRACE(c.name);
    ordered_json j = activationJson();
    c.change(j);
    EXPECT_EQ(decodeError<POSActivationIntent>(text(j)), c.error);
  }
}

TEST(ActivationIntentRecord, RecordLengthLimitIsSixteenKilocharacters) {
  // White space after the object pads the text without changing the record.
  auto withLength = [](qsizetype length) {
    // Fills up to the wanted length with blanks: a record of 250 characters would get 16134 of
    // them to reach 16384.
    QString stored = text(pairingJson());
    return stored + QString(length - stored.size(), QLatin1Char(' '));
  };
  // The JSON is equally valid in both lines, so the second can fail on length alone. The limit
  // therefore counts the whole stored text, trailing blanks included.
  EXPECT_EQ(decodeError<POSPairingIntent>(withLength(16384)), "");
  EXPECT_EQ(decodeError<POSPairingIntent>(withLength(16385)), "Pairing record");
}

// Both stores work on the same secrets because each has to see the other's unresolved record. home
// is declared first, as the two initialisers after it read home.secrets.
class IntentStores : public ::testing::Test {
 protected:
  test::SessionHome home;
  POSPairingIntentStore pairings{home.secrets};
  POSActivationIntentStore activations{home.secrets};

  // The code enters as its hash. Two calls with the same code and different keys thus describe the
  // same request, which is what the reuse test needs.
  POSPairingIntent pairing(const QString& code, const QString& key) {
    return POSPairingIntent{
        key,  "https://api.example",          posPairingCodeHash(code), "pos-kestrin",
        "v1", POSActivationProgress::prepared};
  }
  // The name serves as terminal name and device label alike, so a different name makes a different
  // request.
  POSActivationIntent activation(const QString& name, const QString& key) {
    return POSActivationIntent{key,  "https://api.example",          "a@b.c", 0, name, name,
                               "v1", POSActivationProgress::prepared};
  }
};

TEST_F(IntentStores, TheSameRequestReusesTheFirstKeyAndAnUnresolvedOneBlocksOthers) {
  EXPECT_FALSE(awaitTask(pairings.read()));
  const auto first = awaitTask(pairings.prepare(pairing("A", "k1")));
  EXPECT_EQ(first.key, "k1");
  // Uncertain means that the request may have reached the service. From here on the record must
  // not be replaced by another request.
  awaitTask(pairings.setProgress(first, POSActivationProgress::uncertain));
  // Same request, newer app version: the stored one wins, key, version and progress.
  auto again = pairing("A", "k2");
  again.appVersion = "v2";
  const auto reused = awaitTask(pairings.prepare(again));
  EXPECT_EQ(reused.key, "k1");
  EXPECT_EQ(reused.appVersion, "v1");
  EXPECT_EQ(reused.progress, POSActivationProgress::uncertain);
  // Code B has another hash, so this is a different request while k1 is unresolved. The activation
  // store refuses too, and with the pairing's exception, so the caller learns which kind is
  // pending.
  EXPECT_THROW(awaitTask(pairings.prepare(pairing("B", "k3"))), POSPairingPending);
  EXPECT_THROW(awaitTask(activations.prepare(activation("Bar", "a1"))), POSPairingPending);

  // Once resolved, a different request replaces it.
  awaitTask(pairings.setProgress(first, POSActivationProgress::completed));
  EXPECT_EQ(awaitTask(pairings.prepare(pairing("B", "k3"))).key, "k3");
  // The pairing k3 is stored but only prepared, and that does not block an activation. An
  // uncertain activation then blocks both stores in the same way.
  const auto act = awaitTask(activations.prepare(activation("Bar", "a1")));
  awaitTask(activations.setProgress(act, POSActivationProgress::uncertain));
  EXPECT_THROW(awaitTask(pairings.prepare(pairing("C", "k4"))), POSActivationPending);
  EXPECT_THROW(awaitTask(activations.prepare(activation("Patio", "a2"))), POSActivationPending);
}

TEST_F(IntentStores, ProgressMovesOnlyForTheOwnerAndCorruptEntriesAreNeverOverwritten) {
  const auto stored = awaitTask(pairings.prepare(pairing("A", "k1")));
  // The raw stored text, read past the intent store, so that the later comparisons notice any
  // rewriting at all.
  const QString before = *awaitTask(home.platformSecrets->read(kPosPairingIntentKey));
  auto otherKey = stored;
  otherKey.key = "k9";
  auto otherVersion = stored;
  otherVersion.appVersion = "v9";
  // The three differ from the owner in key, in app version and in code hash. The last two carry
  // the right key k1, so a matching key is not enough to move the progress.
  for (const auto& intruder : {otherKey, otherVersion, pairing("B", "k1")}) {
    try {
      awaitTask(pairings.setProgress(intruder, POSActivationProgress::completed));
      // Reached when setProgress did not throw. It records a failure without ending the loop, so
      // the other intruders are still tried.
      ADD_FAILURE() << "moved";
    } catch (const PosStateError& error) {
      EXPECT_EQ(error.message(), "Pairing ownership changed");
    }
  }
  EXPECT_EQ(*awaitTask(home.platformSecrets->read(kPosPairingIntentKey)), before);

  // Written past the store, which would not produce such text. Preparing a pairing reads the
  // activation record as well, and has to stop at the broken one instead of taking it for absent.
  awaitTask(home.platformSecrets->write(kPosActivationIntentKey, "{broken"));
  EXPECT_THROW(awaitTask(pairings.prepare(pairing("B", "k2"))), PosFormatError);
  EXPECT_EQ(*awaitTask(home.platformSecrets->read(kPosActivationIntentKey)), "{broken");
  // A record that would not read back is never written.
  auto tooLong = pairing("Z", "k5");
  // One character over the field limit, so the decoder would refuse this record later.
  tooLong.appVersion = QString(2049, QLatin1Char('v'));
  // Removes the broken activation first; otherwise the next exception could come from it and not
  // from the oversized field.
  awaitTask(home.platformSecrets->remove(kPosActivationIntentKey));
  EXPECT_THROW(awaitTask(pairings.prepare(tooLong)), PosFormatError);
  // The record k1 is merely prepared, so a valid request with another code would have replaced it.
  // That it is unchanged shows the new record was refused before the write.
  EXPECT_EQ(*awaitTask(home.platformSecrets->read(kPosPairingIntentKey)), before);
}

}  // namespace
}  // namespace pos
