/*
 * Shows the commands of a ticket as buttons and runs them. Each render throws away the old widgets
 * and builds new ones from the cashier state, so a button's look, action and disabled reason
 * belong to one snapshot. A click starts a detached coroutine that holds the bar through a
 * QPointer, because the bar may be destroyed while a dialog or request is open, and checks it
 * again before touching it. The two print commands set a flag on the bar and render again, which
 * keeps their button disabled until the request ends.
 */
#include "apps/pos/features/cashier/presentation/ticket_action_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"
#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_environment.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/printing/presentation/order_confirmation_print_status.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr int kCommandGap = 8;
constexpr int kCommandHeight = 48;
// Below this width in pixels, or in compact mode, more than two buttons are split over two rows.
constexpr int kTwoRowWidth = 520;

struct ToneColors {
  QColor fill;
  QColor foreground;
  QColor border;
  bool filled;
};

// Only the discount tone looks at `active`. Settle and the outlined fallback follow the skin,
// while discount and member keep fixed colours.
ToneColors toneColors(TicketCommandTone tone, bool active, const CashierSkinTheme& skin) {
  switch (tone) {
    case TicketCommandTone::settle:
      return {QColor::fromRgba(skin.primary), Qt::white, QColor::fromRgba(skin.primary), true};
    case TicketCommandTone::discount:
      return active ? ToneColors{QColor(0xFFFFE4B8), QColor(0xFF7A4300), QColor(0xFFD9901F), false}
                    : ToneColors{QColor(0xFFFFF4DD), QColor(0xFF7A4300), QColor(0xFFEAC47B), false};
    case TicketCommandTone::member:
      return {QColor(0xFFE9F8FA), QColor(0xFF0E5360), QColor(0xFF2C8FA3), false};
    case TicketCommandTone::primary:
    case TicketCommandTone::guestCheck:
      break;
  }
  return {Qt::white, QColor::fromRgba(skin.primaryDeep), QColor::fromRgba(skin.primary), false};
}

// Recovery reasons come before permission and status reasons.
QString recoveryReason(const CashierState& state, bool withSubmission) {
  // A pending benefit recovery hides the notice about pending order facts, since only one reason
  // can be shown.
  if (state.loadedBenefitRecoveryPending())
    return cashierLoadedRecoveryNotice(state, state.langCode);
  if (state.loadedOrderFactsPending) return cashierLoadedOrderFactsNotice(state.langCode);
  // The member and discount buttons ask for this reason. Split and settlement do not, so they go
  // on to their own status reasons.
  if (withSubmission && state.submissionRecoveryPending)
    return cashierSubmissionRecoveryNotice(state.langCode);
  return {};
}

// Editing is locked with no recovery pending only while the ticket is being sent.
QString sendingReason(const QString& lang) {
  return cashierText(lang, "The ticket is being sent. Wait a moment.",
                     "El ticket se está enviando. Espera un momento.", "单据正在提交，请稍候。",
                     "單據正在提交，請稍候。");
}

}  // namespace

// The English lookup is only a test: if it returns something other than its input, the message is
// taken for a text key and looked up again in the user's language.
QString cashierFailureText(const QString& langCode, const QString& code, const QString& message) {
  // A local failure carries a text key; the service's message is text already.
  if (!message.isEmpty() && posT("en", message) != message) return posT(langCode, message);
  return posApiErrorText(langCode, code, message);
}

// --- Command button

TicketCommandButton::TicketCommandButton(PosIcon icon, const QString& label, TicketCommandTone tone,
                                         bool active, qint64 badge, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), tone_(tone), active_(active), badge_(badge) {
  // The label is kept as the button's own text, which the size hint and the painting both read
  // back.
  setText(label);
  setFont(posFont(13, 800));
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kCommandHeight);
}

// Zero or less gives an empty text, and then no badge is painted. 99 stays "99", and 100 becomes
// "99+".
QString TicketCommandButton::badgeText() const {
  if (badge_ <= 0) return {};
  return badge_ >= 100 ? QStringLiteral("99+") : QString::number(badge_);
}

QSize TicketCommandButton::sizeHint() const {
  // Icon 17, gap 6 and 24 for the sides: a label 60 pixels wide asks for 107.
  return {fontMetrics().horizontalAdvance(text()) + 17 + 6 + 24, kCommandHeight};
}

// Far below the size hint, so that a narrow row can squeeze the button; the label is then cut with
// an ellipsis when painted.
QSize TicketCommandButton::minimumSizeHint() const { return {48, kCommandHeight}; }

void TicketCommandButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ToneColors colours = toneColors(tone_, active_, CashierSkinTheme::of(this));
  // Grey replaces the colours of every tone, so a disabled settle button loses its skin fill too.
  if (!isEnabled()) {
    colours.fill = QColor(0xFFF2F4F7);
    colours.foreground = QColor(0xFF98A2B3);
    colours.border = QColor(0xFFE4E7EC);
  }
  // The half pixel inset puts the one pixel border on pixel centres and keeps it inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(colours.border, 1));
  painter.setBrush(colours.fill);
  painter.drawRoundedRect(box, 8, 8);

  const QString label = text();
  const int textWidth = fontMetrics().horizontalAdvance(label);
  // A little slack so that a label that fits is never cut by rounding.
  const int contentWidth = std::min(width() - 16, 17 + 6 + textWidth + 2);
  // Icon and label are centred as one block. On a button 200 wide with a 60 pixel label the block
  // is 85 wide and starts at 57, so the label starts at 80.
  const int left = (width() - contentWidth) / 2;
  const QRectF iconBox(left, (height() - 17) / 2.0, 17, 17);
  paintPosIcon(painter, icon_, iconBox, colours.foreground);
  painter.setPen(colours.foreground);
  painter.setFont(font());
  // 23 is the icon plus its gap. On a very narrow button the block can be smaller than that, and
  // the lower bound keeps the text width from going negative.
  const QRect textBox(left + 23, 0, std::max(0, contentWidth - 23), height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(label, Qt::ElideRight, textBox.width()));

  const QString badge = badgeText();
  if (!badge.isEmpty()) {
    QFont badgeFont = posFont(10, 800);
    const QFontMetrics metrics(badgeFont);
    // The minimum equals the badge's height, so a single digit sits in a circle and a longer text
    // in a pill.
    const int badgeWidth = std::max(16, metrics.horizontalAdvance(badge) + 8);
    // Overlaps the icon's top right corner. At a height of 48 the icon starts at 15.5 and the
    // badge at 7.5, still inside the button.
    const QRectF badgeBox(iconBox.right() - 6, iconBox.top() - 8, badgeWidth, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFFD92D20));
    painter.drawRoundedRect(badgeBox, 8, 8);
    painter.setPen(Qt::white);
    painter.setFont(badgeFont);
    painter.drawText(badgeBox, Qt::AlignCenter, badge);
  }
}

// --- Bar

struct TicketActionBar::Session {
  // The environment of the last render, kept so that rerender() and openSettlement() can use it
  // without being handed it again.
  CashierTicketEnvironment environment;
};

TicketActionBar::TicketActionBar(CashierController* controller, CashierDialogs* dialogs,
                                 QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      dialogs_(dialogs),
      session_(std::make_unique<Session>()),
      column_(new QVBoxLayout(this)),
      buttonArea_(new QWidget(this)) {
  setObjectName(QStringLiteral("ticket-action-bar"));
  column_->setContentsMargins(12, 4, 12, 6);
  column_->setSpacing(8);
  buttonArea_->setObjectName(QStringLiteral("ticket-action-buttons"));
  // The layout sets the width of this area, and the buttons inside have no layout of their own, so
  // its resizes must be watched to place them again.
  buttonArea_->installEventFilter(this);
  installCashierDisabledReasonTips(this);
}

// Defined here, where Session is a complete type, because destroying the owned Session needs its
// definition.
TicketActionBar::~TicketActionBar() = default;

void TicketActionBar::setOrdersRepository(
    std::function<std::shared_ptr<OrdersRepository>()> orders) {
  // A function rather than a repository is kept, and it is called anew for each confirmation
  // print. While it is unset, the repository is found through the controller's API client.
  orders_ = std::move(orders);
}

bool TicketActionBar::twoRows() const { return compact_ || buttonArea_->width() < kTwoRowWidth; }

int TicketActionBar::buttonsHeight(int width) const {
  // No buttons take no height. One row takes 48 and two take 104, and one or two buttons stay on a
  // single row even in compact mode.
  if (buttons_.isEmpty()) return 0;
  const bool split = (compact_ || width < kTwoRowWidth) && buttons_.size() > 2;
  return split ? 2 * kCommandHeight + kCommandGap : kCommandHeight;
}

void TicketActionBar::placeButtons() {
  const int width = buttonArea_->width();
  const bool split = twoRows() && buttons_.size() > 2;
  const int height = buttonsHeight(this->width());
  // Setting the height can resize the area, which calls this method again through the event
  // filter; skipping an unchanged height avoids needless rounds.
  if (buttonArea_->minimumHeight() != height) buttonArea_->setFixedHeight(height);
  const auto placeRow = [&](qsizetype from, qsizetype to, int top) {
    const qsizetype count = to - from;
    if (count <= 0) return;
    // Equal widths after the gaps are taken off: four buttons in 600 pixels are 144 wide and start
    // at 0, 152, 304 and 456. Pixels lost to the integer division stay free on the right.
    const int each = static_cast<int>((width - kCommandGap * (count - 1)) / count);
    for (qsizetype i = from; i < to; ++i)
      buttons_[i]->setGeometry(static_cast<int>((i - from) * (each + kCommandGap)), top, each,
                               kCommandHeight);
  };
  // The first two buttons form the upper row. With three buttons, as when the member button is
  // absent, the last one, settlement, fills the lower row alone.
  if (split) {
    placeRow(0, 2, 0);
    placeRow(2, buttons_.size(), kCommandHeight + kCommandGap);
  } else {
    placeRow(0, buttons_.size(), 0);
  }
}

void TicketActionBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

bool TicketActionBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buttonArea_ && event->type() == QEvent::Resize) placeButtons();
  // The resize is only observed; the base result is returned so that the area still handles the
  // event itself.
  return QWidget::eventFilter(watched, event);
}

void TicketActionBar::clear() {
  // The button area is reused by the next render, so it must leave the layout before the loop
  // below discards whatever the layout still holds.
  column_->removeWidget(buttonArea_);
  while (QLayoutItem* item = column_->takeAt(0)) {
    // A render can start inside a click on one of these widgets, as when printGuestCheck() renders
    // before its first wait, so they must outlive the current call.
    cashierDiscardLater(item->widget());
    // takeAt() hands over the layout item, which has to be deleted separately; deleting it leaves
    // the widget alone.
    delete item;
  }
  for (TicketCommandButton* button : buttons_) cashierDiscardLater(button);
  // The discarded buttons may still exist for a while, but must not be placed by a later resize.
  buttons_.clear();
}

// Whether the button is enabled follows from `action` alone: an empty function means disabled, and
// `reason` is then what the user is told. The caller appends the result to buttons_, in the order
// the buttons should appear.
TicketCommandButton* TicketActionBar::addCommand(PosIcon icon, const QString& label,
                                                 TicketCommandTone tone, bool active, qint64 badge,
                                                 const char* key, std::function<void()> action,
                                                 const QString& reason) {
  auto* button = new TicketCommandButton(icon, label, tone, active, badge, buttonArea_);
  button->setObjectName(QString::fromLatin1(key));
  button->setEnabled(static_cast<bool>(action));
  if (action) {
    button->setToolTip(label);
    // The bar is the context object, so the connection ends with the bar as well as with the
    // button.
    connect(button, &QAbstractButton::clicked, this, std::move(action));
  } else {
    setCashierDisabledReason(button, reason);
  }
  // A child added to a parent that is already visible stays hidden until it is shown.
  button->show();
  return button;
}

void TicketActionBar::rerender() {
  // Takes the controller's present state, which may be newer than the one last rendered, with the
  // environment and compact mode of that render.
  if (controller_) render(controller_->state(), session_->environment, compact_);
}

// Builds from top to bottom: the hint, the membership notice, the main buttons and, for a loaded
// order that is only being viewed, a row of its own commands.
void TicketActionBar::render(const CashierState& state, const CashierTicketEnvironment& environment,
                             bool compact) {
  clear();
  // When called by rerender(), `environment` is this very member, so it must not be reset earlier
  // in the method.
  session_->environment = environment;
  compact_ = compact;
  const QString& lang = state.langCode;
  const bool demo = environment.demo;
  const bool locked = state.ticketEditLocked();
  // An order id of 0 means a plain draft. With an id, the append mode tells adding to the order
  // apart from viewing it.
  const bool loaded = state.appendOrderId > 0;
  const bool appending = loaded && state.appendModeActive;
  const bool memberAttached = state.memberId > 0;
  const QString missing = cashierCommandUnavailableText(lang);
  const CashierTicketCommands* commands = commands_;
  // The actions below keep this guarded pointer instead of `this`, because the commands they start
  // can outlast the bar.
  QPointer<TicketActionBar> self = this;
  const auto screenCommand = [self](std::function<QCoro::Task<>(QWidget*)> command) {
    // The command is copied into the coroutine, since the button that owns this lambda may be
    // discarded by a render while the command is still running.
    return [self, command] { cashierStartDetached(runScreenCommand(self, command)); };
  };

  // Hint line.
  QString hint;
  bool hintAccent = false;
  // Drafts and orders being added to get a hint only when they must be submitted first. For a
  // viewed order the paid text wins over the closed one: an order that is both skips the closed
  // branch.
  if (!loaded || appending) {
    if (state.mustSubmitDineInBeforeCheckout()) {
      hint = posT(lang, "ticket.submit_before_checkout");
      hintAccent = true;
    }
  } else if (state.loadedOrderIsClosed() && !state.loadedOrderIsPaid()) {
    hint = posT(lang, "error.bill_not_payable");
  } else if (state.loadedOrderIsPaid()) {
    hint =
        state.loadedOrderWaitingKds()
            ? cashierText(
                  lang,
                  "This ticket is paid but still has KDS items awaiting production. Complete "
                  "them in KDS first. If the restaurant uses kitchen printing only, an "
                  "administrator should disable KDS for the production station.",
                  "Este ticket está pagado pero aún tiene artículos de KDS pendientes de "
                  "producción. Complétalos primero en el KDS. Si el restaurante solo usa "
                  "impresión en cocina, un administrador debe desactivar el KDS de la "
                  "estación de producción.",
                  "此单已付款，但仍有 KDS 菜品等待出品。请先在 KDS 中完成。如果餐厅只使用厨房打印，"
                  "请管理员为该出品站关闭 KDS。",
                  "此單已付款，但仍有 KDS 菜品等待出品。請先在 KDS 中完成。如果餐廳只使用廚房列印，"
                  "請管理員為該出品站關閉 KDS。")
            : cashierText(lang, "This ticket is paid. Use Orders for refunds.",
                          "Este ticket está pagado. Usa Pedidos para reembolsos.",
                          "此单已付款。退款请前往订单。", "此單已付款。退款請前往訂單。");
  } else {
    hint = posT(lang, "ticket.view_order_hint");
  }
  if (!hint.isEmpty()) {
    auto* label = new QLabel(hint, this);
    label->setObjectName(QStringLiteral("ticket-action-hint"));
    // Without this the label would guess the format and might treat the text as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(posFont(12, 800));
    label->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(hintAccent ? QColor::fromRgba(CashierSkinTheme::of(this).primaryDeep).name()
                            : QStringLiteral("#667085")));
    column_->addWidget(label);
  }

  // Membership notice.
  const bool membershipNotice =
      !locked && (environment.membership == POSFeatureState::unknown ||
                  (environment.membership == POSFeatureState::disabled && memberAttached));
  // An unknown availability is always worth a notice while the ticket is editable. A disabled
  // feature is mentioned only if a member is still attached.
  if (membershipNotice) {
    auto* label = new QLabel(posMembershipAvailabilityMessage(lang, environment.membership), this);
    label->setObjectName(QStringLiteral("membership-feature-notice"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(posFont(12));
    label->setStyleSheet(QStringLiteral("color: #7a4300;"));
    column_->addWidget(label);
  }

  // Command buttons.
  const bool memberView = !demo && environment.holds("membership.read");
  // Any one of the three rights opens the benefits dialog, and demo mode needs none. The member
  // button is the opposite: demo mode never enables it.
  const bool benefitRights = demo || environment.holds("order.gift") ||
                             environment.holds("order.discount") ||
                             environment.holds("promotion.redeem");
  // An attached member keeps the button on screen even when the feature is not enabled.
  if (environment.membership == POSFeatureState::enabled || memberAttached) {
    // Reading members is enough for a draft, for an order being added to and for one with a locked
    // price. A viewed order whose price is not locked also needs the right to assign members.
    const bool enabled = !locked && memberView &&
                         (!loaded || state.appendModeActive || state.loadedOrderPriceLocked() ||
                          environment.holds("membership.assign"));
    // The reason is worked out even for an enabled button, but it is shown only when the action
    // stays empty.
    QString reason = recoveryReason(state, true);
    if (reason.isEmpty()) reason = locked ? sendingReason(lang) : posT(lang, "error.permission");
    std::function<void()> action;
    // A permitted command may still have no handler installed. The button is then disabled with
    // the "unavailable" text, and the other main buttons follow the same pattern.
    if (enabled && commands && commands->memberLookup)
      action = screenCommand(commands->memberLookup);
    else if (enabled)
      reason = missing;
    buttons_.append(addCommand(memberAttached ? PosIcon::verified
                               : enabled      ? PosIcon::add
                                              : PosIcon::lock,
                               posT(lang, "nav.members"), TicketCommandTone::member, memberAttached,
                               0, "ticket-action-member", action, reason));
  }
  {
    // Needs at least one line on the ticket. When several things are in the way, the reason is
    // chosen in the order recovery, permission, empty ticket, sending.
    const bool enabled = !state.lines.isEmpty() && benefitRights && !locked;
    QString reason = recoveryReason(state, true);
    if (reason.isEmpty() && !benefitRights)
      reason = posT(lang, "error.permission");
    else if (reason.isEmpty())
      reason = state.lines.isEmpty()
                   ? cashierText(lang, "Add an item first.", "Añade primero un producto.",
                                 "请先添加菜品。", "請先新增菜品。")
                   : sendingReason(lang);
    std::function<void()> action;
    if (enabled && commands && commands->benefitsDialog)
      action = screenCommand(commands->benefitsDialog);
    else if (enabled)
      reason = missing;
    // A promotion code alone also highlights the button; if the benefit count is 0, it does so
    // without a badge.
    buttons_.append(addCommand(benefitRights ? PosIcon::savings : PosIcon::lock,
                               posT(lang, "cashier.discount"), TicketCommandTone::discount,
                               state.benefitCount() >= 1 || !state.promotionCode.isEmpty(),
                               state.benefitCount(), "ticket-action-benefits", action, reason));
  }
  // 0 tells the split dialog that there is no existing order to settle. The value is fixed at this
  // render, while openSettlement() works out its own when clicked.
  const qint64 existingOrderId = state.shouldSettleExistingOrder() ? state.appendOrderId : 0;
  {
    const bool enabled = state.canSplitFromTicket();
    QString reason = recoveryReason(state, false);
    if (reason.isEmpty()) {
      // Closed comes first because such an order can no longer be paid, whatever its price state.
      // An order without a locked price has not reached the stage for splitting, and the last text
      // covers the other cases.
      if (state.loadedOrderIsClosed())
        reason = posT(lang, "error.bill_not_payable");
      else if (!state.loadedOrderPriceLocked())
        reason = cashierText(
            lang, "Split checkout is available for submitted unpaid tickets.",
            "La división de cuenta está disponible para tickets enviados sin pagar.",
            "拆单结账仅适用于已提交且未付款的单据。", "拆單結帳僅適用於已提交且未付款的單據。");
      else
        reason = posApiErrorText(lang, QStringLiteral("ORDER_PRICE_LOCKED"), QString());
    }
    std::function<void()> action;
    if (enabled && demo && commands && commands->demoSplitDialog) {
      action = screenCommand(commands->demoSplitDialog);
    } else if (enabled && !demo && commands && commands->splitDialog) {
      // Copying the function keeps the action usable without going back to the command table on a
      // click.
      auto split = commands->splitDialog;
      action = screenCommand(
          [split, existingOrderId](QWidget* screen) { return split(screen, existingOrderId); });
    } else if (enabled) {
      reason = missing;
    }
    buttons_.append(addCommand(PosIcon::receipt, posT(lang, "cashier.split_checkout"),
                               TicketCommandTone::primary, false, 0, "ticket-action-split", action,
                               reason));
  }
  {
    // Outside demo mode a ticket that is only a draft also needs a valid promotion preview before
    // it can be settled. A ticket with a loaded order behind it is not held back by the preview.
    const bool enabled =
        state.canSettleFromTicket() &&
        (demo || !(state.hasDraftOnlyTicket() &&
                   state.promotionPreviewStatus != CashierPromotionPreviewStatus::valid));
    QString reason = recoveryReason(state, false);
    if (reason.isEmpty()) {
      if (state.loadedOrderIsClosed())
        reason = posT(lang, "error.bill_not_payable");
      else if (state.loadedOrderIsPaid())
        reason = cashierText(lang, "This ticket is already paid.", "Este ticket ya está pagado.",
                             "此单已付款。", "此單已付款。");
      else
        reason = posT(lang, "ticket.submit_before_checkout");
    }
    // Demo mode settles through a different dialog, so the handler that has to exist depends on
    // the mode, just as in openSettlement().
    const bool available = commands && (demo ? static_cast<bool>(commands->quickSettlementDialog)
                                             : static_cast<bool>(commands->settlementDialog));
    std::function<void()> action;
    // Nothing but the bar is captured: openSettlement() reads state and commands at the time of
    // the click, not those of this render.
    if (enabled && available)
      action = [self] { cashierStartDetached(openSettlement(self)); };
    else if (enabled)
      reason = missing;
    buttons_.append(addCommand(PosIcon::savings, posT(lang, "cashier.settlement"),
                               TicketCommandTone::settle, false, 0, "ticket-action-settlement",
                               action, reason));
  }
  // Added after the labels so that it sits below them; clear() had taken it out of the layout.
  column_->addWidget(buttonArea_);
  // New buttons in an area whose size did not change trigger no resize event, so they have to be
  // placed here.
  placeButtons();

  // Loaded-order commands.
  if (loaded && !state.appendModeActive) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("ticket-loaded-order-commands"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kCommandGap);
    // Like addCommand(), but the buttons belong to `row` and share its width through a layout.
    // They are not in buttons_, and clear() discards them along with the row. It captures by
    // reference, so it must not be kept beyond this call.
    const auto rowCommand = [&](PosIcon icon, const QString& label, TicketCommandTone tone,
                                const char* key, std::function<void()> action,
                                const QString& reason) {
      auto* button = new TicketCommandButton(icon, label, tone, false, 0, row);
      button->setObjectName(QString::fromLatin1(key));
      button->setEnabled(static_cast<bool>(action));
      if (action)
        connect(button, &QAbstractButton::clicked, this, std::move(action));
      else
        setCashierDisabledReason(button, reason);
      line->addWidget(button, 1);
    };
    if (state.loadedOrderStatus == QLatin1String("submitted")) {
      auto* chip = new OrderConfirmationPrintStatusChip(state.loadedOrderConfirmationPrint, row);
      chip->setObjectName(QStringLiteral("ticket-order-confirmation-status"));
      line->addWidget(chip);
      // A confirmation that is already pending, or one being requested from this bar, blocks a
      // second request.
      const bool enabled =
          !locked &&
          state.loadedOrderConfirmationPrint.state != OrderConfirmationPrintState::pending &&
          !printingConfirmation_;
      rowCommand(
          printingConfirmation_ ? PosIcon::hourglassTop : PosIcon::print,
          orderConfirmationPrintActionText(this, state.loadedOrderConfirmationPrint),
          TicketCommandTone::guestCheck, "ticket-action-order-confirmation",
          enabled ? std::function<void()>(
                        [self] { cashierStartDetached(printOrderConfirmation(self)); })
                  : std::function<void()>(),
          cashierText(lang, "Order confirmation is available while an order awaits acceptance.",
                      "La confirmación del pedido está disponible mientras espera aceptación.",
                      "订单确认单仅在订单等待接单时可用。", "訂單確認單僅在訂單等待接單時可用。"));
    } else {
      static const QStringList kGuestCheckStatuses = {
          QStringLiteral("accepted"), QStringLiteral("preparing"), QStringLiteral("ready"),
          QStringLiteral("served")};
      // Unlike the main buttons, the guest check is left out altogether when the order does not
      // qualify: it has to be an accepted, unpaid dine-in order with an amount due. Within that, a
      // running print or an absent handler only disables it.
      const bool allowed = !locked && !demo && state.orderType == QLatin1String("dine_in") &&
                           kGuestCheckStatuses.contains(state.loadedOrderStatus) &&
                           state.loadedOrderCanSettle() && state.dueMinor() > 0;
      if (allowed) {
        const bool available = commands && commands->printGuestCheck;
        rowCommand(
            printingGuestCheck_ ? PosIcon::hourglassTop : PosIcon::receipt,
            posT(lang, "guest_check.print"), TicketCommandTone::guestCheck,
            "ticket-action-guest-check",
            !printingGuestCheck_ && available
                ? std::function<void()>([self] { cashierStartDetached(printGuestCheck(self)); })
                : std::function<void()>(),
            available
                ? (state.loadedOrderIsPaid()
                       ? cashierText(lang, "This bill is paid. Reprint the paid receipt instead.",
                                     "Esta cuenta está pagada. Reimprime el recibo pagado.",
                                     "此账单已付款，请改为重打已付款小票。",
                                     "此帳單已付款，請改為重印已付款收據。")
                       : cashierText(lang,
                                     "Guest checks are available for submitted unpaid "
                                     "dine-in tickets.",
                                     "Las precuentas están disponibles para tickets de "
                                     "mesa enviados sin pagar.",
                                     "预结单仅适用于已提交且未付款的堂食单据。",
                                     "預結單僅適用於已提交且未付款的內用單據。"))
                : missing);
      }
    }
    if (state.loadedOrderIsPaid()) {
      // While the controller is submitting, the button stays visible but disabled, and its label
      // changes to the loading text.
      const bool enabled = state.canCompleteAndClearLoadedOrder() && !state.submitting;
      rowCommand(PosIcon::checkCircle,
                 posT(lang, state.submitting ? "common.loading" : "ticket.complete_clear"),
                 TicketCommandTone::discount, "ticket-action-complete-clear",
                 enabled ? std::function<void()>(
                               [self] { cashierStartDetached(confirmCompleteAndClear(self)); })
                         : std::function<void()>(),
                 {});
    }
    // The row can end up empty, for example for an accepted takeaway order that is not paid. It
    // was created in this call and handles no event, so it can be deleted at once.
    if (line->count() > 0)
      column_->addWidget(row);
    else
      delete row;
  }
  // The set of labels and rows may have changed the wanted height, so the surrounding layout has
  // to ask again.
  updateGeometry();
}

// Static and with its arguments by value, so the coroutine frame owns all it needs even after the
// bar or the clicked button is gone.
QCoro::Task<> TicketActionBar::runScreenCommand(QPointer<TicketActionBar> self,
                                                std::function<QCoro::Task<>(QWidget*)> command) {
  if (!self || !command) co_return;
  co_await command(self.data());
}

QCoro::Task<> TicketActionBar::openSettlement(QPointer<TicketActionBar> self) {
  if (!self || !self->controller_ || !self->commands_ || !self->dialogs_) co_return;
  // A copy, because the controller's state can change while a question is open; the amounts shown
  // and the decisions after the answer then come from the same moment.
  const CashierState state = self->controller_->state();
  const bool demo = self->session_->environment.demo;
  const QString lang = state.langCode;
  const bool existing = state.shouldSettleExistingOrder();
  const qint64 orderId = existing ? state.appendOrderId : 0;
  const auto money = [&state](qint64 minor) { return formatMoneyMinor(minor, state.currency); };
  CashierDialogs* dialogs = self->dialogs_;
  const QColor deep = QColor::fromRgba(CashierSkinTheme::of(self.data()).primaryDeep);

  // A draft that can be settled at once is submitted as part of it, so the cashier confirms the
  // amount due first. Existing orders skip this question.
  if (!existing && state.canQuickSettleDraft()) {
    CashierConfirmRequest question;
    question.title = posT(lang, "settlement.quick_submit_title");
    question.subtitle = posT(lang, "cashier.settlement");
    question.message = posT(lang, "settlement.quick_submit_body");
    question.confirmLabel = posT(lang, "settlement.quick_submit_confirm");
    question.confirmIcon = QStringLiteral("payments");
    question.cancelLabel = posT(lang, "common.cancel");
    question.icon = QStringLiteral("point_of_sale");
    question.amounts = {{posT(lang, "ticket.due"), money(state.dueMinor()), deep}};
    QCoro::Task<bool> asking = dialogs->confirm(self.data(), std::move(question));
    const bool confirmed = co_await std::move(asking);
    // The bar or its command table may have gone while the question was open, so both are checked
    // again before the next use.
    if (!confirmed || !self || !self->commands_) co_return;
  }
  const CashierTicketCommands* commands = self->commands_;
  // Placed after the question, so demo mode asks it as well. The demo dialog takes no order id.
  if (demo) {
    if (commands->quickSettlementDialog) co_await commands->quickSettlementDialog(self.data());
    co_return;
  }
  // The usual way out: drafts go on with id 0 and existing orders with their own. Only an existing
  // order whose state calls for the split prompt continues below.
  if (!state.shouldPromptSplitSettlement() || !existing) {
    if (commands->settlementDialog) co_await commands->settlementDialog(self.data(), orderId);
    co_return;
  }
  // Never negative: 5000 with 3000 paid leaves 2000, and 5000 with 5200 paid leaves 0.
  const qint64 remaining =
      std::max<qint64>(0, state.loadedBillTotalMinor - state.loadedBillPaidMinor);
  CashierConfirmRequest question;
  question.title = posT(lang, "split.continue_prompt_title");
  question.subtitle = state.tableName;
  question.message = posT(lang, "split.continue_prompt_body",
                          {{"paid", money(state.loadedBillPaidMinor)}, {"due", money(remaining)}});
  question.confirmLabel = posT(lang, "split.continue_checkout");
  question.confirmIcon = QStringLiteral("call_split");
  question.cancelLabel = posT(lang, "common.cancel");
  question.amounts = {{cashierText(lang, "Collected", "Cobrado", "已收", "已收"),
                       money(state.loadedBillPaidMinor), deep},
                      {cashierText(lang, "Remaining", "Pendiente", "待收", "待收"),
                       money(remaining), QColor(0xFFD97706)}};
  QCoro::Task<bool> asking = dialogs->confirm(self.data(), std::move(question));
  const bool confirmed = co_await std::move(asking);
  // Declining ends the command here; it does not fall back to the ordinary settlement dialog.
  if (!confirmed || !self || !self->commands_ || !self->commands_->splitDialog) co_return;
  co_await self->commands_->splitDialog(self.data(), orderId);
}

QCoro::Task<> TicketActionBar::printOrderConfirmation(QPointer<TicketActionBar> self) {
  if (!self || !self->controller_) co_return;
  // The shared pointer in this frame keeps the repository alive during the requests, even if the
  // bar is destroyed meanwhile.
  std::shared_ptr<OrdersRepository> orders =
      self->orders_ ? self->orders_() : posOrdersRepositoryFor(self->controller_->apiClient());
  const CashierState state = self->controller_->state();
  if (!orders || state.appendOrderId < 1) co_return;
  const qint64 orderId = state.appendOrderId;
  const QString lang = state.langCode;
  QCoro::Task<bool> checking =
      confirmOrderConfirmationPrintIfUncertain(self.data(), state.loadedOrderConfirmationPrint);
  const bool confirmed = co_await std::move(checking);
  if (!confirmed || !self) co_return;
  // Set only after the confirmation, so that cancelling leaves the button as it was. The new
  // render then shows the hourglass and blocks another click.
  self->printingConfirmation_ = true;
  self->rerender();
  std::optional<QString> notice;
  try {
    const qint64 queued = co_await orders->printOrderConfirmation(orderId);
    // Has its own handler so that a failed refresh cannot be reported as a failed print.
    try {
      const nlohmann::ordered_json order = co_await orders->get(orderId);
      // The cashier may have moved to another ticket during the requests; the fetched order is
      // applied only if it is still the loaded one.
      if (self && self->controller_ && self->controller_->state().appendOrderId == orderId)
        self->controller_->memberAndBill().applyLoadedOrderSnapshot(order);
    } catch (const OrdersFailure&) {
      // The print is queued; the refresh is only a courtesy.
    }
    // A count below 1 means that no new job was added, which is reported as already queued rather
    // than as an error.
    notice =
        posT(lang, queued < 1 ? "payment_gate.print_already_queued" : "payment_gate.print_queued");
  } catch (const OrdersFailure& failure) {
    // A rejected session goes to the session controller with the scope of the failed request, and
    // no notice is prepared here.
    if (failure.unauthorized()) {
      if (self && self->controller_ && self->controller_->session())
        self->controller_->session()->handleUnauthorized(failure.sessionScope());
    } else {
      notice = posApiErrorText(lang, failure.code(), failure.message());
    }
  } catch (...) {
    // For any other exception the flag is cleared before it is passed on; otherwise the button
    // would stay disabled for the rest of the bar's life.
    if (self) {
      self->printingConfirmation_ = false;
      self->rerender();
    }
    throw;
  }
  if (!self) co_return;
  self->printingConfirmation_ = false;
  // The button is released before the notice goes out, so a receiver of the signal finds the bar
  // already up to date.
  self->rerender();
  if (notice) emit self->noticeRequested(*notice);
}

QCoro::Task<> TicketActionBar::printGuestCheck(QPointer<TicketActionBar> self) {
  if (!self || !self->controller_ || !self->commands_ || !self->commands_->printGuestCheck)
    co_return;
  const CashierState state = self->controller_->state();
  if (state.appendOrderId < 1) co_return;
  const QString lang = state.langCode;
  // The function is copied into this frame because the command table may be replaced or gone while
  // the print is running.
  auto print = self->commands_->printGuestCheck;
  self->printingGuestCheck_ = true;
  // Runs before the first wait, so still inside the click: the clicked button is replaced by its
  // disabled successor.
  self->rerender();
  CashierGuestCheckOutcome outcome;
  try {
    outcome = co_await print(state.appendOrderId, state.loadedBillId);
  } catch (...) {
    if (self) {
      self->printingGuestCheck_ = false;
      self->rerender();
    }
    throw;
  }
  if (!self) co_return;
  self->printingGuestCheck_ = false;
  self->rerender();
  // A present count means the request succeeded, even when it is 0, which says that the job was
  // already queued.
  if (outcome.jobsQueued) {
    emit self->noticeRequested(posT(
        lang, *outcome.jobsQueued > 0 ? "guest_check.print_queued" : "guest_check.already_queued"));
  } else if (outcome.unauthenticated && !outcome.sessionScope.isEmpty()) {
    // With a session scope the sign-out is left to the session controller, so no notice is sent
    // from here.
    if (self->controller_ && self->controller_->session())
      self->controller_->session()->handleUnauthorized(outcome.sessionScope);
  } else if (outcome.unauthenticated) {
    // No request of a session failed: the sign-in itself is gone.
    emit self->noticeRequested(posT(lang, "settlement.login_expired"));
  } else {
    emit self->noticeRequested(cashierFailureText(lang, outcome.code, outcome.messageKey));
  }
}

QCoro::Task<> TicketActionBar::confirmCompleteAndClear(QPointer<TicketActionBar> self) {
  if (!self || !self->controller_ || !self->dialogs_) co_return;
  // A reference, unlike in the other commands, so it may only be read before the wait below; after
  // it the controller may be gone.
  const CashierState& state = self->controller_->state();
  const QString lang = state.langCode;
  CashierConfirmRequest question;
  question.title = posT(lang, "ticket.complete_clear_confirm_title");
  question.subtitle = state.tableName;
  question.message = posT(lang, "ticket.complete_clear_confirm_body");
  question.confirmLabel = posT(lang, "ticket.complete_clear");
  question.cancelLabel = posT(lang, "common.cancel");
  question.icon = QStringLiteral("cleaning_services");
  QCoro::Task<bool> asking = self->dialogs_->confirm(self.data(), std::move(question));
  const bool confirmed = co_await std::move(asking);
  // The controller is checked again because closing the order goes through it, and it can
  // disappear while the question is open.
  if (!confirmed || !self || !self->controller_) co_return;
  co_await self->controller_->completeAndCloseLoadedOrderParty();
}

}  // namespace pos

#include "moc_ticket_action_bar.cpp"
