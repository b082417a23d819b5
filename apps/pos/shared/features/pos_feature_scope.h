// The terminal scope the optional features are kept for: one authenticated
// session's service, restaurant and terminal.
#pragma once

#include <QString>
#include <QtGlobal>

namespace pos {

struct POSFeatureScope {
  QString baseUrl;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;

  // 64 lower-case hexadecimal digits: SHA-256 of the UTF-8 JSON array
  // [base URL, restaurant id, terminal id].
  QString key() const;

  friend bool operator==(const POSFeatureScope&, const POSFeatureScope&) = default;
};

}  // namespace pos
