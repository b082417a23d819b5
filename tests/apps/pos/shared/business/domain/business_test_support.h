// Small helpers the business tests share.
#pragma once

#include <QString>

#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {

// What raised() gives for a call that raises nothing.
inline const QString kBusinessPassed = QStringLiteral("no error");

}  // namespace pos::test
