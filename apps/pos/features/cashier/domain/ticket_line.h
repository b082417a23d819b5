// The lines of the open ticket: draft lines the cashier is building and read-only snapshots
// of the items of a loaded order. Values: a line handed to the ticket is never changed again,
// a change is a copy (`copyWith`), and the ticket's lines travel as one shared list.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace pos {

// One chosen specification option.
struct TicketLineOption {
  qint64 specGroupId = 0;  // 0 when the choice did not record its group
  qint64 specOptionId = 0;
  QString name;
  qint64 priceDeltaMinor = 0;  // per unit of this option
  qint64 quantity = 1;

  // The same option under another name (relocalisation); nothing keeps the name.
  TicketLineOption copyWith(const std::optional<QString>& newName) const;
  // `name`, or `name` + " x" + quantity from 2 on.
  QString displayText() const;

  bool operator==(const TicketLineOption&) const = default;
};

// One chosen combo component.
struct TicketComboSelection {
  qint64 comboGroupId = 0;
  qint64 comboOptionId = 0;
  qint64 componentMenuItemId = 0;
  QString groupName;
  QString name;
  qint64 priceDeltaMinor = 0;          // per unit
  double componentQuantity = 1;        // how much of the component one unit of the combo holds
  qint64 quantity = 1;                 // times chosen for one unit of the line
  bool selectionQuantityKnown = true;  // false when the service did not report the choice
  QString imageUrl;
  QList<TicketLineOption> options;

  // What the component adds to a line of `lineQuantity` units: the unit delta (with its
  // options) times the component quantity (in thousandths, halves away from zero) times the
  // selection and line quantities, rounded to a minor unit with halves away from zero and
  // clamped to 64 bits. Exact on the way: no intermediate result wraps.
  qint64 deltaMinorForQuantity(qint64 lineQuantity) const;
  qint64 unitDeltaMinor() const { return deltaMinorForQuantity(1); }
  // "Group: Name x2 (Option, Option x3)".
  QString displayText() const;

  bool operator==(const TicketComboSelection&) const = default;
};

// The fields a line may change; the rest of a line is fixed when it is made.
struct TicketLineChange {
  std::optional<QString> name = std::nullopt;
  std::optional<qint64> quantity = std::nullopt;
  std::optional<qint64> unitPriceMinor = std::nullopt;
  std::optional<qint64> discountMinor = std::nullopt;
  std::optional<QString> discountReason = std::nullopt;
  bool clearDiscountReason = false;  // wins over a given reason
  std::optional<bool> isGift = std::nullopt;
  std::optional<QString> giftReasonCode = std::nullopt;
  std::optional<QString> giftReason = std::nullopt;
  bool clearGiftReason = false;  // clears both gift texts
  std::optional<QList<TicketLineOption>> options = std::nullopt;
  std::optional<QList<TicketComboSelection>> comboSelections = std::nullopt;
  // Ignored when `quantity` or `options` is given: the quote no longer fits the line.
  std::optional<qint64> previewSubtotalMinor = std::nullopt;
};

struct TicketLine {
  QString id;
  QString name;
  qint64 quantity = 1;
  qint64 unitPriceMinor = 0;  // without options
  qint64 menuId = 0;          // 0 when unknown
  qint64 categoryId = 0;
  qint64 menuItemId = 0;
  qint64 orderItemId = 0;  // submitted lines only
  qint64 giftAdjustmentId = 0;
  qint64 discountAdjustmentId = 0;
  qint64 discountMinor = 0;
  QString discountReason;
  std::optional<QString> specText;
  std::optional<QString> note;
  bool isGift = false;
  QString giftReasonCode;
  QString giftReason;
  bool isPacked = false;
  bool isSubmittedSnapshot = false;
  std::optional<qint64> snapshotTotalMinor;    // the service's total, combo children included
  std::optional<qint64> previewSubtotalMinor;  // quoted by the last valid benefit preview
  QList<TicketLineOption> options;
  QList<TicketComboSelection> comboSelections;

  // A copy with the given fields; a new quantity or new options drop the preview subtotal.
  TicketLine copyWith(const TicketLineChange& change) const;

  // The snapshot total, else the preview's subtotal, else quantity × (unit price + options)
  // plus the combo deltas; saturating at the 64-bit bounds.
  qint64 subtotalMinor() const;
  // What one of the line costs with its options and combo parts: the unit price the ticket
  // shows, so that it agrees with the amount (a large pizza reads 12.50, not its base 11.00).
  qint64 unitPriceWithOptionsMinor() const;
  // 0 for a gift; else the subtotal less the discount, never below 0.
  qint64 dueMinor() const;
  // The free options text (only without options), the options and the combo selections,
  // joined with " / "; empty when there is nothing to show.
  QString displaySpecText() const;

  // Every field alike (what a relocalisation that renames nothing gives back).
  bool operator==(const TicketLine&) const = default;
};

// What configuring an item yields; quantity, note and packing are arguments of the add.
struct ItemConfiguration {
  QList<TicketLineOption> specs;
  QList<TicketComboSelection> comboSelections;
};

// The ticket's lines as one shared, never-changed list. Copies share the list; a state
// compares lists by object (`isSameList`), never by content.
class TicketLines {
 public:
  TicketLines();  // a new empty list
  explicit TicketLines(QList<TicketLine> lines);

  const QList<TicketLine>& list() const { return *lines_; }
  qsizetype size() const { return lines_->size(); }
  bool isEmpty() const { return lines_->isEmpty(); }
  const TicketLine& operator[](qsizetype index) const { return (*lines_)[index]; }
  QList<TicketLine>::const_iterator begin() const { return lines_->cbegin(); }
  QList<TicketLine>::const_iterator end() const { return lines_->cend(); }
  bool isSameList(const TicketLines& other) const { return lines_ == other.lines_; }

 private:
  std::shared_ptr<const QList<TicketLine>> lines_;
};

// The text under which equal lines merge: compact JSON of the line's identity, price,
// options, combo selections, free options text, note, packing, gift and discount. Names,
// reasons, option groups and the quoted amounts are not part of it.
QString ticketLineMergeKey(const TicketLine& line);

// A cheap test that is false only when the two lines' merge keys certainly differ.
bool ticketLinesMayMerge(const TicketLine& a, const TicketLine& b);

// The identifier of a new draft line: the item's identifier, with "|" + the specs and "|" +
// the combo selections when configured (i3-12-345|77x1,78x2|901x1[5x1]).
QString draftTicketLineBaseId(const QString& itemId, const ItemConfiguration& configuration);

}  // namespace pos
