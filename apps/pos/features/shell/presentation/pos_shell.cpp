/*
 * Draws the frame around the modules: logout banner, top navigation, the current module's page,
 * and the side panel, notice shelf and snack bars above it. Controllers own the state; their
 * change signals lead to render, which derives one frame from all of them and brings the widgets
 * in line with it. User actions go the other way, into the controllers, and come back as a new
 * render. Differences from the previous render start follow-up work, put off until the event loop
 * runs again. Callbacks and coroutines that may outlast the shell hold guarded pointers and test
 * them before use.
 */
#include "apps/pos/features/shell/presentation/pos_shell.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_logout_status_banner.h"
#include "apps/pos/features/shell/application/device_status_controller.h"
#include "apps/pos/features/shell/presentation/pos_lock_dialog.h"
#include "apps/pos/features/shell/presentation/pos_top_navigation.h"
#include "apps/pos/features/shell/presentation/realtime_notice_shelf.h"
#include "apps/pos/features/shell/presentation/shift_badge.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_app_lifecycle.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

namespace {

// Work started from a notification or a click: nothing may leave it.
QCoro::Task<> swallow(QCoro::Task<> task) {
  // A QCoro task starts at once and runs on when its handle is dropped, so callers may ignore the
  // returned task. The catch is needed because nobody awaits it to receive an error.
  try {
    co_await task;
  } catch (...) {
  }
}

// The code is taken by value, since the coroutine needs its own copy while it is suspended and the
// caller's string may be gone.
QCoro::Task<> applyLanguage(QPointer<PosShellLanguage> cashier, QString langCode) {
  try {
    if (cashier) co_await cashier->setLanguage(std::move(langCode));
  } catch (...) {
    // The language applies for this run even when its preference could not be written.
  }
}

}  // namespace

PosShell::PosShell(PosShellOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      neighbours_(options_.neighbours),
      bannerSlot_(new QWidget(this)),
      area_(new QWidget(this)),
      pages_(new QStackedLayout(area_)),
      snackBars_(nullptr),
      lifecycle_(new PosAppLifecycleWatcher(this)) {
  // These four are used without a check from here on. The device status and the neighbours are
  // optional and tested at each use.
  if (!options_.session || !options_.cashier || !options_.modules || !options_.sidebar)
    throw PosArgumentError(QStringLiteral("The shell needs its session, cashier and selections"));
  setObjectName("pos-shell");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(CashierSkinTheme::of(parent).canvas));
  setPalette(palette);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bannerSlot_->setObjectName("shell-banner-slot");
  auto* bannerLayout = new QVBoxLayout(bannerSlot_);
  bannerLayout->setContentsMargins(0, 0, 0, 0);
  // The order in the column matters: the banner slot is at 0 and the module area follows, which is
  // why rebuildNavigation can insert the bar at index 1.
  column->addWidget(bannerSlot_);
  area_->setObjectName("shell-module-area");
  pages_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(area_, 1);
  snackBars_ = new PosSnackBarMessenger(area_);

  // The first change sets the flag and starts the timer; later ones before it fires are absorbed,
  // so five signals in a row cost one render. The flag is cleared before render runs, so a change
  // made during that render queues another instead of being lost.
  const auto queueRender = [this] {
    if (renderQueued_) return;
    renderQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      renderQueued_ = false;
      render();
    });
  };
  // The frame follows every change of what it shows at once; a burst of changes of the
  // neighbours is drawn once.
  connect(options_.session, &PosSessionController::changed, this, &PosShell::render);
  connect(options_.cashier, &PosShellLanguage::changed, this, &PosShell::render);
  connect(options_.modules, &ShellModuleController::changed, this, &PosShell::render);
  connect(options_.sidebar, &MessageSidebarController::changed, this, &PosShell::render);
  if (options_.deviceStatus)
    connect(options_.deviceStatus, &DeviceStatusController::changed, this, queueRender);
  if (neighbours_.realtime)
    connect(neighbours_.realtime, &PosShellRealtime::changed, this, &PosShell::render);
  if (neighbours_.transferSummary)
    connect(neighbours_.transferSummary, &PosShellTransferSummary::changed, this,
            &PosShell::render);
  if (neighbours_.shift) connect(neighbours_.shift, &PosShellShift::changed, this, queueRender);
  connect(lifecycle_, &PosAppLifecycleWatcher::resumed, this, &PosShell::resumed);
  // These defaults must be in place before the first render, which already calls the overlay
  // factories through placeOverlays.
  if (neighbours_.notices) {
    // The notice surfaces over the realtime controller, unless the caller brings its own.
    if (!options_.overlays.noticeShelf) {
      options_.overlays.noticeShelf = [this](QWidget* area) -> QWidget* {
        return new PosRealtimeNoticeShelf(noticeContext(), area);
      };
    }
    if (!options_.overlays.sidePanel) {
      options_.overlays.sidePanel = [this](QWidget* area, std::function<void()> close) -> QWidget* {
        return new PosRealtimeMessageSidePanel(noticeContext(), std::move(close), area);
      };
    }
  }
  if (options_.overlays.printerNotices) options_.overlays.printerNotices(*this, *snackBars_);
  render();
}

PosShell::~PosShell() = default;

// Returns the slot that wraps the module's page, not the page itself; null until the module has
// been shown once.
QWidget* PosShell::modulePage(ShellModule module) const {
  const auto it = pageSlots_.find(module);
  return it == pageSlots_.end() ? nullptr : it->second;
}

QWidget* PosShell::currentPage() const { return pages_->currentWidget(); }

// Runs for the first bar and whenever the phone layout starts or ends, because a bar's layout is
// set at construction. The old bar is hidden at once, as deleteLater removes it only later and two
// bars would show until then. The badge was handed to the old bar, so its pointer is dropped too.
void PosShell::rebuildNavigation(bool phone) {
  if (nav_) {
    layout()->removeWidget(nav_);
    nav_->hide();
    nav_->deleteLater();
    nav_ = nullptr;
    shiftBadge_ = nullptr;
  }
  PosTopNavigationActions actions;
  actions.chooseLanguage = [this](QString code) { chooseLanguage(code); };
  actions.lock = [this] { confirmLock(); };
  actions.toggleSidePanel = [this] { options_.sidebar->toggle(); };
  actions.selectModule = [this](ShellModule module) { selectModule(module); };
  actions.openDrawer = [this] { openCashDrawer(); };
  actions.openSettings = [this] {
    if (neighbours_.openSettings) neighbours_.openSettings(window(), false);
  };
  if (!phone && neighbours_.shift) {
    shiftBadge_ =
        new PosShiftBadge(neighbours_.shift, [this] { selectModule(ShellModule::profile); });
  }
  QWidget* printer = nullptr;
  if (options_.overlays.printerIndicator)
    printer = options_.overlays.printerIndicator(phone, nullptr);
  nav_ = new PosTopNavigation(phone, std::move(actions), shiftBadge_, printer, this);
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, nav_);
}

// The order holds the steps together: the frame decides whether the bar is rebuilt, the bar must
// exist before it gets its model, and the page is shown before the overlays are raised over it.
void PosShell::render() {
  const PosSessionState& session = options_.session->state();
  const QString lang = options_.cashier->langCode();
  PosShellFrameInputs inputs;
  // Points at the controller's own state, so the inputs serve only this call and must not be kept.
  inputs.session = &session;
  inputs.langCode = lang;
  inputs.deviceClass = options_.deviceClass
                           ? options_.deviceClass(this)
                           : POSDeviceCapabilities::fromContext(this).deviceClass();
  inputs.selected = options_.modules->state();
  if (neighbours_.realtime) inputs.realtime = neighbours_.realtime->state();
  if (neighbours_.transferSummary) inputs.transferSummary = neighbours_.transferSummary->state();
  const PosShellFrame frame = derivePosShellFrame(inputs);

  // The banner takes its language at construction, so a change of language replaces it.
  if (!banner_ || lang != langCode_) {
    if (banner_) banner_->deleteLater();
    banner_ = new POSLogoutStatusBanner(options_.session, lang, bannerSlot_);
    bannerSlot_->layout()->addWidget(banner_);
  }
  langCode_ = lang;
  if (!nav_ || nav_->phone() != frame.phone) rebuildNavigation(frame.phone);
  if (shiftBadge_) {
    shiftBadge_->setVisible(frame.authenticated);
    shiftBadge_->setLanguage(lang);
    shiftBadge_->refresh();
  }

  PosTopNavigationModel model;
  model.phone = frame.phone;
  model.effectiveModule = frame.effectiveModule;
  model.visibleModules = frame.visibleModules;
  model.sidePanelOpen = options_.sidebar->isOpen();
  model.title = frame.title;
  model.subtitle = frame.subtitle;
  model.langCode = lang;
  if (options_.deviceStatus) model.deviceStatus = options_.deviceStatus->state();
  model.realtimeConnected = inputs.realtime.connected;
  model.messageCount = frame.messageCount;
  model.pendingReviewCount = frame.pendingReviewCount;
  // The drawer button shows only with both a shift and an approval, the two things runDrawer
  // cannot work without.
  model.drawerVisible =
      frame.authenticated && neighbours_.shift && static_cast<bool>(neighbours_.managerApproval);
  model.settingsVisible = static_cast<bool>(neighbours_.openSettings);
  nav_->setModel(model);

  showPage(frame.effectiveModule);
  // Read before rendered_ is set. The first render has no earlier state to compare with, so it
  // only records: a connection that is already up at the start does not count as a new one.
  const bool firstRender = !rendered_;
  // Stored before placeOverlays, which reads the phone flag from frame_, and before rendered_
  // allows resizeEvent to compare with it.
  frame_ = frame;
  rendered_ = true;
  placeOverlays();
  // Noted before reacting, so that a render nested in a reaction sees no change again.
  const PosShellRealtimeState previousRealtime = lastRealtime_;
  const bool previousReachable = lastTransfersReachable_;
  lastRealtime_ = inputs.realtime;
  lastTransfersReachable_ = frame.transfersReachable;
  if (!firstRender) reactToChanges(frame, previousRealtime, previousReachable);
}

// Acts on transitions, not on states: connected now and before does nothing, connected now but not
// before checks the shift. Each reaction waits for a zero timer, so the render in progress is
// finished before a controller changes again and calls for the next one.
void PosShell::reactToChanges(const PosShellFrame& frame,
                              const PosShellRealtimeState& previousRealtime,
                              bool previousReachable) {
  QPointer<PosShell> self(this);
  const PosShellRealtimeState& realtime = lastRealtime_;
  if (realtime.connected && !previousRealtime.connected) {
    QTimer::singleShot(0, this, [self] {
      if (self) self->refreshUnverifiedShift();
    });
  }
  // Leaves the transfer module when it stops being reachable while selected. The timer tests the
  // selection again, because the cashier may have gone elsewhere in the meantime and must not be
  // pulled away.
  if (previousReachable && !frame.transfersReachable &&
      options_.modules->state() == ShellModule::manualTransfer) {
    QPointer<ShellModuleController> modules(options_.modules);
    QTimer::singleShot(0, this, [modules] {
      if (modules && modules->state() == ShellModule::manualTransfer)
        modules->select(ShellModule::cashier);
    });
  }
  // Any difference counts, not only a rise, and several ticks between two renders lead to one
  // refresh.
  if (realtime.refreshTick != previousRealtime.refreshTick) {
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->refreshProfileIfStale();
      if (self->neighbours_.transferSummary) self->neighbours_.transferSummary->refresh();
    });
  }
}

// A page is built at its first visit and kept, so switching back finds it as it was left. If the
// factory gives no page, the empty slot is kept too and the factory is not asked again for that
// module.
void PosShell::showPage(ShellModule module) {
  QWidget* slot = modulePage(module);
  if (!slot) {
    slot = new QWidget(area_);
    slot->setObjectName("shell-page-" + shellModuleName(module));
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    if (options_.modulePage) {
      PosShellPageContext context;
      // The page's callback holds a guarded pointer, so calling it after the shell is gone does
      // nothing.
      QPointer<PosShell> self(this);
      context.selectModule = [self](ShellModule next) {
        if (self) self->selectModule(next);
      };
      if (QWidget* page = options_.modulePage(module, context)) layout->addWidget(page);
    }
    pageSlots_[module] = slot;
    pages_->addWidget(slot);
  }
  if (pages_->currentWidget() != slot) pages_->setCurrentWidget(slot);
}

// Brings the overlays in line with the sidebar and the area's size, and can be called at any time
// after the first frame. The side panel lives only while the sidebar is open; the shelf is made
// once and then only moved and hidden. Neither is in a layout, so each change of size has to come
// through here.
void PosShell::placeOverlays() {
  const bool phone = frame_.phone;
  const bool open = options_.sidebar->isOpen();
  if (open && !sidePanel_ && options_.overlays.sidePanel) {
    QPointer<MessageSidebarController> sidebar(options_.sidebar);
    sidePanel_ = options_.overlays.sidePanel(area_, [sidebar] {
      if (sidebar) sidebar->close();
    });
    if (sidePanel_) sidePanel_->setParent(area_);
  }
  if (!open && sidePanel_) {
    sidePanel_->deleteLater();
    sidePanel_ = nullptr;
  }
  if (!shelf_ && options_.overlays.noticeShelf) {
    shelf_ = options_.overlays.noticeShelf(area_);
    if (shelf_) {
      shelf_->setParent(area_);
      // The shelf grows and shrinks with its cards.
      shelf_->installEventFilter(this);
    }
  }
  const int width = area_->width();
  const int height = area_->height();
  if (sidePanel_) {
    // In an area 1280 wide the panel is 380 wide from 890 to 1270. On a phone it fills the width
    // except 10 at each side: 340 of 360.
    const int panelWidth = phone ? width - 20 : 380;
    sidePanel_->setGeometry(width - 10 - panelWidth, 10, panelWidth, qMax(0, height - 20));
    sidePanel_->show();
    sidePanel_->raise();
  }
  if (shelf_) {
    const bool popups = !neighbours_.realtime || neighbours_.realtime->state().popupEnabled;
    // With the 380 panel open, 404 is its 380, its margin of 10 and a gap of 14. In an area 1280
    // wide the shelf then runs from 516 to 876, just left of the panel at 890.
    const int right = sidePanel_ ? 404 : 14;
    // The shelf is as tall as its cards ask for, but leaves 14 above and below. In a very low area
    // the limit is 0, not negative, and the shelf is hidden.
    const int shelfHeight = qMin(shelf_->sizeHint().height(), qMax(0, height - 28));
    shelf_->setGeometry(width - right - 360, 14, 360, shelfHeight);
    shelf_->setVisible(popups && shelfHeight > 0);
    shelf_->raise();
  }
  // Raised last, so messages lie above the shelf, which lies above the side panel.
  snackBars_->raise();
}

// Moving or showing the shelf can make it ask for layout again. The flag stops such a request from
// entering placeOverlays a second time while the first call is still placing.
bool PosShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == shelf_ && event->type() == QEvent::LayoutRequest && !placing_) {
    placing_ = true;
    placeOverlays();
    placing_ = false;
  }
  return QWidget::eventFilter(watched, event);
}

// Notice surfaces may call back late, so the callbacks here check guarded pointers. The language
// is handed over as a function and not as a text, so each call gives the current one.
PosNoticeSurfaceContext PosShell::noticeContext() {
  PosNoticeSurfaceContext context;
  context.notices = neighbours_.notices;
  context.session = options_.session;
  QPointer<PosShellLanguage> cashier(options_.cashier);
  context.langCode = [cashier] { return cashier ? cashier->langCode() : QString(); };
  context.now = options_.now;
  QPointer<PosSnackBarMessenger> snackBars(snackBars_);
  context.showMessage = [snackBars](QString text) {
    if (snackBars) snackBars->showMessage(PosSnackBarMessage::plain(std::move(text)));
  };
  context.dialogParent = this;
  context.openSettlement = neighbours_.openSettlement;
  context.openTransferReview = neighbours_.openTransferReview;
  context.transferSummary = neighbours_.transferSummary;
  QPointer<PosShell> self(this);
  // Selects directly, without the closing of the side panel that selectModule does.
  context.showTransferModule = [self] {
    if (self) self->options_.modules->select(ShellModule::manualTransfer);
  };
  return context;
}

// Before the first render there is no frame to compare with. Afterwards only crossing the border
// between phone and larger layouts needs a full render; any other size just moves the overlays.
void PosShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!rendered_) return;
  const POSDeviceClass deviceClass = options_.deviceClass
                                         ? options_.deviceClass(this)
                                         : POSDeviceCapabilities::fromContext(this).deviceClass();
  if ((deviceClass == POSDeviceClass::phone) != frame_.phone)
    render();
  else
    placeOverlays();
}

void PosShell::selectModule(ShellModule module) {
  // Choosing a module closes the side panel first.
  options_.sidebar->close();
  options_.modules->select(module);
}

void PosShell::chooseLanguage(const QString& langCode) {
  applyLanguage(QPointer<PosShellLanguage>(options_.cashier), langCode);
}

// Needs a signed-in session, a shift and a state that asks for a refresh; otherwise it does
// nothing, so callers may call it freely.
void PosShell::refreshUnverifiedShift() {
  if (options_.session->state().phase != PosSessionPhase::authenticated) return;
  if (!neighbours_.shift || !neighbours_.shift->state().needsRefresh()) return;
  swallow(neighbours_.shift->refreshIfUnverified());
}

void PosShell::refreshProfileIfStale() {
  if (options_.refreshProfileIfStale) swallow(options_.refreshProfileIfStale());
}

// State may have gone stale while the app was in the background, so everything that can be
// refreshed is asked once; absent neighbours are skipped.
void PosShell::resumed() {
  refreshUnverifiedShift();
  refreshProfileIfStale();
  if (neighbours_.refreshDiscountPolicy) neighbours_.refreshDiscountPolicy();
  if (neighbours_.transferSummary) neighbours_.transferSummary->refresh();
  if (neighbours_.refreshPrinterHealth) neighbours_.refreshPrinterHealth();
}

// open returns at once, so signing out hangs on the accepted signal. The session is guarded
// because it may be gone by the time the cashier answers.
void PosShell::confirmLock() {
  const QString lang = options_.cashier->langCode();
  PosStyledDialog* dialog = createPosLockDialog(window(), lang);
  QPointer<PosSessionController> session(options_.session);
  connect(dialog, &QDialog::accepted, dialog, [session] {
    if (session) session->signOut();
  });
  dialog->open();
}

// A second tap while an approval or an opening is still running is ignored.
void PosShell::openCashDrawer() {
  if (drawerRunning_) return;
  runDrawer(QPointer<PosShell>(this));
}

// The shell can be destroyed at either co_await, so self is tested after each one before any
// member is touched. Shift, approval and language are copied first and stay the same for the whole
// run.
QCoro::Task<> PosShell::runDrawer(QPointer<PosShell> self) {
  if (!self) co_return;
  const QPointer<PosShellShift> shift = self->neighbours_.shift;
  const PosManagerApproval approval = self->neighbours_.managerApproval;
  if (!shift || !approval) co_return;
  const QString lang = self->langCode_;
  // An id of 0 stands for no open shift. This returns before drawerRunning_ is set, so there is
  // nothing to reset.
  if (shift->state().shiftId == 0) {
    self->snackBars_->showMessage(
        PosSnackBarMessage::plain(posT(lang, "settlement.open_shift_required")));
    co_return;
  }
  self->drawerRunning_ = true;
  try {
    PosManagerApprovalRequest request;
    request.approvalType = QStringLiteral("cash_drawer_open");
    request.targetType = QStringLiteral("cash_drawer");
    request.targetId = QString::number(self->options_.session->state().terminalId);
    request.title =
        posAdhocTextForLang(lang, "Open cash drawer", "Abrir cajón", QStringLiteral("无单开钱箱"));
    request.reason =
        posAdhocTextForLang(lang, "Manual POS cash drawer open", "Apertura manual del cajón",
                            QStringLiteral("收银台手动开钱箱"));
    QWidget* context = self->window();
    const std::optional<QString> token = co_await approval(context, request);
    // No token or an empty one means no approval: the drawer stays shut and no message is shown.
    // This path leaves early, so it has to clear the flag itself or the button would stay dead.
    if (!self || !shift || !token || token->isEmpty()) {
      if (self) self->drawerRunning_ = false;
      co_return;
    }
    const std::optional<QString> failure = co_await shift->openCashDrawer(*token);
    if (!self) co_return;
    // The optional carries the failure's text, so an empty optional is the success.
    const QString text = failure ? *failure
                                 : posAdhocTextForLang(lang, "Cash drawer opened and audited",
                                                       "Cajón abierto y auditado",
                                                       QStringLiteral("钱箱已开（已记录审计）"));
    self->snackBars_->showMessage(PosSnackBarMessage::plain(text));
  } catch (...) {
    // The approval and the shift area report their own failures.
  }
  // Reached after a result and after an exception alike, which makes the drawer button work again
  // in both cases.
  if (self) self->drawerRunning_ = false;
}

}  // namespace pos

#include "moc_pos_shell.cpp"
