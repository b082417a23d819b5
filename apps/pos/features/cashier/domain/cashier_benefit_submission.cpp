/*
 * Pairs the draft's pending lines with the items of the order made from them, and builds the
 * approval request when a benefit needs a manager. Matching first groups the order's usable items
 * by menu item, then walks the pending lines and gives each the first free item that fits. Lines
 * that find none are simply missing from the result, and their names can be turned into a message
 * for the cashier. The approval request is filled from the refusal's details, with the caller's
 * own values as fallback.
 */
#include "apps/pos/features/cashier/domain/cashier_benefit_submission.h"

#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

QString approvalDetailText(const Json& details, std::string_view key) {
  return posTrim(CashierJson::anyText(details, key).value_or(QString()));
}

// An order item that a pending line may claim. An absent quantity or option list means the order
// did not state it, so it cannot rule a line out.
struct CandidateItem {
  qint64 id = 0;
  std::optional<qint64> quantity;
  std::optional<QList<qint64>> optionIds;  // sorted; absent when the order does not list them
};

// A missing or non-array "options" gives no value, which fits any line; an empty array gives an
// empty list, which fits only a line without options. Sorting makes the comparison independent of
// the order in which options are listed.
std::optional<QList<qint64>> listedOptionIds(const Json& item) {
  const Json* options = CashierJson::field(item, "options");
  if (!options || !options->is_array()) return std::nullopt;
  QList<qint64> ids;
  for (const Json* option : CashierJson::objects(item, "options"))
    ids.append(CashierJson::integer(*option, "spec_option_id"));
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool candidateFits(const CandidateItem& item, const TicketLine& line) {
  if (item.quantity && *item.quantity != line.quantity) return false;
  if (!item.optionIds) return true;
  // Duplicates are kept, so an option chosen twice must also be listed twice: [4, 4] does not
  // match [4].
  QList<qint64> lineIds;
  for (const TicketLineOption& option : line.options) lineIds.append(option.specOptionId);
  std::sort(lineIds.begin(), lineIds.end());
  return lineIds == *item.optionIds;
}

}  // namespace

QString cashierBenefitOperationName(CashierBenefitOperation operation) {
  switch (operation) {
    case CashierBenefitOperation::itemDiscount:
      return QStringLiteral("itemDiscount");
    case CashierBenefitOperation::orderDiscount:
      return QStringLiteral("orderDiscount");
    case CashierBenefitOperation::gift:
      return QStringLiteral("gift");
    case CashierBenefitOperation::billAdjustment:
      return QStringLiteral("billAdjustment");
  }
  // Reached only by a value outside the enumerators above; it yields an empty name.
  return {};
}

CashierBenefitApprovalRequest CashierBenefitApprovalRequest::fromDetails(
    const Json* details, CashierBenefitOperation operation, const QString& targetType,
    qint64 targetId, qint64 amountMinor, const QString& currency, const QString& reason) {
  // Named local because `d` is a reference and may bind to it for the rest of the function;
  // missing or non-object details then act like an empty object, and the fallbacks apply.
  const Json empty = Json::object();
  const Json& d = details && details->is_object() ? *details : empty;
  const bool gift = operation == CashierBenefitOperation::gift;
  CashierBenefitApprovalRequest request;
  request.operation = operation;
  const std::optional<QString> approvalType = CashierJson::anyText(d, "approval_type");
  request.approvalType =
      approvalType ? *approvalType
                   : (gift ? QStringLiteral("gift_override") : QStringLiteral("discount_override"));
  const QString detailTarget = approvalDetailText(d, "target_type");
  // A target type that is blank after trimming also falls back to the caller's, whereas the
  // approval type is replaced only when the details yield none.
  request.targetType = detailTarget.isEmpty() ? targetType : detailTarget;
  request.targetId = CashierJson::integer(d, "target_id", targetId);
  request.amountMinor = CashierJson::integer(d, "amount_minor", amountMinor);
  const std::optional<QString> detailCurrency = CashierJson::anyText(d, "currency");
  request.currency = posTrim(detailCurrency ? *detailCurrency : currency).toUpper();
  request.reason = reason;
  // A gift request leaves `limitExceeded` unset, even if its details carry limit data.
  if (!gift) request.limitExceeded = CashierDiscountLimitExceeded::tryParse(d);
  return request;
}

QHash<QString, qint64> cashierMatchPendingOrderItemIds(const CashierState& state,
                                                       const Json& order) {
  // After an append the order also lists items sent earlier; the ids the ticket already holds are
  // collected so that a new line cannot claim one of them.
  QSet<qint64> onTicket;
  for (const TicketLine& line : state.submittedLines())
    if (line.orderItemId > 0) onTicket.insert(line.orderItemId);
  QHash<qint64, QList<CandidateItem>> byMenuItem;
  QList<qint64> menuItemOrder;
  for (const Json* item : CashierJson::objects(order, "items")) {
    const qint64 parent = CashierJson::integer(*item, "parent_order_item_id");
    const qint64 menuItemId = CashierJson::integer(*item, "menu_item_id");
    const qint64 id = CashierJson::integer(*item, "id");
    // Items with a parent belong to another item and are not lines of their own; ids below 1
    // cannot identify an item or a menu item.
    if (parent != 0 || menuItemId < 1 || id < 1 || onTicket.contains(id)) continue;
    CandidateItem candidate{id, CashierJson::optionalInteger(*item, "quantity"),
                            listedOptionIds(*item)};
    byMenuItem[menuItemId].append(std::move(candidate));
  }
  QHash<QString, qint64> matched;
  // Keeps equal lines apart: two lines of one menu item with the same options, facing items 31 and
  // 32, get 31 and 32 in ticket order rather than both getting 31.
  QSet<qint64> taken;
  for (const TicketLine& line : state.pendingLines()) {
    const auto group = byMenuItem.constFind(line.menuItemId);
    // The line gets no entry, so a caller must look up its id in the result rather than assume it
    // is there.
    if (group == byMenuItem.constEnd()) continue;
    for (const CandidateItem& candidate : *group) {
      if (taken.contains(candidate.id) || !candidateFits(candidate, line)) continue;
      taken.insert(candidate.id);
      matched.insert(line.id, candidate.id);
      break;
    }
  }
  return matched;
}

QString cashierUnmatchedBenefitsText(QStringView langCode, const QStringList& lineNames) {
  const QString names = lineNames.join(QStringLiteral(", "));
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The gift or discount of these lines was not applied: %1. Apply it to the "
                     "order again.")
          .arg(names),
      QStringLiteral("No se aplicó el regalo o descuento de estas líneas: %1. Aplícalo de nuevo "
                     "al pedido.")
          .arg(names),
      QStringLiteral("以下商品的赠送或折扣未生效：%1。请在订单上重新设置。").arg(names));
}

}  // namespace pos
