/*
 * Drives the orders page: coroutines fetch the list and the detail of one order, write them into
 * state_ and emit changed(), while the const methods of the state derive filtered rows, counters
 * and the usable detail from it. Each load takes a generation number, so an answer overtaken by a
 * newer load is dropped. Commands mark their order or batch as busy, call the repository, report
 * through notice(), and may then reload. A coroutine can outlive the controller, so members are
 * touched after a wait only once the QPointer has been checked.
 */
#include "apps/pos/features/orders/application/orders_page_controller.h"

#include <QCoroTimer>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/features/orders/domain/order_json_fields.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// Carries three languages only; what the others see is decided by posAdhocTextForLang. The
// literals are decoded as UTF-8, which the accents and the Chinese need.
QString pageText(const QString& lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

}  // namespace

// --- Focus

void OrderFocusController::focus(qint64 orderId) {
  // Asking again for the order already in focus stays silent, so listeners are not woken for
  // nothing.
  if (orderId_ == orderId) return;
  orderId_ = orderId;
  emit changed();
}

// Clears the focus only if it is still the order that was handled. After focus(7) and then
// focus(9), consume(7) leaves 9 waiting. 0 means no focus, so consuming 0 emits nothing.
void OrderFocusController::consume(qint64 orderId) {
  if (orderId_ != orderId || orderId_ == 0) return;
  orderId_ = 0;
  emit changed();
}

// --- State

QList<OrderSummary> OrdersPageState::filteredOrders() const {
  // Both sides are lowercased, so "a12" finds "A12". Status and payment status are matched as
  // stored: "prep" finds an order whose status is "preparing".
  const QString needle = posTrim(searchText).toLower();
  QList<OrderSummary> shown;
  for (const OrderSummary& order : orders) {
    // "platform" is not compared with orderType but asked of the order itself; other values except
    // "all" must equal orderType exactly.
    if (typeFilter == QLatin1String("platform")) {
      if (!order.isPlatform()) continue;
    } else if (typeFilter != QLatin1String("all") && order.orderType != typeFilter) {
      continue;
    }
    if (!needle.isEmpty()) {
      const bool found = order.displayLabel.toLower().contains(needle) ||
                         order.orderNo.toLower().contains(needle) ||
                         order.contextLabel.toLower().contains(needle) ||
                         order.status.toLower().contains(needle) ||
                         order.paymentStatus.toLower().contains(needle);
      if (!found) continue;
    }
    shown.append(order);
  }
  return shown;
}

// The pointer leads into orders and is valid only until that list is replaced or changed, so it
// must not be held across a wait.
const OrderSummary* OrdersPageState::order(qint64 orderId) const {
  if (orderId <= 0) return nullptr;
  for (const OrderSummary& candidate : orders)
    if (candidate.id == orderId) return &candidate;
  return nullptr;
}

const OrderSummary* OrdersPageState::selectedRow() const { return order(selectedOrderId); }

bool OrdersPageState::hasPlatformOrders() const {
  for (const OrderSummary& order : orders)
    if (order.isPlatform()) return true;
  return false;
}

// Gives the detail only when it is settled and belongs to the selected order. loadDetail leaves
// the earlier detail in place while it runs and when it fails, so a caller reading detail directly
// could act on stale data.
const OrderSummary* OrdersPageState::usableDetailSummary() const {
  if (detailLoading || !detailError.isEmpty() || !detail || selectedOrderId <= 0 ||
      detail->summary.id != selectedOrderId)
    return nullptr;
  return &detail->summary;
}

// Counts over all loaded orders, whatever the filter or search. The checks are independent, so one
// order can raise several counters.
OrdersPageState::Counters OrdersPageState::counters() const {
  Counters counted;
  for (const OrderSummary& order : orders) {
    if (order.needsAccept()) ++counted.pending;
    if (order.status == QLatin1String("accepted") || order.status == QLatin1String("preparing"))
      ++counted.preparing;
    if (order.canSettle()) ++counted.unpaid;
  }
  counted.loaded = int(orders.size());
  return counted;
}

// --- Controller

OrdersPageController::OrdersPageController(OrdersPageEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {}

QString OrdersPageController::langCode() const {
  return environment_.langCode ? environment_.langCode() : QStringLiteral("en");
}

// Asked anew for each operation, so a changed session is noticed. Callers keep the shared pointer
// in a local, which holds the repository alive while they wait.
std::shared_ptr<OrdersRepository> OrdersPageController::repository() const {
  return environment_.repository ? environment_.repository() : nullptr;
}

void OrdersPageController::publish() { emit changed(); }

QString OrdersPageController::networkText() const { return posT(langCode(), "error.network"); }

QString OrdersPageController::notConnectedText() const {
  return pageText(langCode(), "This terminal is not connected. Log in first.",
                  "Este terminal no está conectado. Inicia sesión primero.",
                  "当前终端未连接服务器，请先登录收银台。");
}

// Both reads are put off to the event loop, so start() returns before either begins or emits
// changed().
void OrdersPageController::start() {
  QPointer<OrdersPageController> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->loadOrders(false);
  });
  QTimer::singleShot(0, this, [self] {
    if (self) self->loadReceiptReprintPreference();
  });
}

void OrdersPageController::loadReceiptReprintPreference() { readReprintPreference(); }

QCoro::Task<> OrdersPageController::readReprintPreference() {
  QPointer<OrdersPageController> self(this);
  const std::shared_ptr<POSPreferencesStore> preferences = environment_.preferences;
  // Without a store the state keeps the value it already has.
  if (!preferences) co_return;
  std::optional<bool> enabled;
  try {
    enabled = co_await preferences->getBool(QString::fromLatin1(kPosReceiptReprintEnabledKey));
  } catch (...) {
    enabled.reset();  // an unreadable preference reads as absent
  }
  if (!self) co_return;
  // An absent preference counts as enabled.
  self->state_.receiptReprintEnabled = enabled.value_or(true);
  self->publish();
}

// Turns a failure into the text to show. An empty result means the session handler has been given
// the matter and the caller shows nothing. Exceptions other than OrdersFailure, such as a JSON
// error, read as a network failure.
std::optional<QString> OrdersPageController::failureText(const std::exception_ptr& failure,
                                                         bool command) {
  try {
    std::rethrow_exception(failure);
  } catch (const OrdersFailure& error) {
    if (error.unauthorized()) {
      if (environment_.handleUnauthorized) environment_.handleUnauthorized(error.sessionScope());
      return std::nullopt;
    }
    if (error.local()) {
      return pageText(langCode(), "This request was refused on this terminal; nothing was sent.",
                      "Este terminal rechazó la solicitud; no se envió nada.",
                      "本机已拒绝该请求，未发送任何内容。");
    }
    // A load shows the client's message; a command the text of the service's code.
    return command ? posApiErrorText(langCode(), error.code(), error.message()) : error.message();
  } catch (...) {
    return networkText();
  }
}

QCoro::Task<> OrdersPageController::loadOrders(bool keepSelection) {
  QPointer<OrdersPageController> self(this);
  // Raised before the repository check, so a call without a connection also makes running loads
  // obsolete.
  const qint64 generation = ++listGeneration_;
  const std::shared_ptr<OrdersRepository> orders = repository();
  if (!orders) {
    state_.listLoading = false;
    state_.listError = notConnectedText();
    state_.orders.clear();
    state_.detail.reset();
    publish();
    co_return;
  }
  state_.listLoading = true;
  state_.listError.clear();
  publish();
  try {
    QCoro::Task<ordered_json> listing = orders->list(1, 100, QString(), QString(), 0);
    const ordered_json answer = co_await listing;
    if (!self || generation != self->listGeneration_) co_return;
    const QString currency =
        environment_.sessionCurrency ? environment_.sessionCurrency() : QStringLiteral("EUR");
    QList<OrderSummary> rows;
    for (const ordered_json& item : order_fields::list(answer, "items"))
      if (item.is_object()) rows.append(OrderSummary::fromMap(item, currency));
    state_.orders = rows;
    // With no platform order left, that filter would leave the page empty, so it falls back to
    // "all".
    if (state_.typeFilter == QLatin1String("platform") && !state_.hasPlatformOrders())
      state_.typeFilter = QStringLiteral("all");
    state_.listLoading = false;
    // The selection survives only if asked for and still in the new list. Both branches publish
    // once, as selectFirstFiltered does so itself.
    if (!(keepSelection && state_.order(state_.selectedOrderId)))
      selectFirstFiltered();
    else
      publish();

    // A focused order wins over the selection. Filter and search are reset so that its row is
    // visible. If the order is not in this list, the focus is not consumed and waits for a later
    // load.
    const qint64 focused = environment_.focus ? environment_.focus->state() : 0;
    if (focused > 0 && state_.order(focused)) {
      state_.typeFilter = QStringLiteral("all");
      state_.searchText.clear();
      state_.selectedOrderId = focused;
      state_.detail.reset();
      state_.detailError.clear();
      publish();
      co_await loadDetail(focused);
      if (self && self->state_.selectedOrderId == focused && self->environment_.focus)
        self->environment_.focus->consume(focused);
      co_return;
    }
    // publish() runs listeners at once, and one of them may have started a newer load, so the
    // generation is compared again.
    if (generation == listGeneration_ && state_.selectedOrderId > 0)
      co_await loadDetail(state_.selectedOrderId);
  } catch (...) {
    if (!self) co_return;
    // Comes before the generation check on purpose: an expired session must be reported even by a
    // load that has been overtaken. Only its text is dropped then.
    const std::optional<QString> text = failureText(std::current_exception(), false);
    if (generation != listGeneration_) co_return;
    state_.listLoading = false;
    if (text) state_.listError = *text;
    publish();
  }
}

QCoro::Task<> OrdersPageController::loadDetail(qint64 orderId) {
  QPointer<OrdersPageController> self(this);
  const std::shared_ptr<OrdersRepository> orders = repository();
  if (!orders || orderId <= 0) co_return;
  const qint64 generation = ++detailGeneration_;
  state_.detailLoading = true;
  state_.detailError.clear();
  publish();
  const OrderSummary* listed = state_.order(orderId);
  // Copied before the first wait, because listed points into a list that may be replaced
  // meanwhile. An unlisted order counts as 0 and accepts the first answer.
  const qint64 expectedItems = listed ? listed->itemCount : 0;
  const std::chrono::milliseconds step = environment_.detailRetryStep;
  try {
    std::optional<OrderDetailData> read;
    // A row that promises items while the detail has none is asked again, up to three fetches with
    // growing pauses: a step of 100 ms waits 100 ms after the first and 200 ms after the second.
    for (int fetches = 1; fetches <= 3; ++fetches) {
      QCoro::Task<ordered_json> getting = orders->get(orderId);
      const ordered_json answer = co_await getting;
      if (!self) co_return;
      read = OrderDetailData::fromMap(answer);
      if (!read->lines.isEmpty() || expectedItems == 0) break;
      const std::chrono::milliseconds pause = step * fetches;
      co_await QCoro::sleepFor(pause);
      if (!self) co_return;
    }
    if (state_.selectedOrderId != orderId || generation != detailGeneration_) co_return;
    state_.detail = read;
    state_.detailLoading = false;
    // Lines still missing become an error beside the stored detail, which keeps
    // usableDetailSummary() empty; otherwise the empty text clears the error.
    state_.detailError = expectedItems > 0 && read->lines.isEmpty()
                             ? pageText(langCode(), "Item details are not synced yet. Try again.",
                                        "Los artículos aún no están sincronizados. Reinténtalo.",
                                        "菜品明细暂未同步，请重试。")
                             : QString();
    publish();
  } catch (...) {
    if (!self) co_return;
    const std::optional<QString> text = failureText(std::current_exception(), false);
    if (generation != detailGeneration_) co_return;
    state_.detailLoading = false;
    if (text) state_.detailError = *text;  // the detail shown before stays
    publish();
  }
}

QCoro::Task<> OrdersPageController::selectOrder(qint64 orderId) {
  // Set before loading, since loadDetail discards an answer for an order that is not selected.
  state_.selectedOrderId = orderId;
  state_.detail.reset();
  publish();
  co_await loadDetail(orderId);
}

// Selects the first row that passes filter and search, or 0 if none does. The detail goes too, as
// it belonged to the earlier selection.
void OrdersPageController::selectFirstFiltered() {
  const QList<OrderSummary> shown = state_.filteredOrders();
  state_.selectedOrderId = shown.isEmpty() ? 0 : shown.first().id;
  state_.detail.reset();
  state_.detailError.clear();
  publish();
}

void OrdersPageController::setTypeFilter(const QString& filter) {
  state_.typeFilter = filter;
  selectFirstFiltered();
}

void OrdersPageController::setSearchText(const QString& text) {
  state_.searchText = text;
  selectFirstFiltered();
}

// --- Commands

QCoro::Task<> OrdersPageController::reprintReceipt(OrderSummary row) {
  QPointer<OrdersPageController> self(this);
  const std::shared_ptr<OrdersRepository> orders = repository();
  // A press that sends nothing says why.
  if (!orders) {
    emit notice(notConnectedText());
    co_return;
  }
  state_.reprintingOrderId = row.id;
  publish();
  try {
    QCoro::Task<qint64> reprinting = orders->reprintReceipt(row.id);
    const qint64 copies = co_await reprinting;
    if (!self) co_return;
    const QString n = QString::number(copies);
    // A successful call can still print nothing, so 0 copies gets its own message instead of
    // "queued (0 copies)".
    if (copies > 0) {
      emit notice(
          posAdhocTextForLang(langCode(), "Receipt reprint queued (" + n + " copies)",
                              "Reimpresión en cola (" + n + " copias)",
                              QStringLiteral("已提交补打任务（") + n + QStringLiteral(" 张）")));
    } else {
      emit notice(pageText(
          langCode(), "Nothing was reprinted: the service has no receipt of this order to print.",
          "No se reimprimió nada: el servicio no tiene ningún recibo de este pedido para imprimir.",
          "未补打：服务端没有该订单可打印的小票。"));
    }
  } catch (...) {
    if (!self) co_return;
    if (const auto text = failureText(std::current_exception(), true)) emit notice(*text);
  }
  // Reached after success and failure alike, so the busy mark does not outlast the request.
  state_.reprintingOrderId = 0;
  publish();
}

// The summary is taken by value: it lives in the coroutine's frame, while a reference could dangle
// after the first wait.
QCoro::Task<> OrdersPageController::cancelPendingPayment(OrderSummary summary) {
  QPointer<OrdersPageController> self(this);
  const std::shared_ptr<OrdersRepository> orders = repository();
  if (!orders) co_return;
  state_.cancellingOrderId = summary.id;
  publish();
  bool cancelled = false;
  try {
    QCoro::Task<ordered_json> cancelling =
        orders->cancelPendingPayment(summary.id, QStringLiteral("customer_left_without_payment"));
    co_await cancelling;
    if (!self) co_return;
    cancelled = true;
    emit notice(posT(langCode(), "payment_gate.cancel_success"));
  } catch (...) {
    if (!self) co_return;
    if (const auto text = failureText(std::current_exception(), true)) emit notice(*text);
  }
  state_.cancellingOrderId = 0;
  publish();
  // Reloads without keeping the selection, so the first row that passes the filter is selected
  // next. A failed cancel leaves the list as it was.
  if (cancelled) co_await loadOrders(false);
}

// askedWith is the repository held when the question was put. Comparing the pointers stops an
// answer given in one session from being sent in another.
QCoro::Task<> OrdersPageController::confirmFulfillment(
    OrderSummary row, std::shared_ptr<OrdersRepository> askedWith) {
  QPointer<OrdersPageController> self(this);
  const std::shared_ptr<OrdersRepository> orders = repository();
  // A session that changed while the question was open sends nothing.
  if (!orders || orders != askedWith) co_return;
  // Any type other than "delivery" is confirmed as a pickup.
  const bool delivery = row.orderType == QLatin1String("delivery");
  state_.confirmingOrderId = row.id;
  publish();
  bool confirmed = false;
  // Carries the outcome out of the catch block, where C++ does not allow co_await. It stays false
  // for an expired session, so nothing is reloaded then.
  bool refused = false;
  try {
    QCoro::Task<> confirming =
        delivery ? orders->confirmDelivery(row.id) : orders->confirmPickup(row.id);
    co_await confirming;
    if (!self) co_return;
    confirmed = true;
    emit notice(delivery ? pageText(langCode(), "Delivery confirmed. The order is complete.",
                                    "Entrega confirmada. El pedido está completado.",
                                    "已确认送达，订单已完成。")
                         : pageText(langCode(), "Pickup confirmed. The order is complete.",
                                    "Recogida confirmada. El pedido está completado.",
                                    "已确认取餐，订单已完成。"));
  } catch (...) {
    if (!self) co_return;
    if (const auto text = failureText(std::current_exception(), true)) {
      refused = true;
      emit notice(*text);
    }
  }
  state_.confirmingOrderId = 0;
  publish();
  if (confirmed)
    co_await loadOrders(true);
  else if (refused)
    co_await loadDetail(row.id);
}

QCoro::Task<> OrdersPageController::decideItemBatch(OrderSummary row, QString batchNo, bool accept,
                                                    QString reason) {
  QPointer<OrdersPageController> self(this);
  // One decision at a time: decidingBatchNo doubles as the lock. No wait lies between this check
  // and setting it, so a second press on the same thread cannot slip in.
  if (!state_.decidingBatchNo.isEmpty()) co_return;
  // A rejection needs a reason; blanks alone do not count, and nothing is sent or announced.
  if (!accept && posTrim(reason).isEmpty()) co_return;
  const std::shared_ptr<OrdersRepository> orders = repository();
  if (!orders) co_return;
  // Never empty while a decision runs, even for a batch without a number (refused locally).
  state_.decidingBatchNo = batchNo.isEmpty() ? QStringLiteral(" ") : batchNo;
  publish();
  bool decided = false;
  bool refused = false;
  try {
    const QString trimmed = posTrim(reason);
    QCoro::Task<> deciding = accept ? orders->acceptItemBatch(row.id, batchNo)
                                    : orders->rejectItemBatch(row.id, batchNo, trimmed);
    co_await deciding;
    if (!self) co_return;
    decided = true;
    emit notice(accept ? pageText(langCode(),
                                  "Addition accepted. Only the new items were sent to the kitchen.",
                                  "Adición aceptada. Solo los platos nuevos se enviaron a cocina.",
                                  "已接收本次加菜，仅新增菜品进入厨房。")
                       : pageText(langCode(), "Addition rejected.", "Adición rechazada.",
                                  "已拒绝本次加菜。"));
  } catch (...) {
    if (!self) co_return;
    if (const auto text = failureText(std::current_exception(), true)) {
      refused = true;
      emit notice(*text);
    }
  }
  // Cleared before the reload, so another batch can be decided while the list is still loading.
  state_.decidingBatchNo.clear();
  publish();
  // Success rereads the list and keeps the order selected. A failure with a text, network errors
  // included, rereads only this order's detail.
  if (decided)
    co_await loadOrders(true);
  else if (refused)
    co_await loadDetail(row.id);
}

}  // namespace pos

#include "moc_orders_page_controller.cpp"
