// Small helpers the business tests share.
#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {

// What raised() gives for a call that raises nothing.
inline const QString kBusinessPassed = QStringLiteral("no error");

// A receipt's stored text and what reading it back raises (kBusinessPassed: nothing).
struct StoredReceiptCase {
  const char* name;
  QString stored;
  QString expected;
};

// The answer with some keys set to the given JSON texts (null text: the key removed).
inline Json changed(Json answer,
                    std::initializer_list<std::pair<const char*, const char*>> changes) {
  for (const auto& [key, json] : changes) {
    if (json == nullptr) {
      answer.erase(key);
    } else {
      answer[key] = readFiscalJson(QByteArray(json));
    }
  }
  return answer;
}

}  // namespace pos::test
