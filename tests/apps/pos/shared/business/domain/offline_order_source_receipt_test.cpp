// The order source selector, the order source receipt and the catalogue order receipt.
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"

namespace pos::test {
namespace {

// The one answer to any bad selector, whether found on restoring it or at the start of reading a
// receipt.
const QString kSelectors =
    QStringLiteral("PosFormatError: Original order upload selectors required");
// This text and those after it follow the order of the receipt's checks: identity, numbers, texts,
// scope, and then the rules for the resolved or the pending status. A case with two faults expects
// the earlier one.
const QString kIdentity = QStringLiteral("PosFormatError: Original order source identity mismatch");
const QString kNumber = QStringLiteral("PosFormatError: Invalid original source number");
const QString kText = QStringLiteral("PosFormatError: Invalid original source text");
const QString kScope = QStringLiteral("PosFormatError: Invalid original source scope");
const QString kIncomplete = QStringLiteral("PosFormatError: Incomplete accepted source mapping");
const QString kPendingFacts = QStringLiteral("PosFormatError: Pending source has unaccepted facts");

// Serves as both the local operation id and the operation key, so it must equal those two fields
// in the fixture answers. Cases change one of the two at a time to show that each is compared.
const QString kOperationKey = QStringLiteral("order-op-1");

// Batch 42 and both keys repeat what resolvedAnswer() holds; changing one side alone turns the
// passing cases into identity errors.
OfflineOrderSourceSelector sourceSelector() { return {42, kOperationKey, kOperationKey}; }

// A resolved answer in the service's own key order.
Json resolvedAnswer() {
  return readFiscalJson(QByteArrayLiteral(R"({
    "version": 1, "status": "resolved", "batch_id": 42, "batch_no": "01HZY8K3V5Q2M7N9P4R6S8T0VW",
    "client_batch_key": "order-source-v1:abc", "local_operation_id": "order-op-1",
    "operation_key": "order-op-1", "entity_local_key": "O00000001", "restaurant_id": 7,
    "terminal_id": 3, "shift_id": 11, "shift_no": "S-11", "order_id": 900, "order_no": "A-900",
    "order_type": "takeaway", "order_status": "accepted", "payment_method_id": 2,
    "currency": "EUR", "subtotal_minor": 1000, "tax_minor": 100, "total_minor": 1100,
    "tax_price_mode": "exclusive", "tax_engine_version": "es-v3",
    "completed_at_utc": "2024-05-01T10:00:00Z", "completed_timezone": "Europe/Madrid"})"));
}

// Starts from the resolved answer and blanks the facts that a pending source may not carry. The
// batch, restaurant, terminal and operation fields stay filled, because the scope and identity
// checks apply to a pending answer too.
Json pendingAnswer() {
  Json answer = resolvedAnswer();
  answer["status"] = "source_pending";
  // Numbers become 0 and, below, texts become empty. The keys are kept, since a missing key is an
  // identity error.
  for (const char* key : {"shift_id", "order_id", "payment_method_id", "subtotal_minor",
                          "tax_minor", "total_minor"}) {
    answer[key] = 0;
  }
  for (const char* key :
       {"entity_local_key", "shift_no", "order_no", "order_type", "order_status", "currency",
        "tax_price_mode", "tax_engine_version", "completed_at_utc", "completed_timezone"}) {
    answer[key] = "";
  }
  return answer;
}

TEST(OfflineOrderSourceSelector, RestoreChecksEveryKey) {
  const auto selector = [](const char* json) { return readFiscalJson(QByteArray(json)); };
  // The two limits differ: a local operation id may have 100 characters, an operation key 120. The
  // lengths 100, 101, 120 and 121 stand on both sides of each limit, and 101 is accepted for one
  // field and refused for the other.
  const std::string key100(100, 'k');
  const std::string key101(101, 'k');
  const std::string key120(120, 'k');
  const std::string key121(121, 'k');
  // Fixes the batch at 1, a valid value, so the outcome depends on the two texts alone.
  const auto values = [](const std::string& local, const std::string& operation) {
    Json json = Json::object();
    json["batch_id"] = 1;
    json["local_operation_id"] = local;
    json["operation_key"] = operation;
    return json;
  };
  struct Case {
    const char* name;
    Json values;
    QString expected;
  };
  // Key set, types, ranges and lengths all end in the same text, so the case name is what tells
  // the faults apart. Batch 1.0 is refused although it equals 1: the stored form must be an
  // integer.
  const Case cases[] = {
      {"keys of 100 and 100", values(key100, key100), kBusinessPassed},
      {"operation key of 101", values(key100, key101), kBusinessPassed},
      {"operation key of 120", values(key100, key120), kBusinessPassed},
      {"operation key of 121", values(key100, key121), kSelectors},
      {"local operation id of 101", values(key101, key100), kSelectors},
      {"local operation id empty", values("", key100), kSelectors},
      {"operation key with a space", values(key100, "a b"), kSelectors},
      {"batch 0", selector(R"({"batch_id":0,"local_operation_id":"a","operation_key":"a"})"),
       kSelectors},
      {"batch 2^53",
       selector(R"({"batch_id":9007199254740992,"local_operation_id":"a","operation_key":"a"})"),
       kSelectors},
      {"batch 1.0", selector(R"({"batch_id":1.0,"local_operation_id":"a","operation_key":"a"})"),
       kSelectors},
      {"batch as text",
       selector(R"({"batch_id":"1","local_operation_id":"a","operation_key":"a"})"), kSelectors},
      {"local operation id as number",
       selector(R"({"batch_id":1,"local_operation_id":1,"operation_key":"a"})"), kSelectors},
      {"extra key",
       selector(R"({"batch_id":1,"local_operation_id":"a","operation_key":"a","x":1})"),
       kSelectors},
      {"missing key", selector(R"({"batch_id":1,"local_operation_id":"a"})"), kSelectors},
      {"not an object", selector(R"([1,"a","a"])"), kSelectors},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { OfflineOrderSourceSelector::restore(c.values); }), c.expected);
  }
  // The keys come in another order and the two texts differ, so the expectation below shows both
  // that values() writes its own fixed order and that the texts are not swapped.
  const OfflineOrderSourceSelector restored = OfflineOrderSourceSelector::restore(
      selector(R"({"operation_key":"b","batch_id":5,"local_operation_id":"a"})"));
  EXPECT_EQ(restored.values().dump(),
            R"({"batch_id":5,"local_operation_id":"a","operation_key":"b"})");
}

TEST(OfflineOrderSourceReceipt, ChecksInOrder) {
  const std::string key160(160, 'k');
  // The replacement values given to changed() are JSON text, so a string needs its quotes inside.
  // They do not count towards the length: the value itself has 161 characters.
  const std::string key161 = '"' + std::string(161, 'k') + '"';
  // Named variables because the cases pass c_str() pointers; the strings have to live until the
  // table is built.
  const std::string quoted160 = '"' + key160 + '"';
  struct Case {
    const char* name;
    Json answer;
    QString expected;
  };
  // Batch 42.0 shows two stages: it equals 42 and passes the identity check, then fails as a
  // number because it is no integer. Tax may reach the total, 1100 of 1100, but not 1101. The
  // subtotal is not reconciled, since 0 passes beside a total of 1100. The case with total 0 also
  // sets the tax to 0, as the old tax of 100 would exceed the total and give the same text for
  // another reason.
  const Case cases[] = {
      {"resolved", resolvedAnswer(), kBusinessPassed},
      {"pending", pendingAnswer(), kBusinessPassed},
      {"version 1.0 by value", changed(resolvedAnswer(), {{"version", "1.0"}}), kBusinessPassed},
      {"tax equal to total", changed(resolvedAnswer(), {{"tax_minor", "1100"}}), kBusinessPassed},
      {"subtotal 0", changed(resolvedAnswer(), {{"subtotal_minor", "0"}}), kBusinessPassed},
      {"empty order type, status and completion",
       changed(resolvedAnswer(), {{"order_type", R"("")"},
                                  {"order_status", R"("")"},
                                  {"completed_at_utc", R"("")"},
                                  {"completed_timezone", R"("")"}}),
       kBusinessPassed},
      {"client batch key of 160",
       changed(resolvedAnswer(), {{"client_batch_key", quoted160.c_str()}}), kBusinessPassed},
      // Identity.
      {"extra key", changed(resolvedAnswer(), {{"extra", "null"}}), kIdentity},
      {"missing key", changed(resolvedAnswer(), {{"completed_timezone", nullptr}}), kIdentity},
      {"version 2", changed(resolvedAnswer(), {{"version", "2"}}), kIdentity},
      {"version as text", changed(resolvedAnswer(), {{"version", R"("1")"}}), kIdentity},
      {"unknown status", changed(resolvedAnswer(), {{"status", R"("accepted")"}}), kIdentity},
      {"other batch", changed(resolvedAnswer(), {{"batch_id", "43"}}), kIdentity},
      {"batch as text", changed(resolvedAnswer(), {{"batch_id", R"("42")"}}), kIdentity},
      {"other operation key", changed(resolvedAnswer(), {{"operation_key", R"("order-op-2")"}}),
       kIdentity},
      {"other local operation id",
       changed(resolvedAnswer(), {{"local_operation_id", R"("ORDER-OP-1")"}}), kIdentity},
      {"not an object", readFiscalJson(QByteArrayLiteral("[]")), kIdentity},
      // Numbers, then texts.
      {"batch 42.0 echoes, then is no integer", changed(resolvedAnswer(), {{"batch_id", "42.0"}}),
       kNumber},
      {"negative shift", changed(resolvedAnswer(), {{"shift_id", "-1"}}), kNumber},
      {"total beyond 2^53", changed(resolvedAnswer(), {{"total_minor", "9007199254740992"}}),
       kNumber},
      {"order id as text", changed(resolvedAnswer(), {{"order_id", R"("900")"}}), kNumber},
      {"number before text",
       changed(resolvedAnswer(), {{"order_no", "1"}, {"restaurant_id", "1.5"}}), kNumber},
      {"client batch key of 161", changed(resolvedAnswer(), {{"client_batch_key", key161.c_str()}}),
       kText},
      {"161 before the scope",
       changed(resolvedAnswer(), {{"client_batch_key", key161.c_str()}, {"restaurant_id", "0"}}),
       kText},
      {"order number as number", changed(resolvedAnswer(), {{"order_no", "900"}}), kText},
      {"completed as null", changed(resolvedAnswer(), {{"completed_at_utc", "null"}}), kText},
      // Scope.
      {"restaurant 0", changed(resolvedAnswer(), {{"restaurant_id", "0"}}), kScope},
      {"terminal 0", changed(resolvedAnswer(), {{"terminal_id", "0"}}), kScope},
      {"batch number in lower case",
       changed(resolvedAnswer(), {{"batch_no", R"("01hzy8k3v5q2m7n9p4r6s8t0vw")"}}), kScope},
      {"empty client batch key", changed(resolvedAnswer(), {{"client_batch_key", R"("")"}}),
       kScope},
      {"pending restaurant 0", changed(pendingAnswer(), {{"restaurant_id", "0"}}), kScope},
      // Resolved.
      {"tax above total", changed(resolvedAnswer(), {{"tax_minor", "1101"}}), kIncomplete},
      {"resolved shift 0", changed(resolvedAnswer(), {{"shift_id", "0"}}), kIncomplete},
      {"resolved payment method 0", changed(resolvedAnswer(), {{"payment_method_id", "0"}}),
       kIncomplete},
      {"resolved total 0", changed(resolvedAnswer(), {{"total_minor", "0"}, {"tax_minor", "0"}}),
       kIncomplete},
      {"gross price mode", changed(resolvedAnswer(), {{"tax_price_mode", R"("gross")"}}),
       kIncomplete},
      {"empty engine version", changed(resolvedAnswer(), {{"tax_engine_version", R"("")"}}),
       kIncomplete},
      {"currency USD", changed(resolvedAnswer(), {{"currency", R"("USD")"}}), kIncomplete},
      {"empty entity key", changed(resolvedAnswer(), {{"entity_local_key", R"("")"}}), kIncomplete},
      {"empty shift number", changed(resolvedAnswer(), {{"shift_no", R"("")"}}), kIncomplete},
      // Pending.
      {"pending with a total", changed(pendingAnswer(), {{"total_minor", "1"}}), kPendingFacts},
      {"pending with a subtotal", changed(pendingAnswer(), {{"subtotal_minor", "1"}}),
       kPendingFacts},
      {"pending with an order number", changed(pendingAnswer(), {{"order_no", R"("A-1")"}}),
       kPendingFacts},
      {"pending with a time zone",
       changed(pendingAnswer(), {{"completed_timezone", R"("Europe/Madrid")"}}), kPendingFacts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The receipt itself is dropped here; only the error, or its absence, counts.
    EXPECT_EQ(raised([&] { OfflineOrderSourceReceipt::fromResponse(c.answer, sourceSelector()); }),
              c.expected);
  }
  // The selector is checked again before anything else.
  const OfflineOrderSourceSelector unchecked(0, kOperationKey, kOperationKey);
  // The answer has an extra key, which alone would be an identity error. The selector text wins,
  // so the selector is checked first. Its constructor accepted batch 0 without an error, which is
  // why the receipt cannot rely on it.
  EXPECT_EQ(raised([&] {
              OfflineOrderSourceReceipt::fromResponse(changed(resolvedAnswer(), {{"extra", "1"}}),
                                                      unchecked);
            }),
            kSelectors);
}

// The receipt must keep the answer's key order and number forms, unlike the selection, which holds
// a sorted canonical text.
TEST(OfflineOrderSourceReceipt, KeepsTheAnswerAsItCame) {
  // A real 1.0 passes the version check by value and is written differently from 1, so any tidying
  // of the number would show.
  const Json answer = changed(resolvedAnswer(), {{"version", "1.0"}});
  const OfflineOrderSourceReceipt receipt =
      OfflineOrderSourceReceipt::fromResponse(answer, sourceSelector());
  // Compares the written texts, because comparing values would treat 1.0 and 1 as equal.
  EXPECT_EQ(receipt.values().dump(), answer.dump());
  // With sorted keys the first would be "batch_id".
  EXPECT_EQ(receipt.values().begin().key(), "version");
  EXPECT_TRUE(receipt.isResolved());
  EXPECT_EQ(receipt.status(), QStringLiteral("resolved"));
  // Changes a copy and then reads the receipt through answer(), which must still give the total of
  // 1100.
  Json copy = receipt.values();
  copy["total_minor"] = 1;
  EXPECT_EQ(receipt.answer().at("total_minor"), 1100);

  // Acceptance alone does not mean the source is resolved: a pending answer also makes a valid
  // receipt, so callers have to ask isResolved().
  const OfflineOrderSourceReceipt pending =
      OfflineOrderSourceReceipt::fromResponse(pendingAnswer(), sourceSelector());
  EXPECT_FALSE(pending.isResolved());
}

// Both key fields equal kOperationKey, as the receipt compares the two of them with the one key it
// is given.
Json catalogAnswer() {
  return readFiscalJson(QByteArrayLiteral(
      R"({"version":1,"status":"accepted","operation_id":5,"local_operation_id":"order-op-1",)"
      R"("operation_key":"order-op-1","order_id":900})"));
}

TEST(OfflineCatalogOrderReceipt, ChecksInOrder) {
  // Covers the key set, version, status and both operation keys. It comes before the reference
  // error: a wrong operation key together with order id 0 gives this text.
  const QString mismatch =
      QStringLiteral("PosFormatError: Original catalog order receipt mismatch");
  // Expected once the answer is known to match but one of its two ids is no integer from 1 up to
  // below 2^53.
  const QString reference =
      QStringLiteral("PosFormatError: Invalid original catalog order reference");
  struct Case {
    const char* name;
    Json answer;
    QString expected;
  };
  // The version is stricter here than in the source receipt: 1.0 is a mismatch, while there it
  // passes by value. The order id must be an integer in form as well, so 900.0 and the text "900"
  // are both refused.
  const Case cases[] = {
      {"accepted", catalogAnswer(), kBusinessPassed},
      {"version 1.0", changed(catalogAnswer(), {{"version", "1.0"}}), mismatch},
      {"status resolved", changed(catalogAnswer(), {{"status", R"("resolved")"}}), mismatch},
      {"extra key", changed(catalogAnswer(), {{"batch_id", "1"}}), mismatch},
      {"missing key", changed(catalogAnswer(), {{"order_id", nullptr}}), mismatch},
      {"local operation id differs",
       changed(catalogAnswer(), {{"local_operation_id", R"("order-op-2")"}}), mismatch},
      {"operation key differs", changed(catalogAnswer(), {{"operation_key", R"("order-op-2")"}}),
       mismatch},
      {"mismatch before reference",
       changed(catalogAnswer(), {{"operation_key", R"("x")"}, {"order_id", "0"}}), mismatch},
      {"operation id 0", changed(catalogAnswer(), {{"operation_id", "0"}}), reference},
      {"order id 2^53", changed(catalogAnswer(), {{"order_id", "9007199254740992"}}), reference},
      {"order id as text", changed(catalogAnswer(), {{"order_id", R"("900")"}}), reference},
      {"order id 900.0", changed(catalogAnswer(), {{"order_id", "900.0"}}), reference},
  };
  // Each answer is read against the same key, so the differences lie in the answers alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { OfflineCatalogOrderReceipt::fromResponse(c.answer, kOperationKey); }),
              c.expected);
  }
  const OfflineCatalogOrderReceipt receipt =
      OfflineCatalogOrderReceipt::fromResponse(catalogAnswer(), kOperationKey);
  // The two ids have different values, 900 and 5, so accessors that read each other's field would
  // be noticed.
  EXPECT_EQ(receipt.orderId(), 900);
  EXPECT_EQ(receipt.operationId(), 5);
  // Compares by value, so unlike the dump comparison for the source receipt it does not pin how a
  // number is written.
  EXPECT_EQ(receipt.values(), catalogAnswer());
}

}  // namespace
}  // namespace pos::test
