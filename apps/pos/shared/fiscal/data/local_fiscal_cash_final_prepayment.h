// What the final prepayment commit takes from its caller's source step, and what it hands to the
// write step once the final fiscal record is prepared and verified.
#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"

namespace pos {

class SqlLocalFiscalRepository;

// The fresh quote of a prepaid order's final settlement, made by the original business's final
// prepayment code. The repository passes it on and reads none of it, so until that code lands it
// is kept as the text it was made from.
class OriginalCashFinalPrepaymentQuote {
 public:
  const QString& encoded() const { return encoded_; }

 private:
  explicit OriginalCashFinalPrepaymentQuote(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// The quote, the tender and the guest's invoice recipient (none for a simplified invoice), as the
// final prepayment code's source step made them; nothing is checked here.
class LocalFiscalCashFinalPrepaymentSource {
 public:
  LocalFiscalCashFinalPrepaymentSource(OriginalCashFinalPrepaymentQuote quote,
                                       OriginalCashFinalPrepaymentTender tender,
                                       std::optional<FiscalCashInvoiceRecipient> invoiceRecipient)
      : quote_(std::move(quote)),
        tender_(std::move(tender)),
        invoiceRecipient_(std::move(invoiceRecipient)) {}

  const OriginalCashFinalPrepaymentQuote& quote() const { return quote_; }
  const OriginalCashFinalPrepaymentTender& tender() const { return tender_; }
  const std::optional<FiscalCashInvoiceRecipient>& invoiceRecipient() const {
    return invoiceRecipient_;
  }

 private:
  OriginalCashFinalPrepaymentQuote quote_;
  OriginalCashFinalPrepaymentTender tender_;
  std::optional<FiscalCashInvoiceRecipient> invoiceRecipient_;
};

// The source of a final settlement whose fiscal record the commit prepared and verified; only the
// local fiscal repository makes one, for the caller's write step.
class LocalFiscalCashFinalPrepaymentPrepared {
 public:
  const LocalFiscalCashFinalPrepaymentSource& source() const { return source_; }

 private:
  friend class SqlLocalFiscalRepository;

  explicit LocalFiscalCashFinalPrepaymentPrepared(LocalFiscalCashFinalPrepaymentSource source)
      : source_(std::move(source)) {}

  LocalFiscalCashFinalPrepaymentSource source_;
};

}  // namespace pos
