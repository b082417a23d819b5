/*
 * Checks the choices an employee makes on a recorded order and writes them as JSON with a fixed
 * key order. A selection is checked once, in its constructor, and has no setters, so toJson can
 * write the members without looking at them again. Void selections and pricing targets share the
 * key checks and the JSON head but raise their own failures. A discount may hold a pricing target
 * and nests that target's JSON in its own.
 */
#include "apps/pos/shared/business/domain/original_order_line_selections.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kVoidLineKey = OriginalRuleFailure::format(u"Original stable line bytes required");
constexpr auto kVoidQuantity =
    OriginalRuleFailure::format(u"Whole bounded original quantity required");
constexpr auto kPricingLineKey =
    OriginalRuleFailure::format(u"Original stable pricing target required");
constexpr auto kDiscountIntent =
    OriginalRuleFailure::format(u"Bounded original discount intent required");

constexpr qint64 kLineSelectionMaxQuantity = 99;
// In basis points, so 10000 is the full 100 percent.
constexpr qint64 kDiscountMaxRate = 10000;

// The source key first, so a bad source is refused before the line key is looked at.
void requireLineSelectionKeys(const QString& sourceOperationKey, const QString& lineKey,
                              const OriginalRuleFailure& lineKeyFailure) {
  validateFiscalReference(sourceOperationKey);
  // The failure comes from the caller, so one check can report in the words of the class being
  // built.
  if (!isLineKeyText(lineKey)) lineKeyFailure.raise();
}

bool isDiscountIntent(const QString& type, qint64 amount, qint64 rate) {
  // Both numbers must lie in range whatever the type, so a negative amount is refused even where
  // the type would ignore amounts.
  if (amount < 0 || amount > kOriginalSafeIntegerMax || rate < 0 || rate > kDiscountMaxRate) {
    return false;
  }
  // A rate of 1250 with amount 0 passes as 12.5 percent; a rate of 0, or any amount beside the
  // rate, does not.
  if (type == u"percentage") return rate > 0 && amount == 0;
  if (type == u"fixed" || type == u"rounding") return amount > 0 && rate == 0;
  return false;
}

Json lineSelectionJson(const QString& sourceOperationKey, const QString& lineKey) {
  Json json = Json::object();
  json["source_operation_key"] = fiscalUtf8(sourceOperationKey);
  json["line_key"] = fiscalUtf8(lineKey);
  return json;
}

}  // namespace

// Takes its values as given; unlike the selections below, it checks nothing.
OriginalOrderMutationLineView::OriginalOrderMutationLineView(QString sourceOperationKey,
                                                             QString lineKey, QString label,
                                                             qint64 activeQuantity)
    : sourceOperationKey_(std::move(sourceOperationKey)),
      lineKey_(std::move(lineKey)),
      label_(std::move(label)),
      activeQuantity_(activeQuantity) {}

OriginalOrderVoidSelection::OriginalOrderVoidSelection(QString sourceOperationKey, QString lineKey,
                                                       qint64 quantity)
    : sourceOperationKey_(std::move(sourceOperationKey)),
      lineKey_(std::move(lineKey)),
      quantity_(quantity) {
  // The members are checked, not the parameters, which have already been moved from.
  requireLineSelectionKeys(sourceOperationKey_, lineKey_, kVoidLineKey);
  if (quantity_ < 1 || quantity_ > kLineSelectionMaxQuantity) kVoidQuantity.raise();
}

Json OriginalOrderVoidSelection::toJson() const {
  Json json = lineSelectionJson(sourceOperationKey_, lineKey_);
  json["quantity"] = quantity_;
  return json;
}

OriginalOrderPricingTarget::OriginalOrderPricingTarget(QString sourceOperationKey, QString lineKey)
    : sourceOperationKey_(std::move(sourceOperationKey)), lineKey_(std::move(lineKey)) {
  requireLineSelectionKeys(sourceOperationKey_, lineKey_, kPricingLineKey);
}

Json OriginalOrderPricingTarget::toJson() const {
  return lineSelectionJson(sourceOperationKey_, lineKey_);
}

OriginalOrderDiscountSelection::OriginalOrderDiscountSelection(
    QString discountType, qint64 amountMinor, qint64 rateBasisPoints,
    std::optional<OriginalOrderPricingTarget> target)
    : discountType_(std::move(discountType)),
      amountMinor_(amountMinor),
      rateBasisPoints_(rateBasisPoints),
      target_(std::move(target)) {
  // The target needs no check here: it could not have been built with bad keys.
  if (!isDiscountIntent(discountType_, amountMinor_, rateBasisPoints_)) kDiscountIntent.raise();
}

Json OriginalOrderDiscountSelection::toJson() const {
  Json json = Json::object();
  json["discount_type"] = fiscalUtf8(discountType_);
  json["amount_minor"] = amountMinor_;
  json["rate_basis_points"] = rateBasisPoints_;
  // Without a target the key is left out and not written as null.
  if (target_) json["target"] = target_->toJson();
  return json;
}

}  // namespace pos
