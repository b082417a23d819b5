/*
 * Builds a three-tab benefits window and keeps one live panel in it, in step with the controllers.
 * Changes in the cashier, its session or the discount policy lead to one rebuild, which recomputes
 * the permission flags, refreshes the lock strip and hands the current panel fresh inputs. Those
 * inputs carry closures that choose, when they are built, between the loaded-order price state and
 * the draft operations. Switching tabs deletes the panel first, so the panel's type matches the
 * tab number during a rebuild. The widgets must exist before the base dialog is constructed, hence
 * the separate holder for their pointers.
 */
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_dialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTabBar>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_benefit_operations.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_discount_policy_controller.h"
#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_item_panel.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_order_panel.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_promotion_panel.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/discount_policy_notice.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {
namespace {

// Wraps an answer that is already known in a task, so the draft branch of a gift can return the
// same type as the loaded-order branch.
QCoro::Task<bool> benefitsAnswer(bool answer) { co_return answer; }
QCoro::Task<std::optional<QString>> noApproval() { co_return std::nullopt; }

// The painter captures the name by value, so it does not depend on the caller's string if the icon
// is painted later.
QIcon benefitsTabIcon(const QString& name) {
  return posIconFrom(
      [name](QPainter& painter, const QRectF& box) {
        paintCashierIcon(painter, name, box, QColor(0x34, 0x40, 0x54));
      },
      20);
}

QString ticketSubtitle(const CashierState& state) {
  return cashierTicketLabel(state) + QStringLiteral(" · ") + state.tableName;
}

}  // namespace

// Depends only on its two arguments, so results can be compared or recomputed freely. For example,
// appendOrderId 7 with append mode off gives newTicket false and loadedOrder true; with append
// mode on, both are false and the actions go to the draft.
CashierBenefitsFlags CashierBenefitsFlags::of(const PosSessionState& session,
                                              const CashierState& ticket) {
  CashierBenefitsFlags flags;
  flags.demo = session.phase == PosSessionPhase::demo;
  const QStringList& permissions = session.permissions;
  // Demo mode grants gifts and discounts whatever the permission list holds, but it refuses
  // promotion codes below even when the permission is listed.
  flags.hasGiftPermission = flags.demo || permissions.contains(QStringLiteral("order.gift"));
  flags.hasDiscountPermission =
      flags.demo || permissions.contains(QStringLiteral("order.discount"));
  flags.hasPromotionPermission =
      !flags.demo && permissions.contains(QStringLiteral("promotion.redeem"));
  flags.newTicket = ticket.appendOrderId < 1;
  // A new ticket can always change price; otherwise the ticket's own rule decides, separately from
  // priceLocked below.
  flags.priceMayChange = flags.newTicket || ticket.canMutateLoadedOrderPrice();
  // An empty payment status counts as not paid. Any other text except "unpaid" counts as paid, so
  // a partly settled order locks too.
  const bool paid = !ticket.loadedOrderPaymentStatus.isEmpty() &&
                    ticket.loadedOrderPaymentStatus != QLatin1String("unpaid");
  // One reason is enough: an order still marked "unpaid" with loadedBillPaidMinor at 500 is
  // locked. A new ticket never is, because appendOrderId must be above 0.
  flags.priceLocked =
      ticket.appendOrderId > 0 && (paid || ticket.loadedBillPaidMinor > 0 ||
                                   ticket.loadedBillIsSplit() || ticket.loadedOrderAppendLocked);
  flags.loadedOrder = ticket.appendOrderId > 0 && !ticket.appendModeActive;
  return flags;
}

// Collects widget pointers while the base class is still being constructed, when the dialog's own
// members cannot be used yet. The dialog owns this struct, but the widgets belong to their Qt
// parents, so destroying it deletes no widget.
struct CashierBenefitsDialog::Parts {
  QWidget* body = nullptr;
  DiscountPolicyNotice* notice = nullptr;
  QTabBar* tabs = nullptr;
  QWidget* strip = nullptr;
  QLabel* stripText = nullptr;
  QWidget* host = nullptr;
  QVBoxLayout* hostLayout = nullptr;
};

// Allocates the holder and passes it on; the private constructor takes ownership when it
// initialises parts_.
CashierBenefitsDialog::CashierBenefitsDialog(QWidget* parent,
                                             CashierBenefitsDialogEnvironment environment)
    : CashierBenefitsDialog(parent, std::move(environment), new Parts) {}

// The body is built while the base class arguments are evaluated, so that code may touch only the
// parameters, not the dialog. The environment is moved into its member after the base is done,
// which keeps it readable for the title, body and options. The height limit is the smaller of 640
// and the window height less 36: a 600 high window gives 564, and no parent gives 676 - 36 = 640.
CashierBenefitsDialog::CashierBenefitsDialog(QWidget* parent,
                                             CashierBenefitsDialogEnvironment environment,
                                             Parts* parts)
    : PosStyledDialog(
          parent, PosIcon::savings,
          posAdhocText(parent, QStringLiteral("Benefits"), QStringLiteral("Beneficios"),
                       QStringLiteral("优惠"), {.zhTW = QStringLiteral("優惠")}),
          [&]() -> QWidget* {
            parts->body = new QWidget;
            auto* column = new QVBoxLayout(parts->body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(12);
            const QString lang =
                environment.cashier ? environment.cashier->state().langCode : QStringLiteral("en");
            parts->notice = new DiscountPolicyNotice(environment.policy, lang, parts->body);
            column->addWidget(parts->notice);
            parts->tabs = new QTabBar(parts->body);
            parts->tabs->setObjectName(QStringLiteral("cashier-benefits-tabs"));
            parts->tabs->setExpanding(true);
            parts->tabs->setDrawBase(true);
            column->addWidget(parts->tabs);
            // Starts as an empty container; its banner is added the first time a rebuild finds the
            // price locked.
            parts->strip = new QWidget(parts->body);
            parts->strip->setObjectName(QStringLiteral("cashier-benefits-price-locked"));
            column->addWidget(parts->strip);
            parts->host = new QWidget(parts->body);
            parts->hostLayout = new QVBoxLayout(parts->host);
            parts->hostLayout->setContentsMargins(0, 0, 0, 0);
            // The stretch of 1 gives spare height to the panel host rather than to the notice,
            // tabs or strip.
            column->addWidget(parts->host, 1);
            return parts->body;
          }(),
          {},
          PosStyledDialogOptions{
              .subtitle =
                  environment.cashier ? ticketSubtitle(environment.cashier->state()) : QString(),
              .headerColor = QColor::fromRgba(CashierSkinTheme::of(parent).primary),
              .maxWidth = 900,
              .maxHeight = std::min(
                  640, (parent && parent->window() ? parent->window()->height() : 676) - 36)}),
      environment_(std::move(environment)),
      parts_(parts) {
  setObjectName(QStringLiteral("cashier-benefits-dialog"));
  setDismissOnBarrierTap(true);
  connect(header(), &PosDialogHeader::closeRequested, this, &QDialog::reject);
  // The order of the three addTab calls defines the tab numbers that showTab and rebuild test: 0
  // item, 1 order, 2 promotion code. Keep them in step.
  parts_->tabs->addTab(benefitsTabIcon(QStringLiteral("menu_book")),
                       posAdhocText(this, QStringLiteral("Item"), QStringLiteral("Producto"),
                                    QStringLiteral("单品"), {.zhTW = QStringLiteral("單品")}));
  parts_->tabs->addTab(benefitsTabIcon(QStringLiteral("receipt_long")),
                       posAdhocText(this, QStringLiteral("Order"), QStringLiteral("Pedido"),
                                    QStringLiteral("整单"), {.zhTW = QStringLiteral("整單")}));
  parts_->tabs->addTab(
      benefitsTabIcon(QStringLiteral("confirmation_number")),
      posAdhocText(this, QStringLiteral("Promo code"), QStringLiteral("Código promocional"),
                   QStringLiteral("优惠码"), {.zhTW = QStringLiteral("優惠碼")}));
  parts_->strip->setLayout(new QVBoxLayout);
  parts_->strip->layout()->setContentsMargins(0, 0, 0, 0);
  snacks_ = new PosSnackBarMessenger(this);
  // showTab stores the new index before it moves the tab bar, so the signal it causes arrives with
  // an equal index and stops here. Without the test, the panel would be built twice for one
  // switch.
  connect(parts_->tabs, &QTabBar::currentChanged, this, [this](int index) {
    if (index != tab_) showTab(index);
  });
  if (environment_.cashier)
    connect(environment_.cashier, &CashierController::changed, this,
            &CashierBenefitsDialog::rebuild);
  if (environment_.cashier && environment_.cashier->session())
    connect(environment_.cashier->session(), &PosSessionController::changed, this,
            &CashierBenefitsDialog::rebuild);
  if (environment_.policy)
    connect(environment_.policy, &CashierDiscountPolicyController::changed, this,
            &CashierBenefitsDialog::rebuild);
  // The first call creates the item panel, since tab_ starts at 0; the snack bar and the tabs must
  // exist by now.
  rebuild();
}

// Defined here because unique_ptr needs the complete Parts type to delete it, and the header only
// declares that type.
CashierBenefitsDialog::~CashierBenefitsDialog() = default;

QString CashierBenefitsDialog::snackText() const { return snacks_->currentText(); }

// Earlier messages are cleared first, so the newest one does not wait behind them.
void CashierBenefitsDialog::showMessage(const QString& text) {
  snacks_->clear();
  snacks_->showMessage(PosSnackBarMessage::plain(text));
}

// Out-of-range numbers are clamped: -1 shows tab 0 and 5 shows tab 2. Asking for the tab already
// shown also replaces its panel.
void CashierBenefitsDialog::showTab(int index) {
  tab_ = std::clamp(index, 0, 2);
  if (parts_->tabs->currentIndex() != tab_) parts_->tabs->setCurrentIndex(tab_);
  // A left tab's panel is gone: the tab shown again starts afresh from the ticket.
  delete panel_.data();
  // The panel must be gone before the rebuild, which would otherwise try to reuse it. Deletion is
  // immediate rather than deferred, and deleting a null pointer does nothing.
  panel_ = nullptr;
  rebuild();
}

// The returned function can outlive the dialog, so it holds a guarded pointer and copies of the
// approval environment and language. Once the dialog is destroyed, a request answers with no
// approval instead of using a dead parent.
std::function<QCoro::Task<std::optional<QString>>(CashierBenefitApprovalRequest)>
CashierBenefitsDialog::approver() {
  QPointer<CashierBenefitsDialog> self(this);
  const ManagerApprovalEnvironment approval = environment_.approval;
  const QString lang = environment_.cashier ? environment_.cashier->state().langCode : QString();
  return [self, approval, lang](CashierBenefitApprovalRequest request) {
    if (!self) return noApproval();
    return requestCashierBenefitApproval(self.data(), approval, std::move(request), lang);
  };
}

// Does nothing without a cashier and a session. It can run many times per tab: a panel of the
// right type is kept and given new inputs, and a new one is created only when none fits.
void CashierBenefitsDialog::rebuild() {
  CashierController* cashier = environment_.cashier;
  if (!cashier || !cashier->session()) return;
  // The shared pointer keeps this state object alive for the panel, even if the controller moves
  // on to another one.
  const std::shared_ptr<const CashierState> state = cashier->stateObject();
  flags_ = CashierBenefitsFlags::of(cashier->session()->state(), *state);
  const QString lang = state->langCode;
  parts_->notice->setLangCode(lang);

  // The strip follows the ticket's own price lock (none in append mode).
  const bool strip = state->loadedOrderPriceLocked();
  // The banner is created once and afterwards only hidden or shown; stripText doubles as the sign
  // that it exists.
  if (strip && !parts_->stripText) {
    QWidget* banner = benefitsBanner(
        QStringLiteral("lock"), posApiErrorText(lang, QStringLiteral("ORDER_PRICE_LOCKED"), {}),
        BenefitsTone::amber, QStringLiteral("cashier-benefits-price-locked-text-box"),
        parts_->strip);
    parts_->strip->layout()->addWidget(banner);
    parts_->stripText = banner->findChild<QLabel*>();
  }
  // Set on each rebuild so that a language change also reaches a banner built earlier.
  if (parts_->stripText)
    parts_->stripText->setText(posApiErrorText(lang, QStringLiteral("ORDER_PRICE_LOCKED"), {}));
  parts_->strip->setVisible(strip);

  const bool loaded = flags_.loadedOrder;
  // The closures below may be called after this rebuild has returned, so they hold a guarded
  // pointer to the controller instead of a raw one.
  const QPointer<CashierController> engine(cashier);
  // Looks the price state up at the moment of the action, not at the rebuild. It can yield null,
  // so each caller tests the result before using it.
  const auto prices = [engine]() -> CashierLoadedOrderPriceState* {
    return engine ? cashierLoadedOrderPrices(*engine) : nullptr;
  };
  const auto approve = approver();
  const std::optional<CashierDiscountPolicy> policy =
      environment_.policy ? environment_.policy->state().policy : std::nullopt;

  if (tab_ == 0) {
    CashierBenefitsItemPanelInputs inputs;
    inputs.state = state;
    // Enabling needs both the permission and a changeable price. The permission and lock flags are
    // passed separately too, which lets the panel tell the cases apart.
    inputs.giftEnabled = flags_.hasGiftPermission && flags_.priceMayChange;
    inputs.discountEnabled = flags_.hasDiscountPermission && flags_.priceMayChange;
    inputs.hasGiftPermission = flags_.hasGiftPermission;
    inputs.hasDiscountPermission = flags_.hasDiscountPermission;
    inputs.priceLocked = flags_.priceLocked;
    inputs.policy = policy;
    inputs.confirm = environment_.confirm;
    QPointer<CashierBenefitsDialog> self(this);
    inputs.showMessage = [self](const QString& text) {
      if (self) self->showMessage(text);
    };
    // The loaded flag is fixed at rebuild time, and a ticket change replaces the closure. A loaded
    // order gets the approver and answers asynchronously; a draft is changed at once and its
    // result wrapped. A missing price state answers false.
    inputs.applyGift = [engine, prices, loaded, approve](QString reason, QString code) {
      if (loaded) {
        CashierLoadedOrderPriceState* p = prices();
        return p ? p->applyLoadedOrderItemGift(reason, code, approve) : benefitsAnswer(false);
      }
      return benefitsAnswer(
          CashierBenefitOperations(engine.data()).applySelectedLineGift(reason, code));
    };
    // Clearing takes no approver on either path. The draft change is complete before the task is
    // returned.
    inputs.clearGift = [engine, prices, loaded]() {
      if (loaded) {
        CashierLoadedOrderPriceState* p = prices();
        return p ? p->clearLoadedOrderItemGift() : benefitsNothingToRun();
      }
      CashierBenefitOperations(engine.data()).clearSelectedLineGift();
      return benefitsNothingToRun();
    };
    inputs.applyDiscount = [engine, prices, loaded, approve](qint64 amount, QString reason) {
      if (loaded) {
        CashierLoadedOrderPriceState* p = prices();
        return p ? p->applyLoadedOrderItemDiscount(amount, reason, approve)
                 : benefitsNothingToRun();
      }
      // Drops an earlier submit error before the draft changes, so it is not mistaken for the
      // outcome of this discount.
      if (engine) engine->clearSubmitError();
      CashierBenefitOperations(engine.data()).applySelectedLineDiscount(amount, reason);
      return benefitsNothingToRun();
    };
    inputs.clearDiscount = [engine, prices, loaded]() {
      if (loaded) {
        CashierLoadedOrderPriceState* p = prices();
        return p ? p->clearLoadedOrderItemDiscount() : benefitsNothingToRun();
      }
      if (engine) engine->clearSubmitError();
      CashierBenefitOperations(engine.data()).clearSelectedLineDiscount();
      return benefitsNothingToRun();
    };
    // The cast gives null both for no panel and for another type, so either case leads to a new
    // panel.
    if (auto* item = qobject_cast<CashierBenefitsItemPanel*>(panel_.data()))
      item->setInputs(std::move(inputs));
    else
      panel_ = new CashierBenefitsItemPanel(std::move(inputs), parts_->host);
  } else if (tab_ == 1) {
    CashierBenefitsOrderPanelInputs inputs;
    inputs.state = state;
    inputs.enabled = flags_.hasDiscountPermission && flags_.priceMayChange;
    inputs.hasDiscountPermission = flags_.hasDiscountPermission;
    inputs.priceLocked = flags_.priceLocked;
    // Same split as for a line discount, but on the whole order: the type and rate travel with the
    // amount, and only the loaded-order path receives the approver.
    inputs.apply = [engine, prices, loaded, approve](qint64 amount, QString type, qint64 rate,
                                                     QString reason) {
      if (loaded) {
        CashierLoadedOrderPriceState* p = prices();
        return p ? p->applyLoadedOrderDiscount(amount, type, int(rate), reason, approve)
                 : benefitsNothingToRun();
      }
      if (engine) engine->clearSubmitError();
      CashierBenefitOperations(engine.data()).applyBillAdjustment(amount, type, rate, reason);
      return benefitsNothingToRun();
    };
    inputs.clear = [engine, prices, loaded]() {
      if (loaded) {
        CashierLoadedOrderPriceState* p = prices();
        return p ? p->clearLoadedOrderDiscount() : benefitsNothingToRun();
      }
      if (engine) engine->clearSubmitError();
      CashierBenefitOperations(engine.data()).clearBillAdjustment();
      return benefitsNothingToRun();
    };
    if (auto* order = qobject_cast<CashierBenefitsOrderPanel*>(panel_.data()))
      order->setInputs(std::move(inputs));
    else
      panel_ = new CashierBenefitsOrderPanel(std::move(inputs), parts_->host);
  } else {
    // Promotion codes have no loaded-order branch: both closures go through the same operations
    // for every kind of ticket, and no approver is involved.
    CashierBenefitsPromotionPanelInputs inputs;
    inputs.state = state;
    inputs.enabled = flags_.hasPromotionPermission && flags_.priceMayChange;
    inputs.hasPromotionPermission = flags_.hasPromotionPermission;
    inputs.priceLocked = flags_.priceLocked;
    inputs.validate = [engine](QString code) {
      return CashierBenefitOperations(engine.data()).validateAndApplyPromotionCode(code);
    };
    inputs.clear = [engine]() {
      CashierBenefitOperations(engine.data()).clearPromotionCode();
      return benefitsNothingToRun();
    };
    if (auto* promotion = qobject_cast<CashierBenefitsPromotionPanel*>(panel_.data()))
      promotion->setInputs(std::move(inputs));
    else
      panel_ = new CashierBenefitsPromotionPanel(std::move(inputs), parts_->host);
  }
  placePanel();
}

// Adds the panel only if the layout does not hold it yet, so repeated rebuilds do not insert it
// twice. The explicit show is needed because a child created under an already visible parent stays
// hidden. The card is refitted each time, as the strip or the panel's content may have changed
// height.
void CashierBenefitsDialog::placePanel() {
  if (panel_ && parts_->hostLayout->indexOf(panel_) < 0) {
    parts_->hostLayout->addWidget(panel_);
    panel_->show();
  }
  refitCard(parts_->body);
}

// Completes at once without a context or a cashier. Otherwise the caller resumes after the dialog
// has finished.
QCoro::Task<> showCashierBenefitsDialog(QWidget* context,
                                        CashierBenefitsDialogEnvironment environment) {
  if (!context || !environment.cashier) co_return;
  // Guarded because the parent may destroy the dialog during the wait; it is tested again before
  // deleteLater.
  QPointer<CashierBenefitsDialog> dialog =
      new CashierBenefitsDialog(context, std::move(environment));
  dialog->open();
  // open() returns immediately, so the wait is on the finished signal. The limit is 24 * 365 =
  // 8760 hours, a year, which in practice means waiting until it closes.
  co_await posSignalOrTimeout(dialog.data(), &QDialog::finished, std::chrono::hours(24 * 365));
  if (dialog) dialog->deleteLater();
}

// The command keeps its own copy of the environment and passes a fresh copy to each dialog. Its
// controller pointers are guarded, so if the cashier is destroyed later, the command simply
// completes without showing anything.
void installCashierBenefitsDialog(CashierTicketCommands& commands,
                                  CashierBenefitsDialogEnvironment environment) {
  commands.benefitsDialog = [environment](QWidget* screen) {
    return showCashierBenefitsDialog(screen, environment);
  };
}

}  // namespace pos

#include "moc_cashier_benefits_dialog.cpp"
