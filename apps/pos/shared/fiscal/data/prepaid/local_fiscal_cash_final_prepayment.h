// What the final prepayment commit takes from its caller's source step, and what it hands to the
// write and after steps once the final fiscal record is prepared and verified.
#pragma once

#include <QString>
#include <QStringList>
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

// What a final settlement and a prepayment rounding both know of the completed prepaid order they
// rest on.
class FinalPrepaymentOrderSource {
 public:
  virtual ~FinalPrepaymentOrderSource() = default;
  virtual QString orderNo() const = 0;
  virtual QString billNo() const = 0;
  virtual QString shiftNo() const = 0;
  virtual QString sourceOrderOperationKey() const = 0;
  virtual QString completionOperationKey() const = 0;
  virtual QStringList advanceOperationKeys() const = 0;
  virtual nlohmann::ordered_json advanceFacts() const = 0;
  virtual nlohmann::ordered_json sourceInvoice() const = 0;

 protected:
  FinalPrepaymentOrderSource() = default;
  FinalPrepaymentOrderSource(const FinalPrepaymentOrderSource&) = default;
  FinalPrepaymentOrderSource& operator=(const FinalPrepaymentOrderSource&) = default;
};

// The fresh quote of a prepaid order's final settlement, made by the original business's final
// prepayment sources from the ordinary snapshot or, for an adjusted order, the precise one (with
// the source invoice, lines and advances beside it), the core's projection and the facts map.
// Every getter decodes the kept texts afresh; the fingerprint is made once, when it is built.
class OriginalCashFinalPrepaymentQuote final : public FinalPrepaymentOrderSource {
 public:
  // An ordinary quote. The facts are kept as canonical text (PosStateError "Fiscal snapshot
  // exceeds budget" past 262144 bytes).
  OriginalCashFinalPrepaymentQuote(FiscalCashFinalPrepaymentSnapshot snapshot,
                                   FiscalCashFinalPrepaymentProjection projection,
                                   const nlohmann::ordered_json& facts);
  // The quote of an order reduced by a prepaid consumption adjustment: no ordinary snapshot, the
  // source invoice, lines and advances kept beside the precise one (same budget each).
  static OriginalCashFinalPrepaymentQuote precise(FiscalPrepaidConsumptionFinalSnapshot snapshot,
                                                  FiscalCashFinalPrepaymentProjection projection,
                                                  const nlohmann::ordered_json& facts,
                                                  const nlohmann::ordered_json& advances,
                                                  const nlohmann::ordered_json& sourceInvoice,
                                                  const nlohmann::ordered_json& sourceLines);

  // The facts map, decoded afresh.
  nlohmann::ordered_json facts() const;
  // The fingerprint of the facts, which any new advance, refund, mutation or bill change moves.
  const QString& quoteFingerprint() const { return quoteFingerprint_; }
  QString orderNo() const override;
  QString billNo() const override;
  QString shiftNo() const override;
  QString sourceOrderOperationKey() const override;
  QString sourceContentSha256() const;
  QString completionOperationKey() const override;
  qint64 expectedVersion() const;
  qint64 expectedBillVersion() const;
  qint64 sourceTotalMinor() const;
  qint64 grossPaidMinor() const;
  qint64 refundedMealMinor() const;
  QStringList advanceOperationKeys() const override;
  QStringList refundOperationKeys() const;
  // The projection plan's total_minor: what remains to be paid.
  qint64 amountMinor() const;
  QString environment() const;
  // PosStateError "Precise zero completion cannot enter ordinary final math" without a snapshot.
  QString issueTimezone() const;
  FiscalInstant completedAtUtc() const;
  // Of the ordinary snapshot, else of the precise source; PosStateError "Precise zero completion
  // cannot enter ordinary final math" without either.
  nlohmann::ordered_json sourceInvoice() const override;
  nlohmann::ordered_json sourceLines() const;
  nlohmann::ordered_json advanceFacts() const override;
  // The recipient of the first advance invoiced as an F1; none when no advance was.
  std::optional<FiscalCashInvoiceRecipient> originalInvoiceRecipient() const;

  // The intent request of settling this quote: `paymentNo` and `fiscalOperationKey` none for a
  // zero balance. PosStateError "Final application cannot change its original F1 recipient" for
  // a recipient other than the advances' F1 one, "Complete F1 identity required for the actual
  // consumed total" for a remainder of a total above 300000 without any; then the request's own
  // checks.
  OriginalCashFinalPrepaymentIntentRequest intentRequest(
      std::optional<QString> fiscalOperationKey,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
      std::optional<QString> paymentNo) const;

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
                                   FiscalCashFinalPrepaymentProjection projection, QString facts);

  // The ordinary snapshot's request, else the precise source.
  nlohmann::ordered_json sourceMember(const char* key) const;
  QString factText(const char* key) const;
  qint64 factInteger(const char* key) const;
  QStringList factKeys(const char* key) const;

  std::optional<FiscalCashFinalPrepaymentSnapshot> ordinary_;
  std::optional<FiscalPrepaidConsumptionFinalSnapshot> precise_;
  QString preciseSource_;
  FiscalCashFinalPrepaymentProjection projection_;
  QString facts_;
  QString quoteFingerprint_;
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
