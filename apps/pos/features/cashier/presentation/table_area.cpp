/*
 * Draws the dining tables as a grid of cards and turns clicks on them into selecting a table,
 * viewing its orders or moving it. TableArea::render picks the loading, empty or grid page; for
 * the grid it filters the tables, brings the pulse animations in line and hands the model the list
 * together with one TableGridFacts snapshot. The delegate paints and hit-tests from that same
 * model and the same rectangles, so what is drawn is what can be clicked. Its signals return to
 * TableArea, whose tap and move coroutines outlive the click: after a dialog they check the
 * guarded pointers and the submitting flag again before acting.
 */
#include "apps/pos/features/cashier/presentation/table_area.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/features/cashier/presentation/table_card_frame.h"
#include "apps/pos/features/cashier/presentation/table_dialogs.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// The filter value of the first area chip. It goes to setTableAreaFilter as it stands in every
// language; the label on that chip is translated separately in TableArea::render.
const QString kAllAreas = QStringLiteral("全部");
// Half a swing: the animation lasts twice this, 2200 ms, rising from 0 to 1 in the first 1100 ms
// and falling back in the second.
constexpr int kPulseMs = 1100;

// Mixes the colour channels linearly, with t held to 0..1. The result is opaque: the alpha of both
// inputs is ignored.
QColor blend(const QColor& from, const QColor& to, qreal t) {
  t = std::clamp<qreal>(t, 0, 1);
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                          from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t, 1.0f);
}

// Measuring a text shapes it again; a grid frame measured every card's texts on every pulse
// step. The texts change rarely, so measures are kept per font, device resolution and width.
// The grid's fonts all come from posFont, one family list for the process: size, weight and
// style tell them apart (QFont::key() costs about as much as the measure it would save).
QString tableCardMeasureKey(const QFont& font, int dpi, int width, const QString& text) {
  // A 19 pixel Black upright font at dpi 0 and width 120 gives "19 900n0 120 " followed by the
  // text. The separators keep neighbouring numbers from running together, and the text comes last
  // so that spaces or digits in it cannot be taken for another field.
  QString key;
  key.reserve(text.size() + 24);
  key += QString::number(font.pixelSize());
  key += QLatin1Char(' ');
  key += QString::number(font.weight());
  key += QLatin1Char(font.italic() ? 'i' : 'n');
  key += QString::number(dpi);
  key += QLatin1Char(' ');
  key += QString::number(width);
  key += QLatin1Char(' ');
  key += text;
  return key;
}

// Calls measure only when the key is missing, and returns a copy, so a later clear of the hash
// cannot pull the value away from a caller.
template <typename Value, typename Measure>
Value tableCardMeasured(QHash<QString, Value>& kept, const QString& key, Measure measure) {
  const auto found = kept.constFind(key);
  if (found != kept.constEnd()) return *found;
  // Texts such as the time a table has been open keep producing new keys, so the cache needs a
  // bound. At 4096 entries it is emptied whole, and the next frames fill it again with what they
  // still draw.
  if (kept.size() >= 4096) kept.clear();
  return *kept.insert(key, measure());
}

QString elide(const QFont& font, const QString& text, int width) {
  // One cache for the process, without a lock: these helpers belong to painting on the GUI thread.
  static QHash<QString, QString> kept;
  // A narrow card can leave a negative width. Clamping before the key is built lets all such
  // widths share the entry for 0.
  width = std::max(0, width);
  return tableCardMeasured(kept, tableCardMeasureKey(font, 0, width, text), [&] {
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
  });
}

// Elided as the painter's device draws it.
QString tableCardElided(const QPainter& painter, const QFont& font, const QString& text,
                        int width) {
  static QHash<QString, QString> kept;
  // The same font can measure differently on a device of another resolution, so the dpi is part of
  // the key. Without a device the plain font metrics are used under dpi 0.
  QPaintDevice* device = painter.device();
  const int dpi = device ? device->logicalDpiY() : 0;
  return tableCardMeasured(kept, tableCardMeasureKey(font, dpi, width, text), [&] {
    return (device ? QFontMetrics(font, device) : QFontMetrics(font))
        .elidedText(text, Qt::ElideRight, width);
  });
}

// The advance as the painter's device draws it.
int tableCardTextWidth(const QPainter& painter, const QFont& font, const QString& text) {
  static QHash<QString, int> kept;
  QPaintDevice* device = painter.device();
  const int dpi = device ? device->logicalDpiY() : 0;
  // An advance does not depend on an available width, so -1 fills that field of the key.
  return tableCardMeasured(kept, tableCardMeasureKey(font, dpi, -1, text), [&] {
    return device ? QFontMetrics(font, device).horizontalAdvance(text)
                  : QFontMetrics(font).horizontalAdvance(text);
  });
}

// "1 order", "2 orders": one open order is counted in the singular.
QString openOrdersText(const QString& lang, qint64 count) {
  return QString::number(count) + (count == 1 ? cashierText(lang, u" order", u" pedido", u" 单")
                                              : cashierText(lang, u" orders", u" pedidos", u" 单"));
}

struct MetaChip {
  QString icon;
  QString text;
  // Gives the chip its amber colours in the delegate: set for a table over its capacity and for
  // orders waiting to be accepted.
  bool warning = false;
};

// The order of the chips matters. The delegate wraps them into rows and, when space runs out,
// drops rows from the top, so the chips added last, with the waiting orders at the very end, are
// the ones that stay visible.
QList<MetaChip> metaChips(const DiningTable& table, const QString& lang, const QDateTime& now) {
  QList<MetaChip> chips;
  const QString guests = guestCapacityLabel(lang, table);
  // A free table has no session figures to show, so its guest capacity is the one chip it can get.
  if (!table.occupied) {
    if (!guests.isEmpty())
      chips.append({QStringLiteral("groups"), guests, tableOverCapacity(table)});
    return chips;
  }
  if (table.openedAt && table.openedAt->isValid())
    chips.append({QStringLiteral("schedule"), formatTableDuration(lang, *table.openedAt, now)});
  if (!guests.isEmpty()) chips.append({QStringLiteral("groups"), guests, tableOverCapacity(table)});
  if (table.openOrderCount > 0)
    chips.append({QStringLiteral("receipt_long"), openOrdersText(lang, table.openOrderCount)});
  if (table.openBillCount > 0)
    chips.append(
        {QStringLiteral("payments"),
         QString::number(table.openBillCount) +
             (table.openBillCount == 1 ? cashierText(lang, u" bill", u" cuenta", u" 账单")
                                       : cashierText(lang, u" bills", u" cuentas", u" 账单"))});
  if (table.pendingAcceptanceCount > 0)
    chips.append({QStringLiteral("notifications"),
                  QString::number(table.pendingAcceptanceCount) +
                      cashierText(lang, u" awaiting acceptance", u" por aceptar", u" 单待接单") +
                      pendingAgeSuffix(lang, table.oldestPendingAt, now),
                  true});
  return chips;
}

}  // namespace

// Gathers the card's words in one place: the painter uses them, and the model takes the due text
// for its accessible and due roles from here too. The chips list names every chip, including those
// a small card has no room to paint.
TableCardTexts tableCardTexts(const DiningTable& table, const QString& lang, const QDateTime& now) {
  TableCardTexts texts;
  texts.status = tableStatusText(lang, table);
  if (table.occupied) {
    // With several orders the first summary stands for them all. The count is used when the table
    // has open orders but no summaries, and with neither the line stays empty.
    if (!table.orderSummaries.isEmpty())
      texts.orderLine = table.orderSummaries.front().label;
    else if (table.openOrderCount >= 1)
      texts.orderLine = openOrdersText(lang, table.openOrderCount);
  }
  // Takes both a positive amount and a state that shows dues: a balance of 0 or below leaves the
  // text empty, and the footer then falls back to the rules for the status text.
  if (table.billingSummary && table.billingSummary->dueMinor >= 1 &&
      tableStateShowsDue(table.operationalState))
    texts.due = posT(lang, "ticket.due") + u' ' +
                formatMoneyMinor(table.billingSummary->dueMinor, table.billingSummary->currency);
  for (const MetaChip& chip : metaChips(table, lang, now)) texts.chips << chip.text;
  // The status is repeated on the left only when nothing else speaks for the card. An occupied
  // table with an order line but no due amount leaves that side of the footer blank.
  texts.showStatusOnLeft = texts.due.isEmpty() && !(table.occupied && !texts.orderLine.isEmpty());
  return texts;
}

// --- Model

void TableListModel::setTables(QList<DiningTable> tables, TableGridFacts facts) {
  // Only the ids and their order decide between a reset and an update. When they match,
  // dataChanged repaints the cards in place, and the view keeps what a reset would make it forget,
  // such as its current index. The size is compared first, which keeps tables_[i] within range in
  // the loop.
  bool same = tables.size() == tables_.size();
  for (qsizetype i = 0; same && i < tables.size(); ++i)
    same = tables[i].tableId == tables_[i].tableId;
  // Qt requires this call before the rows change and endResetModel after, so the swap of the data
  // has to stay between the two.
  if (!same) beginResetModel();
  tables_ = std::move(tables);
  facts_ = std::move(facts);
  // All rows are reported even if just the facts differ, because the language, the clock, the
  // selection and the submitting flag affect every card. An empty list that stays empty emits
  // nothing, as it has no first or last index.
  if (!same)
    endResetModel();
  else if (!tables_.isEmpty())
    emit dataChanged(index(0), index(int(tables_.size()) - 1));
}

int TableListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row itself, and rows have no children.
  return parent.isValid() ? 0 : int(tables_.size());
}

// Answers -1 for a table that is not shown, for instance one hidden by the area filter; cardRect
// relies on that.
int TableListModel::rowOf(qint64 tableId) const {
  for (int row = 0; row < tables_.size(); ++row)
    if (tables_[row].tableId == tableId) return row;
  return -1;
}

// Needs a running session, which is a sessionId of 1 or more. The painter, the click test, the
// tooltip and openMenu all ask this and hasMove, so the button is there exactly when the menu has
// an entry. A change to either rule reaches all four.
bool TableListModel::hasViewOrders(const DiningTable& table) const {
  return table.sessionId >= 1 && !facts_.demo && !facts_.submitting && facts_.canViewOrders;
}

bool TableListModel::hasMove(const DiningTable& table) const {
  return table.sessionId >= 1 && !facts_.demo && !facts_.submitting;
}

QVariant TableListModel::data(const QModelIndex& index, int role) const {
  // Covers both an invalid index and a row beyond the present list, since the row is used below
  // without another check.
  if (!index.isValid() || index.row() >= tables_.size()) return {};
  const DiningTable& table = tables_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return table.name;
    case Qt::AccessibleTextRole: {
      // What the card shows in words: its name, its status and what is left to pay.
      QString text = table.name + QStringLiteral(", ") + tableStatusText(facts_.langCode, table);
      // Computed with the clock of the snapshot, so the spoken text and the painted card agree.
      const QString due = tableCardTexts(table, facts_.langCode, facts_.now).due;
      if (!due.isEmpty()) text += QStringLiteral(", ") + due;
      return text;
    }
    case tableIdRole:
      return table.tableId;
    case statusTextRole:
      return tableStatusText(facts_.langCode, table);
    case dueTextRole:
      return tableCardTexts(table, facts_.langCode, facts_.now).due;
    case objectNameRole:
      return QStringLiteral("table-card-%1").arg(table.tableId);
    default:
      return {};
  }
}

// --- Delegate

TableCardDelegate::TableCardDelegate(TableListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QRect TableCardDelegate::menuButtonRect(const QRect& card) {
  // QRect::right() is the last pixel inside, hence the + 1. For a card at x 0 and 200 wide,
  // right() is 199 and the button starts at 162, covers 162 to 191 and leaves 8 pixels to the
  // edge.
  return QRect(card.right() - 8 - 30 + 1, card.top() + 10, 30, 30);
}

QSize TableCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // A grid cell is the card plus one padding at its left and top, which is how cardIn places it.
  // The two must change together, or clicks and painting would miss the cell.
  return cell_ + QSize(CashierCardGridView::kPadding, CashierCardGridView::kPadding);
}

QRect TableCardDelegate::cardIn(const QRect& gridCell) const {
  return QRect(
      gridCell.topLeft() + QPoint(CashierCardGridView::kPadding, CashierCardGridView::kPadding),
      cell_);
}

void TableCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  // Guards the direct table() access below against an index that no longer has a row.
  if (!index.isValid() || index.row() >= model_->rowCount()) return;
  const DiningTable& table = model_->table(index.row());
  const TableGridFacts& facts = model_->facts();
  const TableStatusVisual visual = tableStatusVisual(table);
  const CashierSkinTheme skin = CashierSkinTheme::of(option.widget);
  // An id below 1 does not count as selected, even if the facts hold the same number for no
  // selection.
  const bool selected = table.tableId >= 1 && table.tableId == facts.selectedTableId;
  const bool pulsing = table.isWaitingAcceptance();
  // The pulse in steps of 1/64, about one step per frame of its 1.1 s swing: frames of the
  // same step are drawn from one cached image.
  const qreal v = pulsing && pulse_ ? std::round(pulse_(table.tableId) * 64.0) / 64.0 : 0.0;
  const QColor selectedColour = QColor::fromRgba(skin.primaryDeep);
  TableCardFrame frame;
  frame.tint = visual.tint;
  frame.accent = visual.accent;
  frame.border = selected ? selectedColour : visual.border;
  // Mixes in at least 35% of the accent, so a waiting table stands out even with animations off,
  // where v is 0. At v = 0.5 the share is 0.35 + 0.325 = 0.675.
  if (pulsing) frame.border = blend(frame.border, visual.accent, 0.35 + 0.65 * v);
  // Selection fixes the width, shadow opacity and blur, while an unselected card swings with v:
  // the width from 1.6 to 2.8, the opacity from 0.12 to 0.30, the blur from 8 to 17. On a selected
  // card that waits, just the border colour and the spread still move.
  frame.borderWidth = selected ? 2.6 : 1.6 + 1.2 * v;
  frame.shadow = selected ? selectedColour : visual.accent;
  frame.shadowOpacity = selected ? 0.22 : 0.12 + 0.18 * v;
  frame.blur = selected ? 14 : 8 + 9 * v;
  frame.spread = 1.5 * v;
  const QRect card = cardIn(option.rect);
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  paintTableCardFrame(p, card, frame);

  const QString& lang = facts.langCode;
  const TableCardTexts texts = tableCardTexts(table, lang, facts.now);
  const int left = card.left() + 15;
  // The last pixel available to the content, not one past it, so widths below are right - left +
  // 1.
  const int right = card.right() - 12;
  const bool hasMenu = model_->hasViewOrders(table) || model_->hasMove(table);
  const int headerRight = hasMenu ? menuButtonRect(card).left() - 6 : right;
  const QFont nameFont = posFont(19, QFont::Black);
  const QFont areaFont = posFont(11);
  p.setPen(QColor(0x10, 0x18, 0x28));
  p.setFont(nameFont);
  p.drawText(QRect(left, card.top() + 10, headerRight - left, 26), Qt::AlignLeft | Qt::AlignVCenter,
             elide(nameFont, table.name, headerRight - left));
  p.setPen(QColor(0x66, 0x70, 0x85));
  p.setFont(areaFont);
  p.drawText(QRect(left, card.top() + 36, headerRight - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
             elide(areaFont, table.areaName, headerRight - left));
  if (hasMenu) {
    const QRect button = menuButtonRect(card);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(button);
    paintCashierIcon(p, QStringLiteral("more_vert"), QRectF(button).adjusted(5, 5, -5, -5),
                     QColor(0x34, 0x40, 0x54));
  }

  // From the bottom up: footer, order line, chips.
  const QRect footer(left, card.bottom() - 12 - 28 + 1, right - left + 1, 28);
  // Tracks the lowest pixel row still free. Each block takes its height upward from here and moves
  // it on, so a card without an order line gives that space to the chips.
  int bottom = footer.top() - 6;
  if (!texts.orderLine.isEmpty()) {
    const QRect line(left, bottom - 28 + 1, right - left + 1, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 180));
    p.drawRoundedRect(line, 6, 6);
    paintCashierIcon(p, QStringLiteral("receipt_long"),
                     QRectF(line.left() + 8, line.top() + 6, 16, 16), visual.strong);
    const QFont lineFont = posFont(13, QFont::Black);
    p.setFont(lineFont);
    p.setPen(QColor(0x10, 0x18, 0x28));
    // The text starts after the icon at 30 and stops 8 before the edge, which is the 38 taken off
    // the width for eliding.
    p.drawText(line.adjusted(30, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
               elide(lineFont, texts.orderLine, line.width() - 38));
    bottom = line.top() - 6;
  }
  // Meta chips wrap upward from the order line; rows that would reach the header are left out.
  const QFont chipFont = posFont(11, QFont::DemiBold);
  p.setFont(chipFont);
  const QList<MetaChip> chips = metaChips(table, lang, facts.now);
  QList<QList<QPair<MetaChip, int>>> rows;
  int x = 0;
  const int avail = right - left + 1;
  for (const MetaChip& chip : chips) {
    // The extras add up to 31 while drawing reserves 29, so a chip keeps 2 spare pixels and its
    // own text is not elided by rounding. A 60 pixel text gives a chip of 91 and 62 for the text.
    // A chip wider than the whole row is cut to the row.
    const int w = std::min(avail, tableCardTextWidth(p, chipFont, chip.text) + 11 + 4 + 14 + 2);
    // With 200 available and chips of 91, the first leaves x at 97 and the second ends at 188, so
    // it fits; the third would start at 194 and opens a new row.
    if (rows.isEmpty() || (x > 0 && x + w > avail)) {
      rows.append(QList<QPair<MetaChip, int>>());
      x = 0;
    }
    rows.last().append({chip, w});
    x += w + 6;
  }
  // The area line ends at 51 below the card's top, so chips starting at 58 stay clear of it.
  const int top = card.top() + 58;
  // Places the last row so that it ends on bottom. With bottom at 149 and two rows, y is 149 - 44
  // - 5 + 1 = 101: the rows cover 101 to 122 and 128 to 149, a step of 27.
  int y = bottom - 22 * int(rows.size()) - 5 * std::max(0, int(rows.size()) - 1) + 1;
  for (const auto& row : rows) {
    // Rows run from top to bottom, so those skipped hold the earliest chips. y must still advance,
    // or the remaining rows would be drawn too high.
    if (y < top) {
      y += 27;
      continue;
    }
    int cx = left;
    for (const auto& [chip, w] : row) {
      const QRect box(cx, y, w, 22);
      if (chip.warning) {
        QColor edge(0xF5, 0x9E, 0x0B);
        edge.setAlphaF(0.42f);
        p.setPen(QPen(edge, 1));
        p.setBrush(QColor(0xFF, 0xF7, 0xED));
      } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 150));
      }
      // The half pixel inset puts the 1 pixel outline on pixel centres, which keeps it crisp and
      // inside the box.
      p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
      const QColor iconColour = chip.warning ? QColor(0xD9, 0x77, 0x06) : QColor(0x66, 0x70, 0x85);
      paintCashierIcon(p, chip.icon, QRectF(box.left() + 7, box.top() + 5.5, 11, 11), iconColour);
      p.setFont(chipFont);
      p.setPen(chip.warning ? QColor(0x92, 0x40, 0x0E) : QColor(0x47, 0x54, 0x67));
      p.drawText(box.adjusted(22, 0, -7, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 elide(chipFont, chip.text, box.width() - 29));
      cx += w + 6;
    }
    y += 27;
  }

  // Footer: the status chip on the right, the due amount or the status text on the left.
  // The status chip is at most 112 wide; a longer text is drawn smaller to fit.
  QFont statusFont = posFont(12, QFont::Black);
  p.setFont(statusFont);
  // 35 is the 25 before the text, the 8 after it and 2 to spare. The size stops at 9 pixels; a
  // text still too long then is held to 112 by the next step and elided when drawn.
  while (statusFont.pixelSize() > 9 && tableCardTextWidth(p, statusFont, texts.status) + 35 > 112) {
    statusFont.setPixelSize(statusFont.pixelSize() - 1);
    p.setFont(statusFont);
  }
  const int statusWidth = std::min(112, tableCardTextWidth(p, statusFont, texts.status) + 35);
  const QRect chip(footer.right() - statusWidth + 1, footer.top() + 2, statusWidth, 24);
  p.setPen(QPen(visual.border, 1));
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  paintCashierIcon(p, visual.icon, QRectF(chip.left() + 8, chip.top() + 5.5, 13, 13),
                   visual.accent);
  p.setFont(statusFont);
  p.setPen(visual.strong);
  p.drawText(chip.adjusted(25, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
             tableCardElided(p, statusFont, texts.status, chip.width() - 33));
  // What the status chip leaves, less a gap of 8. On a card 240 wide with a full 112 chip, the
  // footer runs from 15 to 227, the chip starts at 116 and 93 pixels remain.
  const int leftWidth = chip.left() - 8 - footer.left();
  if (!texts.due.isEmpty()) {
    QFont dueFont = posFont(16, QFont::Black);
    // Shrunk to fit one line.
    while (dueFont.pixelSize() > 10 && tableCardTextWidth(p, dueFont, texts.due) > leftWidth)
      dueFont.setPixelSize(dueFont.pixelSize() - 1);
    // The shrinking stops at 10 pixels, so an amount that is still too wide is elided here.
    p.setFont(dueFont);
    p.setPen(visual.strong);
    p.drawText(QRect(footer.left(), footer.top(), leftWidth, footer.height()),
               Qt::AlignLeft | Qt::AlignVCenter, elide(dueFont, texts.due, leftWidth));
  } else if (texts.showStatusOnLeft) {
    const QFont font = posFont(12);
    p.setFont(font);
    // The chip holds the status already: a second copy that would be cut is left out.
    if (tableCardTextWidth(p, font, texts.status) <= leftWidth) {
      p.setPen(QColor(0x66, 0x70, 0x85));
      p.drawText(QRect(footer.left(), footer.top(), leftWidth, footer.height()),
                 Qt::AlignLeft | Qt::AlignVCenter, texts.status);
    }
  }
  // Pairs with the save above. The view paints its cells with one painter, and a pen, font or
  // render hint left behind would carry over to the next card.
  p.restore();
}

bool TableCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Acts on the release alone. Presses and moves return false, which leaves them to the view's
  // normal handling.
  if (event->type() != QEvent::MouseButtonRelease || !index.isValid()) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QRect card = cardIn(option.rect);
  // A release in the padding around the card, or with another button, is reported as handled and
  // does nothing.
  if (mouse->button() != Qt::LeftButton || !card.contains(mouse->position().toPoint())) return true;
  const DiningTable& table = model_->table(index.row());
  const bool hasMenu = model_->hasViewOrders(table) || model_->hasMove(table);
  // Tested before the tap, so opening the menu does not select the table as well. While
  // submitting, hasMenu is false and such a click ends at the submitting check below.
  if (hasMenu && menuButtonRect(card).contains(mouse->position().toPoint())) {
    emit menuRequested(index.row(), mouse->globalPosition().toPoint());
    return true;
  }
  if (!model_->facts().submitting) emit tapped(index.row());
  return true;
}

bool TableCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (!event || !index.isValid()) return false;
  const DiningTable& table = model_->table(index.row());
  // Uses the same test as the painter and the click, so the hint appears only over a button that
  // is drawn.
  if ((model_->hasViewOrders(table) || model_->hasMove(table)) &&
      menuButtonRect(cardIn(option.rect)).contains(event->pos())) {
    QToolTip::showText(
        event->globalPos(),
        cashierText(model_->facts().langCode, u"Table actions", u"Acciones de mesa", u"桌台操作"),
        view);
    return true;
  }
  // Clears the button's hint once the mouse rests elsewhere on the card.
  QToolTip::hideText();
  return true;
}

// --- View

TableGridView::TableGridView(QWidget* parent)
    : CashierCardGridView(kMaxColumnWidth, kCellHeight, parent),
      model_(new TableListModel(this)),
      delegate_(new TableCardDelegate(model_, this)) {
  setObjectName("cashier-tables-grid");
  setModel(model_);
  setItemDelegate(delegate_);
  // Runs after the delegate exists and is installed: cellSizeChanged writes into delegate_, and a
  // virtual call made from the base constructor would not have reached this class.
  relayoutCells();
}

// The delegate's size feeds sizeHint and cardIn, so it has to follow the column width the view has
// worked out.
void TableGridView::cellSizeChanged(const QSize& cell) { delegate_->setCellSize(cell); }

// In viewport coordinates, as visualRect gives them. An empty rectangle means the table has no row
// at present, and callers have to test for that.
QRect TableGridView::cardRect(qint64 tableId) const {
  const int row = model_->rowOf(tableId);
  return row < 0 ? QRect() : delegate_->cardIn(visualRect(model_->index(row)));
}

// --- Banner

OrderContextTableBanner::OrderContextTableBanner(const CashierWorkspaceContext& context,
                                                 QWidget* parent)
    : QWidget(parent),
      context_(context),
      hint_(new QLabel(this)),
      cancel_(new PosButton(PosButton::Look::headerIcon, QString(), this)),
      takeaway_(new PosButton(PosButton::Look::outlined, QString(), this)) {
  setObjectName("order-context-table-banner");
  hint_->setTextFormat(Qt::PlainText);
  hint_->setWordWrap(true);
  hint_->setFont(posFont(14, QFont::DemiBold));
  hint_->setStyleSheet(QStringLiteral("color: #704B00;"));
  cancel_->setObjectName("table-selection-cancel");
  cancel_->setPosIcon(PosIcon::close);
  takeaway_->setObjectName("table-selection-use-takeaway");
  takeaway_->setPosIcon(PosIcon::storefront);
  // The controller may be gone before the banner, so the handlers hold a guarded pointer and do
  // nothing once it is null.
  QPointer<CashierController> cashier = context_.cashier;
  connect(cancel_, &QAbstractButton::clicked, this, [cashier] {
    if (cashier) cashier->orderContext().cancelTableSelectionForNewTicket();
  });
  // A plain pointer to the context, read at click time: the context must live as long as the
  // banner.
  const CashierWorkspaceContext* ctx = &context_;
  connect(takeaway_, &QAbstractButton::clicked, this, [cashier, ctx] {
    // Asked again on the click, since the channel may have been switched off after the last render
    // showed the button.
    if (!cashier || !ctx->channelEnabled(QStringLiteral("takeaway"))) return;
    cashier->orderContext().switchPendingTableSelectionToTakeaway();
  });
}

void OrderContextTableBanner::render(const CashierState& state) {
  const QString& lang = state.langCode;
  hint_->setText(posT(lang, "ticket.table_selection_hint"));
  cancel_->setToolTip(posT(lang, "common.cancel"));
  cancel_->setEnabled(!state.submitting);
  takeaway_->setText(posT(lang, "ticket.switch_takeaway"));
  takeaway_->setEnabled(!state.submitting);
  takeaway_->setVisible(context_.channelEnabled(QStringLiteral("takeaway")));
  // Comes last because the new texts and the visibility of the takeaway button decide the height.
  place();
}

void OrderContextTableBanner::resizeEvent(QResizeEvent*) { place(); }

void OrderContextTableBanner::place() {
  const int w = width();
  const bool wide = w >= 560;
  const int pad = 12;
  // isVisible() would be false for the button while the banner itself is hidden. isVisibleTo tells
  // whether it will show with the banner, so the height is right beforehand.
  const QSize takeSize = takeaway_->isVisibleTo(this) ? takeaway_->sizeHint() : QSize(0, 0);
  const int iconRoom = 30;
  const int cancelSize = 32;
  // Works from the right edge inwards. At a width of 600 with a takeaway button of 120, the cancel
  // button starts at 556 and textRight goes from 548 to 420; the takeaway button then covers 428
  // to 547, and the text gets 420 - 42 = 378.
  int textRight = w - pad - cancelSize - 8;
  if (wide && takeSize.width() > 0) textRight -= takeSize.width() + 8;
  const int textWidth = std::max(40, textRight - (pad + iconRoom));
  const QFontMetrics metrics(hint_->font());
  const int lineHeight = metrics.lineSpacing();
  // The hint is given two lines at most; heightForWidth asks for more on a very narrow pane.
  const int textHeight = std::min(2 * lineHeight, hint_->heightForWidth(textWidth));
  int height = std::max(cancelSize, textHeight) + 2 * 10;
  // A narrow banner puts the takeaway button on a row of its own below the text, which needs its
  // height and a gap of 6.
  if (!wide && takeSize.width() > 0) height += takeSize.height() + 6;
  // Changing the height can bring another resizeEvent and so another call of place(). The height
  // follows from the width alone, so the second pass reaches the same value and it ends there.
  setFixedHeight(height);
  hint_->setGeometry(pad + iconRoom, 10, textWidth, std::max(cancelSize, textHeight));
  cancel_->setGeometry(w - pad - cancelSize,
                       10 + (std::max(cancelSize, textHeight) - cancelSize) / 2, cancelSize,
                       cancelSize);
  if (takeSize.width() > 0) {
    if (wide)
      takeaway_->setGeometry(textRight + 8,
                             10 + (std::max(cancelSize, textHeight) - takeSize.height()) / 2,
                             takeSize.width(), takeSize.height());
    else
      takeaway_->setGeometry(w - pad - takeSize.width(), height - 10 - takeSize.height(),
                             takeSize.width(), takeSize.height());
  }
}

void OrderContextTableBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0xFF, 0xF7, 0xE6));
  p.setRenderHint(QPainter::Antialiasing);
  paintCashierIcon(p, QStringLiteral("table_restaurant"), QRectF(12, 14, 22, 22),
                   QColor(0x9A, 0x67, 0x00));
}

// --- Area

TableArea::TableArea(const CashierWorkspaceContext& context, QWidget* parent)
    : QWidget(parent), context_(context), pages_(new QStackedLayout(this)) {
  setObjectName("cashier-table-area");
  // Created without a parent: adding the pages to the stacked layout makes them children of this
  // widget, which then deletes them.
  loading_ = new QWidget;
  auto* loadingLayout = new QVBoxLayout(loading_);
  loadingLayout->addStretch(1);
  loadingLayout->addWidget(new PosProgressIndicator, 0, Qt::AlignHCenter);
  loadingLayout->addStretch(1);
  pages_->addWidget(loading_);

  empty_ = new QWidget;
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setContentsMargins(0, 0, 0, 0);
  // Each page has its own banner, since a widget can sit in one layout only. render fills the one
  // on the page it is about to show.
  emptyBanner_ = new OrderContextTableBanner(context_);
  emptyText_ = new QLabel;
  emptyText_->setObjectName("cashier-tables-empty");
  emptyText_->setTextFormat(Qt::PlainText);
  emptyText_->setWordWrap(true);
  emptyText_->setMinimumWidth(1);  // wraps to what the pane gives
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setFont(posFont(15, QFont::Medium));
  emptyLayout->addWidget(emptyBanner_);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(emptyText_);
  emptyLayout->addStretch(1);
  pages_->addWidget(empty_);

  gridPage_ = new QWidget;
  auto* gridLayout = new QVBoxLayout(gridPage_);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setSpacing(0);
  banner_ = new OrderContextTableBanner(context_);
  areas_ = new CashierChipBar("cashier-table-areas");
  areas_->setAutoFillBackground(true);
  grid_ = new TableGridView;
  gridLayout->addWidget(banner_);
  gridLayout->addWidget(areas_);
  gridLayout->addWidget(grid_, 1);
  pages_->addWidget(gridPage_);

  QPointer<TableArea> self(this);
  // Lets the delegate ask for the swing of a card while painting without knowing the area. The
  // guarded pointer makes it 0 once the area is gone.
  grid_->cardDelegate()->setPulse([self](qint64 id) { return self ? self->pulseValue(id) : 0.0; });
  // The row is turned into a table at once. The coroutine takes it by value, so a render that
  // replaces the rows while a dialog is open cannot change which table was tapped.
  connect(grid_->cardDelegate(), &TableCardDelegate::tapped, this, [self](int row) {
    if (self) handleTableTap(self, self->grid_->tableModel()->table(row));
  });
  connect(grid_->cardDelegate(), &TableCardDelegate::menuRequested, this,
          [self](int row, QPoint at) {
            if (self) self->openMenu(row, at);
          });
}

// The animations are created without a parent, so the hash owns them and they have to be deleted
// here.
TableArea::~TableArea() { qDeleteAll(pulses_); }

void TableArea::render(const CashierState& state) {
  const QString& lang = state.langCode;
  // The progress page is for the first load. A reload with tables already present keeps the grid
  // on screen.
  if (state.catalogStatus == CatalogStatus::loading && state.tables.isEmpty()) {
    pages_->setCurrentWidget(loading_);
    // No cards are shown, so all animations are dropped instead of running unseen.
    updatePulses({});
    return;
  }
  // Means no tables at all. A filter that matches none still leads to the grid page, where the
  // chips let the cashier choose another area.
  if (state.tables.isEmpty()) {
    emptyBanner_->setVisible(state.selectingTableForNewTicket);
    emptyBanner_->render(state);
    emptyText_->setText(
        cashierText(lang, u"No tables are configured. Please set tables in Kelvorn first.",
                    u"No hay mesas configuradas. Configúralas en Kelvorn.",
                    u"还没有配置桌台，请先在 Kelvorn 后台的「桌台与桌码」页面设置。"));
    pages_->setCurrentWidget(empty_);
    updatePulses({});
    return;
  }
  banner_->setVisible(state.selectingTableForNewTicket);
  banner_->render(state);

  // values and labels run in parallel: values holds what is sent as the filter, labels what the
  // chip reads, and they differ only at index 0. Each area appears once, in the order the tables
  // first name it.
  QStringList values{kAllAreas};
  for (const DiningTable& table : state.tables)
    if (!values.contains(table.areaName)) values << table.areaName;
  QStringList labels{cashierText(lang, u"All", u"Todas", u"全部")};
  for (qsizetype i = 1; i < values.size(); ++i) labels << values[i];
  const QString filter = posTrim(state.tableAreaFilter);
  // A blank filter means the first chip, and so does the stored kAllAreas value, found at index 0.
  // An area that no table has any more gives -1.
  int selected = filter.isEmpty() ? 0 : int(values.indexOf(filter));
  QPointer<CashierController> cashier = context_.cashier;
  // The handler keeps its own copy of values, so an index refers to the list the chips were built
  // from.
  areas_->setChips(labels, selected, [cashier, values](int index) {
    if (cashier && index >= 0 && index < values.size()) cashier->setTableAreaFilter(values[index]);
  });

  // With dine-in off, free tables are hidden but those with a running session stay, so that their
  // orders can still be finished. handleTableTap applies the same rule.
  const bool dineIn = context_.channelEnabled(QStringLiteral("dine_in"));
  QList<DiningTable> shown;
  for (const DiningTable& table : state.visibleTables())
    if (dineIn || table.sessionId >= 1) shown.append(table);
  TableGridFacts facts;
  facts.langCode = lang;
  facts.selectedTableId = state.selectedTableId;
  facts.submitting = state.submitting;
  facts.demo = context_.session && context_.session->state().phase == PosSessionPhase::demo;
  facts.canViewOrders = bool(context_.openOrdersDialog);
  // Read once, so every duration on the grid is measured against the same moment.
  facts.now = context_.now();
  // Has to come before setTables, because shown is moved into the model there and is not to be
  // read afterwards.
  updatePulses(shown);
  grid_->tableModel()->setTables(std::move(shown), std::move(facts));
  pages_->setCurrentWidget(gridPage_);
}

void TableArea::updatePulses(const QList<DiningTable>& tables) {
  const bool animate = cashierAnimationsEnabled(context_);
  QSet<qint64> wanted;
  for (const DiningTable& table : tables)
    if (table.isWaitingAcceptance()) wanted.insert(table.tableId);
  // erase returns the next entry, so the iterator advances only in the other branch. With
  // animations off, every entry is removed.
  for (auto it = pulses_.begin(); it != pulses_.end();) {
    if (!wanted.contains(it.key()) || !animate) {
      delete it.value();
      it = pulses_.erase(it);
    } else {
      ++it;
    }
  }
  if (!animate) return;
  for (qint64 id : wanted) {
    // A running animation is left alone. Starting it again on each render would throw its swing
    // back to 0.
    if (pulses_.contains(id)) continue;
    auto* animation = new QVariantAnimation;
    // Goes from 0 to 1 and back within one loop, so the jump from the end to the next start cannot
    // be seen. After 550 ms the value is 0.5.
    animation->setStartValue(0.0);
    animation->setKeyValueAt(0.5, 1.0);
    animation->setEndValue(0.0);
    animation->setDuration(2 * kPulseMs);
    animation->setLoopCount(-1);
    QPointer<TableGridView> grid = grid_;
    connect(animation, &QVariantAnimation::valueChanged, this, [grid, id] {
      if (!grid) return;
      // The position is looked up on every step, because scrolling, a resize or a new list may
      // have moved the card or taken it out.
      const QRect rect = grid->cardRect(id);
      // Repaints this one card instead of the whole grid. The margin takes in the glow outside the
      // card, whose blur reaches 17 and spread 1.5 at the top of the swing.
      if (!rect.isEmpty()) grid->viewport()->update(rect.adjusted(-20, -20, 20, 24));
    });
    pulses_.insert(id, animation);
    animation->start();
  }
}

qreal TableArea::pulseValue(qint64 tableId) const {
  const QVariantAnimation* animation = pulses_.value(tableId);
  // A table without an animation reads 0, which paints the resting frame.
  return animation ? animation->currentValue().toReal() : 0.0;
}

bool TableArea::pulseRunning(qint64 tableId) const {
  const QVariantAnimation* animation = pulses_.value(tableId);
  return animation && animation->state() == QAbstractAnimation::Running;
}

void TableArea::openMenu(int row, QPoint globalPos) {
  // A copy, as the menu stays open after this function returns and a render may replace the
  // model's rows meanwhile. Both handlers keep the table they were opened for.
  const DiningTable table = grid_->tableModel()->table(row);
  const QString& lang = grid_->tableModel()->facts().langCode;
  auto* menu = new QMenu(this);
  menu->setObjectName("table-actions-menu");
  // popup() returns at once, so the menu cannot live on the stack and deletes itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<TableArea> self(this);
  if (grid_->tableModel()->hasViewOrders(table)) {
    QAction* view = menu->addAction(cashierText(lang, u"View order", u"Ver pedido", u"查看单据"));
    view->setObjectName("table-action-view-order");
    connect(view, &QAction::triggered, this, [self, table] {
      if (self) self->viewOrders(table);
    });
  }
  if (grid_->tableModel()->hasMove(table)) {
    QAction* move = menu->addAction(cashierText(lang, u"Move table", u"Cambiar mesa", u"换桌"));
    move->setObjectName("table-action-move");
    connect(move, &QAction::triggered, this, [self, table] {
      if (self) moveTable(self, table);
    });
  }
  menu->popup(globalPos);
}

void TableArea::viewOrders(const DiningTable& table) {
  // The menu may have been open for a while, so what hasViewOrders checked when it was built is
  // tested again here.
  if (!context_.cashier || context_.cashier->state().submitting || !context_.openOrdersDialog)
    return;
  context_.openOrdersDialog(this, table.sessionId, table.name);
}

// The parameters are taken by value because the coroutine goes on after the signal handler has
// returned; references to the handler's objects would dangle after the first co_await.
QCoro::Task<> TableArea::handleTableTap(QPointer<TableArea> area, DiningTable table) {
  try {
    if (!area || !area->context_.cashier) co_return;
    const CashierWorkspaceContext& context = area->context_;
    QPointer<CashierController> cashier = context.cashier;
    // Read only up to the first dialog. Later steps call cashier->state() again, after checking
    // that the controller still exists.
    const CashierState& state = cashier->state();
    const QString lang = state.langCode;
    if (state.submitting) co_return;
    if (table.sessionId < 1 && !context.channelEnabled(QStringLiteral("dine_in"))) co_return;
    // While a table is being picked for a new ticket, one that cannot start a ticket is refused
    // with a notice, and the selection stays pending.
    if (state.selectingTableForNewTicket && !table.canStartNewTicket()) {
      cashierShowSnackBar(
          context, area,
          PosSnackBarMessage::plain(posT(lang, "ticket.table_occupied_for_new_order")));
      co_return;
    }
    // Stays empty when the table has at most one order; selectTable then gets no particular order.
    std::optional<DiningTableOrderSummary> summary;
    if (table.occupied && table.orderSummaries.size() > 1) {
      summary = co_await showTableOrderPicker(
          area, lang,
          cashierText(lang, u"Choose order · ", u"Elegir pedido · ", u"选择单据 · ") + table.name,
          cashierText(
              lang,
              u"This table has multiple orders. Load one into Current ticket to add items, settle, "
              u"or "
              u"clear the table.",
              u"Esta mesa tiene varios pedidos. Carga uno en Cuenta actual para añadir, cobrar o "
              u"liberar la mesa.",
              u"这张桌台有多张单据。请载入一张到当前单据，以便加菜、结账或清台。"),
          table.orderSummaries,
          cashierText(lang, u"Load ticket", u"Cargar cuenta", u"载入当前单据"));
      // Closing the picker without a choice ends the tap with nothing changed. The area or the
      // controller may also have been destroyed while it was open.
      if (!summary || !area || !cashier) co_return;
    }
    // Choosing the table would drop the unsent lines: the cashier says so first.
    if (CashierOrderContextState::selectTableDropsDraft(cashier->state(), table)) {
      // Counted after the picker has closed, so the number in the message matches the ticket as it
      // is now.
      const qsizetype count = cashier->state().pendingLines().size();
      // Without a way to ask, the tap is given up and the unsent lines are kept.
      if (!context.dialogs) co_return;
      CashierConfirmRequest request;
      // As a string it can go into arg() together with the name. That form fills both places in
      // one pass, so a table name that itself contains "%2" stays as it is.
      const QString n = QString::number(count);
      request.title = posAdhocTextForLang(lang, QStringLiteral("Discard unsent items?"),
                                          QStringLiteral("¿Descartar los artículos sin enviar?"),
                                          QStringLiteral("丢弃未送出的菜品？"),
                                          {.zhTW = QStringLiteral("捨棄未送出的品項？")});
      request.message = posAdhocTextForLang(
          lang,
          QStringLiteral("Opening %1 discards the %2 unsent lines of the current ticket.")
              .arg(table.name, n),
          QStringLiteral("Abrir %1 descarta las %2 líneas sin enviar de la cuenta actual.")
              .arg(table.name, n),
          QStringLiteral("打开 %1 会丢弃当前单据中 %2 行未送出的菜品。").arg(table.name, n),
          {.zhTW =
               QStringLiteral("開啟 %1 會捨棄目前單據中 %2 行未送出的品項。").arg(table.name, n)});
      request.cancelLabel = posT(lang, "common.cancel");
      request.confirmLabel =
          posAdhocTextForLang(lang, QStringLiteral("Discard"), QStringLiteral("Descartar"),
                              QStringLiteral("丢弃"), {.zhTW = QStringLiteral("捨棄")});
      request.icon = QStringLiteral("warning");
      request.destructive = true;
      const bool discard = co_await context.dialogs->confirm(area, request);
      if (!discard || !area || !cashier) co_return;
    }
    // A submission may have begun while a dialog was open, so the check made at the start no
    // longer counts.
    if (cashier->state().submitting) co_return;
    co_await cashier->selectTable(table, summary);
  } catch (...) {
    // The engine reports failures in `submitError`.
  }
}

QCoro::Task<> TableArea::moveTable(QPointer<TableArea> area, DiningTable table) {
  try {
    if (!area || !area->context_.cashier) co_return;
    QPointer<CashierController> cashier = area->context_.cashier;
    const QString lang = cashier->state().langCode;
    if (cashier->state().submitting) co_return;
    // The move takes the whole session. With two or more orders the picker serves as an
    // explanation, and every path through this branch ends without moving anything.
    if (table.orderSummaries.size() >= 2) {
      const std::optional<DiningTableOrderSummary> chosen = co_await showTableOrderPicker(
          area, lang,
          cashierText(lang, u"Choose order to move · ", u"Elegir pedido a mover · ",
                      u"选择要换桌的单据 · ") +
              table.name,
          cashierText(lang,
                      u"This version only supports moving the whole table, not one order safely.",
                      u"Esta versión solo mueve la mesa completa, no un pedido por separado.",
                      u"当前版本只支持整桌换桌，无法安全地单独移动一张单据。"),
          table.orderSummaries, cashierText(lang, u"Got it", u"Entendido", u"我知道了"));
      // The notice follows only if the picker was confirmed; closing it ends quietly.
      if (chosen && area)
        cashierShowSnackBar(
            area->context_, area,
            PosSnackBarMessage::plain(cashierText(
                lang,
                u"This table has multiple orders, so moving the whole table is blocked to prevent "
                u"mistakes.",
                u"Hay varios pedidos; se bloquea mover toda la mesa para evitar errores.",
                u"这张桌台有多张单据，为避免出错，已禁止整桌换桌。")));
      co_return;
    }
    const std::optional<DiningTable> target =
        co_await showMoveTableDialog(area, lang, table, cashier->state().tables);
    // The dialog may have been open for long: a missing target is a cancel, and the rest repeats
    // the checks made before it.
    if (!target || !area || !cashier || cashier->state().submitting) co_return;
    const std::optional<QString> error =
        co_await cashier->moveTableSession(table.sessionId, target->tableId);
    // The controller is not needed past this point, so only the area, which carries the snack bar,
    // is checked.
    if (!area) co_return;
    // A returned text is the reason for failure and is shown as it is. No text means the move went
    // through, and the message names the new table.
    const QString text =
        error ? *error : cashierText(lang, u"Moved to ", u"Movido a ", u"已换到 ") + target->name;
    cashierShowSnackBar(area->context_, area, PosSnackBarMessage::plain(text));
  } catch (...) {
    // No failure may leave the move; the engine answers errors as texts.
  }
}

}  // namespace pos

#include "moc_table_area.cpp"
