// The local business workspace's controller over the runtime of a real journal file with the
// fiscal core double: what a refresh shows or why it is blocked, the one command at a time and
// the page shown after it, paging and its failures, a blocked workspace that keeps its reason,
// and the order checks the acts start with.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <coroutine>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_controller_world.h"

namespace pos::test {
namespace {

using Failure = OriginalBusinessFailure;

// The unreachable co_return is what makes this function a coroutine. Without it the throw would
// leave the call itself; with it the error is stored in the task and reaches whoever awaits it, as
// the failure of a real act would.
QCoro::Task<void> failingAct(std::shared_ptr<OriginalBusinessRuntime>) {
  throw PosStateError(QStringLiteral("Broken act"));
  co_return;
}

// Both ends are included, and a last below first gives an empty list. The tests choose the range
// by the page size of 50: 1 to 51 fills one page and leaves a single order for a second, 1 to 101
// leaves a single order for a third.
std::vector<JournalOrderShape> numberedOrders(int first, int last) {
  std::vector<JournalOrderShape> shapes;
  for (int n = first; n <= last; ++n)
    shapes.push_back(JournalOrderShape::numbered("O-" + std::to_string(n)));
  return shapes;
}

// The numbers come in the order the page shows them, newest first. A missing snapshot gives the
// same empty list as a snapshot without orders, so a test that must tell the two apart checks the
// snapshot itself.
QStringList shownOrders(const OriginalBusinessState& state) {
  QStringList numbers;
  if (!state.snapshot) return numbers;
  for (const OriginalBusinessOrderView& view : state.snapshot->views())
    numbers.append(view.orderNo());
  return numbers;
}

// The two rows are refused at different points, but the workspace must end in one and the same
// blocked state, and a command sent afterwards must neither run nor replace the reason.
TEST(OriginalBusinessControllerDesktop, WithoutARuntimeTheFirstRefreshBlocksForReview) {
  struct Case {
    const char* name;
    ControllerWorld::Setup setup;
  };
  const Case cases[] = {
      {"the gate is off", {.enabled = false}},
      {"the product's opening refuses this build", {.enabled = true, .factoryOpen = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWorld w;
    w.open(c.setup);
    EXPECT_TRUE(w.state().recoveryBlocked);
    EXPECT_EQ(w.state().failure, Failure::needsReview);
    EXPECT_FALSE(w.state().snapshot);
    EXPECT_FALSE(w.state().busy);
    EXPECT_TRUE(w.state().lines.isEmpty());
    // Every command is refused the same way.
    EXPECT_FALSE(awaitBounded(w.controller->command(guarded())));
    EXPECT_EQ(w.state().failure, Failure::needsReview);
  }
}

// Each row prepares one journal and checks the whole state the first refresh leaves. Blocked and
// failure are separate answers: a missing catalogue reports unavailable yet leaves the workspace
// open, while a pending online command blocks it with the snapshot still shown.
TEST(OriginalBusinessControllerRefresh, EachReadEndsInItsOwnState) {
  struct Case {
    const char* name;
    ControllerSetup setup;
    std::function<void(ControllerWorld&)> before;
    bool snapshot;
    bool blocked;
    // Empty means that the refresh has nothing to report, not that the row leaves the failure
    // unchecked.
    std::optional<Failure> failure;
    // True only where reading the cash archive itself fails. The other blocked rows must leave the
    // flag down, so that an archive problem is not confused with an unreadable snapshot or
    // handover.
    bool archiveFailed = false;
    std::optional<Json> menuData = std::nullopt;
  };
  const Case cases[] = {
      {"no catalogue context", {.catalogContext = false}, {}, true, false, Failure::unavailable},
      {"no client, no archive read", {}, {}, true, false, std::nullopt},
      {"a catalogue that cannot be read",
       {},
       [](ControllerWorld& w) {
         // This replaces the catalogue's context before the controller opens. The order snapshot
         // does not depend on it, so O-1 is still listed and only the catalogue is absent.
         w.catalog.update(
             FiscalSetupCashierView{QStringLiteral("delivery"), QStringLiteral("es"), 0, {}});
       },
       true,
       false,
       Failure::unavailable},
      {"the own archive read, nothing in it", {.client = true}, {}, true, false, std::nullopt},
      {"an own refund nothing can prove: the archive fails, then the snapshot",
       {.client = true},
       [](ControllerWorld& w) {
         // The two bound values place the refund in the workspace's own scope and under its own
         // employee, so the archive read has to consider it. The rest is written past the
         // repositories, with an empty plan and a placeholder fingerprint, which is why the row
         // cannot be proven.
         w.journal.world().sql(
             QStringLiteral("INSERT INTO pos_business_refunds (scope_key, refund_no, "
                            "operation_key, payment_no, payment_operation_key, "
                            "original_fiscal_operation_key, fiscal_operation_key, order_no, "
                            "bill_no, original_shift_no, shift_no, staff_no, currency, "
                            "amount_minor, meal_amount_minor, tip_amount_minor, reason, plan_json, "
                            "request_fingerprint, occurred_at_millis) VALUES (?, 'R-1', "
                            "'op-refund-R-1', 'P-1', 'op-cash-O-1', 'f-1', 'f-2', 'O-1', 'B-1', "
                            "'S-1', 'S-1', ?, 'EUR', 100, 100, 0, 'r', '{}', 'x', 1)"),
             {w.journal.scope().scopeKey(), QString::fromLatin1(kJournalStaff)});
       },
       false,
       true,
       Failure::needsReview,
       true},
      {"a pending online command",
       {},
       [](ControllerWorld& w) { w.factory.pendCollection(); },
       true,
       true,
       Failure::pendingOnline},
      {"the snapshot cannot be read",
       {},
       [](ControllerWorld& w) { w.revoke(QStringLiteral("cashier.shift.read")); },
       false,
       true,
       Failure::needsReview},
      {"the handover journal cannot be read",
       {},
       [](ControllerWorld& w) {
         // The stored installation supplies the authorization number for the dedupe key and the
         // installation number for the entity, so the row belongs to this very installation. The
         // payload holds nothing but a version, so it is found but cannot be read as a handover.
         const POSFiscalInstallation row = w.journal.world().installationRow();
         w.journal.world().sql(
             QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                            "entity_type, entity_id, payload_json, priority, available_at, "
                            "created_at, updated_at) VALUES (?, 'uncertain', ?, "
                            "'fiscal_installation', ?, '{\"version\":1}', -100, 1, 1, 1)"),
             {QString::fromLatin1(kPosCloudHandoverControl),
              QStringLiteral("cloud-handover-v1:") + w.journal.scope().scopeKey() + u':' +
                  row.authorizationNo,
              row.installationNo});
       },
       false,
       true,
       Failure::needsReview},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps the rows written by raw SQL, the revoked permission and the
    // pending collection out of the cases that follow.
    ControllerWorld w(true, c.menuData);
    w.journal.createOrder();
    // The preparation runs after the order exists and before the controller opens, so the very
    // first refresh already meets it.
    if (c.before) c.before(w);
    w.open(c.setup);
    const OriginalBusinessState& s = w.state();
    // No row has a proven cash operation to show, so the keys stay empty even where the archive is
    // read without failing.
    EXPECT_TRUE(s.cashArchiveKeys.isEmpty());
    EXPECT_EQ(s.cashArchiveHistoryFailed, c.archiveFailed);
    EXPECT_FALSE(s.loading);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.snapshot != nullptr, c.snapshot);
    EXPECT_EQ(s.recoveryBlocked, c.blocked);
    EXPECT_EQ(s.failure, c.failure);
    if (c.snapshot) {
      EXPECT_EQ(shownOrders(s), QStringList{QStringLiteral("O-1")});
      EXPECT_EQ(w.controller->pageRequests().size(), 1);
      // In this table unavailable is the failure of exactly the rows without a usable catalogue.
      // The pending online command has a failure too, but keeps its catalogue. A new row with
      // another reason for unavailable would break this shortcut.
      EXPECT_EQ(s.catalog != nullptr, c.failure != Failure::unavailable);
    }
    // The page number falls back to 1 even when there is no snapshot, so a failed first read never
    // leaves a page number without a page.
    EXPECT_EQ(s.orderPageNumber, 1);
    if (!c.snapshot) {
      // The failure state offers nothing.
      EXPECT_FALSE(s.catalog);
      EXPECT_FALSE(s.canAddItems || s.canVoidItems || s.canCancelUnpaid || s.canDiscountOrder ||
                   s.canGiftItem || s.canQuoteCashRefund);
      EXPECT_FALSE(s.pricingPolicy);
    }
  }
}

// 51 orders are needed for the second half: with 50 or fewer there would be no next page, and no
// page read to run into.
TEST(OriginalBusinessControllerRefresh, ARefreshWhileACommandOrAPageReadRunsDoesNothing) {
  ControllerWorld w;
  w.journal.createOrders(numberedOrders(1, 51));
  w.open();
  ASSERT_FALSE(w.state().recoveryBlocked);
  const auto gate = std::make_shared<ActGate>();
  // The task is kept unawaited while the gate holds its act. Busy must be up as soon as the call
  // returns, before the event loop runs again, or a second press could slip in between.
  auto running = w.controller->command(held(gate));
  ASSERT_TRUE(w.state().busy);
  const auto shown = w.state().snapshot;
  // This await finishes while the gate is still closed, which proves that the refresh returns at
  // once and does not queue behind the command.
  awaitBounded(w.controller->refresh());
  EXPECT_FALSE(w.state().loading);
  EXPECT_TRUE(w.state().busy);
  // The pointers are compared, not the contents: a refresh that read the same orders again would
  // put up another snapshot object and fail here.
  EXPECT_EQ(w.state().snapshot, shown);
  gate->release();
  EXPECT_TRUE(awaitBounded(std::move(running)));

  auto paging = w.controller->nextOrderPage();
  ASSERT_TRUE(w.state().pageLoading);
  awaitBounded(w.controller->refresh());
  EXPECT_FALSE(w.state().loading);
  EXPECT_TRUE(awaitBounded(std::move(paging)));
  // Page 2 is shown although a refresh was asked for in between. Had that refresh run, it would
  // have started again from page 1.
  EXPECT_EQ(w.state().orderPageNumber, 2);
}

TEST(OriginalBusinessControllerCommand, OneCommandAtATimeAndNoneForAnOlderGeneration) {
  ControllerWorld w;
  w.journal.createOrder();
  w.open();
  // A second command while one runs is refused at once and changes nothing.
  const auto gate = std::make_shared<ActGate>();
  auto first = w.controller->command(held(gate));
  ASSERT_TRUE(w.state().busy);
  const auto shown = w.state().snapshot;
  bool secondRan = false;
  // The flag is set inside the action because the false result alone does not show that the act
  // was never started. Capturing it by reference is sound, as the flag outlives the awaited
  // command.
  const OriginalBusinessAction second = [&secondRan](std::shared_ptr<OriginalBusinessRuntime> r) {
    secondRan = true;
    return guardedAct(std::move(r));
  };
  EXPECT_FALSE(awaitBounded(w.controller->command(second)));
  EXPECT_FALSE(secondRan);
  EXPECT_TRUE(w.state().busy);
  EXPECT_EQ(w.state().snapshot, shown);
  gate->release();
  EXPECT_TRUE(awaitBounded(std::move(first)));
  EXPECT_FALSE(w.state().busy);

  // A rebuild while a command runs: its answer is dropped, the new state untouched.
  const auto rebuilt = std::make_shared<ActGate>();
  auto outlived = w.controller->command(held(rebuilt));
  // The generation is taken while the command runs, so it is the one the command started under.
  // The catalogue update below must make it outdated at once, before the rebuilt controller has
  // settled.
  const qint64 generation = w.controller->revision();
  w.catalog.update(FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("en"), 0, {}});
  EXPECT_FALSE(w.controller->isRevisionCurrent(generation));
  w.settle();
  // The state is copied by value here, after the rebuild has settled and before the old act is let
  // go. The checks below then compare the rebuilt state with itself before and after the late
  // answer.
  const OriginalBusinessState after = w.state();
  rebuilt->release();
  EXPECT_FALSE(awaitBounded(std::move(outlived)));
  EXPECT_FALSE(w.state().busy);
  EXPECT_EQ(w.state().snapshot, after.snapshot);
  EXPECT_EQ(w.state().failure, after.failure);
  EXPECT_EQ(w.state().recoveryBlocked, after.recoveryBlocked);

  // A controller that goes drops what its command would have shown.
  const auto closing = std::make_shared<ActGate>();
  // The task outlives the controller that made it. The act is released only after the reset, so
  // its continuation must notice that the controller is gone and end with false instead of
  // touching its state.
  auto orphan = w.controller->command(held(closing));
  w.controller.reset();
  closing->release();
  EXPECT_FALSE(awaitBounded(std::move(orphan)));
}

// With 50 orders to a page and the newest first, 101 orders lie as O-101 to O-52, O-51 to O-2, and
// O-1 alone on page 3.
TEST(OriginalBusinessControllerCommand, TheCommandShowsThePageOfItsOrderOrWhyItFailed) {
  ControllerWorld w;
  w.journal.createOrders(numberedOrders(1, 101));
  w.open();
  ASSERT_EQ(shownOrders(w.state()).size(), 50);
  ASSERT_FALSE(w.state().recoveryBlocked);

  // The oldest order sits on page 3.
  EXPECT_TRUE(awaitBounded(w.controller->command(guarded(), QStringLiteral("O-1"))));
  EXPECT_EQ(w.state().orderPageNumber, 3);
  // One request is kept for each page up to the one shown. The command reached page 3 through
  // pages 1 and 2, and this history is what lets the next step go back.
  EXPECT_EQ(w.controller->pageRequests().size(), 3);
  EXPECT_EQ(shownOrders(w.state()), QStringList{QStringLiteral("O-1")});
  // Every request of the history reads the page it names.
  EXPECT_TRUE(awaitBounded(w.controller->previousOrderPage()));
  EXPECT_EQ(w.state().orderPageNumber, 2);
  EXPECT_EQ(shownOrders(w.state()).front(), QStringLiteral("O-51"));

  // Without an affected order: the first page.
  EXPECT_TRUE(awaitBounded(w.controller->command(guarded())));
  EXPECT_EQ(w.state().orderPageNumber, 1);
  EXPECT_EQ(shownOrders(w.state()).front(), QStringLiteral("O-101"));

  // clearLines drops the selection and its key; without it both stay.
  TicketLine line;
  line.id = QStringLiteral("line-1");
  // The selection is set anew in each round, so the clearing round does not depend on what the
  // first one left behind.
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clearLines" : "keeps the lines");
    w.controller->setSelection({line}, QStringLiteral("pos-original-order-k"));
    EXPECT_TRUE(awaitBounded(w.controller->command(guarded(), std::nullopt, clear)));
    EXPECT_EQ(w.state().lines.isEmpty(), clear);
    EXPECT_EQ(w.controller->selectionKey().has_value(), !clear);
  }

  // An affected order on no page.
  EXPECT_FALSE(awaitBounded(w.controller->command(guarded(), QStringLiteral("O-999"))));
  // The act itself went through, but the search ended after the last page without finding its
  // order. A result that cannot be shown counts as a failure: the command answers false and the
  // snapshot is dropped.
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_EQ(w.state().failure, Failure::needsReview);
  EXPECT_FALSE(w.state().snapshot);
  // Blocked: no command runs until a refresh finds the barrier clear.
  EXPECT_FALSE(awaitBounded(w.controller->command(guarded())));
  awaitBounded(w.controller->refresh());
  EXPECT_FALSE(w.state().recoveryBlocked);
  EXPECT_TRUE(awaitBounded(w.controller->command(guarded())));
}

// A pending online command leaves the shown orders valid, so they stay on screen under the block.
// After any other failure here the shown orders may no longer match the file, and the snapshot
// goes.
TEST(OriginalBusinessControllerCommand, OnlyAPendingOnlineCommandKeepsTheSnapshot) {
  struct Case {
    const char* name;
    std::function<void(ControllerWorld&)> before;
    OriginalBusinessAction action;
    Failure failure;
    bool snapshotKept;
  };
  const Case cases[] = {
      {"the barrier finds a pending collection",
       [](ControllerWorld& w) { w.factory.pendCollection(); }, guarded(), Failure::pendingOnline,
       true},
      {"the act fails",
       {},
       [](std::shared_ptr<OriginalBusinessRuntime> r) { return failingAct(r); },
       Failure::needsReview,
       false},
      {"the session changed under it",
       [](ControllerWorld& w) { w.revoke(QStringLiteral("order.read")); }, guarded(),
       Failure::needsReview, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWorld w;
    w.journal.createOrder();
    w.open();
    TicketLine line;
    line.id = QStringLiteral("line-1");
    w.controller->setSelection({line}, std::nullopt);
    // Unlike in the refresh table, this runs after the workspace has opened cleanly, so the
    // command is the first to meet the problem.
    if (c.before) c.before(w);
    const auto shown = w.state().snapshot;
    EXPECT_FALSE(awaitBounded(w.controller->command(c.action, QStringLiteral("O-1"))));
    const OriginalBusinessState& s = w.state();
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.recoveryBlocked);
    EXPECT_EQ(s.failure, c.failure);
    // Where the snapshot is kept it must be the same object as before the command, not one read
    // again.
    EXPECT_EQ(s.snapshot, c.snapshotKept ? shown : nullptr);
    // The selection outlives the failure, for a retry under its key.
    EXPECT_EQ(s.lines.size(), 1);
    EXPECT_TRUE(s.cashArchiveKeys.isEmpty());
    EXPECT_FALSE(s.cashArchiveHistoryFailed);
  }
}

// 51 orders give exactly two pages, so both ends can be tried: no page before the first, none
// after the second. A refused move answers false and leaves the page number alone.
TEST(OriginalBusinessControllerPaging, PagesMoveOnlyWhereThereIsOneAndFailuresShow) {
  ControllerWorld w;
  w.journal.createOrders(numberedOrders(1, 51));
  w.open();
  ASSERT_EQ(w.state().orderPageNumber, 1);
  EXPECT_FALSE(awaitBounded(w.controller->previousOrderPage()));
  EXPECT_TRUE(awaitBounded(w.controller->nextOrderPage()));
  EXPECT_EQ(w.state().orderPageNumber, 2);
  EXPECT_EQ(shownOrders(w.state()), QStringList{QStringLiteral("O-1")});
  EXPECT_FALSE(awaitBounded(w.controller->nextOrderPage()));
  EXPECT_EQ(w.state().orderPageNumber, 2);
  EXPECT_TRUE(awaitBounded(w.controller->previousOrderPage()));
  EXPECT_EQ(w.state().orderPageNumber, 1);
  // Going back removes the request of the page that was left, so the history again holds only the
  // first page.
  EXPECT_EQ(w.controller->pageRequests().size(), 1);

  // Both filters at once: the read refuses, the page failed, no command runs in it.
  EXPECT_FALSE(awaitBounded(w.controller->filterOrderPages(true, true)));
  // The page failure is kept apart from the blocked state, yet it also stops commands until a page
  // has loaded successfully.
  EXPECT_TRUE(w.state().pageFailure);
  EXPECT_FALSE(w.state().pageLoading);
  EXPECT_FALSE(awaitBounded(w.controller->command(guarded())));
  // A successful page load leaves it.
  EXPECT_TRUE(awaitBounded(w.controller->filterOrderPages(true)));
  EXPECT_FALSE(w.state().pageFailure);
  EXPECT_EQ(w.state().orderPageNumber, 1);

  // An append between two pages: the next read starts again from a refreshed first page.
  EXPECT_TRUE(awaitBounded(w.controller->filterOrderPages(false)));
  // The order is written straight to the journal, without the controller knowing. It would push
  // every order down one place, so a second page read from the old position would no longer join
  // the first.
  w.journal.createOrder(JournalOrderShape::numbered("O-52"));
  // The answer is false although a page was loaded, because the page asked for was not reached.
  // The changed flag, not the failure flag, tells the operator why page 1 is shown again.
  EXPECT_FALSE(awaitBounded(w.controller->nextOrderPage()));
  const OriginalBusinessState& s = w.state();
  EXPECT_FALSE(s.loading);
  EXPECT_TRUE(s.pageChanged);
  EXPECT_FALSE(s.pageFailure);
  EXPECT_EQ(s.orderPageNumber, 1);
  EXPECT_EQ(shownOrders(s).front(), QStringLiteral("O-52"));
  // Reported once: the next refresh has nothing to say about it.
  awaitBounded(w.controller->refresh());
  EXPECT_FALSE(w.state().pageChanged);
}

TEST(OriginalBusinessControllerPaging, ABlockedWorkspaceKeepsItsReasonWhilePaging) {
  ControllerWorld w;
  w.journal.createOrders(numberedOrders(1, 51));
  w.factory.pendCollection();
  w.open();
  ASSERT_TRUE(w.state().recoveryBlocked);
  ASSERT_EQ(w.state().failure, Failure::pendingOnline);
  // Reading on is allowed while blocked; only commands are held back. The page load succeeds and
  // still must not wipe the reason for the block.
  EXPECT_TRUE(awaitBounded(w.controller->nextOrderPage()));
  EXPECT_EQ(w.state().orderPageNumber, 2);
  EXPECT_EQ(w.state().failure, Failure::pendingOnline);
  EXPECT_TRUE(w.state().recoveryBlocked);
  // An unblocked workspace's reason goes with the next change, as before.
  OriginalBusinessState unblocked;
  unblocked.failure = Failure::unavailable;
  // A copy that does not name the failure drops it here, because the workspace is not blocked.
  // Naming one, as in the next line, sets it.
  EXPECT_EQ(unblocked.copy({.pageLoading = true}).failure, std::nullopt);
  EXPECT_EQ(unblocked.copy({.failure = Failure::needsReview}).failure, Failure::needsReview);
  OriginalBusinessState blocked = unblocked;
  blocked.recoveryBlocked = true;
  // The same copy keeps the reason once the state is blocked. Leaving the failure out and giving
  // an empty one are different: the next line names it as empty and so clears it even under the
  // block.
  EXPECT_EQ(blocked.copy({.pageLoading = true}).failure, Failure::unavailable);
  EXPECT_EQ(blocked.copy({.failure = std::optional<Failure>()}).failure, std::nullopt);
  // What counts is the blocked flag of the new state, not of the old one, so lifting the block
  // takes its reason along.
  EXPECT_EQ(blocked.copy({.recoveryBlocked = false}).failure, std::nullopt);
}

// Each refused row changes a single field of the shown view, so a refusal can only come from that
// field. A field newly added to the check needs its own row here.
TEST(OriginalBusinessControllerChecks, OnlyAnUnchangedShownTakeawayInEuroIsTheOriginalOrder) {
  using Edit = std::function<void(OriginalBusinessOrderViewFields&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool held;
  };
  const LocalFiscalScope other(
      QStringLiteral("https://api.example.test"), QStringLiteral("01JAQZ0000000000000000MR02"),
      QStringLiteral("01JAQZ0000000000000000RS01"), QStringLiteral("T1"),
      QString::fromStdString(kOriginalGeneration), QString::fromStdString(kOriginalInstallation),
      QStringLiteral("B12345678"), QStringLiteral("test"));
  const QString x = QStringLiteral("x");
  // The edits capture the scope and the text by reference, so both must be declared before the
  // table and outlive it. In the last row the total grows by 100 and the view still holds: a
  // positive answer says nothing about amounts.
  const Case cases[] = {
      {"the shown view", [](auto&) {}, true},
      {"another scope", [&](auto& f) { f.scope = other; }, false},
      {"dine-in", [](auto& f) { f.orderType = QStringLiteral("dine_in"); }, false},
      {"another currency", [](auto& f) { f.currency = QStringLiteral("USD"); }, false},
      {"order number", [&](auto& f) { f.orderNo = x; }, false},
      {"source operation", [&](auto& f) { f.sourceOperationKey = x; }, false},
      {"bill number", [&](auto& f) { f.billNo = x; }, false},
      {"shift number", [&](auto& f) { f.shiftNo = x; }, false},
      {"bill version", [](auto& f) { ++f.billVersion; }, false},
      {"order version", [](auto& f) { ++f.orderVersion; }, false},
      {"revision", [](auto& f) { f.revision = f.revision.value_or(0) + 1; }, false},
      {"content digest", [&](auto& f) { f.contentSha256 = x; }, false},
      {"head operation", [&](auto& f) { f.headOperationKey = x; }, false},
      {"ready operation", [&](auto& f) { f.readyOperationKey = x; }, false},
      {"completion operation", [&](auto& f) { f.completeOperationKey = x; }, false},
      {"cash operation", [&](auto& f) { f.cashOperationKey = x; }, false},
      // What the check does not compare.
      {"the total", [](auto& f) { f.totalMinor += 100; }, true},
  };
  ControllerWorld w;
  w.journal.createOrder();
  w.open();
  ASSERT_TRUE(w.state().snapshot);
  // This is a copy of the view, not a reference into the snapshot. The failed command at the end
  // drops the snapshot, and the view must still be there to be asked about.
  const OriginalBusinessOrderView shown = w.state().snapshot->views().front();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w.controller->hasOriginalOrder(changedView(shown, c.edit)), c.held);
  }
  // No snapshot shown: nothing is.
  EXPECT_FALSE(awaitBounded(w.controller->command(guarded(), QStringLiteral("O-999"))));
  EXPECT_FALSE(w.controller->hasOriginalOrder(shown));
}

// The check is static and compares only the two values it is given, so no controller, journal or
// fiscal core is needed.
TEST(OriginalBusinessControllerChecks, AReplacementBindsOnlyToTheCashPaymentItReplaces) {
  OriginalBusinessOrderViewFields fields(originalRuntimeScope());
  fields.orderNo = QStringLiteral("O-1");
  fields.billNo = QStringLiteral("B-1");
  fields.orderType = QStringLiteral("takeaway");
  fields.currency = QStringLiteral("EUR");
  fields.cashOperationKey = QStringLiteral("op-cash-O-1");
  POSBusinessPayment payment;
  payment.fiscalOperationKey = QStringLiteral("fiscal-O-1");
  payment.amountMinor = 1250;
  fields.payment = payment;
  const OriginalBusinessOrderView view(fields, nlohmann::ordered_json::object());
  // These values repeat those of the view above, so the unedited issuance binds and each row
  // breaks one link. The original invoice number has no counterpart in the view and is not varied.
  OriginalInvoiceReplacementIssuance::Fields bound;
  bound.orderNumber = QStringLiteral("O-1");
  bound.billNumber = QStringLiteral("B-1");
  bound.cashOperationKey = QStringLiteral("op-cash-O-1");
  bound.originalFiscalOperationKey = QStringLiteral("fiscal-O-1");
  bound.originalInvoiceNumber = QStringLiteral("F2-1");
  bound.currency = QStringLiteral("EUR");
  bound.amount = 1250;
  using Edit = std::function<void(OriginalInvoiceReplacementIssuance::Fields&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool withPayment;
    bool binds;
  };
  const Case cases[] = {
      {"its own payment", [](auto&) {}, true, true},
      {"no cash payment", [](auto&) {}, false, false},
      {"another amount", [](auto& i) { i.amount = 1249; }, true, false},
      {"another currency", [](auto& i) { i.currency = QStringLiteral("USD"); }, true, false},
      {"another order", [](auto& i) { i.orderNumber = QStringLiteral("O-2"); }, true, false},
      {"another bill", [](auto& i) { i.billNumber = QStringLiteral("B-2"); }, true, false},
      {"another cash act", [](auto& i) { i.cashOperationKey = QStringLiteral("op"); }, true, false},
      {"another invoice", [](auto& i) { i.originalFiscalOperationKey = QStringLiteral("f"); }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row edits its own copy, so a change does not carry over into the next one.
    OriginalInvoiceReplacementIssuance::Fields given = bound;
    c.edit(given);
    const OriginalInvoiceReplacementIssuance issuance(given, std::nullopt);
    // The payment is taken from the view while the issuance stays correct, which shows that a sale
    // without a cash payment is refused rather than read as an amount of zero.
    const OriginalBusinessOrderView checked =
        c.withPayment ? view : changedView(view, [](auto& f) { f.payment.reset(); });
    std::string outcome = "ok";
    // A refusal arrives as an exception, and turning it into type and message lets one comparison
    // cover both outcomes. If nothing is thrown the text stays ok. Only PosError is caught, so an
    // error of another kind fails the test instead of passing as a refusal.
    try {
      OriginalBusinessController::bindReplacementView(checked, issuance);
    } catch (const PosError& error) {
      outcome = (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
    }
    EXPECT_EQ(outcome,
              c.binds ? "ok" : "PosStateError: Original replacement order or source changed");
  }
}

}  // namespace
}  // namespace pos::test
