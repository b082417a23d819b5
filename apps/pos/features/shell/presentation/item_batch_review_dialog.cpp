/*
 * Shows one addition to an order in a modal dialog, loads its details and sends the decision to
 * accept or reject it. The dialog moves between loading, failed and ready, and render() replaces
 * the whole body from the stored fields when one of them changes. Loading and deciding run as
 * coroutines nobody waits for; they hold a guarded pointer to the dialog and test it after the
 * wait, as the dialog may be gone by then. Meanwhile the notices can withdraw the decision through
 * followNotices(). later() and finish() set closing_ before they end the dialog, because
 * closeEvent() refuses to close without it.
 */
#include "apps/pos/features/shell/presentation/item_batch_review_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The literals are UTF-8, hence the explicit conversion before posAdhocTextForLang picks one.
QString batchText(QStringView lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

QLabel* plain(const QString& text, int size, int weight, const char* colour, QWidget* parent) {
  return posPlainLabel(text, posFont(size, weight), QColor(QLatin1String(colour)), parent);
}

// A box with a fill and an outline behind its children.
class Box : public QWidget {
 public:
  Box(QColor fill, QColor outline, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), outline_(outline) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An outline with alpha 0 means no pen at all; the note box in lineCard() relies on this.
    p.setPen(outline_.alpha() ? QPen(outline_, 1) : QPen(Qt::NoPen));
    p.setBrush(fill_);
    // The half pixel inset keeps the 1 wide outline inside the widget, where it would otherwise be
    // cut at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  QColor fill_;
  QColor outline_;
};

// A chip does not wrap its text, so the flow layout places it as a whole.
QLabel* metaChip(const QString& text, QWidget* parent) {
  auto* chip = plain(text, 12, QFont::Bold, "#31415F", parent);
  chip->setWordWrap(false);
  chip->setObjectName("item-batch-review-chip");
  chip->setStyleSheet(
      "QLabel{color:#31415F;background:#F1F4FA;border-radius:10px;padding:3px 9px;}");
  return chip;
}

// Builds the card of one line: name, quantity and total in the first row, then options, children
// and note where there are any. Children are drawn one level deep, with name and quantity but no
// amount. The card belongs to the given parent.
QWidget* lineCard(const PosItemBatchReviewLine& line, const QString& currency, QStringView lang,
                  QWidget* parent) {
  auto* card = new Box(Qt::white, QColor(0xD9, 0xE0, 0xEC), parent);
  // The name of the line is part of the object name, so two lines with the same name share it.
  card->setObjectName("item-batch-review-line-" + line.name);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  auto* name = plain(line.name, 16, QFont::Bold, "#182436", card);
  name->setObjectName("item-batch-review-line-name");
  // The stretch gives the spare width to the name, so quantity and total stay at the right edge.
  row->addWidget(name, 1);
  auto* quantity =
      plain(QString::fromUtf8("× ") + line.quantity, 15, QFont::DemiBold, "#31415F", card);
  quantity->setObjectName("item-batch-review-line-quantity");
  row->addWidget(quantity);
  auto* total =
      plain(formatMoneyMinor(line.totalMinor, currency), 15, QFont::Bold, "#182436", card);
  total->setObjectName("item-batch-review-line-total");
  total->setWordWrap(false);
  row->addWidget(total);
  column->addLayout(row);
  if (!line.optionsText.isEmpty())
    column->addWidget(plain(line.optionsText, 13, QFont::Normal, "#6B7280", card));
  for (const PosItemBatchReviewLine& child : line.children) {
    auto* sub = new QHBoxLayout;
    sub->setContentsMargins(12, 0, 0, 0);
    // A child of a combo group is shown with its group first: group "Drinks" and name "Cola" give
    // "Drinks · Cola". Without a group the name stands alone.
    const QString text = child.comboGroupName.isEmpty()
                             ? child.name
                             : child.comboGroupName + QStringLiteral(" · ") + child.name;
    auto* label = plain(QString::fromUtf8("↳ ") + text, 14, QFont::Normal, "#31415F", card);
    label->setObjectName("item-batch-review-child");
    sub->addWidget(label, 1);
    sub->addWidget(
        plain(QString::fromUtf8("× ") + child.quantity, 14, QFont::Normal, "#31415F", card));
    column->addLayout(sub);
  }
  if (!line.note.isEmpty()) {
    auto* note = new Box(QColor(0xFF, 0xF4, 0xE5), QColor(0, 0, 0, 0), card);
    auto* noteRow = new QVBoxLayout(note);
    noteRow->setContentsMargins(10, 6, 10, 6);
    noteRow->addWidget(plain(
        batchText(lang, "Special request: ", "Solicitud especial: ", "特殊要求：") + line.note, 13,
        QFont::DemiBold, "#8A4B00", note));
    column->addSpacing(2);
    column->addWidget(note);
  }
  return card;
}

// One label and amount pair. The amount label is called "amount" in both rows, so it has to be
// looked up through the row, whose own name differs.
QWidget* totalRow(const QString& label, const QString& amount, bool emphasised, const char* name,
                  QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(plain(label, 14, emphasised ? QFont::Bold : QFont::DemiBold, "#31415F", row),
                    1);
  auto* value = plain(amount, emphasised ? 18 : 15, QFont::Bold, "#182436", row);
  value->setObjectName("amount");
  value->setWordWrap(false);
  layout->addWidget(value);
  return row;
}

// Returned without a parent: the button gets one when the row that holds it joins a widget's
// layout, so a caller must add it to one.
QPushButton* plainButton(const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setFlat(true);
  button->setMinimumHeight(40);
  button->setFont(posFont(14, QFont::DemiBold));
  button->setStyleSheet(
      "QPushButton{color:#31415F;border:none;padding:0 12px;}"
      "QPushButton:disabled{color:#A0A8B8;}");
  return button;
}

// Work started from a click: nothing may leave it.
QCoro::Task<> unattended(QCoro::Task<> task) {
  // Callers drop the returned task, so no one could receive an exception, and it ends here. A
  // QCoro task starts at once: the work runs up to its first real wait before the caller
  // continues, and goes on after the task object is dropped.
  try {
    co_await task;
  } catch (...) {
  }
}

}  // namespace

// Turns a stored exception into text for the user. Only a RealtimeActionFailure carries a code and
// message to translate; a null pointer and other exceptions fall through to the general sentence,
// so the result does not depend on the caller having a failure at hand.
QString posItemBatchReviewErrorText(QStringView lang, std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const RealtimeActionFailure& failure) {
    return posApiErrorText(lang, failure.code(), failure.message());
  } catch (...) {
  }
  return batchText(lang, "Could not load the addition. Try again.",
                   "No se pudo cargar la adición. Inténtalo de nuevo.",
                   "加菜明细加载失败，请重试。");
}

// Builds the ready body from a snapshot of the model and has no way to update it; a change of
// state needs a new instance, which the dialog's render() makes. The three callbacks are called
// without a check, so none of them may be empty.
PosItemBatchReviewContent::PosItemBatchReviewContent(
    const PosItemBatchReviewContentModel& model, QStringView lang, std::function<void()> onLater,
    std::function<void()> onReject, std::function<void()> onAccept, QWidget* parent)
    : QWidget(parent) {
  setObjectName("item-batch-review-dialog");
  const PosItemBatchReview& review = model.review;
  const CashierSkinTheme skin = CashierSkinTheme::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* tile = new QLabel(this);
  tile->setFixedSize(42, 42);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(posIcon(PosIcon::verified, QColor::fromRgba(skin.primary), 26).pixmap(26, 26));
  tile->setStyleSheet(QStringLiteral("background:%1;border-radius:10px;")
                          .arg(posWithOpacity(skin.primary, 0.14).name(QColor::HexArgb)));
  header->addWidget(tile, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      plain(batchText(lang, "Review this addition", "Revisar esta adición", "核对本次加菜"), 21,
            QFont::Bold, "#182436", this));
  titles->addWidget(plain(batchText(lang, "Confirm items, options and quantities before sending.",
                                    "Confirma artículos, opciones y cantidades antes de enviar.",
                                    "确认菜品、规格和数量后再发送厨房。"),
                          13, QFont::Normal, "#6B7280", this));
  header->addLayout(titles, 1);
  auto* close = new QPushButton(this);
  close->setObjectName("item-batch-review-close");
  close->setFlat(true);
  close->setIcon(posIcon(PosIcon::close, QColor(0x31, 0x41, 0x5F), 22));
  close->setFixedSize(40, 40);
  close->setToolTip(batchText(lang, "Later", "Más tarde", "稍后处理"));
  // Closing is blocked during a decision, in step with later(), which refuses while busy.
  close->setEnabled(!model.busy);
  connect(close, &QPushButton::clicked, this, [onLater] { onLater(); });
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);

  column->addSpacing(12);
  auto* chips = new QWidget(this);
  chips->setObjectName("item-batch-review-chips");
  auto* flow = new TicketFlowLayout(chips, 8);
  // Table and order chips are left out when their text is empty; the sequence and the count are
  // shown in any case.
  if (!review.tableName.isEmpty()) flow->addWidget(metaChip(review.tableName, chips));
  if (!review.orderLabel.isEmpty()) flow->addWidget(metaChip(review.orderLabel, chips));
  const QString sequence = QString::number(review.batchSequence);
  flow->addWidget(metaChip(
      posAdhocTextForLang(lang, "Addition " + sequence, QString::fromUtf8("Adición ") + sequence,
                          QString::fromUtf8("第 ") + sequence + QString::fromUtf8(" 次加菜")),
      chips));
  // Counts lines, not pieces: one line with a quantity of 3 is 1 here, and its children do not add
  // to it.
  const QString count = QString::number(review.lines.size());
  flow->addWidget(
      metaChip(posAdhocTextForLang(lang, count + " items", count + QString::fromUtf8(" artículos"),
                                   count + QString::fromUtf8(" 项")),
               chips));
  column->addWidget(chips);

  column->addSpacing(12);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet("color:#E4E8F0;");
  column->addWidget(divider);
  column->addSpacing(12);
  auto* lines = new QWidget(this);
  lines->setObjectName("item-batch-review-lines");
  auto* linesLayout = new QVBoxLayout(lines);
  linesLayout->setContentsMargins(0, 0, 0, 0);
  linesLayout->setSpacing(8);
  for (const PosItemBatchReviewLine& line : review.lines)
    linesLayout->addWidget(lineCard(line, review.currency, lang, lines));
  column->addWidget(lines);

  column->addSpacing(12);
  auto* totals = new Box(QColor(0xF4, 0xF7, 0xFB), QColor(0xD9, 0xE0, 0xEC), this);
  auto* totalsLayout = new QVBoxLayout(totals);
  totalsLayout->setContentsMargins(14, 12, 14, 12);
  totalsLayout->setSpacing(8);
  // Both totals come with the loaded data and are only formatted here; nothing is added up from
  // the lines, so the cards and the totals agree only as far as the data does.
  totalsLayout->addWidget(
      totalRow(batchText(lang, "Addition total", "Total de la adición", "本次加菜合计"),
               formatMoneyMinor(review.batchTotalMinor, review.currency), false,
               "item-batch-review-addition-total", totals));
  totalsLayout->addWidget(totalRow(
      batchText(lang, "Updated order total", "Total actualizado del pedido", "更新后的整单合计"),
      formatMoneyMinor(review.orderTotalMinor, review.currency), true,
      "item-batch-review-order-total", totals));
  column->addWidget(totals);

  // The strip carries whatever the dialog put in the model: the error of the last decision, or the
  // notice that the addition was handled elsewhere.
  if (!model.message.isEmpty()) {
    column->addSpacing(10);
    auto* box = new Box(QColor(0xFF, 0xEB, 0xE8), QColor(0xFF, 0xB4, 0xAB), this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel(box);
    icon->setPixmap(
        posIcon(PosIcon::warning, QColor::fromRgba(kPosDestructiveRed), 20).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = plain(model.message, 14, QFont::DemiBold, "#D92D20", box);
    text->setObjectName("item-batch-review-message");
    row->addWidget(text, 1);
    column->addWidget(box);
  }

  column->addSpacing(14);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addStretch(1);
  auto* later =
      plainButton(batchText(lang, "Later", "Más tarde", "稍后处理"), "item-batch-review-later");
  // Only busy blocks this button. It has to stay usable when the addition is no longer active, as
  // it is then the way out along with the close button.
  later->setEnabled(!model.busy);
  connect(later, &QPushButton::clicked, this, [onLater] { onLater(); });
  auto* reject =
      posToneButton(batchText(lang, "Reject addition", "Rechazar adición", "拒绝本次加菜"),
                    QColor::fromRgba(kPosDestructiveRed), false, this);
  reject->setObjectName("item-batch-review-reject");
  // Rejecting and accepting need an addition that still awaits a decision and no decision under
  // way. The dialog checks the same again in rejectBatch() and acceptBatch().
  reject->setEnabled(!model.busy && model.active);
  connect(reject, &QPushButton::clicked, this, [onReject] { onReject(); });
  auto* accept =
      posToneButton(batchText(lang, "Accept and send", "Aceptar y enviar", "接收并发送厨房"),
                    QColor::fromRgba(skin.primary), true, this);
  accept->setObjectName("item-batch-review-accept");
  // The hourglass is the sign of a running decision; the body is rebuilt when it starts and when
  // it fails, which swaps the icon.
  accept->setIcon(posIcon(model.busy ? PosIcon::hourglassTop : PosIcon::check, Qt::white, 18));
  accept->setEnabled(!model.busy && model.active);
  connect(accept, &QPushButton::clicked, this, [onAccept] { onAccept(); });
  buttons->addWidget(later);
  buttons->addWidget(reject);
  buttons->addWidget(accept);
  column->addLayout(buttons);
}

// Follows the notices, settles active_ and then starts the first load, so that the first ready
// body already has the right buttons. The notices may be null: active_ is then false and the load
// ends in the failed body.
PosItemBatchReviewDialog::PosItemBatchReviewDialog(QWidget* parent,
                                                   const PosNoticeSurfaceContext& context,
                                                   const PosRealtimeNotice& notice)
    : PosModalSurface(parent), context_(context), notice_(notice) {
  setObjectName("item-batch-review");
  if (context_.notices)
    connect(context_.notices, &PosShellNotices::changed, this,
            &PosItemBatchReviewDialog::followNotices);
  followNotices();
  retry();
}

PosModalSurface::CardLimits PosItemBatchReviewDialog::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 16;
  limits.maxWidth = 720;
  // Leaves 12 % of the window's height free: a window 1000 high allows a card of 880.
  limits.maxHeight = int(window.height() * 0.88);
  return limits;
}

void PosItemBatchReviewDialog::keyPressEvent(QKeyEvent* event) {
  // Only its own buttons close it.
  if (event->key() == Qt::Key_Escape) {
    // Accepting the event without passing it on keeps QDialog from rejecting the dialog on Escape.
    event->accept();
    return;
  }
  PosModalSurface::keyPressEvent(event);
}

void PosItemBatchReviewDialog::closeEvent(QCloseEvent* event) {
  // A close request from outside, such as the window system's, is ignored until later() or
  // finish() has set the flag.
  if (!closing_) {
    event->ignore();
    return;
  }
  PosModalSurface::closeEvent(event);
}

// Recomputes whether the addition still awaits a decision: some current notice must be for the
// same batch and still require one. If it is gone, because another terminal dealt with it for
// instance, active_ turns false.
void PosItemBatchReviewDialog::followNotices() {
  bool active = false;
  if (context_.notices) {
    for (const PosRealtimeNotice& n : context_.notices->state().notices)
      if (n.isSameBatchAs(notice_) && n.requiresItemBatchDecision()) active = true;
  }
  // The notices also change for other reasons, and rebuilding the body each time would be wasted
  // work.
  if (active == active_) return;
  active_ = active;
  // The loading and failed bodies do not show active_; the next ready body reads it when it is
  // built.
  if (phase_ == Phase::ready) render();
}

// Replaces the body with a new one for the current phase and places the card again for its size.
// Nothing of the old body is kept, so whatever must survive a rebuild has to be in a field of the
// dialog.
void PosItemBatchReviewDialog::render() {
  const QString lang = context_.lang();
  if (body_) {
    // Out of the dialog at once; deleted later, as its own button may be calling.
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  // The button callbacks keep a guarded pointer, so one that runs after the dialog is deleted does
  // nothing.
  QPointer<PosItemBatchReviewDialog> self(this);
  if (phase_ == Phase::loading) {
    body_ = new QWidget;
    body_->setObjectName("item-batch-review-loading");
    body_->setFixedHeight(260);
    auto* layout = new QVBoxLayout(body_);
    layout->addWidget(new PosProgressIndicator(body_), 0, Qt::AlignCenter);
  } else if (phase_ == Phase::failed) {
    body_ = new QWidget;
    body_->setObjectName("item-batch-review-failure");
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    auto* icon = new QLabel(body_);
    icon->setPixmap(
        posIcon(PosIcon::warning, QColor::fromRgba(kPosDestructiveRed), 38).pixmap(38, 38));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = plain(batchText(lang, "Could not review this addition",
                                  "No se pudo revisar esta adición", "无法核对本次加菜"),
                        20, QFont::Bold, "#182436", body_);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* text = plain(loadFailure_, 14, QFont::Normal, "#31415F", body_);
    text->setObjectName("item-batch-review-failure-text");
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    auto* later =
        plainButton(batchText(lang, "Later", "Más tarde", "稍后处理"), "item-batch-review-later");
    connect(later, &QPushButton::clicked, this, [self] {
      if (self) self->later();
    });
    auto* reload = posToneButton(batchText(lang, "Reload", "Volver a cargar", "重新加载"),
                                 QColor::fromRgba(CashierSkinTheme::of(this).primary), true);
    reload->setObjectName("item-batch-review-reload");
    reload->setIcon(posIcon(PosIcon::refresh, Qt::white, 18));
    connect(reload, &QPushButton::clicked, this, [self] {
      if (self) self->retry();
    });
    row->addWidget(later);
    row->addWidget(reload);
    row->addStretch(1);
    layout->addLayout(row);
  } else {
    PosItemBatchReviewContentModel model;
    model.review = review_;
    model.busy = busy_;
    model.active = active_;
    // The notice about another terminal takes the place of an earlier error. errorText_ itself is
    // kept and would show again if the addition became active once more.
    model.message =
        active_
            ? errorText_
            : batchText(lang, "This addition was processed on another terminal. Close this window.",
                        "Esta adición se procesó en otro terminal. Cierra esta ventana.",
                        "本次加菜已在其他终端处理，请关闭窗口。");
    body_ = new PosItemBatchReviewContent(
        model, lang,
        [self] {
          if (self) self->later();
        },
        [self] {
          if (self) self->rejectBatch();
        },
        [self] {
          if (self) self->acceptBatch();
        },
        card());
  }
  contentLayout()->addWidget(body_);
  body_->show();  // measured now, not on the layout's next turn
  placeCard();
}

// Starts a load, the first as well as a repeated one. The loading body is drawn before the
// coroutine starts, because a load that ends without waiting draws its own body before this method
// returns.
void PosItemBatchReviewDialog::retry() {
  errorText_.clear();
  phase_ = Phase::loading;
  render();
  // Each load gets a number. If load 1 is still waiting when load 2 starts, load_ is 2 by the time
  // load 1 comes back, and its result is dropped.
  unattended(runLoad(QPointer<PosItemBatchReviewDialog>(this), ++load_));
}

// Static in effect: it works on the guarded pointer and not on this, because the dialog can be
// deleted while the load waits.
QCoro::Task<> PosItemBatchReviewDialog::runLoad(QPointer<PosItemBatchReviewDialog> self,
                                                quint64 load) {
  // Copied before the wait, so the call needs nothing from the dialog while it is suspended.
  const QPointer<PosShellNotices> notices = self->context_.notices;
  const PosRealtimeNotice notice = self->notice_;
  std::exception_ptr failure;
  PosItemBatchReview review;
  if (!notices) {
    // Missing notices are reported as a failure like one from the call itself, so both take the
    // same path to the failed body.
    failure = std::make_exception_ptr(RealtimeActionFailure(
        QStringLiteral("POS_SESSION_REQUIRED"), QStringLiteral("POS client is not ready")));
  } else {
    try {
      auto loading = notices->loadItemBatchReview(notice);
      review = co_await loading;
    } catch (...) {
      // The exception is kept for later, so that the check below covers success and failure alike
      // before the dialog is touched.
      failure = std::current_exception();
    }
  }
  // The pointer has to be tested first, as load_ is read through it. A deleted dialog or a newer
  // load ends this one without a trace.
  if (!self || self->load_ != load) co_return;
  if (failure) {
    self->phase_ = Phase::failed;
    self->loadFailure_ = posItemBatchReviewErrorText(self->context_.lang(), failure);
  } else {
    self->phase_ = Phase::ready;
    self->review_ = review;
  }
  self->render();
}

// Leaves the addition undecided: the dialog ends as Rejected, and neither decided nor a message
// goes out. While a decision is running it does nothing, so its outcome can still be shown.
void PosItemBatchReviewDialog::later() {
  if (busy_) return;
  closing_ = true;
  done(QDialog::Rejected);
}

// Reports a decision that went through and closes the dialog as Accepted. The signal and the
// message come first, while the dialog is still open; closing_ has to be set before done(), and
// done() comes last because showItemBatchReview() has the dialog deleted on closing.
void PosItemBatchReviewDialog::finish(const QString& message) {
  emit decided(message);
  context_.message(message);
  closing_ = true;
  done(QDialog::Accepted);
}

void PosItemBatchReviewDialog::acceptBatch() {
  // The state can change between drawing the button and the click, so it is checked again. Outside
  // the ready phase there is no loaded addition on screen to decide on.
  if (busy_ || !active_ || phase_ != Phase::ready) return;
  unattended(runDecision(QPointer<PosItemBatchReviewDialog>(this), true, QString()));
}

void PosItemBatchReviewDialog::rejectBatch() {
  // Same conditions as for accepting, tested before the keyboard for the reason opens.
  if (busy_ || !active_ || phase_ != Phase::ready) return;
  const QString lang = context_.lang();
  QPointer<PosItemBatchReviewDialog> self(this);
  showPosVirtualKeyboard(this, QString(),
                         batchText(lang, "Reason for rejecting this addition",
                                   "Motivo para rechazar esta adición", "拒绝本次加菜的原因"),
                         200, 3, PosVirtualKeyboardType::text, {},
                         [self](std::optional<QString> value) {
                           // The keyboard answers later, when the dialog may be gone. No value
                           // means that no reason was given, and nothing is sent.
                           if (!self || !value) return;
                           const QString reason = posTrim(*value);
                           // A reason of blanks only is trimmed to nothing and does not count, so
                           // a rejection goes out with some text. busy_ is tested again because it
                           // was not set while the reason was being typed.
                           if (reason.isEmpty() || self->busy_) return;
                           unattended(runDecision(self, false, reason));
                         });
}

// Sends one decision and shows its outcome. The reason is used for a rejection only; acceptBatch()
// passes an empty one.
QCoro::Task<> PosItemBatchReviewDialog::runDecision(QPointer<PosItemBatchReviewDialog> self,
                                                    bool accept, QString reason) {
  const QPointer<PosShellNotices> notices = self->context_.notices;
  const PosRealtimeNotice notice = self->notice_;
  const QString lang = self->context_.lang();
  // Set before the first wait. As the task starts at once, a second click already finds busy_
  // true, and the rebuilt body shows its buttons disabled without the old error.
  self->busy_ = true;
  self->errorText_.clear();
  self->render();
  std::exception_ptr failure;
  if (!notices) {
    failure = std::make_exception_ptr(RealtimeActionFailure(
        QStringLiteral("POS_SESSION_REQUIRED"), QStringLiteral("POS client is not ready")));
  } else {
    try {
      // Both calls give the same task type, so one wait serves either decision. The named variable
      // keeps the task alive until it is done.
      auto running =
          accept ? notices->acceptItemBatch(notice) : notices->rejectItemBatch(notice, reason);
      co_await running;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // If the dialog was deleted meanwhile, the outcome is not shown here; the request has already
  // run its course.
  if (!self) co_return;
  self->busy_ = false;
  // After a failure the dialog stays in the ready phase with the error below the totals, and the
  // decision can be tried again as long as the addition is active.
  if (failure) {
    self->errorText_ = posItemBatchReviewErrorText(lang, failure);
    self->render();
    co_return;
  }
  // On success there is no new body to draw, since finish() closes the dialog.
  self->finish(
      accept ? batchText(lang, "Addition accepted. Only new items entered production.",
                         "Adición aceptada. Solo los artículos nuevos entraron en producción.",
                         "已接收加菜，仅新增菜品进入厨房和打印流程。")
             : batchText(lang, "Addition rejected. The original order is unchanged.",
                         "Adición rechazada. El pedido original no cambia.",
                         "已拒绝本次加菜，原订单不受影响。"));
}

// Opens the dialog and returns at once, without waiting for a decision; the result comes through
// the decided signal. The dialog deletes itself once closed, so a caller that keeps the pointer
// has to guard it.
PosItemBatchReviewDialog* showItemBatchReview(QWidget* parent,
                                              const PosNoticeSurfaceContext& context,
                                              const PosRealtimeNotice& notice) {
  auto* dialog = new PosItemBatchReviewDialog(parent, context, notice);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_item_batch_review_dialog.cpp"
