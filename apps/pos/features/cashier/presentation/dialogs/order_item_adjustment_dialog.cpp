/*
 * Lets the cashier lower or void a submitted line and reports the decision as one request. The
 * dialog's fields hold the choices, and each setter changes a field and rebuilds the whole page
 * from them, so title, amounts, panels and buttons follow the same state. The note is the
 * exception: its text lives in a controller that outlasts the pages. Submitting validates the note
 * and emits the request through completed, while other ways of closing emit an empty answer, and
 * the show function awaits that signal. A second, simpler dialog only explains a refusal and is
 * awaited until it finishes.
 */
#include "apps/pos/features/cashier/presentation/dialogs/order_item_adjustment_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/dialogs/menu_metadata_chips.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {
namespace {

const QColor kAdjustDanger(0xDC, 0x26, 0x26);
constexpr int kAdjustWidth = 560;
constexpr int kAdjustFormWidth = 460;
// This limit covers the whole reason text, meaning the label, the separator and the note together.
constexpr qsizetype kReasonTextCodePoints = 255;

// The reason chips appear in this order.
const OrderItemAdjustmentReason kAdjustReasons[] = {
    OrderItemAdjustmentReason::soldOut, OrderItemAdjustmentReason::customerCancel,
    OrderItemAdjustmentReason::wrongItem, OrderItemAdjustmentReason::productionError,
    OrderItemAdjustmentReason::other};

}  // namespace

// Walks the UTF-16 text one code point at a time and counts the units to keep. With a letter, an
// emoji and a letter, a count of 2 moves units from 0 to 1 to 3, so the emoji stays whole. A
// surrogate without its partner counts as one point, and text shorter than the count comes back
// complete.
QString cutToCodePoints(const QString& text, qsizetype count) {
  qsizetype units = 0;
  for (qsizetype points = 0; points < count && units < text.size(); ++points) {
    const bool pair = units + 1 < text.size() && text[units].isHighSurrogate() &&
                      text[units + 1].isLowSurrogate();
    units += pair ? 2 : 1;
  }
  return text.left(units);
}

// remaining_ reads line_.quantity, which works because line_ is declared, and so initialised,
// before it. Reducing a line of 3 starts at 2 remaining; reducing a line of 1 starts at 0, which
// is already a void. The note's controller is a child of the dialog rather than of a page, so
// typed text survives rebuilds.
OrderItemAdjustmentDialog::OrderItemAdjustmentDialog(QWidget* parent, TicketLine line,
                                                     OrderItemAdjustmentAction action,
                                                     OrderItemAdjustmentSettings settings)
    : PosModalSurface(parent),
      line_(std::move(line)),
      settings_(std::move(settings)),
      remaining_(
          action == OrderItemAdjustmentAction::voidItem ? 0 : qMax<qint64>(0, line_.quantity - 1)),
      note_(new PosTextEditingController(QString(), this)) {
  setObjectName("order-item-adjustment-dialog");
  contentLayout()->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

OrderItemAdjustmentDialog::~OrderItemAdjustmentDialog() = default;

PosModalSurface::CardLimits OrderItemAdjustmentDialog::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 24;
  limits.maxWidth = kAdjustWidth;
  // The smaller bound wins: a window 800 high allows 720, nine tenths of it, while one 400 high
  // allows 352, which keeps the 24 pixel edge at top and bottom.
  limits.maxHeight = qMin(int(window.height() * 0.9), window.height() - 48);
  return limits;
}

qint64 OrderItemAdjustmentDialog::amountDeltaMinor() const {
  // Keeps the division below from dividing by zero.
  if (line_.quantity < 1) return 0;
  // The product is formed in 128 bits so that a large subtotal times the quantity cannot overflow.
  // Multiplying before dividing loses less: for a subtotal of 1000, a quantity of 3 and a delta of
  // 2 the result is 666, where dividing first would give 333 and then 666 only by luck of the
  // numbers.
  const __int128 product = __int128(line_.subtotalMinor()) * quantityDelta();
  return qint64(product / line_.quantity);
}

QString OrderItemAdjustmentDialog::restoreTimeText() const {
  const QDateTime now = settings_.clock ? settings_.clock() : QDateTime::currentDateTimeUtc();
  const QDateTime cutover =
      PosTimeFormatter::nextBusinessDayCutoverUtc(settings_.cutoverTime, now, settings_.timeZone);
  return PosTimeFormatter::fullDateTime(
      cutover, {settings_.timeZone, settings_.dateFormat, settings_.timeFormat});
}

// The translation key is built from the reason's code, so a new reason needs a text under the
// matching key. The same label is shown on the chip and starts the reason text in the request.
QString OrderItemAdjustmentDialog::reasonLabel(OrderItemAdjustmentReason reason) const {
  return posT(settings_.langCode,
              QStringLiteral("ticket.adjust_reason_") + orderItemAdjustmentReasonCode(reason));
}

void OrderItemAdjustmentDialog::setRemainingQuantity(qint64 remaining) {
  // Remaining must be below the line's quantity, since an equal value would change nothing: a line
  // of 3 accepts 0, 1 or 2. Other values are ignored without a message.
  if (remaining < 0 || remaining >= line_.quantity || remaining == remaining_) return;
  remaining_ = remaining;
  rebuild();
}

void OrderItemAdjustmentDialog::chooseReason(OrderItemAdjustmentReason reason) {
  reason_ = reason;
  // Each choice resets the mark: sold out switches it on, even if it had been unticked before, and
  // another reason switches it off, so a hidden tick does not reach the request. The manual or
  // business-day mode is kept.
  markSoldOut_ = reason == OrderItemAdjustmentReason::soldOut;
  rebuild();
}

void OrderItemAdjustmentDialog::setMarkSoldOut(bool on) {
  if (on == markSoldOut_) return;
  markSoldOut_ = on;
  rebuild();
}

void OrderItemAdjustmentDialog::setManualMode(bool manual) {
  if (manual == manualMode_) return;
  manualMode_ = manual;
  rebuild();
}

// buildPage also points noteField_ at the new page's field, so the validation has to come after
// the replacement. Once a submit has been tried, that validation brings the note's error state up
// to date with the newly chosen reason. The constructor calls this before the dialog is visible,
// when there is no card to place yet.
void OrderItemAdjustmentDialog::rebuild() {
  replaceDialogPage(contentLayout(), page_, buildPage());
  if (noteChecked_ && noteField_) noteField_->validate();
  if (isVisible()) placeCard();
}

QWidget* OrderItemAdjustmentDialog::buildPage() {
  const QString& lang = settings_.langCode;
  // The remaining quantity decides between void and reduce, not the action the dialog was opened
  // with. Picking zero in a reduce dialog therefore turns its title, icon, colour and confirm
  // button into those of a void.
  const bool isVoid = remaining_ == 0;
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const std::optional<QColor> accent = isVoid ? std::optional<QColor>(kAdjustDanger) : std::nullopt;
  auto* header = new PosDialogHeader(
      isVoid ? PosIcon::close : PosIcon::remove,
      posT(lang, isVoid ? "ticket.adjust_void_title" : "ticket.adjust_reduce_title"), line_.name,
      accent, page);
  connect(header, &PosDialogHeader::closeRequested, this, &QDialog::reject);
  layout->addWidget(header);

  auto* form = new QWidget(page);
  form->setObjectName("order-item-adjust-form");
  form->setMaximumWidth(kAdjustFormWidth);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 18, 0, 0);
  column->setSpacing(12);

  // Summary: the line and what the change takes off.
  auto* summary = new QWidget(form);
  summary->setObjectName("order-item-adjust-summary");
  summary->setAttribute(Qt::WA_StyledBackground);
  summary->setStyleSheet(
      "#order-item-adjust-summary { background: #F8FAFC; border-radius: 10px; }");
  auto* summaryRow = new QHBoxLayout(summary);
  summaryRow->setContentsMargins(12, 10, 12, 10);
  auto* left = new QVBoxLayout;
  auto* name = new PosElidedLabel(line_.name, summary);
  name->setObjectName("order-item-adjust-name");
  name->setFont(posFont(15, QFont::Bold));
  left->addWidget(name);
  QLabel* current = posPlainLabel(posT(lang, "ticket.adjust_current_qty",
                                       {PosTextArg("count", QString::number(line_.quantity))}),
                                  "order-item-adjust-current", summary);
  current->setFont(posFont(12));
  left->addWidget(current);
  summaryRow->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  QLabel* delta = posPlainLabel(QStringLiteral("-") + QString::number(quantityDelta()),
                                "order-item-adjust-delta", summary);
  delta->setWordWrap(false);
  delta->setFont(posFont(18, QFont::Black));
  delta->setStyleSheet("color: #DC2626;");
  delta->setAlignment(Qt::AlignRight);
  right->addWidget(delta);
  QLabel* amount = posPlainLabel(formatMoneyMinor(amountDeltaMinor(), settings_.currency),
                                 "order-item-adjust-amount", summary);
  amount->setWordWrap(false);
  amount->setAlignment(Qt::AlignRight);
  right->addWidget(amount);
  if (remaining_ > 0) {
    QLabel* next = posPlainLabel(
        posT(lang, "ticket.adjust_new_qty") + QStringLiteral(": ") + QString::number(remaining_),
        "order-item-adjust-new", summary);
    next->setWordWrap(false);
    next->setAlignment(Qt::AlignRight);
    next->setFont(posFont(12));
    right->addWidget(next);
  }
  summaryRow->addLayout(right);
  column->addWidget(summary);

  // A line of one can only be voided, so it gets no quantity picker.
  if (line_.quantity > 1) {
    QLabel* label = posPlainLabel(posT(lang, "ticket.adjust_new_qty"), "", form);
    label->setFont(posFont(13, QFont::DemiBold));
    column->addWidget(label);
    auto* quantities = new QComboBox(form);
    quantities->setObjectName("order-item-adjust-quantity");
    quantities->setMinimumHeight(40);
    // Entries run from 0 upward, so an entry's index equals its quantity and remaining_ can serve
    // as the current index below. A line of 3 offers void all, 1 and 2.
    for (qint64 q = 0; q < line_.quantity; ++q)
      quantities->addItem(q == 0 ? posT(lang, "ticket.adjust_void_all") : QString::number(q), q);
    quantities->setCurrentIndex(int(remaining_));
    QPointer<OrderItemAdjustmentDialog> self(this);
    // activated fires for the user's choice and not for setCurrentIndex, so building the page does
    // not trigger another rebuild.
    connect(quantities, &QComboBox::activated, this, [self, quantities](int index) {
      if (self) self->setRemainingQuantity(quantities->itemData(index).toLongLong());
    });
    column->addWidget(quantities);
  }

  QLabel* reasonHeading = posPlainLabel(posT(lang, "ticket.adjust_reason"), "", form);
  reasonHeading->setFont(posFont(13, QFont::DemiBold));
  column->addWidget(reasonHeading);
  QList<QWidget*> reasons;
  for (OrderItemAdjustmentReason reason : kAdjustReasons) {
    auto* chip = new SpecChoiceChip(reasonLabel(reason), reason == reason_, false, form);
    chip->setObjectName(QStringLiteral("order-item-adjust-reason-") +
                        orderItemAdjustmentReasonCode(reason));
    if (reason == OrderItemAdjustmentReason::soldOut) chip->setAccent(kAdjustDanger);
    connect(chip, &QAbstractButton::clicked, this, [this, reason] { chooseReason(reason); });
    reasons.push_back(chip);
  }
  column->addWidget(buildMenuFlowRow(reasons, form));

  // The mark and its restore mode are offered only for the sold-out reason, and the mode only
  // while the mark is on.
  if (reason_ == OrderItemAdjustmentReason::soldOut) {
    auto* panel = new QWidget(form);
    panel->setObjectName("order-item-adjust-sold-out");
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(
        "#order-item-adjust-sold-out { background: #FFFBEB; border: 1px solid #FCD34D; "
        "border-radius: 10px; }");
    auto* soldOut = new QVBoxLayout(panel);
    soldOut->setContentsMargins(12, 10, 12, 10);
    soldOut->setSpacing(8);
    auto* mark = new QCheckBox(posT(lang, "ticket.adjust_mark_sold_out"), panel);
    mark->setObjectName("order-item-adjust-mark-sold-out");
    mark->setChecked(markSoldOut_);
    mark->setFont(posFont(14, QFont::DemiBold));
    // Connected after setChecked, so giving the box its starting state does not call
    // setMarkSoldOut.
    connect(mark, &QCheckBox::toggled, this, [this](bool on) { setMarkSoldOut(on); });
    soldOut->addWidget(mark);
    if (markSoldOut_) {
      auto* business =
          new SpecChoiceChip(posT(lang, "ticket.sold_out_business_day"), !manualMode_, true, panel);
      business->setObjectName("order-item-adjust-mode-business-day");
      auto* manual =
          new SpecChoiceChip(posT(lang, "ticket.sold_out_manual"), manualMode_, true, panel);
      manual->setObjectName("order-item-adjust-mode-manual");
      connect(business, &QAbstractButton::clicked, this, [this] { setManualMode(false); });
      connect(manual, &QAbstractButton::clicked, this, [this] { setManualMode(true); });
      soldOut->addWidget(buildMenuFlowRow({business, manual}, panel));
      // The restore time is worked out when the page is built, so it moves on with a rebuild and
      // not while the dialog sits idle.
      const QString hint = manualMode_ ? posT(lang, "ticket.sold_out_manual_hint")
                                       : posT(lang, "ticket.sold_out_auto_restore_at",
                                              {PosTextArg("time", restoreTimeText())});
      QLabel* hintLabel = posPlainLabel(hint, "order-item-adjust-restore-hint", panel);
      hintLabel->setFont(posFont(12));
      hintLabel->setStyleSheet("color: #92400E;");
      soldOut->addWidget(hintLabel);
    }
    column->addWidget(panel);
  }

  // Only the reason other makes the note mandatory. The validator captures this flag by value,
  // which is why a change of reason needs a newly built field.
  const bool noteRequired = reason_ == OrderItemAdjustmentReason::other;
  PosInputDecoration decoration;
  decoration.labelText =
      posT(lang, noteRequired ? "ticket.adjust_note_required" : "ticket.adjust_note");
  const QString missingNote = posT(lang, "ticket.adjust_note_required");
  noteField_ = new PosVirtualFormField(
      note_, decoration,
      // The text holder is what gets sent; the field's own copy may lag behind it.
      [noteRequired, missingNote,
       note = QPointer<PosTextEditingController>(note_)](const QString&) -> std::optional<QString> {
        // A note of nothing but blanks counts as missing, because it is trimmed before the check.
        if (noteRequired && (!note || posTrim(note->text()).isEmpty())) return missingNote;
        return std::nullopt;
      },
      form);
  noteField_->setObjectName("order-item-adjust-note");
  column->addWidget(noteField_);

  auto* formBox = new QWidget(page);
  auto* formRow = new QHBoxLayout(formBox);
  formRow->setContentsMargins(18, 0, 18, 0);
  formRow->addWidget(form);
  layout->addWidget(formBox);

  auto* actions = new QWidget(page);
  actions->setObjectName("pos-dialog-action-bar");
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(18, 18, 18, 18);
  actionRow->setSpacing(8);
  actionRow->addStretch();
  auto* cancel = new PosButton(PosButton::Look::outlined, posT(lang, "common.cancel"), actions);
  cancel->setObjectName("order-item-adjust-cancel");
  auto* confirm =
      new PosButton(PosButton::Look::filled,
                    posT(lang, isVoid ? "ticket.adjust_void" : "ticket.adjust_confirm"), actions);
  confirm->setObjectName("order-item-adjust-confirm");
  confirm->setPosIcon(isVoid ? PosIcon::close : PosIcon::remove);
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(confirm, &QAbstractButton::clicked, this, &OrderItemAdjustmentDialog::submit);
  actionRow->addWidget(cancel);
  actionRow->addWidget(confirm);
  layout->addWidget(actions);
  return page;
}

void OrderItemAdjustmentDialog::submit() {
  // Set before validating, so that after a failed attempt every later rebuild checks the note
  // again.
  noteChecked_ = true;
  if (!noteField_ || !noteField_->validate()) {
    placeCard();
    return;
  }
  QString text = reasonLabel(reason_);
  const QString note = posTrim(note_->text());
  // The note follows the label after a dash, and without a note the label stands alone. The cut
  // comes after joining: a label of 20 code points and the 3 of the separator leave 232 for the
  // note, and it is the note's end that is lost.
  if (!note.isEmpty()) text += QStringLiteral(" - ") + note;
  OrderItemAdjustmentRequest request;
  request.action = remaining_ > 0 ? OrderItemAdjustmentAction::reduceQuantity
                                  : OrderItemAdjustmentAction::voidItem;
  request.quantityDelta = quantityDelta();
  request.reason = reason_;
  request.reasonText = cutToCodePoints(text, kReasonTextCodePoints);
  request.markMenuItemSoldOut = markSoldOut_;
  // The mode is filled in only when the item is to be marked; otherwise the request keeps its
  // default.
  if (markSoldOut_)
    request.soldOutMode = manualMode_ ? SoldOutMode::manual : SoldOutMode::businessDay;
  // The request is copied into the callback, so it does not depend on this function's locals.
  finishOnce(Accepted, [this, request] { emit completed(request); });
}

// QDialog::reject ends here, so Cancel and the header's close button report an empty answer and
// the awaiting coroutine can go on.
void OrderItemAdjustmentDialog::done(int result) {
  doneOnce(result, [this] { emit completed(std::nullopt); });
}

QCoro::Task<std::optional<OrderItemAdjustmentRequest>> showOrderItemAdjustmentDialog(
    QWidget* context, OrderItemAdjustmentAction action, TicketLine line,
    OrderItemAdjustmentSettings settings) {
  QPointer<OrderItemAdjustmentDialog> dialog =
      new OrderItemAdjustmentDialog(context, std::move(line), action, std::move(settings));
  // open returns without waiting for the user; the answer arrives later through the event loop, by
  // which time the coroutine is awaiting completed.
  dialog->open();
  auto completed = qCoro(dialog.data(), &OrderItemAdjustmentDialog::completed);
  std::optional<OrderItemAdjustmentRequest> request = co_await completed;
  co_return request;
}

OrderItemAdjustmentBlockedDialog::OrderItemAdjustmentBlockedDialog(QWidget* parent,
                                                                   const QString& langCode)
    : PosStyledDialog(
          parent, PosIcon::receipt, posT(langCode, "ticket.adjust_financial_block_title"),
          [&] {
            QLabel* body = posPlainLabel(posT(langCode, "ticket.adjust_financial_block_body"),
                                         "order-item-adjust-blocked-body", nullptr);
            body->setFixedWidth(380);
            // The height of wrapped text depends on its width, so the width is fixed first and the
            // height needed at 380 is then reserved.
            body->setMinimumHeight(body->heightForWidth(380));
            return body;
          }(),
          {new PosButton(PosButton::Look::filled, posT(langCode, "common.close"))},
          {.headerColor = kAdjustDanger, .maxWidth = 480}) {
  setObjectName("order-item-adjustment-blocked-dialog");
  // The close button is created inside the base constructor's arguments and no pointer to it is
  // kept, so it is found through the action bar to be named and connected.
  for (QAbstractButton* button : actionBar()->findChildren<QAbstractButton*>()) {
    button->setObjectName("order-item-adjust-blocked-close");
    connect(button, &QAbstractButton::clicked, this, &QDialog::reject);
  }
}

QCoro::Task<> showOrderItemAdjustmentBlockedDialog(QWidget* context, QString langCode) {
  QPointer<OrderItemAdjustmentBlockedDialog> dialog =
      new OrderItemAdjustmentBlockedDialog(context, langCode);
  dialog->open();
  // Waits for finished rather than for a result, since closing the dialog in one way or another
  // means the same to the caller.
  auto finished = qCoro(dialog.data(), &QDialog::finished);
  co_await finished;
}

}  // namespace pos

#include "moc_order_item_adjustment_dialog.cpp"
