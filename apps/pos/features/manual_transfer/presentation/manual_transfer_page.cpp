/*
 * Shows the transfer requests as a list beside the details of the selected one, with status chips,
 * a search field and banners above. The page keeps no copy of the requests: user actions go to the
 * controller, whose change signal queues a render that reads the state again. Changes of the
 * summary, the shift and the page's width lead to the same render. A timer and the realtime tick
 * ask the controller for fresh data. On a narrow page only one of the two panels is visible, and
 * showDetail_ remembers which one the user wants.
 */
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/manual_transfer/application/manual_transfer_controller.h"
#include "apps/pos/features/manual_transfer/application/manual_transfer_summary_controller.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The empty first entry is the filter for active requests. Each value is sent as the filter and
// also forms the text key and the object name of its chip.
const char* const kStatusChips[] = {
    "", "proof_submitted", "reviewing", "awaiting_transfer", "confirmed", "rejected"};

struct StatusLook {
  PosIcon icon;
  QRgb colour;
};

// Statuses not named here, "awaiting_transfer" among them, get the grey hourglass, so an unknown
// one still has a look.
StatusLook statusLook(const QString& status) {
  if (status == QLatin1String("proof_submitted")) return {PosIcon::receipt, 0xFFE59B12};
  if (status == QLatin1String("reviewing")) return {PosIcon::assessment, 0xFF3978D4};
  if (status == QLatin1String("confirmed")) return {PosIcon::verified, 0xFF248A52};
  if (status == QLatin1String("rejected")) return {PosIcon::close, 0xFFC63F3F};
  return {PosIcon::hourglassTop, 0xFF6B7280};
}

// One request of the list: tap to select it.
class TransferTile : public QAbstractButton {
 public:
  TransferTile(const ManualTransferRequest& request, bool selected, const QString& lang,
               const PosDateTimePreferences& time, QWidget* parent = nullptr)
      : QAbstractButton(parent), selected_(selected), look_(statusLook(request.status)) {
    setObjectName(QStringLiteral("transfer-tile-%1").arg(request.id));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    // The side margins keep the labels clear of what paintEvent draws: the icon box ends at 10 +
    // 38 = 48, leaving a gap of 10, and the chevron begins 21 pixels from the right edge.
    layout->setContentsMargins(58, 8, 34, 8);
    layout->setSpacing(10);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* head = new QHBoxLayout;
    auto* label = new PosElidedLabel(request.displayLabel());
    label->setObjectName("transfer-tile-label");
    label->setFont(posFont(15, QFont::Bold));
    head->addWidget(label, 1);
    QLabel* amount = posPlainLabel(formatMoneyMinor(request.amountMinor, request.currency),
                                   "transfer-tile-amount", nullptr);
    amount->setFont(posFont(15, QFont::Bold));
    head->addWidget(amount, 0);
    lines->addLayout(head);
    QString statusLine = posT(lang, manualTransferStatusKey(request.status));
    if (!request.transferReference.isEmpty())
      statusLine += QStringLiteral(" · ") + request.transferReference;
    auto* status = new PosElidedLabel(statusLine);
    status->setObjectName("transfer-tile-status");
    status->setFont(posFont(12, QFont::DemiBold));
    status->setColor(QColor(0xFF546E7A));
    lines->addWidget(status);
    // The tile's height is fixed, so the third line for the submission time needs the taller 78.
    int height = 62;
    if (request.submittedAt) {
      auto* when = new PosElidedLabel(PosTimeFormatter::fullDateTime(request.submittedAt, time));
      when->setObjectName("transfer-tile-time");
      when->setFont(posFont(11));
      when->setColor(QColor(0xFF8A94A0));
      lines->addWidget(when);
      height = 78;
    }
    layout->addLayout(lines, 1);
    // Lets clicks and hovering reach the button instead of its labels. This has to come after the
    // layouts are joined, since only then are the labels children of the tile and found here.
    for (QWidget* child : findChildren<QWidget*>())
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(height);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it is drawn sharp and
    // not cut off at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(selected_ ? QColor::fromRgba(skin.primary) : QColor(0xFFE6EAEF));
    p.setBrush(selected_ ? QColor::fromRgba(skin.softFill) : QColor(Qt::white));
    p.drawRoundedRect(box, 8, 8);
    // Centred vertically for both heights: the top lies at 12 in a tile of 62 and at 20 in one of
    // 78.
    const QRectF icon(10, (height() - 38) / 2.0, 38, 38);
    p.setPen(Qt::NoPen);
    p.setBrush(posWithOpacity(look_.colour, 0.12));
    p.drawRoundedRect(icon, 8, 8);
    paintPosIcon(p, look_.icon, icon.adjusted(8, 8, -8, -8), QColor::fromRgba(look_.colour));
    // The chevron.
    p.setPen(QPen(QColor(0xFF9AA5B1), 2));
    // The arrow is two strokes that meet at its tip, 15 pixels from the right edge.
    const double cx = width() - 18, cy = height() / 2.0;
    p.drawLine(QPointF(cx - 3, cy - 6), QPointF(cx + 3, cy));
    p.drawLine(QPointF(cx + 3, cy), QPointF(cx - 3, cy + 6));
  }

 private:
  bool selected_;
  StatusLook look_;
};

QWidget* centredText(const QString& text, const char* name) {
  QLabel* label = posPlainLabel(text, name, nullptr);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(posFont(14));
  label->setStyleSheet(QStringLiteral("color:#6B7280"));
  return label;
}

}  // namespace

// Builds the fixed frame once; chips, banners and tiles are filled in by render, which therefore
// runs only after all these widgets exist. Texts set here use the language at construction and are
// not renewed by render, apart from the panel titles.
ManualTransferPage::ManualTransferPage(ManualTransferScreens screens, QWidget* parent)
    : QWidget(parent), screens_(std::move(screens)) {
  setObjectName("manual-transfer-page");
  const QString lang = screens_.lang();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 14, 16, 14);
  root->setSpacing(10);

  // Toolbar: title and refresh, then the chips and the search.
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  auto* bank = new QLabel;
  bank->setPixmap(shellIcon(ShellIcon::transfer, QColor(0xFF1F2933), 28).pixmap(28, 28));
  head->addWidget(bank, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  QLabel* title =
      posPlainLabel(posT(lang, "manual_transfer.title"), "transfer-page-title", nullptr);
  title->setFont(posFont(20, QFont::Bold));
  titles->addWidget(title);
  subtitle_ =
      posPlainLabel(posT(lang, "manual_transfer.subtitle"), "transfer-page-subtitle", nullptr);
  subtitle_->setWordWrap(true);
  subtitle_->setFont(posFont(13));
  subtitle_->setStyleSheet(QStringLiteral("color:#6B7280"));
  titles->addWidget(subtitle_);
  head->addLayout(titles, 1);
  auto* refreshing = new PosProgressIndicator;
  refreshing->setObjectName("transfer-refreshing");
  refreshing_ = refreshing;
  head->addWidget(refreshing_, 0, Qt::AlignVCenter);
  auto* refresh = new PosButton(PosButton::Look::headerIcon, QString());
  refresh->setObjectName("transfer-refresh");
  refresh->setPosIcon(PosIcon::refresh);
  refresh->setToolTip(posT(lang, "common.refresh"));
  // The lambdas hold a guarded pointer because the controller is not owned by the page and may be
  // destroyed first.
  QPointer<ManualTransferController> controller = screens_.controller;
  connect(refresh, &QAbstractButton::clicked, this, [controller] {
    if (controller) controller->refresh();
  });
  refresh_ = refresh;
  head->addWidget(refresh_, 0, Qt::AlignVCenter);
  root->addLayout(head);

  // A plain QBoxLayout, because render turns it from a row into a column on a narrow page.
  toolbarRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
  toolbarRow_->setSpacing(10);
  chips_ = new QWidget;
  chips_->setObjectName("transfer-chips");
  chipLayout_ = new QHBoxLayout(chips_);
  chipLayout_->setContentsMargins(0, 0, 0, 0);
  chipLayout_->setSpacing(6);
  auto* chipScroll = new QScrollArea;
  chipScroll->setObjectName("transfer-chip-scroll");
  chipScroll->setWidget(chips_);
  chipScroll->setWidgetResizable(true);
  chipScroll->setFrameShape(QFrame::NoFrame);
  chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setFixedHeight(44);
  toolbarRow_->addWidget(chipScroll, 1);
  search_ = new PosTextEditingController(QString(), this);
  PosVirtualInputFieldOptions field;
  field.keyboardType = PosVirtualKeyboardType::search;
  field.decoration.hintText = posT(lang, "manual_transfer.search_hint");
  field.maxLength = 200;
  field.maxLines = 1;
  searchField_ = new PosVirtualInputField(search_, field);
  searchField_->setObjectName("transfer-search");
  searchField_->setFixedWidth(260);
  toolbarRow_->addWidget(searchField_, 0);
  root->addLayout(toolbarRow_);
  connect(search_, &PosTextEditingController::changed, this, &ManualTransferPage::searchChanged);

  bannerLayout_ = new QVBoxLayout;
  bannerLayout_->setSpacing(8);
  root->addLayout(bannerLayout_);

  content_ = new QHBoxLayout;
  content_->setSpacing(10);
  list_ = new QScrollArea;
  list_->setObjectName("transfer-list");
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                     "{ background: transparent; }"));
  // The stretch factors 6 and 5 give the list slightly more than half of the width when both
  // panels are visible.
  listPanel_ = new ContentPanel(QString(), list_);
  listPanel_->setObjectName("transfer-list-panel");
  content_->addWidget(listPanel_, 6);
  detail_ = new ManualTransferDetailView(screens_);
  auto* back = new PosButton(PosButton::Look::headerIcon, QString());
  back->setObjectName("transfer-detail-back");
  back->setPosIcon(PosIcon::backspace);
  back->setToolTip(posT(lang, "common.back"));
  connect(back, &QAbstractButton::clicked, this, &ManualTransferPage::back);
  back_ = back;
  detailPanel_ = new ContentPanel(QString(), detail_, back_);
  detailPanel_->setObjectName("transfer-detail-panel");
  content_->addWidget(detailPanel_, 5);
  root->addLayout(content_, 1);

  // Holds the search back until typing pauses. The text is read when the timer fires, so only the
  // latest one is sent.
  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(kSearchDebounceMs);
  connect(debounce_, &QTimer::timeout, this, [this] {
    if (screens_.controller) screens_.controller->setQuery(search_->text());
  });
  // Set up here but started by the first showEvent, so a page that was built and never shown does
  // not poll.
  refreshTimer_ = new QTimer(this);
  refreshTimer_->setInterval(kRefreshMs);
  connect(refreshTimer_, &QTimer::timeout, this, [controller] {
    if (controller) controller->refresh();
  });

  // Joins bursts of changes into one render: three signals in one turn set the flag once and cause
  // a single pass. The flag is cleared before rendering, so a change that arrives during the pass
  // queues another one.
  auto queue = [this] {
    if (renderQueued_) return;
    renderQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      renderQueued_ = false;
      render();
    });
  };
  if (screens_.controller)
    connect(screens_.controller, &ManualTransferController::changed, this, queue);
  if (screens_.summary)
    connect(screens_.summary, &ManualTransferSummaryController::changed, this, queue);
  if (screens_.shift) connect(screens_.shift, &PosShellShift::changed, this, queue);
  if (screens_.realtime) {
    // Takes the current tick as already seen; otherwise the first realtime signal would cause a
    // refresh even without a new tick.
    lastTick_ = screens_.realtime->state().refreshTick;
    connect(screens_.realtime, &PosShellRealtime::changed, this,
            &ManualTransferPage::realtimeChanged);
  }
  render();
}

ManualTransferPage::~ManualTransferPage() = default;

void ManualTransferPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The page can be shown many times, and starting a running timer again would restart its
  // interval.
  if (!refreshTimer_->isActive()) refreshTimer_->start();
}

void ManualTransferPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = width() < kCompactBelow;
  // Renders only when the width crosses the limit, not for every step of a resize.
  if (compact == compact_) return;
  compact_ = compact;
  render();
}

// The realtime object also signals changes that do not move the tick, and those must not reload
// the list.
void ManualTransferPage::realtimeChanged() {
  if (!screens_.realtime) return;
  const qint64 tick = screens_.realtime->state().refreshTick;
  if (tick == lastTick_) return;
  lastTick_ = tick;
  if (screens_.controller) screens_.controller->refresh();
}

void ManualTransferPage::searchChanged() {
  debounce_->start();  // restarts a pending one
}

void ManualTransferPage::selectRequest(qint64 requestId) { runSelect(QPointer(this), requestId); }

// Static with a guarded pointer, as the page may be closed while the request loads; after the wait
// self is tested again before any member is touched.
QCoro::Task<> ManualTransferPage::runSelect(QPointer<ManualTransferPage> self, qint64 requestId) {
  if (!self || !self->screens_.controller) co_return;
  QPointer<ManualTransferController> controller = self->screens_.controller;
  // Passed on as startReview, so a staff member who may only read opens the request without
  // starting its review.
  const bool act = self->screens_.mayAct();
  // A failed selection must not escape into the click handler. The page goes on either way, and
  // render falls back to the list when no detail is there.
  try {
    auto selecting = controller->select(requestId, act);
    co_await selecting;
  } catch (...) {
  }
  if (!self) co_return;
  if (self->compact_) {
    self->showDetail_ = true;
    self->render();
  }
}

// Only the view changes: the controller keeps its selection, so the tile stays highlighted in the
// list.
void ManualTransferPage::back() {
  showDetail_ = false;
  render();
}

// Works on the loaded detail, not on the list's entry, and does nothing while none is loaded. The
// buttons that lead here are offered only when staff may act.
void ManualTransferPage::confirmSelected() {
  if (!screens_.controller || !screens_.controller->state().detail) return;
  manualTransferConfirmFlow(QPointer<QWidget>(this), screens_,
                            *screens_.controller->state().detail);
}

void ManualTransferPage::rejectSelected() {
  if (!screens_.controller || !screens_.controller->state().detail) return;
  manualTransferRejectFlow(QPointer<QWidget>(this), screens_, *screens_.controller->state().detail);
}

QCoro::Task<> ManualTransferPage::runOpenShift(QPointer<ManualTransferPage> self) {
  if (!self || !self->screens_.shift) co_return;
  auto opening = manualTransferOpenShift(self->screens_.shift, self.data());
  co_await opening;
  // Renders at once after the attempt, whatever its outcome, so the shift banner and the decision
  // buttons match the shift as it now is.
  if (self) self->render();
}

void ManualTransferPage::renderChips() {
  const QString lang = screens_.lang();
  const QString filter =
      screens_.controller ? screens_.controller->state().statusFilter : QString();
  // The chips depend on nothing but filter and language, for example "reviewing|en". While both
  // stay the same the widgets are kept, so periodic refreshes do not replace a chip under the
  // user's finger.
  const QString key = filter + QLatin1Char('|') + lang;
  if (key == shownChips_) return;
  shownChips_ = key;
  clearManualTransferLayout(chipLayout_);
  QPointer<ManualTransferController> controller = screens_.controller;
  for (const char* value : kStatusChips) {
    const QString status = QString::fromLatin1(value);
    QAbstractButton* chip = filterButton(
        this, posT(lang, manualTransferStatusKey(status)),
        [controller, status] {
          if (controller) controller->setStatusFilter(status);
        },
        status == filter);
    chip->setObjectName(QStringLiteral("transfer-chip-") +
                        (status.isEmpty() ? QStringLiteral("active") : status));
    chipLayout_->addWidget(chip);
  }
  chipLayout_->addStretch(1);
}

void ManualTransferPage::renderBanners() {
  const QString lang = screens_.lang();
  const bool shift = screens_.showShiftBanner();
  const bool loading = screens_.shiftLoading();
  bool disabled = false;
  if (screens_.summary) {
    const auto& summary = screens_.summary->state();
    // Warns only when there is still work left: with transfers disabled and 3 requests pending the
    // banner appears, with none pending it does not. Before the first load nothing is claimed.
    disabled = summary.loaded && !summary.enabled && summary.pendingReviewCount > 0;
  }
  const QString error = screens_.controller ? screens_.controller->state().error : QString();
  // Holds everything the banners show, so a new input to a banner must be added here or its change
  // will not appear. The last two texts are filled in by one call, which keeps a percent sign with
  // a digit inside the error from being taken for a placeholder.
  const QString key =
      QStringLiteral("%1|%2|%3|%4|%5").arg(shift).arg(loading).arg(disabled).arg(error, lang);
  if (key == shownBanners_) return;
  shownBanners_ = key;
  clearManualTransferLayout(bannerLayout_);
  if (shift) {
    QPointer<ManualTransferPage> self(this);
    bannerLayout_->addWidget(manualTransferShiftBanner(lang, loading, [self] {
      if (self) runOpenShift(self);
    }));
  }
  if (disabled)
    bannerLayout_->addWidget(manualTransferBanner(ManualTransferBannerKind::warning,
                                                  manual_transfer_text::disabledBanner(lang),
                                                  "transfer-disabled-banner"));
  if (!error.isEmpty())
    bannerLayout_->addWidget(manualTransferBanner(ManualTransferBannerKind::error,
                                                  posApiErrorText(lang, QString(), error),
                                                  "transfer-error-banner"));
}

// Builds the body anew on each render, unlike chips and banners, and swaps it in at the end.
void ManualTransferPage::renderList() {
  const QString lang = screens_.lang();
  // Static, so that the reference below has a lasting object to point to when there is no
  // controller, and no state is copied.
  static const ManualTransferState kEmpty;
  const ManualTransferState& state = screens_.controller ? screens_.controller->state() : kEmpty;
  listPanel_->titleLabel()->setText(
      posT(lang, "manual_transfer.queue_count", {{"count", QString::number(state.total)}}));
  auto* body = new QWidget;
  body->setObjectName("transfer-list-body");
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(6);
  // The first load hides the list behind the indicator; a later refresh shows only the small one
  // in the toolbar and leaves the tiles in place.
  if (state.loading) {
    v->addStretch(1);
    v->addWidget(new PosProgressIndicator, 0, Qt::AlignCenter);
    v->addStretch(1);
  } else if (state.items.isEmpty()) {
    v->addWidget(centredText(posT(lang, "manual_transfer.empty"), "transfer-empty"), 1);
  } else {
    const PosDateTimePreferences time =
        screens_.dateTime ? screens_.dateTime() : PosDateTimePreferences{};
    for (const auto& request : state.items) {
      auto* tile = new TransferTile(request, request.id == state.selectedId, lang, time);
      // The id is captured by value, because the request belongs to a list that the next load may
      // replace.
      const qint64 id = request.id;
      QPointer<ManualTransferPage> self(this);
      connect(tile, &QAbstractButton::clicked, this, [self, id] {
        if (self) self->selectRequest(id);
      });
      v->addWidget(tile);
    }
    v->addStretch(1);
  }
  // Setting a new widget would delete the old one on the spot. This can run inside the click of
  // one of its tiles, so the old body is taken out first and deleted on a later turn.
  if (QWidget* old = list_->takeWidget()) old->deleteLater();
  list_->setWidget(body);
}

// Brings every part of the page in line with the controller's state and may be called at any time
// after construction. It changes no controller state itself.
void ManualTransferPage::render() {
  const QString lang = screens_.lang();
  static const ManualTransferState kEmpty;
  const ManualTransferState& state = screens_.controller ? screens_.controller->state() : kEmpty;
  // Caps the wrapped subtitle at two lines, or four on a narrow page where the text breaks more
  // often.
  subtitle_->setMaximumHeight(QFontMetrics(subtitle_->font()).lineSpacing() * (compact_ ? 4 : 2));
  refreshing_->setVisible(state.refreshing);
  refresh_->setEnabled(!state.loading);
  toolbarRow_->setDirection(compact_ ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  if (compact_) {
    // A fixed width sets both the minimum and the maximum, so both must be lifted before the field
    // can fill the column.
    searchField_->setMinimumWidth(0);
    searchField_->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    searchField_->setFixedWidth(260);
  }
  renderChips();
  renderBanners();
  renderList();
  const std::optional<ManualTransferRequest>& request = state.detail;
  detailPanel_->titleLabel()->setText(request ? request->displayLabel()
                                              : posT(lang, "manual_transfer.detail"));
  // Left empty without a loaded request or the right to act, which tells the detail view that no
  // decision can be offered.
  ManualTransferDetailView::Actions actions;
  if (request && screens_.mayAct()) {
    QPointer<ManualTransferPage> self(this);
    actions.confirm = [self] {
      if (self) self->confirmSelected();
    };
    actions.reject = [self] {
      if (self) self->rejectSelected();
    };
  }
  detail_->show(request, state.busy, actions);
  // On a wide page without a request the wish to see the detail is forgotten, so narrowing the
  // page later starts with the list. On a narrow page it is kept for a detail that is still to
  // come.
  if (!request) showDetail_ = showDetail_ && compact_;
  // Narrow pages show exactly one panel: the detail when it is wanted and loaded, otherwise the
  // list. Wide pages show both, whatever showDetail_ says.
  const bool detailAlone = compact_ && showDetail_ && request;
  listPanel_->setVisible(!compact_ || !detailAlone);
  detailPanel_->setVisible(!compact_ || detailAlone);
  back_->setVisible(compact_);
}

}  // namespace pos

#include "moc_manual_transfer_page.cpp"
