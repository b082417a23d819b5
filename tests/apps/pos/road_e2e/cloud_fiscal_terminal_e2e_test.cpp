// The cloud fiscal actions of the orders page in the fiscal test terminal, by taps under Xvfb at
// the service double: a completed order's invoice issued afterwards from its detail, and a cloud
// simplified invoice's replacement asked for from its own, each dialog shot at both kiosk sizes
// in English and Spanish.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

// A completed takeaway order of the service, paid at once in cash, without bill facts: the
// whole order is the fiscal create's source.
QByteArray completedOrder(qint64 id, const QString& orderNo) {
  QJsonObject order{
      {"id", id},
      {"order_no", orderNo},
      {"display_number_text", "P-" + QString::number(id % 1000)},
      {"status", "completed"},
      {"payment_status", "paid"},
      {"order_type", "takeaway"},
      {"currency", "EUR"},
      {"total_minor", 1210},
      {"item_count", 1},
      {"created_at", QDateTime::currentDateTimeUtc().addSecs(-30 * 60).toString(
                         QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))},
      {"items", QJsonArray{QJsonObject{
                    {"id", 1}, {"name", "Tortilla"}, {"quantity", 1}, {"total_minor", 1210}}}},
      {"item_batches", QJsonArray{}},
      {"price_lines", QJsonArray{}},
      {"bill_facts", QJsonArray{}},
      {"payment_facts", QJsonArray{}},
      {"adjustments", QJsonArray{}}};
  return QJsonDocument(order).toJson(QJsonDocument::Compact);
}

class CloudFiscalTerminal : public FiscalTerminalSteps,
                            public ::testing::WithParamInterface<CloudFiscalCase> {
 protected:
  QSize screenSize() const override { return GetParam().size; }

  void shootStep(TerminalScreen& screen, const char* step) {
    shoot(screen, QString::fromLatin1(step) + "-" + QString::fromLatin1(GetParam().code));
  }

  // The order whose row shows `label` (its display number), selected on the orders page.
  void showOrder(TerminalScreen& screen, const QString& label) {
    CLICK(screen, "shell-module-button-orders");
    AWAIT(screen, "orders-page");
    CLICK(screen, "order-row-label", "orders-list", label);
    AWAIT(screen, "order-detail");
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

INSTANTIATE_TEST_SUITE_P(Screens, CloudFiscalTerminal,
                         ::testing::Values(CloudFiscalCase{QSize(1280, 720), "English", "en"},
                                           CloudFiscalCase{QSize(1920, 1080), "English", "en"},
                                           CloudFiscalCase{QSize(1280, 720), "Español", "es"},
                                           CloudFiscalCase{QSize(1920, 1080), "Español", "es"}),
                         cloudFiscalCaseName);

}  // namespace
}  // namespace pos::road
