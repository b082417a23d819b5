// The registration a grant confirms and the local fiscal command: their JSON forms, budgets,
// check order and fingerprint, against texts written out by hand.
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {
namespace {

// Canonical text of the scope that workedScope() returns: keys sorted, no blanks. It is spliced
// into the expected registration and the expected command request, so a change to workedScope()
// has to be repeated here or both comparisons fail.
const char kWorkedScopeCanonical[] =
    R"({"environment":"test","installation_generation":"G1","installation_no":"I1",)"
    R"("issuer_tax_identifier":"B12345678","merchant_no":"M1","restaurant_no":"R1",)"
    R"("server_origin":"https://api.example.test","terminal_no":"T1"})";

// Only the address varies between callers. The series pairs are given with F2 before F1, and the
// identity with system_name before id, so sorted output in the expected text cannot come from the
// order of the input.
LocalFiscalRegistration registrationWith(const Json& address) {
  return LocalFiscalRegistration(
      workedScope(), QStringLiteral("Casa Quorvane SL"), QStringLiteral("Europe/Madrid"),
      Json{{"system_name", "Quorvane POS"}, {"id", 7}}, address,
      {{QStringLiteral("F2"), QStringLiteral("B")}, {QStringLiteral("F1"), QStringLiteral("A")}});
}

// Returns the keys in the order Json iterates them. The lists compared with it are not
// alphabetical, so the result depends on toJson() keeping the order in which it wrote its keys.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// An object whose canonical text is exactly `bytes` long.
Json objectOfBytes(size_t bytes) { return Json{{"t", std::string(bytes - 8, 'x')}}; }

TEST(LocalFiscalRegistration, WritesItsKeysInOrderAndTheAddressOnlyWhenItHasAnEntry) {
  // An empty object stands for no address: the key is left out, not written with an empty value.
  const LocalFiscalRegistration bare = registrationWith(Json::object());
  EXPECT_EQ(keysOf(bare.toJson()),
            (std::vector<std::string>{"scope", "issuer_legal_name", "issue_timezone",
                                      "system_identity", "series_by_document_type"}));
  // encode() sorts the keys at every level, unlike toJson(). The underscore sorts before the
  // letter r, so issue_timezone precedes issuer_legal_name, and id moves ahead of system_name
  // inside the identity.
  EXPECT_EQ(bare.encode(),
            QString::fromUtf8(std::string(R"({"issue_timezone":"Europe/Madrid",)"
                                          R"("issuer_legal_name":"Casa Quorvane SL",)"
                                          R"("scope":)") +
                              kWorkedScopeCanonical +
                              R"(,"series_by_document_type":{"F1":"A","F2":"B"},)"
                              R"("system_identity":{"id":7,"system_name":"Quorvane POS"}})"));

  // The address is given with line1 first, yet the encoded text below has city first: nested
  // objects supplied by the caller are sorted too.
  const LocalFiscalRegistration addressed =
      registrationWith(Json{{"line1", "Calle Mayor 1"}, {"city", "Madrid"}});
  EXPECT_EQ(keysOf(addressed.toJson()),
            (std::vector<std::string>{"scope", "issuer_legal_name", "issue_timezone",
                                      "issuer_address_snapshot", "system_identity",
                                      "series_by_document_type"}));
  EXPECT_TRUE(addressed.encode().contains(
      QStringLiteral(R"("issuer_address_snapshot":{"city":"Madrid","line1":"Calle Mayor 1"})")));

  // The getters hand out copies.
  Json identity = addressed.systemIdentity();
  identity["id"] = 8;
  Json address = addressed.issuerAddressSnapshot();
  address.clear();
  EXPECT_EQ(addressed.systemIdentity()["id"], 7);
  EXPECT_EQ(addressed.issuerAddressSnapshot().size(), 2u);
  EXPECT_EQ(addressed.seriesByDocumentType().value(QStringLiteral("F2")), QStringLiteral("B"));

  // A number as an address value is refused while the registration is built. raised() turns the
  // exception into its type, a colon and its message, and here the message is empty.
  EXPECT_EQ(raised([] { registrationWith(Json{{"line1", 1}}); }), QStringLiteral("PosTypeError: "));
}

// Fixes the operation key and the source fact reference, so that callers vary only the three
// snapshots.
LocalFiscalCommand workedCommand(const Json& facts, const Json& invoice, const Json& taxes) {
  return LocalFiscalCommand(facts, invoice, QStringLiteral("sale:1"), QStringLiteral("order:42"),
                            taxes);
}

TEST(LocalFiscalCommand, FingerprintIsTheDigestOfTheCanonicalRequest) {
  const LocalFiscalCommand command =
      workedCommand(parsed(R"({"total_minor":1210,"currency":"EUR"})"),
                    parsed(R"({"lines":[{"qty":1,"name":"Café"}]})"),
                    parsed(R"([{"rate_bp":1000,"base_minor":1100}])"));
  // The digest covers these exact bytes, so one added blank or one escaped é would change it. The
  // operation value, issue, is not an argument: the command supplies it. It stands before
  // operation_key because a shorter text sorts before a longer one that begins with it.
  const std::string expected =
      std::string(R"({"facts":{"currency":"EUR","total_minor":1210},)"
                  R"("invoice_snapshot":{"lines":[{"name":"Café","qty":1}]},"operation":"issue",)"
                  R"("operation_key":"sale:1","scope":)") +
      kWorkedScopeCanonical +
      R"(,"source_fact_reference":"order:42","tax_summaries":[{"base_minor":1100,"rate_bp":1000}]})";
  // The scope is not stored in the command but handed in for each fingerprint, which is how the
  // same command can be tried with another scope further down.
  EXPECT_EQ(command.fingerprint(workedScope()), fiscalSha256Hex(expected));
  EXPECT_EQ(command.operation(), QStringLiteral("issue"));

  // Another key order, the same command.
  const LocalFiscalCommand reordered =
      workedCommand(parsed(R"({"currency":"EUR","total_minor":1210})"),
                    parsed(R"({"lines":[{"name":"Café","qty":1}]})"),
                    parsed(R"([{"base_minor":1100,"rate_bp":1000}])"));
  EXPECT_EQ(reordered.fingerprint(workedScope()), command.fingerprint(workedScope()));
  // The facts read back are equal as well, so the order of the caller's keys shows neither in the
  // digest nor in the getter.
  EXPECT_EQ(reordered.facts(), command.facts());

  // Another scope, another fingerprint.
  const LocalFiscalScope other(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                               QStringLiteral("R1"), QStringLiteral("T2"), QStringLiteral("G1"),
                               QStringLiteral("I1"), QStringLiteral("B12345678"),
                               QStringLiteral("test"));
  // Only the terminal differs, T2 in place of T1. One scope field is enough to separate two
  // otherwise equal requests.
  EXPECT_NE(command.fingerprint(other), command.fingerprint(workedScope()));

  // Changing what a getter returned changes nothing.
  Json facts = command.facts();
  facts["tip_minor"] = 100;
  Json taxes = command.taxSummaries();
  taxes[0]["rate_bp"] = 2100;
  Json invoice = command.invoiceSnapshot();
  invoice["lines"].clear();
  // The digest is computed again after all three copies were altered. Had a getter shared its
  // data, the tip, the 2100 rate or the emptied lines would have changed the request text.
  EXPECT_EQ(command.fingerprint(workedScope()), fiscalSha256Hex(expected));
  EXPECT_EQ(command.taxSummaries()[0]["rate_bp"], 1000);
}

TEST(LocalFiscalCommand, RefusesInItsOrder) {
  const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
  const QString kInteger =
      QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values");
  const QString kReference = QStringLiteral("PosStateError: Invalid local fiscal reference");
  Json deep = 1;
  // Twelve passes put the number 1 inside twelve nested lists. The object under the key d in the
  // tax summary case adds one more level, which makes 13.
  for (int i = 0; i < 12; ++i) deep = Json::array({deep});
  struct Case {
    const char* name;
    Json facts;
    Json invoice;
    Json taxes;
    const char* operationKey;
    const char* factReference;
    QString expected;
  };
  // The first row has two faults, a fraction and a key with a blank, and expects the integer
  // error: amounts are checked before references. Sizes are inclusive, 65536 bytes for facts and
  // 262144 for an invoice. The tax summaries are weighed as one list: a 65536-byte object alone
  // would fit, but the two brackets make 65538. A line break at the end of a reference is refused
  // just like a blank inside one.
  const Case cases[] = {
      {"a fractional amount before a bad key", Json{{"total", 12.5}}, Json::object(), Json::array(),
       "bad key", "order:1", kInteger},
      {"facts of 65536 bytes", objectOfBytes(65536), Json::object(), Json::array(), "k", "f",
       QStringLiteral("no error")},
      {"facts of 65537 bytes", objectOfBytes(65537), Json::object(), Json::array(), "k", "f",
       kBudget},
      {"tax summaries over 65536 bytes", Json::object(), Json::object(),
       Json::array({objectOfBytes(65536)}), "k", "f", kBudget},
      {"an invoice of 262144 bytes", Json::object(), objectOfBytes(262144), Json::array(), "k", "f",
       QStringLiteral("no error")},
      {"an invoice of 262145 bytes", Json::object(), objectOfBytes(262145), Json::array(), "k", "f",
       kBudget},
      {"tax summaries 13 levels deep", Json::object(), Json::object(),
       Json::array({Json{{"d", deep}}}), "k", "f",
       QStringLiteral("PosStateError: Fiscal snapshot nesting exceeds budget")},
      {"a bad operation key", Json::object(), Json::object(), Json::array(), "sale 1", "f",
       kReference},
      {"a bad fact reference", Json::object(), Json::object(), Json::array(), "k", "order:1\n",
       kReference},
      {"facts that are a list", Json::array(), Json::object(), Json::array(), "k", "f",
       QStringLiteral("PosTypeError: ")},
      {"a tax summary that is no object", Json::object(), Json::object(), Json::array({1}), "k",
       "f", QStringLiteral("PosTypeError: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command is built and dropped without asking for a fingerprint, so each refusal in the
    // table comes from the constructor.
    EXPECT_EQ(raised([&] {
                LocalFiscalCommand(c.facts, c.invoice, QString::fromUtf8(c.operationKey),
                                   QString::fromUtf8(c.factReference), c.taxes);
              }),
              c.expected);
  }

  // The whole request has its own budget: a scope too large to be valid still weighs.
  const LocalFiscalCommand command =
      workedCommand(objectOfBytes(65536), objectOfBytes(262144), Json::array());
  // Both snapshots are at their own limits, 65536 + 262144 = 327680 bytes, and the request still
  // fits with a normal scope around them.
  EXPECT_EQ(raised([&] { command.fingerprint(workedScope()); }), QStringLiteral("no error"));
  // The origin has 8 + 200000 characters, which lifts the request above 527688 bytes. The scope is
  // built outside raised(), so its constructor has to accept this length, and the refusal comes
  // from fingerprint().
  const LocalFiscalScope huge(QStringLiteral("https://") + QString(200000, u'h'),
                              QStringLiteral("M1"), QStringLiteral("R1"), QStringLiteral("T1"),
                              QStringLiteral("G1"), QStringLiteral("I1"),
                              QStringLiteral("B12345678"), QStringLiteral("test"));
  EXPECT_EQ(raised([&] { command.fingerprint(huge); }), kBudget);
}

}  // namespace
}  // namespace pos::test
