// A signed-in terminal against the service double for the bill adjustment controller and
// dialog: the real repository, evidence store, cipher and secure store in a temporary folder.
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_evidence_store.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_journal_lookup.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_receipts.h"
#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "tests/apps/pos/features/checkout/data/checkout_store_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"

namespace pos::test {

// Wraps a known answer as a task, for lookups that have to return one. The flag is taken by value,
// so the coroutine keeps its own copy.
inline QCoro::Task<bool> pendingAnswer(bool pending) { co_return pending; }

// One signed-in terminal over a home folder and a service at a base URL.
struct AdjustmentTerminal {
  // Must run before the other methods. The order matters: both journals are opened on the home's
  // database, and makeRepository() copies client_ and journal_ as they are at that moment.
  void start(const QString& homePath, const QString& baseUrl, qint64 shiftId) {
    baseUrl_ = baseUrl;
    shiftId_ = shiftId;
    home_ = std::make_unique<CheckoutHome>(homePath);
    // One store serves the repository's guard, the repair actions and, by default, the
    // controllers, so they work on the same rows.
    journal_ = std::make_shared<BillAdjustmentEvidenceStore>(
        std::make_shared<SqlBillAdjustmentCommandJournal>(home_->database), home_->cipher);
    mergeJournal_ = std::make_shared<SqlBillMergeCommandJournal>(home_->database);
    PosApiClientOptions options = shortOptions();
    options.receiveTimeout = std::chrono::milliseconds(5000);
    client_ = std::make_shared<const PosApiClient>(PosApiClient::forBaseUrl(
        baseUrl, QString::number(PosServiceDouble::kTerminalId),
        QString::fromLatin1(PosServiceDouble::kTerminalToken),
        QString::fromLatin1(PosServiceDouble::kStaffSessionToken), options));
    // Filled while still mutable, then kept as a pointer to const: a test changes the session by
    // replacing session_, which the source lambdas read anew on each call.
    auto session = std::make_shared<PosSessionState>();
    session->phase = PosSessionPhase::authenticated;
    session->baseUrl = baseUrl;
    session->restaurantId = PosServiceDouble::kRestaurantId;
    session->terminalId = PosServiceDouble::kTerminalId;
    session->staffNo = QString::fromLatin1(PosServiceDouble::kStaffNo);
    session->permissions = {QStringLiteral("bill.adjust"), QStringLiteral("bill.checkout")};
    session_ = session;
    repository_ = makeRepository();
  }

  std::shared_ptr<ApiCheckoutRepository> makeRepository() {
    ApiCheckoutRepositoryParts parts;
    parts.client = client_;
    parts.currency = QStringLiteral("EUR");
    // Read on each call, so the guard follows a sign-out or a new session; without an
    // authenticated session there is no scope. The lambda holds this, so the terminal must stay in
    // place while the repository is used.
    auto scopeReader = [this]() -> std::optional<QString> {
      const auto now = context();
      return now ? std::optional<QString>(now->scope()) : std::nullopt;
    };
    parts.guard = std::make_shared<const BillAdjustmentRecoveryGuard>(
        std::make_shared<BillAdjustmentJournalLookup>(journal_), scopeReader);
    parts.refunds = std::make_shared<const FakeRefundMapping>();
    parts.adjustmentReceipts = std::make_shared<const BillAdjustmentReceipts>();
    return std::make_shared<ApiCheckoutRepository>(std::move(parts));
  }

  // Empty without an authenticated session. The ids come from the double's constants and the shift
  // from start(), so a session replaced by one with another restaurant or terminal leaves them
  // unchanged.
  std::optional<RefundCommandContext> context() const {
    if (!session_ || session_->phase != PosSessionPhase::authenticated) return std::nullopt;
    return RefundCommandContext(baseUrl_, PosServiceDouble::kRestaurantId, shiftId_,
                                PosServiceDouble::kTerminalId);
  }
  // Does not look at the session, unlike context(), so rows can still be looked up after a
  // sign-out. The shift takes no part in the key.
  QString scope() const {
    return RefundCommandContext::scopeKeyFor(baseUrl_, PosServiceDouble::kRestaurantId,
                                             PosServiceDouble::kTerminalId);
  }

  // Repository, context and session are read through lambdas when asked for, while the journals
  // and the key factory are taken now. Set controllerJournal_ and keyFactory_ before calling this.
  std::unique_ptr<BillAdjustmentController> makeController() {
    BillAdjustmentControllerSources sources;
    sources.repository = [this]() -> std::shared_ptr<CheckoutRepository> { return repository_; };
    sources.context = [this] { return context(); };
    sources.session = [this] { return session_; };
    sources.journal = controllerJournal_ ? controllerJournal_ : journal_;
    sources.collections = collectionPendingMoneyLookup(home_->journal);
    sources.merges = mergePendingMoneyLookup(mergeJournal_);
    // Only the order id counts, and it is compared on each call: with pendingRefundOrder_ at 42,
    // order 42 has a refund pending and order 41 has none.
    sources.refunds = [this](qint64 orderId, QString, qint64) {
      return pendingAnswer(pendingRefundOrder_ == orderId);
    };
    sources.keyFactory = keyFactory_;
    return std::make_unique<BillAdjustmentController>(std::move(sources));
  }

  // The repair actions of this terminal, following its session as it is replaced.
  std::shared_ptr<BillAdjustmentRepairActionsProvider> makeRepairProvider() {
    BillAdjustmentRepairSources sources;
    sources.session = [this] { return session_; };
    sources.context = [this] { return context(); };
    sources.repository = [this] { return repository_; };
    // Uses the evidence store even when controllerJournal_ is set; that override reaches the
    // controllers alone.
    sources.journal = journal_;
    return std::make_shared<BillAdjustmentRepairActionsProvider>(std::move(sources));
  }

  // Waits for the lookup and asks journal_ directly, so it shows what is stored whatever journal a
  // controller was given.
  std::optional<BillAdjustmentCommand> unresolved(qint64 orderId) {
    return awaitTask(journal_->findUnresolved(orderId, scope(), {}));
  }

  QString baseUrl_;
  // Declared before the journals, client and repository, so this terminal lets go of those first
  // when it is destroyed.
  std::unique_ptr<CheckoutHome> home_;
  std::shared_ptr<BillAdjustmentEvidenceStore> journal_;
  // The journal the adjustment controllers use when set (the evidence store otherwise).
  std::shared_ptr<BillAdjustmentCommandJournal> controllerJournal_;
  std::shared_ptr<SqlBillMergeCommandJournal> mergeJournal_;
  std::shared_ptr<const PosApiClient> client_;
  std::shared_ptr<const PosSessionState> session_;
  std::shared_ptr<CheckoutRepository> repository_;
  qint64 shiftId_ = 0;
  qint64 pendingRefundOrder_ = 0;
  PosIdempotencyKeyFactory keyFactory_;
};

// The double's order of the given total with one open bill; the bill's id.
inline qint64 openAdjustableBill(PosServiceDouble& service, CheckoutRepository& repository,
                                 qint64 orderId, qint64 totalMinor) {
  // The first arg() fills both places of %1 and the second fills %2: order 42 with 1000 gets id
  // 42, number "A42" and a total of 1000 minor units.
  EXPECT_TRUE(service.putOrder(QStringLiteral(R"({"id":%1,"order_no":"A%1","status":"accepted",)"
                                              R"("currency":"EUR","total_minor":%2})")
                                   .arg(orderId)
                                   .arg(totalMinor)
                                   .toUtf8()));
  // The key follows from the order id, "pos-bill-create-42" for order 42, so a second call for the
  // same order repeats it.
  const auto created = run(repository.createBill(QStringLiteral("pos-bill-create-%1").arg(orderId),
                                                 orderId, std::nullopt));
  EXPECT_TRUE(created.isSuccess());
  // The expectations above do not stop the test, so a failed creation returns 0 and value() is
  // read on success alone.
  return created.isSuccess() ? created.value().id : 0;
}

class AdjustmentWorld : public DoubleFixture, public AdjustmentTerminal {
 protected:
  void SetUp() override {
    DoubleFixture::SetUp();
    ASSERT_TRUE(dir_.isValid());
    // The base fixture's SetUp comes first because the service's address and an open shift are
    // needed here; the shift id becomes part of each context.
    start(dir_.path(), service.baseUrl(), service.openShiftFor(PosServiceDouble::kTerminalId, 0));
  }
  qint64 openBill(qint64 orderId, qint64 totalMinor) {
    return openAdjustableBill(service, *repository_, orderId, totalMinor);
  }

  QTemporaryDir dir_;
};

}  // namespace pos::test
