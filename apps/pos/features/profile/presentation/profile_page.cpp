/*
 * Draws the profile page and runs its actions: refresh, the shift dialogs, settings and lock.
 * Changes of the profile, session, realtime link, shift or language schedule a render, which takes
 * a snapshot, has buildProfilePageView compute the view, sets the fixed texts and builds both
 * scrolling bodies anew. Queue counts, printer settings and version are read by coroutines that
 * store their answer in a member and schedule a render. A coroutine may end after the page is
 * gone, so each holds a guarded pointer and tests it after waiting.
 */
#include "apps/pos/features/profile/presentation/profile_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/profile/application/pos_profile_controller.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/features/shell/presentation/pos_lock_dialog.h"
#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr QRgb kInk = 0xFF182436;
constexpr QRgb kMuted = 0xFF667085;

QLabel* profileLabel(const QString& text, const char* name, const QFont& font, QRgb colour,
                     QWidget* parent) {
  QLabel* label = posPlainLabel(text, font, QColor::fromRgba(colour), parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// A painted icon of a fixed size.
class IconBox : public QWidget {
 public:
  IconBox(PosIconPainter icon, QRgb colour, int size, QWidget* parent)
      : QWidget(parent), icon_(std::move(icon)), colour_(colour) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    icon_(p, QRectF(rect()), QColor::fromRgba(colour_));
  }

 private:
  PosIconPainter icon_;
  QRgb colour_;
};

// Gives an icon of this set the same form as the shell's painters, so IconBox takes either. The
// icon is captured by value because the function outlives this call.
PosIconPainter painterOf(PosIcon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& colour) {
    paintPosIcon(p, icon, box, colour);
  };
}

// A rounded box with a border, filled white or with a tint.
class Card : public QWidget {
 public:
  Card(QRgb fill, QRgb border, QWidget* parent) : QWidget(parent), fill_(fill), border_(border) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(border_), 1));
    p.setBrush(QColor::fromRgba(fill_));
    // A 1-pixel pen is centred on its path, so the path is drawn in by half a pixel: in a box 100
    // wide it runs from 0.5 to 99.5 and the stroke fills the outermost pixels instead of being cut
    // off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  QRgb fill_;
  QRgb border_;
};

class Avatar : public QWidget {
 public:
  Avatar(QString letter, QWidget* parent) : QWidget(parent), letter_(std::move(letter)) {
    setObjectName("profile-avatar");
    // Square, so the ellipse drawn into the widget's rectangle is a circle.
    setFixedSize(68, 68);
  }
  const QString& letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The theme is looked up on each paint, so a new accent colour shows with the next repaint.
    p.setBrush(QColor::fromRgba(CashierSkinTheme::of(this).primary));
    p.drawEllipse(rect());
    p.setPen(Qt::white);
    p.setFont(posFont(26, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, letter_);
  }

 private:
  QString letter_;
};

QWidget* chip(const QString& text, QWidget* parent) {
  const QRgb accent = CashierSkinTheme::of(parent).primary;
  auto* box =
      new Card(posWithOpacity(accent, 0.10).rgba(), posWithOpacity(accent, 0.10).rgba(), parent);
  box->setObjectName("profile-role");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 4, 10, 4);
  row->addWidget(profileLabel(text, "profile-role-text", posFont(12, QFont::Bold), accent, box));
  return box;
}

QWidget* line(const ProfileLine& entry, const char* name, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(12);
  layout->addWidget(profileLabel(entry.label, "profile-line-label", posFont(13), kMuted, row));
  QLabel* value =
      profileLabel(entry.value, "profile-line-value", posFont(13, QFont::DemiBold), kInk, row);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The value gets all the width the label leaves and is aligned right, so the values of
  // successive rows line up at the edge of the card.
  layout->addWidget(value, 1);
  return row;
}

QWidget* notice(PosIconPainter icon, const QString& text, const char* name, QWidget* parent) {
  auto* box = new Card(0xFFF8FAFC, 0xFFE4E7EC, parent);
  box->setObjectName(name);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  row->addWidget(new IconBox(std::move(icon), kMuted, 20, box), 0, Qt::AlignTop);
  QLabel* label = profileLabel(text, "profile-notice-text", posFont(13), kInk, box);
  // Without wrapping the label would ask for the width of the whole sentence, in a list that has
  // no horizontal scroll bar.
  label->setWordWrap(true);
  row->addWidget(label, 1);
  return box;
}

// A titled white card whose rows the caller adds.
QVBoxLayout* sectionCard(const QString& title, const char* name, QVBoxLayout* into,
                         QWidget* parent) {
  auto* card = new Card(0xFFFFFFFF, 0xFFE4E7EC, parent);
  card->setObjectName(name);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);
  column->addWidget(
      profileLabel(title, "profile-section-title", posFont(15, QFont::Bold), kInk, card));
  into->addWidget(card);
  // The caller gets the column and not the card: a widget added to it becomes a child of the card,
  // whatever parent it was built with.
  return column;
}

QWidget* healthTile(const ProfileLine& entry, PosIconPainter icon, const char* name,
                    QWidget* parent) {
  auto* tile = new Card(0xFFF8FAFC, 0xFFE4E7EC, parent);
  tile->setObjectName(name);
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  row->addWidget(new IconBox(std::move(icon), CashierSkinTheme::of(parent).primary, 22, tile));
  // Has no parent until addLayout below adopts it, which is why the labels are given the tile as
  // their parent directly.
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(profileLabel(entry.label, "profile-health-label", posFont(12), kMuted, tile));
  column->addWidget(
      profileLabel(entry.value, "profile-health-value", posFont(14, QFont::Bold), kInk, tile));
  row->addLayout(column, 1);
  return tile;
}

QScrollArea* scrollingList(const char* name) {
  auto* area = new QScrollArea;
  area->setObjectName(name);
  // The body follows the width of the viewport, so long texts have to wrap in it; with the
  // horizontal bar off, anything wider could not be scrolled to.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  area->setStyleSheet("QScrollArea { background: transparent; }");
  return area;
}

// Puts a freshly built body in, keeping the reader's place.
void replaceBody(QScrollArea* area, QWidget* body) {
  // Read before the bodies are swapped, because the bar's range, and with it the value, follows
  // the body in the area.
  const int offset = area->verticalScrollBar()->value();
  // Taking the old body out hands it to this function. Left in place, it would be deleted at once
  // by setWidget.
  if (QWidget* old = area->takeWidget()) {
    // A button of the old body may be the sender of the change that led here.
    old->hide();
    old->deleteLater();
  }
  body->setAutoFillBackground(false);
  area->setWidget(body);
  // The bar limits the value to its new range: an offset of 400 in a body that now scrolls by only
  // 250 ends at 250.
  area->verticalScrollBar()->setValue(offset);
}

}  // namespace

// Builds the lasting frame once, with empty texts: the toolbar, four metric cards and two panels.
// The closing render() fills them, so it has to come after every widget it writes to exists.
ProfilePage::ProfilePage(ProfilePageOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName("profile-page");
  toolbar_ = new QWidget;
  toolbar_->setObjectName("profile-toolbar");
  toolbarLayout_ = new QHBoxLayout(toolbar_);
  toolbarLayout_->setContentsMargins(0, 0, 0, 0);
  toolbarLayout_->setSpacing(8);

  auto* trailing = new QWidget;
  auto* trailingRow = new QHBoxLayout(trailing);
  trailingRow->setContentsMargins(0, 0, 0, 0);
  spinner_ = new PosProgressIndicator(trailing);
  spinner_->setObjectName("profile-loading");
  spinner_->setFixedSize(18, 18);
  trailingRow->addWidget(spinner_);
  refresh_ = new QToolButton(trailing);
  refresh_->setObjectName("profile-refresh");
  refresh_->setIcon(posIcon(PosIcon::refresh, QColor::fromRgba(kInk)));
  refresh_->setIconSize(QSize(22, 22));
  refresh_->setFixedSize(34, 34);
  refresh_->setAutoRaise(true);
  // Dropping the returned task does not stop the coroutine; QCoro lets it run to its end.
  connect(refresh_, &QToolButton::clicked, this, [this] { refreshAll(); });
  trailingRow->addWidget(refresh_);

  main_ = scrollingList("profile-main");
  side_ = scrollingList("profile-actions");
  ManagementPageContent content;
  content.toolbar = {toolbar_};
  // The icons go by position, in the order of the view's metrics: shift, expected cash, shift net,
  // terminal status.
  content.metrics = {{QString(), QString(), shellIconPainter(ShellIcon::clock)},
                     {QString(), QString(), shellIconPainter(ShellIcon::savings)},
                     {QString(), QString(), painterOf(PosIcon::receipt)},
                     {QString(), QString(), shellIconPainter(ShellIcon::bolt)}};
  content.mainPanel = new ContentPanel(QString(), main_, trailing);
  content.sidePanel = new ContentPanel(QString(), side_);
  page_ = new ManagementPage(std::move(content), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);

  // Each of these neighbours may be missing; its part of the view then keeps its defaults. With
  // the page as receiver, the connections end when it is destroyed.
  if (options_.profile)
    connect(options_.profile.data(), &POSProfileController::changed, this,
            &ProfilePage::scheduleRender);
  if (options_.session)
    connect(options_.session.data(), &PosSessionController::changed, this,
            &ProfilePage::scheduleRender);
  if (options_.realtime)
    connect(options_.realtime.data(), &PosShellRealtime::changed, this,
            &ProfilePage::scheduleRender);
  if (options_.shift)
    connect(options_.shift.data(), &PosShellShift::changed, this, &ProfilePage::scheduleRender);
  // Here a new read has to come before the render; the reading coroutine schedules that once it
  // has its answer.
  if (options_.queueSummary)
    connect(options_.queueSummary.data(), &POSLocalQueueSummaryProvider::invalidated, this,
            &ProfilePage::readQueueSummary);

  // The version is read once per page; the printer settings now and on every refresh.
  readVersion(QPointer<ProfilePage>(this), options_.appVersion);
  // Like the version above, these reads start right away and run to their first wait, so an answer
  // that is ready at once is already in the first render.
  readQueueSummary();
  loadPrinterSettings();
  render();
}

ProfilePage::~ProfilePage() = default;

bool ProfilePage::event(QEvent* event) {
  // Each render asks for the language anew, so scheduling one is enough to translate the page. The
  // event still goes on to the base class for its usual handling.
  if (event->type() == PosI18nScope::languageChangeEventType()) scheduleRender();
  return QWidget::event(event);
}

// The page's reads are coroutines of their own with named tasks: GCC 12 destroys a coroutine
// lambda's by-value parameters, and the class temporaries of a conditional inside co_await,
// twice (the version's text was freed twice and the heap broke as the page opened).
QCoro::Task<> ProfilePage::readVersion(QPointer<ProfilePage> self,
                                       std::function<QCoro::Task<QString>()> appVersion) {
  std::optional<QString> label;
  try {
    QCoro::Task<QString> reading = appVersion ? appVersion() : currentPOSAppVersion();
    const QString version = co_await reading;
    label = posProfileVersionLabel(version);
  } catch (...) {
  }
  // The page may have closed during the wait. After a failed read the version stays unset and its
  // tile keeps showing "--".
  if (!self || !label) co_return;
  self->version_ = label;
  self->scheduleRender();
}

QString ProfilePage::lang() const {
  return options_.langCode ? options_.langCode() : QStringLiteral("en");
}

// Copies everything into one value, so building the view needs no live controller. A missing one
// leaves the default state in place, and a missing realtime link counts as disconnected.
ProfilePageInputs ProfilePage::inputs() const {
  ProfilePageInputs in;
  if (options_.profile) in.profile = options_.profile->state();
  if (options_.session) in.session = options_.session->state();
  in.lang = lang();
  in.realtimeConnected = options_.realtime && options_.realtime->state().connected;
  in.queue = queue_;
  in.printersCanPrint = printersCanPrint_;
  in.version = version_;
  return in;
}

void ProfilePage::readQueueSummary() {
  if (!options_.queueSummary) return;
  // Marks the newest read. If read 4 is overtaken by read 5 and ends after it, 4 no longer equals
  // the counter and its late answer is dropped.
  const quint64 generation = ++queueGeneration_;
  readQueueSummaryOf(this, options_.queueSummary, generation);
}

// Static, with all it needs passed by value: after the wait `this` might dangle, while `self`
// reads null once the page is destroyed.
QCoro::Task<> ProfilePage::readQueueSummaryOf(QPointer<ProfilePage> self,
                                              QPointer<POSLocalQueueSummaryProvider> provider,
                                              quint64 generation) {
  std::optional<POSLocalQueueSummary> summary;
  try {
    auto reading = provider->read();
    summary = co_await reading;
  } catch (...) {
  }
  if (!self || generation != self->queueGeneration_) co_return;
  self->queue_ = summary;  // none after a failure: both counts read 0
  self->scheduleRender();
}

void ProfilePage::loadPrinterSettings() {
  if (!options_.printerSettings) return;
  // A counter apart from the queue's, so that a new queue read does not void a settings load still
  // under way.
  const quint64 generation = ++printerGeneration_;
  loadPrinterSettingsOf(this, options_.printerSettings, generation);
}

QCoro::Task<> ProfilePage::loadPrinterSettingsOf(QPointer<ProfilePage> self,
                                                 std::shared_ptr<POSPreferencesStore> store,
                                                 quint64 generation) {
  std::optional<bool> canPrint;
  try {
    // `store` is a shared pointer held by the coroutine, so the preferences live until the load is
    // over even if the page does not.
    auto loading = NetworkESCPOSPrinterSettings::load(store);
    const NetworkESCPOSPrinterSettings settings = co_await loading;
    canPrint = settings.enabled();
  } catch (...) {
    // Unreadable settings leave the tile on the profile's word.
  }
  if (!self || generation != self->printerGeneration_) co_return;
  // A failed load writes none here, which also clears an earlier answer.
  self->printersCanPrint_ = canPrint;
  self->scheduleRender();
}

// Waits for the profile, then has the other readings taken again. Before the first wait the
// members are used directly, afterwards only through `self`.
QCoro::Task<> ProfilePage::refreshAll() {
  QPointer<ProfilePage> self(this);
  QPointer<POSProfileController> profile = options_.profile;
  if (profile) {
    try {
      // Passes false for `ifStale`, so pressing the button fetches even when the data are only
      // seconds old. If a fetch is already in flight, the controller arms a deferred one instead.
      co_await profile->refresh(false);
    } catch (...) {
      // The failure is in the profile state, shown at the top of the main panel.
    }
  }
  if (!self) co_return;
  if (self->options_.queueSummary) self->options_.queueSummary->invalidate();
  self->loadPrinterSettings();
  // Draws what is known now; the printer settings started just above schedule another render when
  // they arrive.
  self->render();
}

// Opens the dialog without waiting for it and returns it to the caller; signing out happens later,
// in the handler of its `accepted` signal.
PosStyledDialog* ProfilePage::confirmLock() {
  const QString language = lang();
  PosLockDialogTexts texts;
  texts.title = profilePageText(language, "Lock / switch user", "Bloquear / cambiar de usuario",
                                "锁屏 / 换人登录", "鎖屏 / 換人登入");
  texts.body = profilePageText(
      language,
      "After confirming, this terminal returns to staff login. Unsaved local tickets are not "
      "submitted.",
      "Tras confirmar, este terminal vuelve al inicio de sesión del personal. Los tickets "
      "locales sin guardar no se envían.",
      "确认后，本终端将返回员工登录。未保存的本地单据不会提交。",
      "確認後，本終端將返回員工登入。未儲存的本機單據不會提交。");
  texts.confirm = profilePageText(language, "Lock now", "Bloquear ahora", "立即锁屏", "立即鎖屏");
  PosStyledDialog* dialog = createPosLockDialog(window(), language, texts);
  // Only the confirm button locks, and only while the page is still shown.
  QPointer<ProfilePage> self(this);
  // The dialog is given the window and may outlast the page, so the handler reaches the page only
  // through the guarded pointer. With the dialog as receiver, the connection goes when the dialog
  // does.
  connect(dialog, &QDialog::accepted, dialog, [self] {
    if (self && self->isVisible() && self->options_.session) self->options_.session->signOut();
  });
  dialog->open();
  return dialog;
}

// The member pointer picks the dialog, so one coroutine serves all four: open shift, cash
// management, X report and close shift.
void ProfilePage::runShiftDialog(QCoro::Task<> (PosShellShift::*dialog)(QWidget*),
                                 bool refreshAfter) {
  runShiftDialogOf(this, options_.shift, dialog, refreshAfter);
}

QCoro::Task<> ProfilePage::runShiftDialogOf(QPointer<ProfilePage> self,
                                            QPointer<PosShellShift> shift,
                                            QCoro::Task<> (PosShellShift::*dialog)(QWidget*),
                                            bool refreshAfter) {
  // Tested before anything is used, since a page can be built without a shift object.
  if (!self || !shift) co_return;
  try {
    // QPointer offers no `->*` operator, so the call needs the raw pointer; it was tested just
    // above and nothing has been awaited since.
    auto showing = (shift.data()->*dialog)(self->window());
    co_await showing;
  } catch (...) {
  }
  // Whatever the dialog did, the figures are read again.
  if (self && refreshAfter) {
    auto refreshing = self->refreshAll();
    co_await refreshing;
  }
}

// Merges bursts: when the profile and the session change in the same event, the first call queues
// a render and the second finds the flag set. Waiting for the event loop also lets the handler
// that raised the change finish before its widgets are replaced. With the page as context, the
// timer does not fire once the page is destroyed.
void ProfilePage::scheduleRender() {
  if (renderQueued_) return;
  renderQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before render(), so a change raised during the drawing queues another pass instead
    // of being lost.
    renderQueued_ = false;
    render();
  });
}

// Texts in the lasting widgets are set in place, while both bodies are built anew. The view is
// kept in a member because the toolbar and body builders below read it, so it has to be computed
// first.
void ProfilePage::render() {
  view_ = buildProfilePageView(inputs());
  page_->titleLabel()->setText(view_.title);
  page_->subtitleLabel()->setText(view_.subtitle);
  const QList<MetricCard*> cards = page_->metricCards();
  // Stops at the shorter list, so a card without a metric keeps its empty texts rather than
  // reading past the end.
  for (int i = 0; i < cards.size() && i < view_.metrics.size(); ++i) {
    cards[i]->labelLabel()->setText(view_.metrics[i].label);
    cards[i]->valueLabel()->setText(view_.metrics[i].value);
    cards[i]->setObjectName(QStringLiteral("profile-metric-%1").arg(i));
  }
  const QString language = lang();
  // The page holds no pointers to its two panels, so each is recognised by the scrolling list
  // inside it.
  for (ContentPanel* panel : page_->findChildren<ContentPanel*>()) {
    if (panel->child() == main_)
      panel->titleLabel()->setText(profilePageText(language, "Current staff & shift",
                                                   "Empleado y turno actuales", "当前员工与班次",
                                                   "當前員工與班次"));
    else if (panel->child() == side_)
      panel->titleLabel()->setText(profilePageText(language, "Terminal health & actions",
                                                   "Estado del terminal y acciones",
                                                   "终端状态与操作", "終端狀態與操作"));
  }
  // On the first load the spinner stands in for the button. On a reload the button stays where it
  // is but is disabled.
  spinner_->setVisible(view_.loading);
  refresh_->setVisible(!view_.loading);
  refresh_->setEnabled(!view_.refreshing);
  refresh_->setToolTip(posT(language, "common.refresh"));
  renderToolbar();
  replaceBody(main_, buildMain());
  replaceBody(side_, buildActions());
}

void ProfilePage::renderToolbar() {
  const bool refreshing = view_.refreshing;
  // These come from the session itself, not from the merged staff object that decides the shift
  // buttons.
  const QStringList permissions =
      options_.session ? options_.session->state().permissions : QStringList();
  // Evaluated from left to right: the availability function is called last, when it and the
  // session are known to be set. The label function is required as well because it is called
  // further down.
  const bool recoveryShown = options_.fiscalSetupEnabled && options_.openCashDeliveryRecovery &&
                             options_.cashDeliveryRecoveryAvailable &&
                             options_.cashDeliveryRecoveryLabel && options_.session &&
                             options_.cashDeliveryRecoveryAvailable(options_.session->state());
  // Both permission codes are needed; either one alone leaves the button out.
  const bool fiscalShown = options_.fiscalSetupEnabled && options_.openFiscalSetup &&
                           permissions.contains(QStringLiteral("bill.checkout")) &&
                           permissions.contains(QStringLiteral("offline_sync.upload"));
  // Built again only when what it shows changes: a button replaced under the finger loses the
  // tap.
  const QString shown =
      QStringList{lang(), QString::number(recoveryShown), QString::number(fiscalShown),
                  QString::number(refreshing), view_.updated}
          .join(u'\n');
  // The count makes sure of the first build. Later, two renders that both give "en", 0, 1, 0 and
  // "Updated 14:05" have the same text, and the buttons stay. Anything new on the toolbar that can
  // change has to be added to `shown`, or it would not be redrawn.
  if (toolbarLayout_->count() > 0 && shown == toolbarShown_) return;
  toolbarShown_ = shown;
  // takeAt hands over only the layout item, deleted below. The button is still a child of the
  // toolbar, so it is hidden at once, or it would stay visible over the new ones. It is destroyed
  // later because its own click may be what led here.
  while (QLayoutItem* item = toolbarLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  QPointer<ProfilePage> self(this);
  if (recoveryShown) {
    QAbstractButton* recovery = filterButton(
        toolbar_, options_.cashDeliveryRecoveryLabel(lang()),
        [self] {
          if (self && self->options_.openCashDeliveryRecovery)
            self->options_.openCashDeliveryRecovery(self);
        },
        false);
    recovery->setObjectName("profile-toolbar-cash-recovery");
    toolbarLayout_->addWidget(recovery);
  }
  if (fiscalShown) {
    QAbstractButton* fiscal = filterButton(
        toolbar_, posT(lang(), "fiscal_setup.title"),
        [self] {
          if (self && self->options_.openFiscalSetup) self->options_.openFiscalSetup(self);
        },
        false);
    fiscal->setObjectName("profile-toolbar-fiscal-setup");
    toolbarLayout_->addWidget(fiscal);
  }
  // The handler keeps the value of `refreshing` from this build. That value is part of `shown`, so
  // a render that finds it changed builds a new button with a new handler.
  QAbstractButton* refresh = filterButton(
      toolbar_, posT(lang(), "common.refresh"),
      [self, refreshing] {
        if (self && !refreshing) self->refreshAll();
      },
      refreshing);
  refresh->setObjectName("profile-toolbar-refresh");
  toolbarLayout_->addWidget(refresh);
  if (!view_.updated.isEmpty()) {
    QLabel* updated = profileLabel(view_.updated, "profile-updated", posFont(12), kMuted, toolbar_);
    updated->setWordWrap(false);
    toolbarLayout_->addWidget(updated);
  }
}

// Returns a body without a parent, which replaceBody gives to the scroll area as its owner. It
// reads `view_`, so it must run after render() has computed that.
QWidget* ProfilePage::buildMain() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 4, 8);
  column->setSpacing(12);
  const QString language = lang();
  auto t = [&language](const char* en, const char* es, const char* zh, const char* zhTW) {
    return profilePageText(language, en, es, zh, zhTW);
  };
  // A failed load does not hide what is already held: the card goes above the other sections,
  // which are built either way.
  if (!view_.error.isEmpty()) {
    auto* error = new Card(0xFFFEF3F2, 0xFFFECDCA, body);
    error->setObjectName("profile-error");
    auto* row = new QHBoxLayout(error);
    row->setContentsMargins(12, 10, 12, 10);
    QLabel* text = profileLabel(view_.error, "profile-error-text", posFont(13), 0xFFB42318, error);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    column->addWidget(error);
  }

  auto* identity = new QWidget(body);
  identity->setObjectName("profile-identity");
  auto* identityRow = new QHBoxLayout(identity);
  identityRow->setContentsMargins(0, 0, 0, 0);
  identityRow->setSpacing(14);
  // Aligned to the top, so the circle stays level with the name when the role chips make the
  // column beside it taller.
  identityRow->addWidget(new Avatar(view_.avatar, identity), 0, Qt::AlignTop);
  auto* who = new QVBoxLayout;
  who->setSpacing(4);
  auto* name = new PosElidedLabel(view_.displayName, identity);
  name->setObjectName("profile-display-name");
  name->setFont(posFont(22, QFont::Bold));
  who->addWidget(name);
  who->addWidget(
      profileLabel(view_.staffLine, "profile-staff-line", posFont(13), kMuted, identity));
  if (!view_.roles.isEmpty()) {
    auto* roles = new QHBoxLayout;
    roles->setSpacing(6);
    for (const QString& role : view_.roles) roles->addWidget(chip(role, identity));
    // Takes up the rest of the row, so the chips keep their own width at the left.
    roles->addStretch();
    who->addLayout(roles);
  }
  identityRow->addLayout(who, 1);
  column->addWidget(identity);

  QVBoxLayout* current =
      sectionCard(t("Current identity", "Identidad actual", "当前身份", "當前身份"),
                  "profile-identity-card", column, body);
  for (const ProfileLine& entry : view_.identity)
    current->addWidget(line(entry, "profile-identity-line", body));

  QVBoxLayout* shift = sectionCard(t("Shift status", "Estado del turno", "班次状态", "班次狀態"),
                                   "profile-shift-card", column, body);
  // The view fills `shiftNotice` for the first two cases and `shiftLines` for the third, so each
  // case reads only what was set for it.
  switch (view_.shiftBody) {
    case ProfilePageView::ShiftBody::notPermitted:
      shift->addWidget(
          notice(painterOf(PosIcon::lock), view_.shiftNotice, "profile-shift-locked", body));
      break;
    case ProfilePageView::ShiftBody::noShift:
      shift->addWidget(notice(shellIconPainter(ShellIcon::clock), view_.shiftNotice,
                              "profile-shift-none", body));
      break;
    case ProfilePageView::ShiftBody::lines:
      for (const ProfileLine& entry : view_.shiftLines)
        shift->addWidget(line(entry, "profile-shift-line", body));
      break;
  }

  QVBoxLayout* payments = sectionCard(
      t("Payment method totals", "Totales por método de pago", "支付方式汇总", "支付方式匯總"),
      "profile-payments-card", column, body);
  // The notice and the rows never appear together: with no payments the loop below does nothing.
  if (view_.payments.isEmpty())
    payments->addWidget(notice(shellIconPainter(ShellIcon::savings), view_.paymentsEmpty,
                               "profile-payments-empty", body));
  for (const ProfilePaymentLine& payment : view_.payments) {
    auto* row = new QWidget(body);
    row->setObjectName("profile-payment-line");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(profileLabel(payment.method, "profile-payment-method", posFont(13, QFont::Bold),
                                 kInk, row));
    left->addWidget(
        profileLabel(payment.counts, "profile-payment-counts", posFont(12), kMuted, row));
    layout->addLayout(left, 1);
    QLabel* amount =
        profileLabel(payment.amount, "profile-payment-amount", posFont(14, QFont::Bold), kInk, row);
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(amount);
    payments->addWidget(row);
  }
  // Takes up the height left over, so the cards stay together at the top when the panel is taller
  // than they are.
  column->addStretch();
  return body;
}

// Builds the health tiles and, below them, six buttons. A button that does not apply is disabled
// rather than left out, so the others do not move when a shift opens or closes.
QWidget* ProfilePage::buildActions() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 4, 8);
  column->setSpacing(10);
  const QString language = lang();
  // Names, icons and the view's health entries share one index: realtime, sync, printer, version.
  // A fifth entry would not be shown until both arrays and the bound of the loop grow with it.
  const char* const tileNames[] = {"profile-health-realtime", "profile-health-sync",
                                   "profile-health-printer", "profile-health-version"};
  const PosIconPainter tileIcons[] = {
      shellIconPainter(view_.online ? ShellIcon::bolt : ShellIcon::warning),
      painterOf(PosIcon::refresh), painterOf(PosIcon::print), painterOf(PosIcon::systemUpdate)};
  for (int i = 0; i < view_.health.size() && i < 4; ++i)
    column->addWidget(healthTile(view_.health[i], tileIcons[i], tileNames[i], body));
  column->addSpacing(4);

  QPointer<ProfilePage> self(this);
  // Capturing by reference works because this helper is used only within this function. The
  // actions live on in the connections, which is why they capture the guarded pointer by value.
  auto button = [&](PosButton::Look look, const QString& text, std::optional<PosIcon> icon,
                    const char* name, bool enabled, std::function<void()> action) {
    auto* b = new PosButton(look, text, body);
    b->setObjectName(name);
    b->setPosIcon(icon);
    b->setEnabled(enabled);
    connect(b, &QAbstractButton::clicked, this, std::move(action));
    column->addWidget(b);
  };
  // Without the shift object there is no dialog to show, so the four shift buttons stay disabled
  // whatever the permissions say.
  const bool shift = options_.shift != nullptr;
  auto t = [&language](const char* en, const char* es, const char* zh, const char* zhTW) {
    return profilePageText(language, en, es, zh, zhTW);
  };
  // True has the page refreshed once the dialog is done, so the new shift, its cash figures and
  // the buttons that depend on it show up without waiting for the next periodic fetch.
  button(PosButton::Look::filled, t("Open shift", "Abrir turno", "开班", "開班"),
         PosIcon::playCircle, "profile-open-shift", shift && view_.canOpenShift, [self] {
           if (self) self->runShiftDialog(&PosShellShift::showOpenShiftDialog, true);
         });
  button(PosButton::Look::outlined,
         t("Cash management", "Gestión de efectivo", "现金管理", "現金管理"), PosIcon::savings,
         "profile-cash-management", shift && view_.canManageCash, [self] {
           if (self) self->runShiftDialog(&PosShellShift::showCashManagementDialog, true);
         });
  // The only one of the four that passes false: closing the preview starts no reload.
  button(PosButton::Look::outlined,
         t("X report preview", "Vista previa del informe X", "X 报表预览", "X 報表預覽"),
         PosIcon::assessment, "profile-x-report", shift && view_.canPreviewXReport, [self] {
           if (self) self->runShiftDialog(&PosShellShift::showXReportDialog, false);
         });
  button(PosButton::Look::outlined, t("Close shift", "Cerrar turno", "交班", "交班"),
         PosIcon::stopCircle, "profile-close-shift", shift && view_.canCloseShift, [self] {
           if (self) self->runShiftDialog(&PosShellShift::showCloseShiftDialog, true);
         });
  // Enabled only when the page was given something to open; the handler tests it again before the
  // call.
  button(PosButton::Look::outlined,
         t("System settings", "Ajustes del sistema", "系统设置", "系統設定"), std::nullopt,
         "profile-settings", bool(options_.openSettings), [self] {
           if (self && self->options_.openSettings) self->options_.openSettings(self->window());
         });
  // Enabled in every state, with or without a shift or permissions, since confirmLock asks before
  // anything happens.
  button(PosButton::Look::outlined,
         t("Lock / switch user", "Bloquear / cambiar de usuario", "锁屏 / 换人登录",
           "鎖屏 / 換人登入"),
         PosIcon::lock, "profile-lock", true, [self] {
           if (self) self->confirmLock();
         });
  column->addStretch();
  return body;
}

}  // namespace pos

#include "moc_profile_page.cpp"
