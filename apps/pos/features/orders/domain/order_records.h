// The orders page's own reading of the service's order objects: a summary per list row and,
// for the selected order, its detail with lines and add-on batches. A missing key gives its
// default; a key of the wrong JSON type fails the whole reading (PosFormatError).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/orders/domain/order_fulfillment_state.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

struct PosDateTimePreferences;

// The place of an order as one text: table code and name, table id, pickup code, or source.
QString posOrderContextFromMap(const nlohmann::ordered_json& order);

struct OrderSummary {
  qint64 id = 0;
  QString orderNo;
  QString displayLabel;  // never empty
  QString orderType;     // "dine_in", "takeaway", "delivery" or another text
  QString orderSource;   // "platform": taken by an outside ordering platform
  QString status;
  QString paymentStatus = QStringLiteral("unpaid");
  QString acceptanceMode;  // "auto_paid": a payment-gated order
  QString contextLabel;
  QString currency = QStringLiteral("EUR");
  qint64 totalMinor = 0;
  qint64 itemCount = 0;
  std::optional<QDateTime> createdAt;
  std::shared_ptr<const nlohmann::ordered_json> raw;  // the object as received

  static OrderSummary fromMap(const nlohmann::ordered_json& order,
                              const QString& fallbackCurrency = QStringLiteral("EUR"));

  // The texts are compared exactly as read.
  bool needsAccept() const;
  bool paymentGated() const;
  bool canCancelUnpaid() const;
  bool canReprint() const;
  bool canRefund() const;
  bool canSettle() const;
  // "refunded" or "partially_refunded".
  bool isRefunded() const;
  // What the order's payments gave back: the sum of their "refunded_amount_minor" in
  // "payment_facts"; an entry without a number counts as nothing.
  qint64 refundedMinor() const;
  // What is still to be paid: the total less what its bills in "bill_facts" hold paid (each
  // within its own total, voided ones left out), within 0 and the total. Figures that are not
  // numbers count as nothing.
  qint64 leftToPayMinor() const;
  bool isPlatform() const { return orderSource == QLatin1String("platform"); }
  // The creation time on the restaurant's clock; empty without one.
  QString timeText(const PosDateTimePreferences& preferences) const;
  const nlohmann::ordered_json& rawJson() const;
};

struct OrderLine {
  QString name;
  // Names the service gives in several languages ("<key>_translations"); shown in the screen's
  // language with posLocalizedName, else the plain text.
  PosNameTranslations nameTranslations;
  PosNameTranslations optionsTextTranslations;
  PosNameTranslations comboGroupNameTranslations;
  QString quantityText;
  qint64 totalMinor = 0;  // its own amount plus its children's
  QString optionsText;
  QString comboGroupName;
  QList<OrderLine> children;
  QString addBatchNo;  // empty for the initial order
  QString status = QStringLiteral("active");

  static OrderLine fromMap(const nlohmann::ordered_json& item, QList<OrderLine> children = {});
  // "cancelled", "rejected" or "voided".
  bool isCancelled() const;
};

struct OrderItemBatch {
  QString batchNo;
  qint64 batchSequence = 1;
  QString status = QStringLiteral("accepted");

  static OrderItemBatch fromMap(const nlohmann::ordered_json& batch);
};

// A line of "price_lines": a packaging fee names its box; another line shows its label or
// its type.
struct OrderPriceLine {
  bool packaging = false;
  QString label;     // the box name of a packaging fee (may be empty); else the service's label
  QString lineType;  // trimmed and lower case; the label names the line when it has one
  qint64 rateBasisPoints = 0;
  qint64 amountMinor = 0;
  QString currency;
};

struct OrderDetailData {
  OrderSummary summary;  // read with the "EUR" fallback
  QList<OrderLine> lines;
  QString customerNote;
  OrderFulfillmentState fulfillment;
  QList<OrderItemBatch> itemBatches;
  std::shared_ptr<const nlohmann::ordered_json> deliveryAddress;  // none unless an object
  qint64 deliveryFeeMinor = 0;
  QString fiscalDocumentNo;
  QString providerInvoiceType;
  QList<OrderFiscalBillLocator> billLocators;

  static OrderDetailData fromMap(const nlohmann::ordered_json& order);

  QList<OrderCloudFiscalBill> cloudFiscalBills() const;
  QList<OrderPriceLine> priceLines(const QString& rowCurrency) const;
  // The delivery address's texts worth showing, trimmed, in the card's order.
  QStringList deliveryAddressLines() const;
};

}  // namespace pos
