// The cash sale O-1 (payment P-1, F2 SA01) of the terminal's own acts on a real file with the
// fiscal core double, shown by the original business controller of an employee who may replace
// invoices and upload them; at a service double, the issued replacement's upload captured as a
// sender stores it and its answer waiting there; a colleague at the same terminal.
#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_day_fill.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

inline OriginalRuntimeShape replacementRuntimeShape() {
  OriginalRuntimeShape shape;
  shape.enabledOperations.insert(QStringLiteral("fiscal.replace"));
  return shape;
}

inline const Json kReplacementGuestAddress{{"address_line1", "Calle Mayor 1"},
                                           {"city", "Madrid"},
                                           {"country_code", "ES"},
                                           {"postal_code", "28013"}};

inline FiscalCashInvoiceRecipient replacementGuest() {
  return FiscalCashInvoiceRecipient(QStringLiteral("Ana García"), QStringLiteral("nif"),
                                    QStringLiteral("12345678Z"), QStringLiteral("ES"),
                                    kReplacementGuestAddress);
}

// The command's recipient as the repository keeps it.
inline Json replacementGuestObject() {
  return Json{{"name", "Ana García"},
              {"identifier_type", "nif"},
              {"identifier", "12345678Z"},
              {"identifier_country", "ES"},
              {"address", kReplacementGuestAddress}};
}

// The sale shown by a controller whose employee may replace invoices and upload them.
struct ReplacementWorld : ControllerOver<CashRefundWorld> {
  ReplacementWorld() : ControllerOver<CashRefundWorld>(0, originalRuntimeScope()) { start(); }
  // At a service double: its origin, pairing ids and client.
  ReplacementWorld(const ControllerSession& at, std::shared_ptr<const PosApiClient> client)
      : ControllerOver<CashRefundWorld>(std::in_place, at, 0, originalRuntimeScope(at.baseUrl)) {
    useClient(std::move(client));
    start();
  }
  // At a listening service double, with a client paired to it.
  explicit ReplacementWorld(PosServiceDouble& service)
      : ReplacementWorld(ControllerSession{service.baseUrl(), PosServiceDouble::kRestaurantId,
                                           PosServiceDouble::kTerminalId},
                         std::make_shared<const PosApiClient>(
                             pairedTlsClient(service.baseUrl(), service.caCertificate()))) {}

  void start() {
    grant(QStringLiteral("fiscal.update"));
    grant(QStringLiteral("offline_sync.upload"));
    reopen();
  }
  // A new source and controller over the same file, as after the workspace was closed.
  void reopen() {
    open({.catalogContext = false, .client = true, .shape = replacementRuntimeShape()});
    QObject::connect(controller.get(), &OriginalBusinessController::changed, controller.get(),
                     [this] { busyShown.push_back(state().busy); });
  }

  OriginalInvoiceReplacementIssuance read() {
    return awaitTask(controller->readInvoiceReplacementIssuance(shown(), generation()));
  }
  OriginalInvoiceReplacementIssuance prepare(const OriginalInvoiceReplacementIssuance& shownNow) {
    return awaitTask(controller->prepareInvoiceReplacementIssuance(shown(), generation(), shownNow,
                                                                   replacementGuest()));
  }
  OriginalInvoiceReplacementIssuance issue(const OriginalInvoiceReplacementIssuance& shownNow) {
    return awaitTask(controller->issuePreparedInvoiceReplacement(shown(), generation(), shownNow));
  }
  QString outcome(const TestFunction<void()>& call) { return repositoryOutcome(call); }
  int commands() {
    return journal.f.world()
        .text(QStringLiteral("SELECT CAST(count(*) AS TEXT) FROM pos_fiscal_replacement_commands"))
        .toInt();
  }
  int records(const QString& key) {
    return journal.f.world()
        .text(QStringLiteral("SELECT CAST(count(*) AS TEXT) FROM pos_fiscal_records WHERE "
                             "operation_key = ?"),
              {key})
        .toInt();
  }
  QString commandState(const QString& commandKey) {
    return journal.f.world().text(
        QStringLiteral("SELECT state FROM pos_fiscal_replacement_commands WHERE command_key = ?"),
        {commandKey});
  }

  std::vector<bool> busyShown;
};

inline const std::string kReplacementUploadNo = "01J000000000000000000AP2D0";

// The issued replacement's sale accepted by the service and its original stored, as before any
// upload.
inline void storeIssuedReplacement(ReplacementWorld& w,
                                   const OriginalInvoiceReplacementIssuance& issued) {
  BusinessJournalFixture& f = w.journal.f;
  Json binding = BusinessJournalFixture::saleBinding();
  binding["restaurant_id"] = PosServiceDouble::kRestaurantId;
  binding["terminal_id"] = PosServiceDouble::kTerminalId;
  f.acceptSale(binding);
  f.storeOriginal(*issued.replacementFiscalOperationKey(), kReplacementUploadNo);
}

// The upload request of the stored replacement captured as the sender captures it, and the
// service's answer to it waiting at the double.
inline OriginalInvoiceReplacementSyncCommand captureReplacementUpload(
    ReplacementWorld& w, PosServiceDouble& service,
    const OriginalInvoiceReplacementIssuance& issued) {
  BusinessJournalFixture& f = w.journal.f;
  const QString commandKey = *issued.commandKey();
  const QString f3 = *issued.replacementFiscalOperationKey();
  const QString version = awaitTask(currentPOSAppVersion());
  LocalBusinessRepository frame = f.business();
  const OriginalInvoiceReplacementSyncCommand command =
      awaitTask(frame.invoiceReplacementSynchronization().replacementSyncCommand(
          f.scope(), f.row(commandKey), PosServiceDouble::kRestaurantId,
          PosServiceDouble::kTerminalId, version));
  f.capture(commandKey, command.captureJson());
  service.setReplacementReceipt(
      QStringLiteral("local"), f3,
      QByteArray::fromStdString(
          replacementSaleAnswer(f, command, commandKey, kReplacementUploadNo).dump()));
  return command;
}

// Another employee signed in at the same terminal under a grant of their own: their runtime
// source and workspace controller over the same file.
struct ReplacementColleague {
  ReplacementColleague(ReplacementWorld& w, QString staffNo) : world(w), staff(std::move(staffNo)) {
    takeGrant(staff);
    const ControllerSetup setup{
        .catalogContext = false, .client = true, .shape = replacementRuntimeShape()};
    OriginalBusinessRuntimeSource::Options o = controllerSourceOptions(
        w.journal.f, w.factory, w.catalog, permissions,
        std::make_shared<const PosApiClient>(originalRuntimeClient()), setup);
    o.session.read = session();
    source = std::make_unique<OriginalBusinessRuntimeSource>(std::move(o));
    OriginalBusinessController::Options options;
    options.runtime = source.get();
    options.client = [] { return std::make_shared<const PosApiClient>(originalRuntimeClient()); };
    options.session = session();
    controller = std::make_unique<OriginalBusinessController>(std::move(options));
    EXPECT_TRUE(waitUntil([&] { return !controller->state().loading; }, 120000));
  }

  // `staffNo` takes the terminal's grant of a new day: the fiscal acts from now on are theirs.
  void takeGrant(const QString& staffNo) {
    BusinessJournalFixture& f = world.journal.f;
    const POSFiscalInstallation row = f.world().installationRow();
    const qint64 trusted = row.confirmedAtMillis + f.world().core->clock().now().elapsedMillis -
                           row.authorizationElapsedMillis;
    f.world().core->clock().advance(1000);
    f.world().staffReader = [staffNo] { return staffNo; };
    renewGrant(f, ++day, trusted + 1000, std::nullopt, staffNo.toStdString());
  }

  std::shared_ptr<OriginalBusinessRuntime> runtime() const { return source->read(); }

  ReplacementWorld& world;
  QString staff;
  int day = 0;
  std::shared_ptr<QStringList> permissions = [] {
    auto held = everyControllerPermission();
    held->append({QStringLiteral("fiscal.update"), QStringLiteral("offline_sync.upload")});
    return held;
  }();
  std::unique_ptr<OriginalBusinessRuntimeSource> source;
  std::unique_ptr<OriginalBusinessController> controller;

 private:
  std::function<FiscalSetupSessionView()> session() const {
    const auto object = std::make_shared<int>(0);
    const FiscalPairingContext pairing = world.factory.pairing();
    return [object, held = permissions, pairing, staffNo = staff] {
      return FiscalSetupSessionView{
          object,  true, pairing.origin(), pairing.restaurantId(), pairing.terminalId(),
          staffNo, *held};
    };
  }
};

}  // namespace pos::test
