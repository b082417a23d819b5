// The setup dialog and its controller offscreen over scripted operations: the status line's
// rules and texts, which buttons show and when they are enabled, the renewal question, copying
// the code, a late result after a rebuild, and an unusable pairing shown as no operations.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/fiscal/application/fiscal_setup_controller.h"
#include "apps/pos/features/fiscal/presentation/fiscal_setup_dialog.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Snapshot = FiscalSetupSnapshot;
using Answer = pos::test::TestFunction<Snapshot()>;

// Equal to the generation dialogRegistration() puts in its scope, so the code a snapshot shows and
// the registration it carries belong to the same installation.
const QString kDialogCode = kRootGeneration;

// Steps answered by the test, each counted; a held step waits until released.
class ScriptedSetupOperations : public FiscalSetupOperations {
 public:
  // The steps share answer(), which logs a short name. An operation is scripted by assigning its
  // Answer before the dialog calls it.
  QCoro::Task<Snapshot> inspect() override { return answer("inspect", inspectAnswer); }
  QCoro::Task<Snapshot> initialize() override { return answer("initialize", initializeAnswer); }
  QCoro::Task<Snapshot> checkRegistration() override { return answer("check", checkAnswer); }
  QCoro::Task<Snapshot> confirmAuthorization(bool refresh) override {
    // The log name tells the two uses of this call apart: refresh true is logged as "renew", false
    // as "confirm". Both take their result from confirmAnswer.
    return answer(refresh ? "renew" : "confirm", confirmAnswer);
  }
  QCoro::Task<Snapshot> refreshPrinting() override { return answer("printing", printingAnswer); }

  // Takes the Answer by value, so the coroutine keeps its own copy while suspended and a later
  // reassignment of the field does not change a step already started.
  QCoro::Task<Snapshot> answer(const char* name, Answer given) {
    // Logged before any waiting, so a held step already counts as called.
    calls.append(QString::fromLatin1(name));
    while (held) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    // An unset Answer yields an empty snapshot. One that throws fails the task, and the exception
    // reaches whoever awaits it.
    Snapshot snapshot = given ? given() : Snapshot{};
    co_return snapshot;
  }

  Answer inspectAnswer, initializeAnswer, checkAnswer, confirmAnswer, printingAnswer;
  QStringList calls;
  bool held = false;
};

class ScriptedSetupProvider : public FiscalSetupOperationsProvider {
 public:
  // Has three outcomes for the dialog to handle: usable operations, a null pointer for none, and
  // an exception for a pairing that cannot be used.
  std::shared_ptr<FiscalSetupOperations> read() const override {
    if (unusable) throw PosStateError(QStringLiteral("Current fiscal pairing unavailable"));
    return operations;
  }
  // Stores the new operations before emitting, so a listener that calls read() from the signal
  // already gets them. Assigning the field directly emits nothing, which suits setup done before
  // the dialog opens.
  void replace(std::shared_ptr<FiscalSetupOperations> next) {
    operations = std::move(next);
    emit changed();
  }
  std::shared_ptr<FiscalSetupOperations> operations;
  bool unusable = false;
};

RegisteredFiscalScope dialogRegistration(const char* status) {
  return registered(registrationDocument(worldScope(kRootGeneration, kRootInstallationNo), status));
}

// With prepared true the code exists but the dialog still asks to prepare the installation; with
// false it moves on to checking the owner's registration.
Snapshot withCode(bool prepared = false) {
  Snapshot s;
  s.setupCode = kDialogCode;
  s.prepared = prepared;
  return s;
}
Snapshot registeredAs(const char* status) {
  Snapshot s = withCode();
  s.registration = dialogRegistration(status);
  return s;
}
// Builds on an active registration. printingPending is what makes the printing refresh button
// appear beside the other actions.
Snapshot confirmedUntil(bool printingPending = false) {
  Snapshot s = registeredAs("active");
  // The literal is in milliseconds and the factor of 1000 makes it microseconds. 1735776000
  // seconds after the epoch is midnight UTC on 2 January 2025, the time the status texts below
  // expect.
  s.authorizedUntil = FiscalInstant::utc(1735776000000LL * 1000);  // 2025-01-02T00:00:00Z
  s.printingPending = printingPending;
  return s;
}

// The failing answers never return, but declare Snapshot as their result so that they can be
// assigned to an Answer like any other script.
[[noreturn]] Snapshot failNotFound() {
  throw PosApiException(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Not found."));
}
[[noreturn]] Snapshot failRecovery() { throw FiscalIdentityRecoveryRequired(); }
// Stands for a failure with no text of its own: the dialog is expected to show the general kFailed
// message, not this exception's wording.
[[noreturn]] Snapshot failOther() { throw PosStateError(QStringLiteral("Fiscal setup offline")); }

class FiscalSetupDialogTest : public ::testing::Test {
 protected:
  // The host is shown first because a child widget can be visible only while its parents are.
  void SetUp() override {
    host_.resize(1024, 768);
    host_.show();
    provider_.operations = operations_;
  }
  // The dialog is a child of host_, which is destroyed after controller_ and provider_. Deleting
  // it here ends it while the objects it was given pointers to still exist. The pointer is null if
  // the test already deleted it.
  void TearDown() override {
    if (dialog_) delete dialog_.data();
  }

  // Replaces controller_ before building the dialog, so a test that opens more than once must
  // delete the previous dialog first; otherwise that dialog would be left pointing at a destroyed
  // controller.
  FiscalSetupDialog* open(const PosLocale& locale = PosLocale::make("en")) {
    controller_ = std::make_unique<FiscalSetupController>(&provider_);
    dialog_ = new FiscalSetupDialog(&host_, controller_.get(), &provider_, locale);
    dialog_->open();
    settle();
    return dialog_;
  }
  // Lets the opening inspection and any step in flight finish.
  void settle() {
    // The first wait runs the event loop so that a step just triggered can start before busy is
    // read. The wait at the end gives the widgets time to follow the final state.
    QTest::qWait(20);
    EXPECT_TRUE(pos::test::waitUntil([&] { return !controller_->state().busy; }, 3000));
    QTest::qWait(10);
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return dialog_->findChild<T*>(QString::fromLatin1(name));
  }
  QString status() const {
    auto* label = find<QLabel>("fiscal-setup-status");
    // A missing label gives a text that matches no expected status, so the comparison fails with a
    // readable message instead of a null access.
    return label ? label->text() : QStringLiteral("<none>");
  }
  // "name" when shown and enabled, "name(off)" when shown and disabled, nothing when hidden.
  QString buttons() const {
    // The result follows the order of this list, not the layout on screen, so expected strings
    // must use the same order.
    QStringList shown;
    for (const char* name : {"fiscal-setup-prepare", "fiscal-setup-check", "fiscal-setup-authorize",
                             "fiscal-setup-renew", "fiscal-printing-refresh", "fiscal-setup-copy",
                             "fiscal-setup-close"}) {
      auto* button = find<QAbstractButton>(name);
      // A button counts as shown when the dialog has a child of that name.
      if (!button) continue;
      // Shortens the names for the tables: "fiscal-setup-check" becomes "setup-check" and
      // "fiscal-printing-refresh" becomes "printing-refresh".
      QString label = QString::fromLatin1(name).remove(QStringLiteral("fiscal-"));
      shown.append(button->isEnabled() ? label : label + QStringLiteral("(off)"));
    }
    return shown.join(' ');
  }
  void click(const char* name) {
    auto* button = find<QAbstractButton>(name);
    // Ends this helper only; the calling test is marked failed but carries on.
    ASSERT_TRUE(button) << name;
    // A disabled button ignores the click. Some table rows press a disabled prepare button on
    // purpose and expect no further call in the log.
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }
  bool screenshot(const QString& name, QList<QWidget*> over = {}) {
    QTest::qWait(30);
    // The dialog goes first, ahead of any widget the test wants included with it, such as a
    // question opened over it.
    over.prepend(dialog_);
    return saveWidgetScreenshot(host_, name, over);
  }

  // Members are destroyed in reverse order, so the controller goes before the provider it points
  // to, and the host goes last.
  QWidget host_;
  std::shared_ptr<ScriptedSetupOperations> operations_ =
      std::make_shared<ScriptedSetupOperations>();
  ScriptedSetupProvider provider_;
  std::unique_ptr<FiscalSetupController> controller_;
  // Clears itself when the dialog is deleted, so a test may delete the dialog and leave TearDown()
  // nothing to do.
  QPointer<FiscalSetupDialog> dialog_;
};

// The expected English texts are written out here, so a change of wording in the dialog shows up
// as a failing test.
const QString kUnavailable = QStringLiteral("This terminal or employee cannot use fiscal setup.");
const QString kOwner = QStringLiteral(
    "Ask the owner to register this terminal and setup code in the merchant account, then check "
    "again.");
const QString kRecovery = QStringLiteral(
    "Installation identity or local history requires recovery. Do not reset the app or database; "
    "contact support.");
const QString kFailed = QStringLiteral(
    "The operation could not be confirmed. Retain local records and retry when connected.");

// Every row gets fresh operations, a new controller and a new dialog, then compares status,
// buttons, call log and code label together.
TEST_F(FiscalSetupDialogTest, ShowsEachStateByTheStatusRules) {
  struct Case {
    const char* name;
    // Runs before the dialog opens, because the opening inspection already uses what it sets.
    pos::test::TestFunction<void(ScriptedSetupOperations&, ScriptedSetupProvider&)> script;
    const char* press;  // a button pressed after the opening inspection, or nothing
    QString status;
    QString buttons;
    QStringList calls;
    bool codeShown;
  };
  // The snapshot is captured by value at both levels, since the script and the answer run long
  // after the argument is gone.
  const auto inspectGives = [](Snapshot s) {
    return [s](ScriptedSetupOperations& o, ScriptedSetupProvider&) {
      o.inspectAnswer = [s] { return s; };
    };
  };
  const Case cases[] = {
      {"no operations",
       [](ScriptedSetupOperations&, ScriptedSetupProvider& p) { p.operations.reset(); },
       nullptr,
       kUnavailable,
       "setup-prepare(off) setup-close",
       {},
       false},
      {"an unusable pairing",
       [](ScriptedSetupOperations&, ScriptedSetupProvider& p) { p.unusable = true; },
       "fiscal-setup-prepare",
       kUnavailable,
       "setup-prepare(off) setup-close",
       {},
       false},
      {"a new terminal",
       inspectGives(Snapshot{}),
       nullptr,
       "Prepare this installation",
       "setup-prepare setup-close",
       {"inspect"},
       false},
      {"a prepared identity",
       inspectGives(withCode(true)),
       nullptr,
       "Prepare this installation",
       "setup-prepare setup-copy setup-close",
       {"inspect"},
       true},
      {"the code to register",
       inspectGives(withCode()),
       nullptr,
       "Check owner registration",
       "setup-check setup-copy setup-close",
       {"inspect"},
       true},
      {"the owner has not registered",
       [](ScriptedSetupOperations& o, ScriptedSetupProvider&) {
         // The check fails with a 404, which is shown as an instruction for the owner and not as a
         // general failure. The code from the inspection stays visible so that it can still be
         // passed on.
         o.inspectAnswer = [] { return withCode(); };
         o.checkAnswer = failNotFound;
       },
       "fiscal-setup-check",
       kOwner,
       "setup-check setup-copy setup-close",
       {"inspect", "check"},
       true},
      {"registered",
       inspectGives(registeredAs("active")),
       nullptr,
       "Owner registration confirmed. Request test authorization to continue.",
       "setup-check setup-authorize setup-renew setup-copy setup-close",
       {"inspect"},
       true},
      {"suspended",
       inspectGives(registeredAs("suspended")),
       nullptr,
       "Installation suspended. Contact the owner; new authorization is unavailable.",
       "setup-check setup-copy setup-close",
       {"inspect"},
       true},
      {"recovery while retired",
       [](ScriptedSetupOperations& o, ScriptedSetupProvider&) {
         // Both a retired status and the recovery flag apply here, and the retired text is
         // expected to win.
         o.inspectAnswer = [] {
           Snapshot s = registeredAs("retired");
           s.recovery = true;
           return s;
         };
       },
       nullptr,
       "Installation retired. Retain its records and contact the owner.",
       "setup-check setup-copy setup-close",
       {"inspect"},
       true},
      {"recovery while active",
       [](ScriptedSetupOperations& o, ScriptedSetupProvider&) {
         // With an active registration the same flag does decide the text, and it also removes the
         // authorize and renew buttons that the "registered" row shows.
         o.inspectAnswer = [] {
           Snapshot s = registeredAs("active");
           s.recovery = true;
           return s;
         };
       },
       nullptr,
       kRecovery,
       "setup-check setup-copy setup-close",
       {"inspect"},
       true},
      {"confirmed",
       inspectGives(confirmedUntil()),
       nullptr,
       "Test authorization confirmed until (UTC): 2025-01-02T00:00:00.000Z",
       "setup-check setup-authorize setup-renew setup-copy setup-close",
       {"inspect"},
       true},
      {"confirmed, printing behind",
       inspectGives(confirmedUntil(true)),
       nullptr,
       "Test authorization confirmed until (UTC): 2025-01-02T00:00:00.000Z",
       "setup-check setup-authorize setup-renew printing-refresh setup-copy setup-close",
       {"inspect"},
       true},
      {"printing refreshed",
       [](ScriptedSetupOperations& o, ScriptedSetupProvider&) {
         // The inspection reports printing as pending and the refresh answers that it no longer
         // is, so the refresh button disappears while the authorization text stays the same.
         o.inspectAnswer = [] { return confirmedUntil(true); };
         o.printingAnswer = [] { return confirmedUntil(false); };
       },
       "fiscal-printing-refresh",
       "Test authorization confirmed until (UTC): 2025-01-02T00:00:00.000Z",
       "setup-check setup-authorize setup-renew setup-copy setup-close",
       {"inspect", "printing"},
       true},
      {"identity recovery",
       [](ScriptedSetupOperations& o, ScriptedSetupProvider&) { o.inspectAnswer = failRecovery; },
       "fiscal-setup-prepare",
       kRecovery,
       "setup-prepare(off) setup-close",
       {"inspect"},
       false},
      {"a failure keeps only the code",
       [](ScriptedSetupOperations& o, ScriptedSetupProvider&) {
         // The inspection alone would offer authorize and renew. After the failed confirmation the
         // buttons are those of a bare code, so the registration is no longer shown as known.
         o.inspectAnswer = [] { return registeredAs("active"); };
         o.confirmAnswer = failOther;
       },
       "fiscal-setup-authorize",
       kFailed,
       "setup-check setup-copy setup-close",
       {"inspect", "confirm"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh operations start with an empty call log and no answers. The provider is shared by all
    // rows, so its operations and unusable flag are set back as well.
    operations_ = std::make_shared<ScriptedSetupOperations>();
    provider_.operations = operations_;
    provider_.unusable = false;
    c.script(*operations_, provider_);
    open();
    if (c.press) click(c.press);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(buttons(), c.buttons);
    EXPECT_EQ(operations_->calls, c.calls);
    auto* code = find<QLabel>("fiscal-setup-code");
    EXPECT_EQ(code != nullptr, c.codeShown);
    if (code) {
      EXPECT_EQ(code->text(), kDialogCode);
    }
    // Holds for the failing rows too: an exception must not leave the controller busy.
    EXPECT_FALSE(controller_->state().busy);
    // Must happen before the next row, where open() replaces the controller this dialog uses.
    delete dialog_.data();
  }
}

TEST_F(FiscalSetupDialogTest, RenewsOnlyWhenTheQuestionIsConfirmed) {
  operations_->inspectAnswer = [] { return registeredAs("active"); };
  open();
  // Cancelling comes first and must leave the dialog as it was, because the second round presses
  // the same renew button again.
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    click("fiscal-setup-renew");
    // Searched from the host, which finds the question whether its parent is the dialog or the
    // host itself.
    auto* alert = host_.findChild<PosStyledDialog*>("fiscal-setup-renew-warning");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    auto* message = alert->findChild<QLabel*>("fiscal-setup-renew-warning-message");
    if (message) {
      EXPECT_EQ(message->text(),
                "This online action requests a new authorization window. An unknown previous "
                "result must be recovered first.");
    }
    if (!confirm) {
      EXPECT_TRUE(screenshot("fiscal_setup_renew_warning_en", {alert}));
    }
    auto* button = alert->findChild<QAbstractButton*>(
        confirm ? "fiscal-setup-renew-warning-confirm" : "fiscal-setup-renew-warning-cancel");
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }
  // Two rounds but one "renew" shows that cancelling started nothing.
  EXPECT_EQ(operations_->calls, QStringList({"inspect", "renew"}));
}

TEST_F(FiscalSetupDialogTest, DropsALateResultOnceTheOperationsWereRebuilt) {
  operations_->inspectAnswer = [] { return withCode(); };
  open();
  // Set before the click, because a step copies its answer when it starts. If this late result
  // were applied, it would bring a setup code and an active registration.
  operations_->checkAnswer = [] { return registeredAs("active"); };
  // Set after open(), so the opening inspection is not held as well.
  operations_->held = true;
  // Clicks directly because click() would settle, and that would wait in vain for the held step to
  // finish.
  QTest::mouseClick(find<QAbstractButton>("fiscal-setup-check"), Qt::LeftButton);
  QTest::qWait(20);
  EXPECT_TRUE(controller_->state().busy);
  EXPECT_TRUE(find("fiscal-setup-progress"));
  EXPECT_EQ(buttons(), "setup-check(off) setup-copy setup-close");
  // A second tap while the step runs does nothing.
  controller_->checkRegistration();
  const int builds = controller_->builds();
  const auto next = std::make_shared<ScriptedSetupOperations>();
  // The fixture still owns the old operations, so the held coroutine can go on polling them after
  // the provider has let go.
  provider_.replace(next);  // a new session state
  // Checked without running the event loop, so the rebuild has to happen within the signal itself,
  // and exactly once.
  EXPECT_EQ(controller_->builds(), builds + 1);
  operations_->held = false;
  // The 20 ms wait in settle() is longer than the 5 ms poll, so the released step gets time to
  // deliver its result before the checks below.
  settle();
  EXPECT_EQ(operations_->calls, QStringList({"inspect", "check"}));
  // An empty code proves the late snapshot was dropped, since that snapshot carries one.
  EXPECT_FALSE(controller_->state().snapshot.setupCode.has_value());
  EXPECT_FALSE(controller_->state().busy);
  EXPECT_EQ(status(), "Prepare this installation");
  // A rebuild resets the state but does not inspect the new operations by itself.
  EXPECT_TRUE(next->calls.isEmpty());
}

TEST_F(FiscalSetupDialogTest, CopiesTheCodeToTheClipboard) {
  operations_->inspectAnswer = [] { return withCode(); };
  open();
  // Puts a different text there first, so the check cannot pass on something left over from
  // before.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
  click("fiscal-setup-copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), kDialogCode);
  // Plain text keeps the label from reading any part of the code as markup.
  EXPECT_EQ(find<QLabel>("fiscal-setup-code")->textFormat(), Qt::PlainText);
}

TEST_F(FiscalSetupDialogTest, SpeaksTheLanguageOfTheAppsLocale) {
  struct Case {
    PosLocale locale;
    QString tag;
    QString unavailable;
    QString prepare;
  };
  // The last two rows reach Traditional Chinese in two ways, from language, script and region and
  // from a code string, and must give the same tag and texts.
  const Case cases[] = {
      {PosLocale::make("en"), "en", kUnavailable, "Prepare this installation"},
      {PosLocale::make("es"), "es",
       QStringLiteral("Este terminal o empleado no puede usar la configuración fiscal."),
       QStringLiteral("Preparar esta instalación")},
      {PosLocale::make("zh"), "zh", QStringLiteral("当前终端或员工不能使用财政开通。"),
       QStringLiteral("准备本机安装")},
      {PosLocale::make("zh", "Hant", "TW"), "zh-TW",
       QStringLiteral("目前終端或員工不能使用財政開通。"), QStringLiteral("準備本機安裝")},
      {posLocaleFromCode(u"zh-TW"), "zh-TW", QStringLiteral("目前終端或員工不能使用財政開通。"),
       QStringLiteral("準備本機安裝")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag.toStdString());
    EXPECT_EQ(fiscalSetupLanguageTag(c.locale), c.tag);
    // Each locale is opened twice: without operations for the unavailable text, then with an empty
    // snapshot, where the status is the same wording as the prepare button.
    provider_.operations.reset();
    open(c.locale);
    EXPECT_EQ(status(), c.unavailable);
    EXPECT_EQ(find<QAbstractButton>("fiscal-setup-prepare")->text(), c.prepare);
    delete dialog_.data();
    provider_.operations = operations_;
    operations_->inspectAnswer = [] { return Snapshot{}; };
    open(c.locale);
    EXPECT_EQ(status(), c.prepare);
    delete dialog_.data();
  }
}

TEST_F(FiscalSetupDialogTest, HoldsTheIssuerTransitionPanelBelowTheButtons) {
  operations_->inspectAnswer = [] { return withCode(); };
  int inspected = 0;
  bool panelBusy = false;
  // Built by hand instead of through open(), because the panel has to be in place before the
  // dialog opens.
  controller_ = std::make_unique<FiscalSetupController>(&provider_);
  dialog_ = new FiscalSetupDialog(&host_, controller_.get(), &provider_, PosLocale::make("en"));
  auto* panel = new QLabel(QStringLiteral("issuer panel"));
  // The panel comes with a query for whether it is busy and a callback to inspect it. Opening the
  // dialog is expected to run that callback once.
  dialog_->setIssuerTransitionPanel({panel, [&] { return panelBusy; }, [&] { ++inspected; }});
  dialog_->open();
  settle();
  EXPECT_EQ(inspected, 1);
  EXPECT_EQ(panel->parentWidget()->objectName(), "fiscal-issuer-transition-slot");
  const auto* actions = find("fiscal-setup-actions");
  // The two widgets have different parents, so both positions are converted to dialog coordinates
  // before they are compared.
  EXPECT_GT(panel->mapTo(dialog_, QPoint()).y(), actions->mapTo(dialog_, QPoint()).y());
  panelBusy = true;
  // Changing the flag alone tells the dialog nothing; this call makes it ask again. The controller
  // is idle here, so the disabled check button comes from the panel.
  dialog_->issuerTransitionChanged();
  EXPECT_EQ(buttons(), "setup-check(off) setup-copy setup-close");
}

TEST_F(FiscalSetupDialogTest, Screenshots) {
  struct Shot {
    const char* name;
    Answer inspect;
  };
  // Five states in two languages give ten images. Only the saving is checked here; texts and
  // buttons are covered by the table test.
  const Shot shots[] = {
      {"prepare", [] { return Snapshot{}; }},
      {"code", [] { return withCode(); }},
      {"active", [] { return registeredAs("active"); }},
      {"confirmed_printing_pending", [] { return confirmedUntil(true); }},
      {"recovery", failRecovery},
  };
  for (const char* lang : {"en", "zh-TW"}) {
    for (const Shot& shot : shots) {
      SCOPED_TRACE(shot.name);
      operations_->inspectAnswer = shot.inspect;
      open(posLocaleFromCode(QString::fromLatin1(lang)));
      EXPECT_TRUE(screenshot(QStringLiteral("fiscal_setup_%1_%2").arg(shot.name, lang)));
      delete dialog_.data();
    }
  }
}

}  // namespace
}  // namespace pos::test
