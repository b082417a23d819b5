// The cloud fiscal create target, the session scope its commands are kept under and the checks
// of a command's key and source.
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"

#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos {

// The tests' way to the command's checks.
class POSCloudFiscalCreateChecksAccess {
 public:
  // Returns nothing: a refused key shows only as an exception, which the tests turn into text with
  // raised().
  static void key(const QString& key) { POSCloudFiscalCreateChecks::key(key); }
  // Takes JSON values rather than a string and a number, so that a null type or an identifier of
  // the wrong kind can be passed in.
  static void source(const nlohmann::ordered_json& type, const nlohmann::ordered_json& id) {
    POSCloudFiscalCreateChecks::source(type, id);
  }
  // Unlike the two checks above, this one answers with a bool and leaves the choice of error to
  // its caller.
  static bool sha(const nlohmann::ordered_json& value) {
    return POSCloudFiscalCreateChecks::sha(value);
  }
};

}  // namespace pos

namespace pos::test::cloud_fiscal_create_test {
namespace {

using Checks = POSCloudFiscalCreateChecksAccess;

// What raised() gives when the call threw nothing, so accepted and refused rows can share one
// expected column.
const QString& kCloudCreateOk = kFiscalNoError;
// The expected texts join the exception type and its message, so a case fails if either of them
// changes.
const QString kCloudCreateFields = QStringLiteral("PosFormatError: Invalid cloud fiscal fields");
const QString kLocator =
    QStringLiteral("PosFormatError: Invalid authenticated fiscal source locator");
const QString kUnsupported = QStringLiteral("PosFormatError: Unsupported cloud fiscal TEST target");
const QString kKey = QStringLiteral("PosFormatError: Invalid original fiscal command key");

// 64 lower-case hexadecimal digits, the form the digest check accepts. Rows that need a wrong
// digest change the case or add a character.
const char* const kTargetSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The accepted base that table rows alter by one or two members. Its numbers are tied to the
// receipt further down: the total of 1210 less the tax of 210 is the subtotal of 1000 there, so a
// change here must be made there too.
Json targetJson() {
  return Json{{"source_type", "order"}, {"source_id", 42},
              {"currency", "EUR"},      {"total_minor", 1210},
              {"tax_minor", 210},       {"country_code", "ES"},
              {"environment", "test"},  {"target_sha256", kTargetSha}};
}

TEST(POSCloudFiscalCreateTarget, KeepsTheServiceTarget) {
  const POSCloudFiscalCreateTarget target = POSCloudFiscalCreateTarget::fromJson(targetJson());
  // The members come out sorted by name although targetJson() gives them in another order.
  // Comparing the whole text also shows that no member is added or lost.
  EXPECT_EQ(target.encoded(),
            QStringLiteral(R"({"country_code":"ES","currency":"EUR","environment":"test",)"
                           R"("source_id":42,"source_type":"order","target_sha256":")") +
                QLatin1String(kTargetSha) +
                QStringLiteral(R"(","tax_minor":210,"total_minor":1210})"));
  EXPECT_EQ(target.sourceType(), QStringLiteral("order"));
  EXPECT_EQ(target.sourceId(), 42);
  EXPECT_EQ(target.totalMinor(), 1210);
  EXPECT_EQ(target.taxMinor(), 210);
  EXPECT_EQ(target.targetSHA256(), QLatin1String(kTargetSha));
  Json copy = target.toJson();
  EXPECT_EQ(copy.size(), 8u);
  EXPECT_EQ(copy["target_sha256"], kTargetSha);
  // Writes to the returned JSON and then reads the target again: toJson() must hand out a copy, or
  // a caller could alter a target that has already been checked.
  copy["total_minor"] = 1;
  EXPECT_EQ(target.totalMinor(), 1210);
}

TEST(POSCloudFiscalCreateTarget, ChecksInItsOrder) {
  // Rows with two faults show which check comes first: a bill in production reports the locator,
  // so the source is checked before the environment. The numeric edges are that tax may equal the
  // total (1210) but not exceed it (1211), and that 2^53 is refused for both the total and the
  // source. A real 1210.0 is refused although its value is whole.
  const FiscalChangeCase cases[] = {
      {"as offered", {}, kCloudCreateOk},
      {"a settlement bill", {{"/source_type", "settlement_bill"}}, kCloudCreateOk},
      {"tax equal to total", {{"/tax_minor", 1210}}, kCloudCreateOk},
      {"no tax", {{"/tax_minor", 0}}, kCloudCreateOk},
      {"production", {{"/environment", "production"}}, kUnsupported},
      {"USD", {{"/currency", "USD"}}, kUnsupported},
      {"another country", {{"/country_code", "PT"}}, kUnsupported},
      {"total 0", {{"/total_minor", 0}}, kUnsupported},
      {"tax above total", {{"/tax_minor", 1211}}, kUnsupported},
      {"negative tax", {{"/tax_minor", -1}}, kUnsupported},
      {"total as text", {{"/total_minor", "1210"}}, kUnsupported},
      {"total as a real", {{"/total_minor", 1210.0}}, kUnsupported},
      {"total 2^53", {{"/total_minor", 9007199254740992LL}}, kUnsupported},
      {"an upper-case digest", {{"/target_sha256", std::string(64, 'A')}}, kUnsupported},
      {"a bill", {{"/source_type", "bill"}}, kLocator},
      {"source 0", {{"/source_id", 0}}, kLocator},
      {"source as text", {{"/source_id", "42"}}, kLocator},
      {"source 2^53", {{"/source_id", 9007199254740992LL}}, kLocator},
      {"a bill in production",
       {{"/source_type", "bill"}, {"/environment", "production"}},
       kLocator},
      {"no digest", {{"/target_sha256", kFiscalJsonRemoved}}, kCloudCreateFields},
  };
  expectFiscalChangeCases(targetJson(), cases,
                          [](const Json& target) { POSCloudFiscalCreateTarget::fromJson(target); });
  // A ninth key is refused before any value is looked at, wherever it stands.
  Json ninthFirst = Json{{"language", "es"}};
  const Json offered = targetJson();
  // The ordered JSON keeps insertion order, so the extra member stays in front of the eight
  // regular ones.
  for (const auto& item : offered.items()) ninthFirst[item.key()] = item.value();
  // Production alone would give kUnsupported, as in the table above. Getting the field error
  // instead shows that the set of names is settled before the values.
  ninthFirst["environment"] = "production";
  EXPECT_EQ(raised([&] { POSCloudFiscalCreateTarget::fromJson(ninthFirst); }), kCloudCreateFields);
  // A value that is no object gets the same error as a wrong set of members.
  EXPECT_EQ(raised([] { POSCloudFiscalCreateTarget::fromJson(Json::array()); }),
            kCloudCreateFields);
}

TEST(POSCloudFiscalCreateChecks, CommandKey) {
  // 64 + 64 = 128 characters, the longest key accepted. The tilde is the last printable ASCII
  // character, so the upper end of the range is covered as well.
  const QString printable128 = QString(64, u'k') + QString(64, u'~');
  struct Case {
    const char* label;
    QString key;
    QString expected;
  };
  // An ordinary space is refused anywhere in these rows, while a no-break space is refused in
  // front and accepted inside. Letters beyond ASCII pass. The DEL literal is split in two because
  // a hexadecimal escape takes in as many digits as follow, and the f of the next word would
  // become part of it.
  const Case cases[] = {
      {"128 printable characters", printable128, kCloudCreateOk},
      {"129 characters", printable128 + u'k', kKey},
      {"an inner space", QStringLiteral("cloud fiscal"), kKey},
      {"a tab", QStringLiteral("cloud\tfiscal"), kKey},
      {"a trailing line feed", QStringLiteral("cloud-fiscal\n"), kKey},
      {"empty", QString(), kKey},
      {"a DEL",
       QStringLiteral("cloud\x7f"
                      "fiscal"),
       kKey},
      {"a NUL", QString(QStringLiteral("cloud")) + QChar(0) + QStringLiteral("fiscal"), kKey},
      {"a leading no-break space", QString(QChar(0xA0)) + QStringLiteral("cloud"), kKey},
      {"an inner no-break space", QStringLiteral("cloud") + QChar(0xA0) + QStringLiteral("fiscal"),
       kCloudCreateOk},
      {"letters beyond ASCII", QStringLiteral("clé-ключ"), kCloudCreateOk},
  };
  // The key check throws or returns, so the row's result is read through raised(); the label names
  // the row in a failure.
  for (const Case& c : cases) EXPECT_EQ(raised([&] { Checks::key(c.key); }), c.expected) << c.label;
}

TEST(POSCloudFiscalCreateChecks, SourceAndDigest) {
  // 2^53 - 1 is the largest identifier accepted; the target table above refuses the next number.
  // Up to there a double holds whole numbers exactly.
  EXPECT_EQ(raised([] { Checks::source(Json("settlement_bill"), Json(9007199254740991LL)); }),
            kCloudCreateOk);
  EXPECT_EQ(raised([] { Checks::source(Json("order"), Json(-1)); }), kLocator);
  // A null type is reported as a bad locator and does not surface as a JSON type error.
  EXPECT_EQ(raised([] { Checks::source(Json(nullptr), Json(1)); }), kLocator);
  EXPECT_TRUE(Checks::sha(Json(kTargetSha)));
  // 65 characters, with a line feed last. A pattern whose end anchor also matches before a final
  // line feed would let this through.
  EXPECT_FALSE(Checks::sha(Json(std::string(kTargetSha) + "\n")));
  // A number gives false rather than an exception, so the check can be used on a member of unknown
  // kind.
  EXPECT_FALSE(Checks::sha(Json(7)));
}

TEST(POSCloudFiscalCreateScope, KeyOfTheSession) {
  const POSCloudFiscalCreateScope scope(QStringLiteral("https://api.example.test"), 7, 3,
                                        QStringLiteral("S-01"));
  // The members stand in this order and not sorted by name, unlike the canonical texts of the
  // target and the command.
  EXPECT_EQ(scope.toJson().dump(),
            R"({"server_origin":"https://api.example.test","restaurant_id":7,"terminal_id":3,)"
            R"("staff_no":"S-01"})");
  // A fixed value, not one recomputed here: commands are kept under this key, so a change in how
  // it is derived would leave those already kept under another key.
  EXPECT_EQ(scope.key(),
            QStringLiteral("e0001f4e4c550a7d313ef49f80228fdf3ba675d107b1bd3e4b0f6931468c7d50"));
  const POSCloudFiscalCreateScope same(QStringLiteral("https://api.example.test"), 7, 3,
                                       QStringLiteral("S-01"));
  // Two scopes built separately from equal values share a key, so it depends on the values alone.
  EXPECT_EQ(same.key(), scope.key());
  const POSCloudFiscalCreateScope otherStaff(QStringLiteral("https://api.example.test"), 7, 3,
                                             QStringLiteral("S-02"));
  // Staff and terminal each change the key by themselves, which keeps the commands of two people
  // on one terminal, or of one person on two terminals, apart.
  EXPECT_NE(otherStaff.key(), scope.key());
  const POSCloudFiscalCreateScope otherTerminal(QStringLiteral("https://api.example.test"), 7, 4,
                                                QStringLiteral("S-01"));
  EXPECT_NE(otherTerminal.key(), scope.key());
}

// --- The issue command

const QString kSourceTypeChanged =
    QStringLiteral("PosFormatError: Cloud fiscal source type changed");
// Reported for a member name outside the known customer fields, and on restoring also for an
// unknown member of the body.
const QString kCustomerFields = QStringLiteral("PosFormatError: Invalid fiscal customer fields");
const QString kFullInvoice = QStringLiteral("PosFormatError: Full invoice recipient is required");
const QString kRecipient = QStringLiteral("PosFormatError: Incomplete fiscal recipient");
const QString kRecipientAddress =
    QStringLiteral("PosFormatError: Incomplete fiscal recipient address");
// Identifiers of the types nif, nie and cif pass without a country. The passport rows show that
// another type needs one, in two upper-case letters.
const QString kRecipientCountry =
    QStringLiteral("PosFormatError: Recipient identifier country is required");
const QString kCommandObject = QStringLiteral("PosFormatError: Invalid cloud fiscal object");
const QString kSavedCommand = QStringLiteral("PosFormatError: Invalid saved cloud fiscal command");
const QString kBodyChanged = QStringLiteral("PosFormatError: Original cloud fiscal body changed");
const QString kAction = QStringLiteral("PosFormatError: Invalid original fiscal command action");
// The one PosStateError among these shared texts: a document that is too large is not treated as a
// format error.
const QString kOverBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
const char* const kCommandKey = "pos-fiscal-issue-1";

// Origin, restaurant 7, terminal 3 and staff. The restaurant must match restaurant_id in
// issuedReceipt(), which the result checks compare with the command's scope.
POSCloudFiscalCreateScope commandScope() {
  return POSCloudFiscalCreateScope(QStringLiteral("https://api.example.test"), 7, 3,
                                   QStringLiteral("S-01"));
}

// Throws for a target that is not accepted. Table rows therefore call it inside the lambda given
// to raised(), where such a failure becomes the row's result.
POSCloudFiscalCreateTarget cloudTarget(const Json& json = targetJson()) {
  return POSCloudFiscalCreateTarget::fromJson(json);
}

// A named recipient in Madrid, identified by a Spanish tax number.
Json recipientFields() {
  // issuedInvoice() repeats these values as its recipient snapshots. Change both together, or the
  // unchanged invoice answer stops matching its command. The accented letter also makes the stored
  // text differ in length between characters and bytes.
  return Json{{"customer_name", "Ana García"},
              {"customer_tax_identifier_type", "nif"},
              {"customer_tax_identifier", "12345678Z"},
              {"customer_address",
               {{"address_line1", "Calle Mayor 1"},
                {"city", "Madrid"},
                {"country_code", "ES"},
                {"postal_code", "28013"}}}};
}

// No customer fields at all is what makes the command a receipt; there is no separate argument for
// the document type.
POSCloudFiscalCreateCommand receiptCommand() {
  return POSCloudFiscalCreateCommand::create(commandScope(), QStringLiteral("order"), 42,
                                             QLatin1String(kCommandKey), cloudTarget(),
                                             Json::object());
}

// The same order, key and target as the receipt. Only the customer fields differ, and they turn
// the document type into invoice.
POSCloudFiscalCreateCommand invoiceCommand() {
  return POSCloudFiscalCreateCommand::create(commandScope(), QStringLiteral("order"), 42,
                                             QLatin1String(kCommandKey), cloudTarget(),
                                             recipientFields());
}

// Has to stay above kTargetText, which reads it: variables at namespace scope in one source file
// are initialised from top to bottom.
const QString kSha = QLatin1String(kTargetSha);
// The target's canonical text, used wherever a command or a result contains it. It must follow any
// change to targetJson().
const QString kTargetText =
    QStringLiteral(R"({"country_code":"ES","currency":"EUR","environment":"test","source_id":42,)"
                   R"("source_type":"order","target_sha256":")") +
    kSha + QStringLiteral(R"(","tax_minor":210,"total_minor":1210})");

TEST(POSCloudFiscalCreateCommand, KeepsItsDocumentCanonical) {
  const POSCloudFiscalCreateCommand receipt = receiptCommand();
  // The stored document has the body, key, locator, target and format number. The scope is not
  // among them, which is why restore() has to be given one.
  EXPECT_EQ(receipt.encoded(),
            QStringLiteral(R"({"body":{"document_type":"receipt","expected_environment":"test",)"
                           R"("pos_command":"issue","prepared_target_sha256":")") +
                kSha +
                QStringLiteral(R"(","source_id":42,"source_type":"order"},)"
                               R"("key":"pos-fiscal-issue-1","locator_id":42,)"
                               R"("locator_type":"order","target":)") +
                kTargetText + QStringLiteral(R"(,"version":1})"));
  EXPECT_EQ(receipt.key(), QLatin1String(kCommandKey));
  EXPECT_EQ(receipt.locatorType(), QStringLiteral("order"));
  EXPECT_EQ(receipt.locatorId(), 42);
  EXPECT_EQ(receipt.target().encoded(), kTargetText);
  // The scopes are compared through their keys, which stand for all four of their values in the
  // tests above.
  EXPECT_EQ(receipt.scope().key(), commandScope().key());

  // The customer fields go into the body as given, an address member beyond the checked ones
  // too; the canonical form orders them.
  Json fields = recipientFields();
  // The region is an optional part of the address. If given it must be text, as a row of the
  // create table shows with the number 28.
  fields["customer_address"]["region"] = "Madrid";
  fields["customer_email"] = "ana@example.test";
  const POSCloudFiscalCreateCommand invoice =
      POSCloudFiscalCreateCommand::create(commandScope(), QStringLiteral("order"), 42,
                                          QLatin1String(kCommandKey), cloudTarget(), fields);
  // Compares the canonical text, so the order in which the fields were added plays no part: the
  // e-mail went in last and comes out before the name.
  EXPECT_EQ(fiscalCanonicalJson(invoice.body(QStringLiteral("issue"))),
            QStringLiteral(
                R"({"customer_address":{"address_line1":"Calle Mayor 1","city":"Madrid",)"
                R"("country_code":"ES","postal_code":"28013","region":"Madrid"},)"
                R"("customer_email":"ana@example.test","customer_name":"Ana García",)"
                R"("customer_tax_identifier":"12345678Z","customer_tax_identifier_type":"nif",)"
                R"("document_type":"invoice","expected_environment":"test",)"
                R"("pos_command":"issue","prepared_target_sha256":")") +
                kSha + QStringLiteral(R"(","source_id":42,"source_type":"order"})"));

  // The lookup body is the issue body with another command; a copy changes nothing kept.
  Json lookup = receipt.body(QStringLiteral("lookup"));
  // Taken before the lookup copy is altered, so that both come straight from the command.
  Json issue = receipt.body(QStringLiteral("issue"));
  EXPECT_EQ(lookup["pos_command"], "lookup");
  // With the command name set alike the two bodies must be equal, so a lookup asks about exactly
  // what was issued.
  lookup["pos_command"] = "issue";
  EXPECT_EQ(lookup, issue);
  // Changes the copy in hand; the body fetched afterwards still has source 42.
  issue["source_id"] = 43;
  EXPECT_EQ(receipt.body(QStringLiteral("issue"))["source_id"], 42);
  // Preparing is an action for reading results but not for a command's body, since the command is
  // built from a target already prepared. The names are also matched by case, so Issue is refused.
  EXPECT_EQ(raised([&] { receipt.body(QStringLiteral("prepare")); }), kAction);
  EXPECT_EQ(raised([&] { receipt.body(QStringLiteral("Issue")); }), kAction);
}

TEST(POSCloudFiscalCreateCommand, CreateChecksInItsOrder) {
  // These two must live as long as the table, which holds pointers into them from c_str().
  const std::string key128(128, 'k');
  const std::string key129(129, 'k');
  struct Case {
    const char* label;
    const char* locatorType;
    qint64 locatorId;
    const char* key;
    std::vector<FiscalJsonChange> target;
    bool invoice;  // the customer fields start from the recipient, else from none
    std::vector<FiscalJsonChange> customer;
    QString expected;
  };
  // The rows with two faults fix the order of the checks: locator, key, source type, source
  // number, then the names of the customer fields. The recipient comes after those, its name and
  // identifier before its address, and the address before the identifier's country. A caller sees
  // only the first fault, so moving a check changes the reported error. A receipt may go up to
  // 300000 minor units, which is 3000.00; at 300001 a recipient is needed.
  const Case cases[] = {
      {"a receipt", "order", 42, kCommandKey, {}, false, {}, kCloudCreateOk},
      {"a receipt of 3000.00",
       "order",
       42,
       kCommandKey,
       {{"/total_minor", 300000}},
       false,
       {},
       kCloudCreateOk},
      {"a receipt of 3000.01",
       "order",
       42,
       kCommandKey,
       {{"/total_minor", 300001}},
       false,
       {},
       kFullInvoice},
      {"an invoice of 3000.01",
       "order",
       42,
       kCommandKey,
       {{"/total_minor", 300001}},
       true,
       {},
       kCloudCreateOk},
      {"an invoice at the largest total",
       "order",
       42,
       kCommandKey,
       {{"/total_minor", 9007199254740991LL}},
       true,
       {},
       kCloudCreateOk},
      {"a settlement bill",
       "settlement_bill",
       42,
       kCommandKey,
       {{"/source_type", "settlement_bill"}},
       false,
       {},
       kCloudCreateOk},
      {"a key of 128 characters", "order", 42, key128.c_str(), {}, false, {}, kCloudCreateOk},
      {"a key of 129 characters", "order", 42, key129.c_str(), {}, false, {}, kKey},
      {"a key with a leading space", "order", 42, " key", {}, false, {}, kKey},
      {"a bill locator", "bill", 42, kCommandKey, {}, false, {}, kLocator},
      {"locator 0", "order", 0, kCommandKey, {}, false, {}, kLocator},
      {"a bad locator before a bad key", "bill", 42, "", {}, false, {}, kLocator},
      {"a bad key before another source type", "settlement_bill", 42, "", {}, false, {}, kKey},
      {"a locator of another type",
       "settlement_bill",
       42,
       kCommandKey,
       {},
       false,
       {},
       kSourceTypeChanged},
      {"a locator of another source", "order", 43, kCommandKey, {}, false, {}, kLocator},
      {"a locator of another source and type",
       "settlement_bill",
       43,
       kCommandKey,
       {},
       false,
       {},
       kSourceTypeChanged},
      {"an unknown field",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_phone", "600000000"}},
       kCustomerFields},
      {"an unknown field on a receipt above 3000.00",
       "order",
       42,
       kCommandKey,
       {{"/total_minor", 300001}},
       false,
       {{"/customer_phone", "600000000"}},
       kCustomerFields},
      {"only an e-mail address",
       "order",
       42,
       kCommandKey,
       {},
       false,
       {{"/customer_email", "ana@example.test"}},
       kRecipient},
      {"a name of spaces",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_name", "   "}},
       kRecipient},
      {"a name of no-break spaces",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_name", "\u00a0\u00a0"}},
       kRecipient},
      {"no identifier",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier", kFiscalJsonRemoved}},
       kRecipient},
      {"an identifier type that is no text",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", 1}},
       kRecipient},
      {"an incomplete name before an incomplete address",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_name", ""}, {"/customer_address", kFiscalJsonRemoved}},
       kRecipient},
      {"no address",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address", kFiscalJsonRemoved}},
       kRecipientAddress},
      {"an address that is a text",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address", "Calle Mayor 1, Madrid"}},
       kRecipientAddress},
      {"an address line of one space",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/address_line1", " "}},
       kCloudCreateOk},
      {"an empty address line",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/address_line1", ""}},
       kRecipientAddress},
      {"no city",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/city", kFiscalJsonRemoved}},
       kRecipientAddress},
      {"a region that is no text",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/region", 28}},
       kRecipientAddress},
      {"a lower-case country",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/country_code", "es"}},
       kRecipientAddress},
      {"a country of three letters",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/country_code", "ESP"}},
       kRecipientAddress},
      {"Spain without a postal code",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/postal_code", kFiscalJsonRemoved}},
       kRecipientAddress},
      {"Spain with an empty postal code",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/postal_code", ""}},
       kRecipientAddress},
      {"Portugal without a postal code",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_address/postal_code", kFiscalJsonRemoved},
        {"/customer_address/country_code", "PT"}},
       kCloudCreateOk},
      {"a NIE without a country",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", "nie"}},
       kCloudCreateOk},
      {"a CIF without a country",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", "cif"}},
       kCloudCreateOk},
      {"a passport without a country",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", "passport"}},
       kRecipientCountry},
      {"a passport of France",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", "passport"}, {"/customer_tax_identifier_country", "FR"}},
       kCloudCreateOk},
      {"a passport of a lower-case country",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", "passport"}, {"/customer_tax_identifier_country", "fr"}},
       kRecipientCountry},
      {"an upper-case NIF without a country",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", "NIF"}},
       kRecipientCountry},
      {"an incomplete address before a missing country",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_tax_identifier_type", "passport"}, {"/customer_address/city", ""}},
       kRecipientAddress},
      {"an e-mail address of any kind",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_email", 5}},
       kCloudCreateOk},
      {"a document of 8192 bytes",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_name", std::string(7468, 'n')}},
       kCloudCreateOk},
      {"a document of 8193 bytes",
       "order",
       42,
       kCommandKey,
       {},
       true,
       {{"/customer_name", std::string(7469, 'n')}},
       kOverBudget},
  };
  for (const Case& c : cases) {
    // Each row starts from fresh values, so the changes of one row do not reach the next.
    Json target = targetJson();
    for (const FiscalJsonChange& change : c.target) target = fiscalJsonChanged(target, change);
    // Starting from an empty object gives a receipt, until a change adds a customer field. The row
    // with only an e-mail address then fails as an incomplete recipient and is not taken as a
    // receipt.
    Json customer = c.invoice ? recipientFields() : Json::object();
    // The changes apply in the order listed. For the size rows the document takes 724 bytes around
    // the name, so 7468 letters give 8192 bytes, the most allowed, and 7469 give one too many.
    for (const FiscalJsonChange& change : c.customer)
      customer = fiscalJsonChanged(customer, change);
    // Blank text is judged differently by field: a name of spaces, even no-break ones, is refused,
    // while an address line of one space is accepted and only an empty one is not.
    EXPECT_EQ(raised([&] {
                POSCloudFiscalCreateCommand::create(
                    commandScope(), QString::fromUtf8(c.locatorType), c.locatorId,
                    QString::fromUtf8(c.key), cloudTarget(target), customer);
              }),
              c.expected)
        << c.label;
  }
}

TEST(POSCloudFiscalCreateCommand, RestoresOnlyItsOwnText) {
  // Runs for both a receipt and an invoice, as the invoice also has to bring its customer fields
  // back from the stored body.
  for (const POSCloudFiscalCreateCommand& kept : {receiptCommand(), invoiceCommand()}) {
    // The scope comes from the caller and not from the text, so the caller must pass the one the
    // command was stored under.
    const POSCloudFiscalCreateCommand restored =
        POSCloudFiscalCreateCommand::restore(commandScope(), kept.encoded());
    EXPECT_EQ(restored.encoded(), kept.encoded());
    EXPECT_EQ(restored.key(), kept.key());
    // The lookup body is not stored. It has to be formed again after restoring, and a lookup after
    // a restart depends on it being equal.
    EXPECT_EQ(restored.body(QStringLiteral("lookup")), kept.body(QStringLiteral("lookup")));
  }
  const QString kFields = kCloudCreateFields;
  // Writes the altered document in canonical form again, so that a row fails for its change and
  // not for the layout of its text.
  const auto restoreChanged = [](const Json& document) {
    POSCloudFiscalCreateCommand::restore(commandScope(), fiscalCanonicalJson(document));
  };
  // The body repeats values held in the target and the locator, and a disagreement between them is
  // refused: source 43 in the body against 42 in the target gives kBodyChanged. The rules for
  // creating apply again as well, so a stored receipt whose target total is raised to 300001 is
  // refused for lacking a recipient. A stored lookup is refused too, as only the issue form is
  // kept.
  const FiscalChangeCase cases[] = {
      {"as stored", {}, kCloudCreateOk},
      {"stored for a lookup", {{"/body/pos_command", "lookup"}}, kBodyChanged},
      {"another environment", {{"/body/expected_environment", "production"}}, kBodyChanged},
      {"another prepared digest",
       {{"/body/prepared_target_sha256", std::string(64, 'f')}},
       kBodyChanged},
      {"another source type in the body", {{"/body/source_type", "settlement_bill"}}, kBodyChanged},
      {"another source in the body", {{"/body/source_id", 43}}, kBodyChanged},
      {"an invoice without a recipient", {{"/body/document_type", "invoice"}}, kBodyChanged},
      {"no document type", {{"/body/document_type", kFiscalJsonRemoved}}, kBodyChanged},
      {"an unknown body member", {{"/body/table", 4}}, kCustomerFields},
      {"an unknown member", {{"/journal", 1}}, kFields},
      {"no body", {{"/body", kFiscalJsonRemoved}}, kFields},
      {"version 2", {{"/version", 2}}, kSavedCommand},
      {"a key that is a number", {{"/key", 7}}, kSavedCommand},
      {"a body that is a text", {{"/body", "{}"}}, kCommandObject},
      {"no target object", {{"/target", nullptr}}, kCommandObject},
      {"a target in production", {{"/target/environment", "production"}}, kUnsupported},
      {"a locator of another source", {{"/locator_id", 43}}, kLocator},
      {"a locator type that is a number", {{"/locator_type", 1}}, kLocator},
      {"a key with a space", {{"/key", "pos fiscal"}}, kKey},
      {"a receipt above 3000.00", {{"/target/total_minor", 300001}}, kFullInvoice},
  };
  // The base is read back from a real command's text, so the first row also shows that parsing and
  // writing it again gives the same text.
  expectFiscalChangeCases(readFiscalJson(receiptCommand().encoded()), cases, restoreChanged);

  // The same members in another order, or with white space, are another text.
  const Json stored = readFiscalJson(receiptCommand().encoded());
  Json versionFirst = Json{{"version", 1}};
  // Assigning version again inside the loop leaves it in first place, so the document differs from
  // the stored one only in the order of its members.
  for (const auto& member : stored.items()) versionFirst[member.key()] = member.value();
  // Uses the writer that keeps the order of members; the canonical one would sort them and hide
  // the difference.
  EXPECT_EQ(raised([&] {
              POSCloudFiscalCreateCommand::restore(commandScope(), fiscalOrderedJson(versionFirst));
            }),
            kBodyChanged);
  // An indent of one puts line breaks and spaces between the members while the values stay equal,
  // so equal JSON is not enough to restore.
  EXPECT_EQ(raised([&] {
              POSCloudFiscalCreateCommand::restore(commandScope(),
                                                   QString::fromStdString(stored.dump(1)));
            }),
            kBodyChanged);
  // Text that does not parse and JSON that is no object share one error. The last text names body
  // twice and is refused at the same stage, before its missing members would be reported.
  for (const char* text : {"", "not json", "[]", "null", R"({"body":{},"body":{}})"}) {
    EXPECT_EQ(raised([&] {
                POSCloudFiscalCreateCommand::restore(commandScope(), QString::fromUtf8(text));
              }),
              kCommandObject)
        << text;
  }
}

// --- The service's answer

const QString kProtocol = QStringLiteral("PosFormatError: Cloud fiscal protocol is unavailable");
// Covers both a status other than prepared and a document in an answer to a preparation.
const QString kNotConfirmed =
    QStringLiteral("PosFormatError: Cloud fiscal preparation is not confirmed");
const QString kPreparedSource =
    QStringLiteral("PosFormatError: Cloud fiscal preparation source mismatch");
// Used when the status, the target or the kind of the third argument does not fit the action asked
// for.
const QString kInvalidResult =
    QStringLiteral("PosFormatError: Invalid original cloud fiscal result");
const QString kDocumentMismatch =
    QStringLiteral("PosFormatError: Original cloud fiscal document mismatch");
const QString kRecipientMismatch =
    QStringLiteral("PosFormatError: Original fiscal recipient mismatch");
const QString kAddressMismatch =
    QStringLiteral("PosFormatError: Original fiscal recipient address mismatch");
// For a lookup whose status is not succeeded but which still has a document: the two contradict
// each other, so neither is taken.
const QString kUncertain =
    QStringLiteral("PosFormatError: Uncertain command cannot contain a successful invoice");
const char* const kContract = "pos-cloud-fiscal-create.v1";

// The receipt of order 42 as the service issued it, with a member of its own.
Json issuedReceipt() {
  // Agrees with receiptCommand() member by member: restaurant 7, order 42, total 1210, tax 210 and
  // a subtotal of 1210 - 210 = 1000. Submission status is the member that goes unchecked; a row
  // below leaves it out and is still accepted.
  return Json{{"id", 501},
              {"restaurant_id", 7},
              {"country_code_snapshot", "ES"},
              {"provider_environment_snapshot", "test"},
              {"external_fiscal_provider", "aeat_verifactu"},
              {"currency", "EUR"},
              {"total_minor", 1210},
              {"tax_minor", 210},
              {"subtotal_minor", 1000},
              {"document_type", "receipt"},
              {"provider_invoice_type_snapshot", "F2"},
              {"fiscal_document_no", "01HZX3Q8R6N2VJ5W7Y9A1B3C4F"},
              {"fiscal_record_hash", std::string(64, 'b')},
              {"document_number_text", "TEST-F2-501"},
              {"order_id", 42},
              {"submission_status", "accepted"}};
}

// Builds on the receipt and changes the document type together with the provider's invoice type,
// because F1 goes with an invoice and F2 with a receipt. The command gave no identifier country
// and no e-mail, shown here as an empty text and a null. The address members are in another order
// than in the command, so the comparison cannot rest on order.
Json issuedInvoice() {
  Json document = issuedReceipt();
  document["document_type"] = "invoice";
  document["provider_invoice_type_snapshot"] = "F1";
  document["recipient_name_snapshot"] = "Ana García";
  document["recipient_identifier_type_snapshot"] = "nif";
  document["recipient_identifier_snapshot"] = "12345678Z";
  document["recipient_identifier_country_snapshot"] = "";
  document["recipient_email_snapshot"] = nullptr;
  document["recipient_address_snapshot"] = Json{{"postal_code", "28013"},
                                                {"country_code", "ES"},
                                                {"city", "Madrid"},
                                                {"address_line1", "Calle Mayor 1"}};
  return document;
}

// The answer has its four members in every case: a missing target or document is given as null,
// since leaving the member out is a different fault with its own error.
Json answerOf(const char* status, Json document, Json target = nullptr) {
  return Json{{"contract", kContract},
              {"status", status},
              {"target", std::move(target)},
              {"document", std::move(document)}};
}

TEST(POSCloudFiscalCreateResult, ReadsTheIssueAgainstItsCommand) {
  const POSCloudFiscalCreateCommand receipt = receiptCommand();
  // The last argument is the command whose values the document must match. For a preparation a
  // source type stands in its place.
  const POSCloudFiscalCreateResult issued = POSCloudFiscalCreateResult::fromResponse(
      answerOf("succeeded", issuedReceipt()), QStringLiteral("issue"), receipt);
  EXPECT_EQ(issued.status(), QStringLiteral("succeeded"));
  EXPECT_FALSE(issued.target());
  // Members that are not checked stay in the kept document and can be read later.
  EXPECT_EQ(issued.document()["submission_status"], "accepted");
  // The encoded answer is canonical: contract comes first, and the document's own members are
  // sorted too, although issuedReceipt() starts with id.
  EXPECT_TRUE(issued.encoded().startsWith(
      QStringLiteral(R"({"contract":"pos-cloud-fiscal-create.v1","document":{"country_code_)")));

  // Drops the result, as the rows only look at whether reading it throws.
  const auto issue = [&receipt](const Json& answer) {
    POSCloudFiscalCreateResult::fromResponse(answer, QStringLiteral("issue"), receipt);
  };
  // Subtotal and tax must add up to the total exactly: 999 + 210 = 1209 and 1001 + 210 = 1211 both
  // miss 1210. The record hash may be in either case, unlike the target's digest. An issue accepts
  // only succeeded, so processing is refused here though a lookup takes it. The last two rows show
  // that unchecked members still count: a real number among them is refused, and so is a text that
  // takes the answer over its budget.
  const FiscalChangeCase cases[] = {
      {"as issued", {}, kCloudCreateOk},
      {"an upper-case record hash",
       {{"/document/fiscal_record_hash", std::string(64, 'B')}},
       kCloudCreateOk},
      {"a record hash of mixed case",
       {{"/document/fiscal_record_hash", std::string(32, 'b') + std::string(32, 'E')}},
       kCloudCreateOk},
      {"no submission status",
       {{"/document/submission_status", kFiscalJsonRemoved}},
       kCloudCreateOk},
      {"a fifth member", {{"/receipt_url", "https://example.test"}}, kCloudCreateFields},
      {"no target", {{"/target", kFiscalJsonRemoved}}, kCloudCreateFields},
      {"another contract", {{"/contract", "pos-cloud-fiscal-create.v2"}}, kProtocol},
      {"processing", {{"/status", "processing"}, {"/document", nullptr}}, kInvalidResult},
      {"not recorded", {{"/status", "not_recorded"}, {"/document", nullptr}}, kInvalidResult},
      {"a target beside the document", {{"/target", targetJson()}}, kInvalidResult},
      {"no document", {{"/document", nullptr}}, kCommandObject},
      {"a document that is a list", {{"/document", Json::array()}}, kCommandObject},
      {"id 0", {{"/document/id", 0}}, kDocumentMismatch},
      {"another restaurant", {{"/document/restaurant_id", 8}}, kDocumentMismatch},
      {"the restaurant as a text", {{"/document/restaurant_id", "7"}}, kDocumentMismatch},
      {"the restaurant as a real", {{"/document/restaurant_id", 7.0}}, kDocumentMismatch},
      {"another provider", {{"/document/external_fiscal_provider", "other"}}, kDocumentMismatch},
      {"production",
       {{"/document/provider_environment_snapshot", "production"}},
       kDocumentMismatch},
      {"another total", {{"/document/total_minor", 1211}}, kDocumentMismatch},
      {"another tax", {{"/document/tax_minor", 211}}, kDocumentMismatch},
      {"a subtotal one unit short", {{"/document/subtotal_minor", 999}}, kDocumentMismatch},
      {"a subtotal one unit over", {{"/document/subtotal_minor", 1001}}, kDocumentMismatch},
      {"an invoice for a receipt", {{"/document/document_type", "invoice"}}, kDocumentMismatch},
      {"an F1 receipt", {{"/document/provider_invoice_type_snapshot", "F1"}}, kDocumentMismatch},
      {"a document number starting with 8",
       {{"/document/fiscal_document_no", "81HZX3Q8R6N2VJ5W7Y9A1B3C4F"}},
       kDocumentMismatch},
      {"a lower-case document number",
       {{"/document/fiscal_document_no", "01hzx3q8r6n2vj5w7y9a1b3c4f"}},
       kDocumentMismatch},
      {"a record hash of 63 digits",
       {{"/document/fiscal_record_hash", std::string(63, 'b')}},
       kDocumentMismatch},
      {"an empty printed number", {{"/document/document_number_text", ""}}, kDocumentMismatch},
      {"another order", {{"/document/order_id", 43}}, kDocumentMismatch},
      {"a bill in place of the order",
       {{"/document/order_id", kFiscalJsonRemoved}, {"/document/bill_id", 42}},
       kDocumentMismatch},
      {"a real number of its own",
       {{"/document/rate", 0.1}},
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"a long member of its own", {{"/document/note", std::string(262144, 'x')}}, kOverBudget},
  };
  expectFiscalChangeCases(answerOf("succeeded", issuedReceipt()), cases, issue);
  // The answer itself is good; only the action is unknown. It shares the error of an unknown
  // contract.
  EXPECT_EQ(raised([&] {
              POSCloudFiscalCreateResult::fromResponse(answerOf("succeeded", issuedReceipt()),
                                                       QStringLiteral("void"), receipt);
            }),
            kProtocol);
  // A source type is enough for a preparation but not for an issue, which has no command to
  // compare the document with.
  EXPECT_EQ(raised([] {
              POSCloudFiscalCreateResult::fromResponse(answerOf("succeeded", issuedReceipt()),
                                                       QStringLiteral("issue"),
                                                       QStringLiteral("order"));
            }),
            kInvalidResult);
}

TEST(POSCloudFiscalCreateResult, LooksUpEveryOutcome) {
  const POSCloudFiscalCreateCommand receipt = receiptCommand();
  const auto lookup = [&receipt](const Json& answer) {
    POSCloudFiscalCreateResult::fromResponse(answer, QStringLiteral("lookup"), receipt);
  };
  // These five outcomes come without a document and are accepted only in a lookup.
  for (const char* status :
       {"not_recorded", "processing", "failed", "abandoned", "requires_action"}) {
    const POSCloudFiscalCreateResult result = POSCloudFiscalCreateResult::fromResponse(
        answerOf(status, nullptr), QStringLiteral("lookup"), receipt);
    EXPECT_EQ(result.status(), QLatin1String(status));
    EXPECT_TRUE(result.document().is_null());
    // The same status with a full receipt beside it is refused, even though that receipt would
    // match the command.
    EXPECT_EQ(raised([&] { lookup(answerOf(status, issuedReceipt())); }), kUncertain) << status;
  }
  EXPECT_EQ(raised([&] { lookup(answerOf("succeeded", issuedReceipt())); }), kCloudCreateOk);
  // Prepared belongs to the preparation alone. Status names are also matched by case, as the next
  // line shows.
  EXPECT_EQ(raised([&] { lookup(answerOf("prepared", nullptr)); }), kInvalidResult);
  EXPECT_EQ(raised([&] { lookup(answerOf("Processing", nullptr)); }), kInvalidResult);
}

TEST(POSCloudFiscalCreateResult, ComparesTheRecipientOfAnInvoice) {
  const POSCloudFiscalCreateCommand invoice = invoiceCommand();
  const auto issue = [&invoice](const Json& answer) {
    POSCloudFiscalCreateResult::fromResponse(answer, QStringLiteral("issue"), invoice);
  };
  // An e-mail that is missing, null or empty counts as none, which is what the command gave; an
  // address the command did not give is a mismatch. Names are compared letter by letter, so
  // dropping one accent is enough to fail. When both the name and the city differ, the recipient
  // is reported before the address. A wrong provider type is still a fault of the document and not
  // of the recipient.
  const FiscalChangeCase cases[] = {
      {"as issued", {}, kCloudCreateOk},
      {"no e-mail snapshot",
       {{"/document/recipient_email_snapshot", kFiscalJsonRemoved}},
       kCloudCreateOk},
      {"an empty e-mail snapshot", {{"/document/recipient_email_snapshot", ""}}, kCloudCreateOk},
      {"a null country snapshot",
       {{"/document/recipient_identifier_country_snapshot", nullptr}},
       kCloudCreateOk},
      {"an e-mail the command did not give",
       {{"/document/recipient_email_snapshot", "ana@example.test"}},
       kRecipientMismatch},
      {"another name", {{"/document/recipient_name_snapshot", "Ana Garcia"}}, kRecipientMismatch},
      {"no identifier snapshot",
       {{"/document/recipient_identifier_snapshot", kFiscalJsonRemoved}},
       kRecipientMismatch},
      {"another identifier type",
       {{"/document/recipient_identifier_type_snapshot", "NIF"}},
       kRecipientMismatch},
      {"another city",
       {{"/document/recipient_address_snapshot/city", "Sevilla"}},
       kAddressMismatch},
      {"an address line more",
       {{"/document/recipient_address_snapshot/address_line2", "2º"}},
       kAddressMismatch},
      {"no address snapshot",
       {{"/document/recipient_address_snapshot", kFiscalJsonRemoved}},
       kAddressMismatch},
      {"another name and another city",
       {{"/document/recipient_name_snapshot", "Ana"},
        {"/document/recipient_address_snapshot/city", "Sevilla"}},
       kRecipientMismatch},
      {"an F2 invoice", {{"/document/provider_invoice_type_snapshot", "F2"}}, kDocumentMismatch},
  };
  expectFiscalChangeCases(answerOf("succeeded", issuedInvoice()), cases, issue);
}

TEST(POSCloudFiscalCreateResult, ReadsThePreparation) {
  const Json prepared = answerOf("prepared", nullptr, targetJson());
  // There is no command yet at this stage, so the source type that was asked about is what the
  // answer is checked against.
  const POSCloudFiscalCreateResult result = POSCloudFiscalCreateResult::fromResponse(
      prepared, QStringLiteral("prepare"), QStringLiteral("order"));
  // The null document is kept as a member and not dropped from the encoded text.
  EXPECT_EQ(result.encoded(),
            QStringLiteral(R"({"contract":"pos-cloud-fiscal-create.v1","document":null,)"
                           R"("status":"prepared","target":)") +
                kTargetText + QLatin1Char('}'));
  EXPECT_EQ(result.status(), QStringLiteral("prepared"));
  // Stops the test here if there is no target, because the next line reads through it.
  ASSERT_TRUE(result.target());
  EXPECT_EQ(result.target()->encoded(), kTargetText);
  EXPECT_TRUE(result.document().is_null());

  const auto prepare = [](const Json& answer) {
    POSCloudFiscalCreateResult::fromResponse(answer, QStringLiteral("prepare"),
                                             QStringLiteral("order"));
  };
  // A settlement bill is a valid source for a target, so it fails only the comparison with the
  // order asked about. A bill is refused earlier, by the target's own check. A target with only
  // three members is refused as well: a preparation must answer with the full target of eight.
  const FiscalChangeCase cases[] = {
      {"as prepared", {}, kCloudCreateOk},
      {"succeeded", {{"/status", "succeeded"}}, kNotConfirmed},
      {"a document", {{"/document", issuedReceipt()}}, kNotConfirmed},
      {"no target", {{"/target", nullptr}}, kCommandObject},
      {"a target of three members",
       {{"/target",
         Json{
             {"source_type", "order"}, {"source_id", 42}, {"prepared_target_sha256", kTargetSha}}}},
       kCloudCreateFields},
      {"a bill source", {{"/target/source_type", "bill"}}, kLocator},
      {"a settlement bill", {{"/target/source_type", "settlement_bill"}}, kPreparedSource},
      {"a target in production", {{"/target/environment", "production"}}, kUnsupported},
  };
  expectFiscalChangeCases(prepared, cases, prepare);
  // The reverse of the issue given a source type: a command where the source type belongs is
  // refused, even though its source is also an order.
  EXPECT_EQ(raised([&] {
              POSCloudFiscalCreateResult::fromResponse(prepared, QStringLiteral("prepare"),
                                                       receiptCommand());
            }),
            kPreparedSource);
}

}  // namespace
}  // namespace pos::test::cloud_fiscal_create_test
