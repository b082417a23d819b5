// What the cashier state reads of the ticket's benefits: the state of a benefit preview, the
// preview's quoted amounts and the member number as the ticket shows it. The previews are
// requested and filled by the benefits area.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include "apps/pos/features/cashier/domain/loaded_order_context.h"

namespace pos {

// The position is the value's index.
enum class CashierPromotionPreviewStatus { idle, loading, valid, invalid, stale };

// A benefit preview quoted by the service for the ticket's lines.
struct CashierBenefitsPreview {
  qint64 subtotalMinor = 0;
  qint64 discountMinor = 0;
  QString taxPriceMode;  // "exclusive": tax on top of prices
  qint64 taxMinor = 0;
  qint64 totalMinor = 0;
  QList<LoadedOrderCharge> charges;
  // "manual-v1" when the quote took the ticket's manual discounts and gifts into account.
  QString manualQuoteVersion;
};

// Trimmed; from 13 code points on "…" and the last 8 code points.
QString shortCashierMemberNumber(const QString& memberNo);

}  // namespace pos
