/*
 * Works out what ticket lines cost, how they read and which of them count as the same. Amounts run
 * through 128-bit helpers that clamp at a cap after each product and sum, and they are narrowed to
 * 64 bits when a method returns, so large inputs saturate instead of wrapping. The subtotal builds
 * on the option amounts and combo deltas, and the due amount builds on the subtotal.
 * ticketLineMergeKey decides whether two lines are equal for merging and ticketLinesMayMerge is
 * its cheap pre-check, so the two must stay in step.
 */
#include "apps/pos/features/cashier/domain/ticket_line.h"

#include <QStringList>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using Wide = __int128;

// Intermediate money saturates here: far beyond anything that still fits 64 bits after the
// last step, and twice of it still fits 128 bits, so a saturated sum cannot wrap.
constexpr Wide kWideMoneyCap = Wide(1) << 125;

// Negation cannot overflow here: callers pass 64-bit amounts or values already within the cap,
// well short of the 128-bit minimum.
Wide wideMagnitude(Wide value) { return value < 0 ? -value : value; }

Wide capWide(Wide value) { return std::clamp(value, -kWideMoneyCap, kWideMoneyCap); }

Wide wideMoneyProduct(Wide a, Wide b) {
  // Must come before the division by `mb` below, which would otherwise divide by zero.
  if (a == 0 || b == 0) return 0;
  const bool negative = (a < 0) != (b < 0);
  const Wide ma = wideMagnitude(a);
  const Wide mb = wideMagnitude(b);
  // Tests by division before multiplying, so the product is formed only when it is known to stay
  // within the cap.
  if (ma > kWideMoneyCap / mb) return negative ? -kWideMoneyCap : kWideMoneyCap;
  return negative ? -(ma * mb) : ma * mb;
}

// Both addends must already be within the cap, as 64-bit amounts and results of these helpers are,
// because the addition happens before the clamp.
Wide wideMoneySum(Wide a, Wide b) { return capWide(a + b); }

// Clamps before the cast; casting alone would keep just the low 64 bits of a larger value.
qint64 narrowMoney(Wide value) {
  constexpr Wide lo = std::numeric_limits<qint64>::min();
  constexpr Wide hi = std::numeric_limits<qint64>::max();
  return qint64(std::clamp(value, lo, hi));
}

// The options' share of one unit of the line: deltas of 50 taken twice and 30 taken once give 130;
// an empty list gives 0.
Wide optionsAmount(const QList<TicketLineOption>& options) {
  Wide sum = 0;
  for (const TicketLineOption& option : options)
    sum = wideMoneySum(sum, wideMoneyProduct(option.priceDeltaMinor, option.quantity));
  return sum;
}

QString joinedOptionTexts(const QList<TicketLineOption>& options, const QString& separator) {
  QStringList texts;
  texts.reserve(options.size());
  for (const TicketLineOption& option : options) texts.push_back(option.displayText());
  return texts.join(separator);
}

// The identity element of a merge key: the three catalogue ids when all are known, else the
// line id up to its first "|" (so a "|variant:" suffix does not count).
struct MergeIdentity {
  bool byIds = false;
  qint64 menuId = 0;
  qint64 categoryId = 0;
  qint64 menuItemId = 0;
  // Borrows the characters of the line's id, so the line must outlive this identity.
  QStringView idStem;

  static MergeIdentity of(const TicketLine& line) {
    MergeIdentity identity;
    // One unknown id is enough to fall back to the line id: "i3-12-345|77x1" is then identified by
    // "i3-12-345".
    if (line.menuId >= 1 && line.categoryId >= 1 && line.menuItemId >= 1) {
      identity.byIds = true;
      identity.menuId = line.menuId;
      identity.categoryId = line.categoryId;
      identity.menuItemId = line.menuItemId;
    } else {
      const qsizetype bar = line.id.indexOf(QLatin1Char('|'));
      identity.idStem = QStringView(line.id).left(bar < 0 ? line.id.size() : bar);
    }
    return identity;
  }

  bool operator==(const MergeIdentity& other) const {
    if (byIds != other.byIds) return false;
    if (byIds)
      return menuId == other.menuId && categoryId == other.categoryId &&
             menuItemId == other.menuItemId;
    return idStem == other.idStem;
  }

  // An array for ids and a string for a stem, so the two kinds cannot produce the same key text,
  // in agreement with operator==.
  Json json() const {
    if (byIds) return Json::array({menuId, categoryId, menuItemId});
    return toUtf8String(idStem.toString());
  }
};

// The texts below are ASCII (numbers and punctuation), so byte order is code-unit order.
std::vector<std::string> sortedOptionKeyTexts(const QList<TicketLineOption>& options) {
  std::vector<std::string> texts;
  texts.reserve(size_t(options.size()));
  for (const TicketLineOption& option : options)
    texts.push_back(posCompactJson(
        Json::array({option.specOptionId, option.quantity, option.priceDeltaMinor})));
  // Makes the key independent of the order in which options were picked. The order is textual, not
  // numeric, which is enough because it just has to be the same for equal sets.
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::vector<std::string> sortedComboKeyTexts(const QList<TicketComboSelection>& selections) {
  std::vector<std::string> texts;
  texts.reserve(size_t(selections.size()));
  for (const TicketComboSelection& s : selections) {
    Json entry = Json::array({s.comboGroupId, s.comboOptionId, s.componentMenuItemId,
                              s.componentQuantity, s.quantity, s.priceDeltaMinor});
    // The nested options are sorted before the entry becomes text; otherwise their picking order
    // would leak into the outer sort and the key.
    entry.push_back(sortedOptionKeyTexts(s.options));
    texts.push_back(posCompactJson(entry));
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// An absent note is keyed as an empty one.
QStringView noteView(const TicketLine& line) {
  return line.note ? QStringView(*line.note) : QStringView();
}

QString lineIdSpecText(const TicketLineOption& option) {
  return QString::number(option.specOptionId) + QLatin1Char('x') + QString::number(option.quantity);
}

// Takes the list by value, so sorting leaves the caller's list as it was.
QString sortedJoined(QStringList texts, QLatin1Char separator) {
  texts.sort();
  return texts.join(separator);
}

}  // namespace

TicketLineOption TicketLineOption::copyWith(const std::optional<QString>& newName) const {
  TicketLineOption copy = *this;
  if (newName) copy.name = *newName;
  return copy;
}

QString TicketLineOption::displayText() const {
  if (quantity < 2) return name;
  return name + QStringLiteral(" x") + QString::number(quantity);
}

qint64 TicketComboSelection::deltaMinorForQuantity(qint64 lineQuantity) const {
  const Wide unit = wideMoneySum(priceDeltaMinor, optionsAmount(options));
  // The factor stays in thousandths until the one division at the end, so no fraction is lost
  // between the multiplications.
  const qint64 factor = CashierJson::roundHalfAway(componentQuantity * 1000.0);
  const Wide product =
      wideMoneyProduct(wideMoneyProduct(wideMoneyProduct(unit, factor), quantity), lineQuantity);
  // Rounds the magnitude because integer division truncates toward zero: a unit of -5 at 0.5 gives
  // -2500, then (2500 + 500) / 1000 = 3, returned as -3. Adding 500 to the signed value would give
  // -2.
  const Wide rounded = (wideMagnitude(product) + 500) / 1000;
  return narrowMoney(product < 0 ? -rounded : rounded);
}

QString TicketComboSelection::displayText() const {
  QString text = groupName + QStringLiteral(": ") + name;
  if (quantity >= 2) text += QStringLiteral(" x") + QString::number(quantity);
  if (!options.isEmpty())
    text +=
        QStringLiteral(" (") + joinedOptionTexts(options, QStringLiteral(", ")) + QLatin1Char(')');
  return text;
}

TicketLine TicketLine::copyWith(const TicketLineChange& change) const {
  TicketLine copy = *this;
  if (change.name) copy.name = *change.name;
  if (change.quantity) copy.quantity = *change.quantity;
  if (change.unitPriceMinor) copy.unitPriceMinor = *change.unitPriceMinor;
  if (change.discountMinor) copy.discountMinor = *change.discountMinor;
  if (change.discountReason) copy.discountReason = *change.discountReason;
  // The clear flags are handled after the assignments, which is what lets them win.
  if (change.clearDiscountReason) copy.discountReason.clear();
  if (change.isGift) copy.isGift = *change.isGift;
  if (change.giftReasonCode) copy.giftReasonCode = *change.giftReasonCode;
  if (change.giftReason) copy.giftReason = *change.giftReason;
  if (change.clearGiftReason) {
    copy.giftReasonCode.clear();
    copy.giftReason.clear();
  }
  if (change.options) copy.options = *change.options;
  if (change.comboSelections) copy.comboSelections = *change.comboSelections;
  // Giving either field is enough to drop the quote, even when the value equals the current one.
  if (change.quantity || change.options)
    copy.previewSubtotalMinor.reset();
  else if (change.previewSubtotalMinor)
    copy.previewSubtotalMinor = change.previewSubtotalMinor;
  return copy;
}

qint64 TicketLine::subtotalMinor() const {
  // Presence decides, not the amount: a recorded total of 0 is returned as 0.
  if (snapshotTotalMinor) return *snapshotTotalMinor;
  if (previewSubtotalMinor) return *previewSubtotalMinor;
  const Wide base = wideMoneySum(unitPriceMinor, optionsAmount(options));
  Wide total = wideMoneyProduct(quantity, base);
  // Each selection is rounded once for the whole line quantity. Three units at 1100 with 150 of
  // options and a combo delta of 200 come to 3750 + 600 = 4350.
  for (const TicketComboSelection& selection : comboSelections)
    total = wideMoneySum(total, selection.deltaMinorForQuantity(quantity));
  return narrowMoney(total);
}

// Rounds the combo deltas for a single unit, so multiplying the result need not give the subtotal:
// a delta of 5 at 0.5 adds 3 here, but 5 to a line of two.
qint64 TicketLine::unitPriceWithOptionsMinor() const {
  Wide unit = wideMoneySum(unitPriceMinor, optionsAmount(options));
  for (const TicketComboSelection& selection : comboSelections)
    unit = wideMoneySum(unit, selection.deltaMinorForQuantity(1));
  return narrowMoney(unit);
}

qint64 TicketLine::dueMinor() const {
  if (isGift) return 0;
  // Subtracted in 128 bits so that extreme operands cannot wrap; 500 less a discount of 700 is
  // -200 and becomes 0.
  const Wide due = Wide(subtotalMinor()) - Wide(discountMinor);
  return due < 0 ? 0 : narrowMoney(due);
}

QString TicketLine::displaySpecText() const {
  QStringList parts;
  if (options.isEmpty() && specText && !specText->isEmpty()) parts.push_back(*specText);
  for (const TicketLineOption& option : options) parts.push_back(option.displayText());
  for (const TicketComboSelection& selection : comboSelections)
    parts.push_back(selection.displayText());
  return parts.join(QStringLiteral(" / "));
}

// Allocates a list per call, so two default-made objects are both empty yet not the same list to
// isSameList.
TicketLines::TicketLines() : lines_(std::make_shared<const QList<TicketLine>>()) {}

TicketLines::TicketLines(QList<TicketLine> lines)
    : lines_(std::make_shared<const QList<TicketLine>>(std::move(lines))) {}

QString ticketLineMergeKey(const TicketLine& line) {
  const bool plain = line.options.isEmpty() && line.comboSelections.isEmpty();
  Json key = Json::array();
  key.push_back(MergeIdentity::of(line).json());
  key.push_back(line.unitPriceMinor);
  key.push_back(sortedOptionKeyTexts(line.options));
  key.push_back(sortedComboKeyTexts(line.comboSelections));
  // With options or combo selections the free text is keyed as empty, so lines that differ just in
  // that text still merge.
  key.push_back(plain ? toUtf8String(line.specText.value_or(QString())) : std::string());
  key.push_back(toUtf8String(line.note.value_or(QString())));
  key.push_back(line.isPacked);
  key.push_back(line.isGift);
  key.push_back(line.giftAdjustmentId);
  key.push_back(line.discountMinor);
  key.push_back(line.discountAdjustmentId);
  return fromUtf8String(posCompactJson(key));
}

// True is no proof: lines with equally many but different options pass, so the full keys still
// have to be compared.
bool ticketLinesMayMerge(const TicketLine& a, const TicketLine& b) {
  // Each test compares one element of the key (or its length) that is written plainly.
  return a.unitPriceMinor == b.unitPriceMinor && a.isPacked == b.isPacked && a.isGift == b.isGift &&
         a.giftAdjustmentId == b.giftAdjustmentId && a.discountMinor == b.discountMinor &&
         a.discountAdjustmentId == b.discountAdjustmentId && a.options.size() == b.options.size() &&
         a.comboSelections.size() == b.comboSelections.size() && noteView(a) == noteView(b) &&
         MergeIdentity::of(a) == MergeIdentity::of(b);
}

QString draftTicketLineBaseId(const QString& itemId, const ItemConfiguration& configuration) {
  if (configuration.specs.isEmpty() && configuration.comboSelections.isEmpty()) return itemId;
  QStringList specs;
  for (const TicketLineOption& spec : configuration.specs) specs.push_back(lineIdSpecText(spec));
  QStringList combos;
  for (const TicketComboSelection& selection : configuration.comboSelections) {
    QStringList options;
    for (const TicketLineOption& option : selection.options)
      options.push_back(lineIdSpecText(option));
    combos.push_back(QString::number(selection.comboOptionId) + QLatin1Char('x') +
                     QString::number(selection.quantity) + QLatin1Char('[') +
                     sortedJoined(options, QLatin1Char('.')) + QLatin1Char(']'));
  }
  // Both parts are written once anything is configured, so combos without specs give
  // "i3-12-345||901x1[]". Sorting makes the identifier independent of picking order.
  return itemId + QLatin1Char('|') + sortedJoined(specs, QLatin1Char(',')) + QLatin1Char('|') +
         sortedJoined(combos, QLatin1Char(','));
}

}  // namespace pos
