// The conflict detail panel and its resolution actions on Qt's offscreen platform, over the real
// conflict controller, session and manager approval dialog at the service double: what the
// records decide about the notices and the buttons, the facts, and the three ways to close a
// conflict with their confirmation, approval, retry and refusal.
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_detail_panel.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_parts.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/features/offline_sync/application/offline_conflict_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::ConflictHome;

// Counting the requests to this path shows how often a manager was asked to approve.
const QString kApprovalsPath = QStringLiteral("/v2/pos/approval-tokens");
const char kRejectLabel[] = "Approve and reject operation";
// The reject button carries this text while an approved rejection is kept for another try, so the
// tests read the label to see whether one is held.
const char kRetryLabel[] = "Retry original rejection";

// {"k": <filler>} is 13 units longer than its filler once indented.
ordered_json filledRecord(int units) {
  // The 13 are 10 units before the filler (brace, line break, two blanks, the quoted key, colon,
  // blank, opening quote) and 3 after it (quote, line break, brace). A record of 6000 units thus
  // holds 5987 letters. `units` must be at least 13: below that the difference is negative, and
  // the cast makes it a huge length.
  return ordered_json{{"k", std::string(size_t(units - 13), 'a')}};
}

// The panel over a signed-in terminal with three open conflicts, in English, inside a host that
// carries a snack-bar messenger as the shell does. The session has its logout journal, as the
// application gives it, which takes the approving manager's session for revocation.
struct DetailHome {
  // Leaves `started` false when any step fails, and `panel` may then be null. Each test therefore
  // asserts `started` before it touches the panel.
  DetailHome() : h(3) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The session made by ConflictHome has no journal. It is replaced before h.start(), because
    // the controller scope built there takes a raw pointer to the session.
    h.session.reset();
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(h.home.home.filePath("pos_local_queue.sqlite")));
    logout = posCreateLogoutController(database, openRecoveryCipher(h.home.platformSecrets));
    h.session = std::make_unique<PosSessionController>(h.home.options());
    // The journal is attached before build(), so the session has it from its first step on.
    h.session->attachLogout(logout);
    h.session->build();
    started = h.start();
    if (!started) return;
    host = std::make_unique<QWidget>();
    host->setObjectName("host");
    PosI18nScope::install(host.get(), u"en");
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(12, 12, 12, 12);
    // The host owns the panel, while the panel works on the scope and session that `h` owns.
    panel = new OfflineConflictDetailPanel(h.scope.get(), h.session.get(), host.get());
    column->addWidget(panel);
    snackBars = new PosSnackBarMessenger(host.get());
    host->resize(460, 900);
    host->show();
    // Waits for the window to be on screen and for the loading begun at the start to end, so that
    // a test's first check does not race with it.
    started = QTest::qWaitForWindowExposed(host.get()) && h.settle();
  }
  // The default locale belongs to the whole process; without this, later tests would run in US
  // English.
  ~DetailHome() { QLocale::setDefault(localeBefore); }

  // Replaces conflict 1 with `change` applied, then selects it.
  bool showConflict(const pos::test::TestFunction<void(ordered_json&)>& change = {}) {
    // Rebuilds the service's list from conflicts 1 and 2, so conflict 3 is gone after this call.
    // Tests that expect 3 in the list use select() directly.
    ordered_json all =
        ordered_json::parse("[" + h.home.service.offlineConflictJson(1).toStdString() + "," +
                            h.home.service.offlineConflictJson(2).toStdString() + "]");
    if (change) change(all[0]);
    // Must come before the selection, since the detail is fetched from the service at that point.
    h.home.service.setOfflineConflicts(QByteArray::fromStdString(all.dump()));
    return select(1);
  }
  // Runs the selection to its end and tells whether a detail is there; a failed load gives false,
  // with the reason in the state's `actionError`.
  bool select(qint64 id) {
    h.controller().start(h.controller().select(id));
    return h.settle() && h.state().detail.has_value();
  }

  template <typename T>
  T* find(const char* name) const {
    return panel->findChild<T*>(QString::fromLatin1(name));
  }
  // Asks whether the widget would be visible if the panel were, so the state of the window does
  // not matter. A name that is not found counts as not shown, so a false result alone does not
  // prove that the widget exists.
  bool shown(const char* name) const {
    QWidget* w = find<QWidget>(name);
    return w && w->isVisibleTo(panel);
  }
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }
  QList<QPushButton*> actions() const {
    return {button("offline-conflict-mark-reviewed"), button("offline-conflict-ignore"),
            button("offline-conflict-reject")};
  }
  // Holds when all three buttons are in the given state. actionsEnabled(false) therefore says that
  // each is disabled, which is more than !actionsEnabled(true), where one disabled button would
  // do.
  bool actionsEnabled(bool enabled) const {
    for (QPushButton* b : actions())
      if (b->isEnabled() != enabled) return false;
    return true;
  }
  // Dereferences the row without a check, so the name has to exist in the panel.
  QString fact(const char* name) const { return find<ConflictFactRow>(name)->value(); }
  ConflictJsonSection* section(const char* name) const { return find<ConflictJsonSection>(name); }
  // The stack's pages are told apart by object name: message, loading or scroll.
  QString pageName() const {
    auto* pages = panel->findChild<QStackedWidget*>();
    return pages->currentWidget()->objectName();
  }

  // A modal the actions opened, once it is on screen.
  template <typename T = QDialog>
  T* dialog(const char* name) const {
    // Filled in by the polling lambda, and still null after five seconds without a match. Callers
    // must therefore assert the result before using it.
    T* found = nullptr;
    // None when it never came: the caller's check fails.
    (void)pos::test::waitUntil(
        [&] {
          // Looks among the top-level windows and among the host's descendants, so a modal is
          // found whether it is a window of its own or a child laid over the host.
          QList<QWidget*> all = QApplication::topLevelWidgets();
          for (T* d : host->findChildren<T*>()) all.append(d);
          for (QWidget* w : all)
            if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && d->objectName() == name)
              found = d;
          return found != nullptr;
        },
        5000);
    return found;
  }
  // Works on any widget, so the tests use it for dialogs too. The ASSERTs need a void function and
  // leave only this one: the calling test goes on after a failure.
  static void press(QWidget* in, const char* name) {
    auto* b = in->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    // click() does nothing on a disabled button, so a press made too early would be lost without a
    // sign.
    ASSERT_TRUE(pos::test::waitUntil([&] { return b->isEnabled(); }, 5000)) << name;
    b->click();
  }
  // The manager signs the approval on the dialog's keypad.
  void approve(ManagerApprovalDialog* d) const {
    // The dialog first has to have its approval request's id and be idle; keys pressed earlier
    // could meet a dialog that is not ready for them.
    ASSERT_TRUE(pos::test::waitUntil([&] { return d->requestId() > 0 && !d->isBusy(); }, 5000));
    // Each character of the PIN names its key: a '5' presses "manager-approval-key-5".
    for (const char* c = PosServiceDouble::kManagerPin; *c; ++c)
      press(d, (std::string("manager-approval-key-") + *c).c_str());
    d->setStaffNumber(QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
    press(d, "manager-approval-confirm");
  }
  // For use after a click or a closed dialog. The extra 20 ms let queued work begin; without them
  // settle() could find no flag set yet and return before the request has started.
  bool settled() const {
    QTest::qWait(20);
    return h.settle();
  }

  // Default-constructed, so it takes the default locale of that moment. Member initialisers run
  // before the constructor's body, which is where the default changes.
  QLocale localeBefore;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<POSLogoutController> logout;
  // The order of the members matters, as they are destroyed from the last to the first: the host
  // goes with its panel while the scope and session in `h` still live, and the database and
  // journal declared above outlast the session.
  ConflictHome h;
  bool started = false;
  std::unique_ptr<QWidget> host;
  // Not owned here. A test that deletes the panel sets this to null, since the helpers above go
  // through it.
  OfflineConflictDetailPanel* panel = nullptr;
  PosSnackBarMessenger* snackBars = nullptr;
};

// Two notices with different weight. A hidden value raises the safety notice alone, as the record
// can still be judged. A record shortened by the service, or too long to show whole, also blocks
// the three actions. Markers are searched through nested arrays and objects, but count as values
// and not as keys.
TEST(OfflineConflictDetailPanel, RecordsDecideTheNoticesAndTheButtons) {
  const struct {
    const char* name;
    pos::test::TestFunction<void(ordered_json&)> change;
    bool safety;
    bool blocked;
    const char* cutSection;  // none: nothing cut
  } cases[] = {
      {"exactly the limit", [](ordered_json& c) { c["server_snapshot"] = filledRecord(6000); },
       false, false, nullptr},
      {"one unit past it", [](ordered_json& c) { c["server_snapshot"] = filledRecord(6001); }, true,
       true, "offline-conflict-section-server"},
      {"shortened by the service, deep down",
       [](ordered_json& c) {
         c["server_snapshot"] = ordered_json::parse(R"({"lines":[{"note":"[truncated]"}]})");
       },
       true, true, nullptr},
      {"a local record only hiding a value",
       [](ordered_json& c) {
         c["local_snapshot"] = ordered_json{{"card", "[redacted]"}};
       },
       true, false, nullptr},
      {"a key named like the marker",
       [](ordered_json& c) {
         c["local_snapshot"] = ordered_json{{"[redacted]", "plain"}};
       },
       false, false, nullptr},
      {"an element in an object in an array",
       [](ordered_json& c) {
         c["operation"]["payload_summary"] =
             ordered_json::parse(R"({"lines":[{"tags":["x","[redacted]"]}]})");
       },
       true, false, nullptr},
      {"a long payload",
       [](ordered_json& c) { c["operation"]["payload_summary"] = filledRecord(9000); }, true, true,
       "offline-conflict-section-payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row, so that no expanded section or held state carries over into the
    // next.
    DetailHome p;
    ASSERT_TRUE(p.started);
    ASSERT_TRUE(p.showConflict(c.change));
    EXPECT_EQ(p.pageName(), "offline-conflict-detail-scroll");
    EXPECT_EQ(p.shown("offline-conflict-safety-notice"), c.safety);
    EXPECT_EQ(p.shown("offline-conflict-blocked-notice"), c.blocked);
    EXPECT_TRUE(p.actionsEnabled(!c.blocked));
    for (const char* name : {"offline-conflict-section-local", "offline-conflict-section-server",
                             "offline-conflict-section-payload"}) {
      ConflictJsonSection* s = p.section(name);
      EXPECT_FALSE(s->isExpanded()) << name;
      // The null check comes first, because a string_view must not be built from a null pointer.
      const bool cut = c.cutSection && std::string_view(name) == c.cutSection;
      EXPECT_EQ(s->isCut(), cut) << name;
      if (!cut) continue;
      // 6000 units of the record, then a line break and the ellipsis at one unit each. The length
      // is the same for the record of 6001 units and the one of 9000.
      EXPECT_EQ(s->text().size(), 6002);
      EXPECT_TRUE(s->text().endsWith(QStringLiteral("\n…")));
      // The notice is inside the section, seen once it is open.
      QWidget* notice =
          s->findChild<QWidget*>(QStringLiteral("offline-conflict-display-limit-notice"));
      // The section starts collapsed, so its own notice is hidden even though the text is already
      // cut; the click on the header reveals it.
      EXPECT_FALSE(notice->isVisibleTo(p.panel));
      QTest::mouseClick(s->header(), Qt::LeftButton);
      EXPECT_TRUE(s->isExpanded());
      EXPECT_TRUE(notice->isVisibleTo(p.panel));
    }
    if (c.cutSection && std::string_view(c.cutSection) == "offline-conflict-section-server") {
      QTest::qWait(20);
      ASSERT_TRUE(test::saveWidgetScreenshot(*p.host, "offline_conflict_detail_blocked"));
    }
  }
}

// Reads the panel for a record that can be acted on. An empty snapshot is written out as "{}" and
// not left blank.
TEST(OfflineConflictDetailPanel, AnOpenRecordShowsItsFactsAndText) {
  DetailHome p;
  ASSERT_TRUE(p.started);
  ASSERT_TRUE(
      p.showConflict([](ordered_json& c) { c["local_snapshot"] = ordered_json::object(); }));
  // Read through the Qt property, so the test does not depend on the class of the header widget.
  EXPECT_EQ(p.find<QWidget>("offline-conflict-detail-header-type")->property("text").toString(),
            "Price changed");
  EXPECT_EQ(p.fact("offline-conflict-fact-conflict"), "OC-1");
  EXPECT_EQ(p.fact("offline-conflict-fact-status"), "conflict · conflict");
  EXPECT_TRUE(p.shown("offline-conflict-fact-failure"));
  EXPECT_TRUE(p.shown("offline-conflict-fact-amount"));
  EXPECT_EQ(p.section("offline-conflict-section-local")->text(), "{}");
  // The text is indented by two blanks and begins with the first key the service sent.
  EXPECT_TRUE(p.section("offline-conflict-section-server")
                  ->text()
                  .startsWith(QStringLiteral("{\n  \"unit_price_minor\": 675,\n")));
  EXPECT_TRUE(p.actionsEnabled(true));
  EXPECT_EQ(p.button("offline-conflict-reject")->text(), kRejectLabel);
  EXPECT_FALSE(p.shown("offline-conflict-detail-error"));
  QTest::mouseClick(p.section("offline-conflict-section-server")->header(), Qt::LeftButton);
  QTest::qWait(20);
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.host, "offline_conflict_detail_open"));
}

// The operation's own time comes first, then the conflict's, then a dash. 11:58:30 UTC shows as
// 12:58, so the zone is one hour ahead on that day and the seconds are cut, not rounded up to
// 12:59. The second row gives 12:59 and thereby shows which source was used.
TEST(OfflineConflictDetailPanel, OccurredAndTheStatusLine) {
  // The operation occurred at 11:58:30 UTC, the conflict was made at 11:59, shown in the
  // restaurant's time zone.
  const struct {
    const char* name;
    pos::test::TestFunction<void(ordered_json&)> change;
    const char* occurred;
    const char* status;
    bool failure;
  } cases[] = {
      {"from the operation", [](ordered_json&) {}, "2026-03-01 12:58", "conflict · conflict", true},
      {"from the conflict", [](ordered_json& c) { c["operation"].erase("occurred_at"); },
       "2026-03-01 12:59", "conflict · conflict", true},
      {"from neither, with empty statuses",
       [](ordered_json& c) {
         c["operation"].erase("occurred_at");
         c.erase("created_at");
         c["operation"]["validation_status"] = "";
         // One status is empty and the other missing, and both give the same blank; the separator
         // stays, so the line reads " · ".
         c["operation"].erase("processing_status");
         c["operation"]["processing_error"] = "";
       },
       "-", " · ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DetailHome p;
    ASSERT_TRUE(p.started);
    ASSERT_TRUE(p.showConflict(c.change));
    EXPECT_EQ(p.fact("offline-conflict-fact-occurred"), QString::fromUtf8(c.occurred));
    EXPECT_EQ(p.fact("offline-conflict-fact-status"), QString::fromUtf8(c.status));
    EXPECT_EQ(p.shown("offline-conflict-fact-failure"), c.failure);
  }
}

// Walks one panel through prompt, failure, loading and record. The prompt and the failure share a
// page and differ in its text.
TEST(OfflineConflictDetailPanel, WhatShowsWithoutADetail) {
  DetailHome p;
  ASSERT_TRUE(p.started);
  EXPECT_EQ(p.pageName(), "offline-conflict-detail-message");
  auto* message = p.find<CenteredMessage>("offline-conflict-detail-message");
  EXPECT_EQ(message->text(), "Select a conflict to compare local and server facts.");
  EXPECT_EQ(message->icon(), OfflineConflictIcon::tap);

  // A failed load: its text in place of the prompt.
  p.h.home.service.scriptFault(
      "GET", test::conflictPath(1),
      PosDoubleFault::errorBody(503, R"({"code":"SERVICE_UNAVAILABLE","message":"Try again"})"));
  // False is expected: the load fails, so there is no detail to show.
  EXPECT_FALSE(p.select(1));
  ASSERT_FALSE(p.h.state().actionError.isEmpty());
  EXPECT_EQ(p.pageName(), "offline-conflict-detail-message");
  EXPECT_EQ(message->text(), p.h.state().actionError);

  // While it loads: the spinner.
  p.h.home.service.scriptFault("GET", test::conflictPath(1), PosDoubleFault::hold());
  // Started without select() of this fixture, which would wait for an answer that is being held.
  p.h.controller().start(p.h.controller().select(1));
  // One held request proves that the load has reached the service, so the spinner is checked
  // during the load and not before it.
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.home.service.heldCount() == 1; }, 5000));
  EXPECT_EQ(p.pageName(), "offline-conflict-detail-loading");
  p.h.home.service.releaseHeld();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.pageName(), "offline-conflict-detail-scroll");

  // A language of its own, and one without texts.
  PosI18nScope::find(p.panel)->setLangCode(u"de");
  // The button already exists, so this shows that a language change reaches the texts of a live
  // panel.
  EXPECT_EQ(p.button("offline-conflict-mark-reviewed")->text(), "Als geprüft markieren");
  PosI18nScope::find(p.panel)->setLangCode(u"zh-TW");
  EXPECT_EQ(p.button("offline-conflict-ignore")->text(), "忽略误报");
  PosI18nScope::find(p.panel)->setLangCode(u"ja");
  // There are no texts for this language, and the English ones take their place.
  EXPECT_EQ(p.button("offline-conflict-reject")->text(), kRejectLabel);
}

// The service double still grants the permission; it is the stored staff list that lacks it, and
// that is enough for the lock to show.
TEST(OfflineConflictDetailPanel, WithoutThePermissionOnlyTheLock) {
  ConflictHome h(3, R"(["order.create"])");
  ASSERT_TRUE(h.start());
  QWidget host;
  PosI18nScope::install(&host, u"en");
  auto* panel = new OfflineConflictDetailPanel(h.scope.get(), h.session.get(), &host);
  host.resize(460, 600);
  host.show();
  auto* lock = panel->findChild<CenteredMessage*>(QStringLiteral("offline-conflict-detail-lock"));
  EXPECT_TRUE(lock->isVisibleTo(panel));
  EXPECT_EQ(lock->text(), "The permission to resolve offline conflicts is required.");
  EXPECT_EQ(lock->icon(), OfflineConflictIcon::lock);
}

// The question is modal, yet click() has to return while it is open: a handler that waited in its
// own event loop would keep the test from reaching the dialog.
TEST(OfflineConflictDetailPanel, MarkReviewedAfterConfirmation) {
  DetailHome p;
  ASSERT_TRUE(p.started);
  ASSERT_TRUE(p.select(1));

  // A tap outside the question is a no.
  p.button("offline-conflict-mark-reviewed")->click();
  QDialog* ask = p.dialog("offline-conflict-confirm");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("offline-conflict-confirm-message"))->text(),
            "The item will be closed without replaying the operation or changing business "
            "facts. Use this only after manual reconciliation.");
  // This corner belongs to the dialog but lies outside the question itself, so it counts as a
  // dismissal.
  QTest::mouseClick(ask, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !ask->isVisible(); }, 5000));
  // That nothing was sent means something only after queued work has had time to run.
  ASSERT_TRUE(p.settled());
  EXPECT_TRUE(p.h.resolves(1).isEmpty());
  EXPECT_FALSE(p.snackBars->showing());

  // Confirmed and taken: the list goes on without it and the panel asks for a selection.
  p.button("offline-conflict-mark-reviewed")->click();
  ask = p.dialog("offline-conflict-confirm");
  ASSERT_NE(ask, nullptr);
  DetailHome::press(ask, "offline-conflict-confirm-confirm");
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.resolves(1).size() == 1; }, 5000));
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(ordered_json::parse(p.h.resolves(1)[0].body.toStdString())["resolution_action"],
            "mark_resolved");
  // The closed conflict leaves the list, and the two others keep their order.
  EXPECT_EQ(p.h.ids(), (QList<qint64>{2, 3}));
  EXPECT_EQ(p.pageName(), "offline-conflict-detail-message");
  EXPECT_EQ(p.snackBars->currentText(), "The offline conflict was closed safely.");
}

// Follows one rejection through cancel, a lost answer and a retry. With the answer lost the
// terminal cannot know whether the rejection took effect, so it keeps the key and the approval and
// repeats the same request.
TEST(OfflineConflictDetailPanel, ARejectionNeedsAnotherManagerAndIsRetriedWithTheSameApproval) {
  DetailHome p;
  ASSERT_TRUE(p.started);
  ASSERT_TRUE(p.select(1));
  QPushButton* reject = p.button("offline-conflict-reject");

  // Cancelled: nothing sent, nothing kept.
  reject->click();
  auto* approval = p.dialog<ManagerApprovalDialog>("manager-approval-dialog");
  ASSERT_NE(approval, nullptr);
  // An id means that the service has answered the approval request, so its body is there to
  // compare.
  ASSERT_TRUE(pos::test::waitUntil([&] { return approval->requestId() > 0; }, 5000));
  const auto asked = p.h.home.service.requestsTo(kApprovalsPath);
  ASSERT_EQ(asked.size(), 1);
  // Compared as exact text, so the order of the keys counts too. The context names the conflict
  // and its operation, which ties the approval to this one case.
  EXPECT_EQ(asked[0].body,
            R"({"approval_type":"offline_conflict_reject","target_type":"offline_conflict",)"
            R"("target_id":1,"reason":"reject_offline_operation","context":{"conflict_id":1,)"
            R"("offline_operation_id":5001,"conflict_type":"price_changed",)"
            R"("operation_type":"order.create"}})");
  DetailHome::press(approval, "manager-approval-cancel");
  ASSERT_TRUE(p.settled());
  EXPECT_TRUE(p.h.resolves(1).isEmpty());
  EXPECT_EQ(reject->text(), kRejectLabel);

  // Approved, and the answer to the rejection is lost.
  p.h.home.service.scriptFault("POST", test::resolvePath(1), PosDoubleFault::dropAfterActing());
  reject->click();
  approval = p.dialog<ManagerApprovalDialog>("manager-approval-dialog");
  ASSERT_NE(approval, nullptr);
  p.approve(approval);
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.resolves(1).size() == 1; }, 10000));
  ASSERT_TRUE(p.settled());
  ASSERT_FALSE(p.h.state().actionError.isEmpty());
  EXPECT_TRUE(p.shown("offline-conflict-detail-error"));
  EXPECT_EQ(reject->text(), kRetryLabel);
  EXPECT_FALSE(p.snackBars->showing());

  // The retry goes with the same key and approval, and asks for none.
  reject->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.resolves(1).size() == 2; }, 5000));
  ASSERT_TRUE(p.settled());
  const auto sent = p.h.resolves(1);
  // The same key lets the service recognise the repeat: two requests arrive, yet one resolution is
  // counted below.
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[1].body, sent[0].body);
  // One request from the cancelled try and one from the approved try; the retry adds none.
  EXPECT_EQ(p.h.home.service.requestsTo(kApprovalsPath).size(), 2);
  EXPECT_EQ(p.h.home.service.offlineConflictResolutions(1), 1);
  EXPECT_EQ(p.h.ids(), (QList<qint64>{2, 3}));
  EXPECT_EQ(p.pageName(), "offline-conflict-detail-message");
  EXPECT_EQ(p.snackBars->currentText(), "The offline conflict was closed safely.");
}

// The counterpart to the lost answer: a 422 is a definite no, so nothing is kept and the button
// goes back to its first label.
TEST(OfflineConflictDetailPanel, ARefusedRejectionNeedsANewApproval) {
  DetailHome p;
  ASSERT_TRUE(p.started);
  ASSERT_TRUE(p.select(2));
  QPushButton* reject = p.button("offline-conflict-reject");
  p.h.home.service.scriptFault(
      "POST", test::resolvePath(2),
      PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_ERROR","message":"Not now"})"));
  reject->click();
  auto* approval = p.dialog<ManagerApprovalDialog>("manager-approval-dialog");
  ASSERT_NE(approval, nullptr);
  p.approve(approval);
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.resolves(2).size() == 1; }, 10000));
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.find<InlineError>("offline-conflict-detail-error")->message(),
            p.h.state().actionError);
  EXPECT_TRUE(p.shown("offline-conflict-detail-error"));
  EXPECT_EQ(reject->text(), kRejectLabel);
  // The record stays on screen with the error beside it, as the conflict is still open.
  EXPECT_EQ(p.pageName(), "offline-conflict-detail-scroll");

  // The next one asks a manager again.
  reject->click();
  approval = p.dialog<ManagerApprovalDialog>("manager-approval-dialog");
  ASSERT_NE(approval, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([&] { return approval->requestId() > 0; }, 5000));
  // The refused try made the first request and this click the second, so the earlier approval was
  // not used again.
  EXPECT_EQ(p.h.home.service.requestsTo(kApprovalsPath).size(), 2);
  DetailHome::press(approval, "manager-approval-cancel");
  ASSERT_TRUE(p.settled());

  // The inline error's Retry loads the conflict again and clears it.
  p.find<InlineError>("offline-conflict-detail-error")->retryButton()->click();
  ASSERT_TRUE(p.settled());
  // One load from the selection and one from Retry, so the refusal itself did not fetch the
  // record.
  EXPECT_EQ(p.h.details(2).size(), 2);
  EXPECT_FALSE(p.shown("offline-conflict-detail-error"));
}

// Deletes the panel under each kind of open dialog, since an answer given afterwards must not
// reach the service.
TEST(OfflineConflictDetailPanel, NothingIsSentOnceThePanelIsGone) {
  DetailHome p;
  ASSERT_TRUE(p.started);
  ASSERT_TRUE(p.select(1));
  // The confirmation goes with the panel; were it kept, its yes would still send nothing.
  p.button("offline-conflict-ignore")->click();
  // Becomes null when the dialog is destroyed along with the panel; a plain pointer would dangle,
  // and the check after the deletion could not tell.
  QPointer<QDialog> ask = p.dialog("offline-conflict-confirm");
  ASSERT_NE(ask, nullptr);
  delete p.panel;
  p.panel = nullptr;
  if (ask) DetailHome::press(ask, "offline-conflict-confirm-confirm");
  ASSERT_TRUE(p.settled());
  EXPECT_TRUE(p.h.resolves(1).isEmpty());

  // Conflict 1 is still selected in the controller, which outlives the panel, so the new panel can
  // act on it without another selection.
  p.panel = new OfflineConflictDetailPanel(p.h.scope.get(), p.h.session.get(), p.host.get());
  p.host->layout()->addWidget(p.panel);
  // A child added to a parent that is already visible starts hidden, so it is shown explicitly.
  p.panel->show();
  p.button("offline-conflict-reject")->click();
  // The approval belongs to the window and outlives the panel.
  auto* approval = p.dialog<ManagerApprovalDialog>("manager-approval-dialog");
  ASSERT_NE(approval, nullptr);
  delete p.panel;
  p.panel = nullptr;
  p.approve(approval);
  // The approval itself runs to its end and the dialog closes; what must not follow is the
  // rejection.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !approval->isVisible(); }, 10000));
  ASSERT_TRUE(p.settled());
  EXPECT_TRUE(p.h.resolves(1).isEmpty());
  EXPECT_FALSE(p.snackBars->showing());
}

TEST(OfflineConflictDetailPanel, BusyCoversThePanel) {
  DetailHome p;
  ASSERT_TRUE(p.started);
  ASSERT_TRUE(p.select(1));
  EXPECT_FALSE(p.shown("offline-conflict-detail-busy"));
  p.h.home.service.scriptFault("POST", test::resolvePath(1), PosDoubleFault::hold());
  // Goes straight to the controller, past the confirmation, because only the busy state matters
  // here.
  p.h.controller().startResolve(OfflineConflictResolutionAction::ignore);
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.home.service.heldCount() == 1; }, 5000));
  ASSERT_TRUE(p.h.state().busy);
  EXPECT_TRUE(p.shown("offline-conflict-detail-busy"));
  // The cover's geometry is relative to the panel, so being equal to the panel's own rect means
  // that it hides the whole of it.
  EXPECT_EQ(p.find<QWidget>("offline-conflict-detail-busy")->geometry(), p.panel->rect());
  // The buttons are disabled as well as covered, so the keyboard cannot reach them either.
  EXPECT_TRUE(p.actionsEnabled(false));
  QTest::qWait(20);
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.host, "offline_conflict_detail_busy"));
  p.h.home.service.releaseHeld();
  ASSERT_TRUE(p.settled());
  EXPECT_FALSE(p.shown("offline-conflict-detail-busy"));
}

}  // namespace
}  // namespace pos
