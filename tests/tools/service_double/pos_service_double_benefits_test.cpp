// The double's manual benefits move what an order asks for, and the bills that follow it: an
// open bill carries the order's benefit as an adjustment, a reversal gives it back, and a split
// shares it over the groups.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/apps/pos/shared/await_task.h"
#include "tests/tools/service_double/double_request.h"

namespace pos::test {
namespace {

using nlohmann::json;

class ServiceDoubleBenefits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service_.listen(), 0); }

  json exchange(const DoubleCall& call, int expected = 200) {
    const DoubleReply reply = awaitTask(callDouble(service_, call));
    EXPECT_EQ(reply.status, expected) << call.path.toStdString() << " " << reply.body.data();
    return json::parse(reply.body.toStdString(), nullptr, false);
  }
  json get(const QString& path) { return exchange({"GET", path, "", ""}); }

  QString orderPath(const char* tail = "") const {
    return QStringLiteral("/v2/pos/orders/%1%2").arg(orderId_).arg(QString::fromLatin1(tail));
  }
  QString billPath(qint64 id) const {
    return QStringLiteral("/v2/pos/settlement-bills/%1").arg(id);
  }

  json discount(const QByteArray& key, qint64 amount) {
    return exchange({"POST", orderPath("/discounts"), key,
                     R"({"discount_type":"fixed","amount_minor":)" + QByteArray::number(amount) +
                         R"(,"rate_basis_points":0,"order_item_id":0,"reason":"Regular"})"});
  }

  // A bill asks for its lines and its adjustments.
  static void expectAddsUp(const json& bill) {
    qint64 sum = 0;
    for (const auto& line : bill["items"]) sum += line["amount_minor"].get<qint64>();
    for (const auto& adjustment : bill["adjustments"])
      sum += adjustment["amount_minor"].get<qint64>();
    EXPECT_EQ(sum, bill["total_minor"].get<qint64>()) << bill.dump();
  }

  PosServiceDouble service_;
  qint64 orderId_ = 0;
};

TEST_F(ServiceDoubleBenefits, AnOrderAndItsOpenBillAskForWhatTheBenefitsLeave) {
  // Pasta 11.00 and fries 3.50, and an open bill of them.
  const json order =
      exchange({"POST", "/v2/pos/orders", "order",
                R"({"order_type":"takeaway","items":[{"menu_item_id":16,"quantity":1},)"
                R"({"menu_item_id":15,"quantity":1}]})"},
               201);
  orderId_ = order["id"].get<qint64>();
  ASSERT_EQ(order["total_minor"], 1450);
  const QByteArray body = "{\"order_ids\":[" + QByteArray::number(orderId_) + "]}";
  const qint64 billId = exchange({"POST", "/v2/pos/settlement-bills", "bill", body}, 201)["id"];

  // 2.50 off: the answer is the order asking for 12.00; the bill follows with the adjustment.
  const json discounted = discount("discount-250", 250);
  EXPECT_EQ(discounted["total_minor"], 1200);
  json bill = get(billPath(billId));
  EXPECT_EQ(bill["total_minor"], 1200);
  ASSERT_EQ(bill["adjustments"].size(), 1u);
  expectAddsUp(bill);
  const json facts = get(orderPath())["bill_facts"];
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0]["total_minor"], 1200);

  // Reversed: both ask for 14.50 again.
  const qint64 adjustmentId = discounted["adjustments"].back()["id"];
  const json reversed = exchange(
      {"POST", orderPath("/adjustments/") + QString::number(adjustmentId) + QStringLiteral("/void"),
       "void", R"({"reason":"Removed"})"});
  EXPECT_EQ(reversed["total_minor"], 1450);
  bill = get(billPath(billId));
  EXPECT_EQ(bill["total_minor"], 1450);
  expectAddsUp(bill);

  // 2.90 off, then the pasta split from the fries: each bill takes its share of the discount,
  // and the two ask together for what the order does.
  discount("discount-290", 290);
  bill = get(billPath(billId));
  ASSERT_EQ(bill["items"].size(), 2u);
  json groups = json::array();
  for (const auto& line : bill["items"])
    groups.push_back({{"payer_label", line["name_snapshot"]},
                      {"items", {{{"bill_item_id", line["id"]}, {"quantity", "1.000"}}}}});
  const json family = exchange(
      {"POST", billPath(billId) + QStringLiteral("/split-groups"), "split",
       QByteArray::fromStdString(json{{"split_mode", "by_item"}, {"groups", groups}}.dump())});
  ASSERT_EQ(family["bills"].size(), 2u);
  qint64 together = 0;
  for (const auto& share : family["bills"]) {
    expectAddsUp(share);
    together += share["total_minor"].get<qint64>();
  }
  EXPECT_EQ(together, 1160);
  EXPECT_EQ(family["bills"][1]["total_minor"], 1100 - 290 * 1100 / 1450);
}

}  // namespace
}  // namespace pos::test
