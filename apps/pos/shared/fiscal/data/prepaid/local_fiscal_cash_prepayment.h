// What a cash advance commit takes from its caller's source step, and what it hands to the write
// step once the core has projected the advance invoice.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"

namespace pos {

class LocalFiscalCashPrepayments;
class LocalFiscalCashPrepaymentAccess;

// The advance the caller means to take: the order's creating operation key, the content digest
// of the order state it is based on, the plan request, the guest's invoice recipient (none for a
// simplified invoice) and the order's source invoice, kept as canonical JSON.
class LocalFiscalCashPrepaymentSource {
 public:
  // The canonical text of the source invoice within 262144 bytes (its state errors) first; then
  // PosStateError "Invalid local fiscal reference" for the operation key and PosFormatError "One
  // original advance source required" unless the digest is 64 lower-case hexadecimal digits.
  LocalFiscalCashPrepaymentSource(std::optional<FiscalCashInvoiceRecipient> invoiceRecipient,
                                  FiscalPrepaymentSnapshot prepayment, QString sourceContentDigest,
                                  const nlohmann::ordered_json& sourceInvoice,
                                  QString sourceOrderOperationKey);

  const QString& sourceOrderOperationKey() const { return sourceOrderOperationKey_; }
  const QString& sourceContentDigest() const { return sourceContentDigest_; }
  const FiscalPrepaymentSnapshot& prepayment() const { return prepayment_; }
  const std::optional<FiscalCashInvoiceRecipient>& invoiceRecipient() const {
    return invoiceRecipient_;
  }
  // The kept source invoice, decoded afresh.
  nlohmann::ordered_json sourceInvoiceSnapshot() const;

 private:
  std::optional<FiscalCashInvoiceRecipient> invoiceRecipient_;
  FiscalPrepaymentSnapshot prepayment_;
  QString sourceContentDigest_;
  QString sourceInvoice_;  // canonical
  QString sourceOrderOperationKey_;
};

// The projected advance the write step journals; only the local fiscal repository makes one.
class LocalFiscalCashPrepaymentPrepared {
 public:
  // The core's fingerprint of the advance's source, stored with the payment.
  QString sourceFingerprint() const { return projection_.sourceFingerprint(); }

 private:
  friend class LocalFiscalCashPrepayments;
  friend class LocalFiscalCashPrepaymentAccess;  // tests only

  explicit LocalFiscalCashPrepaymentPrepared(FiscalCashPrepaymentProjection projection)
      : projection_(std::move(projection)) {}

  FiscalCashPrepaymentProjection projection_;
};

}  // namespace pos
