// The lines of the open ticket: draft lines the cashier is building and read-only snapshots
// of the items of a loaded order. Immutable values; the lists they hold never change.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace pos {

// One chosen specification option.
struct TicketLineOption {
  qint64 specGroupId = 0;  // 0 when the choice did not record its group
  qint64 specOptionId = 0;
  QString name;
  qint64 priceDeltaMinor = 0;  // per unit of this option
  qint64 quantity = 1;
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
};

// What configuring an item yields; quantity, note and packing are arguments of the add.
struct ItemConfiguration {
  QList<TicketLineOption> specs;
  QList<TicketComboSelection> comboSelections;
};

}  // namespace pos
