/*
 * Keeps a checked list of pricing purposes and turns it into the request's JSON, into a header,
 * and into comparisons with another negotiation or a verified grant. Both ways of building one end
 * in the constructor, so the methods below can rely on a sorted list of one or two known purposes.
 * Everything written out walks the known purposes in their fixed order and asks which of them the
 * list holds.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_cashier_pricing_negotiation.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// This order must stay ascending. toJson() writes in it, and the constructor that fromJson() ends
// in refuses a list that does not ascend.
constexpr QLatin1String kCashierPricingPurposes[] = {kCashierPricingDiscount, kCashierPricingGift};

bool isCashierPricingPurpose(const QString& purpose) {
  for (QLatin1String known : kCashierPricingPurposes) {
    if (purpose == known) return true;
  }
  return false;
}

[[noreturn]] void failCashierPricingNegotiation() {
  throw PosFormatError(QStringLiteral("Invalid cashier pricing negotiation"));
}

}  // namespace

FiscalCashierPricingNegotiation::FiscalCashierPricingNegotiation(QStringList purposes)
    : capabilities_(std::move(purposes)) {
  if (capabilities_.isEmpty() || capabilities_.size() > 2) {
    throw PosFormatError(QStringLiteral("Invalid cashier pricing purposes"));
  }
  for (qsizetype i = 0; i < capabilities_.size(); ++i) {
    // The comparison is strict, so a repeated purpose fails as well as a reversed pair. For
    // [order.gift, order.discount] the check fails at i = 1, because "order.gift" is not less than
    // "order.discount".
    if (!isCashierPricingPurpose(capabilities_[i]) ||
        (i > 0 && !(capabilities_[i - 1] < capabilities_[i]))) {
      throw PosFormatError(QStringLiteral("Invalid cashier pricing purpose order"));
    }
  }
}

FiscalCashierPricingNegotiation FiscalCashierPricingNegotiation::fromJson(const Json& value) {
  const PosAcceptedNote acceptedInput("FiscalCashierPricingNegotiation.fromJson", value);
  // Two members here and both keys found below leave no room for an extra key.
  if (!value.is_object() || value.size() != 2) failCashierPricingNegotiation();
  const auto version = value.find("version");
  const auto capabilities = value.find("capabilities");
  if (version == value.end() || capabilities == value.end()) failCashierPricingNegotiation();
  // The integer test comes first because the JSON library would count a real 1.0 as equal to 1.
  if (!version->is_number_integer() || *version != 1 || !capabilities->is_array()) {
    failCashierPricingNegotiation();
  }
  QStringList purposes;
  for (const Json& entry : *capabilities) {
    if (!entry.is_string()) failCashierPricingNegotiation();
    purposes.append(fiscalText(entry.get_ref<const std::string&>()));
  }
  // An empty list gets this far and is refused by the constructor, with the constructor's message.
  return FiscalCashierPricingNegotiation(std::move(purposes));
}

Json FiscalCashierPricingNegotiation::toJson() const {
  Json list = Json::array();
  for (QLatin1String purpose : kCashierPricingPurposes) {
    if (hasPurpose(purpose)) list.push_back(std::string(purpose.data(), purpose.size()));
  }
  return Json{{"version", 1}, {"capabilities", std::move(list)}};
}

QString FiscalCashierPricingNegotiation::requestHeader() const {
  QStringList parts;
  for (QLatin1String purpose : kCashierPricingPurposes) {
    if (hasPurpose(purpose)) parts.append(purpose);
  }
  return QStringLiteral("v1:") + parts.join(u',');
}

bool FiscalCashierPricingNegotiation::matches(
    const std::optional<FiscalCashierPricingNegotiation>& other) const {
  // The header names each purpose held, so equal headers mean equal lists.
  return other && other->requestHeader() == requestHeader();
}

bool FiscalCashierPricingNegotiation::matchesGrant(const FiscalVerifiedGrant& grant) const {
  if (!grant.cashierPricingPolicy()) return false;
  for (QLatin1String purpose : kCashierPricingPurposes) {
    // Compared in both directions: a grant with order.gift fails a negotiation that asks for
    // order.discount alone, just as a grant lacking order.discount does. Other business
    // capabilities of the grant are not looked at.
    if (grant.businessCapabilities().contains(purpose) != hasPurpose(purpose)) return false;
  }
  return true;
}

void FiscalCashierPricingNegotiation::validateFor(const std::optional<QString>& businessProtocol,
                                                  bool hasCatalog) const {
  validateFiscalCashierPricingFor(businessProtocol, hasCatalog);
}

}  // namespace pos
