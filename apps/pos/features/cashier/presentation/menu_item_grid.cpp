/*
 * Paints the menu as a grid of cards and turns clicks on them into requests. The model holds the
 * items and the ticket facts; the delegate reads both to draw, hit-test and explain a card, and
 * the view wires them to the picture cache. New facts come in through setItems, which reports the
 * cards that became selected or plain; the delegate then fades their look with a timer that asks
 * the viewport to repaint. Drawing, clicks and tooltips take a card's areas from the same
 * rectangle helpers, so a layout change belongs there.
 */
#include "apps/pos/features/cashier/presentation/menu_item_grid.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/features/cashier/presentation/menu_badge_visuals.h"
#include "apps/pos/features/cashier/presentation/menu_image_cache.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

constexpr int kPictureHeight = 118;
constexpr int kTextPadding = 10;
constexpr int kControlSize = 30;
constexpr int kBadgeMaxWidth = 116;
// The three colours carry a full alpha byte because they are read with fromRgba, which would
// otherwise make them transparent.
constexpr QRgb kSoldOutRed = 0xFFD92D20;
constexpr QRgb kSoldOutStrip = 0xFFB42318;
constexpr QRgb kMuted = 0xFF667085;
constexpr qint64 kFadeMs = 180;

// Callers pass a width with the padding already taken off, which can fall below zero on a narrow
// card; it is then treated as 0.
QString elided(const QFont& font, const QString& text, int width) {
  return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, width));
}

// A tag badge: a white pill with the emoji and the name in the tag's colour; returns its box.
QRectF paintTagBadge(QPainter& p, const QPointF& at, const MenuItemTag& tag, qreal maxWidth) {
  // Only the emoji and the foreground are used here; the pill is white whatever the tag's
  // background is.
  const MenuBadgeVisual visual = tagVisual(tag.iconKey, tag.color);
  const QFont iconFont = posFont(11);
  const QFont nameFont = posFont(10, QFont::Black);
  const qreal iconWidth = QFontMetricsF(iconFont).horizontalAdvance(visual.icon);
  const qreal padX = 6;
  const qreal room = std::min<qreal>(92, maxWidth);
  // What is left for the name after the padding on both sides, the emoji and a gap of 3: with room
  // 92 and an emoji 15 wide, 92 - 12 - 15 - 3 = 62. The box then shrinks to the shortened name.
  const qreal nameRoom = std::max<qreal>(0, room - 2 * padX - iconWidth - 3);
  const QString name = QFontMetricsF(nameFont).elidedText(tag.name, Qt::ElideRight, nameRoom);
  const qreal width =
      std::min(room, 2 * padX + iconWidth + 3 + QFontMetricsF(nameFont).horizontalAdvance(name));
  const QRectF box(at, QSizeF(width, 20));
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 20));
  p.drawRoundedRect(box.translated(0, 2).adjusted(-1, 0, 1, 1), 6, 6);
  QColor fill(Qt::white);
  fill.setAlphaF(0.94f);
  QColor border = visual.foreground;
  border.setAlphaF(0.24f);
  p.setBrush(fill);
  p.setPen(QPen(border, 1));
  p.drawRoundedRect(box, 6, 6);
  p.setFont(iconFont);
  p.setPen(visual.foreground);
  p.drawText(QRectF(box.left() + padX, box.top(), iconWidth, box.height()), Qt::AlignCenter,
             visual.icon);
  p.setFont(nameFont);
  p.drawText(QRectF(box.left() + padX + iconWidth + 3, box.top(), nameRoom, box.height()),
             Qt::AlignLeft | Qt::AlignVCenter, name);
  p.restore();
  return box;
}

}  // namespace

// --- Model

void MenuItemListModel::setItems(QList<MenuItem> items, MenuGridFacts facts) {
  // The same shared list is the same items; another list is compared item by item.
  bool sameItems = items.size() == items_.size();
  // Equal data pointers mean one implicitly shared list, so the loop over the ids is skipped.
  // Equal ids in equal order count as the same items even if a price or name differs; the
  // dataChanged below covers those.
  if (sameItems && items.constData() != items_.constData()) {
    for (qsizetype i = 0; sameItems && i < items.size(); ++i)
      sameItems = items.at(i).id == items_.at(i).id;
  }
  // Has to come before items_ is replaced, with endResetModel after it, so that views drop their
  // old indexes around the change.
  if (!sameItems) beginResetModel();
  // Only the cards that stay in place change their look gradually; only the items of a ticket
  // line, now or before, can change it.
  QList<int> changed;
  if (sameItems) {
    // Keys of the old and the new ticket together: an item just removed from the ticket is only in
    // the old one, an item just added only in the new one. value() answers zero quantities for the
    // side that lacks the key.
    QSet<QString> keys;
    for (auto it = facts_.quantities.cbegin(); it != facts_.quantities.cend(); ++it)
      keys.insert(it.key());
    for (auto it = facts.quantities.cbegin(); it != facts.quantities.cend(); ++it)
      keys.insert(it.key());
    for (const QString& key : keys) {
      // Only crossing zero counts. Added going from 0 to 2 changes the look, from 2 to 3 it does
      // not. This has to run while facts_ still holds the old ticket.
      const bool was = facts_.quantities.value(key).added > 0;
      const bool now = facts.quantities.value(key).added > 0;
      if (was != now) changed.append(rowsOfKey_.value(key));
    }
    // A QSet has no fixed order; sorting makes the signals go out from the top row down.
    std::sort(changed.begin(), changed.end());
  }
  items_ = std::move(items);
  facts_ = std::move(facts);
  if (!sameItems) {
    rowsOfKey_.clear();
    // Several rows can share one key, so each key keeps a list of rows.
    for (int row = 0; row < int(items_.size()); ++row)
      rowsOfKey_[menuItemQuantityKey(items_.at(row))].append(row);
    endResetModel();
  } else if (!items_.isEmpty()) {
    // Sent after the new facts are stored and before dataChanged, so the delegate has its fades
    // recorded when the repaint is asked for.
    for (const int row : changed) {
      const MenuItem& item = items_.at(row);
      emit selectionChanged(item.id, facts_.quantities.value(menuItemQuantityKey(item)).added > 0);
    }
    // Covers all rows, since facts such as the language, the currency or a running submission
    // alter every card.
    emit dataChanged(index(0), index(int(items_.size()) - 1));
  }
}

// Searches from the top and gives -1 for an unknown id; callers have to test for that before
// making an index.
int MenuItemListModel::rowOf(const QString& itemId) const {
  for (int row = 0; row < items_.size(); ++row)
    if (items_[row].id == itemId) return row;
  return -1;
}

int MenuItemListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows, so a valid parent has none.
  return parent.isValid() ? 0 : int(items_.size());
}

MenuItemTicketQuantity MenuItemListModel::quantity(const MenuItem& item) const {
  return facts_.quantities.value(menuItemQuantityKey(item));
}

QVariant MenuItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const MenuItem& item = items_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return item.name;
    // The card is painted, not built from widgets, so assistive tools get its name and exact
    // counts from this role.
    case Qt::AccessibleTextRole:
      return menuItemAccessibleName(facts_.langCode, item, quantity(item), facts_.orderLoaded);
    case Qt::AccessibleDescriptionRole:
      return quantity(item).added > 0 ? QStringLiteral("selected") : QString();
    case itemIdRole:
      return item.id;
    case objectNameRole:
      return QStringLiteral("menu-item-card-") + item.id;
    default:
      return {};
  }
}

// --- Delegate

MenuItemDelegate::MenuItemDelegate(MenuItemListModel* model, MenuImageCache* images,
                                   QObject* parent)
    : QStyledItemDelegate(parent), model_(model), images_(images), ticker_(new QTimer(this)) {
  clock_.start();
  // About 60 frames a second. The timer runs only while fades_ has entries, so an idle grid costs
  // no repaints.
  ticker_->setInterval(16);
  connect(ticker_, &QTimer::timeout, this, &MenuItemDelegate::tick);
}

void MenuItemDelegate::setAnimated(bool animated) {
  animated_ = animated;
  if (animated_) return;
  // Without an entry in fades_, selectedLook answers the end look straight away, so running fades
  // are cut short.
  fades_.clear();
  ticker_->stop();
}

// Gives 0 for the plain look, 1 for the selected one and a value between them during a fade. The
// cubic curve starts fast and ends slowly: 90 of 180 ms make t 0.5 and eased 1 - 0.125 = 0.875.
// Clamping t holds the end value until tick() removes the entry.
qreal MenuItemDelegate::selectedLook(const QString& itemId, bool selected) const {
  const auto fade = fades_.constFind(itemId);
  if (fade == fades_.constEnd()) return selected ? 1.0 : 0.0;
  const qreal t = std::clamp(qreal(nowMs() - fade->startedMs) / kFadeMs, 0.0, 1.0);
  const qreal eased = 1 - std::pow(1 - t, 3);
  return fade->from + (fade->to - fade->from) * eased;
}

void MenuItemDelegate::selectionChanged(const QString& itemId, bool selected) {
  if (!animated_) return;
  // Starts from what is on screen. With no fade running that is the full look of the opposite
  // state; with one running it is the value in between, so a card deselected halfway through its
  // fade-in goes from 0.875 to 0 instead of jumping to 1 first.
  const qreal from = selectedLook(itemId, !selected);
  fades_.insert(itemId, {from, selected ? 1.0 : 0.0, nowMs()});
  if (!ticker_->isActive()) ticker_->start();
}

void MenuItemDelegate::tick() {
  const qint64 now = nowMs();
  // erase() already returns the next entry, so the iterator is advanced in one of two ways and
  // never used after its entry is gone.
  for (auto it = fades_.begin(); it != fades_.end();)
    it = now - it->startedMs >= kFadeMs ? fades_.erase(it) : std::next(it);
  if (fades_.isEmpty()) ticker_->stop();
  // Also sent on the tick that removes the last fade; that repaint draws the exact end look.
  emit repaintNeeded();
}

QRect MenuItemDelegate::controlRect(const QRect& card) {
  // QRect::right() is the last pixel inside, hence the + 1. For a card 200 wide at x 0 it is 199,
  // so the control starts at 160 and ends at 189, with 10 pixels left to the edge.
  return QRect(card.right() - kTextPadding - kControlSize + 1,
               card.bottom() - kTextPadding - kControlSize + 1, kControlSize, kControlSize);
}

QRect MenuItemDelegate::pictureRect(const QRect& card) {
  return QRect(card.left(), card.top(), card.width(), kPictureHeight);
}

QSize MenuItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // The grid cell is the card plus one padding in each direction; cardIn puts that padding at the
  // left and the top.
  return cell_ + QSize(CashierCardGridView::kPadding, CashierCardGridView::kPadding);
}

// Turns the rectangle a view hands over into the card itself. Painting, clicks and tooltips all
// have to go through it, or the areas that react would sit beside what is drawn.
QRect MenuItemDelegate::cardIn(const QRect& gridCell) const {
  return QRect(
      gridCell.topLeft() + QPoint(CashierCardGridView::kPadding, CashierCardGridView::kPadding),
      cell_);
}

void MenuItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  // The row is checked against the model because item() is read by row right after.
  if (!index.isValid() || index.row() >= model_->rowCount()) return;
  ++painted_;
  const MenuItem& item = model_->item(index.row());
  const MenuItemTicketQuantity quantity = model_->quantity(item);
  // The look fades but this flag switches at once, so the quantity badge appears with the first
  // frame.
  const bool selected = quantity.added > 0;
  // 0: the plain card, 1: the selected one; between the two while the look fades.
  const qreal look = selectedLook(item.id, selected);
  const CashierSkinTheme skin = CashierSkinTheme::of(option.widget);
  const QRect card = cardIn(option.rect);
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so that the antialiased edge falls on pixel centres.
  const QRectF frame = QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5);
  if (look > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(posWithOpacity(skin.primary, 0.16 * look));
    p.drawRoundedRect(frame.translated(0, 3), 8, 8);
  }
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(frame, 8, 8);
  QPainterPath clip;
  clip.addRoundedRect(frame, 8, 8);
  // The inner save and restore keep the clip to the tint and the picture, whose square corners
  // would otherwise stick out of the rounded card. Text and border are drawn without it.
  p.save();
  p.setClipPath(clip);
  if (look > 0) p.fillRect(card, posWithOpacity(skin.primary, 0.035 * look));
  paintPicture(p, card, item, skin);
  p.restore();
  paintText(p, card, item, quantity, selected, skin);
  p.setBrush(Qt::NoBrush);
  const QColor border = QColor::fromRgba(skin.border);
  const QColor primary = QColor::fromRgba(skin.primary);
  // Moves each channel from the border colour to the primary one: 200 towards 100 at look 0.25
  // gives 175.
  const auto mix = [look](int a, int b) { return int(std::lround(a + (b - a) * look)); };
  const QColor edge(mix(border.red(), primary.red()), mix(border.green(), primary.green()),
                    mix(border.blue(), primary.blue()), mix(border.alpha(), primary.alpha()));
  // The stroke grows from 1 to 2 pixels with the look. A pen is centred on its path, so the
  // rectangle moves in by half the width and the stroke stays within the card. Drawn last, it lies
  // over the picture's edge.
  const qreal width = 1 + look;
  p.setPen(QPen(edge, width));
  p.drawRoundedRect(QRectF(card).adjusted(width / 2, width / 2, -width / 2, -width / 2), 8, 8);
  p.restore();
}

void MenuItemDelegate::paintPicture(QPainter& p, const QRect& card, const MenuItem& item,
                                    const CashierSkinTheme& skin) const {
  const QRect picture = pictureRect(card);
  // A remote address wins over the asset; with neither, the source is empty and the placeholder is
  // drawn.
  const QString source = !item.imageUrl.isEmpty() ? item.imageUrl : item.imageAsset;
  // This call is also what starts loading, so only cards that get painted load their picture. The
  // null image of the first call leads to the placeholder, and the cache's updated() brings the
  // repaint.
  const QImage image = images_ ? images_->image(source, picture.size()) : QImage();
  if (!image.isNull()) {
    // Cuts the middle out of a picture scaled to cover the area: one of 300 x 118 for an area of
    // 200 x 118 is read from x 50, 200 wide.
    const QRect from((image.width() - picture.width()) / 2, (image.height() - picture.height()) / 2,
                     std::min(image.width(), picture.width()),
                     std::min(image.height(), picture.height()));
    p.drawImage(picture, image, from);
  } else {
    p.fillRect(picture, posWithOpacity(skin.primary, 0.08));
    paintCashierIcon(p, QStringLiteral("restaurant"),
                     QRectF(picture.center().x() - 16, picture.center().y() - 16, 32, 32),
                     QColor::fromRgba(skin.primary));
  }
  // The veil covers the picture only and is drawn before the label and the tags, so those keep
  // their full colours.
  if (item.isSoldOut) {
    QColor veil(Qt::white);
    veil.setAlphaF(0.48f);
    p.fillRect(picture, veil);
    const QFont pillFont = posFont(12, QFont::Bold);
    const QString soldOut = posT(model_->facts().langCode, "ticket.sold_out");
    const int pillWidth =
        std::min(picture.width() - 20, QFontMetrics(pillFont).horizontalAdvance(soldOut) + 20);
    const QRect pill(picture.center().x() - pillWidth / 2, picture.center().y() - 13, pillWidth,
                     26);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kSoldOutRed));
    p.drawRoundedRect(pill, 13, 13);
    p.setPen(Qt::white);
    p.setFont(pillFont);
    p.drawText(pill, Qt::AlignCenter, elided(pillFont, soldOut, pill.width() - 12));
    // The last 22 pixel rows of the picture: with bottom() at 117 they are 96 to 117.
    const QRect strip(picture.left(), picture.bottom() - 21, picture.width(), 22);
    QColor stripColour = QColor::fromRgba(kSoldOutStrip);
    stripColour.setAlphaF(0.9f);
    p.fillRect(strip, stripColour);
    const QFont stripFont = posFont(11, QFont::DemiBold);
    p.setFont(stripFont);
    p.drawText(
        strip, Qt::AlignCenter,
        elided(stripFont, menuSoldOutText(model_->facts().langCode, item, model_->facts().dateTime),
               strip.width() - 12));
  }
  // The corner label, then the first two tags left of it.
  int tagRight = card.right() - 7;
  if (!item.badge.isEmpty()) {
    const QFont font = posFont(11, QFont::Bold);
    const int width = std::min(120, QFontMetrics(font).horizontalAdvance(item.badge) + 14);
    const QRect pill(card.right() - 7 - width + 1, card.top() + 7, width, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 240));
    p.drawRoundedRect(pill, 10, 10);
    p.setPen(QColor::fromRgba(skin.primaryDeep));
    p.setFont(font);
    p.drawText(pill, Qt::AlignCenter, elided(font, item.badge, width - 10));
    tagRight = card.right() - 54;
  }
  QPointF at(card.left() + 7, card.top() + 7);
  // At most two tags are drawn; further ones are left out.
  for (qsizetype i = 0; i < item.tags.size() && i < 2; ++i) {
    const qreal room = tagRight - at.x();
    // A tag with less than 40 pixels left moves to a second row, unless it already stands at the
    // left edge. With the card at x 0, tagRight 135 and a first badge ending at 99, the next would
    // start at 104 with 31 left, so it goes back to 7 and 25 lower. The width passed on is worked
    // out again after that move.
    if (room < 40 && at.x() > card.left() + 7) at = QPointF(card.left() + 7, at.y() + 25);
    const QRectF box = paintTagBadge(p, at, item.tags[i], tagRight - at.x());
    at.setX(box.right() + 5);
  }
}

// Gives the badge texts as they are drawn, shortening included, because they come from the same
// layout as the painting.
QStringList MenuItemDelegate::shownQuantityBadges(const QRect& gridCell, int row) const {
  const MenuItem& item = model_->item(row);
  const MenuItemTicketQuantity quantity = model_->quantity(item);
  QStringList texts;
  for (const auto& badge : quantityBadges(cardIn(gridCell), item, quantity, quantity.added > 0))
    texts.append(badge.second);
  return texts;
}

// Lays out the quantity badges without drawing them. paintText draws these boxes and helpEvent
// tests the pointer against them, so both see the same places and the same order.
QList<QPair<QRect, QString>> MenuItemDelegate::quantityBadges(
    const QRect& card, const MenuItem& item, const MenuItemTicketQuantity& quantity,
    bool selected) const {
  QList<QPair<QRect, QString>> badges;
  if (quantity.submitted < 1 && !selected) return badges;
  const MenuGridFacts& facts = model_->facts();
  const QFont font = posFont(11, QFont::DemiBold);
  const QFontMetricsF metrics(font);
  const bool hasSales = !menuSalesLabel(facts.langCode, item).isEmpty();
  int x = card.left() + kTextPadding;
  // Has to match the steps in paintText: 8 below the picture, 20 for the name, 18 for the sales
  // line if there is one, then a gap of 4. That is 150 below the card's top without sales and 168
  // with them.
  const int y = card.top() + kPictureHeight + 8 + 20 + (hasSales ? 18 : 0) + 4;
  auto add = [&](const QString& text) {
    // The text's real width rounded up: a width rounded to the nearest pixel could fall short
    // of it and cut "已选 ×1" to "已选 …".
    const int textWidth = int(std::ceil(metrics.horizontalAdvance(text)));
    const int width = std::min(kBadgeMaxWidth, textWidth + 12);
    // Pixels from x to the right padding, both ends counted: for a card 200 wide at 0, 180 at x
    // 10. After a badge 60 wide x is 75 and 115 remain. Below 24 the badge is left out, as its
    // padding alone takes 12.
    const int room = card.right() - kTextPadding - x + 1;
    if (room < 24) return;
    const QRect box(x, y, std::min(width, room), 20);
    const QString shown = textWidth <= box.width() - 12
                              ? text
                              : metrics.elidedText(text, Qt::ElideRight, box.width() - 12);
    badges.append({box, shown});
    // Moves on by the wanted width, not the cut one, so after a badge that ran out of room the
    // next finds none either.
    x += width + 5;
  };
  // Submitted comes before added; the highlight in paintText and the tooltip in helpEvent both go
  // by this order.
  if (quantity.submitted > 0)
    add(menuExistingQuantityText(facts.langCode, menuBadgeCountText(quantity.submitted)));
  if (quantity.added > 0)
    add(menuNewQuantityText(facts.langCode, facts.orderLoaded, menuBadgeCountText(quantity.added)));
  return badges;
}

void MenuItemDelegate::paintText(QPainter& p, const QRect& card, const MenuItem& item,
                                 const MenuItemTicketQuantity& quantity, bool selected,
                                 const CashierSkinTheme& skin) const {
  const MenuGridFacts& facts = model_->facts();
  const int left = card.left() + kTextPadding;
  const int width = card.width() - 2 * kTextPadding;
  // This vertical run is repeated in quantityBadges, so a change to a height or gap here has to be
  // made there as well.
  int y = card.top() + kPictureHeight + 8;
  const QFont nameFont = posFont(15, QFont::Bold);
  p.setFont(nameFont);
  p.setPen(QColor::fromRgba(skin.ink));
  p.drawText(QRect(left, y, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
             elided(nameFont, item.name, width));
  y += 20;
  const QString sales = menuSalesLabel(facts.langCode, item);
  if (!sales.isEmpty()) {
    const QFont salesFont = posFont(12);
    p.setFont(salesFont);
    p.setPen(QColor::fromRgba(kMuted));
    p.drawText(QRect(left, y, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
               elided(salesFont, sales, width));
  }
  const QFont badgeFont = posFont(11, QFont::DemiBold);
  const auto badges = quantityBadges(card, item, quantity, selected);
  for (qsizetype i = 0; i < badges.size(); ++i) {
    // The added quantity is the last badge when there is one; it gets the primary colour, and the
    // submitted one beside it stays grey.
    const bool highlighted = quantity.added > 0 && (i == badges.size() - 1);
    const QRect& box = badges[i].first;
    p.setPen(Qt::NoPen);
    p.setBrush(highlighted ? QColor::fromRgba(skin.primary) : QColor(0xF2, 0xF4, 0xF7));
    p.drawRoundedRect(box, 10, 10);
    p.setPen(highlighted ? QColor(Qt::white) : QColor(0x34, 0x40, 0x54));
    p.setFont(badgeFont);
    p.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextSingleLine, badges[i].second);
  }
  // Bottom row: the price and the control.
  const QRect control = controlRect(card);
  const QFont priceFont = posFont(16, QFont::Black);
  p.setFont(priceFont);
  p.setPen(QColor::fromRgba(skin.primaryDeep));
  // The price ends 8 pixels before the control: with the control at 160 and the text at 10, it has
  // 142 pixels and is shortened beyond that.
  const int priceWidth = control.left() - 8 - left;
  p.drawText(QRect(left, control.top(), priceWidth, control.height()),
             Qt::AlignLeft | Qt::AlignVCenter,
             elided(priceFont, menuPriceText(facts.langCode, facts.currency, item), priceWidth));
  // Three cases: an item on sale gets the add button, a sold-out one that can be restored gets the
  // restore button, and any other sold-out one gets no control. A button that cannot be used at
  // the moment is drawn in grey; editorEvent tests the same conditions.
  if (!item.isSoldOut) {
    const bool enabled = !facts.submitting;
    p.setPen(Qt::NoPen);
    p.setBrush(enabled ? QColor::fromRgba(skin.primary) : QColor(0xD0, 0xD5, 0xDD));
    p.drawEllipse(control);
    paintPosIcon(p, PosIcon::add, QRectF(control).adjusted(6, 6, -6, -6), Qt::white);
  } else if (menuSoldOutModeRestorable(item.soldOutMode)) {
    const bool enabled = menuRestoreAllowed(item, facts.submitting, facts.permissions);
    const QColor colour = enabled ? QColor::fromRgba(skin.primaryDeep) : QColor(0xB0, 0xB7, 0xC3);
    p.setPen(QPen(colour, 1.2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(control).adjusted(0.5, 0.5, -0.5, -0.5));
    paintPosIcon(p, PosIcon::refresh, QRectF(control).adjusted(6, 6, -6, -6), colour);
  }
}

bool MenuItemDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Reacts to the release of the left button only; false tells the view that other events were not
  // handled here.
  if (event->type() != QEvent::MouseButtonRelease || !index.isValid()) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  // A release elsewhere on the card counts as handled but asks for nothing; only the control adds
  // or restores.
  if (!controlRect(cardIn(option.rect)).contains(mouse->position().toPoint())) return true;
  const MenuItem& item = model_->item(index.row());
  const MenuGridFacts& facts = model_->facts();
  if (!item.isSoldOut) {
    // During a submission the click is swallowed without a request, in line with the grey button.
    if (!facts.submitting) emit addRequested(index.row());
  } else if (menuRestoreAllowed(item, facts.submitting, facts.permissions)) {
    emit restoreRequested(index.row());
  }
  return true;
}

// Explains the control or the quantity badge under the pointer. The badge tip uses the plain
// number where the badge shortens it: 1500 submitted reads "999+" on the card and 1500 in the tip.
bool MenuItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (!event || event->type() != QEvent::ToolTip || !index.isValid()) return false;
  const MenuItem& item = model_->item(index.row());
  const MenuGridFacts& facts = model_->facts();
  QString tip;
  const QRect card = cardIn(option.rect);
  if (controlRect(card).contains(event->pos())) {
    if (!item.isSoldOut)
      tip = posT(facts.langCode, "cashier.add_item");
    else if (menuSoldOutModeRestorable(item.soldOutMode))
      tip = posT(facts.langCode, "ticket.restore_sale");
  } else {
    const MenuItemTicketQuantity quantity = model_->quantity(item);
    const auto badges = quantityBadges(card, item, quantity, quantity.added > 0);
    for (qsizetype i = 0; i < badges.size(); ++i) {
      if (!badges[i].first.contains(event->pos())) continue;
      // The first badge is the submitted one only if something was submitted; with drafts alone
      // the first badge is the added one.
      const bool existing = quantity.submitted > 0 && i == 0;
      tip = existing ? menuExistingQuantityText(facts.langCode, QString::number(quantity.submitted))
                     : menuNewQuantityText(facts.langCode, facts.orderLoaded,
                                           QString::number(quantity.added));
    }
  }
  // Hides a tip left over from another spot when the pointer is over a part with nothing to
  // explain.
  if (tip.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip, view);
  return true;
}

// --- View

MenuItemGridView::MenuItemGridView(QWidget* parent)
    : CashierCardGridView(kMaxColumnWidth, kCellHeight, parent),
      model_(new MenuItemListModel(this)),
      images_(new MenuImageCache(this)),
      delegate_(new MenuItemDelegate(model_, images_, this)) {
  setObjectName("cashier-menu-grid");
  setModel(model_);
  setItemDelegate(delegate_);
  // update() only queues a repaint. That matters because a bundled picture that cannot be opened
  // fails inside image(), while a card is being painted, and the signal arrives here during that
  // paint.
  connect(images_, &MenuImageCache::updated, viewport(), [this] { viewport()->update(); });
  // Links the two halves of a selection change: the model finds the rows, the delegate records a
  // fade for each.
  connect(model_, &MenuItemListModel::selectionChanged, delegate_,
          &MenuItemDelegate::selectionChanged);
  connect(delegate_, &MenuItemDelegate::repaintNeeded, viewport(),
          [this] { viewport()->update(); });
  // Kept last so that delegate_ is in place for any cellSizeChanged call this leads to.
  relayoutCells();
}

// The delegate keeps this size for sizeHint and cardIn, so drawn cards and hit areas follow a new
// column width together.
void MenuItemGridView::cellSizeChanged(const QSize& cell) { delegate_->setCellSize(cell); }

QRect MenuItemGridView::cardRect(const QString& itemId) const {
  const int row = model_->rowOf(itemId);
  // The view's rectangle is the whole grid cell, so cardIn takes the padding off; an unknown id
  // gives a null rectangle.
  return row < 0 ? QRect() : delegate_->cardIn(visualRect(model_->index(row)));
}

}  // namespace pos

#include "moc_menu_item_grid.cpp"
