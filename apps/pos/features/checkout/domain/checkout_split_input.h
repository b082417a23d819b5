// What the split dialogs hand to the repository.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace pos {

// In this order; their wire names are "by_payer", "by_amount", "by_item" and "by_orderer".
enum class SplitCheckoutMode { equal, amount, byItem, byOrderer };
QString splitCheckoutModeWireName(SplitCheckoutMode mode);

enum class SharedItemSplitChoice { shared, orderer, equal };

struct CheckoutSplitGroupItemInput {
  qint64 billItemId = 0;
  qint64 quantityMilli = 0;  // thousandths

  // 2000 gives "2", 1500 "1.5", 1 "0.001".
  QString quantityText() const;
};

struct CheckoutSplitGroupInput {
  QString groupType;  // "orderer" or "shared"
  QString payerLabel;
  qint64 orderedByGuestIdentityId = 0;  // 0 for a shared group
  QList<CheckoutSplitGroupItemInput> items;
};

struct SplitPayerInput {
  QString payerLabel;
  qint64 payerAmountMinor = 0;
};

struct SharedItemAssignment {
  SharedItemSplitChoice choice = SharedItemSplitChoice::shared;
  qint64 ordererId = 0;  // the guest identity id for `orderer`, else 0
};

}  // namespace pos
