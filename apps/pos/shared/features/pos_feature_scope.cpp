/*
 * Derives a fixed-length cache key from a scope; changing the array's order or text form would
 * orphan every entry already stored.
 */
#include "apps/pos/shared/features/pos_feature_scope.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"

namespace pos {

QString POSFeatureScope::key() const {
  // An array keeps the ids apart: 1 and 23 give "1,23", 12 and 3 give "12,3".
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  array.push_back(baseUrl.toStdString());
  array.push_back(restaurantId);
  array.push_back(terminalId);
  const std::string text = posCompactJson(array);
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
          .toHex());
}

}  // namespace pos
