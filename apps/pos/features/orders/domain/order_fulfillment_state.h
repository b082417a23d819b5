// Pure rules over the service's order object: whether and when a pickup or delivery can be
// handed over from the terminal, whether the order can still be settled, and which of its
// bills carry a cloud-issued simplified invoice or can have one issued.
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

enum class OrderFulfillmentStage { notApplicable, waitingForKitchen, readyForConfirmation };

struct OrderFulfillmentState {
  OrderFulfillmentStage stage = OrderFulfillmentStage::notApplicable;
  bool isDelivery = false;      // a delivery confirmation, else a pickup confirmation
  bool balancePending = false;  // postpaid, ready and still owing: handover records no payment

  static OrderFulfillmentState fromOrder(const nlohmann::ordered_json& order);
  bool operator==(const OrderFulfillmentState&) const = default;
};

// Whether the order can be taken to settlement; each text is trimmed and folded to lower case.
bool posOrderCanSettle(const QString& acceptanceMode, const QString& paymentStatus,
                       const QString& status);

struct OrderFiscalBillLocator {
  qint64 id = 0;             // the settlement bill, 1 to 2^53-1
  QString billNo;            // as received, not trimmed
  QString fiscalDocumentNo;  // 26 characters of Crockford base32
  QString providerInvoiceType;

  // The locators of an order's "bill_facts"; empty when it is not a list. A bill id or a
  // document number seen twice anywhere in the list removes every candidate carrying it.
  static QList<OrderFiscalBillLocator> fromBillFacts(const nlohmann::ordered_json& billFacts);
  bool operator==(const OrderFiscalBillLocator&) const = default;
};

struct OrderCloudFiscalBill {
  qint64 id = 0;
  QString billNo;
  bool operator==(const OrderCloudFiscalBill&) const = default;
};

// The bills for which an invoice can be issued; a repeated bill id offers none at all.
QList<OrderCloudFiscalBill> posCloudFiscalBills(const nlohmann::ordered_json& billFacts);

}  // namespace pos
