/*
 * Draws the cashier's ticket pane and turns taps in it into controller calls or detached tasks.
 * The constructor builds the lasting parts once; render() then fills them from the controller's
 * state and a fresh environment() snapshot, and runs again when the controller, session or feature
 * availability reports a change, or when a printer goes down or back. Actions that need a dialog
 * or a reply run as coroutines holding a QPointer to the panel, which they test again after a wait
 * before using it. Optional actions come from one CashierTicketCommands object shared with the
 * action bar; an unset command disables its control, does nothing or gives a notice. The footer's
 * height is worked out by hand, after each redraw and when the layout moves, so that the line list
 * keeps room for a row.
 */
#include "apps/pos/features/cashier/presentation/ticket_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"
#include "apps/pos/features/cashier/presentation/cashier_submit_bar.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_environment.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"
#include "apps/pos/features/cashier/presentation/cashier_totals_block.h"
#include "apps/pos/features/cashier/presentation/ticket_action_bar.h"
#include "apps/pos/features/cashier/presentation/ticket_context_header.h"
#include "apps/pos/features/cashier/presentation/ticket_line_list.h"
#include "apps/pos/features/profile/application/pos_feature_access.h"
#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "apps/pos/shared/theme/cashier_panel.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Room the line list keeps for one line row.
constexpr int kLeastLineRoom = 78;

// Plain text format keeps characters such as < in a translation from being read as markup.
// Vertical centring is added here because setAlignment replaces both axes: a caller passing only
// AlignLeft would otherwise lose it.
QLabel* headText(const QString& text, Qt::Alignment alignment, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(posFont(12, 700));
  label->setAlignment(alignment | Qt::AlignVCenter);
  label->setStyleSheet(QStringLiteral("color: #667085;"));
  return label;
}

// A chip of the benefits row that can be tapped.
class SummaryChip : public QToolButton {
 public:
  // `colour` tints both the icon and the text. The expanding width with a fixed height lets a chip
  // fill its row without growing taller.
  SummaryChip(const QString& text, PosIcon icon, QColor colour, QWidget* parent)
      : QToolButton(parent) {
    setText(text);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIcon(posIcon(icon, colour, 16));
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(posFont(12, 800));
    setStyleSheet(QStringLiteral("QToolButton { color: %1; background: #f6f7fb;"
                                 " border: 1px solid #e3e7f1; border-radius: 6px; padding: 3px; }")
                      .arg(colour.name()));
  }
};

}  // namespace

// `controller` must not be null here, as its language and session are read at once; later code
// does test it. commands_ is created in the initialiser list because the action bar is given its
// address below.
TicketPanel::TicketPanel(CashierController* controller, CashierDialogs* dialogs, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      dialogs_(dialogs),
      commands_(std::make_unique<CashierTicketCommands>()) {
  setObjectName(QStringLiteral("ticket-panel"));
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  ticketLabel_ = new PosElidedLabel({}, inner);
  ticketLabel_->setObjectName(QStringLiteral("ticket-label"));
  ticketLabel_->setFont(posFont(13, 700));
  ticketLabel_->setColor(Qt::white);
  ticketLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ticketLabel_->setMaximumWidth(180);
  // Beside the title's stretch it takes the room of its text, so it is never squeezed away.
  ticketLabel_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  header_ =
      new CashierPanelHeader(PosIcon::receipt, posT(controller->state().langCode, "ticket.title"),
                             {}, ticketLabel_, inner);
  header_->setObjectName(QStringLiteral("ticket-panel-header"));
  column->addWidget(header_);

  auto* context = new QWidget(inner);
  context->setObjectName(QStringLiteral("ticket-context"));
  context->setMinimumHeight(38);
  auto* contextColumn = new QVBoxLayout(context);
  contextColumn->setContentsMargins(12, 4, 12, 4);
  contextColumn->setSpacing(6);
  contextHeader_ = new TicketContextHeader(controller, dialogs, context);
  contextColumn->addWidget(contextHeader_);
  // A holder of its own for the guest count and the benefits, so that renderContextExtras can
  // empty it on each redraw without touching the context header above.
  contextExtras_ = new QWidget(context);
  auto* extras = new QVBoxLayout(contextExtras_);
  extras->setContentsMargins(0, 0, 0, 0);
  extras->setSpacing(6);
  contextColumn->addWidget(contextExtras_);
  column->addWidget(context);

  columnHeader_ = new QWidget(inner);
  columnHeader_->setObjectName(QStringLiteral("ticket-column-header"));
  columnHeader_->setFixedHeight(32);
  columnHeader_->setStyleSheet(QStringLiteral("#ticket-column-header { background: #f6f7fb; }"));
  // The layout starts empty: the headings need the language and the amount width, which render()
  // works out before it adds them.
  auto* head = new QHBoxLayout(columnHeader_);
  head->setContentsMargins(10, 0, 10, 0);
  head->setSpacing(6);
  column->addWidget(columnHeader_);
  Q_UNUSED(head);

  lines_ = new TicketLineList(inner);
  // The list scrolls: below one row of room it gives way to the footer, which holds Submit.
  lines_->setMinimumHeight(kLeastLineRoom);
  // Lets eventFilter see the list being moved by the context above it, which changes the room left
  // for the footer.
  lines_->installEventFilter(this);
  // The only stretch in the column: the list takes whatever height the header, the context and the
  // fixed-height footer leave.
  column->addWidget(lines_, 1);

  auto* footerScroll = new QScrollArea(inner);
  footerScroll->setObjectName(QStringLiteral("ticket-footer-scroll"));
  // The content follows the viewport's width, which is the width updateFooterHeight measures it
  // at.
  footerScroll->setWidgetResizable(true);
  footerScroll->setFrameShape(QFrame::NoFrame);
  footerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // updateFooterHeight casts footer_ back to QScrollArea, so it must hold one.
  footer_ = footerScroll;
  footerContent_ = new QWidget;
  auto* footerColumn = new QVBoxLayout(footerContent_);
  footerColumn->setContentsMargins(0, 0, 0, 0);
  footerColumn->setSpacing(0);
  totals_ = new CashierTotalsBlock(footerContent_);
  actionBar_ = new TicketActionBar(controller, dialogs, footerContent_);
  // The action bar keeps working on this same object, so setCommands must assign into it and never
  // replace it.
  actionBar_->setCommands(commands_.get());
  submitBar_ = new CashierSubmitBar(footerContent_);
  footerColumn->addWidget(totals_);
  footerColumn->addWidget(actionBar_);
  footerColumn->addWidget(submitBar_);
  // Takes up spare height when the viewport is taller than the content, so the three parts stay
  // together at the top.
  footerColumn->addStretch(1);
  footerScroll->setWidget(footerContent_);
  footerContent_->installEventFilter(this);
  column->addWidget(footerScroll);

  auto* frame = new CashierPanel(inner, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);

  connect(controller, &CashierController::changed, this, &TicketPanel::render);
  // A controller may come without a session; environment() then leaves the session's values at
  // their defaults.
  if (PosSessionController* session = controller->session())
    connect(session, &PosSessionController::changed, this, &TicketPanel::render);
  connect(actionBar_, &TicketActionBar::noticeRequested, this, &TicketPanel::notify);
  connect(lines_, &TicketLineList::selectRequested, this, [this](const QString& id) {
    if (controller_) controller_->selectLine(id);
  });
  connect(lines_, &TicketLineList::increaseRequested, this, &TicketPanel::increase);
  connect(lines_, &TicketLineList::decreaseRequested, this, &TicketPanel::decrease);
  connect(lines_, &TicketLineList::menuModeRequested, this, [this] {
    if (controller_) controller_->setRightMode(CashierRightMode::menu);
  });
  connect(lines_, &TicketLineList::clearTableRequested, this,
          [this] { cashierStartDetached(runClearTable(this)); });
  connect(submitBar_, &CashierSubmitBar::submitRequested, this, &TicketPanel::submit);
  connect(submitBar_, &CashierSubmitBar::continueRequested, this,
          [this] { cashierStartDetached(runContinue(this)); });
  connect(submitBar_, &CashierSubmitBar::abandonRequested, this, &TicketPanel::askAbandon);
  // Takes a pointer to the member, not the function itself, because the commands are set after
  // these connections are made. The function is looked up at each click, so it is the one set
  // last, and a click on an unset one does nothing.
  const auto retry = [this](std::function<QCoro::Task<>()> CashierTicketCommands::*member) {
    return [this, member] {
      if (const auto& run = (*commands_).*member) cashierStartDetached(run());
    };
  };
  connect(totals_, &CashierTotalsBlock::retryLoadedRecoveryRequested, this,
          retry(&CashierTicketCommands::retryLoadedBenefit));
  connect(totals_, &CashierTotalsBlock::refreshLoadedFactsRequested, this,
          retry(&CashierTicketCommands::refreshLoadedOrderBenefitFacts));
  connect(totals_, &CashierTotalsBlock::refreshNewOrderPreviewRequested, this,
          retry(&CashierTicketCommands::refreshNewOrderPreview));
  connect(totals_, &CashierTotalsBlock::refreshAppendPreviewRequested, this,
          retry(&CashierTicketCommands::refreshAppendPreview));
  // Has to come last: render() uses the header, list, totals, action bar and submit bar without
  // testing them for null.
  render();
}

// Defined here, where CashierTicketCommands is a complete type, since destroying commands_ deletes
// one.
TicketPanel::~TicketPanel() = default;

// The flag reaches only the action bar, through render().
void TicketPanel::setCompact(bool compact) {
  compact_ = compact;
  render();
}

// No redraw is needed: shifts_ is read only when submit() builds its context.
void TicketPanel::setShiftController(ShiftController* shifts) { shifts_ = shifts; }

// Null is allowed: environment() then uses the default availability from build().
void TicketPanel::setFeatureAvailability(POSFeatureAvailabilityController* features) {
  // Without this the former source would go on redrawing the panel, and setting the same source
  // twice would redraw it twice for each change.
  if (features_) disconnect(features_, nullptr, this, nullptr);
  features_ = features;
  if (features)
    connect(features, &POSFeatureAvailabilityController::changed, this, &TicketPanel::render);
  render();
}

// Null is allowed and counts as no printer down.
void TicketPanel::setPrinterHealth(POSPrinterHealthController* health) {
  if (health_) disconnect(health_, nullptr, this, nullptr);
  health_ = health;
  // Health publishes on every probe; the ticket changes only when a printer goes down or back.
  if (health) {
    // Compares with the value the last render() drew. Of three probes that all report an alert,
    // only the first redraws; the next redraw from here comes when the alert clears.
    connect(health, &POSPrinterHealthController::changed, this, [this] {
      if (printerDown() != printerDownDrawn_) render();
    });
  }
  render();
}

// Copies into the existing object, as the action bar and the chips' click handlers hold its
// address. The redraw then enables or disables the controls that depend on a command being set.
void TicketPanel::setCommands(const CashierTicketCommands& commands) {
  *commands_ = commands;
  render();
}

void TicketPanel::setOrdersRepository(std::function<std::shared_ptr<OrdersRepository>()> orders) {
  actionBar_->setOrdersRepository(std::move(orders));
}

bool TicketPanel::printerDown() const { return health_ && health_->state().hasAlert(); }

// Built anew on each call and never stored, so callers that ask again after a wait see the
// permissions of that moment. Without a controller everything keeps its default; without a session
// the demo flag, permissions, channels and cached flag do.
CashierTicketEnvironment TicketPanel::environment() const {
  CashierTicketEnvironment environment;
  if (!controller_) return environment;
  const PosSessionController* session = controller_->session();
  // The availability is needed even before a feature controller is set, because the channel states
  // are derived from it together with the session.
  const POSFeatureAvailability availability =
      features_ ? features_->state() : POSFeatureAvailabilityController::build();
  if (session) {
    const PosSessionState& state = session->state();
    environment.demo = state.phase == PosSessionPhase::demo;
    environment.permissions = state.permissions;
    for (const auto& [orderType, featureState] : posChannelFeatures(state, availability))
      environment.channels.insert(orderType, featureState);
    environment.featuresCached = posFeaturesCached(state, availability);
  }
  // The demo session offers every feature.
  environment.membership =
      environment.demo ? POSFeatureState::enabled : controller_->membershipFeatureState();
  environment.printerDown = printerDown();
  return environment;
}

// The one way out for notices, the action bar's included, so lastNotice_ holds the latest text
// emitted.
void TicketPanel::notify(const QString& text) {
  lastNotice_ = text;
  emit noticeRequested(text);
}

// Redraws the whole panel from the current state. The order matters at two points: the amount
// width is set before the headings and the lines that share it, and the footer is measured after
// all its parts have their new content.
void TicketPanel::render() {
  if (!controller_) return;
  const CashierState& state = controller_->state();
  const CashierTicketEnvironment environment = this->environment();
  const QString& lang = state.langCode;

  // The language can change after the panel is built (the saved choice is read later).
  header_->titleLabel()->setText(posT(lang, "ticket.title"));
  ticketLabel_->setText(cashierTicketLabel(state));
  contextHeader_->render(state, environment);
  renderContextExtras(state, environment);

  // The cast drops the fraction, so a measured 91.7 becomes 91. Heading and rows are given the
  // same whole number, which keeps the amounts under their heading.
  amountWidth_ = static_cast<int>(cashierTicketAmountColumnWidth(state, font()));
  if (auto* head = qobject_cast<QHBoxLayout*>(columnHeader_->layout())) {
    // Deleting a layout item does not delete its widget, so the old label is handed over
    // separately. Without that the former headings would stay as children of the column header and
    // pile up with each redraw.
    while (QLayoutItem* item = head->takeAt(0)) {
      cashierDiscardLater(item->widget());
      delete item;
    }
    // The stretch gives this heading the width left over by the two fixed ones.
    head->addWidget(headText(posT(lang, "ticket.item_line"), Qt::AlignLeft, columnHeader_), 1);
    QLabel* quantity = headText(posT(lang, "ticket.quantity"), Qt::AlignHCenter, columnHeader_);
    quantity->setFixedWidth(104);
    head->addWidget(quantity);
    QLabel* amount = headText(posT(lang, "ticket.amount"), Qt::AlignRight, columnHeader_);
    amount->setObjectName(QStringLiteral("ticket-column-amount"));
    amount->setFixedWidth(amountWidth_);
    head->addWidget(amount);
  }

  // The list may call the function after this redraw, so it holds a guarded pointer and answers
  // false once the controller is gone.
  QPointer<CashierController> controller = controller_;
  lines_->render(state, amountWidth_, [controller](const TicketLine& line) {
    return controller && controller->canQuickAddSubmittedLine(line);
  });

  const CashierTicketCommands& commands = *commands_;
  // The totals block learns which retries exist, not the functions themselves. These are the same
  // four members that the constructor's `retry` handlers run.
  totals_->render(state, environment.demo,
                  {.loadedRecovery = static_cast<bool>(commands.retryLoadedBenefit),
                   .loadedFacts = static_cast<bool>(commands.refreshLoadedOrderBenefitFacts),
                   .newOrderPreview = static_cast<bool>(commands.refreshNewOrderPreview),
                   .appendPreview = static_cast<bool>(commands.refreshAppendPreview)});
  actionBar_->render(state, environment, compact_);
  const CashierOrderSubmissionState& submission = controller_->submission();
  // Setting a submission aside needs both a submission that allows it and a manager check to
  // verify someone; askAbandon tests the same two again when tapped.
  const CashierSubmitBarRecovery recovery{
      .resendAllowed = submission.resendAllowed(),
      .abandonOffered = submission.abandonAvailable() && controller_->managerCheck()};
  submitBar_->render(state, environment.demo, static_cast<bool>(commands.submitOrder),
                     environment.printerDown, recovery);
  // Must record the value drawn above, not a new reading: the printer health handler compares
  // against it to decide whether a redraw is due.
  printerDownDrawn_ = environment.printerDown;
  updateFooterHeight();
}

// Tests everything again because the submission may have moved on since the button was drawn.
// Nothing is set aside here; that waits for a verified manager.
void TicketPanel::askAbandon() {
  if (!controller_ || !controller_->managerCheck()) return;
  CashierOrderSubmissionState& submission = controller_->submission();
  if (!submission.abandonAvailable()) return;
  const QString reason = posAdhocTextForLang(
      controller_->state().langCode,
      QStringLiteral("Set the unconfirmed submission aside. The order may already exist: check "
                     "the orders page before creating it again."),
      QStringLiteral("Apartar el envío sin confirmar. El pedido puede existir ya: revise la "
                     "página de pedidos antes de crearlo de nuevo."),
      QStringLiteral("搁置未确认的提交。订单可能已经存在：重新下单前请先查看订单页面。"),
      {.zhTW = QStringLiteral("擱置未確認的提交。訂單可能已經存在：重新下單前請先查看訂單頁面。")});
  // The dialog answers later, when the panel may be gone. An answer without a manager leaves the
  // submission as it is.
  QPointer<TicketPanel> self(this);
  showPosManagerCheckDialog(this, controller_->managerCheck(), submission.abandonPermission(),
                            reason, [self](std::optional<PosVerifiedManager> manager) {
                              if (self && manager) cashierStartDetached(runAbandon(self, *manager));
                            });
}

// `self` and `manager` are taken by value so that they live in the coroutine's frame across the
// wait; a reference to the dialog callback's argument would dangle.
QCoro::Task<> TicketPanel::runAbandon(QPointer<TicketPanel> self, PosVerifiedManager manager) {
  if (!self || !self->controller_) co_return;
  bool done = false;
  try {
    // The task runs detached, with no caller to handle an exception, so a throw is treated like a
    // false result and ends in the same notice.
    QCoro::Task<bool> abandoning = self->controller_->submission().abandonSubmission(manager);
    done = co_await abandoning;
  } catch (...) {
    done = false;
  }
  // Success says nothing from here. The panel and its controller are tested again since either can
  // go away during the wait.
  if (!self || done || !self->controller_) co_return;
  self->notify(posAdhocTextForLang(
      self->controller_->state().langCode,
      QStringLiteral("The submission was not set aside on this terminal. Try again."),
      QStringLiteral("El envío no se apartó en este terminal. Inténtelo de nuevo."),
      QStringLiteral("本终端未能搁置该提交，请重试。"),
      {.zhTW = QStringLiteral("本終端未能擱置該提交，請重試。")}));
}

// Rebuilds the rows under the context header from nothing: a guest count for a new dine-in ticket,
// then a summary when there is a member or a benefit. Either can be absent, and the holder is then
// shorter or empty.
void TicketPanel::renderContextExtras(const CashierState& state,
                                      const CashierTicketEnvironment& environment) {
  auto* extras = static_cast<QVBoxLayout*>(contextExtras_->layout());
  while (QLayoutItem* item = extras->takeAt(0)) {
    cashierDiscardLater(item->widget());
    delete item;
  }
  const QString& lang = state.langCode;
  const bool locked = state.ticketEditLocked();
  QPointer<CashierController> controller = controller_;

  // An order id of 1 or more means the ticket belongs to an existing order. With appendOrderId 0
  // and dine_in the row is shown; with 57, or with takeaway, it is not.
  if (state.appendOrderId < 1 && state.orderType == QLatin1String("dine_in")) {
    auto* guests = new QWidget(contextExtras_);
    guests->setObjectName(QStringLiteral("ticket-guest-count"));
    auto* row = new QHBoxLayout(guests);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new QLabel(posT(lang, "ticket.guest_count"), guests);
    label->setTextFormat(Qt::PlainText);
    label->setFont(posFont(13, 700));
    row->addWidget(label, 1);
    // The buttons capture the count drawn now and send an absolute number: at 4, minus sends 3 and
    // plus sends 5. They are therefore right only for this drawing and are rebuilt with the next.
    const qint64 count = state.guestCount;
    auto* minus = new QToolButton(guests);
    minus->setObjectName(QStringLiteral("ticket-guest-decrease"));
    minus->setIcon(posIcon(PosIcon::remove, QColor(0xFF1D3975), 18));
    minus->setFixedSize(32, 32);
    // Off at 1, so the lowest count this button can send is 1.
    minus->setEnabled(count > 1);
    connect(minus, &QToolButton::clicked, this, [controller, count] {
      if (controller) controller->setGuestCount(count - 1);
    });
    auto* value = new QLabel(QString::number(count), guests);
    value->setObjectName(QStringLiteral("ticket-guest-value"));
    value->setAlignment(Qt::AlignCenter);
    value->setMinimumWidth(28);
    value->setFont(posFont(15, 800));
    auto* plus = new QToolButton(guests);
    plus->setObjectName(QStringLiteral("ticket-guest-increase"));
    plus->setIcon(posIcon(PosIcon::add, QColor(0xFF1D3975), 18));
    plus->setFixedSize(32, 32);
    connect(plus, &QToolButton::clicked, this, [controller, count] {
      if (controller) controller->setGuestCount(count + 1);
    });
    row->addWidget(minus);
    row->addWidget(value);
    row->addWidget(plus);
    extras->addWidget(guests);
  }

  // Leaves before the summary is made, so a ticket with neither member nor benefits gets no empty
  // widget and no extra spacing. The guest row above is already in place.
  if (state.memberId <= 0 && !state.hasBenefits()) return;
  auto* summary = new QWidget(contextExtras_);
  summary->setObjectName(QStringLiteral("ticket-benefits-summary"));
  // The member with its clear button on one row, the benefits under it: each chip has the
  // ticket's width, so neither name is cut.
  auto* rows = new QVBoxLayout(summary);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  rows->addLayout(row);
  // A plain pointer is enough because the panel owns the commands: a handler that finds `self`
  // alive may use it.
  const CashierTicketCommands* commands = commands_.get();
  QPointer<TicketPanel> self = this;
  if (state.memberId > 0) {
    auto* chip = new SummaryChip(
        posAdhocTextForLang(lang, QStringLiteral("Member: "), QStringLiteral("Socio: "),
                            QStringLiteral("会员："), {.zhTW = QStringLiteral("會員：")}) +
            state.memberDisplayLabel(),
        PosIcon::verified, QColor(0xFF0E5360), summary);
    chip->setObjectName(QStringLiteral("ticket-member-chip"));
    // Reading members is required in every case. A new ticket, append mode or a price-locked order
    // needs no more; any other loaded order also needs membership.assign. For example, order 57
    // outside append mode and not price-locked gives a dead chip to a user with membership.read
    // alone. The demo session cannot open the lookup.
    const bool tappable =
        !environment.demo &&
        (environment.membership == POSFeatureState::enabled || state.memberId > 0) &&
        environment.holds("membership.read") &&
        (state.appendOrderId < 1 || state.appendModeActive || state.loadedOrderPriceLocked() ||
         environment.holds("membership.assign")) &&
        commands->memberLookup;
    // A chip that cannot be tapped is still shown, since it also tells whose ticket this is. The
    // handler is connected only when the command exists, so it does not call an empty function.
    chip->setEnabled(tappable);
    if (tappable)
      connect(chip, &QToolButton::clicked, this, [self, commands] {
        if (self) cashierStartDetached(commands->memberLookup(self.data()));
      });
    row->addWidget(chip, 1);
  }
  // The labels run from the promotion code through gifts and discounts to the coupon, and each is
  // added only when its value is present.
  if (state.benefitCount() > 0 || !state.promotionCode.isEmpty()) {
    QStringList labels;
    if (!state.promotionCode.isEmpty()) labels << state.promotionCode;
    if (!state.promotionPreviewLabel.isEmpty()) labels << state.promotionPreviewLabel;
    // Counts gift lines, not pieces: one gift line with quantity 3 adds 1.
    const qsizetype gifts = std::count_if(state.lines.begin(), state.lines.end(),
                                          [](const TicketLine& line) { return line.isGift; });
    if (gifts > 0)
      labels << QString::number(gifts) + posAdhocTextForLang(lang, QStringLiteral(" gifts"),
                                                             QStringLiteral(" regalos"),
                                                             QStringLiteral(" 项赠送"),
                                                             {.zhTW = QStringLiteral(" 項贈送")});
    if (state.lineDiscountMinor() > 0)
      labels << posAdhocTextForLang(
          lang, QStringLiteral("Item discount"), QStringLiteral("Descuento de producto"),
          QStringLiteral("单品优惠"), {.zhTW = QStringLiteral("單品優惠")});
    if (state.billAdjustmentMinor > 0)
      labels << posAdhocTextForLang(
          lang, QStringLiteral("Order benefit"), QStringLiteral("Beneficio del pedido"),
          QStringLiteral("整单优惠"), {.zhTW = QStringLiteral("整單優惠")});
    // A coupon without a display label still gets a general name, so it never shows as an empty
    // entry between two separators.
    if (state.memberCouponId > 0) {
      const QString coupon = state.memberCouponDisplayLabel();
      labels << (coupon.isEmpty()
                     ? posAdhocTextForLang(
                           lang, QStringLiteral("Member coupon"), QStringLiteral("Cupón de socio"),
                           QStringLiteral("会员券"), {.zhTW = QStringLiteral("會員券")})
                     : coupon);
    }
    // Chinese joins the labels with its own enumeration mark and no space. In English the code A10
    // and two gift lines read "Benefits: A10, 2 gifts".
    const bool chinese = lang.startsWith(QLatin1String("zh"));
    // A preview error replaces the whole list of labels, and the icon and colour change with it.
    const bool failed = !state.promotionPreviewError.isEmpty();
    const QString text =
        failed ? state.promotionPreviewError
               : posAdhocTextForLang(lang, QStringLiteral("Benefits: "),
                                     QStringLiteral("Beneficios: "), QStringLiteral("优惠："),
                                     {.zhTW = QStringLiteral("優惠：")}) +
                     labels.join(chinese ? QStringLiteral("、") : QStringLiteral(", "));
    auto* chip = new SummaryChip(text, failed ? PosIcon::warning : PosIcon::savings,
                                 failed ? QColor(0xFFB42318) : QColor(0xFF7A4300), summary);
    chip->setObjectName(QStringLiteral("ticket-benefits-chip"));
    // Any one of the three permissions is enough, and the demo session needs none; the dialog
    // command must be set in either case.
    const bool tappable =
        (environment.demo || environment.holds("order.gift") ||
         environment.holds("order.discount") || environment.holds("promotion.redeem")) &&
        commands->benefitsDialog;
    chip->setEnabled(tappable);
    if (tappable)
      connect(chip, &QToolButton::clicked, this, [self, commands] {
        if (self) cashierStartDetached(commands->benefitsDialog(self.data()));
      });
    rows->addWidget(chip);
  }
  // Offered only while the ticket has no order yet. On a loaded order the member chip stands alone
  // in its row.
  if (state.memberId > 0 && state.appendOrderId < 1) {
    auto* clear = new QToolButton(summary);
    clear->setObjectName(QStringLiteral("ticket-member-clear"));
    clear->setIcon(posIcon(PosIcon::close, QColor(0xFF667085), 16));
    clear->setToolTip(posT(lang, "member.clear"));
    // A locked ticket keeps the button visible but dead.
    clear->setEnabled(!locked);
    connect(clear, &QToolButton::clicked, this, [controller] {
      if (controller) controller->memberAndBill().clearMember();
    });
    row->addWidget(clear);
  }
  extras->addWidget(summary);
}

// Only watches: events are passed on to the base class and none is swallowed. The measuring is put
// off to the event loop's next turn, after the layout work that is under way.
bool TicketPanel::eventFilter(QObject* watched, QEvent* event) {
  // The footer's parts settle their heights after a redraw, and wrap anew when the footer gets
  // its real width after the first layout: measure again once they have.
  const bool widthChanged =
      event->type() == QEvent::Resize && static_cast<QResizeEvent*>(event)->oldSize().width() !=
                                             static_cast<QResizeEvent*>(event)->size().width();
  // The context above grows with a member or a benefit, which moves the list down.
  const bool linesMoved = watched == lines_ && event->type() == QEvent::Move;
  // One redraw can raise many of these events. The flag lets the first queue a measurement and the
  // others share it.
  if (((watched == footerContent_ && (event->type() == QEvent::LayoutRequest || widthChanged)) ||
       linesMoved) &&
      !footerMeasureQueued_) {
    footerMeasureQueued_ = true;
    // With `this` as context the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] {
      // Cleared before measuring, so that an event raised by the measurement itself can queue
      // another pass instead of being lost.
      footerMeasureQueued_ = false;
      updateFooterHeight();
    });
  }
  return QWidget::eventFilter(watched, event);
}

// A new panel height moves both limits on the footer, even when its content stays the same.
void TicketPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateFooterHeight();
}

// Gives the footer the height its content needs, up to a limit; beyond that the footer scrolls. It
// must run after the parts are filled, and has to be repeated when the width, the content or the
// list's position changes.
void TicketPanel::updateFooterHeight() {
  // A redraw's new rows are shown only on the next turn of the event loop, and a row not
  // shown takes no room: measured without them the footer is cut short and squeezes its
  // rows (the totals lose their height) until something redraws it again.
  if (footerContent_->isVisible())
    for (QWidget* row : footerContent_->findChildren<QWidget*>())
      if (row->isHidden() && !row->testAttribute(Qt::WA_WState_ExplicitShowHide)) row->show();
  // The viewport can have no width before the first layout; 1 keeps the query below valid, and the
  // later resize event brings a new measurement.
  const int width = std::max(1, static_cast<QScrollArea*>(footer_)->viewport()->width());
  // Wrapping text gets taller as it gets narrower, so the height is asked for at the actual width;
  // the plain size hint serves only when no part depends on width.
  QLayout* layout = footerContent_->layout();
  const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                 : layout->totalSizeHint().height();
  // At most 60 % of the pane, and never so much that the lines above lose their last row: the
  // pane's parts then still fit its height and the footer scrolls what it cannot show.
  const int linesTop = lines_->mapTo(this, QPoint(0, 0)).y();
  // With a height of 700 and the list starting at 130, room is 700 - 130 - 78 - 1 = 491 and 60 %
  // is 420, so the limit is 420: content of 300 gets 300, content of 500 gets 420 and scrolls. At
  // a height of 300 room is 91, less than the 180 of the share, and decides.
  const int room = height() - linesTop - kLeastLineRoom - 1;
  const int limit = std::min(static_cast<int>(height() * 0.6), room);
  // In a very low pane room turns negative, as 180 - 130 - 78 - 1 = -29; the footer then gets 0,
  // as a height cannot be negative.
  footer_->setFixedHeight(std::max(0, std::min(needed, limit)));
}

// Gathers what a submission needs at the moment of the tap. The submit bar's flag picks the path:
// settle the order context first, or go straight to the guard for an open shift.
void TicketPanel::submit(bool resolveOrderContext) {
  if (!controller_ || !dialogs_) return;
  const CashierTicketEnvironment environment = this->environment();
  CashierSubmissionContext context;
  context.screen = this;
  context.controller = controller_;
  context.shifts = shifts_;
  context.dialogs = dialogs_;
  context.submitOrder = commands_->submitOrder;
  context.demoSession = environment.demo;
  if (resolveOrderContext) {
    // Dine-in and takeaway are passed as plain yes or no: only `enabled` counts as yes, and any
    // other feature state as no.
    cashierStartDetached(cashierResolveOrderContextAndSubmit(
        std::move(context),
        environment.channel(QStringLiteral("dine_in")) == POSFeatureState::enabled,
        environment.channel(QStringLiteral("takeaway")) == POSFeatureState::enabled));
  } else {
    cashierStartDetached(cashierSubmitWithOpenShiftGuard(std::move(context)));
  }
}

// A draft line is changed at once in the controller. A submitted one needs an answer that takes
// time, so it runs as a detached task and this returns immediately.
void TicketPanel::increase(const QString& lineId, bool submitted) {
  if (!controller_) return;
  if (!submitted) {
    controller_->incrementLine(lineId);
    return;
  }
  cashierStartDetached(runQuickAdd(this, lineId));
}

void TicketPanel::decrease(const QString& lineId, bool submitted) {
  if (!controller_) return;
  if (!submitted) {
    controller_->decrementLine(lineId);
    return;
  }
  const CashierState& state = controller_->state();
  // The tap names a line by id, and the line may have left the ticket since its row was drawn; a
  // negative index ends it quietly, without a dialog.
  const qsizetype index = controller_->lineIndex(lineId);
  if (index < 0) return;
  if (TicketLineList::submittedLinesAdjustable(state))
    cashierStartDetached(runAdjustment(this, state.lines[index]));
  else
    cashierStartDetached(runBlockedExplanation(this));
}

// Takes the id by value because the signal's argument does not outlive the first wait.
QCoro::Task<> TicketPanel::runQuickAdd(QPointer<TicketPanel> self, QString lineId) {
  if (!self || !self->controller_) co_return;
  const bool added = co_await self->controller_->quickAddSubmittedLine(lineId);
  if (added || !self || !self->controller_) co_return;
  // The reason for a failure is read from the state after the wait. A failure that leaves no text
  // there stays silent.
  const QString error = self->controller_->state().submitError;
  if (!error.isEmpty()) self->notify(error);
}

// Changes nothing on the ticket. If no dialog has been set the tap still gets an answer, as a
// notice.
QCoro::Task<> TicketPanel::runBlockedExplanation(QPointer<TicketPanel> self) {
  if (!self || !self->controller_) co_return;
  if (!self->commands_->itemAdjustmentBlockedDialog) {
    self->notify(cashierCommandUnavailableText(self->controller_->state().langCode));
    co_return;
  }
  co_await self->commands_->itemAdjustmentBlockedDialog(self.data());
}

// Asks what to change, gets a manager's approval if the user lacks the permission, then sends the
// change. `line` is a copy taken at the tap, so a ticket that changes while a dialog is open does
// not alter which line and quantity the question was about.
QCoro::Task<> TicketPanel::runAdjustment(QPointer<TicketPanel> self, TicketLine line) {
  if (!self || !self->controller_) co_return;
  const CashierTicketCommands& commands = *self->commands_;
  const QString lang = self->controller_->state().langCode;
  // Both commands are tested before the first question, so nobody fills in a dialog whose answer
  // could not be sent.
  if (!commands.itemAdjustmentDialog || !commands.adjustSubmittedLine) {
    self->notify(cashierCommandUnavailableText(lang));
    co_return;
  }
  // A single piece cannot be reduced without removing it: quantity 3 asks for a reduction,
  // quantity 1 for a void.
  const OrderItemAdjustmentAction action = line.quantity < 2
                                               ? OrderItemAdjustmentAction::voidItem
                                               : OrderItemAdjustmentAction::reduceQuantity;
  // The copy lives in this coroutine's frame. A callable that is itself a coroutine needs its
  // captures until it finishes, and setCommands may overwrite the shared one during the wait.
  auto dialog = commands.itemAdjustmentDialog;
  QCoro::Task<std::optional<OrderItemAdjustmentRequest>> asking = dialog(self.data(), action, line);
  const std::optional<OrderItemAdjustmentRequest> request = co_await std::move(asking);
  // A cancelled dialog gives no request and ends here, with nothing sent and no notice.
  if (!request || !self || !self->controller_) co_return;
  QString token;
  // Permissions are read now, after the dialog, not as they were at the tap. A user who holds this
  // one skips the approval and the token stays empty.
  if (!self->environment().holds("order.void_item")) {
    if (!self->commands_->managerApproval) {
      self->notify(cashierCommandUnavailableText(lang));
      co_return;
    }
    CashierManagerApprovalAsk ask;
    ask.action = QStringLiteral("order_item_void");
    ask.reasonText = request->reasonText;
    ask.targetId = line.orderItemId;
    ask.targetType = QStringLiteral("order_item");
    ask.title = posT(lang, "ticket.adjust_manager_required");
    // Gives the approval the line and the full request, so it concerns this one change. Without a
    // sold-out mode the key is still present, with an empty string.
    ask.context = {{QStringLiteral("order_id"), self->controller_->state().appendOrderId},
                   {QStringLiteral("order_item_id"), line.orderItemId},
                   {QStringLiteral("action_type"), orderItemAdjustmentActionCode(request->action)},
                   {QStringLiteral("quantity_delta"), request->quantityDelta},
                   {QStringLiteral("reason_code"), orderItemAdjustmentReasonCode(request->reason)},
                   {QStringLiteral("reason_text"), request->reasonText},
                   {QStringLiteral("mark_menu_item_sold_out"), request->markMenuItemSoldOut},
                   {QStringLiteral("sold_out_mode"),
                    request->soldOutMode ? soldOutModeCode(*request->soldOutMode) : QString()}};
    auto approve = self->commands_->managerApproval;
    QCoro::Task<std::optional<QString>> approving = approve(self.data(), std::move(ask));
    const std::optional<QString> approved = co_await std::move(approving);
    // An empty token counts as a refusal: sent on, it would look the same as the empty token of a
    // user who holds the permission.
    if (!approved || approved->isEmpty() || !self) co_return;
    token = *approved;
  }
  // Copied for the same reason as the dialog above. It receives the line and the request as they
  // were asked and approved.
  auto adjust = self->commands_->adjustSubmittedLine;
  QCoro::Task<> sending = adjust(token, line, *request);
  // Nothing of the panel is used after this wait, so no further test of `self` is needed.
  co_await std::move(sending);
}

// Asks first, then has the controller close the selected table's session. Without dialogs there is
// no way to ask, so nothing is closed.
QCoro::Task<> TicketPanel::runClearTable(QPointer<TicketPanel> self) {
  if (!self || !self->controller_ || !self->dialogs_) co_return;
  // A copy, not a reference into the state, which may change while the question is open.
  const QString lang = self->controller_->state().langCode;
  CashierConfirmRequest question;
  question.title = posAdhocTextForLang(
      lang, QStringLiteral("Clear this table?"), QStringLiteral("¿Liberar esta mesa?"),
      QStringLiteral("清空此桌？"), {.zhTW = QStringLiteral("清空此桌？")});
  question.subtitle = posAdhocTextForLang(
      lang, QStringLiteral("Empty table session"), QStringLiteral("Sesión de mesa vacía"),
      QStringLiteral("空的开台记录"), {.zhTW = QStringLiteral("空的開台記錄")});
  question.message = posAdhocTextForLang(
      lang,
      QStringLiteral("This table has no billable items. If the guests have left, you can close "
                     "this empty session."),
      QStringLiteral("Esta mesa no tiene productos facturables. Si los clientes se han ido, "
                     "puedes cerrar esta sesión vacía."),
      QStringLiteral("此桌没有可计费菜品。如果客人已离开，可以关闭这个空的开台记录。"),
      {.zhTW = QStringLiteral("此桌沒有可計費菜品。如果客人已離開，可以關閉這個空的開台記錄。")});
  question.confirmLabel =
      posAdhocTextForLang(lang, QStringLiteral("Clear table"), QStringLiteral("Liberar mesa"),
                          QStringLiteral("清台"), {.zhTW = QStringLiteral("清台")});
  question.cancelLabel = posT(lang, "common.cancel");
  question.icon = QStringLiteral("cleaning_services");
  QCoro::Task<bool> asking = self->dialogs_->confirm(self.data(), std::move(question));
  const bool confirmed = co_await std::move(asking);
  // Continues only on a clear yes, and only if the panel and its controller outlived the question.
  if (!confirmed || !self || !self->controller_) co_return;
  co_await self->controller_->closeEmptySelectedTableSession();
}

// Hands over to the dialogs completely; no result comes back to act on.
QCoro::Task<> TicketPanel::runContinue(QPointer<TicketPanel> self) {
  if (!self || !self->dialogs_) co_return;
  co_await self->dialogs_->continueCurrentTicket(self.data());
}

}  // namespace pos

#include "moc_ticket_panel.cpp"
