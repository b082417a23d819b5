// Which cashier pricing purposes a terminal asks the service to sign into its offline grant: sent
// in the authorization request and offered in a header when the issuance status is checked.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"

namespace pos {

class FiscalVerifiedGrant;

// The two pricing purposes, in their sorted order.
inline constexpr QLatin1String kCashierPricingDiscount("order.discount");
inline constexpr QLatin1String kCashierPricingGift("order.gift");

// [order.discount], [order.gift] or [order.discount, order.gift].
class FiscalCashierPricingNegotiation final : public FiscalCashierPricingNegotiationValue {
 public:
  // One or two purposes, else PosFormatError "Invalid cashier pricing purposes"; each a known
  // purpose after the one before it, else PosFormatError "Invalid cashier pricing purpose order".
  explicit FiscalCashierPricingNegotiation(QStringList purposes);
  // Exactly {"version": 1, "capabilities": [texts]}, else PosFormatError "Invalid cashier pricing
  // negotiation"; then the constructor's checks.
  static FiscalCashierPricingNegotiation fromJson(const nlohmann::ordered_json& value);

  const QStringList& capabilities() const { return capabilities_; }
  QStringList tags() const override { return capabilities_; }
  // {"version", "capabilities"}.
  nlohmann::ordered_json toJson() const override;
  // "v1:" and the purposes joined by ",", written from the two known purposes only.
  QString requestHeader() const override;

  // The other is present and asks for the same purposes.
  bool matches(const std::optional<FiscalCashierPricingNegotiation>& other) const;
  // The grant carries a pricing policy, and its pricing business capabilities are exactly these
  // purposes.
  bool matchesGrant(const FiscalVerifiedGrant& grant) const;
  // PosFormatError "Cashier pricing requires original mutation and menu negotiation" unless a
  // catalogue is named and the protocol is mutations, replacements or cancellations.
  void validateFor(const std::optional<QString>& businessProtocol,
                   bool hasCatalog = true) const override;

 private:
  bool hasPurpose(QLatin1String purpose) const { return capabilities_.contains(purpose); }

  QStringList capabilities_;
};

}  // namespace pos
