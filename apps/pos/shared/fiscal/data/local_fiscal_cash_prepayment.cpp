/*
 * Checks and holds the parts of a cash prepayment source, keeping its invoice as canonical text
 * that is parsed again whenever it is asked for.
 */
#include "apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

LocalFiscalCashPrepaymentSource::LocalFiscalCashPrepaymentSource(
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, FiscalPrepaymentSnapshot prepayment,
    QString sourceContentDigest, const nlohmann::ordered_json& sourceInvoice,
    QString sourceOrderOperationKey)
    : invoiceRecipient_(std::move(invoiceRecipient)),
      prepayment_(std::move(prepayment)),
      sourceContentDigest_(std::move(sourceContentDigest)),
      sourceInvoice_(fiscalCanonicalJson(sourceInvoice, kFiscalInvoiceSnapshotBudget)),
      sourceOrderOperationKey_(std::move(sourceOrderOperationKey)) {
  // The checks read the members because the parameters have already been moved from. A throw here
  // means no object comes into being.
  validateFiscalReference(sourceOrderOperationKey_);
  if (!isFiscalFingerprint(sourceContentDigest_)) {
    throw PosFormatError(QStringLiteral("One original advance source required"));
  }
}

// Each call builds a new document, so a caller that edits the result leaves the kept text
// unchanged.
nlohmann::ordered_json LocalFiscalCashPrepaymentSource::sourceInvoiceSnapshot() const {
  return readFiscalJson(sourceInvoice_);
}

}  // namespace pos
