/*
 * Turns a tag's icon key and colour text, or an allergen code, into the emoji and the two colours
 * of a badge. Both lookups trim the key, search a constant table from the top and copy the
 * matching row into a MenuBadgeVisual, with a fallback row where nothing matches. Tags have one
 * further step: a colour text that parses takes the place of the row's colours, while the emoji
 * stays that of the row.
 */
#include "apps/pos/features/cashier/presentation/menu_badge_visuals.h"

#include <QRegularExpression>
#include <array>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

// Colours are plain 0xRRGGBB without an alpha byte. visualOf reads them with fromRgb, which
// ignores alpha and gives opaque colours; fromRgba would make them fully transparent.
struct BadgeRow {
  const char* key;
  const char16_t* icon;
  QRgb foreground;
  QRgb background;
};

// The first row doubles as the fallback of tagVisual, so "tag" has to stay in front.
constexpr std::array<BadgeRow, 21> kTagRows{{
    {"tag", u"\U0001F3F7\uFE0F", 0x4080FF, 0xECF5FF},
    {"star", u"\u2B50", 0xF59E0B, 0xFFF7ED},
    {"trophy", u"\U0001F3C6", 0xEF4444, 0xFEF2F2},
    {"new", u"\U0001F195", 0x4080FF, 0xECF5FF},
    {"fire", u"\U0001F525", 0xF97316, 0xFFF7ED},
    {"clock", u"\u23F1\uFE0F", 0x7C3AED, 0xF5F3FF},
    {"cocktail", u"\U0001F379", 0x0891B2, 0xECFEFF},
    {"food", u"\U0001F37D\uFE0F", 0xF97316, 0xFFF7ED},
    {"leaf", u"\U0001F331", 0x16A34A, 0xECFDF5},
    {"vegan", u"\U0001F96C", 0x059669, 0xECFDF5},
    {"halal", u"\U0001F54C", 0x0F766E, 0xECFDF5},
    {"wheat", u"\U0001F33E", 0xB45309, 0xFFF7ED},
    {"low_sugar", u"\U0001F36C", 0xDB2777, 0xFDF2F8},
    {"healthy", u"\U0001F49A", 0x16A34A, 0xECFDF5},
    {"chili", u"\U0001F336\uFE0F", 0xDC2626, 0xFEF2F2},
    {"very_spicy", u"\U0001F336\uFE0F\U0001F525", 0xB91C1C, 0xFEF2F2},
    {"honey", u"\U0001F36F", 0xDB2777, 0xFDF2F8},
    {"dessert", u"\U0001F370", 0xDB2777, 0xFDF2F8},
    {"drink", u"\U0001F377", 0x0891B2, 0xECFEFF},
    {"burger", u"\U0001F354", 0xB45309, 0xFFFBEB},
    {"price", u"\U0001F4B6", 0x7C3AED, 0xF5F3FF},
}};

constexpr std::array<BadgeRow, 14> kAllergenRows{{
    {"gluten", u"\U0001F33E", 0xB45309, 0xFFF7ED},
    {"crustaceans", u"\U0001F990", 0xF97316, 0xFFF7ED},
    {"eggs", u"\U0001F95A", 0xEAB308, 0xFEFCE8},
    {"fish", u"\U0001F41F", 0x0EA5E9, 0xEFF6FF},
    {"peanuts", u"\U0001F95C", 0xA16207, 0xFEF3C7},
    {"soybeans", u"\U0001FAD8", 0x16A34A, 0xECFDF5},
    {"milk", u"\U0001F95B", 0x2563EB, 0xEFF6FF},
    {"nuts", u"\U0001F330", 0x92400E, 0xFFF7ED},
    {"celery", u"\U0001F96C", 0x65A30D, 0xF7FEE7},
    {"mustard", u"\U0001F7E1", 0xCA8A04, 0xFEFCE8},
    {"sesame", u"\u26AA", 0xD97706, 0xFFF7ED},
    {"sulphites", u"\U0001F377", 0x7C3AED, 0xF5F3FF},
    {"lupin", u"\U0001F338", 0x9333EA, 0xFAF5FF},
    {"molluscs", u"\U0001F41A", 0x64748B, 0xF1F5F9},
}};

// Kept apart from kAllergenRows because it is chosen when the search fails; its empty key is never
// compared.
constexpr BadgeRow kAllergenFallback{"", u"\u26A0\uFE0F", 0xF97316, 0xFFF7ED};

MenuBadgeVisual visualOf(const BadgeRow& row) {
  return {QString::fromUtf16(row.icon), QColor::fromRgb(row.foreground),
          QColor::fromRgb(row.background)};
}

// Compares exactly, case included: "star" finds its row, "Star" gives null. The pointer leads into
// the constant table, so it stays valid.
template <std::size_t N>
const BadgeRow* findRow(const std::array<BadgeRow, N>& rows, const QString& key) {
  for (const BadgeRow& row : rows)
    if (key == QLatin1String(row.key)) return &row;
  return nullptr;
}

}  // namespace

std::optional<QColor> parseMenuBadgeColor(const QString& text) {
  // Anchored so that the whole text has to match; otherwise "#4080FF80" would pass on its first
  // seven characters. Static, so the pattern is built once.
  static const QRegularExpression hex(
      QRegularExpression::anchoredPattern(QStringLiteral("#[0-9A-Fa-f]{6}")));
  const QString trimmed = posTrim(text);
  if (!hex.match(trimmed).hasMatch()) return std::nullopt;
  // mid(1) drops the "#": "#4080FF" becomes 0x4080FF, that is red 64, green 128, blue 255. The
  // pattern has already ruled out a failed conversion.
  const uint value = QStringView(trimmed).mid(1).toUInt(nullptr, 16);
  return QColor::fromRgb(QRgb(value));
}

MenuBadgeVisual tagVisual(const QString& iconKey, const QString& color) {
  const BadgeRow* row = findRow(kTagRows, posTrim(iconKey));
  MenuBadgeVisual visual = visualOf(row ? *row : kTagRows.front());
  if (const std::optional<QColor> parsed = parseMenuBadgeColor(color)) {
    visual.foreground = *parsed;
    visual.background = *parsed;
    visual.background.setAlphaF(0.10f);
  }
  return visual;
}

MenuBadgeVisual allergenVisual(const QString& allergenCode) {
  const BadgeRow* row = findRow(kAllergenRows, posTrim(allergenCode));
  return visualOf(row ? *row : kAllergenFallback);
}

}  // namespace pos
