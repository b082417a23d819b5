/*
 * Draws the list of offline conflicts as tappable cards, with a refresh button, an error line and
 * a page footer, or a lock message when the staff member may not resolve conflicts. The panel
 * builds its widgets once and render() then fills them from a single copy of the controller's
 * state. Taps and button clicks don't change the display themselves: they start an operation on
 * the controller, and the result shows when render() next runs. Cards are reused between renders,
 * so setConflict() has to overwrite everything a card shows along with its tap callback.
 */
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_list_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_labels.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_parts.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

const QColor kGrey(0xFF667085);
const QColor kRule(0xFFE4E7EC);
constexpr int kRowGap = 8;
constexpr int kIconButton = 36;

QString colourName(const QColor& colour) { return colour.name(QColor::HexRgb); }

// The text tables are positional and share one order: English, Spanish, Chinese, French, German,
// Italian, Portuguese. Two swapped entries would still compile and show the wrong language.
constexpr OfflineConflictPanelText kLockText{
    u"This staff member cannot review offline conflicts.",
    u"Este empleado no puede revisar conflictos sin conexión.",
    u"当前员工没有离线冲突处理权限。",
    u"Ce membre du personnel ne peut pas examiner les conflits hors ligne.",
    u"Dieser Mitarbeiter darf Offline-Konflikte nicht prüfen.",
    u"Questo dipendente non può esaminare i conflitti offline.",
    u"Este funcionário não pode rever conflitos offline."};
constexpr OfflineConflictPanelText kCaptionText{
    u"Open conflicts for this terminal only",  u"Solo conflictos abiertos de este terminal",
    u"仅显示当前终端尚未关闭的冲突",           u"Uniquement les conflits ouverts de ce terminal",
    u"Nur offene Konflikte dieses Terminals",  u"Solo conflitti aperti di questo terminale",
    u"Apenas conflitos abertos deste terminal"};
constexpr OfflineConflictPanelText kRefreshText{
    u"Refresh", u"Actualizar", u"刷新", u"Actualiser", u"Aktualisieren", u"Aggiorna", u"Atualizar"};
constexpr OfflineConflictPanelText kEmptyText{
    u"This terminal has no open offline conflicts.",
    u"Este terminal no tiene conflictos pendientes.",
    u"当前终端没有待处理的离线冲突。",
    u"Ce terminal ne présente aucun conflit hors ligne ouvert.",
    u"Dieses Terminal hat keine offenen Offline-Konflikte.",
    u"Questo terminale non ha conflitti offline aperti.",
    u"Este terminal não tem conflitos offline abertos."};
constexpr OfflineConflictPanelText kPreviousText{
    u"Previous page",   u"Página anterior",   u"上一页",         u"Page précédente",
    u"Vorherige Seite", u"Pagina precedente", u"Página anterior"};
constexpr OfflineConflictPanelText kNextText{
    u"Next page",     u"Página siguiente",  u"下一页",         u"Page suivante",
    u"Nächste Seite", u"Pagina successiva", u"Página seguinte"};
// %1 is the total, %2 the current page and %3 the page count. Each translation needs all three
// markers, because counterText() fills them by number.
constexpr OfflineConflictPanelText kCounterText{
    u"%1 total · page %2/%3",     u"%1 en total · página %2/%3", u"共 %1 项 · 第 %2/%3 页",
    u"%1 au total · page %2/%3",  u"%1 insgesamt · Seite %2/%3", u"%1 totali · pagina %2/%3",
    u"%1 no total · página %2/%3"};

QString conflictListText(const QWidget* w, const OfflineConflictPanelText& text) {
  return offlineConflictPanelText(posLangCodeOf(w), text);
}

// Plain decimals: the counter is never grouped by the locale.
QString counterText(const QWidget* w, qint64 total, qint64 page, qint64 pages) {
  // The three values go in with one arg() call, which replaces the markers in a single pass. In
  // English, 45 conflicts on page 2 of 3 read "45 total · page 2/3".
  return conflictListText(w, kCounterText)
      .arg(QString::number(total), QString::number(page), QString::number(pages));
}

// Rounded up, without the overflow of (total + size - 1) near the 64-bit limit.
qint64 pageCountOf(qint64 total, qint64 pageSize) {
  // Guards the division below: a page size of zero or less counts as one page. Otherwise 45 items
  // at 20 a page give 2 plus 1 for the remainder of 5, so 3, while 40 items give exactly 2. A
  // total of 0 gives 0 pages.
  if (pageSize <= 0) return 1;
  return total / pageSize + (total % pageSize != 0 ? 1 : 0);
}

QToolButton* iconButton(const char* objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setFixedSize(kIconButton, kIconButton);
  button->setIconSize(QSize(22, 22));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// Icons grey out with the button: both states are painted here.
QIcon stateIcon(OfflineConflictIcon icon, QRgb ink) {
  // Without a pixmap of its own for the disabled state, QIcon would derive one from the normal
  // pixmap through the widget style.
  QIcon result;
  const QIcon normal = offlineConflictIcon(icon, QColor::fromRgba(ink), 22);
  const QIcon disabled = offlineConflictIcon(icon, QColor(0xFFD0D5DD), 22);
  result.addPixmap(normal.pixmap(22, 22), QIcon::Normal);
  result.addPixmap(disabled.pixmap(22, 22), QIcon::Disabled);
  return result;
}

}  // namespace

// Builds the card with empty labels; it shows nothing useful until setConflict() has run. The
// background and outline are not child widgets but are drawn in paintEvent().
ConflictListItem::ConflictListItem(QWidget* parent) : QWidget(parent) {
  setObjectName("offline-conflict-row");
  setCursor(Qt::PointingHandCursor);
  // Not capped at the size hint: a type that wraps on a narrow panel needs more height.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  type_ = posPlainLabel(QString(), posFont(15, QFont::Black), QColor::fromRgba(skin.ink), this);
  type_->setObjectName("offline-conflict-row-type");
  severity_ = new QLabel(this);
  severity_->setObjectName("offline-conflict-row-severity");
  severity_->setTextFormat(Qt::PlainText);
  severity_->setFont(posFont(11, QFont::Black));
  // The type takes all the spare width, and the severity badge stays level with its first line
  // when the type wraps.
  top->addWidget(type_, 1);
  top->addWidget(severity_, 0, Qt::AlignTop);
  column->addLayout(top);
  // Elided instead of wrapped, so a long conflict number stays on one line.
  number_ = new PosElidedLabel(QString(), this);
  number_->setObjectName("offline-conflict-row-number");
  number_->setFont(posFont(12));
  number_->setColor(kGrey);
  column->addWidget(number_);
  amount_ = posPlainLabel(QString(), posFont(12, QFont::Bold), QColor::fromRgba(skin.ink), this);
  amount_->setObjectName("offline-conflict-row-amount");
  column->addWidget(amount_);
  time_ = posPlainLabel(QString(), posFont(12), kGrey, this);
  time_->setObjectName("offline-conflict-row-time");
  // An absent time still takes its line.
  time_->setMinimumHeight(time_->fontMetrics().height());
  column->addWidget(time_);
}

// Fills a new or a reused card. Every label, the selection flag and the callback are replaced on
// each call, so nothing of the conflict shown before can remain.
void ConflictListItem::setConflict(const OfflineConflictSummary& summary, bool selected,
                                   const QString& fallbackCurrency,
                                   const PosDateTimePreferences& preferences,
                                   std::function<void()> onTap) {
  const QString lang = posLangCodeOf(this);
  id_ = summary.id;
  selected_ = selected;
  onTap_ = std::move(onTap);
  type_->setText(conflictTypeLabel(lang, summary.conflictType));
  const QColor colour = QColor::fromRgba(severityColor(summary.severity));
  severity_->setText(severityLabel(lang, summary.severity));
  // The badge uses one colour twice: solid for the text, and at alpha 31 of 255, about 12 percent,
  // for the background. Chained arg() calls are fine here because neither a "#rrggbb" name nor a
  // number contains a percent marker.
  severity_->setStyleSheet(
      QStringLiteral("QLabel{color:%1;background:rgba(%2,%3,%4,31);border-radius:10px;"
                     "padding:2px 9px;}")
          .arg(colourName(colour))
          .arg(colour.red())
          .arg(colour.green())
          .arg(colour.blue()));
  number_->setText(summary.conflictNo);
  // Without amounts to compare, the label is hidden and gives up its line, unlike the time below.
  // Its text is cleared too, so a reused card keeps no old amount.
  amount_->setVisible(summary.hasAmountComparison());
  amount_->setText(summary.hasAmountComparison() ? amountComparison(lang, summary, fallbackCurrency)
                                                 : QString());
  time_->setText(PosTimeFormatter::fullDateTime(summary.createdAt, preferences));
  // The selection shows only in what paintEvent() draws, so a repaint is requested even if no
  // label text changed.
  update();
}

QColor ConflictListItem::outlineColor() const {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  return QColor::fromRgba(selected_ ? skin.primary : skin.border);
}

void ConflictListItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  const qreal pen = selected_ ? 2.0 : 1.0;
  // A stroke is centred on its path, so the box is inset by half the pen width to keep the outline
  // from being clipped at the widget's edge. The 2 px pen of a selected card insets by 1, the 1 px
  // pen by 0.5.
  const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(box, 10, 10);
  // The tint is nearly transparent and relies on the white fill drawn just before it.
  if (selected_) {
    painter.setBrush(posWithOpacity(skin.primary, 0.07));
    painter.drawRoundedRect(box, 10, 10);
  }
  painter.setPen(QPen(outlineColor(), pen));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box, 10, 10);
}

// Accepting the left press keeps the matching release coming to this card. Other buttons go to the
// base class and never arm a tap.
void ConflictListItem::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ConflictListItem::mouseReleaseEvent(QMouseEvent* event) {
  // A tap needs a left press that began on this card and a left release inside it, so dragging off
  // the card before letting go cancels it.
  const bool tapped =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared on the release of any button, so letting go of another one during a left press also
  // cancels the tap.
  pressed_ = false;
  if (!tapped) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  // The tap may publish a state that gives this row a new callback: run a copy.
  const std::function<void()> tap = onTap_;
  // Stays the last step: the tap can lead to a render that drops this card, so no member is used
  // afterwards. An empty callback does nothing.
  if (tap) tap();
}

OfflineConflictListPanel::OfflineConflictListPanel(OfflineConflictControllerScope* conflicts,
                                                   PosSessionController* session, QWidget* parent)
    : OfflineConflictPanel(conflicts, session, parent) {
  setObjectName("offline-conflict-list-panel");
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The lock message and content_ share the outer layout, and render() shows one and hides the
  // other.
  lock_ = new CenteredMessage(OfflineConflictIcon::lock, QString(), this);
  lock_->setObjectName("offline-conflict-list-lock");
  outer->addWidget(lock_);
  content_ = new QWidget(this);
  content_->setObjectName("offline-conflict-list-content");
  outer->addWidget(content_);

  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  caption_ = new PosElidedLabel(QString(), content_);
  caption_->setObjectName("offline-conflict-list-caption");
  caption_->setFont(posFont(12));
  caption_->setColor(kGrey);
  refresh_ = iconButton("offline-conflict-list-refresh", content_);
  refresh_->setIcon(stateIcon(OfflineConflictIcon::refresh, skin.ink));
  refreshSpinner_ = new PosProgressIndicator(refresh_);
  refreshSpinner_->setObjectName("offline-conflict-list-refresh-spinner");
  // Centres the 20 px spinner in the 36 px button, at an offset of (36 - 20) / 2 = 8. It is placed
  // by hand because the button has no layout.
  refreshSpinner_->setGeometry((kIconButton - 20) / 2, (kIconButton - 20) / 2, 20, 20);
  refreshSpinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  refreshSpinner_->hide();
  header->addWidget(caption_, 1);
  header->addWidget(refresh_);
  column->addLayout(header);

  // The error line's action starts the same refresh as the header button. The controller is looked
  // up at the time of the call, and without one nothing happens.
  error_ = new InlineError(
      QString(),
      [this] {
        if (OfflineConflictController* c = controller()) c->start(c->refresh());
      },
      content_);
  error_->setObjectName("offline-conflict-list-error");
  error_->hide();
  column->addWidget(error_);

  body_ = new QStackedWidget(content_);
  body_->setObjectName("offline-conflict-list-body");
  loading_ = new QWidget(body_);
  loading_->setObjectName("offline-conflict-list-loading");
  auto* loadingLayout = new QVBoxLayout(loading_);
  auto* spinner = new PosProgressIndicator(loading_);
  spinner->setObjectName("offline-conflict-list-loading-spinner");
  spinner->setFixedSize(36, 36);
  loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
  list_ = new QScrollArea(body_);
  list_->setObjectName("offline-conflict-list-rows");
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listContent_ = new QWidget(list_);
  listContent_->setObjectName("offline-conflict-list-rows-content");
  listLayout_ = new QVBoxLayout(listContent_);
  listLayout_->setContentsMargins(0, 0, 4, 0);
  listLayout_->setSpacing(kRowGap);
  // The trailing stretch keeps a short list at the top. It must stay the last item, since
  // renderRows() inserts new cards in front of it.
  listLayout_->addStretch(1);
  list_->setWidget(listContent_);
  empty_ = new CenteredMessage(OfflineConflictIcon::cloudDone, QString(), body_);
  empty_->setObjectName("offline-conflict-list-empty");
  body_->addWidget(loading_);
  body_->addWidget(list_);
  body_->addWidget(empty_);
  column->addWidget(body_, 1);

  footer_ = new QWidget(content_);
  footer_->setObjectName("offline-conflict-list-footer");
  auto* footerColumn = new QVBoxLayout(footer_);
  footerColumn->setContentsMargins(0, 0, 0, 0);
  footerColumn->setSpacing(6);
  auto* rule = new QFrame(footer_);
  rule->setObjectName("offline-conflict-list-footer-rule");
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background:%1;").arg(colourName(kRule)));
  footerColumn->addWidget(rule);
  auto* footerRow = new QHBoxLayout;
  counter_ = new QLabel(footer_);
  counter_->setObjectName("offline-conflict-list-counter");
  counter_->setTextFormat(Qt::PlainText);
  counter_->setFont(posFont(12));
  counter_->setStyleSheet(QStringLiteral("color:%1;").arg(colourName(kGrey)));
  previous_ = iconButton("offline-conflict-list-previous", footer_);
  previous_->setIcon(stateIcon(OfflineConflictIcon::chevronLeft, skin.ink));
  next_ = iconButton("offline-conflict-list-next", footer_);
  next_->setIcon(stateIcon(OfflineConflictIcon::chevronRight, skin.ink));
  footerRow->addWidget(counter_, 1);
  footerRow->addWidget(previous_);
  footerRow->addWidget(next_);
  footerColumn->addLayout(footerRow);
  column->addWidget(footer_);

  connect(refresh_, &QToolButton::clicked, this, [this] {
    if (OfflineConflictController* c = controller()) c->start(c->refresh());
  });
  connect(previous_, &QToolButton::clicked, this, [this] {
    if (OfflineConflictController* c = controller()) c->start(c->previousPage());
  });
  connect(next_, &QToolButton::clicked, this, [this] {
    if (OfflineConflictController* c = controller()) c->start(c->nextPage());
  });
  // Kept last because render() uses the widgets created above, so nothing that could lead to it
  // may run earlier.
  followConflicts();
}

// Reached from a card's tap callback. The highlight is not moved here; it follows selectedId at
// the next render.
void OfflineConflictListPanel::select(qint64 conflictId) {
  if (OfflineConflictController* c = controller()) c->start(c->select(conflictId));
}

void OfflineConflictListPanel::render() {
  OfflineConflictController* c = controller();
  // A copy taken once, so every part of this render shows the same state even if the controller
  // moves on. Without a controller the disabled state stands in.
  const OfflineConflictState state = c ? c->state() : OfflineConflictState::disabled();
  if (!state.canResolve) {
    lock_->setMessage(OfflineConflictIcon::lock, conflictListText(this, kLockText));
    content_->hide();
    lock_->show();
    // Drops the cards as well, so no conflict data or tap callback stays behind the lock. With an
    // empty list the currency and preferences passed here are never read.
    renderRows({}, 0, QString(), {});
    return;
  }
  lock_->hide();
  content_->show();

  caption_->setText(conflictListText(this, kCaptionText));
  refresh_->setToolTip(posPlainToolTip(conflictListText(this, kRefreshText)));
  refresh_->setEnabled(!state.loading && !state.refreshing && !state.busy);
  // The icon is removed while refreshing because the spinner is drawn over the same spot, and put
  // back by the first render after that.
  refresh_->setIcon(state.refreshing
                        ? QIcon()
                        : stateIcon(OfflineConflictIcon::refresh, CashierSkinTheme::of(this).ink));
  refreshSpinner_->setVisible(state.refreshing);

  // The error sits above the list and does not replace it, so conflicts already loaded stay
  // readable.
  error_->setMessage(state.error);
  error_->setVisible(!state.error.isEmpty());

  // The two references below point into this local, so it has to live until renderRows() has
  // returned.
  const OfflineConflictRegional regional = regionalSettings();
  const PosDateTimePreferences& preferences = regional.preferences;
  const QString& currency = regional.currency;
  // Loading wins over items: if the state still holds 20 while loading, the spinner page shows and
  // renderRows() below gets an empty list.
  if (state.loading) {
    body_->setCurrentWidget(loading_);
  } else if (!state.items.isEmpty()) {
    body_->setCurrentWidget(list_);
  } else {
    empty_->setMessage(OfflineConflictIcon::cloudDone, conflictListText(this, kEmptyText));
    body_->setCurrentWidget(empty_);
  }
  renderRows(state.loading ? QList<OfflineConflictSummary>() : state.items, state.selectedId,
             currency, preferences);

  // Hidden at a total of 0, where the page count would also be 0 and the counter would read "page
  // 1/0".
  footer_->setVisible(state.total > 0);
  if (state.total > 0) {
    counter_->setText(
        counterText(this, state.total, state.page, pageCountOf(state.total, state.pageSize)));
  }
  previous_->setToolTip(posPlainToolTip(conflictListText(this, kPreviousText)));
  next_->setToolTip(posPlainToolTip(conflictListText(this, kNextText)));
  previous_->setEnabled(state.page >= 2 && !state.refreshing);
  next_->setEnabled(state.hasNextPage() && !state.refreshing);
}

// Brings the number of cards in line with the items, then refills them all in order. Going from 20
// cards to 3 items drops the last 17; going from 3 to 5 adds two. After both loops the sizes
// match, so one index serves both lists.
void OfflineConflictListPanel::renderRows(const QList<OfflineConflictSummary>& items,
                                          qint64 selectedId, const QString& currency,
                                          const PosDateTimePreferences& preferences) {
  // Rows are kept and refilled; the ones left over go on the next turn, since the tap that
  // led here may still be running in one of them.
  while (rows_.size() > items.size()) {
    ConflictListItem* row = rows_.takeLast();
    // Deletion comes later, so the card leaves rows_, the layout and the screen now; otherwise it
    // would stay visible, or be filled again by another render, until then.
    listLayout_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  while (rows_.size() < items.size()) {
    auto* row = new ConflictListItem(listContent_);
    // The index equals the number of cards so far, which is the position just before the trailing
    // stretch.
    listLayout_->insertWidget(int(rows_.size()), row);
    // Made after the panel was shown: a child then starts hidden.
    row->show();
    rows_.append(row);
  }
  // A tap runs a copy of the callback that can outlive the card holding it, so the panel is
  // reached through a pointer that turns null once it is destroyed.
  QPointer<OfflineConflictListPanel> self(this);
  for (qsizetype i = 0; i < items.size(); ++i) {
    // The callback captures the id and not the row index, because the same position may hold
    // another conflict after the next render.
    const qint64 id = items[i].id;
    rows_[i]->setConflict(items[i], id == selectedId, currency, preferences, [self, id] {
      if (self) self->select(id);
    });
  }
}

}  // namespace pos

#include "moc_offline_conflict_list_panel.cpp"
