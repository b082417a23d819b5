// The supervisor's reconciliation controller over the real recovery runtime source, on a real
// database file with the fiscal core and clock doubles and the service double over TLS: two
// refunds by the cashier S001 whose deliveries stayed unknown, reconciled by the manager M001.
#include "apps/pos/features/refunds/application/runtime_cash_delivery_recovery_controller.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"
#include "tests/apps/pos/shared/business/data/archive_recovery_source.h"
#include "tests/apps/pos/shared/business/data/cash_archive_world.h"

namespace pos::test {
namespace {

const QString kAuthorizationsPath = QStringLiteral("/v2/pos/cash-delivery-recovery-authorizations");
const QString kAuthorizationKeysPath =
    QStringLiteral("/v2/pos/cash-delivery-recovery-authorization-keys");
const QString kBatchesPath = QStringLiteral("/v2/pos/offline-sync-batches");

const QStringList kReconciliation{"order.read", "cashier.shift.read", "payment.refund",
                                  "pos.approval.approve"};
const QStringList kUpload = kReconciliation + QStringList{"offline_sync.upload", "bill.checkout"};

struct RecoveryWorld {
  PosServiceDouble service;
  std::unique_ptr<ArchiveWorld> w;
  QString first;
  QString second;
  std::shared_ptr<const PosSessionState> session;
  std::shared_ptr<const PosApiClient> client;
  std::unique_ptr<CashDeliveryRecoveryRuntimeSource> source;
  std::unique_ptr<RuntimeCashDeliveryRecoveryController> controller;

  RecoveryWorld() {
    EXPECT_NE(service.listenTls(0), 0);
    service.setCashRecoveryValidityMillis(23 * 3600000LL);
    w = std::make_unique<ArchiveWorld>(service);
    first = w->refund("1");
    second = w->refund("2");
    // No grant of the scope keeps keys here: the list comes from the service.
    w->f.world().sql(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET scope_key = ?"),
                     {QString(64, u'e')});
    signIn(true);
  }

  // The manager M001, or the refunding cashier S001, signed in with `permissions`.
  void signIn(bool manager, const QStringList& permissions = kUpload) {
    const QString staffNo = QString::fromLatin1(manager ? PosServiceDouble::kManagerStaffNo
                                                        : PosServiceDouble::kStaffNo);
    w->f.world().staffReader = [staffNo] { return staffNo; };
    client = std::make_shared<const PosApiClient>(pairedTlsClient(
        w->endpoint.baseUrl, w->endpoint.authority,
        manager ? PosServiceDouble::kManagerSessionToken : PosServiceDouble::kStaffSessionToken));
    auto state = std::make_shared<PosSessionState>(PosSessionState::initial(w->endpoint.baseUrl));
    state->phase = PosSessionPhase::authenticated;
    state->restaurantId = 11;
    state->terminalId = kArchiveTerminal;
    state->staffNo = staffNo;
    state->permissions = permissions;
    session = std::move(state);
  }
  // A new state object of the same session, as every publish makes.
  void republish(const QStringList& permissions) {
    auto state = std::make_shared<PosSessionState>(*session);
    state->permissions = permissions;
    session = std::move(state);
    source->sessionChanged();
  }

  void open(bool enabled = true) {
    CashDeliveryRecoveryRuntimeSource::Options o = test::archiveRecoveryOptions(*w, enabled);
    o.session.read = [this] {
      return FiscalSetupSessionView{session,
                                    session->phase == PosSessionPhase::authenticated,
                                    session->baseUrl,
                                    session->restaurantId,
                                    session->terminalId,
                                    session->staffNo,
                                    session->permissions};
    };
    o.session.client = [this] { return client; };
    controller.reset();
    source = std::make_unique<CashDeliveryRecoveryRuntimeSource>(std::move(o));
    controller = std::make_unique<RuntimeCashDeliveryRecoveryController>(
        RuntimeCashDeliveryRecoveryController::Options{source.get(), [this] { return session; },
                                                       [this] { return client; }, enabled});
  }

  const CashDeliveryRecoveryState& state() const { return controller->state(); }
  qint64 generation() const { return controller->generation(); }
  bool idle() const { return !state().loading && !state().busy; }
  // Until a read or action and the reads it starts have ended; each step wakes the loop.
  bool settled() {
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(kBoundedWaitMs);
    while (!idle() && bound.isActive()) {
      QEventLoop loop;
      QObject::connect(controller.get(), &CashDeliveryRecoveryController::changed, &loop,
                       [this, &loop] {
                         if (idle()) loop.quit();
                       });
      QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return idle();
  }
  // The delivery of `key` as the state lists it; the test fails on one not listed.
  OriginalCashDeliveryView listed(const QString& key) const {
    for (const auto* list : {&state().sources, &state().archiveSources})
      for (const OriginalCashDeliveryView& view : *list)
        if (view.source().operationKey() == key) return view;
    throw std::runtime_error("not listed: " + key.toStdString());
  }
  QString pendingKey() const {
    return controller->pendingConfirmation() ? controller->pendingConfirmation()->commandKey
                                             : QString();
  }

  // The service's grant dates from its own confirmation: the clock runs on past the drawer's
  // opening, so that a recovery comes after it.
  void pastTheOpening() {
    const qint64 grantedAt = 1735689600000;
    const qint64 opened = w->f.row(first).occurredAtMillis + 1000;
    w->f.world().core->clock().advance(std::max<qint64>(opened - grantedAt, 0) + 3000);
  }
  // Opened and read under a usable authorization.
  void authorized() {
    open();
    ASSERT_TRUE(settled());
    controller->authorize(generation());
    ASSERT_TRUE(settled());
    pastTheOpening();
    controller->refresh(generation());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(state().authorization && state().authorization->usable());
  }
  // Both deliveries begun, their outcome unknown, and listed under a usable authorization.
  void bothUnknown() {
    w->begun(first);
    w->begun(second);
    authorized();
    ASSERT_EQ(state().sources.size(), 2);
  }
  // One of them confirmed by the manager through the controller: a supervisor's decision.
  void reconciled(const QString& key) {
    bothUnknown();
    controller->confirm(listed(key), QStringLiteral("Counted at the counter"), generation());
    ASSERT_TRUE(settled());
    ASSERT_EQ(recorded(key, "reason"), QStringLiteral("Counted at the counter"));
    ASSERT_EQ(state().archiveSources.size(), 1);
  }
  // The last event's recovery member of `key`'s delivery, as stored.
  QString recorded(const QString& key, const char* member) {
    return w->f.world().text(
        QStringLiteral("SELECT COALESCE(json_extract(history_json, '$.events[#-1].recovery.") +
            QLatin1String(member) +
            QStringLiteral("'), 'none') FROM pos_cash_delivery_actions WHERE "
                           "refund_operation_key = ?"),
        {key});
  }
};

// Every action of `c` under `generation`.
void everyAction(RuntimeCashDeliveryRecoveryController& c, const OriginalCashDeliveryView& view,
                 qint64 generation) {
  c.refresh(generation);
  c.select(view, generation);
  c.authorize(generation);
  c.confirm(view, QStringLiteral("Counted"), generation);
  c.archive(view, generation);
  c.syncOriginalRefund(view, generation);
  c.restore(view.source().operationKey(), generation);
}

TEST(CashDeliveryRecoveryController, BehindTheGateOrWithoutTheSessionNothingIsReadOrDone) {
  RecoveryWorld t;
  t.w->begun(t.first);
  t.open(false);
  QCoreApplication::processEvents();
  EXPECT_FALSE(t.state().loading);
  EXPECT_FALSE(t.controller->isCurrent(t.generation()));
  EXPECT_TRUE(t.service.requestsTo(kAuthorizationKeysPath).isEmpty());
  // The same world behind an open gate gives the delivery that the closed one is asked about.
  RecoveryWorld other;
  other.w->begun(other.first);
  other.open();
  ASSERT_TRUE(other.settled());
  const OriginalCashDeliveryView view = other.listed(other.first);
  {
    QSignalSpy changes(t.controller.get(), &CashDeliveryRecoveryController::changed);
    everyAction(*t.controller, view, t.generation());
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(t.controller->canConfirm(view, t.generation()));
  }
  // Open, the session loses a permission of the reconciliation: a rebuild that reads nothing.
  other.service.clearRequests();
  other.republish(kUpload.mid(1));
  EXPECT_FALSE(other.state().loading);
  EXPECT_FALSE(other.controller->isCurrent(other.generation()));
  QSignalSpy changes(other.controller.get(), &CashDeliveryRecoveryController::changed);
  everyAction(*other.controller, view, other.generation());
  QCoreApplication::processEvents();
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(other.service.requestsTo(kAuthorizationKeysPath).isEmpty());
  EXPECT_TRUE(other.state().sources.isEmpty());
}

TEST(CashDeliveryRecoveryController, ACallOfAnEarlierGenerationDoesNothing) {
  RecoveryWorld t;
  t.bothUnknown();
  const qint64 earlier = t.generation();
  const OriginalCashDeliveryView view = t.listed(t.first);
  t.republish(kUpload);
  EXPECT_EQ(t.generation(), earlier + 1);
  // The rebuild reads again on its own.
  EXPECT_TRUE(t.state().loading);
  ASSERT_TRUE(t.settled());
  EXPECT_EQ(t.state().sources.size(), 2);
  EXPECT_FALSE(t.controller->isCurrent(earlier));
  EXPECT_TRUE(t.controller->isCurrent(t.generation()));
  t.service.clearRequests();
  QSignalSpy changes(t.controller.get(), &CashDeliveryRecoveryController::changed);
  everyAction(*t.controller, view, earlier);
  QCoreApplication::processEvents();
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(t.service.requestsTo(kAuthorizationsPath).isEmpty());
  EXPECT_EQ(t.recorded(t.first, "reason"), QStringLiteral("none"));
}

// The reason is trimmed and then checked; a refused one starts nothing, an accepted one is
// recorded as trimmed.
TEST(CashDeliveryRecoveryController, ConfirmsOnlyASingleLineReasonOfAtMostOneThousandBytes) {
  RecoveryWorld t;
  t.bothUnknown();
  const QString twoBytes = QStringLiteral("é");
  const struct {
    const char* name;
    QString reason;
    bool first;        // which delivery
    QString recorded;  // none: refused
  } cases[] = {
      {"1001 bytes", twoBytes.repeated(500) + u'x', true, QString()},
      {"a line break", QStringLiteral("Counted\nagain"), true, QString()},
      {"a tab", QStringLiteral("Counted\tagain"), true, QString()},
      {"only spaces", QStringLiteral("   "), true, QString()},
      {"1000 bytes within spaces", QStringLiteral("  ") + twoBytes.repeated(500) + u' ', true,
       twoBytes.repeated(500)},
      {"outer spaces", QStringLiteral(" Counted with the customer "), false,
       QStringLiteral("Counted with the customer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString key = c.first ? t.first : t.second;
    t.controller->confirm(t.listed(key), c.reason, t.generation());
    EXPECT_EQ(t.state().busy, !c.recorded.isEmpty());
    ASSERT_TRUE(t.settled());
    EXPECT_FALSE(t.state().failed);
    EXPECT_EQ(t.recorded(key, "reason"),
              c.recorded.isEmpty() ? QStringLiteral("none") : c.recorded);
  }
  EXPECT_EQ(t.recorded(t.first, "reason").toUtf8().size(), 1000);
  // Both confirmed: neither is pending any more, and nothing is left to confirm.
  EXPECT_FALSE(t.controller->pendingConfirmation().has_value());
  EXPECT_TRUE(t.state().sources.isEmpty());
}

// A confirmation that failed for good drops its pending confirmation, so the supervisor may
// authorize again; one whose outcome may be unknown keeps it and its key for the retry.
TEST(CashDeliveryRecoveryController, AFailedConfirmationIsKeptOnlyWhileARetryCanSucceed) {
  const struct {
    const char* name;
    std::function<void(RecoveryWorld&)> fault;
    bool dropped;
  } cases[] = {
      {"the authorization gone",
       [](RecoveryWorld& t) {
         t.w->f.world().sql(
             QStringLiteral("DELETE FROM pos_cash_delivery_recovery_authorizations"));
       },
       true},
      {"the clock restarted", [](RecoveryWorld& t) { t.w->f.world().core->clock().reboot(5000); },
       true},
      {"the clock unreadable once",
       [](RecoveryWorld& t) {
         t.w->f.world().core->clock().failNext(
             {FiscalFailureKind::channel, QStringLiteral("Clock busy"), QStringLiteral("BUSY")});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryWorld t;
    t.bothUnknown();
    const QString reason = QStringLiteral("Counted with the customer");
    c.fault(t);
    t.controller->confirm(t.listed(t.first), reason, t.generation());
    const QString key = t.pendingKey();
    EXPECT_TRUE(key.startsWith(QStringLiteral("pos-cash-recovery-confirm-"))) << key.toStdString();
    ASSERT_TRUE(t.settled());
    EXPECT_TRUE(t.state().failed);
    EXPECT_EQ(t.recorded(t.first, "reason"), QStringLiteral("none"));
    EXPECT_EQ(t.controller->pendingConfirmation().has_value(), !c.dropped);
    EXPECT_EQ(t.state().pendingConfirmation.has_value(), !c.dropped);
    EXPECT_EQ(t.state().selected->source().operationKey(), t.first);
    t.controller->refresh(t.generation());
    ASSERT_TRUE(t.settled());
    EXPECT_FALSE(t.state().failed);
    if (c.dropped) {
      // Nothing blocks the authorization: it is asked for again.
      const qsizetype asked = t.service.requestsTo(kAuthorizationsPath).size();
      t.controller->authorize(t.generation());
      ASSERT_TRUE(t.settled());
      EXPECT_EQ(t.service.requestsTo(kAuthorizationsPath).size(), asked + 1);
      t.pastTheOpening();
      t.controller->refresh(t.generation());
      ASSERT_TRUE(t.settled());
      ASSERT_TRUE(t.state().authorization && t.state().authorization->usable());
      t.controller->confirm(t.listed(t.first), reason, t.generation());
      EXPECT_NE(t.pendingKey(), key);
      const QString again = t.pendingKey();
      ASSERT_TRUE(t.settled());
      EXPECT_EQ(t.recorded(t.first, "command_key"), again);
      continue;
    }
    ASSERT_EQ(t.state().pendingConfirmation->operationKey, t.first);
    EXPECT_EQ(t.state().pendingConfirmation->reason, reason);
    EXPECT_EQ(t.pendingKey(), key);
    // Another reason or another delivery does nothing while it stands; so do the others.
    QSignalSpy changes(t.controller.get(), &CashDeliveryRecoveryController::changed);
    t.controller->confirm(t.listed(t.first), QStringLiteral("Another reason"), t.generation());
    t.controller->confirm(t.listed(t.second), reason, t.generation());
    t.controller->select(t.listed(t.second), t.generation());
    t.controller->authorize(t.generation());
    EXPECT_EQ(changes.count(), 0);
    // The same delivery and reason repeat the command under its key; the refresh after it reads
    // the delivery confirmed and drops it.
    t.controller->confirm(t.listed(t.first), QStringLiteral(" ") + reason, t.generation());
    ASSERT_TRUE(t.settled());
    EXPECT_FALSE(t.state().failed);
    EXPECT_EQ(t.recorded(t.first, "command_key"), key);
    EXPECT_EQ(t.recorded(t.first, "reason"), reason);
    EXPECT_FALSE(t.controller->pendingConfirmation().has_value());
    EXPECT_EQ(t.state().selected->action()->state(), OriginalCashDeliveryState::confirmed);
    EXPECT_EQ(t.state().sources.size(), 1);
  }
}

TEST(CashDeliveryRecoveryController, TheRefundingCashierNeitherConfirmsNorSyncsTheirRefund) {
  RecoveryWorld t;
  t.reconciled(t.second);
  for (const bool manager : {true, false}) {
    SCOPED_TRACE(manager ? "the manager" : "the refunding cashier");
    if (!manager) {
      t.signIn(false);
      t.source->sessionChanged();
      ASSERT_TRUE(t.settled());
      t.controller->authorize(t.generation());
      ASSERT_TRUE(t.settled());
      ASSERT_TRUE(t.state().authorization && t.state().authorization->usable());
    }
    const OriginalCashDeliveryView unknown = t.listed(t.first);
    const OriginalCashDeliveryView reconciled = t.listed(t.second);
    EXPECT_EQ(t.controller->canConfirm(unknown, t.generation()), manager);
    EXPECT_EQ(t.controller->canSyncOriginalRefund(reconciled, t.generation()), manager);
    EXPECT_TRUE(t.controller->hasRefundSyncPermission(t.generation()));
  }
  t.controller->confirm(t.listed(t.first), QStringLiteral("Counted"), t.generation());
  t.controller->syncOriginalRefund(t.listed(t.second), t.generation());
  EXPECT_FALSE(t.state().busy);
  EXPECT_FALSE(t.controller->pendingConfirmation().has_value());
}

// An upload failure is the issue's key, never `failed`; a wait for an earlier refund names it.
TEST(CashDeliveryRecoveryController, ARefundUploadFailureLeavesItsIssueUntilTheNextRead) {
  const struct {
    const char* name;
    bool synced;  // the first refund; else the second, which waits for the first
    const char* issue;
    bool batchSent;
  } cases[] = {
      {"an earlier refund without its receipt", false, "refund_sync_dependencies", false},
      {"the service unavailable", true, "refund_sync_failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryWorld t;
    const QString key = c.synced ? t.first : t.second;
    t.reconciled(key);
    t.service.scriptFault(
        "POST", kBatchesPath,
        PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE","message":"Down."})"));
    const OriginalCashDeliveryView view = t.listed(key);
    ASSERT_TRUE(t.controller->canSyncOriginalRefund(view, t.generation()));
    t.controller->syncOriginalRefund(view, t.generation());
    EXPECT_TRUE(t.state().busy);
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(t.state().refundSyncIssue, std::optional<QString>(QString::fromLatin1(c.issue)));
    EXPECT_FALSE(t.state().failed);
    EXPECT_EQ(t.state().selected->source().operationKey(), key);
    EXPECT_EQ(t.service.requestsTo(kBatchesPath).isEmpty(), !c.batchSent);
    EXPECT_EQ(t.state().refundSyncBlocker.has_value(), !c.synced);
    if (t.state().refundSyncBlocker) {
      EXPECT_EQ(t.state().refundSyncBlocker->staffNo, QStringLiteral("S001"));
      EXPECT_FALSE(t.state().refundSyncBlocker->paymentNo.isEmpty());
    }
    t.controller->select(view, t.generation());
    ASSERT_TRUE(t.settled());
    EXPECT_FALSE(t.state().refundSyncIssue.has_value());
    EXPECT_FALSE(t.state().refundSyncBlocker.has_value());
  }
}

// A decision whose refund the service booked is archived at the service.
TEST(CashDeliveryRecoveryController, ADecisionOfABookedRefundIsArchived) {
  RecoveryWorld t;
  t.reconciled(t.first);
  const auto status = [&t] {
    const auto found = t.state().archiveStatuses.constFind(t.first);
    return found == t.state().archiveStatuses.constEnd() ? QString() : found->status();
  };
  EXPECT_EQ(status(), QStringLiteral("source_pending"));
  EXPECT_FALSE(t.controller->canArchive(t.listed(t.first), t.generation()));
  // The service's final receipt, written as the refunding cashier's upload leaves it.
  t.w->f.world().staffReader = [] { return QStringLiteral("S001"); };
  t.w->accepted(t.first, "1");
  t.w->f.world().staffReader = [] { return QStringLiteral("M001"); };
  t.controller->refresh(t.generation());
  ASSERT_TRUE(t.settled());
  EXPECT_EQ(status(), QStringLiteral("pending_archive"));
  EXPECT_FALSE(t.controller->canSyncOriginalRefund(t.listed(t.first), t.generation()));
  ASSERT_TRUE(t.controller->canArchive(t.listed(t.first), t.generation()));
  t.controller->archive(t.listed(t.first), t.generation());
  EXPECT_TRUE(t.state().busy);
  ASSERT_TRUE(t.settled());
  EXPECT_FALSE(t.state().failed);
  EXPECT_EQ(t.service.cashDeliveryArchiveCount(), 1);
  EXPECT_EQ(status(), QStringLiteral("stored_original"));
  EXPECT_TRUE(t.state().archiveSources.isEmpty());
  EXPECT_EQ(t.state().selected->source().operationKey(), t.first);
}

TEST(CashDeliveryRecoveryController, AFailedRefreshEmptiesBothListsAndDropsTheSelection) {
  RecoveryWorld t;
  t.reconciled(t.second);
  const OriginalCashDeliveryView view = t.listed(t.first);
  t.controller->select(view, t.generation());
  ASSERT_TRUE(t.settled());
  ASSERT_TRUE(t.state().selected.has_value());
  // The authorization's table gone: a read of the refresh fails.
  t.w->f.world().sql(QStringLiteral("DROP TABLE pos_cash_delivery_recovery_authorizations"));
  t.controller->refresh(t.generation());
  ASSERT_TRUE(t.settled());
  EXPECT_TRUE(t.state().failed);
  EXPECT_TRUE(t.state().sources.isEmpty());
  EXPECT_TRUE(t.state().archiveSources.isEmpty());
  EXPECT_FALSE(t.state().selected.has_value());
  EXPECT_FALSE(t.controller->canConfirm(view, t.generation()));
}

TEST(CashDeliveryRecoveryController, TextsFollowTheTerminalsOneLanguageRule) {
  const struct {
    const char* lang;
    const char* key;
    QString text;
  } cases[] = {
      {"xx", "nope", "nope"},
      {"fr", "entry", "Cash delivery reconciliation (test)"},
      {"en", "tip", "Tip"},
      {"xx", "tip", "Propina"},
      {"es-ES", "tip", "Propina"},
      {"zh-Hant", "tip", "小費"},
      {"zh-TW", "tip", "小費"},
      {"zh", "tip", "小费"},
      {"zh-CN", "own_refund", "办理此退款的员工不能确认其交付，须由其他主管确认。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.key);
    EXPECT_EQ(cashDeliveryRecoveryText(QString::fromLatin1(c.lang), QString::fromLatin1(c.key)),
              c.text);
  }
  // The refund waited for, from its values.
  const struct {
    const char* lang;
    qint64 ageMillis;
    QString text;
  } waits[] = {
      {"en", 7500000,
       "It waits for the earlier refund of employee S001, recorded 2 h 5 min ago: sync that one "
       "first."},
      {"xx", 59000,
       "Espera el reembolso anterior del empleado S001, registrado hace 0 min: sincronice ese "
       "primero."},
      {"zh-TW", 3 * 86400000LL + 4 * 3600000LL,
       "它在等待員工 S001 於 3天4小時前記錄的較早退款：請先同步那一筆。"},
      {"zh-CN", -5, "它在等待员工 S001 于 0分钟前记录的较早退款：请先同步那一笔。"},
  };
  for (const auto& c : waits) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(
        cashDeliveryRefundBlockerText(
            QString::fromLatin1(c.lang),
            OriginalCashRefundBlocker{QStringLiteral("P-1"), QStringLiteral("S001"), c.ageMillis}),
        c.text);
  }
}

}  // namespace
}  // namespace pos::test
