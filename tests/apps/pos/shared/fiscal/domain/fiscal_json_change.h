// Tables of cases that each change a valid JSON fixture and name the error that follows.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {

// The value put at a JSON pointer; a discarded value removes the member instead.
struct FiscalJsonChange {
  std::string pointer;
  nlohmann::ordered_json value;
};

inline const nlohmann::ordered_json kFiscalJsonRemoved =
    nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);

inline const QString kFiscalNoError = QStringLiteral("no error");

inline nlohmann::ordered_json fiscalJsonChanged(nlohmann::ordered_json base,
                                                const FiscalJsonChange& change) {
  const nlohmann::ordered_json::json_pointer at(change.pointer);
  if (change.value.is_discarded()) {
    base[at.parent_pointer()].erase(at.back());
  } else {
    base[at] = change.value;
  }
  return base;
}

// A list of `count` copies of `entry`, for the bounds on list lengths.
inline nlohmann::ordered_json fiscalJsonRepeated(const nlohmann::ordered_json& entry, int count) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i) list.push_back(entry);
  return list;
}

// One row: its changes and what `raised` gives for the changed fixture.
struct FiscalChangeCase {
  const char* label;
  std::vector<FiscalJsonChange> changes;
  QString expected;
};

// Calls `use` with the fixture changed by each row in turn.
template <typename Use>
void expectFiscalChangeCases(const nlohmann::ordered_json& fixture,
                             std::span<const FiscalChangeCase> cases, Use use) {
  for (const FiscalChangeCase& c : cases) {
    nlohmann::ordered_json value = fixture;
    for (const FiscalJsonChange& change : c.changes) value = fiscalJsonChanged(value, change);
    EXPECT_EQ(raised([&] { use(value); }), c.expected) << c.label;
  }
}

}  // namespace pos::test
