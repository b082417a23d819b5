// The conflict controller over a real session at the service double, built as the application
// builds it: paging, selection, resolutions and their retries, and the end of the feature on a
// lost sign-in or permission.
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "apps/pos/features/offline_sync/data/api_offline_conflict_repository.h"
#include "tests/apps/pos/features/offline_sync/application/offline_conflict_test_support.h"

namespace pos {
namespace {

using Action = OfflineConflictResolutionAction;
using test::awaitTask;
using test::ConflictHome;

// The exact body of a rejection. The test passes the token with spaces around it, so this text
// also proves the trimming.
const char kRejectBody[] = R"({"resolution_action":"reject_operation","approval_token":"tok"})";

using test::unavailable;

// A refusal with a known outcome: the service has answered that nothing will change. Attempts are
// forgotten after it, whereas after unavailable() they are kept for a retry.
PosDoubleFault notOpen() {
  return PosDoubleFault::errorBody(
      409, R"({"code":"OFFLINE_CONFLICT_NOT_OPEN","message":"The conflict is closed"})");
}

// With 41 conflicts and 20 to a page there are three pages, the last holding only conflict 41. The
// number of list requests is checked along the way, so a needless request fails the test even when
// the state looks right.
TEST(OfflineConflictController, TheFirstLoadAndThePagingLimits) {
  ConflictHome h(41);
  ASSERT_TRUE(h.start());
  EXPECT_TRUE(h.state().canResolve);
  // The loading flag is set before any request goes out, so a screen shows progress from its first
  // frame.
  EXPECT_TRUE(h.state().loading);
  EXPECT_TRUE(h.lists().isEmpty());  // it starts on the next turn
  ASSERT_TRUE(h.settle());
  ASSERT_EQ(h.lists().size(), 1);
  EXPECT_EQ(h.lists()[0].method, "GET");
  EXPECT_EQ(test::queryText(h.lists()[0]),
            "page=1&page_size=20&sort=-created_at&resolution_status=open");
  EXPECT_EQ(h.state().items.size(), 20);
  EXPECT_EQ(h.state().items.first().id, 1);
  EXPECT_EQ(h.state().total, 41);
  EXPECT_EQ(h.state().pageCount(), 3);
  EXPECT_TRUE(h.state().hasNextPage());

  awaitTask(h.controller().nextPage());
  EXPECT_EQ(h.state().page, 2);
  EXPECT_TRUE(h.state().hasNextPage());
  awaitTask(h.controller().nextPage());
  EXPECT_EQ(h.state().page, 3);
  EXPECT_EQ(h.ids(), QList<qint64>{41});
  EXPECT_FALSE(h.state().hasNextPage());
  EXPECT_EQ(h.lists().last().queryValue("page"), "3");
  // The last page has no next, the first no previous: nothing is sent.
  awaitTask(h.controller().nextPage());
  // One request for the first load and one for each of the two steps forward.
  EXPECT_EQ(h.lists().size(), 3);
  awaitTask(h.controller().previousPage());
  awaitTask(h.controller().previousPage());
  EXPECT_EQ(h.state().page, 1);
  // Two steps back add two requests to the three before.
  EXPECT_EQ(h.lists().size(), 5);
  awaitTask(h.controller().previousPage());
  EXPECT_EQ(h.lists().size(), 5);

  // Page 0 asks page 1.
  awaitTask(h.controller().refresh(0));
  EXPECT_EQ(h.lists().last().queryValue("page"), "1");
  // An empty object: no items, one page of one; the next request asks pages of 1.
  h.home.service.scriptFault("GET", test::kConflictsPath,
                             PosDoubleFault::answer(200, "application/json", "{}"));
  awaitTask(h.controller().refresh());
  EXPECT_TRUE(h.state().items.isEmpty());
  EXPECT_EQ(h.state().total, 0);
  // The page size is taken over from the answer, and a missing one reads as 1. The following
  // request shows that the controller then asks with that size and not with 20.
  EXPECT_EQ(h.state().pageSize, 1);
  EXPECT_FALSE(h.state().hasNextPage());
  awaitTask(h.controller().refresh());
  EXPECT_EQ(test::queryText(h.lists().last()),
            "page=1&page_size=1&sort=-created_at&resolution_status=open");
  // One item to a page now, so only the newest conflict comes back while the total is 41 again.
  EXPECT_EQ(h.ids(), QList<qint64>{1});
  EXPECT_EQ(h.state().total, 41);
}

TEST(OfflineConflictController, AFailedLoadKeepsTheLastGoodPage) {
  ConflictHome h(3);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  // A selection with a loaded detail is needed first, to show that the failed list leaves both in
  // place.
  awaitTask(h.controller().select(2));
  h.home.service.scriptFault("GET", test::kConflictsPath, unavailable());
  awaitTask(h.controller().refresh());
  // List failures go to error, while failures of a detail or a resolution go to actionError, as
  // the second half shows.
  EXPECT_EQ(h.state().error, "Try again soon");
  EXPECT_EQ(h.ids(), (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(h.state().selectedId, 2);
  ASSERT_TRUE(h.state().detail.has_value());
  EXPECT_FALSE(h.state().loading || h.state().refreshing);
  // A detail that fails drops the detail and keeps the selection.
  h.home.service.scriptFault("GET", test::conflictPath(2), unavailable());
  awaitTask(h.controller().select(2));
  EXPECT_EQ(h.state().actionError, "Try again soon");
  EXPECT_EQ(h.state().selectedId, 2);
  // Conflict 2 had a detail on screen. The failed reload removes it, so what was read earlier is
  // not shown as if it were current.
  EXPECT_FALSE(h.state().detail.has_value());
  EXPECT_FALSE(h.state().detailLoading);
}

TEST(OfflineConflictController, OnlyTheLastSelectionShowsAndARefreshFollowsIt) {
  ConflictHome h(3);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  // Holding the answer for conflict 1 forces the order of events: 1 is asked first but answered
  // after 2.
  h.home.service.scriptFault("GET", test::conflictPath(1), PosDoubleFault::hold());
  // Started without waiting. Awaiting it here would block, since its answer comes only after
  // releaseHeld further down.
  h.controller().start(h.controller().select(1));
  // Makes sure the first request has reached the double before the second selection is made.
  ASSERT_TRUE(pos::test::waitUntil([&] { return h.home.service.heldCount() == 1; }, 5000));
  awaitTask(h.controller().select(2));
  ASSERT_TRUE(h.state().detail.has_value());
  EXPECT_EQ(h.state().detail->summary.id, 2);
  h.home.service.releaseHeld();  // the first answer comes last
  // There is no state change to wait for, because the late answer must change nothing. A fixed
  // pause gives it time to arrive.
  QTest::qWait(100);
  EXPECT_EQ(h.details(1).size(), 1);
  EXPECT_EQ(h.state().selectedId, 2);
  EXPECT_EQ(h.state().detail->summary.id, 2);
  EXPECT_FALSE(h.state().detailLoading);

  // A page that still holds the selection keeps the detail on screen and loads it again.
  h.home.service.scriptFault("GET", test::conflictPath(2), PosDoubleFault::hold());
  // The refresh finishes although the detail it triggers is still held, so the list does not wait
  // for the detail.
  awaitTask(h.controller().refresh());
  ASSERT_TRUE(pos::test::waitUntil([&] { return h.home.service.heldCount() == 1; }, 5000));
  EXPECT_EQ(h.state().selectedId, 2);
  // Loading flag and old detail are there together, so the screen does not go blank during the
  // reload.
  EXPECT_TRUE(h.state().detailLoading);
  ASSERT_TRUE(h.state().detail.has_value());
  EXPECT_EQ(h.state().detail->summary.id, 2);
  h.home.service.releaseHeld();
  ASSERT_TRUE(h.settle());
  // One request from the selection and one from the refresh.
  EXPECT_EQ(h.details(2).size(), 2);
  EXPECT_EQ(h.state().detail->summary.id, 2);

  // One that no longer holds it clears selection and detail, and loads nothing.
  h.home.service.seedOfflineConflicts(2, 3);
  awaitTask(h.controller().refresh());
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.ids(), (QList<qint64>{3, 4}));
  EXPECT_EQ(h.state().selectedId, 0);
  EXPECT_FALSE(h.state().detail.has_value());
  // Still two, so no detail was asked for after the selection was cleared.
  EXPECT_EQ(h.details(2).size(), 2);
}

// Follows one conflict through its attempts. An unavailable service leaves the outcome open, so
// key and token are kept and sent again unchanged; a refusal or a success settles it and both are
// dropped. Four requests go out in all, in two pairs with one key each.
TEST(OfflineConflictController, ARejectionWithAnUnknownOutcomeGoesAgainWithItsKeyAndToken) {
  ConflictHome h(3);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  awaitTask(h.controller().select(1));
  // Without a token nothing is sent, also for one of white space.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation)));
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation, QStringLiteral(" \t"))));
  EXPECT_TRUE(h.resolves(1).isEmpty());

  // The first attempt ends without a known outcome, which is what creates the pending attempt.
  h.home.service.scriptFault("POST", test::resolvePath(1), unavailable());
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation, QStringLiteral(" tok "))));
  EXPECT_TRUE(h.controller().hasPendingRejectAttempt(1));
  // Pending attempts belong to a conflict, not to the controller as a whole.
  EXPECT_FALSE(h.controller().hasPendingRejectAttempt(2));
  EXPECT_EQ(h.state().actionError, "Try again soon");
  EXPECT_FALSE(h.state().busy);
  // The retry needs no new approval: the kept token goes, whatever is given.
  h.home.service.scriptFault("POST", test::resolvePath(1), notOpen());
  // Sends the kept token tok although other is given. Under the same key the body must stay the
  // same too, as the comparison with kRejectBody checks.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation, QStringLiteral("other"))));
  const auto sent = h.resolves(1);
  ASSERT_EQ(sent.size(), 2);
  // The key names its action, so the key of a rejection can be told from that of another action.
  EXPECT_TRUE(test::isConflictKey(sent[0].header("Idempotency-Key"), "reject_operation"))
      << sent[0].header("Idempotency-Key").constData();
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].body, kRejectBody);
  EXPECT_EQ(sent[1].body, kRejectBody);
  // A refusal forgets both: the next rejection needs a token and gets a new key.
  EXPECT_FALSE(h.controller().hasPendingRejectAttempt(1));
  EXPECT_EQ(h.state().actionError, "The conflict is closed");
  // Without a token this would have been sent as a retry a moment ago; now the attempt is
  // forgotten and it stays on the terminal.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation)));
  EXPECT_EQ(h.resolves(1).size(), 2);

  // A token the double really accepts, bound to conflict 1. The earlier texts were enough only
  // because their requests were answered by scripted faults.
  const QString approved = h.home.service.issueApprovedToken(
      QStringLiteral("offline_conflict_reject"), QStringLiteral("offline_conflict"), 1);
  h.home.service.scriptFault("POST", test::resolvePath(1), unavailable());
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation, approved)));
  // No token is given, yet it succeeds: the pending attempt supplies the approved one under the
  // same key.
  EXPECT_TRUE(awaitTask(h.controller().resolve(Action::rejectOperation)));
  const auto all = h.resolves(1);
  ASSERT_EQ(all.size(), 4);
  // Requests 0 and 1 share the first key, 2 and 3 the second.
  EXPECT_NE(all[2].header("Idempotency-Key"), all[0].header("Idempotency-Key"));
  EXPECT_EQ(all[3].header("Idempotency-Key"), all[2].header("Idempotency-Key"));
  EXPECT_EQ(nlohmann::json::parse(all[3].body.toStdString())["approval_token"],
            approved.toStdString());
  EXPECT_FALSE(h.controller().hasPendingRejectAttempt(1));
  EXPECT_EQ(h.home.service.offlineConflictResolutions(1), 1);
  const auto kept = nlohmann::json::parse(h.home.service.offlineConflictJson(1).toStdString());
  EXPECT_EQ(kept["resolution_action"], "reject_operation");
  EXPECT_EQ(kept["operation"]["processing_error"], "offline_conflict_rejected_by_staff");
  // After the success the list is loaded again and the selection cleared, so the settled conflict
  // is gone from the screen.
  EXPECT_EQ(h.ids(), (QList<qint64>{2, 3}));
  EXPECT_EQ(h.state().selectedId, 0);
  EXPECT_FALSE(h.state().detail.has_value());

  // The double takes only an approval for that conflict and that type.
  awaitTask(h.controller().select(2));
  // The token was issued for conflict 1. The refusal is a definite answer, so no attempt stays
  // pending for conflict 2.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation, approved)));
  EXPECT_EQ(h.state().actionError, "The approval token is not valid.");
  EXPECT_FALSE(h.controller().hasPendingRejectAttempt(2));
  // Neither key nor token is written anywhere on the terminal.
  const QByteArray files = h.home.allFileBytes();
  EXPECT_FALSE(files.contains(approved.toUtf8()));
  EXPECT_FALSE(files.contains(all[2].header("Idempotency-Key")));
}

// The ids 1 and 11 begin with the same digit, so attempts matched by the start of their text would
// be mixed up here. Settling 1 must forget the attempts of 1 and leave those of 11.
TEST(OfflineConflictController, ASettledConflictForgetsOnlyItsOwnAttempts) {
  ConflictHome h(11);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  awaitTask(h.controller().select(11));
  h.home.service.scriptFault("POST", test::resolvePath(11), unavailable());
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation, QStringLiteral("t11"))));
  awaitTask(h.controller().select(1));
  h.home.service.scriptFault("POST", test::resolvePath(1), unavailable());
  // Leaves a second kind of attempt open on conflict 1, before another action settles that
  // conflict.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::ignore)));
  EXPECT_TRUE(awaitTask(h.controller().resolve(Action::markResolved)));
  // Conflict 1 is settled; conflict 11 still retries under its first key and approval.
  EXPECT_TRUE(h.controller().hasPendingRejectAttempt(11));
  awaitTask(h.controller().select(11));
  h.home.service.scriptFault("POST", test::resolvePath(11), unavailable());
  // Sent without a token, which is possible only because the approval t11 is still kept.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation)));
  const auto eleven = h.resolves(11);
  ASSERT_EQ(eleven.size(), 2);
  EXPECT_EQ(eleven[1].header("Idempotency-Key"), eleven[0].header("Idempotency-Key"));
  // The equal bodies show that the token was kept along with the key.
  EXPECT_EQ(eleven[1].body, eleven[0].body);
}

// The double resolves the conflict and then drops the connection, so the terminal sees a failure
// although the work is done. Only a repeat with the same key can learn the true result without
// resolving twice.
TEST(OfflineConflictController, ALostAnswerIsResolvedOnceUnderItsKey) {
  ConflictHome h(3);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  awaitTask(h.controller().select(2));
  h.home.service.scriptFault("POST", test::resolvePath(2), PosDoubleFault::dropAfterActing());
  // False means not confirmed, not undone: two lines further down the double already counts one
  // resolution.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::markResolved)));
  EXPECT_FALSE(h.state().actionError.isEmpty());
  EXPECT_EQ(h.home.service.offlineConflictResolutions(2), 1);
  // Another action on the same conflict is another attempt with a key of its own.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::ignore)));
  // Repeats the first key, and the double answers with success for the resolution it has already
  // made.
  EXPECT_TRUE(awaitTask(h.controller().resolve(Action::markResolved)));
  const auto sent = h.resolves(2);
  ASSERT_EQ(sent.size(), 3);
  EXPECT_TRUE(test::isConflictKey(sent[0].header("Idempotency-Key"), "mark_resolved"));
  EXPECT_TRUE(test::isConflictKey(sent[1].header("Idempotency-Key"), "ignore"));
  EXPECT_EQ(sent[2].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].body, R"({"resolution_action":"mark_resolved"})");
  // Still one after three requests.
  EXPECT_EQ(h.home.service.offlineConflictResolutions(2), 1);
  EXPECT_EQ(h.ids(), (QList<qint64>{1, 3}));
  // A closed conflict, or one while another resolution runs, sends nothing.
  awaitTask(h.controller().select(1));
  h.home.service.scriptFault("POST", test::resolvePath(1), PosDoubleFault::hold());
  // Started without waiting, so that the next call meets a controller that is busy.
  h.controller().startResolve(Action::ignore);
  ASSERT_TRUE(pos::test::waitUntil([&] { return h.home.service.heldCount() == 1; }, 5000));
  EXPECT_TRUE(h.state().busy);
  // Turned away while busy and not queued: after the release only one request for conflict 1 has
  // been sent.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::markResolved)));
  h.home.service.releaseHeld();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.resolves(1).size(), 1);
  // Replaces the double's conflicts with a single one that is already resolved.
  h.home.service.setOfflineConflicts(
      R"([{"id":5,"resolution_status":"resolved","terminal_id":7}])");
  // Conflict 5 is not on the loaded page. Its detail can be read all the same, and the status in
  // it is what stops the resolution.
  awaitTask(h.controller().select(5));
  ASSERT_TRUE(h.state().detail.has_value());
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::ignore)));
  EXPECT_TRUE(h.resolves(5).isEmpty());
}

// After a resolution the current page is loaded again, unless that took its last item; then it is
// the page before, but never one below page 1. With 41 conflicts, resolving the only one on page 3
// leaves 40, which fill two pages, so page 2 is loaded.
TEST(OfflineConflictController, AResolutionReloadsTheRightPage) {
  const struct {
    int conflicts;
    int pagesForward;
    qint64 resolved;
    const char* reloaded;
  } cases[] = {
      {41, 2, 41, "2"},  // the only one of page 3
      {1, 0, 1, "1"},    // the only one of page 1
      {45, 2, 42, "3"},  // one of several on page 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conflicts);
    ConflictHome h(c.conflicts);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.settle());
    // Walks there one page at a time, since nextPage moves only when the loaded page has a next
    // one.
    for (int i = 0; i < c.pagesForward; ++i) awaitTask(h.controller().nextPage());
    awaitTask(h.controller().select(c.resolved));
    EXPECT_TRUE(awaitTask(h.controller().resolve(Action::ignore)));
    EXPECT_EQ(h.lists().last().queryValue("page"), c.reloaded);
    // The state must agree with the request, so that the next paging step starts from the right
    // page.
    EXPECT_EQ(QString::number(h.state().page), c.reloaded);
    EXPECT_EQ(h.state().selectedId, 0);
    EXPECT_FALSE(h.state().detail.has_value());
    EXPECT_FALSE(h.state().busy);
  }
}

TEST(OfflineConflictController, WithoutThePermissionNothingIsAsked) {
  // The session is signed in but lacks the permission to resolve conflicts.
  ConflictHome h(3, R"(["order.create"])");
  ASSERT_TRUE(h.start());
  // Time for a first load that must not happen; there is no event to wait for.
  QTest::qWait(50);
  EXPECT_FALSE(h.state().canResolve);
  EXPECT_FALSE(h.state().loading);
  // Direct calls are refused as well, so the rule does not depend on the screen hiding its
  // buttons.
  awaitTask(h.controller().refresh());
  awaitTask(h.controller().select(1));
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::ignore)));
  EXPECT_TRUE(h.lists().isEmpty());
  EXPECT_TRUE(h.details(1).isEmpty());
}

// The 401 on the list ends the session while a detail of the old controller is still under way.
// That late answer must not appear in the controller that takes over.
TEST(OfflineConflictController, A401SignsOutAndAnAnswerOfTheOldControllerIsDropped) {
  ConflictHome h(3);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  // Kept only to compare addresses. It must not be dereferenced once the session has changed.
  const OfflineConflictController* first = &h.controller();
  // A detail still under way when the session ends.
  h.home.service.scriptFault("GET", test::conflictPath(3), PosDoubleFault::hold());
  h.controller().start(h.controller().select(3));
  ASSERT_TRUE(pos::test::waitUntil([&] { return h.home.service.heldCount() == 1; }, 5000));
  h.home.service.scriptFault(
      "GET", test::kConflictsPath,
      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID","message":"Sign in"})"));
  // The controller reports the 401 to the session, which signs out before this call returns.
  awaitTask(h.controller().refresh());
  EXPECT_NE(h.session->state().phase, PosSessionPhase::authenticated);
  // A new controller for the signed-out session, without the feature.
  EXPECT_NE(&h.controller(), first);
  EXPECT_FALSE(h.state().canResolve);
  EXPECT_FALSE(h.state().loading);
  EXPECT_TRUE(h.state().items.isEmpty());
  // Lets the answer for conflict 3 arrive now, after the change of controllers.
  h.home.service.releaseHeld();
  QTest::qWait(100);
  EXPECT_EQ(h.state().selectedId, 0);
  EXPECT_FALSE(h.state().detail.has_value());
  // The first load and the refresh that met the 401. The signed-out controller has sent none.
  EXPECT_EQ(h.lists().size(), 2);
}

TEST(OfflineConflictController, AForbiddenResolutionDropsThePermissionAndTheFeature) {
  ConflictHome h(3);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  const OfflineConflictController* first = &h.controller();
  awaitTask(h.controller().select(1));
  // Taken away at the service only. The session still lists the permission, so the controller
  // sends the request and learns of the change from the refusal.
  h.home.service.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                                    QStringLiteral("offline_sync.resolve"), false);
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::markResolved)));
  EXPECT_EQ(h.resolves(1).size(), 1);
  // Unlike a 401, a refusal for a missing permission keeps the staff member signed in and removes
  // just this one permission.
  EXPECT_EQ(h.session->state().phase, PosSessionPhase::authenticated);
  EXPECT_FALSE(h.session->state().permissions.contains("offline_sync.resolve"));
  EXPECT_TRUE(h.session->state().permissions.contains("order.create"));
  // The same session: the same controller, built again without the feature.
  EXPECT_EQ(&h.controller(), first);
  EXPECT_FALSE(h.state().canResolve);
  EXPECT_FALSE(h.state().busy);
  EXPECT_FALSE(h.state().detail.has_value());
  QTest::qWait(50);
  // Just the first load: losing the feature triggers no further list request.
  EXPECT_EQ(h.lists().size(), 1);
}

// Pending attempts live in the controller, so they last as long as it does. Changes within the
// same sign-in must not replace it, or a retry would go out under a new key; a change of staff
// must, or one person's approval could be used by another.
TEST(OfflineConflictController, ABusyPublishKeepsAPendingRetryANewIdentityForgetsIt) {
  ConflictHome h(3);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  const OfflineConflictController* first = &h.controller();
  awaitTask(h.controller().select(1));
  h.home.service.scriptFault("POST", test::resolvePath(1), unavailable());
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation, QStringLiteral("tok"))));
  ASSERT_TRUE(h.controller().hasPendingRejectAttempt(1));

  // Busy, error and other permissions publishes are the same session.
  h.session->publish(h.session->state().copyWith({.busy = true}));
  h.session->publish(h.session->state().copyWith({.busy = false, .error = QStringLiteral("x")}));
  QStringList more = h.session->state().permissions;
  more.append(QStringLiteral("payment.read"));
  h.session->publish(h.session->state().copyWith({.permissions = more}));
  EXPECT_EQ(&h.controller(), first);
  EXPECT_TRUE(h.controller().hasPendingRejectAttempt(1));
  EXPECT_EQ(h.state().selectedId, 1);
  // None of the three publishes caused a reload.
  EXPECT_EQ(h.lists().size(), 1);

  // Another staff member on the terminal: a new controller that knows no retry.
  h.session->publish(h.session->state().copyWith({.staffNo = QStringLiteral("S009")}));
  EXPECT_NE(&h.controller(), first);
  EXPECT_FALSE(h.controller().hasPendingRejectAttempt(1));
  ASSERT_TRUE(h.settle());
  // One load by the first controller and one by the new one.
  EXPECT_EQ(h.lists().size(), 2);
  awaitTask(h.controller().select(1));
  // No token and no kept attempt, so nothing is sent and the count for conflict 1 stays at one.
  EXPECT_FALSE(awaitTask(h.controller().resolve(Action::rejectOperation)));
  EXPECT_EQ(h.resolves(1).size(), 1);
}

// Fails the chosen call with an error that is not the feature's own.
class ThrowingRepository : public OfflineConflictRepository {
 public:
  ThrowingRepository(std::shared_ptr<OfflineConflictRepository> inner, QString failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}
  QCoro::Task<OfflineConflictPage> listOpen(qint64 page, int pageSize) override {
    // A copy in the coroutine's frame keeps the inner repository alive while the call is
    // suspended.
    auto inner = inner_;
    auto listing = inner->listOpen(page, pageSize);
    OfflineConflictPage answer = co_await listing;
    // Deliberately a plain runtime_error and not an OfflineConflictFailure, so the handling for
    // the feature's own failures does not catch it.
    if (failing_ == QLatin1String("list")) throw std::runtime_error("list broke");
    co_return answer;
  }
  QCoro::Task<OfflineConflictDetail> getDetail(qint64 id) override {
    auto inner = inner_;
    auto loading = inner->getDetail(id);
    OfflineConflictDetail answer = co_await loading;
    if (failing_ == QLatin1String("detail")) throw std::runtime_error("detail broke");
    co_return answer;
  }
  QCoro::Task<OfflineConflictDetail> resolve(Action action, QString token, qint64 id,
                                             QString key) override {
    auto inner = inner_;
    auto resolving = inner->resolve(action, token, id, key);
    OfflineConflictDetail answer = co_await resolving;
    if (failing_ == QLatin1String("resolve")) throw std::runtime_error("resolve broke");
    co_return answer;
  }

 private:
  std::shared_ptr<OfflineConflictRepository> inner_;
  QString failing_;
};

// A Qt message handler is a plain function without captures, so the list it fills has to be
// reached through this pointer. Null means nothing is recorded.
QStringList* capturedLog = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  // Keeps unrelated Qt messages out, since the test expects exactly one entry. Those others are
  // not passed on while the handler is installed.
  if (capturedLog && message.contains(QLatin1String("offline conflict")))
    capturedLog->append(message);
}

// An error of a foreign type must still clear the loading and busy flags, or the screen would stay
// locked. Each of the three calls is made to fail in turn, with a fresh home, and the refresh at
// the end shows the controller can go on.
TEST(OfflineConflictController, AnotherErrorLeavesNoFlagSetAndIsLoggedByTheRunner) {
  for (const char* failing : {"list", "detail", "resolve"}) {
    SCOPED_TRACE(failing);
    ConflictHome h(3);
    // Shared with the factory below, so the test can choose the failing call after the controller
    // has been started. It is empty at first, and the first load succeeds.
    auto shared = std::make_shared<QString>();
    PosSessionController* session = h.session.get();
    ASSERT_TRUE(h.start([session, shared] {
      OfflineConflictControllerSources sources = offlineConflictSourcesOf(session);
      sources.repository = [shared](const OfflineConflictSession& s) {
        // The name is copied when the factory runs, so a change takes hold with the next
        // repository built and not in one already handed out.
        return std::make_shared<ThrowingRepository>(
            std::make_shared<ApiOfflineConflictRepository>(s.client), *shared);
      };
      return sources;
    }));
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.ids(), (QList<qint64>{1, 2, 3}));
    // Gives the resolution an open conflict to work on, and must come before the fault is switched
    // on.
    awaitTask(h.controller().select(1));
    *shared = QString::fromLatin1(failing);
    QStringList log;
    // Points to a local list, so it has to be reset before this pass of the loop ends.
    capturedLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // Goes through the runner and not through awaitTask, because logging the error is the runner's
    // part.
    if (*shared == QLatin1String("list")) h.controller().start(h.controller().refresh());
    if (*shared == QLatin1String("detail")) h.controller().start(h.controller().select(2));
    bool done = false;
    if (*shared == QLatin1String("resolve"))
      h.controller().startResolve(Action::ignore, QString(), [&done](bool accepted) {
        // The callback must run on an error too, with false; done proves that it was called at
        // all.
        EXPECT_FALSE(accepted);
        done = true;
      });
    // Lets the started call begin before settle looks at the flags, which might otherwise still be
    // clear from before.
    QTest::qWait(20);
    // Only stored here and asserted after the handler is put back. A fatal assertion leaves the
    // function at once, and the handler would go on writing to a list that is gone.
    const bool settled = h.settle();
    qInstallMessageHandler(previous);
    capturedLog = nullptr;
    ASSERT_TRUE(settled);
    EXPECT_FALSE(h.state().loading);
    EXPECT_FALSE(h.state().refreshing);
    EXPECT_FALSE(h.state().detailLoading);
    EXPECT_FALSE(h.state().busy);
    if (*shared == QLatin1String("resolve")) {
      EXPECT_TRUE(done);
    }
    // Once, not once for each layer the error passes through.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(QString::fromLatin1(failing) + QStringLiteral(" broke")))
        << log[0].toStdString();
    // Empty for list and detail, where no resolution is sent. For resolve it holds the request
    // whose key must not turn up in the log.
    const auto sent = h.resolves(1);
    for (const auto& request : sent)
      EXPECT_FALSE(log[0].contains(QString::fromLatin1(request.header("Idempotency-Key"))));
    // The feature still works.
    *shared = QString();
    awaitTask(h.controller().refresh());
    // A refresh without the fault leaves no error message behind.
    EXPECT_TRUE(h.state().error.isEmpty());
  }
}

}  // namespace
}  // namespace pos
