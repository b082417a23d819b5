// The cash delivery archive against the service double over TLS and a real database file: a sale
// of the terminal's own acts accepted for restaurant 11 and the double's terminal, refunded by
// S001 as the refund act writes it, the refund accepted by the service, its delivery confirmed by
// S001 or by the supervisor M001 under a recorded recovery grant. The command's bytes are checked
// against their written form, the receipt against the local decision, and every refusal keeps
// the row as it was.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTemporaryDir>
#include <chrono>

#include "tests/apps/pos/shared/business/data/cash_archive_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/crash_child_service.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {
namespace {

QCoro::Task<QString> archiveOutcomeTask(OriginalCashDeliveryArchiveCoordinator& coordinator,
                                        QString key) {
  QString outcome = QStringLiteral("ok");
  try {
    auto running = coordinator.archive(key);
    co_await running;
  } catch (const PosError& error) {
    outcome = error.typeName() + QStringLiteral(": ") + error.message();
  } catch (const PosApiException& error) {
    outcome = QStringLiteral("api %1").arg(error.statusCode());
  } catch (const std::exception& error) {
    outcome = QString::fromUtf8(error.what());
  }
  co_return outcome;
}

// Both runs started before either ends.
QCoro::Task<QStringList> archiveTogether(OriginalCashDeliveryArchiveCoordinator& one,
                                         OriginalCashDeliveryArchiveCoordinator& two, QString key) {
  auto first = archiveOutcomeTask(one, key);
  auto second = archiveOutcomeTask(two, key);
  const QString a = co_await first;
  const QString b = co_await second;
  co_return QStringList{a, b};
}

class OriginalCashDeliveryArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<ArchiveWorld>(service);
  }
  PosServiceDouble service;
  std::unique_ptr<ArchiveWorld> w;
};

TEST_F(OriginalCashDeliveryArchive, ReportsEachStageAndArchivesTheConfirmedDecisionOnce) {
  const QString key = w->refund();
  auto c = w->coordinator();
  // Not accepted by the service: pending, and nothing is sent.
  EXPECT_EQ(w->status(*c), QStringLiteral("source_pending"));
  EXPECT_EQ(w->archive(*c), QStringLiteral("pending"));
  EXPECT_TRUE(w->sent().isEmpty());
  EXPECT_EQ(w->keys(*c), QStringLiteral("[op-refund-R-1]"));

  w->accepted();
  EXPECT_EQ(w->status(*c), QStringLiteral("needs_restore"));  // no delivery row
  w->created();
  EXPECT_EQ(w->status(*c), QStringLiteral("needs_restore"));
  w->start();
  EXPECT_EQ(w->status(*c), QStringLiteral("needs_restore"));  // unknown
  EXPECT_EQ(w->archive(*c),
            QStringLiteral("PosStateError: Only verified complete original delivery may be "
                           "archived"));
  EXPECT_EQ(w->column("archive_command_json"), QStringLiteral("NULL"));
  EXPECT_EQ(w->keys(*c, true), QStringLiteral("[]"));

  // Confirmed at the drawer: archived once, as written.
  w->confirm();
  EXPECT_EQ(w->status(*c), QStringLiteral("pending_archive"));
  EXPECT_EQ(w->keys(*c, true), QStringLiteral("[op-refund-R-1]"));
  const ArchiveWorld::Expected form = w->expected(key, std::nullopt);
  EXPECT_EQ(w->archive(*c), QStringLiteral("ok"));
  ASSERT_EQ(w->sent().size(), 1);
  const PosDoubleRequest request = w->sent().front();
  EXPECT_EQ(request.body, QByteArray::fromStdString(form.body));
  EXPECT_EQ(request.header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));

  // The receipt kept is the service's answer in canonical form, and its number is reported.
  const Json stored = Json::parse(w->column("archive_receipt_json").toStdString());
  EXPECT_EQ(stored.at("status"), "stored_original");
  EXPECT_EQ(stored.at("refund_receipt_reference"), kArchiveRefundReference.toStdString());
  EXPECT_EQ(
      stored.at("history_sha256").get<std::string>(),
      archiveSha256(*posCanonicalJson(Json::parse(w->history().toStdString()))).toStdString());
  EXPECT_EQ(w->column("archive_receipt_json"), QString::fromStdString(*posCanonicalJson(stored)));
  EXPECT_EQ(w->status(*c), QStringLiteral("stored_original ") +
                               QString::fromStdString(stored.at("archive_no").get<std::string>()));
  EXPECT_EQ(w->keys(*c, true), QStringLiteral("[]"));
  // The service keeps the history and the observed time beside the receipt.
  EXPECT_EQ(Json::parse(
                service.cashDeliveryArchiveRecord(w->scope().installationNo(), key).toStdString()),
            (Json{{"history_json", w->history().toStdString()},
                  {"recovery_observed_elapsed_millis", nullptr}}));

  // Archived: nothing more is sent.
  EXPECT_EQ(w->archive(*c), QStringLiteral("ok"));
  EXPECT_EQ(w->sent().size(), 1);
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
}

TEST_F(OriginalCashDeliveryArchive, CallersOfOneKeyShareOneRun) {
  w->refund();
  w->accepted();
  w->confirmed();
  auto c = w->coordinator();
  EXPECT_EQ(awaitBounded(archiveTogether(*c, *c, kArchiveKey)),
            (QStringList{QStringLiteral("ok"), QStringLiteral("ok")}));
  EXPECT_EQ(w->sent().size(), 1);

  // A failed run leaves the map: the next call runs again.
  w->refund("2");
  w->accepted(QStringLiteral("op-refund-R-2"), "2");
  w->confirmed(QStringLiteral("op-refund-R-2"));
  service.scriptFault("POST", archivePath(w->scope(), QStringLiteral("op-refund-R-2")),
                      PosDoubleFault::closeWithoutAnswer());
  EXPECT_EQ(awaitBounded(archiveTogether(*c, *c, QStringLiteral("op-refund-R-2"))),
            (QStringList{QStringLiteral("api 0"), QStringLiteral("api 0")}));
  EXPECT_EQ(w->archive(*c, QStringLiteral("op-refund-R-2")), QStringLiteral("ok"));
  EXPECT_EQ(w->sent(QStringLiteral("op-refund-R-2")).size(), 2);
}

// A lost answer: the retry sends the captured bytes under the captured key although the
// authorization has observed more time since; a stored time beyond the observed one is refused.
TEST_F(OriginalCashDeliveryArchive, RetriesTheCapturedCommandByteForByte) {
  w->refund();
  w->accepted();
  w->supervised();
  auto c = w->coordinator(QStringLiteral("M001"));
  w->permissions.insert(QStringLiteral("pos.approval.approve"));
  const qint64 observed = w->elapsed();
  const ArchiveWorld::Expected form = w->expected(kArchiveKey, observed);

  service.scriptFault("POST", archivePath(w->scope()), PosDoubleFault::dropAfterActing());
  EXPECT_EQ(w->archive(*c), QStringLiteral("api 0"));
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));
  EXPECT_EQ(w->column("archive_receipt_json"), QStringLiteral("NULL"));
  EXPECT_EQ(w->status(*c), QStringLiteral("pending_archive"));

  w->setElapsed(observed - 1);
  EXPECT_EQ(w->archive(*c), QStringLiteral("PosStateError: Original archive command changed"));
  EXPECT_EQ(w->sent().size(), 1);

  w->setElapsed(observed + 5000);
  auto again = w->coordinator(QStringLiteral("M001"));
  EXPECT_EQ(w->archive(*again), QStringLiteral("ok"));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].body, QByteArray::fromStdString(form.body));
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  EXPECT_EQ(requests[0].header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));
  EXPECT_TRUE(w->status(*again).startsWith(QStringLiteral("stored_original ")));
}

// Each refused or lost answer stores nothing; the next archive re-sends the captured command
// and keeps the service's real receipt.
TEST_F(OriginalCashDeliveryArchive, KeepsNoReceiptThatDoesNotMatchTheDecision) {
  w->refund();
  w->accepted();
  w->confirmed();
  auto c = w->coordinator();
  const Json other{{"contract", "cash-delivery-archive.v1"},
                   {"version", 1},
                   {"status", "stored_original"},
                   {"scope", w->scope().toJson()},
                   {"archive_no", "01JAQZ0000000000000000ARC9"},
                   {"installation_no", w->scope().installationNo().toStdString()},
                   {"installation_generation", w->scope().installationGeneration().toStdString()},
                   {"refund_operation_key", kArchiveKey.toStdString()},
                   {"original_payload_sha256", w->source().originalPayloadSha256().toStdString()},
                   {"history_sha256", std::string(64, 'a')},
                   {"refund_receipt_reference", kArchiveRefundReference.toStdString()},
                   {"received_at_utc", "2030-01-01T00:00:00.000Z"}};
  struct Case {
    const char* name;
    PosDoubleFault fault;
    QString outcome;
  };
  const std::vector<Case> cases = {
      {"status 0", PosDoubleFault::closeWithoutAnswer(), QStringLiteral("api 0")},
      {"5xx", PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"),
       QStringLiteral("api 503")},
      {"malformed receipt",
       PosDoubleFault::answer(200, "application/json",
                              R"({"contract":"cash-delivery-archive.v1"})"),
       QStringLiteral("PosFormatError: Invalid final cash delivery archive receipt")},
      {"another history",
       PosDoubleFault::answer(200, "application/json", QByteArray::fromStdString(other.dump())),
       QStringLiteral("PosStateError: Original cash delivery archive receipt differs")},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    service.scriptFault("POST", archivePath(w->scope()), one.fault);
    EXPECT_EQ(w->archive(*c), one.outcome);
    EXPECT_EQ(w->column("archive_receipt_json"), QStringLiteral("NULL"));
    EXPECT_EQ(w->status(*c), QStringLiteral("pending_archive"));
  }
  EXPECT_EQ(w->archive(*c), QStringLiteral("ok"));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_EQ(requests.size(), 5);
  for (const PosDoubleRequest& request : requests) {
    EXPECT_EQ(request.body, requests.front().body);
    EXPECT_EQ(request.header("Idempotency-Key"), requests.front().header("Idempotency-Key"));
  }
  EXPECT_TRUE(w->status(*c).startsWith(QStringLiteral("stored_original ")));
}

TEST_F(OriginalCashDeliveryArchive, OwnHistoryHoldsOnlyTheOwnRefunds) {
  w->refund();
  w->accepted();
  w->confirmed();
  w->permissions.insert(QStringLiteral("pos.approval.approve"));
  // S001's refund, seen by S002's own archive: absent, and refused by its owner.
  auto own = w->coordinator(QStringLiteral("S002"), true);
  EXPECT_EQ(w->keys(*own), QStringLiteral("[]"));
  EXPECT_EQ(w->status(*own), kArchiveSource);
  EXPECT_EQ(w->archive(*own), kArchiveSource);
  EXPECT_TRUE(w->sent().isEmpty());
  // The supervisor's archive lists every refund while it holds the approval.
  auto supervisor = w->coordinator(QStringLiteral("S002"));
  EXPECT_EQ(w->keys(*supervisor), QStringLiteral("[op-refund-R-1]"));
  EXPECT_EQ(w->status(*supervisor), QStringLiteral("pending_archive"));
  w->permissions.clear();
  EXPECT_EQ(w->keys(*supervisor), QStringLiteral("[]"));
  EXPECT_EQ(w->status(*supervisor), kArchiveSource);
  // The refund's own employee lists it.
  EXPECT_EQ(w->keys(*w->coordinator()), QStringLiteral("[op-refund-R-1]"));
}

// The bound is that of one read: a longer history is read by pages, each proven on its own.
TEST_F(OriginalCashDeliveryArchive, ReadsAHistoryBeyondItsBoundByPages) {
  w->refund();
  w->accepted();
  w->confirmed();
  auto c = w->coordinator();
  // 4096 bare rows before the refund: the first page. They are no refunds, and each is proven.
  w->f.world().sql(QStringLiteral(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4096) INSERT INTO "
      "pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
      "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
      "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, meal_amount_minor, "
      "tip_amount_minor, reason, plan_json, request_fingerprint, occurred_at_millis) SELECT "
      "scope_key, 'R-b' || i, 'op-bare-' || i, payment_no, payment_operation_key, "
      "original_fiscal_operation_key, fiscal_operation_key, order_no, bill_no, original_shift_no, "
      "shift_no, staff_no, currency, amount_minor, meal_amount_minor, tip_amount_minor, reason, "
      "plan_json, request_fingerprint, 1 FROM pos_business_refunds, n"));
  const QString first = w->keys(*c);
  EXPECT_TRUE(first.startsWith(QStringLiteral("PosStateError: ")) ||
              first.startsWith(QStringLiteral("PosFormatError: ")))
      << first.toStdString();
  EXPECT_FALSE(first.contains(QStringLiteral("bounded"))) << first.toStdString();
  CashDeliveryArchiveHistoryPage second;
  ASSERT_EQ(archiveOutcomeOf([&] { second = awaitBounded(c->historyPage(1)); }),
            QStringLiteral("ok"));
  EXPECT_EQ(second.keys, QStringList{kArchiveKey});
  EXPECT_EQ(second.page, 1);
  EXPECT_EQ(second.pages, 2);
  EXPECT_EQ(w->status(*c), QStringLiteral("pending_archive"));
  EXPECT_EQ(awaitBounded(c->historyPage(2)).keys, QStringList{});
  EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(c->historyPage(-1)); }),
            QStringLiteral("PosArgumentError: Cash archive history page required"));
}

// The reads keep what they proved with the connection; a row written since, by this connection
// or another, is proven again and refused as a first read refuses it.
TEST_F(OriginalCashDeliveryArchive, KeptProofsMeetARowWrittenSinceAfresh) {
  w->refund();
  w->accepted();
  w->confirmed();
  w->permissions.insert(QStringLiteral("pos.approval.approve"));
  // The supervisor's archive of a colleague's refund.
  auto c = w->coordinator(QStringLiteral("M001"));
  ASSERT_EQ(w->archive(*c), QStringLiteral("ok"));
  const QString stored = w->status(*c);
  ASSERT_TRUE(stored.startsWith(QStringLiteral("stored_original "))) << stored.toStdString();
  const QString receipt = w->column("archive_receipt_json");
  struct Case {
    const char* name;
    QString tamper;
    QString untamper;
    const char* keys;  // after the write; the status and the pending review fail so too
    const char* status;
  };
  const Case cases[] = {
      {"the refund row", QStringLiteral("UPDATE pos_business_refunds SET reason = reason || '!'"),
       QStringLiteral("UPDATE pos_business_refunds SET reason = substr(reason, 1, length(reason) "
                      "- 1)"),
       "PosStateError: Original refund, drawer and plan differ",
       "PosStateError: Original refund, drawer and plan differ"},
      {"the delivery row's receipt",
       QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = '{}'"),
       QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = ?"),
       "[op-refund-R-1]", "PosFormatError: Invalid final cash delivery archive receipt"},
  };
  for (const Case& one : cases) {
    for (const bool elsewhere : {false, true}) {
      SCOPED_TRACE(std::string(one.name) + (elsewhere ? ", another connection" : ", this one"));
      for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(w->keys(*c), QStringLiteral("[op-refund-R-1]"));
        EXPECT_EQ(w->status(*c), stored);
        EXPECT_EQ(w->keys(*c, true), QStringLiteral("[]"));
      }
      w->f.world().sqlGoesElsewhere = elsewhere;
      w->f.world().sql(one.tamper);
      EXPECT_EQ(w->keys(*c).toStdString(), one.keys);
      EXPECT_EQ(w->status(*c).toStdString(), one.status);
      EXPECT_EQ(w->keys(*c, true).toStdString(), one.status);
      if (one.untamper.contains(u'?'))
        w->f.world().sql(one.untamper, {receipt});
      else
        w->f.world().sql(one.untamper);
      w->f.world().sqlGoesElsewhere = false;
    }
  }
  EXPECT_EQ(w->status(*c), stored);
  // Without the approval the kept proof of the colleague's refund is not handed out.
  w->permissions.clear();
  EXPECT_EQ(w->keys(*c), QStringLiteral("[]"));
  EXPECT_EQ(w->status(*c), kArchiveSource);
}

// The currency test: the composition's callback and the core's availability, asked first by
// every guard.
TEST_F(OriginalCashDeliveryArchive, StopsWhenTheCompositionIsNoLongerCurrent) {
  w->refund();
  w->accepted();
  w->confirmed();
  // The desktop core: every operation fails at once and sends nothing.
  auto desktop = w->coordinator(QStringLiteral("S001"), false,
                                std::make_shared<AndroidFiscalCoreService>(&w->messenger));
  EXPECT_EQ(w->keys(*desktop), kArchiveAuthority);
  EXPECT_EQ(w->keys(*desktop, true), kArchiveAuthority);
  EXPECT_EQ(w->status(*desktop), kArchiveAuthority);
  EXPECT_EQ(w->archive(*desktop), kArchiveAuthority);
  EXPECT_TRUE(w->sent().isEmpty());
  EXPECT_EQ(w->column("archive_command_json"), QStringLiteral("NULL"));

  // Turning not current while the request is out stops the run at its next guard.
  auto c = w->coordinator();
  service.scriptFault("POST", archivePath(w->scope()), PosDoubleFault::hold());
  auto run = [](ArchiveWorld* world,
                OriginalCashDeliveryArchiveCoordinator* coordinator) -> QCoro::Task<QString> {
    auto archiving = archiveOutcomeTask(*coordinator, kArchiveKey);
    while (world->service.heldCount() == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    world->current = false;
    world->service.releaseHeld();
    const QString outcome = co_await archiving;
    co_return outcome;
  };
  auto running = run(w.get(), c.get());
  EXPECT_EQ(awaitBounded(std::move(running)), kArchiveAuthority);
  EXPECT_EQ(w->column("archive_receipt_json"), QStringLiteral("NULL"));
  EXPECT_EQ(w->status(*c), kArchiveAuthority);
  // The next coordinator of a current composition re-sends the captured command.
  w->current = true;
  auto next = w->coordinator();
  EXPECT_EQ(w->archive(*next), QStringLiteral("ok"));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
}

// Two coordinators of one terminal capture the same row at once: one command, sent by both.
TEST_F(OriginalCashDeliveryArchive, TwoCoordinatorsCaptureOneCommand) {
  w->refund();
  w->accepted();
  w->confirmed();
  auto one = w->coordinator();
  auto two = w->coordinator();
  const QStringList outcomes = awaitBounded(archiveTogether(*one, *two, kArchiveKey));
  EXPECT_TRUE(outcomes.contains(QStringLiteral("ok"))) << outcomes.join(u';').toStdString();
  const ArchiveWorld::Expected form = w->expected(kArchiveKey, std::nullopt);
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_FALSE(requests.isEmpty());
  for (const PosDoubleRequest& request : requests) {
    EXPECT_EQ(request.body, QByteArray::fromStdString(form.body));
    EXPECT_EQ(request.header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  }
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
  EXPECT_EQ(w->archive(*two), QStringLiteral("ok"));
  EXPECT_TRUE(w->status(*one).startsWith(QStringLiteral("stored_original ")));
}

const char kArchiveKillBase[] = "QUORVANE_ARCHIVE_KILL_BASE";
const char kArchiveKillAuthority[] = "QUORVANE_ARCHIVE_KILL_AUTHORITY";

// The child: a terminal archiving its confirmed decision at the parent's double until killed.
TEST(OriginalCashDeliveryArchiveKillChild, DISABLED_ArchivesUntilKilled) {
  const QList<QSslCertificate> authority =
      QSslCertificate::fromData(qgetenv(kArchiveKillAuthority), QSsl::Pem);
  ASSERT_EQ(authority.size(), 1);
  PosServiceDouble unused;
  ArchiveWorld w(unused,
                 ArchiveEndpoint{qEnvironmentVariable(kArchiveKillBase), authority.front()});
  w.refund();
  w.accepted();
  w.confirmed();
  reportFiscalKillFile(w.file());
  auto c = w.coordinator();
  ADD_FAILURE() << "the archive ended before the kill: " << w.archive(*c).toStdString();
}

// Killed while the double holds the request, or once it acted and holds its answer: after the
// restart the captured bytes go out under the captured key, and the double holds one archive.
TEST(OriginalCashDeliveryArchiveKill, AKilledArchiveEndsWithOneArchive) {
  struct Case {
    const char* name;
    bool acted;
  };
  const Case cases[] = {{"killed while the request is held", false},
                        {"killed unanswered after the double acted", true}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    ArchiveWorld terminal(service);
    service.setRefundReceiptReference(kArchiveKey, kArchiveRefundReference);
    const QString path = archivePath(terminal.scope());
    service.scriptFault("POST", path,
                        one.acted ? PosDoubleFault::actThenHold() : PosDoubleFault::hold());

    CrashChild child;
    ASSERT_TRUE(startServiceChild(
        child, QStringLiteral("OriginalCashDeliveryArchiveKillChild.DISABLED_ArchivesUntilKilled"),
        folder.path(), service, kArchiveKillBase, kArchiveKillAuthority));
    ASSERT_NO_FATAL_FAILURE(killAtTheService(child, service, path, one.acted));
    const std::optional<QString> file = child.pointDetail(kFiscalKillPoint);
    ASSERT_TRUE(file.has_value()) << child.diagnostics();

    // What the child kept: the command captured, no receipt.
    terminal.adopt(*file);
    const QString captured = terminal.column("archive_command_json");
    ASSERT_NE(captured, QStringLiteral("NULL"));
    EXPECT_EQ(terminal.column("archive_receipt_json"), QStringLiteral("NULL"));
    const Json command = Json::parse(captured.toStdString());

    auto c = terminal.coordinator();
    ASSERT_EQ(terminal.archive(*c), QStringLiteral("ok"));
    const QList<PosDoubleRequest> requests = terminal.sent();
    ASSERT_EQ(requests.size(), 2);
    for (const PosDoubleRequest& request : requests) {
      EXPECT_EQ(request.body, QByteArray::fromStdString(*posCanonicalJson(command.at("body"))));
      EXPECT_EQ(request.header("Idempotency-Key").toStdString(),
                command.at("idempotency_key").get<std::string>());
    }
    EXPECT_EQ(service.actedCount(path), 1);
    EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
    EXPECT_EQ(terminal.column("archive_command_json"), captured);
    EXPECT_TRUE(terminal.status(*c).startsWith(QStringLiteral("stored_original ")));
  }
}

}  // namespace
}  // namespace pos::test
