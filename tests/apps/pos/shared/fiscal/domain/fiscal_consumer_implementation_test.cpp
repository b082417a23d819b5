// The consumer implementation gate: the default serves only the test environment, production
// needs the reviewed release the build names, and the shipped build names none.
#include <QFile>
#include <cstring>
#include <functional>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/fiscal/fiscal_core_double_consumer.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Three refusals for three questions: whether the environment is served at all, whether the
// offline protocol asked for is supported there, and whether a reported identity may become a
// production implementation.
const QString kConsumerNoEnvironment =
    QStringLiteral("PosStateError: Fiscal implementation does not support this environment");
const QString kConsumerLacksPurpose =
    QStringLiteral("PosStateError: Native fiscal implementation lacks the exact purpose");
const QString kConsumerUnavailable =
    QStringLiteral("PosStateError: Reviewed Android fiscal implementation unavailable");
// The version the build settings expect, and the one the double reports until a test gives it
// another identity.
const QString kConsumerVersion1 = QStringLiteral("es-android-offline-implementation.v1");

LocalFiscalScope consumerScopeIn(const char* environment,
                                 const char* origin = "https://api.example.test") {
  // The identifiers are fixed, so a case can differ only in the environment and the origin. The
  // default origin uses https because a scope with an http one is refused.
  return LocalFiscalScope(QString::fromLatin1(origin), QStringLiteral("M1"), QStringLiteral("R1"),
                          QStringLiteral("T1"), QStringLiteral("G1"), QStringLiteral("I1"),
                          QStringLiteral("B12345678"), QString::fromLatin1(environment));
}

// Settings naming the double's release as reviewed: what a reviewed build would carry.
FiscalConsumerBuildSettings consumerReviewedSettings() {
  // Digest first, then version. The cases further down fill the same two members in this order
  // when they spell the settings out.
  return {fiscalDoubleReleaseDigest(), kConsumerVersion1};
}

FiscalConsumerIdentity consumerIdentityOf(QString version, QString digest, bool trusted, bool debug,
                                          QString buildType) {
  // Protocol support is always the current set here, which leaves the other five facts of the
  // identity for the cases to vary.
  return FiscalConsumerIdentity(std::move(version), FiscalOfflineProtocolSupport::current(),
                                std::move(digest), trusted, debug, std::move(buildType));
}

TEST(FiscalConsumerImplementation, TheDefaultServesTheTestEnvironmentOnly) {
  const FiscalConsumerImplementation& standard =
      FiscalConsumerImplementation::defaultImplementation();
  // Comparing addresses shows that repeated calls return one shared object and not equal copies.
  EXPECT_EQ(&standard, &FiscalConsumerImplementation::defaultImplementation());
  // The default carries neither a reviewed digest nor protocols of its own. An implementation made
  // for production has both.
  EXPECT_FALSE(standard.reviewedReleaseDigest());
  EXPECT_FALSE(standard.offlineProtocols());
  struct Case {
    const char* name;
    // The calls capture the local reference by reference, so they may only run while this test
    // body is active, as the loop below does.
    TestFunction<void()> call;
    QString expected;
  };
  // The environment must be spelled exactly test; Test with a capital is refused like any unknown
  // name. An http origin gives the scope message in both environments, so in production it hides
  // the environment refusal that would otherwise come.
  const Case cases[] = {
      {"a test scope", [&] { standard.requireScope(consumerScopeIn("test")); },
       QStringLiteral("no error")},
      {"a production scope", [&] { standard.requireScope(consumerScopeIn("production")); },
       kConsumerNoEnvironment},
      // The scope's own check comes before its environment.
      {"an http origin in test",
       [&] { standard.requireScope(consumerScopeIn("test", "http://a.test")); },
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      {"an http origin in production",
       [&] { standard.requireScope(consumerScopeIn("production", "http://a.test")); },
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      {"the environment test", [&] { standard.requireEnvironment(QStringLiteral("test")); },
       QStringLiteral("no error")},
      {"the environment production",
       [&] { standard.requireEnvironment(QStringLiteral("production")); }, kConsumerNoEnvironment},
      {"the environment Test", [&] { standard.requireEnvironment(QStringLiteral("Test")); },
       kConsumerNoEnvironment},
      {"another environment", [&] { standard.requireEnvironment(QStringLiteral("staging")); },
       kConsumerNoEnvironment},
      {"cash refund v2 in test",
       [&] {
         // Version 2 is the tag that passes. The same scope with version 1 below is refused, so
         // the whole tag counts, its version included.
         standard.requireOfflineProtocol(consumerScopeIn("test"),
                                         QStringLiteral("offline-original-cash-refund.v2"));
       },
       QStringLiteral("no error")},
      {"cash refund v1 in test",
       [&] {
         standard.requireOfflineProtocol(consumerScopeIn("test"),
                                         QStringLiteral("offline-original-cash-refund.v1"));
       },
       kConsumerLacksPurpose},
      {"a version tag that is no offline protocol",
       [&] {
         // Shaped like the others, but not among the offline protocol tags, and therefore refused
         // even in the test environment.
         standard.requireOfflineProtocol(consumerScopeIn("test"),
                                         QStringLiteral("offline-cloud-handover.v3"));
       },
       kConsumerLacksPurpose},
      {"cash refund v2 in production",
       [&] {
         // This tag passes in the test environment, so here the environment is the ground for
         // refusal. It is reported ahead of the lacking protocol support.
         standard.requireOfflineProtocol(consumerScopeIn("production"),
                                         QStringLiteral("offline-original-cash-refund.v2"));
       },
       kConsumerNoEnvironment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised(c.call), c.expected);
  }
  // Every one of the six tags passes in test.
  for (const FiscalOfflineProtocolHeader& protocol : kFiscalOfflineProtocolHeaders) {
    EXPECT_EQ(
        raised([&] { standard.requireOfflineProtocol(consumerScopeIn("test"), protocol.tag); }),
        QStringLiteral("no error"));
  }
}

TEST(FiscalConsumerImplementation, ProductionNeedsTheReviewedReleaseInEveryRespect) {
  const QString digest = fiscalDoubleReleaseDigest();
  // A build may expect this version as well as the first, provided the identity reports the same
  // one. The v4 in the cases is refused even when both sides agree on it.
  const QString v2 = QStringLiteral("es-android-offline-implementation.v2");
  const QString release = QStringLiteral("release");
  struct Case {
    const char* name;
    FiscalConsumerBuildSettings settings;
    FiscalConsumerIdentity identity;
    QString expected;
  };
  // Where a build setting is itself bad, the identity repeats it: a digest in capitals, or cut to
  // 63 digits, stands on both sides. Comparing the two would then pass, so the refusal must come
  // from the check on the setting. The remaining cases keep good settings and spoil one fact of
  // the identity, such as the debug flag or a build type of Release with a capital.
  const Case cases[] = {
      {"the reviewed release", consumerReviewedSettings(),
       consumerIdentityOf(kConsumerVersion1, digest, true, false, release),
       QStringLiteral("no error")},
      {"a reviewed second version",
       {digest, v2},
       consumerIdentityOf(v2, digest, true, false, release),
       QStringLiteral("no error")},
      {"no reviewed release in the build",
       {QString(), kConsumerVersion1},
       consumerIdentityOf(kConsumerVersion1, QString(), true, false, release),
       kConsumerUnavailable},
      {"a build digest in capitals",
       {digest.toUpper(), kConsumerVersion1},
       consumerIdentityOf(kConsumerVersion1, digest.toUpper(), true, false, release),
       kConsumerUnavailable},
      {"a build digest one digit short",
       {digest.left(63), kConsumerVersion1},
       consumerIdentityOf(kConsumerVersion1, digest.left(63), true, false, release),
       kConsumerUnavailable},
      {"another release", consumerReviewedSettings(),
       consumerIdentityOf(kConsumerVersion1, fiscalSha256Hex("other"), true, false, release),
       kConsumerUnavailable},
      {"an unknown build version",
       {digest, QStringLiteral("es-android-offline-implementation.v4")},
       consumerIdentityOf(QStringLiteral("es-android-offline-implementation.v4"), digest, true,
                          false, release),
       kConsumerUnavailable},
      {"another implementation version", consumerReviewedSettings(),
       consumerIdentityOf(v2, digest, true, false, release), kConsumerUnavailable},
      {"an untrusted build", consumerReviewedSettings(),
       consumerIdentityOf(kConsumerVersion1, digest, false, false, release), kConsumerUnavailable},
      {"a debug build", consumerReviewedSettings(),
       consumerIdentityOf(kConsumerVersion1, digest, true, true, release), kConsumerUnavailable},
      {"a profile build", consumerReviewedSettings(),
       consumerIdentityOf(kConsumerVersion1, digest, true, false, QStringLiteral("profile")),
       kConsumerUnavailable},
      {"a Release build", consumerReviewedSettings(),
       consumerIdentityOf(kConsumerVersion1, digest, true, false, QStringLiteral("Release")),
       kConsumerUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every refusal has the same message, so the result does not reveal which requirement failed.
    // The case name is what tells them apart in a failure.
    EXPECT_EQ(raised([&] { FiscalConsumerImplementation::forProduction(c.identity, c.settings); }),
              c.expected);
  }
}

TEST(FiscalConsumerImplementation, AReviewedImplementationRunsOnlyTheProtocolsItSupports) {
  // Supports a single protocol, so that a known tag outside its list can be told from an unknown
  // one. The two adjacent string literals join into the one tag offline-original-cash-refund.v2.
  const FiscalConsumerImplementation reviewed = FiscalConsumerImplementation::forProduction(
      FiscalConsumerIdentity(kConsumerVersion1,
                             FiscalOfflineProtocolSupport::fromJson(
                                 Json{{"version", 1},
                                      {"protocols", Json::array({"offline-original-cash-"
                                                                 "refund.v2"})}}),
                             fiscalDoubleReleaseDigest(), true, false, QStringLiteral("release")),
      consumerReviewedSettings());
  EXPECT_EQ(reviewed.reviewedReleaseDigest(), fiscalDoubleReleaseDigest());
  // The optional is dereferenced in the next check, so the test has to stop here if it is empty.
  ASSERT_TRUE(reviewed.offlineProtocols());
  EXPECT_EQ(reviewed.offlineProtocols()->protocols(),
            QStringList{QStringLiteral("offline-original-cash-refund.v2")});
  struct Case {
    const char* environment;
    const char* tag;
    QString expected;
  };
  // In production the tag must be on the implementation's own list, which leaves out the
  // prepayment tag. In the test environment that same tag passes because it is a known one. The
  // refund v1 tag is refused in both, as it is not known at all.
  const Case cases[] = {
      {"production", "offline-original-cash-refund.v2", QStringLiteral("no error")},
      {"production", "offline-original-cash-prepayment.v1", kConsumerLacksPurpose},
      {"production", "offline-original-cash-refund.v1", kConsumerLacksPurpose},
      // The test environment needs no support of the implementation's own.
      {"test", "offline-original-cash-prepayment.v1", QStringLiteral("no error")},
      {"test", "offline-original-cash-refund.v1", kConsumerLacksPurpose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + " " + c.tag);
    EXPECT_EQ(raised([&] {
                reviewed.requireOfflineProtocol(consumerScopeIn(c.environment),
                                                QString::fromLatin1(c.tag));
              }),
              c.expected);
  }
  EXPECT_EQ(raised([&] { reviewed.requireScope(consumerScopeIn("production")); }),
            QStringLiteral("no error"));
  // A reviewed release adds production and nothing further: an environment of another name is
  // still refused.
  EXPECT_EQ(raised([&] { reviewed.requireEnvironment(QStringLiteral("staging")); }),
            kConsumerNoEnvironment);
}

TEST(FiscalConsumerImplementation, TheDoublesReleaseIsRefusedUnderThisBuildsSettings) {
  // The settings built into this program, unlike the ones made up by consumerReviewedSettings.
  const FiscalConsumerBuildSettings compiled = FiscalConsumerBuildSettings::compiled();
  EXPECT_EQ(compiled.reviewedReleaseDigest, QString());
  EXPECT_EQ(compiled.expectedImplementationVersion, kConsumerVersion1);

  FiscalCoreDouble core;
  // The read returns a task, and awaitTask waits for its result. This is the first of the three
  // calls counted at the end.
  const FiscalConsumerIdentity reported = awaitTask(core.readOfflineConsumerIdentity());
  EXPECT_EQ(reported.implementationVersion(), kConsumerVersion1);
  EXPECT_EQ(reported.buildType(), QStringLiteral("release"));
  EXPECT_TRUE(reported.trustedBuild());
  EXPECT_FALSE(reported.debugBuild());
  // Called without settings, so the compiled ones apply. The second call passes the same identity
  // with reviewed settings and succeeds, which puts the difference down to the settings alone.
  EXPECT_EQ(raised([&] { FiscalConsumerImplementation::forProduction(reported); }),
            kConsumerUnavailable);
  // Only the missing reviewed release stands in the way.
  EXPECT_EQ(raised([&] {
              FiscalConsumerImplementation::forProduction(reported, consumerReviewedSettings());
            }),
            QStringLiteral("no error"));

  // A scripted identity, then a canned one for a single call.
  core.consumerIdentity = consumerIdentityOf(kConsumerVersion1, fiscalDoubleReleaseDigest(), true,
                                             true, QStringLiteral("debug"));
  // The canned answer goes ahead of the identity set just above, but for one call only. The first
  // read below gives version v3, and the second falls back to the debug identity.
  core.script(FiscalCoreOp::readOfflineConsumerIdentity,
              FiscalCoreScript::canned(FiscalCoreScript::Value(
                  consumerIdentityOf(QStringLiteral("es-android-offline-implementation.v3"),
                                     QString(), false, false, QStringLiteral("release")))));
  EXPECT_EQ(awaitTask(core.readOfflineConsumerIdentity()).implementationVersion(),
            QStringLiteral("es-android-offline-implementation.v3"));
  EXPECT_TRUE(awaitTask(core.readOfflineConsumerIdentity()).debugBuild());
  // One read at the start and two after the script make three. The canned one is recorded like the
  // others.
  EXPECT_EQ(core.callsOf(FiscalCoreOp::readOfflineConsumerIdentity).size(), 3u);
}

// The value after a setting's name in the shipped library: up to the string's end.
std::optional<QByteArray> shippedConsumerSetting(const QByteArray& library, const char* name) {
  // The name is given with its equals sign, so the value begins right after the match. For bytes
  // such as name=abc followed by a zero byte, the result is abc.
  const qsizetype at = library.indexOf(name);
  // An empty optional means that the setting could not be read for certain, which is different
  // from a setting found with an empty value.
  if (at < 0) return std::nullopt;
  const qsizetype start = at + qsizetype(std::strlen(name));
  // String constants in the library end with a zero byte, which is where the value stops. Without
  // one after the name there is no value to return.
  const qsizetype end = library.indexOf('\0', start);
  // The second search starts behind the first match. Finding the name again means that two values
  // might disagree, so neither is reported.
  if (end < 0 || library.indexOf(name, start) >= 0) return std::nullopt;  // one copy only
  return library.mid(start, end - start);
}

TEST(FiscalConsumerImplementation, TheShippedLibraryNamesNoReviewedRelease) {
  QFile file(QStringLiteral(QUORVANE_BUNDLE_DATA_DIR "/libapp.so"));
  // Stops the test if the file cannot be opened, and prints its path. Reading on would search
  // empty data and report missing settings instead of the real cause.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  const QByteArray library = file.readAll();
  // An empty optional never equals a contained value, so this passes only if the name is in the
  // library exactly once with nothing after it. A library that lost the setting altogether fails
  // here.
  EXPECT_EQ(shippedConsumerSetting(library, "quorvane.fiscal.reviewed_release_digest="),
            QByteArray());
  // Ties the library to the settings compiled into this test program: both must name the same
  // implementation version, or the checks above would describe a different build from the one
  // shipped.
  EXPECT_EQ(shippedConsumerSetting(library, "quorvane.fiscal.expected_implementation="),
            FiscalConsumerBuildSettings::compiled().expectedImplementationVersion.toUtf8());
}

}  // namespace
}  // namespace pos::test
