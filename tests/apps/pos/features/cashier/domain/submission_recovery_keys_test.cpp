/*
 * Pins the exact text behind the keys that tie a stored submission to its sender: two fixed tags,
 * the origin taken from a URL, and SHA-256 hashes over JSON arrays. Expected hashes are recomputed
 * from literal JSON, so a change in element order, quoting or number format fails here.
 */
#include "apps/pos/features/cashier/domain/submission_recovery_keys.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <cstring>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

QString hexSha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(SubmissionRecoveryKeys, TagsStayAsStoredRecordsNeedThem) {
  EXPECT_STREQ(kSubmissionRecoveryTag, "quorvane.sub.rec.v1");
  EXPECT_EQ(std::strlen(kSubmissionRecoveryTag), 19u);
  EXPECT_STREQ(kSubmissionRecoveryOwnerTag, "quorvane.sub.owner.v1");
  EXPECT_EQ(std::strlen(kSubmissionRecoveryOwnerTag), 21u);
}

TEST(SubmissionRecoveryKeys, OriginIsTheAsciiSerialization) {
  // Scheme and host come out in lower case, a default port (443 or 80) is dropped while 8080
  // stays, and a non-ASCII host becomes punycode. Text that is no URL gives an empty origin.
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://api.example.com/v2/pos", "https://api.example.com"},
      {"HTTPS://API.Example.com:443/", "https://api.example.com"},
      {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080"},
      {"http://localhost:80", "http://localhost"},
      {"https://bücher.example:8443", "https://xn--bcher-kva.example:8443"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(submissionRecoveryOrigin(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.origin))
        << c.url;
  }
}

TEST(SubmissionRecoveryKeys, ScopeKeyHashesOriginRestaurantAndTerminalText) {
  EXPECT_EQ(submissionRecoveryScopeKey("https://api.example.com", 7, "12"),
            hexSha256(R"(["https://api.example.com",7,"12"])"));
  // Restaurant 0 is refused, and so is a terminal text that is zero, not a number, empty or
  // negative.
  for (const auto& [restaurant, terminal] : std::vector<std::pair<int64_t, QString>>{
           {0, "12"}, {7, "0"}, {7, "x1"}, {7, ""}, {7, "-3"}}) {
    try {
      submissionRecoveryScopeKey("https://a", restaurant, terminal);
      // Reached only when the call returns, so a missing exception fails the test.
      ADD_FAILURE() << restaurant << " " << terminal.toStdString();
    } catch (const PosStateError& error) {
      EXPECT_EQ(error.message(), "Original submission terminal scope unavailable");
    }
  }
}

TEST(SubmissionRecoveryKeys, OwnerHashFollowsIdentityButNotTheSessionToken) {
  const QString owner = submissionRecoveryOwnerHash("https://a", 7, 12, "token", 40);
  // The token goes in as its own hex digest, and the terminal is a bare 12 here but the string
  // "12" in the scope key.
  EXPECT_EQ(owner, hexSha256(QByteArray(R"(["quorvane.sub.owner.v1","https://a",7,12,")") +
                             hexSha256("token").toLatin1() + R"(",40])"));
  // One argument changes at a time, so a field left out of the hash shows up by itself.
  EXPECT_NE(owner, submissionRecoveryOwnerHash("https://b", 7, 12, "token", 40));
  EXPECT_NE(owner, submissionRecoveryOwnerHash("https://a", 8, 12, "token", 40));
  EXPECT_NE(owner, submissionRecoveryOwnerHash("https://a", 7, 13, "token", 40));
  EXPECT_NE(owner, submissionRecoveryOwnerHash("https://a", 7, 12, "other", 40));
  EXPECT_NE(owner, submissionRecoveryOwnerHash("https://a", 7, 12, "token", 41));
}

}  // namespace
}  // namespace pos
