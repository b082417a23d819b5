#include "apps/pos/shared/format/pos_display_order_label.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

// Older terminals numbered orders "#123"; such a label says nothing to the guest.
bool isLegacyNumericLabel(const QString& text) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("#[0-9]+")));
  return pattern.match(text).hasMatch();
}

// The text under `key` as sent; empty when absent or null, and a format error when not a text.
QString textAt(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string())
    throw PosFormatError(QStringLiteral("Unexpected JSON type for \"%1\"")
                             .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
  return QString::fromStdString(it->get_ref<const std::string&>());
}

}  // namespace

QString posDisplayOrderLabel(const nlohmann::ordered_json& order, const QString& fallback) {
  for (const char* key : {"display_number_text", "display_number", "display_no"}) {
    const QString candidate = posTrim(textAt(order, key));
    if (!candidate.isEmpty() && !isLegacyNumericLabel(candidate)) return candidate;
  }
  const QString orderNo = posTrim(textAt(order, "order_no"));
  if (!orderNo.isEmpty()) return orderNo;
  const QString safe = posTrim(fallback);
  if (safe.isEmpty() || isLegacyNumericLabel(safe)) return QStringLiteral("订单");
  return safe;
}

}  // namespace pos
