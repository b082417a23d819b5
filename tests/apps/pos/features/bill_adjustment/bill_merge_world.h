// A signed-in terminal against the service double for the bill merge controller and dialog:
// the real checkout and orders repositories and the merge and collection journals in a file.
#pragma once

#include <QStringList>
#include <memory>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/bill_adjustment/application/bill_merge_controller.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"

namespace pos::test {

// A manager check that answers as scripted and remembers who asked for what.
class ScriptedMergeManagerCheck : public PosSupervisedAbandonCheck {
 public:
  // The request is logged before the outcome is decided, so a scripted refusal leaves its trace
  // too. Staff number M7 asking for permission p is remembered as "M7/p".
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    requests.append(request.staffNo + QLatin1Char('/') + request.permission);
    PosManagerCheckResult result;
    result.failure = failure;
    // The verified manager is filled in only on success and carries just the one permission that
    // was asked for. With another failure value the result keeps its default manager.
    if (failure == PosManagerCheckFailure::none)
      result.manager = PosVerifiedManager{request.staffNo, {request.permission}};
    co_return result;
  }
  // Read at each call, so a test can change the answer between two checks. Left alone, the check
  // approves.
  PosManagerCheckFailure failure = PosManagerCheckFailure::none;
  // One entry per call, in the order of the calls; a repeated request is listed again.
  QStringList requests;
};

// Kept apart from the gtest fixture, so a test can hold a terminal of its own; MergeWorld below
// joins the two.
struct MergeTerminal : AdjustmentTerminal {
  // Call this before makeMergeController, which copies managerCheck_ as it stands. The inherited
  // start runs first because the orders repository is built from the terminal's client_.
  void startMerge(const QString& homePath, const QString& baseUrl, qint64 shiftId) {
    start(homePath, baseUrl, shiftId);
    orders_ = std::make_shared<ApiOrdersRepository>(client_);
    managerCheck_ = std::make_shared<ScriptedMergeManagerCheck>();
  }

  // The lambdas capture this and read the members each time they are called, so a repository,
  // session or journal exchanged later reaches a controller that already exists. The terminal must
  // therefore outlive its controllers. Only managerCheck is copied once, here.
  std::unique_ptr<BillMergeController> makeMergeController() {
    BillMergeControllerSources sources;
    sources.repository = [this]() -> std::shared_ptr<CheckoutRepository> { return repository_; };
    sources.orders = [this]() -> std::shared_ptr<OrdersRepository> { return orders_; };
    sources.context = [this] { return context(); };
    sources.session = [this] { return session_; };
    sources.journal = [this]() -> std::shared_ptr<BillMergeCommandJournal> {
      if (controllerMergeJournal_) return controllerMergeJournal_;
      return mergeJournal_;
    };
    sources.collections = [this]() -> std::shared_ptr<CollectionCommandJournal> {
      return home_->journal;
    };
    sources.managerCheck = managerCheck_;
    return std::make_unique<BillMergeController>(std::move(sources));
  }

  // Order 0 with no bills asks for whichever command of the scope is unresolved. This reads the
  // file's journal even while controllerMergeJournal_ is set, so it shows what was really stored.
  std::optional<BillMergeCommand> unresolvedMerge() {
    return awaitTask(mergeJournal_->findUnresolved(0, scope(), {}));
  }

  // The stored row of a key: source ids, reason and whether it was acknowledged.
  QStringList mergeRow(const QString& key) {
    // The key is captured by value because the step is handed over to the database to run.
    std::function<QStringList(PosSqlConnection&)> step = [key](PosSqlConnection& c) {
      // The fourth column tells whether the order slot was freed. An acknowledged merge of bill 23
      // reads "[23]", its reason, "1", "1"; an unresolved one ends in "0", "0".
      const auto rows =
          c.select(QStringLiteral("SELECT source_bill_ids_json, reason, acknowledged_at IS NOT "
                                  "NULL, active_order IS NULL FROM pos_bill_merge_commands "
                                  "WHERE command_key = ?"),
                   std::vector<PosSqlValue>{key});
      QStringList out;
      // An unknown key gives an empty list, which differs from a row that holds NULL values.
      if (rows.empty()) return out;
      // Numbers become decimal text, and a value that is neither text nor integer becomes an empty
      // string, so each column keeps its position in the list.
      for (const PosSqlValue& value : rows.front().values) {
        if (const auto* text = std::get_if<QString>(&value))
          out << *text;
        else if (const auto* number = std::get_if<qint64>(&value))
          out << QString::number(*number);
        else
          out << QString();
      }
      return out;
    };
    return awaitTask(home_->database->run(std::move(step)));
  }

  std::shared_ptr<OrdersRepository> orders_;
  std::shared_ptr<ScriptedMergeManagerCheck> managerCheck_;
  // The journal the controllers use when set (the file's journal otherwise).
  std::shared_ptr<BillMergeCommandJournal> controllerMergeJournal_;
};

// An unpaid order with these bills (id and status) listed on it.
inline void putMergeOrder(PosServiceDouble& service, qint64 orderId,
                          const QList<std::pair<qint64, QString>>& bills = {},
                          const QString& status = QStringLiteral("accepted"),
                          const QString& paymentStatus = QStringLiteral("unpaid")) {
  // Bills 17 and 23, both open, become two objects parted by one comma; with no bills the text
  // stays empty and the order gets an empty array.
  QString listed;
  for (const auto& [id, billStatus] : bills)
    listed += QStringLiteral("%1{\"id\":%2,\"status\":\"%3\"}")
                  .arg(listed.isEmpty() ? QString() : QStringLiteral(","))
                  .arg(id)
                  .arg(billStatus);
  // ASSERT_TRUE returns from this helper only, which is why it must be void; the calling test runs
  // on with the failure recorded. Order 42 gets the number "M42".
  ASSERT_TRUE(service.putOrder(
      QStringLiteral(R"({"id":%1,"order_no":"M%1","status":"%2","payment_status":"%3",)"
                     R"("currency":"EUR","total_minor":1000,"settlement_bills":[%4]})")
          .arg(orderId)
          .arg(status, paymentStatus, listed)
          .toUtf8()));
}

// An open bill of one item per order id, each of 1000.
inline void putMergeBill(PosServiceDouble& service, qint64 billId, const QList<qint64>& itemOrders,
                         const QString& currency = QStringLiteral("EUR"),
                         const QString& status = QStringLiteral("open"), qint64 paidMinor = 0) {
  QString items;
  QString orderIds;
  for (const qint64 orderId : itemOrders) {
    // Taken before either list grows, so one separator serves the items and the order ids alike.
    const QString comma = items.isEmpty() ? QString() : QStringLiteral(",");
    // The item id is the bill id times 100 plus the number of objects already written: bill 17
    // over orders 42 and 43 gets items 1700 and 1701. Ids stay distinct between bills while a bill
    // has at most 100 items.
    items += QStringLiteral(R"(%1{"id":%2,"order_id":%3,"name_snapshot":"Dish %3",)"
                            R"("quantity":"1.000","amount_minor":1000,"currency":"%4"})")
                 .arg(comma)
                 .arg(billId * 100 + items.count(QLatin1Char('{')))
                 .arg(orderId)
                 .arg(currency);
    orderIds += comma + QString::number(orderId);
  }
  // The total follows the number of items, so three order ids give 3000. A paid amount changes
  // paid_minor alone; a test that wants another status must pass it as well.
  ASSERT_TRUE(service.putBill(
      QStringLiteral(R"({"id":%1,"bill_no":"B%1","status":"%2","split_mode":"none",)"
                     R"("currency":"%3","order_ids":[%4],"total_minor":%5,"paid_minor":%6,)"
                     R"("refunded_minor":0,"parent_bill_id":0,"items":[%7],"refunds":[],)"
                     R"("payers":[],"adjustments":[]})")
          .arg(billId)
          .arg(status, currency, orderIds)
          .arg(1000 * itemOrders.size())
          .arg(paidMinor)
          .arg(items)
          .toUtf8()));
}

class MergeWorld : public DoubleFixture, public MergeTerminal {
 protected:
  // The base SetUp comes first, since the terminal is started with the double's address and with a
  // shift opened on it.
  void SetUp() override {
    DoubleFixture::SetUp();
    ASSERT_TRUE(dir_.isValid());
    startMerge(dir_.path(), service.baseUrl(),
               service.openShiftFor(PosServiceDouble::kTerminalId, 0));
  }

  // This member hides the free function of the same name, so the call inside has to name the
  // namespace.
  void putMergeOrder(qint64 orderId, const QList<std::pair<qint64, QString>>& bills = {},
                     const QString& status = QStringLiteral("accepted"),
                     const QString& paymentStatus = QStringLiteral("unpaid")) {
    test::putMergeOrder(service, orderId, bills, status, paymentStatus);
  }
  void putMergeBill(qint64 billId, const QList<qint64>& itemOrders,
                    const QString& currency = QStringLiteral("EUR"),
                    const QString& status = QStringLiteral("open"), qint64 paidMinor = 0) {
    test::putMergeBill(service, billId, itemOrders, currency, status, paidMinor);
  }

  // Picks the merge calls out of all traffic by the end of their path. The list is a copy, so
  // requests that arrive later need a new call.
  QList<PosDoubleRequest> mergeRequests() const {
    QList<PosDoubleRequest> out;
    for (const auto& request : service.requests())
      if (request.path.endsWith(QStringLiteral("/merge"))) out << request;
    return out;
  }

  QTemporaryDir dir_;
};

}  // namespace pos::test
