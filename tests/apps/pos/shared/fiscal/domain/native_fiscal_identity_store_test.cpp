// The native identity stores over the fiscal core's channel, answered by the identity double,
// and as this build makes them: without a channel.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_identity_test_support.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Method = FiscalIdentityMethod;
using Script = FiscalIdentityScript;

// Drives the installation and issuer identity stores through a messenger on which a double of the
// native side answers. A test may script the next answer, let the store call, and compare the
// decoded identity or the error text; the recorded calls show what was sent. An identity is
// prepared first and confirmed later, and the double keeps it between calls, so the order of the
// calls within a test matters. The last test gives the stores no messenger and expects them to
// fail by themselves.
NativeFiscalIssuerTarget workedTarget() { return NativeFiscalIssuerTarget::decode(targetMap()); }

// Runs a few passes of the event loop so that work already queued is delivered. It does not wait
// for a timer that is not yet due.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The messenger is declared first because the double and both stores are built with it; members
// are destroyed in reverse order, so it also outlives them.
class IdentityStores : public ::testing::Test {
 protected:
  BinaryMessenger messenger_;
  FiscalIdentityChannelDouble native_{messenger_};
  AndroidFiscalIdentityStore installation_{&messenger_};
  AndroidFiscalIssuerIdentityStore issuer_{&messenger_};

  // Leaves the prepared identity in the double, so that later reads and confirmations in the same
  // test find it.
  NativeFiscalIssuerIdentity prepared() { return awaitTask(issuer_.prepare(workedTarget())); }
};

TEST_F(IdentityStores, TheInstallationIdentityIsPreparedThenConfirmed) {
  // Before the first prepare there is no identity, and that is an empty result, not an error.
  EXPECT_EQ(awaitTask(installation_.read()), std::nullopt);
  const NativeFiscalIdentity prepared = awaitTask(installation_.prepare());
  EXPECT_TRUE(isFiscalUlid(prepared.generation));
  EXPECT_EQ(prepared.phase, QStringLiteral("prepared"));
  EXPECT_EQ(awaitTask(installation_.read()), prepared);
  const NativeFiscalIdentity confirmed = awaitTask(installation_.confirm(prepared.generation));
  EXPECT_EQ(confirmed, (NativeFiscalIdentity{prepared.generation, QStringLiteral("confirmed")}));
  // Confirming the same generation again gives the same identity and no error, so a caller may
  // repeat a confirmation.
  EXPECT_EQ(awaitTask(installation_.confirm(prepared.generation)), confirmed);  // repeatable

  // Read, prepare, read, confirm and the repeated confirm make five calls; index 3 below is the
  // first confirm.
  ASSERT_EQ(native_.calls().size(), 5u);
  EXPECT_EQ(native_.calls()[0].method, "readInstallationIdentity");
  // A method without parameters sends a null value, not an empty map.
  EXPECT_TRUE(native_.calls()[0].arguments.isNull());
  EXPECT_EQ(native_.calls()[1].method, "prepareInstallationIdentity");
  EXPECT_TRUE(native_.calls()[1].arguments.isNull());
  EXPECT_EQ(native_.calls()[3].method, "confirmInstallationIdentity");
  EXPECT_EQ(native_.calls()[3].arguments,
            codecMap({{"generation", codecText(prepared.generation)}}));
}

// Two kinds of failure are told apart: a reply that arrives but does not fit gives the recovery
// error, while a refusal or a missing handler gives a channel error that names the method.
TEST_F(IdentityStores, TheInstallationStoreRefusesEveryOtherReply) {
  const QString g = ulidEnding("Z9");
  // A well-formed reply; the read cases derive theirs from it with one key changed or added, so
  // that this key is the fault.
  const EncodableValue confirmed =
      FiscalIdentityChannelDouble::installationAnswer(g.toStdString(), "confirmed");
  struct Case {
    const char* name;
    Method method;
    Script script;
    QString outcome;
  };
  // The message codec can carry an integer with 32 or 64 bits, so version 1 is accepted in either
  // width. A real 1.0 is not, although its value is the same.
  const Case cases[] = {
      {"read: a 64-bit version", Method::readInstallationIdentity,
       Script::reply(codecWith(confirmed, "version", EncodableValue(int64_t{1}))),
       QStringLiteral("no error")},
      {"read: version 2", Method::readInstallationIdentity,
       Script::reply(codecWith(confirmed, "version", EncodableValue(int32_t{2}))),
       kIdentityRecovery},
      {"read: version 1.0", Method::readInstallationIdentity,
       Script::reply(codecWith(confirmed, "version", EncodableValue(1.0))), kIdentityRecovery},
      {"read: an extra key", Method::readInstallationIdentity,
       Script::reply(codecWith(confirmed, "slot", EncodableValue(int32_t{1}))), kIdentityRecovery},
      {"read: a text", Method::readInstallationIdentity, Script::reply(EncodableValue("none")),
       kIdentityRecovery},
      {"prepare: null", Method::prepareInstallationIdentity, Script::reply(EncodableValue()),
       kIdentityRecovery},
      {"prepare: a lower-case generation", Method::prepareInstallationIdentity,
       Script::altered([](EncodableValue& v) {
         // 26 characters as required, but with a lower-case letter, so the form of the generation
         // is what fails.
         v = codecWith(v, "generation", EncodableValue("01j00000000000000000000000"));
       }),
       kIdentityRecovery},
      {"confirm: another generation", Method::confirmInstallationIdentity,
       Script::reply(FiscalIdentityChannelDouble::installationAnswer(ulidEnding("Z8").toStdString(),
                                                                     "confirmed")),
       kIdentityRecovery},
      {"confirm: a refusal", Method::confirmInstallationIdentity, Script::error("LOCKED"),
       QStringLiteral("PosChannelError: The native fiscal identity store refused "
                      "confirmInstallationIdentity.")},
      {"read: no handler", Method::readInstallationIdentity, Script::notImplemented(),
       QStringLiteral("PosChannelError: No implementation found for method "
                      "readInstallationIdentity on channel quorvane_pos/fiscal_core")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, just before the one call that uses it.
    native_.script(c.method, c.script);
    EXPECT_EQ(identityOutcome([&] {
                switch (c.method) {
                  case Method::readInstallationIdentity:
                    awaitTask(installation_.read());
                    break;
                  case Method::prepareInstallationIdentity:
                    // Drops the identity the double may hold, so that a prepare case starts from
                    // none and does not depend on the case before it.
                    native_.installation.reset();
                    awaitTask(installation_.prepare());
                    break;
                  default:
                    // Sends the generation ending in Z9. The case with another generation answers
                    // with one ending in Z8, which is valid in itself and refused because it was
                    // not asked for.
                    awaitTask(installation_.confirm(g));
                }
              }),
              c.outcome);
  }
}

// Follows one issuer identity through its life: absent, prepared, confirmed, then confirmed once
// more. Afterwards the first call of each method is checked for what it sent.
TEST_F(IdentityStores, AnIssuerIdentityIsPreparedConfirmedAndKeptInHistory) {
  const NativeFiscalIssuerTarget target = workedTarget();
  EXPECT_EQ(awaitTask(issuer_.read(kContextKey, kRootGeneration)), std::nullopt);
  const NativeFiscalIssuerIdentity identity = prepared();
  EXPECT_TRUE(identity.target().matches(target));
  EXPECT_EQ(identity.phase(), QStringLiteral("prepared"));
  // The issuer identity gets a generation of its own, apart from the root generation that the
  // target refers to.
  EXPECT_NE(identity.generation(), kRootGeneration);
  EXPECT_EQ(awaitTask(issuer_.read(kContextKey, kRootGeneration))->generation(),
            identity.generation());
  // The history holds confirmed identities, so a prepared one that read already returns is not
  // found here yet.
  EXPECT_EQ(awaitTask(issuer_.readHistory(kContextKey, identity.generation(), kRootGeneration)),
            std::nullopt);

  const NativeFiscalIssuerIdentity confirmed =
      awaitTask(issuer_.confirm(identity, kNewInstallationNo, kRegistrationSha256));
  EXPECT_TRUE(confirmed.isConfirmed());
  EXPECT_EQ(confirmed.generation(), identity.generation());
  EXPECT_EQ(confirmed.installationNo(), kNewInstallationNo);
  const auto history =
      awaitTask(issuer_.readHistory(kContextKey, identity.generation(), kRootGeneration));
  // Stops the test if nothing came back, since the next line dereferences the result.
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->registrationSha256(), kRegistrationSha256);
  // Confirming again with the same values is a call like the first.
  EXPECT_TRUE(
      awaitTask(issuer_.confirm(confirmed, kNewInstallationNo, kRegistrationSha256)).isConfirmed());

  // Takes the first call of a method, because read, readHistory and confirm are called more than
  // once above.
  const auto sent = [this](Method method) { return native_.callsOf(method).front().arguments; };
  // The root generation given to read is not among the arguments sent; it stays on this side.
  EXPECT_EQ(sent(Method::readIssuerIdentity), codecMap({{"context_key", codecText(kContextKey)}}));
  EXPECT_EQ(sent(Method::readIssuerIdentityHistory),
            codecMap({{"context_key", codecText(kContextKey)},
                      {"generation", codecText(identity.generation())}}));
  EXPECT_EQ(sent(Method::prepareIssuerIdentity), codecMap({{"target", targetMap()}}));
  // Context key and generation come from the identity passed in, so a caller of confirm adds just
  // the installation number and the digest.
  EXPECT_EQ(sent(Method::confirmIssuerIdentity),
            codecMap({{"context_key", codecText(kContextKey)},
                      {"generation", codecText(identity.generation())},
                      {"installation_no", codecText(kNewInstallationNo)},
                      {"registration_sha256", codecText(kRegistrationSha256)}}));
}

// These replies are mostly well formed and would pass if looked at alone. The store has to hold
// them against what it asked for, and a mismatch must end in the recovery error and not in an
// identity handed to the caller.
TEST_F(IdentityStores, TheIssuerStoreRefusesRepliesThatContradictTheRequest) {
  const NativeFiscalIssuerIdentity identity = prepared();
  const std::string generation = identity.generation().toStdString();
  // Builds the native answer for a phase and a generation, with the same target as the request.
  const auto entry = [&](const char* phase, const std::string& of) {
    FiscalIssuerIdentityEntry made{targetMap(), of, phase, std::nullopt, std::nullopt};
    // A confirmed entry needs number and digest, a prepared one has neither. Without them the
    // confirmed replies would be incomplete, and the wrong generation would not be the one fault.
    // The phase is turned into a std::string because comparing the pointers would compare
    // addresses.
    if (std::string(phase) == "confirmed") {
      made.installationNo = kNewInstallationNo.toStdString();
      made.registrationSha256 = kRegistrationSha256.toStdString();
    }
    return FiscalIdentityChannelDouble::issuerAnswer(made);
  };
  struct Case {
    const char* name;
    Method method;
    Script script;
  };
  // A still prepared entry is a valid answer to read but not to readHistory or confirm, which
  // expect a confirmed one.
  const Case cases[] = {
      {"history: another generation", Method::readIssuerIdentityHistory,
       Script::reply(entry("confirmed", ulidEnding("Z4").toStdString()))},
      {"history: still prepared", Method::readIssuerIdentityHistory,
       Script::reply(entry("prepared", generation))},
      {"read: another pairing", Method::readIssuerIdentity,
       Script::reply(
           codecWith(entry("prepared", generation), "target",
                     codecWith(targetMap(), "context_key", codecText(QString(64, u'a')))))},
      {"read: another protocol", Method::readIssuerIdentity,
       Script::reply(codecWith(entry("prepared", generation), "protocol", EncodableValue("v2")))},
      {"prepare: another target", Method::prepareIssuerIdentity,
       Script::altered([](EncodableValue& v) {
         // The context key stays right and just the digest of the context differs, so the target
         // must be compared beyond its key.
         v = codecWith(v, "target",
                       codecWith(targetMap(), "context_sha256", codecText(QString(64, u'0'))));
       })},
      {"prepare: a prepared number", Method::prepareIssuerIdentity,
       Script::altered([](EncodableValue& v) {
         // An installation number belongs to the confirmed phase, so a prepared entry that carries
         // one contradicts itself.
         v = codecWith(v, "installation_no", codecText(kNewInstallationNo));
       })},
      {"confirm: still prepared", Method::confirmIssuerIdentity,
       Script::reply(entry("prepared", generation))},
      {"confirm: another generation", Method::confirmIssuerIdentity,
       Script::reply(entry("confirmed", ulidEnding("Z4").toStdString()))},
      {"confirm: another digest", Method::confirmIssuerIdentity,
       Script::altered([](EncodableValue& v) {
         // The phase, generation and number agree with the request; the digest alone is not the
         // one that was sent.
         v = codecWith(v, "registration_sha256", codecText(QString(64, u'f')));
       })},
      {"confirm: null", Method::confirmIssuerIdentity, Script::reply(EncodableValue())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    native_.script(c.method, c.script);
    EXPECT_EQ(
        identityOutcome([&] {
          switch (c.method) {
            case Method::readIssuerIdentity:
              awaitTask(issuer_.read(kContextKey, kRootGeneration));
              break;
            case Method::readIssuerIdentityHistory:
              awaitTask(issuer_.readHistory(kContextKey, identity.generation(), kRootGeneration));
              break;
            case Method::prepareIssuerIdentity:
              awaitTask(issuer_.prepare(workedTarget()));
              break;
            default:
              // The identity passed is the prepared one from the start of the test, so the cases
              // do not build on each other's results.
              awaitTask(issuer_.confirm(identity, kNewInstallationNo, kRegistrationSha256));
          }
        }),
        kIdentityRecovery);
  }
}

// Arguments of the wrong form fail before the channel is used.
TEST_F(IdentityStores, TheIssuerStoreChecksItsArgumentsBeforeSending) {
  const NativeFiscalIssuerIdentity identity = prepared();
  // Needed for the cases that confirm again: an identity already confirmed carries its number and
  // digest, and other values must be refused.
  const NativeFiscalIssuerIdentity confirmed =
      awaitTask(issuer_.confirm(identity, kNewInstallationNo, kRegistrationSha256));
  // Counted after the prepare and the confirm above, which did reach the channel.
  const size_t before = native_.calls().size();
  struct Case {
    const char* name;
    TestFunction<void()> call;
  };
  // Context keys and digests are lower-case hexadecimal and generations upper-case, so changing
  // the case is enough to break the form. The source installation number has a valid form but is
  // refused, as the new identity needs a number different from it.
  const Case cases[] = {
      {"read: a context key in capitals",
       [&] { awaitTask(issuer_.read(kContextKey.toUpper(), kRootGeneration)); }},
      {"read: a short root",
       [&] { awaitTask(issuer_.read(kContextKey, kRootGeneration.left(25))); }},
      {"history: a lower-case generation",
       [&] {
         awaitTask(
             issuer_.readHistory(kContextKey, identity.generation().toLower(), kRootGeneration));
       }},
      {"confirm: the source installation number",
       [&] { awaitTask(issuer_.confirm(identity, kSourceInstallationNo, kRegistrationSha256)); }},
      {"confirm: an installation number of 25",
       [&] {
         awaitTask(issuer_.confirm(identity, kNewInstallationNo.left(25), kRegistrationSha256));
       }},
      {"confirm: a digest in capitals",
       [&] {
         awaitTask(issuer_.confirm(identity, kNewInstallationNo, kRegistrationSha256.toUpper()));
       }},
      {"confirm again: another number",
       [&] { awaitTask(issuer_.confirm(confirmed, ulidEnding("Z3"), kRegistrationSha256)); }},
      {"confirm again: another digest",
       [&] { awaitTask(issuer_.confirm(confirmed, kNewInstallationNo, QString(64, u'f'))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identityOutcome(c.call), kIdentityRecovery);
  }
  // Lets a message that was merely queued reach the double before the calls are counted; without
  // it a late send could be missed.
  settle();
  EXPECT_EQ(native_.calls().size(), before);
}

// The store must finish with the answer whenever it comes: after a delay, or when a test lets it
// go.
TEST_F(IdentityStores, AReplyLateOrHeldIsAwaited) {
  native_.script(Method::prepareInstallationIdentity,
                 Script::generated().after(std::chrono::milliseconds(20)));
  EXPECT_EQ(awaitTask(installation_.prepare()).phase, QStringLiteral("prepared"));

  native_.script(Method::readInstallationIdentity, Script::generated().held());
  // The task is kept and not awaited yet, because waiting here would block before the reply could
  // be released.
  auto reading = installation_.read();
  settle();
  // The request has arrived and its reply is held back, so the read is really under way at this
  // point.
  EXPECT_EQ(native_.held(), 1);
  native_.release();
  // Awaiting takes the task over, hence the move. The phase is prepared because of the first half
  // of the test.
  EXPECT_EQ(awaitTask(std::move(reading))->phase, QStringLiteral("prepared"));
}

// With a null messenger the stores report that the Android identity is required, under a text of
// their own for either store.
TEST(IdentityStoresOfThisBuild, FailWithTheirTextsBeforeAnythingIsSent) {
  BinaryMessenger messenger;
  // The stores are not connected to this messenger; the double is there to show at the end that
  // nothing was sent.
  FiscalIdentityChannelDouble native(messenger);
  AndroidFiscalIdentityStore installation(nullptr);
  AndroidFiscalIssuerIdentityStore issuer(nullptr);
  // Decoded from a map, since without a channel no store can prepare an identity for the confirm
  // cases.
  const NativeFiscalIssuerIdentity identity =
      NativeFiscalIssuerIdentity::decode(preparedIssuerMap(), kContextKey, kRootGeneration);
  const QString noInstallation =
      QStringLiteral("PosUnsupportedError: Android fiscal installation identity required");
  const QString noIssuer =
      QStringLiteral("PosUnsupportedError: Android fiscal issuer identity required");
  struct Case {
    const char* name;
    TestFunction<void()> call;
    QString outcome;
  };
  // The last two cases show the order in the issuer store: arguments are checked before the
  // channel, so a malformed key gives the recovery error even here. The installation store reports
  // the missing channel also for the generation x.
  const Case cases[] = {
      {"read", [&] { awaitTask(installation.read()); }, noInstallation},
      {"prepare", [&] { awaitTask(installation.prepare()); }, noInstallation},
      {"confirm", [&] { awaitTask(installation.confirm(QStringLiteral("x"))); }, noInstallation},
      {"issuer read", [&] { awaitTask(issuer.read(kContextKey, kRootGeneration)); }, noIssuer},
      {"issuer history",
       [&] { awaitTask(issuer.readHistory(kContextKey, kIssuerGeneration, kRootGeneration)); },
       noIssuer},
      {"issuer prepare", [&] { awaitTask(issuer.prepare(workedTarget())); }, noIssuer},
      {"issuer confirm",
       [&] { awaitTask(issuer.confirm(identity, kNewInstallationNo, kRegistrationSha256)); },
       noIssuer},
      {"issuer read of a malformed key",
       [&] { awaitTask(issuer.read(QStringLiteral("key"), kRootGeneration)); }, kIdentityRecovery},
      {"issuer confirm of the source number",
       [&] { awaitTask(issuer.confirm(identity, kSourceInstallationNo, kRegistrationSha256)); },
       kIdentityRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identityOutcome(c.call), c.outcome);
  }
  settle();
  EXPECT_TRUE(native.calls().empty());
}

}  // namespace
}  // namespace pos::test
