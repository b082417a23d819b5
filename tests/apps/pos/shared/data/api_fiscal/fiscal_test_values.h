// Plain values of the declarations the fiscal endpoints read, built from their lists as the
// fiscal model's own types will be.
#pragma once

#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_cashier_pricing_negotiation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos::test {

// Gives the fiscal tests small concrete values for the abstract declarations that the endpoints
// accept: an offline protocol selection, a cashier pricing negotiation and a menu context. Tests
// call selectionOf, pricingOf or catalogOf, and get a shared reference to pass on in place of the
// full model. The values are set at construction and do not change afterwards. Neither class here
// checks its input when built; the menu context does so in validate(), which its toJson() also
// calls.
class ProtocolSelection : public FiscalOfflineProtocolSupportValue {
 public:
  explicit ProtocolSelection(QStringList tags) : tags_(std::move(tags)) {}
  QStringList tags() const override { return tags_; }
  nlohmann::ordered_json toJson() const override {
    // Starts as an array so that an empty selection is written as [] and not as null.
    nlohmann::ordered_json protocols = nlohmann::ordered_json::array();
    for (const QString& tag : tags_) protocols.push_back(tag.toStdString());
    return {{"version", 1}, {"protocols", protocols}};
  }
  // True for three exact lists: the current protocols, the same with the prepaid adjustment added,
  // and all offline protocols. The list comparison is by position, so the same tags in another
  // order do not match the first two.
  bool hasCompleteCashConsumers() const override {
    QStringList base;
    for (QLatin1String tag : kFiscalCurrentOfflineProtocols) base << QString(tag);
    QStringList withAdjustment = base;
    // Index 4 makes the adjustment the fifth tag, so the current list must hold at least four.
    withAdjustment.insert(4, QString(kOfflinePrepaidConsumptionAdjustmentV2));
    return tags_ == base || tags_ == withAdjustment ||
           fiscalTagsAre(tags_, kFiscalAllOfflineProtocols);
  }

 private:
  QStringList tags_;
};

template <std::size_t N>
FiscalOfflineProtocolSupportRef selectionOf(const std::array<QLatin1String, N>& tags) {
  QStringList list;
  for (QLatin1String tag : tags) list << QString(tag);
  return std::make_shared<ProtocolSelection>(list);
}
inline FiscalOfflineProtocolSupportRef selectionOf(QStringList tags) {
  return std::make_shared<ProtocolSelection>(std::move(tags));
}

// The fiscal model's own negotiation.
inline FiscalCashierPricingRef pricingOf(QStringList purposes) {
  return std::make_shared<FiscalCashierPricingNegotiation>(std::move(purposes));
}

class CatalogContext : public FiscalCatalogContextValue {
 public:
  CatalogContext(QString orderType, QString langCode, qint64 areaId, qint64 ruleVersion)
      : orderType_(std::move(orderType)),
        langCode_(std::move(langCode)),
        areaId_(areaId),
        ruleVersion_(ruleVersion) {}
  // Zero stands for "not given" in both numbers. An area is allowed just for dine_in, so takeaway
  // with area 3 throws while dine_in with area 3 passes.
  void validate() const override {
    const bool ok =
        (ruleVersion_ == 0 || ruleVersion_ == 2) &&
        (orderType_ == QLatin1String("dine_in") || orderType_ == QLatin1String("takeaway") ||
         orderType_ == QLatin1String("delivery")) &&
        !langCode_.isEmpty() && areaId_ >= 0 &&
        (areaId_ == 0 || orderType_ == QLatin1String("dine_in"));
    if (!ok) throw PosFormatError(QStringLiteral("Invalid original fiscal menu selection"));
  }
  // Validates first, so a bad context throws when it is written out, not when it is built.
  nlohmann::ordered_json toJson() const override {
    validate();
    nlohmann::ordered_json out{{"order_type", orderType_.toStdString()},
                               {"lang_code", langCode_.toStdString()}};
    // A zero is left out, not written as 0.
    if (areaId_ != 0) out["area_id"] = areaId_;
    if (ruleVersion_ != 0) out["rule_version"] = ruleVersion_;
    return out;
  }

 private:
  QString orderType_;
  QString langCode_;
  qint64 areaId_;
  qint64 ruleVersion_;
};

// With the defaults, "takeaway" serialises to order_type "takeaway", lang_code "es" and
// rule_version 2, with no area_id. An invalid combination can be built on purpose to test the
// refusal.
inline FiscalCatalogContextRef catalogOf(QString orderType, qint64 areaId = 0,
                                         qint64 ruleVersion = 2) {
  return std::make_shared<CatalogContext>(std::move(orderType), QStringLiteral("es"), areaId,
                                          ruleVersion);
}

}  // namespace pos::test
