/*
 * Builds the card for one realtime notice, with picture, chips and buttons chosen from what the
 * notice requires, and carries out what its buttons start. Each render discards the previous
 * content and builds it anew from the stored notice, busy flag and context, so outside changes
 * reach the card through update. Clicks lead to small slots; those that wait for an answer or a
 * service start a detached coroutine working on copies taken at its start. Such a coroutine can
 * outlive the card, so it checks a guarded pointer after a wait before it uses the card again or
 * reports an outcome.
 */
#include "apps/pos/features/shell/presentation/realtime_notice_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/shell/presentation/item_batch_review_dialog.h"
#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/printing/presentation/order_confirmation_print_status.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {

namespace {

constexpr QRgb kNoticeAmber = 0xFFF79009;
constexpr QRgb kNoticeRed = 0xFFD92D20;
constexpr QRgb kBrown = 0xFFB56A00;
constexpr QRgb kBlue = 0xFF5E7CE2;
constexpr QRgb kOrange = 0xFFFF8A00;

// What runOrderAction is to do. It travels as an int, because this enum is local to this source
// file and cannot be named in the class declaration.
enum Action { acceptAction, rejectAction, cancelAction, resolveAction };

// The texts are UTF-8 literals and are converted as such. No separate Traditional Chinese text is
// passed on; a text that needs one has to call posAdhocTextForLang directly.
QString tr3(QStringView lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// The picture of a kind: the first rule that matches.
std::pair<PosIconPainter, QRgb> kindLook(const PosRealtimeNotice& n) {
  // Adapts a shared icon to the painter signature. The icon is captured by value, because the
  // painter is kept and called long after this function has returned.
  const auto shared = [](PosIcon icon) -> PosIconPainter {
    return
        [icon](QPainter& p, const QRectF& box, const QColor& c) { paintPosIcon(p, icon, box, c); };
  };
  // What the cashier must decide comes before the event type, so an "order.items_added" notice
  // that needs a batch decision turns amber, and only one that is merely informative stays blue.
  if (n.requiresPaymentBeforeAcceptance()) return {shared(PosIcon::savings), kNoticeAmber};
  if (n.requiresOrderAcceptance()) return {shared(PosIcon::receiptFilled), kNoticeRed};
  if (n.requiresItemBatchDecision()) return {shared(PosIcon::add), kNoticeAmber};
  if (n.eventType == QLatin1String("payment.manual_transfer.proof_submitted"))
    return {shellIconPainter(ShellIcon::savings), kBrown};
  if (n.eventType == QLatin1String("order.created")) return {shared(PosIcon::receipt), kBlue};
  if (n.eventType == QLatin1String("order.items_added")) return {shared(PosIcon::add), kBlue};
  if (n.eventType == QLatin1String("waiter_call.created"))
    return {shellIconPainter(ShellIcon::bell), kOrange};
  // Any event type not named above still gets a picture, so a new type needs no change here to be
  // displayed.
  return {shellIconPainter(ShellIcon::bellActive), kBlue};
}

class IconTile : public QWidget {
 public:
  IconTile(PosIconPainter icon, QColor accent, QWidget* parent)
      : QWidget(parent), icon_(std::move(icon)), accent_(accent) {
    setFixedSize(38, 38);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = accent_;
    fill.setAlphaF(0.12);
    p.setBrush(fill);
    p.drawRoundedRect(rect(), 10, 10);
    // A 22 pixel icon centred in the 38 pixel tile: (38 - 22) / 2 = 8 on each side. With an empty
    // painter only the tinted tile is drawn.
    if (icon_) icon_(p, QRectF(8, 8, 22, 22), accent_);
  }

 private:
  PosIconPainter icon_;
  QColor accent_;
};

class ChipLabel : public QLabel {
 public:
  ChipLabel(const PosNoticeChip& chip, QWidget* parent) : QLabel(chip.text, parent) {
    setObjectName(chip.emphasised ? "notice-chip-emphasised" : "notice-chip");
    // Table names, order labels and transfer references end up here. By default a QLabel would
    // guess the format and could render such a text as markup.
    setTextFormat(Qt::PlainText);
    setFont(posFont(12, QFont::Bold));
    setMaximumWidth(300);
    // Both styles have a border of the same width, the plain one in its background colour, so
    // emphasis changes the colours but not the size of a chip.
    setStyleSheet(chip.emphasised ? "QLabel{color:#D92D20;background:#FFEBE8;border:1px solid "
                                    "#FFB4AB;border-radius:10px;padding:2px 8px;}"
                                  : "QLabel{color:#31415F;background:#F1F4FA;border:1px solid "
                                    "#F1F4FA;border-radius:10px;padding:2px 8px;}");
  }
};

// The button is created without a parent; the layout that takes it in later gives it one, so a
// caller must place every button it makes.
QPushButton* textButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setFlat(true);
  button->setMinimumHeight(40);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(posFont(14, QFont::DemiBold));
  button->setStyleSheet(
      "QPushButton{color:#31415F;background:transparent;border:none;padding:0 10px;}"
      "QPushButton:disabled{color:#A0A8B8;}");
  return button;
}

// Work started from a click: nothing may leave it.
QCoro::Task<> detached(QCoro::Task<> task) {
  // The task is a by-value parameter and so lives in this coroutine's frame until it has finished.
  // Nobody awaits the result, so an exception that gets this far is dropped; the tasks turn
  // expected failures into messages themselves.
  try {
    co_await task;
  } catch (...) {
  }
}

}  // namespace

QString PosNoticeSurfaceContext::lang() const {
  return langCode ? langCode() : QStringLiteral("en");
}

// A supplied clock replaces the system clock, which makes the waiting time on the chips follow it.
QDateTime PosNoticeSurfaceContext::currentTime() const {
  return now ? now() : QDateTime::currentDateTime();
}

void PosNoticeSurfaceContext::message(const QString& text) const {
  if (showMessage) showMessage(text);
}

// Whole minutes, rounded down: 59 seconds give 0 and 330 seconds give 5. An invalid time, or a
// creation time ahead of this terminal's clock, also gives 0 instead of a negative wait.
qint64 posAcceptanceWaitMinutes(const QDateTime& createdAt, const QDateTime& now) {
  if (!createdAt.isValid() || !now.isValid()) return 0;
  const qint64 seconds = createdAt.secsTo(now);
  return seconds <= 0 ? 0 : seconds / 60;
}

QString posAcceptanceWaitText(QStringView langCode, qint64 minutes) {
  // Everything below one full minute reads as just submitted, including the 0 that stands for an
  // unknown time.
  if (minutes < 1) return tr3(langCode, "Just submitted", "Recién enviado", "刚刚提交");
  const QString n = QString::number(minutes);
  return posAdhocTextForLang(langCode, "Waiting " + n + " min", "Esperando " + n + " min",
                             QString::fromUtf8("已等待 ") + n + QString::fromUtf8(" 分钟"));
}

// The order of the appends is the order on the card: table and order first, then what the
// particular kind of notice adds. Empty texts and missing numbers add no chip, so the list can be
// empty. The waiting time is worked out for the given moment and does not advance until the chips
// are built again.
QList<PosNoticeChip> posRealtimeNoticeChips(const PosRealtimeNotice& n, QStringView lang,
                                            const QDateTime& now) {
  QList<PosNoticeChip> chips;
  if (!n.tableName.isEmpty()) chips.append({n.tableName, false});
  if (!n.orderLabel.isEmpty()) chips.append({n.orderLabel, false});
  if (n.requiresManualTransferReview()) {
    // The amount to compare with the transfer is emphasised; zero or less counts as not given and
    // is left out.
    if (n.totalMinor > 0) chips.append({formatMoneyMinor(n.totalMinor, n.currency), true});
    if (!n.transferReference.isEmpty()) chips.append({n.transferReference, false});
  }
  if (n.requiresItemBatchDecision()) {
    if (n.batchSequence > 0) {
      const QString s = QString::number(n.batchSequence);
      chips.append(
          {posAdhocTextForLang(lang, "Addition " + s, QString::fromUtf8("Adición ") + s,
                               QString::fromUtf8("第 ") + s + QString::fromUtf8(" 次加菜")),
           false});
    }
    if (n.itemCount > 0) {
      const QString s = QString::number(n.itemCount);
      chips.append({posAdhocTextForLang(lang, s + " items", s + QString::fromUtf8(" artículos"),
                                        s + QString::fromUtf8(" 项")),
                    false});
    }
    // Tested against zero, not for being positive, so a batch that lowers the total still shows
    // its amount.
    if (n.batchTotalMinor != 0)
      chips.append({formatMoneyMinor(n.batchTotalMinor, n.currency), false});
  }
  if (n.requiresPaymentBeforeAcceptance()) {
    // While payment is outstanding this fixed text takes the place of the waiting time.
    chips.append({posT(lang, "payment_gate.awaiting_payment"), false});
  } else if (n.requiresOrderAcceptance()) {
    const qint64 minutes = posAcceptanceWaitMinutes(n.createdAt, now);
    // The wait is emphasised from five full minutes on: 299 seconds give 4 and a plain chip, 300
    // give 5 and a red one.
    chips.append({posAcceptanceWaitText(lang, minutes), minutes >= 5});
  }
  return chips;
}

PosRealtimeNoticeCard::PosRealtimeNoticeCard(const PosNoticeSurfaceContext& context,
                                             const PosRealtimeNotice& notice, QWidget* parent)
    : QFrame(parent), context_(context), notice_(notice) {
  setObjectName("realtime-notice-card-" + QString::number(notice.eventId));
  // The background comes from paintEvent, not from a style sheet.
  setAttribute(Qt::WA_StyledBackground, false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // A card can be created while its order is already being processed, for instance when the list
  // is rebuilt; its buttons then start out disabled.
  if (context_.notices) busy_ = context_.notices->state().isOrderProcessing(notice.orderId);
  render();
}

// Replaces notice and busy flag together and rebuilds the content. The flag is only ever set here
// and in the constructor: starting an action does not change it, the owner has to report it.
void PosRealtimeNoticeCard::update(const PosRealtimeNotice& notice, bool busy) {
  notice_ = notice;
  busy_ = busy;
  render();
}

// Dialogs fall back to the card's window, not the card, so they do not hang on a widget that may
// disappear with its notice.
QWidget* PosRealtimeNoticeCard::dialogParent() {
  return context_.dialogParent ? context_.dialogParent : window();
}

// Searches the current content only. Buttons of a replaced content may still exist for a moment
// under the same names, and must not be found.
QAbstractButton* PosRealtimeNoticeCard::button(const QString& name) const {
  return content_ ? content_->findChild<QAbstractButton*>(name) : nullptr;
}

// Names the button and collects it, so that actionArea can enable, disable or lay out all buttons
// of a notice in one loop. The list keeps their order.
QAbstractButton* PosRealtimeNoticeCard::addButton(QList<QAbstractButton*>& into,
                                                  const QString& name, QAbstractButton* button) {
  button->setObjectName(name);
  into.append(button);
  return button;
}

void PosRealtimeNoticeCard::render() {
  const QString lang = context_.lang();
  // Installed again on every render, since the language is asked for anew each time and may have
  // changed.
  PosI18nScope::install(this, lang);
  const auto [icon, accent] = kindLook(notice_);
  accent_ = QColor::fromRgba(accent);
  chips_ = posRealtimeNoticeChips(notice_, lang, context_.currentTime());
  // The old content may hold the very button whose click led here, so it is deleted only once
  // control is back in the event loop. Hiding it first takes it out of sight and out of the
  // layout's calculation until then.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(new IconTile(icon, accent_, content_), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  row->addLayout(column, 1);

  auto* head = new QHBoxLayout;
  auto* title = new PosElidedLabel(notice_.title, content_);
  title->setObjectName("notice-title");
  title->setFont(posFont(15, QFont::Bold));
  head->addWidget(title, 1);
  PosDateTimePreferences prefs;
  // Without a session the time is formatted with default preferences.
  if (context_.session) {
    const PosSessionState& s = context_.session->state();
    prefs = {s.timezone, s.effectiveDateFormat, s.effectiveTimeFormat};
  }
  auto* time = new QLabel(PosTimeFormatter::clock(notice_.createdAt, prefs), content_);
  time->setObjectName("notice-time");
  time->setTextFormat(Qt::PlainText);
  time->setFont(posFont(12));
  time->setStyleSheet("color:#6B7280;");
  head->addWidget(time);
  column->addLayout(head);

  column->addSpacing(6);
  auto* message = new QLabel(notice_.message, content_);
  message->setObjectName("notice-message");
  // Shown literally, since a QLabel left to itself would interpret text that looks like markup.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setFont(posFont(15));
  // Caps the message at three lines plus 2 pixels: with a line spacing of 20 that is 62. This
  // keeps a long message from pushing the buttons away.
  message->setMaximumHeight(message->fontMetrics().lineSpacing() * 3 + 2);
  column->addWidget(message);

  const bool printChip = notice_.requiresOrderAcceptance();
  // The row exists whenever it holds a chip: a transfer's amount shows even without a table
  // or an order number.
  if (!chips_.isEmpty() || printChip) {
    column->addSpacing(8);
    auto* chipRow = new QWidget(content_);
    chipRow->setObjectName("notice-chips");
    auto* flow = new TicketFlowLayout(chipRow, 6);
    for (const PosNoticeChip& chip : chips_) flow->addWidget(new ChipLabel(chip, chipRow));
    if (printChip) {
      auto* status = new OrderConfirmationPrintStatusChip(notice_.orderConfirmationPrint, chipRow);
      status->setObjectName("notice-print-status");
      flow->addWidget(status);
    }
    column->addWidget(chipRow);
  }
  column->addSpacing(8);
  column->addWidget(actionArea());
  content_->show();
  // The class has its own update taking a notice, which hides the one of the widget, so the
  // repaint must name the base class. It is needed because paintEvent draws the border in the new
  // accent.
  QFrame::update();
}

// Builds the buttons for the notice's kind and returns them in one widget owned by the current
// content. Notices about accepting or paying for an order get four choices in a layout of their
// own; the others get one or two buttons at the right. Each button calls a slot of the card, and
// its object name is what button() looks up.
QWidget* PosRealtimeNoticeCard::actionArea() {
  const QString lang = context_.lang();
  QList<QAbstractButton*> buttons;
  QPointer<PosRealtimeNoticeCard> self(this);
  const auto on = [self](QAbstractButton* button, void (PosRealtimeNoticeCard::*slot)()) {
    // The button is the context object, so the connection ends with it when the content is
    // replaced. The guarded pointer covers the card itself.
    QObject::connect(button, &QAbstractButton::clicked, button, [self, slot] {
      if (self) (self.data()->*slot)();
    });
  };
  const QString laterText = tr3(lang, "Later", "Más tarde", "稍后处理");
  if (notice_.requiresOrderAcceptance() || notice_.requiresPaymentBeforeAcceptance()) {
    // If both conditions hold, the acceptance buttons win over the payment ones.
    const bool payment = !notice_.requiresOrderAcceptance();
    QWidget* later;
    QWidget* print;
    QWidget* negative;
    QWidget* positive;
    if (!payment) {
      later = addButton(buttons, "notice-later", textButton(laterText));
      const OrderConfirmationPrintSummary& summary = notice_.orderConfirmationPrint;
      auto* p = posToneButton(orderConfirmationPrintActionText(this, summary),
                              QColor::fromRgba(CashierSkinTheme::of(this).primary), false);
      p->setIcon(posIcon(PosIcon::print, QColor::fromRgba(CashierSkinTheme::of(this).primary), 18));
      // Printing has a condition of its own besides the busy flag: the summary must allow another
      // request.
      p->setEnabled(!busy_ && summary.canRequestPrint());
      print = addButton(buttons, "notice-print", p);
      on(p, &PosRealtimeNoticeCard::printOrderConfirmation);
      auto* r = posToneButton(tr3(lang, "Reject", "Rechazar", "拒单"), QColor::fromRgba(kNoticeRed),
                              false);
      negative = addButton(buttons, "notice-reject", r);
      on(r, &PosRealtimeNoticeCard::reject);
      auto* a = posToneButton(tr3(lang, "Accept", "Aceptar", "接单"),
                              QColor::fromRgba(CashierSkinTheme::of(this).primary), true);
      // The hourglass tells that the order is being worked on; the next render after the busy flag
      // clears brings the check mark back.
      a->setIcon(posIcon(busy_ ? PosIcon::hourglassTop : PosIcon::checkCircle, Qt::white, 18));
      positive = addButton(buttons, "notice-accept", a);
      on(a, &PosRealtimeNoticeCard::accept);
    } else {
      later =
          addButton(buttons, "payment-notice-later", textButton(posT(lang, "payment_gate.later")));
      auto* p = posToneButton(posT(lang, "payment_gate.print_confirmation"),
                              QColor::fromRgba(CashierSkinTheme::of(this).primary), false);
      p->setIcon(posIcon(PosIcon::print, QColor::fromRgba(CashierSkinTheme::of(this).primary), 18));
      print = addButton(buttons, "payment-notice-print-confirmation", p);
      on(p, &PosRealtimeNoticeCard::printPaymentConfirmation);
      auto* c = posToneButton(posT(lang, "payment_gate.cancel_unpaid"),
                              QColor::fromRgba(kNoticeRed), false);
      negative = addButton(buttons, "payment-notice-cancel-unpaid", c);
      on(c, &PosRealtimeNoticeCard::cancelUnpaid);
      auto* pay = posToneButton(posT(lang, "payment_gate.collect_payment"),
                                QColor::fromRgba(CashierSkinTheme::of(this).primary), true);
      pay->setIcon(posIcon(PosIcon::savings, Qt::white, 18));
      positive = addButton(buttons, "payment-notice-collect-payment", pay);
      on(pay, &PosRealtimeNoticeCard::collectPayment);
      // Without the settlement dialog there is nowhere to collect.
      if (!context_.openSettlement) pay->setVisible(false);
    }
    // All four pointers come from addButton, so the cast back from QWidget is valid in both
    // branches.
    on(static_cast<QAbstractButton*>(later), &PosRealtimeNoticeCard::dismiss);
    // Only disables, never enables: setting every button to !busy_ would switch a print button
    // back on that its summary had ruled out.
    for (QAbstractButton* b : buttons)
      if (busy_) b->setEnabled(false);
    auto* area = new PosDecisionActionLayout(later, print, negative, positive, 720, 8, content_);
    area->setObjectName("notice-actions");
    return area;
  }
  auto* area = new QWidget(content_);
  area->setObjectName("notice-actions");
  auto* row = new QHBoxLayout(area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // The stretch comes first and takes the spare width, which keeps the buttons at the right edge.
  row->addStretch(1);
  const QColor primary = QColor::fromRgba(CashierSkinTheme::of(this).primary);
  if (notice_.requiresItemBatchDecision()) {
    auto* later = addButton(buttons, "notice-later", textButton(laterText));
    on(later, &PosRealtimeNoticeCard::dismiss);
    auto* review =
        addButton(buttons, "notice-review-batch",
                  posToneButton(tr3(lang, "Review and process", "Revisar y procesar", "查看并处理"),
                                primary, true));
    on(review, &PosRealtimeNoticeCard::reviewBatch);
    // No button here has a condition of its own, so the flag can be applied in both directions.
    for (QAbstractButton* b : buttons) b->setEnabled(!busy_);
  } else if (notice_.requiresManualTransferReview()) {
    auto* later = addButton(buttons, "notice-later", textButton(laterText));
    on(later, &PosRealtimeNoticeCard::dismiss);
    auto* view = addButton(
        buttons, "notice-view-transfer",
        posToneButton(tr3(lang, "View and review", "Ver y revisar", "查看并审核"), primary, true));
    on(view, &PosRealtimeNoticeCard::reviewTransfer);
  } else if (notice_.eventType == QLatin1String("waiter_call.created")) {
    auto* later = addButton(buttons, "notice-later", textButton(laterText));
    on(later, &PosRealtimeNoticeCard::dismiss);
    auto* resolve =
        addButton(buttons, "notice-resolve",
                  posToneButton(tr3(lang, "Resolve", "Resolver", "解决"), primary, true));
    on(resolve, &PosRealtimeNoticeCard::resolveWaiterCall);
  } else {
    // Nothing to decide: one button that puts the notice away.
    auto* got =
        addButton(buttons, "notice-got-it", textButton(tr3(lang, "Got it", "Entendido", "知道了")));
    on(got, &PosRealtimeNoticeCard::dismiss);
  }
  for (QAbstractButton* b : buttons) row->addWidget(b);
  return area;
}

void PosRealtimeNoticeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The larger inset at the bottom makes room for the shadow. On a card 100 high the box ends at
  // 97.5 and the shadow, moved down by 1.5, at 99, still inside the widget.
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -2.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(16, 24, 40, 18));
  p.drawRoundedRect(box.translated(0, 1.5), 12, 12);
  QColor border = accent_;
  border.setAlphaF(0.36);
  p.setPen(QPen(border, 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(box, 12, 12);
}

void PosRealtimeNoticeCard::dismiss() {
  if (!context_.notices) return;
  // A notice that still needs action is only snoozed; one that merely informs is dismissed.
  // "Later" and "Got it" both end up here, so the notice decides, not the button.
  if (notice_.requiresAction)
    context_.notices->snooze(notice_.eventId);
  else
    context_.notices->dismiss(notice_.eventId);
}

void PosRealtimeNoticeCard::accept() {
  // The flag is checked here as well as on the button, because the slot can also be called without
  // a click.
  if (!busy_) detached(runOrderAction(QPointer<PosRealtimeNoticeCard>(this), acceptAction));
}

void PosRealtimeNoticeCard::reject() {
  if (!busy_) detached(runOrderAction(QPointer<PosRealtimeNoticeCard>(this), rejectAction));
}

void PosRealtimeNoticeCard::cancelUnpaid() {
  if (!busy_) detached(runOrderAction(QPointer<PosRealtimeNoticeCard>(this), cancelAction));
}

void PosRealtimeNoticeCard::resolveWaiterCall() {
  detached(runOrderAction(QPointer<PosRealtimeNoticeCard>(this), resolveAction));
}

void PosRealtimeNoticeCard::printOrderConfirmation() {
  // The second argument picks the kind of printout: false for the order confirmation, true for the
  // payment confirmation.
  if (!busy_) detached(runPrint(QPointer<PosRealtimeNoticeCard>(this), false));
}

void PosRealtimeNoticeCard::printPaymentConfirmation() {
  if (!busy_) detached(runPrint(QPointer<PosRealtimeNoticeCard>(this), true));
}

void PosRealtimeNoticeCard::collectPayment() {
  // The settlement dialog receives the order's id, not the notice, and the card does not wait for
  // it to close.
  if (context_.openSettlement) context_.openSettlement(dialogParent(), notice_.orderId);
}

void PosRealtimeNoticeCard::reviewBatch() {
  if (!context_.notices) return;
  // The batch dialog gets the whole context, because it carries out the decision itself; the card
  // only opens it.
  showItemBatchReview(dialogParent(), context_, notice_);
}

void PosRealtimeNoticeCard::reviewTransfer() {
  detached(runTransferReview(QPointer<PosRealtimeNoticeCard>(this)));
}

// Opens the review of a manual transfer for staff who may read payments. Everything that uses the
// card happens before the first wait, so no check of the pointer is needed after it.
QCoro::Task<> PosRealtimeNoticeCard::runTransferReview(QPointer<PosRealtimeNoticeCard> self) {
  const PosNoticeSurfaceContext context = self->context_;
  const QString lang = context.lang();
  const bool allowed = context.session && context.session->state().permissions.contains(
                                              QStringLiteral("payment.read"));
  // A missing session counts as missing permission. The staff member is told why nothing opens,
  // whereas a missing review dialog ends the action without a word.
  if (!allowed) {
    context.message(
        tr3(lang, "This staff member cannot review payments. Ask an administrator for access.",
            "Este empleado no puede revisar pagos. Solicita acceso al administrador.",
            "当前员工没有查看付款审核的权限，请联系管理员"));
    co_return;
  }
  if (!context.openTransferReview) co_return;
  auto review =
      context.openTransferReview(self->dialogParent(), self->notice_.manualTransferRequestId);
  co_await review;
}

// One path for accept, reject, cancel and resolve: confirm if the action is destructive, choose
// the texts, call the service, report the outcome. It goes through the guarded pointer, never
// through the object itself, since the card may be destroyed at either wait.
QCoro::Task<> PosRealtimeNoticeCard::runOrderAction(QPointer<PosRealtimeNoticeCard> self,
                                                    int action) {
  // Copied before the first wait: update may replace the card's notice while the dialog is open,
  // and the action must apply to the one the cashier was asked about.
  const PosNoticeSurfaceContext context = self->context_;
  const PosRealtimeNotice notice = self->notice_;
  const QString lang = context.lang();
  if (!context.notices) co_return;
  // Only the two actions that end an order ask first; accepting and resolving go straight to the
  // service.
  if (action == rejectAction || action == cancelAction) {
    PosConfirmDialogOptions ask;
    ask.destructive = true;
    if (action == rejectAction) {
      ask.title = tr3(lang, "Reject this order?", "¿Rechazar este pedido?", "确认拒单？");
      ask.subtitle = tr3(lang, "New order notice", "Aviso de pedido", "新订单提醒");
      ask.icon = PosIcon::stopCircle;
      ask.message = posT(lang, "order.reject_confirmation");
      ask.cancelLabel = tr3(lang, "Cancel", "Cancelar", "取消");
      ask.confirmLabel = tr3(lang, "Reject order", "Rechazar pedido", "确认拒单");
    } else {
      ask.title = posT(lang, "payment_gate.cancel_title");
      ask.subtitle = posT(lang, "payment_gate.notice_title");
      ask.icon = PosIcon::close;
      ask.message = posT(lang, "payment_gate.cancel_message");
      ask.cancelLabel = posT(lang, "common.cancel");
      ask.confirmLabel = posT(lang, "payment_gate.cancel_confirm");
    }
    ask.confirmIcon = ask.icon;
    auto asking = showPosConfirmDialog(self->dialogParent(), ask);
    const bool confirmed = co_await asking;
    // The dialog can stay open for long, so card and notices are checked again. If either has
    // gone, even a confirmed action is not started.
    if (!confirmed || !self || !context.notices) co_return;
  }
  struct Texts {
    QString success, failed, network;
  };
  Texts texts;
  switch (action) {
    case acceptAction:
      texts = {tr3(lang, "Order accepted and sent to preparation",
                   "Pedido aceptado y enviado a preparación", "已接单，订单已进入制作流程"),
               tr3(lang, "Could not accept: ", "No se pudo aceptar: ", "接单失败："),
               tr3(lang, "Could not accept. Check the network and try again.",
                   "No se pudo aceptar. Revisa la red e inténtalo de nuevo.",
                   "接单失败，请检查网络后重试")};
      break;
    case rejectAction:
      texts = {tr3(lang, "Order rejected", "Pedido rechazado", "已拒单，订单已更新"),
               tr3(lang, "Could not reject: ", "No se pudo rechazar: ", "拒单失败："),
               tr3(lang, "Could not reject. Check the network and try again.",
                   "No se pudo rechazar. Revisa la red e inténtalo de nuevo.",
                   "拒单失败，请检查网络后重试")};
      break;
    case cancelAction:
      // The middle text is a prefix for the service's own error text. It is empty here, so a
      // refused cancellation shows that error text alone.
      texts = {posT(lang, "payment_gate.cancel_success"), QString(),
               posT(lang, "payment_gate.cancel_failed")};
      break;
    // Stands for resolveAction, as does the last branch of the call below; a new action needs its
    // own case in both places.
    default:
      texts = {tr3(lang, "Service call marked as resolved", "Llamada marcada como resuelta",
                   "服务呼叫已标记为解决"),
               tr3(lang, "Could not resolve: ", "No se pudo resolver: ", "解决失败："),
               tr3(lang, "Could not resolve. Check the network and try again.",
                   "No se pudo resolver. Revisa la red e inténtalo de nuevo.",
                   "解决失败，请检查网络后重试")};
  }
  QString outcome;
  try {
    // The call is made inside the try as well as awaited there, so an exception thrown at once and
    // one raised during the wait end in the same handlers.
    QCoro::Task<> running = action == acceptAction   ? context.notices->acceptOrder(notice)
                            : action == rejectAction ? context.notices->rejectOrder(notice)
                            : action == cancelAction ? context.notices->cancelUnpaidOrder(notice)
                                                     : context.notices->resolveWaiterCall(notice);
    co_await running;
    outcome = texts.success;
  } catch (const RealtimeActionFailure& failure) {
    // The service answered and refused: the prefix and the text for its error code, such as "Could
    // not accept: " followed by the reason.
    outcome = texts.failed + posApiErrorText(lang, failure.code(), failure.message());
  } catch (...) {
    // Anything else is reported as a network problem, with the advice to try again.
    outcome = texts.network;
  }
  // The message goes out only while the card still exists.
  if (!self) co_return;
  context.message(outcome);
}

// Requests either printout and reports whether it was queued. As in runOrderAction, context and
// notice are copies and the card is reached only through the guarded pointer.
QCoro::Task<> PosRealtimeNoticeCard::runPrint(QPointer<PosRealtimeNoticeCard> self, bool payment) {
  const PosNoticeSurfaceContext context = self->context_;
  const PosRealtimeNotice notice = self->notice_;
  const QString lang = context.lang();
  if (!context.notices) co_return;
  // Only the order confirmation has a print state that can be uncertain, so only there may a
  // question come first; declining it ends the action without a message.
  if (!payment) {
    auto asking = confirmOrderConfirmationPrintIfUncertain(self->dialogParent(),
                                                           notice.orderConfirmationPrint);
    const bool go = co_await asking;
    if (!go || !self || !context.notices) co_return;
  }
  QString outcome;
  try {
    QCoro::Task<int> running = payment ? context.notices->printPaymentConfirmation(notice)
                                       : context.notices->printOrderConfirmation(notice);
    const int jobs = co_await running;
    // The result is the number of print jobs created: 0 means the printout was queued before, 1 or
    // more that it is queued now. Neither counts as a failure.
    outcome =
        posT(lang, jobs < 1 ? "payment_gate.print_already_queued" : "payment_gate.print_queued");
  } catch (const RealtimeActionFailure& failure) {
    // The service's error text stands alone here, without a prefix naming the action.
    outcome = posApiErrorText(lang, failure.code(), failure.message());
  } catch (const std::exception& error) {
    // Not a service answer ("POS client is not ready"): its own text.
    outcome = QString::fromUtf8(error.what());
  } catch (...) {
    outcome = posT(lang, "error.network");
  }
  if (!self) co_return;
  context.message(outcome);
}

}  // namespace pos

#include "moc_realtime_notice_card.cpp"
