// The runtime's fiscal prints over a real file with the fiscal core double: a cash sale, its
// F2 replaced by an F3 and refunded after it (R5 and its negative F3 mirror), printed on network
// printers on 127.0.0.1 through the real print adapter, the bytes read back by the independent
// ESC/POS decoder. Every check the coordinator awaits is the runtime's own, reading through the
// transaction it is handed; a hang fails the bounded wait.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/application/original_fiscal_print_operations.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/fiscal/application/local_fiscal_print_coordinator.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/printing/fiscal_print_test_support.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tests/support/prepayment_rounding_application_fixture.h"

namespace pos::test::runtime_fiscal_print_test {
namespace {

const QString kPermission =
    QStringLiteral("PosStateError: Current original fiscal print permission required");
const QString kR5 = QStringLiteral("01JAQZ0000000000000000RF01");
const QString kMirror = QStringLiteral("01JAQZ0000000000000000NF01");
const QString kF1 = QStringLiteral("01JAQZ0000000000000000SA02");
const QString kR1 = QStringLiteral("01JAQZ0000000000000000RF02");

// The real adapter; `onSend` runs as each job starts sending.
class HookedAdapter : public ForwardingPrintAdapter {
 public:
  using ForwardingPrintAdapter::ForwardingPrintAdapter;

  QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) override {
    auto preparing = ForwardingPrintAdapter::preparePrintJob(std::move(task));
    std::unique_ptr<POSPreparedPrintJob> job = co_await preparing;
    std::unique_ptr<POSPreparedPrintJob> hooked = std::make_unique<Job>(this, std::move(job));
    co_return hooked;
  }

  std::function<void()> onSend;
  int sends = 0;

 private:
  class Job : public POSPreparedPrintJob {
   public:
    Job(HookedAdapter* owner, std::unique_ptr<POSPreparedPrintJob> real)
        : owner_(owner), real_(std::move(real)) {}
    QCoro::Task<void> open() override { return real_->open(); }
    QCoro::Task<void> send() override {
      ++owner_->sends;
      if (owner_->onSend) owner_->onSend();
      return real_->send();
    }
    QCoro::Task<void> close() override { return real_->close(); }

   private:
    HookedAdapter* owner_;
    std::unique_ptr<POSPreparedPrintJob> real_;
  };
};

// The sale of the refund world, bound to the runtime's scope.
struct RefundSale : CashRefundWorld {
  RefundSale() : CashRefundWorld(0, originalRuntimeScope()) {}
};

// An order of the runtime's scope paid exactly by its advance, completed, and its prepayment
// rounding applied (its control row as `control` leaves it): a zero-total credit note as its
// final ticket.
template <RoundingApplicationShape::Control control = RoundingApplicationShape::Control::succeeded>
struct RoundedSaleOf : FinalWorld {
  RoundedSaleOf()
      : FinalWorld(finalMenus(1), {{.amount = 1000}}, true,
                   BusinessJournalFixture::roundingProtocols(), originalRuntimeScope(),
                   [](FiscalTestGrant& grant) {
                     // A printed receipt names the issuer's country.
                     grant.issuerAddressSnapshot["country_code"] = "ES";
                   }) {
    RoundingApplicationShape shape;
    shape.printable = true;
    shape.control = control;
    parts = applyTestRounding(f, createKey(), QStringLiteral("op-complete"), shape);
  }

  std::optional<AppliedRoundingParts> parts;
};
using RoundedSale = RoundedSaleOf<>;

// The sale, a runtime of the scripted session over its file, printers A (5) and B (6) on
// loopback, the terminal paired to the runtime's printer scope with a complete route cache of
// the installation's generation.
template <class Sale>
struct PrintRuntimeOver {
  PrintRuntimeOver() {
    factory.session.grant(QStringLiteral("fiscal.update"));
    const QString base = sale.f.scope().serverOrigin();
    home.pair(base, kRuntimeRestaurantId, kRuntimeTerminalId);
    home.identity->unsupported = false;
    home.identity->identity =
        NativeFiscalIdentity{sale.f.scope().installationGeneration(), "confirmed"};
    savePrinters({networkPrinter("5", printerA.port()), networkPrinter("6", printerB.port())});
    NetworkESCPOSPrintAdapter::Options options;
    options.preferences = home.prefs;
    options.printService = io.printService;
    real = std::make_unique<NetworkESCPOSPrintAdapter>(options);
    adapter = std::make_shared<HookedAdapter>(*real);
    runtime = make();
  }

  std::shared_ptr<OriginalBusinessRuntime> make(bool withPreferences = true) {
    OriginalBusinessRuntimeParts parts = factory.parts();
    std::shared_ptr<POSPrintAdapter> shared = adapter;
    parts.printAdapter = [shared] { return shared; };
    if (withPreferences) parts.printerPreferences = home.prefs;
    parts.printerBaseUrl = sale.f.scope().serverOrigin();
    return factory.make({}, parts);
  }
  POSPrinterSettingsScope printerScope() const {
    return {sale.f.scope().serverOrigin(), kRuntimeRestaurantId, kRuntimeTerminalId};
  }
  void savePrinters(const QList<NetworkESCPOSPrinterProfile>& printers) {
    home.save(settingsOf(printers));
  }
  void routes(const std::vector<std::pair<const char*, int>>& routes) {
    saveFiscalReceiptRoutes(home, printerScope(), routes);
  }
  // The sale replaced for a guest and one unit refunded after it: F3, R5 and the mirror.
  void replaceAndRefund() {
    sale.replace();
    sale.refundPair(sale.refund("1", sale.unit()));
  }
  // Another order O-2 paid in cash by a guest (F1) and one unit of it refunded (R1 by
  // differences).
  void guestSaleAndRefund() {
    const MutationOrder other = sale.f.createOrder(JournalOrderShape::numbered("O-2"));
    sale.step();
    collectGuestCash(sale.f, other, kF1);
    sale.step();
    sale.f.refundCash("P-2", sale.refund("2", replacementSaleUnit(sale.f, kF1)));
  }

  QList<LocalFiscalPrintView> prints(const QString& orderNo = QStringLiteral("O-1")) {
    return awaitBounded(runtime->readFiscalPrints(orderNo));
  }
  // The print of the key on either order.
  LocalFiscalPrintView view(const QString& key) {
    for (const LocalFiscalPrintView& print : prints() + prints(QStringLiteral("O-2")))
      if (print.operationKey == key) return print;
    ADD_FAILURE() << "no print of " << key.toStdString();
    return {};
  }
  void automatic(const QString& key) { awaitBounded(runtime->automaticFiscalPrint(key)); }
  QString outcome(const TestFunction<void()>& call) { return repositoryOutcome(call); }
  QString intent(const QString& key) {
    return sale.f.world().text(
        QStringLiteral("SELECT state || ' ' || coalesce(attempt_key, 'null') FROM "
                       "pos_fiscal_print_intents WHERE operation_key = ?"),
        {key});
  }

  Sale sale;
  OriginalBusinessRuntimeFactory factory{sale.f};
  PrinterHome home;
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
  RecordingPrinter printerA;
  RecordingPrinter printerB;
  std::unique_ptr<NetworkESCPOSPrintAdapter> real;
  std::shared_ptr<HookedAdapter> adapter;
  std::shared_ptr<OriginalBusinessRuntime> runtime;
};

using PrintRuntimeWorld = PrintRuntimeOver<RefundSale>;

std::optional<QString> lastTicket(RecordingPrinter& printer, int jobs) {
  if (!printer.waitForClosed(jobs) || printer.jobs().size() < jobs) return QString();
  return decodedTicket(printer.jobs().last(), 80);
}

// Each record kind prints by itself only as its act allows, and each ticket is its receipt.
TEST(OriginalRuntimeFiscalPrint, EachRecordPrintsAutomaticallyAsItsKindAllows) {
  PrintRuntimeWorld w;
  w.routes({{"5", 1}});
  w.replaceAndRefund();
  w.guestSaleAndRefund();
  struct Case {
    const char* name;
    QString key;
    const char* issue;
    const char* heading;  // none: nothing printed
  };
  const Case cases[] = {
      {"the sale's F2", kReplacementSaleF2, "inspect_paper", "Factura simplificada (F2)"},
      {"a guest's F1", kF1, "inspect_paper", "Factura completa (F1)"},
      {"its refund's R1 by differences", kR1, "inspect_paper", "Factura rectificativa (R1)"},
      {"a positive F3", kRefundPairF3, "print_needs_review", nullptr},
      {"the refund's R5", kR5, "inspect_paper", "Factura rectificativa (R5)"},
      {"the refund's negative F3 mirror", kMirror, "inspect_paper",
       "Factura completa en sustitución"},
      // Only read: the view without an issue of its own.
      {"the F2 again, already attempted", kReplacementSaleF2, "", nullptr},
  };
  int printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = w.adapter->sends;
    w.automatic(c.key);
    EXPECT_EQ(w.view(c.key).issue, c.issue);
    if (!c.heading) {
      EXPECT_EQ(w.adapter->sends, before);
      continue;
    }
    ASSERT_EQ(w.adapter->sends, before + 1);
    const std::optional<QString> text = lastTicket(w.printerA, ++printed);
    if (!text) GTEST_SKIP() << "the ESC/POS decoder is not installed";
    EXPECT_TRUE(text->contains(QString::fromUtf8(c.heading))) << text->toStdString();
  }
  EXPECT_EQ(w.intent(kRefundPairF3), "queued null");
  // The order's tickets: the payment's, its refund's, the replacement and the own mirror.
  QStringList keys;
  for (const LocalFiscalPrintView& print : w.prints()) keys.append(print.operationKey);
  EXPECT_EQ(keys, (QStringList{kReplacementSaleF2, kR5, kRefundPairF3, kMirror}));
}

// The rounding's zero credit note prints by itself as the order's final ticket, and only while
// its source still proves itself.
TEST(OriginalRuntimeFiscalPrint, TheRoundingsCreditNotePrintsAutomatically) {
  {
    PrintRuntimeOver<RoundedSale> w;
    w.routes({{"5", 1}});
    w.automatic(kRoundingFiscalKey);
    EXPECT_EQ(w.view(kRoundingFiscalKey).issue, "inspect_paper");
    ASSERT_EQ(w.adapter->sends, 1);
    // Prepared again by the rounding's own preparer, never as an ordinary record.
    EXPECT_EQ(
        w.sale.f.world().core->callsOf(FiscalCoreOp::preparePrepaymentRoundingOriginalPrint).size(),
        1u);
    const std::optional<QString> text = lastTicket(w.printerA, 1);
    if (!text) GTEST_SKIP() << "the ESC/POS decoder is not installed";
    EXPECT_TRUE(text->contains(QStringLiteral("Factura rectificativa (R4)")))
        << text->toStdString();
    EXPECT_TRUE(text->contains(QStringLiteral("Redondeo de impuestos"))) << text->toStdString();
  }
  {
    // A rounding whose control never succeeded proves no committed source: nothing is sent and
    // the ticket's own read says why.
    PrintRuntimeOver<RoundedSaleOf<RoundingApplicationShape::Control::uncertain>> w;
    w.routes({{"5", 1}});
    w.automatic(kRoundingFiscalKey);
    EXPECT_EQ(w.adapter->sends, 0);
    EXPECT_TRUE(w.printerA.jobs().isEmpty());
    const QString refused = w.outcome([&] { w.view(kRoundingFiscalKey); });
    EXPECT_TRUE(
        refused.endsWith(QStringLiteral(": Original rounding control requires exact recovery")))
        << refused.toStdString();
  }
}

// What the order offers depends on who reads it: a refund of another employee adds no mirror,
// without "fiscal.update" no replacement, and neither "bill.checkout" nor "payment.refund"
// reads nothing.
TEST(OriginalRuntimeFiscalPrint, TheOrdersTicketsFollowTheReadersPermissions) {
  PrintRuntimeWorld w;
  w.routes({{"5", 1}});
  w.replaceAndRefund();
  const auto keysOf = [](const QList<LocalFiscalPrintView>& views) {
    QStringList keys;
    for (const LocalFiscalPrintView& print : views) keys.append(print.operationKey);
    return keys;
  };
  w.factory.session.revoke(QStringLiteral("fiscal.update"));
  EXPECT_EQ(keysOf(w.prints()), (QStringList{kReplacementSaleF2, kR5, kMirror}));
  w.factory.session.revoke(QStringLiteral("payment.refund"));
  EXPECT_EQ(keysOf(w.prints()), (QStringList{kReplacementSaleF2, kR5}));
  w.factory.session.revoke(QStringLiteral("bill.checkout"));
  EXPECT_EQ(w.outcome([&] { w.prints(); }), kPermission);
  EXPECT_EQ(w.outcome([&] { awaitBounded(w.runtime->fiscalPrintProfiles()); }), kPermission);
  w.factory.session.grant(QStringLiteral("payment.refund"));
  w.sale.f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET staff_no = 'S999'"));
  EXPECT_EQ(keysOf(w.prints()), (QStringList{kReplacementSaleF2, kR5}));
  EXPECT_EQ(w.outcome([&] { awaitBounded(w.runtime->readFiscalPrints("O 1")); }),
            "PosStateError: Invalid local fiscal reference");
}

// Two rounding adjustments for one order cannot both be its final ticket.
TEST(OriginalRuntimeFiscalPrint, TwoRoundingSourcesOfAnOrderRequireRecovery) {
  PrintRuntimeWorld w;
  for (const char* key : {"op-round-1", "op-round-2"}) {
    w.sale.f.append(
        JournalAppend("prepayment.apply", key,
                      Json{{"order_no", "O-1"}, {"kind", "prepayment_rounding_adjustment"}}));
  }
  EXPECT_EQ(w.outcome([&] { w.prints(); }),
            "PosStateError: Multiple final rounding print sources require recovery");
  w.factory.session.revoke(QStringLiteral("bill.checkout"));
  EXPECT_EQ(w.prints().size(), 1);
}

// The order's rounding is found through the locator exactly as the plain query over the scope's
// settlements finds it, whichever employee recorded it.
TEST(OriginalRuntimeFiscalPrint, TheOrdersRoundingIsFoundAsThePlainQueryFindsIt) {
  PrintRuntimeOver<RoundedSale> w;
  const auto keysOf = [](const QList<LocalFiscalPrintView>& views) {
    QStringList keys;
    for (const LocalFiscalPrintView& print : views) keys.append(print.operationKey);
    return keys;
  };
  EXPECT_TRUE(keysOf(w.prints()).contains(kRoundingFiscalKey));

  // Settlements of odd shapes beside it, recorded by two employees and in another scope.
  BusinessJournalFixture& f = w.sale.f;
  const QString scopeKey = f.scope().scopeKey();
  qint64 sequence = 5000;
  const auto row = [&](const char* type, const char* staff, const QByteArray& body,
                       const QString& scope) {
    ++sequence;
    f.world().sql(
        QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                       "operation_sequence, operation_type, staff_no, request_fingerprint, "
                       "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, ?, 'x', "
                       "CAST(? AS TEXT), 1)"),
        {scope, QStringLiteral("op-odd-%1").arg(sequence), sequence, QString::fromLatin1(type),
         QString::fromLatin1(staff), body});
  };
  const char* apply = "prepayment.apply";
  const QString other = QStringLiteral("other-scope");
  row(apply, "S002", R"({"facts":{"order_no":"O-7","kind":"prepayment_rounding_adjustment"}})",
      scopeKey);
  row(apply, "S001", R"({"facts":{"order_no":"O-7","kind":"final_settlement"}})", scopeKey);
  row(apply, "S001", R"({"facts":{"order_no":"O-7"},"kind":"prepayment_rounding_adjustment"})",
      scopeKey);
  row(apply, "S001",
      R"({"facts":{"order_no":"O-9","order_no":"O-8","kind":"prepayment_rounding_adjustment"}})",
      scopeKey);
  row(apply, "S001", R"({"facts":{"order_no":7,"kind":"prepayment_rounding_adjustment"}})",
      scopeKey);
  row(apply, "S001", R"({"facts":{"order_no":"O-7","kind":"prepayment_rounding_adjustment"})",
      scopeKey);
  row(apply, "S002", R"({"facts":{"order_no":"O-7","kind":"prepayment_rounding_adjustment"}})",
      other);
  row("order.create", "S001",
      R"({"facts":{"order_no":"O-8","kind":"prepayment_rounding_adjustment"}})", scopeKey);
  row(apply, "S001", R"({"facts":{"order_no":"O-8","kind":"prepayment_rounding_adjustment"}})",
      scopeKey);
  row(apply, "S002", R"({"facts":{"order_no":"O-8","kind":"prepayment_rounding_adjustment"}})",
      scopeKey);
  struct Lookup {
    const char* orderNo;
    size_t rows;
  };
  const Lookup lookups[] = {{"O-1", 1}, {"O-7", 1}, {"O-8", 2}, {"O-9", 1}, {"7", 0}};
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.orderNo);
    const OriginalOperationLookup rounding =
        originalOrderRoundingLookup(QString::fromLatin1(lookup.orderNo));
    const auto [located, plain] = awaitBounded(f.world().database->run([&](PosSqlConnection& c) {
      return std::make_pair(locateOriginalOperations(c, scopeKey, rounding),
                            selectOriginalOperationsBySql(c, scopeKey, rounding));
    }));
    EXPECT_EQ(plain.size(), lookup.rows);
    EXPECT_EQ(located, plain);
  }
  // The colleague's settlement counts: O-8 has two, which no read of its tickets passes.
  EXPECT_EQ(w.outcome([&] { w.prints(QStringLiteral("O-8")); }),
            "PosStateError: Multiple final rounding print sources require recovery");
}

// The operator prints, inspects and copies; the inspection is checked before anything is written.
TEST(OriginalRuntimeFiscalPrint, TheOperatorsInspectionAndCopyTargets) {
  PrintRuntimeWorld w;
  w.savePrinters({networkPrinter("5", w.printerA.port()), networkPrinter("6", w.printerB.port()),
                  [] {
                    NetworkESCPOSPrinterProfile narrow = networkPrinter("7", 9);
                    narrow.paperWidth = POSPrinterPaperWidth::mm58;
                    return narrow;
                  }(),
                  [] {
                    NetworkESCPOSPrinterProfile off = networkPrinter("8", 9);
                    off.enabled = false;
                    return off;
                  }()});
  w.routes({{"5", 1}, {"6", 1}});
  EXPECT_EQ(profileIds(awaitBounded(w.runtime->fiscalPrintProfiles())), (QStringList{"5", "6"}));

  const LocalFiscalPrintView queued = w.view(kReplacementSaleF2);
  EXPECT_EQ(w.outcome([&] { originalFiscalPrintResolution(queued, {}); }),
            "PosStateError: Current original paper result must be inspected");
  const LocalFiscalPrintView sent = awaitBounded(
      w.runtime->printFiscalOriginal(kReplacementSaleF2, QStringLiteral("pos-print-1")));
  EXPECT_EQ(sent.issue, "inspect_paper");
  EXPECT_EQ(w.view(kReplacementSaleF2).issue, "inspect_paper");
  const QString every =
      QStringLiteral("PosStateError: Every original printer copy must be inspected");
  struct Case {
    std::vector<int> confirmed;
    const char* outcome;  // none: all printed as given
    bool all;
  };
  const Case cases[] = {
      {{0, 0}, "refused", false},
      {{2}, "refused", false},
      {{0}, nullptr, false},
      {{1, 0}, nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.outcome) {
      EXPECT_EQ(w.outcome([&] { originalFiscalPrintResolution(sent, c.confirmed); }), every);
    } else {
      EXPECT_EQ(originalFiscalPrintResolution(sent, c.confirmed).allPrinted, c.all);
    }
  }
  EXPECT_EQ(w.intent(kReplacementSaleF2), "unknown pos-print-1");
  const OriginalFiscalPrintResolution all = originalFiscalPrintResolution(sent, {1, 0});
  const LocalFiscalPrintView printed = awaitBounded(w.runtime->resolveFiscalPrint(
      all.fiscalOperationKey, all.allPrinted, QStringLiteral("pos-inspect-1"), all.attemptKey,
      all.confirmedTargets));
  EXPECT_EQ(printed.state, "printed");

  EXPECT_EQ(w.outcome([&] {
    awaitBounded(w.runtime->reprintFiscalOriginal(kReplacementSaleF2, QStringLiteral("pos-print-1"),
                                                  QStringLiteral("7"), QStringLiteral("copy-1")));
  }),
            "PosStateError: Current exact enabled 80mm copy target is required");
  const LocalFiscalPrintView copy = awaitBounded(
      w.runtime->reprintFiscalOriginal(kReplacementSaleF2, QStringLiteral("pos-print-1"),
                                       QStringLiteral("5"), QStringLiteral("copy-2")));
  EXPECT_TRUE(copy.hasCopy);
  if (const auto text = lastTicket(w.printerA, 2)) {
    EXPECT_TRUE(text->contains(QStringLiteral("|COPIA|"))) << text->toStdString();
  }

  // Settings saved for another pairing are not this terminal's.
  w.home.pair(QStringLiteral("https://other.example.test"), kRuntimeRestaurantId,
              kRuntimeTerminalId);
  w.savePrinters({networkPrinter("5", w.printerA.port())});
  EXPECT_EQ(w.outcome([&] { awaitBounded(w.runtime->fiscalPrintProfiles()); }),
            "PosStateError: Printer pairing changed");
}

// An automatic print never fails its act: without printers, without routes, or with the session
// gone between the first and the second copy, it leaves the record to review.
TEST(OriginalRuntimeFiscalPrint, AFailedAutomaticPrintLeavesTheRecordToReview) {
  {
    PrintRuntimeWorld w;
    w.routes({{"5", 1}});
    // No printer settings store: the coordinator cannot even be built.
    const auto bare = w.make(false);
    EXPECT_EQ(w.outcome([&] { awaitBounded(bare->automaticFiscalPrint(kReplacementSaleF2)); }),
              "ok");
    EXPECT_EQ(w.outcome([&] { awaitBounded(bare->readFiscalPrints("O-1")); }),
              "PosArgumentError: Fiscal print coordinator requires its parts");
    EXPECT_EQ(w.adapter->sends, 0);
    EXPECT_EQ(w.intent(kReplacementSaleF2), "queued null");
  }
  {
    PrintRuntimeWorld w;
    w.automatic(kReplacementSaleF2);
    EXPECT_EQ(w.view(kReplacementSaleF2).issue, "print_needs_review");
    EXPECT_EQ(w.intent(kReplacementSaleF2), "queued null");
  }
  {
    PrintRuntimeWorld w;
    w.routes({{"5", 1}, {"6", 1}});
    w.adapter->onSend = [&w] { w.factory.session.revoke(QStringLiteral("order.read")); };
    w.automatic(kReplacementSaleF2);
    // The first copy went out; nothing after the guard failed, and the intent stays as sent.
    EXPECT_EQ(w.adapter->sends, 1);
    EXPECT_EQ(w.intent(kReplacementSaleF2), "sending fiscal-print-" + kReplacementSaleF2);
    w.adapter->onSend = {};
    w.factory.session.grant(QStringLiteral("order.read"));
    const LocalFiscalPrintView found = w.view(kReplacementSaleF2);
    EXPECT_EQ(found.state, "unknown");
    EXPECT_EQ(found.issue, "print_needs_review");
    EXPECT_TRUE(w.printerB.jobs().isEmpty());
  }
}

// A record changed while its first copy is sent stops the run before the second copy.
TEST(OriginalRuntimeFiscalPrint, ARecordChangedUnderARunningPrintStopsIt) {
  PrintRuntimeWorld w;
  w.routes({{"5", 1}, {"6", 1}});
  w.adapter->onSend = [&w] {
    w.sale.f.world().sql(
        QStringLiteral("UPDATE pos_fiscal_records SET invoice_number = invoice_number || 'X' "
                       "WHERE operation_key = ?"),
        {kReplacementSaleF2});
  };
  const QString outcome = w.outcome([&] {
    awaitBounded(w.runtime->printFiscalOriginal(kReplacementSaleF2, QStringLiteral("pos-print-1")));
  });
  EXPECT_EQ(outcome, "PosStateError: Original fiscal record has another durable identity");
  EXPECT_EQ(w.adapter->sends, 1);
  EXPECT_TRUE(w.printerB.jobs().isEmpty());
}

}  // namespace
}  // namespace pos::test::runtime_fiscal_print_test

namespace pos::test::runtime_fiscal_print_test {
namespace {

// The order's part of the dialog's context, and the one ticket a command names.
TEST(OriginalFiscalPrintOperations, AViewIsInContextOnlyForAPaidTakeawayInEuroOfItsScope) {
  struct Case {
    const char* name;
    TestFunction<void(OriginalBusinessOrderViewFields&)> change;
    bool inContext;
  };
  const Case cases[] = {
      {"a paid takeaway in EUR", [](OriginalBusinessOrderViewFields&) {}, true},
      {"a cash payment without a paid amount",
       [](OriginalBusinessOrderViewFields& f) {
         f.paidMinor = 0;
         f.payment = POSBusinessPayment{};
       },
       true},
      {"dine in", [](OriginalBusinessOrderViewFields& f) { f.orderType = "dine_in"; }, false},
      {"another currency", [](OriginalBusinessOrderViewFields& f) { f.currency = "USD"; }, false},
      {"no cash payment and nothing paid",
       [](OriginalBusinessOrderViewFields& f) { f.paidMinor = 0; }, false},
  };
  const LocalFiscalScope scope = originalRuntimeScope();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalBusinessOrderViewFields fields(scope);
    fields.orderNo = QStringLiteral("O-1");
    fields.orderType = QStringLiteral("takeaway");
    fields.currency = QStringLiteral("EUR");
    fields.paidMinor = 1;
    c.change(fields);
    const OriginalBusinessOrderView view(fields, Json::object());
    EXPECT_EQ(isOriginalFiscalPrintOrder(view, scope.scopeKey()), c.inContext);
    EXPECT_FALSE(isOriginalFiscalPrintOrder(view, QString(64, QLatin1Char('0'))));
  }

  LocalFiscalPrintView sale;
  sale.operationKey = kReplacementSaleF2;
  LocalFiscalPrintView refund;
  refund.operationKey = kR5;
  const QString ticket =
      QStringLiteral("PosStateError: Exact original order fiscal ticket required");
  EXPECT_EQ(repositoryOutcome([&] { requireOriginalFiscalTicket({sale, refund}, kR5); }), "ok");
  EXPECT_EQ(repositoryOutcome([&] { requireOriginalFiscalTicket({sale}, kR5); }), ticket);
  EXPECT_EQ(repositoryOutcome([&] { requireOriginalFiscalTicket({refund, refund}, kR5); }), ticket);
}

}  // namespace
}  // namespace pos::test::runtime_fiscal_print_test
