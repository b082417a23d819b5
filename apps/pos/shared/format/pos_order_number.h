// The QString face of quorvane_core's order-number rule.
#pragma once

#include <QString>

#include "quorvane_core/src/order_number.h"

namespace pos {

// Any character outside ASCII already breaks the alphabet, so UTF-8 gives the same answer.
inline bool isCanonicalOrderNumber(const QString& text) {
  return isCanonicalOrderNumber(std::string_view(text.toStdString()));
}

}  // namespace pos
