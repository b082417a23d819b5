/*
 * Holds the shift state of one session and carries its open, close and cash movement commands from
 * a journalled row to a settled one. A command is stored first and then sent under its key; its
 * row ends on a matching receipt or a definite refusal, and otherwise stays pending for
 * retryPending. The work runs in coroutines that can outlast the controller, so they hold their
 * own client and journal and test a guarded pointer before they touch the state again. Two
 * counters mark results as stale: generation_ for commands, readRevision_ for reads. State changes
 * go through publish, which emits changed.
 */
#include "apps/pos/features/shifts/application/shift_controller.h"

#include <QTimer>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/application/shift_command_providers.h"
#include "apps/pos/features/shifts/data/shift_command_journal.h"
#include "apps/pos/features/shifts/domain/shift_receipt.h"
#include "apps/pos/features/shifts/domain/shift_refusals.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

using nlohmann::ordered_json;
using Answer = std::optional<ordered_json>;

// What runCommand needs after a wait, copied or shared, so that sending and settling can finish
// when the controller is gone. self then reads null and the publishing is skipped.
struct ShiftController::CommandRun {
  QPointer<ShiftController> self;
  ShiftCommand command;
  std::shared_ptr<const PosApiClient> client;
  std::shared_ptr<ShiftCommandJournal> journal;
  qint64 generation = 0;
  QString staffNo;
  std::function<QDateTime()> clock;
};

namespace {

// A refusal the service will not change its mind about: the command ends. Everything else
// leaves its outcome open, so it stays pending under its key.
bool isDefiniteRefusal(const PosApiException& error) {
  return posRefusedForGood(error.statusCode(), error.code(), kShiftRefusals);
}

// The body's integer member; a body written by this terminal always has it.
qint64 bodyInteger(const ordered_json& body, const char* name) {
  auto it = body.find(name);
  // The parser keeps non-negative integers as unsigned. 9223372036854775808 is one above the
  // qint64 maximum and would turn negative in get, so it is refused.
  const bool fits = it != body.end() && it->is_number_integer() &&
                    (!it->is_number_unsigned() ||
                     it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()));
  // Thrown while the arguments are built, before any request goes out. runCommand catches it and
  // the row stays pending.
  if (!fits) throw PosFormatError(QStringLiteral("Invalid original shift operation"));
  return it->get<qint64>();
}

// A missing or null list is sent as an empty array; any other value is passed on as it is.
ordered_json bodyList(const ordered_json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return ordered_json::array();
  return *it;
}

QString bodyText(const ordered_json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return {};
  return fromUtf8String(it->get<std::string>());
}

// Rebuilds the request from the stored command, so a first send and a retry make the same call
// under the same key. The parameters are references: the caller has to keep them alive until the
// task ends, as runCommand does in its own frame.
QCoro::Task<ordered_json> sendCommand(const PosApiClient& client, const ShiftCommand& command,
                                      const ordered_json& body) {
  const PosOptionalKey key = command.commandKey;
  if (command.action == QLatin1String(shift_action::kOpen)) {
    auto sending = client.openShift(key, bodyInteger(body, "opening_cash_minor"),
                                    bodyList(body, "opening_payment_summaries"));
    co_return co_await sending;
  }
  if (command.action == QLatin1String(shift_action::kClose)) {
    auto sending = client.closeShift(bodyInteger(body, "counted_cash_minor"), key,
                                     bodyList(body, "payment_summaries"), command.shiftId);
    co_return co_await sending;
  }
  // Any other action is a cash movement, and the action text itself is the event type. The empty
  // string stands where openCashDrawer passes its approval token.
  const QString reason = bodyText(body, "reason");
  auto sending = client.createCashDrawerEvent(
      command.action, reason, bodyInteger(body, "amount_minor"), QString(), command.shiftId, key);
  co_return co_await sending;
}

// Plain A to Z only: "EUR" passes, "eur" and "EURO" do not.
bool isThreeCapitals(const QString& code) {
  if (code.size() != 3) return false;
  for (QChar c : code)
    if (c < u'A' || c > u'Z') return false;
  return true;
}

// A refresh started from a timer: nothing may leave it.
QCoro::Task<> refreshQuietly(QPointer<ShiftController> controller) {
  // Callers drop the returned task, so an exception would have nobody to handle it.
  try {
    if (controller) {
      auto refreshing = controller->refresh();
      co_await refreshing;
    }
  } catch (...) {
  }
}

}  // namespace

ShiftController::ShiftController(ShiftControllerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // Later code uses the journal without a null test and relies on this check.
  if (!options_.journal) throw PosArgumentError(QStringLiteral("A shift journal is required"));
  if (!options_.keyFactory) options_.keyFactory = createPosIdempotencyKey;
  if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTimeUtc(); };
  // Worked out once. With no scope, refresh skips the journal and both startCommand and
  // retryPending return without sending.
  scope_ = shiftCommandScope(options_.session);
}

ShiftController::~ShiftController() { dispose(); }

// Takes effect once. It publishes a first state before any answer is in: idle without a session or
// client, otherwise loading, which the refresh started here has to end.
void ShiftController::build() {
  if (built_) return;
  built_ = true;
  ++generation_;
  ++readRevision_;
  // Without a client nothing could ever end the loading state.
  if (options_.session.phase != PosSessionPhase::authenticated || !options_.client) {
    publish(ShiftState::idle());
    return;
  }
  publish(ShiftState::loadingState());
  startRefreshSoon();
}

// Raising both counters makes the reads and commands under way stale, so their results no longer
// reach the state. Nothing is cancelled: a command already sent still settles its row. A second
// call, such as the destructor's, does nothing.
void ShiftController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
  ++readRevision_;
}

// The state is replaced before the signal, so a slot reads the new one. A reference into state_
// taken earlier now shows new values too; copy what is needed before calling this.
void ShiftController::publish(const ShiftState& state) {
  state_ = state;
  Q_EMIT changed();
}

void ShiftController::refreshInBackground() { refreshQuietly(QPointer<ShiftController>(this)); }

// The refresh starts from the event loop, after build has returned. With this as the timer's
// context, the call is dropped if the controller is destroyed first.
void ShiftController::startRefreshSoon() {
  QTimer::singleShot(0, this, [this] { refreshQuietly(QPointer<ShiftController>(this)); });
}

// Turns a failed call into state. Reads pass their revision, so an outdated failure is not shown;
// callers that pass none have theirs published unless the session handler takes it.
void ShiftController::handleApiFailure(const PosApiException& error,
                                       std::optional<qint64> revision) {
  // Tested before the revision, so that a 401 reaches the session handler even from a read that is
  // no longer the newest.
  if (error.statusCode() == 401 && options_.handleUnauthorized &&
      options_.handleUnauthorized(error.sessionScope()))
    return;  // the session change rebuilds this controller
  if (revision && !isCurrentRead(*revision)) return;
  publish(state_.copyWith(
      {.busy = false, .error = error.message(), .errorCode = error.code(), .loading = false}));
}

// Reads the journal first and the service second, and publishes in between, so an unconfirmed
// command shows even when the service does not answer. Returns at once while a command is busy.
QCoro::Task<> ShiftController::refresh() {
  if (disposed_ || state_.busy || !options_.client) co_return;
  QPointer<ShiftController> self(this);
  // The newest read wins: if one refresh takes 5 and another then takes 6, the answer to 5 is
  // dropped when it arrives.
  const qint64 revision = ++readRevision_;
  const auto client = options_.client;
  const auto journal = options_.journal;
  const std::optional<QString> scope = scope_;
  // Taken before the first wait, so the answer is checked against the session that asked for it.
  const ShiftFactSubject subject{options_.session.phase == PosSessionPhase::authenticated,
                                 options_.session.terminalId, options_.session.restaurantId};
  // The last known shift stays in the state while loading, but marked as not verified.
  publish(state_.copyWith(
      {.error = QString(), .errorCode = QString(), .loading = true, .statusVerified = false}));

  std::optional<PosApiException> apiFailure;
  bool formatFailure = false;
  bool otherFailure = false;
  try {
    std::optional<ShiftCommand> pending;
    std::optional<DamagedShiftCommand> damaged;
    std::optional<ForeignShiftCommand> foreign;
    if (scope) {
      // A damaged row is something to show, not a failed refresh. Catching it here lets the other
      // rows and the current shift still be read.
      try {
        auto reading = journal->read(*scope);
        pending = co_await reading;
      } catch (const ShiftCommandDamagedError& error) {
        damaged = DamagedShiftCommand{error.row(), error.message()};
      }
      auto others = journal->othersOnTerminal(*scope);
      // One foreign row is shown at a time. With two waiting, setting the first aside leads to a
      // refresh that brings up the second.
      const QList<StoredShiftCommandRow> rows = co_await others;
      if (!rows.isEmpty())
        foreign = ForeignShiftCommand{
            rows.front(), shiftScopeOtherStaffOnTerminal(*scope, rows.front().scopeKey)};
    }
    // self has to be tested first, because isCurrentRead is a member call on an object that may
    // have been destroyed during the waits.
    if (!self || !isCurrentRead(revision)) co_return;
    // Each clear flag is the opposite of its value, so a row that was shown before and is gone
    // from the journal now disappears from the state.
    publish(state_.copyWith({.clearPending = !pending,
                             .pending = pending,
                             .clearDamaged = !damaged,
                             .damaged = damaged,
                             .clearForeign = !foreign,
                             .foreign = foreign}));
    auto asking = client->getCurrentShift();
    const ordered_json answer = co_await asking;
    if (!self || !isCurrentRead(revision)) co_return;
    checkCurrentShiftAnswer(answer, subject);
    // Built from a default state instead of copyWith, so an error or recoveryBlocked from an
    // earlier failure is not carried over. A missing or null shift leaves the pointer null:
    // verified, with no shift.
    ShiftState verified;
    auto shift = answer.find("shift");
    if (shift != answer.end() && !shift->is_null())
      verified.shift = std::make_shared<const ordered_json>(*shift);
    verified.pending = pending;
    verified.damaged = damaged;
    verified.foreign = foreign;
    verified.statusVerified = true;
    publish(verified);
  } catch (const PosApiException& error) {
    apiFailure = error;
  } catch (const PosFormatError&) {
    formatFailure = true;
  } catch (...) {
    otherFailure = true;
  }
  if (!self) co_return;
  if (apiFailure) {
    // Called without a revision test here, since the handler makes that test itself after dealing
    // with a 401.
    handleApiFailure(*apiFailure, revision);
  } else if (formatFailure && isCurrentRead(revision)) {
    publish(state_.copyWith({.error = QString::fromLatin1(shift_error::kUnverified),
                             .errorCode = QString(),
                             .loading = false,
                             .statusVerified = false}));
  } else if (otherFailure && isCurrentRead(revision)) {
    // recoveryBlocked stops startCommand until a refresh succeeds. While the journal cannot be
    // read, an unconfirmed command could be waiting in it unseen.
    publish(state_.copyWith({.error = QString::fromLatin1(shift_error::kStorageUnavailable),
                             .errorCode = QString(),
                             .loading = false,
                             .recoveryBlocked = true}));
  }
}

// Refreshes when the state is in doubt. Loading counts as doubt, yet returns here, because the
// read under way will settle it; a verified state without an error costs no request.
QCoro::Task<> ShiftController::refreshIfUnverified() {
  const ShiftState& s = state_;
  const bool unverified = s.loading || s.recoveryBlocked || !s.error.isEmpty() || !s.statusVerified;
  if (!unverified || s.loading || s.busy) co_return;
  auto refreshing = refresh();
  co_await refreshing;
}

// Common path of the three dialog reads: the answer goes to the caller, and the state changes only
// in its error, busy and loading fields. A PosApiException ends as none; other exceptions pass to
// the caller.
QCoro::Task<Answer> ShiftController::readForDialog(Read which) {
  if (disposed_ || !options_.client) co_return std::nullopt;
  QPointer<ShiftController> self(this);
  const auto client = options_.client;
  // Uses the same counter as refresh, so a refresh still waiting drops its result. The loading
  // state it began is ended by this read.
  const qint64 revision = ++readRevision_;
  publish(state_.copyWith({.error = QString(), .errorCode = QString()}));
  std::optional<PosApiException> apiFailure;
  ordered_json answer;
  try {
    QCoro::Task<ordered_json> asking = which == Read::xReport ? client->getShiftXReport()
                                       : which == Read::openingPreview
                                           ? client->getShiftOpeningPreview()
                                           : client->listPaymentMethods();
    answer = co_await asking;
  } catch (const PosApiException& error) {
    apiFailure = error;
  }
  if (apiFailure) {
    if (self) self->handleApiFailure(*apiFailure, revision);
    co_return std::nullopt;
  }
  // A read that was overtaken still returns its answer to the dialog that asked; it just leaves
  // the state alone.
  if (self && self->isCurrentRead(revision))
    self->publish(
        self->state_.copyWith({.error = QString(), .errorCode = QString(), .loading = false}));
  co_return answer;
}

QCoro::Task<Answer> ShiftController::loadXReport() {
  auto reading = readForDialog(Read::xReport);
  co_return co_await reading;
}

QCoro::Task<Answer> ShiftController::loadOpeningPreview() {
  auto reading = readForDialog(Read::openingPreview);
  co_return co_await reading;
}

QCoro::Task<Answer> ShiftController::loadPaymentMethods() {
  auto reading = readForDialog(Read::paymentMethods);
  co_return co_await reading;
}

// Common path of the journalled commands: mark busy, store the row, compare it with what was
// asked, then send. None means that nothing was sent or nothing was confirmed, and the state tells
// more.
QCoro::Task<Answer> ShiftController::startCommand(QString action, qint64 shiftId,
                                                  ordered_json body) {
  const ShiftState& s = state_;
  // A pending command is not tested here: prepare hands back the stored row and sameIntent decides
  // below. Damaged and foreign rows do block, until they are set aside.
  if (disposed_ || s.busy || s.loading || s.recoveryBlocked || s.damaged || s.foreign || !scope_ ||
      !options_.client)
    co_return std::nullopt;
  QPointer<ShiftController> self(this);
  // Commands are guarded by the generation, not the read revision: a dialog read may raise the
  // revision meanwhile without making the command's result stale.
  const qint64 generation = generation_;
  const auto journal = options_.journal;
  const auto client = options_.client;
  ++readRevision_;  // a refresh under way drops its result
  // Set before the first wait, so a second press returns at the guard above.
  publish(state_.copyWith({.busy = true, .error = QString(), .errorCode = QString()}));

  ShiftCommand command;
  std::optional<ShiftCommand> stored;
  std::optional<DamagedShiftCommand> damaged;
  bool storageFailed = false;
  try {
    // The key and the JSON are made inside the try, so a failure there also ends in the storage
    // error and clears busy.
    command = ShiftCommand{options_.keyFactory(QStringLiteral("shift-") + action), *scope_, action,
                           shiftId, fromUtf8String(posCompactJson(body))};
    auto preparing = journal->prepare(command);
    stored = co_await preparing;
  } catch (const ShiftCommandDamagedError& error) {
    damaged = DamagedShiftCommand{error.row(), error.message()};
  } catch (...) {
    storageFailed = true;
  }
  // The prepared row stays: the next refresh of this scope shows it as pending.
  if (!self || !self->isCurrentGeneration(generation)) co_return std::nullopt;
  if (damaged) {
    // No error text is set: the damaged row itself is shown, and it blocks further commands until
    // setAsideDamaged.
    publish(state_.copyWith({.busy = false, .damaged = damaged}));
    co_return std::nullopt;
  }
  if (storageFailed) {
    publish(state_.copyWith({.busy = false,
                             .error = QString::fromLatin1(shift_error::kStorageUnavailable),
                             .recoveryBlocked = true}));
    co_return std::nullopt;
  }
  publish(state_.copyWith({.pending = stored}));
  if (!stored->sameIntent(command)) {
    // An earlier operation of this scope is unconfirmed; nothing is sent.
    publish(state_.copyWith(
        {.busy = false, .error = QString::fromLatin1(shift_error::kDifferentPending)}));
    co_return std::nullopt;
  }
  // The stored row is sent, not the command built above. If the same operation was already
  // waiting, it goes out under its first key and the key made for this press is not used.
  CommandRun run{self,          *stored, client, journal, generation, options_.session.staffNo,
                 options_.clock};
  auto running = runCommand(std::move(run));
  co_return co_await running;
}

// Sends one journalled command and settles its row. A matching receipt acknowledges it, a definite
// refusal moves it to the records, and anything else leaves it pending. The receipt is returned
// only if the controller is still current after the acknowledgement.
QCoro::Task<Answer> ShiftController::runCommand(CommandRun run) {
  // Asked again after a wait, as the session may have changed. run lives in the coroutine's frame,
  // so the captured reference holds across waits.
  auto current = [&run] { return run.self && run.self->isCurrentGeneration(run.generation); };
  // Failures are noted and handled after the try block, because C++ allows no co_await in a catch
  // handler and a refusal has to wait for the journal.
  std::optional<PosApiException> apiFailure;
  bool otherFailure = false;
  try {
    // Parsed from the stored text, so a retry, even after a restart, sends what was first
    // journalled.
    const auto body = posParseJson(run.command.requestJson.toUtf8());
    if (!body || !body->is_object())
      throw PosFormatError(QStringLiteral("Invalid original shift operation"));
    auto sending = sendCommand(*run.client, run.command, *body);
    const ordered_json answer = co_await sending;
    // Throws when the answer does not match the command. The row then stays pending, since the
    // service may have recorded the operation all the same.
    checkShiftCommandReceipt(run.command, *body, answer);
    // Whatever became of the session meanwhile: the receipt settles the row.
    auto acknowledging = run.journal->acknowledge(run.command);
    // If this write fails, the row is still there and the command is reported as needing
    // verification; a retry uses the same key.
    co_await acknowledging;
    if (!current()) co_return std::nullopt;
    // refresh returns at once while busy is set, so the state is reset first. This also takes the
    // finished command out of pending.
    run.self->publish(ShiftState::idle());
    auto refreshing = run.self->refresh();
    co_await refreshing;
    co_return answer;
  } catch (const PosApiException& error) {
    apiFailure = error;
  } catch (...) {
    otherFailure = true;
  }
  if (apiFailure && isDefiniteRefusal(*apiFailure)) {
    // The command ends here: its row leaves the journal and its record is kept, in one
    // transaction. If that cannot be written the command stays pending.
    ShiftCommandOutcome outcome{ShiftCommandOutcome::Kind::refused,
                                apiFailure->code(),
                                apiFailure->message(),
                                run.staffNo,
                                QString(),
                                run.clock()};
    bool settled = true;
    try {
      // Runs before the test for a current controller, so the refusal is recorded even if the
      // session has changed.
      auto settling = run.journal->settle(StoredShiftCommandRow::of(run.command), outcome);
      co_await settling;
    } catch (...) {
      settled = false;
    }
    if (!current()) co_return std::nullopt;
    // The refusal is shown either way. If its record was not written, pending stays, and
    // retryPending can send the command again and settle it then.
    run.self->publish(run.self->state_.copyWith({.busy = false,
                                                 .clearPending = settled,
                                                 .error = apiFailure->message(),
                                                 .errorCode = apiFailure->code(),
                                                 .loading = false}));
    co_return std::nullopt;
  }
  if (!current()) co_return std::nullopt;
  if (apiFailure) {
    // The outcome is unknown here, as after a lost connection: busy ends and the pending command
    // is kept.
    run.self->handleApiFailure(*apiFailure, std::nullopt);
  } else if (otherFailure) {
    // Covers an unreadable stored body, a receipt that does not match and a failed
    // acknowledgement.
    run.self->publish(
        run.self->state_.copyWith({.busy = false,
                                   .error = QString::fromLatin1(shift_error::kNeedsVerification),
                                   .errorCode = QString()}));
  }
  co_return std::nullopt;
}

QCoro::Task<bool> ShiftController::openShift(qint64 openingCashMinor,
                                             ordered_json openingPaymentSummaries) {
  ordered_json body;
  try {
    // Amounts the body builder rejects end here, before anything is stored or the state changes.
    body = shiftOpenBody(openingCashMinor, openingPaymentSummaries);
  } catch (const PosArgumentError&) {
    co_return false;
  }
  // 0 stands for no shift, as in closeShift: the shift has no id until the service opens it.
  auto starting = startCommand(QString::fromLatin1(shift_action::kOpen), 0, std::move(body));
  const Answer answer = co_await starting;
  co_return answer.has_value();
}

QCoro::Task<Answer> ShiftController::closeShift(qint64 countedCashMinor,
                                                ordered_json paymentSummaries) {
  const qint64 shiftId = state_.shiftId();
  if (shiftId == 0) co_return std::nullopt;
  ordered_json body;
  try {
    body = shiftCloseBody(countedCashMinor, paymentSummaries);
  } catch (const PosArgumentError&) {
    co_return std::nullopt;
  }
  auto starting = startCommand(QString::fromLatin1(shift_action::kClose), shiftId, std::move(body));
  co_return co_await starting;
}

QCoro::Task<bool> ShiftController::recordCashMovement(qint64 amountMinor, bool cashIn,
                                                      QString reason) {
  // Trimmed before its length is measured, so spaces around the reason do not count towards the
  // limit.
  const QString trimmed = posTrim(reason);
  const PosSessionState& session = options_.session;
  // A body the journal would refuse to read back is never stored.
  if (!state_.isOpen() || amountMinor < 1 || trimmed.size() > kShiftCashReasonMaxLength ||
      !isThreeCapitals(session.currency))
    co_return false;
  ordered_json body = shiftCashMovementBody(amountMinor, trimmed, session.currency,
                                            session.restaurantId, session.terminalId);
  // The action carries the direction and the amount is positive both ways: taking out 1250 is
  // kCashOut with 1250, not -1250.
  const QString action =
      QString::fromLatin1(cashIn ? shift_action::kCashIn : shift_action::kCashOut);
  auto starting = startCommand(action, state_.shiftId(), std::move(body));
  const Answer answer = co_await starting;
  co_return answer.has_value();
}

// Sends the pending command again under its stored key. Nothing is prepared, as its row is already
// in the journal. Unlike startCommand, it is not held back by recoveryBlocked or by a damaged or
// foreign row.
QCoro::Task<Answer> ShiftController::retryPending() {
  const ShiftState& s = state_;
  if (disposed_ || s.busy || s.loading || !s.pending || !options_.client || !scope_ ||
      s.pending->scopeKey != *scope_)
    co_return std::nullopt;
  QPointer<ShiftController> self(this);
  const qint64 generation = generation_;
  ++readRevision_;
  // Copied, because publish replaces the state that s refers to.
  const ShiftCommand command = *s.pending;
  publish(state_.copyWith({.busy = true, .error = QString(), .errorCode = QString()}));
  CommandRun run{self,
                 command,
                 options_.client,
                 options_.journal,
                 generation,
                 options_.session.staffNo,
                 options_.clock};
  auto running = runCommand(std::move(run));
  co_return co_await running;
}

// Sends the opening once and outside the journal: no key, no stored row and no busy flag. None
// means that the call ended without an API failure.
QCoro::Task<std::optional<QString>> ShiftController::openCashDrawer(QString approvalToken) {
  if (!options_.client) co_return QString::fromLatin1(shift_error::kClientNotReady);
  // Without an approval the request could only be refused; it is not sent.
  if (posTrim(approvalToken).isEmpty())
    co_return QString::fromLatin1(shift_error::kDrawerApprovalMissing);
  QPointer<ShiftController> self(this);
  const auto client = options_.client;
  std::optional<PosApiException> apiFailure;
  try {
    auto sending = client->createCashDrawerEvent(QStringLiteral("drawer_open"),
                                                 QStringLiteral("manual_pos_cash_drawer_open"), 0,
                                                 approvalToken, std::nullopt, std::nullopt);
    co_await sending;
  } catch (const PosApiException& error) {
    apiFailure = error;
  }
  if (!apiFailure) co_return std::nullopt;
  // Only the state update depends on the controller; the caller gets the message even when it is
  // gone.
  if (self) self->handleApiFailure(*apiFailure, std::nullopt);
  co_return apiFailure->message();
}

QCoro::Task<bool> ShiftController::setAsideDamaged(ShiftSetAsideApproval approval) {
  const ShiftState& s = state_;
  if (!s.damaged || !scope_ || s.damaged->row.scopeKey != *scope_) co_return false;
  // Copied before setAside publishes and replaces the state.
  const DamagedShiftCommand damaged = *s.damaged;
  auto settingAside = setAside(damaged.row, QStringLiteral("damaged"), damaged.reason, approval);
  co_return co_await settingAside;
}

// The row belongs to another scope, so there is no comparison with scope_ as in setAsideDamaged.
QCoro::Task<bool> ShiftController::setAsideForeign(ShiftSetAsideApproval approval) {
  const ShiftState& s = state_;
  if (!s.foreign || !scope_) co_return false;
  const ForeignShiftCommand foreign = *s.foreign;
  auto settingAside =
      setAside(foreign.row, QStringLiteral("staff_left"),
               QStringLiteral("Unconfirmed operation of staff ") + foreign.staffNo, approval);
  co_return co_await settingAside;
}

// Moves a row that cannot be confirmed out of the way, with a record of who asked and who
// approved. Nothing is sent to the service. Returns what the journal reports, or false when a
// check or the write fails.
QCoro::Task<bool> ShiftController::setAside(StoredShiftCommandRow row, QString code,
                                            QString message, ShiftSetAsideApproval approval) {
  const ShiftState& s = state_;
  const QString manager = posTrim(approval.managerStaffNo);
  // The approval has to come from a second person: with staff "12" signed in, a manager number of
  // " 12 " is trimmed to the same number and refused.
  if (disposed_ || s.busy || s.loading || !scope_ || manager.isEmpty() ||
      manager == options_.session.staffNo)
    co_return false;
  QPointer<ShiftController> self(this);
  const qint64 generation = generation_;
  const auto journal = options_.journal;
  ++readRevision_;
  publish(state_.copyWith({.busy = true, .error = QString(), .errorCode = QString()}));
  // The staff member asking now, the manager who checked it, and when.
  ShiftCommandOutcome outcome{ShiftCommandOutcome::Kind::setAside,
                              code,
                              message,
                              options_.session.staffNo,
                              manager,
                              options_.clock()};
  bool moved = false;
  bool failed = false;
  try {
    auto settling = journal->settle(row, outcome);
    moved = co_await settling;
  } catch (...) {
    failed = true;
  }
  // The journal has already answered, so its result is returned even when the state may no longer
  // be touched.
  if (!self || !self->isCurrentGeneration(generation)) co_return moved;
  if (failed) {
    // The damaged or foreign row stays in the state, so setting it aside can be tried again.
    publish(state_.copyWith(
        {.busy = false, .error = QString::fromLatin1(shift_error::kStorageUnavailable)}));
    co_return false;
  }
  // busy has to end first or the refresh would return at once. Both rows are cleared, and the
  // refresh brings back any that the journal still holds.
  publish(state_.copyWith({.busy = false, .clearDamaged = true, .clearForeign = true}));
  auto refreshing = refresh();
  co_await refreshing;
  co_return moved;
}

}  // namespace pos

#include "moc_shift_controller.cpp"
