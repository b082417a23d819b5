// What the fiscal print tests share: an adapter that hands every call to the real one, for tests
// that watch or hook its jobs, and a complete fiscal receipt route cache saved for a scope.
#pragma once

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"

namespace pos::test {

class ForwardingPrintAdapter : public POSPrintAdapter {
 public:
  explicit ForwardingPrintAdapter(POSPrintAdapter& real) : real_(real) {}

  QCoro::Task<bool> isAvailable() override { return real_.isAvailable(); }
  QCoro::Task<QString> unavailableReason() override { return real_.unavailableReason(); }
  QCoro::Task<std::set<qint64>> readyPrinterIds() override { return real_.readyPrinterIds(); }
  QCoro::Task<void> printBytes(QByteArray bytes, NetworkESCPOSPrinterProfile profile,
                               qint64 timeoutMs) override {
    return real_.printBytes(std::move(bytes), std::move(profile), timeoutMs);
  }
  QCoro::Task<void> printTestPage(NetworkESCPOSPrinterProfile profile,
                                  QString terminalLabel) override {
    return real_.printTestPage(std::move(profile), std::move(terminalLabel));
  }
  QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) override {
    return real_.preparePrintJob(std::move(task));
  }

 private:
  POSPrintAdapter& real_;
};

// The route cache of printers 5 and 6 for `scope`, complete and of the identity's generation:
// {printer id, copies} in priority order.
inline void saveFiscalReceiptRoutes(PrinterHome& home, const POSPrinterSettingsScope& scope,
                                    const std::vector<std::pair<const char*, int>>& routes) {
  using Json = nlohmann::ordered_json;
  Json items = Json::array();
  Json list = Json::array();
  int id = 0;
  for (const auto& [printer, copies] : routes) {
    ++id;
    list.push_back(Json{{"id", id},
                        {"printer_id", printer},
                        {"enabled", true},
                        {"route_type", "ticket_type"},
                        {"ticket_type", "customer_receipt"},
                        {"priority", id},
                        {"copies", copies}});
  }
  for (const char* printer : {"5", "6"})
    items.push_back(
        Json{{"id", printer}, {"status", "active"}, {"host", "127.0.0.1"}, {"port", 9100}});
  const Json answer{{"restaurant_id", scope.restaurantId}, {"items", items}, {"routes", list}};
  awaitBounded(POSFiscalReceiptRoutes::saveCloudResponse(home.prefs, std::make_shared<Json>(answer),
                                                         scope, home.guard(scope)));
}

}  // namespace pos::test
