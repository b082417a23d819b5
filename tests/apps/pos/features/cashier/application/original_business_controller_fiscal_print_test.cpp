// The workspace's fiscal print dialog through the controller: a cash sale of the terminal's own
// acts on a real file with the fiscal core double, the runtime of the controller's source
// printing through the real adapter on a network printer on 127.0.0.1. The dialog's view and
// generation decide whether anything reads or prints, one command at a time, and every failure
// reaches the dialog while the workspace keeps its state.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/application/original_fiscal_print_operations.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "tests/apps/pos/features/cashier/application/fiscal_print_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/apps/pos/shared/printing/fiscal_print_test_support.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/original_business/original_business_controller_world.h"

namespace pos::test::controller_fiscal_print_test {
namespace {

const QString kContext = QStringLiteral("PosStateError: Original fiscal print context changed");
const QString kTicket =
    QStringLiteral("PosStateError: Exact original order fiscal ticket required");

// Only the shown, unchanged view of a paid takeaway in EUR, under the dialog's own generation,
// reads anything; every other one fails before and after the runtime's read.
TEST(OriginalBusinessControllerFiscalPrint, OnlyTheShownPaidOrderOfTheGenerationIsInContext) {
  PrintControllerWorld w;
  const OriginalBusinessOrderView shown = w.shown();
  ASSERT_TRUE(shown.fields().payment.has_value());
  using Edit = std::function<void(OriginalBusinessOrderViewFields&)>;
  struct Case {
    const char* name;
    Edit edit;
    qint64 generationOffset;
    bool inContext;
  };
  const Case cases[] = {
      {"the shown view", [](auto&) {}, 0, true},
      {"an older generation", [](auto&) {}, -1, false},
      {"dine-in", [](auto& f) { f.orderType = QStringLiteral("dine_in"); }, 0, false},
      {"another currency", [](auto& f) { f.currency = QStringLiteral("USD"); }, 0, false},
      {"nothing taken",
       [](auto& f) {
         f.payment.reset();
         f.paidMinor = 0;
       },
       0, false},
      {"another revision", [](auto& f) { f.revision = f.revision.value_or(0) + 1; }, 0, false},
      {"another content", [](auto& f) { f.contentSha256 = QStringLiteral("x"); }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OriginalBusinessOrderView view = changedView(shown, c.edit);
    const qint64 generation = w.generation() + c.generationOffset;
    EXPECT_EQ(w.controller->isFiscalPrintContextCurrent(view, generation), c.inContext);
    const QString read = w.outcome([&] {
      const QList<LocalFiscalPrintView> prints =
          awaitBounded(w.controller->readFiscalPrints(view, generation));
      ASSERT_EQ(prints.size(), 1);
      EXPECT_EQ(prints.front().operationKey, kReplacementSaleF2);
    });
    EXPECT_EQ(read, c.inContext ? QStringLiteral("ok") : kContext);
    const QString profiles = w.outcome([&] {
      EXPECT_EQ(profileIds(awaitBounded(w.controller->fiscalPrintProfiles(view, generation))),
                QStringList{"5"});
    });
    EXPECT_EQ(profiles, c.inContext ? QStringLiteral("ok") : kContext);
  }
  // Without either print permission the runtime refuses, and the dialog is told why.
  w.revoke(QStringLiteral("bill.checkout"));
  w.revoke(QStringLiteral("payment.refund"));
  EXPECT_EQ(w.outcome([&] { awaitBounded(w.controller->readFiscalPrints(shown, w.generation())); }),
            "PosStateError: Current original fiscal print permission required");
  EXPECT_TRUE(w.busyShown.empty());
}

// A command prints only the order's own ticket, busy while it runs and alone; its failures reach
// the dialog, the busy flag cleared and the workspace's failure untouched.
TEST(OriginalBusinessControllerFiscalPrint, ACommandPrintsTheOrdersTicketAloneAndRethrows) {
  PrintControllerWorld w;
  const OriginalBusinessOrderView view = w.shown();
  const qint64 generation = w.generation();
  const std::optional<OriginalBusinessFailure> failure = w.state().failure;

  // Not among the order's prints: refused before busy is ever set, nothing written.
  EXPECT_EQ(w.outcome([&] {
    awaitBounded(w.controller->printFiscalOriginal(view, generation, kRefundOtherSaleF2));
  }),
            kTicket);
  EXPECT_TRUE(w.busyShown.empty());
  EXPECT_EQ(w.intent(), "queued null");

  // The queued print has no attempt to inspect yet.
  const LocalFiscalPrintView queued =
      awaitBounded(w.controller->readFiscalPrints(view, generation)).front();
  EXPECT_EQ(w.outcome([&] {
    awaitBounded(w.controller->resolveFiscalPrint(view, generation, queued, {0}));
  }),
            "PosStateError: Current original paper result must be inspected");
  EXPECT_EQ(w.busyShown, (std::vector<bool>{true, false}));
  EXPECT_FALSE(w.state().busy);
  EXPECT_EQ(w.state().failure, failure);

  // The first print; while it runs the dialog's next command is refused.
  std::optional<QCoro::Task<LocalFiscalPrintView>> second;
  QObject::connect(
      w.controller.get(), &OriginalBusinessController::changed, w.controller.get(), [&] {
        if (w.state().busy && !second)
          second = w.controller->printFiscalOriginal(view, generation, kReplacementSaleF2);
      });
  w.busyShown.clear();
  const LocalFiscalPrintView sent =
      awaitBounded(w.controller->printFiscalOriginal(view, generation, kReplacementSaleF2));
  ASSERT_TRUE(second);
  EXPECT_EQ(w.outcome([&] { awaitBounded(std::move(*second)); }), kContext);
  EXPECT_EQ(w.busyShown, (std::vector<bool>{true, false}));
  EXPECT_EQ(sent.issue, "inspect_paper");
  ASSERT_TRUE(sent.attemptKey.has_value());
  EXPECT_TRUE(sent.attemptKey->startsWith(QStringLiteral("pos-original-fiscal-print-")))
      << sent.attemptKey->toStdString();
  EXPECT_EQ(w.intent(), "unknown " + *sent.attemptKey);
  ASSERT_TRUE(w.printer.waitForClosed(1));
  ASSERT_EQ(w.printer.jobs().size(), 1);
  const std::optional<QString> text = decodedTicket(w.printer.jobs().last(), 80);
  if (text) {
    EXPECT_TRUE(text->contains(QStringLiteral("Factura simplificada (F2)"))) << text->toStdString();
  }

  // An inspection naming a copy twice, or one the attempt never had, writes nothing.
  for (const std::vector<int>& confirmed : {std::vector<int>{0, 0}, std::vector<int>{1}}) {
    EXPECT_EQ(w.outcome([&] {
      awaitBounded(w.controller->resolveFiscalPrint(view, generation, sent, confirmed));
    }),
              "PosStateError: Every original printer copy must be inspected");
    EXPECT_EQ(w.intent(), "unknown " + *sent.attemptKey);
  }
  // Every copy confirmed: printed.
  const LocalFiscalPrintView printed =
      awaitBounded(w.controller->resolveFiscalPrint(view, generation, sent, {0}));
  EXPECT_EQ(printed.state, "printed");
  EXPECT_FALSE(w.state().busy);
  EXPECT_EQ(w.state().failure, failure);

  // A copy on a printer that is not a profile of the terminal fails in the runtime.
  EXPECT_EQ(w.outcome([&] {
    awaitBounded(w.controller->reprintFiscalOriginal(view, generation, kReplacementSaleF2,
                                                     *sent.attemptKey, QStringLiteral("9"),
                                                     QStringLiteral("copy-1")));
  }),
            "PosStateError: Current exact enabled 80mm copy target is required");
  EXPECT_FALSE(w.state().busy);
}

}  // namespace
}  // namespace pos::test::controller_fiscal_print_test
