/*
 * Checks that a cashier's ticket can be written to JSON as a submission draft and read back
 * without loss. One rich state with a submitted and an unsubmitted line is the source for all
 * cases: it is encoded, compared key by key, restored and encoded again. The refusal cases each
 * change one thing in that valid draft and expect either a precise error or a clean restore.
 * Restoring lays the draft over a given state, so what the draft does not hold comes from that
 * state.
 */
#include "apps/pos/features/cashier/domain/submission_draft.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::Json;

// Builds the two kinds of line the draft has to tell apart. They share most values and differ in
// where the total comes from and in whether the combo's selection quantity is known.
TicketLine draftLine(const QString& id, bool submitted = false) {
  TicketLine line;
  line.id = id;
  // Quotes and characters outside ASCII, with the line break in the note, make the encoded text
  // depend on correct escaping.
  line.name = QStringLiteral("招牌牛肉饭 \"special\"");
  line.quantity = 2;
  line.unitPriceMinor = 1280;
  line.menuId = 3;
  line.categoryId = 12;
  line.menuItemId = 345;
  line.discountMinor = 100;
  line.discountReason = QStringLiteral("regular");
  line.note = QStringLiteral("no onion\n");
  line.isPacked = true;
  line.isSubmittedSnapshot = submitted;
  // A submitted line has the total stored with its order, an unsubmitted one only a previewed
  // subtotal. The other amount stays unset and is written as null.
  if (submitted) {
    line.orderItemId = 88;
    line.snapshotTotalMinor = 2400;
    line.specText = QStringLiteral("large");
  } else {
    line.previewSubtotalMinor = 2500;
  }
  // The values are group id, option id, name, price change and quantity, in that order.
  line.options = {{4, 78, QStringLiteral("Large"), 50, 2}};
  TicketComboSelection combo;
  combo.comboGroupId = 1;
  combo.comboOptionId = 901;
  combo.componentMenuItemId = 55;
  combo.groupName = QStringLiteral("Main");
  combo.name = QStringLiteral("Burger");
  combo.priceDeltaMinor = -20;
  // One half has an exact binary form, so it can be compared with == after the round trip.
  combo.componentQuantity = 0.5;
  combo.quantity = 3;
  // False on the submitted line is also what restoring assumes when the flag is missing there.
  combo.selectionQuantityKnown = !submitted;
  combo.imageUrl = QStringLiteral("https://cdn.example/b.png");
  combo.options = {{0, 5, QStringLiteral("Cheese"), 10, 1}};
  line.comboSelections = {combo};
  return line;
}

// Fills the draft's fields with values that differ from an initial state, so a field lost on the
// way shows up. The submitted line comes first, which later decides the selected line. Designated
// initializers must follow the order in which the members are declared.
CashierState richState() {
  return CashierState::initial("es", "MXN")
      .copyWith({.ticketNo = QStringLiteral("A-17"),
                 .tableName = QStringLiteral("Mesa 4"),
                 .lines = TicketLines({draftLine(QStringLiteral("submitted-88"), true),
                                       draftLine(QStringLiteral("i3-12-345|78x2|901x3[5x1]"))}),
                 .billAdjustmentMinor = 150,
                 .billAdjustmentType = QStringLiteral("percentage"),
                 .billAdjustmentRateBasisPoints = 500,
                 .billAdjustmentReason = QStringLiteral("birthday"),
                 .orderType = QStringLiteral("dine_in"),
                 .selectedTableId = 4,
                 .selectedTableSessionId = 40,
                 .selectedTableSessionPartyId = 7,
                 .guestCount = 3,
                 .appendOrderId = 9,
                 .appendOrderLabel = QStringLiteral("#9"),
                 .appendModeActive = true,
                 .loadedTableSessionPartyId = 7,
                 .loadedOrderStatus = QStringLiteral("accepted"),
                 .loadedOrderPaymentStatus = QStringLiteral("unpaid"),
                 .memberId = 12,
                 .memberNo = QStringLiteral("M-1"),
                 .memberName = QStringLiteral("Ana"),
                 .memberCouponId = 3,
                 .memberCouponName = QStringLiteral("Welcome"),
                 .memberCouponCode = QStringLiteral("W1"),
                 .promotionCode = QStringLiteral("SPRING")});
}

// Compares states by their encoded text. This sees only the fields that are part of the draft;
// others need checks of their own.
QString draftText(const CashierState& state) {
  return QString::fromStdString(posCompactJson(encodeSubmissionDraft(state)));
}

TEST(SubmissionDraftTest, EncodesInTheFixedOrderAndRestoresToTheSameText) {
  const CashierState state = richState();
  const Json draft = encodeSubmissionDraft(state);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so it depends on a JSON type that keeps the order of
  // insertion. A default nlohmann::json would sort the keys.
  for (auto it = draft.begin(); it != draft.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ticketNo",
                                            "tableName",
                                            "currency",
                                            "langCode",
                                            "orderType",
                                            "selectedTableId",
                                            "selectedTableSessionId",
                                            "selectedTableSessionPartyId",
                                            "guestCount",
                                            "appendOrderId",
                                            "appendOrderLabel",
                                            "appendModeActive",
                                            "loadedOrderStatus",
                                            "loadedOrderPaymentStatus",
                                            "loadedTableSessionPartyId",
                                            "memberId",
                                            "memberNo",
                                            "memberName",
                                            "memberCouponId",
                                            "memberCouponName",
                                            "memberCouponCode",
                                            "promotionCode",
                                            "billAdjustmentMinor",
                                            "billAdjustmentType",
                                            "billAdjustmentRateBasisPoints",
                                            "billAdjustmentReason",
                                            "lines"}));
  const std::string line = posCompactJson(draft["lines"][1]);
  // In a raw string, \" and \n are the two characters of the JSON escape, not a quote or a line
  // break. The unsubmitted line shows the unset values: order item id 0, and null for specText and
  // the snapshot total. Keys are written even when their value is empty.
  EXPECT_EQ(line,
            R"({"id":"i3-12-345|78x2|901x3[5x1]","name":"招牌牛肉饭 \"special\"","quantity":2,)"
            R"("unitPriceMinor":1280,"menuId":3,"categoryId":12,"menuItemId":345,"orderItemId":0,)"
            R"("giftAdjustmentId":0,"discountAdjustmentId":0,"discountMinor":100,)"
            R"("discountReason":"regular","specText":null,"note":"no onion\n","isGift":false,)"
            R"("giftReasonCode":"","giftReason":"","isPacked":true,"isSubmittedSnapshot":false,)"
            R"("snapshotTotalMinor":null,"previewSubtotalMinor":2500,"options":[{"specGroupId":4,)"
            R"("specOptionId":78,"name":"Large","priceDeltaMinor":50,"quantity":2}],)"
            R"("comboSelections":[{"comboGroupId":1,"comboOptionId":901,"componentMenuItemId":55,)"
            R"("groupName":"Main","name":"Burger","priceDeltaMinor":-20,"componentQuantity":0.5,)"
            R"("quantity":3,"selectionQuantityKnown":true,"imageUrl":"https://cdn.example/b.png",)"
            R"("options":[{"specGroupId":0,"specOptionId":5,"name":"Cheese","priceDeltaMinor":10,)"
            R"("quantity":1}]}]})");

  // Starts from another language than the draft's, so "es" further down can only have come from
  // the draft.
  const CashierState fresh = CashierState::initial("zh-CN");
  const CashierState restored = restoreSubmissionDraft(fresh, draft);
  EXPECT_EQ(draftText(restored), draftText(state));
  // A restored draft is marked as waiting for recovery but not as being submitted, so the state
  // does not claim that a request is running.
  EXPECT_TRUE(restored.submissionRecoveryPending);
  EXPECT_FALSE(restored.submitting);
  // The draft has no key for the selection; the first line becomes the selected one.
  EXPECT_EQ(restored.selectedLineId, "submitted-88");
  EXPECT_EQ(restored.langCode, "es");
  EXPECT_EQ(restored.lines[1].comboSelections[0].componentQuantity, 0.5);
  EXPECT_FALSE(restored.lines[0].comboSelections[0].selectionQuantityKnown);
  // Fields outside the draft keep the given state's values.
  EXPECT_EQ(restored.catalogStatus, fresh.catalogStatus);
  EXPECT_TRUE(restored.memberTierCode.isEmpty());
}

TEST(SubmissionDraftTest, RestoreRulesAndRefusals) {
  const Json good = encodeSubmissionDraft(richState());
  // The unsubmitted line serves as the pattern for all generated lines.
  const Json line = good["lines"][1];
  const auto withLines = [&](Json lines) {
    Json d = good;
    d["lines"] = std::move(lines);
    return d;
  };
  // Gives every line its own id, so that the number of lines or the single edit decides the result
  // and not a repeated id. Without an edit the function object is empty and must not be called.
  const auto linesOf = [&](size_t count,
                           const pos::test::TestFunction<void(Json&, size_t)>& edit = {}) {
    Json lines = Json::array();
    for (size_t i = 0; i < count; ++i) {
      Json l = line;
      l["id"] = "line-" + std::to_string(i);
      if (edit) edit(l, i);
      lines.push_back(l);
    }
    return withLines(lines);
  };
  const auto edited = [&](const pos::test::TestFunction<void(Json&)>& edit) {
    Json d = good;
    edit(d);
    return d;
  };
  // The reason "kept" differs from the draft's "birthday", which shows later whose value was used.
  const CashierState base = CashierState::initial("en").copyWith(
      {.billAdjustmentReason = QStringLiteral("kept"), .catalogStatus = CatalogStatus::ready});

  // Rules about the list as a whole share this message: 1 to 500 lines, each with an id and a
  // positive quantity. A missing key or a wrong type names the key instead.
  const QString linesError = QStringLiteral("Invalid original ticket lines");
  struct Case {
    const char* name;
    Json draft;
    QString error;  // empty: restores
  } cases[] = {
      {"500 lines", linesOf(500), {}},
      {"501 lines", linesOf(501), linesError},
      {"no line", withLines(Json::array()), linesError},
      {"an empty id",
       linesOf(3,
               [](Json& l, size_t i) {
                 // The fault is in the last line, so a check of the first line alone would miss
                 // it.
                 if (i == 2) l["id"] = "";
               }),
       linesError},
      {"quantity 0",
       linesOf(3,
               [](Json& l, size_t i) {
                 // 0 is a valid integer and fails as a value, so it gets the message for the
                 // lines. The real number 2.0 fails as a type and gets the message with the key.
                 if (i == 1) l["quantity"] = 0;
               }),
       linesError},
      {"a real quantity", linesOf(1, [](Json& l, size_t) { l["quantity"] = 2.0; }),
       "Invalid original ticket draft: quantity"},
      {"a text id number", edited([](Json& d) { d["selectedTableId"] = "4"; }),
       "Invalid original ticket draft: selectedTableId"},
      {"a missing key", edited([](Json& d) { d.erase("promotionCode"); }),
       "Invalid original ticket draft: promotionCode"},
      {"a null where none may be", edited([](Json& d) { d["tableName"] = nullptr; }),
       "Invalid original ticket draft: tableName"},
      {"a line that is not a map", withLines(Json::array({1})),
       "Invalid original ticket draft: object"},
      {"an integer beyond 64 bits", edited([](Json& d) { d["memberId"] = std::uint64_t(1) << 63; }),
       "Invalid original ticket draft: memberId"},
      {"a missing option key",
       linesOf(1, [](Json& l, size_t) { l["options"][0].erase("priceDeltaMinor"); }),
       "Invalid original ticket draft: priceDeltaMinor"},
      {"an integral component quantity",
       linesOf(1, [](Json& l, size_t) { l["comboSelections"][0]["componentQuantity"] = 2; }),
       {}},
      {"a text component quantity",
       linesOf(1, [](Json& l, size_t) { l["comboSelections"][0]["componentQuantity"] = "2"; }),
       "Invalid original ticket draft: componentQuantity"},
      {"null texts and amounts of a line",
       linesOf(1,
               [](Json& l, size_t) {
                 // A line's note and preview subtotal may be null, but its name may not.
                 l["note"] = nullptr;
                 l["previewSubtotalMinor"] = nullptr;
               }),
       {}},
      {"a null name", linesOf(1, [](Json& l, size_t) { l["name"] = nullptr; }),
       "Invalid original ticket draft: name"},
      {"no selection flag",
       linesOf(1, [](Json& l, size_t) { l["comboSelections"][0].erase("selectionQuantityKnown"); }),
       {}},
      {"a text selection flag",
       linesOf(1,
               [](Json& l, size_t) { l["comboSelections"][0]["selectionQuantityKnown"] = "true"; }),
       "Invalid original ticket draft: selectionQuantityKnown"},
      {"a null adjustment reason",
       edited([](Json& d) { d["billAdjustmentReason"] = nullptr; }),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty error text means the draft was restored. The base state is shared by all rows and
    // is not changed by them.
    const QString error = test::formatErrorOf([&] { restoreSubmissionDraft(base, c.draft); });
    EXPECT_EQ(error, c.error);
  }

  // An integral component quantity reads as a real; a missing flag follows the line's kind.
  Json integral = good;
  integral["lines"][1]["comboSelections"][0]["componentQuantity"] = 2;
  integral["lines"][0]["comboSelections"][0].erase("selectionQuantityKnown");
  integral["lines"][1]["comboSelections"][0]["selectionQuantityKnown"] = nullptr;
  const CashierState restored = restoreSubmissionDraft(base, integral);
  EXPECT_EQ(restored.lines[1].comboSelections[0].componentQuantity, 2.0);
  EXPECT_FALSE(restored.lines[0].comboSelections[0].selectionQuantityKnown);
  EXPECT_TRUE(restored.lines[1].comboSelections[0].selectionQuantityKnown);
  // The value is held as a real number, so it is written as 2.0 although it was read as 2. A draft
  // written by hand can therefore change its text once when it is encoded again.
  EXPECT_NE(posCompactJson(encodeSubmissionDraft(restored)).find(R"("componentQuantity":2.0)"),
            std::string::npos);
  // A null reason leaves the state's own.
  Json noReason = good;
  noReason["billAdjustmentReason"] = nullptr;
  // The adjustment's other fields still come from the draft; only the null reason gives way to the
  // base state.
  EXPECT_EQ(restoreSubmissionDraft(base, noReason).billAdjustmentReason, "kept");
  EXPECT_EQ(restoreSubmissionDraft(base, good).billAdjustmentReason, "birthday");
}

}  // namespace
}  // namespace pos
