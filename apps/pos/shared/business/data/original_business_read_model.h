// What the original workspace reads: a page request, the cursor that pins a page to one journal
// head, the page's counts, the employee's shift view and the snapshot shown.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

// Every page holds 50 orders.
inline constexpr int kOriginalBusinessPageSize = 50;

// One page under one journal head: any append makes the cursor stale.
struct OriginalBusinessPageCursor {
  QString scopeFingerprint;
  QString staffNo;
  QString kind = QStringLiteral("orders");
  // Empty for an empty journal.
  QString headFingerprint;
  int pageSize = kOriginalBusinessPageSize;
  qint64 headSequence = 0;
  bool hidePaid = false;
  bool pendingDeliveryOnly = false;
  std::optional<QString> headOperationKey;
  // The last order of the previous page; both absent on the first page.
  std::optional<QString> afterOrderNo;
  std::optional<qint64> afterSourceSequence;

  bool operator==(const OriginalBusinessPageCursor&) const = default;
};

struct OriginalBusinessPageRequest {
  int pageSize = kOriginalBusinessPageSize;
  bool hidePaid = false;
  bool pendingDeliveryOnly = false;
  std::optional<OriginalBusinessPageCursor> cursor;
};

// The counts are over all of the employee's orders of the scope, not the page.
struct OriginalBusinessOrderPage {
  OriginalBusinessPageCursor cursor;
  std::optional<OriginalBusinessPageCursor> nextCursor;
  qint64 totalCount = 0;
  qint64 unpaidCount = 0;
  qint64 reviewCount = 0;
};

// One order row of a page and its position: the sequence of its "order.create" row (0 without).
struct OriginalBusinessPagedOrder {
  POSBusinessOrder order;
  qint64 sourceSequence = 0;
};

struct OriginalBusinessShiftView {
  POSBusinessShift shift;
  POSBusinessOperation opening;
  std::optional<POSBusinessOperation> closing;
};

class OriginalBusinessSnapshot {
 public:
  OriginalBusinessSnapshot(QList<OriginalBusinessOrderView> views, OriginalBusinessOrderPage page,
                           qint64 pendingCashDeliveries, qint64 pendingShiftCashDeliveries,
                           LocalFiscalScope scope, std::optional<POSBusinessShift> shift,
                           bool shiftSyncPending, QString staffNo)
      : views_(std::move(views)),
        page_(std::move(page)),
        pendingCashDeliveries_(pendingCashDeliveries),
        pendingShiftCashDeliveries_(pendingShiftCashDeliveries),
        scope_(std::move(scope)),
        shift_(std::move(shift)),
        shiftSyncPending_(shiftSyncPending),
        staffNo_(std::move(staffNo)) {}

  // A copy: the snapshot's list does not change.
  QList<OriginalBusinessOrderView> views() const { return views_; }
  const OriginalBusinessOrderPage& page() const { return page_; }
  qint64 pendingCashDeliveries() const { return pendingCashDeliveries_; }
  qint64 pendingShiftCashDeliveries() const { return pendingShiftCashDeliveries_; }
  const LocalFiscalScope& scope() const { return scope_; }
  const std::optional<POSBusinessShift>& shift() const { return shift_; }
  bool shiftSyncPending() const { return shiftSyncPending_; }
  const QString& staffNo() const { return staffNo_; }

 private:
  QList<OriginalBusinessOrderView> views_;
  OriginalBusinessOrderPage page_;
  qint64 pendingCashDeliveries_;
  qint64 pendingShiftCashDeliveries_;
  LocalFiscalScope scope_;
  std::optional<POSBusinessShift> shift_;
  bool shiftSyncPending_;
  QString staffNo_;
};

// The journal moved since the cursor was issued; the workspace starts again from the first page.
class OriginalBusinessPageChanged : public PosStateError {
 public:
  OriginalBusinessPageChanged() : PosStateError(QStringLiteral("Original history page changed")) {}
  QString typeName() const override { return QStringLiteral("OriginalBusinessPageChanged"); }
};

}  // namespace pos
