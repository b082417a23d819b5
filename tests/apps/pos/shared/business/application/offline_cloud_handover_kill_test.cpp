// A handover killed with SIGKILL: this test program runs itself as the child that hands an empty
// prefix over to the parent's service double, and kills it either while the double holds the
// closure's seal request (the business seal attached, no stage sent) or once the double acted on
// prepare and holds its answer (nothing of it kept). The parent starts again over the file the
// child left: prepare goes out under the stored key and body, the double answers its first
// outcome, acknowledge and release follow, and the double made one handover.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/apps/pos/shared/business/application/cloud_handover_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/crash_child_service.h"

namespace pos::test {
namespace {

const char kHandoverKillBase[] = "QUORVANE_HANDOVER_KILL_BASE";
const char kHandoverKillAuthority[] = "QUORVANE_HANDOVER_KILL_AUTHORITY";

// The child: a terminal of an empty prefix handing over to the parent's double until killed.
TEST(OfflineCloudHandoverKillChild, DISABLED_HandsOverUntilKilled) {
  const QList<QSslCertificate> authority =
      QSslCertificate::fromData(qgetenv(kHandoverKillAuthority), QSsl::Pem);
  ASSERT_EQ(authority.size(), 1);
  PosServiceDouble unused;
  HandoverWorld h(unused, "test",
                  HandoverEndpoint{qEnvironmentVariable(kHandoverKillBase), authority.front()});
  h.emptyHead();
  reportFiscalKillFile(h.file());
  ADD_FAILURE() << "the handover ended before the kill: " << h.handOver().toStdString();
}

TEST(OfflineCloudHandoverKill, AKilledHandoverResumesToOneReleasedHandover) {
  struct Case {
    const char* name;
    const char* held;  // the request the double holds when the child is killed
    bool acted;        // the double acted on it, its answer lost with the child
  };
  const Case cases[] = {{"killed while the seal is held", "/seal", false},
                        {"killed unanswered after prepare", "/handover/prepare", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    HandoverWorld terminal(service);
    const QString resource =
        QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + terminal.authorizationNo();
    const QString held = resource + QLatin1String(c.held);
    service.scriptFault("POST", held,
                        c.acted ? PosDoubleFault::actThenHold() : PosDoubleFault::hold());

    CrashChild child;
    ASSERT_TRUE(startServiceChild(
        child, QStringLiteral("OfflineCloudHandoverKillChild.DISABLED_HandsOverUntilKilled"),
        folder.path(), service, kHandoverKillBase, kHandoverKillAuthority));
    ASSERT_NO_FATAL_FAILURE(killAtTheService(child, service, held, c.acted));
    const std::optional<QString> file = child.pointDetail(kFiscalKillPoint);
    ASSERT_TRUE(file.has_value()) << child.diagnostics();

    // What the child kept: the seal attached, no stage receipt.
    terminal.adopt(*file);
    const Json kept = Json::parse(terminal.payload().toStdString());
    EXPECT_TRUE(kept.at("seal_json").is_string());
    EXPECT_TRUE(kept.at("prepare_receipt").is_null());
    const QString preparePath = resource + QStringLiteral("/handover/prepare");
    EXPECT_EQ(service.requestsTo(preparePath).size(), c.acted ? 1 : 0);

    std::optional<OfflineCloudHandoverReceipt> released;
    ASSERT_EQ(terminal.handOver(&released), QStringLiteral("ok"));
    ASSERT_TRUE(released);
    const QList<PosDoubleRequest> prepares = service.requestsTo(preparePath);
    ASSERT_EQ(prepares.size(), c.acted ? 2 : 1);
    for (const PosDoubleRequest& request : prepares) {
      EXPECT_EQ(request.header("Idempotency-Key").toStdString(),
                kept.at("prepare_key").get<std::string>());
      EXPECT_EQ(Json::parse(request.body.toStdString()), kept.at("prepare_body"));
    }
    // The resent prepare was answered from the first one: one handover, released.
    EXPECT_EQ(service.actedCount(preparePath), 1);
    if (!c.acted) {
      // The held seal was sent again under its key, and answered the first outcome.
      const QList<PosDoubleRequest> seals = service.requestsTo(resource + QStringLiteral("/seal"));
      ASSERT_EQ(seals.size(), 2);
      EXPECT_EQ(seals.at(0).header("Idempotency-Key"), seals.at(1).header("Idempotency-Key"));
      EXPECT_EQ(seals.at(0).body, seals.at(1).body);
    }
    EXPECT_EQ(released->status(), QStringLiteral("released"));
    const QString handover = resource + QStringLiteral("/handover/") + released->handoverNo();
    EXPECT_EQ(service.requestsTo(handover + QStringLiteral("/ack")).size(), 1);
    EXPECT_EQ(service.requestsTo(handover + QStringLiteral("/release")).size(), 1);
    EXPECT_EQ(terminal.requestsEndingIn("/release").size(), 1);
  }
}

}  // namespace
}  // namespace pos::test
