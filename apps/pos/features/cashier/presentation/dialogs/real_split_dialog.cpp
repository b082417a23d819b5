/*
 * Holds the frame of the split dialog: what it is built from, how its state changes, and how it is
 * shown and awaited. State changes go through mutate, which refuses once the dialog is closed and
 * otherwise redraws, while longer requests carry a Run that live compares with the present
 * repository, scope and shift. Preparation starts from the event loop after construction. When the
 * dialog closes with a chosen order, the awaiting function goes on to the settlement dialog.
 */
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"

#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"

namespace pos {
namespace {

// Not a limit on the dialog: when it runs out, the loop in showRealSplitDialog waits again while
// the dialog is visible.
constexpr auto kSplitDialogWait = std::chrono::hours(24);

QString splitLangOf(const SettlementDialogServices& services) {
  return services.cashier ? services.cashier->ticket().langCode
                          : services.cashierWhenAbsent.langCode;
}

QWidget* splitDialogBody() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("split-body"));
  return body;
}

}  // namespace

// The base is built from the services parameter, which is moved into the member only afterwards;
// the title and subtitle must therefore read the parameter and not services_.
RealSplitDialog::RealSplitDialog(QWidget* parent, RealSplitDialogServices services, qint64 orderId)
    : PosStyledDialog(parent, PosIcon::savings,
                      posT(splitLangOf(services.settlement), "split.title"), splitDialogBody(), {},
                      PosStyledDialogOptions{.subtitle = posT(splitLangOf(services.settlement),
                                                              "split.subtitle_config"),
                                             .maxWidth = 820}),
      services_(std::move(services)),
      orderId_(orderId) {
  setObjectName(QStringLiteral("real-split-dialog"));
  const SettlementControllerOptions& options = services_.settlement.controller;
  splitSession_ = options.session ? options.session() : nullptr;
  if (const auto context = commandContext()) {
    scopeKey_ = context->scope();
    shiftId_ = context->shiftId();
  }
  if (options.cashier) {
    // Stays null when the cashier has no context for this order, and publishLoadedBill then does
    // nothing.
    if (auto context = options.cashier->contextForLoadedOrder(orderId))
      ticketContext_ = std::make_shared<const SettlementTicketContext>(std::move(*context));
  }
  body_ = findChild<QWidget*>(QStringLiteral("split-body"));
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 0, 0, 0);
  render();
  QPointer<RealSplitDialog> self(this);
  // Deferred so that the constructor has returned, and the caller can finish setting up the
  // dialog, before preparation may fail or redraw.
  QTimer::singleShot(0, this, [self] {
    if (self) cashierStartDetached(prepare(self));
  });
}

// From here on mutate and live refuse, even if something still calls in during teardown.
RealSplitDialog::~RealSplitDialog() { closed_ = true; }

void RealSplitDialog::done(int result) {
  // Set before the base class runs, so whatever reacts to the closing already finds the dialog
  // closed.
  closed_ = true;
  PosStyledDialog::done(result);
}

PosModalSurface::CardLimits RealSplitDialog::cardLimits(const QSize& window) const {
  CardLimits limits = PosStyledDialog::cardLimits(window);
  // Caps the card at 94% of the window height: a 1000 pixel window allows at most 940, or the base
  // limit if that is lower.
  limits.maxHeight = qMin(limits.maxHeight, static_cast<int>(window.height() * 0.94));
  return limits;
}

QString RealSplitDialog::langCode() const { return splitLangOf(services_.settlement); }

QString RealSplitDialog::currency() const {
  // The bill's own currency wins, then the session's, then the configured fallback; an empty code
  // counts as absent.
  if (state_.bill && !state_.bill->currency.isEmpty()) return state_.bill->currency;
  if (splitSession_ && !splitSession_->currency.isEmpty()) return splitSession_->currency;
  return services_.settlement.cashierWhenAbsent.currency;
}

QString RealSplitDialog::text(const char* key, std::initializer_list<PosTextArg> args) const {
  return posT(langCode(), key, args);
}

QString RealSplitDialog::failureText(const CheckoutFailure& failure) const {
  return settlementFailureText(langCode(), failure);
}

std::shared_ptr<CheckoutRepository> RealSplitDialog::repository() const {
  // Read through the callback each time and not kept, which is how live can notice that the
  // repository was replaced.
  const auto& read = services_.settlement.controller.repository;
  return read ? read() : nullptr;
}

std::shared_ptr<const RefundCommandContext> RealSplitDialog::commandContext() const {
  const auto& read = services_.settlement.controller.context;
  return read ? read() : nullptr;
}

RealSplitDialog::Run RealSplitDialog::currentRun() const {
  Run run;
  run.self = const_cast<RealSplitDialog*>(this);
  run.repository = repository();
  // Without a context both values stay empty, and live then matches only while there is still no
  // context.
  if (const auto context = commandContext()) {
    run.scopeKey = context->scope();
    run.shiftId = context->shiftId();
  }
  return run;
}

// Must be asked again after each suspension, before an answer is used. A request begun under shift
// 4 is no longer live once the context says shift 5, even if the repository and scope are the
// same.
bool RealSplitDialog::live(const Run& run) const {
  if (!run.self || closed_) return false;
  if (repository() != run.repository) return false;
  const auto context = commandContext();
  const std::optional<QString> scope =
      context ? std::optional<QString>(context->scope()) : std::nullopt;
  const std::optional<qint64> shift =
      context ? std::optional<qint64>(context->shiftId()) : std::nullopt;
  return scope == run.scopeKey && shift == run.shiftId;
}

void RealSplitDialog::mutate(const std::function<void(RealSplitState&)>& change) {
  if (closed_) return;
  change(state_);
  render();
}

void RealSplitDialog::fail(const QString& message) {
  mutate([&](RealSplitState& s) {
    s.phase = RealSplitPhase::error;
    s.errorText = message;
    s.submitting = false;
  });
}

// Shares and uids must change together, as they are matched by position. Uids keep counting up and
// are not reused: three shares with uids 1 to 3 are followed by 4 onwards, so a late signal from
// an old field finds no share to write to.
void RealSplitDialog::replaceShares(QList<SplitPayerShare> shares) {
  for (PosTextEditingController* controller : std::as_const(shareControllers_))
    controller->deleteLater();
  shareControllers_.clear();
  shareUids_.clear();
  for (qsizetype i = 0; i < shares.size(); ++i) shareUids_.append(nextShareUid_++);
  state_.shares = std::move(shares);
}

void RealSplitDialog::rebuildEqualShares() {
  replaceShares(splitEqualShares(state_.totalMinor(), state_.payerCount));
}

PosTextEditingController* RealSplitDialog::shareAmountController(int index) {
  if (index < 0 || index >= state_.shares.size() || index >= shareUids_.size()) return nullptr;
  const qint64 uid = shareUids_[index];
  if (PosTextEditingController* existing = shareControllers_.value(uid)) return existing;
  auto* controller = new PosTextEditingController(
      minorToMajorString(state_.shares[index].amountMinor, currency()), this);
  shareControllers_.insert(uid, controller);
  QPointer<RealSplitDialog> self(this);
  connect(controller, &PosTextEditingController::changed, this, [self, uid, controller] {
    if (!self) return;
    // Looked up by uid at the time of the edit, since the position seen when the field was made
    // may no longer hold.
    const int at = self->shareUids_.indexOf(uid);
    if (at < 0) return;
    const std::optional<qint64> amount = parseMoneyInput(controller->text(), self->currency());
    // Text that does not parse counts as 0, which submitPayers then refuses as not positive.
    self->mutate([&](RealSplitState& s) { s.shares[at].amountMinor = amount.value_or(0); });
  });
  return controller;
}

void RealSplitDialog::scheduleLoadedBillPublish() {
  QPointer<RealSplitDialog> self(this);
  const std::shared_ptr<const SettlementTicketContext> captured = ticketContext_;
  QTimer::singleShot(0, this, [self, captured] {
    // Compared by pointer: if the ticket context was replaced in the meantime, this publication is
    // dropped.
    if (!self || self->closed_ || self->ticketContext_ != captured) return;
    self->publishLoadedBill();
  });
}

void RealSplitDialog::publishLoadedBill() {
  const auto& cashier = services_.settlement.controller.cashier;
  // The bill is published only when the dialog was opened for an existing order, and the ticket
  // context belongs to that order and still matches the cashier.
  if (orderId_ <= 0 || !state_.bill || !ticketContext_ || !cashier || !state_.order) return;
  if (ticketContext_->orderId != state_.order->id) return;
  if (!cashier->matches(*ticketContext_)) return;
  // A bill family is published under its root bill with the family's totals; otherwise the bill
  // stands for itself.
  const qint64 billId =
      state_.usesBillFamily() && state_.rootBillId > 0 ? state_.rootBillId : state_.bill->id;
  const QString mode =
      state_.usesBillFamily() ? splitCheckoutModeWireName(state_.mode) : state_.bill->splitMode;
  try {
    cashier->updateLoadedBillFacts(billId, state_.paidMinor(), mode, state_.totalMinor());
  } catch (...) {
    // The ticket keeps what it showed; the bill itself is on the service.
  }
}

QString RealSplitDialog::subtitle() const {
  if (!state_.bill) return text("split.subtitle_config");
  const QString reference = checkoutOperationalReference(state_.bill ? &*state_.bill : nullptr,
                                                         state_.order ? &*state_.order : nullptr);
  return text("split.subtitle_bill", {{"bill", reference},
                                      {"total", formatMoneyMinor(state_.totalMinor(), currency())},
                                      {"paid", formatMoneyMinor(state_.paidMinor(), currency())}});
}

void RealSplitDialog::render() {
  // The header's subtitle follows the bill.
  if (auto* label = header()->findChild<PosElidedLabel*>("pos-dialog-header-subtitle"))
    label->setText(subtitle());
  // Rebuilding is skipped when the item picker could be updated in place, so its widgets survive a
  // pick.
  if (refreshItemsConfigure()) {
    refitCard(nullptr);  // the body keeps its place; only the card follows its height
    return;
  }
  QWidget* next = buildView();
  if (view_) {
    // Hidden at once but deleted later, because the redraw may have been started by a button
    // inside this very view.
    view_->hide();
    view_->deleteLater();
  }
  view_ = next;
  body_->layout()->addWidget(view_);
  refitCard(body_);
}

void RealSplitDialog::closeWithoutResult() {
  if (closed_) return;
  reject();
}

void RealSplitDialog::continueUnsplit() {
  if (closed_ || !state_.order) return;
  chosenOrderId_ = state_.order->id;
  accept();
}

// The caller's widget may disappear during either wait, so it is held through guarded pointers.
// With a null context the split dialog still opens, but no settlement can follow.
QCoro::Task<> showRealSplitDialog(QWidget* context, RealSplitDialogServices services,
                                  qint64 orderId) {
  QPointer<QWidget> caller(context);
  QPointer<QWidget> window(context ? context->window() : nullptr);
  // Copied before the services are moved into the dialog, as the settlement needs them afterwards.
  SettlementDialogServices settlement = services.settlement;
  auto chosen = std::make_shared<std::optional<qint64>>();
  QPointer<RealSplitDialog> dialog = new RealSplitDialog(context, std::move(services), orderId);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself on closing, so its result is copied into shared storage while it
  // still exists.
  QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                   [chosen, raw = dialog.data()] { *chosen = raw->chosenOrderId(); });
  dialog->open();
  while (dialog && dialog->isVisible()) {
    auto waiting = posSignalOrTimeout(dialog.data(), &QDialog::finished, kSplitDialogWait);
    co_await waiting;
  }
  QWidget* over = caller ? caller.data() : window.data();
  if (!chosen->has_value() || **chosen <= 0 || !over) co_return;
  auto settling = showRealSettlementDialog(over, std::move(settlement), **chosen);
  co_await std::move(settling);
}

}  // namespace pos

#include "moc_real_split_dialog.cpp"
