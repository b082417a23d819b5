// The order mutation receipt under both contracts: its checks in order, its line sources and its
// stored form.
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"

#include "tests/apps/pos/shared/business/domain/business_test_support.h"

namespace pos::test {
namespace {

// The tests build two base answers, a plain mutation and a prepaid reduction derived from it,
// change them one rule at a time and compare the parser's outcome with an expected text. The
// parser also receives the key of the mutation the caller is asking about, and the answer has to
// carry that key. Because the first failed check decides the message, the rows fix the order of
// the checks as well as their limits. The second test moves both kinds of receipt through their
// stored text, where the key is needed again.
const QString kMutationKey = QStringLiteral("mut-op-1");
// Covers the contract, version, key set, status and operation type, the two operation keys, and
// the type and length of the line source list. The entries inside that list are judged later,
// under the root mapping text.
const QString kMutationShape =
    QStringLiteral("PosFormatError: Original mutation receipt shape differs");
const QString kMutationInteger =
    QStringLiteral("PosFormatError: Invalid actual original mutation receipt reference");
// The after revision must be the before revision plus one, and the before revision may be at most
// 256: 256 to 257 passes, 257 to 258 and 1 to 3 do not. The same text covers a tax above the
// total, an accepted order with a total of 0 and a cancelled order that still has a total.
const QString kMutationRevision =
    QStringLiteral("PosFormatError: Original mutation receipt revision or cancellation differs");
// Fractions are narrower here than in the fulfilment receipt: .123 or no fraction is accepted and
// .1234 is refused. Hour 24 is refused too, although some notations allow it as the end of a day.
const QString kMutationUtc =
    QStringLiteral("PosFormatError: Original mutation receipt UTC differs");
// One text for faults in the line source list: an entry that is no object or has a fourth key, a
// bad line key, order item 0, a repeated order item, or a repeated pair of source key and line
// key. A source key that is a number or contains a space is reported by other messages.
const QString kMutationRoots =
    QStringLiteral("PosFormatError: Original mutation root mapping differs");
const QString kMutationMarker =
    QStringLiteral("PosFormatError: Exact actual reduction final marker required");
// The type error is expected without a message, so the text ends after the colon and the space.
// Trimming that space would break the comparison.
const QString kMutationTypeError = QStringLiteral("PosTypeError: ");

// Items added to an order, in the service's own key order.
Json mutationPlain() {
  // Both operation keys equal kMutationKey, the revisions are 1 and 2, and the tax of 100 is below
  // the total of 1100. The two line sources name different operations, since the second line came
  // from another mutation than the order itself, and their order items differ. Rows rely on these
  // values when they change one field only.
  Json answer = readFiscalJson(QByteArrayLiteral(R"({
    "contract": "offline-original-order-mutation.v1", "version": 1, "status": "accepted",
    "scope": null, "authorization_no": "AUTH-1", "staff_no": "S001", "order_no": "O-900",
    "bill_no": "B-900", "shift_no": "SH-11", "source_order_operation_key": "order-op-1",
    "operation_key": "mut-op-1", "local_operation_id": "mut-op-1",
    "operation_type": "order.add_items", "operation_id": 52, "operation_sequence": 12,
    "order_id": 900, "shift_id": 11, "before_revision": 1, "after_revision": 2,
    "payload_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "request_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "before_content_sha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
    "after_content_sha256": "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
    "occurred_at_utc": "2024-05-01T10:00:00.123Z", "accepted_at_utc": "2024-05-01T10:00:01Z",
    "order_status": "accepted", "currency": "EUR", "total_minor": 1100, "tax_minor": 100,
    "line_sources": [
      {"source_operation_key": "order-op-1", "line_key": "line-1", "order_item_id": 1},
      {"source_operation_key": "mut-op-0", "line_key": "line-2", "order_item_id": 2}],
    "receipt_reference": "01HZY8K3V5Q2M7N9P4R6S8T0VW"})"));
  answer["scope"] = workedScope().toJson();
  return answer;
}

// The first whole-line reduction of a prepaid order.
Json mutationAdjustment() {
  // Contract, operation type and marker belong together. The marker under the plain contract, or
  // the reduction contract without it, is a shape error, and order.add_items under the reduction
  // contract is a marker error. The marker has exactly eight keys, so one more is refused.
  return changed(mutationPlain(),
                 {{"contract", R"("offline-original-prepaid-consumption-adjustment.v1")"},
                  {"operation_type", R"("order.void_item")"},
                  {"prepaid_consumption_adjustment", R"({
         "version": 1, "adjustment_operation_key": "01HZY8K3V5Q2M7N9P4R6S8T0V1",
         "refund_operation_key": "01HZY8K3V5Q2M7N9P4R6S8T0V2",
         "refund_receipt_reference": "01HZY8K3V5Q2M7N9P4R6S8T0V3",
         "adjustment_source_fingerprint": "1111111111111111111111111111111111111111111111111111111111111111",
         "intent_payload_sha256": "2222222222222222222222222222222222222222222222222222222222222222",
         "cash_delivery_action_sha256": "3333333333333333333333333333333333333333333333333333333333333333",
         "cash_delivery_history_sha256": "4444444444444444444444444444444444444444444444444444444444444444"})"}});
}

// The receipt with its line sources given as a JSON list text.
Json withLineSources(Json answer, const std::string& list) {
  // The answer is taken by value, so only this copy changes. The list is parsed from text, which
  // lets a row supply entries of a wrong type or with extra keys.
  answer["line_sources"] = readFiscalJson(list);
  return answer;
}

// Meant for an answer that already has the marker. On a plain one the index operator would create
// the missing object, and the row would then fail on its shape instead of on the marker field it
// names.
Json withMarker(Json answer, const char* key, const char* json) {
  answer["prepaid_consumption_adjustment"][key] = readFiscalJson(QByteArray(json));
  return answer;
}

// Source and line key are pasted in as JSON text, so the caller supplies the quotes:
// R"("order-op-1")" gives a string, while 5 or 1.5 gives a number. The rows with a wrong type
// depend on this.
std::string lineSource(const std::string& source, const std::string& lineKey, int item) {
  return R"({"source_operation_key":)" + source + R"(,"line_key":)" + lineKey +
         R"(,"order_item_id":)" + std::to_string(item) + "}";
}

TEST(OfflineOriginalOrderMutationReceipt, ChecksInOrder) {
  // The limit on a line key counts UTF-8 bytes, not characters. The euro sign takes three bytes,
  // so 42 of them make 126, and "ab" brings the key to 128, which passes. A 43rd sign gives 129
  // bytes and is refused, though that key has only 43 characters. The outer quotes are JSON syntax
  // and do not count.
  std::string euros = "\"";
  for (int i = 0; i < 42; ++i) euros += "\xE2\x82\xAC";  // 126 bytes
  const std::string key128 = euros + "ab\"";
  const std::string key129 = euros + "\xE2\x82\xAC\"";  // 43 three-byte characters
  // Gives the two entries one source key but different order items, 1 and 2. When both line keys
  // are equal, the repeated pair is therefore the only fault, and the check for repeated order
  // items cannot be what refuses the list.
  const auto pair = [](const std::string& a, const std::string& b) {
    return "[" + lineSource(R"("order-op-1")", a, 1) + "," + lineSource(R"("order-op-1")", b, 2) +
           "]";
  };
  Json tooMany = mutationPlain();
  tooMany["line_sources"] = Json::array();
  // The loop runs up to and including the limit, so the list is one entry too long. The entries
  // are null and would fail the root mapping check if they were read, so the expected shape error
  // shows that the length is tested first.
  for (size_t i = 0; i <= kOriginalMutationMaxLineSources; ++i)
    tooMany["line_sources"].push_back(nullptr);

  struct Case {
    const char* name;
    Json answer;
    QString expected;
  };
  // Rows follow the order of the checks. The cancelled reduction also clears total and tax, so
  // that it passes the cancellation rule and reaches the marker check. Among the line sources, a
  // source key of 5 is a type error but 1.5 is refused by the canonical form, so the pair is put
  // into that form before the key's type is tested. The last line source row has a duplicate in
  // entry two and a bad key in entry three, and the duplicate is reported because entries are
  // handled one by one.
  const Case cases[] = {
      {"items added", mutationPlain(), kBusinessPassed},
      {"reduction", mutationAdjustment(), kBusinessPassed},
      // The version passes by value, and the real number is refused by the canonical form.
      {"version 1.0 under the plain contract", changed(mutationPlain(), {{"version", "1.0"}}),
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"no line sources", changed(mutationPlain(), {{"line_sources", "[]"}}), kBusinessPassed},
      {"revision 256 to 257",
       changed(mutationPlain(), {{"before_revision", "256"}, {"after_revision", "257"}}),
       kBusinessPassed},
      {"reduction from revision 256",
       changed(mutationAdjustment(), {{"before_revision", "256"}, {"after_revision", "257"}}),
       kBusinessPassed},
      {"cancelled with nothing left",
       changed(mutationPlain(), {{"operation_type", R"("order.cancel_unpaid")"},
                                 {"order_status", R"("cancelled")"},
                                 {"total_minor", "0"},
                                 {"tax_minor", "0"}}),
       kBusinessPassed},
      // Shape.
      {"version 1.0 under the reduction contract",
       changed(mutationAdjustment(), {{"version", "1.0"}}), kMutationShape},
      {"version 2", changed(mutationPlain(), {{"version", "2"}}), kMutationShape},
      {"extra key", changed(mutationPlain(), {{"extra", "1"}}), kMutationShape},
      {"marker under the plain contract",
       changed(mutationAdjustment(), {{"contract", R"("offline-original-order-mutation.v1")"}}),
       kMutationShape},
      {"reduction without its marker",
       changed(mutationAdjustment(), {{"prepaid_consumption_adjustment", nullptr}}),
       kMutationShape},
      {"another contract",
       changed(mutationPlain(), {{"contract", R"("offline-original-order.v1")"}}), kMutationShape},
      {"another operation key", changed(mutationPlain(), {{"operation_key", R"("mut-op-2")"}}),
       kMutationShape},
      {"another local operation id",
       changed(mutationPlain(), {{"local_operation_id", R"("mut-op-2")"}}), kMutationShape},
      {"status open", changed(mutationPlain(), {{"order_status", R"("open")"}}), kMutationShape},
      {"operation order.split", changed(mutationPlain(), {{"operation_type", R"("order.split")"}}),
       kMutationShape},
      {"line sources as object", changed(mutationPlain(), {{"line_sources", "{}"}}),
       kMutationShape},
      {"25701 line sources", tooMany, kMutationShape},
      // Scope and references.
      {"scope without its environment",
       [] {
         // The key to remove lies inside the scope object, so a lambda called on the spot edits
         // the answer and returns it as the value of the row. mutationPlain builds a new answer on
         // each call, so the other rows keep their full scope.
         Json answer = mutationPlain();
         answer["scope"].erase("environment");
         return answer;
       }(),
       QStringLiteral("PosFormatError: Invalid saved fiscal scope")},
      {"authorization as number", changed(mutationPlain(), {{"authorization_no", "1"}}),
       kMutationTypeError},
      {"bill number with a space", changed(mutationPlain(), {{"bill_no", R"("B 900")"}}),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"receipt reference beginning with 8",
       changed(mutationPlain(), {{"receipt_reference", R"("81HZY8K3V5Q2M7N9P4R6S8T0VW")"}}),
       QStringLiteral("PosFormatError: Original mutation opaque receipt reference required")},
      // Integers, digests and amounts.
      {"order id 0", changed(mutationPlain(), {{"order_id", "0"}}), kMutationInteger},
      {"after revision as text", changed(mutationPlain(), {{"after_revision", R"("2")"}}),
       kMutationInteger},
      {"upper-case content digest",
       changed(mutationPlain(),
               {{"after_content_sha256",
                 R"("DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD")"}}),
       QStringLiteral("PosFormatError: Original mutation receipt digest differs")},
      {"total -1", changed(mutationPlain(), {{"total_minor", "-1"}}),
       QStringLiteral("PosFormatError: Original mutation receipt amount differs")},
      {"revision 257 to 258",
       changed(mutationPlain(), {{"before_revision", "257"}, {"after_revision", "258"}}),
       kMutationRevision},
      {"reduction from revision 257",
       changed(mutationAdjustment(), {{"before_revision", "257"}, {"after_revision", "258"}}),
       kMutationRevision},
      {"revision skipped", changed(mutationPlain(), {{"after_revision", "3"}}), kMutationRevision},
      {"tax above total", changed(mutationPlain(), {{"tax_minor", "1101"}}), kMutationRevision},
      {"accepted with nothing to pay",
       changed(mutationPlain(), {{"total_minor", "0"}, {"tax_minor", "0"}}), kMutationRevision},
      {"cancelled with a total", changed(mutationPlain(), {{"order_status", R"("cancelled")"}}),
       kMutationRevision},
      // Instants.
      {"four fraction digits",
       changed(mutationPlain(), {{"occurred_at_utc", R"("2024-05-01T10:00:00.1234Z")"}}),
       kMutationUtc},
      {"hour 24", changed(mutationPlain(), {{"accepted_at_utc", R"("2024-05-01T24:00:00Z")"}}),
       kMutationUtc},
      {"accepted before the occurrence",
       changed(mutationPlain(), {{"accepted_at_utc", R"("2024-05-01T10:00:00.122Z")"}}),
       QStringLiteral("PosFormatError: Original mutation acceptance precedes its operation")},
      // Line sources.
      {"one line key under two source keys",
       withLineSources(mutationPlain(), "[" + lineSource(R"("order-op-1")", R"("line-1")", 1) +
                                            "," + lineSource(R"("mut-op-0")", R"("line-1")", 2) +
                                            "]"),
       kBusinessPassed},
      {"a line key of 128 bytes", withLineSources(mutationPlain(), pair(key128, R"("b")")),
       kBusinessPassed},
      {"the same pair twice", withLineSources(mutationPlain(), pair(R"("line-1")", R"("line-1")")),
       kMutationRoots},
      {"the same order item twice",
       withLineSources(mutationPlain(), "[" + lineSource(R"("order-op-1")", R"("line-1")", 7) +
                                            "," + lineSource(R"("order-op-1")", R"("line-2")", 7) +
                                            "]"),
       kMutationRoots},
      {"a tab in a line key", withLineSources(mutationPlain(), pair(R"("line\t1")", R"("b")")),
       kMutationRoots},
      {"a trailing space", withLineSources(mutationPlain(), pair(R"("line-1 ")", R"("b")")),
       kMutationRoots},
      {"a line key of 129 bytes", withLineSources(mutationPlain(), pair(key129, R"("b")")),
       kMutationRoots},
      {"an empty line key", withLineSources(mutationPlain(), pair(R"("")", R"("b")")),
       kMutationRoots},
      {"a line key as number", withLineSources(mutationPlain(), pair("1", R"("b")")),
       kMutationRoots},
      {"an entry that is no object", withLineSources(mutationPlain(), R"([["order-op-1","l",1]])"),
       kMutationRoots},
      {"an entry with a fourth key",
       withLineSources(mutationPlain(),
                       R"([{"source_operation_key":"a","line_key":"l","order_item_id":1,"n":1}])"),
       kMutationRoots},
      {"order item 0",
       withLineSources(mutationPlain(), "[" + lineSource(R"("order-op-1")", R"("l")", 0) + "]"),
       kMutationRoots},
      {"a source key as number",
       withLineSources(mutationPlain(), "[" + lineSource("5", R"("l")", 1) + "]"),
       kMutationTypeError},
      {"a source key with a space",
       withLineSources(mutationPlain(), "[" + lineSource(R"("order op")", R"("l")", 1) + "]"),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"a real number in the pair",
       withLineSources(mutationPlain(), "[" + lineSource("1.5", R"("l")", 1) + "]"),
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"a duplicate found before a later entry is read",
       withLineSources(mutationPlain(), "[" + lineSource(R"("order-op-1")", R"("l")", 1) + "," +
                                            lineSource(R"("order-op-1")", R"("l")", 2) + "," +
                                            lineSource("5", R"("m")", 3) + "]"),
       kMutationRoots},
      // The reduction's marker.
      {"marker version 1.0", withMarker(mutationAdjustment(), "version", "1.0"), kMutationMarker},
      {"marker with a ninth key", withMarker(mutationAdjustment(), "extra", "1"), kMutationMarker},
      {"reduction adding items",
       changed(mutationAdjustment(), {{"operation_type", R"("order.add_items")"}}),
       kMutationMarker},
      {"reduction of a cancelled order",
       changed(mutationAdjustment(),
               {{"order_status", R"("cancelled")"}, {"total_minor", "0"}, {"tax_minor", "0"}}),
       kMutationMarker},
      {"marker reference in lower case",
       withMarker(mutationAdjustment(), "refund_operation_key", R"("01hzy8k3v5q2m7n9p4r6s8t0v2")"),
       QStringLiteral("PosFormatError: Exact reduction command reference required")},
      {"marker digest in upper case",
       withMarker(mutationAdjustment(), "cash_delivery_history_sha256",
                  R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")"),
       QStringLiteral("PosFormatError: Exact reduction source digest required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The requested key is the same for the whole table. The rows with another operation key
    // change the answer, and the stored form test covers the opposite case, where the request
    // changes.
    EXPECT_EQ(
        raised([&] { OfflineOriginalOrderMutationReceipt::fromResponse(c.answer, kMutationKey); }),
        c.expected);
  }
}

TEST(OfflineOriginalOrderMutationReceipt, StoredFormIsTheCanonicalTextOnly) {
  const auto plain =
      OfflineOriginalOrderMutationReceipt::fromResponse(mutationPlain(), kMutationKey);
  const auto reduction =
      OfflineOriginalOrderMutationReceipt::fromResponse(mutationAdjustment(), kMutationKey);
  // The two contracts are told apart through this result: it is false for a plain mutation and
  // true for a reduction.
  EXPECT_FALSE(plain.consumptionAdjustment());
  EXPECT_TRUE(reduction.consumptionAdjustment());
  // Computes the canonical text straight from the answer, so a field that the receipt dropped,
  // added or altered while parsing would show up here.
  EXPECT_EQ(plain.canonicalJson(),
            fiscalCanonicalJson(mutationPlain(), kOriginalMutationReceiptBudget));

  struct Case {
    const char* name;
    QString stored;
    QString operationKey;
    QString expected;
  };
  // The stored text must match the canonical form exactly, so the same data in answer order is
  // refused as changed. A canonical text is still refused when it is read for mut-op-2, which
  // keeps the receipt of one mutation from being taken for that of another. The list is valid JSON
  // but not an object and ends in the type error.
  const Case cases[] = {
      {"canonical", plain.canonicalJson(), kMutationKey, kBusinessPassed},
      {"reduction", reduction.canonicalJson(), kMutationKey, kBusinessPassed},
      {"in answer order", QString::fromStdString(mutationPlain().dump()), kMutationKey,
       QStringLiteral("PosStateError: Original mutation stored receipt changed")},
      {"read for another mutation", plain.canonicalJson(), QStringLiteral("mut-op-2"),
       kMutationShape},
      {"a list", QStringLiteral("[1]"), kMutationKey, kMutationTypeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        raised([&] { OfflineOriginalOrderMutationReceipt::fromStored(c.stored, c.operationKey); }),
        c.expected);
  }
  // Checks that the reduction is still recognised after being read from storage, so the marker has
  // to be part of the canonical text and not only of the parsed answer.
  EXPECT_TRUE(
      OfflineOriginalOrderMutationReceipt::fromStored(reduction.canonicalJson(), kMutationKey)
          .consumptionAdjustment());
}

}  // namespace
}  // namespace pos::test
