/*
 * Draws the ticket's context row from one state at a time: chips and notices flow on the left, a
 * single control stands on the right. A redraw throws the old widgets away and builds new ones, so
 * nothing has to be kept in step with an earlier state. Taps change no widget here; they go to the
 * controller's order context or to the dialogs. Their handlers run after the render that made
 * them, so they hold copied values and guarded pointers to the header and the controller, not
 * references into the state.
 */
#include "apps/pos/features/cashier/presentation/ticket_context_header.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_environment.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/theme/cashier_panel.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The text table has the plural only; where it does not read for one line, the singular.
QString ticketItemCountText(const QString& lang, qsizetype count) {
  if (count == 1) {
    // The keys must have the form normalizePOSLocale returns. A language left out of the table
    // falls through to the general text with a count of 1.
    static const QHash<QString, QString> kOne{
        {QStringLiteral("en"), QStringLiteral("1 item")},
        {QStringLiteral("es"), QString::fromUtf8("1 artículo")},
        {QStringLiteral("ca"), QStringLiteral("1 article")},
        {QStringLiteral("fr"), QStringLiteral("1 article")},
        {QStringLiteral("it"), QStringLiteral("1 articolo")},
        {QStringLiteral("pt"), QStringLiteral("1 artigo")},
        {QStringLiteral("nl"), QStringLiteral("1 artikel")},
        {QStringLiteral("sv"), QStringLiteral("1 artikel")},
        {QStringLiteral("da"), QStringLiteral("1 vare")},
        {QStringLiteral("no"), QStringLiteral("1 vare")},
        {QStringLiteral("fi"), QStringLiteral("1 tuote")},
        {QStringLiteral("ro"), QStringLiteral("1 produs")},
        {QStringLiteral("cs"), QString::fromUtf8("1 položka")},
        {QStringLiteral("el"), QString::fromUtf8("1 είδος")},
    };
    const auto one = kOne.constFind(normalizePOSLocale(lang));
    if (one != kOne.constEnd()) return *one;
  }
  return posT(lang, "ticket.item_count", {{"count", QString::number(count)}});
}

// An info chip that can be tapped.
class TappableInfoChip : public CashierInfoChip {
 public:
  TappableInfoChip(const QString& label, PosIcon icon, std::function<void()> onTap, QWidget* parent)
      : CashierInfoChip(label, icon, false, parent), onTap_(std::move(onTap)) {}

 protected:
  // A release counts as a tap while it is still inside the chip, so dragging off before letting go
  // cancels. The callback comes last because it may lead to a redraw that discards this chip.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (isEnabled() && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

// `key` becomes the object name, not a text to look up. Plain text format keeps a "<" in the
// message from being read as markup.
QLabel* smallText(const QString& text, const char* key, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(key));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(posFont(12));
  label->setStyleSheet(QStringLiteral("color: #5b6475;"));
  return label;
}

// Demo mode is answered before the continuation is looked at, so no permission is asked for there.
// Otherwise a new order on the same table needs order.create, while either of two permissions will
// do for appending: order.update alone is enough. The return after the switch covers a value
// outside the enum.
bool canContinue(OrderContinuation continuation, const CashierTicketEnvironment& environment) {
  if (environment.demo) return true;
  switch (continuation) {
    case OrderContinuation::blocked:
      return false;
    case OrderContinuation::newSameTable:
      return environment.holds("order.create");
    case OrderContinuation::append:
      return environment.holds("order.add_items") || environment.holds("order.update");
  }
  return false;
}

// Free coroutines, not coroutine lambdas: their arguments live in the frame.
QCoro::Task<> headerContinueTicket(QPointer<QWidget> screen, CashierDialogs* dialogs) {
  // The screen is tested when the coroutine starts, as it may be gone by then. `dialogs` is a
  // plain pointer and has to outlive the wait.
  if (screen) co_await dialogs->continueCurrentTicket(screen);
}

QCoro::Task<> headerCancelAppend(QPointer<QWidget> screen, CashierDialogs* dialogs) {
  if (screen) co_await dialogs->cancelCurrentAppend(screen);
}

}  // namespace

// Members are initialised in the order of their declaration: group_ must stay declared before
// flow_, which takes it as its parent.
TicketContextHeader::TicketContextHeader(CashierController* controller, CashierDialogs* dialogs,
                                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      dialogs_(dialogs),
      group_(new QWidget(this)),
      flow_(new TicketFlowLayout(group_, 6)),
      row_(new QHBoxLayout(this)) {
  setObjectName(QStringLiteral("ticket-context-header"));
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(6);
  // The stretch of 1 gives the chips the room left over by the control, which render adds with
  // stretch 0.
  row_->addWidget(group_, 1, Qt::AlignVCenter);
  // Installed once on the header itself, since the children that carry the reasons are replaced by
  // each render.
  installCashierDisabledReasonTips(this);
}

void TicketContextHeader::clear() {
  while (QLayoutItem* item = flow_->takeAt(0)) {
    cashierDiscardLater(item->widget());
    // takeAt hands over the layout item, and deleting that does not delete its widget, so the two
    // are disposed of separately.
    delete item;
  }
  // The control sits in row_, not in the flow layout, and needs its own removal. Setting the
  // pointer to null keeps a resize before the next render from touching a discarded widget.
  if (control_) {
    row_->removeWidget(control_);
    cashierDiscardLater(control_);
    control_ = nullptr;
  }
}

void TicketContextHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The control gets at most 58 percent of the row, rounded down: 193 pixels of 333. The chips
  // keep the rest.
  if (control_) control_->setMaximumWidth(static_cast<int>(width() * 0.58));
}

void TicketContextHeader::render(const CashierState& state,
                                 const CashierTicketEnvironment& environment) {
  // Must come before control_ is assigned again below, or the previous control would stay in the
  // row with nothing pointing to it.
  clear();
  const QString& lang = state.langCode;
  const OrderContinuation continuation = state.orderContinuation();
  const POSFeatureState current = environment.channel(state.orderType);
  // Whatever is not dine_in switches to dine_in, so the chip toggles between two types.
  const QString other = state.orderType == QLatin1String("dine_in") ? QStringLiteral("takeaway")
                                                                    : QStringLiteral("dine_in");
  const bool otherEnabled = environment.channel(other) == POSFeatureState::enabled;
  const bool locked = state.ticketEditLocked();
  const bool loaded = state.appendOrderId > 0;

  if (environment.featuresCached) {
    flow_->addWidget(
        smallText(posAdhocTextForLang(lang, QStringLiteral("Using last confirmed feature settings"),
                                      QStringLiteral("Usando los últimos ajustes confirmados"),
                                      QStringLiteral("使用本机最近确认的功能设置"),
                                      {.zhTW = QStringLiteral("使用本機最近確認的功能設定")}),
                  "feature-settings-cached", group_));
  }
  if (loaded) {
    auto* chip = new CashierInfoChip(
        posT(lang, state.appendModeActive ? "ticket.append_to" : "ticket.viewing_order",
             {{"order", state.appendOrderLabel}}),
        PosIcon::receipt, true, group_);
    chip->setObjectName(QStringLiteral("ticket-context-order"));
    flow_->addWidget(chip);
  }
  if (state.orderType == QLatin1String("dine_in")) {
    auto* chip = new CashierInfoChip(
        state.selectedTableId > 0 ? state.tableName : posT(lang, "ticket.no_table"), PosIcon::table,
        false, group_);
    chip->setObjectName(QStringLiteral("ticket-context-table"));
    flow_->addWidget(chip);
  }
  // The notice concerns new orders, so a loaded order does not show it, nor does a locked ticket.
  if (!loaded && !locked && current != POSFeatureState::enabled) {
    flow_->addWidget(smallText(posChannelAvailabilityMessage(lang, current),
                               "channel-availability-notice", group_));
  }
  // One enabled channel is enough to show the chip: with the current one off and the other on, it
  // is the way out. With both off there is nothing to switch to.
  if (!loaded && (current == POSFeatureState::enabled || otherEnabled)) {
    const bool dineIn = state.orderType == QLatin1String("dine_in");
    QPointer<CashierController> controller = controller_;
    // Fixed at redraw, so the tap acts on what the chip showed. While a table is still being
    // picked for a new dine-in ticket, the pending choice has to be switched by its own coroutine
    // instead of by setOrderType.
    const bool pendingTableChoice = state.selectingTableForNewTicket && dineIn;
    auto* chip = new TappableInfoChip(
        posT(lang, dineIn ? "ticket.dine_in" : "ticket.takeaway"),
        dineIn ? PosIcon::storefront : PosIcon::receiptFilled,
        [controller, pendingTableChoice, other] {
          if (!controller) return;
          if (pendingTableChoice)
            cashierStartDetached(
                controller->orderContext().switchPendingTableSelectionToTakeaway());
          else
            controller->orderContext().setOrderType(other);
        },
        group_);
    chip->setObjectName(QStringLiteral("ticket-order-type-chip"));
    // An empty ticket may leave the table's dining group: nothing of it is on the order yet.
    const bool groupBound = state.selectedTableSessionPartyId > 0 && !state.lines.isEmpty();
    chip->setEnabled(!locked && otherEnabled && !groupBound);
    // The first matching reason wins: a locked ticket whose other channel is also off reports the
    // lock.
    if (locked)
      setCashierDisabledReason(chip, posT(lang, "ticket.order_type_busy"));
    else if (!otherEnabled)
      setCashierDisabledReason(chip,
                               posChannelAvailabilityMessage(lang, environment.channel(other)));
    else if (groupBound)
      setCashierDisabledReason(chip, posT(lang, "ticket.order_type_group_locked"));
    flow_->addWidget(chip);
  }

  // A new order on the same table needs an open channel; appending to the existing order does not.
  // A blocked continuation still shows the button, disabled with its reason.
  const bool showAddItems =
      state.isViewingExistingOrder() &&
      (continuation != OrderContinuation::newSameTable || current == POSFeatureState::enabled);
  if (showAddItems) {
    const QString label =
        posT(lang, continuation == OrderContinuation::newSameTable ? "ticket.new_same_table"
                                                                   : "ticket.start_append");
    const bool allowed = canContinue(continuation, environment);
    auto* button = new PosButton(PosButton::Look::outlined, label, this);
    button->setObjectName(QStringLiteral("ticket-header-add-items"));
    button->setPosIcon(PosIcon::add);
    button->setMinimumHeight(34);
    button->setEnabled(!locked && allowed);
    if (allowed) {
      button->setToolTip(label);
    } else {
      setCashierDisabledReason(button, posT(lang, continuation == OrderContinuation::blocked
                                                      ? "ticket.append_context_unavailable"
                                                      : "ticket.append_permission_required"));
    }
    // The click starts a detached coroutine that may outlast the button, so it receives a guarded
    // pointer to the header, not to the button.
    QPointer<QWidget> self = this;
    CashierDialogs* dialogs = dialogs_;
    connect(button, &QAbstractButton::clicked, this, [self, dialogs] {
      if (self && dialogs) cashierStartDetached(headerContinueTicket(self, dialogs));
    });
    control_ = button;
  } else if (state.appendModeActive && loaded) {
    auto* button =
        new PosButton(PosButton::Look::quickChoice, posT(lang, "ticket.exit_append"), this);
    button->setObjectName(QStringLiteral("ticket-header-exit-append"));
    button->setPosIcon(PosIcon::close);
    button->setEnabled(!locked);
    QPointer<QWidget> self = this;
    CashierDialogs* dialogs = dialogs_;
    connect(button, &QAbstractButton::clicked, this, [self, dialogs] {
      if (self && dialogs) cashierStartDetached(headerCancelAppend(self, dialogs));
    });
    control_ = button;
  } else {
    // Counts lines, not quantities: one line with quantity 3 reads as one item.
    auto* count = new QLabel(ticketItemCountText(lang, state.lines.size()), this);
    count->setObjectName(QStringLiteral("ticket-item-count"));
    count->setTextFormat(Qt::PlainText);
    count->setFont(posFont(13, 800));
    control_ = count;
  }
  // Each of the three branches has set control_, so no null test is needed. The cap is applied
  // here as well because a new control brings no resize of the header with it.
  control_->setMaximumWidth(static_cast<int>(width() * 0.58));
  row_->addWidget(control_, 0, Qt::AlignVCenter);
}

}  // namespace pos

#include "moc_ticket_context_header.cpp"
