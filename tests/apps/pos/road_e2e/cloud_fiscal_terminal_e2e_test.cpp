// The cloud fiscal actions of the orders page in the fiscal test terminal, by taps under Xvfb at
// the service double: a completed order's invoice issued afterwards from its detail, and a cloud
// simplified invoice's replacement asked for from its own, each dialog shot at both kiosk sizes
// in English and Spanish.
#include "tests/apps/pos/road_e2e/cloud_service_orders.h"
#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"

namespace pos::road {
namespace {

struct CloudFiscalCase {
  QSize size;
  const char* language;  // as the language list names it
  const char* code;
};

std::string cloudFiscalCaseName(const ::testing::TestParamInfo<CloudFiscalCase>& info) {
  return "At" + std::to_string(info.param.size.width()) + "x" +
         std::to_string(info.param.size.height()) + "_" + info.param.code;
}

class CloudFiscalTerminal : public FiscalTerminalSteps,
                            public ::testing::WithParamInterface<CloudFiscalCase> {
 protected:
  QSize screenSize() const override { return GetParam().size; }

  void shootStep(TerminalScreen& screen, const char* step) {
    shoot(screen, QString::fromLatin1(step) + "-" + QString::fromLatin1(GetParam().code));
  }

  // Every control of the dialog named with `prefix` lies whole inside the window.
  void expectInView(TerminalScreen& screen, const char* prefix, const char* dialog) {
    QTest::qWait(300);  // laid out before its places are read
    const QRect window = windowRect(screen);
    int seen = 0;
    for (const ScreenControl& c : screen.all({QString::fromLatin1(prefix) + "*", dialog})) {
      ++seen;
      EXPECT_TRUE(window.contains(c.rect)) << c.name.toStdString() << " in " << dialog;
    }
    EXPECT_GT(seen, 0) << screen.reportText().toStdString();
  }
};

// A completed order's invoice afterwards, for a final consumer: checked, confirmed, issued once.
TEST_P(CloudFiscalTerminal, ACompletedOrderGetsItsInvoiceFromTheOrderDetail) {
  makeTheManagerASupervisor();
  const qint64 id = service_.seedOrder(completedOrder(9301, QStringLiteral("A9301")));
  ASSERT_EQ(id, 9301);
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(
      pairAndSignInAsSupervisor(screen, QString::fromUtf8(GetParam().language)));

  ASSERT_NO_FATAL_FAILURE(showOrder(screen, QStringLiteral("P-301")));
  AWAIT(screen, "cloud-fiscal-create-order-9301", "order-detail");
  shootStep(screen, "01-order-detail");
  CLICK(screen, "cloud-fiscal-create-order-9301", "order-detail");
  AWAIT(screen, "cloud-fiscal-dialog-check", "cloud-fiscal-create-dialog");
  ASSERT_NO_FATAL_FAILURE(
      expectInView(screen, "cloud-fiscal-dialog-", "cloud-fiscal-create-dialog"));
  shootStep(screen, "02-create-dialog");

  CLICK(screen, "cloud-fiscal-dialog-check", "cloud-fiscal-create-dialog");
  AWAIT(screen, "fiscal-recipient-confirm", "fiscal-recipient-dialog");
  shootStep(screen, "03-recipient");
  CLICK(screen, "fiscal-recipient-confirm", "fiscal-recipient-dialog");
  AWAIT(screen, "cloud-fiscal-dialog-confirm-confirm");
  shootStep(screen, "04-confirmation");
  CLICK(screen, "cloud-fiscal-dialog-confirm-confirm");
  ASSERT_TRUE(screen.await({"cloud-fiscal-dialog-document", "cloud-fiscal-create-dialog"}, 30000))
      << screen.reportText().toStdString() << requestLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      expectInView(screen, "cloud-fiscal-dialog-", "cloud-fiscal-create-dialog"));
  shootStep(screen, "05-issued");
  EXPECT_EQ(service_.cloudFiscalDocumentsIssued(), 1);
  CLICK(screen, "cloud-fiscal-dialog-close", "cloud-fiscal-create-dialog");
  ASSERT_TRUE(screen.awaitGone({"cloud-fiscal-create-dialog"}))
      << screen.reportText().toStdString();
}

// The service's simplified invoice of a paid order replaced by a named invoice: the request with
// its recipient, the service's qualification, the local preparation and the local issue.
TEST_P(CloudFiscalTerminal, ASimplifiedInvoiceIsReplacedFromTheOrderDetail) {
  makeTheManagerASupervisor();
  service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
                              QStringLiteral("fiscal.update"), true);
  // Confirmed now, so that the terminal's trusted time follows the service's claim on the F2.
  service_.setFiscalAuthorizationsConfirmedNow(true);
  service_.setFiscalBusinessCapabilities(
      {"order.create", "order.add_items", "payment.create", "payment.refund", "fiscal.replace"});
  const QString document = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D08");
  ASSERT_EQ(service_.seedOrder(simplifiedInvoiceOrder(9302, QStringLiteral("A9302"), document)),
            9302);
  ASSERT_TRUE(service_.addCloudInvoiceOriginal(document, simplifiedInvoiceOriginal(document)));
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  // The setup's steps are read in English; the dialogs then show in the case's language.
  ASSERT_NO_FATAL_FAILURE(pairAndSignInAsSupervisor(screen, QStringLiteral("English")));
  ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen));
  ASSERT_NO_FATAL_FAILURE(chooseLanguage(screen, QString::fromUtf8(GetParam().language)));

  ASSERT_NO_FATAL_FAILURE(showOrder(screen, QStringLiteral("P-302")));
  const QString action = QStringLiteral("cloud-f3-order-") + document;
  ASSERT_TRUE(screen.await({action, "order-detail"}, 20000)) << screen.reportText().toStdString();
  shootStep(screen, "11-f2-order-detail");
  CLICK(screen, action, "order-detail");
  AWAIT(screen, "cloud-f3-prepare", "cloud-f3-actions");
  ASSERT_NO_FATAL_FAILURE(expectInView(screen, "cloud-f3-", document.toLatin1().constData()));
  shootStep(screen, "12-replacement-new");

  CLICK(screen, "cloud-f3-prepare", "cloud-f3-actions");
  // A replacement is always a named invoice: the fields show at once.
  AWAIT(screen, "fiscal-recipient-name", "fiscal-recipient-dialog");
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-name", "Eventos Garcia S.L."));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-identifier", "B12345674"));
  ASSERT_NO_FATAL_FAILURE(
      enterText(screen, "fiscal-recipient-email", "facturas@eventos-garcia.example.es"));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal-recipient-address", "Calle de Alcala 123"));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal_spain.city", "Madrid"));
  ASSERT_NO_FATAL_FAILURE(enterText(screen, "fiscal_spain.postal", "28009"));
  shootStep(screen, "13-recipient");
  CLICK(screen, "fiscal-recipient-confirm", "fiscal-recipient-dialog");
  ASSERT_TRUE(screen.await({"cloud-f3-qualify", "cloud-f3-actions"}, 30000))
      << screen.reportText().toStdString() << requestLog().toStdString();
  AWAIT(screen, "cloud-f3-recipient", "", "Eventos Garcia S.L.");
  shootStep(screen, "14-replacement-preparing");

  ASSERT_NO_FATAL_FAILURE(
      replacementStep(screen, "cloud-f3-qualify", "cloud-f3-confirm-action", "cloud-f3-local"));
  AWAIT(screen, "cloud-f3-qualified");
  shootStep(screen, "15-replacement-qualified");
  ASSERT_NO_FATAL_FAILURE(
      replacementStep(screen, "cloud-f3-local", "cloud-f3-confirm-action", "cloud-f3-issue"));
  shootStep(screen, "16-replacement-prepared");
  ASSERT_NO_FATAL_FAILURE(
      replacementStep(screen, "cloud-f3-issue", "cloud-f3-confirm-issue", "cloud-f3-sync"));
  AWAIT(screen, "cloud-f3-issued");
  ASSERT_NO_FATAL_FAILURE(expectInView(screen, "cloud-f3-", document.toLatin1().constData()));
  shootStep(screen, "17-replacement-issued");
  EXPECT_EQ(service_.actedCount(QStringLiteral("/v2/pos/fiscal-documents/") + document +
                                "/replacement-sources/qualify"),
            1)
      << requestLog().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, CloudFiscalTerminal,
                         ::testing::Values(CloudFiscalCase{QSize(1280, 720), "English", "en"},
                                           CloudFiscalCase{QSize(1920, 1080), "English", "en"},
                                           CloudFiscalCase{QSize(1280, 720), "Español", "es"},
                                           CloudFiscalCase{QSize(1920, 1080), "Español", "es"}),
                         cloudFiscalCaseName);

}  // namespace
}  // namespace pos::road
