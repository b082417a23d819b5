/*
 * Builds a test page of buttons, each of which opens one cashier dialog over a fitting order and
 * then runs the act that the dialog's answer asks for. A button pairs an enabled check with a
 * flow: the check searches the controller's current snapshot, and the flow, a coroutine, repeats
 * that search when clicked. Flows that act on an order after a dialog note the controller's
 * revision first, so that the answer can be held against the state it was given for. A click goes
 * through start(), which counts the running flow, and render() derives button states and the
 * status text from that count, the last result and the controller's state. The page either works
 * on a controller handed to it or makes and owns one from a session scope.
 */
#include "tests/support/original_business/original_dialog_opener.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/presentation/cloud_fiscal_create_dialog.h"
#include "apps/pos/features/cashier/presentation/cloud_invoice_replacement_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_prepayment_refund_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_refund_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_fiscal_print_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_shift_amount_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/show_original_cash_delivery_dialog.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_quotes.h"
#include "apps/pos/features/cashier/presentation/original_order_mutation_dialog.h"
#include "apps/pos/features/cashier/presentation/original_order_pricing_dialog.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_session_port.h"
#include "apps/pos/features/fiscal/application/pos_cloud_fiscal_create_workflow.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_sources.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "tests/support/original_business/original_order_card_page.h"

namespace pos::test {

namespace {

using Controller = QPointer<OriginalBusinessController>;

// Payment is judged by the presence of a payment record, not by the amount paid. An order with
// paidMinor 500 and no record is not paid but prepaid.
bool isPaid(const OriginalBusinessOrderView& view) { return view.fields().payment.has_value(); }
// Paid and prepaid exclude each other: once a payment record exists, money taken earlier no longer
// makes the order prepaid.
bool isPrepaid(const OriginalBusinessOrderView& view) {
  return !isPaid(view) && view.fields().paidMinor > 0;
}
// The key of the completing operation doubles as the picked-up flag, whatever the order's status
// text says.
bool isPickedUp(const OriginalBusinessOrderView& view) {
  return view.fields().completeOperationKey.has_value();
}

// A flow's reads fail their tasks by design: it stops there and the controller's state says why.
QCoro::Task<> caught(QCoro::Task<std::optional<bool>> flow, QPointer<QObject> page,
                     std::function<void(std::optional<bool>)> done) {
  // Stays empty when the flow throws, so a failed flow reports the same as one that was called
  // off. render() tells them apart by the controller's failure state.
  std::optional<bool> acted;
  // An exception inside the flow is kept in its task and comes out at this co_await. Swallowing it
  // here lets the code below run, without which running_ would stay raised and the buttons
  // disabled.
  try {
    acted = co_await flow;
  } catch (...) {
  }
  // The callback works on the page's members, and the page can be closed while a flow waits on a
  // dialog, so the guarded pointer is tested first.
  if (page) done(acted);
}

// What both refund dialogs open over: the order, the open shift and the generation.
struct RefundStart {
  // A guarded pointer that turns null when the controller is destroyed, so the copies held by
  // dialogs can still be tested.
  Controller c;
  OriginalBusinessOrderView view;
  qint64 generation;
  QString shiftNo;

  // Gives the dialog a check it can repeat while open. The closure copies the members instead of
  // capturing this, so it stays valid after the RefundStart it came from is gone. It answers false
  // once the controller is gone or no longer accepts this order, shift and generation together.
  std::function<bool()> holds() const {
    return [c = c, view = view, shiftNo = shiftNo, generation = generation] {
      return c && c->isRefundContextCurrent(view, shiftNo, generation);
    };
  }
};

// Gathers the parts of a refund or gives nothing when one is missing, so both refund flows need a
// single test before opening their dialog.
std::optional<RefundStart> refundStart(Controller c,
                                       const std::optional<OriginalBusinessOrderView>& found,
                                       const std::optional<QString>& shiftNo, qint64 generation) {
  if (!c || !found || !shiftNo) return std::nullopt;
  return RefundStart{std::move(c), *found, generation, *shiftNo};
}

using KeptIntent = std::shared_ptr<std::optional<LocalCashFinalPrepaymentIntent>>;

// Runs when the final payment dialog asks for the intent to be saved. The parameters are taken by
// value because they must live in the coroutine's frame across the await. The result goes back to
// finalFlow through kept, which both share, while the dialog itself learns just true or false.
QCoro::Task<bool> prepareFinal(Controller c, OriginalBusinessOrderView view,
                               OriginalCashFinalPrepaymentQuote quote, qint64 generation,
                               OriginalCashRecipient recipient, KeptIntent kept) {
  if (!c) co_return false;
  // Converts the dialog's recipient to the type the controller takes; if none was given, an empty
  // optional is passed on.
  std::optional<FiscalCashInvoiceRecipient> given;
  if (recipient) given = *recipient;
  auto preparing = c->prepareCashFinalPrepaymentIntent(view, quote, generation, given);
  std::optional<LocalCashFinalPrepaymentIntent> intent = co_await preparing;
  // A failed preparation leaves the earlier value alone. If an intent was already kept, the answer
  // is therefore true even when this attempt brought none, and finalFlow goes on with the earlier
  // one.
  if (intent) *kept = std::move(intent);
  co_return kept->has_value();
}

// The dialog answers with a QList while the controller's voidItems is given a std::vector, so the
// selections are copied over in the same order.
std::vector<OriginalOrderVoidSelection> voidSelections(
    const QList<OriginalOrderVoidSelection>& list) {
  return std::vector<OriginalOrderVoidSelection>(list.begin(), list.end());
}

// Keeps two spellings of a pricing mode: name is handed to the dialog's chooseMode, label goes
// into the button's object name and caption.
struct Mode {
  const char* name;
  const char* label;
};

// Read by both build() and buttonNames(), so a mode added here gets its button and its listed name
// together. The spellings differ in the last row: item_fixed selects the mode, while the button is
// called test-opener-pricing-item-fixed.
constexpr Mode kPricingModes[] = {{"fixed", "fixed"},
                                  {"percentage", "percentage"},
                                  {"rounding", "rounding"},
                                  {"item_fixed", "item-fixed"}};

}  // namespace

// Ties a button to the check that decides whether it may be pressed. The button belongs to its
// parent widget, not to the entry. The flow is not stored here, since the click connection holds
// it.
struct OriginalDialogOpener::Entry {
  QPushButton* button;
  std::function<bool()> enabled;
};

// Works on a controller that lives elsewhere: owned_ stays empty, so destroying the page leaves
// that controller alone.
OriginalDialogOpener::OriginalDialogOpener(OriginalDialogOpenerInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  // Has to follow the setting of inputs_, because build() connects to the controller and runs the
  // enabled checks at once.
  build();
}

// Makes its own controller from the scope's runtime, catalog and manager check and the session's
// port, then fills inputs_ as a caller of the other constructor would. From build() on, both kinds
// of page run the same code.
OriginalDialogOpener::OriginalDialogOpener(PosSessionScope& scope, PosSessionController* session,
                                           QString language, QWidget* parent)
    : QWidget(parent) {
  const FiscalSetupSessionPort port = fiscalSetupSessionPort(session);
  OriginalBusinessController::Options options;
  options.runtime = scope.originalBusiness();
  options.catalog = scope.options().fiscalCatalog;
  options.client = port.client;
  options.session = port.read;
  options.managerCheck = scope.managerCheck();
  owned_ = std::make_unique<OriginalBusinessController>(std::move(options));
  // inputs_ refers to the controller without owning it; owned_ keeps it alive for the life of the
  // page.
  inputs_.controller = owned_.get();
  inputs_.session = session;
  inputs_.language = std::move(language);
  inputs_.cloud.managerCheck = scope.managerCheck();

  // The callbacks below run at click time, perhaps long after construction. Guarded pointers let
  // them notice that the session or the scope has been destroyed and answer null instead of
  // reaching into it.
  const QPointer<PosSessionController> owner(session);
  const QPointer<PosSessionScope> kept(&scope);
  // A new request to the provider is made on each call, so the database and cipher are read from
  // the scope's options at that moment. A null answer makes cloudCreateFlow stop before its
  // dialog.
  inputs_.cloud.createWorkflow = [owner, kept]() -> std::shared_ptr<POSCloudFiscalCreateWorkflow> {
    if (!owner || !kept) return nullptr;
    return posCloudFiscalCreateWorkflowProvider(
        fiscalSetupSessionPort(owner), kept->options().database, kept->options().cipher, true);
  };
  // Two things can be absent here, the scope and its replacement source; either one leads to a
  // null workflow, which cloudReplacementFlow takes as a reason to stop.
  inputs_.cloud.replacementWorkflow = [kept]() -> std::shared_ptr<CloudInvoiceReplacementWorkflow> {
    CloudInvoiceReplacementWorkflowSource* source =
        kept ? kept->cloudInvoiceReplacement() : nullptr;
    return source ? source->read() : nullptr;
  };
  // Capturing this is possible because the callback is stored in the page's own inputs_. The
  // document number is read when called, so the value current at the click counts, and an empty
  // one gives no reader.
  inputs_.cloud.replacementReader =
      [kept, this]() -> std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> {
    if (!kept || inputs_.cloud.replacementDocumentNo.isEmpty()) return nullptr;
    // The reader's source lives as long as the page.
    CloudInvoiceReplacementSourceHistorySource* history =
        kept->cloudSourceHistory(inputs_.cloud.replacementDocumentNo).release();
    // release() has given up the smart pointer's ownership, so from here to setParent nothing owns
    // the source. Keep early returns out of that gap unless the pointer is null.
    if (!history) return nullptr;
    history->setParent(this);
    return history->read();
  };
  build();
}

// Defined where the controller's full type is included, which the unique_ptr in owned_ needs in
// order to delete it.
OriginalDialogOpener::~OriginalDialogOpener() = default;

// Lists the object names of the dialog buttons in the order build() adds them, so that they can be
// known without a page. The list is written by hand apart from the pricing modes: a button added,
// renamed or moved in build() needs the same change here. The order step buttons, whose names
// start with test-order-, are not part of it.
QStringList OriginalDialogOpener::buttonNames() {
  QStringList names{QStringLiteral("test-opener-cash-collection"),
                    QStringLiteral("test-opener-cash-advance"),
                    QStringLiteral("test-opener-cash-final-before-save"),
                    QStringLiteral("test-opener-cash-final-after-save"),
                    QStringLiteral("test-opener-shift-open"),
                    QStringLiteral("test-opener-shift-close"),
                    QStringLiteral("test-opener-void-items"),
                    QStringLiteral("test-opener-confirm-cancel"),
                    QStringLiteral("test-opener-confirm-add")};
  for (const Mode& mode : kPricingModes)
    names.append(QStringLiteral("test-opener-pricing-") + QLatin1String(mode.label));
  names << QStringLiteral("test-opener-pricing-gift") << QStringLiteral("test-opener-refund-sale")
        << QStringLiteral("test-opener-refund-advance")
        << QStringLiteral("test-opener-delivery-refund")
        << QStringLiteral("test-opener-archive-refund")
        << QStringLiteral("test-opener-replacement-issue")
        << QStringLiteral("test-opener-replacement-sync")
        << QStringLiteral("test-opener-cloud-create")
        << QStringLiteral("test-opener-cloud-replacement")
        << QStringLiteral("test-opener-fiscal-print");
  return names;
}

// Takes the full object name, prefix included, such as test-opener-shift-open. Only the dialog
// buttons are searched, so the name of an order step gives null, as does an unknown one.
QPushButton* OriginalDialogOpener::button(const QString& name) const {
  for (const std::shared_ptr<Entry>& entry : entries_)
    if (entry->button->objectName() == name) return entry->button;
  return nullptr;
}

// Sets up the widgets, registers each button with its check and flow, and renders once. The status
// label and the grid come first because render() writes to the one and add() places buttons in the
// other.
void OriginalDialogOpener::build() {
  setObjectName(QStringLiteral("test-original-dialog-opener"));
  auto* column = new QVBoxLayout(this);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("test-opener-status"));
  column->addWidget(status_);
  auto* grid = new QWidget(this);
  grid_ = new QGridLayout(grid);
  column->addWidget(grid);
  column->addStretch(1);

  // Turns one of the search methods into an enabled check: the button is on when the search finds
  // something. The search runs anew on each render, so nothing found earlier is held on to.
  const auto has = [this](auto pick) {
    return [this, pick] { return (this->*pick)().has_value(); };
  };
  // The lambdas given as flows are plain functions that return the task of a member coroutine. The
  // coroutine's frame thus holds this and the arguments itself and does not depend on the lambda's
  // captures.
  add(QStringLiteral("cash-collection"), QStringLiteral("Cash: collection"),
      has(&OriginalDialogOpener::collectable), [this] { return cashFlow(); });
  add(QStringLiteral("cash-advance"), QStringLiteral("Cash: advance"),
      has(&OriginalDialogOpener::advanceable), [this] { return advanceFlow(); });
  add(QStringLiteral("cash-final-before-save"), QStringLiteral("Cash: final, before saving"),
      has(&OriginalDialogOpener::settleable), [this] { return finalFlow(false); });
  // Shares its check with the button above; the two differ in whether an intent is saved before
  // the dialog opens.
  add(QStringLiteral("cash-final-after-save"), QStringLiteral("Cash: final, after saving"),
      has(&OriginalDialogOpener::settleable), [this] { return finalFlow(true); });
  // The two shift buttons exclude each other through shiftNo(): without an open shift one can be
  // opened, with one it can be closed.
  add(
      QStringLiteral("shift-open"), QStringLiteral("Shift amount: opening"),
      [this] { return controller() && !shiftNo(); }, [this] { return shiftFlow(false); });
  add(
      QStringLiteral("shift-close"), QStringLiteral("Shift amount: closing"),
      [this] { return controller() && shiftNo().has_value(); }, [this] { return shiftFlow(true); });
  add(QStringLiteral("void-items"), QStringLiteral("Void items"),
      has(&OriginalDialogOpener::changeable), [this] { return voidFlow(); });
  add(QStringLiteral("confirm-cancel"), QStringLiteral("Confirm: cancel the order"),
      has(&OriginalDialogOpener::changeable), [this] { return reasonFlow(true); });
  add(QStringLiteral("confirm-add"), QStringLiteral("Confirm: add items"),
      has(&OriginalDialogOpener::changeable), [this] { return reasonFlow(false); });
  for (const Mode& mode : kPricingModes) {
    // A QString of its own for each pass, copied into the flow's lambda, so every button keeps its
    // own mode after the loop has moved on.
    const QString name = QString::fromLatin1(mode.name);
    add(
        QStringLiteral("pricing-") + QLatin1String(mode.label),
        QStringLiteral("Discount: ") + QLatin1String(mode.label),
        [this] { return priceable(false).has_value(); },
        [this, name] { return pricingFlow(false, name); });
  }
  add(
      QStringLiteral("pricing-gift"), QStringLiteral("Gift"),
      [this] { return priceable(true).has_value(); },
      [this] { return pricingFlow(true, QString()); });
  add(QStringLiteral("refund-sale"), QStringLiteral("Refund: sale"),
      has(&OriginalDialogOpener::refundable), [this] { return refundFlow(); });
  add(QStringLiteral("refund-advance"), QStringLiteral("Refund: advance"),
      has(&OriginalDialogOpener::advanceRefundable), [this] { return advanceRefundFlow(); });
  add(QStringLiteral("delivery-refund"), QStringLiteral("Cash delivery"),
      has(&OriginalDialogOpener::delivered), [this] { return deliveryFlow(); });
  add(QStringLiteral("archive-refund"), QStringLiteral("Cash delivery archive"),
      has(&OriginalDialogOpener::archived), [this] { return archiveFlow(); });
  add(
      QStringLiteral("replacement-issue"), QStringLiteral("Replacement: issue"),
      [this] { return replaceable(true).has_value(); }, [this] { return replacementFlow(true); });
  add(
      QStringLiteral("replacement-sync"), QStringLiteral("Replacement: sync"),
      [this] { return replaceable(false).has_value(); }, [this] { return replacementFlow(false); });
  // Tests that the callback is set without calling it, since this check runs on each render and a
  // call would ask for a workflow every time. The source id must be above zero, so a page whose id
  // was left at 0 keeps the button off.
  add(
      QStringLiteral("cloud-create"), QStringLiteral("Cloud invoice"),
      [this] { return inputs_.cloud.createWorkflow && inputs_.cloud.createSourceId > 0; },
      [this] { return cloudCreateFlow(); });
  // Here too the callbacks are tested and not called. Calling the reader callback set by the scope
  // constructor would hang a further history source on the page with each render.
  add(
      QStringLiteral("cloud-replacement"), QStringLiteral("Cloud replacement"),
      [this] {
        return inputs_.cloud.replacementWorkflow && inputs_.cloud.replacementReader &&
               !inputs_.cloud.replacementDocumentNo.isEmpty();
      },
      [this] { return cloudReplacementFlow(); });
  add(QStringLiteral("fiscal-print"), QStringLiteral("Fiscal tickets"),
      has(&OriginalDialogOpener::printable), [this] { return fiscalPrintFlow(); });

  // The buttons depend on the controller's state, so each change of it renders them again. Using
  // this as the context object ends the connection with the page.
  if (controller())
    connect(controller(), &OriginalBusinessController::changed, this, [this] { render(); });
  // Gives the buttons their first state; without it they would stay enabled, as new buttons are,
  // until the first change arrives.
  render();
}

// Places a button in rows of four by the number of entries so far. The gift button has 13 before
// it, so it lands in row 13 / 4 = 3, column 13 % 4 = 1. The index must be read before the entry is
// appended.
void OriginalDialogOpener::add(const QString& name, const QString& label,
                               std::function<bool()> enabled, Flow flow) {
  auto* button = new QPushButton(label, grid_->parentWidget());
  button->setObjectName(QStringLiteral("test-opener-") + name);
  const int index = static_cast<int>(entries_.size());
  grid_->addWidget(button, index / 4, index % 4);
  entries_.append(entry(button, std::move(enabled), std::move(flow)));
}

// Common to dialog buttons and order steps. It connects the click but adds the entry to no list;
// the caller does that, and a button in neither list would never be enabled or disabled by
// render().
std::shared_ptr<OriginalDialogOpener::Entry> OriginalDialogOpener::entry(
    QPushButton* button, std::function<bool()> enabled, Flow flow) {
  auto made = std::make_shared<Entry>();
  made->button = button;
  made->enabled = std::move(enabled);
  connect(button, &QPushButton::clicked, this, [this, flow = std::move(flow)] { start(flow); });
  return made;
}

// Builds a separate row of buttons that bring an order into the states the dialogs need: create,
// mark ready, hand over, show its card. The row belongs to the given parent, yet render() reaches
// its buttons through plain pointers in steps_, so it has to live as long as this page renders.
QWidget* OriginalDialogOpener::makeOrderSteps(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  const auto step = [this, row, layout](const char* name, const char* label,
                                        std::function<bool()> enabled, Flow flow) {
    auto* button = new QPushButton(QString::fromLatin1(label), row);
    button->setObjectName(QString::fromLatin1(name));
    layout->addWidget(button);
    steps_.append(entry(button, std::move(enabled), std::move(flow)));
  };
  // A new order needs both an open shift and an item that can be sold without configuration.
  step(
      "test-order-new", "New takeaway order",
      [this] { return shiftNo().has_value() && plainItem(); }, [this] { return newOrderFlow(); });
  step(
      "test-order-ready", "Order ready", [this] { return readiable().has_value(); },
      [this] { return readyFlow(); });
  step(
      "test-order-pickup", "Order picked up", [this] { return collectableAtCounter().has_value(); },
      [this] { return pickupFlow(); });
  step(
      "test-order-card", "Order card",
      [this] { return first([](const OriginalBusinessOrderView&) { return true; }).has_value(); },
      [this] { return cardFlow(); });
  layout->addStretch(1);
  // The new buttons missed the render in build(), so their state is set here.
  render();
  return row;
}

// Recomputes everything from current state and keeps none of its own, so it may be called at any
// time and as often as needed.
void OriginalDialogOpener::render() {
  const bool idle = controller() && controller()->state().idle();
  // The tests run from left to right: with no controller, a busy one or a flow under way, the
  // individual checks are not called. One running flow thus disables both lists, and two dialogs
  // cannot be started side by side from these buttons.
  for (const QList<std::shared_ptr<Entry>>* list : {&entries_, &steps_})
    for (const std::shared_ptr<Entry>& entry : *list)
      entry->button->setEnabled(idle && running_ == 0 && entry->enabled());
  // The first case that fits wins, so the order matters: loading and failure hide an open flow,
  // and an open flow hides the last result. With nothing else going on, an empty lastAct_ reads
  // Ready, true reads Done and false reads Refused.
  status_->setText(!controller()                   ? QStringLiteral("No controller")
                   : controller()->state().loading ? QStringLiteral("Loading")
                   : controller()->state().failure ? QStringLiteral("Failed")
                   : running_ > 0                  ? QStringLiteral("Open")
                   : !lastAct_                     ? QStringLiteral("Ready")
                   : *lastAct_                     ? QStringLiteral("Done")
                                                   : QStringLiteral("Refused"));
}

// Runs a flow without anyone waiting for it; its outcome comes back through the callback.
void OriginalDialogOpener::start(const Flow& flow) {
  // Counting and rendering come before flow() is called because a flow can end without ever
  // waiting, as cardFlow does. Counted afterwards, running_ would drop to -1 first.
  ++running_;
  lastAct_.reset();
  render();
  // The callback captures this unguarded and relies on caught(), which calls it only while the
  // page still exists.
  cashierStartDetached(caught(flow(), QPointer<QObject>(this), [this](std::optional<bool> acted) {
    --running_;
    lastAct_ = acted;
    render();
  }));
}

// The controller's revision, or 0 without a controller. Flows read it before the dialog opens and
// hand it back later, so that the controller can tell whether the state has moved on meanwhile.
qint64 OriginalDialogOpener::generation() const {
  return controller() ? controller()->revision() : 0;
}

// Gives a number only for a shift whose status is open. No controller, no snapshot, no shift and a
// shift in another status all count as no open shift, which is also what enables the opening
// button.
std::optional<QString> OriginalDialogOpener::shiftNo() const {
  if (!controller() || !controller()->state().snapshot) return std::nullopt;
  const std::optional<POSBusinessShift>& shift = controller()->state().snapshot->shift();
  if (!shift || shift->status != QLatin1String("open")) return std::nullopt;
  return shift->shiftNo;
}

// Returns a copy of the first fitting order in snapshot order. A flow can therefore hold it across
// a dialog even if the snapshot is replaced. Without a controller or snapshot it returns before
// calling fits, which is why the predicates below use controller() without testing it.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::first(
    const std::function<bool(const OriginalBusinessOrderView&)>& fits) const {
  if (!controller() || !controller()->state().snapshot) return std::nullopt;
  for (const OriginalBusinessOrderView& view : controller()->state().snapshot->views())
    if (fits(view)) return view;
  return std::nullopt;
}

// Leaves out lines with no active quantity, so the void and pricing dialogs offer just what is
// still on the order. If a line's activeQuantity() is 0 it is dropped; at 1 it stays.
QList<OriginalOrderMutationLineView> OriginalDialogOpener::activeLines(
    const OriginalBusinessOrderView& view) const {
  QList<OriginalOrderMutationLineView> lines;
  for (const OriginalOrderMutationLineView& line : view.fields().mutationLines)
    if (line.activeQuantity() > 0) lines.append(line);
  return lines;
}

// Orders already handed over on which nothing has been paid. One with an advance is excluded by
// isPrepaid, so this path is for collecting the whole total.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::collectable() const {
  return first([](const OriginalBusinessOrderView& v) {
    return !v.cancelled() && isPickedUp(v) && !isPaid(v) && !isPrepaid(v);
  });
}

// Orders not yet handed over with something left to pay. With a total of 2000 and 500 paid the
// order fits; at 2000 paid it no longer does, even without a payment record. The controller has
// the last word.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::advanceable() const {
  return first([this](const OriginalBusinessOrderView& v) {
    return !v.cancelled() && !isPickedUp(v) && !isPaid(v) &&
           v.fields().paidMinor < v.fields().totalMinor &&
           controller()->isCashPrepaymentContextCurrent(v, generation());
  });
}

// The choice is left wholly to the controller's own check, the same one finalFlow repeats after
// its dialog.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::settleable() const {
  return first([this](const OriginalBusinessOrderView& v) {
    return controller()->isCashFinalPrepaymentContextCurrent(v, generation());
  });
}

// Serves voiding, cancelling and adding alike, since all three are changes to the order that the
// controller guards with one check.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::changeable() const {
  return first([this](const OriginalBusinessOrderView& v) {
    return controller()->isMutationContextCurrent(v, generation());
  });
}

// Without a pricing policy nothing is offered. pricingFlow relies on this when it dereferences the
// policy for its dialog.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::priceable(bool gift) const {
  if (!controller() || !controller()->state().pricingPolicy) return std::nullopt;
  return first([this, gift](const OriginalBusinessOrderView& v) {
    return controller()->isPricingContextCurrent(v, generation(), gift);
  });
}

// Needs an open shift and at least one minor unit left to refund, in either the amount or the tip.
// With 1000 paid and 1000 refunded, plus a tip of 200 of which 50 was refunded, 150 of tip remains
// and the order still fits.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::refundable() const {
  const std::optional<QString> shift = shiftNo();
  if (!shift) return std::nullopt;
  return first([this, shift](const OriginalBusinessOrderView& v) {
    const OriginalBusinessOrderViewFields& f = v.fields();
    // isPaid comes first because the lines after it read through f.payment, which is empty for an
    // unpaid order.
    return isPaid(v) && !v.deliveryPending() &&
           (f.payment->amountMinor - f.refundedMinor >= 1 ||
            f.payment->tipMinor - f.refundedTipMinor >= 1) &&
           controller()->isRefundContextCurrent(v, *shift, generation());
  });
}

// The test for a non-empty list is what lets advanceRefundFlow take the first advance without
// looking.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::advanceRefundable() const {
  const std::optional<QString> shift = shiftNo();
  if (!shift) return std::nullopt;
  return first([this, shift](const OriginalBusinessOrderView& v) {
    return !v.fields().cashPrepayments.isEmpty() && !v.deliveryPending() &&
           controller()->isRefundContextCurrent(v, *shift, generation());
  });
}

// Finds the first refund the controller accepts for delivery, going through the orders and then
// each order's refunds. The order is returned with it because the dialog also needs the order
// number.
std::optional<std::pair<OriginalBusinessOrderView, OriginalBusinessRefundView>>
OriginalDialogOpener::delivered() const {
  if (!controller() || !controller()->state().snapshot) return std::nullopt;
  for (const OriginalBusinessOrderView& view : controller()->state().snapshot->views())
    for (const OriginalBusinessRefundView& refund : view.refunds())
      if (controller()->isCashDeliveryContextCurrent(refund.refundOperationKey, generation(),
                                                     false))
        return std::pair(view, refund);
  return std::nullopt;
}

// Works from the controller's archive keys and not from the snapshot, so it can find something
// even when no order is loaded.
std::optional<QString> OriginalDialogOpener::archived() const {
  if (!controller()) return std::nullopt;
  for (const QString& key : controller()->state().cashArchiveKeys)
    if (controller()->isCashArchiveContextCurrent(key, generation())) return key;
  return std::nullopt;
}

// Issue and sync have separate checks in the controller; the flag picks the one that matches the
// dialog to be opened.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::replaceable(bool issuance) const {
  return first([this, issuance](const OriginalBusinessOrderView& v) {
    return isPaid(v) &&
           (issuance ? controller()->isInvoiceReplacementIssuanceContextCurrent(v, generation())
                     : controller()->isInvoiceReplacementContextCurrent(v, generation()));
  });
}

std::optional<OriginalBusinessOrderView> OriginalDialogOpener::printable() const {
  return first([this](const OriginalBusinessOrderView& v) {
    return controller()->isFiscalPrintContextCurrent(v, generation());
  });
}

// Finds an item that can be ordered as it is: not sold out, nothing to configure, and a price
// above zero. The pointer leads into the controller's catalog and is not a copy, so use it before
// anything can replace that catalog. newOrderFlow does so before its first await.
const MenuItem* OriginalDialogOpener::plainItem() const {
  if (!controller() || !controller()->state().catalog) return nullptr;
  for (const MenuItem& item : controller()->state().catalog->items)
    if (!item.isSoldOut && !item.hasConfiguration() && item.priceMinor > 0) return &item;
  return nullptr;
}

// Open, unpaid orders not yet marked ready. An advance does not rule an order out, because isPaid
// looks at the payment record alone.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::readiable() const {
  return first([](const OriginalBusinessOrderView& v) {
    return !v.cancelled() && !isPaid(v) && !v.fields().readyOperationKey &&
           v.fields().status == QLatin1String("open");
  });
}

// Orders marked ready but not handed over. One without an advance can go straight away; a prepaid
// one also needs the controller's consent.
std::optional<OriginalBusinessOrderView> OriginalDialogOpener::collectableAtCounter() const {
  return first([this](const OriginalBusinessOrderView& v) {
    if (v.cancelled() || isPaid(v) || !v.fields().readyOperationKey || isPickedUp(v)) return false;
    return !isPrepaid(v) || controller()->canCompletePrepaidPickup(v, generation());
  });
}

// ---- The orders: made as the workspace makes them ----

QCoro::Task<std::optional<bool>> OriginalDialogOpener::newOrderFlow() {
  // Searched again because the state may have changed between the last render and the click.
  const MenuItem* item = plainItem();
  if (!item || !controller()) co_return std::nullopt;
  const int before = static_cast<int>(controller()->state().lines.size());
  // The item object of the shown catalogue, which the controller holds to be its own.
  controller()->add(*item, ItemConfiguration{});
  // The item must have added exactly one line, for instance from 0 to 1. Otherwise the last line
  // might not be the new one, and the quantity below would be set on the wrong line.
  if (controller()->state().lines.size() != before + 1) co_return std::nullopt;
  const QString lineId = controller()->state().lines.last().id;
  controller()->quantity(lineId, 2);
  auto creating = controller()->createOrder();
  const bool done = co_await creating;
  co_return done;
}

// Needs no guard for the page, since nothing of it is touched after the await; the result is
// simply passed on.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::readyFlow() {
  const std::optional<OriginalBusinessOrderView> view = readiable();
  if (!view || !controller()) co_return std::nullopt;
  auto marking = controller()->ready(*view);
  const bool done = co_await marking;
  co_return done;
}

QCoro::Task<std::optional<bool>> OriginalDialogOpener::pickupFlow() {
  const std::optional<OriginalBusinessOrderView> view = collectableAtCounter();
  if (!view || !controller()) co_return std::nullopt;
  auto handing = controller()->pickup(*view);
  const bool done = co_await handing;
  co_return done;
}

// Opens the card page and ends at once with no result. The page stays up while running_ returns to
// 0, so the buttons here are free again behind it.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::cardFlow() {
  const std::optional<OriginalBusinessOrderView> view =
      first([](const OriginalBusinessOrderView&) { return true; });
  if (!view || !window()) co_return std::nullopt;
  auto* page = new OriginalOrderCardPage(inputs_.controller, inputs_.session, inputs_.language,
                                         view->orderNo(), window());
  // The page lies over the whole window and goes with this one.
  connect(this, &QObject::destroyed, page, &QObject::deleteLater);
  co_return std::nullopt;
}

// ---- The flows: each opens its dialog as the card does, then runs the act it answers ----

QCoro::Task<std::optional<bool>> OriginalDialogOpener::cashFlow() {
  // The page can be closed while the dialog waits for an answer. self is tested before the members
  // are used again, and this order of tests recurs in the flows below.
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<OriginalBusinessOrderView> view = collectable();
  if (!view) co_return std::nullopt;
  auto asking = showOriginalCashInput(this, view->fields().totalMinor, inputs_.language);
  const std::optional<OriginalCashInput> input = co_await asking;
  if (!self || !input || !controller()) co_return std::nullopt;
  auto collecting = controller()->cash(*view, *input);
  const bool done = co_await collecting;
  co_return done;
}

QCoro::Task<std::optional<bool>> OriginalDialogOpener::advanceFlow() {
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<OriginalBusinessOrderView> view = advanceable();
  if (!view) co_return std::nullopt;
  const Controller c = inputs_.controller;
  const qint64 generation = this->generation();
  const OriginalBusinessOrderView shown = *view;
  // Used twice: the dialog receives it as its own check, and the flow calls it again after the
  // answer. It captures copies, so it does not depend on the page.
  const auto holds = [c, shown, generation] {
    return c && c->isCashPrepaymentContextCurrent(shown, generation);
  };
  const OriginalBusinessOrderViewFields& f = view->fields();
  // Passes what is still due and then the full total. For a total of 2000 with 500 paid these are
  // 1500 and 2000.
  auto asking = showOriginalCashPrepaymentInput(this, holds, inputs_.language,
                                                f.totalMinor - f.paidMinor, f.totalMinor);
  const std::optional<OriginalCashInput> input = co_await asking;
  // An answer without an advance amount is dropped like a cancelled one, as is one whose order has
  // changed since the dialog opened.
  if (!self || !input || !input->advanceAmountMinor() || !holds()) co_return std::nullopt;
  auto collecting = controller()->cashPrepayment(shown, *input, generation);
  const bool done = co_await collecting;
  co_return done;
}

// Works in stages: get a quote, read a saved intent, save one first if asked, show the dialog,
// then apply the intent. Money is applied only against a prepared intent, which comes from the
// earlier save, from storage or from the dialog's prepare callback.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::finalFlow(bool saveFirst) {
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<OriginalBusinessOrderView> view = settleable();
  if (!view) co_return std::nullopt;
  const Controller c = inputs_.controller;
  const qint64 generation = this->generation();
  const OriginalBusinessOrderView shown = *view;
  auto quoting = c->quoteCashFinalPrepayment(shown, generation);
  const std::optional<OriginalCashFinalPrepaymentQuote> quote = co_await quoting;
  // A quote of 0 leaves nothing to collect, so no dialog is opened.
  if (!self || !c || !quote || quote->amountMinor() == 0) co_return std::nullopt;
  auto reading = c->readCashFinalPrepaymentIntent(shown, *quote, generation);
  std::optional<LocalCashFinalPrepaymentIntent> intent = co_await reading;
  if (!self || !c) co_return std::nullopt;
  // Saves an intent, without a recipient, before the dialog opens. If one was already stored it is
  // used as it is, and the two final buttons then behave alike.
  if (saveFirst && !intent) {
    auto preparing = c->prepareCashFinalPrepaymentIntent(shown, *quote, generation);
    intent = co_await preparing;
    if (!self || !c || !intent) co_return std::nullopt;
  }
  const OriginalCashRecipient preset = originalFinalRecipientPreset(intent, *quote);
  // Shared between this flow and the prepare callback, because the dialog may save an intent while
  // the flow is suspended. It starts with the intent found so far, or empty.
  const KeptIntent kept = std::make_shared<std::optional<LocalCashFinalPrepaymentIntent>>(intent);
  const OriginalCashFinalPrepaymentQuote quoted = *quote;
  const auto holds = [c, shown, generation] {
    return c && c->isCashFinalPrepaymentContextCurrent(shown, generation);
  };
  // Captures copies and the shared pointer only, and leaves the coroutine work to prepareFinal,
  // whose parameters keep everything alive while it waits.
  auto prepare = [c, shown, quoted, generation, kept](OriginalCashRecipient recipient) {
    return prepareFinal(c, shown, quoted, generation, std::move(recipient), kept);
  };
  auto asking = showOriginalCashFinalPrepaymentInput(this, quote->amountMinor(), preset,
                                                     intent.has_value(), holds, inputs_.language,
                                                     prepare, quote->sourceTotalMinor());
  const std::optional<OriginalCashInput> input = co_await asking;
  // The dialog may answer without an intent ever having been saved; kept is then empty and the
  // flow ends before anything is applied.
  if (!self || !input || !kept->has_value() || !holds()) co_return std::nullopt;
  const LocalCashFinalPrepaymentIntent prepared = **kept;
  auto applying = c->applyCashFinalPrepaymentIntent(
      shown, prepared, generation, input->changeMinor(), input->tenderedMinor(), input->tipMinor());
  const bool done = co_await applying;
  co_return done;
}

// Depends on no order, so it carries no revision.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::shiftFlow(bool closing) {
  const QPointer<OriginalDialogOpener> self(this);
  auto asking = showOriginalShiftAmount(this, closing, inputs_.language);
  const std::optional<qint64> amount = co_await asking;
  if (!self || !amount || !controller()) co_return std::nullopt;
  // Only the chosen branch of the conditional is evaluated, so a single shift call is made with
  // the amount entered.
  QCoro::Task<bool> acting =
      closing ? controller()->closeShift(*amount) : controller()->openShift(*amount);
  const bool done = co_await acting;
  co_return done;
}

QCoro::Task<std::optional<bool>> OriginalDialogOpener::voidFlow() {
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<OriginalBusinessOrderView> view = changeable();
  if (!view) co_return std::nullopt;
  // Read before the dialog opens, so the check after it compares against the state the user was
  // shown. Read afterwards, it would match the new state and stale line selections could pass.
  const qint64 generation = this->generation();
  auto asking = showOriginalOrderVoidInput(this, inputs_.language, activeLines(*view));
  const std::optional<OriginalOrderVoidInput> input = co_await asking;
  if (!self || !input || !controller() ||
      !controller()->isMutationContextCurrent(*view, generation))
    co_return std::nullopt;
  auto voiding = controller()->voidItems(*view, input->reason, voidSelections(input->selections));
  const bool done = co_await voiding;
  co_return done;
}

QCoro::Task<std::optional<bool>> OriginalDialogOpener::reasonFlow(bool cancel) {
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<OriginalBusinessOrderView> view = changeable();
  if (!view) co_return std::nullopt;
  const qint64 generation = this->generation();
  auto asking = showOriginalOrderMutationReason(this, cancel, inputs_.language);
  const std::optional<QString> reason = co_await asking;
  if (!self || !reason || !controller() ||
      !controller()->isMutationContextCurrent(*view, generation))
    co_return std::nullopt;
  // The reason is used for cancelling alone. When adding items the dialog serves as a
  // confirmation: its answer must exist, but the text is not passed on.
  QCoro::Task<bool> acting =
      cancel ? controller()->cancelUnpaid(*view, *reason) : controller()->addItems(*view);
  const bool done = co_await acting;
  co_return done;
}

// One flow for gifts and discounts. The mode is taken by value so that the coroutine holds its own
// copy, and it is not read for a gift.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::pricingFlow(bool gift, QString mode) {
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<OriginalBusinessOrderView> view = priceable(gift);
  if (!view) co_return std::nullopt;
  const qint64 generation = this->generation();
  // Dereferencing the policy relies on priceable(), which found an order only because a policy was
  // present, with no await in between.
  auto* dialog = new OriginalOrderPricingDialog(
      window(), inputs_.language, gift, activeLines(*view), *controller()->state().pricingPolicy);
  if (!gift) dialog->chooseMode(mode);
  auto asking = originalDialogAnswer(dialog, &OriginalOrderPricingDialog::input);
  const std::optional<OriginalOrderPricingInput> input = co_await asking;
  if (!self || !input || !controller() ||
      !controller()->isPricingContextCurrent(*view, generation, gift))
    co_return std::nullopt;
  // A gift needs a target line and a discount needs its terms. An answer lacking the part that
  // fits its kind falls through to the end and nothing is sent to the controller.
  if (gift && input->target) {
    auto giving = controller()->giftItem(*view, *input->target, input->reason, generation);
    const bool done = co_await giving;
    co_return done;
  }
  if (!gift && input->discount) {
    auto discounting =
        controller()->discountOrder(*view, *input->discount, input->reason, generation);
    const bool done = co_await discounting;
    co_return done;
  }
  co_return std::nullopt;
}

// Has the dialog fetch quotes while it is open, then refunds on the quote in its answer and moves
// on to the cash delivery.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::refundFlow() {
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<RefundStart> start =
      refundStart(inputs_.controller, refundable(), shiftNo(), generation());
  if (!start) co_return std::nullopt;
  const RefundStart s = *start;
  // The quote callback owns a copy of s, so each quote is asked for the same order, shift and
  // generation, however often the selection changes.
  OriginalCashRefundDialogSetup setup{inputs_.language, s.shiftNo, s.view,
                                      [s](nlohmann::ordered_json selections, qint64 tipMinor) {
                                        return originalRefundQuote(
                                            s.c, s.view, std::move(selections), s.generation,
                                            s.shiftNo, tipMinor);
                                      },
                                      s.holds()};
  auto asking = showOriginalCashRefundInput(this, std::move(setup), s.c.data(), inputs_.session);
  const std::optional<OriginalCashRefundInput> input = co_await asking;
  if (!self || !input || !s.c) co_return std::nullopt;
  auto delivering =
      deliverRefunded(s.c->refundCash(s.view, input->quote(), input->reason()), s.view);
  const std::optional<bool> refunded = co_await delivering;
  co_return refunded;
}

// Follows the path of refundFlow for money taken in advance. If the order has several advances,
// the first one is the one refunded.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::advanceRefundFlow() {
  const QPointer<OriginalDialogOpener> self(this);
  const std::optional<RefundStart> start =
      refundStart(inputs_.controller, advanceRefundable(), shiftNo(), generation());
  if (!start) co_return std::nullopt;
  const RefundStart s = *start;
  const OriginalBusinessCashPrepaymentView advance = s.view.fields().cashPrepayments.front();
  OriginalCashPrepaymentRefundDialogSetup setup{
      inputs_.language, advance, s.holds(),
      [s, paymentNo = advance.paymentNo](qint64 mealMinor, qint64 tipMinor) {
        return originalAdvanceRefundQuote(s.c, s.view, mealMinor, paymentNo, s.generation,
                                          s.shiftNo, tipMinor);
      }};
  auto asking =
      showOriginalCashPrepaymentRefundInput(this, std::move(setup), s.c.data(), inputs_.session);
  const std::optional<OriginalCashPrepaymentRefundInput> input = co_await asking;
  if (!self || !input || !s.c) co_return std::nullopt;
  auto delivering =
      deliverRefunded(s.c->refundCashPrepayment(s.view, input->quote(), input->reason()), s.view);
  const std::optional<bool> refunded = co_await delivering;
  co_return refunded;
}

// Waits for a refund begun by the caller and then shows its delivery dialog. Answers false only if
// the refund was refused; the dialog's own outcome does not alter the result.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::deliverRefunded(
    QCoro::Task<bool> refunding, OriginalBusinessOrderView view) {
  const QPointer<OriginalDialogOpener> self(this);
  if (!co_await refunding) co_return false;
  const Controller c = inputs_.controller;
  if (!self || !c) co_return true;
  // The refund has gone through by now, so a missing key or refund record skips the dialog but
  // still answers true.
  const std::optional<QString> key = c->lastRefundKey();
  const std::optional<OriginalBusinessRefundView> refund =
      key ? c->cashRefundView(*key) : std::nullopt;
  if (!refund) co_return true;
  // Takes the revision as it is after the refund, not the generation from which the refund flow
  // started.
  auto showing =
      showOriginalCashDeliveryDialog(this, c.data(), inputs_.session.data(), inputs_.language,
                                     view.orderNo(), *refund, c->revision());
  co_await showing;
  co_return true;
}

// Shows the dialog and returns no result, so the status goes back to Ready unless the controller
// is loading or has failed. The archive, replacement, print and cloud flows below end the same
// way.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::deliveryFlow() {
  const auto found = delivered();
  if (!found) co_return std::nullopt;
  auto showing =
      showOriginalCashDeliveryDialog(this, controller(), inputs_.session.data(), inputs_.language,
                                     found->first.orderNo(), found->second, generation());
  co_await showing;
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> OriginalDialogOpener::archiveFlow() {
  const std::optional<QString> key = archived();
  if (!key) co_return std::nullopt;
  auto showing = showOriginalCashArchiveDialog(this, controller(), inputs_.session.data(),
                                               inputs_.language, *key, generation());
  co_await showing;
  co_return std::nullopt;
}

// The same flag drives both the search and the dialog, so an order accepted for syncing is not
// shown in the issue dialog.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::replacementFlow(bool issuance) {
  const std::optional<OriginalBusinessOrderView> view = replaceable(issuance);
  if (!view) co_return std::nullopt;
  auto showing = issuance ? showOriginalInvoiceReplacementIssueDialog(
                                this, controller(), inputs_.language, *view, generation())
                          : showOriginalInvoiceReplacementSyncDialog(
                                this, controller(), inputs_.language, *view, generation());
  co_await showing;
  co_return std::nullopt;
}

// The revision is read in the call that opens the dialog, with no await since the search, so the
// order and the revision belong together.
QCoro::Task<std::optional<bool>> OriginalDialogOpener::fiscalPrintFlow() {
  const std::optional<OriginalBusinessOrderView> view = printable();
  if (!view) co_return std::nullopt;
  auto showing =
      showOriginalFiscalPrintDialog(this, controller(), inputs_.language, *view, generation());
  co_await showing;
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> OriginalDialogOpener::cloudCreateFlow() {
  // The workflow is asked for at the click. The shared pointer stays in the coroutine's frame and
  // keeps it alive until the dialog has finished.
  const std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow =
      inputs_.cloud.createWorkflow ? inputs_.cloud.createWorkflow() : nullptr;
  if (!workflow) co_return std::nullopt;
  auto showing = showCloudFiscalCreateDialog(this, workflow, inputs_.cloud.createSourceType,
                                             inputs_.language, inputs_.cloud.createSourceId);
  co_await showing;
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> OriginalDialogOpener::cloudReplacementFlow() {
  const std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow =
      inputs_.cloud.replacementWorkflow ? inputs_.cloud.replacementWorkflow() : nullptr;
  const std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader =
      inputs_.cloud.replacementReader ? inputs_.cloud.replacementReader() : nullptr;
  // Both are needed. A callback that is set may still answer null, for instance once the session
  // scope is gone, so this can stop a click on an enabled button.
  if (!workflow || !reader) co_return std::nullopt;
  auto showing =
      showCloudInvoiceReplacementDialog(this, workflow, reader, inputs_.cloud.replacementDocumentNo,
                                        inputs_.language, inputs_.cloud.managerCheck);
  co_await showing;
  co_return std::nullopt;
}

// Creates the page with a controller of its own and registers that controller with the scope. The
// page remains its owner through owned_, so the controller lasts only as long as the page, which
// in turn belongs to parent.
OriginalDialogOpener* mountOriginalDialogOpener(QWidget* parent, PosSessionScope& scope,
                                                PosSessionController* session, QString language) {
  auto* page = new OriginalDialogOpener(scope, session, std::move(language), parent);
  scope.setOriginalBusinessController(page->controller());
  return page;
}

}  // namespace pos::test
