// Prepaid orders shown by the workspace controller over the factory's runtime, on a real file
// with the fiscal core double and the service double over TLS on 127.0.0.1: an order paid by
// advances taken through the workspace (for its reduction), and one with an advance to settle.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/scripted_manager_check.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

const char kControllerReductionHeader[] =
    "x-quorvane-offline-prepaid-consumption-adjustment-protocol";
const char kControllerReductionTag[] = "offline-original-prepaid-consumption-adjustment.v1";

const char kControllerAdvanceHeader[] = "x-quorvane-offline-cash-prepayment-protocol";
const char kControllerAdvanceTag[] = "offline-original-cash-prepayment.v1";

struct PrepaidControllerSetup {
  std::vector<qint64> amounts = {1650};
  bool multiple = false;     // the installation allows a reduction of two advances
  bool managerCheck = true;  // the terminal has a manager sign-in for a supervised abandon
};

// An open order O-1 of a paella (L1, EUR 12.50) and a water (L2, EUR 4.00) on the employee's
// shift S-1, opened by its journal row.
struct PrepaidControllerJournal {
  PrepaidControllerJournal(const QString& origin, bool multiple)
      : owned(PrepareWorld::journal(
            multiple ? PrepareGrant::admittingAdjustments : PrepareGrant::plain,
            originalRuntimeScope(origin))),
        f(*owned) {
    f.openShiftOperation();
    JournalOrderShape shape;
    shape.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 4, 1)});
    order = f.createOrder(f.withRuleReference(std::move(shape)));
    // The paella off the signed stock, as the creation writer takes it.
    f.world().sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = "
                                 "1 WHERE allocation_no = ?"),
                  {QString::fromStdString(kStockA)});
  }
  // The journal rows, refunds, fiscal records and queue rows, in this order.
  QString counts() {
    return f.world().text(QStringLiteral(
        "SELECT (SELECT count(*) FROM pos_business_operations) || ' ' || (SELECT count(*) "
        "FROM pos_business_refunds) || ' ' || (SELECT count(*) FROM pos_fiscal_records) "
        "|| ' ' || (SELECT count(*) FROM pos_local_queue_items)"));
  }
  QString controlRows() {
    return f.world().text(
        QStringLiteral("SELECT ifnull(group_concat(status || ' ' || last_error, ','), '') FROM "
                       "pos_local_queue_items WHERE queue_type = "
                       "'prepaid-consumption-adjustment.v1'"));
  }
  // Another order on the shift, paid in full: the journal head moves on. The n-th such order is
  // O-(n+1), paid as P-n.
  void anotherSale(int n = 1) {
    // The fixture's own rows go after what the product wrote.
    f.orders.adopt(f.row(f.world().text(QStringLiteral(
        "SELECT operation_key FROM pos_business_operations ORDER BY operation_sequence DESC "
        "LIMIT 1"))));
    f.world().core->clock().advance(1000);
    JournalCash cash;
    const std::string number = std::to_string(n);
    cash.paymentNo = "P-" + number;
    cash.key = "op-pay-P-" + number;
    cash.fiscalKey = "01JAQZ0000000000000000SA0" + number;
    f.collectCash(f.createOrder(JournalOrderShape::numbered("O-" + std::to_string(n + 1))), cash);
  }

  std::unique_ptr<BusinessJournalFixture> owned;
  BusinessJournalFixture& f;
  MutationOrder order;
};

// O-1 paid in full by advances of `amounts` taken through the workspace, shown by the controller
// of the double's terminal, whose service announces the advance and first reduction protocols.
struct PrepaidControllerWorld : ControllerOver<PrepaidControllerJournal> {
  PrepaidControllerWorld(PosServiceDouble& service, const PrepaidControllerSetup& setup = {})
      : ControllerOver<PrepaidControllerJournal>(service.baseUrl(), setup.multiple),
        service(service) {
    factory.pairTerminal(PosServiceDouble::kTerminalId);
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(journal.f.scope().toJson()))));
    PosDoubleAnswerScript script;
    script.headers = {
        {kControllerReductionHeader, PosDoubleHeaderForm::tag, kControllerReductionTag},
        {kControllerAdvanceHeader, PosDoubleHeaderForm::tag, kControllerAdvanceTag}};
    service.scriptAnswer("GET", QStringLiteral(".*/issuance-status"), script);
    useClient(client());
    ControllerSetup opened;
    opened.catalogContext = false;
    opened.client = true;
    opened.shape.multiplePrepaidAdjustmentsEnabled = setup.multiple;
    if (setup.managerCheck) opened.managerCheck = manager;
    journal.f.trustAt(kPrepareMillis - 120000);
    open(opened);
    for (std::size_t n = 0; n < setup.amounts.size(); ++n) {
      journal.f.trustAt(kPrepareMillis - 60000 + 1000 * qint64(n));
      const qint64 amount = setup.amounts[n];
      EXPECT_TRUE(awaitBounded(controller->cashPrepayment(
          shown(), OriginalCashInput(0, amount, 0, amount, nullptr), generation())));
    }
    QObject::connect(controller.get(), &OriginalBusinessController::changed, controller.get(),
                     [this] { busyShown.push_back(state().busy); });
  }

  OriginalBusinessOrderView shown() const {
    if (!state().snapshot) {
      ADD_FAILURE() << "no snapshot: "
                    << originalActOutcome([&] { awaitBounded(source->read()->readSnapshot()); });
      return OriginalBusinessOrderView(OriginalBusinessOrderViewFields(journal.f.scope()),
                                       Json::object());
    }
    for (const OriginalBusinessOrderView& view : state().snapshot->views()) {
      if (view.orderNo() == QLatin1String("O-1")) return view;
    }
    ADD_FAILURE() << "O-1 not shown";
    return OriginalBusinessOrderView(OriginalBusinessOrderViewFields(journal.f.scope()),
                                     Json::object());
  }
  qint64 generation() const { return controller->revision(); }
  PosApiClient client() const {
    return originalDoubleClient(service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
                                service.caCertificate(),
                                QString::fromLatin1(PosServiceDouble::kTerminalToken));
  }
  // The reduction's key text as the order gives it.
  QString keyText() const {
    return QStringLiteral("prepaid-reduction:") + journal.f.scope().scopeKey() + u':' +
           QString::fromStdString(journal.order.createKey);
  }
  OriginalOrderVoidSelection paella(qint64 quantity = 1, const char* line = "L1") const {
    return OriginalOrderVoidSelection(QString::fromStdString(journal.order.createKey),
                                      QString::fromLatin1(line), quantity);
  }
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> prepare(
      std::vector<OriginalOrderVoidSelection> selections = {}) {
    if (selections.empty()) selections = {paella()};
    journal.f.trustAt(kPrepareMillis);
    return awaitBounded(controller->preparePrepaidConsumptionAdjustmentIntent(
        shown(), generation(), QStringLiteral("Guest request"), selections));
  }
  // The intent the controller reads for the shown order.
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> readIntent() {
    return awaitBounded(controller->readPrepaidConsumptionAdjustmentIntent(shown(), generation()));
  }
  bool leg(const OriginalPrepaidConsumptionAdjustmentIntent& intent, qint64 position) {
    journal.f.trustAt(kPrepareMillis + 1000 + 10000 * position);
    return awaitBounded(
        controller->refundPrepaidConsumptionAdjustment(shown(), intent, generation(), position));
  }
  // The leg's cash handed over, then the workspace read again.
  void deliver(const QString& legKey, qint64 position) {
    deliverAdjustmentLeg(journal.f, legKey, kPrepareMillis + 5000 + 10000 * position);
    awaitBounded(controller->refresh());
  }
  bool apply(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
    journal.f.trustAt(kPrepareMillis + 60000);
    return awaitBounded(
        controller->applyPrepaidConsumptionAdjustment(shown(), intent, generation()));
  }
  QString counts() { return journal.counts(); }

  PosServiceDouble& service;
  std::shared_ptr<ScriptedManagerCheck> manager = std::make_shared<ScriptedManagerCheck>();
  std::vector<bool> busyShown;
};

const char kControllerFinalHeader[] = "x-quorvane-offline-cash-final-prepayment-protocol";
const char kControllerFinalTag[] = "offline-original-cash-final-prepayment.v1";

// `menus` set menus of EUR 10.00 (O-1) on the employee's shift S-1, opened by its journal row.
class FinalControllerJournal : public BusinessJournalFixture {
 public:
  FinalControllerJournal(const QString& origin, qint64 menus)
      : BusinessJournalFixture(
            [](FiscalTestGrant& grant) {
              grant.issuerAddressSnapshot = advanceIssuerAddress();
              grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
            },
            originalRuntimeScope(origin), stockContext(), finalIntentMenu()) {
    openShiftOperation();
    JournalOrderShape shape;
    shape.items = Json::array({ordersLine("L1", 5, menus)});
    order = createOrder(shape);
  }
  MutationOrder order;
};

// O-1 with one advance of `advance` taken through the workspace, whose service announces the
// advance and final protocols.
struct FinalControllerWorld : ControllerOver<FinalControllerJournal> {
  FinalControllerWorld(PosServiceDouble& service, qint64 menus, qint64 advance)
      : ControllerOver<FinalControllerJournal>(service.baseUrl(), menus), service(service) {
    factory.pairTerminal(PosServiceDouble::kTerminalId);
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(journal.scope().toJson()))));
    PosDoubleAnswerScript script;
    script.headers = {{kControllerAdvanceHeader, PosDoubleHeaderForm::tag, kControllerAdvanceTag},
                      {kControllerFinalHeader, PosDoubleHeaderForm::tag, kControllerFinalTag}};
    service.scriptAnswer("GET", QStringLiteral(".*/issuance-status"), script);
    useClient(originalDoubleClient(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId), service.caCertificate(),
        QString::fromLatin1(PosServiceDouble::kTerminalToken)));
    journal.world().core->clock().advance(60000);
    open({.catalogContext = false, .client = true});
    EXPECT_TRUE(awaitBounded(controller->cashPrepayment(
        shown(), OriginalCashInput(0, advance, 0, advance, nullptr), generation())));
  }
  OriginalBusinessOrderView shown() const { return shownOriginalOrder(state(), journal.scope()); }
  qint64 generation() const { return controller->revision(); }
  // Ready, then picked up through the prepaid branch.
  void readyAndPickedUp() {
    journal.world().core->clock().advance(1000);
    ASSERT_TRUE(awaitBounded(controller->ready(shown())));
    EXPECT_TRUE(controller->canCompletePrepaidPickup(shown(), generation()));
    journal.world().core->clock().advance(1000);
    ASSERT_TRUE(awaitBounded(controller->pickup(shown())));
    EXPECT_FALSE(controller->canCompletePrepaidPickup(shown(), generation()));
  }
  QString finalKey(const OriginalCashFinalPrepaymentQuote& quote) const {
    return handWrittenDocumentReference(QStringLiteral("cash-final:") + journal.scope().scopeKey() +
                                        u':' + quote.quoteFingerprint());
  }

  PosServiceDouble& service;
};

}  // namespace pos::test
