// The change of issuer as the setup dialog drives it: the panel and its controller offscreen,
// over the real coordinator and journal on a database file, the identity double and the service
// double over TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "apps/pos/features/fiscal/application/fiscal_issuer_transition_controller.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_controller.h"
#include "apps/pos/features/fiscal/presentation/fiscal_issuer_transition_panel.h"
#include "apps/pos/features/fiscal/presentation/fiscal_setup_dialog.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_transition_coordinator.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_service.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

using Failure = FiscalIssuerTransitionFailure;

QByteArray panelJsonText(const Json& value) { return QByteArray::fromStdString(value.dump()); }

// One paired terminal whose pairing is the service double's origin: its identity world, the
// double, the owner's documents and the objects the setup dialog holds.
class IssuerPanelWorld {
 public:
  // The origin is known once the double listens, which is why the pairing is an optional filled in
  // here. The root document takes the same origin and is registered with the service, but the
  // terminal has no binding to it until ready().
  IssuerPanelWorld() {
    EXPECT_NE(service.listenTls(0), 0);
    pairing.emplace(service.baseUrl(), 7, PosServiceDouble::kTerminalId);
    root = registrationDocument(
        worldScope(kRootGeneration, kRootInstallationNo, QStringLiteral("B12345678"), origin()));
    EXPECT_TRUE(service.registerFiscalInstallation(panelJsonText(root.at("scope"))));
  }

  QString origin() const { return service.baseUrl(); }
  // Without an argument the client speaks for the double's own terminal; another number gives a
  // client for a different terminal with the same terminal token. The staff token is taken from
  // the field when the client is made, so a test that clears it builds a new coordinator
  // afterwards.
  PosApiClient client(std::optional<QString> terminal = std::nullopt) const {
    PosApiClientOptions options = shortOptions();
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.receiveTimeout = std::chrono::milliseconds(3000);
    // The double's certificate comes from its own authority, which the client has to be given for
    // the TLS handshake to succeed.
    options.testCaCertificates = {service.caCertificate()};
    return PosApiClient::forBaseUrl(
        service.baseUrl(), terminal.value_or(QString::number(PosServiceDouble::kTerminalId)),
        QString::fromLatin1(PosServiceDouble::kTerminalToken), staffToken, std::move(options));
  }
  // The confirmed installation identity with the root registration bound to the pairing.
  void ready() {
    // This step alone leaves the pairing without a bound registration, which is the state the "no
    // binding" case starts from.
    ids.confirmRoot();
    awaitTask(ids.identities->bind(*pairing, registered(root), alwaysCurrent()));
  }
  // Each call makes a new coordinator and client over the same identities and journal, so a later
  // one finds what an earlier one recorded. The session check reads `sessionHolds` through this
  // world, which must outlive the coordinator; a test can flip the flag in the middle of a run.
  std::shared_ptr<FiscalIssuerTransitionOperations> coordinator(
      std::optional<QString> terminal = std::nullopt) {
    return std::make_shared<FiscalIssuerTransitionCoordinator>(
        client(terminal), *pairing, ids.identities, [this] { return sessionHolds; }, ids.journal);
  }

  // The registration the n-th change starts from: the root, or the one the change before bound.
  Json sourceOf(int n) const {
    // Changes count from 1. For n = 2 the source is the document change 1 bound, built with
    // generations.at(0), so the generation of each earlier change must be in the list first or
    // at() throws.
    if (n == 1) return root;
    const Json bound = boundDocument(n - 1, generations.at(n - 2));
    // The issuer_transition part that boundDocument adds is left behind: it tells how that
    // registration came about and is not carried into the next change's source.
    return Json{{"scope", bound.at("scope")},
                {"status", bound.at("status")},
                {"last_record_sequence", bound.at("last_record_sequence")}};
  }
  Json context(int n) const { return transitionContextDocument(sourceOf(n), issuerStep(n)); }
  // The owner confirms the n-th change in the merchant account.
  void ownerConfirms(int n) {
    ASSERT_TRUE(service.confirmFiscalIssuerTransition(panelJsonText(context(n))));
  }
  // The new installation's registration bound to the n-th change, for its native generation.
  Json boundDocument(int n, const QString& generation) const {
    const IssuerStep step = issuerStep(n);
    // Server, merchant, restaurant, terminal and environment stay as in the source; the
    // generation, the installation number and the tax identifier are the new ones.
    const LocalFiscalScope source = LocalFiscalScope::fromJson(sourceOf(n).at("scope"));
    const LocalFiscalScope scope(source.serverOrigin(), source.merchantNo(), source.restaurantNo(),
                                 source.terminalNo(), generation, step.installationNo,
                                 step.taxIdentifier, source.environment());
    Json bound = registrationDocument(scope);
    bound["issuer_transition"] =
        Json{{"protocol", kFiscalIssuerRegistrationTargetProtocol},
             {"source_installation_no", fiscalUtf8(source.installationNo())},
             {"target_issuer_period_no", fiscalUtf8(step.targetPeriodNo)},
             {"confirmed_transition_no", fiscalUtf8(step.transitionNo)}};
    return bound;
  }
  // The owner registers the terminal's new installation of the n-th change.
  void ownerRegisters(int n, const QString& generation) {
    // The service is given the same document that the tests later compare the binding with, so
    // both sides follow from `n` and the generation.
    const Json bound = boundDocument(n, generation);
    ASSERT_TRUE(service.registerFiscalIssuerTarget(panelJsonText(bound.at("scope")),
                                                   panelJsonText(bound.at("issuer_transition"))));
  }
  QString boundScopeKey() {
    const auto bound = awaitTask(ids.identities->binding(*pairing));
    return bound ? bound->scope().scopeKey() : QStringLiteral("none");
  }
  // The path names the root installation, so this counts the reads of a change that starts from
  // the root.
  qsizetype transitionReads() const {
    return service
        .requestsTo(QStringLiteral("/v2/pos/fiscal-installations/") + kRootInstallationNo +
                    QStringLiteral("/issuer-transition"))
        .size();
  }
  qsizetype registrationReads(const QString& generation) const {
    return service.requestsTo(QStringLiteral("/v2/pos/android-fiscal-installations/") + generation)
        .size();
  }
  // A raw control row of the pairing for a change from `source` in `progress`.
  void recordRow(int n, bool withGeneration) {
    // Writes the row past the coordinator, so that a test can set up a state directly, such as two
    // unconfirmed changes or a change that has no generation yet.
    const IssuerStep step = issuerStep(n);
    const Json source = sourceOf(n);
    Json payload = Json::object();
    payload["version"] = 1;
    payload["context_key"] = fiscalUtf8(pairing->key());
    payload["root_generation"] = fiscalUtf8(kRootGeneration);
    payload["transition_context"] = context(n);
    payload["closure_sha256"] = fiscalUtf8(kClosureDigest);
    payload["generation"] = withGeneration ? Json(fiscalUtf8(step.generation)) : Json();
    payload["registration_receipt"] = nullptr;
    payload["confirmed"] = false;
    ControlRow row;
    row.entityId = pairing->key();
    // The key joins the pairing with the generation the change starts from. Change 1 starts from
    // the root's generation and change 2 from that of change 1, so their rows have different keys.
    row.dedupeKey = QStringLiteral("issuer-transition-v1:") + pairing->key() + u':' +
                    fiscalText(source.at("scope").at("installation_generation").get<std::string>());
    row.payloadJson = fiscalCanonicalJson(payload, kFiscalIssuerTransitionPayloadMaxBytes);
    ids.insertControl(row);
  }

  FiscalIdentityWorld ids;
  PosServiceDouble service;
  std::optional<FiscalPairingContext> pairing;
  Json root;
  QString staffToken = QString::fromLatin1(PosServiceDouble::kStaffSessionToken);
  bool sessionHolds = true;
  std::vector<QString> generations;  // the native generation of each change carried so far
};

// Words of the service that must never reach a log.
constexpr char kIssuerServiceWords[] = "the service said: owner 4111-1111";

// The flag comes as a pointer and is read when the inspection runs, so a test can set it after the
// host is built. The count rises before the throw, so a failed inspection is counted too.
QCoro::Task<void> countSetupInspection(int* inspections, const bool* fails) {
  ++*inspections;
  if (*fails)
    throw PosApiException(503, QStringLiteral("UNAVAILABLE"),
                          QString::fromLatin1(kIssuerServiceWords));
  // Makes the function a coroutine, so the exception above reaches the caller through the awaited
  // task and not from the call itself.
  co_return;
}

// The warnings written while it lives.
class IssuerLogCapture {
 public:
  // Qt takes a plain function as its message handler, so the handler finds the list through a
  // static pointer. That allows one capture at a time; the pointer is set first because a message
  // may arrive as soon as the handler is in place.
  IssuerLogCapture() {
    lines_ = &lines;
    previous_ = qInstallMessageHandler(&IssuerLogCapture::keep);
  }
  ~IssuerLogCapture() {
    // The previous handler is put back before the pointer is cleared, so messages have somewhere
    // to go throughout.
    qInstallMessageHandler(previous_);
    lines_ = nullptr;
  }
  QStringList lines;

 private:
  // Keeps the text of a message of any type and does not pass it on, so nothing reaches the
  // previous handler while the capture lives.
  static void keep(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (lines_) lines_->append(text);
  }
  static inline QStringList* lines_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

// FiscalSetupService takes callbacks of this shape in its constructor. This one yields a null
// coordinator, so a test that went on to authorize would have nothing to work with.
QCoro::Task<std::shared_ptr<FiscalAuthorizationCoordinator>> unusedSetupCoordinator(
    LocalFiscalScope) {
  std::shared_ptr<FiscalAuthorizationCoordinator> none;
  co_return none;
}
QCoro::Task<void> unusedPrinterRefresh(RegisteredFiscalScope) { co_return; }
QCoro::Task<bool> unusedPrintingCheck(RegisteredFiscalScope) { co_return true; }

// The dialog's side: the controller, the panel in a host the size of the dialog's slot, and a
// fiscal setup that counts its inspections.
class IssuerPanelHost {
 public:
  // Passing false for `withController` gives the panel a null controller while the host still
  // keeps its own, to test a panel with nothing behind it.
  explicit IssuerPanelHost(std::shared_ptr<FiscalIssuerTransitionOperations> operations,
                           QString language = QStringLiteral("en"), bool withController = true) {
    // Both callbacks refer to this host and read its fields at each call, so `setupBusy` and
    // `setupInspectionFails` may change during a test and the host must stay where it was built.
    FiscalIssuerTransitionSetupPort port{
        [this] { return setupBusy; },
        [this] { return countSetupInspection(&setupInspections, &setupInspectionFails); }};
    controller = std::make_unique<FiscalIssuerTransitionController>(std::move(port), &revision);
    controller->setOperations(std::move(operations));
    host = std::make_unique<QWidget>();
    host->setObjectName(QStringLiteral("fiscal-setup-host"));
    // The width is fixed, so the height is all that fit() has left to work out.
    host->setFixedWidth(560);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(24, 16, 24, 24);
    panel = new FiscalIssuerTransitionPanel(
        withController ? controller.get() : nullptr, std::move(language),
        [this] { return setupBusy; }, host.get());
    layout->addWidget(panel);
    layout->addStretch();
    applyPOSTheme(host.get(), buildPOSTheme(QStringLiteral("classic_blue")));
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }

  template <class T = QWidget>
  T* find(const char* name) const {
    return host->findChild<T*>(QString::fromLatin1(name));
  }
  // isVisibleTo leaves the state of the host itself out and asks whether the widget or a parent
  // below the host is hidden. A widget that does not exist counts as not shown.
  bool shows(const char* name) const {
    QWidget* widget = find(name);
    return widget && widget->isVisibleTo(host.get());
  }
  // Looks for a label first and then for a button. An absent widget gives "missing" instead of an
  // empty text, so a failed comparison says what went wrong.
  QString textOf(const char* name) const {
    if (auto* label = find<QLabel>(name)) return label->text();
    if (auto* button = find<QAbstractButton>(name)) return button->text();
    return QStringLiteral("missing");
  }
  // Shown and enabled.
  bool enabled(const char* name) const {
    QWidget* widget = find(name);
    return widget && widget->isVisibleTo(host.get()) && widget->isEnabled();
  }
  // Waits until the controller has finished its run.
  void settle() {
    // The flag drops when the run ends; the events processed after it let the panel take in what
    // was still queued before a test reads its widgets.
    EXPECT_TRUE(pos::test::waitUntil([this] { return !controller->state().busy; }, 15000));
    QApplication::processEvents();
  }
  // The click goes through the widget, so a disabled button ignores it, which the busy cases rely
  // on. It returns while the run is still under way; call settle() before reading the result.
  void press(const char* name) {
    QAbstractButton* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void run(QCoro::Task<> task) {
    awaitTask(std::move(task));
    settle();
  }
  // Lays the host out to fit its content, as the dialog's slot grows with it.
  void fit() {
    QLayout* layout = host->layout();
    layout->activate();
    const int width = host->width();
    // Wrapped labels make the height depend on the width, so the layout is asked for its height at
    // the current 560 pixels; the size hint serves when the layout has no such dependence.
    host->resize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                    : host->sizeHint().height());
    QApplication::processEvents();
  }

  // A counter of this host's own, not the one shared by the process, so a test can expect plain
  // values such as 0 or 1. It is declared before the controller that points to it and therefore
  // outlives it.
  FiscalIssuerBindingRevision revision;
  bool setupBusy = false;
  int setupInspections = 0;
  bool setupInspectionFails = false;
  std::unique_ptr<FiscalIssuerTransitionController> controller;
  std::unique_ptr<QWidget> host;
  // Owned by `host` as its parent; since `host` is declared after the controller, the panel is
  // destroyed while the controller still exists.
  FiscalIssuerTransitionPanel* panel = nullptr;
};

QString issuerText(const char* key) { return posT("en", key); }

// The prepared change of the n-th step, its generation remembered.
void preparedChange(IssuerPanelWorld& world, IssuerPanelHost& host, int n) {
  // The confirmation has to reach the service first; without it, pressing the button ends in the
  // "missing" failure, as one of the cases below shows.
  world.ownerConfirms(n);
  host.press("fiscal-issuer-prepare");
  host.settle();
  ASSERT_TRUE(host.controller->state().transition);
  ASSERT_FALSE(host.controller->state().failure);
  // Entry n - 1 of the list belongs to change n, so changes have to be prepared in order; sourceOf
  // and boundDocument look the generation up by that place.
  world.generations.push_back(*host.controller->state().transition->generation());
}

// Carries one change from confirmation to handover. The registration is made for the generation
// that the prepare just brought back, and calls with 1 and then 2 form a chain in which the second
// starts from the first one's registration.
void completedChange(IssuerPanelWorld& world, IssuerPanelHost& host, int n) {
  preparedChange(world, host, n);
  world.ownerRegisters(n, world.generations.back());
  host.press("fiscal-issuer-recover");
  host.settle();
  ASSERT_FALSE(host.controller->state().failure);
}

// A prepared change whose registration the service answers bent: its protocol header in
// `form`, or a fifth key in the body; then the check is pressed.
void bentRegistration(IssuerPanelWorld& world, IssuerPanelHost& host, PosDoubleHeaderForm form,
                      bool fifthKey) {
  // The helper makes the world ready itself, so it has to be given a fresh one.
  world.ready();
  preparedChange(world, host, 1);
  const QString generation = world.generations.front();
  // The service holds a correct registration; the script below bends the answer and not what is
  // stored, so the refusal is due to the answer's form.
  world.ownerRegisters(1, generation);
  PosDoubleAnswerScript script;
  script.headers = {
      {"X-Quorvane-Fiscal-Registration-Protocol", form, kFiscalIssuerRegistrationTargetProtocol}};
  if (fifthKey) {
    // The body is otherwise the correct document, which leaves the added key as the one thing
    // wrong with it.
    Json body = world.boundDocument(1, generation);
    body["registered_at_utc"] = "2025-03-02T10:00:00.000Z";
    script.body = panelJsonText(body);
  }
  world.service.scriptAnswer(
      "GET", QStringLiteral("/v2/pos/android-fiscal-installations/") + generation, script);
  host.press("fiscal-issuer-recover");
  host.settle();
  // The registration was fetched once and no receipt was saved: the answer did arrive, and it was
  // refused before the journal took it.
  EXPECT_EQ(world.registrationReads(generation), 1);
  EXPECT_FALSE(awaitTask(world.ids.journal->history(*world.pairing)).front().receipt());
}

TEST(IssuerTransitionPanel, AWholeChangeOfIssuerLeadsTheBindingToTheNewRegistration) {
  IssuerPanelWorld world;
  world.ready();
  IssuerPanelHost host(world.coordinator());
  // Nothing is recorded yet, so the button offers to prepare. It reads "resume" while a change is
  // open and goes back to "prepare" once the change is confirmed.
  host.run(host.controller->inspect());
  host.fit();
  EXPECT_TRUE(saveWidgetScreenshot(*host.host, "fiscal_issuer_panel_none"));
  EXPECT_EQ(host.textOf("fiscal-issuer-prepare"), issuerText("fiscal_setup.issuer_prepare"));

  preparedChange(world, host, 1);
  const QString generation = world.generations.front();
  host.fit();
  EXPECT_TRUE(saveWidgetScreenshot(*host.host, "fiscal_issuer_panel_prepared"));
  EXPECT_EQ(host.textOf("fiscal-issuer-target"), QStringLiteral("B12345678 → C87654321"));
  EXPECT_EQ(host.textOf("fiscal-issuer-generation"), generation);
  EXPECT_EQ(host.textOf("fiscal-issuer-outcome"), issuerText("fiscal_setup.issuer_pending"));
  EXPECT_EQ(host.textOf("fiscal-issuer-prepare"), issuerText("fiscal_setup.issuer_resume"));
  EXPECT_EQ(host.textOf("fiscal-issuer-recover"), issuerText("fiscal_setup.issuer_check"));

  // The owner is handed the registration document, compact, its keys in their fixed order.
  QApplication::clipboard()->clear();
  host.press("fiscal-issuer-copy");
  const IssuerStep step = issuerStep(1);
  // Compared as text and not as parsed JSON, because parsing would hide a change in key order or
  // spacing.
  EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard),
            QStringLiteral("{\"protocol\":\"spain_android_issuer_registration_handoff_v1\","
                           "\"environment\":\"test\",\"installation_generation\":\"") +
                generation +
                QStringLiteral("\",\"issuer_transition\":{\"protocol\":"
                               "\"spain_android_issuer_registration_target_v1\","
                               "\"source_installation_no\":\"") +
                kRootInstallationNo + QStringLiteral("\",\"target_issuer_period_no\":\"") +
                step.targetPeriodNo + QStringLiteral("\",\"confirmed_transition_no\":\"") +
                step.transitionNo + QStringLiteral("\"}}"));

  world.ownerRegisters(1, generation);
  // Taken after the prepare, so the difference of one below belongs to the handover alone.
  const int before = host.revision.value();
  host.press("fiscal-issuer-recover");
  host.settle();
  host.fit();
  EXPECT_TRUE(saveWidgetScreenshot(*host.host, "fiscal_issuer_panel_confirmed"));
  EXPECT_FALSE(host.controller->state().failure);
  EXPECT_EQ(host.textOf("fiscal-issuer-outcome"), issuerText("fiscal_setup.issuer_confirmed"));
  // A confirmed change has no registration left to check, so the button disappears.
  EXPECT_FALSE(host.shows("fiscal-issuer-recover"));
  EXPECT_EQ(host.textOf("fiscal-issuer-prepare"), issuerText("fiscal_setup.issuer_prepare"));
  EXPECT_EQ(host.revision.value(), before + 1);
  EXPECT_EQ(host.setupInspections, 1);
  // The pairing now leads to the new installation's scope and no longer to the root's.
  EXPECT_EQ(world.boundScopeKey(), scopeKeyOf(world.boundDocument(1, generation)));
}

TEST(IssuerTransitionPanel, ShowsWhatTheJournalHoldsAndRefusesWhatItCannotDo) {
  const QString recovery = issuerText("fiscal_setup.issuer_recovery");
  // `act` brings the world and the panel into a state and the other fields say what must then be
  // seen. An empty `error` or `outcome` means that the label is hidden, not that its text is
  // blank.
  struct Case {
    const char* name;
    pos::test::TestFunction<void(IssuerPanelWorld&, IssuerPanelHost&)> act;
    std::optional<QString> error;
    bool prepareEnabled;
    bool recoverShown;
    bool recoverEnabled;
    std::optional<QString> outcome;
    const char* screenshot;
  };
  const Case cases[] = {
      {"no binding",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         // The identity is confirmed but no registration is bound to the pairing, so there is
         // nothing to change from; the panel asks for recovery and disables the prepare button.
         w.ids.confirmRoot();
         h.press("fiscal-issuer-prepare");
         h.settle();
       },
       recovery, false, false, false, std::nullopt, "fiscal_issuer_panel_recovery"},
      {"two unconfirmed changes",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         w.ready();
         w.recordRow(1, true);
         // Change 2 takes its source from change 1, so the generation has to be in the list before
         // the second row is written.
         w.generations.push_back(issuerStep(1).generation);
         w.recordRow(2, true);
         h.run(h.controller->inspect());
       },
       recovery, false, false, false, std::nullopt, nullptr},
      {"the owner has not registered yet",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         // The prepared change stays pending and both buttons stay enabled, so the check can be
         // pressed again once the owner has registered.
         w.ready();
         preparedChange(w, h, 1);
         h.press("fiscal-issuer-recover");
         h.settle();
       },
       issuerText("fiscal_setup.issuer_missing"), true, true, true,
       issuerText("fiscal_setup.issuer_pending"), "fiscal_issuer_panel_missing"},
      {"the registration answer lacks its protocol header",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         bentRegistration(w, h, PosDoubleHeaderForm::absent, false);
       },
       issuerText("fiscal_setup.issuer_failed"), true, true, true,
       issuerText("fiscal_setup.issuer_pending"), nullptr},
      {"the registration answer sends its protocol header twice",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         bentRegistration(w, h, PosDoubleHeaderForm::twice, false);
       },
       issuerText("fiscal_setup.issuer_failed"), true, true, true,
       issuerText("fiscal_setup.issuer_pending"), nullptr},
      {"the registration answer carries a fifth key",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         bentRegistration(w, h, PosDoubleHeaderForm::tag, true);
       },
       issuerText("fiscal_setup.issuer_failed"), true, true, true,
       issuerText("fiscal_setup.issuer_pending"), nullptr},
      {"the owner has not confirmed a change",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         // The prepare fails before anything is recorded, so there is no outcome and no check to
         // offer; the prepare button stays enabled for another try.
         w.ready();
         h.press("fiscal-issuer-prepare");
         h.settle();
       },
       issuerText("fiscal_setup.issuer_missing"), true, false, false, std::nullopt, nullptr},
      {"only confirmed changes show the latest",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         w.ready();
         completedChange(w, h, 1);
         completedChange(w, h, 2);
         // A new coordinator over the same journal, followed by an inspection: what is shown now
         // was read from the stored rows and is not left over from the runs above.
         h.controller->setOperations(w.coordinator());
         h.run(h.controller->inspect());
         EXPECT_EQ(h.controller->state().transition->generation(), w.generations.back());
         EXPECT_EQ(h.textOf("fiscal-issuer-target"), QStringLiteral("C87654321 → C87654322"));
       },
       std::nullopt, true, false, false, issuerText("fiscal_setup.issuer_confirmed"), nullptr},
      {"a busy setup holds the actions",
       [](IssuerPanelWorld& w, IssuerPanelHost& h) {
         w.ready();
         preparedChange(w, h, 1);
         h.setupBusy = true;
         // The flag is a plain field that signals nothing, so the panel has to be told to draw
         // itself again.
         h.panel->render();
         h.press("fiscal-issuer-prepare");
         // The click fell on a disabled button; a run that had started would show as busy here.
         EXPECT_FALSE(h.controller->state().busy);
       },
       std::nullopt, false, true, false, issuerText("fiscal_setup.issuer_pending"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world and host for each case, so rows, scripted answers and generations do not carry
    // over.
    IssuerPanelWorld world;
    IssuerPanelHost host(world.coordinator());
    c.act(world, host);
    host.fit();
    EXPECT_EQ(host.shows("fiscal-issuer-error"), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(host.textOf("fiscal-issuer-error"), *c.error);
    }
    EXPECT_EQ(host.enabled("fiscal-issuer-prepare"), c.prepareEnabled);
    EXPECT_EQ(host.shows("fiscal-issuer-recover"), c.recoverShown);
    EXPECT_EQ(host.enabled("fiscal-issuer-recover"), c.recoverEnabled);
    EXPECT_EQ(host.shows("fiscal-issuer-outcome"), c.outcome.has_value());
    if (c.outcome) {
      EXPECT_EQ(host.textOf("fiscal-issuer-outcome"), *c.outcome);
    }
    EXPECT_FALSE(host.shows("fiscal-issuer-progress"));
    if (c.screenshot) {
      EXPECT_TRUE(saveWidgetScreenshot(*host.host, c.screenshot));
    }
  }
}

TEST(IssuerTransitionController, RunsOneCommandAndChangesTheRevisionOnlyOnAHandover) {
  {
    SCOPED_TRACE("a double press");
    IssuerPanelWorld world;
    world.ready();
    world.ownerConfirms(1);
    IssuerPanelHost host(world.coordinator());
    // press() returns while the run still waits for the service, which lets the busy state be
    // examined before settle().
    host.press("fiscal-issuer-prepare");
    EXPECT_TRUE(host.controller->state().busy);
    EXPECT_TRUE(host.shows("fiscal-issuer-progress"));
    EXPECT_FALSE(host.enabled("fiscal-issuer-prepare"));
    host.fit();
    EXPECT_TRUE(saveWidgetScreenshot(*host.host, "fiscal_issuer_panel_busy"));
    host.press("fiscal-issuer-prepare");
    host.settle();
    // The second press added nothing: the service was asked once and one row was written.
    EXPECT_EQ(world.transitionReads(), 1);
    EXPECT_EQ(world.ids.count("pos_local_queue_items"), 1);
  }
  {
    SCOPED_TRACE("recover with nothing shown, or nothing prepared");
    IssuerPanelWorld world;
    world.ready();
    IssuerPanelHost host(world.coordinator());
    // With no transition in the state there is nothing to recover, and the call ends without
    // inventing one.
    host.run(host.controller->recoverRegistration());
    EXPECT_FALSE(host.controller->state().transition);
    // A change recorded before its native generation was known, so there is no generation whose
    // registration could be fetched.
    world.recordRow(1, false);
    host.run(host.controller->inspect());
    ASSERT_TRUE(host.controller->state().transition);
    EXPECT_FALSE(host.shows("fiscal-issuer-generation"));
    // Kept to show that recovering leaves the row as it was. Together with the two checks after
    // it: no new native identity is asked for and the revision stays at 0.
    const QString payload = host.controller->state().transition->payload();
    host.run(host.controller->recoverRegistration());
    EXPECT_EQ(host.controller->state().transition->payload(), payload);
    EXPECT_EQ(world.ids.native.callsOf(FiscalIdentityMethod::prepareIssuerIdentity).size(), 0u);
    EXPECT_EQ(host.revision.value(), 0);
  }
  {
    SCOPED_TRACE("inspect and prepare never change the revision");
    IssuerPanelWorld world;
    world.ready();
    IssuerPanelHost host(world.coordinator());
    // The handover brings both counters to one; the inspection and the prepare that follow must
    // leave them there.
    completedChange(world, host, 1);
    EXPECT_EQ(host.revision.value(), 1);
    host.run(host.controller->inspect());
    EXPECT_TRUE(host.controller->state().transition->confirmed());
    host.run(host.controller->prepare());
    EXPECT_EQ(host.revision.value(), 1);
    EXPECT_EQ(host.setupInspections, 1);
  }
  {
    SCOPED_TRACE("a rebuild drops the run under way");
    IssuerPanelWorld world;
    world.ready();
    world.ownerConfirms(1);
    IssuerPanelHost host(world.coordinator());
    world.service.scriptFault("GET",
                              QStringLiteral("/v2/pos/fiscal-installations/") +
                                  kRootInstallationNo + QStringLiteral("/issuer-transition"),
                              PosDoubleFault::hold());
    host.press("fiscal-issuer-prepare");
    // Waits until the request has reached the double, so that the rebuild falls in the middle of
    // the run and not before it.
    EXPECT_TRUE(pos::test::waitUntil([&] { return world.service.heldCount() == 1; }, 5000));
    host.controller->setOperations(world.coordinator());
    // The rebuild frees the controller at once, although the old run's request is still being
    // held.
    EXPECT_FALSE(host.controller->state().busy);
    world.service.releaseHeld();
    // The dropped run still finishes its steps; the state it would have shown is not set.
    EXPECT_TRUE(
        pos::test::waitUntil([&] { return world.ids.count("pos_local_queue_items") == 1; }, 5000));
    // Gives the dropped run time to report. A late report would set the transition or a failure,
    // and the two checks after the wait would see it.
    QTest::qWait(200);
    EXPECT_FALSE(host.controller->state().transition);
    EXPECT_FALSE(host.controller->state().failure);
  }
}

// Each case first prepares and registers a change under good conditions and then breaks one of
// them. What must remain is the prepared row with its generation and without a receipt.
TEST(IssuerTransitionController, AChangedSessionStopsTheStepsAndKeepsWhatWasCommitted) {
  struct Case {
    const char* name;
    // Changes the session while the registration is fetched; none: the coordinator is rebuilt
    // over another client before the steps start.
    pos::test::TestFunction<void(IssuerPanelWorld&)> between;
    // This field and `staff` count when `between` is empty: they choose the client that the
    // rebuilt coordinator gets.
    std::optional<QString> terminal;
    bool staff = true;
  };
  const Case cases[] = {
      {"the staff session ends", [](IssuerPanelWorld& w) { w.sessionHolds = false; }, std::nullopt},
      {"the client speaks for another terminal", nullptr, QStringLiteral("8")},
      {"the client has no staff token", nullptr, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IssuerPanelWorld world;
    world.ready();
    IssuerPanelHost host(world.coordinator());
    preparedChange(world, host, 1);
    const QString generation = world.generations.front();
    world.ownerRegisters(1, generation);
    if (c.between) {
      // The answer is held back until the session has ended, so the step after the fetch is the
      // one that has to notice it, before the receipt is saved.
      world.service.scriptFault(
          "GET", QStringLiteral("/v2/pos/android-fiscal-installations/") + generation,
          PosDoubleFault::hold());
      host.press("fiscal-issuer-recover");
      EXPECT_TRUE(pos::test::waitUntil([&] { return world.service.heldCount() == 1; }, 5000));
      c.between(world);
      world.service.releaseHeld();
      host.settle();
    } else {
      // Cleared before the coordinator is rebuilt, because its client takes the staff token when
      // it is made.
      if (!c.staff) world.staffToken.clear();
      host.controller->setOperations(world.coordinator(c.terminal));
      host.run(host.controller->inspect());
      // The inspection has to fail by itself; the prepare after it would otherwise cover up what
      // the inspection reported.
      EXPECT_EQ(host.controller->state().failure, Failure::unavailable);
      host.run(host.controller->prepare());
    }
    EXPECT_EQ(host.controller->state().failure, Failure::unavailable);
    EXPECT_EQ(host.textOf("fiscal-issuer-error"), issuerText("fiscal_setup.issuer_failed"));
    const auto kept = awaitTask(world.ids.journal->history(*world.pairing));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().generation(), generation);
    // The owner's registration was there to be fetched, so the missing receipt shows that the
    // steps stopped and not that there was nothing to find.
    EXPECT_FALSE(kept.front().receipt());
  }
}

TEST(IssuerTransitionController, AFailedInspectionAfterTheHandoverLogsItsKindNotItsText) {
  IssuerPanelWorld world;
  world.ready();
  IssuerPanelHost host(world.coordinator());
  // The inspection follows the handover, so its failure must not undo the change: completedChange
  // still expects no failure, and the transition below is confirmed.
  host.setupInspectionFails = true;
  IssuerLogCapture log;
  completedChange(world, host, 1);
  EXPECT_EQ(host.setupInspections, 1);
  EXPECT_TRUE(host.controller->state().transition->confirmed());
  const QString line = log.lines.join(u'\n');
  // The log names the exception's type. Its text, which carries words from the service, must stay
  // out, and the search for "4111" below tests just that.
  EXPECT_TRUE(line.contains(QStringLiteral(
      "Fiscal setup inspection after the issuer handover failed (pos::PosApiException)")))
      << line.toStdString();
  EXPECT_FALSE(line.contains(QStringLiteral("4111"))) << line.toStdString();
}

TEST(IssuerTransitionPanel, WithoutOperationsOrANativeCoreItShowsNothingOrItsFailure) {
  {
    SCOPED_TRACE("no operations");
    IssuerPanelWorld world;
    IssuerPanelHost host(nullptr);
    host.fit();
    EXPECT_FALSE(host.shows("fiscal-issuer-title"));
    EXPECT_FALSE(host.shows("fiscal-issuer-prepare"));
    // The reverse of the host above: operations exist, but the panel has no controller and so
    // shows nothing either.
    IssuerPanelHost bare(world.coordinator(), QStringLiteral("en"), false);
    EXPECT_FALSE(bare.shows("fiscal-issuer-title"));
  }
  {
    SCOPED_TRACE("the desktop stores");
    IssuerPanelWorld world;
    // Here the identities and the journal both come from the desktop repository. Inspecting and
    // preparing each end in the general failure, and the prepare button stays enabled.
    const auto desktop = createAndroidFiscalIdentityRepository(world.ids.database);
    auto coordinator = std::make_shared<FiscalIssuerTransitionCoordinator>(
        world.client(), *world.pairing, desktop, [] { return true; }, desktop->issuerBindings());
    IssuerPanelHost host(coordinator);
    host.run(host.controller->inspect());
    EXPECT_EQ(host.textOf("fiscal-issuer-error"), issuerText("fiscal_setup.issuer_failed"));
    host.run(host.controller->prepare());
    EXPECT_EQ(host.textOf("fiscal-issuer-error"), issuerText("fiscal_setup.issuer_failed"));
    EXPECT_TRUE(host.enabled("fiscal-issuer-prepare"));
  }
}

TEST(IssuerTransitionPanel, SpeaksTheDialogsLanguage) {
  // Pins the English wording in full, so a change to this notice has to be made here as well.
  EXPECT_EQ(posT("en", "fiscal_setup.issuer_boundary"),
            QStringLiteral("First close and synchronize the previous issuer’s business. The owner "
                           "must confirm the change in the merchant account. This step retains "
                           "old records and does not activate or authorize the new installation."));

  IssuerPanelWorld world;
  world.ready();
  // One confirmation serves all three languages: the first pass prepares the change, and the next
  // two find the same open change in the journal and show it as pending again.
  world.ownerConfirms(1);
  for (const char* language : {"es", "zh-CN", "zh-TW"}) {
    SCOPED_TRACE(language);
    IssuerPanelHost host(world.coordinator(), QString::fromLatin1(language));
    host.run(host.controller->prepare());
    host.fit();
    EXPECT_EQ(host.textOf("fiscal-issuer-outcome"), posT(language, "fiscal_setup.issuer_pending"));
    EXPECT_EQ(host.textOf("fiscal-issuer-copy"), posT(language, "fiscal_setup.issuer_copy"));
    EXPECT_TRUE(saveWidgetScreenshot(*host.host, QStringLiteral("fiscal_issuer_panel_prepared_") +
                                                     QString::fromLatin1(language)));
  }
}

TEST(IssuerTransitionRevision, IsTheProcesssOneCounterAndTellsEachRaise) {
  FiscalIssuerBindingRevision& revision = fiscalIssuerBindingRevision();
  EXPECT_EQ(&revision, &fiscalIssuerBindingRevision());
  int told = 0;
  const QMetaObject::Connection watch =
      QObject::connect(&revision, &FiscalIssuerBindingRevision::changed, [&told] { ++told; });
  // The counter belongs to the whole process and may have been raised already, so the checks count
  // from this value and not from zero.
  const int start = revision.value();
  // markChanged returns the value from before its raise: starting at 5, the two calls return 5 and
  // 6 and the counter ends at 7.
  EXPECT_EQ(revision.markChanged(), start);
  EXPECT_EQ(revision.markChanged(), start + 1);
  EXPECT_EQ(revision.value(), start + 2);
  EXPECT_EQ(told, 2);
  // The counter outlives this test while the slot refers to the local `told`, so the connection
  // has to end here.
  QObject::disconnect(watch);
}

TEST(IssuerTransitionOperations, AreTheSetupServicesOwnJournalOrNone) {
  IssuerPanelWorld world;
  // Builds the same service each time and varies the identity repository alone, so the different
  // answers below come from the repository.
  const auto service = [&](std::shared_ptr<LocalFiscalIdentityRepository> identities) {
    return std::make_shared<FiscalSetupService>(
        world.client(), *world.pairing, QStringLiteral("S001"), std::move(identities),
        [] { return true; }, unusedSetupCoordinator, unusedSetupCoordinator, unusedPrinterRefresh,
        unusedPrintingCheck);
  };
  EXPECT_NE(fiscalIssuerTransitionOperationsFor(service(world.ids.identities)), nullptr);
  // A service over the plain repository gives no operations, and neither does the absence of a
  // service; both come back as null and not as an exception.
  EXPECT_EQ(fiscalIssuerTransitionOperationsFor(service(world.ids.plain)), nullptr);
  EXPECT_EQ(fiscalIssuerTransitionOperationsFor(nullptr), nullptr);
  // The journal belongs to `identities`, not to the plain repository passed with it, and the
  // constructor refuses the mismatched pair at once.
  EXPECT_EQ(raised([&] {
              FiscalIssuerTransitionCoordinator(
                  world.client(), *world.pairing, world.ids.plain, [] { return true; },
                  world.ids.journal);
            }),
            QStringLiteral("PosArgumentError: Issuer transition requires the owning binding "
                           "reader"));
}

// The setup operations of the dialog: one real setup service over the world.
class IssuerSetupSource : public FiscalSetupOperationsProvider {
 public:
  // The setup controller, the dialog and the panel are all given this one source, so they work on
  // the same setup service.
  std::shared_ptr<FiscalSetupOperations> read() const override { return operations; }
  std::shared_ptr<FiscalSetupOperations> operations;
};

// The session check refers to the world, so the world has to outlive the service.
std::shared_ptr<FiscalSetupOperations> issuerSetupServiceOver(IssuerPanelWorld& world) {
  return std::make_shared<FiscalSetupService>(
      world.client(), *world.pairing, QStringLiteral("S001"), world.ids.identities,
      [&world] { return world.sessionHolds; }, unusedSetupCoordinator, unusedSetupCoordinator,
      unusedPrinterRefresh, unusedPrintingCheck);
}

TEST(IssuerTransitionInTheSetupDialog, ThePanelInTheSlotCarriesAWholeChange) {
  for (const char* language : {"en", "zh-TW"}) {
    SCOPED_TRACE(language);
    IssuerPanelWorld world;
    world.ready();
    world.ownerConfirms(1);
    IssuerSetupSource source;
    source.operations = issuerSetupServiceOver(world);
    // The test's own counter, so the single handover can be checked as a plain 1 below.
    FiscalIssuerBindingRevision revision;
    QWidget host;
    host.resize(1024, 768);
    applyPOSTheme(&host, buildPOSTheme(QStringLiteral("classic_blue")));
    host.show();
    FiscalSetupController setup(&source);
    auto* dialog = new FiscalSetupDialog(&host, &setup, &source,
                                         posLocaleFromCode(QString::fromLatin1(language)));
    FiscalIssuerTransitionPanel* panel =
        attachFiscalIssuerTransitionPanel(dialog, &setup, &source, &revision);
    FiscalIssuerTransitionController* issuer = panel->controller();
    const auto settled = [&] {
      // The first wait lets a run begin that was merely queued; without it both controllers could
      // still look idle. Both are then awaited, because the handover makes the setup inspect
      // again.
      QTest::qWait(20);
      EXPECT_TRUE(pos::test::waitUntil([&] { return !setup.state().busy && !issuer->state().busy; },
                                       15000));
      QTest::qWait(30);
    };
    const auto press = [&](const char* name) {
      auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
      // A failed assertion leaves this lambda alone and not the test.
      ASSERT_NE(button, nullptr) << name;
      QTest::mouseClick(button, Qt::LeftButton);
      settled();
    };
    const auto shot = [&](const char* state) {
      EXPECT_TRUE(saveWidgetScreenshot(
          host, QStringLiteral("fiscal_setup_issuer_%1_%2").arg(state, language), {dialog}));
    };
    dialog->open();
    settled();
    // The dialog's opening inspected the panel too; nothing is recorded yet.
    EXPECT_EQ(panel->parentWidget()->objectName(), "fiscal-issuer-transition-slot");
    EXPECT_FALSE(issuer->state().transition);
    EXPECT_FALSE(issuer->state().failure);
    shot("none");

    press("fiscal-issuer-prepare");
    ASSERT_TRUE(issuer->state().transition);
    const QString generation = *issuer->state().transition->generation();
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("fiscal-issuer-outcome"))->text(),
              posT(language, "fiscal_setup.issuer_pending"));
    shot("prepared");

    // The owner has not registered yet: the longest state the panel shows.
    press("fiscal-issuer-recover");
    EXPECT_EQ(issuer->state().failure, FiscalIssuerTransitionFailure::missing);
    shot("missing");

    world.ownerRegisters(1, generation);
    // The same button as before, now with the registration in place: the new run clears the
    // "missing" failure and confirms the change.
    press("fiscal-issuer-recover");
    EXPECT_FALSE(issuer->state().failure);
    EXPECT_TRUE(issuer->state().transition->confirmed());
    EXPECT_EQ(revision.value(), 1);
    EXPECT_EQ(world.boundScopeKey(), scopeKeyOf(world.boundDocument(1, generation)));
    shot("confirmed");
    // Deleted by hand because of the order of the locals: `host`, its parent, is destroyed after
    // `setup`, which is declared later, and the dialog holds a pointer to that controller.
    delete dialog;
  }
}

}  // namespace
}  // namespace pos::test
