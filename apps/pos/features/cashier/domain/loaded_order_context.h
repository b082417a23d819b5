// How an order that already exists on the service is read into the cashier: its submitted
// lines, its facts, its active bill, its charges and whether money already holds it.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/loaded_order_benefit_facts.h"
#include "apps/pos/shared/printing/domain/order_confirmation_print_summary.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"

namespace pos {

struct LoadedOrderCharge {
  QString label;
  qint64 amountMinor = 0;  // at least 1
};

struct LoadedOrderContext {
  QString orderType;
  QString tableName;
  qint64 tableId = 0;
  qint64 tableSessionId = 0;
  qint64 tableSessionPartyId = 0;
  QString status;
  QString paymentStatus;
  QString kdsStatus;
  OrderConfirmationPrintSummary orderConfirmationPrint;
  qint64 billId = 0;
  QString billSplitMode;
  qint64 billTotalMinor = 0;
  qint64 billPaidMinor = 0;  // within 0..billTotalMinor
  qint64 memberId = 0;
  QString memberNo;
  QString memberName;
  QString memberTierCode;
  qint64 memberPointsBalance = 0;
  QString memberBindingSource;
  LoadedOrderBenefitFacts benefitFacts;
};

// Every reader below throws PosFormatError when a key it reads holds a value of another JSON
// type; nothing is partly returned.

// The submitted lines of the order's active items, combo children folded into their parent.
// The benefit facts are the benefits area's reading of the same order; none yet means no
// item carries a gift or discount.
QList<TicketLine> ticketLinesFromPOSOrder(const nlohmann::ordered_json& order,
                                          const LoadedOrderBenefitFacts& benefitFacts = {});

LoadedOrderContext loadedOrderContextFromOrder(const nlohmann::ordered_json& order,
                                               const QString& fallbackOrderType,
                                               qint64 fallbackTableSessionId,
                                               const LoadedOrderBenefitFacts& benefitFacts = {});

// The bill still to be paid: the last open or locked bill with something due, or, for a bill
// split by item or by orderer, the whole family of bills as one locked bill under the id of
// the last split bill. Nothing when no bill is due.
std::optional<nlohmann::ordered_json> activeLoadedBillFromOrder(
    const nlohmann::ordered_json& order);

QList<LoadedOrderCharge> loadedOrderChargesFromOrder(const nlohmann::ordered_json& order);

// True once money has touched the order: it is paid or part-paid, a payment is under way or
// was refunded, or a bill is locked, paid, part-paid or split.
bool orderHasAppendFinancialLock(const nlohmann::ordered_json& order);

}  // namespace pos
