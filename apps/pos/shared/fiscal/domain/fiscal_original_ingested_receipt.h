// The service's final receipts that it took a stored original record into its books: one for an
// issued record, one for a record that cancels an earlier original invoice.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

class LocalFiscalOriginalUpload;
class FiscalOriginalStoredReceipt;

// The final receipt of an issued original record, kept as its canonical text.
class FiscalOriginalIngestedReceipt {
 public:
  static FiscalOriginalIngestedReceipt fromResponse(const nlohmann::ordered_json& response);
  // The kept text, which must still be its own canonical form.
  static FiscalOriginalIngestedReceipt fromStored(const QString& stored);

  // The canonical text, as it is stored.
  const QString& encoded() const { return encoded_; }
  // A fresh copy of the receipt object.
  nlohmann::ordered_json values() const;
  QString receiptReference() const;

  // The storage receipt must name the upload (its error passes through), and this receipt the
  // same upload, record and invoice number; PosStateError "Final cash receipt belongs to another
  // original" otherwise.
  void requireOriginal(const QString& invoiceNumber, const LocalFiscalOriginalUpload& upload,
                       const FiscalOriginalStoredReceipt& stored) const;

 private:
  explicit FiscalOriginalIngestedReceipt(QString encoded) : encoded_(std::move(encoded)) {}
  QString encoded_;
};

// The final receipt of a cancellation record, kept as its canonical text.
class FiscalOriginalCancellationIngestedReceipt {
 public:
  static FiscalOriginalCancellationIngestedReceipt fromResponse(
      const nlohmann::ordered_json& response);

  // The canonical text.
  const QString& encoded() const { return encoded_; }
  // A fresh copy of the receipt object.
  nlohmann::ordered_json values() const;

  // The storage receipt must name the cancellation upload (its error passes through); the
  // cancellation record must cancel, come after the cancelled record and name it and its invoice
  // number; PosStateError "Final cancellation identifies another original record" otherwise.
  void requireOriginal(const LocalFiscalOriginalUpload& cancellation,
                       const QString& cancelledInvoiceNumber,
                       const LocalFiscalOriginalUpload& cancelled,
                       const FiscalOriginalStoredReceipt& stored) const;

 private:
  explicit FiscalOriginalCancellationIngestedReceipt(QString encoded)
      : encoded_(std::move(encoded)) {}
  QString encoded_;
};

}  // namespace pos
