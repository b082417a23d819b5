/*
 * Reads an order in the service's JSON form into the cashier's own types, leaving the order
 * unchanged. ticketLinesFromPOSOrder groups the active items under their parents and has
 * submittedLine build the lines. billsOf prepares the bills that activeLoadedBillFromOrder chooses
 * from, and loadedOrderContextFromOrder fills its bill fields from that choice. The benefit facts
 * are passed in, so they must be read from the same order beforehand. Charges and the financial
 * lock are worked out straight from the order, without the context.
 */
#include "apps/pos/features/cashier/domain/loaded_order_context.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using J = CashierJson;

constexpr qint64 kMaxLineQuantity = 999;

QString lowered(const QString& text) { return text.toLower(); }

std::optional<QString> trimmedOrNone(const QString& text) {
  const QString trimmed = posTrim(text);
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// A number rounded half away from zero, or a text read as a decimal and rounded; blank,
// unreadable, zero and negative give 1, and the count stops at 999.
qint64 parsePOSOrderQuantity(const Json& item) {
  const Json* value = J::field(item, "quantity");
  qint64 quantity = 1;
  if (!value) return 1;
  if (value->is_number_integer()) {
    quantity = J::truncate(*value);
  } else if (value->is_number()) {
    quantity = J::roundHalfAway(value->get<double>());
  } else if (value->is_string()) {
    const auto number =
        J::decimal(posTrim(QString::fromStdString(value->get_ref<const std::string&>())));
    if (!number) return 1;
    // A text of "2.5" becomes 3; "0.4" becomes 0 here and then 1 by the check below.
    quantity = J::roundHalfAway(*number);
  } else {
    J::wrongType("quantity");
  }
  if (quantity <= 0) return 1;
  return std::min(quantity, kMaxLineQuantity);
}

// Keeps the fraction and sets no bounds, unlike parsePOSOrderQuantity, because comboSelection
// divides the result and rounding first would change the share. An absent, null or unreadable
// quantity gives 1.
double parsePOSOrderDecimal(const Json& item) {
  const Json* value = J::field(item, "quantity");
  if (!value) return 1;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) J::wrongType("quantity");
  return J::decimal(posTrim(QString::fromStdString(value->get_ref<const std::string&>())))
      .value_or(1);
}

QList<TicketLineOption> ticketLineOptions(const Json& item) {
  QList<TicketLineOption> options;
  for (const Json* entry : J::objects(item, "options")) {
    TicketLineOption option;
    option.specGroupId = J::integer(*entry, "spec_group_id");
    option.specOptionId = J::integer(*entry, "spec_option_id");
    option.name = posTrim(J::text(*entry, "option_name"));
    option.priceDeltaMinor = J::integer(*entry, "price_delta_minor");
    option.quantity = std::clamp<qint64>(J::integer(*entry, "quantity", 1), 1, kMaxLineQuantity);
    // An option without a positive option id or with a blank name is dropped without an error.
    if (option.specOptionId > 0 && !option.name.isEmpty()) options.push_back(std::move(option));
  }
  return options;
}

// `parentQuantity` is a divisor and must be at least 1, which holds for the parsed quantity
// submittedLine passes.
TicketComboSelection comboSelection(const Json& child, qint64 parentQuantity) {
  TicketComboSelection selection;
  selection.comboGroupId = J::integer(child, "combo_group_id");
  selection.comboOptionId = J::integer(child, "combo_option_id");
  selection.componentMenuItemId = J::integer(child, "menu_item_id");
  selection.groupName = posTrim(J::text(child, "combo_group_name"));
  selection.name = J::text(child, "name", QStringLiteral("菜品"));
  selection.priceDeltaMinor = J::integer(child, "unit_price_minor");
  const qint64 chosen = J::integer(child, "combo_selection_quantity");
  selection.quantity = chosen >= 1 ? chosen : 1;
  // Tells a stated count of 1 from the 1 filled in when the order gives no positive count.
  selection.selectionQuantityKnown = chosen > 0;
  // The child's quantity covers the whole line, so it is divided by the parent's quantity and the
  // times chosen: 12 for 2 combos with the option chosen 3 times gives 12 / 2 / 3 = 2.
  selection.componentQuantity =
      parsePOSOrderDecimal(child) / double(parentQuantity) / double(selection.quantity);
  selection.options = ticketLineOptions(child);
  return selection;
}

TicketLine submittedLine(const Json& item, qint64 id, const QList<const Json*>& children,
                         const LoadedOrderBenefitFacts& facts) {
  TicketLine line;
  line.id = QStringLiteral("submitted-%1").arg(id);
  line.orderItemId = id;
  line.name = J::text(item, "name", QStringLiteral("菜品"));
  line.quantity = parsePOSOrderQuantity(item);
  line.unitPriceMinor = J::integer(item, "unit_price_minor");
  line.menuId = J::integer(item, "menu_id");
  line.categoryId = J::integer(item, "category_id");
  line.menuItemId = J::integer(item, "menu_item_id");
  line.specText = trimmedOrNone(J::text(item, "options_text"));
  line.note = trimmedOrNone(J::text(item, "note"));
  const LoadedOrderItemBenefitFact fact = facts.itemFact(id);
  line.giftAdjustmentId = fact.giftAdjustmentId;
  line.isGift = fact.giftAdjustmentId > 0;
  line.giftReasonCode = line.isGift ? QStringLiteral("loaded_order") : QString();
  line.giftReason = fact.giftReason;
  line.discountAdjustmentId = fact.discountAdjustmentId;
  line.discountMinor = fact.discountMinor;
  line.discountReason = fact.discountReason;
  line.isSubmittedSnapshot = true;
  // The total takes in the children: 1200 for the parent with children of 300 and 0 gives 1500.
  // The line's quantity must be set before this loop, as comboSelection divides by it.
  qint64 total = J::integer(item, "total_minor");
  for (const Json* child : children) {
    total = saturatingAdd(total, J::integer(*child, "total_minor"));
    line.comboSelections.push_back(comboSelection(*child, line.quantity));
  }
  line.snapshotTotalMinor = total;
  line.options = ticketLineOptions(item);
  return line;
}

// One bill with the fields the choice below compares; `json` points into the order, which must
// outlive it.
struct Bill {
  const Json* json;
  QString status;     // lower-cased
  QString splitMode;  // lower-cased
  qint64 totalMinor;
  qint64 paidMinor;
};

std::vector<Bill> billsOf(const Json& order) {
  std::vector<Bill> bills;
  for (const Json* bill : J::objects(order, "bill_facts")) {
    // The value is not kept; reading it makes a wrongly typed id throw even for a bill that is not
    // chosen.
    J::integer(*bill, "id");
    bills.push_back({bill, lowered(J::text(*bill, "status")), lowered(J::text(*bill, "split_mode")),
                     J::integer(*bill, "total_minor"), J::integer(*bill, "paid_minor")});
  }
  return bills;
}

}  // namespace

QList<TicketLine> ticketLinesFromPOSOrder(const Json& order,
                                          const LoadedOrderBenefitFacts& benefitFacts) {
  struct Kept {
    const Json* item;
    qint64 id;
    qint64 parentId;
  };
  // Ids are gathered in full before lines are built, since a child may stand ahead of its parent
  // in the list.
  std::vector<Kept> kept;
  QSet<qint64> keptIds;
  for (const Json* item : J::objects(order, "items")) {
    if (lowered(J::text(*item, "status", QStringLiteral("active"))) != QStringLiteral("active"))
      continue;
    const qint64 id = J::integer(*item, "id");
    kept.push_back({item, id, J::integer(*item, "parent_order_item_id")});
    keptIds.insert(id);
  }
  QHash<qint64, QList<const Json*>> children;
  for (const Kept& k : kept) {
    if (k.parentId > 0) children[k.parentId].push_back(k.item);
  }
  QList<TicketLine> lines;
  for (const Kept& k : kept) {
    // A child of a kept parent is left out here because it belongs to the parent's line. If the
    // parent is not active, the child becomes a line of its own and its amount stays visible.
    if (k.parentId != 0 && keptIds.contains(k.parentId)) continue;
    lines.push_back(submittedLine(*k.item, k.id, children.value(k.id), benefitFacts));
  }
  return lines;
}

std::optional<Json> activeLoadedBillFromOrder(const Json& order) {
  const std::vector<Bill> bills = billsOf(order);
  const Bill* lastCandidate = nullptr;
  const Bill* lastSplit = nullptr;
  for (const Bill& bill : bills) {
    if ((bill.status == QStringLiteral("open") || bill.status == QStringLiteral("locked")) &&
        bill.totalMinor > 0 && bill.paidMinor < bill.totalMinor)
      lastCandidate = &bill;
    if (bill.splitMode == QStringLiteral("by_item") ||
        bill.splitMode == QStringLiteral("by_orderer"))
      lastSplit = &bill;
  }
  if (!lastCandidate) return std::nullopt;
  if (!lastSplit) return *lastCandidate->json;
  qint64 familyTotal = 0;
  qint64 familyPaid = 0;
  for (const Bill& bill : bills) {
    if (bill.status == QStringLiteral("voided") || bill.totalMinor < 1) continue;
    familyTotal = saturatingAdd(familyTotal, bill.totalMinor);
    // Payment is capped at each bill's own total, so an overpaid bill cannot cover another: 1200
    // paid of 1000 and 0 of 500 count as 1000 of 1500.
    familyPaid = saturatingAdd(familyPaid, std::clamp<qint64>(bill.paidMinor, 0, bill.totalMinor));
  }
  // A candidate is part of the family, so something is due unless the saturating sums reach their
  // limit; the single bill is then the answer.
  if (familyTotal < 1 || familyPaid >= familyTotal) return *lastCandidate->json;
  // Works on a copy, so the id and other keys of the last split bill stay, four are replaced, and
  // the order is not touched.
  Json family = *lastSplit->json;
  family["status"] = "locked";
  family["split_mode"] = lastSplit->splitMode.toStdString();
  family["total_minor"] = familyTotal;
  family["paid_minor"] = std::clamp<qint64>(familyPaid, 0, familyTotal);
  return family;
}

LoadedOrderContext loadedOrderContextFromOrder(const Json& order, const QString& fallbackOrderType,
                                               qint64 fallbackTableSessionId,
                                               const LoadedOrderBenefitFacts& benefitFacts) {
  LoadedOrderContext context;
  context.orderType = trimmedOrNone(J::text(order, "order_type")).value_or(fallbackOrderType);
  context.tableName = posTrim(J::text(order, "table_code"));
  context.tableId = J::integer(order, "table_id");
  context.tableSessionId = J::integer(order, "table_session_id", fallbackTableSessionId);
  context.tableSessionPartyId = J::integer(order, "table_session_party_id");
  context.status = J::text(order, "status");
  context.paymentStatus = J::text(order, "payment_status");
  // `kds_status` is read just when `effective_kds_pending` is true; otherwise the result is
  // "not_sent" whatever the order holds there.
  context.kdsStatus = J::isTrue(order, "effective_kds_pending")
                          ? J::text(order, "kds_status", QStringLiteral("queued"))
                          : QStringLiteral("not_sent");
  if (const Json* print = J::field(order, "order_confirmation_print"))
    context.orderConfirmationPrint = OrderConfirmationPrintSummary::fromJson(*print);
  if (const std::optional<Json> bill = activeLoadedBillFromOrder(order)) {
    context.billId = J::integer(*bill, "id");
    context.billSplitMode = lowered(J::text(*bill, "split_mode"));
    context.billTotalMinor = J::integer(*bill, "total_minor");
    // A returned bill has a total of at least 1, so the bounds are in the order std::clamp
    // requires.
    context.billPaidMinor =
        std::clamp<qint64>(J::integer(*bill, "paid_minor"), 0, context.billTotalMinor);
  }
  // An order without a member is read through an empty object, so the member fields need no branch
  // of their own.
  static const Json noMember = Json::object();
  const Json* memberPtr = J::objectOrNone(order, "member");
  const Json& member = memberPtr ? *memberPtr : noMember;
  context.memberId = J::integer(member, "membership_id");
  context.memberNo = posTrim(J::text(member, "membership_no"));
  context.memberName = posTrim(J::text(member, "display_name"));
  context.memberTierCode = posTrim(J::text(member, "tier_code"));
  context.memberPointsBalance = J::integer(member, "points_balance");
  // The order's value is consulted when the member's is absent or null, but not when it is blank
  // text, which stays an empty source.
  std::optional<QString> source = J::anyText(member, "binding_source");
  if (!source) source = J::anyText(order, "membership_binding_source");
  context.memberBindingSource = lowered(posTrim(source.value_or(QString())));
  context.benefitFacts = benefitFacts;
  return context;
}

QList<LoadedOrderCharge> loadedOrderChargesFromOrder(const Json& order) {
  QList<LoadedOrderCharge> charges;
  for (const Json* line : J::objects(order, "price_lines")) {
    const Json* type = J::field(*line, "line_type");
    const bool chargeType = type && type->is_string() &&
                            (*type == "delivery_fee" || *type == "packaging_fee" ||
                             *type == "service_charge" || *type == "mandatory_service_fee");
    const Json* status = J::field(*line, "status");
    // Amount and label are read ahead of the filter, so a wrong type throws even on a line that is
    // not a charge.
    const qint64 amount = J::integer(*line, "amount_minor");
    const QString label = J::text(*line, "label");
    // A line without a status counts as active.
    if (!chargeType || (status && *status != "active") || amount < 1) continue;
    charges.push_back({label, amount});
  }
  return charges;
}

bool orderHasAppendFinancialLock(const Json& order) {
  const QString paymentStatus = lowered(J::text(order, "payment_status"));
  // Any status other than blank or "unpaid" locks, including one this code does not know.
  if (!paymentStatus.isEmpty() && paymentStatus != QStringLiteral("unpaid")) return true;
  static const QSet<QString> moving = {
      QStringLiteral("pending"),    QStringLiteral("processing"),
      QStringLiteral("authorized"), QStringLiteral("succeeded"),
      QStringLiteral("captured"),   QStringLiteral("partially_refunded"),
      QStringLiteral("refunded")};
  for (const Json* payment : J::objects(order, "payment_facts")) {
    // One refund is enough to lock, whatever the payment's status says.
    const qint64 refunds = J::integer(*payment, "refund_count");
    if (moving.contains(lowered(J::anyText(*payment, "status").value_or(QString()))) ||
        refunds >= 1)
      return true;
  }
  for (const Json* bill : J::objects(order, "bill_facts")) {
    const QString status = J::text(*bill, "status");
    const QString split = J::text(*bill, "split_mode");
    const qint64 paid = J::integer(*bill, "paid_minor");
    // A voided bill does not lock, even with a paid amount or a split mode.
    if (status == QStringLiteral("voided")) continue;
    // A split locks before money arrives: an open bill split by payer with 0 paid returns true.
    if (status == QStringLiteral("locked") || status == QStringLiteral("paid") || paid >= 1 ||
        split == QStringLiteral("by_payer") || split == QStringLiteral("by_amount") ||
        split == QStringLiteral("by_item") || split == QStringLiteral("by_orderer"))
      return true;
  }
  return false;
}

}  // namespace pos
