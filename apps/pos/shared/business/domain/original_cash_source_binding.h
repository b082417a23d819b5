// The service's identifiers a local cash payment is bound to once it is synchronised, and the
// invoice and correction types of a cash invoice.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

class OriginalCashSourceBinding {
 public:
  // Exactly restaurant_id, terminal_id, shift_id, payment_method_id, source_local_no, order_id
  // and settlement_bill_id, the number a text and exactly one of the two ids not null: else
  // PosFormatError "Explicit cash source dependencies required". Each id present an integer in
  // 1..2^53 - 1: else PosFormatError "Invalid cash source dependency". Then the number a fiscal
  // reference (PosStateError "Invalid local fiscal reference").
  static OriginalCashSourceBinding restore(const nlohmann::ordered_json& values);

  qint64 restaurantId() const { return restaurantId_; }
  qint64 terminalId() const { return terminalId_; }
  qint64 shiftId() const { return shiftId_; }
  qint64 paymentMethodId() const { return paymentMethodId_; }
  // The local order number with an order id, else the local bill number.
  const QString& sourceLocalNo() const { return sourceLocalNo_; }
  const std::optional<qint64>& orderId() const { return orderId_; }
  const std::optional<qint64>& settlementBillId() const { return settlementBillId_; }

  // The seven keys in their order, the absent id as null.
  nlohmann::ordered_json values() const;

 private:
  OriginalCashSourceBinding() = default;

  qint64 restaurantId_ = 0;
  qint64 terminalId_ = 0;
  qint64 shiftId_ = 0;
  qint64 paymentMethodId_ = 0;
  QString sourceLocalNo_;
  std::optional<qint64> orderId_;
  std::optional<qint64> settlementBillId_;
};

// What a cash invoice is and what corrects it: a simplified receipt ("receipt", "F2", "R5") or a
// complete invoice ("invoice", "F1", "R1").
class FiscalCashRefundOriginalTypes {
 public:
  // From the document of a cash invoice's fiscal snapshot; PosFormatError "Exact ordinary cash
  // F1 or F2 required" for any other document.
  static FiscalCashRefundOriginalTypes fromDocument(const nlohmann::ordered_json& document);

  const QString& documentType() const { return documentType_; }
  const QString& invoiceType() const { return invoiceType_; }
  const QString& correctionType() const { return correctionType_; }

 private:
  FiscalCashRefundOriginalTypes(QString documentType, QString invoiceType, QString correctionType)
      : documentType_(std::move(documentType)),
        invoiceType_(std::move(invoiceType)),
        correctionType_(std::move(correctionType)) {}

  QString documentType_;
  QString invoiceType_;
  QString correctionType_;
};

}  // namespace pos
