/*
 * Picks the text by JSON type and trims it at the end, so a null quantity, a blank text and an
 * item that is no object all read "1".
 */
#include "apps/pos/shared/format/pos_item_quantity.h"

#include <QLocale>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

QString posItemQuantityText(const nlohmann::ordered_json& item) {
  QString text;
  const auto it = item.is_object() ? item.find("quantity") : item.end();
  if (item.is_object() && it != item.end()) {
    if (it->is_string()) {
      text = fromUtf8String(it->get<std::string>());
    } else if (it->is_number_float()) {
      // The shortest form drops a whole number's fraction: 2.0 reads "2", where posCompactJson
      // would write "2.0".
      text = QString::number(it->get<double>(), 'g', QLocale::FloatingPointShortest);
    } else if (!it->is_null()) {
      text = fromUtf8String(posCompactJson(*it));
    }
  }
  text = posTrim(text);
  return text.isEmpty() ? QStringLiteral("1") : text;
}

}  // namespace pos
