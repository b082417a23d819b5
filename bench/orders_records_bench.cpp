// Reading the orders page's records: a list answer of 100 rows and an order of 200 lines (with
// children and add-on batches) into summaries and a detail. Run by hand.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/orders/domain/order_records.h"
#include "bench/bench_stats.h"

namespace {

using nlohmann::ordered_json;

// Values follow from the id: 42 gives a delivery order at table T12 with a total of 1292.
ordered_json listRow(int id) {
  return {{"id", id},
          {"order_no", "A" + std::to_string(id)},
          {"display_number_text", "K-" + std::to_string(id)},
          {"order_type", id % 3 == 0 ? "delivery" : "dine_in"},
          {"status", "accepted"},
          {"payment_status", "unpaid"},
          {"acceptance_mode", "manual"},
          {"table_code", "T" + std::to_string(id % 30)},
          {"table_name", "Terrace"},
          {"currency", "EUR"},
          {"total_minor", 1250 + id},
          {"item_count", 6},
          {"created_at", "2026-03-01T12:05:00Z"},
          {"bill_facts", ordered_json::array()}};
}

// Lines count from 1, as the parent and batch rules below rely on the number. Every 17th is
// cancelled, 11 of 200.
ordered_json detailOf(int lines) {
  ordered_json items = ordered_json::array();
  for (int i = 1; i <= lines; ++i) {
    ordered_json item{{"id", i},
                      {"name", "Dish " + std::to_string(i)},
                      {"quantity", 1 + i % 3},
                      {"total_minor", 450},
                      {"options_text", "No onions"},
                      {"status", i % 17 == 0 ? "cancelled" : "active"}};
    if (i % 4 == 0) item["parent_order_item_id"] = i - 1;
    // Only the second half carries a batch: of 200 lines, 101 is the first and gets B3, 102 gets
    // B1.
    if (i > lines / 2) item["add_batch_no"] = "B" + std::to_string(1 + i % 3);
    items.push_back(item);
  }
  ordered_json order = listRow(42);
  order["items"] = items;
  // These three numbers cover every batch a line can name, each with a different status.
  order["item_batches"] = ordered_json::array(
      {{{"batch_no", "B1"}, {"status", "accepted"}, {"batch_sequence", 1}},
       {{"batch_no", "B2"}, {"status", "submitted"}, {"batch_sequence", 2}},
       {{"batch_no", "B3"}, {"status", "rejected"}, {"batch_sequence", 3}}});
  order["price_lines"] = ordered_json::array(
      {{{"line_type", "packaging_fee"}, {"metadata", {{"box_name", "Box"}}}, {"amount_minor", 50}}});
  return order;
}

// Returns one wall time in milliseconds per run, in run order, with no warm-up run left out.
template <class F>
std::vector<double> timed(int runs, F&& work) {
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer clock;
    clock.start();
    work();
    millis.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  return millis;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ordered_json list = ordered_json::object();
  list["items"] = ordered_json::array();
  for (int id = 1; id <= 100; ++id) list["items"].push_back(listRow(id));
  // Both inputs are built before any clock starts, so the timings cover only the reading of
  // finished JSON.
  const ordered_json detail = detailOf(200);
  // Collects a value from every conversion and decides the exit code, so the compiler cannot drop
  // the timed work as unused.
  qint64 sink = 0;
  pos::bench::report("100 list rows into summaries", timed(200, [&] {
                       // One run converts all 100 rows, so the reported time is for the whole list
                       // and not for a row.
                       for (const ordered_json& row : list["items"])
                         sink += pos::OrderSummary::fromMap(row, "EUR").totalMinor;
                     }));
  pos::bench::report("detail of 200 lines into a record", timed(200, [&] {
                       sink += pos::OrderDetailData::fromMap(detail).lines.size();
                     }));
  // Exits with 0 when the sum is non-zero, and with 1 when it is zero.
  return sink == 0;
}
