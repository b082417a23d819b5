// The double's order list filters by payment status, and its merge moves the sources' items to
// the target, voids the sources and refuses a bill that is no longer payable.
#include <gtest/gtest.h>

#include <QTest>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/shared/await_task.h"
#include "tests/tools/service_double/double_request.h"

namespace pos::test {
namespace {

using nlohmann::json;

// Blocks until the double answers. The status is written only when a pointer is given, and a body
// that is not JSON comes back as a discarded value instead of throwing.
json mergeExchange(PosServiceDouble& service, const DoubleCall& call, int* status = nullptr) {
  const DoubleReply reply = awaitTask(callDouble(service, call));
  if (status) *status = reply.status;
  return json::parse(reply.body.toStdString(), nullptr, false);
}

TEST(ServiceDoubleMerge, OrdersFilterByPaymentStatus) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  // The expected number is counted from this one page and later compared with the filtered total,
  // so the double's orders must all fit within 500.
  const json all = mergeExchange(service, {"GET", "/v2/pos/orders?page=1&page_size=500", "", ""});
  int unpaid = 0;
  for (const auto& order : all["items"])
    if (order.value("payment_status", std::string("unpaid")) == "unpaid") ++unpaid;
  // With no unpaid order the filter check would hold for an empty list and prove nothing.
  ASSERT_GT(unpaid, 0);
  const json filtered = mergeExchange(
      service, {"GET", "/v2/pos/orders?page=1&page_size=500&payment_status=unpaid", "", ""});
  EXPECT_EQ(filtered["total"], unpaid);
  for (const auto& order : filtered["items"])
    EXPECT_EQ(order.value("payment_status", std::string("unpaid")), "unpaid");
  // A page of one is enough to show that the first paid order is the known one. The size is
  // asserted before element 0 is read.
  const json paid = mergeExchange(
      service, {"GET", "/v2/pos/orders?page=1&page_size=1&payment_status=paid", "", ""});
  ASSERT_EQ(paid["items"].size(), 1u);
  EXPECT_EQ(paid["items"][0]["id"], PosServiceDouble::kPaidOrderId);
}

TEST(ServiceDoubleMerge, MergeMovesItemsAndVoidsTheSources) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  // Places an order and opens a bill for it. Each call needs its own suffix: repeating "a" would
  // reuse the keys "order-a" and "bill-a" and bring back the first order and bill instead of new
  // ones.
  const auto billOfNewOrder = [&](const QByteArray& key) {
    const json order = mergeExchange(
        service, {"POST", "/v2/pos/orders", "order-" + key,
                  R"({"order_type":"dine_in","items":[{"menu_item_id":11,"quantity":2}]})"});
    const QByteArray body =
        "{\"order_ids\":[" + QByteArray::number(order["id"].get<qint64>()) + "]}";
    return mergeExchange(service, {"POST", "/v2/pos/settlement-bills", "bill-" + key, body});
  };
  const json target = billOfNewOrder("a");
  const json source = billOfNewOrder("b");
  // These stop the test before the ids are read, because indexing a const object by a missing key
  // is undefined.
  ASSERT_TRUE(target.contains("id"));
  ASSERT_TRUE(source.contains("id"));
  const QString targetPath =
      QStringLiteral("/v2/pos/settlement-bills/%1").arg(target["id"].get<qint64>());
  const QString sourcePath =
      QStringLiteral("/v2/pos/settlement-bills/%1").arg(source["id"].get<qint64>());
  // The target is named by the path and the sources by the body, so only the source's id goes into
  // the list.
  const QByteArray merge = "{\"source_bill_ids\":[" +
                           QByteArray::number(source["id"].get<qint64>()) +
                           "],\"merge_strategy\":\"merge\",\"reason\":\"pos_merge_bills\"}";
  int status = 0;
  const json merged =
      mergeExchange(service, {"POST", targetPath + QStringLiteral("/merge"), "m1", merge}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(merged["id"], target["id"]);
  // The expected values come from the two bills as they were before the merge, so the test holds
  // whatever the double charges for item 11.
  EXPECT_EQ(merged["items"].size(), target["items"].size() + source["items"].size());
  EXPECT_EQ(merged["total_minor"].get<qint64>(),
            target["total_minor"].get<qint64>() + source["total_minor"].get<qint64>());
  EXPECT_EQ(mergeExchange(service, {"GET", sourcePath, "", ""})["status"], "voided");

  // The same key replays the first answer; a new key meets the voided source.
  EXPECT_EQ(mergeExchange(service, {"POST", targetPath + QStringLiteral("/merge"), "m1", merge}),
            merged);
  // The body is unchanged and only the key is new, so no stored answer applies and the request is
  // judged by the bills' present state: the source is already voided, hence 409.
  const json refused =
      mergeExchange(service, {"POST", targetPath + QStringLiteral("/merge"), "m2", merge}, &status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(refused["code"], "BILL_NOT_PAYABLE");
}

}  // namespace
}  // namespace pos::test
