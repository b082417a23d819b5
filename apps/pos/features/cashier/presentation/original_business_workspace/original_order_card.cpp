/*
 * Draws one local order as a panel of text lines and buttons, and runs the flows behind those
 * buttons. build() lays out information, refunds and actions in a fresh body and records the
 * changeable widgets in controls_ with their predicates; render() then asks the predicates what to
 * show and enable. New flags only repeat render(), while a new order view goes through update(),
 * which drops the body and builds again. A press goes through start(), which counts the running
 * flow and absorbs its failure. Many predicates ask the controller, with the card's generation,
 * whether this view may still be acted on.
 */
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card.h"

#include <QLabel>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"

namespace pos {

namespace {

// One sentence in four languages. The English text doubles as the lookup key, so rewording it here
// also means rewording whatever passes it in.
struct CardText {
  const char16_t* en;
  const char16_t* es;
  const char16_t* zhCN;
  const char16_t* zhTW;
};

// The card's own texts in English, Spanish, Simplified and Traditional Chinese.
constexpr CardText kCardTexts[] = {
    {u"Amount paid in advance", u"Importe anticipado", u"已预付金额", u"已預付金額"},
    {u"Settle advances after consumption. Refunds use each original payment amount.",
     u"Liquida los anticipos al terminar el consumo. Las devoluciones usan cada pago original.",
     u"消费完成后结清预付款；退款按原付款金额处理。",
     u"消費完成後結清預付款；退款按原付款金額處理。"},
    {u"Advances have been applied to the actual consumption. See this order for its sync status.",
     u"Los anticipos se han aplicado al consumo real. Consulta el estado de sincronización del "
     u"pedido.",
     u"预付款已应用于实际消费；同步状态以本订单显示为准。",
     u"預付款已應用於實際消費；同步狀態以本訂單顯示為準。"},
    {u"Full invoice replacement", u"Factura completa en sustitución", u"完整发票换票",
     u"完整發票換票"},
    {u"Full invoice replacement sync", u"Sincronización de la factura de sustitución",
     u"完整换票同步", u"完整換票同步"},
    {u"Fiscal tickets and paper status", u"Facturas y estado de impresión", u"财政票据与打印结果",
     u"財政票據與列印結果"},
    {u"Refund this cash advance", u"Devolver este anticipo en efectivo", u"退回这笔现金预付款",
     u"退回這筆現金預付款"},
    {u"Collect cash in advance", u"Cobrar anticipo en efectivo", u"收取现金预付款",
     u"收取現金預付款"},
    {u"Settle the advance", u"Liquidar el anticipo", u"结清预付款", u"結清預付款"},
    {u"Apply the net advance to the completed consumption. No additional payment is needed.",
     u"Aplica el anticipo neto al consumo completado. No se requiere otro pago.",
     u"将净预付款应用于已完成的消费，无需再次收款。",
     u"將淨預付款應用於已完成的消費，無需再次收款。"},
    // A reduction that can no longer go on.
    {u"This order needs review: its reduction can no longer be completed here.",
     u"Este pedido requiere revisión: su reducción ya no puede completarse aquí.",
     u"此订单需要复核：其减项已无法在此完成。", u"此訂單需要複核：其減項已無法在此完成。"},
    {u"Set the stranded reduction aside", u"Descartar la reducción bloqueada", u"作废受阻的减项",
     u"作廢受阻的減項"},
    {u"A manager sets this order's stranded reduction aside.",
     u"Un responsable descarta la reducción bloqueada de este pedido.",
     u"由经理作废此订单受阻的减项。", u"由經理作廢此訂單受阻的減項。"},
};

// These constants are keys into kCardTexts and must equal its English column letter for letter. A
// mismatch raises no error: the lookup hands back the English sentence, which then shows in the
// other languages too.
constexpr const char* kAdvancePaid = "Amount paid in advance";
constexpr const char* kAdvanceOpen =
    "Settle advances after consumption. Refunds use each original payment amount.";
constexpr const char* kAdvanceApplied =
    "Advances have been applied to the actual consumption. See this order for its sync status.";
constexpr const char* kReplacementIssue = "Full invoice replacement";
constexpr const char* kReplacementSync = "Full invoice replacement sync";
constexpr const char* kFiscalPrint = "Fiscal tickets and paper status";
constexpr const char* kAdvanceRefund = "Refund this cash advance";
constexpr const char* kCashAdvance = "Collect cash in advance";
constexpr const char* kSettleAdvance = kOriginalCardSettleAdvance;
constexpr const char* kNeedsReview =
    "This order needs review: its reduction can no longer be completed here.";
constexpr const char* kAbandon = "Set the stranded reduction aside";

}  // namespace

// Wraps a flow so that it can run detached. The arguments are taken by value because the coroutine
// may outlive the call that started it and keeps its own copies across the suspension.
QCoro::Task<> originalFlowCaught(QCoro::Task<> flow, QPointer<QObject> owner,
                                 std::function<void()> done) {
  // A flow's reads and quotes fail their tasks by design: the flow stops there, silently, and
  // the controller shows its own failures in its state.
  try {
    co_await flow;
  } catch (...) {
  }
  // The owner may have been destroyed while the flow was suspended, for instance when its order
  // left the page. `done` touches the owner's members, so it runs only while the guarded pointer
  // is still set; it runs after a failed flow as well as after a finished one.
  if (owner) done();
}

// Searches the table for an exact match of the English sentence and picks the translation by
// language code. A sentence that is not in the table comes back unchanged.
QString originalOrderCardText(const QString& langCode, const QString& english) {
  for (const CardText& t : kCardTexts) {
    if (english != QStringView(t.en)) continue;
    return posAdhocTextForLang(langCode, QString::fromUtf16(t.en), QString::fromUtf16(t.es),
                               QString::fromUtf16(t.zhCN),
                               PosAdhocTexts{.zhTW = QString::fromUtf16(t.zhTW)});
  }
  return english;
}

// The order's state reduced to what the card decides by. `paid` and `prepaid` exclude each other,
// whereas `cancelled`, `ready` and `pickedUp` are read independently, so the code that shows them
// has to choose which one wins.
struct OriginalOrderCard::Facts {
  bool paid = false;
  bool prepaid = false;
  bool ready = false;
  bool pickedUp = false;
  bool cancelled = false;
  bool hasRevision = false;
  bool hasContent = false;
  qint64 advancesMinor = 0;
};

// The body is built before the stranding is read: a QCoro task runs in the caller up to its first
// suspension, so the flow may already meet the card's widgets. The read is started only when
// reductionHolds() says so.
OriginalOrderCard::OriginalOrderCard(OriginalOrderCardInputs inputs, QWidget* parent)
    : QFrame(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("original-order-card-") + inputs_.view.orderNo());
  setFrameShape(QFrame::StyledPanel);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(12, 10, 12, 10);
  build();
  if (reductionHolds()) start([this] { return readStranding(); });
}

OriginalOrderCard::~OriginalOrderCard() = default;

// Derives the facts from the view alone. A payment record makes the order paid; without one, any
// positive paid amount makes it prepaid, so 1000 paid with no payment record is prepaid, and the
// same 1000 with a record is paid.
OriginalOrderCard::Facts OriginalOrderCard::facts() const {
  const OriginalBusinessOrderViewFields& f = inputs_.view.fields();
  Facts out;
  out.paid = f.payment.has_value();
  out.prepaid = !out.paid && f.paidMinor > 0;
  out.ready = f.readyOperationKey.has_value();
  out.pickedUp = f.completeOperationKey.has_value();
  out.cancelled = inputs_.view.cancelled();
  out.hasRevision = f.revision.has_value();
  out.hasContent = f.revision.has_value() && f.contentSha256.has_value();
  // Adds up what was taken in advance, without tips and without subtracting refunds: advances of
  // 1000 and 500 with 300 refunded still give 1500. The refunded part is shown on each advance's
  // own line.
  for (const OriginalBusinessCashPrepaymentView& advance : f.cashPrepayments)
    out.advancesMinor += advance.amountMinor;
  return out;
}

// Takes a key of the shared business texts, such as "unpaid", while own() takes a whole English
// sentence from this card's table. A key passed to own() by mistake would appear on the card as it
// is.
QString OriginalOrderCard::text(const char* key) const {
  return originalBusinessText(inputs_.language, QString::fromLatin1(key));
}

QString OriginalOrderCard::own(const char* english) const {
  return originalOrderCardText(inputs_.language, QString::fromUtf8(english));
}

// Amounts are integers in minor units and are always formatted as euros, so 1250 stands for 12.50.
QString OriginalOrderCard::money(qint64 minor) const {
  return formatMoneyMinor(minor, QStringLiteral("EUR"));
}

// True only while the controller exists and still regards the generation this card was built from
// as current. Code that resumes after a wait can ask it again, since both may have changed
// meanwhile.
bool OriginalOrderCard::current() const {
  return controller() && controller()->isRevisionCurrent(inputs_.generation);
}

// Labels are created as children of body_, so body_ must exist before this is called; they then go
// away together with the body on the next update().
QLabel* OriginalOrderCard::line(const QString& text, const QString& name) {
  QLabel* label = posPlainLabel(text, "", body_);
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// Creates the button, wires its press to start() and records its two predicates. Nothing is shown
// or hidden here: the predicates are first asked by the render() at the end of build(), and again
// on each later render(), so they should read live state unless a value is fixed for the life of
// the body.
CashierDialogButton* OriginalOrderCard::button(const QString& label, const QString& key, Look look,
                                               std::function<bool()> shown,
                                               std::function<bool()> enabled,
                                               std::function<QCoro::Task<>()> press) {
  CashierDialogButton::Look face = CashierDialogButton::Look::filled;
  if (look == Look::text) face = CashierDialogButton::Look::text;
  if (look == Look::outlined || look == Look::tonal) face = CashierDialogButton::Look::outlined;
  auto* b = new CashierDialogButton(face, label, body_);
  b->setObjectName(key);
  if (look == Look::tonal) {
    // A tonal button: the accent's ink on a tinted outline.
    b->setAccent(QColor(0xFF0B6E69));
    b->setBorder(QColor(0xFF8CC7C3));
  }
  // `press` is copied into the connection, and the card is the connection's context, so Qt drops
  // the connection when the card is destroyed.
  connect(b, &QAbstractButton::clicked, this, [this, press] { start(press); });
  controls_.push_back(Control{b, std::move(shown), std::move(enabled)});
  return b;
}

// Runs a flow without waiting for it. The function object is gone once this returns, so it must be
// a plain lambda that returns another coroutine's task, as the callers here do; a lambda that is
// itself a coroutine would lose its captures at the first suspension.
void OriginalOrderCard::start(std::function<QCoro::Task<>()> flow) {
  // Counted before the call because a flow that never suspends finishes inside the next statement,
  // and its decrement has to find the increment already made.
  ++running_;
  cashierStartDetached(originalFlowCaught(flow(), QPointer<QObject>(this), [this] { --running_; }));
}

// Expects controls_ to hold nothing from an earlier body; update() clears it first. body_ is set
// before the three parts because line() and button() parent their widgets to it, and render()
// comes last because it needs the complete list of controls.
void OriginalOrderCard::build() {
  ++builds_;
  body_ = new QWidget(this);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  buildInformation(column);
  buildRefunds(column);
  buildActions(column);
  layout_->addWidget(body_);
  render();
}

void OriginalOrderCard::buildInformation(QVBoxLayout* column) {
  const OriginalBusinessOrderViewFields& f = inputs_.view.fields();
  // The facts are copied into the predicates below and stay right for as long as the body lives:
  // setFlags() changes the flags only, and a new view arrives through update(), which builds new
  // predicates.
  const Facts k = facts();
  const QString no = inputs_.view.orderNo();
  QLabel* number = line(no, QStringLiteral("original-order-no-") + no);
  number->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = number->font();
  bold.setBold(true);
  number->setFont(bold);
  column->addWidget(number);

  QString amount = money(f.totalMinor);
  // A prepaid order gets no paid or unpaid word after its total, since neither would describe it;
  // its advances follow on a separate line. For the others a cancellation outranks the payment, so
  // a cancelled order that was paid reads as cancelled.
  if (!k.prepaid) {
    const char* state = k.cancelled ? "cancelled" : (k.paid ? "paid" : "unpaid");
    amount += QStringLiteral(" · ") + text(state);
  }
  column->addWidget(line(amount, QStringLiteral("original-order-amount-") + no));
  if (k.prepaid) {
    column->addWidget(line(own(kAdvancePaid) + QStringLiteral(" · ") + money(k.advancesMinor),
                           QStringLiteral("original-advance-paid-") + no));
    // A prepaid order has no payment record even after its advances were applied, so only the
    // view's status tells the two notes apart.
    const bool settled = inputs_.view.status() == QLatin1String("paid");
    column->addWidget(line(own(settled ? kAdvanceApplied : kAdvanceOpen),
                           QStringLiteral("original-advance-note-") + no));
  }
  // The furthest step wins: cancelled, then picked up, then ready, else waiting. An order that is
  // both ready and picked up therefore reads as completed.
  const char* fulfilment = k.cancelled
                               ? "cancelled"
                               : (k.pickedUp ? "completed" : (k.ready ? "ready_state" : "waiting"));
  column->addWidget(line(text(fulfilment), QStringLiteral("original-order-state-") + no));
  column->addWidget(line(text(f.syncPending ? "pending" : "synced"),
                         QStringLiteral("original-order-sync-") + no));
  for (const OriginalOrderMutationLineView& l : f.mutationLines) {
    // A line with nothing active left, for example two ordered and both voided, gets no row.
    if (l.activeQuantity() <= 0) continue;
    column->addWidget(line(l.label() + QStringLiteral(" · ") + QString::number(l.activeQuantity()),
                           QStringLiteral("original-order-line-") + l.lineKey()));
  }
  if (k.paid || k.prepaid)
    column->addWidget(line(text("receipt"), QStringLiteral("original-order-receipt-") + no));

  auto* documents = new QWidget(body_);
  auto* row = new CashierFlowLayout(8, 6, documents);
  const OriginalOrderCardOpeners& open = inputs_.openers;
  // Reads the flags through the card when asked, not when built, so a later setFlags() takes
  // effect without a rebuild.
  const auto notBlocked = [this] { return !inputs_.flags.blocked; };
  // Without its opener a document button is not created at all, whereas a button whose predicate
  // fails exists and is merely hidden until a later render().
  if (open.replacementIssue) {
    row->addWidget(button(
        own(kReplacementIssue), QStringLiteral("original-replacement-issue-") + no, Look::text,
        [this, k] {
          return k.paid && controller() &&
                 controller()->isInvoiceReplacementIssuanceContextCurrent(inputs_.view,
                                                                          inputs_.generation);
        },
        notBlocked,
        [this] {
          return inputs_.openers.replacementIssue(window(), controller(), inputs_.language,
                                                  inputs_.view, inputs_.generation);
        }));
  }
  if (open.replacementSync) {
    row->addWidget(button(
        own(kReplacementSync), QStringLiteral("original-replacement-sync-") + no, Look::text,
        [this, k] {
          return k.paid && controller() &&
                 controller()->isInvoiceReplacementContextCurrent(inputs_.view, inputs_.generation);
        },
        notBlocked,
        [this] {
          return inputs_.openers.replacementSync(window(), controller(), inputs_.language,
                                                 inputs_.view, inputs_.generation);
        }));
  }
  // Offered for paid and prepaid orders alike. Its enabling rests on the controller's check and
  // does not look at the `blocked` flag, unlike the replacement buttons above.
  row->addWidget(button(
      own(kFiscalPrint), QStringLiteral("original-fiscal-print-") + no, Look::text,
      [k] { return k.paid || k.prepaid; },
      [this] {
        return controller() &&
               controller()->isFiscalPrintContextCurrent(inputs_.view, inputs_.generation);
      },
      [this] { return fiscalPrintFlow(); }));
  column->addWidget(documents);

  // The payment may be read only under `paid`, which is true exactly when the record exists. Meal
  // and tip are kept apart: 2500 paid with 700 refunded leaves 1800 for the meal, whatever
  // happened to the tip.
  if (k.paid) {
    column->addWidget(line(text("refund_remaining") + QStringLiteral(" · ") +
                               money(f.payment->amountMinor - f.refundedMinor),
                           QStringLiteral("original-refund-remaining-") + no));
    column->addWidget(line(text("refund_tip_remaining") + QStringLiteral(" · ") +
                               money(f.payment->tipMinor - f.refundedTipMinor),
                           QStringLiteral("original-refund-tip-remaining-") + no));
  }
}

// Lists the refunds already made, for paid and prepaid orders; with none there is no heading line
// either. The total comes first, then three lines for each refund and, where an opener exists, a
// button to its cash delivery.
void OriginalOrderCard::buildRefunds(QVBoxLayout* column) {
  const OriginalBusinessOrderViewFields& f = inputs_.view.fields();
  const Facts k = facts();
  if ((!k.paid && !k.prepaid) || f.refunds.isEmpty()) return;
  const QString no = inputs_.view.orderNo();
  column->addWidget(line(text("refunded") + QStringLiteral(" · ") + money(f.refundedMinor) +
                             QStringLiteral(" · ") + text("refunded_tip") + u' ' +
                             money(f.refundedTipMinor),
                         QStringLiteral("original-refunded-") + no));
  for (const OriginalBusinessRefundView& refund : f.refunds) {
    const QString& key = refund.refundOperationKey;
    column->addWidget(line(refund.refundNo + QStringLiteral(" · ") + text("refund_shift") + u' ' +
                               refund.shiftNo + QStringLiteral(" · ") +
                               text(refund.syncPending ? "pending" : "synced"),
                           QStringLiteral("original-refund-") + key));
    column->addWidget(line(text("refund_meal") + QStringLiteral(" · ") +
                               money(refund.mealAmountMinor) + QStringLiteral(" · ") +
                               text("refund_tip") + u' ' + money(refund.tipAmountMinor),
                           QStringLiteral("original-refund-amounts-") + key));
    // A refund without an action is a legacy one.
    const char* history = "delivery_legacy";
    // Only a confirmed delivery changes the button's wording from opening to reading. The other
    // states, and a refund without an action, keep the opening text.
    bool confirmed = false;
    if (refund.cashDeliveryAction) {
      const OriginalCashDeliveryState state = refund.cashDeliveryAction->state();
      if (state == OriginalCashDeliveryState::notStarted) history = "delivery_not_started";
      if (state == OriginalCashDeliveryState::unknown) history = "delivery_unknown";
      if (state == OriginalCashDeliveryState::confirmed) history = "delivery_confirmed";
      confirmed = state == OriginalCashDeliveryState::confirmed;
    }
    column->addWidget(line(text(history), QStringLiteral("original-cash-delivery-history-") + key));
    if (!inputs_.openers.cashDelivery) continue;
    // Key and refund are captured by value, because the loop's references point into the view's
    // list, which update() replaces while the old button may still exist.
    CashierDialogButton* open = button(
        text(confirmed ? "delivery_read" : "delivery_open"),
        QStringLiteral("original-cash-delivery-") + key, Look::text, [] { return true; },
        [this, key] {
          return controller() &&
                 controller()->isCashDeliveryContextCurrent(key, inputs_.generation, false);
        },
        [this, refund] {
          return inputs_.openers.cashDelivery(window(), controller(), inputs_.language,
                                              inputs_.view.orderNo(), refund, inputs_.generation);
        });
    column->addWidget(open, 0, Qt::AlignLeft);
  }
}

// Builds the block for one advance. Its widgets start as children of body_ and move under `box`
// when added to its layout. Each advance has its own refund button, since money goes back against
// the payment it came from.
QWidget* OriginalOrderCard::buildAdvance(const OriginalBusinessCashPrepaymentView& advance) {
  auto* box = new QWidget(body_);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  const QString& no = advance.paymentNo;
  column->addWidget(line(no + QStringLiteral(" · ") + money(advance.amountMinor) +
                             QStringLiteral(" · ") + advance.shiftNo,
                         QStringLiteral("original-advance-") + no));
  column->addWidget(line(text("refunded") + u' ' + money(advance.refundedMealMinor) +
                             QStringLiteral(" · ") + text("refunded_tip") + u' ' +
                             money(advance.refundedTipMinor),
                         QStringLiteral("original-advance-refunded-") + no));
  column->addWidget(button(
                        own(kAdvanceRefund), QStringLiteral("original-advance-refund-") + no,
                        Look::tonal, [] { return true; },
                        [this, advance] {
                          const OriginalOrderCardFlags& g = inputs_.flags;
                          // Meal and tip are pooled here: 2000 plus a tip of 200, less 1500 and
                          // 200 refunded, leaves 500 and the button stays enabled. At zero it is
                          // disabled but remains visible, as its shown predicate is constant.
                          const qint64 left = advance.amountMinor + advance.tipMinor -
                                              advance.refundedMealMinor - advance.refundedTipMinor;
                          return !g.blocked && !inputs_.view.deliveryPending() && g.refundAllowed &&
                                 g.activeShiftNo.has_value() && left >= 1;
                        },
                        [this, advance] { return advanceRefundFlow(advance); }),
                    0, Qt::AlignLeft);
  return box;
}

// Creates the action buttons for all stages of an order at once and lets the predicates pick those
// that fit. Roughly, unpaid orders can be changed, then made ready and picked up; advances are
// taken before pickup, and the remaining settlement follows it.
void OriginalOrderCard::buildActions(QVBoxLayout* column) {
  const OriginalBusinessOrderViewFields& f = inputs_.view.fields();
  const Facts k = facts();
  const QString no = inputs_.view.orderNo();
  auto* actions = new QWidget(body_);
  actions->setObjectName(QStringLiteral("original-order-actions-") + no);
  auto* row = new CashierFlowLayout(8, 8, actions);
  // A pointer to the member, not a copy: setFlags() and update() assign into the same object, so
  // the predicates holding `g` see the new flags.
  const OriginalOrderCardFlags* g = &inputs_.flags;
  // Discounts, gifts, added or voided items and cancelling are offered only before any money was
  // taken, and only for an order that has a revision. One advance is enough to hide them all; a
  // prepaid order is reduced through its own flow further down.
  const bool changeable = !k.paid && !k.prepaid && !k.cancelled && k.hasRevision;
  const auto mutationCurrent = [this] {
    return controller() && controller()->isMutationContextCurrent(inputs_.view, inputs_.generation);
  };
  // Discount and gift share this check; the argument tells the controller which of the two is
  // meant.
  const auto pricingCurrent = [this](bool gift) {
    return controller() &&
           controller()->isPricingContextCurrent(inputs_.view, inputs_.generation, gift);
  };
  row->addWidget(button(
      posT(inputs_.language, "cashier.discount"), QStringLiteral("original-discount-") + no,
      Look::outlined, [g, changeable] { return changeable && g->canDiscountOrder; },
      [g, pricingCurrent] { return !g->blocked && pricingCurrent(false); },
      [this] { return pricingFlow(false); }));
  row->addWidget(button(
      posT(inputs_.language, "cashier.gift"), QStringLiteral("original-gift-") + no, Look::outlined,
      [g, changeable] { return changeable && g->canGiftItem; },
      [g, pricingCurrent] { return !g->blocked && pricingCurrent(true); },
      [this] { return pricingFlow(true); }));
  row->addWidget(button(
      text("add_items"), QStringLiteral("original-add-items-") + no, Look::tonal,
      [changeable] { return changeable; },
      [g, mutationCurrent] {
        return !g->blocked && g->canAddItems && g->selectionNotEmpty && mutationCurrent();
      },
      [this] { return reasonFlow(false); }));
  row->addWidget(button(
      text("void_items"), QStringLiteral("original-void-items-") + no, Look::outlined,
      [changeable] { return changeable; },
      [g, mutationCurrent] { return !g->blocked && g->canVoidItems && mutationCurrent(); },
      [this] { return voidItemsFlow(); }));
  row->addWidget(button(
      text("cancel_unpaid"), QStringLiteral("original-cancel-unpaid-") + no, Look::outlined,
      [changeable] { return changeable; },
      [g, mutationCurrent] { return !g->blocked && g->canCancelUnpaid && mutationCurrent(); },
      [this] { return reasonFlow(true); }));
  // Asked on each render instead of being fixed at build, because the answer depends on the
  // controller's present state. It governs both the reduction button and the one that sets a
  // stranded reduction aside.
  const auto reductionOffered = [this] {
    return controller() && controller()->isPrepaidConsumptionAdjustmentContextCurrent(
                               inputs_.view, inputs_.generation);
  };
  // The stranding decides what is possible: with none the reduction can be pressed; with one
  // before the refund it is disabled and the button to set it aside appears; with one after the
  // refund it is disabled and only the review line explains why.
  row->addWidget(button(
      text("prepaid_reduce"), QStringLiteral("original-prepaid-reduction-") + no, Look::outlined,
      reductionOffered,
      [this, g] { return !g->blocked && stranding_ == OriginalPrepaidAdjustmentStranding::none; },
      [this] { return prepaidReductionFlow(); }));
  row->addWidget(button(
      own(kAbandon), QStringLiteral("original-prepaid-abandon-") + no, Look::outlined,
      [this, reductionOffered] {
        return stranding_ == OriginalPrepaidAdjustmentStranding::beforeRefund && reductionOffered();
      },
      [g] { return !g->blocked; }, [this] { return abandonFlow(); }));
  for (const OriginalBusinessCashPrepaymentView& advance : f.cashPrepayments)
    row->addWidget(buildAdvance(advance));
  // Shown while at least one minor unit of meal or tip is left. With the meal of 2500 fully
  // refunded and 150 of a 200 tip refunded, the remaining 50 keeps it visible. Pressing also needs
  // permission, an open shift and no pending delivery.
  row->addWidget(button(
      text("refund"), QStringLiteral("original-refund-") + no, Look::tonal,
      [this, k] {
        const OriginalBusinessOrderViewFields& v = inputs_.view.fields();
        return k.paid && (v.payment->amountMinor - v.refundedMinor >= 1 ||
                          v.payment->tipMinor - v.refundedTipMinor >= 1);
      },
      [this, g] {
        return !g->blocked && !inputs_.view.deliveryPending() && g->refundAllowed &&
               g->activeShiftNo.has_value();
      },
      [this] { return refundFlow(); }));
  row->addWidget(button(
      text("ready"), QStringLiteral("original-ready-") + no, Look::tonal,
      [k] { return !k.cancelled && !k.ready; }, [g] { return !g->blocked; },
      [this] { return readyFlow(); }));
  // Pickup requires the ready step first. For a prepaid order the controller must also agree,
  // while an order without advances needs only to be unblocked.
  row->addWidget(button(
      text("pickup"), QStringLiteral("original-pickup-") + no, Look::tonal,
      [k] { return !k.cancelled && k.ready && !k.pickedUp; },
      [this, g, k] {
        return !g->blocked &&
               (!k.prepaid || (controller() && controller()->canCompletePrepaidPickup(
                                                   inputs_.view, inputs_.generation)));
      },
      [this] { return pickupFlow(); }));
  // Several advances may be taken until the total is covered: with 1000 of 3000 paid the button
  // stays, and at 3000 it disappears. Pickup ends it too, after which one of the next two buttons
  // takes over.
  row->addWidget(button(
      own(kCashAdvance), QStringLiteral("original-cash-prepayment-") + no, Look::filled,
      [this, k] {
        const OriginalBusinessOrderViewFields& v = inputs_.view.fields();
        return !k.cancelled && !k.pickedUp && !k.paid && k.hasContent && v.paidMinor < v.totalMinor;
      },
      [this, g] {
        return !g->blocked && controller() &&
               controller()->isCashPrepaymentContextCurrent(inputs_.view, inputs_.generation);
      },
      [this] { return cashAdvanceFlow(); }));
  // After pickup, a prepaid order is settled here and one without advances is paid through the
  // cash button below. `prepaid` separates them, so the two are never shown together.
  row->addWidget(button(
      own(kSettleAdvance), QStringLiteral("original-final-prepayment-") + no, Look::filled,
      [this, k] {
        return !k.cancelled && k.pickedUp && k.prepaid &&
               inputs_.view.status() != QLatin1String("paid");
      },
      [this, g] {
        return !g->blocked && controller() &&
               controller()->isCashFinalPrepaymentContextCurrent(inputs_.view, inputs_.generation);
      },
      [this] { return finalSettlementFlow(); }));
  row->addWidget(button(
      text("cash"), QStringLiteral("original-cash-") + no, Look::filled,
      [k] { return !k.cancelled && k.pickedUp && !k.paid && !k.prepaid; },
      [g] { return !g->blocked; }, [this] { return cashFlow(); }));
  column->addWidget(actions);
  review_ = line(own(kNeedsReview), QStringLiteral("original-prepaid-review-") + no);
  // The label has no enabled predicate; render() checks for the empty function and then changes
  // only its visibility.
  controls_.push_back(
      Control{review_,
              [this] { return stranding_ == OriginalPrepaidAdjustmentStranding::afterRefund; },
              {}});
  column->addWidget(review_);
}

// Applies the predicates to the existing widgets and changes no text, so anything whose wording
// depends on the order needs update() instead.
void OriginalOrderCard::render() {
  for (const Control& c : controls_) {
    c.widget->setVisible(c.shown());
    if (c.enabled) c.widget->setEnabled(c.enabled());
  }
}

// The cheap path for a change of flags: the body, its widgets and any running flow stay as they
// are.
void OriginalOrderCard::setFlags(OriginalOrderCardFlags flags) {
  inputs_.flags = std::move(flags);
  render();
}

// For changes outside the inputs, such as the controller's answers or the stranding, which the
// predicates read afresh.
void OriginalOrderCard::refresh() { render(); }

// Replaces the whole body for a new view. The inputs come first because build() reads them. Flows
// already running are not stopped and still count in running_ until they end.
void OriginalOrderCard::update(OriginalOrderCardInputs inputs) {
  inputs_ = std::move(inputs);
  // The list holds plain pointers into the old body and predicates made from the old facts, so it
  // is emptied before that body is discarded; otherwise render() would reach deleted widgets.
  controls_.clear();
  review_ = nullptr;
  // The pressed button may be in the old body.
  cashierDiscardLater(body_);
  // A stranding found for the earlier view says nothing about the new one, so it is reset before
  // the build and read again afterwards.
  stranding_ = OriginalPrepaidAdjustmentStranding::none;
  build();
  if (reductionHolds()) start([this] { return readStranding(); });
}

}  // namespace pos

#include "moc_original_order_card.cpp"
