// The update controls on the offscreen platform: over the real controller of a desktop and of
// an Android terminal talking to the double, and over set states for the phases a real run
// passes too quickly to look at; their texts in the seven languages, and the two layouts.
#include "apps/pos/features/update/presentation/pos_update_controls.h"
#include "tests/apps/pos/shared/await_task.h"

#include "apps/pos/features/update/presentation/pos_update_texts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTimeZone>
#include <QVBoxLayout>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/update/application/update_controller_test_support.h"
#include "tests/apps/pos/features/update/presentation/scripted_update_controller.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::scriptedOffer;
using test::ScriptedUpdateController;
using Phase = POSUpdatePhase;
using Failure = POSUpdateFailureCode;

// The tests put the controls into a themed window over a controller, press their buttons, and
// compare texts, visibility and geometry with what the controller's state calls for. The fixture
// tests run a real controller: an offer is prepared first, then the controller is built and
// settled, and the window comes last. The others set a state on ScriptedUpdateController, which
// records the operations asked of it. In both, the controller is declared before the window, so
// the controls, which hold a plain pointer to it, are destroyed first.
constexpr qint64 kPackage = 47815065;  // 45.6 MB

// A window of `width` holding the controls, as a dialog body would; in English unless the
// options name a language or `followScreen` leaves it to the window's.
struct ControlsWindow {
  ControlsWindow(PosUpdateController* update, POSUpdateControlsOptions options, int width = 560,
                 bool followScreen = false) {
    // Has to happen before the options are moved into the controls below. With followScreen the
    // language stays empty, which is what makes the controls look to the window for it.
    if (options.langCode.isEmpty() && !followScreen) options.langCode = QStringLiteral("en");
    window.setObjectName("controls-window");
    window.setAutoFillBackground(true);
    applyPOSTheme(&window, buildPOSTheme(QStringLiteral("classic_blue")));
    // The white of the cards the controls sit on.
    QPalette white = window.palette();
    // The palette was copied after the theme was applied, so the other roles stay as they were and
    // just the Window role turns white.
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 16, 16, 16);
    controls = new POSUpdateControls(update, std::move(options), &window);
    column->addWidget(controls);
    // Takes up the spare height, so the controls sit at the top at the height they need and are
    // not stretched to the window.
    column->addStretch();
    window.resize(width, 260);
    window.show();
    // Delivers the pending show and layout events, so that a test can read visibility and geometry
    // right after construction.
    QCoreApplication::processEvents();
  }
  // Geometry read after this call is the new one, because the layout events are processed before
  // it returns.
  void resize(int width) {
    window.resize(width, 300);
    QCoreApplication::processEvents();
  }
  bool shot(const char* name) {
    // Lets outstanding layout and paint work finish, so the picture shows the state that was set
    // last.
    QCoreApplication::processEvents();
    return test::saveWidgetScreenshot(window, QString::fromLatin1(name));
  }
  QWidget window;
  // Owned by the window as its child; the window deletes it, so it must not be deleted here or
  // used after the window is gone.
  POSUpdateControls* controls = nullptr;
};

// Asks for visibility relative to the window, so the answer depends on the widget and the parents
// between, not on whether the window itself is on screen. A null widget counts as not shown.
bool shown(const QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

// Adds nothing to the fixture; the separate name just groups the desktop case apart from the
// Android ones.
class DesktopControls : public test::UpdateControllerFixture {};

TEST_F(DesktopControls, OnlyCheckUpdatesAndPressingItChecksAgainWithTheSameResult) {
  running_ = {QStringLiteral("0.1.0"), QStringLiteral("228")};
  auto update = controller(POSRuntimePlatform::windows);
  settle(*update);
  ControlsWindow w(update.get(), {});
  POSUpdateControls* c = w.controls;
  EXPECT_EQ(c->primaryButton()->objectName(), "pos-update-primary-action");
  EXPECT_EQ(c->primaryButton()->text(), "Check updates");
  EXPECT_TRUE(c->primaryButton()->isEnabled());
  // Empty options leave out "Remind later", and with nothing offered the other parts have no
  // reason to show. The casts give the braced list one element type, without which the loop would
  // not compile.
  for (QWidget* hidden :
       {static_cast<QWidget*>(c->remindLaterButton()),
        static_cast<QWidget*>(c->manualDownloadButton()), static_cast<QWidget*>(c->storeButton()),
        c->progressBar(), c->permissionNotice(), c->errorNotice()})
    EXPECT_FALSE(shown(hidden)) << hidden->objectName().toStdString();
  ASSERT_TRUE(w.shot("update-controls-desktop"));

  QList<Phase> phases;
  // Listens from before the click and notes the phase at each change. Polling the state alone
  // could miss Phase::checking, which may be over between two looks.
  QObject::connect(update.get(), &PosUpdateController::changed, update.get(),
                   [&] { phases.append(update->state().phase); });
  c->primaryButton()->click();
  // Waits for two changes or five seconds; the list must then hold exactly checking followed by
  // upToDate.
  ASSERT_TRUE(pos::test::waitUntil([&] { return phases.size() >= 2; }, 5000));
  EXPECT_EQ(phases, QList<Phase>({Phase::checking, Phase::upToDate}));
  EXPECT_EQ(update->state().currentVersion, "0.1.0.228");
  EXPECT_EQ(c->primaryButton()->text(), "Check updates");
  // The desktop check comes to its result without a single request to the double.
  EXPECT_EQ(double_.requests().size(), 0);
}

class AndroidControls : public test::UpdateControllerFixture {};

TEST_F(AndroidControls, ADownloadStartsAtZeroOfTheDeclaredSizeWithCancel) {
  POSUpdateArtifact artifact;
  artifact.buildNumber = 240;
  artifact.downloadUrl = QUrl(origin() + "/pos/android/app-2.4.0-240.apk", QUrl::StrictMode);
  // Has the form of a checksum, 64 hex digits, and need not match a package: the stalled download
  // delivers no bytes to compare it with.
  artifact.sha256 = QString(64, u'a');
  artifact.sizeBytes = kPackage;
  offer(POSRuntimePlatform::android, "2.4.0", artifact);
  // The package answers nothing: the download stays at its start.
  double_.scriptFault("GET", "/pos/android/app-2.4.0-240.apk", PosDoubleFault::stall());
  auto update = controller(POSRuntimePlatform::android);
  settle(*update);
  ControlsWindow w(update.get(), {});
  POSUpdateControls* c = w.controls;
  EXPECT_EQ(c->primaryButton()->text(), "Download and install");

  c->primaryButton()->click();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return update->state().phase == Phase::downloading; }, 5000));
  EXPECT_TRUE(shown(c->progressBar()));
  // 47815065 / 1048576 is 45.6 to one decimal. Nothing received shows as a bare 0, without a
  // decimal.
  EXPECT_EQ(c->progressLabel()->text(), "Downloading 0 MB / 45.6 MB");
  // A value of 0.0 is not the same as no value: the size is known, so the bar stands at its start
  // and does not run without a value.
  EXPECT_EQ(c->progressValue(), std::optional<double>(0.0));
  EXPECT_TRUE(shown(c->cancelButton()));
  EXPECT_EQ(c->cancelButton()->text(), "Cancel");
  EXPECT_EQ(c->primaryButton()->text(), "Downloading...");
  EXPECT_FALSE(c->primaryButton()->isEnabled());
  // Waits until the request has reached the double, so that the cancel below meets a transfer
  // under way and not one still to be sent.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return double_.requestsTo("/pos/android/app-2.4.0-240.apk").size() == 1; }, 5000));
  ASSERT_TRUE(w.shot("update-controls-download-started"));

  // Cancelling is not a failure: the phase returns to available, the same button offers the
  // download again, and the declared size is kept.
  c->cancelButton()->click();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return update->state().phase == Phase::available; }, 5000));
  EXPECT_FALSE(shown(c->progressBar()));
  EXPECT_EQ(c->primaryButton()->text(), "Download and install");
  EXPECT_EQ(update->state().totalBytes, kPackage);
}

// The two failures that reach the controls' caller: the preferences that cannot store the
// postponed version, and a URL launcher that fails. The controls catch them and the state
// stays as it was.
TEST_F(AndroidControls, AFailedPostponeOrLauncherLeavesTheStateAsItWas) {
  const POSUpdateArtifact artifact =
      servePackage(POSRuntimePlatform::android, test::packageBytes(64));
  offer(POSRuntimePlatform::android, "2.4.0", artifact);
  // A store whose folder is not there: reads find nothing, writes fail.
  prefs_ = std::make_shared<SharedPreferencesPOSStore>(home_.filePath("gone/pos_preferences.json"));
  // Built after prefs_ has been replaced, so that this controller works over the store that cannot
  // write.
  auto update = controller(POSRuntimePlatform::android);
  settle(*update);
  ASSERT_EQ(update->state().phase, Phase::available);
  // Called directly, the task passes the error on. The click further down goes through the
  // controls, which have to hold it back.
  EXPECT_THROW(test::awaitTask(update->remindLater()), std::exception);

  int closed = 0;
  ControlsWindow w(update.get(),
                   {.showRemindLater = true, .onRemindLater = [&closed] { ++closed; }});
  w.controls->remindLaterButton()->click();
  // The expected outcome is that nothing changes, so there is no condition to wait for. A short
  // run of the event loop gives the task time to fail.
  QTest::qWait(20);
  EXPECT_EQ(update->state().phase, Phase::available);
  // The callback belongs to a postponement that succeeded. After a failed write it must not run,
  // or a prompt would close while the version is still due.
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(shown(w.controls->remindLaterButton()));

  // A launcher that fails reaches the caller and changes nothing either.
  auto failing = std::make_unique<DefaultPosUpdateController>([&] {
    PosUpdateControllerOptions o;
    o.gateway = std::make_shared<DefaultPOSUpdateGateway>(
        &messenger_, trust(), client(), [] { return std::pair<QString, QString>("2.3.0", "230"); });
    o.preferences = prefs_;
    o.platform = POSRuntimePlatform::android;
    o.trust = trust();
    // The return type has to be written out, since a body that only throws would be deduced as
    // void.
    o.openUrl = [](const QUrl&) -> bool { throw PosStateError(QStringLiteral("No browser")); };
    return o;
  }());
  settle(*failing);
  // The launcher's error arrives with its own type, and the state takes on neither a failed phase
  // nor an error code from it.
  EXPECT_THROW(test::awaitTask(failing->openManualDownload()), PosStateError);
  EXPECT_EQ(failing->state().phase, Phase::available);
  EXPECT_EQ(failing->state().errorCode, Failure::none);
}

// What each phase shows, over a set state, in the update prompt (with "Remind later").
TEST(UpdateControls, EachPhaseShowsItsPartsAndItsPrimaryAction) {
  // Without a package the state is that of a failed check: there is nothing to download again, so
  // the primary button asks for another check. With one, the same button resumes
  // downloadAndInstall.
  const auto failed = [](Failure code, bool withPackage) {
    PosUpdateState state = scriptedOffer("2.4.0", Phase::failed, kPackage);
    state.errorCode = code;
    if (!withPackage) state.artifact.reset();
    return state;
  };
  // The total is the package size. With 5452595 received, 5452595 / 1048576 gives the 5.2 MB in
  // the progress text.
  const auto transfer = [](Phase phase, qint64 received) {
    PosUpdateState state = scriptedOffer("2.4.0", phase, kPackage);
    state.receivedBytes = received;
    return state;
  };
  // A required update hides "Remind later" even though the window below asks for it.
  PosUpdateState required = scriptedOffer("2.4.0", Phase::available, kPackage);
  required.required = true;
  // In a store build the store button replaces the primary one, and "Remind later" is gone as
  // well.
  PosUpdateState store = scriptedOffer("2.4.0", Phase::available);
  store.googlePlayDistribution = true;
  PosUpdateState unsized = transfer(Phase::downloading, 0);
  unsized.totalBytes = 0;
  const struct {
    const char* name;
    PosUpdateState state;
    const char* primary;  // "" when hidden
    bool enabled;
    bool remind;
    // True in one row, the failed download. A failure caused by work in flight leaves it hidden
    // although the package is there, since another way to download would not help.
    bool manual;
    // Cancelling is offered while bytes arrive; the verifying row still shows progress but can no
    // longer be cancelled.
    bool cancel;
    const char* progress;  // "" when hidden
    QStringList notices;
    const char* asked;  // what the primary button asks for; "" when nothing
  } cases[] = {
      {"up to date",
       scriptedOffer("", Phase::upToDate),
       "Check updates",
       true,
       true,
       false,
       false,
       "",
       {},
       "check manual"},
      {"checking",
       scriptedOffer("", Phase::checking),
       "Checking...",
       false,
       false,
       false,
       false,
       "",
       {},
       ""},
      {"offered",
       scriptedOffer("2.4.0", Phase::available, kPackage),
       "Download and install",
       true,
       true,
       false,
       false,
       "",
       {},
       "downloadAndInstall"},
      {"required",
       required,
       "Download and install",
       true,
       false,
       false,
       false,
       "",
       {},
       "downloadAndInstall"},
      {"downloading",
       transfer(Phase::downloading, 5452595),
       "Downloading...",
       false,
       false,
       false,
       true,
       "Downloading 5.2 MB / 45.6 MB",
       {},
       ""},
      {"verifying",
       transfer(Phase::verifying, kPackage),
       "Verifying...",
       false,
       false,
       false,
       false,
       "Verifying update security...",
       {},
       ""},
      {"waiting for the permission",
       scriptedOffer("2.4.0", Phase::waitingForInstallPermission),
       "Continue install",
       true,
       false,
       false,
       false,
       "",
       {"Allow Quorvane POS to install apps in system settings, then return here to continue."},
       "resume asking"},
      {"opening the installer",
       scriptedOffer("2.4.0", Phase::openingInstaller),
       "Opening installer...",
       false,
       false,
       false,
       false,
       "",
       {},
       ""},
      {"work in flight",
       failed(Failure::operationsInProgress, true),
       "Retry update",
       true,
       true,
       false,
       false,
       "",
       {"Finish active payment, refund, order, or local queue work before installing."},
       "downloadAndInstall"},
      {"a failed download",
       failed(Failure::downloadFailed, true),
       "Retry update",
       true,
       true,
       true,
       false,
       "",
       {"The download failed. Retry to resume it."},
       "downloadAndInstall"},
      {"a failed check",
       failed(Failure::checkFailed, false),
       "Retry update",
       true,
       true,
       false,
       false,
       "",
       {"Cannot reach the update service. Check the network and retry."},
       "check manual"},
      {"a store build", store, "", false, false, false, false, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller for each row starts with an empty record, so the comparison at the end sees
    // just this row's click.
    ScriptedUpdateController update;
    update.set(c.state);
    // "Remind later" is switched on for the whole table, so where it is hidden the state is the
    // cause and not the options.
    ControlsWindow w(&update, {.showRemindLater = true});
    POSUpdateControls* controls = w.controls;
    EXPECT_EQ(shown(controls->primaryButton()), *c.primary != 0);
    if (*c.primary) {
      EXPECT_EQ(controls->primaryButton()->text(), c.primary);
      EXPECT_EQ(controls->primaryButton()->isEnabled(), c.enabled);
    }
    EXPECT_EQ(shown(controls->remindLaterButton()), c.remind);
    EXPECT_EQ(shown(controls->manualDownloadButton()), c.manual);
    EXPECT_EQ(shown(controls->cancelButton()), c.cancel);
    EXPECT_EQ(shown(controls->progressBar()), *c.progress != 0);
    if (*c.progress) {
      EXPECT_EQ(controls->progressLabel()->text(), c.progress);
    }
    EXPECT_EQ(controls->noticeTexts(), c.notices);
    EXPECT_EQ(shown(controls->storeButton()), c.state.googlePlayDistribution);
    // click() does nothing on a disabled button, so the rows with enabled set to false expect an
    // empty record even though the button is pressed here.
    if (shown(controls->primaryButton())) controls->primaryButton()->click();
    EXPECT_EQ(update.asked, *c.asked ? QStringList{c.asked} : QStringList{});
  }
  // Without a declared size the bar runs without a value.
  ScriptedUpdateController update;
  update.set(unsized);
  ControlsWindow w(&update, {});
  EXPECT_EQ(w.controls->progressValue(), std::nullopt);
  EXPECT_EQ(w.controls->progressLabel()->text(), "Downloading 0 MB / 0 MB");
  // The window stays open while the state changes, so this also shows that the controls follow a
  // state set after they were built.
  update.set(transfer(Phase::downloading, 5452595));
  ASSERT_TRUE(w.controls->progressValue().has_value());
  // 5452595 / 47815065 is about 0.114, the filled share of the bar.
  EXPECT_NEAR(*w.controls->progressValue(), 5452595.0 / kPackage, 1e-9);
  ASSERT_TRUE(w.shot("update-controls-downloading"));
}

TEST(UpdateControls, TheSecondaryButtonsAskForTheirOperations) {
  ScriptedUpdateController update;
  PosUpdateState failed = scriptedOffer("2.4.0", Phase::failed, kPackage);
  // A missing installer is another failure with a package at hand, so the manual download is
  // offered here too.
  failed.errorCode = Failure::installerUnavailable;
  update.set(failed);
  int closed = 0;
  ControlsWindow w(&update, {.showRemindLater = true, .onRemindLater = [&closed] { ++closed; }});
  w.controls->manualDownloadButton()->click();
  EXPECT_EQ(update.asked, QStringList{"openManualDownload"});
  w.controls->remindLaterButton()->click();
  EXPECT_EQ(update.asked.last(), "remindLater");
  // The counterpart of the failed write above: the postponement succeeds, and the callback has run
  // once by the time click() returns.
  EXPECT_EQ(closed, 1);
  update.set(scriptedOffer("2.4.0", Phase::downloading, kPackage));
  w.controls->cancelButton()->click();
  EXPECT_EQ(update.asked.last(), "cancelDownload");
  PosUpdateState store = scriptedOffer("2.4.0", Phase::upToDate);
  store.googlePlayDistribution = true;
  update.set(store);
  EXPECT_EQ(w.controls->storeButton()->text(), "Google Play");
  w.controls->storeButton()->click();
  // The store button goes through the same operation as the manual download; what it opens is left
  // to the controller.
  EXPECT_EQ(update.asked.last(), "openManualDownload");
}

TEST(UpdateControls, BelowTheBreakpointTheButtonsStackWithThePrimaryOneLast) {
  ScriptedUpdateController update;
  // A failed download with its package is a state where three buttons show at once, which the
  // comparison of positions needs.
  PosUpdateState failed = scriptedOffer("2.4.0", Phase::failed, kPackage);
  failed.errorCode = Failure::downloadFailed;
  update.set(failed);
  ControlsWindow w(&update, {.showRemindLater = true}, 600);
  POSUpdateControls* c = w.controls;
  const QRect remind = c->remindLaterButton()->geometry();
  const QRect manual = c->manualDownloadButton()->geometry();
  const QRect primary = c->primaryButton()->geometry();
  // geometry() is relative to the parent, so the parent's width is the measure for both edges.
  const int width = c->remindLaterButton()->parentWidget()->width();
  // Stops the test if the window is not on the wide side of the breakpoint: 600 less two margins
  // of 16 leaves 568. Without this check, a changed breakpoint would surface as puzzling position
  // errors.
  ASSERT_GE(width, POSUpdateControls::kStackBelowWidth);
  EXPECT_EQ(remind.top(), primary.top());
  EXPECT_EQ(manual.top(), primary.top());
  EXPECT_EQ(remind.left(), 0);
  // QRect::right() is left + width - 1, so width - 1 means flush with the right edge.
  EXPECT_EQ(primary.right(), width - 1);
  EXPECT_LT(remind.right(), manual.left());
  EXPECT_LT(manual.right(), primary.left());
  ASSERT_TRUE(w.shot("update-controls-row-600"));

  w.resize(400);  // 368 for the controls
  const QRect stackedRemind = c->remindLaterButton()->geometry();
  const QRect stackedManual = c->manualDownloadButton()->geometry();
  const QRect stackedPrimary = c->primaryButton()->geometry();
  const int narrow = c->remindLaterButton()->parentWidget()->width();
  ASSERT_LT(narrow, POSUpdateControls::kStackBelowWidth);
  // From top to bottom the stack keeps the order the row has from left to right, and the strict
  // comparison rules out overlap.
  EXPECT_LT(stackedRemind.bottom(), stackedManual.top());
  EXPECT_LT(stackedManual.bottom(), stackedPrimary.top());
  for (const QRect& button : {stackedRemind, stackedManual, stackedPrimary}) {
    EXPECT_EQ(button.left(), 0);
    EXPECT_EQ(button.width(), narrow);
  }
  // The controls grow to hold the stacked buttons: none is cut off.
  EXPECT_GE(c->height(), c->primaryButton()->parentWidget()->y() + stackedPrimary.bottom() + 1);
  ASSERT_TRUE(w.shot("update-controls-stacked-400"));
}

TEST(UpdateControls, TextsInTheSevenLanguagesAndChineseForTaiwan) {
  PosUpdateState offer = scriptedOffer("2.4.0", Phase::available, kPackage);
  // Differs from the offer in this one flag, so the two phase texts are told apart by it alone.
  PosUpdateState required = offer;
  required.required = true;
  const struct {
    const char* lang;
    const char* phase;
    const char* requiredPhase;
    const char* failure;
    const char* primary;
  } cases[] = {
      {"en", "New version 2.4.0", "Update required 2.4.0",
       "The download failed. Retry to resume it.", "Download and install"},
      {"es", "Nueva versión 2.4.0", "Actualización obligatoria 2.4.0",
       "La descarga falló. Reintenta para continuar.", "Descargar e instalar"},
      {"zh-CN", "有新版本 2.4.0", "必须更新 2.4.0", "安装包下载失败，可重试并继续上次进度。",
       "下载并安装"},
      {"zh-TW", "有新版本 2.4.0", "必须更新 2.4.0", "安装包下载失败，可重试并继续上次进度。",
       "下载并安装"},
      {"fr", "Nouvelle version 2.4.0", "Mise à jour requise 2.4.0",
       "Le téléchargement a échoué. Réessayez pour le reprendre.", "Télécharger et installer"},
      {"de", "Neue Version 2.4.0", "Update erforderlich 2.4.0",
       "Download fehlgeschlagen. Erneut versuchen, um fortzusetzen.",
       "Herunterladen und installieren"},
      {"it", "Nuova versione 2.4.0", "Aggiornamento obbligatorio 2.4.0",
       "Il download non è riuscito. Riprova per riprenderlo.", "Scarica e installa"},
      {"pt", "Nova versão 2.4.0", "Atualização obrigatória 2.4.0",
       "A descarga falhou. Tente novamente para retomar.", "Descarregar e instalar"},
      {"ja", "New version 2.4.0", "Update required 2.4.0",
       "The download failed. Retry to resume it.", "Download and install"},
  };
  // zh-TW expects the same texts as zh-CN, and ja, which has none of its own, falls back to
  // English. The texts are compared directly and then once more on a button, which proves that the
  // option reaches the controls.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const QString lang = QString::fromLatin1(c.lang);
    EXPECT_EQ(posUpdatePhaseText(lang, offer), QString::fromUtf8(c.phase));
    EXPECT_EQ(posUpdatePhaseText(lang, required), QString::fromUtf8(c.requiredPhase));
    EXPECT_EQ(posUpdateFailureText(lang, Failure::downloadFailed), QString::fromUtf8(c.failure));
    ScriptedUpdateController update;
    update.set(offer);
    ControlsWindow w(&update, {.langCode = lang});
    EXPECT_EQ(w.controls->primaryButton()->text(), QString::fromUtf8(c.primary));
  }
  // No failure means no text, so a caller need not check the code first.
  EXPECT_EQ(posUpdateFailureText(u"en", Failure::none), "");
  // Two codes share one text on purpose of this expectation: a change to either wording has to be
  // made for both.
  EXPECT_EQ(posUpdateFailureText(u"en", Failure::untrustedDownload),
            posUpdateFailureText(u"en", Failure::invalidManifest));
  EXPECT_EQ(posUpdatePhaseText(u"de", scriptedOffer("", Phase::waitingForInstallPermission)),
            "Installationsberechtigung erforderlich");

  // Taiwan on screen: the simplified texts, with a failure and its notice.
  ScriptedUpdateController update;
  PosUpdateState failed = scriptedOffer("2.4.0", Phase::failed, kPackage);
  failed.errorCode = Failure::operationsInProgress;
  update.set(failed);
  ControlsWindow w(&update, {.showRemindLater = true, .langCode = QStringLiteral("zh-TW")});
  EXPECT_EQ(w.controls->primaryButton()->text(), "重试更新");
  EXPECT_EQ(w.controls->remindLaterButton()->text(), "稍后提醒");
  EXPECT_EQ(w.controls->noticeTexts(),
            QStringList{"正在处理收款、退款、下单或本地队列，请完成后再安装更新。"});
  ASSERT_TRUE(w.shot("update-controls-zh-TW-operations"));
}

// The time of the last check is the restaurant's, as its tickets print it, not the machine's.
TEST(UpdateControls, TheCheckTimeIsTheRestaurantsClock) {
  PosUpdateState state = scriptedOffer("", Phase::upToDate);
  // Before a first check there is no time, and the text is empty whatever the preferences hold.
  EXPECT_EQ(posUpdateCheckedText(u"en", state, {}), "");
  // 12:03:05 UTC on a July day: Madrid is two hours ahead in summer and shows 14, Shanghai eight
  // ahead shows 20, Mexico City six behind shows 06, and Tokyo nine ahead is 21, written as 9 PM.
  // The 24-hour form pads the hour and the 12-hour form does not.
  state.checkedAt = QDateTime(QDate(2026, 7, 1), QTime(12, 3, 5), Qt::UTC);
  struct Case {
    const char* lang;
    const char* zone;
    const char* timeFormat;
    const char* text;
  };
  const Case cases[] = {
      {"en", "Europe/Madrid", "hour_24", "Checked at 14:03:05"},
      {"zh-CN", "Asia/Shanghai", "hour_24", "20:03:05 已检查"},
      {"es", "America/Mexico_City", "hour_24", "Comprobado a las 06:03:05"},
      {"en", "Asia/Tokyo", "hour_12", "Checked at 9:03:05 PM"},
  };
  for (const Case& c : cases) {
    const PosDateTimePreferences restaurant{QString::fromLatin1(c.zone), QString(),
                                            QString::fromLatin1(c.timeFormat)};
    EXPECT_EQ(posUpdateCheckedText(QString::fromLatin1(c.lang), state, restaurant),
              QString::fromUtf8(c.text))
        << c.zone;
  }
}

TEST(UpdateControls, WithoutALanguageOfTheirOwnTheyFollowTheScreens) {
  ScriptedUpdateController update;
  update.set(scriptedOffer("", Phase::upToDate));
  // The last argument keeps ControlsWindow from filling in English, so the controls have no
  // language of their own.
  ControlsWindow w(&update, {}, 560, true);
  // The scope is installed after the controls were built, and a second one replaces the first. The
  // button text has to change at once, as no events are processed between the call and the check.
  PosI18nScope::install(&w.window, u"es");
  EXPECT_EQ(w.controls->primaryButton()->text(), "Buscar actualizaciones");
  PosI18nScope::install(&w.window, u"it");
  EXPECT_EQ(w.controls->primaryButton()->text(), "Cerca aggiornamenti");
}

}  // namespace
}  // namespace pos
