// The order draft the core priced from a signed catalogue: its decode in the order of its
// checks, the text kept verbatim, the getters' forms and the two verifications.
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos::test {
namespace {

// Sixty-four lower-case hex digits, the form of a catalogue digest. The fixture's quote names it
// and draftOf passes it as the expected one, so the two agree unless a case changes either.
const std::string kDraftCatalog(64, 'c');
const char* const kDraftAllocationA = "01J0000000000000000000A0C1";
const char* const kDraftAllocationB = "01J0000000000000000000A0C2";

// Format errors come from decoding the core's text. The state errors further down come from
// comparing an already decoded draft with an order or with stored snapshots.
const QString kDraftInvalid = QStringLiteral("PosFormatError: Invalid native original order draft");
const QString kDraftAmount = QStringLiteral("PosFormatError: Unsupported native original amount");
const QString kDraftPositive =
    QStringLiteral("PosFormatError: Native original payable must be positive");
const QString kDraftConsumption =
    QStringLiteral("PosFormatError: Invalid native inventory consumption");
const QString kDraftDuplicate =
    QStringLiteral("PosFormatError: Duplicate native inventory allocation");
// Reported when the items are missing, are no list or differ in number. Once the numbers agree, a
// difference within a line has the message below.
const QString kDraftSelection =
    QStringLiteral("PosStateError: Native original order selection differs");
const QString kDraftLine = QStringLiteral("PosStateError: Native original order line differs");
const QString kDraftSnapshot =
    QStringLiteral("PosStateError: Original priced invoice snapshot differs");
const QString kDraftPayable = QStringLiteral("PosStateError: Original priced payable differs");

// Quote and selection lines are both made here, so two calls with equal arguments give lines that
// match.
Json draftLine(const char* key, qint64 menuItemId, qint64 quantity) {
  return {{"line_key", key},
          {"menu_id", 1},
          {"category_id", 2},
          {"menu_item_id", menuItemId},
          {"quantity", quantity}};
}

// The amount includes the tax: 770 with 70 of tax leaves 700 net, which is 10 percent.
Json draftInvoiceLine(const char* key, qint64 amount, qint64 tax) {
  return paellaLine(key, amount, tax, "standard");
}

Json draftConsumption(const char* allocation, qint64 quantity) {
  return {{"allocation_no", allocation}, {"quantity", quantity}};
}

// Two lines of EUR 11.00 in all, one of them drawing on stock; the quote carries a member the
// draft leaves alone.
Json catalogDraftFixture() {
  // The amounts hang together: 770 + 330 = 1100 in all, 70 + 30 = 100 of tax, and 1100 - 100 =
  // 1000 taxable, on which 1000 basis points give the 100 again. The quote's tax block repeats the
  // draft's three amounts, with taxable_minor standing for subtotal_minor, and decoding compares
  // them. A case that changes one side alone is refused for that.
  return {{"version", 1},
          {"quote",
           {{"version", 1},
            {"catalog_sha256", kDraftCatalog},
            {"catalog_version", 3},
            {"tax",
             {{"tax_engine_version", "tax-v1"},
              {"currency", "EUR"},
              {"tax_price_mode", "inclusive"},
              {"total_minor", 1100},
              {"taxable_minor", 1000},
              {"tax_minor", 100}}},
            {"items", Json::array({draftLine("L1", 3, 2), draftLine("L2", 4, 1)})},
            {"engine_notes", "left alone"}}},
          {"invoice_lines",
           Json::array({draftInvoiceLine("L1", 770, 70), draftInvoiceLine("L2", 330, 30)})},
          {"tax_summaries", Json::array({Json{{"tax_rate_basis_points", 1000},
                                              {"taxable_amount_minor", 1000},
                                              {"tax_minor", 100},
                                              {"currency", "EUR"}}})},
          {"subtotal_minor", 1000},
          {"tax_minor", 100},
          {"total_minor", 1100},
          {"inventory_consumptions", Json::array({draftConsumption(kDraftAllocationA, 2)})}};
}

// Written as it stands, reals included.
FiscalCatalogOrderDraft draftOf(const Json& value,
                                const QString& digest = QString::fromStdString(kDraftCatalog)) {
  // A plain dump writes 1.0 as 1.0, so the decoder meets a real where a case asks for one. The
  // digest is a separate argument because it is what the caller expects, not what the quote
  // claims.
  return FiscalCatalogOrderDraft::fromCore(QString::fromStdString(value.dump()), digest);
}

Json consumptionsOf(int count) {
  Json list = Json::array();
  // Counting from 1000 keeps the digits four long, 1000 to 1256 for 257 entries. Each allocation
  // is then distinct and of one length, so the duplicate and format checks stay quiet and only the
  // count can be refused.
  for (int i = 0; i < count; ++i) {
    std::string number = "01J0000000000000000000";
    const std::string digits = std::to_string(1000 + i);
    list.push_back(draftConsumption((number + digits).c_str(), 1));
  }
  return list;
}

TEST(FiscalCatalogOrderDraft, DecodesInTheOrderOfItsChecks) {
  // The quantities differ, 1 and 2, so it is the allocation number alone that makes the pair a
  // duplicate.
  const Json twoOfOne =
      Json::array({draftConsumption(kDraftAllocationA, 1), draftConsumption(kDraftAllocationA, 2)});
  // Writes each amount to the draft and to its counterpart in the quote. With -1 as subtotal,
  // taxable_minor becomes -1 too, the comparison passes and the amount check gives its own
  // message. Changed on one side only, the same value would end as an invalid draft.
  const auto amounts = [](const Json& subtotal, const Json& tax, const Json& total) {
    return std::vector<FiscalJsonChange>{
        {"/subtotal_minor", subtotal}, {"/tax_minor", tax},
        {"/total_minor", total},       {"/quote/tax/taxable_minor", subtotal},
        {"/quote/tax/tax_minor", tax}, {"/quote/tax/total_minor", total}};
  };
  // Each case names the JSON pointers it changes in the fixture and the message expected. The
  // accepted ranges show at their edges: 1 to 200 invoice lines, 1 to 12 tax summaries, 1 to 256
  // consumptions, quantities 1 to 2147483647, and a catalogue version from 1 to 2^53 - 1.
  // Consumptions may be left out, but when the key is there an empty list or null is refused.
  // Empty objects pass as lines and summaries, since decoding counts them without reading them.
  const FiscalChangeCase cases[] = {
      {"the fixture", {}, kFiscalNoError},
      {"the seven keys without consumptions",
       {{"/inventory_consumptions", kFiscalJsonRemoved}},
       kFiscalNoError},
      {"an eighth key of another name", {{"/note", "x"}}, kDraftInvalid},
      {"seven keys and another in place of consumptions",
       {{"/inventory_consumptions", kFiscalJsonRemoved}, {"/note", "x"}},
       kDraftInvalid},
      {"no quote", {{"/quote", kFiscalJsonRemoved}}, kDraftInvalid},
      {"version 2", {{"/version", 2}}, kDraftInvalid},
      {"version 1.0", {{"/version", 1.0}}, kDraftInvalid},
      {"a quote that is a list", {{"/quote", Json::array()}}, kDraftInvalid},
      {"a quote of version 2", {{"/quote/version", 2}}, kDraftInvalid},
      {"another catalogue", {{"/quote/catalog_sha256", std::string(64, 'd')}}, kDraftInvalid},
      {"catalogue version 0", {{"/quote/catalog_version", 0}}, kDraftInvalid},
      {"catalogue version 2^53 - 1",
       {{"/quote/catalog_version", 9007199254740991}},
       kFiscalNoError},
      {"catalogue version 2^53", {{"/quote/catalog_version", 9007199254740992}}, kDraftInvalid},
      {"another tax engine", {{"/quote/tax/tax_engine_version", "tax-v2"}}, kDraftInvalid},
      {"tax in dollars", {{"/quote/tax/currency", "USD"}}, kDraftInvalid},
      {"exclusive prices", {{"/quote/tax/tax_price_mode", "exclusive"}}, kFiscalNoError},
      {"gross prices", {{"/quote/tax/tax_price_mode", "gross"}}, kDraftInvalid},
      {"a quoted total of another amount", {{"/quote/tax/total_minor", 1101}}, kDraftInvalid},
      {"a quoted total as a real", {{"/quote/tax/total_minor", 1100.0}}, kDraftInvalid},
      {"a quoted taxable amount of another amount",
       {{"/quote/tax/taxable_minor", 999}},
       kDraftInvalid},
      {"no quoted tax", {{"/quote/tax/tax_minor", kFiscalJsonRemoved}}, kDraftInvalid},
      {"no invoice lines", {{"/invoice_lines", Json::array()}}, kDraftInvalid},
      {"200 invoice lines",
       {{"/invoice_lines", fiscalJsonRepeated(Json::object(), 200)}},
       kFiscalNoError},
      {"201 invoice lines",
       {{"/invoice_lines", fiscalJsonRepeated(Json::object(), 201)}},
       kDraftInvalid},
      {"12 tax summaries",
       {{"/tax_summaries", fiscalJsonRepeated(Json::object(), 12)}},
       kFiscalNoError},
      {"13 tax summaries",
       {{"/tax_summaries", fiscalJsonRepeated(Json::object(), 13)}},
       kDraftInvalid},
      {"no tax summaries", {{"/tax_summaries", Json::array()}}, kDraftInvalid},
      // The quote repeating an amount lets the amount checks speak.
      {"a negative subtotal", amounts(-1, 100, 1100), kDraftAmount},
      {"an amount of 2^53", amounts(1000, 100, 9007199254740992), kDraftAmount},
      {"amounts as reals", amounts(1000.0, 100, 1100), kDraftAmount},
      {"an amount as text", amounts(1000, "100", 1100), kDraftAmount},
      {"the largest amounts", amounts(0, 0, 9007199254740991), kFiscalNoError},
      {"nothing to pay", amounts(0, 0, 0), kDraftPositive},
      // The draft does not add its amounts up.
      {"amounts that do not add up", amounts(1, 1, 1), kFiscalNoError},
      {"empty consumptions", {{"/inventory_consumptions", Json::array()}}, kDraftConsumption},
      {"null consumptions", {{"/inventory_consumptions", nullptr}}, kDraftConsumption},
      {"256 consumptions", {{"/inventory_consumptions", consumptionsOf(256)}}, kFiscalNoError},
      {"257 consumptions", {{"/inventory_consumptions", consumptionsOf(257)}}, kDraftConsumption},
      {"two consumptions of one allocation",
       {{"/inventory_consumptions", twoOfOne}},
       kDraftDuplicate},
      {"quantity 0", {{"/inventory_consumptions/0/quantity", 0}}, kDraftConsumption},
      {"quantity 2147483647", {{"/inventory_consumptions/0/quantity", 2147483647}}, kFiscalNoError},
      {"quantity 2147483648",
       {{"/inventory_consumptions/0/quantity", 2147483648LL}},
       kDraftConsumption},
      {"quantity 2.0", {{"/inventory_consumptions/0/quantity", 2.0}}, kDraftConsumption},
      {"an allocation in lower case",
       {{"/inventory_consumptions/0/allocation_no", "01j0000000000000000000a0c1"}},
       kDraftConsumption},
      {"a consumption with a third key",
       {{"/inventory_consumptions/0/note", "x"}},
       kDraftConsumption},
      {"a consumption that is a number", {{"/inventory_consumptions/0", 1}}, kDraftConsumption},
  };
  // The draft is dropped at once, as these cases are about the refusal and not about what was
  // decoded.
  expectFiscalChangeCases(catalogDraftFixture(), cases, [](const Json& value) { draftOf(value); });
}

TEST(FiscalCatalogOrderDraft, BoundsTheTextAndNamesTheCatalogueInLowerCase) {
  const std::string fixture = fiscalOrderedJsonUtf8(catalogDraftFixture());
  // Trailing spaces lengthen the text without changing its JSON. The subtraction is unsigned, so
  // the size asked for must not be below that of the fixture, or it would wrap to a huge count.
  const auto padded = [&](size_t bytes) {
    return QString::fromStdString(fixture + std::string(bytes - fixture.size(), ' '));
  };
  const QString digest = QString::fromStdString(kDraftCatalog);
  // 262144 is 256 times 1024 and still accepted. One more space is refused with a message of its
  // own, apart from those for malformed or invalid drafts.
  EXPECT_EQ(raised([&] { FiscalCatalogOrderDraft::fromCore(padded(262144), digest); }),
            kFiscalNoError);
  EXPECT_EQ(raised([&] { FiscalCatalogOrderDraft::fromCore(padded(262145), digest); }),
            QStringLiteral("PosFormatError: Native original order exceeds bounds"));
  EXPECT_EQ(
      raised([&] { FiscalCatalogOrderDraft::fromCore(QStringLiteral("{\"version\":"), digest); }),
      QStringLiteral("PosFormatError: Malformed fiscal JSON"));
  // Well-formed JSON that is no object counts as an invalid draft, whereas text cut off in the
  // middle, as above, is malformed.
  EXPECT_EQ(raised([&] { FiscalCatalogOrderDraft::fromCore(QStringLiteral("[]"), digest); }),
            kDraftInvalid);
  // The quote repeating an upper-case digest does not make it one.
  Json upper = catalogDraftFixture();
  // Quote and argument now agree in capitals, so a mere comparison of the two would pass. The
  // refusal shows that lower case is required in its own right.
  upper["quote"]["catalog_sha256"] = std::string(64, 'C');
  EXPECT_EQ(raised([&] { draftOf(upper, QString(64, u'C')); }), kDraftInvalid);
  // Here the quote keeps its lower-case digest and only the expected one is in capitals; it is not
  // folded to lower case to make them agree.
  EXPECT_EQ(raised([&] { draftOf(catalogDraftFixture(), QString(64, u'C')); }), kDraftInvalid);
}

TEST(FiscalCatalogOrderDraft, KeepsTheTextAsReceivedAndHandsOutFreshForms) {
  // White space, key order and escapes as the core wrote them.
  const QString text = QStringLiteral(" ") +
                       fiscalOrderedJson(catalogDraftFixture())
                           .replace(QStringLiteral("Paella"), QStringLiteral("Pa\\u0065lla")) +
                       QStringLiteral("\n");
  const FiscalCatalogOrderDraft draft =
      FiscalCatalogOrderDraft::fromCore(text, QString::fromStdString(kDraftCatalog));
  EXPECT_EQ(draft.draftText(), text);
  EXPECT_EQ(draft.values(), catalogDraftFixture());

  Json quote = draft.quote();
  // Changes the returned quote only. The draft must answer with the original afterwards, so a
  // caller cannot alter it through what a getter hands out.
  quote["version"] = 9;
  EXPECT_EQ(draft.quote(), catalogDraftFixture()["quote"]);

  // The text comparison fixes the order of the keys too. Document type and currency lead, and the
  // three amounts follow.
  EXPECT_EQ(fiscalOrderedJsonUtf8(draft.facts()),
            R"({"document_type":"receipt","currency":"EUR","subtotal_minor":1000,)"
            R"("tax_minor":100,"total_minor":1100})");
  // The quote's tax_price_mode and tax_engine_version appear here under other names,
  // price_tax_mode and engine_version. A stored rule that keeps the quote's names does not verify.
  EXPECT_EQ(fiscalOrderedJsonUtf8(draft.taxRuleSnapshot()),
            R"({"price_tax_mode":"inclusive","engine_version":"tax-v1"})");
  EXPECT_EQ(draft.invoiceSnapshot(),
            (Json{{"version", 1}, {"lines", catalogDraftFixture()["invoice_lines"]}}));
  // The first 22 characters reach up to the opening bracket of the list, enough to show that
  // version comes before lines without spelling out the lines.
  EXPECT_EQ(fiscalOrderedJsonUtf8(draft.invoiceSnapshot()).substr(0, 22),
            R"({"version":1,"lines":[)");
  EXPECT_EQ(draft.taxSummaries(), catalogDraftFixture()["tax_summaries"]);
  // An assertion that ends the test, since reading element 0 of an empty list below would be
  // undefined behaviour.
  ASSERT_EQ(draft.inventoryConsumptions().size(), 1u);
  EXPECT_EQ(draft.inventoryConsumptions()[0].allocationNo(),
            QString::fromLatin1(kDraftAllocationA));
  EXPECT_EQ(draft.inventoryConsumptions()[0].quantity(), 2);
  EXPECT_EQ(draft.inventoryConsumptions()[0].toJson(), draftConsumption(kDraftAllocationA, 2));

  Json noStock = catalogDraftFixture();
  noStock.erase("inventory_consumptions");
  // Leaving the key out reads as an empty list, although an empty list written in the text is
  // refused on decoding.
  EXPECT_TRUE(draftOf(noStock).inventoryConsumptions().empty());
  // Summaries are not inspected when decoding; reading one that is no object is a type error.
  Json oddSummary = catalogDraftFixture();
  // One summary is within the count, so the draft decodes. The number only matters when the getter
  // reads it.
  oddSummary["tax_summaries"] = Json::array({1});
  const FiscalCatalogOrderDraft odd = draftOf(oddSummary);
  // Nothing follows the colon in the expected text because this error carries no message.
  EXPECT_EQ(raised([&] { odd.taxSummaries(); }), QStringLiteral("PosTypeError: "));
}

TEST(FiscalCatalogOrderDraft, VerifiesTheSelectionLineByLine) {
  const FiscalCatalogOrderDraft draft = draftOf(catalogDraftFixture());
  // Items are taken from the quote itself, so the unchanged selection must verify. The order type
  // and language stand beside them and are no part of the quote.
  const Json selection{{"order_type", "takeaway"},
                       {"lang_code", "es"},
                       {"items", catalogDraftFixture()["quote"]["items"]}};
  // Lines are compared by position, so the same two lines swapped differ. Further keys in a line
  // are ignored, but the priced ones must agree in type as well: 1.0 and the text 1 are both
  // refused for a quantity of 1. A missing line key is a difference, while a line that is no
  // object is a type error.
  const FiscalChangeCase cases[] = {
      {"the priced selection", {}, kFiscalNoError},
      {"lines carrying more", {{"/items/0/spec_options", Json::array({7})}}, kFiscalNoError},
      {"the lines reordered",
       {{"/items/0", draftLine("L2", 4, 1)}, {"/items/1", draftLine("L1", 3, 2)}},
       kDraftLine},
      {"one line less", {{"/items", Json::array({draftLine("L1", 3, 2)})}}, kDraftSelection},
      {"no items", {{"/items", kFiscalJsonRemoved}}, kDraftSelection},
      {"items that are an object", {{"/items", Json::object()}}, kDraftSelection},
      {"another quantity", {{"/items/1/quantity", 2}}, kDraftLine},
      {"a quantity as text", {{"/items/1/quantity", "1"}}, kDraftLine},
      {"a quantity as a real", {{"/items/1/quantity", 1.0}}, kDraftLine},
      {"another category", {{"/items/0/category_id", 9}}, kDraftLine},
      {"no line key", {{"/items/0/line_key", kFiscalJsonRemoved}}, kDraftLine},
      {"a line that is no object", {{"/items/0", 1}}, QStringLiteral("PosTypeError: ")},
  };
  // One draft serves all the cases; only the selection handed to it changes.
  expectFiscalChangeCases(selection, cases,
                          [&](const Json& value) { draft.verifySelection(value); });
}

TEST(FiscalCatalogOrderDraft, VerifiesTheStoredSnapshotsThenThePayable) {
  const FiscalCatalogOrderDraft draft = draftOf(catalogDraftFixture());
  // Built from the draft's own getters, so the first case checks that what the draft hands out for
  // storing is also what it accepts back.
  const Json stored{{"invoice_snapshot", draft.invoiceSnapshot()},
                    {"facts", draft.facts()},
                    {"tax_summaries", draft.taxSummaries()},
                    {"tax_rule_snapshot", draft.taxRuleSnapshot()}};
  // Invoice snapshot, tax summaries and tax rule must equal the draft's, so a line tax of 31
  // instead of 30 is refused. The facts are treated more loosely: another key or another key order
  // passes, but total_minor must be there as the integer 1100. In the last case both parts differ
  // and the snapshot message comes out, so the payable is compared second.
  const FiscalChangeCase cases[] = {
      {"the draft's own", {}, kFiscalNoError},
      {"facts with another key", {{"/facts/issued_by", "S001"}}, kFiscalNoError},
      {"facts in another order",
       {{"/facts/document_type", kFiscalJsonRemoved}, {"/facts/document_type", "receipt"}},
       kFiscalNoError},
      {"facts without the total", {{"/facts/total_minor", kFiscalJsonRemoved}}, kDraftPayable},
      {"another total", {{"/facts/total_minor", 1101}}, kDraftPayable},
      {"a total as text", {{"/facts/total_minor", "1100"}}, kDraftPayable},
      {"an invoice line changed", {{"/invoice_snapshot/lines/1/tax_minor", 31}}, kDraftSnapshot},
      {"a summary changed", {{"/tax_summaries/0/currency", "USD"}}, kDraftSnapshot},
      {"the tax rule in the quote's words",
       {{"/tax_rule_snapshot",
         Json{{"tax_price_mode", "inclusive"}, {"tax_engine_version", "tax-v1"}}}},
       kDraftSnapshot},
      {"snapshot and payable both differing",
       {{"/invoice_snapshot/version", 2}, {"/facts/total_minor", 1}},
       kDraftSnapshot},
  };
  expectFiscalChangeCases(stored, cases, [&](const Json& value) {
    // Using at() throws for an absent key, so a case may change these four members or remove
    // something inside them, but may not remove one of them.
    draft.verifySnapshot(value.at("invoice_snapshot"), value.at("facts"), value.at("tax_summaries"),
                         value.at("tax_rule_snapshot"));
  });
}

}  // namespace
}  // namespace pos::test
