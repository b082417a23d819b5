// The cashier's own cash delivery through the workspace controller: a refund of the sale O-1 made
// by the refund act on a real file with the fiscal core double, then its hand-over started and
// confirmed from the delivery dialog's acts. Every step is checked against the journal's row in
// the file; a step that cannot go on answers none and leaves the workspace as it was.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_cash_delivery_world.h"
#include "tests/support/original_business/original_day_fill.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::controller_cash_delivery_test {
namespace {

// The view as read, its refund row in another shift.
OriginalCashDeliveryView inShift(const OriginalCashDeliveryView& view, const QString& shiftNo) {
  POSBusinessRefund refund = view.refund();
  refund.shiftNo = shiftNo;
  return OriginalCashDeliveryView(view.source(), refund, view.action(), false);
}

QCoro::Task<void> pendingOnline(std::shared_ptr<OriginalBusinessRuntime>) {
  throw OriginalOnlineCommandPending(OriginalOnlineCommandKind::refund);
  co_return;
}

TEST(OriginalControllerCashDelivery, AStartAndItsConfirmationMoveTheJournalRowOnceEach) {
  DeliveryWorld w;
  ASSERT_FALSE(w.key.isEmpty());
  const std::optional<OriginalCashDeliveryView> view = w.read();
  ASSERT_TRUE(view.has_value());
  ASSERT_TRUE(view->action().has_value());
  EXPECT_EQ(view->action()->state(), OriginalCashDeliveryState::notStarted);
  EXPECT_EQ(view->action()->revision(), 1);
  EXPECT_EQ(view->source().operationKey(), w.key);
  EXPECT_EQ(view->source().scopeKey(), originalRuntimeScope().scopeKey());
  EXPECT_EQ(view->refund().staffNo, QString::fromLatin1(kJournalStaff));
  EXPECT_EQ(w.row(), QStringLiteral("not_started 1 none"));
  ASSERT_TRUE(w.state().catalog != nullptr);
  EXPECT_TRUE(w.controller->canBeginCashDelivery(*view, w.generation()));
  EXPECT_FALSE(w.controller->canConfirmCashDelivery(*view, w.generation()));
  EXPECT_TRUE(w.state().snapshot->views().front().deliveryPending());

  const std::optional<OriginalCashDeliveryView> begun = w.begin(*view);
  ASSERT_TRUE(begun.has_value());
  const QString attempt = begun->action()->activeAttemptKey().value_or(QString());
  EXPECT_TRUE(attempt.startsWith(QStringLiteral("pos-cash-delivery-"))) << attempt.toStdString();
  EXPECT_EQ(w.row(), QStringLiteral("unknown 2 ") + attempt);
  EXPECT_FALSE(w.state().busy);
  EXPECT_FALSE(w.state().recoveryBlocked);
  EXPECT_FALSE(w.controller->canBeginCashDelivery(*begun, w.generation()));
  EXPECT_TRUE(w.controller->canConfirmCashDelivery(*begun, w.generation()));
  // The dialog's old view starts nothing more: the row keeps its one attempt.
  EXPECT_FALSE(w.begin(*view).has_value());
  EXPECT_EQ(w.row(), QStringLiteral("unknown 2 ") + attempt);

  const std::optional<OriginalCashDeliveryView> confirmed = w.confirm(*begun);
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_EQ(confirmed->action()->state(), OriginalCashDeliveryState::confirmed);
  EXPECT_EQ(confirmed->action()->activeAttemptKey(), attempt);
  EXPECT_EQ(w.row(), QStringLiteral("confirmed 3 ") + attempt);
  EXPECT_FALSE(w.state().busy);
  // The page the command read afterwards shows the order free again.
  EXPECT_FALSE(w.state().snapshot->views().front().deliveryPending());
  EXPECT_FALSE(w.controller->canConfirmCashDelivery(*confirmed, w.generation()));
}

TEST(OriginalControllerCashDelivery, TheContextNeedsTheGenerationTheRefundAndThePermissions) {
  struct Case {
    const char* name;
    std::function<void(DeliveryWorld&)> change;
    bool context;
    bool readOnly;  // the context without the refund permission
    qint64 generationStep;
    bool otherKey;
  };
  const Case cases[] = {
      {"as shown", {}, true, true, 0, false},
      {"an older generation", {}, false, false, -1, false},
      {"a refund not on the page", {}, false, false, 0, true},
      {"without the refund permission",
       [](DeliveryWorld& w) { w.revoke(QStringLiteral("payment.refund")); }, false, true, 0, false},
      {"without the order read", [](DeliveryWorld& w) { w.revoke(QStringLiteral("order.read")); },
       false, false, 0, false},
      {"without the shift read",
       [](DeliveryWorld& w) { w.revoke(QStringLiteral("cashier.shift.read")); }, false, false, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryWorld w;
    ASSERT_FALSE(w.key.isEmpty());
    if (c.change) c.change(w);
    const QString key = c.otherKey ? QStringLiteral("refund-other") : w.key;
    const qint64 generation = w.generation() + c.generationStep;
    EXPECT_EQ(w.controller->isCashDeliveryContextCurrent(key, generation), c.context);
    EXPECT_EQ(w.controller->isCashDeliveryContextCurrent(key, generation, false), c.readOnly);
    const std::optional<OriginalCashDeliveryView> read =
        awaitBounded(w.controller->readCashDelivery(key, generation));
    EXPECT_EQ(read.has_value(), c.readOnly);
    EXPECT_FALSE(w.state().busy);
    EXPECT_EQ(w.row(), QStringLiteral("not_started 1 none"));
  }
}

TEST(OriginalControllerCashDelivery, AStartNeedsTheOpenShiftOfTheRefundAConfirmationDoesNot) {
  DeliveryWorld w;
  const std::optional<OriginalCashDeliveryView> view = w.read();
  ASSERT_TRUE(view.has_value());
  EXPECT_FALSE(
      w.controller->canBeginCashDelivery(inShift(*view, QStringLiteral("S-0")), w.generation()));
  const std::optional<OriginalCashDeliveryView> begun = w.begin(*view);
  ASSERT_TRUE(begun.has_value());
  // Started in a shift that is no longer the open one: the cash is still to be confirmed.
  EXPECT_TRUE(
      w.controller->canConfirmCashDelivery(inShift(*begun, QStringLiteral("S-0")), w.generation()));
}

TEST(OriginalControllerCashDelivery, ABlockedWorkspaceMayConfirmButNotStart) {
  DeliveryWorld w;
  const std::optional<OriginalCashDeliveryView> view = w.read();
  ASSERT_TRUE(view.has_value());
  const std::optional<OriginalCashDeliveryView> begun = w.begin(*view);
  ASSERT_TRUE(begun.has_value());
  const std::optional<OriginalCashDeliveryView> second = w.read();
  ASSERT_TRUE(second.has_value());

  // An online command of the cashier waits: the workspace is blocked, its records still shown.
  EXPECT_FALSE(awaitBounded(w.controller->command(&pendingOnline)));
  ASSERT_TRUE(w.state().recoveryBlocked);
  ASSERT_TRUE(w.state().snapshot != nullptr);
  EXPECT_FALSE(w.controller->canBeginCashDelivery(*view, w.generation()));
  EXPECT_TRUE(w.controller->canConfirmCashDelivery(*second, w.generation()));

  const std::optional<OriginalCashDeliveryView> confirmed = w.confirm(*second);
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_EQ(w.row(), QStringLiteral("confirmed 3 ") + *begun->action()->activeAttemptKey());
  // Still blocked, still saying why.
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_EQ(w.state().failure, OriginalBusinessFailure::pendingOnline);
  EXPECT_FALSE(w.state().busy);
}

TEST(OriginalControllerCashDelivery, AStartWhoseRowChangedSinceTheDialogReadItAnswersNone) {
  DeliveryWorld w;
  const std::optional<OriginalCashDeliveryView> view = w.read();
  ASSERT_TRUE(view.has_value());
  ASSERT_TRUE(w.controller->canBeginCashDelivery(*view, w.generation()));
  const std::optional<OriginalBusinessFailure> failure = w.state().failure;

  // Another writer starts the same delivery first.
  const std::shared_ptr<OriginalBusinessRuntime> runtime = w.source->read();
  const QString other = QStringLiteral("pos-cash-delivery-other");
  const OriginalCashDeliveryView started =
      awaitBounded(runtime->beginCashDelivery(other, 1, w.key));
  ASSERT_TRUE(started.action().has_value());
  EXPECT_EQ(w.row(), QStringLiteral("unknown 2 ") + other);

  EXPECT_FALSE(w.begin(*view).has_value());
  EXPECT_EQ(w.row(), QStringLiteral("unknown 2 ") + other);
  EXPECT_FALSE(w.state().busy);
  EXPECT_FALSE(w.state().recoveryBlocked);
  EXPECT_EQ(w.state().failure, failure);
  // Read again, the dialog finds the other start and may confirm it.
  const std::optional<OriginalCashDeliveryView> again = w.read();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->action()->activeAttemptKey(), other);
  EXPECT_TRUE(w.controller->canConfirmCashDelivery(*again, w.generation()));
}

// The core answers late while a step's transaction is open: the binding, the refund's proof and
// the journal's reads all go through that transaction, so both steps still end.
TEST(OriginalControllerCashDelivery, ALateCoreDoesNotStallTheStepsOwnReads) {
  DeliveryWorld w;
  const std::optional<OriginalCashDeliveryView> view = w.read();
  ASSERT_TRUE(view.has_value());
  FiscalCoreDouble& core = *w.journal.f.world().core;
  for (FiscalCoreOp op : {FiscalCoreOp::verifyOriginalRecord, FiscalCoreOp::verifyOfflineGrant}) {
    for (int i = 0; i < 12; ++i)
      core.script(op, FiscalCoreScript::generated().after(std::chrono::milliseconds(100)));
  }
  const std::optional<OriginalCashDeliveryView> begun = w.begin(*view);
  ASSERT_TRUE(begun.has_value());
  const std::optional<OriginalCashDeliveryView> confirmed = w.confirm(*begun);
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_EQ(w.row(), QStringLiteral("confirmed 3 ") + *begun->action()->activeAttemptKey());
}

// A colleague signs in at the terminal after the refund: it is not theirs to read, hand over or
// archive, neither in their workspace nor through its runtime.
TEST(OriginalControllerCashDelivery, AColleaguesRefundIsReadNeitherAsDeliveryNorAsArchive) {
  DeliveryWorld w(ControllerSession{},
                  std::make_shared<const PosApiClient>(originalRuntimeClient()),
                  [](DeliveryWorld&) {});
  ASSERT_FALSE(w.key.isEmpty());
  // As S001's dialog read it.
  const std::optional<OriginalCashDeliveryView> colleagues = w.read();
  ASSERT_TRUE(colleagues.has_value());
  BusinessJournalFixture& f = w.journal.f;
  const POSFiscalInstallation row = f.world().installationRow();
  f.world().staffReader = [] { return QStringLiteral("S002"); };
  renewGrant(f, 1,
             row.confirmedAtMillis + f.world().core->clock().now().elapsedMillis -
                 row.authorizationElapsedMillis,
             std::nullopt, "S002");
  w.factory.session.switchStaff(QStringLiteral("S002"));
  w.session.staffNo = QStringLiteral("S002");
  w.open({.catalogContext = true, .client = true});
  ASSERT_TRUE(w.state().snapshot != nullptr);
  ASSERT_EQ(w.state().snapshot->staffNo(), QStringLiteral("S002"));
  const std::shared_ptr<OriginalBusinessRuntime> runtime = w.source->read();
  ASSERT_TRUE(runtime != nullptr);
  EXPECT_EQ(originalActOutcome([&] { awaitBounded(runtime->readCashDelivery(w.key)); }),
            "PosStateError: Own original cash refund required");
  EXPECT_FALSE(w.refundRow().has_value());
  EXPECT_FALSE(w.controller->isCashDeliveryContextCurrent(w.key, w.generation(), false));
  EXPECT_FALSE(w.read().has_value());
  EXPECT_FALSE(w.controller->canBeginCashDelivery(*colleagues, w.generation()));
  EXPECT_FALSE(w.begin(*colleagues).has_value());
  EXPECT_FALSE(w.state().cashArchiveKeys.contains(w.key));
  EXPECT_FALSE(awaitBounded(w.controller->readOwnCashArchive(w.key, w.generation())).has_value());
  EXPECT_EQ(w.row(), QStringLiteral("not_started 1 none"));
  EXPECT_FALSE(w.state().busy);
}

// ---- The own cash archive ----

// The delivery world at a service double over TLS that knows the scope's installation, the
// workspace reading its own archive with the session's client.
struct OwnArchiveWorld {
  OwnArchiveWorld() {
    EXPECT_NE(service.listenTls(0), 0);
    w = std::make_unique<DeliveryWorld>(
        ControllerSession{service.baseUrl(), PosServiceDouble::kRestaurantId,
                          PosServiceDouble::kTerminalId},
        std::make_shared<const PosApiClient>(
            pairedTlsClient(service.baseUrl(), service.caCertificate())),
        [this](DeliveryWorld& world) {
          EXPECT_TRUE(service.registerFiscalInstallation(
              QByteArray::fromStdString(posCompactJson(world.journal.f.scope().toJson()))));
        });
  }
  QString path() const {
    return QStringLiteral("/v2/pos/fiscal-installations/") + w->journal.f.scope().installationNo() +
           QStringLiteral("/cash-delivery-archives/") + w->key;
  }
  qsizetype sent(const QByteArray& method) const {
    qsizetype n = 0;
    for (const PosDoubleRequest& request : service.requestsTo(path()))
      n += request.method == method;
    return n;
  }
  QString status() const {
    const auto found = w->state().cashArchiveStatuses.constFind(w->key);
    return found == w->state().cashArchiveStatuses.constEnd() ? QStringLiteral("none")
                                                              : found->status();
  }
  void reopen() { w->open({.catalogContext = true, .client = true}); }
  bool archive() { return awaitBounded(w->controller->archiveOwnCashDelivery(w->key, gen())); }
  bool restore() { return awaitBounded(w->controller->restoreOwnCashDelivery(w->key, gen())); }
  qint64 gen() const { return w->generation(); }
  QString column(const char* name) {
    return w->journal.f.world().text(QStringLiteral("SELECT coalesce(%1, 'none') FROM "
                                                    "pos_cash_delivery_actions")
                                         .arg(QLatin1String(name)));
  }

  PosServiceDouble service;
  std::unique_ptr<DeliveryWorld> w;
};

// Which statuses an archive or a restore may start from; a refusal sends nothing.
TEST(OriginalControllerOwnCashArchive, AnArchiveNeedsAPendingDecisionARestoreAnAcceptedRefund) {
  OwnArchiveWorld t;
  DeliveryWorld& w = *t.w;
  ASSERT_FALSE(w.key.isEmpty());
  // Not accepted by the service yet: neither starts.
  t.reopen();
  ASSERT_TRUE(w.state().cashArchiveKeys.contains(w.key));
  EXPECT_EQ(t.status(), "source_pending");
  EXPECT_TRUE(w.controller->isCashArchiveContextCurrent(w.key, t.gen()));
  EXPECT_FALSE(t.archive());
  EXPECT_FALSE(t.restore());

  // Accepted, the delivery not started: the decision must be restored first.
  w.refundAccepted();
  // The service holds the refund under the reference its receipt gave.
  t.service.setRefundReceiptReference(w.key, QStringLiteral("01JAQZ0000000000000000SRC2"));
  t.reopen();
  ASSERT_EQ(t.status(), "needs_restore");
  EXPECT_FALSE(t.archive());
  EXPECT_EQ(t.sent("POST"), 0);
  EXPECT_EQ(t.sent("GET"), 0);
  EXPECT_FALSE(w.state().busy);

  // Started and confirmed at the drawer: the decision waits for its archive.
  const std::optional<OriginalCashDeliveryView> begun = w.begin(*w.read());
  ASSERT_TRUE(begun.has_value());
  const std::optional<OriginalCashDeliveryView> confirmed = w.confirm(*begun);
  ASSERT_TRUE(confirmed.has_value());
  t.reopen();
  ASSERT_EQ(t.status(), "pending_archive");
  const std::optional<OriginalCashDeliveryView> read =
      awaitBounded(w.controller->readOwnCashArchive(w.key, t.gen()));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->action()->state(), OriginalCashDeliveryState::confirmed);

  // The status the archive answered is in the state before the refresh after it has ended.
  std::vector<std::pair<bool, QString>> published;
  QObject::connect(w.controller.get(), &OriginalBusinessController::changed, w.controller.get(),
                   [&] { published.emplace_back(w.state().loading, t.status()); });
  ASSERT_TRUE(t.archive());
  EXPECT_EQ(t.status(), "stored_original");
  EXPECT_FALSE(w.state().busy);
  const auto archived = std::find_if(published.begin(), published.end(), [](const auto& p) {
    return p.second == QLatin1String("stored_original");
  });
  ASSERT_NE(archived, published.end());
  EXPECT_FALSE(archived->first);
  EXPECT_TRUE(std::any_of(archived, published.end(), [](const auto& p) { return p.first; }))
      << "no refresh after the archive";

  // The one request, its body exactly the decision's four fields.
  const QList<PosDoubleRequest> posts = t.service.requestsTo(t.path());
  ASSERT_EQ(posts.size(), 1);
  const LocalFiscalScope scope = w.journal.f.scope();
  const nlohmann::ordered_json body{
      {"installation_generation", scope.installationGeneration().toStdString()},
      {"original_payload_sha256", confirmed->source().originalPayloadSha256().toStdString()},
      {"history_json", t.column("history_json").toStdString()},
      {"recovery_observed_elapsed_millis", nullptr}};
  // Sent as canonical JSON, its keys sorted.
  EXPECT_EQ(posts.front().body.toStdString(),
            nlohmann::json(nlohmann::json::parse(body.dump())).dump());
  const nlohmann::ordered_json keyed{
      {"scope_key", scope.scopeKey().toStdString()}, {"key", w.key.toStdString()}, {"body", body}};
  EXPECT_EQ(QString::fromUtf8(posts.front().header("Idempotency-Key")),
            QStringLiteral("cash-archive-") + fiscalSnapshotFingerprint(keyed));
  EXPECT_NE(t.column("archive_receipt_json"), "none");
  EXPECT_EQ(t.service.cashDeliveryArchiveCount(), 1);

  // Archived: no second archive, nothing sent.
  EXPECT_FALSE(t.archive());
  EXPECT_EQ(t.sent("POST"), 1);

  // The local row lost: the decision needs its restore, which brings it back from the service.
  w.journal.f.world().sql(QStringLiteral("DELETE FROM pos_cash_delivery_actions"));
  t.reopen();
  ASSERT_EQ(t.status(), "needs_restore");
  EXPECT_FALSE(t.archive());
  EXPECT_EQ(t.sent("POST"), 1);
  ASSERT_TRUE(t.restore());
  EXPECT_EQ(t.sent("GET"), 1);
  EXPECT_EQ(w.row(), QStringLiteral("confirmed 3 ") + *begun->action()->activeAttemptKey());
  EXPECT_EQ(t.status(), "stored_original");
  // Restored again from a stored decision: the row stays as it is.
  const QString restored = t.column("history_json") + t.column("archive_receipt_json");
  ASSERT_TRUE(t.restore());
  EXPECT_EQ(t.sent("GET"), 2);
  EXPECT_EQ(t.column("history_json") + t.column("archive_receipt_json"), restored);
  EXPECT_EQ(t.service.cashDeliveryArchiveCount(), 1);
  EXPECT_FALSE(w.state().busy);
}

}  // namespace
}  // namespace pos::test::controller_cash_delivery_test
