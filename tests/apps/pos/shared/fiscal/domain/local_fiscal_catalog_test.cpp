// The catalogue context, the catalogue verification request, the verified catalogue, and
// verifyOfflineCatalog's shared routine over a real method channel.
#include <QSet>
#include <functional>
#include <unordered_set>

#include "apps/pos/features/cashier/domain/cashier_verified_catalog.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "embedding/channels/standard_codec.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const QString kInvalidSelection =
    QStringLiteral("PosFormatError: Invalid original fiscal menu selection");
// Used when a stored context has the wrong form: an unknown or missing key, a wrong type or a rule
// version other than 2. A well-formed context that breaks a rule gives kInvalidSelection instead.
const QString kSaved = QStringLiteral("PosFormatError: Invalid saved fiscal menu selection");
// Means that the catalogue has the right keys but disagrees with the grant or the context.
// kInvalidResponse is for text that is no verified catalogue at all.
const QString kMismatch = QStringLiteral("PosFormatError: Original fiscal menu response mismatch");
const QString kInvalidResponse =
    QStringLiteral("PosFormatError: Invalid verified fiscal menu response");
const QString kPreserve =
    QStringLiteral("PosFormatError: Native fiscal menu must preserve original bytes");

// Zero stands for "not set" in both numbers, and toJson leaves such a key out. The constructor
// does not validate, which lets the tables below hold contexts that are not allowed.
FiscalCatalogContext contextOf(const char* orderType, const char* langCode, qint64 areaId = 0,
                               qint64 ruleVersion = 0) {
  return FiscalCatalogContext(QString::fromUtf8(orderType), QString::fromUtf8(langCode), areaId,
                              ruleVersion);
}

// Shared by the worked catalogue and the tests that verify it. Changing a field affects several
// expectations: its area 5 must differ from the 6 used as another context, its rule version 2
// requires catalogue version 2, and zh-CN decides the name of the first menu category.
const FiscalCatalogContext kWorkedContext = contextOf("dine_in", "zh-CN", 5, 2);

TEST(FiscalCatalogContext, ValidatesAndWritesOnlyItsSetKeys) {
  struct Case {
    const char* name;
    FiscalCatalogContext context;
    const char* json;  // null: refused
  };
  // An area is allowed only for dine_in and runs up to 2^53 - 1, the largest whole number up to
  // which a double holds every integer exactly. A language is two or three small letters,
  // optionally followed by a hyphen and two to eight letters or digits. The row with a trailing
  // line feed matters because $ in many regular expression dialects also matches just before a
  // final line feed.
  const Case cases[] = {
      {"dine in with area 5", contextOf("dine_in", "es", 5, 2),
       R"({"order_type":"dine_in","lang_code":"es","area_id":5,"rule_version":2})"},
      {"takeaway with area 5", contextOf("takeaway", "es", 5), nullptr},
      {"delivery with area 5", contextOf("delivery", "es", 5), nullptr},
      {"delivery without area", contextOf("delivery", "es"),
       R"({"order_type":"delivery","lang_code":"es"})"},
      {"takeaway, rule version 2", contextOf("takeaway", "de", 0, 2),
       R"({"order_type":"takeaway","lang_code":"de","rule_version":2})"},
      {"rule version 1", contextOf("takeaway", "es", 0, 1), nullptr},
      {"an unknown order type", contextOf("pickup", "es"), nullptr},
      {"an order type in capitals", contextOf("DINE_IN", "es"), nullptr},
      {"a negative area", contextOf("dine_in", "es", -1), nullptr},
      {"the largest area", contextOf("dine_in", "es", 9007199254740991),
       R"({"order_type":"dine_in","lang_code":"es","area_id":9007199254740991})"},
      {"an area past 2^53 - 1", contextOf("dine_in", "es", 9007199254740992), nullptr},
      {"a language and region", contextOf("takeaway", "es-ES"),
       R"({"order_type":"takeaway","lang_code":"es-ES"})"},
      {"three letters and an eight-character region", contextOf("takeaway", "fil-Ab12Cd34"),
       R"({"order_type":"takeaway","lang_code":"fil-Ab12Cd34"})"},
      {"a region of two digits", contextOf("takeaway", "es-41"),
       R"({"order_type":"takeaway","lang_code":"es-41"})"},
      {"an underscore", contextOf("takeaway", "es_ES"), nullptr},
      {"a capital language", contextOf("takeaway", "ES"), nullptr},
      {"one letter", contextOf("takeaway", "e"), nullptr},
      {"four letters", contextOf("takeaway", "espa"), nullptr},
      {"a one-character region", contextOf("takeaway", "es-E"), nullptr},
      {"a nine-character region", contextOf("takeaway", "es-ABCDEFGHI"), nullptr},
      {"a trailing line feed", contextOf("takeaway", "es\n"), nullptr},
      {"no language", contextOf("takeaway", ""), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.json) {
      EXPECT_EQ(raised([&] { c.context.validate(); }), QStringLiteral("no error"));
      // The ordered writer keeps the keys as toJson inserted them, so the expected texts fix that
      // sequence: order type, language, area, rule version. A sorting writer would hide a change
      // in it.
      EXPECT_EQ(fiscalOrderedJsonUtf8(c.context.toJson()), c.json);
      // What toJson writes reads back as the same context.
      EXPECT_TRUE(FiscalCatalogContext::fromJson(c.context.toJson()) == c.context);
    } else {
      EXPECT_EQ(raised([&] { c.context.validate(); }), kInvalidSelection);
      // toJson has to refuse by itself, so an invalid context cannot be written by a caller who
      // forgot to call validate first.
      EXPECT_EQ(raised([&] { c.context.toJson(); }), kInvalidSelection);
    }
  }
}

TEST(FiscalCatalogContext, ReadsAStoredContextStrictly) {
  struct Case {
    const char* name;
    const char* json;
    QString expected;
  };
  // An absent key means "not set", but a null one is refused, and 2.0 is refused because the rule
  // version must be an integer. The area 18446744073709551615 is 2^64 - 1: it passes as an integer
  // but does not fit a signed 64-bit value, so it is refused as a selection and not as a malformed
  // context.
  const Case cases[] = {
      {"without area and rule", R"({"order_type":"takeaway","lang_code":"es"})",
       QStringLiteral("no error")},
      {"all four", R"({"lang_code":"es","area_id":3,"rule_version":2,"order_type":"dine_in"})",
       QStringLiteral("no error")},
      {"rule version 1", R"({"order_type":"takeaway","lang_code":"es","rule_version":1})", kSaved},
      {"rule version 2 as text", R"({"order_type":"takeaway","lang_code":"es","rule_version":"2"})",
       kSaved},
      {"rule version 2.0", R"({"order_type":"takeaway","lang_code":"es","rule_version":2.0})",
       kSaved},
      {"area as text", R"({"order_type":"dine_in","lang_code":"es","area_id":"3"})", kSaved},
      {"area null", R"({"order_type":"dine_in","lang_code":"es","area_id":null})", kSaved},
      {"rule version null", R"({"order_type":"dine_in","lang_code":"es","rule_version":null})",
       kSaved},
      {"an unknown key", R"({"order_type":"dine_in","lang_code":"es","table":1})", kSaved},
      {"no language", R"({"order_type":"dine_in"})", kSaved},
      {"order type a number", R"({"order_type":1,"lang_code":"es"})", kSaved},
      {"a list", R"([])", kSaved},
      // Well formed, but against a rule.
      {"takeaway with an area", R"({"order_type":"takeaway","lang_code":"es","area_id":5})",
       kInvalidSelection},
      {"an area past the signed range",
       R"({"order_type":"dine_in","lang_code":"es","area_id":18446744073709551615})",
       kInvalidSelection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { FiscalCatalogContext::fromJson(parsed(c.json)); }), c.expected);
  }
  // The keys come in another sequence than toJson writes, which must not matter when reading.
  const FiscalCatalogContext read = FiscalCatalogContext::fromJson(
      parsed(R"({"lang_code":"es","area_id":3,"rule_version":2,"order_type":"dine_in"})"));
  EXPECT_EQ(read.areaId(), 3);
  EXPECT_EQ(read.ruleVersion(), 2);
  // A missing rule version reads back as 0, the same value contextOf uses for "not set", so
  // writing and reading agree.
  EXPECT_EQ(FiscalCatalogContext::fromJson(parsed(R"({"order_type":"takeaway","lang_code":"es"})"))
                .ruleVersion(),
            0);
}

TEST(FiscalCatalogContext, EqualityAndHashCoverAllFourFields) {
  const FiscalCatalogContext base = contextOf("dine_in", "es", 5, 2);
  // Each entry differs from base in one field only, so leaving any field out of the comparison
  // makes one of them equal to base. The takeaway entry with an area would fail validation, but
  // comparing and hashing do not validate.
  const FiscalCatalogContext others[] = {
      contextOf("takeaway", "es", 5, 2), contextOf("dine_in", "en", 5, 2),
      contextOf("dine_in", "es", 6, 2), contextOf("dine_in", "es", 5, 0)};
  EXPECT_TRUE(base == contextOf("dine_in", "es", 5, 2));
  EXPECT_EQ(qHash(base), qHash(contextOf("dine_in", "es", 5, 2)));
  // Two kinds of set are filled because QSet takes its hash from qHash and unordered_set from
  // std::hash; both have to work with the same equality.
  QSet<FiscalCatalogContext> set{base};
  std::unordered_set<FiscalCatalogContext> standard{base};
  for (const FiscalCatalogContext& other : others) {
    EXPECT_FALSE(base == other);
    set.insert(other);
    standard.insert(other);
  }
  // Inserting an equal context again must change nothing: base and the four others make 5.
  set.insert(contextOf("dine_in", "es", 5, 2));
  EXPECT_EQ(set.size(), 5);
  EXPECT_EQ(standard.size(), 5u);
  // The endpoints read it through their interface.
  const FiscalCatalogContextRef asValue = std::make_shared<FiscalCatalogContext>(base);
  EXPECT_EQ(asValue->toJson(), base.toJson());
}

// The worked catalogue request: the catalogue holds quotes, a backslash and non-ASCII text.
TEST(FiscalCatalogVerification, TheRequestTextKeepsItsKeyOrder) {
  const QString catalogue = QStringLiteral(R"({"name":"Café \"Sol\" \\ €"})");
  // The key object is given here with public_key first and in the grant request below with key_id
  // first. The texts can only match if the grant part is written in canonical order.
  const QString request =
      encodeFiscalCatalogVerification(catalogue, QStringLiteral(R"({"sig":"A/1"})"),
                                      parsed(R"([{"public_key":"pk","key_id":"k1"}])"),
                                      workedExpectation(), contextOf("dine_in", "es-ES", 5, 2));
  const QString grant = encodeFiscalGrantVerification(
      QStringLiteral(R"({"sig":"A/1"})"), parsed(R"([{"key_id":"k1","public_key":"pk"}])"),
      workedExpectation());
  // The outer keys are not sorted: context comes after grant. Only the grant part is canonical, so
  // running the whole request through the canonical writer would change its text.
  EXPECT_EQ(
      request,
      QStringLiteral(R"({"catalog_json":"{\"name\":\"Café \\\"Sol\\\" \\\\ €\"}","grant":)") +
          grant +
          QStringLiteral(
              R"(,"context":{"order_type":"dine_in","lang_code":"es-ES","area_id":5,"rule_version":2}})"));
  // The grant part is the grant request itself, as its canonical text has it.
  EXPECT_TRUE(grant.startsWith(QStringLiteral(R"({"envelope":"{\"sig\":\"A/1\"}","expected":)")));
}

TEST(FiscalCatalogVerification, ChecksTheContextThenTheCatalogueThenTheGrant) {
  struct Case {
    const char* name;
    QString catalogue;
    FiscalCatalogContext context;
    Json keys;
    QString expected;
  };
  const Json oneKey = workedKeys();
  // The letter c takes one byte, so the lengths are exact byte counts. The limit applies to the
  // catalogue alone, as 262144 bytes pass although the finished request is longer. A run of c is
  // no JSON either, so building the request does not parse the catalogue. Two rows contain two
  // faults each, and the expected text shows which check comes first.
  const Case cases[] = {
      {"a catalogue of 262144 bytes", QString(262144, u'c'), kWorkedContext, oneKey,
       QStringLiteral("no error")},
      {"a catalogue of 262145 bytes", QString(262145, u'c'), kWorkedContext, oneKey,
       QStringLiteral("PosFormatError: Original fiscal menu exceeds bounds")},
      {"a bad context before a large catalogue", QString(262145, u'c'),
       contextOf("takeaway", "es", 5), oneKey, kInvalidSelection},
      {"a large catalogue before no keys", QString(262145, u'c'), kWorkedContext, Json::array(),
       QStringLiteral("PosFormatError: Original fiscal menu exceeds bounds")},
      {"no keys", QStringLiteral("{}"), kWorkedContext, Json::array(),
       QStringLiteral(
           "PosStateError: Fiscal grant or independent trust configuration unavailable")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] {
                encodeFiscalCatalogVerification(c.catalogue, QStringLiteral("{}"), c.keys,
                                                workedExpectation(), c.context);
              }),
              c.expected);
  }
}

// The one dish of the worked catalogue. Its name and its price of 1200 minor units come back in
// the last test as the cashier's item.
Json placement() {
  return parsed(R"({"menu_id":1,"category_id":2,"menu_item_id":3,"unit_price_minor":1200,
    "name":"Paella","currency":"EUR","item_type":"single","is_orderable":true,
    "is_sold_out":false,"is_menu_available_now":true,"category_name":"Arroces"})");
}

// The worked catalogue of workedGrant for kWorkedContext, before any change.
Json workedCatalogue() {
  return Json{{"version", 2},
              {"scope", workedScope().toJson()},
              {"context", kWorkedContext.toJson()},
              {"confirmed_at_utc", "2025-01-01T00:00:00.000Z"},
              {"valid_until_utc", "2025-01-02T00:00:00.000Z"},
              {"data", Json{{"currency", "EUR"}, {"items", Json::array({placement()})}}}};
}

// Gives the exact bytes that the commitment counts and hashes, so a test must use one result for
// both the commitment and fromCore.
std::string textOf(const Json& catalogue) {
  return fiscalCanonicalJsonUtf8(catalogue, kFiscalCatalogMaxBytes);
}

// Length and digest are taken from the same UTF-8 text. The size of a std::string counts bytes, so
// a character outside ASCII adds more than one to byte_length.
Json commitmentTo(const std::string& text, qint64 version = 2) {
  return Json{{"version", version},
              {"byte_length", static_cast<qint64>(text.size())},
              {"sha256", fiscalSha256Hex(text).toStdString()}};
}

TEST(FiscalVerifiedCatalog, FromCoreComparesTheCatalogueWithItsGrantAndContext) {
  using Change = TestFunction<void(Json&)>;
  const Change none = [](Json&) {};
  struct Case {
    const char* name;
    Change catalogue;   // the catalogue the core answered
    Change commitment;  // the grant's commitment to it
    FiscalCatalogContext context;
    QString expected;
  };
  // Returns a change that sets one key. The key and value are captured by copy because the
  // returned function runs later, in the loop, when the arguments of this call are gone.
  const auto set = [](const char* key, Json value) {
    return [key, value](Json& json) { json[key] = value; };
  };
  Json otherScope = workedScope().toJson();
  otherScope["terminal_no"] = "T2";
  // An extra key in the scope is found by the scope's own reader, so the case expects that
  // reader's message and not a mismatch.
  Json scopeWithNinthKey = workedScope().toJson();
  scopeWithNinthKey["note"] = "x";
  // Has no rule version, which goes with catalogue version 1, while rule version 2 goes with
  // version 2. The table checks both valid pairs and both crossed ones.
  const FiscalCatalogContext plain = contextOf("takeaway", "es");
  // Times are compared as instants cut to the millisecond: 01:00 at +01:00 equals 00:00 UTC, and
  // .000999 seconds counts as .000, but .001 is already different. The number 1735689600000 is the
  // right instant in milliseconds and is still refused, because a time must be text with a zone.
  const Case cases[] = {
      {"the committed catalogue", none, none, kWorkedContext, QStringLiteral("no error")},
      {"version 1 for a context without rule version",
       [&](Json& j) {
         j["version"] = 1;
         j["context"] = plain.toJson();
       },
       set("version", 1), plain, QStringLiteral("no error")},
      {"version 2 without rule version", [&](Json& j) { j["context"] = plain.toJson(); }, none,
       plain, kMismatch},
      {"version 1 under rule version 2", set("version", 1), set("version", 1), kWorkedContext,
       kMismatch},
      {"version as text", set("version", "2"), none, kWorkedContext, kMismatch},
      {"a commitment to another version", none, set("version", 1), kWorkedContext, kMismatch},
      {"a commitment version as text", none, set("version", "2"), kWorkedContext, kMismatch},
      {"another scope", set("scope", otherScope), none, kWorkedContext, kMismatch},
      {"a scope with a ninth key", set("scope", scopeWithNinthKey), none, kWorkedContext,
       QStringLiteral("PosFormatError: Invalid saved fiscal scope")},
      {"another context", set("context", contextOf("dine_in", "zh-CN", 6, 2).toJson()), none,
       kWorkedContext, kMismatch},
      {"a stored context of rule version 1",
       set("context", parsed(R"({"order_type":"dine_in","lang_code":"zh-CN","rule_version":1})")),
       none, kWorkedContext, kSaved},
      {"confirmed a millisecond later", set("confirmed_at_utc", "2025-01-01T00:00:00.001Z"), none,
       kWorkedContext, kMismatch},
      {"confirmed at the same instant with an offset",
       set("confirmed_at_utc", "2025-01-01T01:00:00+01:00"), none, kWorkedContext,
       QStringLiteral("no error")},
      {"confirmed within the same millisecond",
       set("confirmed_at_utc", "2025-01-01T00:00:00.000999Z"), none, kWorkedContext,
       QStringLiteral("no error")},
      {"confirmed without a zone", set("confirmed_at_utc", "2025-01-01T00:00:00.000"), none,
       kWorkedContext, kMismatch},
      {"confirmed as a number", set("confirmed_at_utc", 1735689600000), none, kWorkedContext,
       kMismatch},
      {"confirmed on 30 February", set("confirmed_at_utc", "2025-02-30T00:00:00Z"), none,
       kWorkedContext, kMismatch},
      {"valid a second longer", set("valid_until_utc", "2025-01-02T00:00:01.000Z"), none,
       kWorkedContext, kMismatch},
      {"data a list", set("data", Json::array()), none, kWorkedContext, kMismatch},
      {"one byte longer than committed", none,
       [](Json& c) { c["byte_length"] = c["byte_length"].get<qint64>() - 1; }, kWorkedContext,
       kMismatch},
      {"a byte length as text", none, set("byte_length", "1"), kWorkedContext, kMismatch},
      {"another digest at the right length", none, set("sha256", std::string(64, '0')),
       kWorkedContext, kMismatch},
      {"no digest", none, [](Json& c) { c.erase("sha256"); }, kWorkedContext, kMismatch},
      {"a seventh key", set("note", "x"), none, kWorkedContext, kInvalidResponse},
      {"no data", [](Json& j) { j.erase("data"); }, none, kWorkedContext, kInvalidResponse},
      {"data renamed",
       [](Json& j) {
         // Moving data to another name keeps the number of keys at six, so this case fails unless
         // the names are checked as well as the count.
         j["items"] = j["data"];
         j.erase("data");
       },
       none, kWorkedContext, kInvalidResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json catalogue = workedCatalogue();
    c.catalogue(catalogue);
    const std::string text = textOf(catalogue);
    // The commitment is computed after the catalogue was changed, so length and digest fit the
    // changed text. A refusal then comes from the changed field itself and not from a digest that
    // no longer matches. Changes to the commitment are applied afterwards for the same reason.
    Json commitment = commitmentTo(text);
    c.commitment(commitment);
    const FiscalVerifiedGrant grant = workedGrant().withCatalogCommitment(commitment);
    EXPECT_EQ(raised([&] {
                FiscalVerifiedCatalog::fromCore(QString::fromStdString(text), grant, c.context);
              }),
              c.expected);
  }

  // Shapes that are no verified catalogue at all.
  const std::string worked = textOf(workedCatalogue());
  const FiscalVerifiedGrant committed = workedGrant().withCatalogCommitment(commitmentTo(worked));
  // None of these texts fits the commitment either, yet the expected error is the one for an
  // invalid response. The form is therefore checked before length and digest.
  for (const char* text : {"not JSON", "[1,2]", R"({"version":2})", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(raised([&] {
                FiscalVerifiedCatalog::fromCore(QString::fromUtf8(text), committed, kWorkedContext);
              }),
              kInvalidResponse);
  }
  // The catalogue is correct here, but the grant was given no commitment to it, so there is
  // nothing to compare with and the answer is refused.
  EXPECT_EQ(raised([&] {
              FiscalVerifiedCatalog::fromCore(QString::fromStdString(worked), workedGrant(),
                                              kWorkedContext);
            }),
            kInvalidResponse);

  // The verified catalogue keeps the text as received and hands out copies of its data.
  const FiscalVerifiedCatalog catalog =
      FiscalVerifiedCatalog::fromCore(QString::fromStdString(worked), committed, kWorkedContext);
  EXPECT_EQ(catalog.catalogJson(), QString::fromStdString(worked));
  EXPECT_TRUE(catalog.context() == kWorkedContext);
  Json data = catalog.data();
  // Emptying the items of the returned copy must leave the catalogue untouched, so a second call
  // still finds one dish.
  data["items"].clear();
  EXPECT_EQ(catalog.data()["items"].size(), 1u);
}

// Stands in for the native core on its channel: records each call and answers as told.
struct FiscalCoreChannelStandIn {
  BinaryMessenger messenger;
  std::vector<MethodCall> calls;
  // Must be set before the first call arrives, because the handler runs it for every message. It
  // receives the snapshot text, or an empty string when the argument is missing or is not text.
  TestFunction<MethodReply(const std::string& snapshot)> answer;

  FiscalCoreChannelStandIn() {
    // The handler keeps a pointer to this object, so the object must not be copied or moved while
    // its messenger is in use.
    messenger.setHandler(kPosFiscalCoreChannel, [this](std::span<const uint8_t> message,
                                                       KestrinMessageResponseHandle* handle) {
      // The call is recorded before it is answered, so calls also shows those that end in an
      // error. The pointers taken next lead into this stored entry and are used before another
      // call is added.
      calls.push_back(standard_codec::decodeMethodCall(message));
      const EncodableValue* snapshot = calls.back().arguments.find("snapshot");
      const std::string* text = snapshot ? snapshot->as<std::string>() : nullptr;
      messenger.respond(handle, standard_codec::encodeReply(answer(text ? *text : std::string())));
    });
  }
};

// Takes the catalogue out of the request as the core would see it, with the outer escaping
// removed. Returning this string unchanged is the only kind of success reply that the routine
// accepts.
std::string catalogueOfSnapshot(const std::string& snapshot) {
  return readFiscalJson(std::string_view(snapshot))["catalog_json"].get<std::string>();
}

// The grant is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could outlive the object it refers to.
QCoro::Task<FiscalVerifiedGrant> grantAtOnce(FiscalVerifiedGrant grant) { co_return grant; }

TEST(VerifyOfflineCatalogThroughCore, TheReplyMustBeTheCatalogueByteForByte) {
  const std::string worked = textOf(workedCatalogue());
  const FiscalVerifiedGrant committed = workedGrant().withCatalogCommitment(commitmentTo(worked));
  int grantChecks = 0;
  // Gives the committed grant whatever it is asked, so the failures below come from the core's
  // reply. The counter shows how often the routine asked for a grant.
  const FiscalGrantVerifier verifyGrant = [&](QString, Json, FiscalGrantExpectation) {
    ++grantChecks;
    return grantAtOnce(committed);
  };
  FiscalCoreChannelStandIn core;
  const auto verify = [&] {
    return awaitTask(verifyOfflineCatalogThroughCore(
        verifyGrant, fiscalCoreCatalogInvoker(&core.messenger), QString::fromStdString(worked),
        QStringLiteral("{}"), workedKeys(), workedExpectation(), kWorkedContext));
  };

  struct Case {
    const char* name;
    TestFunction<MethodReply(const std::string&)> answer;
    QString expected;
  };
  const auto success = [](EncodableValue value) { return MethodReply::success(std::move(value)); };
  // An added space leaves the JSON equal in content, but the reply must match byte for byte. The
  // same bytes sent as a byte list are refused too, because the reply must be text. An error from
  // the channel keeps its own message, without the code, and is not turned into kPreserve.
  const Case cases[] = {
      {"one added space",
       [&](const std::string& s) { return success(catalogueOfSnapshot(s) + " "); }, kPreserve},
      {"a reply that is no JSON", [&](const std::string&) { return success("menu"); }, kPreserve},
      {"no reply", [&](const std::string&) { return success(EncodableValue()); }, kPreserve},
      {"a number", [&](const std::string&) { return success(int64_t{1}); }, kPreserve},
      {"the catalogue as bytes",
       [&](const std::string& s) {
         const std::string text = catalogueOfSnapshot(s);
         return success(std::vector<uint8_t>(text.begin(), text.end()));
       },
       kPreserve},
      {"an error answer",
       [&](const std::string&) { return MethodReply::error("MENU_REFUSED", "refused"); },
       QStringLiteral("PosChannelError: refused")},
      {"no core on the channel", [&](const std::string&) { return MethodReply::notImplemented(); },
       QStringLiteral("PosChannelError: No implementation found for method verifyOfflineCatalog "
                      "on channel quorvane_pos/fiscal_core")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.answer = c.answer;
    EXPECT_EQ(raised([&] { verify(); }), c.expected);
  }

  // The exact echo: the call carries the request as its one argument, and the catalogue
  // verified from it is the cashier's menu in the context's language.
  core.calls.clear();
  core.answer = [](const std::string& s) { return MethodReply::success(catalogueOfSnapshot(s)); };
  const FiscalVerifiedCatalog catalog = verify();
  ASSERT_EQ(core.calls.size(), 1u);
  EXPECT_EQ(core.calls[0].method, "verifyOfflineCatalog");
  const EncodableMap* arguments = core.calls[0].arguments.as<EncodableMap>();
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->size(), 1u);
  // Rebuilds the request from the same inputs and compares the text, which ties what goes over the
  // channel to the encoder tested above.
  EXPECT_EQ(*core.calls[0].arguments.find("snapshot")->as<std::string>(),
            encodeFiscalCatalogVerification(QString::fromStdString(worked), QStringLiteral("{}"),
                                            workedKeys(), workedExpectation(), kWorkedContext)
                .toStdString());
  EXPECT_EQ(catalog.catalogJson(), QString::fromStdString(worked));
  const CashierCatalog menu = buildCatalogFromVerified(catalog);
  ASSERT_EQ(menu.items.size(), 1);
  EXPECT_EQ(menu.items[0].name, QStringLiteral("Paella"));
  EXPECT_EQ(menu.items[0].priceMinor, 1200);
  // The dish has one category, and the menu puts a category for all dishes in front of it, which
  // makes two.
  ASSERT_EQ(menu.categories.size(), 2);
  EXPECT_EQ(menu.categories[0].name, QStringLiteral("全部"));  // zh-CN, the context's language
  // One grant check for each of the seven cases and one for the echo make 8, so a failed reply
  // neither skips nor repeats it. The count is taken before the refused request below, which is
  // not part of it.
  EXPECT_EQ(grantChecks, static_cast<int>(std::size(cases)) + 1);

  // A request that cannot be built sends nothing.
  core.calls.clear();
  // Takeaway with an area breaks a context rule, so building the request fails. The empty call
  // list then proves that the refusal happened before anything went to the core.
  EXPECT_EQ(raised([&] {
              awaitTask(verifyOfflineCatalogThroughCore(
                  verifyGrant, fiscalCoreCatalogInvoker(&core.messenger),
                  QString::fromStdString(worked), QStringLiteral("{}"), workedKeys(),
                  workedExpectation(), contextOf("takeaway", "es", 5)));
            }),
            kInvalidSelection);
  EXPECT_TRUE(core.calls.empty());
}

}  // namespace
}  // namespace pos::test
