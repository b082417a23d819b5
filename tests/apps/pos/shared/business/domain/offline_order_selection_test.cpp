// The offline order selection: its checks, its held text, its payload and the invoice check.
#include "apps/pos/shared/business/domain/offline_order_selection.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"

namespace pos::test {
namespace {

// The expected texts hold the exception's name, a colon and its message, so a case fails when
// either the raised type or the wording changes. This one stands for a wrong set of keys and is
// shared by four levels: the selection, an item, an option and a combo.
const QString kFields = QStringLiteral("PosFormatError: Invalid original menu selection fields");
const QString kSelections = QStringLiteral("PosFormatError: Invalid original order selections");
// A reference of 0 gives this text wherever it sits: table, menu, menu item, option or combo
// option. A case's name, not its expected text, tells which reference was meant.
const QString kReference = QStringLiteral("PosFormatError: Original menu reference required");
// Items, options and combos share this text for a quantity out of range.
const QString kSelectionQuantity = QStringLiteral("PosFormatError: Invalid original menu quantity");

// Goes through the fiscal reader, so a fixture is parsed the same way as the invoices in
// VerifyInvoice.
Json selectionJson(const char* json) { return readFiscalJson(QByteArray(json)); }

// A takeaway order of one plain item.
Json takeaway() {
  // Holds only required keys, so removing one is an error, while the table references and the note
  // can be added by a case. The raw strings are joined by the compiler into one JSON text, so a
  // comma lost at a seam breaks the parse.
  return selectionJson(
      R"({"version":1,"order_type":"takeaway","lang_code":"es","items":[)"
      R"({"line_key":"L1","menu_id":1,"category_id":2,"menu_item_id":3,"quantity":2}]})");
}

// A dine-in order at a table with a note, options and a combo.
Json dineIn() {
  // Carries the optional parts on L1 and leaves L2 plain. The second line matters: the duplicate
  // key case renames L1 to L2, and the invoice cases need two lines to reorder, drop or repeat.
  return selectionJson(
      R"({"version":1,"order_type":"dine_in","lang_code":"es-419","table_id":4,)"
      R"("table_session_id":5,"table_session_party_id":6,"items":[)"
      R"({"line_key":"L1","menu_id":1,"category_id":2,"menu_item_id":3,"quantity":1,)"
      R"("note":"sin sal","options":[{"spec_option_id":7,"quantity":1}],)"
      R"("combo_selections":[{"combo_group_id":8,"combo_option_id":9,"quantity":1,)"
      R"("options":[{"spec_option_id":10,"quantity":2}]}]},)"
      R"({"line_key":"L2","menu_id":1,"category_id":2,"menu_item_id":11,"quantity":3}]})");
}

// Takes the selection by value, so a case changes its own copy. The index operator inserts an
// absent key and overwrites a present one, which lets the same helper build both an extra key and
// a bad value.
Json withTop(Json selection, const char* key, const Json& value) {
  selection[key] = value;
  return selection;
}

// Changes the first item only, so the selection must already have one. On dineIn() the plain
// second line stays as it was.
Json withItem(Json selection, const char* key, const Json& value) {
  selection["items"][0][key] = value;
  return selection;
}

// Repeats the first item under the keys L0, L1 and so on, because two equal line keys would be
// refused before the count or size under test could matter. With 100 the last key is L99.
Json withItems(Json selection, int count) {
  // A copy, not a reference: the next line replaces the array that holds the item.
  const Json item = selection["items"][0];
  selection["items"] = Json::array();
  for (int i = 0; i < count; ++i) {
    Json copy = item;
    copy["line_key"] = "L" + std::to_string(i);
    selection["items"].push_back(copy);
  }
  return selection;
}

// Reaches top-level keys only; a case that drops a key inside an item has to erase it itself.
Json withoutKey(Json selection, const char* key) {
  selection.erase(key);
  return selection;
}

// Each repeat is one code point, four UTF-8 bytes and two UTF-16 units. With 255 that makes 255
// code points, 1020 bytes and 510 units, so a note limit counted in bytes or units would refuse a
// text that the tests expect to pass.
std::string emoji(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xf0\x9f\x98\x80";
  return text;
}

// Most cases break one rule of a valid selection. The few that break two fix the order of the
// checks, because the expected text belongs to the check that must come first.
TEST(OfflineOrderSelection, ChecksInOrder) {
  // Copied out of a temporary selection, so the lambda below can go on using it after that
  // selection is gone.
  const Json comboEntry = dineIn()["items"][0]["combo_selections"][0];
  // Changes one key of the valid combo and puts it back as the only combo of L1, so the error can
  // come only from that key.
  const auto combo = [&](const char* key, const Json& value) {
    Json entry = comboEntry;
    entry[key] = value;
    return withItem(dineIn(), "combo_selections", Json::array({entry}));
  };
  const auto options = [&](const Json& list) { return withItem(dineIn(), "options", list); };
  // A valid option, so that 101 of them fail on the length of the list and not on what an entry
  // holds.
  const Json option = selectionJson(R"({"spec_option_id":7,"quantity":1})");
  struct Case {
    const char* name;
    Json selection;
    QString expected;
  };
  // Limits come in pairs: quantity 99 passes and 100 fails, 100 items pass and 101 fail, a note of
  // 255 code points passes and 256 fails. Two cases show precedence. Table 0 on a takeaway order
  // gives the reference error, so the range is checked before the order type; table 4 is in range
  // and reaches the order type error. Menu item 0 with quantity 0 also gives the reference error,
  // so references come before the quantity.
  const Case cases[] = {
      {"takeaway", takeaway(), kBusinessPassed},
      {"dine-in with everything", dineIn(), kBusinessPassed},
      {"quantity 99", withItem(takeaway(), "quantity", 99), kBusinessPassed},
      {"100 items", withItems(takeaway(), 100), kBusinessPassed},
      {"note of 255 emoji", withItem(takeaway(), "note", emoji(255)), kBusinessPassed},
      {"empty note", withItem(takeaway(), "note", ""), kBusinessPassed},
      {"zh-Hant", withTop(takeaway(), "lang_code", "zh-Hant"), kBusinessPassed},
      {"three-letter language", withTop(takeaway(), "lang_code", "ast"), kBusinessPassed},
      // The canonical form first: a real number anywhere.
      {"quantity 2.0", withItem(takeaway(), "quantity", 2.0),
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"version 1.0", withTop(takeaway(), "version", 1.0),
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      // Selection keys and values.
      {"extra key", withTop(takeaway(), "table", 1), kFields},
      {"missing language", withoutKey(takeaway(), "lang_code"), kFields},
      {"not an object", selectionJson("[1]"), kFields},
      {"version 2", withTop(takeaway(), "version", 2), kSelections},
      {"order type pickup", withTop(takeaway(), "order_type", "pickup"), kSelections},
      {"zh_CN", withTop(takeaway(), "lang_code", "zh_CN"), kSelections},
      {"EN", withTop(takeaway(), "lang_code", "EN"), kSelections},
      {"language with a line feed", withTop(takeaway(), "lang_code", "es\n"), kSelections},
      {"language as number", withTop(takeaway(), "lang_code", 1), kSelections},
      {"101 items", withItems(takeaway(), 101), kSelections},
      {"no items", withTop(takeaway(), "items", Json::array()), kSelections},
      {"items as object", withTop(takeaway(), "items", Json::object()), kSelections},
      {"table 0", withTop(dineIn(), "table_id", 0), kReference},
      {"table 0 on takeaway", withTop(takeaway(), "table_id", 0), kReference},
      {"table on takeaway", withTop(takeaway(), "table_id", 4),
       QStringLiteral("PosFormatError: Table reference on non-table order")},
      {"party on delivery",
       withTop(withTop(takeaway(), "order_type", "delivery"), "table_session_party_id", 1),
       QStringLiteral("PosFormatError: Table reference on non-table order")},
      // Items.
      {"item as list", withTop(takeaway(), "items", Json::array({Json::array()})),
       QStringLiteral("PosFormatError: Invalid original item")},
      {"item with an extra key", withItem(takeaway(), "price", 1), kFields},
      {"item without quantity",
       [] {
         // Built in place because the key to drop lies inside the item. The lambda is called at
         // once, and its result becomes the case's selection.
         Json s = takeaway();
         s["items"][0].erase("quantity");
         return s;
       }(),
       kFields},
      {"line key as number", withItem(takeaway(), "line_key", 1), QStringLiteral("PosTypeError: ")},
      {"line key with a space", withItem(takeaway(), "line_key", "L 1"),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"duplicate line key", withItem(dineIn(), "line_key", "L2"),
       QStringLiteral("PosFormatError: Duplicate original line reference")},
      {"menu 0", withItem(takeaway(), "menu_id", 0), kReference},
      {"category beyond 2^53", withItem(takeaway(), "category_id", 9007199254740992LL), kReference},
      {"reference before quantity",
       withItem(withItem(takeaway(), "menu_item_id", 0), "quantity", 0), kReference},
      {"quantity 100", withItem(takeaway(), "quantity", 100), kSelectionQuantity},
      {"quantity 0", withItem(takeaway(), "quantity", 0), kSelectionQuantity},
      {"note of 256 code points", withItem(takeaway(), "note", std::string(256, 'n')),
       QStringLiteral("PosFormatError: Invalid original note")},
      {"note as number", withItem(takeaway(), "note", 1),
       QStringLiteral("PosFormatError: Invalid original note")},
      // Options and combos.
      {"options as object", options(Json::object()),
       QStringLiteral("PosFormatError: Invalid original menu options")},
      {"101 options", options(Json(std::vector<Json>(101, option))),
       QStringLiteral("PosFormatError: Invalid original menu options")},
      {"option as number", options(Json::array({1})),
       QStringLiteral("PosFormatError: Invalid option")},
      {"option with a third key",
       options(Json::array({selectionJson(R"({"spec_option_id":7,"quantity":1,"x":1})")})),
       kFields},
      {"option 0", options(Json::array({selectionJson(R"({"spec_option_id":0,"quantity":1})")})),
       kReference},
      {"option quantity 100",
       options(Json::array({selectionJson(R"({"spec_option_id":7,"quantity":100})")})),
       kSelectionQuantity},
      {"combos as object", withItem(dineIn(), "combo_selections", Json::object()),
       QStringLiteral("PosFormatError: Invalid original combo")},
      {"combo as text", withItem(dineIn(), "combo_selections", Json::array({"c"})),
       QStringLiteral("PosFormatError: Invalid combo")},
      {"combo with an extra key", combo("note", "x"), kFields},
      {"combo option 0", combo("combo_option_id", 0), kReference},
      {"combo quantity 100", combo("quantity", 100), kSelectionQuantity},
      {"combo option list", combo("options", Json::array({1})),
       QStringLiteral("PosFormatError: Invalid option")},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message; the expectation does not stop the loop, so one run
    // reports each failing case.
    SCOPED_TRACE(c.name);
    // The constructor does the checking, so building the object is the whole act under test.
    EXPECT_EQ(raised([&] { OfflineOrderSelection selection(c.selection); }), c.expected);
  }
}

TEST(OfflineOrderSelection, CanonicalBudget) {
  // 100 items with a note of 255 four-byte emoji each are over 98304 bytes; one such note is not.
  const Json oneNote = withItem(withItems(takeaway(), 100), "note", emoji(255));
  // The order of the two helpers makes the difference. Here the note is set first and then copied
  // into 100 items: 100 times 1020 bytes is 102000, over the budget from the notes alone. In the
  // selection above the items are copied first, so only L0 gets a note.
  const Json everyNote = withItems(withItem(takeaway(), "note", emoji(255)), 100);
  // Each note and the item count are at their own limits and pass there, so only the total size
  // can refuse this selection. Counted in code points the notes would come to 25500 and fit, which
  // shows that the budget is in bytes.
  EXPECT_EQ(raised([&] { OfflineOrderSelection selection(everyNote); }),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
  EXPECT_EQ(raised([&] { OfflineOrderSelection selection(oneNote); }), kBusinessPassed);
}

// The fixture starts with its version, but the held text has its keys in alphabetical order at
// both levels and no spaces.
TEST(OfflineOrderSelection, HoldsTheCanonicalText) {
  const OfflineOrderSelection selection(takeaway());
  EXPECT_EQ(selection.canonicalJson(),
            QStringLiteral(R"({"items":[{"category_id":2,"line_key":"L1","menu_id":1,)"
                           R"("menu_item_id":3,"quantity":2}],"lang_code":"es",)"
                           R"("order_type":"takeaway","version":1})"));
  // Changes the returned value and reads again: a caller must not be able to alter a selection
  // after its checks have passed.
  Json values = selection.values();
  values["version"] = 2;
  EXPECT_EQ(selection.values().at("version"), 1);
}

// Uses the dine-in order because it has the nested parts. The note, options, combos and table
// references must survive, with sorted keys down to the options of a combo.
TEST(OfflineOrderSelection, PayloadDropsOnlyVersionAndLineKeys) {
  const OfflineOrderSelection selection(dineIn());
  Json payload = selection.payload();
  EXPECT_EQ(payload.dump(),
            R"({"items":[{"category_id":2,"combo_selections":[{"combo_group_id":8,)"
            R"("combo_option_id":9,"options":[{"quantity":2,"spec_option_id":10}],"quantity":1}],)"
            R"("menu_id":1,"menu_item_id":3,"note":"sin sal","options":[{"quantity":1,)"
            R"("spec_option_id":7}],"quantity":1},{"category_id":2,"menu_id":1,"menu_item_id":11,)"
            R"("quantity":3}],"lang_code":"es-419","order_type":"dine_in","table_id":4,)"
            R"("table_session_id":5,"table_session_party_id":6})");
  // Emptying one payload must leave the next at two items, so a caller may edit what it gets.
  payload["items"].clear();
  EXPECT_EQ(selection.payload().at("items").size(), 2u);
}

TEST(OfflineOrderSelection, VerifyInvoice) {
  // Expected when the invoice does not fit as a whole: another order type, another number of
  // lines, or no list of lines at all.
  const QString differ =
      QStringLiteral("PosStateError: Original source lines do not match fiscal snapshot");
  // Expected when the order type and the line count agree but a single line does not.
  const QString lineChanged =
      QStringLiteral("PosStateError: Original source quantity or line identity changed");
  // dineIn(): L1 quantity 1, L2 quantity 3. The takeaway order: L1 quantity 2.
  const auto invoice = [](const char* lines) {
    return readFiscalJson(QByteArray(R"({"lines":)") + lines + "}");
  };
  struct Case {
    const char* name;
    Json base;
    const char* orderType;
    Json invoice;
    QString expected;
  };
  // A whole quantity must appear on the invoice as text with four decimals: 2 matches "2.0000",
  // but not "2.000", "2" or the number 2. Lines are matched by key and not by position, and a
  // further key such as the name does no harm. An equal count is not enough: L1 given twice
  // against L1 and L2 is still refused.
  const Case cases[] = {
      {"quantity 2.0000", takeaway(), "takeaway",
       invoice(R"([{"line_key":"L1","quantity":"2.0000","name":"x"}])"), kBusinessPassed},
      {"quantity 2.000", takeaway(), "takeaway",
       invoice(R"([{"line_key":"L1","quantity":"2.000"}])"), lineChanged},
      {"quantity text 2", takeaway(), "takeaway", invoice(R"([{"line_key":"L1","quantity":"2"}])"),
       lineChanged},
      {"quantity number 2", takeaway(), "takeaway", invoice(R"([{"line_key":"L1","quantity":2}])"),
       lineChanged},
      {"lines reordered", dineIn(), "dine_in",
       invoice(R"([{"line_key":"L2","quantity":"3.0000"},{"line_key":"L1","quantity":"1.0000"}])"),
       kBusinessPassed},
      {"a line more", takeaway(), "takeaway",
       invoice(R"([{"line_key":"L1","quantity":"2.0000"},{"line_key":"L2","quantity":"1.0000"}])"),
       differ},
      {"a line fewer", dineIn(), "dine_in", invoice(R"([{"line_key":"L1","quantity":"1.0000"}])"),
       differ},
      {"other order type", takeaway(), "delivery",
       invoice(R"([{"line_key":"L1","quantity":"2.0000"}])"), differ},
      {"lines as object", takeaway(), "takeaway", invoice(R"({"L1":"2.0000"})"), differ},
      {"no lines", takeaway(), "takeaway", readFiscalJson(QByteArrayLiteral("{}")), differ},
      {"snapshot as list", takeaway(), "takeaway", readFiscalJson(QByteArrayLiteral("[]")), differ},
      {"a line twice", dineIn(), "dine_in",
       invoice(R"([{"line_key":"L1","quantity":"1.0000"},{"line_key":"L1","quantity":"1.0000"}])"),
       lineChanged},
      {"an unknown line", takeaway(), "takeaway",
       invoice(R"([{"line_key":"L9","quantity":"2.0000"}])"), lineChanged},
      {"line key as number", takeaway(), "takeaway",
       invoice(R"([{"line_key":1,"quantity":"2.0000"}])"), lineChanged},
      {"line as text", takeaway(), "takeaway", invoice(R"(["L1"])"), lineChanged},
      {"line without quantity", takeaway(), "takeaway", invoice(R"([{"line_key":"L1"}])"),
       lineChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built outside the guarded call, so an error from the constructor cannot pass for the result
    // of the invoice check.
    const OfflineOrderSelection selection(c.base);
    EXPECT_EQ(raised([&] { selection.verifyInvoice(QString::fromLatin1(c.orderType), c.invoice); }),
              c.expected);
  }
}

}  // namespace
}  // namespace pos::test
