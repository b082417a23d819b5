/*
 * Turns the realtime state into lists of notice cards and keeps them current. Both surfaces read
 * the state again on each changed signal, filter it and hand the result to a PosNoticeCardColumn,
 * which reuses its cards by event id instead of rebuilding them. The shelf takes at most five
 * notices and asks for no height when there are none, while the side panel takes every active one
 * and adds what the transfer summary reports. A controller that is missing or already destroyed
 * reads as a default state, so the lists simply become empty.
 */
#include "apps/pos/features/shell/presentation/realtime_notice_shelf.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The literals are UTF-8 bytes, hence fromUtf8 on each. Without zhTW the override set stays at its
// defaults, and posAdhocTextForLang decides what such a reader gets.
QString shelfText(QStringView lang, const char* en, const char* es, const char* zh,
                  const char* zhTW = nullptr) {
  PosAdhocTexts others;
  if (zhTW) others.zhTW = QString::fromUtf8(zhTW);
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh), others);
}

QLabel* iconLabel(ShellIcon icon, QColor colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(shellIcon(icon, colour, size).pixmap(size, size));
  return label;
}

class WhiteCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    posPaintRoundedBox(p, posHairlineRect(*this), QPen(QColor(0xD9, 0xE0, 0xEC), 1), Qt::white, 12);
  }
};

}  // namespace

// Keeps the order of state.notices; the popup cut to five and the order of the cards both rest on
// it.
QList<PosRealtimeNotice> posActiveNotices(const PosRealtimeState& state) {
  QList<PosRealtimeNotice> out;
  for (const PosRealtimeNotice& n : state.notices)
    if (n.isActive()) out.append(n);
  return out;
}

QList<PosRealtimeNotice> posPopupNotices(const PosRealtimeState& state) {
  QList<PosRealtimeNotice> out;
  for (const PosRealtimeNotice& n : posActiveNotices(state)) {
    // Skipped before counting, so a snoozed notice takes up no slot: with seven active notices of
    // which the first two are snoozed, the shelf shows the third to the seventh.
    if (n.hiddenFromPopup) continue;
    out.append(n);
    if (out.size() == 5) break;
  }
  return out;
}

// Only cards go into layout_, so an item's index there equals its notice's index in the list.
// setNotices relies on that when it compares positions.
PosNoticeCardColumn::PosNoticeCardColumn(const PosNoticeSurfaceContext& context, int spacing,
                                         QWidget* parent)
    : QWidget(parent), context_(context), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(spacing);
}

// Works in three passes: match or create a card for each notice, retire the cards nobody claimed,
// then put the rest in list order. A surviving notice keeps the same widget.
void PosNoticeCardColumn::setNotices(const QList<PosRealtimeNotice>& notices,
                                     const PosRealtimeState& state) {
  std::map<qint64, QPointer<PosRealtimeNoticeCard>> kept;
  for (const PosRealtimeNotice& n : notices) {
    auto it = cards_.find(n.eventId);
    // Null both for an id not seen before and for a card that was destroyed elsewhere, as the map
    // holds QPointers. Either way a new card is made below.
    PosRealtimeNoticeCard* card = it == cards_.end() ? nullptr : it->second.data();
    // Asked by order, not by event, so two notices of one order turn busy together.
    const bool busy = state.isOrderProcessing(n.orderId);
    if (!card) {
      card = new PosRealtimeNoticeCard(context_, n, this);
      // The constructor takes no busy flag, so a card created while its order is processing learns
      // of it here.
      card->update(n, busy);
    } else if (card->notice() != n || card->busy() != busy) {
      card->update(n, busy);
    }
    // Claimed entries leave the old map; what remains in cards_ after the loop is exactly the
    // cards whose notice is gone.
    if (it != cards_.end()) cards_.erase(it);
    kept[n.eventId] = card;
  }
  // A card whose notice left goes on a later turn: an action awaiting on it still finds it.
  for (auto& [id, card] : cards_) {
    if (!card) continue;
    // Leaving the layout now closes the gap at once and keeps the indexes below right, although
    // the widget itself lives until the event loop deletes it.
    layout_->removeWidget(card);
    card->hide();
    card->deleteLater();
  }
  cards_ = std::move(kept);
  for (int i = 0; i < notices.size(); ++i) {
    QWidget* card = cards_[notices[i].eventId];
    // Moves only cards that are out of place. With A, B laid out and C, A wanted, B has already
    // left, C (index -1) is inserted at 0, and A then sits at 1 and is not touched.
    if (layout_->indexOf(card) != i) {
      layout_->removeWidget(card);
      layout_->insertWidget(i, card);
    }
    card->show();
  }
  updateGeometry();
}

// Walks the layout rather than the map, because the map is sorted by event id and the layout by
// list order. Retired cards awaiting deletion are no longer in it.
QList<PosRealtimeNoticeCard*> PosNoticeCardColumn::cards() const {
  QList<PosRealtimeNoticeCard*> out;
  for (int i = 0; i < layout_->count(); ++i)
    if (auto* card = qobject_cast<PosRealtimeNoticeCard*>(layout_->itemAt(i)->widget()))
      out.append(card);
  return out;
}

// Header texts and colours are taken once, here; refresh() renews only the cards, the header's
// visibility and the size.
PosRealtimeNoticeShelf::PosRealtimeNoticeShelf(const PosNoticeSurfaceContext& context,
                                               QWidget* parent)
    : QWidget(parent), context_(context), header_(new WhiteCard(this)) {
  setObjectName("realtime-notice-shelf");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  header_->setObjectName("realtime-notice-shelf-header");
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(12, 6, 6, 6);
  const QColor primary = QColor::fromRgba(CashierSkinTheme::of(parent).primary);
  row->addWidget(iconLabel(ShellIcon::bellActive, primary, 20, header_));
  const QString lang = context_.lang();
  auto* title = new QLabel(shelfText(lang, "POS alerts", "Avisos TPV", "收银提醒"), header_);
  title->setObjectName("realtime-notice-shelf-title");
  title->setFont(posFont(15, QFont::Bold));
  row->addWidget(title, 1);
  auto* snooze =
      new QPushButton(shelfText(lang, "Snooze all", "Posponer todo", "全部稍后处理"), header_);
  snooze->setObjectName("realtime-notice-snooze-all");
  snooze->setFlat(true);
  snooze->setFont(posFont(14, QFont::DemiBold));
  snooze->setMinimumHeight(36);
  snooze->setStyleSheet(
      QStringLiteral("QPushButton{color:%1;border:none;padding:0 10px;}").arg(primary.name()));
  // The lambda holds its own guarded pointer, so a click after the controller is destroyed does
  // nothing.
  QPointer<PosShellNotices> notices = context_.notices;
  connect(snooze, &QPushButton::clicked, this, [notices] {
    if (notices) notices->snoozeAll();
  });
  row->addWidget(snooze);
  column->addWidget(header_);
  // Five cards may be taller than a small window: then they scroll below the header.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("realtime-notice-shelf-cards");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet("QScrollArea{background:transparent;}");
  scroll_->viewport()->setAutoFillBackground(false);
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it.
  column_ = new PosNoticeCardColumn(context_, 8);
  column_->setAutoFillBackground(false);
  scroll_->setWidget(column_);
  column->addWidget(scroll_, 1);
  if (context_.notices)
    connect(context_.notices, &PosShellNotices::changed, this, &PosRealtimeNoticeShelf::refresh);
  // The signal reports later changes only, so the notices already waiting are fetched here.
  refresh();
}

void PosRealtimeNoticeShelf::refresh() {
  const PosRealtimeState state = context_.notices ? context_.notices->state() : PosRealtimeState();
  const QList<PosRealtimeNotice> popups = posPopupNotices(state);
  column_->setNotices(popups, state);
  // Must be set before updateGeometry(), since sizeHint() reads it to choose between no height and
  // the full one.
  empty_ = popups.isEmpty();
  header_->setVisible(!empty_);
  updateGeometry();
}

QSize PosRealtimeNoticeShelf::sizeHint() const {
  if (empty_) return QSize(360, 0);
  // Header, the 8 pixel spacing set in the constructor, then the cards at the shelf's width: a 48
  // pixel header over 200 pixels of cards gives 256. A change to that spacing has to be repeated
  // here.
  return QSize(360, header_->sizeHint().height() + 8 + column_->heightForWidth(360));
}

PosRealtimeMessageSidePanel::PosRealtimeMessageSidePanel(const PosNoticeSurfaceContext& context,
                                                         std::function<void()> close,
                                                         QWidget* parent)
    : QWidget(parent), context_(context), close_(std::move(close)) {
  setObjectName("realtime-message-side-panel");
  const QString lang = context_.lang();
  const CashierSkinTheme skin = CashierSkinTheme::of(parent);
  auto* column = new QVBoxLayout(this);
  // Leaves one pixel free on each side, so the children don't cover the border drawn in
  // paintEvent.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName("realtime-side-panel-header");
  header->setFixedHeight(52);
  header->setAttribute(Qt::WA_StyledBackground, true);
  // The rule is bound to the header's object name, so the labels and the button inside don't
  // inherit it. The 12 pixel radius follows the corners drawn in paintEvent.
  header->setStyleSheet(QStringLiteral("QWidget#realtime-side-panel-header{background:%1;"
                                       "border-top-left-radius:12px;border-top-right-radius:12px;}")
                            .arg(QColor::fromRgba(skin.softFill).name()));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 0, 6, 0);
  row->setSpacing(8);
  row->addWidget(iconLabel(ShellIcon::bell, QColor::fromRgba(skin.ink), 20, header));
  title_ = new QLabel(shelfText(lang, "Notifications", "Notificaciones", "通知"), header);
  title_->setFont(posFont(16, QFont::Bold));
  row->addWidget(title_);
  pill_ = new QLabel(header);
  pill_->setObjectName("realtime-side-panel-count");
  pill_->setFont(posFont(12, QFont::Bold));
  pill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pill_->setStyleSheet(
      QStringLiteral("color:white;background:%1;border-radius:10px;padding:2px 8px;")
          .arg(QColor::fromRgba(skin.primary).name()));
  row->addWidget(pill_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* closeButton = new QPushButton(header);
  closeButton->setObjectName("realtime-side-panel-close");
  closeButton->setFlat(true);
  closeButton->setFixedSize(40, 40);
  closeButton->setIcon(posIcon(PosIcon::close, QColor::fromRgba(skin.ink), 22));
  closeButton->setToolTip(shelfText(lang, "Close", "Cerrar", "关闭"));
  QPointer<PosRealtimeMessageSidePanel> self(this);
  connect(closeButton, &QPushButton::clicked, this, [self] {
    if (self && self->close_) self->close_();
  });
  row->addWidget(closeButton);
  column->addWidget(header);

  unconfirmed_ = new QWidget(this);
  unconfirmed_->setObjectName("transfer-availability-unconfirmed");
  auto* unconfirmedRow = new QHBoxLayout(unconfirmed_);
  unconfirmedRow->setContentsMargins(14, 6, 8, 6);
  auto* unconfirmedText = new QLabel(shelfText(lang, "Transfer availability is unconfirmed",
                                               "Disponibilidad de transferencias sin confirmar",
                                               "转账状态暂未确认", "轉帳狀態暫未確認"),
                                     unconfirmed_);
  unconfirmedText->setWordWrap(true);
  unconfirmedText->setStyleSheet("color:#8A4B00;");
  unconfirmedRow->addWidget(unconfirmedText, 1);
  auto* refreshButton = new QPushButton(unconfirmed_);
  refreshButton->setObjectName("transfer-availability-refresh");
  refreshButton->setFlat(true);
  refreshButton->setFixedSize(36, 36);
  refreshButton->setIcon(posIcon(PosIcon::refresh, QColor(0x8A, 0x4B, 0x00), 20));
  QPointer<PosShellTransferSummary> summary = context_.transferSummary;
  connect(refreshButton, &QPushButton::clicked, this, [summary] {
    if (summary) summary->refresh();
  });
  unconfirmedRow->addWidget(refreshButton);
  column->addWidget(unconfirmed_);

  // The manual transfer area's entry, made again whenever its count or language changes.
  pendingEntry_ = new QWidget(this);
  pendingEntry_->setObjectName("closed-transfer-pending-holder");
  auto* pendingColumn = new QVBoxLayout(pendingEntry_);
  pendingColumn->setContentsMargins(10, 6, 10, 0);
  column->addWidget(pendingEntry_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("realtime-side-panel-list");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The extra holder lets a stretch follow the column, so a few cards stay at the top instead of
  // spreading over the whole height.
  auto* holder = new QWidget;
  holder->setObjectName("realtime-side-panel-cards");
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(12, 12, 12, 12);
  column_ = new PosNoticeCardColumn(context_, 10, holder);
  holderLayout->addWidget(column_);
  holderLayout->addStretch(1);
  scroll_->setWidget(holder);
  column->addWidget(scroll_, 1);
  // Shares the stretch of 1 with scroll_; refresh() shows exactly one of the two, and that one
  // fills the space under the header.
  empty_ = new QLabel(
      shelfText(lang, "No active notifications", "No hay notificaciones activas", "暂无待处理通知"),
      this);
  empty_->setObjectName("realtime-side-panel-empty");
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setStyleSheet("color:#8A94A6;");
  column->addWidget(empty_, 1);

  if (context_.notices)
    connect(context_.notices, &PosShellNotices::changed, this,
            &PosRealtimeMessageSidePanel::refresh);
  if (context_.transferSummary)
    connect(context_.transferSummary, &PosShellTransferSummary::changed, this,
            &PosRealtimeMessageSidePanel::refresh);
  refresh();
}

QString PosRealtimeMessageSidePanel::pillText() const { return pill_->text(); }

// Runs for a change in either source and reads both afresh, so it doesn't matter which one
// signalled.
void PosRealtimeMessageSidePanel::refresh() {
  const QString lang = context_.lang();
  const PosRealtimeState state = context_.notices ? context_.notices->state() : PosRealtimeState();
  const QList<PosRealtimeNotice> active = posActiveNotices(state);
  pill_->setText(QString::number(active.size()) +
                 shelfText(lang, " active", " activas", " 条待处理"));
  const PosShellTransferSummaryState summary =
      context_.transferSummary ? context_.transferSummary->state() : PosShellTransferSummaryState();
  unconfirmed_->setVisible(context_.transferSummary && summary.availabilityUnconfirmed);
  // An entry is due only when the summary has loaded, transfers are switched off and reviews are
  // left over. With 3 pending it shows while disabled; once enabled, the count below becomes 0 and
  // the entry goes.
  const bool pending = summary.loaded && !summary.enabled && summary.pendingReviewCount > 0;
  const qint64 count = context_.transferSummary && pending ? summary.pendingReviewCount : 0;
  // Notice changes arrive here too; comparing with the last count and language keeps the entry
  // widget in place unless its own content would differ.
  if (count != pendingCount_ || lang != pendingLang_) {
    pendingCount_ = count;
    pendingLang_ = lang;
    auto* holder = static_cast<QVBoxLayout*>(pendingEntry_->layout());
    // takeAt() passes the layout item to the caller but not the widget in it, so each is released
    // separately. The widget goes by deleteLater() because a refresh can be set off from within
    // its own click.
    while (QLayoutItem* item = holder->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
      }
      delete item;
    }
    if (count > 0) {
      QPointer<PosRealtimeMessageSidePanel> self(this);
      // transferSummary needs no check here: count is above 0 only when it is set.
      QWidget* entry = context_.transferSummary->pendingEntry(
          count, lang,
          [self] {
            if (!self) return;
            // Both callbacks are copied before either runs, as either may destroy the panel and
            // its members with it. Nothing after this point reads self.
            const auto go = self->context_.showTransferModule;
            const auto close = self->close_;
            if (go) go();
            if (close) close();
          },
          pendingEntry_);
      if (entry) holder->addWidget(entry);
    }
  }
  pendingEntry_->setVisible(count > 0);
  column_->setNotices(active, state);
  scroll_->setVisible(!active.isEmpty());
  empty_->setVisible(active.isEmpty());
}

void PosRealtimeMessageSidePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xD9, 0xE0, 0xEC), 1));
  p.setBrush(Qt::white);
  // The half pixel inset puts the one pixel pen on pixel centres: at a width of 300 the outline
  // runs from 0.5 to 299.5 and isn't cut off at the edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace pos

#include "moc_realtime_notice_shelf.cpp"
