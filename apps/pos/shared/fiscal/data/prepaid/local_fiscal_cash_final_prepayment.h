// What the final prepayment commit takes from its caller's source step, and what it hands to the
// write and after steps once the final fiscal record is prepared and verified.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"

namespace pos {

class LocalFiscalCashFinalPrepayments;

// The fresh quote of a prepaid order's final settlement, made by the original business's final
// prepayment code from the ordinary snapshot or, for an adjusted order, the precise one (with
// the source invoice, lines and advances beside it), the core's projection and the facts map.
// The repository only reads it; until that code lands nothing in the product can make one.
class OriginalCashFinalPrepaymentQuote {
 public:
  // The facts map, decoded afresh.
  nlohmann::ordered_json facts() const;
  QString sourceOrderOperationKey() const;
  QString sourceContentSha256() const;
  QString completionOperationKey() const;
  qint64 sourceTotalMinor() const;
  // The projection plan's total_minor: what remains to be paid.
  qint64 amountMinor() const;
  QString environment() const;
  // PosStateError "Precise zero completion cannot enter ordinary final math" without a snapshot.
  QString issueTimezone() const;
  FiscalInstant completedAtUtc() const;
  // Of the ordinary snapshot, else of the precise source; PosStateError "Precise zero completion
  // cannot enter ordinary final math" without either.
  nlohmann::ordered_json sourceInvoice() const;
  nlohmann::ordered_json sourceLines() const;
  nlohmann::ordered_json advanceFacts() const;

  // PosStateError "Precise zero completion cannot enter ordinary final math" when there is none.
  const FiscalCashFinalPrepaymentSnapshot& snapshot() const;
  const std::optional<FiscalCashFinalPrepaymentSnapshot>& ordinarySnapshot() const {
    return ordinary_;
  }
  const std::optional<FiscalPrepaidConsumptionFinalSnapshot>& preciseSnapshot() const {
    return precise_;
  }
  const FiscalCashFinalPrepaymentProjection& projection() const { return projection_; }

 private:
  friend class FiscalKeptTextAccess;

  // `facts` and `preciseSource` ({source_invoice, source_lines, advances}; empty for an
  // ordinary quote) as canonical texts.
  OriginalCashFinalPrepaymentQuote(std::optional<FiscalCashFinalPrepaymentSnapshot> ordinary,
                                   std::optional<FiscalPrepaidConsumptionFinalSnapshot> precise,
                                   QString preciseSource,
                                   FiscalCashFinalPrepaymentProjection projection, QString facts)
      : ordinary_(std::move(ordinary)),
        precise_(std::move(precise)),
        preciseSource_(std::move(preciseSource)),
        projection_(std::move(projection)),
        facts_(std::move(facts)) {}

  // The ordinary snapshot's request, else the precise source.
  nlohmann::ordered_json sourceMember(const char* key) const;

  std::optional<FiscalCashFinalPrepaymentSnapshot> ordinary_;
  std::optional<FiscalPrepaidConsumptionFinalSnapshot> precise_;
  QString preciseSource_;
  FiscalCashFinalPrepaymentProjection projection_;
  QString facts_;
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
// local fiscal repository makes one, for the caller's write and after steps.
class LocalFiscalCashFinalPrepaymentPrepared {
 public:
  const LocalFiscalCashFinalPrepaymentSource& source() const { return source_; }

 private:
  friend class LocalFiscalCashFinalPrepayments;

  explicit LocalFiscalCashFinalPrepaymentPrepared(LocalFiscalCashFinalPrepaymentSource source)
      : source_(std::move(source)) {}

  LocalFiscalCashFinalPrepaymentSource source_;
};

}  // namespace pos
