// What the cashier state reads of the ticket's benefits: the state of a benefit preview, the
// preview the service quoted for the ticket, the manual gifts and discounts sent with it, and
// the member number as the ticket shows it. The terminal never prices a benefit itself.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/loaded_order_context.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"

namespace pos {

struct CashierState;

// The position is the value's index.
enum class CashierPromotionPreviewStatus { idle, loading, valid, invalid, stale };

// The service's price of one previewed draft line.
struct CashierItemQuote {
  qint64 inputIndex = 0;  // the line's position in the request's `items`
  qint64 menuId = 0;
  qint64 categoryId = 0;
  qint64 menuItemId = 0;
  qint64 quantity = 0;
  qint64 unitPriceMinor = 0;
  qint64 subtotalMinor = 0;

  // Every field is a required JSON integer; anything else throws PosFormatError.
  static CashierItemQuote fromJson(const nlohmann::ordered_json& value);
};

// A benefit preview quoted by the service for the ticket's lines.
struct CashierBenefitsPreview {
  QString currency;       // upper case
  QString promotionCode;  // upper case
  qint64 subtotalMinor = 0;
  qint64 discountMinor = 0;  // every benefit, the manual ones included
  qint64 memberCouponDiscountMinor = 0;
  QString taxPriceMode;  // "exclusive": tax on top of prices
  qint64 taxMinor = 0;
  QString taxDisclaimer;
  qint64 totalMinor = 0;
  QStringList promotionNames;     // distinct, in answer order
  QStringList promotionTypes;     // one per name
  qint64 promotionCount = 0;      // every entry of the answer's list, repeated ones included
  bool codeResultListed = false;  // some result is of the type "code"
  bool requiresCouponVoid = false;
  QList<LoadedOrderCharge> charges;
  std::optional<QList<CashierItemQuote>> itemQuotes;
  qint64 manualDiscountMinor = 0;
  bool manualApprovalRequired = false;
  // "manual-v1" when the quote took the ticket's manual discounts and gifts into account.
  QString manualQuoteVersion;

  // Throws PosFormatError for a present value of the wrong type.
  static CashierBenefitsPreview fromJson(const nlohmann::ordered_json& answer);

  // Throws PosFormatError "Unsupported or inconsistent manual benefit quote".
  void validateManualIntentQuote(bool manualIntentsSent) const;
  // The draft lines with the quoted prices; throws PosFormatError when the quote does not
  // fit them line by line.
  QList<TicketLine> repriceDraftLines(const QList<TicketLine>& draftLines) const;
};

// The draft lines a preview or an order sends: those with menu, category and menu item ids.
QList<TicketLine> cashierPreviewableLines(const CashierState& state);

// The manual gifts and discounts of a ticket as the new-order preview sends them: the gifts,
// then the line discounts, then the order discount; an empty array when there are none.
nlohmann::ordered_json cashierManualBenefitIntents(const CashierState& state);

// Checks made on an answer before it is read; each throws PosFormatError.
// A new-order answer quoted with manual intents ("Incomplete manual benefit preview").
void cashierCheckManualPreviewAnswer(const nlohmann::ordered_json& answer);
// An append answer of `orderId` ("Incomplete append preview").
void cashierCheckAppendPreviewAnswer(const nlohmann::ordered_json& answer, qint64 orderId);

// "Automatic promotion · Lunch + Spring" in the language.
QString cashierPromotionPreviewSummary(const CashierBenefitsPreview& preview, QStringView langCode);

// Trimmed; from 13 code points on "…" and the last 8 code points.
QString shortCashierMemberNumber(const QString& memberNo);

}  // namespace pos
