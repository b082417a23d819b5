/*
 * Merges the bills of several unpaid orders into one, in coroutines that publish a new state as
 * they advance. load lists the orders, toggle selects them, prepare fetches and checks their bills
 * for review, and submit writes the command to the journal before sending it. An open command
 * found in the journal is taken up by restore instead of starting a second merge, and abandon
 * drops one after a manager's check. Each operation takes a new generation, and the answers it
 * waits for count only while that generation, the repository and the context are still the same.
 */
#include "apps/pos/features/bill_adjustment/application/bill_merge_controller.h"

#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_refusals.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

using MergePhase = BillMergePhase;

// The generation, repository and context an operation started with, and whether it relied on
// the checkout permission.
struct BillMergeController::Op {
  qint64 generation = 0;
  std::shared_ptr<CheckoutRepository> repository;
  std::optional<RefundCommandContext> context;
  bool needsPermission = false;
};

namespace {

constexpr int kMergeOrderPageSize = 50;
// Counts the target as well: submit takes the first bill as the target, so at most 50 others are
// merged into it.
constexpr int kMergeMaxBills = 51;

// Thrown inside an operation whose result no longer applies; it ends silently.
struct BillMergeStale {};

CheckoutFailure mergeLocalFailure(const char* messageKey) {
  return CheckoutFailure(CheckoutFailureKind::validation, QStringLiteral("MERGE_REVIEW_REQUIRED"),
                         QString::fromLatin1(messageKey));
}

CheckoutFailure mergeContextFailure() {
  return CheckoutFailure(CheckoutFailureKind::validation, QStringLiteral("MERGE_CONTEXT_CHANGED"),
                         QStringLiteral("merge.context_changed"));
}

CheckoutFailure mergePermissionFailure() {
  return CheckoutFailure(CheckoutFailureKind::forbidden, QStringLiteral("PERMISSION_DENIED"),
                         QStringLiteral("error.permission"));
}

bool mergeableOrderStatus(const QString& status) {
  return status == QLatin1String("accepted") || status == QLatin1String("preparing") ||
         status == QLatin1String("ready");
}

bool mergeableOrder(const CheckoutOrder& order, qint64 id) {
  return order.id == id && mergeableOrderStatus(order.status) &&
         order.paymentStatus == QLatin1String("unpaid");
}

// A bill with nothing paid can still be tied to a payment, so one payer with a transaction id
// above 0 rules it out. If canContinue() holds, paidMinor 0 with two items and payer ids 0 and 0
// passes; payer ids 0 and 41 do not.
bool mergeableBill(const CheckoutBill& bill) {
  if (!bill.canContinue() || bill.paidMinor != 0 || bill.items.isEmpty()) return false;
  return std::none_of(bill.payers.begin(), bill.payers.end(), [](const CheckoutBillPayer& payer) {
    return payer.paymentTransactionId > 0;
  });
}

// A definite refusal of the merge ends the command (`kBillMergeRefusals`); one the repository
// already found open stays open.
bool mergeRefusedForGood(const CheckoutFailure& failure) {
  // Tested before the refusal list, so a command that needs reconciliation is kept open whatever
  // its code says.
  if (failure.kind() == CheckoutFailureKind::reconciliationRequired) return false;
  return posRefusedForGood(failure.httpStatus().value_or(0), failure.code(), kBillMergeRefusals);
}

// A missing or non-numeric field gives 0, and the page reader then skips an order with that id. A
// fractional number loses its fraction: 12.7 gives 12.
qint64 mergeJsonInteger(const nlohmann::ordered_json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<qint64>(it->get<double>()) : it->get<qint64>();
}

QString mergeJsonText(const nlohmann::ordered_json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return QString();
  return QString::fromStdString(it->get<std::string>());
}

// The answer's offered orders; PosFormatError for a malformed page.
QList<CheckoutOrder> mergeOrdersOfPage(const nlohmann::ordered_json& page, qint64* total) {
  if (!page.is_object() || !page.contains("items") || !page["items"].is_array() ||
      !page.contains("total") || !page["total"].is_number())
    throw PosFormatError(QStringLiteral("Invalid order page"));
  *total = page["total"].is_number_float() ? static_cast<qint64>(page["total"].get<double>())
                                           : page["total"].get<qint64>();
  QList<CheckoutOrder> orders;
  for (const auto& item : page["items"]) {
    if (!item.is_object()) throw PosFormatError(QStringLiteral("Invalid order page"));
    CheckoutOrder order;
    order.id = mergeJsonInteger(item, "id");
    order.status = mergeJsonText(item, "status");
    order.orderNo = mergeJsonText(item, "order_no");
    order.currency = mergeJsonText(item, "currency");
    order.paymentStatus = mergeJsonText(item, "payment_status");
    order.totalMinor = mergeJsonInteger(item, "total_minor");
    // Skipped orders still count in total, so the list can be shorter than the page. Of 50 items
    // with 3 in another status, 47 are returned.
    if (order.id < 1 || !mergeableOrderStatus(order.status)) continue;
    orders.append(order);
  }
  return orders;
}

template <class T>
T mergeValueOf(const CheckoutResult<T>& result) {
  if (!result.isSuccess()) throw *result.failure();
  return result.value();
}

bool mergeHasOrder(const QList<CheckoutOrder>& orders, qint64 id) {
  return std::any_of(orders.begin(), orders.end(),
                     [id](const CheckoutOrder& order) { return order.id == id; });
}

QCoro::Task<bool> collectionPendingFor(std::shared_ptr<CollectionCommandJournal> journal,
                                       qint64 orderId, QString scopeKey, QList<qint64> billIds) {
  // A missing journal is an error and not a "no": otherwise a merge could be prepared while a
  // collection on the same bills is unresolved.
  if (!journal) throw PosStateError(QStringLiteral("The collection journal cannot be asked"));
  QCoro::Task<std::optional<CollectionCommand>> finding =
      journal->findUnresolved(orderId, scopeKey, billIds);
  const std::optional<CollectionCommand> found = co_await finding;
  co_return found.has_value();
}

}  // namespace

BillMergeController::BillMergeController(BillMergeControllerSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
  // managerCheck is not among the required sources; abandon returns at once without it. These
  // checks must come before seen(), which calls the repository and context functions and would
  // throw on an empty one.
  if (!sources_.repository || !sources_.orders || !sources_.context || !sources_.session ||
      !sources_.journal || !sources_.collections)
    throw PosArgumentError(QStringLiteral("The bill merge controller lacks a source"));
  if (!sources_.keyFactory) sources_.keyFactory = createPosIdempotencyKey;
  seen_ = seen();
}

BillMergeController::Seen BillMergeController::seen() const {
  Seen now;
  now.repository = sources_.repository().get();
  if (const auto context = sources_.context()) {
    now.scope = context->scope();
    now.shiftId = context->shiftId();
  }
  return now;
}

bool BillMergeController::mayMerge() const {
  const auto session = sources_.session();
  return session && session->permissions.contains(kBillMergePermission);
}

void BillMergeController::sourcesChanged() {
  if (disposed_) return;
  const Seen now = seen();
  if (now == seen_) return;
  seen_ = now;
  ++generation_;
  // The keys were made under the old repository, scope and shift, so a bill created under the new
  // ones gets a key of its own.
  billCreationKeys_.clear();
  // Selection, bills and command leave the state, but the journal is not touched: a later load in
  // the command's scope can find it again.
  BillMergeState initial;
  initial.error = mergeContextFailure();
  publish(std::move(initial));
}

void BillMergeController::dispose() {
  disposed_ = true;
  ++generation_;
}

bool BillMergeController::current(const Op& op) const {
  // Repositories are compared by identity, so a replaced one ends the operation even when scope
  // and shift are the same.
  if (disposed_ || op.generation != generation_ || sources_.repository() != op.repository)
    return false;
  if (op.needsPermission && !mayMerge()) return false;
  const auto now = sources_.context();
  // Two missing contexts count as equal, a single missing one as a change.
  if (!now || !op.context) return !now && !op.context;
  return now->scope() == op.context->scope() && now->shiftId() == op.context->shiftId();
}

BillMergeController::Op BillMergeController::begin(bool needsPermission) {
  Op op;
  // Moving the generation on makes every earlier operation stale, so only the latest one can still
  // publish a result. If generation 4 is waiting and a new operation begins as 5, the answer to 4
  // is dropped.
  op.generation = ++generation_;
  op.repository = sources_.repository();
  op.context = sources_.context();
  op.needsPermission = needsPermission;
  return op;
}

void BillMergeController::publish(BillMergeState state) {
  state_ = std::move(state);
  Q_EMIT changed();
}

void BillMergeController::enter(BillMergePhase phase) {
  BillMergeState next = state_;
  next.phase = phase;
  next.error.reset();
  publish(std::move(next));
}

std::function<void()> BillMergeController::staleGuard(const Op& op) const {
  // The weak pointer is tested first: a coroutine can resume after the controller is destroyed,
  // and current() must not be called then. The copied op keeps the repository alive in the
  // meantime.
  QPointer<const BillMergeController> self(this);
  return [self, op] {
    if (!self || !self->current(op)) throw BillMergeStale{};
  };
}

void BillMergeController::failWith(CheckoutFailure failure, BillMergePhase phase) {
  if (disposed_) return;
  BillMergeState next = state_;
  next.phase = phase;
  next.error = std::move(failure);
  publish(std::move(next));
}

void BillMergeController::fail(std::exception_ptr error, BillMergePhase phase) {
  if (disposed_) return;
  std::optional<QString> unreadable;
  // Stays in force for an exception of an unknown type: the outcome then counts as unconfirmed,
  // not as refused.
  CheckoutFailure failure = mergeLocalFailure("merge.unconfirmed");
  try {
    std::rethrow_exception(error);
  } catch (const CheckoutFailure& checkout) {
    failure = checkout;
  } catch (const OrdersFailure& orders) {
    failure = CheckoutFailure(orders.unauthorized() ? CheckoutFailureKind::unauthenticated
                                                    : CheckoutFailureKind::rejected,
                              orders.code(), orders.message(), orders.sessionScope());
  } catch (const BillMergeCommandUnreadable& row) {
    unreadable = row.commandKey();
  } catch (...) {
  }
  BillMergeState next = state_;
  next.phase = phase;
  next.error = std::move(failure);
  // An unreadable journal row cannot be restored, so its key is offered for abandoning. Other
  // errors leave an earlier abandonable key in place.
  if (unreadable) next.abandonableKey = unreadable;
  publish(std::move(next));
}

// Every coroutine below keeps a guard of the controller: once a result no longer applies, or
// the controller is gone, it ends without touching anything.

QCoro::Task<> BillMergeController::load(bool more) {
  if (disposed_ || state_.busy() || (more && !state_.hasMore)) co_return;
  if (!sources_.repository() || !sources_.orders() || !sources_.context()) {
    failWith(mergeLocalFailure("merge.context_changed"), MergePhase::selecting);
    co_return;
  }
  const Op op = begin(false);
  auto orders = sources_.orders();
  auto journal = sources_.journal();
  const int page = more ? state_.page + 1 : 1;
  if (more) {
    enter(MergePhase::loading);
  } else {
    // The first page starts from an empty state, so an earlier selection, command and error are
    // gone; a further page keeps the selection.
    BillMergeState fresh;
    fresh.phase = MergePhase::loading;
    publish(std::move(fresh));
  }
  QPointer<BillMergeController> self(this);
  const std::function<void()> ensure = staleGuard(op);
  const QString scope = op.context->scope();
  std::exception_ptr failure;
  try {
    if (!journal) throw PosStateError(QStringLiteral("No bill merge journal"));
    // Asked before the list: an open merge in this scope has to be settled first, so no orders are
    // fetched when one is found.
    QCoro::Task<std::optional<BillMergeCommand>> finding = journal->findUnresolved(0, scope, {});
    const std::optional<BillMergeCommand> found = co_await finding;
    ensure();
    if (found) {
      QCoro::Task<> restoring = restore(*found, op);
      co_await restoring;
      co_return;
    }
    QCoro::Task<nlohmann::ordered_json> listing =
        orders->list(page, kMergeOrderPageSize, QString(), QStringLiteral("unpaid"));
    const nlohmann::ordered_json answer = co_await listing;
    ensure();
    qint64 total = 0;
    const QList<CheckoutOrder> loaded = mergeOrdersOfPage(answer, &total);
    QList<CheckoutOrder> merged = more ? state_.orders : QList<CheckoutOrder>();
    // An order already listed is replaced in its place, not added twice, because the list can
    // shift between two requests. With 7 and 9 listed, a page holding 9 and 11 gives 7, 9, 11.
    for (const CheckoutOrder& order : loaded) {
      const auto known = std::find_if(merged.begin(), merged.end(),
                                      [&](const CheckoutOrder& old) { return old.id == order.id; });
      if (known != merged.end())
        *known = order;
      else
        merged.append(order);
    }
    BillMergeState next = state_;
    next.phase = MergePhase::selecting;
    next.orders = merged;
    next.page = page;
    // Counted in requested rows, not in listed orders, which may be fewer. With a total of 120,
    // page 2 gives 100 < 120, so more follows; page 3 gives 150 and ends it. qint64 keeps the
    // product from overflowing an int.
    next.hasMore = qint64(page) * kMergeOrderPageSize < total;
    next.error.reset();
    publish(std::move(next));
    co_return;
  } catch (const BillMergeStale&) {
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // self must be tested before state_ is read: the failure may arrive after the controller was
  // destroyed.
  if (!self || !self->current(op)) co_return;
  // restore publishes the command before its first request, so a failure in there ends in recovery
  // and not in the order list.
  fail(failure, state_.command ? MergePhase::recovery : MergePhase::selecting);
}

void BillMergeController::toggle(qint64 orderId) {
  if (disposed_ || state_.phase != MergePhase::selecting || !mergeHasOrder(state_.orders, orderId))
    return;
  BillMergeState next = state_;
  if (next.selected.contains(orderId))
    next.selected.remove(orderId);
  else
    next.selected.insert(orderId);
  next.error.reset();
  publish(std::move(next));
}

QCoro::Task<> BillMergeController::prepare() {
  if (disposed_ || state_.phase != MergePhase::selecting || state_.selected.size() < 2) co_return;
  if (!mayMerge()) {
    failWith(mergePermissionFailure(), MergePhase::selecting);
    co_return;
  }
  const auto context = sources_.context();
  if (!sources_.repository() || !context || context->shiftId() < 1) {
    failWith(mergeLocalFailure("settlement.open_shift_required"), MergePhase::selecting);
    co_return;
  }
  const Op op = begin(true);
  auto repository = op.repository;
  auto journal = sources_.journal();
  auto collections = sources_.collections();
  // A set has no fixed order. Sorting makes the lowest selected order id the first original, and
  // submit writes that one into the command.
  QList<qint64> selected(state_.selected.begin(), state_.selected.end());
  std::sort(selected.begin(), selected.end());
  enter(MergePhase::preparing);
  QPointer<BillMergeController> self(this);
  const std::function<void()> ensure = staleGuard(op);
  const QString scope = op.context->scope();
  std::exception_ptr failure;
  try {
    if (!journal) throw PosStateError(QStringLiteral("No bill merge journal"));
    QList<CheckoutOrder> originals;
    QList<CheckoutBill> bills;
    const auto hasBill = [&](qint64 id) {
      return std::any_of(bills.begin(), bills.end(),
                         [id](const CheckoutBill& bill) { return bill.id == id; });
    };
    for (const qint64 orderId : selected) {
      CheckoutTask<CheckoutOrder> ordering = repository->getOrder(orderId);
      const CheckoutResult<CheckoutOrder> fetched = co_await ordering;
      ensure();
      const CheckoutOrder order = mergeValueOf(fetched);
      if (!mergeableOrder(order, orderId)) throw mergeLocalFailure("merge.unavailable");
      originals.append(order);
      const QList<qint64> billIds = order.activeBillIds + order.billIds;
      QCoro::Task<std::optional<BillMergeCommand>> finding =
          journal->findUnresolved(orderId, scope, billIds);
      const std::optional<BillMergeCommand> found = co_await finding;
      ensure();
      if (found) {
        QCoro::Task<> restoring = restore(*found, op);
        co_await restoring;
        co_return;
      }
      QCoro::Task<bool> asking = collectionPendingFor(collections, orderId, scope, billIds);
      const bool pending = co_await asking;
      ensure();
      // An unresolved collection may still turn out to have taken money on these bills, so the
      // merge is refused until it is settled.
      if (pending) throw mergeLocalFailure("merge.collection_pending");
      if (order.activeBillIds.isEmpty()) {
        // A new bill is made only for an order that lists none at all; one with bills but no
        // active one is refused.
        if (!order.billIds.isEmpty()) throw mergeLocalFailure("merge.unavailable");
        // The key is kept per order until the sources change. When the answer to createBill is
        // lost, the next prepare sends the same key, so the service can recognise the repeat
        // instead of making a second bill.
        QString key = billCreationKeys_.value(orderId);
        if (key.isEmpty()) {
          key = sources_.keyFactory(QStringLiteral("merge-bill-") + QString::number(orderId));
          billCreationKeys_.insert(orderId, key);
        }
        CheckoutTask<CheckoutBill> creating = repository->createBill(key, orderId, std::nullopt);
        const CheckoutResult<CheckoutBill> created = co_await creating;
        ensure();
        const CheckoutBill bill = mergeValueOf(created);
        if (!hasBill(bill.id)) bills.append(bill);
        continue;
      }
      for (const qint64 billId : order.activeBillIds) {
        CheckoutTask<CheckoutBill> billing = repository->getBill(billId);
        const CheckoutResult<CheckoutBill> answered = co_await billing;
        ensure();
        const CheckoutBill bill = mergeValueOf(answered);
        if (bill.id != billId) throw mergeLocalFailure("merge.unconfirmed");
        if (!hasBill(bill.id)) bills.append(bill);
      }
    }
    // Counted after shared bills are dropped: orders 7 and 9 both on bill 30 give one bill, and
    // there is nothing to merge.
    if (bills.size() < 2 || bills.size() > kMergeMaxBills)
      throw mergeLocalFailure("merge.unavailable");
    for (const CheckoutBill& bill : bills) {
      if (!mergeableBill(bill)) throw mergeLocalFailure("merge.unavailable");
      for (const CheckoutBillItem& item : bill.items) {
        if (item.orderId < 1) throw mergeLocalFailure("merge.unconfirmed");
        // A bill can carry items of orders nobody selected. These must be unpaid and free of open
        // collections too, so each is fetched once and joins the originals.
        if (mergeHasOrder(originals, item.orderId)) continue;
        CheckoutTask<CheckoutOrder> ordering = repository->getOrder(item.orderId);
        const CheckoutResult<CheckoutOrder> fetched = co_await ordering;
        ensure();
        const CheckoutOrder order = mergeValueOf(fetched);
        if (!mergeableOrder(order, item.orderId)) throw mergeLocalFailure("merge.unavailable");
        const QList<qint64> billIds = order.activeBillIds + order.billIds;
        QCoro::Task<bool> asking = collectionPendingFor(collections, order.id, scope, billIds);
        const bool pending = co_await asking;
        ensure();
        if (pending) throw mergeLocalFailure("merge.collection_pending");
        originals.append(order);
      }
    }
    for (const CheckoutBill& bill : bills)
      if (bill.currency != bills.first().currency) throw mergeLocalFailure("merge.unavailable");
    // submit takes the first bill as the target, so this order decides that the lowest id
    // survives: bills 20, 12 and 15 become target 12 with sources 15 and 20.
    std::sort(bills.begin(), bills.end(),
              [](const CheckoutBill& a, const CheckoutBill& b) { return a.id < b.id; });
    BillMergeState next = state_;
    next.phase = MergePhase::review;
    next.bills = bills;
    next.originalOrders = originals;
    next.error.reset();
    publish(std::move(next));
    co_return;
  } catch (const BillMergeStale&) {
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->current(op)) co_return;
  fail(failure, state_.command ? MergePhase::recovery : MergePhase::selecting);
}

void BillMergeController::revise() {
  // Not possible once a command exists: it is in the journal and has to be settled in recovery.
  if (disposed_ || state_.phase != MergePhase::review || state_.command) return;
  BillMergeState next = state_;
  next.phase = MergePhase::selecting;
  next.bills.clear();
  next.originalOrders.clear();
  next.error.reset();
  publish(std::move(next));
}

QCoro::Task<> BillMergeController::submit() {
  if (disposed_ || (state_.phase != MergePhase::review && state_.phase != MergePhase::recovery) ||
      state_.bills.size() < 2 || state_.originalOrders.isEmpty())
    co_return;
  if (!mayMerge()) {
    failWith(mergePermissionFailure(), state_.phase);
    co_return;
  }
  const auto context = sources_.context();
  if (!sources_.repository() || !context || context->shiftId() < 1) {
    failWith(mergeLocalFailure("settlement.open_shift_required"), state_.phase);
    co_return;
  }
  const Op op = begin(true);
  auto repository = op.repository;
  auto journal = sources_.journal();
  // In recovery the command from the state is sent again under its old key; a new one is built
  // only when there is none.
  std::optional<BillMergeCommand> command = state_.command;
  enter(MergePhase::submitting);
  QPointer<BillMergeController> self(this);
  const std::function<void()> ensure = staleGuard(op);
  std::exception_ptr failure;
  bool proofFailed = false;
  try {
    if (!journal) throw PosStateError(QStringLiteral("No bill merge journal"));
    if (!command) {
      const QList<CheckoutBill> bills = state_.bills;
      if (bills.size() < 2 || state_.originalOrders.isEmpty())
        throw mergeLocalFailure("merge.unavailable");
      QList<qint64> sources;
      for (qsizetype i = 1; i < bills.size(); ++i) sources.append(bills[i].id);
      const BillMergeCommand built(sources_.keyFactory(QStringLiteral("merge-bills")),
                                   op.context->scope(), state_.originalOrders.first().id,
                                   bills.first().id, sources, op.context->shiftId(),
                                   kBillMergeReasonMergeBills);
      // Stored before the request goes out, so a crash or a lost answer leaves a command that load
      // can find.
      QCoro::Task<BillMergeCommand> preparing = journal->prepare(built);
      const BillMergeCommand stored = co_await preparing;
      ensure();
      BillMergeState next = state_;
      // Published before the next step, so that a later failure leads to recovery instead of back
      // to review.
      next.command = stored;
      publish(std::move(next));
      command = stored;
      // A different key means the journal returned another command than the one built. It is shown
      // for recovery and not sent, because the user reviewed different data.
      if (stored.key() != built.key()) {
        QCoro::Task<> restoring = restore(stored, op);
        co_await restoring;
        co_return;
      }
    }
    if (command->scopeKey() != op.context->scope())
      throw mergeLocalFailure("merge.context_changed");
    CheckoutTask<CheckoutBill> merging = repository->mergeBills(
        command->key(), command->reason(), command->sourceBillIds(), command->targetBillId());
    const CheckoutResult<CheckoutBill> result = co_await merging;
    ensure();
    if (result.isSuccess()) {
      const CheckoutBill merged = result.value();
      // A success counts only with proof: the answer must be the target bill and not voided. For
      // target 12, an answer with bill 15 leaves the command in the journal.
      if (merged.id != command->targetBillId() || merged.status == QLatin1String("voided")) {
        proofFailed = true;
        throw mergeLocalFailure("merge.unconfirmed");
      }
      // Acknowledged before done is shown. If this throws, the command stays in the state and a
      // submit from recovery sends the same key again.
      QCoro::Task<> acknowledging = journal->acknowledge(command->scopeKey(), command->key());
      co_await acknowledging;
      ensure();
      BillMergeState next = state_;
      next.phase = MergePhase::done;
      next.result = merged;
      next.abandonableKey.reset();
      next.error.reset();
      publish(std::move(next));
      co_return;
    }
    const CheckoutFailure refused = *result.failure();
    if (mergeRefusedForGood(refused)) {
      // A final refusal closes the command too. The state starts empty with the refusal as its
      // error, so the orders must be loaded and selected anew.
      QCoro::Task<> acknowledging = journal->acknowledge(command->scopeKey(), command->key());
      co_await acknowledging;
      ensure();
      BillMergeState emptied;
      emptied.error = refused;
      publish(std::move(emptied));
      co_return;
    }
    throw refused;
  } catch (const BillMergeStale&) {
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->current(op)) co_return;
  fail(failure, state_.command ? MergePhase::recovery : MergePhase::review);
  // fail() has already published the recovery state; the key is added on top of it, which lets
  // abandon work on this command. A lost answer alone does not open that way.
  if (proofFailed && state_.command) {
    BillMergeState next = state_;
    next.abandonableKey = state_.command->key();
    publish(std::move(next));
  }
}

// Runs inside the caller's operation with the caller's op, and lets exceptions through to the
// caller's catch blocks. It ends in recovery and sends no merge; that takes another submit.
QCoro::Task<> BillMergeController::restore(BillMergeCommand command, Op op) {
  {
    BillMergeState next = state_;
    next.phase = MergePhase::preparing;
    next.command = command;
    next.bills.clear();
    // Empty until fetched again. If a fetch fails, submit finds fewer than two bills and returns,
    // until a later load restores them.
    next.originalOrders.clear();
    next.error.reset();
    publish(std::move(next));
  }
  auto repository = op.repository;
  const std::function<void()> ensure = staleGuard(op);
  QList<CheckoutOrder> originals;
  QList<CheckoutBill> bills;
  const auto fetchOrder = [&](qint64 orderId) { return repository->getOrder(orderId); };
  CheckoutTask<CheckoutOrder> ordering = fetchOrder(command.orderId());
  const CheckoutResult<CheckoutOrder> first = co_await ordering;
  ensure();
  const CheckoutOrder order = mergeValueOf(first);
  // Only ids are compared, not whether the order and bills can still be merged: the merge may
  // already have gone through and changed them.
  if (order.id != command.orderId()) throw mergeLocalFailure("merge.unconfirmed");
  originals.append(order);
  for (const qint64 billId : command.billIds()) {
    CheckoutTask<CheckoutBill> billing = repository->getBill(billId);
    const CheckoutResult<CheckoutBill> answered = co_await billing;
    ensure();
    const CheckoutBill bill = mergeValueOf(answered);
    if (bill.id != billId) throw mergeLocalFailure("merge.unconfirmed");
    bills.append(bill);
    for (const CheckoutBillItem& item : bill.items) {
      if (item.orderId < 1) throw mergeLocalFailure("merge.unconfirmed");
      if (mergeHasOrder(originals, item.orderId)) continue;
      CheckoutTask<CheckoutOrder> another = fetchOrder(item.orderId);
      const CheckoutResult<CheckoutOrder> fetched = co_await another;
      ensure();
      const CheckoutOrder itemOrder = mergeValueOf(fetched);
      if (itemOrder.id != item.orderId) throw mergeLocalFailure("merge.unconfirmed");
      originals.append(itemOrder);
    }
  }
  BillMergeState next = state_;
  next.phase = MergePhase::recovery;
  next.bills = bills;
  next.originalOrders = originals;
  next.error.reset();
  publish(std::move(next));
}

QCoro::Task<> BillMergeController::abandon(QString managerStaffNo, QString pin) {
  // Only a command marked abandonable can be dropped: one whose row is unreadable or whose answer
  // lacked proof.
  if (disposed_ || state_.busy() || !state_.abandonableKey || !sources_.managerCheck) co_return;
  const Op op = begin(false);
  PosManagerCheckRequest request{managerStaffNo, pin, kBillMergePermission};
  auto check = sources_.managerCheck;
  QPointer<BillMergeController> self(this);
  QCoro::Task<PosManagerCheckResult> verifying = check->verify(request);
  const PosManagerCheckResult verified = co_await verifying;
  request.pin.fill(QLatin1Char('0'));
  pin.fill(QLatin1Char('0'));
  if (!self || !self->current(op)) co_return;
  if (!verified.verified()) {
    // A check that failed because the manager is the same staff member or lacks the right is shown
    // as a plain permission error; other failures keep their own code and message, with the
    // permission texts filling in for empty ones.
    const bool refusedRight = verified.failure == PosManagerCheckFailure::sameStaff ||
                              verified.failure == PosManagerCheckFailure::permissionMissing;
    QString code = verified.code;
    QString message = verified.message;
    if (refusedRight || code.isEmpty()) code = QStringLiteral("PERMISSION_DENIED");
    if (refusedRight || message.isEmpty()) message = QStringLiteral("error.permission");
    failWith(CheckoutFailure(CheckoutFailureKind::forbidden, code, message), state_.phase);
    co_return;
  }
  QCoro::Task<> abandoning = abandonVerified(*verified.manager);
  co_await abandoning;
}

QCoro::Task<> BillMergeController::abandonVerified(PosVerifiedManager manager) {
  if (disposed_ || state_.busy() || !state_.abandonableKey) co_return;
  if (!manager.permissions.contains(kBillMergePermission) || manager.staffNo.isEmpty()) {
    failWith(mergePermissionFailure(), state_.phase);
    co_return;
  }
  const auto context = sources_.context();
  auto journal = sources_.journal();
  if (!context || !journal) {
    failWith(mergeLocalFailure("merge.context_changed"), state_.phase);
    co_return;
  }
  const Op op = begin(false);
  const QString key = *state_.abandonableKey;
  const QString scope = context->scope();
  const auto session = sources_.session();
  const QString cashier = session ? session->staffNo : QString();
  QPointer<BillMergeController> self(this);
  bool abandoned = false;
  // Whatever the journal throws, the command counts as not abandoned, so its key stays in the
  // state and the call can be repeated.
  try {
    QCoro::Task<> abandoning = journal->abandon(scope, key, cashier, manager.staffNo);
    co_await abandoning;
    abandoned = true;
  } catch (...) {
  }
  if (!self || !self->current(op)) co_return;
  if (!abandoned) {
    failWith(mergeLocalFailure("merge.unconfirmed"), state_.phase);
    co_return;
  }
  // The state is emptied first; load then searches the journal, so another open command would come
  // up for recovery next.
  publish(BillMergeState{});
  QCoro::Task<> loading = load(false);
  co_await loading;
}

}  // namespace pos

#include "moc_bill_merge_controller.cpp"
