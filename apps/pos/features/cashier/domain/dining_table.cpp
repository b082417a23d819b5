/*
 * Turns a tables answer into DiningTable values and answers the questions the cashier's screens
 * ask of them. tableFromApi() reads the orders and adds up the party counts first, because the
 * status label is derived from both. The predicates then work only on the stored fields, and
 * canStartNewTicket() reads the derived label back, so a changed label text also changes which
 * tables accept a ticket.
 */
#include "apps/pos/features/cashier/domain/dining_table.h"

#include <QHash>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_display_order_label.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

std::optional<QDateTime> timeOf(const Json& object, std::string_view key) {
  const std::optional<QString> text = CashierJson::optionalText(object, key);
  return text ? posParseIso8601(*text) : std::nullopt;
}

// Absent or negative money counts as nothing.
qint64 nonNegativeMinor(const Json& object, std::string_view key) {
  return std::max<qint64>(0, CashierJson::integer(object, key));
}

// True for an empty list, which is why callers check separately that there are orders.
bool allPaid(const QList<DiningTableOrderSummary>& orders) {
  return std::all_of(orders.begin(), orders.end(), [](const auto& o) { return o.isPaid(); });
}

// Lower sorts first: unpaid, then paid with KDS work pending, then paid with it completed, then
// paid with none required. Unpaid wins even when KDS work is pending.
int orderUrgency(const DiningTableOrderSummary& order) {
  if (!order.isPaid()) return 0;
  if (order.kdsPending) return 1;
  if (order.hasCompletedKDS()) return 2;
  return 3;
}

QList<DiningTableOrderSummary> orderSummaries(const Json& table, const QString& currency) {
  QList<DiningTableOrderSummary> out;
  for (const Json* entry : CashierJson::objects(table, "active_order_summaries")) {
    DiningTableOrderSummary order;
    order.id = CashierJson::integer(*entry, "id");
    order.label = posDisplayOrderLabel(*entry);
    order.paymentStatus = CashierJson::text(*entry, "payment_status", QStringLiteral("unpaid"));
    order.kdsRequired = CashierJson::isTrue(*entry, "effective_kds_required");
    order.kdsPending = CashierJson::isTrue(*entry, "effective_kds_pending");
    order.acceptanceMode = CashierJson::text(*entry, "acceptance_mode");
    order.submittedAt = timeOf(*entry, "submitted_at");
    order.totalMinor = CashierJson::integer(*entry, "total_minor");
    order.currency = CashierJson::text(*entry, "currency", currency);
    // The results are dropped on purpose: reading these keys still rejects a value of another JSON
    // type.
    for (const char* key : {"status", "kds_status", "checkout_mode"})
      CashierJson::optionalText(*entry, key);
    // Comes after all the reads, so an entry without a usable id or label is left out but a wrong
    // type in it still throws.
    if (order.id < 1 || order.label.isEmpty()) continue;
    out.push_back(std::move(order));
  }
  // An order without a time counts as 0 and so goes ahead of the dated ones of equal urgency.
  const auto submitted = [](const DiningTableOrderSummary& o) {
    return o.submittedAt ? o.submittedAt->toMSecsSinceEpoch() : qint64(0);
  };
  // Urgency outranks age: an unpaid order from 12:00 stands before a paid one from 11:00. The id
  // breaks ties in time, which keeps the order the same from one load to the next.
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    const int ua = orderUrgency(a), ub = orderUrgency(b);
    if (ua != ub) return ua < ub;
    if (submitted(a) != submitted(b)) return submitted(a) < submitted(b);
    return a.id < b.id;
  });
  return out;
}

// No summary object gives nullopt, which stays distinct from a summary whose amounts are all 0.
std::optional<DiningTableBillingSummary> billingSummary(const Json& table,
                                                        const QString& currency) {
  const Json* summary = CashierJson::objectOrNone(table, "billing_summary");
  if (!summary) return std::nullopt;
  DiningTableBillingSummary out;
  out.totalMinor = nonNegativeMinor(*summary, "total_minor");
  out.paidMinor = nonNegativeMinor(*summary, "paid_minor");
  out.dueMinor = nonNegativeMinor(*summary, "due_minor");
  // A currency made only of spaces counts as missing and falls back to the caller's.
  const QString own = posTrim(CashierJson::text(*summary, "currency"));
  out.currency = own.isEmpty() ? currency : own;
  return out;
}

QString operationalStateLabel(const QString& state) {
  static const QHash<QString, QString> labels = {
      {QStringLiteral("waiting_acceptance"), QStringLiteral("等待接单")},
      {QStringLiteral("waiting_payment"), QStringLiteral("等待付款")},
      {QStringLiteral("partially_paid"), QStringLiteral("部分结账")},
      {QStringLiteral("awaiting_output"), QStringLiteral("等待出品")},
      {QStringLiteral("ready_to_close"), QStringLiteral("已出品 · 待清台")},
      {QStringLiteral("in_service"), QStringLiteral("用餐中")},
      {QStringLiteral("vacant"), QStringLiteral("空台")},
  };
  // An unknown state gives an empty string, which tableStatusLabel() takes as a sign to go on to
  // its later rules.
  return labels.value(state);
}

QString occupancyLabel(const QString& occupancy) {
  static const QHash<QString, QString> labels = {
      {QStringLiteral("vacant"), QStringLiteral("空台")},
      {QStringLiteral("occupied"), QStringLiteral("用餐中")},
      {QStringLiteral("reserved"), QStringLiteral("已预订")},
      {QStringLiteral("cleaning"), QStringLiteral("待清台")},
  };
  // Unlike the state lookup, an unknown occupancy comes back as it is, so there is still something
  // to show.
  return labels.value(occupancy, occupancy);
}

// The first match wins, so the order of the rules matters. The two paid cases must precede the
// plain state lookup, which has a label for both states and would otherwise hide that the orders
// are paid.
QString tableStatusLabel(const QString& occupancyText, const QString& occupancy,
                         qint64 openBillCount, qint64 openOrderCount,
                         const QString& operationalState,
                         const QList<DiningTableOrderSummary>& orders) {
  const bool hasOrders = !orders.isEmpty();
  if (operationalState == QStringLiteral("awaiting_output") && hasOrders && allPaid(orders))
    return QStringLiteral("已付款 · 等待出品");
  if (operationalState == QStringLiteral("in_service") && hasOrders &&
      std::all_of(orders.begin(), orders.end(), [](const DiningTableOrderSummary& o) {
        return o.isPaid() && !o.kdsRequired &&
               (o.acceptanceMode == QStringLiteral("auto_paid") ||
                o.acceptanceMode == QStringLiteral("auto_paid_unpaid_manual"));
      }))
    return QStringLiteral("已付款 · 用餐中");
  // Every state in the lookup ends here. The rules below serve the others, such as "occupied",
  // which operationalState takes over from the occupancy when the answer gives no state.
  if (const QString label = operationalStateLabel(operationalState); !label.isEmpty()) return label;
  if (occupancy == QStringLiteral("occupied")) {
    if (!hasOrders) {
      // Open counts without any order summary mean that records exist which the list can't show,
      // so the table isn't presented as freshly opened.
      return openOrderCount != 0 || openBillCount != 0 ? QStringLiteral("需处理")
                                                       : QStringLiteral("已开台 · 暂无菜品");
    }
    if (allPaid(orders)) {
      const auto any = [&](auto predicate) {
        return std::any_of(orders.begin(), orders.end(), predicate);
      };
      // Pending is tested before completed: with one order finished and one still pending, the
      // table keeps waiting.
      if (any([](const auto& o) { return o.hasPendingKDS(); }))
        return QStringLiteral("已付款 · 等待出品");
      if (any([](const auto& o) { return o.hasCompletedKDS(); }))
        return QStringLiteral("已出品 · 待清台");
      return QStringLiteral("已结账 · 可清台");
    }
  }
  // Reached, for example, by an occupied table with an unpaid order, which then shows its
  // occupancy label.
  return occupancyText;
}

DiningTable tableFromApi(const Json& entry, const QString& currency) {
  DiningTable table;
  table.tableId = CashierJson::integer(entry, "id");
  const Json* session = CashierJson::object(entry, "current_session");
  // Without a session there are no parties, so both open counts stay 0.
  const std::vector<const Json*> parties =
      session ? CashierJson::objects(*session, "parties") : std::vector<const Json*>{};
  table.orderSummaries = orderSummaries(entry, currency);
  const QString occupancy = CashierJson::text(entry, "occupancy", QStringLiteral("vacant"));
  table.operationalState = CashierJson::text(entry, "operational_state", occupancy);
  for (const Json* party : parties) {
    // Sums over all parties of the session, stopping at the integer limit instead of wrapping
    // round.
    table.openOrderCount =
        saturatingAdd(table.openOrderCount, CashierJson::integer(*party, "open_order_count"));
    table.openBillCount =
        saturatingAdd(table.openBillCount, CashierJson::integer(*party, "open_bill_count"));
  }
  table.key = QStringLiteral("t%1").arg(table.tableId);
  table.areaName = CashierJson::text(entry, "area_name", QStringLiteral("默认区域"));
  // The name falls back to table_code and then to a fixed word. The argument of value_or() is
  // evaluated in any case, so table_code is read even when there is a name.
  table.name = CashierJson::optionalText(entry, "name")
                   .value_or(CashierJson::text(entry, "table_code", QStringLiteral("桌台")));
  // Must follow the reading of orders, counts and state, as it uses all three.
  table.statusLabel =
      tableStatusLabel(occupancyLabel(occupancy), occupancy, table.openBillCount,
                       table.openOrderCount, table.operationalState, table.orderSummaries);
  if (session) {
    table.guestCount = CashierJson::integer(*session, "guest_count");
    table.sessionId = CashierJson::integer(*session, "id");
    table.openedAt = timeOf(*session, "opened_at");
  }
  table.capacity = CashierJson::integer(entry, "capacity");
  table.areaId = CashierJson::integer(entry, "area_id");
  table.pendingAcceptanceCount = CashierJson::integer(entry, "pending_acceptance_count");
  table.oldestPendingAt = timeOf(entry, "oldest_pending_at");
  CashierJson::optionalInteger(entry, "pending_payment_count");
  table.billingSummary = billingSummary(entry, currency);
  table.occupied = occupancy == QStringLiteral("occupied");
  return table;
}

}  // namespace

// Refunded orders count as paid because payment did take place; a part payment doesn't.
bool DiningTableOrderSummary::isPaid() const {
  return paymentStatus == QStringLiteral("paid") ||
         paymentStatus == QStringLiteral("partially_refunded") ||
         paymentStatus == QStringLiteral("refunded");
}

bool DiningTableOrderSummary::isPartiallyPaid() const {
  return paymentStatus == QStringLiteral("partial") ||
         paymentStatus == QStringLiteral("partially_paid");
}

bool DiningTableOrderSummary::hasPendingKDS() const { return isPaid() && kdsPending; }

bool DiningTableOrderSummary::hasCompletedKDS() const {
  return isPaid() && kdsRequired && !kdsPending;
}

bool DiningTable::hasActiveOrderSummaries() const { return !orderSummaries.isEmpty(); }

// With the same occupied session and no summaries, this needs both counts at 0, while
// hasUnresolvedTableRecords() needs one of them at 1 or more, so the two never hold together.
bool DiningTable::isEmptyOpenSession() const {
  return occupied && sessionId >= 1 && orderSummaries.isEmpty() && openOrderCount == 0 &&
         openBillCount == 0;
}

bool DiningTable::hasUnresolvedTableRecords() const {
  return occupied && sessionId >= 1 && orderSummaries.isEmpty() &&
         (openOrderCount >= 1 || openBillCount >= 1);
}

bool DiningTable::isWaitingPayment() const {
  return operationalState == QStringLiteral("waiting_payment");
}

bool DiningTable::isWaitingAcceptance() const {
  return operationalState == QStringLiteral("waiting_acceptance");
}

// Goes from firm refusals to weaker evidence. Orders or unresolved records always block; an empty
// open session is judged by its state alone; an occupied table without such a session is refused.
bool DiningTable::canStartNewTicket() const {
  if (hasActiveOrderSummaries() || hasUnresolvedTableRecords()) return false;
  if (isEmptyOpenSession()) {
    return operationalState.isEmpty() || operationalState == QStringLiteral("vacant") ||
           operationalState == QStringLiteral("in_service");
  }
  if (occupied) return false;
  // A free table is recognised by its label, in any letter case. Any other label, such as "已预订",
  // blocks it, and the state is consulted only when the label is empty.
  const QString label = posTrim(statusLabel).toLower();
  if (label == QStringLiteral("空台") || label == QStringLiteral("vacant") ||
      label == QStringLiteral("available"))
    return true;
  if (!statusLabel.isEmpty()) return false;
  return operationalState == QStringLiteral("vacant");
}

QList<DiningTable> buildTablesFromApi(const nlohmann::ordered_json& response,
                                      const QString& currency) {
  QList<DiningTable> tables;
  // One entry that throws ends the whole build; no shortened list is returned.
  for (const Json* entry : CashierJson::objects(response, "items"))
    tables.push_back(tableFromApi(*entry, currency));
  return tables;
}

}  // namespace pos
