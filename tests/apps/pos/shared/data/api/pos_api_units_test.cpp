// The pure parts: session scope, URL joining, base URL and segment rules, the
// error conversions and the mapping of Qt's network errors.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QNetworkReply>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_base_urls.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_http_client.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Checks the parts of the POS API client that can be tested without sending a request, comparing
// each result with a value written out by hand. The session scope and base URL tests build clients
// through PosApiClient::forBaseUrl, while the others call free functions or build PosApiException
// objects directly. Most tests run a table of cases under SCOPED_TRACE, so a failure names its
// row. The failure tests follow two steps: a Qt error becomes a PosHttpFailureKind, and that kind
// becomes a PosTransportFailure. The tests share no state, so their order does not matter.
QString sha256Hex(const QByteArray& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

TEST(PosApiSessionScope, IsTheDigestOfTheFourIdentityTexts) {
  // The quote in the third text and the accented letter in the fourth are deliberate: they pin how
  // the digest's input is escaped and encoded.
  const auto withStaff = PosApiClient::forBaseUrl(
      QStringLiteral("https://api.example.test"), QStringLiteral("7"), QStringLiteral("tt\"1"),
      QStringLiteral("caf\u00e9"), test::shortOptions());
  EXPECT_EQ(withStaff.requestSessionScope(),
            sha256Hex("[\"https://api.example.test\",\"7\",\"tt\\\"1\",\"caf\xc3\xa9\"]"));
  const auto noStaff =
      PosApiClient::forBaseUrl(QStringLiteral("https://api.example.test"), QStringLiteral("7"),
                               QStringLiteral("tt\"1"), QString(), test::shortOptions());
  // A null staff text still takes the fourth place as an empty string, so the array keeps its
  // length.
  EXPECT_EQ(noStaff.requestSessionScope(),
            sha256Hex("[\"https://api.example.test\",\"7\",\"tt\\\"1\",\"\"]"));
  const auto again =
      PosApiClient::forBaseUrl(QStringLiteral("https://api.example.test"), QStringLiteral("7"),
                               QStringLiteral("tt\"1"), QString(), test::shortOptions());
  // A second client built from equal inputs must give the same scope, so nothing per instance or
  // random may enter the digest.
  EXPECT_EQ(again.requestSessionScope(), noStaff.requestSessionScope());
  // SHA-256 gives 32 bytes, each written as two hex digits.
  EXPECT_EQ(noStaff.requestSessionScope().size(), 64);
}

// Plain http passes just for loopback hosts: the 127 block, the IPv6 loopback and localhost. A
// private network host over http is refused, and so are other schemes, a URL with user info and
// https without a host. The empty text is accepted, both by the check and by the factory.
TEST(PosApiClientBuild, RefusesBaseUrlsAndMissingKeySource) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"", true},
      {"https://api.example.test", true},
      {"https://api.example.test:8443/base", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.8.9.10", true},
      {"http://[::1]:9000", true},
      {"http://localhost:9000", true},
      {"http://api.example.test", false},
      {"http://10.0.0.5:8080", false},
      {"ftp://127.0.0.1", false},
      {"https://user:pw@api.example.test", false},
      {"not a url", false},
      {"https://", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each row drives both the predicate and the factory below, so the two have to agree on every
    // URL listed.
    EXPECT_EQ(posIsAcceptableApiBaseUrl(QString::fromLatin1(c.url)), c.accepted);
    if (c.accepted) {
      EXPECT_NO_THROW(PosApiClient::forBaseUrl(QString::fromLatin1(c.url), "1", "t", QString(),
                                               test::shortOptions()));
    } else {
      EXPECT_THROW(PosApiClient::forBaseUrl(QString::fromLatin1(c.url), "1", "t", QString(),
                                            test::shortOptions()),
                   PosApiArgumentError);
    }
  }
  EXPECT_TRUE(posIsAcceptableApiBaseUrl(QString::fromLatin1(officialPOSApiBaseUrl)));
  // The same URL and identity texts pass in the table with shortOptions(), so the refusal here
  // comes from the default options alone.
  EXPECT_THROW(PosApiClient::forBaseUrl("https://api.example.test", "1", "t", QString(), {}),
               PosApiArgumentError);
}

// Runs of slashes shrink to one wherever base and path meet or repeat them, but the two after the
// scheme stay: a base ending in "//api//" joined with "//v2/pos" gives "/api/v2/pos". Query values
// are percent-encoded, so "a b&c=d" becomes "a%20b%26c%3Dd" and cannot split into further
// parameters. A path that already has a query gets the new pairs after "&", not a second "?".
TEST(PosJoinRequestUrl, CollapsesSlashesAfterTheSchemeAndAppendsTheQuery) {
  struct Case {
    const char* base;
    const char* path;
    PosHttpQuery query;
    const char* expected;
  } cases[] = {
      {"https://h.test", "/v2/pos/orders", {}, "https://h.test/v2/pos/orders"},
      {"https://h.test/", "/v2/pos/orders", {}, "https://h.test/v2/pos/orders"},
      {"https://h.test//api//", "//v2/pos", {}, "https://h.test/api/v2/pos"},
      {"http://127.0.0.1:9",
       "/v2/x",
       {{"page", "1"}, {"q", "a b&c=d"}},
       "http://127.0.0.1:9/v2/x?page=1&q=a%20b%26c%3Dd"},
      {"https://h.test",
       "/v2/pos/profile?feature_version=1",
       {{"x", "\u00e9"}},
       "https://h.test/v2/pos/profile?feature_version=1&x=%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(posJoinRequestUrl(QString::fromUtf8(c.base), QString::fromUtf8(c.path), c.query),
              QString::fromUtf8(c.expected));
  }
}

TEST(PosPathSegment, EncodesOneSegmentOrRefuses) {
  // The hyphen stays as it is, while characters with a meaning in URLs are escaped, the percent
  // sign included. A non-ASCII letter is escaped byte by byte from its UTF-8 form.
  EXPECT_EQ(posPathSegment("B-12"), "B-12");
  EXPECT_EQ(posPathSegment("a b?#%"), "a%20b%3F%23%25");
  EXPECT_EQ(posPathSegment("\u00e9"), "%C3%A9");
  // These are refused, not escaped. A dot segment would be resolved as a step within the path, a
  // slash would make two segments, and an empty text would leave the path pointing at the parent.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\r\nX: y", "\t"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(posPathSegment(QString::fromLatin1(bad)), PosApiArgumentError);
  }
}

// The table covers errors reported by Qt. Its own TimeoutError maps to otherNetwork, not to
// connectTimeout, so it says nothing about whether the request went out.
TEST(PosHttpFailureKind, OnlyTheConnectTimerMeansNeverSent) {
  struct Case {
    QNetworkReply::NetworkError error;
    PosHttpFailureKind kind;
  } cases[] = {
      {QNetworkReply::ConnectionRefusedError, PosHttpFailureKind::connectionRefused},
      {QNetworkReply::HostNotFoundError, PosHttpFailureKind::hostNotFound},
      {QNetworkReply::RemoteHostClosedError, PosHttpFailureKind::connectionClosed},
      {QNetworkReply::OperationCanceledError, PosHttpFailureKind::cancelled},
      {QNetworkReply::SslHandshakeFailedError, PosHttpFailureKind::tlsFailure},
      {QNetworkReply::TimeoutError, PosHttpFailureKind::otherNetwork},
      {QNetworkReply::TemporaryNetworkFailureError, PosHttpFailureKind::otherNetwork},
      {QNetworkReply::TooManyRedirectsError, PosHttpFailureKind::otherNetwork},
      {QNetworkReply::ProxyConnectionRefusedError, PosHttpFailureKind::proxyFailure},
      {QNetworkReply::ProtocolFailure, PosHttpFailureKind::protocolFailure},
      {QNetworkReply::UnknownNetworkError, PosHttpFailureKind::otherNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(posHttpFailureKindFor(c.error), c.kind);
    // Holds for every row, even a refused connection or an unknown host: the caller must treat the
    // request as possibly carried out.
    EXPECT_EQ(posTransportFailureFor(c.kind), PosTransportFailure::requestOutcomeUnknown);
  }
  // These three kinds do not come from a Qt error in the table, so they are checked directly. The
  // connect timeout is the single kind here that counts as never established.
  EXPECT_EQ(posTransportFailureFor(PosHttpFailureKind::connectTimeout),
            PosTransportFailure::connectionNotEstablished);
  EXPECT_EQ(posTransportFailureFor(PosHttpFailureKind::receiveTimeout),
            PosTransportFailure::requestOutcomeUnknown);
  EXPECT_EQ(posTransportFailureFor(PosHttpFailureKind::undecodableAnswer),
            PosTransportFailure::requestOutcomeUnknown);
  EXPECT_EQ(posTransportFailureText(PosTransportFailure::connectionNotEstablished),
            "PosTransportFailure.connectionNotEstablished");
}

TEST(PosApiExceptionFromResponse, ReadsTheErrorBody) {
  // The full-width colon and parentheses that join the parts of a message. They are built from
  // code points, so the expected texts do not depend on the source encoding.
  const QString colon(QChar(0xFF1A)), open(QChar(0xFF08)), close(QChar(0xFF09));
  struct Case {
    int status;
    const char* body;  // nullptr: not JSON
    const char* code;
    QString message;
  } cases[] = {
      {422,
       R"({"code":"X","message":"M","details":[{"reason":"R","suggestion":"S"},{"reason":"L"}]})",
       "X", "M" + colon + "R" + open + "S" + close},
      {422, R"({"code":"BILL_NOT_PAYABLE","message":"M","details":[{"reason":"R"}]})",
       "BILL_NOT_PAYABLE",
       "This bill cannot be paid in its current state. Refresh the ticket or check it in Orders "
       "if it is already paid or closed."},
      {403, R"({"code":"FORBIDDEN"})", "FORBIDDEN",
       "This staff role is missing the required permission. Ask the manager to adjust the role."},
      {400, R"({})", "UNKNOWN_ERROR", "Request failed"},
      {400, R"({"code":5,"message":["x"]})", "UNKNOWN_ERROR", "Request failed"},
      {409, R"({"message":"M","details":[{"suggestion":"S"}]})", "UNKNOWN_ERROR",
       "M" + open + "S" + close},
      {502, nullptr, "UNKNOWN_ERROR", "Request failed (HTTP 502)"},
      {500, "[1,2]", "UNKNOWN_ERROR", "Request failed (HTTP 500)"},
      {0, nullptr, "UNKNOWN_ERROR", QString::fromUtf8(kPosNetworkErrorMessage)},
  };
  // Some codes have a text of their own, which replaces the server's message and details. A code
  // or message of the wrong JSON type counts as absent. An object without a message gives the
  // plain failure text, whereas no body or a JSON array adds the HTTP status, and status 0 gives
  // the network error message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body ? c.body : "(none)");
    // The optional owns the parsed body for the whole iteration, so the pointer handed to
    // fromResponse stays valid. An empty optional becomes nullptr.
    std::optional<ordered_json> body;
    if (c.body) body = ordered_json::parse(c.body);
    const auto e = PosApiException::fromResponse(c.status, body ? &*body : nullptr);
    EXPECT_EQ(e.statusCode(), c.status);
    EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
    EXPECT_EQ(e.message(), c.message);
    // Even status 0 leaves the transport failure at none here; fromResponse does not infer one
    // from the status.
    EXPECT_EQ(e.transportFailure(), PosTransportFailure::none);
    EXPECT_FALSE(e.sessionScope().has_value());
  }
  const ordered_json body = ordered_json::parse(R"({"code":"X","details":[{"reason":"R"}]})");
  const auto e = PosApiException::fromResponse(422, &body);
  // ASSERT, not EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(e.details(), nullptr);
  EXPECT_EQ(*e.details(), body["details"]);
}

TEST(PosApiException, DetailReasonsAndSessionCopies) {
  // The wanted reason is in the second entry, so a search that stopped at the first would fail.
  const ordered_json two = ordered_json::parse(
      R"({"code":"X","details":[{"reason":"a"},{"reason":"promotion_redemption_limit_reached"}]})");
  const ordered_json one = ordered_json::parse(
      R"({"code":"X","details":{"reason":"promotion_redemption_limit_reached"}})");
  const auto listed = PosApiException::fromResponse(422, &two);
  EXPECT_TRUE(listed.hasDetailReason("promotion_redemption_limit_reached"));
  EXPECT_FALSE(listed.hasDetailReason("other"));
  // A details value that is a single object, not a list, does not match, even with the right
  // reason inside.
  EXPECT_FALSE(PosApiException::fromResponse(422, &one).hasDetailReason(
      "promotion_redemption_limit_reached"));

  // forSession returns a copy with the scope set; status, code, message and details must come
  // through unchanged.
  const auto scoped = listed.forSession("abc");
  EXPECT_EQ(scoped.sessionScope(), QString("abc"));
  EXPECT_EQ(scoped.statusCode(), 422);
  EXPECT_EQ(scoped.code(), "X");
  EXPECT_EQ(scoped.message(), listed.message());
  ASSERT_NE(scoped.details(), nullptr);
  EXPECT_EQ(*scoped.details(), two["details"]);
  // Built through the constructor because this check needs a transport failure other than none,
  // which the copy must also keep.
  EXPECT_EQ(PosApiException(0, "N", "m", nullptr, std::nullopt,
                            PosTransportFailure::connectionNotEstablished)
                .forSession("s")
                .transportFailure(),
            PosTransportFailure::connectionNotEstablished);
  EXPECT_TRUE(PosApiException(401, "POS_TERMINAL_UNAVAILABLE", "m").isTerminalUnavailable());
}

}  // namespace
}  // namespace pos
