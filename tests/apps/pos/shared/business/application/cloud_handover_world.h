// A terminal ready to hand its offline business over to the service double over TLS: a real
// database file whose journal the journal fixture fills, the identity bound to the pairing and
// the runtime's answers as a test sets them.
#pragma once

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <chrono>
#include <functional>
#include <set>

#include "apps/pos/shared/business/application/offline_cloud_handover_coordinator.h"
#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_consumer.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/original_cash_refund_receipts.h"
#include "tests/support/prepayment_rounding_receipt_fixture.h"

namespace pos::test {

inline LocalFiscalScope handoverScope(const QString& origin, const char* environment = "test") {
  Json scope = originalScope().toJson();
  scope["server_origin"] = origin.toStdString();
  scope["environment"] = environment;
  // A registered scope names its business by ULIDs.
  scope["merchant_no"] = "01JAQZ0000000000000000MER1";
  scope["restaurant_no"] = "01JAQZ0000000000000000RST1";
  scope["terminal_no"] = "01JAQZ0000000000000000TRM1";
  return LocalFiscalScope::fromJson(scope);
}

inline QString handoverFailure(const char* text) {
  return QStringLiteral("PosStateError: ") + QString::fromLatin1(text);
}

// Where the service answers and the authority its certificate is signed by.
// The runtime's online command barrier; it lives as long as its read.
inline QCoro::Task<void> clearOnline(std::shared_ptr<POSLocalDatabase> database,
                                     OriginalBusinessOnlineScope scope,
                                     PosTransaction* transaction) {
  const SqlOriginalOnlineCommandBarrier barrier(std::move(database));
  auto clearing = barrier.ensureClear(std::move(scope), transaction);
  co_await clearing;
}

struct HandoverEndpoint {
  QString baseUrl;
  QSslCertificate authority;
};

// The grant's changes, the signed menu and the offline protocols of the journal, in place of the
// takeaway ones.
struct HandoverJournalShape {
  TestFunction<void(FiscalTestGrant&)> grant;
  FiscalCatalogContext menu = stockContext();
  std::optional<Json> menuData;
  std::optional<FiscalOfflineProtocolSupport> protocols;
};

// A journal whose orders are paid by advances and whose roundings apply.
inline HandoverJournalShape prepaidHandoverJournal() {
  HandoverJournalShape shape;
  shape.grant = [](FiscalTestGrant& grant) {
    grant.issuerAddressSnapshot =
        Json{{"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}, {"postal_code", "41001"}};
    grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
  };
  shape.menuData = finalIntentMenu();
  shape.protocols = BusinessJournalFixture::roundingProtocols();
  return shape;
}

class HandoverWorld {
 public:
  // `at` none: `service` itself; else a double of another process (this one's is then only
  // told of the installation).
  explicit HandoverWorld(PosServiceDouble& service, const char* environment = "test",
                         const std::optional<HandoverEndpoint>& at = std::nullopt,
                         const HandoverJournalShape& shape = {})
      : service(service),
        endpoint(at.value_or(HandoverEndpoint{service.baseUrl(), service.caCertificate()})),
        journal(shape.grant, handoverScope(endpoint.baseUrl, environment), shape.menu,
                shape.menuData, implementationFor(environment), shape.protocols),
        pairing(endpoint.baseUrl, 11, PosServiceDouble::kTerminalId) {
    readers->cashDeliveriesResolved = [] {};
    options_.core = world().core;
    options_.clock = std::shared_ptr<FiscalClock>(world().core, &world().core->clock());
    options_.handover = world().handover;
    options_.businessSources = sources;
    repository = world().make(options_);

    const QString generation = scope().installationGeneration();
    native.installation.emplace(generation.toStdString(), "confirmed");
    world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {generation});
    const Json document{
        {"scope", scope().toJson()}, {"status", "active"}, {"last_record_sequence", 0}};
    world().sql(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES (?, ?, ?)"),
                {pairing.key(), scope().scopeKey(), QString::fromStdString(document.dump())});
    identity = std::make_shared<LocalFiscalIdentityRepository>(world().database, &messenger);
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(scope().toJson()))));
    EXPECT_TRUE(service.setFiscalClosureAuthority(
        authorizationNo(), scope().installationNo(),
        QByteArray::fromStdString(posCompactJson(Json::array(
            {{{"allocation_no", kStockA}, {"granted_quantity", 5}, {"consumed_quantity", 0}}})))));
  }

  // A production terminal runs the reviewed release; the shipped build serves tests only.
  static std::optional<FiscalConsumerImplementation> implementationFor(const char* environment) {
    if (QLatin1String(environment) != QLatin1String("production")) return std::nullopt;
    return fiscalDoubleReviewedImplementation();
  }

  // The file another process left behind, in place of this world's.
  void adopt(const QString& file) {
    repository.reset();
    identity.reset();
    world().adopt(file);
    repository = world().make(options_);
    identity = std::make_shared<LocalFiscalIdentityRepository>(world().database, &messenger);
  }
  QString file() {
    return world().text(
        QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  }

  FiscalRepositoryWorld& world() { return journal.world(); }
  const LocalFiscalScope& scope() { return journal.scope(); }
  QString authorizationNo() {
    return QString::fromStdString(world().facts.authorization.authorizationNo);
  }

  PosApiClient client() { return pairedTlsClient(endpoint.baseUrl, endpoint.authority); }

  std::unique_ptr<OfflineCloudHandoverCoordinator> coordinator() {
    OfflineCloudHandoverRuntime runtime;
    runtime.isCurrent = [this] { return current; };
    runtime.hasPermission = [this](const QString& permission) {
      asked.insert(permission);
      return permissions.count(permission) > 0 && !(withdrawn && withdrawn());
    };
    // The barrier the runtime gives: the six journals read through the run's transaction.
    runtime.onlineBarrier = [this](PosTransaction* transaction) {
      ++barriers;
      const LocalFiscalScope s = scope();
      const OriginalBusinessOnlineScope online(QString(64, u'a'), QString(64, u'b'),
                                               s.serverOrigin(), 11, 22);
      return clearOnline(world().database, online, transaction);
    };
    return std::make_unique<OfflineCloudHandoverCoordinator>(client(), identity, pairing, scope(),
                                                             staffNo, repository, runtime, readers);
  }

  // "ok" or "<type>: <message>"; the receipt when it succeeded. A run longer than `boundMs`
  // fails where it hangs.
  QString handOver(std::optional<OfflineCloudHandoverReceipt>* receipt = nullptr,
                   int boundMs = kBoundedWaitMs) {
    auto c = coordinator();
    QString outcome = QStringLiteral("ok");
    const QString failure = repositoryOutcome([&] {
      try {
        OfflineCloudHandoverReceipt released = awaitTaskWithin(c->handOver(), boundMs);
        if (receipt) *receipt = std::move(released);
      } catch (const PosApiException& error) {
        outcome = QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
      } catch (const POSOriginalDependencyPending& pending) {
        outcome = QStringLiteral("pending: ") + QString::fromUtf8(pending.what());
      }
    });
    return failure == QLatin1String("ok") ? outcome : failure;
  }

  // The stored control row's payload, or "none".
  QString payload() {
    return world().text(
        QStringLiteral("SELECT payload_json FROM pos_local_queue_items WHERE dedupe_key = ?"),
        {LocalCloudHandoverJournal::dedupeKey(scope(), authorizationNo())});
  }
  qint64 storedVersion() {
    const QString text = payload();
    if (text == QLatin1String("no row")) return 0;
    return Json::parse(text.toStdString()).at("version").get<qint64>();
  }
  // Every request to the handover and closure resources, by their tails.
  QStringList stageRequests() {
    QStringList tails;
    const QString prefix =
        QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + authorizationNo();
    for (const PosDoubleRequest& request : service.requests()) {
      if (!request.path.startsWith(prefix)) continue;
      QString tail = request.path.mid(prefix.size());
      const int number = tail.indexOf(QStringLiteral("/handover/"));
      if (number >= 0 && !tail.endsWith(QStringLiteral("/prepare"))) {
        tail = QStringLiteral("/handover/") + tail.mid(tail.lastIndexOf(u'/') + 1);
      }
      tails << tail;
    }
    return tails;
  }

  // The business head proven for an empty journal.
  void emptyHead() {
    world().sql(
        QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 0, "
                       "last_business_operation_key = NULL, business_head_verified = 1"));
  }

  // The allocation the service granted, `consumed` of it used by the orders.
  void grantedStock(qint64 consumed) {
    EXPECT_TRUE(service.setFiscalClosureAuthority(
        authorizationNo(), scope().installationNo(),
        QByteArray::fromStdString(
            posCompactJson(Json::array({{{"allocation_no", kStockA},
                                         {"granted_quantity", 5},
                                         {"consumed_quantity", consumed}}})))));
  }

  // An order as the creation writer keeps it, its rule reference among the facts.
  JournalOrderShape orderShape(const std::string& orderNo) {
    return journal.withRuleReference(JournalOrderShape::numbered(orderNo));
  }
  // The service's own number of its order `orderId`, a short canonical one.
  static std::string serviceOrderNo(qint64 orderId) {
    std::string digits = std::to_string(orderId);
    return "O" + std::string(9 - digits.size(), '0') + digits;
  }
  // The order's source accepted as order `orderId` of the service, under its own number unless
  // the service names it `orderNo`.
  void acceptOrderAs(const MutationOrder& order, const Json& shift, qint64 orderId,
                     const std::optional<std::string>& orderNo = std::nullopt) {
    const OriginalOrderSyncCommand command = journal.captureOrder(order, shift);
    journal.storeOrderAnswer(order, command,
                             BusinessJournalFixture::orderSourceAnswerFor(
                                 command, order.createFacts, [orderId, &orderNo](Json& answer) {
                                   answer["order_id"] = orderId;
                                   answer["order_no"] = orderNo.value_or(serviceOrderNo(orderId));
                                 }));
  }
  // An unpaid order O-<orderId> of one water.
  JournalOrderShape waterShape(qint64 orderId) {
    JournalOrderShape shape = orderShape("O-" + std::to_string(orderId));
    shape.priced = false;
    shape.items = Json::array({ordersLine("L1", 4, 1)});
    return shape;
  }
  // `count` such orders from O-<first> on, written by the bulk writer, each source then
  // accepted as the service's order of the same number.
  void acceptedWaters(const Json& shift, qint64 first, qint64 count) {
    qint64 id = first;
    for (const MutationOrder& order : pendingWaters(first, count))
      acceptOrderAs(order, shift, id++);
  }
  // `count` such orders from O-<first> on, written by the bulk writer, none answered yet.
  std::vector<MutationOrder> pendingWaters(qint64 first, qint64 count) {
    std::vector<JournalOrderShape> shapes;
    for (qint64 id = first; id < first + count; ++id) shapes.push_back(waterShape(id));
    return journal.createOrders(shapes);
  }

  // An imported shift and order O-1 (two paellas and a water), a water added, readied, picked
  // up and paid in cash, with `refunded` one paella given back in cash: every row accepted by
  // the service as its sender keeps the answers.
  void acceptedJournal(bool refunded = false) {
    const Json shift = journal.confirmedShift();
    MutationOrder order = journal.createOrder(orderShape("O-1"));
    // The two paellas off the signed stock, as the creation writer takes them.
    world().sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = 2 "
                               "WHERE allocation_no = ?"),
                {QString::fromStdString(kStockA)});
    acceptOrderAs(order, shift, 801);
    const Json addition{{"add_selection",
                         {{"order_type", "takeaway"},
                          {"lang_code", "es"},
                          {"items", Json::array({ordersLine("L3", 4, 1)})}}}};
    journal.acceptMutation(journal.mutate(order, "order.add_items", addition));
    const POSBusinessPayment payment = journal.collectCash(order);
    journal.acceptFulfillment(journal.row(QStringLiteral("op-ready-O-1")));
    journal.acceptFulfillment(journal.row(QStringLiteral("op-pickup-O-1")));
    LocalBusinessRepository frame = journal.business();
    awaitTask(frame.cashSynchronization().prepareCashSync(
        scope(), QString::fromLatin1(kJournalAppVersion),
        OriginalCashSourceBinding::restore(Json{{"restaurant_id", 11},
                                                {"terminal_id", 22},
                                                {"shift_id", 501},
                                                {"payment_method_id", 4},
                                                {"source_local_no", "O-1"},
                                                {"order_id", 801},
                                                {"settlement_bill_id", nullptr}}),
        QStringLiteral("op-pay-P-1")));
    journal.acceptCash();
    sources->payments.emplace(QStringLiteral("op-pay-P-1"), payment);
    qint64 drawer = 5000 + payment.amountMinor + payment.tipMinor;
    if (refunded) {
      const POSBusinessRefund refund = acceptedRefund(payment);
      sources->refunds.emplace(kRefundKey, refund);
      drawer -= refund.amountMinor;
    }
    journal.importShift(journal.closeShiftOperation(kJournalShift, drawer, drawer));
    grantedStock(2);
    EXPECT_TRUE(service.setFiscalHandoverOrders(
        R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1}])"));
  }

  // ---- A rounded prepaid order ----

  // Shift S-1 and order O-1 of one set menu accepted as the service's order 801, paid exactly by
  // an advance of EUR 10.00, readied and picked up, every row accepted; then its rounding applied
  // and accepted by the service, and the shift closed and imported. Needs a prepaid journal
  // (`prepaidHandoverJournal`).
  AppliedRoundingParts acceptedRoundedJournal() {
    const Json shift = journal.confirmedShift();
    JournalOrderShape shape = orderShape("O-1");
    shape.items = Json::array({ordersLine("L1", 5, 1)});
    const MutationOrder order = journal.createOrder(shape);
    acceptOrderAs(order, shift, 801);
    // The shift's own row moves the order's instant past the grant's clock.
    world().core->clock().advance(60000);
    JournalAdvance advance;
    const POSBusinessPayment paid = journal.collectCashPrepayment(order, advance);
    JournalCash cash;
    cash.key = advance.key;
    cash.fiscalKey = advance.fiscalKey;
    journal.acceptSale(BusinessJournalFixture::saleBinding(), cash);
    sources->payments.emplace(QString::fromStdString(advance.key), paid);
    const qint64 at = journal.row(QString::fromStdString(advance.key)).occurredAtMillis;
    const POSBusinessOperation ready = journal.ready(
        order, "op-ready", [at](JournalAppend& event) { event.occurredAtMillis = at + 1000; });
    const POSBusinessOperation pickup =
        journal.pickup(order, "op-complete", "op-ready",
                       [at](JournalAppend& event) { event.occurredAtMillis = at + 2000; });
    journal.acceptFulfillment(ready);
    journal.acceptFulfillment(pickup);
    world().core->clock().advance(60000);

    const AppliedRoundingParts parts = applyTestRounding(
        journal, QString::fromStdString(order.createKey), QStringLiteral("op-complete"));
    acceptTestRounding(journal, parts);
    sources->roundings.emplace(
        kRoundingOperationKey,
        OriginalPrepaymentRoundingApplicationSource{
            journal.row(kRoundingOperationKey),
            QString::fromStdString(parts.intent.request().values().at("bill_no"))});
    const qint64 drawer = 5000 + paid.amountMinor + paid.tipMinor;
    journal.importShift(journal.closeShiftOperation(kJournalShift, drawer, drawer));
    EXPECT_TRUE(service.setFiscalHandoverOrders(
        R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1}])"));
    return parts;
  }

  // ---- A second handover, after a released one ----

  static inline const std::string kSecondShift = "S-2";

  // The service's clock for its closure and handover receipts half a second after the journal's
  // last row, as a service that answers right after the terminal wrote it.
  void serviceClockAfterJournal() {
    service.setFiscalClosureClock(QDateTime::fromMSecsSinceEpoch(
        mutationJournalMillis(journal.orders.sequence()) + 500, Qt::UTC));
  }

  // A journal of every accepted type (`acceptedJournal`), or with `everyType` false only a shift
  // and its order O-1 of one water accepted as the service's order 801, handed over and
  // released; then a second authority of the installation granted after that release, under
  // which the journal goes on.
  std::optional<OfflineCloudHandoverReceipt> releasedParent(bool everyType = true) {
    if (everyType) {
      acceptedJournal();
    } else {
      const Json shift = journal.confirmedShift();
      acceptOrderAs(pendingWaters(1, 1).front(), shift, 801);
      journal.importShift(journal.closeShiftOperation(kJournalShift, 5000, 5000));
      EXPECT_TRUE(service.setFiscalHandoverOrders(
          R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1}])"));
    }
    serviceClockAfterJournal();
    std::optional<OfflineCloudHandoverReceipt> released;
    EXPECT_EQ(handOver(&released), QStringLiteral("ok"));
    grantSecondAuthority();
    return released;
  }

  // The installation's next authority, confirmed just after the released handover, asked for on
  // the clock as it reads now, its menu signed with stock of its own; the registration takes it
  // through the authorization journal as the authorization flow would. The service knows it for
  // the closure, its stock untouched.
  void grantSecondAuthority(const std::optional<std::string>& grantee = std::nullopt) {
    FiscalRepositoryWorld& w = world();
    const POSFiscalInstallation installed = w.installationRow();
    FiscalTestGrant renewal = renewalOf(w.facts);
    if (grantee) renewal.staffNo = *grantee;
    FiscalTestAuthorization& a = renewal.authorization;
    a.confirmedAtMillis = mutationJournalMillis(journal.orders.sequence()) + 600;
    a.validUntilMillis = a.confirmedAtMillis + 86400000;
    a.bootCount = w.core->clock().now().bootCount;
    a.elapsedMillis = w.core->clock().now().elapsedMillis;
    // The service holds every record the terminal handed over.
    a.serverSequence = installed.lastRecordSequence;
    renewal.serverRecordHash = fiscalUtf8(installed.lastHash.value_or(QString()));
    Json paellas = stockEntry(renewal, kStockB, 5);
    paellas["menu_item_id"] = 3;
    const Json data{{"currency", "EUR"},
                    {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                           ordersCatalogItem(4, "Agua", 400, 0)})},
                    {"inventory_allocations", Json::array({paellas})}};
    journal.orders.catalogue = archiveStockCatalog(w, renewal, data, journal.orders.menu);
    registerFacts(w, renewal, repository.get());
    w.facts = renewal;
    EXPECT_TRUE(service.setFiscalClosureAuthority(
        authorizationNo(), scope().installationNo(),
        QByteArray::fromStdString(posCompactJson(Json::array(
            {{{"allocation_no", kStockB}, {"granted_quantity", 5}, {"consumed_quantity", 0}}})))));
  }

  // Under the second authority: shift S-2 opened and imported as the service's shift 502, then
  // `orders` unpaid waters from O-<first> on, each accepted as the service's order 800 + its
  // number, and the shift closed and imported; the service lists those orders in its next
  // handover and answers after the last row.
  void acceptedSecondPrefix(qint64 first = 2, qint64 orders = 1) {
    journal.importShift(journal.openShiftOperation(kSecondShift), 11, 22, 502);
    LocalBusinessRepository frame = journal.business();
    const Json shift = awaitTask(frame.shiftSynchronization().originalShiftOpeningReference(
        scope(), QString::fromStdString(kSecondShift)));
    std::vector<JournalOrderShape> shapes;
    for (qint64 id = first; id < first + orders; ++id) {
      shapes.push_back(waterShape(id));
      shapes.back().shiftNo = kSecondShift;
    }
    Json listed = Json::array();
    qint64 id = 800 + first;
    for (const MutationOrder& order : journal.createOrders(shapes)) {
      acceptOrderAs(order, shift, id);
      listed.push_back({{"order_id", id}, {"order_no", serviceOrderNo(id)}, {"expected_epoch", 1}});
      ++id;
    }
    journal.importShift(journal.closeShiftOperation(kSecondShift, 5000, 5000), 11, 22, 502);
    EXPECT_TRUE(service.setFiscalHandoverOrders(QByteArray::fromStdString(posCompactJson(listed))));
    serviceClockAfterJournal();
  }

  // A colleague signs in after the journal under a grant of their own, and hands over; the
  // service answers the closure after that grant.
  void colleagueSignsIn(const QString& colleague) {
    world().staffReader = [colleague] { return colleague; };
    grantSecondAuthority(colleague.toStdString());
    staffNo = colleague;
    service.setFiscalClosureClock(QDateTime::fromMSecsSinceEpoch(
        mutationJournalMillis(journal.orders.sequence()) + 700, Qt::UTC));
  }

  // ---- A cash refund of the paid order ----

  static inline const QString kRefundKey = QStringLiteral("op-refund-R-1");
  static inline const QString kRefundCorrection = QStringLiteral("01JAQZ0000000000000000RF01");

  // One paella of `payment` given back by the refund act, its cash handed over, its command and
  // the service's receipt kept as the refund's sender keeps them, and the decision archived.
  POSBusinessRefund acceptedRefund(const POSBusinessPayment& payment) {
    LocalBusinessRepository frame = journal.business();
    const LocalFiscalScope s = scope();
    const OriginalBusinessOnlineScope online(QString(64, u'a'), QString(64, u'b'), s.serverOrigin(),
                                             11, 22);
    const POSBusinessBill bill =
        journal
            .rowsOf<POSBusinessBill>(QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
                                     {s.scopeKey(), payment.billNo})
            .front();
    const Json sale = readFiscalJson(
        awaitTask(journal.fiscal().records().verifyOriginal(s, payment.fiscalOperationKey))
            .snapshotJson);
    const Json paella = sale.at("invoice_snapshot").at("lines").at(0);
    const Json selections = Json::array({{{"line_key", paella.at("line_key")}, {"quantity", "1"}}});
    const auto isCurrent = [] { return true; };
    const auto step = [this] { world().core->clock().advance(1000); };
    step();
    const OriginalCashRefundQuote quote = awaitTask(frame.localCashRefund().quoteCashRefund(
        s, bill.version, isCurrent, online, payment.paymentNo, selections, payment.shiftNo, 0));
    step();
    const POSBusinessRefund refund = awaitTask(frame.localCashRefund().refundCash(
        s, quote.quoteFingerprint(), quote.expectedVersion(), kRefundCorrection, isCurrent,
        quote.mealAmountMinor(), online, kRefundKey, payment.paymentNo,
        QStringLiteral("Guest changed the order"), QStringLiteral("R-1"), quote.selections(),
        payment.shiftNo, quote.tipAmountMinor()));
    journal.orders.adopt(journal.row(kRefundKey));

    const QString attempt = QStringLiteral("pos-cash-delivery-attempt1");
    step();
    awaitTask(frame.cashDeliveryRecovery().beginCashDelivery(s, attempt, 1, kRefundKey));
    step();
    awaitTask(frame.cashDeliveryRecovery().confirmCashDelivery(s, attempt, 2, kRefundKey));

    // The service answers the refund only once the sale's invoice and the credit note are
    // stored and ingested.
    const POSFiscalRecord invoice =
        awaitTask(journal.fiscal().records().verifyOriginal(s, payment.fiscalOperationKey));
    awaitTask(journal.fiscal().records().applyUploadReceipt(
        s, payment.fiscalOperationKey, invoice.recordHash, invoice.recordSequence,
        QStringLiteral("01JAQZ0000000000000000RC01")));
    journal.storeOriginal(kRefundCorrection, "01J000000000000000000AP3D0");
    const OriginalCashRefundSyncCommand command =
        awaitTask(frame.cashRefundSynchronization().cashRefundCommand(
            s, journal.row(kRefundKey), 11, 22, QString::fromLatin1(kJournalAppVersion)));
    const OfflineOriginalCashRefundReceipt receipt = OfflineOriginalCashRefundReceipt::fromResponse(
        originalCashRefundAnswer(journal, command, kRefundKey));
    journal.capture(kRefundKey, command.canonicalJson());
    journal.storeReceipt(kRefundKey, receipt.canonicalJson(), QStringLiteral("ingested"));
    const POSFiscalRecord note =
        awaitTask(journal.fiscal().records().verifyOriginal(s, kRefundCorrection));
    awaitTask(journal.fiscal().records().applyUploadReceipt(
        s, kRefundCorrection, note.recordHash, note.recordSequence,
        QStringLiteral("01JAQZ0000000000000000RC05")));
    archiveDelivery(
        QString::fromStdString(receipt.values().at("receipt_reference").get<std::string>()));
    return refund;
  }
  // The service's archive of the refund's confirmed delivery, kept on its row.
  void archiveDelivery(const QString& refundReceiptReference) {
    storeCashDeliveryArchive(journal, kRefundKey, refundReceiptReference);
  }

  // Every request for the current authorization whose path ends in `tail`.
  QList<PosDoubleRequest> requestsEndingIn(const char* tail) {
    const QString prefix =
        QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + authorizationNo() + u'/';
    QList<PosDoubleRequest> found;
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.path.startsWith(prefix) && request.path.endsWith(QLatin1String(tail))) {
        found << request;
      }
    }
    return found;
  }

  PosServiceDouble& service;
  HandoverEndpoint endpoint;
  BusinessJournalFixture journal;
  FiscalPairingContext pairing;
  BinaryMessenger messenger;
  FiscalIdentityChannelDouble native{messenger};
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  std::shared_ptr<SqlLocalFiscalRepository> repository;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  std::shared_ptr<FixtureSourceReaders> sources = std::make_shared<FixtureSourceReaders>();
  bool current = true;
  QString staffNo = QStringLiteral("S001");  // the employee handing over
  std::set<QString> permissions{QStringLiteral("bill.checkout"),
                                QStringLiteral("offline_sync.upload")};
  std::set<QString> asked;
  std::function<bool()> withdrawn;  // every permission is withdrawn while it answers true
  int barriers = 0;

 private:
  SqlLocalFiscalRepositoryOptions options_;
};

// The runtime of the world's pairing and employee as opening would leave it over the given
// checks, cash sales and refunds allowed, with no reader of its own: every reader the product's.
inline std::shared_ptr<OriginalBusinessRuntime> handoverRuntime(
    HandoverWorld& w, OriginalCurrentCheck isCurrent, OriginalPermissionCheck hasPermission,
    OriginalOnlineClear clear, OriginalBusinessOnlineScope online) {
  FiscalRepositoryWorld& f = w.world();
  OriginalBusinessRuntimeFields fields{
      f.database,
      w.identity,
      w.pairing,
      w.scope(),
      QString::fromLatin1(kJournalStaff),
      std::move(isCurrent),
      std::move(hasPermission),
      std::move(clear),
      std::move(online),
      {QStringLiteral("payment.create"), QStringLiteral("payment.refund")},
      true,
      false,
      std::nullopt,
      f.implementation.value_or(FiscalConsumerImplementation::defaultImplementation()),
      QString::fromStdString(f.keys.dump()),
      nullptr};
  OriginalBusinessRuntimeParts parts;
  parts.core = f.core;
  parts.clock = std::shared_ptr<FiscalClock>(f.core, &f.core->clock());
  parts.handover = f.handover;
  return std::make_shared<OriginalBusinessRuntime>(std::move(fields), std::move(parts));
}

}  // namespace pos::test
