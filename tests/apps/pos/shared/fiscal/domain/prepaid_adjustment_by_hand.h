// The adjustment written by hand, read from data/prepaid_adjustment_by_hand.json.
#pragma once

#include <QFile>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "tests/support/test_function.h"

namespace pos::test {

// An adjustment written by hand (data/prepaid_adjustment_by_hand.json): croquetas 2 x EUR 6.05
// at 10 % (L1) and a glass of wine EUR 3.63 at 21 % (L2, 3.00 + 0.63), EUR 15.73 in all; the wine
// voided at 13:00 UTC leaves EUR 12.10 with 1.10 tax, the croquetas then under their kept key.
// The file holds the request's "mutation", the core's "mutation_plan", "before" and "after", and
// per case ("one_advance", "two_advances") the advances and the answer's "financial"; the wine's
// refund at 13:10 is "one_advance"'s "refund".
inline const nlohmann::ordered_json& handAdjustment() {
  static const nlohmann::ordered_json parts = [] {
    QFile file(QStringLiteral(POS_FISCAL_DOMAIN_DATA_DIR "/prepaid_adjustment_by_hand.json"));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no hand-written adjustment");
    return readFiscalJson(file.readAll());
  }();
  return parts;
}

inline FiscalPrepaidConsumptionAdjustmentSnapshot handAdjustmentSnapshot(const char* name) {
  return FiscalPrepaidConsumptionAdjustmentSnapshot(handAdjustment().at(name).at("advances"),
                                                    handAdjustment().at("mutation"));
}

// The core's answer of a case as text, changed by `change` first.
inline QString handAdjustmentAnswer(
    const char* name, const TestFunction<void(nlohmann::ordered_json&)>& change = {}) {
  const nlohmann::ordered_json& parts = handAdjustment();
  nlohmann::ordered_json answer{{"version", 1},
                                {"mutation", parts.at("mutation_plan")},
                                {"before", parts.at("before")},
                                {"after", parts.at("after")},
                                {"financial", parts.at(name).at("financial")}};
  if (change) change(answer);
  return fiscalOrderedJson(answer);
}

}  // namespace pos::test
