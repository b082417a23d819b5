/*
 * Builds the page and refreshes all of it through one render(), which reads the current state of
 * the sources and writes it into widgets that stay in place; only the toolbar chips are made anew.
 * Realtime, update and conflict signals lead straight to that render, while the queue summary and
 * the adapter status are read asynchronously first and render when they arrive. Each of those two
 * reads carries a generation number, so a late answer cannot overwrite a newer one. The chosen
 * view and the right to review conflicts together decide what both stacks show, and the conflict
 * panels are made the first time they are needed. Hiding the page resets the view but leaves the
 * widgets alone until the next show.
 */
#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <functional>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_detail_panel.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_list_panel.h"
#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page_text.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/presentation/pos_update_controls.h"
#include "apps/pos/features/update/presentation/pos_update_texts.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

namespace text = offline_sync_page_text;

// The two values view_ takes. Both the chips and showsConflicts() go through these constants, so a
// view is added or renamed here.
const QString kStatusView = QStringLiteral("status");
const QString kConflictsView = QStringLiteral("conflicts");

// Written as alpha, red, green, blue; the leading FF makes each colour opaque.
constexpr QRgb kPositive = 0xFF18A058;
constexpr QRgb kAttention = 0xFFFF8A00;
constexpr QRgb kSyncGrey = 0xFF667085;
constexpr int kTilePadding = 14;
constexpr int kTileIcon = 40;
constexpr int kTileGap = 12;

QString syncText(QStringView lang, const PosSevenLanguageText& t) {
  return posSevenLanguageText(lang, t);
}

// A text with "{n}" written as a plain decimal.
QString syncCountText(QStringView lang, const PosSevenLanguageText& t, qint64 n) {
  // Every "{n}" in the text is replaced, and a text without one comes back unchanged.
  return syncText(lang, t).replace(QStringLiteral("{n}"), QString::number(n));
}

// Plain text keeps markup characters in a value, such as update notes, literal. Word wrap is what
// lets StatusTile::arrange ask a label for its height at a given width.
QLabel* syncLabel(const char* name, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  return label;
}

// Through the label's own sheet: the skin's style sheet would replace a palette colour.
void syncSetColour(QLabel* label, const QColor& colour) {
  // HexRgb drops the alpha, so a translucent colour would come out opaque.
  const QString sheet = QStringLiteral("color: %1;").arg(colour.name(QColor::HexRgb));
  // Setting a style sheet makes Qt restyle the label even when the text is the same, and renders
  // come with every source change, so an equal sheet is skipped.
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

// The area is returned without a parent, and the caller's layout adopts it. It takes ownership of
// `body`, which follows the area's width and therefore only scrolls vertically.
QScrollArea* syncScrollingList(const char* name, QWidget* body) {
  auto* area = new QScrollArea;
  area->setObjectName(QString::fromLatin1(name));
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  area->viewport()->setAutoFillBackground(false);
  area->setWidget(body);
  // The panel's white shows through (setWidget turns the fill on).
  body->setAutoFillBackground(false);
  return area;
}

// The holder of a conflict panel inside its content panel: padded, on the card's white.
QWidget* syncPanelHolder(const char* name, QWidget* parent) {
  // ensureConflictPanels() reaches this layout through holder->layout(), so the holder must leave
  // here with one.
  auto* holder = new QWidget(parent);
  holder->setObjectName(QString::fromLatin1(name));
  // The panels' scrolling lists fill themselves with the window's colour otherwise.
  holder->setStyleSheet(QStringLiteral(
      "#offline-conflict-list-rows-content, #offline-conflict-detail-content { background: "
      "white; }"));
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(14, 12, 14, 14);
  return holder;
}

// A read of one source that ends in `done` with the value, or with nothing when it failed.
template <typename T>
QCoro::Task<> offlineSyncRead(std::function<QCoro::Task<T>()> read,
                              std::function<void(std::optional<T>)> done) {
  // Stays empty unless the read completes, which is how `done` tells a failure from a value. Both
  // function objects are taken by value, so they live in the coroutine across the wait.
  std::optional<T> value;
  try {
    auto reading = read();
    value = co_await reading;
  } catch (...) {
    // The page shows the failure.
  }
  // Outside the try block, so `done` runs once for either outcome and an exception it throws is
  // not mistaken for a failed read.
  done(std::move(value));
}

// Reads a provider once; a provider that is gone reads as a failure.
template <typename T, typename Provider>
void offlineSyncStartRead(QPointer<Provider> provider, std::function<void(std::optional<T>)> done) {
  // A QCoro task runs at once up to its first real wait, so `done` may be called before this
  // returns, for instance when the provider is gone. Callers must be ready for that.
  cashierStartDetached(offlineSyncRead<T>(
      [provider]() -> QCoro::Task<T> {
        // This lambda is an ordinary function that hands on the provider's task, so the throw
        // happens inside offlineSyncRead's try block and ends as an empty value.
        if (!provider) throw PosStateError(QStringLiteral("The source is not available."));
        return provider->read();
      },
      std::move(done)));
}

}  // namespace

// --- A status tile: the icon on a light tint of the status colour, the title line and the
// description under it.

class OfflineSyncPage::StatusTile : public QWidget {
 public:
  StatusTile(const char* name, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(name));
    title_ = syncLabel("sync-status-tile-title", posFont(14, QFont::Bold), this);
    value_ = syncLabel("sync-status-tile-value", posFont(14, QFont::Bold), this);
    description_ = syncLabel("sync-status-tile-description", posFont(12), this);
    syncSetColour(description_, QColor::fromRgba(kSyncGrey));
    // Together with hasHeightForWidth() this makes the column layout ask for the height at the
    // tile's real width, so wrapped texts get the room they need.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // Replaces the whole content of the tile. `ok` picks the colour shared by the value, the icon
  // and its tint: positive or attention.
  void setTile(OfflineSyncIcon icon, const QString& title, const QString& value,
               const QString& description, bool ok) {
    icon_ = icon;
    status_ = QColor::fromRgba(ok ? kPositive : kAttention);
    // The ink is taken from the skin at each call, so a title keeps its colour until the next
    // setTile().
    syncSetColour(title_, QColor::fromRgba(CashierSkinTheme::of(this).ink));
    syncSetColour(value_, status_);
    title_->setText(title);
    value_->setText(value);
    description_->setText(description);
    // The new texts may need another height, which the layout must hear of. Arranging right away
    // covers the case where the size stays the same and no resize event comes; it has to follow
    // the setText calls because it measures the texts.
    updateGeometry();
    arrange(width(), true);
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  // Measured at the breakpoint width, so the preferred size is that of the side-by-side form.
  QSize sizeHint() const override {
    return {kValueBesideFromWidth, heightForWidth(kValueBesideFromWidth)};
  }
  // The height follows the width; a minimum taken at the narrowest width would make the list
  // scroll at every width.
  QSize minimumSizeHint() const override { return {120, kTilePadding * 2 + kTileIcon}; }

 protected:
  void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(skin.border), 1));
    p.setBrush(Qt::white);
    // The half-pixel inset centres the one-pixel border on whole pixels; on the bare rectangle
    // half of it would fall outside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QRectF box(kTilePadding, kTilePadding, kTileIcon, kTileIcon);
    p.setPen(Qt::NoPen);
    p.setBrush(posWithOpacity(status_.rgba(), 0.12));
    p.drawRoundedRect(box, 10, 10);
    // Eight pixels off each side of the 40-pixel box leave a 24-pixel icon in its middle.
    paintOfflineSyncIcon(p, icon_, box.adjusted(8, 8, -8, -8), status_);
  }

 private:
  // The height the tile needs at `width`; places the texts when `apply`. From the breakpoint
  // on the value stands right-aligned beside the title, below it under the title.
  int arrange(int width, bool apply) const {
    // The texts start right of the icon, at 14 + 40 + 12 = 66. A tile 360 wide leaves them 360 -
    // 66 - 14 = 280. The same computation serves heightForWidth() and the placing, so the promised
    // height and the used height cannot drift apart.
    const int left = kTilePadding + kTileIcon + kTileGap;
    // A tile narrower than its fixed parts gets no text room instead of a negative width.
    const int room = qMax(0, width - left - kTilePadding);
    int y = kTilePadding;
    if (width >= kValueBesideFromWidth) {
      const QMargins margins = value_->contentsMargins();
      // The width the value takes on one line, with one pixel to spare so that it does not wrap at
      // its exact measure.
      const int natural = value_->fontMetrics().horizontalAdvance(value_->text()) + margins.left() +
                          margins.right() + 1;
      // A long value is held to half the room and wraps there, so the title keeps space. With 280
      // of room a value of 90 stays 90 and starts at 66 + 280 - 90 = 256, leaving the title 280 -
      // 90 - 12 = 178; a value of 200 is cut to 140.
      const int valueWidth = qMin(natural, room / 2);
      const int titleWidth = qMax(0, room - valueWidth - kTileGap);
      const int titleHeight = title_->heightForWidth(titleWidth);
      const int valueHeight = value_->heightForWidth(valueWidth);
      if (apply) {
        title_->setGeometry(left, y, titleWidth, titleHeight);
        value_->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value_->setGeometry(left + room - valueWidth, y, valueWidth, valueHeight);
      }
      // Title or value may wrap to more lines than the other; the description goes below the
      // taller one.
      y += qMax(titleHeight, valueHeight);
    } else {
      const int titleHeight = title_->heightForWidth(room);
      const int valueHeight = value_->heightForWidth(room);
      if (apply) {
        title_->setGeometry(left, y, room, titleHeight);
        // The alignment is set in both branches because a resize can take the same label across
        // the breakpoint in either direction.
        value_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        value_->setGeometry(left, y + titleHeight + 2, room, valueHeight);
      }
      y += titleHeight + 2 + valueHeight;
    }
    y += 4;
    const int descriptionHeight = description_->heightForWidth(room);
    if (apply) description_->setGeometry(left, y, room, descriptionHeight);
    y += descriptionHeight;
    // The icon sets the lower limit. A title of 18 and a description of 16 end at 14 + 18 + 4 + 16
    // = 52, short of the icon's end at 54, so the tile is 54 + 14 = 68 high, the same as
    // minimumSizeHint().
    return qMax(y, kTilePadding + kTileIcon) + kTilePadding;
  }

  // Painted as they stand until the first setTile().
  OfflineSyncIcon icon_ = OfflineSyncIcon::storage;
  QColor status_ = QColor::fromRgba(kPositive);
  QLabel* title_;
  QLabel* value_;
  QLabel* description_;
};

// --- The sync status panel: five tiles and the closing note, scrolling.

class OfflineSyncPage::SyncStatusPanel : public QWidget {
 public:
  // What one render needs, put together by the page. Nothing here is kept after the call.
  struct Inputs {
    // Borrowed and read without a null check, so the page passes its empty state when there is no
    // realtime source.
    const PosRealtimeState* realtime;
    std::optional<POSLocalQueueSummary> queue;  // none while loading or after a failure
    // Takes precedence over `queue`, which can still hold the counts of an earlier read after a
    // later one failed.
    bool queueFailed;
    bool adapterAvailable;
    bool adapterFailed;
    bool canResolve;
    qint64 total;
  };

  explicit SyncStatusPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("sync-status-panel");
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    // render() addresses the tiles by position, so this order and the indexes 0 to 4 there must
    // change together.
    for (const char* name : {"sync-status-queue", "sync-status-print", "sync-status-realtime",
                             "sync-status-last-event", "sync-status-rule"}) {
      auto* tile = new StatusTile(name, body);
      column->addWidget(tile);
      tiles_.append(tile);
    }
    note_ = syncLabel("sync-status-note", posFont(12), body);
    syncSetColour(note_, QColor::fromRgba(kSyncGrey));
    column->addWidget(note_);
    // Takes the spare height, so the tiles are not stretched in a tall panel.
    column->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(syncScrollingList("sync-status-list", body));
  }

  void render(QStringView lang, const Inputs& in) {
    using namespace text;
    const POSLocalQueueSummary counts = in.queue.value_or(POSLocalQueueSummary{});
    const qint64 pending = counts.pendingCount();
    const QString unread = QStringLiteral("-");
    // Pending work alone leaves this tile positive; a task needing attention or a failed read
    // turns it to attention.
    tiles_[0]->setTile(OfflineSyncIcon::storage, syncText(lang, kQueueTitle),
                       in.queueFailed ? unread : syncCountText(lang, kQueuePending, pending),
                       syncText(lang, in.queueFailed ? kQueueUnreadable : kQueueDescription),
                       !in.queueFailed && counts.needingAttention == 0);

    QString printValue = counts.pendingPrintJobs > 0
                             ? syncCountText(lang, kPrintPending, counts.pendingPrintJobs)
                             : syncText(lang, kNoPendingJobs);
    // Comes after the count was chosen, so a failed read also hides the "no pending jobs" text,
    // which would claim more than is known.
    if (in.queueFailed) printValue = unread;
    // The failure is tested first because the page keeps the last known availability when a later
    // read fails.
    const Text& printDescription = in.adapterFailed      ? kAdapterUnreadable
                                   : in.adapterAvailable ? kAdapterConnected
                                                         : kNoAdapter;
    // A missing adapter matters only while jobs wait for it: no adapter with 0 pending jobs is
    // positive, no adapter with 2 is attention, and 2 with an adapter is positive again. Either
    // failed read rules out the positive colour.
    tiles_[1]->setTile(OfflineSyncIcon::print, syncText(lang, kPrintTitle), printValue,
                       syncText(lang, printDescription),
                       !in.queueFailed && !in.adapterFailed &&
                           (in.adapterAvailable || counts.pendingPrintJobs == 0));

    const bool connected = in.realtime->connected;
    tiles_[2]->setTile(connected ? OfflineSyncIcon::cloudDone : OfflineSyncIcon::cloudOff,
                       syncText(lang, kRealtimeTitle),
                       syncText(lang, connected ? kConnected : kReconnecting),
                       syncText(lang, connected ? kRealtimeConnected : kRealtimeReplay), connected);
    // Zero or less means that no event has been seen yet and shows as a dash, without turning the
    // tile to attention.
    const qint64 lastEvent = in.realtime->lastEventId;
    tiles_[3]->setTile(OfflineSyncIcon::numbers, syncText(lang, kLastEventTitle),
                       lastEvent > 0 ? QString::number(lastEvent) : unread,
                       syncText(lang, kLastEventDescription), true);
    tiles_[4]->setTile(OfflineSyncIcon::warningAmber, syncText(lang, kRuleTitle),
                       syncText(lang, kServerConfirmed), syncText(lang, kRuleDescription), true);
    // The number of conflicts is mentioned only to staff who may review them; the others get a
    // note without it.
    note_->setText(in.canResolve ? syncCountText(lang, kConflictsNote, in.total)
                                 : syncText(lang, kNoConflictAccessNote));
  }

 private:
  QList<StatusTile*> tiles_;
  QLabel* note_;
};

// --- The update panel: the update's state and version over the update controls.

class OfflineSyncPage::UpdatePanel : public QWidget {
 public:
  UpdatePanel(PosUpdateController* update, QWidget* parent) : QWidget(parent) {
    setObjectName("sync-update-panel");
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    status_ = new StatusTile("sync-update-status", body);
    column->addWidget(status_);
    version_ = new StatusTile("sync-update-version", body);
    column->addWidget(version_);
    // The sync page never offers "Remind later".
    column->addWidget(new POSUpdateControls(update, {}, body));
    column->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(syncScrollingList("sync-update-list", body));
  }

  void render(QStringView lang, const PosUpdateState& state,
              const PosDateTimePreferences& restaurantTime) {
    using namespace text;
    const bool offered = state.available();
    // A waiting update and a failed one both colour the tile for attention. Release notes, when
    // there are any, take the place of the standing description.
    status_->setTile(offered ? OfflineSyncIcon::newReleases : OfflineSyncIcon::verified,
                     syncText(lang, kUpdateStatusTitle), posUpdatePhaseText(lang, state),
                     state.notes.isEmpty() ? syncText(lang, kUpdateStatusDescription) : state.notes,
                     !offered && state.errorCode == POSUpdateFailureCode::none);
    // "Up to date" beside "not checked yet" read as a contradiction where no download site
    // serves the platform; the check's time shows that a pressed check ran.
    QString site = !state.latestVersion.isEmpty()
                       ? syncText(lang, kLatestVersionPrefix) + state.latestVersion
                   : posUpdateCheckedWithoutSite(state)
                       ? posSevenLanguageText(lang, kPosUpdateNoDownloadSiteText)
                       : syncText(lang, kNotCheckedYet);
    // Empty when there is no check to report, and then the separator is left out too. The time is
    // written in the restaurant's zone and formats.
    const QString checked = posUpdateCheckedText(lang, state, restaurantTime);
    if (!checked.isEmpty()) site += QStringLiteral(" · ") + checked;
    version_->setTile(OfflineSyncIcon::appSettings, syncText(lang, kCurrentVersionTitle),
                      state.currentVersion.isEmpty() ? QStringLiteral("-") : state.currentVersion,
                      site, true);
  }

 private:
  StatusTile* status_;
  StatusTile* version_;
};

// --- The page.

OfflineSyncPage::OfflineSyncPage(OfflineSyncPageSources sources, QWidget* parent)
    : QWidget(parent),
      sources_(std::move(sources)),
      view_(kStatusView),
      metricIcons_(std::make_shared<std::array<OfflineSyncIcon, 5>>()) {
  setObjectName("offline-sync-page");
  // Kept as a member because renderToolbar() refills it for the page's whole life, while the
  // content that carries it is moved away below.
  toolbar_ = new QWidget;
  toolbar_->setObjectName("offline-sync-toolbar");
  toolbarLayout_ = new QHBoxLayout(toolbar_);
  toolbarLayout_->setContentsMargins(0, 0, 0, 0);
  toolbarLayout_->setSpacing(0);

  ManagementPageContent content;
  content.toolbar = {toolbar_};
  // Five entries, matching the icon array and the metrics in render(). Labels and values start
  // empty and are filled there.
  for (int i = 0; i < 5; ++i) {
    // Each painter holds its own share of the icon array. A render can so change an icon by
    // writing its slot, without replacing the painter, and the array lives as long as any painter
    // that reads it.
    const auto icons = metricIcons_;
    content.metrics.append(
        {QString(), QString(), [icons, i](QPainter& p, const QRectF& box, const QColor& colour) {
           paintOfflineSyncIcon(p, (*icons)[size_t(i)], box, colour);
         }});
  }
  mainStack_ = new QStackedWidget;
  mainStack_->setObjectName("offline-sync-main");
  // The first widget added to a stack becomes its current one, so the status panel and the update
  // panel show until a render chooses otherwise.
  statusPanel_ = new SyncStatusPanel(mainStack_);
  mainStack_->addWidget(statusPanel_);
  sideStack_ = new QStackedWidget;
  sideStack_->setObjectName("offline-sync-side");
  updatePanel_ = new UpdatePanel(sources_.update, sideStack_);
  sideStack_->addWidget(updatePanel_);
  mainPanel_ = new ContentPanel(QString(), mainStack_);
  sidePanel_ = new ContentPanel(QString(), sideStack_);
  content.mainPanel = mainPanel_;
  content.sidePanel = sidePanel_;
  // The content is moved from here on; the panels are reached through the members set above.
  page_ = new ManagementPage(std::move(content), this);
  const QList<MetricCard*> cards = page_->metricCards();
  for (int i = 0; i < cards.size(); ++i)
    cards[i]->setObjectName(QStringLiteral("offline-sync-metric-%1").arg(i + 1));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);

  // A source that was not given is simply not connected, and render() uses an empty state for it.
  // The connections end with the page, as it is their receiver.
  if (sources_.realtime)
    connect(sources_.realtime.data(), &PosRealtimeController::changed, this,
            &OfflineSyncPage::render);
  if (sources_.update)
    connect(sources_.update.data(), &PosUpdateController::changed, this, &OfflineSyncPage::render);
  if (sources_.conflicts)
    connect(sources_.conflicts.data(), &OfflineConflictControllerScope::controllerChanged, this,
            &OfflineSyncPage::followConflicts);
  if (sources_.queueSummary)
    connect(sources_.queueSummary.data(), &POSLocalQueueSummaryProvider::invalidated, this,
            &OfflineSyncPage::readQueueSummary);
  if (sources_.printAdapterStatus)
    connect(sources_.printAdapterStatus.data(), &POSPrintAdapterStatusProvider::invalidated, this,
            &OfflineSyncPage::readPrintAdapterStatus);
  // Must come after all widgets are made: this call ends in a render that writes to them, and
  // either read may end, and render, before it returns.
  followConflicts();
  readQueueSummary();
  readPrintAdapterStatus();
  render();
}

OfflineSyncPage::~OfflineSyncPage() = default;

// The chosen view alone is not enough. If the right to review goes away, the next render shows the
// status panels although view_ still says "conflicts", and the conflicts return with the right.
bool OfflineSyncPage::showsConflicts() const {
  const OfflineConflictController* conflicts = conflictController();
  return view_ == kConflictsView && conflicts && conflicts->state().canResolve;
}

// Null when the scope is gone or currently has no controller, so callers check the result.
OfflineConflictController* OfflineSyncPage::conflictController() const {
  return sources_.conflicts ? sources_.conflicts->controller() : nullptr;
}

// Choosing the view already chosen does nothing, which spares a rebuild of the toolbar and a pass
// over all tiles.
void OfflineSyncPage::setView(const QString& view) {
  if (view == view_) return;
  view_ = view;
  render();
}

// Moves the page's subscription to the scope's current controller. It runs once from the
// constructor and then whenever the scope reports a change.
void OfflineSyncPage::followConflicts() {
  OfflineConflictController* current = conflictController();
  if (current != watchedConflicts_) {
    // Cuts only the links between the old controller and this page. A controller already destroyed
    // reads as null here and has taken its connections with it.
    if (watchedConflicts_) disconnect(watchedConflicts_, nullptr, this, nullptr);
    watchedConflicts_ = current;
    if (current)
      connect(current, &OfflineConflictController::changed, this, &OfflineSyncPage::render);
  }
  // Also runs when the controller is the same or gone, so the chip, the metrics and the panels
  // match what is there now.
  render();
}

void OfflineSyncPage::readQueueSummary() {
  // Every read gets the next number, and only the newest may write. If an invalidation starts read
  // 2 while read 1 runs, read 1 finds 1 != 2 when it ends and is dropped, whichever finishes
  // first.
  const quint64 generation = ++queueGeneration_;
  QPointer<OfflineSyncPage> self(this);
  offlineSyncStartRead<POSLocalQueueSummary>(
      sources_.queueSummary, [self, generation](std::optional<POSLocalQueueSummary> summary) {
        // The page may be gone by the time the read ends, so `self` is tested before its counter
        // is read.
        if (!self || generation != self->queueGeneration_) return;
        // A failure sets the flag and leaves the earlier counts in queue_; readers therefore look
        // at the flag first. The next successful read clears it.
        self->queueFailed_ = !summary;
        if (summary) self->queue_ = *summary;
        self->render();
      });
}

void OfflineSyncPage::readPrintAdapterStatus() {
  // Counted apart from the queue reads, so a new read of one source does not discard a running
  // read of the other.
  const quint64 generation = ++adapterGeneration_;
  QPointer<OfflineSyncPage> self(this);
  offlineSyncStartRead<POSPrintAdapterStatus>(
      sources_.printAdapterStatus, [self, generation](std::optional<POSPrintAdapterStatus> status) {
        if (!self || generation != self->adapterGeneration_) return;
        self->adapterFailed_ = !status;
        if (status) self->adapterAvailable_ = status->available;
        self->render();
      });
}

void OfflineSyncPage::ensureConflictPanels() {
  // Both holders are made in the same call, so the list stands for the pair and a second call does
  // nothing. Once made they stay in the stacks, also while the status view is shown.
  if (conflictList_ || !sources_.conflicts) return;
  // Made inside the page, so that they find its language from the start.
  conflictList_ = syncPanelHolder("offline-sync-conflict-list", mainStack_);
  conflictList_->layout()->addWidget(
      new OfflineConflictListPanel(sources_.conflicts, sources_.session, conflictList_));
  mainStack_->addWidget(conflictList_);
  conflictDetail_ = syncPanelHolder("offline-sync-conflict-detail", sideStack_);
  conflictDetail_->layout()->addWidget(
      new OfflineConflictDetailPanel(sources_.conflicts, sources_.session, conflictDetail_));
  sideStack_->addWidget(conflictDetail_);
}

void OfflineSyncPage::renderToolbar(const QString& lang, bool canResolve, qint64 total,
                                    bool showConflicts) {
  // Taking an item out of the layout passes it to the caller, but deleting the item leaves its
  // widget alive, so the two are disposed of separately.
  while (QLayoutItem* item = toolbarLayout_->takeAt(0)) {
    // A chip may be the sender of the tap that led here.
    if (QWidget* chip = item->widget()) cashierDiscardLater(chip);
    delete item;
  }
  QPointer<OfflineSyncPage> self(this);
  QAbstractButton* status = filterButton(
      toolbar_, syncText(lang, text::kStatusChip),
      [self] {
        if (self) self->setView(kStatusView);
      },
      !showConflicts);
  status->setObjectName("offline-sync-status-chip");
  toolbarLayout_->addWidget(status);
  // Without the right to review, the status chip stands alone and the conflicts view cannot be
  // chosen.
  if (!canResolve) return;
  QAbstractButton* conflicts = filterButton(
      toolbar_, syncCountText(lang, text::kConflictsChip, total),
      [self] {
        if (self) self->setView(kConflictsView);
      },
      showConflicts);
  conflicts->setObjectName("offline-sync-conflicts-chip");
  toolbarLayout_->addWidget(conflicts);
}

// Safe to repeat at any time on the UI thread, since it derives everything from the current state
// and keeps no differences between calls. A new source needs only a signal that leads here.
void OfflineSyncPage::render() {
  using namespace text;
  const QString lang = posLangCodeOf(this);
  // Remembered so that event() can tell a real change of language from one that leaves this page's
  // language as it was.
  renderedLang_ = lang;
  // The static empty states outlive the call, so the references below have something to refer to
  // when a source is missing.
  static const PosRealtimeState kNoRealtime;
  const PosRealtimeState& realtime = sources_.realtime ? sources_.realtime->state() : kNoRealtime;
  static const PosUpdateState kNoUpdate;
  const PosUpdateState& update = sources_.update ? sources_.update->state() : kNoUpdate;
  const OfflineConflictController* conflicts = conflictController();
  const bool canResolve = conflicts && conflicts->state().canResolve;
  const qint64 total = conflicts ? conflicts->state().total : 0;
  const bool showConflicts = showsConflicts();

  // Resolved notices stay in the list, so they are left out of the count one by one.
  qint64 openAlerts = 0;
  for (const PosRealtimeNotice& notice : realtime.notices)
    if (!notice.resolved) ++openAlerts;
  const POSLocalQueueSummary counts = queue_.value_or(POSLocalQueueSummary{});
  const qint64 pending = counts.pendingCount();
  const QString unread = QStringLiteral("-");

  page_->titleLabel()->setText(syncText(lang, kPageTitle));
  page_->subtitleLabel()->setText(syncText(lang, kPageSubtitle));
  renderToolbar(lang, canResolve, total, showConflicts);

  struct Metric {
    OfflineSyncIcon icon;
    QString label;
    QString value;
  };
  // In the order of the cards. The second slot depends on the staff member: the number of
  // conflicts for those who may review them, the last event for the others, with its icon changing
  // too.
  const Metric metrics[5] = {
      {realtime.connected ? OfflineSyncIcon::cloudDone : OfflineSyncIcon::cloudOff,
       syncText(lang, kRealtimeMetric),
       syncText(lang, realtime.connected ? kOnline : kReconnectingMetric)},
      canResolve
          ? Metric{OfflineSyncIcon::compareArrows, syncText(lang, kConflictsMetric),
                   QString::number(total)}
          : Metric{OfflineSyncIcon::confirmationNumber, syncText(lang, kLastEventMetric),
                   realtime.lastEventId > 0 ? QString::number(realtime.lastEventId) : unread},
      {OfflineSyncIcon::storage, syncText(lang, kLocalQueueMetric),
       queueFailed_ ? unread : QString::number(pending)},
      {OfflineSyncIcon::notificationsActive, syncText(lang, kOpenAlertsMetric),
       QString::number(openAlerts)},
      {OfflineSyncIcon::appSettings, syncText(lang, kCurrentVersionMetric),
       update.currentVersion.isEmpty() ? unread : update.currentVersion},
  };
  const QList<MetricCard*> cards = page_->metricCards();
  // Bounded by both sides: the cards the page really has and the five metrics above.
  for (int i = 0; i < cards.size() && i < 5; ++i) {
    (*metricIcons_)[size_t(i)] = metrics[i].icon;
    cards[i]->labelLabel()->setText(metrics[i].label);
    cards[i]->valueLabel()->setText(metrics[i].value);
    // The icon is painted from the shared array, so writing a new one there does not repaint the
    // card; this does.
    cards[i]->update();
  }

  // Has to precede the stack changes below. Showing conflicts implies a living scope, so both
  // holders exist once this returns.
  if (showConflicts) ensureConflictPanels();
  mainPanel_->titleLabel()->setText(
      syncText(lang, showConflicts ? kConflictsPanelTitle : kStatusPanelTitle));
  sidePanel_->titleLabel()->setText(
      syncText(lang, showConflicts ? kComparisonPanelTitle : kCheckUpdatesPanelTitle));
  mainStack_->setCurrentWidget(showConflicts ? conflictList_ : statusPanel_);
  sideStack_->setCurrentWidget(showConflicts ? conflictDetail_ : updatePanel_);

  // The status view is filled even while the conflicts are shown, so it is current when the
  // operator switches back. An adapter status not read yet is passed as no adapter.
  statusPanel_->render(lang, {.realtime = &realtime,
                              .queue = queue_,
                              .queueFailed = queueFailed_,
                              .adapterAvailable = adapterAvailable_.value_or(false),
                              .adapterFailed = adapterFailed_,
                              .canResolve = canResolve,
                              .total = total});
  // Without a session the default preferences are used.
  PosDateTimePreferences restaurantTime;
  if (sources_.session) {
    const PosSessionState& session = sources_.session->state();
    restaurantTime = {session.timezone, session.effectiveDateFormat, session.effectiveTimeFormat};
  }
  updatePanel_->render(lang, update, restaurantTime);
}

bool OfflineSyncPage::event(QEvent* event) {
  // The base class goes first, so the widget has dealt with the event before the language is
  // looked up.
  const bool handled = QWidget::event(event);
  const bool joined = event->type() == QEvent::ParentChange;
  if ((joined || event->type() == PosI18nScope::languageChangeEventType()) &&
      posLangCodeOf(this) != renderedLang_) {
    if (joined) {
      // Built before it joined its screen: the parts that follow the screen's language on
      // their own (the update controls) hear of the new one too.
      for (QWidget* child : findChildren<QWidget*>()) {
        // Each descendant gets an event of its own, sent directly, so all of them have handled it
        // before the render below.
        QEvent change(PosI18nScope::languageChangeEventType());
        QCoreApplication::sendEvent(child, &change);
      }
    }
    render();
  }
  return handled;
}

void OfflineSyncPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Leaving the module starts the next visit on the status view; a minimised window does not.
  // Nothing is rebuilt here: the window may be on its way out.
  if (!event->spontaneous() && view_ != kStatusView) {
    // view() reports "status" from now on, while the widgets keep the conflicts until the page is
    // shown or some source triggers a render.
    view_ = kStatusView;
    renderOnShow_ = true;
  }
}

void OfflineSyncPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Set only by a hide that changed the view, so an ordinary show costs no render.
  if (!renderOnShow_) return;
  renderOnShow_ = false;
  render();
}

}  // namespace pos

#include "moc_offline_sync_page.cpp"
