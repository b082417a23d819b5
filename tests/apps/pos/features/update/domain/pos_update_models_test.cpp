// The manifest reader for one platform and the trust rules of its URLs.
#include "apps/pos/features/update/domain/pos_update_models.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// The manifest cases mainly take one JSON document that reads cleanly, change a place in it
// through with() or without(), and pass it to read() for the parsed values or to failureOf() for
// the text of the thrown error. Both parse against kTrust, whose two hosts are the ones the sample
// URLs name, so hosts and sample URLs have to change together. The URL cases skip the JSON and
// call posIsTrustedUpdateUrl with a file suffix and a trust value. Table-driven tests stream a
// label into the expectation, so a failure names its row.
const POSUpdateTrust kTrust = POSUpdateTrust::of("Files.Example.TEST", "dl.example.test");
// 64 hex digits in lower case, the form a checksum has once read. A row below drops the first
// digit to get 63 and expects a failure.
const char kSha[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A document that reads for "android" and "linux"; each case spoils one thing.
ordered_json document() {
  // The version and build number stand only at the top level here, so a plain read depends on the
  // fallback from the platform entry to the document. Parsing anew on each call gives a case its
  // own copy to change.
  return ordered_json::parse(R"({
    "version_name": "2.3.0",
    "build_number": 118,
    "platforms": {
      "android": {
        "download_url": "https://files.example.test/pos/android/app-2.3.0-118.apk",
        "sha256": "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
        "size_bytes": 1048576
      },
      "linux": {
        "download_url": "https://dl.example.test/pos/linux/app-2.3.0-118.zip",
        "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "size_bytes": 2048
      }
    }
  })");
}

// Lets a parse error through, so a test that expects values fails with the exception instead of
// comparing a half-read manifest.
POSUpdateManifest read(const ordered_json& json, const char* platform = "android") {
  return POSUpdateManifest::fromJson(json, QString::fromLatin1(platform), kTrust);
}

// Turns a rejected document into its message so that rules can be compared as text. Another
// exception type is not caught here and fails the test by itself.
QString failureOf(const ordered_json& json, const char* platform = "android") {
  try {
    read(json, platform);
  } catch (const PosFormatError& error) {
    return error.message();
  }
  // A document that reads after all gives this marker, which matches none of the expected
  // messages, so a rule that stops rejecting shows up as a mismatch.
  return QStringLiteral("(read)");
}

// Indexing by a JSON pointer overwrites a present value and creates an absent one. That is how
// "/appcast_url", which the sample lacks, can be added at the top level.
ordered_json with(const char* pointer, const ordered_json& value) {
  ordered_json json = document();
  json[ordered_json::json_pointer(pointer)] = value;
  return json;
}

// An empty parent is the pointer to the whole document, so without("", "platforms") removes a
// top-level key. Erasing a key that is not there does nothing, and the case would then end in
// "(read)".
ordered_json without(const char* parent, const char* key) {
  ordered_json json = document();
  json[ordered_json::json_pointer(parent)].erase(key);
  return json;
}

TEST(UpdateManifest, ReadsAPlatformEntryWithTopLevelFallbacks) {
  const POSUpdateManifest manifest = read(document());
  EXPECT_EQ(manifest.versionName, "2.3.0");
  EXPECT_EQ(manifest.buildNumber, 118);
  // Absent optional fields read as 0, false and an empty text; they do not make the manifest fail.
  EXPECT_EQ(manifest.minSupportedBuildNumber, 0);
  EXPECT_FALSE(manifest.required);
  EXPECT_EQ(manifest.notes, "");
  EXPECT_EQ(manifest.artifact.buildNumber, 118);
  EXPECT_EQ(manifest.artifact.downloadUrl.toString(),
            "https://files.example.test/pos/android/app-2.3.0-118.apk");
  EXPECT_EQ(manifest.artifact.sha256, kSha);  // upper-case digits lower-cased
  EXPECT_EQ(manifest.artifact.sizeBytes, 1048576);
  EXPECT_FALSE(manifest.artifact.appcastUrl.has_value());
  EXPECT_EQ(manifest.artifact.fileName(), "app-2.3.0-118.apk");

  // A top-level package serves an entry that only names its version.
  const ordered_json shared = ordered_json::parse(R"({
    "download_url": "https://dl.example.test/pos/linux/app-9.zip",
    "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
    "size_bytes": 5, "notes": "top", "min_supported_build": "40",
    "platforms": {"linux": {"version_name": " 9.0.0 ", "build_number": 9, "notes": "entry"}}
  })");
  // The linux entry has no URL, checksum or size, so these come from the top level, while its own
  // notes win over "top". The spaces around 9.0.0 are trimmed, and the minimum build given as the
  // text "40" reads as the number 40.
  const POSUpdateManifest linux = read(shared, "linux");
  EXPECT_EQ(linux.versionName, "9.0.0");
  EXPECT_EQ(linux.artifact.sizeBytes, 5);
  EXPECT_EQ(linux.notes, "entry");
  EXPECT_EQ(linux.minSupportedBuildNumber, 40);
}

// A positive build in the entry wins, whether number or text, and 118.9 is cut to 118. A text may
// itself be a version: "2.3.0+77" gives 77. With no build or a 0, the version name supplies it,
// after a plus or as the fourth dotted part, so 0 with "2.3.0+5" gives 5. Five dotted parts, as in
// "1.2.3.4.5", give no build number.
TEST(UpdateManifest, BuildNumbersComeFromNumbersTextsOrTheVersionName) {
  const struct {
    ordered_json entryBuild;  // null: none in the entry
    const char* versionName;
    qint64 expected;  // 0: "Invalid update version"
  } cases[] = {
      {118, "2.3.0", 118},         {" 118 ", "2.3.0", 118},
      {118.9, "2.3.0", 118},       {nullptr, "2.3.0+118", 118},
      {nullptr, "2.3.0.118", 118}, {"2.3.0+77", "2.3.0", 77},
      {0, "2.3.0+5", 5},           {-3, "2.3.0", 0},
      {"abc", "2.3.0", 0},         {nullptr, "2.3.0", 0},
      {nullptr, "2.3.0+", 0},      {nullptr, "1.2.3.4.5", 0},
  };
  for (const auto& c : cases) {
    ordered_json json = document();
    // The top-level 118 has to go, or it would serve the rows whose entry has no build and hide
    // what the version name yields.
    json.erase("build_number");
    json["version_name"] = c.versionName;
    // A null row leaves the key out altogether; it does not write a JSON null into the entry.
    if (!c.entryBuild.is_null()) json["platforms"]["android"]["build_number"] = c.entryBuild;
    const std::string label = c.entryBuild.dump() + " " + c.versionName;
    if (c.expected == 0) {
      EXPECT_EQ(failureOf(json), "Invalid update version") << label;
    } else {
      EXPECT_EQ(read(json).buildNumber, c.expected) << label;
    }
  }
}

// A row spoils one field and leaves the rest readable, so the message can come from that rule
// alone. The alias rows keep an accepted host and suffix, which sets the alias text apart from
// "Untrusted update URL"; "latest.zip" is caught as a folder name too, not just as the last
// segment.
TEST(UpdateManifest, EachRuleFailsWithItsText) {
  const struct {
    const char* name;
    ordered_json json;
    const char* expected;
    // Rows that leave this out read the android entry. The accepted suffix depends on the
    // platform, so an .apk URL that android could take fails for linux.
    const char* platform = "android";
  } cases[] = {
      {"no platforms", without("", "platforms"), "Missing platform update metadata"},
      {"platforms a list", with("/platforms", ordered_json::array()),
       "Missing platform update metadata"},
      {"no entry", without("/platforms", "android"), "Missing platform update metadata"},
      {"entry a text", with("/platforms/android", "x"), "Missing platform update metadata"},
      {"no version", without("", "version_name"), "Invalid update version"},
      {"blank version", with("/version_name", "  "), "Invalid update version"},
      {"no checksum", without("/platforms/android", "sha256"), "Invalid update checksum"},
      {"short checksum", with("/platforms/android/sha256", std::string(kSha).substr(1)),
       "Invalid update checksum"},
      {"not hex", with("/platforms/android/sha256", std::string(63, 'a') + "g"),
       "Invalid update checksum"},
      {"no size", without("/platforms/android", "size_bytes"), "Invalid update size"},
      {"size 0", with("/platforms/android/size_bytes", 0), "Invalid update size"},
      {"size negative", with("/platforms/android/size_bytes", -1), "Invalid update size"},
      {"size over 300 MiB", with("/platforms/android/size_bytes", 314572801),
       "Invalid update size"},
      {"appcast not xml",
       with("/platforms/android/appcast_url", "https://files.example.test/pos/mac/feed.json"),
       "Untrusted update URL"},
      {"alias",
       with("/platforms/android/download_url", "https://files.example.test/pos/android/latest.apk"),
       "Mutable update aliases are not installable"},
      {"alias zip",
       with("/platforms/linux/download_url", "https://files.example.test/pos/latest.zip/app.zip"),
       "Mutable update aliases are not installable", "linux"},
      {"apk for linux",
       with("/platforms/linux/download_url", "https://files.example.test/pos/linux/app.apk"),
       "Untrusted update URL", "linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.json, c.platform), c.expected) << c.name;
}

// The document breaks two rules at once, and the message tells which ran first. If the version
// were read before the URL, the text would be "Invalid update version".
TEST(UpdateManifest, TheUrlIsCheckedBeforeTheVersion) {
  ordered_json json = with("/platforms/android/download_url", "https://evil.test/pos/a.apk");
  json.erase("version_name");
  json.erase("build_number");
  EXPECT_EQ(failureOf(json), "Untrusted update URL");
}

// The limit is inclusive: 300 * 1024 * 1024 = 314572800 passes, and the table above rejects one
// byte more. A size written as text is converted like a number.
TEST(UpdateManifest, SizesUpTo300MiBPass) {
  EXPECT_EQ(read(with("/platforms/android/size_bytes", 314572800)).artifact.sizeBytes, 314572800);
  EXPECT_EQ(read(with("/platforms/android/size_bytes", "12")).artifact.sizeBytes, 12);
}

// Unlike the download URL, checksum and size, the appcast has no top-level fallback: the same feed
// is ignored there and read inside the entry.
TEST(UpdateManifest, AppcastIsReadFromTheEntryOnly) {
  const char* feed = "https://files.example.test/pos/macos/appcast.xml";
  EXPECT_FALSE(read(with("/appcast_url", feed)).artifact.appcastUrl.has_value());
  const auto appcast = read(with("/platforms/android/appcast_url", feed)).artifact.appcastUrl;
  ASSERT_TRUE(appcast.has_value());
  EXPECT_EQ(appcast->toString(), feed);
}

// One raised flag out of the three keys is enough. Texts are compared without outer spaces or
// case, and a number counts when it is not zero, so 0.5 requires the update. The text "2" is not
// among the accepted words and does not count, although the number 1 does.
TEST(UpdateManifest, FlagsMakeTheUpdateRequired) {
  const struct {
    const char* key;
    ordered_json value;
    bool required;
  } cases[] = {
      {"force_update", "YES", true},  {"force_update", " Yes ", true},
      {"mandatory", 1, true},         {"mandatory", 0.5, true},
      {"required", "required", true}, {"required", "Mandatory", true},
      {"required", true, true},       {"force_update", "no", false},
      {"mandatory", 0, false},        {"required", false, false},
      {"required", nullptr, false},   {"force_update", "2", false},
  };
  for (const auto& c : cases) {
    ordered_json json = document();
    json[c.key] = c.value;
    EXPECT_EQ(read(json).required, c.required) << c.key << " " << c.value.dump();
  }
  EXPECT_FALSE(read(document()).required);
}

TEST(UpdateTrust, OnlyHttpsUrlsOfTheTwoHostsUnderPosPass) {
  const struct {
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://files.example.test/pos/android/app.apk", true},
      {"https://DL.EXAMPLE.TEST/pos/android/app.apk", true},
      {"https://files.example.test:443/pos/android/app.APK", true},
      {"https://files.example.test/pos/android/app.apk?sig=1", true},
      {"http://files.example.test/pos/android/app.apk", false},
      {"ftp://files.example.test/pos/android/app.apk", false},
      {"https://other.example.test/pos/android/app.apk", false},
      {"https://files.example.test.evil.test/pos/android/app.apk", false},
      {"https://user@files.example.test/pos/android/app.apk", false},
      {"https://@files.example.test/pos/android/app.apk", false},
      {"https://files.example.test:8443/pos/android/app.apk", false},
      {"https://files.example.test/downloads/app.apk", false},
      {"https://files.example.test/POS/android/app.apk", false},
      {"https://files.example.test/pos/../android/app.apk", false},
      {"https://files.example.test/pos/./app.apk", false},
      {"https://files.example.test/pos/%2e%2e/app.apk", false},
      {"https://files.example.test/pos/android/app.zip", false},
      {"https://files.example.test/pos/android/app.apk.txt", false},
      {"https://files.example.test/pos/a b.apk", false},
      {"/pos/android/app.apk", false},
      {"", false},
  };
  // The suffix is fixed to .apk, so the .zip row is refused for its ending alone, with host and
  // path in order.
  for (const auto& c : cases)
    EXPECT_EQ(posIsTrustedUpdateUrl(QString::fromUtf8(c.url), ".apk", kTrust), c.trusted) << c.url;
}

// The host given to of() is stored lower-cased in its ASCII form, and the URL's host is brought to
// the same form, so the Unicode and the xn-- spelling of one name both match.
TEST(UpdateTrust, HostsAreComparedInAceForm) {
  const POSUpdateTrust trust = POSUpdateTrust::of("Bücher.example", "dl.example.test");
  EXPECT_EQ(trust.fileHost, "xn--bcher-kva.example");
  EXPECT_TRUE(posIsTrustedUpdateUrl("https://xn--bcher-kva.example/pos/a.zip", ".zip", trust));
  EXPECT_TRUE(
      posIsTrustedUpdateUrl(QString::fromUtf8("https://BÜCHER.example/pos/a.zip"), ".zip", trust));
}

// A named port replaces the default one: with 8443 set, the same URL without a port is refused.
// The origin text carries the port only where it differs from the https default.
TEST(UpdateTrust, AnotherPortIsTrustedOnlyWhereTheTrustNamesIt) {
  const POSUpdateTrust local = POSUpdateTrust::of("127.0.0.1", "127.0.0.1", 8443);
  EXPECT_TRUE(posIsTrustedUpdateUrl("https://127.0.0.1:8443/pos/a.zip", ".zip", local));
  EXPECT_FALSE(posIsTrustedUpdateUrl("https://127.0.0.1/pos/a.zip", ".zip", local));
  EXPECT_EQ(local.fileOrigin(), "https://127.0.0.1:8443");
  EXPECT_EQ(kTrust.fileOrigin(), "https://files.example.test");
}

// Percent codes are decoded as UTF-8, so %C3%A9 becomes é. A URL without a last segment, with or
// without the closing slash, gives a fixed name instead of an empty one.
TEST(UpdateArtifact, FileNameIsTheDecodedLastSegment) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://h.test/pos/linux/app-1.zip", "app-1.zip"},
      {"https://h.test/pos/linux/my%20app%C3%A9.zip", "my appé.zip"},
      {"https://h.test/", "quorvane-pos-update"},
      {"https://h.test", "quorvane-pos-update"},
  };
  for (const auto& c : cases) {
    POSUpdateArtifact artifact;
    artifact.downloadUrl = QUrl(QString::fromUtf8(c.url));
    EXPECT_EQ(artifact.fileName(), QString::fromUtf8(c.name)) << c.url;
  }
}

TEST(UpdatePlatformKey, EachPlatformHasItsKey) {
  EXPECT_EQ(posUpdatePlatformKey(POSRuntimePlatform::android), "android");
  EXPECT_EQ(posUpdatePlatformKey(POSRuntimePlatform::ios), "ios");
  EXPECT_EQ(posUpdatePlatformKey(POSRuntimePlatform::windows), "windows");
  EXPECT_EQ(posUpdatePlatformKey(POSRuntimePlatform::macos), "macos");
  EXPECT_EQ(posUpdatePlatformKey(POSRuntimePlatform::linux), "linux");
  // Platforms without an entry in the manifest give an empty key, not an error.
  EXPECT_EQ(posUpdatePlatformKey(POSRuntimePlatform::web), "");
  EXPECT_EQ(posUpdatePlatformKey(POSRuntimePlatform::unknown), "");
  // This holds only where the tests run on Linux, since it asks for the platform of the running
  // machine.
  EXPECT_EQ(posUpdatePlatformKey(POSDeviceCapabilities::currentPlatform()), "linux");
}

}  // namespace
}  // namespace pos
