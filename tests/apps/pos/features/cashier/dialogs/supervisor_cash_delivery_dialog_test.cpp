// The supervisor's cash delivery dialog over a recovery controller double that answers by the
// real controller's rules, with a real signed-in session, on real widgets.
#include "apps/pos/features/cashier/presentation/dialogs/supervisor_cash_delivery_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/time/pos_iso8601.h"
#include "tests/apps/pos/features/cashier/dialogs/cashier_dialogs_fixture.h"

namespace pos::cashier_test {
namespace {

// 2025-01-01T01:00:00Z, the end of the reviewed authorizations' validity.
const FiscalInstant kDialogValidUntil = FiscalInstant::utc(1735693200000000);

// Answers its tests by the rules the real controller keeps; records the operations.
class RecordingRecovery : public CashDeliveryRecoveryController {
 public:
  // The dialog gets a reference into state_, so what it reads through an earlier reference changes
  // as soon as set() moves a new state in.
  const CashDeliveryRecoveryState& state() const override { return state_; }
  qint64 generation() const override { return generation_; }
  bool isCurrent(qint64 generation) const override { return generation == generation_; }
  // Needs more than a usable authorization: the action must be unknown, at revision 2 and with an
  // attempt key. That is what unknownDelivery() builds from its two events, created and started. A
  // third event, as in supervisedDelivery(), or a view without an action makes this false.
  bool canConfirm(const OriginalCashDeliveryView& view, qint64 generation) const override {
    const std::optional<OriginalCashDeliveryAction>& action = view.action();
    return idle(generation) && !state_.failed && state_.authorization &&
           state_.authorization->usable() && action &&
           action->state() == OriginalCashDeliveryState::unknown && action->revision() == 2 &&
           action->activeAttemptKey();
  }
  // Archiving asks for no authorization, only for a confirmed action whose operation key has a
  // pending_archive status. The constEnd() test has to stay ahead of the status calls, because a
  // key without an entry gives an iterator that must not be dereferenced.
  bool canArchive(const OriginalCashDeliveryView& view, qint64 generation) const override {
    const auto status = state_.archiveStatuses.constFind(view.source().operationKey());
    return idle(generation) && view.action() &&
           view.action()->state() == OriginalCashDeliveryState::confirmed &&
           status != state_.archiveStatuses.constEnd() && status->status() == "pending_archive" &&
           status->refundAccepted() && !status->archived();
  }
  // Takes a history key and not a view, since a key to restore need not belong to a listed source.
  // It must be in historyKeys and also have a status whose refund was accepted.
  bool canRestore(const QString& key, qint64 generation) const override {
    const auto status = state_.archiveStatuses.constFind(key);
    return idle(generation) && state_.historyKeys.contains(key) &&
           status != state_.archiveStatuses.constEnd() && status->refundAccepted();
  }
  // Refused for every view, so the tests here check the texts about refund syncing and not the
  // sync operation itself.
  bool canSyncOriginalRefund(const OriginalCashDeliveryView&, qint64) const override {
    return false;
  }
  bool hasRefundSyncPermission(qint64) const override { return true; }
  // Records the generation it was called with, which lets a test see that the dialog hands over
  // the current one. It does not emit changed(), so the dialog's state stays as it was until a
  // test calls set().
  void refresh(qint64 generation) override {
    calls.append(QStringLiteral("refresh %1").arg(generation));
  }
  void authorize(qint64) override { calls.append(QStringLiteral("authorize")); }
  void select(const OriginalCashDeliveryView& view, qint64) override {
    calls.append(QStringLiteral("select ") + view.source().operationKey());
  }
  // The reason is recorded unaltered, blanks included. The two-argument arg() fills both places in
  // one pass, so a percent sign and digit inside a reason would not be taken for a place to fill.
  void confirm(const OriginalCashDeliveryView& view, const QString& reason, qint64) override {
    calls.append(QStringLiteral("confirm %1 %2").arg(view.source().operationKey(), reason));
  }
  void archive(const OriginalCashDeliveryView& view, qint64) override {
    calls.append(QStringLiteral("archive ") + view.source().operationKey());
  }
  void syncOriginalRefund(const OriginalCashDeliveryView&, qint64) override {}
  void restore(const QString& key, qint64) override {
    calls.append(QStringLiteral("restore ") + key);
  }

  // Stores the state before emitting changed(), because a directly connected listener reads
  // state() during the signal. The generation stays the same, so this acts as an update of the
  // running controller and not as a new one.
  void set(CashDeliveryRecoveryState next) {
    state_ = std::move(next);
    emit changed();
  }
  // Acts as a newly built controller: state_ is kept but the generation moves on, so isCurrent()
  // and all the can... checks answer false to a caller still holding the earlier number.
  void rebuild() {
    ++generation_;
    emit changed();
  }
  // Operations in the order they arrived. Most tests compare only the last entry, so earlier calls
  // made by the dialog do not disturb them.
  QStringList calls;

 private:
  // Shared precondition of confirming, archiving and restoring: the caller's generation is current
  // and nothing is loading or running.
  bool idle(qint64 generation) const {
    return isCurrent(generation) && !state_.loading && !state_.busy;
  }
  CashDeliveryRecoveryState state_;
  // Starts at 1, which is why the first test expects the recorded call to read "refresh 1".
  qint64 generation_ = 1;
};

// One attempt key for every event after the first, so that a history describes a single delivery
// attempt from its start to its decision.
const QString kAttempt = QStringLiteral("attempt-1");

// Derives the time and the attempt from the revision: revision 1 happens at 1000 ms and has no
// attempt key, revision 2 happens at 2000 ms and carries kAttempt. Histories built from rising
// revisions therefore also have rising times.
OriginalCashDeliveryEvent deliveryEvent(
    const char* type, const char* actor, qint64 revision,
    std::optional<CashDeliveryRecoveryDecision> recovery = std::nullopt) {
  return {QString::fromLatin1(type),
          QString::fromLatin1(actor),
          revision,
          1000 * revision,
          revision == 1 ? std::nullopt : std::optional<QString>(kAttempt),
          std::move(recovery)};
}

// The delivery of refund op-1 as its row and history would restore it.
OriginalCashDeliveryAction restoredDelivery(const char* state,
                                            const QList<OriginalCashDeliveryEvent>& events) {
  // ordered_json keeps keys in the order they are inserted, and the array keeps the events in list
  // order.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const OriginalCashDeliveryEvent& event : events) entries.push_back(event.toJson());
  // The history has version 2 only when its last event carries a recovery decision, otherwise 1.
  // The list must not be empty, as first() and last() are read without a check.
  const nlohmann::ordered_json history = {{"version", events.last().recovery() ? 2 : 1},
                                          {"events", entries}};
  // The row's columns are taken from the same events as the history, so the two agree. For created
  // and started that gives kAttempt as the attempt key, 1000 ms as the first time, 2000 ms as the
  // last time and a count of 2.
  return OriginalCashDeliveryAction::restore(
      events.last().attemptKey(), events.first().occurredAtMillis(),
      fiscalCanonicalJson(history, 8192), events.size(),
      OriginalCashDeliverySource(QString(64, u'a'), QStringLiteral("op-1"), QString(64, u'b')),
      QString::fromLatin1(state), events.last().occurredAtMillis());
}

// Swaps only the action and keeps source and refund, so the operation key stays op-1. Passing
// std::nullopt gives a refund with no delivery record at all.
OriginalCashDeliveryView withAction(const OriginalCashDeliveryView& view,
                                    std::optional<OriginalCashDeliveryAction> action) {
  return {view.source(), view.refund(), std::move(action), false};
}

// Only the refund takes staffNo; the events keep S-200 as their actor. A test can thus make the
// refund belong to the signed-in employee without changing the delivery history. The amounts add
// up: 1000 for the meal and 250 for the tip make 1250.
OriginalCashDeliveryView unknownDelivery(const QString& staffNo = QStringLiteral("S-200")) {
  POSBusinessRefund refund;
  refund.refundNo = QStringLiteral("RF-0001");
  refund.orderNo = QStringLiteral("ORD-77");
  refund.staffNo = staffNo;
  refund.shiftNo = QStringLiteral("SH-3");
  refund.currency = QStringLiteral("EUR");
  refund.amountMinor = 1250;
  refund.mealAmountMinor = 1000;
  refund.tipAmountMinor = 250;
  const OriginalCashDeliveryAction action = restoredDelivery(
      "unknown", {deliveryEvent("created", "S-200", 1), deliveryEvent("started", "S-200", 2)});
  // The source is read back from the restored action, so the view and its action cannot disagree
  // about the operation key.
  return {action.source(), refund, action, false};
}

// The same delivery confirmed by the supervisor S-900.
OriginalCashDeliveryView supervisedDelivery() {
  // The third event brings the revision to 3 and carries the recovery decision, which also
  // switches the history to version 2. Its reason "Counted" is what the archive test expects to
  // read as recorded evidence.
  return withAction(
      unknownDelivery(),
      restoredDelivery(
          "confirmed",
          {deliveryEvent("created", "S-200", 1), deliveryEvent("started", "S-200", 2),
           deliveryEvent("supervisor_confirmed", "S-900", 3,
                         CashDeliveryRecoveryDecision(
                             QStringLiteral("cash-recovery-1"), QStringLiteral("Counted"),
                             QStringLiteral("AUTH-1"), QString(64, u'c')))}));
}

// Each test drives the dialog from two sides: set() and rebuild() on the recovery double change
// what it shows, and typing, ticking and pressing on the real widgets end up in recovery.calls.
// The session must be signed in before openOver(), which passes its pointer to the dialog.
class SupervisorCashDeliveryDialogTest : public CashierDialogsTest {
 protected:
  void SetUp() override {
    CashierDialogsTest::SetUp();
    // Grants all the permissions the dialog needs. The first test signs in again without
    // pos.approval.approve to show that this one is required.
    signInWith(R"(["order.read","cashier.shift.read","payment.refund","pos.approval.approve"])");
  }
  // A test that opens a second dialog must delete the first beforehand: the pointer is simply
  // overwritten, and widgets of both dialogs would answer to the same names under host.
  void openOver(bool fiscalSetup = true) {
    dialog = new SupervisorCashDeliveryDialog(&host, &recovery, session.get(), fiscalSetup);
    dialog->open();
  }
  void TearDown() override {
    // The dialog goes first because it was built on the host and the session that the base fixture
    // looks after. If a test has already deleted it, the QPointer is null and delete does nothing.
    delete dialog.data();
    CashierDialogsTest::TearDown();
  }
  // A state with `view` selected and, unless told otherwise, a usable authorization.
  void review(OriginalCashDeliveryView view, bool usable = true) {
    // Built from a fresh state, so anything an earlier set() left behind, such as a busy flag or a
    // pending confirmation, is gone.
    CashDeliveryRecoveryState next;
    next.sources = {view};
    next.selected = view;
    next.authorization = CashDeliveryRecoveryStatus::accepted(kDialogValidUntil, usable);
    recovery.set(std::move(next));
  }
  void type(const QString& text) {
    auto* field = waitShown<QLineEdit>("supervisor-recovery-reason");
    ASSERT_NE(field, nullptr);
    // Selecting everything makes insert() replace the old text. Unlike a plain assignment in the
    // test, insert() goes through the field's own checks, which is how an overlong reason gets
    // cut.
    field->selectAll();
    field->insert(text);
  }
  void tick(bool on) {
    auto* box = waitShown<QCheckBox>("supervisor-recovery-attestation");
    ASSERT_NE(box, nullptr);
    // setChecked() would also tick a disabled box, which a user cannot do. Leaving it alone keeps
    // the cases without a usable authorization, or with the employee's own refund, true to the
    // real dialog.
    if (box->isEnabled()) box->setChecked(on);
  }
  bool confirmEnabled() {
    // A missing button counts as not enabled, so a false result alone does not show that the
    // button is there.
    auto* confirm = waitShown<QAbstractButton>("supervisor-recovery-confirm");
    return confirm && confirm->isEnabled();
  }

  // The dialog holds the address of this member, so it has to be deleted before the fixture object
  // is destroyed; TearDown() sees to that.
  RecordingRecovery recovery;
  // A QPointer turns null when the dialog is deleted, whether by a test or through its parent, so
  // TearDown() cannot delete it twice.
  QPointer<SupervisorCashDeliveryDialog> dialog;
};

TEST_F(SupervisorCashDeliveryDialogTest, OnlyAnAvailableSessionWithTheFiscalSetupSeesRecords) {
  // The session has every permission here, so the missing fiscal setup alone makes the records
  // unavailable. The warning is still shown, while refreshing is not offered.
  openOver(false);
  ASSERT_NE(waitShown<QLabel>("supervisor-recovery-unavailable"), nullptr);
  EXPECT_EQ(shown("supervisor-recovery-refresh"), nullptr);
  EXPECT_NE(shown("supervisor-recovery-warning"), nullptr);
  delete dialog.data();

  // Now the setup is there and only pos.approval.approve is missing, which must lead to the same
  // unavailable notice.
  signInWith(R"(["order.read","cashier.shift.read","payment.refund"])");
  openOver(true);
  ASSERT_NE(waitShown<QLabel>("supervisor-recovery-unavailable"), nullptr);
  delete dialog.data();

  signInWith(R"(["order.read","cashier.shift.read","payment.refund","pos.approval.approve"])");
  openOver(true);
  ASSERT_NE(waitShown<QLabel>("supervisor-recovery-authority"), nullptr);
  EXPECT_EQ(labelText("supervisor-recovery-authority"),
            "No reconciliation authorization. Obtain it online; staff permissions alone cannot "
            "approve offline.");
  // The double starts with an empty state: no authorization gives the line above, and no sources
  // give this notice.
  EXPECT_NE(waitShown<QLabel>("supervisor-recovery-empty"), nullptr);
  press("supervisor-recovery-refresh");
  EXPECT_EQ(recovery.calls, QStringList{"refresh 1"});
}

TEST_F(SupervisorCashDeliveryDialogTest, TheAuthorityLineNamesTheStatusAndItsEndOfValidity) {
  // The same instant as kDialogValidUntil, in milliseconds instead of microseconds. It is
  // formatted in local time, so the expected line follows the time zone of the machine that runs
  // the test.
  const QString until =
      posFormatIso8601(QDateTime::fromMSecsSinceEpoch(1735693200000, Qt::UTC).toLocalTime());
  const struct {
    const char* name;
    CashDeliveryRecoveryStatus status;
    QString line;
  } cases[] = {
      {"usable", CashDeliveryRecoveryStatus::accepted(kDialogValidUntil, true),
       "Dedicated reconciliation authorization is valid. Reconcile the original records.\n"
       "Authorization valid until " +
           until},
      {"expired", CashDeliveryRecoveryStatus::expired(kDialogValidUntil),
       "The reconciliation authorization or device time evidence expired. Check online.\n"
       "Authorization valid until " +
           until},
      {"pending", CashDeliveryRecoveryStatus::ofRequest(QStringLiteral("pending")),
       "The original authorization request needs reconciliation. Recover that same request."},
      {"absent", CashDeliveryRecoveryStatus::absent(),
       "No reconciliation authorization. Obtain it online; staff permissions alone cannot "
       "approve offline."},
  };
  // One dialog serves all the cases, so each line must also replace the one before it. Only the
  // usable and expired cases have a second line with the end of validity.
  openOver();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CashDeliveryRecoveryState next;
    next.authorization = c.status;
    recovery.set(std::move(next));
    ASSERT_NE(waitShown<QLabel>("supervisor-recovery-authority"), nullptr);
    EXPECT_EQ(labelText("supervisor-recovery-authority"), c.line);
  }
}

TEST_F(SupervisorCashDeliveryDialogTest, ConfirmingNeedsTheTickAValidReasonAndAnotherStaffMember) {
  // This character takes two QChars and four UTF-8 bytes, so 250 of them are 500 QChars and 1000
  // bytes. The pair of cases at 250 and 251 shows that the limit is not a count of 250 QChars.
  const QString smile = QString::fromUcs4(U"\U0001F600");
  // An empty or blank reason merely keeps the button off, while a tab or a reason that is too long
  // also shows an error. The last row writes the staff number in lower case with a leading blank,
  // and the refund must still be recognized as the employee's own.
  const struct {
    const char* name;
    QString reason;
    bool tick;
    bool usable;
    QString refundStaff;
    bool enabled;
    bool error;
  } cases[] = {
      {"all given", QStringLiteral("Counted with the customer"), true, true, "S-200", true, false},
      {"no tick", QStringLiteral("Counted"), false, true, "S-200", false, false},
      {"no reason", QString(), true, true, "S-200", false, false},
      {"blanks", QStringLiteral("   "), true, true, "S-200", false, false},
      {"a tab", QStringLiteral("a\tb"), true, true, "S-200", false, true},
      {"250 four-byte characters", smile.repeated(250), true, true, "S-200", true, false},
      {"251 four-byte characters", smile.repeated(251), true, true, "S-200", false, true},
      {"no usable authorization", QStringLiteral("Counted"), true, false, "S-200", false, false},
      {"the refund's own staff", QStringLiteral("Counted"), true, true,
       QStringLiteral(" ") + QString::fromLatin1(PosServiceDouble::kStaffNo).toLower(), false,
       false},
  };
  openOver();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recovery.rebuild();  // a fresh form
    review(unknownDelivery(c.refundStaff), c.usable);
    type(c.reason);
    tick(c.tick);
    EXPECT_EQ(confirmEnabled(), c.enabled);
    auto* error = shown<QLabel>("supervisor-recovery-reason-error");
    EXPECT_EQ(error != nullptr, c.error);
    // True for the last row only, the one whose refund staff is not S-200.
    EXPECT_EQ(shown("supervisor-recovery-own-refund") != nullptr,
              c.refundStaff.trimmed() != QLatin1String("S-200"));
    // With no usable authorization, or with the employee's own refund, the box itself is disabled,
    // so tick() left it unticked in those rows.
    EXPECT_EQ(waitShown<QCheckBox>("supervisor-recovery-attestation")->isEnabled(),
              c.usable && c.refundStaff == QLatin1String("S-200"));
  }
  // The field keeps 255 code points.
  type(QString(300, u'x'));
  // The field's limit lies above the reason's limit of 250, which is what lets the case with 251
  // characters show an error instead of being cut to fit.
  EXPECT_EQ(shown<QLineEdit>("supervisor-recovery-reason")->text(), QString(255, u'x'));
}

TEST_F(SupervisorCashDeliveryDialogTest, ConfirmSendsTheReasonAsTypedAndClearsTheTick) {
  openOver();
  review(unknownDelivery());
  // The blanks at both ends are there to show that the dialog does not trim the reason before
  // sending it.
  type(QStringLiteral(" Counted with the customer "));
  tick(true);
  // Lets waiting layout and paint events run before the dialog is grabbed. mkpath() comes before
  // save(), which does not create missing directories.
  QApplication::processEvents();
  QDir().mkpath(QStringLiteral(POS_SCREENSHOT_DIR));
  dialog->grab().save(QStringLiteral(POS_SCREENSHOT_DIR "/supervisor_cash_delivery.png"));
  press("supervisor-recovery-confirm");
  // The two blanks after op-1 are the separator of the recorded call and the one typed in front of
  // the reason.
  EXPECT_EQ(recovery.calls.last(), "confirm op-1  Counted with the customer ");
  // A tick vouches for one confirmation only, so a second one needs a new tick.
  EXPECT_FALSE(waitShown<QCheckBox>("supervisor-recovery-attestation")->isChecked());
}

TEST_F(SupervisorCashDeliveryDialogTest, BusyBlocksClosingAndANewGenerationResetsTheForm) {
  openOver();
  review(unknownDelivery());
  type(QStringLiteral("Counted"));
  tick(true);
  // A copy of the current state, so the selection and the authorization stay and only the busy
  // flag differs.
  CashDeliveryRecoveryState busy = recovery.state();
  busy.busy = true;
  recovery.set(busy);
  ASSERT_NE(waitShown<QProgressBar>("supervisor-recovery-progress"), nullptr);
  EXPECT_FALSE(waitShown<QAbstractButton>("supervisor-cash-delivery-close")->isEnabled());
  // Calls reject() directly because the disabled button covers just one way out; the Escape key of
  // a QDialog also ends in reject().
  dialog->reject();
  EXPECT_TRUE(dialog->isVisible());

  // A rebuilt controller: the form starts again, with a pending confirmation's reason.
  busy.busy = false;
  busy.pendingConfirmation =
      CashDeliveryPendingConfirmation{QStringLiteral("op-1"), QStringLiteral("Sent before")};
  recovery.set(busy);
  // The pending confirmation is set before the generation changes, so the form that starts again
  // finds its reason. It names op-1, the operation key of the selected view. The tick is not
  // brought back with the reason.
  recovery.rebuild();
  EXPECT_EQ(waitShown<QLineEdit>("supervisor-recovery-reason")->text(), "Sent before");
  EXPECT_FALSE(waitShown<QCheckBox>("supervisor-recovery-attestation")->isChecked());
  EXPECT_FALSE(shown<QAbstractButton>("supervisor-recovery-source-op-1")->isEnabled());

  // Any new session state (here one that changes nothing) clears what was typed too.
  type(QStringLiteral("Another"));
  tick(true);
  busy.pendingConfirmation.reset();
  recovery.set(busy);
  type(QStringLiteral("Another"));
  tick(true);
  // Publishes the very state the session already has, so the clearing must come from the
  // notification itself and not from a comparison of values.
  session->publish(session->state());
  // The field is polled because the clearing need not have happened by the time publish() returns.
  // The tick is checked after it, once the reset has been seen.
  EXPECT_TRUE(waitFor(
      [&] { return waitShown<QLineEdit>("supervisor-recovery-reason")->text().isEmpty(); }));
  EXPECT_FALSE(waitShown<QCheckBox>("supervisor-recovery-attestation")->isChecked());
  EXPECT_TRUE(waitShown<QAbstractButton>("supervisor-cash-delivery-close")->isEnabled());
  dialog->reject();
  EXPECT_TRUE(gone("supervisor-cash-delivery-dialog"));
}

TEST_F(SupervisorCashDeliveryDialogTest, ArchiveAndRestoreFollowTheControllersTests) {
  // The view is both an archive source and the selection. Its status is pendingArchive(), so
  // canArchive() holds and the upload is offered, although no authorization was set.
  openOver();
  const OriginalCashDeliveryView done = supervisedDelivery();
  CashDeliveryRecoveryState next;
  next.archiveSources = {done};
  next.selected = done;
  next.historyKeys = {QStringLiteral("k1"), QStringLiteral("k2")};
  next.archiveStatuses = {{QStringLiteral("op-1"), CashDeliveryArchiveStatus::pendingArchive()},
                          {QStringLiteral("k1"), CashDeliveryArchiveStatus::needsRestore()},
                          {QStringLiteral("k2"), CashDeliveryArchiveStatus::sourcePending()}};
  recovery.set(next);
  ASSERT_NE(waitShown<QLabel>("supervisor-archive-status"), nullptr);
  EXPECT_EQ(labelText("supervisor-archive-status"),
            "The original delivery decision is not yet archived");
  EXPECT_EQ(labelText("supervisor-recovery-recorded-reason"),
            "Recorded reconciliation evidence Counted");
  EXPECT_EQ(shown("supervisor-recovery-readonly"), nullptr);
  press("supervisor-archive-upload");
  EXPECT_EQ(recovery.calls.last(), "archive op-1");

  // Two history keys are on offer, but none has been chosen yet, so there is nothing to restore.
  EXPECT_FALSE(waitShown<QAbstractButton>("supervisor-archive-restore")->isEnabled());
  auto* choice = waitShown<QComboBox>("supervisor-archive-history-1-");
  ASSERT_NE(choice, nullptr);
  choice->setCurrentIndex(0);
  // setCurrentIndex() does not emit activated(), which QComboBox keeps for choices made by the
  // user, so the test emits it by hand.
  emit choice->activated(0);
  press("supervisor-archive-restore");
  EXPECT_EQ(recovery.calls.last(), "restore k1");

  // After a refresh without k1 the choice is gone and restore is off.
  next.historyKeys = {QStringLiteral("k2")};
  recovery.set(next);
  // The box is found under the name it had before k1 was chosen. The remaining k2 is not chosen in
  // its place, so a restore cannot go to a key the user did not pick.
  EXPECT_NE(waitShown<QComboBox>("supervisor-archive-history-1-"), nullptr);
  EXPECT_FALSE(waitShown<QAbstractButton>("supervisor-archive-restore")->isEnabled());

  // Stored with a receipt: no upload, the receipt shown.
  next.archiveStatuses.insert(QStringLiteral("op-1"),
                              CashDeliveryArchiveStatus::storedOriginal(QStringLiteral("AR-55")));
  // insert() has replaced the earlier status of op-1, so the delivery no longer waits for its
  // archive.
  recovery.set(next);
  ASSERT_NE(waitShown<QLabel>("supervisor-archive-receipt"), nullptr);
  EXPECT_EQ(labelText("supervisor-archive-status"), "The original delivery decision is archived");
  EXPECT_EQ(shown("supervisor-archive-upload"), nullptr);
}

TEST_F(SupervisorCashDeliveryDialogTest, RecordsThatCannotBeConfirmedSayTheyAreReadOnly) {
  openOver();
  // Without an action canConfirm() cannot hold, even though the authorization is usable. The
  // dialog then shows no field for a reason at all.
  review(withAction(unknownDelivery(), std::nullopt));
  ASSERT_NE(waitShown<QLabel>("supervisor-recovery-readonly"), nullptr);
  EXPECT_EQ(labelText("supervisor-recovery-source-state"),
            "This historical refund has no cash delivery evidence. Check it manually; do not hand "
            "over cash again based on this record.");
  EXPECT_EQ(shown("supervisor-recovery-reason"), nullptr);
  // The lookup accepts codes with a script or region: zh-Hant reads Traditional Chinese and es-ES
  // reads Spanish. An unknown key comes back as itself, here asked for in French.
  EXPECT_EQ(cashDeliveryRecoveryText(QStringLiteral("zh-Hant"), QStringLiteral("tip")),
            QStringLiteral("小費"));
  EXPECT_EQ(cashDeliveryRecoveryText(QStringLiteral("es-ES"), QStringLiteral("tip")),
            QStringLiteral("Propina"));
  EXPECT_EQ(cashDeliveryRecoveryText(QStringLiteral("fr"), QStringLiteral("nope")),
            QStringLiteral("nope"));
}

// The terminal's code reaches every text of the dialog as it is, so that the recovery texts and
// the delivery lines fall back alike (Norwegian reads English in both, not Spanish in one).
TEST_F(SupervisorCashDeliveryDialogTest, EveryTextOfTheDialogFollowsTheTerminalsLanguage) {
  const struct {
    const char* terminal;
    const char* shown;
  } cases[] = {{"no", "en"}, {"fr", "en"}, {"es", "es"}, {"zh-TW", "zh-TW"}, {"zh-CN", "zh-CN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    // The language is installed on the host before the dialog opens, and each round builds a new
    // dialog under it.
    PosI18nScope::install(&host, QString::fromLatin1(c.terminal));
    openOver();
    review(withAction(unknownDelivery(), std::nullopt));
    ASSERT_NE(waitShown<QLabel>("supervisor-recovery-source-state"), nullptr);
    // From here to the end of the round this name hides the fixture's shown(), so widgets are
    // reached through waitShown() and labelText().
    const QString shown = QString::fromLatin1(c.shown);
    // The expected texts come from the same lookup functions, called with the code that should
    // win. The test therefore checks which language is chosen, not the wording.
    EXPECT_EQ(labelText("supervisor-recovery-warning"), cashDeliveryRecoveryText(shown, "warning"));
    EXPECT_EQ(labelText("supervisor-recovery-readonly"),
              cashDeliveryRecoveryText(shown, "readonly"));
    EXPECT_EQ(labelText("supervisor-recovery-source-state"),
              originalBusinessText(shown, QStringLiteral("delivery_legacy")));
    delete dialog.data();
  }
}

// A refund upload waiting for an earlier refund names that refund's employee and age in the
// dialog's language, from the values the wait carries.
TEST_F(SupervisorCashDeliveryDialogTest, AnUploadWaitingForAnEarlierRefundNamesIt) {
  const OriginalCashDeliveryView done = supervisedDelivery();
  CashDeliveryRecoveryState next;
  next.archiveSources = {done};
  next.selected = done;
  next.archiveStatuses = {{QStringLiteral("op-1"), CashDeliveryArchiveStatus::sourcePending()}};
  // This issue code is what lets the blocker line appear; the end of the test keeps the blocker
  // and changes only the code.
  next.refundSyncIssue = QStringLiteral("refund_sync_dependencies");
  // The age is in milliseconds: 7500000 ms are 7500 s or 125 minutes, which the lines below give
  // as 2 hours and 5 minutes.
  next.refundSyncBlocker =
      OriginalCashRefundBlocker{QStringLiteral("P-1"), QStringLiteral("S-100"), 7500000};
  const struct {
    const char* lang;
    QString line;
  } cases[] = {
      {"en",
       "It waits for the earlier refund of employee S-100, recorded 2 h 5 min ago: sync that one "
       "first."},
      {"zh-TW", "它在等待員工 S-100 於 2小時5分鐘前記錄的較早退款：請先同步那一筆。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    PosI18nScope::install(&host, QString::fromLatin1(c.lang));
    openOver();
    recovery.set(next);
    ASSERT_NE(waitShown<QLabel>("supervisor-refund-sync-blocker"), nullptr);
    EXPECT_EQ(labelText("supervisor-refund-sync-blocker"), c.line);
    EXPECT_EQ(labelText("supervisor-refund-sync-issue"),
              cashDeliveryRecoveryText(QString::fromLatin1(c.lang), "refund_sync_dependencies"));
    delete dialog.data();
  }
  // Any other issue names no refund.
  next.refundSyncIssue = QStringLiteral("refund_sync_failed");
  // The blocker is still in the state, so its missing line is due to the issue code alone.
  openOver();
  recovery.set(next);
  ASSERT_NE(waitShown<QLabel>("supervisor-refund-sync-issue"), nullptr);
  EXPECT_EQ(shown("supervisor-refund-sync-blocker"), nullptr);
}

}  // namespace
}  // namespace pos::cashier_test
