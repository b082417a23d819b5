/*
 * Shows the ticket's lines in a scroll area: submitted lines first, then the lines still pending,
 * or a message when there are none. Rows are kept in a map by line and reused, so a redraw refills
 * them and moves them in the layout only when their order has changed. The amount column's width
 * is measured separately over the listed lines and passed to render, which gives it to each row so
 * that the amounts line up. Clicks leave as signals carrying the line's id; the list itself
 * changes no ticket data. After a redraw a newly selected line is scrolled into view.
 */
#include "apps/pos/features/cashier/presentation/ticket_line_list.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Bounds in pixels for the measured amount column: short amounts do not make it narrower than 84,
// and long ones do not take more than 104 from the names.
constexpr double kAmountColumnMin = 84.0;
constexpr double kAmountColumnMax = 104.0;
// Holds two step buttons of 32 and two gaps of 2, which leaves 36 pixels for the quantity.
constexpr int kQuantityColumn = 104;

// A pixel size of 0 or less keeps the base font's own size. Bold text raises lighter weights to
// 700 and leaves heavier ones alone: 800 stays 800.
QFont measureFont(const QFont& base, int pixelSize, int weight, bool boldText) {
  QFont font = base;
  if (pixelSize > 0) font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(boldText ? std::max(weight, 700) : weight));
  return font;
}

// A gift shows zero whatever its subtotal. The width measurement and the row both take their text
// from here, so what is measured is what is drawn.
QString lineAmountText(const TicketLine& line, const QString& currency) {
  return formatMoneyMinor(line.isGift ? 0 : line.subtotalMinor(), currency);
}

QString lineDiscountText(const TicketLine& line, const QString& currency) {
  return QStringLiteral("- ") + formatMoneyMinor(line.discountMinor, currency);
}

// A gift already reads as zero, so a discount beside it would have nothing to reduce.
bool lineShowsDiscount(const TicketLine& line) { return !line.isGift && line.discountMinor > 0; }

// Pending lines are listed for a new ticket, and for a loaded order just in append mode. The
// measurement and render share this test, so a line that is not listed cannot widen the column.
bool listsDraftLines(const CashierState& state) {
  return state.appendOrderId < 1 || state.appendModeActive;
}

// A small tag beside the line's name.
QLabel* lineTag(const QString& text, bool danger, QWidget* parent) {
  auto* tag = new QLabel(text, parent);
  tag->setTextFormat(Qt::PlainText);
  tag->setFont(posFont(11, 800));
  tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tag->setFixedHeight(18);
  const CashierSkinTheme skin = CashierSkinTheme::of(parent);
  // A style sheet takes the colour as text, so the tint is split into its channels for rgba()
  // below.
  const QColor primary = posWithOpacity(skin.primary, 0.12);
  tag->setStyleSheet(
      danger ? QStringLiteral("color: #b42318; background: #fef3f2; border: 1px solid #fda29b;"
                              " border-radius: 4px; padding: 0 4px;")
             : QStringLiteral("color: %1; background: rgba(%2,%3,%4,%5); border-radius: 4px;"
                              " padding: 0 4px;")
                   .arg(QColor::fromRgba(skin.primaryDeep).name())
                   .arg(primary.red())
                   .arg(primary.green())
                   .arg(primary.blue())
                   .arg(primary.alpha()));
  return tag;
}

QToolButton* stepButton(PosIcon icon, const char* objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setFixedSize(32, 32);
  button->setIconSize(QSize(18, 18));
  // Both states get their own pixmap; with the normal one alone, Qt would derive the disabled look
  // itself.
  QIcon face;
  face.addPixmap(posIcon(icon, QColor(0xFF1D3975)).pixmap(18, 18), QIcon::Normal);
  face.addPixmap(posIcon(icon, QColor(0xFFB0B6C3)).pixmap(18, 18), QIcon::Disabled);
  button->setIcon(face);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// Starts at the minimum and widens for the header text and each listed line, up to the maximum.
// The fonts measured here must match those set in TicketLineRow (amount 14 at 800, discount 12 at
// 900), or the texts would not fit the width computed for them.
double cashierTicketAmountColumnWidth(const CashierState& state, const QFont& base, bool boldText) {
  double width = kAmountColumnMin;
  // Rounds up and adds a pixel against clipping, then caps: 90.2 gives 92, 120 gives 104, and 60
  // gives 61, which leaves the minimum of 84 standing.
  const auto take = [&width](double measured) {
    const double candidate = std::min(std::ceil(measured) + 1.0, kAmountColumnMax);
    if (candidate > width) width = candidate;
  };
  const QFontMetricsF header(measureFont(base, 12, 700, boldText));
  take(header.horizontalAdvance(posT(state.langCode, "ticket.amount")));
  const QFontMetricsF amount(measureFont(base, 14, 800, boldText));
  const QFontMetricsF discount(measureFont(base, 12, 900, boldText));
  const bool allLines = listsDraftLines(state);
  for (const TicketLine& line : state.lines) {
    if (!allLines && !line.isSubmittedSnapshot) continue;
    double measured = amount.horizontalAdvance(lineAmountText(line, state.currency));
    // The 5 is the spacing between amount and discount in the row's amount layout; change both
    // together.
    if (lineShowsDiscount(line))
      measured += 5 + discount.horizontalAdvance(lineDiscountText(line, state.currency));
    take(measured);
  }
  return width;
}

// One line of the ticket. The constructor builds the widgets without content, and update fills
// them, again and again for the same line id. Clicks on the steppers are connected by the list; a
// tap on the row itself goes through onSelect.
class TicketLineRow : public QWidget {
 public:
  TicketLineRow(const QString& lineId, QWidget* parent) : QWidget(parent), lineId_(lineId) {
    setMinimumHeight(78);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);

    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    name_ = new PosElidedLabel({}, this);
    name_->setObjectName(QStringLiteral("ticket-line-name"));
    name_->setFont(posFont(14, 800));
    // The name takes the spare width, so the tags beside it keep their full size.
    nameRow->addWidget(name_, 1);
    packed_ = lineTag({}, false, this);
    packed_->setObjectName(QStringLiteral("ticket-line-packed"));
    gift_ = lineTag({}, true, this);
    gift_->setObjectName(QStringLiteral("ticket-line-gift"));
    submitted_ = lineTag({}, false, this);
    submitted_->setObjectName(QStringLiteral("ticket-line-submitted"));
    nameRow->addWidget(packed_, 0, Qt::AlignVCenter);
    nameRow->addWidget(gift_, 0, Qt::AlignVCenter);
    nameRow->addWidget(submitted_, 0, Qt::AlignVCenter);
    nameColumn->addLayout(nameRow);
    unitPrice_ = new PosElidedLabel({}, this);
    unitPrice_->setObjectName(QStringLiteral("ticket-line-unit-price"));
    unitPrice_->setFont(posFont(12));
    unitPrice_->setColor(QColor(0xFF667085));
    nameColumn->addWidget(unitPrice_);
    spec_ = new PosElidedLabel({}, this);
    spec_->setObjectName(QStringLiteral("ticket-line-spec"));
    spec_->setFont(posFont(12, 700));
    spec_->setColor(QColor(0xFF7A4300));
    // Capped and aligned left, so the coloured background stays behind the specification and does
    // not run across the column.
    spec_->setMaximumWidth(260);
    spec_->setAutoFillBackground(true);
    // autoFillBackground paints with the palette's Window colour, hence the change to that role.
    QPalette specPalette = spec_->palette();
    specPalette.setColor(QPalette::Window, QColor(0xFFFFF4DD));
    spec_->setPalette(specPalette);
    nameColumn->addWidget(spec_, 0, Qt::AlignLeft);
    row->addLayout(nameColumn, 1);

    auto* stepper = new QWidget(this);
    stepper->setObjectName(QStringLiteral("ticket-line-stepper"));
    stepper->setFixedWidth(kQuantityColumn);
    auto* steps = new QHBoxLayout(stepper);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(2);
    decrease_ = stepButton(PosIcon::remove, "ticket-line-decrease", stepper);
    quantity_ = new QLabel(stepper);
    quantity_->setObjectName(QStringLiteral("ticket-line-quantity"));
    quantity_->setAlignment(Qt::AlignCenter);
    quantity_->setFont(posFont(15, 800));
    increase_ = stepButton(PosIcon::add, "ticket-line-increase", stepper);
    steps->addWidget(decrease_);
    steps->addWidget(quantity_, 1);
    steps->addWidget(increase_);
    row->addWidget(stepper);

    // The width is left open here; update fixes it to the value shared by the rows.
    amountColumn_ = new QWidget(this);
    auto* amounts = new QHBoxLayout(amountColumn_);
    amounts->setContentsMargins(0, 0, 0, 0);
    amounts->setSpacing(5);
    amount_ = new PosElidedLabel({}, amountColumn_);
    amount_->setObjectName(QStringLiteral("ticket-line-amount"));
    amount_->setFont(posFont(14, 800));
    amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    discount_ = new QLabel(amountColumn_);
    discount_->setObjectName(QStringLiteral("ticket-line-discount"));
    discount_->setTextFormat(Qt::PlainText);
    discount_->setFont(posFont(12, 900));
    discount_->setStyleSheet(QStringLiteral("color: #d92d20;"));
    amounts->addWidget(amount_, 1);
    amounts->addWidget(discount_);
    row->addWidget(amountColumn_);
  }

  const QString& lineId() const { return lineId_; }
  QToolButton* increase() const { return increase_; }
  QToolButton* decrease() const { return decrease_; }

  // Sets everything that depends on the line, including what is to be hidden, because the row may
  // still show an earlier state of it. `decreaseTooltip` is a text key, not a finished text. The
  // name hides QWidget::update, so a repaint has to be asked for by its qualified name.
  void update(const TicketLine& line, int amountWidth, bool selected, const QString& currency,
              const QString& lang, bool canIncrease, bool canDecrease,
              const char* decreaseTooltip) {
    name_->setText(line.name);
    packed_->setText(posT(lang, "ticket.packed"));
    packed_->setVisible(line.isPacked);
    gift_->setText(posT(lang, "ticket.gift"));
    gift_->setVisible(line.isGift);
    submitted_->setText(posT(lang, "ticket.submitted"));
    submitted_->setVisible(line.isSubmittedSnapshot);
    unitPrice_->setText(
        posT(lang, "ticket.unit_price",
             {{"price", formatMoneyMinor(line.unitPriceWithOptionsMinor(), currency)}}));
    const QString spec = line.displaySpecText();
    // The text is emptied as well as hidden, so no old specification stays behind in a reused row.
    spec_->setText(spec.isEmpty() ? QString() : posT(lang, "ticket.spec", {{"value", spec}}));
    spec_->setVisible(!spec.isEmpty());
    quantity_->setText(QString::number(line.quantity));
    const QString decreaseText = posT(lang, decreaseTooltip);
    decrease_->setToolTip(decreaseText);
    // The tooltip's text also serves as the reason while the button is disabled.
    setCashierDisabledReason(decrease_, decreaseText);
    decrease_->setEnabled(canDecrease);
    const QString increaseText = posT(lang, "ticket.add_qty");
    increase_->setToolTip(increaseText);
    setCashierDisabledReason(increase_, increaseText);
    increase_->setEnabled(canIncrease);
    amountColumn_->setFixedWidth(amountWidth);
    amount_->setText(lineAmountText(line, currency));
    const bool showsDiscount = lineShowsDiscount(line);
    discount_->setText(showsDiscount ? lineDiscountText(line, currency) : QString());
    discount_->setVisible(showsDiscount);
    // The labels repaint themselves when their text changes. The row's own background depends on
    // the selection alone, so it is repainted just when that flips.
    if (selected_ != selected) {
      selected_ = selected;
      QWidget::update();
    }
  }

 protected:
  // Fills the background, with a tint of 31/255 or about 12 percent when selected, and then draws
  // the separator on the row's last pixel line, inside its own area.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    painter.fillRect(rect(),
                     selected_ ? posWithOpacity(skin.primary, 0x1F / 255.0) : QColor(Qt::white));
    painter.setPen(QColor::fromRgba(skin.border));
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
  }
  // Calls onSelect without testing it, so whoever creates a row must set it before the row can be
  // clicked, as takeRow does.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint())) onSelect();
  }

 public:
  std::function<void()> onSelect;

 private:
  QString lineId_;
  PosElidedLabel* name_;
  QLabel* packed_;
  QLabel* gift_;
  QLabel* submitted_;
  PosElidedLabel* unitPrice_;
  PosElidedLabel* spec_;
  QToolButton* decrease_;
  QLabel* quantity_;
  QToolButton* increase_;
  QWidget* amountColumn_;
  PosElidedLabel* amount_;
  QLabel* discount_;
  // What the last update drew, compared there to spare needless repaints.
  bool selected_ = false;
};

// content_ starts without a parent and passes to the scroll area with setWidget, after its layout
// is in place. With the widget resizable and no horizontal scroll bar, the rows have to fit the
// viewport's width, and long names give way.
TicketLineList::TicketLineList(QWidget* parent)
    : QScrollArea(parent), content_(new QWidget), column_(new QVBoxLayout(content_)) {
  setObjectName(QStringLiteral("ticket-line-list"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_->setObjectName(QStringLiteral("ticket-line-content"));
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // Made once and hidden; render puts them into the layout when their section is listed.
  submittedHeader_ = sectionHeader("ticket-section-submitted");
  appendHeader_ = sectionHeader("ticket-section-append");
  appendHint_ = sectionHeader("ticket-append-empty-hint");
  appendHint_->setFont(posFont(12));
  appendHint_->setWordWrap(true);
  // Takes the height left over and keeps the rows at the top. Render inserts in front of it, so it
  // stays last.
  column_->addStretch(1);
  setWidget(content_);
  installCashierDisabledReasonTips(content_);
}

QLabel* TicketLineList::sectionHeader(const char* objectName) {
  auto* label = new QLabel(content_);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setTextFormat(Qt::PlainText);
  label->setFont(posFont(12, 800));
  label->setContentsMargins(10, 6, 10, 4);
  label->setStyleSheet(QStringLiteral("color: #5b6475; background: #f6f7fb;"));
  label->hide();
  return label;
}

// Null when the line has no row. The prefix keeps a submitted and a pending line with the same id
// apart: "s:12" and "d:12" are two rows. takeRow, render and revealSelected build the same keys.
QWidget* TicketLineList::row(const QString& lineId, bool submitted) const {
  return rows_.value((submitted ? QStringLiteral("s:") : QStringLiteral("d:")) + lineId);
}

// Any single sign of money or of a lock on the loaded order is enough to say no: a payment status
// other than unpaid, an amount already paid, a split bill or an append lock. An empty status
// counts as unpaid, and case does not matter, so "UNPAID" does too.
bool TicketLineList::submittedLinesAdjustable(const CashierState& state) {
  const QString payment = state.loadedOrderPaymentStatus.toLower();
  const bool financialBlock = (!payment.isEmpty() && payment != QLatin1String("unpaid")) ||
                              state.loadedBillPaidMinor > 0 || state.loadedBillIsSplit() ||
                              state.loadedOrderAppendLocked;
  return !financialBlock && !state.ticketEditLocked();
}

// Returns the line's existing row or makes one and wires it. The handlers hold copies of the id
// and the submitted flag, so they stay right for as long as the row is reused. A new row is
// neither in the layout nor visible yet; render sees to both.
TicketLineRow* TicketLineList::takeRow(const QString& lineId, bool submitted) {
  const QString key = (submitted ? QStringLiteral("s:") : QStringLiteral("d:")) + lineId;
  if (TicketLineRow* existing = rows_.value(key)) return existing;
  auto* row = new TicketLineRow(lineId, content_);
  row->setObjectName(QStringLiteral("ticket-line-") + lineId);
  row->onSelect = [this, lineId] { emit selectRequested(lineId); };
  connect(row->increase(), &QToolButton::clicked, this,
          [this, lineId, submitted] { emit increaseRequested(lineId, submitted); });
  connect(row->decrease(), &QToolButton::clicked, this,
          [this, lineId, submitted] { emit decreaseRequested(lineId, submitted); });
  rows_.insert(key, row);
  return row;
}

// Runs in a fixed order: fill the rows and note the wanted sequence, drop what is no longer
// listed, seat the layout, then the empty state and the scrolling. `quickAdd` is called for each
// submitted line and decides its increase button, so it must hold a function when there are such
// lines.
void TicketLineList::render(const CashierState& state, int amountWidth,
                            const std::function<bool(const TicketLine&)>& quickAdd) {
  const QString& lang = state.langCode;
  const QList<TicketLine> submitted = state.submittedLines();
  const QList<TicketLine> pending = state.pendingLines();
  const bool showDrafts = listsDraftLines(state);
  const bool busy = state.submitting || state.submissionRecoveryPending ||
                    state.loadedOrderFactsPending || state.loadedBenefitRecoveryPending();
  const bool adjustable = submittedLinesAdjustable(state);
  // Empty when nothing is selected; it then matches no line with a real id.
  const QString selectedId = state.selectedLine() ? state.selectedLine()->id : QString();

  // The widgets in list order; rows no longer listed go.
  QList<QWidget*> order;
  // Holds the prefixed keys of the rows in use, against which the map is swept below.
  QSet<QString> kept;
  if (!submitted.isEmpty()) {
    submittedHeader_->setText(posT(lang, "ticket.section_submitted") + QStringLiteral(" · ") +
                              QString::number(submitted.size()));
    order.append(submittedHeader_);
    for (const TicketLine& line : submitted) {
      TicketLineRow* row = takeRow(line.id, true);
      const bool canDecrease = adjustable || !busy;
      row->update(line, amountWidth, line.id == selectedId, state.currency, lang, quickAdd(line),
                  canDecrease, line.quantity < 2 ? "ticket.adjust_void" : "ticket.adjust_reduce");
      order.append(row);
      kept.insert(QStringLiteral("s:") + line.id);
    }
  }
  // The append section has its header even without lines; the hint then takes their place.
  const bool appending = state.appendModeActive && state.appendOrderId > 0;
  if (appending) {
    appendHeader_->setText(posT(lang, "ticket.section_append") + QStringLiteral(" · ") +
                           QString::number(pending.size()));
    order.append(appendHeader_);
    if (pending.isEmpty()) {
      appendHint_->setText(posT(lang, "ticket.append_empty_hint"));
      order.append(appendHint_);
    }
  }
  if (showDrafts) {
    for (const TicketLine& line : pending) {
      TicketLineRow* row = takeRow(line.id, false);
      row->update(line, amountWidth, line.id == selectedId, state.currency, lang, !busy, true,
                  "ticket.reduce_qty");
      order.append(row);
      kept.insert(QStringLiteral("d:") + line.id);
    }
  }
  // erase returns the entry after the removed one, so the walk goes on without using an iterator
  // that is no longer valid.
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (kept.contains(it.key())) {
      ++it;
      continue;
    }
    cashierDiscardLater(it.value());
    it = rows_.erase(it);
  }

  // Re-seat the layout only when the order changed.
  QList<QWidget*> current;
  // The stretch has no widget and is skipped. An empty-state widget from the previous redraw is
  // counted, so the lists differ and it leaves the layout. A mere change of quantity leaves both
  // lists equal and moves nothing.
  for (int i = 0; i < column_->count(); ++i)
    if (QWidget* widget = column_->itemAt(i)->widget()) current.append(widget);
  if (current != order) {
    for (QWidget* widget : current) column_->removeWidget(widget);
    for (qsizetype i = 0; i < order.size(); ++i)
      column_->insertWidget(static_cast<int>(i), order[i]);
  }
  for (QLabel* label : {submittedHeader_, appendHeader_, appendHint_})
    label->setVisible(order.contains(label));
  // A child created under a visible parent stays hidden until it is shown, which matters for the
  // rows made in this pass.
  for (TicketLineRow* row : rows_) row->show();

  // Comes after the seating: its widget is not part of `order` and would be taken out again by the
  // comparison above.
  renderEmptyState(state);
  revealSelected(selectedId);
}

void TicketLineList::revealSelected(const QString& selectedId) {
  // A line just added (the engine selects it) or chosen comes into view; other redraws leave
  // the list where the cashier scrolled it.
  if (selectedId == revealedLineId_) return;
  // An empty id is remembered too, so choosing a line, clearing the choice and choosing the same
  // line again scrolls to it a second time.
  revealedLineId_ = selectedId;
  if (selectedId.isEmpty()) return;
  // If the same id stands in both sections, the pending row is preferred.
  QWidget* row = rows_.value(QStringLiteral("d:") + selectedId);
  if (!row) row = rows_.value(QStringLiteral("s:") + selectedId);
  if (!row) return;
  // The rows take their places once the layout has run, on the next turn.
  revealed_ = row;
  // The row may be discarded before the timer fires, hence the guarded pointer. The list is the
  // timer's context, so nothing runs once the list is gone.
  QPointer<QWidget> target(row);
  QTimer::singleShot(0, this, [this, target] {
    if (!target) return;
    // Forces an outstanding layout pass, so that the scroll goes by the row's real position.
    content_->layout()->activate();
    ensureWidgetVisible(target, 0, 0);
  });
}

void TicketLineList::resizeEvent(QResizeEvent* event) {
  // The footer below settles its height after a redraw: a line just shown whole stays whole.
  // (The viewport has its new size already; the row was whole in the old one.)
  const QRect before(0, 0, viewport()->width(), viewportHeight_);
  // mapTo needs an ancestor, so that is tested first. For example, a row of height 78 at y 322
  // just fits an old height of 400; at a new height of 360 it would lose 40 pixels, and the call
  // at the end scrolls it back.
  const bool wasShown =
      revealed_ && viewport()->isAncestorOf(revealed_) &&
      before.contains(QRect(revealed_->mapTo(viewport(), QPoint(0, 0)), revealed_->size()));
  // Kept for the next resize, which needs it as the old height. The visibility test above has to
  // precede the base class call, which may move the content.
  viewportHeight_ = viewport()->height();
  QScrollArea::resizeEvent(event);
  if (wasShown) ensureWidgetVisible(revealed_, 0, 0);
}

// Removes the last placeholder before deciding on a new one, so the first added line makes it go
// away. Its text and buttons depend on the table, the mode and the lock, and it is built afresh
// instead of updated.
void TicketLineList::renderEmptyState(const CashierState& state) {
  if (empty_) {
    column_->removeWidget(empty_);
    cashierDiscardLater(empty_);
    empty_ = nullptr;
  }
  if (!state.submittedLines().isEmpty() || !state.pendingLines().isEmpty()) return;
  const QString& lang = state.langCode;
  // Points into state.tables and is good for this call. It stays null when no table matches, and
  // the general message is then used.
  const DiningTable* table = nullptr;
  for (const DiningTable& candidate : state.tables)
    if (candidate.tableId == state.selectedTableId) table = &candidate;
  const bool unresolved = table && table->hasUnresolvedTableRecords();
  const bool emptySession = table && table->isEmptyOpenSession();
  QString message;
  // Unfinished records win over an open table without items, because they have to be dealt with
  // first.
  if (unresolved) {
    message = posAdhocTextForLang(
        lang, QStringLiteral("This table has unfinished records. Handle them in Orders."),
        QStringLiteral("Esta mesa tiene registros sin terminar. Gestiónalos en Pedidos."),
        QStringLiteral("此桌有未完成的记录，请在订单中处理。"),
        {.zhTW = QStringLiteral("此桌有未完成的記錄，請在訂單中處理。")});
  } else if (emptySession) {
    message = posAdhocTextForLang(
        lang,
        QStringLiteral("This table is open but has no billable items. Continue ordering or "
                       "clear it after guests leave."),
        QStringLiteral("Esta mesa está abierta pero no tiene productos facturables. Sigue "
                       "pidiendo o libérala cuando se vayan los clientes."),
        QStringLiteral("此桌已开台但没有可计费菜品。可继续点单，或在客人离开后清台。"),
        {.zhTW = QStringLiteral("此桌已開台但沒有可計費菜品。可繼續點單，或在客人離開後清台。")});
  } else {
    // Without a table where one is needed, adding items is not yet the next step, so the message
    // asks for the table.
    message =
        posT(lang, state.needsTable() ? "ticket.empty_select_table" : "ticket.empty_add_items");
  }

  empty_ = new QWidget(content_);
  empty_->setObjectName(QStringLiteral("ticket-empty-state"));
  auto* column = new QVBoxLayout(empty_);
  column->setContentsMargins(16, 24, 16, 24);
  column->setSpacing(10);
  auto* icon = new QLabel(empty_);
  icon->setPixmap(posIcon(PosIcon::receipt, QColor(0xFFB0B6C3), 48).pixmap(48, 48));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* text = new QLabel(message, empty_);
  text->setObjectName(QStringLiteral("ticket-empty-message"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setStyleSheet(QStringLiteral("color: #5b6475;"));
  column->addWidget(text);
  // The buttons need a chosen table and a dine-in ticket with no order loaded. With unfinished
  // records the message sends the cashier to Orders, so neither button is offered.
  const bool offerButtons = state.orderType == QLatin1String("dine_in") &&
                            state.selectedTableId > 0 && state.appendOrderId < 1 && !unresolved;
  if (offerButtons) {
    // In menu mode already, the button would lead nowhere.
    if (state.rightMode != CashierRightMode::menu) {
      auto* menu = new PosButton(PosButton::Look::filled, posT(lang, "cashier.menu_mode"), empty_);
      menu->setObjectName(QStringLiteral("ticket-empty-menu-mode"));
      connect(menu, &QAbstractButton::clicked, this, &TicketLineList::menuModeRequested);
      column->addWidget(menu, 0, Qt::AlignHCenter);
    }
    // The message asks to clear the table once the guests have left: the button is there in
    // either mode.
    if (emptySession) {
      auto* clear = new PosButton(
          PosButton::Look::outlined,
          posAdhocTextForLang(lang, QStringLiteral("Clear table"), QStringLiteral("Liberar mesa"),
                              QStringLiteral("清台"), {.zhTW = QStringLiteral("清台")}),
          empty_);
      clear->setObjectName(QStringLiteral("ticket-empty-clear-table"));
      // A locked ticket keeps the button in sight but disabled.
      clear->setEnabled(!state.ticketEditLocked());
      connect(clear, &QAbstractButton::clicked, this, &TicketLineList::clearTableRequested);
      column->addWidget(clear, 0, Qt::AlignHCenter);
    }
  }
  // Index 0 puts it in front of the stretch at the end of the column.
  column_->insertWidget(0, empty_);
}

}  // namespace pos

#include "moc_ticket_line_list.cpp"
