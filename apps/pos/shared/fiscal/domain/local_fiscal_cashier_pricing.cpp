/*
 * Accepts or refuses a policy source in two stages, shape before content, each with its own error;
 * a normal return is the acceptance, as nothing is returned or kept.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_cashier_pricing.h"

#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Whether the version is what a policy of this subject type is named by.
bool isExactCashierPolicySource(const std::string& subjectType, const std::string& version) {
  if (subjectType == "system_default") return version == "absent";
  if (subjectType == "staff" || subjectType == "role" || subjectType == "restaurant_default") {
    return isFiscalFingerprint(fiscalText(version));
  }
  return false;
}

}  // namespace

void validateFiscalCashierPolicySource(const Json& value) {
  // For a value that is no object both iterators become end(), and the is_object test below throws
  // before either is read.
  const auto subject = value.is_object() ? value.find("subject_type") : value.end();
  const auto version = value.is_object() ? value.find("policy_version") : value.end();
  // Two members in total with both names found leaves no room for a third key, so extra keys need
  // no search.
  if (!value.is_object() || value.size() != 2 || subject == value.end() || version == value.end()) {
    throw PosFormatError(QStringLiteral("Invalid original cashier policy shape"));
  }
  if (!subject->is_string() || !version->is_string() ||
      !isExactCashierPolicySource(subject->get_ref<const std::string&>(),
                                  version->get_ref<const std::string&>())) {
    throw PosFormatError(QStringLiteral("Exact original cashier policy source required"));
  }
}

}  // namespace pos
