// The shift controller against the service double on 127.0.0.1, over a real journal file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/apps/pos/features/shifts/shift_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::jsonOf;
using test::ShiftHome;

const QString kShifts = QStringLiteral("/v2/pos/shifts");
const QString kCurrent = QStringLiteral("/v2/pos/shifts/current");
const QString kDrawer = QStringLiteral("/v2/pos/cash-drawer-events");

// The shift id is part of the path, so a fault or a lookup made with it concerns one shift only:
// id 9 gives /v2/pos/shifts/9/close.
QString closePath(qint64 shiftId) { return QStringLiteral("/v2/pos/shifts/%1/close").arg(shiftId); }

// Two requests with equal keys are one command sent twice; the tests compare these values to tell
// a resend from a new command.
QByteArray keyOf(const PosDoubleRequest& request) { return request.header("Idempotency-Key"); }

// Follows one shift from opening to close. Each of its four commands must leave no journal row
// behind once its receipt is accepted, and none may leave a kept record.
TEST(ShiftController, OpenCashAndCloseAreJournalledSentVerifiedAndAcknowledged) {
  ShiftHome home;
  auto controller = home.settled();
  ASSERT_TRUE(controller->state().statusVerified);
  EXPECT_FALSE(controller->state().shift);

  // The row is committed before the request leaves, and stays until the receipt is checked.
  home.service.scriptFault("POST", kShifts, PosDoubleFault::hold());
  // The task is not awaited yet: the service holds its answer, which leaves time to look at the
  // journal and the state while the command is in flight.
  auto opening = controller->openShift(10000, ordered_json::array());
  // Without this wait the checks below could run before the request has reached the service.
  // ASSERT stops the test after 5000 ms rather than letting it go on with nothing held.
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.service.heldCount() == 1; }, 5000));
  ASSERT_EQ(home.rows().size(), 1u);
  EXPECT_TRUE(controller->state().busy);
  ASSERT_TRUE(controller->state().pending);
  // The journal row and the state must name the same command, since a later resend relies on the
  // stored key.
  EXPECT_EQ(home.rows()[0].commandKey, controller->state().pending->commandKey);
  EXPECT_TRUE(controller->state().pending->commandKey.startsWith("pos-shift-open-"));
  // Pins the length only: the prefix is followed by 22 more characters, whatever they are.
  EXPECT_EQ(controller->state().pending->commandKey.size(), QString("pos-shift-open-").size() + 22);
  home.service.releaseHeld();
  EXPECT_TRUE(awaitTask(std::move(opening)));
  EXPECT_TRUE(home.rows().empty());
  EXPECT_EQ(home.posts(kShifts).last().body, R"({"opening_cash_minor":10000})");
  EXPECT_TRUE(controller->state().isOpen());
  EXPECT_TRUE(controller->state().statusVerified);
  const qint64 shiftId = controller->state().shiftId();
  ASSERT_GT(shiftId, 0);

  // The reason is trimmed before it is sent: "  float " arrives as "float" in the body below.
  EXPECT_TRUE(awaitTask(controller->recordCashMovement(2500, true, "  float ")));
  EXPECT_TRUE(awaitTask(controller->recordCashMovement(1000, false, QString())));
  const auto cash = home.posts(kDrawer);
  ASSERT_EQ(cash.size(), 2);
  // The bodies are compared as bytes, so member order and spacing count too. The movement also
  // carries the id of the shift it is meant for, spliced in because the service picks that id at
  // run time.
  EXPECT_EQ(
      cash[0].body,
      QByteArray(
          R"({"event_type":"cash_in","amount_minor":2500,"reason":"float","expected_shift_id":)") +
          QByteArray::number(shiftId) + "}");
  EXPECT_TRUE(keyOf(cash[1]).startsWith("pos-shift-cash_out-"));
  // 10000 at opening, plus 2500 in, minus 1000 out, gives 11500; the same amount is then counted
  // at the close, so there is no difference.
  EXPECT_EQ(controller->state().expectedCashMinor(), 11500);
  EXPECT_TRUE(home.rows().empty());

  const auto closed = awaitTask(controller->closeShift(11500, ordered_json::array()));
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["shift"]["status"], "closed");
  EXPECT_EQ(home.posts(closePath(shiftId)).last().body,
            R"({"counted_cash_minor":11500,"payment_summaries":[]})");
  EXPECT_TRUE(home.rows().empty());
  EXPECT_FALSE(controller->state().shift);
  // Kept records are for refused and set-aside commands, so a run in which every command succeeded
  // leaves none.
  EXPECT_TRUE(home.records().empty());
}

// Answers that are not the receipt of the command leave it pending; only the same key and
// body sent again, verified, clear it.
TEST(ShiftController, AnswersThatProveNothingKeepTheCommandPending) {
  // The action selects both the call and the path: "close" closes the shift with 0 counted,
  // anything else records a cash-out of 2000.
  struct Case {
    const char* name;
    const char* action;
    QByteArray answer;  // %1: the shift id
  };
  // Each answer is well-formed JSON that misses the command in one way: the shift is still open,
  // the counted cash is 1 where 0 was sent, the currency is USD, or there is nothing to compare at
  // all.
  const std::vector<Case> cases = {
      {"close still open", "close",
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":%1,"status":"open","restaurant_id":1,"terminal_id":7,"counted_cash_minor":0}})"},
      {"close of other counted cash", "close",
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":%1,"status":"closed","restaurant_id":1,"terminal_id":7,"counted_cash_minor":1}})"},
      {"cash in another currency", "cash_out",
       R"({"id":900,"shift_id":%1,"restaurant_id":1,"terminal_id":7,"event_type":"cash_out","amount_minor":2000,"currency":"USD"})"},
      {"an empty answer", "cash_out", "{}"},
  };
  for (const Case& c : cases) {
    ShiftHome home;
    // The shift is opened at the service before the controller settles, so the controller starts
    // out knowing it; both closing and cash movements need a current shift.
    const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    const bool close = QByteArray(c.action) == "close";
    const QString path = close ? closePath(shiftId) : kDrawer;
    // The status is 200 on purpose: only the content of the answer can make the controller doubt
    // it. The text passes through QString because QByteArray has no arg() to fill in %1. The fault
    // is used up by one request, which lets the second attempt reach the double's normal answer.
    home.service.scriptFault(
        "POST", path,
        PosDoubleFault::errorBody(200, QString::fromUtf8(c.answer).arg(shiftId).toUtf8()));
    auto controller = home.settled();
    if (close) {
      EXPECT_FALSE(awaitTask(controller->closeShift(0, ordered_json::array()))) << c.name;
    } else {
      EXPECT_FALSE(awaitTask(controller->recordCashMovement(2000, false, "drop"))) << c.name;
    }
    // A doubtful answer is an error to the user but not the end of the command: busy is cleared so
    // that a retry is possible, while the pending command and its row remain.
    EXPECT_EQ(controller->state().error, shift_error::kNeedsVerification) << c.name;
    EXPECT_FALSE(controller->state().busy) << c.name;
    ASSERT_TRUE(controller->state().pending) << c.name;
    ASSERT_EQ(home.rows().size(), 1u) << c.name;
    // A second attempt at the same operation goes out under the first key.
    const bool again = close
                           ? awaitTask(controller->closeShift(0, ordered_json::array())).has_value()
                           : awaitTask(controller->recordCashMovement(2000, false, "drop"));
    EXPECT_TRUE(again) << c.name;
    const auto sent = home.posts(path);
    // Exactly two requests: the controller did not resend by itself after the doubtful answer; the
    // second came from the repeated call.
    ASSERT_EQ(sent.size(), 2) << c.name;
    EXPECT_EQ(keyOf(sent[0]), keyOf(sent[1])) << c.name;
    EXPECT_EQ(sent[0].body, sent[1].body) << c.name;
    EXPECT_TRUE(home.rows().empty()) << c.name;
    EXPECT_FALSE(controller->state().pending) << c.name;
  }
}

// A definite refusal ends the command with a kept record and frees the scope; anything else
// leaves it pending under its key.
TEST(ShiftController, RefusalsEndTheCommandOnlyWhenTheyAreDefinite) {
  // When ended is true, the pending command and its row must be gone and one record kept; when
  // false, both stay and there is no record. code is what the state must report in either case.
  struct Case {
    const char* name;
    std::optional<PosDoubleFault> fault;  // none: the double's own refusal
    bool ended;
    QString code;
  };
  // The code is pasted into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  auto refusal = [](int status, const char* code) {
    return PosDoubleFault::errorBody(
        status, QByteArray("{\"code\":\"") + code + "\",\"message\":\"Refused here.\"}");
  };
  // Status alone does not decide. A 422 with VALIDATION_ERROR ends the command, but a 422 with
  // IDEMPOTENCY_KEY_REUSED does not; a 409 ends it with DRAWER_BUSY, but not while processing or
  // without a code. After 408, 5xx or a broken connection the service may have acted, so the
  // command stays. An answer without a code reads as UNKNOWN_ERROR, and one that is absent or
  // unreadable as NETWORK_ERROR.
  const std::vector<Case> cases = {
      {"400", refusal(400, "VALIDATION_ERROR"), true, "VALIDATION_ERROR"},
      {"403", refusal(403, "PERMISSION_DENIED"), true, "PERMISSION_DENIED"},
      {"404", refusal(404, "NOT_FOUND"), true, "NOT_FOUND"},
      {"422", refusal(422, "VALIDATION_ERROR"), true, "VALIDATION_ERROR"},
      {"409 shift not open (the double's)", std::nullopt, true, "SHIFT_NOT_OPEN"},
      {"409 shift already open", refusal(409, "SHIFT_ALREADY_OPEN"), true, "SHIFT_ALREADY_OPEN"},
      {"422 key reused", refusal(422, "IDEMPOTENCY_KEY_REUSED"), false, "IDEMPOTENCY_KEY_REUSED"},
      {"409 still processing", refusal(409, "IDEMPOTENCY_REQUEST_PROCESSING"), false,
       "IDEMPOTENCY_REQUEST_PROCESSING"},
      {"409 another business code", refusal(409, "DRAWER_BUSY"), true, "DRAWER_BUSY"},
      {"409 without a code", PosDoubleFault::errorBody(409, "{}"), false, "UNKNOWN_ERROR"},
      {"408", refusal(408, "TIMEOUT"), false, "TIMEOUT"},
      {"500", refusal(500, "INTERNAL"), false, "INTERNAL"},
      {"503 without a body", PosDoubleFault::answer(503, "text/plain", "busy"), false,
       "UNKNOWN_ERROR"},
      {"connection dropped", PosDoubleFault::closeWithoutAnswer(), false, "NETWORK_ERROR"},
      {"acted, answer lost", PosDoubleFault::dropAfterActing(), false, "NETWORK_ERROR"},
      {"malformed answer", PosDoubleFault::malformedJson(), false, "NETWORK_ERROR"},
  };
  for (const Case& c : cases) {
    ShiftHome home;
    qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 5000);
    auto controller = home.settled();
    // In the case without a fault the shift is closed straight through the client, so the
    // controller still believes it is open and sends the movement, which the service then turns
    // down with SHIFT_NOT_OPEN.
    if (c.fault) {
      home.service.scriptFault("POST", kDrawer, *c.fault);
    } else {
      // The shift was closed elsewhere: the double refuses the movement itself.
      awaitTask(home.client()->closeShift(5000, std::nullopt, ordered_json::array(), shiftId));
    }
    EXPECT_FALSE(awaitTask(controller->recordCashMovement(2000, false, "drop"))) << c.name;
    const ShiftState& state = controller->state();
    EXPECT_FALSE(state.busy) << c.name;
    EXPECT_EQ(state.errorCode, c.code) << c.name;
    EXPECT_EQ(!state.pending, c.ended) << c.name;
    EXPECT_EQ(home.rows().empty(), c.ended) << c.name;
    const auto kept = home.records();
    ASSERT_EQ(kept.size(), c.ended ? 1u : 0u) << c.name;
    // The rest needs a finished command. For the others the scope is still taken, and the cash-in
    // of 300 at the end would be a different operation.
    if (!c.ended) continue;
    const auto record = jsonOf(kept[0].payloadJson.toUtf8());
    EXPECT_EQ(record["outcome"], "refused") << c.name;
    EXPECT_EQ(record["code"], c.code.toStdString()) << c.name;
    EXPECT_EQ(record["staff_no"], "S001") << c.name;
    EXPECT_EQ(record["action"], "cash_out") << c.name;
    // The record holds the key that really went out in the header, so a refusal can be matched
    // with its request.
    EXPECT_EQ(QString::fromStdString(record["command_key"].get<std::string>()).toUtf8(),
              keyOf(home.posts(kDrawer).last()))
        << c.name;
    // The staff member's scope can act again.
    if (!c.fault) shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 5000);
    home.service.clearFaults();
    // After the case without a fault a new shift was opened behind the controller's back; it has
    // to read that one before a movement can name the right shift id.
    awaitTask(controller->refresh());
    EXPECT_TRUE(awaitTask(controller->recordCashMovement(300, true, "change"))) << c.name;
  }
}

// A 401 concerns the session and not the command, so it goes to the sign-out handler instead of
// the error text, and the journal row survives for the next sign-in.
TEST(ShiftController, AStaffSessionRefusedWith401SignsOutAndKeepsTheCommand) {
  ShiftHome home;
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  auto controller = home.settled();
  home.service.scriptFault(
      "POST", kDrawer,
      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID","message":"Sign in."})"));
  EXPECT_FALSE(awaitTask(controller->recordCashMovement(2000, false, "drop")));
  EXPECT_EQ(home.unauthorized, 1);
  // The handler receives the scope of the session the request was made under, which ties the 401
  // to that session.
  EXPECT_EQ(home.unauthorizedScope, home.client()->requestSessionScope());
  EXPECT_TRUE(controller->state().error.isEmpty());
  EXPECT_TRUE(controller->state().pending);
  EXPECT_EQ(home.rows().size(), 1u);

  // A 401 of a refresh changes nothing either.
  auto other = home.settled();
  // The second controller reads the same journal and service, but this time the 401 answers a
  // plain read of the current shift, with no new command involved.
  home.service.scriptFault(
      "GET", kCurrent,
      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID","message":"Sign in."})"));
  awaitTask(other->refresh());
  // The counter belongs to the home and adds up over both controllers: one call from the movement
  // and one from the refresh.
  EXPECT_EQ(home.unauthorized, 2);
  EXPECT_TRUE(other->state().error.isEmpty());
}

// Destroys a controller while its request is unanswered. The running task must finish its journal
// work without the controller, and must not report success to a session that no longer exists.
TEST(ShiftController, ACommandInFlightOutlivesItsSession) {
  ShiftHome home;
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  auto first = home.settled();
  home.service.scriptFault("POST", kDrawer, PosDoubleFault::hold());
  auto recording = first->recordCashMovement(2000, false, "drop");
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.service.heldCount() == 1; }, 5000));

  // The session changes: the old controller goes, a new one reads the row as pending.
  first.reset();
  // The answer is still held here, so the row is still in the journal and the new controller picks
  // it up as pending. Releasing the answer first could clear the row before it was read.
  auto second = home.settled();
  ASSERT_TRUE(second->state().pending);
  home.service.releaseHeld();
  EXPECT_FALSE(awaitTask(std::move(recording)));  // verified, but no longer this session's
  EXPECT_TRUE(home.rows().empty());
  // The row is already gone, but this controller has not refreshed since, so its state still shows
  // the command.
  ASSERT_TRUE(second->state().pending);
  // The retry sends the remembered command under its first key. The service had already acted on
  // that key, so the single drawer event below shows that the cash was not booked twice.
  ASSERT_TRUE(awaitTask(second->retryPending()));
  const auto sent = home.posts(kDrawer);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(keyOf(sent[0]), keyOf(sent[1]));
  EXPECT_FALSE(second->state().pending);
  EXPECT_EQ(home.drawerEvents().size(), 1u);
}

// verified tells whether the answer may be believed. Where it may not, hasShift and open describe
// the shift known before, which must be kept.
TEST(ShiftController, CurrentShiftAnswersThatDoNotVerify) {
  struct Case {
    const char* name;
    QByteArray answer;
    bool verified;
    bool hasShift;
    bool open;
  };
  // An absent shift member is not the same as null: "{}" says nothing and leaves the open shift in
  // place, while null states that there is none and clears it. "closing" is a valid shift that is
  // not open, and the id "9" is rejected because it is text and not a number.
  const std::vector<Case> cases = {
      {"no shift member and no terminal", "{}", false, true, true},
      {"shift null", R"({"shift":null})", true, false, false},
      {"closing", R"({"shift":{"id":9,"status":"closing"}})", true, true, false},
      {"id as text", R"({"shift":{"id":"9","status":"open"}})", false, true, true},
  };
  for (const Case& c : cases) {
    ShiftHome home;
    home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    auto controller = home.settled();
    // Every case starts from a known open shift; otherwise a kept shift could not be told from one
    // that was never there.
    ASSERT_TRUE(controller->state().isOpen());
    home.service.scriptFault("GET", kCurrent, PosDoubleFault::errorBody(200, c.answer));
    awaitTask(controller->refresh());
    const ShiftState& state = controller->state();
    EXPECT_EQ(state.statusVerified, c.verified) << c.name;
    EXPECT_EQ(state.error.isEmpty(), c.verified) << c.name;
    if (!c.verified) {
      EXPECT_EQ(state.error, shift_error::kUnverified) << c.name;
    }
    EXPECT_EQ(static_cast<bool>(state.shift), c.hasShift) << c.name;
    EXPECT_EQ(state.isOpen(), c.open) << c.name;
    EXPECT_FALSE(state.loading || state.recoveryBlocked) << c.name;
  }
}

// While one command is unconfirmed, only that same operation may go out; a different amount or
// action is held back before any request is made.
TEST(ShiftController, ADifferentUnconfirmedOperationIsResolvedFirst) {
  ShiftHome home;
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  auto controller = home.settled();
  // The row is stored under the controller's own scope, as it would otherwise not be read back as
  // this staff member's pending command.
  const QString scope = *controller->commandScope();
  const ShiftCommand stored{"pos-shift-close-earlier", scope, "close", shiftId,
                            R"({"counted_cash_minor":10000,"payment_summaries":[]})"};
  // Written straight to the journal, as if left by an earlier run; the controller learns of it
  // only through the refresh that follows.
  awaitTask(home.journal->prepare(stored));
  awaitTask(controller->refresh());
  ASSERT_EQ(controller->state().pending, stored);

  // Counting 12000 is a different operation from the stored close with 10000, so it is refused
  // with kDifferentPending and nothing is posted.
  EXPECT_FALSE(awaitTask(controller->closeShift(12000, ordered_json::array())));
  EXPECT_EQ(controller->state().error, shift_error::kDifferentPending);
  EXPECT_TRUE(home.posts(closePath(shiftId)).isEmpty());
  EXPECT_FALSE(awaitTask(controller->recordCashMovement(100, true, "")));
  EXPECT_TRUE(home.posts(kDrawer).isEmpty());

  // The same action, shift and body as the stored row, so it counts as its retry and goes out
  // under the earlier key instead of a new one.
  EXPECT_TRUE(awaitTask(controller->closeShift(10000, ordered_json::array())));
  EXPECT_EQ(keyOf(home.posts(closePath(shiftId)).last()), "pos-shift-close-earlier");
  EXPECT_TRUE(home.rows().empty());
}

TEST(ShiftController, MovementsThatCannotBeRecordedChangeNothing) {
  struct Case {
    const char* name;
    bool shiftOpen;
    qint64 amount;
    QString reason;
    QString currency;
  };
  // The long reason has 258 characters, 256 once trimmed, and is still refused. Lower-case "eur"
  // does not pass as a currency code.
  const std::vector<Case> cases = {
      {"amount 0", true, 0, "", "EUR"},
      {"reason of 256 after trimming", true, 100, " " + QString(256, 'r') + " ", "EUR"},
      {"no open shift", false, 100, "", "EUR"},
      {"a currency that is no code", true, 100, "", "eur"},
  };
  for (const Case& c : cases) {
    ShiftHome home;
    if (c.shiftOpen) home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    PosSessionState session = test::shiftSession(home.service.baseUrl());
    session.currency = c.currency;
    auto controller = home.settled(session);
    // Counted after settling, because settling itself asks the service for the current shift; from
    // here on the number must not move.
    const int before = home.service.requests().size();
    EXPECT_FALSE(awaitTask(controller->recordCashMovement(c.amount, false, c.reason))) << c.name;
    EXPECT_EQ(home.service.requests().size(), before) << c.name;
    EXPECT_TRUE(home.rows().empty()) << c.name;
    EXPECT_FALSE(controller->state().busy || controller->state().pending) << c.name;
    // These inputs are turned away without an error text in the state, unlike a refusal by the
    // service.
    EXPECT_TRUE(controller->state().error.isEmpty()) << c.name;
  }
  // Closing without a current shift starts nothing either.
  ShiftHome home;
  auto controller = home.settled();
  // No shift was opened at this service, so there is no id to close and no row may be written.
  EXPECT_FALSE(awaitTask(controller->closeShift(0, ordered_json::array())));
  EXPECT_TRUE(home.rows().empty());
}

// The journal write comes before the request. If it fails, sending would risk an operation that
// nobody could verify or repeat after a lost answer.
TEST(ShiftController, AJournalThatCannotBeWrittenSendsNothing) {
  ShiftHome home;
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  auto controller = home.settled();
  // Dropped only after settling, so the controller has already read the journal once and meets the
  // failure at the write.
  home.sql("DROP TABLE pos_shift_commands");
  EXPECT_FALSE(awaitTask(controller->recordCashMovement(2000, false, "drop")));
  EXPECT_TRUE(home.posts(kDrawer).isEmpty());
  EXPECT_TRUE(controller->state().recoveryBlocked);
  EXPECT_FALSE(controller->state().busy);
  EXPECT_EQ(controller->state().error, shift_error::kStorageUnavailable);
  // New commands wait for a refresh that can read the journal again.
  EXPECT_FALSE(awaitTask(controller->recordCashMovement(2000, false, "drop")));
  // The table is still missing, so a refresh by itself does not lift the block; the journal must
  // be readable again.
  awaitTask(controller->refresh());
  EXPECT_TRUE(controller->state().recoveryBlocked);
  // scope_key is the primary key, so a scope can hold one unconfirmed command at a time.
  home.sql(
      "CREATE TABLE pos_shift_commands (scope_key TEXT NOT NULL PRIMARY KEY, command_key "
      "TEXT NOT NULL, action TEXT NOT NULL, shift_id INTEGER NOT NULL, request_json TEXT NOT "
      "NULL)");
  awaitTask(controller->refresh());
  EXPECT_FALSE(controller->state().recoveryBlocked);
  EXPECT_TRUE(awaitTask(controller->recordCashMovement(2000, false, "drop")));
}

TEST(ShiftController, ADamagedRowIsItsOwnStateAndIsSetAsideOnlyForAnotherStaffMember) {
  ShiftHome home;
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  auto controller = home.settled();
  const QString scope = *controller->commandScope();
  // An amount of 0 can never come from recordCashMovement, which rejects it, so the stored request
  // cannot be a genuine cash-in and is reported as damaged rather than resent.
  const QString body =
      R"({"amount_minor":0,"reason":"","currency":"EUR","restaurant_id":1,"terminal_id":7})";
  // The values go in by position: scope, key, action, shift id, body. A change in the table's
  // column order would break this insert.
  home.sql("INSERT INTO pos_shift_commands VALUES (?, 'pos-shift-cash_in-x', 'cash_in', 9, ?)",
           {scope, body});
  awaitTask(controller->refresh());
  ASSERT_TRUE(controller->state().damaged);
  EXPECT_EQ(controller->state().damaged->reason, "Invalid original cash movement");
  // The damage concerns the journal only; the current shift was still read and verified, yet new
  // movements are blocked until the row is dealt with.
  EXPECT_TRUE(controller->state().statusVerified);
  EXPECT_TRUE(controller->state().needsRecovery());
  EXPECT_FALSE(awaitTask(controller->recordCashMovement(100, true, "")));
  EXPECT_TRUE(home.posts(kDrawer).isEmpty());

  // The approver has to be someone other than the signed-in S001, and a blank staff number does
  // not count as anyone; both attempts leave the row where it is.
  EXPECT_FALSE(awaitTask(controller->setAsideDamaged({"S001"})));  // the requester
  EXPECT_FALSE(awaitTask(controller->setAsideDamaged({"  "})));
  EXPECT_EQ(home.rows().size(), 1u);

  EXPECT_TRUE(awaitTask(controller->setAsideDamaged({"M001"})));
  EXPECT_TRUE(home.rows().empty());
  EXPECT_FALSE(controller->state().damaged);
  const auto kept = home.records();
  ASSERT_EQ(kept.size(), 1u);
  const auto record = jsonOf(kept[0].payloadJson.toUtf8());
  EXPECT_EQ(record["outcome"], "set_aside");
  EXPECT_EQ(record["staff_no"], "S001");
  EXPECT_EQ(record["manager_staff_no"], "M001");
  // The stored body is kept unchanged, damage included, as the row it came from is deleted.
  EXPECT_EQ(record["request_json"], body.toStdString());
  EXPECT_TRUE(record["recorded_at"].get<std::string>().ends_with("Z"));
  EXPECT_TRUE(awaitTask(controller->recordCashMovement(100, true, "")));
}

// The terminal has one shift for all its staff: an unconfirmed operation a staff member left
// holds the next one's shift screens too. The next one sees it, cannot send it (it is not
// theirs) and may have a manager other than themselves set it aside; the kept record names the
// staff member who asked, the manager and the time.
TEST(ShiftController, AnOperationAnotherStaffMemberLeftIsShownAndSetAsideByAManager) {
  ShiftHome home;
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 5000);
  auto left = home.settled();
  home.service.scriptFault("POST", kDrawer, PosDoubleFault::closeWithoutAnswer());
  EXPECT_FALSE(awaitTask(left->recordCashMovement(2000, false, "drop")));
  ASSERT_TRUE(left->state().pending);
  // Copied before the controller goes, because its state is destroyed with it and the row is
  // compared again further down.
  const StoredShiftCommandRow row = StoredShiftCommandRow::of(*left->state().pending);
  left.reset();  // signed out

  auto next = home.settled(test::shiftSession(home.service.baseUrl(), "S002"));
  const ShiftState& state = next->state();
  EXPECT_FALSE(state.pending);
  ASSERT_TRUE(state.foreign);
  EXPECT_EQ(state.foreign->staffNo, "S001");
  EXPECT_EQ(state.foreign->row, row);
  EXPECT_TRUE(state.needsRecovery());
  EXPECT_TRUE(state.statusVerified);
  // A foreign command blocks new movements just as one's own would, and retryPending has nothing
  // to send because it deals only with the member's own pending command.
  EXPECT_FALSE(awaitTask(next->recordCashMovement(100, true, "")));
  EXPECT_FALSE(awaitTask(next->retryPending()));
  EXPECT_FALSE(awaitTask(next->setAsideForeign({"S002"})));  // the requester
  // The one request is the failed attempt of S001; nothing done as S002 has reached the service.
  EXPECT_EQ(home.posts(kDrawer).size(), 1);
  EXPECT_EQ(home.rows().size(), 1u);

  EXPECT_TRUE(awaitTask(next->setAsideForeign({"M001"})));
  EXPECT_TRUE(home.rows().empty());
  EXPECT_FALSE(next->state().foreign);
  EXPECT_FALSE(next->state().needsRecovery());
  const auto kept = home.records();
  ASSERT_EQ(kept.size(), 1u);
  const auto record = jsonOf(kept[0].payloadJson.toUtf8());
  EXPECT_EQ(record["outcome"], "set_aside");
  EXPECT_EQ(record["code"], "staff_left");
  EXPECT_EQ(record["staff_no"], "S002");
  EXPECT_EQ(record["manager_staff_no"], "M001");
  // staff_no names S002, who asked for the row to be set aside, so the old scope and command key
  // are what lead back to the operation S001 left.
  EXPECT_EQ(record["scope_key"], row.scopeKey.toStdString());
  EXPECT_EQ(record["command_key"], row.commandKey.toStdString());
  EXPECT_TRUE(record["recorded_at"].get<std::string>().ends_with("Z"));
  EXPECT_TRUE(awaitTask(next->recordCashMovement(100, true, "")));
  // The first movement was cut off before the service acted, so the only event is the cash-in of
  // 100 made after the row was set aside.
  EXPECT_EQ(home.drawerEvents().size(), 1u);

  // Another terminal's or another service's rows are not this terminal's.
  PosSessionState elsewhere = test::shiftSession(home.service.baseUrl(), "S003");
  elsewhere.terminalId = 8;
  home.sql("INSERT INTO pos_shift_commands VALUES (?, 'pos-shift-open-x', 'open', 0, '{}')",
           {*shiftCommandScope(elsewhere)});
  awaitTask(next->refresh());
  EXPECT_FALSE(next->state().foreign);
}

TEST(ShiftController, TheCashDrawerOpensOnlyWithAnApproval) {
  ShiftHome home;
  auto controller = home.settled();
  // Here the result is an error text, so nullopt means success, the reverse of the bool results
  // above. A token of spaces counts as missing and is stopped before any request.
  EXPECT_EQ(awaitTask(controller->openCashDrawer("  ")), shift_error::kDrawerApprovalMissing);
  EXPECT_TRUE(home.posts(kDrawer).isEmpty());
  EXPECT_EQ(awaitTask(controller->openCashDrawer("approved-9")), std::nullopt);
  const auto sent = home.posts(kDrawer);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(
      sent[0].body,
      R"({"event_type":"drawer_open","reason":"manual_pos_cash_drawer_open","approval_token":"approved-9"})");
  EXPECT_TRUE(keyOf(sent[0]).startsWith("pos-cash-drawer-"));
  EXPECT_TRUE(home.rows().empty());

  ShiftControllerOptions options;
  options.session = test::shiftSession(home.service.baseUrl());
  options.journal = home.journal;
  // Built by hand because the home's controllers come with a client. With a token but no client,
  // the call must answer kClientNotReady instead of using the absent client.
  ShiftController withoutClient(options);
  withoutClient.build();
  EXPECT_EQ(awaitTask(withoutClient.openCashDrawer("approved-9")), shift_error::kClientNotReady);
}

TEST(ShiftController, DialogReadsAndTheirFailures) {
  ShiftHome home;
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 700);
  auto controller = home.settled();
  const auto report = awaitTask(controller->loadXReport());
  ASSERT_TRUE(report);
  // With no movements, the expected cash equals the opening amount of 700.
  EXPECT_EQ((*report)["expected_cash_minor"], 700);
  EXPECT_TRUE(awaitTask(controller->loadPaymentMethods()));
  home.service.scriptFault("GET", "/v2/pos/shifts/opening-preview",
                           PosDoubleFault::errorBody(500, R"({"code":"X","message":"Down."})"));
  EXPECT_FALSE(awaitTask(controller->loadOpeningPreview()));
  // The message from the service's answer becomes the error text, and loading is cleared on
  // failure too, so the dialog does not wait for ever.
  EXPECT_EQ(controller->state().error, "Down.");
  EXPECT_FALSE(controller->state().loading);
}

TEST(ShiftController, OutsideAnAuthenticatedSessionNothingHappens) {
  ShiftHome home;
  PosSessionState demo = test::shiftSession(home.service.baseUrl());
  demo.phase = PosSessionPhase::demo;
  // Uses home.controller and not home.settled: in the demo phase there is no shift status to read,
  // and the empty request list below shows that none was asked for.
  auto controller = home.controller(demo);
  EXPECT_FALSE(controller->commandScope());
  EXPECT_FALSE(controller->state().loading);
  EXPECT_FALSE(awaitTask(controller->openShift(100, ordered_json::array())));
  EXPECT_TRUE(home.service.requests().isEmpty());
  EXPECT_TRUE(home.rows().empty());
  // Even an authenticated session gets no command scope without a staff number, as the scope says
  // whose commands they are.
  PosSessionState unnamed = test::shiftSession(home.service.baseUrl(), QString());
  EXPECT_FALSE(home.controller(unnamed)->commandScope());
}

}  // namespace
}  // namespace pos
