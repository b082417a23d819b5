// The look of a menu tag or an allergen: an emoji, a text colour and a fill, from the
// catalogue's icon key, colour text or allergen code. Pure functions.
#pragma once

#include <QColor>
#include <QString>
#include <optional>

namespace pos {

struct MenuBadgeVisual {
  QString icon;  // one or two emoji, with U+FE0F where the emoji needs it
  QColor foreground;
  QColor background;
};

// "#RRGGBB" (either case, surrounding white space ignored) as an opaque colour; nothing for
// any other form.
std::optional<QColor> parseMenuBadgeColor(const QString& text);
// The row of the trimmed key ("tag" for an unknown or empty one); a colour that parses
// replaces the foreground and, at 10 % opacity, the background.
MenuBadgeVisual tagVisual(const QString& iconKey, const QString& color);
MenuBadgeVisual allergenVisual(const QString& allergenCode);

}  // namespace pos
