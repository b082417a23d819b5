// The fiscal scope: its checks in their order, its stored form and its key.
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {
namespace {

// Checks how a fiscal scope is read from its stored JSON, validated and turned into a canonical
// text and a key. The tests start from one good object and change a copy of it, then compare the
// error raised, or its absence, as text. Control goes through fromJson in three stages: the shape
// of the object, then origin, environment and tax identifier, then the references. Scopes built by
// the constructor skip all of this until validate is called.
const QString kScopeError = QStringLiteral("PosStateError: Invalid fiscal installation scope");
const QString kReferenceError = QStringLiteral("PosStateError: Invalid local fiscal reference");
// A PosFormatError for a wrong shape; bad values in a well-shaped object give one of the two
// PosStateErrors above.
const QString kSavedError = QStringLiteral("PosFormatError: Invalid saved fiscal scope");

// Gives a new object per call, so a test may change it freely. The order of the keys matters, as
// it is the one toJson is expected to write.
Json goodJson() {
  return Json{{"server_origin", "https://api.example.test"},
              {"merchant_no", "M1"},
              {"restaurant_no", "R1"},
              {"terminal_no", "T1"},
              {"installation_generation", "G1"},
              {"installation_no", "I1"},
              {"issuer_tax_identifier", "B12345678"},
              {"environment", "test"}};
}

// The key is a literal, not recomputed with the code under test. A change to the sorting, the
// spacing or the escaping of the canonical text would alter the key, and stored keys would no
// longer match.
TEST(LocalFiscalScope, KeyOfTheWorkedScope) {
  const LocalFiscalScope scope = LocalFiscalScope::fromJson(goodJson());
  EXPECT_EQ(scope.scopeKey(),
            QStringLiteral("587ff93a7ce9ed5099091bc8ccb7c609e3a1ef3beb4ef0b833e76abbae9a47b2"));
  EXPECT_EQ(scope.canonicalJson(),
            QStringLiteral(
                R"({"environment":"test","installation_generation":"G1","installation_no":"I1",)"
                R"("issuer_tax_identifier":"B12345678","merchant_no":"M1","restaurant_no":"R1",)"
                R"("server_origin":"https://api.example.test","terminal_no":"T1"})"));
  EXPECT_EQ(scope.coreEnvironment(), FiscalCoreEnvironment::test);
  EXPECT_EQ(scope.toJson(), goodJson());  // the written order
}

TEST(LocalFiscalScope, AnyKeyOrderGivesTheSameKey) {
  const Json good = goodJson();
  Json reversed = Json::object();
  std::vector<std::string> keys;
  for (const auto& item : good.items()) keys.push_back(item.key());
  // Json keeps the order of insertion, so adding the keys from last to first gives the same
  // content in another written order.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) reversed[*it] = good[*it];
  // Guards the test itself: if both objects were written alike, the equal keys below would prove
  // nothing.
  ASSERT_NE(reversed.dump(), good.dump());
  const LocalFiscalScope a = LocalFiscalScope::fromJson(good);
  const LocalFiscalScope b = LocalFiscalScope::fromJson(reversed);
  EXPECT_EQ(a.canonicalJson(), b.canonicalJson());
  EXPECT_EQ(a.scopeKey(), b.scopeKey());
  EXPECT_TRUE(a == b);
}

TEST(LocalFiscalScope, ValidatesInItsOrder) {
  struct Case {
    const char* key;
    Json value;
    QString expected;
  };
  const QString ok = QStringLiteral("no error");
  // An origin is https with a host, an optional port and at most a single slash after it. An empty
  // query or an empty user part is refused too, although nothing follows the question mark or
  // precedes the at sign. B1234567 with a line feed has the right nine characters, so the length
  // alone would let it through. References end at 100 characters: 100 pass and 101 fail.
  const Case cases[] = {
      {"server_origin", "https://api.example.test/", ok},
      {"server_origin", "https://api.example.test:8443", ok},
      {"server_origin", "https://127.0.0.1", ok},
      {"server_origin", "https://api.example.test/v2", kScopeError},
      {"server_origin", "https://api.example.test?x=1", kScopeError},
      {"server_origin", "https://api.example.test/?", kScopeError},
      {"server_origin", "https://api.example.test#f", kScopeError},
      {"server_origin", "https://user@api.example.test", kScopeError},
      {"server_origin", "https://user:pw@api.example.test", kScopeError},
      {"server_origin", "https://@api.example.test", kScopeError},
      {"server_origin", "http://api.example.test", kScopeError},
      {"server_origin", "https://", kScopeError},
      {"server_origin", "api.example.test", kScopeError},
      {"server_origin", "", kScopeError},
      {"server_origin", " https://api.example.test", kScopeError},
      {"environment", "production", ok},
      {"environment", "Test", kScopeError},
      {"environment", "prod", kScopeError},
      {"environment", "test\n", kScopeError},
      {"issuer_tax_identifier", "b12345678", kScopeError},
      {"issuer_tax_identifier", "B1234567", kScopeError},
      {"issuer_tax_identifier", "B123456789", kScopeError},
      {"issuer_tax_identifier", "B1234567\n", kScopeError},
      {"merchant_no", "", kReferenceError},
      {"restaurant_no", "R 1", kReferenceError},
      {"terminal_no", std::string(101, 'T'), kReferenceError},
      {"installation_generation", "G\xc3\xa9", kReferenceError},
      {"installation_no", "I1\n", kReferenceError},
      {"installation_no", std::string(100, 'I'), ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    Json json = goodJson();
    // The key exists in the good object, so this replaces a value. A new key would fail the shape
    // check first.
    json[c.key] = c.value;
    EXPECT_EQ(raised([&] { LocalFiscalScope::fromJson(json); }), c.expected);
  }
}

TEST(LocalFiscalScope, TheScopeErrorWinsOverAReference) {
  Json json = goodJson();
  // Together with the blank in the merchant number this makes two faults; the environment is the
  // one reported.
  json["environment"] = "staging";
  json["merchant_no"] = "bad merchant";
  EXPECT_EQ(raised([&] { LocalFiscalScope::fromJson(json); }), kScopeError);
  // The constructor checks nothing; validate does.
  const LocalFiscalScope built(QStringLiteral("https://a.test"), QStringLiteral("M 1"),
                               QStringLiteral("R1"), QStringLiteral("T1"), QStringLiteral("G1"),
                               QStringLiteral("I1"), QStringLiteral("B12345678"),
                               QStringLiteral("production"));
  // The environment can be asked for although this scope is invalid and has not been validated.
  EXPECT_EQ(built.coreEnvironment(), FiscalCoreEnvironment::production);
  EXPECT_EQ(raised([&] { built.validate(); }), kReferenceError);
}

TEST(LocalFiscalScope, ScopesAskedInTurnEachGiveTheirOwnTextsAndChecks) {
  // What a scope derives is kept for the last one asked: scopes one field apart, asked in turn,
  // each still give their own key, text and check, and a copy gives its original's.
  const auto scopeWith = [](const char* merchant) {
    // Nothing but the merchant number differs, so a kept result that was matched on the other
    // fields would show up as a wrong key.
    return LocalFiscalScope(QStringLiteral("https://a.test"), QString::fromLatin1(merchant),
                            QStringLiteral("R1"), QStringLiteral("T1"), QStringLiteral("G1"),
                            QStringLiteral("I1"), QStringLiteral("B12345678"),
                            QStringLiteral("test"));
  };
  const QString ok = QStringLiteral("no error");
  const LocalFiscalScope good = scopeWith("M1");
  const LocalFiscalScope other = scopeWith("M2");
  const LocalFiscalScope bad = scopeWith("M 1");
  const LocalFiscalScope copy = other;
  // The first round ends with good and the second begins with it, so the same scope is also asked
  // twice in a row.
  for (int round = 0; round < 2; ++round) {
    // The bad scope stands between two good ones: neither may its error pass on to the next scope,
    // nor the success before it hide its own.
    for (const LocalFiscalScope* scope : {&good, &bad, &other, &copy, &good}) {
      SCOPED_TRACE(scope->merchantNo().toStdString() + " round " + std::to_string(round));
      EXPECT_EQ(raised([&] { scope->validate(); }), scope == &bad ? kReferenceError : ok);
      // Compared with a value worked out anew from toJson. This holds for the bad scope as well,
      // so a key does not depend on a passed validation.
      EXPECT_EQ(scope->scopeKey(), fiscalSnapshotFingerprint(scope->toJson()));
      EXPECT_EQ(scope->canonicalJson(), fiscalCanonicalJson(scope->toJson()));
    }
  }
  EXPECT_NE(good.scopeKey(), other.scopeKey());
  EXPECT_EQ(copy.scopeKey(), other.scopeKey());
}

TEST(LocalFiscalScope, StoredScopeShapeIsCheckedFirst) {
  struct Case {
    const char* name;
    Json json;
  };
  Json ninth = goodJson();
  ninth["extra"] = "x";
  ninth["environment"] = "bad";  // the shape fails before any field check
  Json missing = goodJson();
  missing.erase("installation_no");
  Json number = goodJson();
  // All eight keys are there, but one value is a number and not a text.
  number["terminal_no"] = 1;
  Json renamed = goodJson();
  // Still eight keys after the next line, so a check that merely counts them would miss this.
  renamed.erase("merchant_no");
  renamed["merchant"] = "M1";
  Json nullValue = goodJson();
  nullValue["environment"] = nullptr;
  // The list and the text are no objects at all, and they too must give the saved scope error.
  const Case cases[] = {{"ninth key", ninth},      {"missing key", missing},
                        {"number", number},        {"renamed key", renamed},
                        {"null value", nullValue}, {"a list", Json::array()},
                        {"a text", Json("scope")}, {"empty", Json::object()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { LocalFiscalScope::fromJson(c.json); }), kSavedError);
  }
}

}  // namespace
}  // namespace pos::test
