/*
 * Pins down the revocation value itself, without database or network: how its key is derived,
 * which scopes it accepts, its snapshot text and the origin taken from a URL. Exact strings are
 * compared because keys identify stored rows and snapshots have to be readable again later.
 * Restoring a snapshot applies the same scope rules as creating a value.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "apps/pos/features/auth/domain/pos_session_revocation.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Computes the expected key independently of the class under test, from the literal text that
// should be hashed.
QString sha256Key(const QByteArray& text) {
  return "logout-" +
         QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

TEST(SessionRevocation, KeyHashesBaseUrlTerminalAndStaffTokenOnly) {
  const auto value =
      POSSessionRevocation::create("https://api.example.test/v2", 12, "term-a", "staff \"x\"");
  // The hashed text is a compact JSON array with the id as a number and the quotes in the staff
  // token escaped. A change in spacing or escaping would change every key.
  EXPECT_EQ(value.key(), sha256Key(R"(["https://api.example.test/v2",12,"staff \"x\""])"));
  // 7 characters of prefix plus 64 hex digits.
  EXPECT_EQ(value.key().size(), 71);
  // Leaving the terminal token out lets a renewed credential resend a row under its original key.
  EXPECT_EQ(value.withTerminalToken("term-b").key(), value.key());
  // The path counts as well: dropping "/v2" from the base URL gives another key.
  EXPECT_NE(POSSessionRevocation::keyFor("https://api.example.test", 12, "staff \"x\""),
            value.key());
  EXPECT_NE(POSSessionRevocation::keyFor(value.baseUrl(), 13, value.staffSessionToken()),
            value.key());
  EXPECT_NE(POSSessionRevocation::keyFor(value.baseUrl(), 12, "staff"), value.key());
}

TEST(SessionRevocation, OnlyASafeScopeIsAccepted) {
  struct Case {
    const char* baseUrl;
    qint64 terminalId;
    const char* terminalToken;
    const char* staffToken;
    bool accepted;
  };
  // Plain http is accepted for loopback hosts only. User info, a query and a fragment are refused,
  // even a bare "?" with nothing after it. The id must not be zero and neither token may be empty.
  const Case cases[] = {
      {"https://api.example.test", 1, "t", "s", true},
      {"https://api.example.test/base/path", 1, "t", "s", true},
      {"http://127.0.0.1:8080", 1, "t", "s", true},
      {"http://localhost", 1, "t", "s", true},
      {"http://[::1]:9000", 1, "t", "s", true},
      {"http://api.example.test", 1, "t", "s", false},
      {"ftp://api.example.test", 1, "t", "s", false},
      {"https://user:pw@api.example.test", 1, "t", "s", false},
      {"https://api.example.test?x=1", 1, "t", "s", false},
      {"https://api.example.test?", 1, "t", "s", false},
      {"https://api.example.test#frag", 1, "t", "s", false},
      {"not a url", 1, "t", "s", false},
      {"https://api.example.test", 0, "t", "s", false},
      {"https://api.example.test", 1, "", "s", false},
      {"https://api.example.test", 1, "t", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseUrl);
    if (c.accepted) {
      EXPECT_NO_THROW(
          POSSessionRevocation::create(c.baseUrl, c.terminalId, c.terminalToken, c.staffToken));
    } else {
      try {
        POSSessionRevocation::create(c.baseUrl, c.terminalId, c.terminalToken, c.staffToken);
        ADD_FAILURE() << "accepted";
      } catch (const PosFormatError& e) {
        // Each refusal carries the same message, so it does not reveal which part was wrong.
        EXPECT_STREQ(e.what(), "Invalid original session scope");
      }
    }
  }
}

TEST(SessionRevocation, SnapshotRestoresAndRefusesOtherVersionsAndTypes) {
  const auto value = POSSessionRevocation::create("https://api.example.test", 7, "tt", "ss");
  // Field order and spacing are part of this check, since the text is compared as a whole.
  EXPECT_EQ(value.snapshot(),
            R"({"version":1,"base_url":"https://api.example.test","terminal_id":7,)"
            R"("terminal_token":"tt","staff_session_token":"ss"})");
  EXPECT_EQ(POSSessionRevocation::restore(value.snapshot()), value);

  struct Case {
    const char* text;
    const char* message;
  };
  // An array has no version and fails like an unknown one. Types are strict: "7" as a string is
  // not converted to a terminal id, nor 5 to a token. The last case is well formed but uses http
  // on a host that is not loopback, so the scope check refuses it.
  const Case cases[] = {
      {R"({"version":2,"base_url":"https://a.test","terminal_id":7,"terminal_token":"t",)"
       R"("staff_session_token":"s"})",
       "Unsupported session recovery version"},
      {"[1]", "Unsupported session recovery version"},
      {R"({"version":1,"base_url":"https://a.test","terminal_id":"7","terminal_token":"t",)"
       R"("staff_session_token":"s"})",
       "Invalid session recovery snapshot"},
      {R"({"version":1,"base_url":"https://a.test","terminal_id":7,"terminal_token":5,)"
       R"("staff_session_token":"s"})",
       "Invalid session recovery snapshot"},
      {R"({"version":1,"base_url":"http://a.test","terminal_id":7,"terminal_token":"t",)"
       R"("staff_session_token":"s"})",
       "Invalid original session scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      POSSessionRevocation::restore(c.text);
      ADD_FAILURE() << "restored";
    } catch (const PosFormatError& e) {
      // The message shows which check stopped the restore, as the exception type is the same for
      // each.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(SessionRevocation, OriginKeepsSchemeHostAndPort) {
  // The path is dropped, while an explicit port and the brackets of an IPv6 host are kept.
  EXPECT_EQ(posUrlOrigin("https://api.example.test/v2/x"), "https://api.example.test");
  EXPECT_EQ(posUrlOrigin("http://127.0.0.1:8080/v2"), "http://127.0.0.1:8080");
  EXPECT_EQ(posUrlOrigin("http://[::1]:9000"), "http://[::1]:9000");
}

}  // namespace
}  // namespace pos
