// Cash for an original order through the workspace controller and its runtime, on a real
// database file with the fiscal core double and the service double over TLS on 127.0.0.1: the
// keys an order's state gives (checked against texts written here by hand), a repeated attempt
// finding what an earlier one recorded, the advance taken only on the announced protocol or a
// held admission, the client of the pairing, and the refusals before any command.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/cashier/application/fiscal_print_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment_world.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::controller_cash_test {
namespace {

const char kAdvanceHeader[] = "x-quorvane-offline-cash-prepayment-protocol";
const char kAdvanceTag[] = "offline-original-cash-prepayment.v1";
const std::string kOk = "ok";

std::string stateFailure(const char* text) { return std::string("PosStateError: ") + text; }

QString sha256Hex(const std::string& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
          .toHex());
}

// The recipient's stored fields as FiscalCashInvoiceRecipient keeps them: keys in code-unit
// order at every level.
const std::string kRecipientJson =
    R"({"address_snapshot":{"address_line1":"Calle Mayor 1","city":"Madrid",)"
    R"("country_code":"ES","postal_code":"28013"},"identifier":"12345678Z",)"
    R"("identifier_country":"ES","identifier_type":"nif","name":"Ana García"})";

struct AdvanceAmounts {
  qint64 amount = 1500;
  qint64 tip = 100;
  qint64 tendered = 2000;
  qint64 change = 400;
  bool recipient = false;
};

// "cash-advance-" + SHA-256 of the request written out by hand, members in their order.
QString advanceKey(const OriginalBusinessOrderView& view, const AdvanceAmounts& a) {
  const OriginalBusinessOrderViewFields& f = view.fields();
  std::string text = "{\"scope\":\"" + view.scope().scopeKey().toStdString() +
                     "\",\"source_order_operation_key\":\"" + f.sourceOperationKey.toStdString() +
                     "\",\"source_content_sha256\":\"" + f.contentSha256->toStdString() +
                     "\",\"expected_version\":" + std::to_string(*f.revision) +
                     ",\"expected_bill_version\":" + std::to_string(f.billVersion) +
                     ",\"order_no\":\"" + f.orderNo.toStdString() + "\",\"bill_no\":\"" +
                     f.billNo.toStdString() +
                     "\",\"shift_no\":\"S-1\",\"amount_minor\":" + std::to_string(a.amount) +
                     ",\"tip_minor\":" + std::to_string(a.tip) +
                     ",\"tendered_minor\":" + std::to_string(a.tendered) +
                     ",\"change_minor\":" + std::to_string(a.change);
  if (a.recipient) text += ",\"invoice_recipient\":" + kRecipientJson;
  text += "}";
  return QStringLiteral("cash-advance-") + sha256Hex(text);
}

OriginalCashInput advanceInput(const AdvanceAmounts& a) {
  std::shared_ptr<const FiscalCashInvoiceRecipient> recipient;
  if (a.recipient)
    recipient = std::make_shared<const FiscalCashInvoiceRecipient>(advanceRecipient());
  return OriginalCashInput(a.tip, a.tendered, a.change, a.amount, recipient);
}

// The scope at the double's origin; the grant names the issuer's address and signs cash tips.
// Over `adopted`, a file a killed terminal left, whose pairing rows the factory writes again.
class CashJournal : public BusinessJournalFixture {
 public:
  CashJournal(const QString& origin, const std::optional<FiscalOfflineProtocolSupport>& protocols,
              const QString& adopted)
      : BusinessJournalFixture(
            [](FiscalTestGrant& grant) {
              grant.issuerAddressSnapshot = advanceIssuerAddress();
              grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
            },
            originalRuntimeScope(origin), stockContext(), std::nullopt, std::nullopt, protocols) {
    if (adopted.isEmpty()) return;
    world().adopt(adopted);
    world().sql(QStringLiteral("DELETE FROM pos_fiscal_scope_bindings"));
    world().sql(QStringLiteral("DELETE FROM pos_fiscal_local_identities"));
    world().core->clock().advance(600000);
  }
};

struct CashSetup {
  std::optional<FiscalOfflineProtocolSupport> protocols;  // the grant's offline admissions
  bool pickedUp = false;                                  // O-1 ready and picked up
  QString adopted;  // a killed terminal's file in place of a new order
  std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter;
};

const QString kCashKillOrigin = QStringLiteral("https://api.example.test");

// Order O-1 of four paellas (EUR 50.00) on the open shift S-1, shown by the controller of the
// double's terminal; the session's client speaks to the double (without one, to nobody).
struct CashWorld : ControllerOver<CashJournal> {
  CashWorld(PosServiceDouble* service, const CashSetup& setup = {})
      : ControllerOver<CashJournal>(service ? service->baseUrl() : kCashKillOrigin, setup.protocols,
                                    setup.adopted),
        service(service) {
    factory.pairTerminal(PosServiceDouble::kTerminalId);
    factory.printing.printAdapter = setup.printAdapter;
    if (service) {
      EXPECT_TRUE(service->registerFiscalInstallation(
          QByteArray::fromStdString(posCompactJson(journal.scope().toJson()))));
    }
    if (setup.adopted.isEmpty()) {
      journal.openShiftOperation();
      JournalOrderShape shape;
      shape.items = Json::array({ordersLine("L1", 3, 4)});
      order = journal.createOrder(shape);
      if (setup.pickedUp) {
        journal.ready(order, "op-ready-O-1");
        journal.pickup(order, "op-pickup-O-1", "op-ready-O-1");
      }
      journal.world().core->clock().advance(60000);
    }
    useClient(client());
    open({.catalogContext = false, .client = true});
    QObject::connect(controller.get(), &OriginalBusinessController::changed, controller.get(),
                     [this] { busyShown.push_back(state().busy); });
  }

  PosApiClient client(const QString& baseUrl = QString(),
                      const QString& terminalId = QString::number(PosServiceDouble::kTerminalId),
                      const QString& staffToken = QStringLiteral("staff-token")) const {
    const QString origin = service ? service->baseUrl() : kCashKillOrigin;
    return originalDoubleClient(baseUrl.isEmpty() ? origin : baseUrl, terminalId,
                                service ? service->caCertificate() : QSslCertificate(),
                                QString::fromLatin1(PosServiceDouble::kTerminalToken), staffToken);
  }

  OriginalBusinessOrderView shown() const { return shownOriginalOrder(state(), journal.scope()); }
  qint64 generation() const { return controller->revision(); }
  std::shared_ptr<OriginalBusinessRuntime> runtime() const { return source->read(); }

  void announce(PosDoubleHeaderForm form) {
    PosDoubleAnswerScript script;
    script.headers = {{kAdvanceHeader, form, kAdvanceTag}};
    service->scriptAnswer("GET", QStringLiteral(".*/issuance-status"), script);
  }
  // Every attempt of the protocol question is dropped.
  void dropProbes() {
    PosDoubleFault fault = PosDoubleFault::closeWithoutAnswer();
    fault.times = -1;
    service->scriptFault("GET", probePath(), fault);
  }
  QString probePath() const {
    return QStringLiteral("/v2/pos/android-fiscal-installations/") +
           journal.scope().installationGeneration() + QStringLiteral("/issuance-status");
  }
  int probes() const { return static_cast<int>(service->requestsTo(probePath()).size()); }

  // The advance of `key` straight through the runtime, as an attempt whose refresh was lost.
  POSBusinessPayment advanceThroughRuntime(const OriginalBusinessOrderView& view,
                                           const AdvanceAmounts& a, const QString& key,
                                           const std::optional<PosApiClient>& given = {}) {
    const OriginalBusinessOrderViewFields& f = view.fields();
    std::optional<FiscalCashInvoiceRecipient> recipient;
    if (a.recipient) recipient = advanceRecipient();
    return awaitBounded(runtime()->collectCashPrepayment(
        a.amount, f.billNo, a.change, given.value_or(client()), f.billVersion, *f.revision,
        handWrittenDocumentReference(key + QStringLiteral("-fiscal")), recipient, key, f.orderNo,
        handWrittenDocumentReference(key + QStringLiteral("-payment")), QStringLiteral("S-1"),
        *f.contentSha256, f.sourceOperationKey, a.tendered, a.tip));
  }

  // The payments, journal, fiscal and order rows and the queue: what any write changes.
  std::string footprint() {
    std::string seen;
    for (const char* table : {"pos_business_operations", "pos_business_payments",
                              "pos_fiscal_records", "pos_business_orders", "pos_business_bills"}) {
      seen += journal.world()
                  .text(QStringLiteral("SELECT COUNT(*) || ':' || COALESCE(MAX(rowid), 0) FROM ") +
                        QLatin1String(table))
                  .toStdString() +
              ";";
    }
    seen += journal.world()
                .text(QStringLiteral("SELECT COUNT(*) FROM pos_local_queue_items"))
                .toStdString();
    return seen;
  }
  QString payments(const QString& operationType = QStringLiteral("payment.cash")) {
    return journal.world().text(
        QStringLiteral("SELECT COALESCE(group_concat(operation_key, ','), '') FROM "
                       "pos_business_operations WHERE operation_type = ?"),
        {operationType});
  }

  PosServiceDouble* service;
  MutationOrder order;
  std::vector<bool> busyShown;
};

class OriginalBusinessControllerCash : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }
  PosServiceDouble service;
};

// The advance's keys are its request's, written by hand here; an attempt whose refresh was lost
// is found again under the same key without a second question to the service; a recipient
// makes another advance.
TEST_F(OriginalBusinessControllerCash, AdvanceKeysComeFromTheOrderStateAndTheAmounts) {
  CashWorld w(&service);
  w.announce(PosDoubleHeaderForm::tag);
  const OriginalBusinessOrderView before = w.shown();
  ASSERT_TRUE(before.fields().revision && before.fields().contentSha256);
  const AdvanceAmounts plain;
  const QString key = advanceKey(before, plain);

  const POSBusinessPayment recorded = w.advanceThroughRuntime(before, plain, key);
  EXPECT_EQ(recorded.paymentNo, handWrittenDocumentReference(key + QStringLiteral("-payment")));
  EXPECT_EQ(recorded.fiscalOperationKey,
            handWrittenDocumentReference(key + QStringLiteral("-fiscal")));
  EXPECT_EQ(w.probes(), 1);
  const std::string written = w.footprint();

  // The controller still shows the order as it was: the same amounts give the same key.
  ASSERT_TRUE(w.controller->isCashPrepaymentContextCurrent(before, w.generation()));
  EXPECT_TRUE(
      awaitBounded(w.controller->cashPrepayment(before, advanceInput(plain), w.generation())));
  EXPECT_EQ(w.probes(), 1);
  EXPECT_EQ(w.footprint(), written);
  EXPECT_EQ(w.payments(), key);

  // The refreshed order with a recipient: a new advance under the key of its new state.
  const OriginalBusinessOrderView after = w.shown();
  EXPECT_EQ(after.fields().paidMinor, 1500);
  AdvanceAmounts invoiced;
  invoiced.amount = 1000;
  invoiced.tip = 0;
  invoiced.tendered = 1000;
  invoiced.change = 0;
  invoiced.recipient = true;
  const QString second = advanceKey(after, invoiced);
  AdvanceAmounts unnamed = invoiced;
  unnamed.recipient = false;
  EXPECT_NE(second, advanceKey(after, unnamed));
  w.journal.world().core->clock().advance(1000);
  EXPECT_TRUE(
      awaitBounded(w.controller->cashPrepayment(after, advanceInput(invoiced), w.generation())));
  EXPECT_EQ(w.probes(), 2);
  EXPECT_EQ(w.payments(), key + QLatin1Char(',') + second);
  EXPECT_EQ(
      w.journal.world().text(QStringLiteral("SELECT payment_no FROM pos_business_payments WHERE "
                                            "fiscal_operation_key = ?"),
                             {handWrittenDocumentReference(second + QStringLiteral("-fiscal"))}),
      handWrittenDocumentReference(second + QStringLiteral("-payment")));
  EXPECT_EQ(w.shown().fields().paidMinor, 2500);
}

// Amounts the dialog could not mean answer false before any command.
TEST_F(OriginalBusinessControllerCash, ImpossibleAdvanceAmountsAreRefusedBeforeAnyCommand) {
  CashWorld w(&service);
  w.announce(PosDoubleHeaderForm::tag);
  const OriginalBusinessOrderView view = w.shown();
  ASSERT_EQ(view.fields().totalMinor, 5000);
  struct Case {
    const char* name;
    std::optional<qint64> amount;
    qint64 tip, tendered, change;
  };
  const Case cases[] = {
      {"no amount", std::nullopt, 0, 1000, 0},
      {"zero", 0, 0, 0, 0},
      {"negative tip", 1000, -100, 900, 0},
      {"negative change", 1000, 0, 900, -100},
      {"tendered less change is not amount and tip", 1000, 100, 1200, 0},
      {"above the open rest", 5001, 0, 5001, 0},
  };
  const std::string before = w.footprint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OriginalCashInput input(c.tip, c.tendered, c.change, c.amount, nullptr);
    EXPECT_FALSE(awaitBounded(w.controller->cashPrepayment(view, input, w.generation())));
  }
  // The whole open rest is an advance.
  EXPECT_TRUE(w.busyShown.empty());
  EXPECT_EQ(w.footprint(), before);
  EXPECT_EQ(w.probes(), 0);
  EXPECT_TRUE(awaitBounded(w.controller->cashPrepayment(
      view, OriginalCashInput(0, 5000, 0, 5000, nullptr), w.generation())));
  EXPECT_EQ(w.shown().fields().paidMinor, 5000);
}

// Only the announced protocol, or the admission when the service cannot be reached, lets an
// advance be written; the controller turns every refusal into its failure state.
TEST_F(OriginalBusinessControllerCash, TheAdvanceNeedsTheAnnouncedProtocolOrAHeldAdmission) {
  using Script = std::function<void(CashWorld&)>;
  struct Case {
    const char* name;
    bool admitted;
    Script script;
    std::string outcome;
  };
  const std::string unsupported = "PosFormatError: Unsupported original advance protocol";
  const Case cases[] = {
      {"tag", false, [](CashWorld& w) { w.announce(PosDoubleHeaderForm::tag); }, kOk},
      {"no header", false, [](CashWorld& w) { w.announce(PosDoubleHeaderForm::absent); },
       stateFailure(kOriginalAdvanceProtocolText)},
      {"another value", false, [](CashWorld& w) { w.announce(PosDoubleHeaderForm::otherValue); },
       unsupported},
      {"twice", false, [](CashWorld& w) { w.announce(PosDoubleHeaderForm::twice); }, unsupported},
      {"dropped, admitted", true, [](CashWorld& w) { w.dropProbes(); }, kOk},
      {"dropped, no admission", false, [](CashWorld& w) { w.dropProbes(); },
       "PosApiException: NETWORK_ERROR 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosServiceDouble double_;
    ASSERT_NE(double_.listenTls(0), 0);
    CashSetup setup;
    if (c.admitted) setup.protocols = FiscalOfflineProtocolSupport::current();
    CashWorld w(&double_, setup);
    c.script(w);
    const OriginalBusinessOrderView view = w.shown();
    const AdvanceAmounts amounts;
    const std::string before = w.footprint();
    EXPECT_EQ(originalActOutcome(
                  [&] { w.advanceThroughRuntime(view, amounts, advanceKey(view, amounts)); }),
              c.outcome);
    if (c.outcome != kOk) {
      EXPECT_EQ(w.footprint(), before);
      // The same through the controller: false, the workspace blocked until a refresh.
      EXPECT_FALSE(
          awaitBounded(w.controller->cashPrepayment(view, advanceInput(amounts), w.generation())));
      EXPECT_EQ(w.state().failure, OriginalBusinessFailure::needsReview);
      EXPECT_TRUE(w.state().recoveryBlocked);
      EXPECT_EQ(w.footprint(), before);
      continue;
    }
    EXPECT_EQ(w.payments(), advanceKey(view, amounts));
  }
}

// The one client check of the acts: the pairing's terminal, both tokens and a bare https base
// URL at the pairing's origin; an advance asks no question on any other client.
TEST_F(OriginalBusinessControllerCash, OnlyAClientOfThePairingAsksForTheAdvance) {
  CashWorld w(&service);
  w.announce(PosDoubleHeaderForm::tag);
  const QString origin = service.baseUrl();
  const QString port = QString::number(service.port());
  struct Case {
    const char* name;
    PosApiClient client;
    bool paired;
  };
  const Case cases[] = {
      {"the session's", w.client(), true},
      {"a trailing slash", w.client(origin + QLatin1Char('/')), true},
      {"a query", w.client(origin + QStringLiteral("/?a=1")), false},
      {"a fragment", w.client(origin + QStringLiteral("/#x")), false},
      {"a path", w.client(origin + QStringLiteral("/v2")), false},
      {"http", w.client(QStringLiteral("http://127.0.0.1:") + port), false},
      {"terminal id not decimal", w.client(QString(), QStringLiteral("07")), false},
      {"another host", w.client(QStringLiteral("https://localhost:") + port), false},
      {"another terminal", w.client(QString(), QStringLiteral("3")), false},
      {"no staff token",
       w.client(QString(), QString::number(PosServiceDouble::kTerminalId), QString()), false},
  };
  const OriginalBusinessOrderView view = w.shown();
  const AdvanceAmounts amounts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w.runtime()->pairedClient(c.client), c.paired);
    if (c.paired) continue;
    EXPECT_EQ(originalActOutcome([&] {
                w.advanceThroughRuntime(view, amounts, advanceKey(view, amounts), c.client);
              }),
              stateFailure(kOriginalAdvanceServerText));
  }
  EXPECT_EQ(w.probes(), 0);
  EXPECT_EQ(w.payments(), QString());
}

// The dialog's context: an order changed under it, a refund, a closed shift, a changed session
// or a runtime without the capability offer no advance.
TEST_F(OriginalBusinessControllerCash, TheAdvanceContextHoldsOnlyForAnOpenOrderOfTheSession) {
  CashWorld w(&service);
  const OriginalBusinessOrderView shown = w.shown();
  ASSERT_TRUE(w.controller->isCashPrepaymentContextCurrent(shown, w.generation()));
  EXPECT_FALSE(w.controller->isCashPrepaymentContextCurrent(shown, w.generation() - 1));
  using Edit = std::function<void(OriginalBusinessOrderViewFields&)>;
  struct Case {
    const char* name;
    Edit edit;
  };
  const Case cases[] = {
      {"a confirmed refund", [](auto& f) { f.refundedMinor = 100; }},
      {"paid in full", [](auto& f) { f.paidMinor = f.totalMinor; }},
      {"another status", [](auto& f) { f.status = QStringLiteral("paid"); }},
      {"another revision", [](auto& f) { f.revision = *f.revision + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalBusinessOrderViewFields fields = shown.fields();
    c.edit(fields);
    EXPECT_FALSE(w.controller->isCashPrepaymentContextCurrent(
        OriginalBusinessOrderView(fields, Json::object()), w.generation()));
  }
  // Without either collection permission in the session, nothing is offered.
  w.revoke(QStringLiteral("bill.checkout"));
  EXPECT_FALSE(w.controller->isCashPrepaymentContextCurrent(shown, w.generation()));
  EXPECT_FALSE(awaitBounded(w.controller->cashPrepayment(
      shown, OriginalCashInput(0, 1000, 0, 1000, nullptr), w.generation())));
  EXPECT_TRUE(w.busyShown.empty());
  EXPECT_EQ(w.probes(), 0);
}

TEST_F(OriginalBusinessControllerCash, AClosedShiftOffersNoAdvance) {
  CashWorld w(&service);
  w.journal.closeShiftOperation();
  awaitBounded(w.controller->refresh());
  ASSERT_TRUE(w.state().snapshot && w.state().snapshot->shift());
  EXPECT_NE(w.state().snapshot->shift()->status, QStringLiteral("open"));
  EXPECT_FALSE(w.controller->isCashPrepaymentContextCurrent(w.shown(), w.generation()));
}

// An advance states the revision and content it stands on: the views carry them while an
// advance may be taken, even when no order change is allowed.
TEST_F(OriginalBusinessControllerCash, AdvancesAloneStillReadTheMutationContent) {
  CashWorld w(&service);
  OriginalRuntimeShape advancesOnly;
  advancesOnly.enabledOperations = {QStringLiteral("payment.create")};
  w.factory.session.hold({QStringLiteral("payment.create"), QStringLiteral("bill.checkout")});
  EXPECT_TRUE(w.factory.make(advancesOnly)->mutationContentEnabled());
  OriginalRuntimeShape nothing;
  nothing.enabledOperations = {};
  EXPECT_FALSE(w.factory.make(nothing)->mutationContentEnabled());
  w.factory.session.hold({QStringLiteral("payment.create")});
  EXPECT_FALSE(w.factory.make(advancesOnly)->mutationContentEnabled());
}

// The whole bill of a picked-up order under the order's keys; taken again, the recorded payment
// is found under the same keys and nothing is written twice.
TEST_F(OriginalBusinessControllerCash, CashTakesTheBillOnceUnderTheOrdersKeys) {
  CashSetup setup;
  setup.pickedUp = true;
  CashWorld w(&service, setup);
  const OriginalBusinessOrderView unpaid = w.shown();
  const QString key =
      QStringLiteral("cash-") + sha256Hex((w.journal.scope().scopeKey() + QLatin1Char(':') +
                                           unpaid.fields().sourceOperationKey)
                                              .toStdString());
  const OriginalCashInput input(0, 5000, 0, std::nullopt, nullptr);
  EXPECT_TRUE(awaitBounded(w.controller->cash(unpaid, input)));
  EXPECT_EQ(w.payments(), key);
  EXPECT_EQ(w.journal.world().text(QStringLiteral(
                "SELECT payment_no || ' ' || fiscal_operation_key FROM pos_business_payments")),
            key + QStringLiteral("-payment ") + handWrittenDocumentReference(key));
  const std::string written = w.footprint();

  // The refreshed order names its payment: the same keys, nothing new.
  const OriginalBusinessOrderView paid = w.shown();
  ASSERT_TRUE(paid.fields().payment);
  EXPECT_EQ(paid.fields().cashOperationKey, key);
  EXPECT_TRUE(awaitBounded(w.controller->cash(paid, input)));
  EXPECT_EQ(w.footprint(), written);
  // And the view from before the payment: the same stable key finds it too.
  EXPECT_FALSE(w.controller->hasOriginalOrder(unpaid));
  EXPECT_FALSE(awaitBounded(w.controller->cash(unpaid, input)));
  EXPECT_EQ(service.requests().size(), 0);
}

// The sale's payment is recorded and its ticket never printed, as after an attempt that ended
// at the commit: cash taken again for the paid order finds the payment, writes nothing and
// prints the ticket.
TEST(OriginalBusinessControllerCashPrint, CashAgainForARecordedPaymentPrintsItsTicket) {
  PrintControllerWorld w;
  const OriginalBusinessOrderView paid = w.shown();
  ASSERT_TRUE(paid.fields().payment);
  EXPECT_EQ(w.intent(), "queued null");
  const auto rows = [&] {
    QString seen;
    for (const char* table :
         {"pos_business_operations", "pos_business_payments", "pos_fiscal_records",
          "pos_business_bills", "pos_local_queue_items"}) {
      seen += w.journal.f.world().text(QStringLiteral("SELECT COUNT(*) || ':' || "
                                                      "COALESCE(MAX(rowid), 0) FROM ") +
                                       QLatin1String(table)) +
              u';';
    }
    return seen;
  };
  const QString written = rows();
  EXPECT_TRUE(awaitBounded(w.controller->cash(
      paid, OriginalCashInput(0, paid.fields().payment->amountMinor, 0, std::nullopt, nullptr))));
  EXPECT_EQ(rows(), written);
  EXPECT_EQ(w.shown().fields().payment->paymentNo, paid.fields().payment->paymentNo);
  ASSERT_TRUE(w.printer.waitForClosed(1));
  EXPECT_EQ(w.printer.jobs().size(), 1);
  EXPECT_NE(w.intent(), "queued null");
}

// Cash of another order not yet handed back to its guest holds every advance of the scope.
TEST_F(OriginalBusinessControllerCash, CashNotYetHandedBackAnywhereOffersNoAdvance) {
  CashWorld w(&service);
  w.announce(PosDoubleHeaderForm::tag);
  ASSERT_TRUE(w.controller->isCashPrepaymentContextCurrent(w.shown(), w.generation()));
  // O-2 sold in cash and refunded by one unit, its cash not handed back yet.
  BusinessJournalFixture& j = w.journal;
  const MutationOrder sold = j.createOrder(JournalOrderShape::numbered("O-2"));
  JournalCash cash;
  cash.paymentNo = "P-2";
  cash.fiscalKey = "01JAQZ0000000000000000SA02";
  cash.key = "op-pay-P-2";
  j.collectCash(sold, cash);
  j.world().core->clock().advance(1000);
  JournalRefund refund;
  refund.selections = replacementSaleUnit(j, QString::fromStdString(cash.fiscalKey));
  j.refundCash("P-2", refund);
  j.world().core->clock().advance(60000);
  awaitBounded(w.controller->refresh());
  ASSERT_TRUE(w.state().snapshot);
  ASSERT_FALSE(w.state().recoveryBlocked);
  ASSERT_EQ(w.state().snapshot->pendingCashDeliveries(), 1);
  const OriginalBusinessOrderView open = w.shown();
  EXPECT_FALSE(open.deliveryPending());
  EXPECT_FALSE(w.controller->isCashPrepaymentContextCurrent(open, w.generation()));
  const std::string before = w.footprint();
  w.busyShown.clear();
  EXPECT_FALSE(awaitBounded(w.controller->cashPrepayment(
      open, OriginalCashInput(0, 1000, 0, 1000, nullptr), w.generation())));
  EXPECT_TRUE(w.busyShown.empty());
  EXPECT_EQ(w.probes(), 0);
  EXPECT_EQ(w.footprint(), before);
}

// The core answers late inside the collection's transaction: every check the write awaits meanwhile
// reads through that transaction, so the collection still ends.
TEST_F(OriginalBusinessControllerCash, ALateCoreDoesNotStallTheCollectionsOwnChecks) {
  CashSetup setup;
  setup.pickedUp = true;
  CashWorld w(&service, setup);
  FiscalCoreDouble& core = *w.journal.world().core;
  const std::size_t before = core.calls().size();
  for (FiscalCoreOp op : {FiscalCoreOp::prepareRecord, FiscalCoreOp::captureIssueTime,
                          FiscalCoreOp::verifyOriginalRecord}) {
    for (int i = 0; i < 3; ++i)
      core.script(op, FiscalCoreScript::generated().after(std::chrono::milliseconds(150)));
  }
  EXPECT_TRUE(awaitBounded(
      w.controller->cash(w.shown(), OriginalCashInput(0, 5000, 0, std::nullopt, nullptr))));
  bool prepared = false;
  for (std::size_t i = before; i < core.calls().size(); ++i)
    prepared = prepared || core.calls()[i].op == FiscalCoreOp::prepareRecord;
  EXPECT_TRUE(prepared);
  EXPECT_TRUE(w.shown().fields().payment);
}

// An order paid in advance is not collected as a plain sale.
TEST_F(OriginalBusinessControllerCash, APrepaidOrderIsNoPlainCashSale) {
  CashWorld w(&service);
  w.announce(PosDoubleHeaderForm::tag);
  EXPECT_TRUE(awaitBounded(w.controller->cashPrepayment(
      w.shown(), OriginalCashInput(0, 1000, 0, 1000, nullptr), w.generation())));
  const OriginalBusinessOrderView prepaid = w.shown();
  ASSERT_EQ(prepaid.fields().paidMinor, 1000);
  w.busyShown.clear();
  const std::string before = w.footprint();
  EXPECT_FALSE(awaitBounded(
      w.controller->cash(prepaid, OriginalCashInput(0, 4000, 0, std::nullopt, nullptr))));
  EXPECT_TRUE(w.busyShown.empty());
  EXPECT_EQ(w.footprint(), before);
}

const char kCashKillMarker[] = "QUORVANE_CASH_KILL";

// The child: a picked-up order paid through the controller, killed once the payment has
// committed and its ticket is about to print.
TEST(OriginalBusinessControllerCashKill, DISABLED_ChildCollectsUntilKilled) {
  ASSERT_FALSE(qgetenv(kCashKillMarker).isEmpty());
  auto file = std::make_shared<QString>();
  CashSetup setup;
  setup.pickedUp = true;
  setup.printAdapter = [file]() -> std::shared_ptr<POSPrintAdapter> { awaitFiscalKill(*file); };
  CashWorld w(nullptr, setup);
  *file = w.journal.world().text(
      QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  awaitBounded(w.controller->cash(w.shown(), OriginalCashInput(0, 5000, 0, std::nullopt, nullptr)));
  FAIL() << "the collection passed its kill point";
}

// After the restart the same order's cash finds the payment the killed terminal committed,
// under the same keys, and writes nothing.
TEST(OriginalBusinessControllerCashKill, AKilledCollectionIsFoundAgainNeverCollectedTwice) {
  QTemporaryDir folder;
  const FiscalKilledChild killed = killFiscalChild(
      QStringLiteral("OriginalBusinessControllerCashKill.DISABLED_ChildCollectsUntilKilled"),
      folder.path(), {{QString::fromLatin1(kCashKillMarker), QStringLiteral("1")}});
  ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
  CashSetup setup;
  setup.adopted = killed.file;
  CashWorld w(nullptr, setup);
  const OriginalBusinessOrderView paid = w.shown();
  ASSERT_TRUE(paid.fields().payment);
  const QString key =
      QStringLiteral("cash-") +
      sha256Hex((w.journal.scope().scopeKey() + QLatin1Char(':') + paid.fields().sourceOperationKey)
                    .toStdString());
  EXPECT_EQ(w.payments(), key);
  const std::string written = w.footprint();
  EXPECT_TRUE(
      awaitBounded(w.controller->cash(paid, OriginalCashInput(0, 5000, 0, std::nullopt, nullptr))));
  EXPECT_EQ(w.footprint(), written);
  EXPECT_EQ(w.journal.world().text(
                QStringLiteral("SELECT COUNT(*) || ' ' || payment_no FROM pos_business_payments")),
            QStringLiteral("1 ") + key + QStringLiteral("-payment"));
}

}  // namespace
}  // namespace pos::test::controller_cash_test
