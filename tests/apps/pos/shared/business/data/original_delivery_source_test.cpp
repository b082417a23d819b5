// The delivery orders the offline flow supports: a fixed fee over two single portions priced
// from the signed menu, each line taxed once and in EUR, the fee row unchanged from the draft to
// the state. A create row and a state the core would answer, each changed in one place.
#include <gtest/gtest.h>

#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Most refusals below share this one text, so a case shows that its change is refused but not
// which check refused it. Changing one thing per case is what ties the refusal to its cause.
const QString kDeliveryFinite =
    QStringLiteral("PosStateError: Finite original fixed-delivery content required");
// The same key stands in the create row, the state, both roots and the state's fee, which ties all
// of them to one creation.
const char* const kDeliverySource = "op-create-O-1";
// Sixty-four characters, the length of a SHA-256 in hex. The quote, the roots and the pricing
// source all carry this value, so they name the same menu.
const std::string kDeliveryCatalog(64, 'a');

// The gross amount is derived, so a line built here adds up: 1000 taxable and 100 tax give 1100.
// Every line made below carries tax of exactly 10%, matching its 1000 basis points.
Json deliveryLine(const char* key, qint64 taxable, qint64 tax) {
  return Json{{"line_key", key},
              {"description", key},
              {"quantity", "1"},
              {"amount_minor", taxable + tax},
              {"taxable_amount_minor", taxable},
              {"tax_minor", tax},
              {"tax_rate_basis_points", 1000},
              {"tax_treatment_code", "standard"},
              {"currency", "EUR"}};
}

// The order matters, because the cases and the reduction reach lines by index: 0 and 1 are the
// portions, 2 is the fee. Draft and state both take their lines from here, so they start out
// equal.
Json deliveryLines() {
  return Json::array({deliveryLine("L1", 1000, 100), deliveryLine("L2", 2000, 200),
                      deliveryLine("fee:order:delivery", 300, 30)});
}

// The fee is given gross: 330 is the fee line's 300 taxable plus its 30 tax.
Json deliveryQuoteFee() {
  return Json{{"fulfillment_type", "merchant_delivery"},
              {"fee_mode", "fixed"},
              {"amount_minor", 330},
              {"currency", "EUR"}};
}

// All three lines have the same rate, so one summary covers them: 1000 + 2000 + 300 = 3300 taxable
// and 100 + 200 + 30 = 330 tax.
Json deliverySummaries() {
  return Json::array({Json{{"tax_rate_basis_points", 1000},
                           {"taxable_amount_minor", 3300},
                           {"tax_minor", 330},
                           {"currency", "EUR"}}});
}

// The catalogue draft the core priced: the three lines and the fixed fee in its quote.
Json deliveryDraft() {
  // The totals stand both in the quote's tax block and beside the lines, and both count the fee:
  // 1100 + 2200 + 330 = 3630.
  return Json{{"version", 1},
              {"quote",
               {{"version", 1},
                {"catalog_sha256", kDeliveryCatalog},
                {"catalog_version", 1},
                {"tax",
                 {{"tax_engine_version", "tax-v1"},
                  {"currency", "EUR"},
                  {"tax_price_mode", "inclusive"},
                  {"total_minor", 3630},
                  {"taxable_minor", 3300},
                  {"tax_minor", 330}}},
                {"items", Json::array()},
                {"delivery", deliveryQuoteFee()}}},
              {"invoice_lines", deliveryLines()},
              {"tax_summaries", deliverySummaries()},
              {"subtotal_minor", 3300},
              {"tax_minor", 330},
              {"total_minor", 3630}};
}

// Only portions get a root; the fee line has none. The original selection keeps its quantity of 1,
// while the active quantity can fall to 0 when the portion is taken off.
Json deliveryRoot(const char* line) {
  return Json{{"source_operation_key", kDeliverySource},
              {"line_key", line},
              {"catalog_sha256", kDeliveryCatalog},
              {"authorization_fingerprint", std::string(64, 'b')},
              {"original_selection",
               {{"line_key", line},
                {"menu_id", 1},
                {"category_id", 2},
                {"menu_item_id", 3},
                {"quantity", 1}}},
              {"active_quantity", 1}};
}

// The state the core rebuilds right after the creation.
Json deliveryState() {
  Json delivery = deliveryQuoteFee();
  // The state's fee is the quote's fee plus the key of the creating operation. The other fee
  // fields start out identical on both sides, so a case that changes the quote alone makes them
  // disagree.
  delivery["source_operation_key"] = kDeliverySource;
  return Json{{"version", 1},
              {"order_no", "O-1"},
              {"bill_no", "B-1"},
              {"shift_no", "S-1"},
              {"source_order_operation_key", kDeliverySource},
              {"revision", 1},
              {"status", "active"},
              {"roots", Json::array({deliveryRoot("L1"), deliveryRoot("L2")})},
              {"draft",
               {{"version", 1},
                {"currency", "EUR"},
                {"tax_engine_version", "tax-v1"},
                {"tax_price_mode", "inclusive"},
                {"tax_policy_hash", std::string(64, 'c')},
                {"items", Json::array({Json{{"line_key", "L1"}}, Json{{"line_key", "L2"}}})},
                {"packaging", Json::array()},
                {"invoice_lines", deliveryLines()},
                {"tax_summaries", deliverySummaries()},
                {"subtotal_minor", 3300},
                {"tax_minor", 330},
                {"total_minor", 3630},
                {"delivery", delivery}}},
              {"inventory_cumulative", Json::array()},
              {"inventory_active", Json::array()}};
}

// The draft goes in as text, so later changes to the Json object do not reach these facts. The
// order type stands in three places, the facts, the selection and the pricing context, and
// separate cases change each.
Json deliveryFacts(const Json& draft) {
  return Json{{"order_no", "O-1"},
              {"bill_no", "B-1"},
              {"order_type", "delivery"},
              {"source_order_snapshot",
               {{"selection", {{"version", 1}, {"order_type", "delivery"}, {"lang_code", "es"}}},
                {"shift_no", "S-1"},
                {"app_version", "1.0.0"},
                {"delivery_address", journalDeliveryAddress()},
                {"pricing_source",
                 {{"context", {{"order_type", "delivery"}, {"lang_code", "es"}}},
                  {"catalog_sha256", kDeliveryCatalog},
                  {"draft_json", fiscalCanonicalJsonUtf8(draft, 262144)}}}}}};
}

POSBusinessOperation deliverySourceRow(const Json& facts) {
  POSBusinessOperation row;
  row.operationKey = QString::fromLatin1(kDeliverySource);
  row.operationType = QStringLiteral("order.create");
  row.payloadJson = fiscalCanonicalJson(Json{{"facts", facts}}, 98304);
  return row;
}

FiscalOriginalOrderMutationState deliveryCoreState(const Json& state) {
  // The digest is taken over the state as it is passed in, after any change by a case, so a
  // changed state still arrives with a digest of its own content.
  const Json answer{{"version", 1},
                    {"content_sha256", fiscalUtf8(fiscalDoubleStateDigest(state))},
                    {"state", state},
                    {"history_plan_digests", Json::array()}};
  return FiscalOriginalOrderMutationState::fromCore(fiscalCanonicalJson(answer, 4194304));
}

// The state after the order's one precise reduction took the second portion off.
void reduceDelivery(Json& state) {
  // The revision moves together with the lines, roots and totals. A case below drops only the
  // invoice line and leaves the rest at revision 1, and that is refused.
  state["revision"] = 2;
  Json& draft = state["draft"];
  // Index 1 is L2 in both lists. Among the invoice lines, the fee then moves up from index 2 to 1.
  draft["items"].erase(1);
  draft["invoice_lines"].erase(1);
  // The root of the removed portion stays in the list with nothing active, so both original
  // selections can still be read.
  state["roots"][1]["active_quantity"] = 0;
  // L2 took 2000 taxable and 200 tax with it: 3300 - 2000 = 1300, 330 - 200 = 130, and together
  // 1430. The fee remains in full.
  draft["subtotal_minor"] = 1300;
  draft["tax_minor"] = 130;
  draft["total_minor"] = 1430;
  draft["tax_summaries"][0]["taxable_amount_minor"] = 1300;
  draft["tax_summaries"][0]["tax_minor"] = 130;
}

TEST(OriginalDeliverySource, SupportsOnlyTheFixedFeeOverSinglePortions) {
  struct Case {
    const char* name;
    // A change is called twice per case with different objects, so it must depend only on its
    // arguments and keep nothing between calls.
    TestFunction<void(Json& facts, Json& draft, Json& state)> change;
    QString expected;
  };
  // Writes the value into the draft and the state alike, so the two still agree and the refusal
  // concerns the value itself. The captures are copies because the returned function outlives this
  // call.
  const auto lineEdit = [](size_t index, const char* key, Json value) {
    return [index, key, value](Json&, Json& draft, Json& state) {
      draft["invoice_lines"][index][key] = value;
      state["draft"]["invoice_lines"][index][key] = value;
    };
  };
  // Quantities are not judged by number alone: "1", "1.000" and "1.0000" pass, while "1.00" is
  // refused although it is equal to them.
  const std::vector<Case> cases = {
      {"a delivery as the offline flow writes it", [](Json&, Json&, Json&) {}, "ok"},
      {"after its one reduction", [](Json&, Json&, Json& s) { reduceDelivery(s); }, "ok"},
      {"a quantity of 1.000", lineEdit(0, "quantity", "1.000"), "ok"},
      {"a quantity of 1.0000", lineEdit(1, "quantity", "1.0000"), "ok"},
      {"a quantity of 2", lineEdit(0, "quantity", "2"), kDeliveryFinite},
      {"a quantity of 1.5", lineEdit(0, "quantity", "1.5"), kDeliveryFinite},
      {"a quantity of 1.00", lineEdit(0, "quantity", "1.00"), kDeliveryFinite},
      {"a line without tax",
       [](Json&, Json& d, Json& s) {
         // The 100 of tax moves into the taxable part, so the line still adds up to 1100 and only
         // the absence of tax sets it apart.
         for (Json* lines : {&d["invoice_lines"], &s["draft"]["invoice_lines"]}) {
           (*lines)[0]["taxable_amount_minor"] = 1100;
           (*lines)[0]["tax_minor"] = 0;
         }
       },
       kDeliveryFinite},
      {"a rate of 0", lineEdit(0, "tax_rate_basis_points", 0), kDeliveryFinite},
      {"a rate above 10000", lineEdit(0, "tax_rate_basis_points", 10001), kDeliveryFinite},
      {"another treatment", lineEdit(0, "tax_treatment_code", "exempt"), kDeliveryFinite},
      {"an amount that is not its parts", lineEdit(0, "amount_minor", 1101), kDeliveryFinite},
      {"the reduction's lines before the reduction",
       [](Json&, Json&, Json& s) { s["draft"]["invoice_lines"].erase(1); }, kDeliveryFinite},
      {"a per-kilometre fee",
       [](Json&, Json& d, Json&) { d["quote"]["delivery"]["fee_mode"] = "distance"; },
       kDeliveryFinite},
      {"a quote fee the state does not carry",
       [](Json&, Json& d, Json&) { d["quote"]["delivery"]["amount_minor"] = 331; },
       kDeliveryFinite},
      {"prices without tax",
       [](Json&, Json& d, Json&) { d["quote"]["tax"]["tax_price_mode"] = "exclusive"; },
       kDeliveryFinite},
      {"a third portion",
       [](Json&, Json&, Json& s) {
         // The added item has neither a root nor an invoice line.
         s["draft"]["items"].push_back(Json{{"line_key", "L3"}});
       },
       kDeliveryFinite},
      {"a packaging line",
       [](Json&, Json&, Json& s) { s["draft"]["packaging"].push_back(Json::object()); },
       kDeliveryFinite},
      {"a fee row described otherwise in the state",
       [](Json&, Json&, Json& s) { s["draft"]["invoice_lines"][2]["description"] = "Fee"; },
       "PosStateError: Original delivery fee/tax row changed"},
      {"a menu of another order type",
       [](Json& f, Json&, Json&) {
         f["source_order_snapshot"]["pricing_source"]["context"]["order_type"] = "takeaway";
       },
       "PosStateError: Original delivery catalog context required"},
      {"a selection of another order type",
       [](Json& f, Json&, Json&) {
         f["source_order_snapshot"]["selection"]["order_type"] = "takeaway";
       },
       "PosStateError: Original delivery catalog context required"},
      {"an address to review",
       [](Json& f, Json&, Json&) {
         // Only the letter case of the country code is at issue, and this is the one refusal here
         // that comes as a PosFormatError.
         f["source_order_snapshot"]["delivery_address"]["country_code"] = "es";
       },
       "PosFormatError: Original delivery address requires review"},
      {"a takeaway order whose content delivers",
       [](Json& f, Json&, Json&) { f["order_type"] = "takeaway"; },
       "PosStateError: Order-level delivery has no delivery source"},
      {"a takeaway order without delivery",
       [](Json& f, Json&, Json& s) {
         // The selection, the pricing context and the draft text still speak of delivery, yet the
         // outcome is ok once the order type, address, state fee and fee line agree that there is
         // none.
         f["order_type"] = "takeaway";
         f["source_order_snapshot"].erase("delivery_address");
         s["draft"].erase("delivery");
         s["draft"]["invoice_lines"].erase(2);
         // Without the fee's 300 and 30, the two portions leave 3000 taxable and 300 tax, 3300 in
         // all.
         s["draft"]["subtotal_minor"] = 3000;
         s["draft"]["tax_minor"] = 300;
         s["draft"]["total_minor"] = 3300;
       },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The draft and state changed first, as the facts carry the draft's text; then the facts.
    Json draft = deliveryDraft();
    Json state = deliveryState();
    // Takes the fact edits of the first pass and is thrown away; that pass is run for the draft
    // and state only.
    Json unused = deliveryFacts(deliveryDraft());
    c.change(unused, draft, state);
    Json facts = deliveryFacts(draft);
    // Fresh copies take the second pass's edits to draft and state. Reusing the first ones would
    // apply a change twice: the reduction would erase index 1 from a list with one item left.
    Json draftAgain = deliveryDraft();
    Json stateAgain = deliveryState();
    c.change(facts, draftAgain, stateAgain);
    // Built outside the guarded call, so an exception while reading the core's answer is not taken
    // for the outcome under test.
    const FiscalOriginalOrderMutationState core = deliveryCoreState(state);
    EXPECT_EQ(repositoryOutcome([&] {
                OriginalOrderFulfillment::requireOriginalDeliverySource(deliverySourceRow(facts),
                                                                        core);
              }),
              c.expected);
  }
}

}  // namespace
}  // namespace pos::test
