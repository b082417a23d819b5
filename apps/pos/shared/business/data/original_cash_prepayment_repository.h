// What the reads of cash advances and their refunds hand back: the ordered, proven history of an
// order's advances, the proven advance behind a refund, the ordered refunds of one advance, and
// the quote of a refund the dialog shows.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

// The advances of one order in journal order: the invoice each left for the next one's plan, and
// its payment row; both lists have the same length.
struct OriginalCashPrepaymentHistory {
  std::vector<FiscalPrepaymentPriorInvoice> priorInvoices;
  std::vector<POSBusinessPayment> payments;
};

// A proven advance, as a refund of it starts from.
class OriginalCashPrepaymentRefundSource {
 public:
  OriginalCashPrepaymentRefundSource(POSBusinessPayment payment, POSBusinessOperation operation,
                                     POSFiscalRecord record, nlohmann::ordered_json snapshot,
                                     QString sourceContentSha256, QString authorizationNo)
      : payment_(std::move(payment)),
        operation_(std::move(operation)),
        record_(std::move(record)),
        snapshot_(std::move(snapshot)),
        sourceContentSha256_(std::move(sourceContentSha256)),
        authorizationNo_(std::move(authorizationNo)) {}

  const POSBusinessPayment& payment() const { return payment_; }
  const POSBusinessOperation& operation() const { return operation_; }
  const POSFiscalRecord& record() const { return record_; }
  // The record's decoded snapshot: document, invoice_snapshot, tax_summaries.
  const nlohmann::ordered_json& snapshot() const { return snapshot_; }
  const QString& sourceContentSha256() const { return sourceContentSha256_; }
  const QString& authorizationNo() const { return authorizationNo_; }

  // What the core plans a refund of this advance from, before the earlier refunds and the
  // refunded parts are added: version, currency, payment, original_document, original_invoice,
  // original_tax_summaries.
  nlohmann::ordered_json coreSource() const;

 private:
  POSBusinessPayment payment_;
  POSBusinessOperation operation_;
  POSFiscalRecord record_;
  nlohmann::ordered_json snapshot_;
  QString sourceContentSha256_;
  QString authorizationNo_;
};

// The refunds of one advance in journal order: each as the core counts it for the next plan
// ({refund_no, amount_minor, meal_amount_minor, tip_amount_minor, lines}), and its refund row.
struct OriginalCashPrepaymentRefundHistory {
  nlohmann::ordered_json previous = nlohmann::ordered_json::array();
  std::vector<POSBusinessRefund> refunds;
};

// The bill of an advance's order as a refund finds it, with the meal parts every refund of every
// advance of the order gave back.
struct OriginalCashPrepaymentRefundBill {
  POSBusinessBill bill;
  qint64 refundedMealMinor = 0;
};

// A quoted refund of an advance: what the cashier confirms before the act runs. The fingerprint
// is made once, here, over the scope, the identities, the bill version and the core's plan
// (PosStateError "Fiscal snapshot exceeds budget" past 98304 bytes).
class OriginalCashPrepaymentRefundQuote {
 public:
  OriginalCashPrepaymentRefundQuote(const QString& scopeKey, QString paymentNo, QString shiftNo,
                                    QString sourceContentSha256, qint64 expectedVersion,
                                    FiscalCashPrepaymentRefundProjection projection);

  const QString& paymentNo() const { return paymentNo_; }
  const QString& shiftNo() const { return shiftNo_; }
  const QString& sourceContentSha256() const { return sourceContentSha256_; }
  qint64 expectedVersion() const { return expectedVersion_; }
  const FiscalCashPrepaymentRefundProjection& projection() const { return projection_; }
  // The fingerprint the act compares before it refunds.
  const QString& quoteFingerprint() const { return quoteFingerprint_; }

  // The cash to return and its meal and tip parts, as the plan splits it.
  qint64 amountMinor() const { return projection_.amountMinor(); }
  qint64 mealAmountMinor() const;
  qint64 tipAmountMinor() const { return projection_.tipAmountMinor(); }
  // Whether a credit note documents the meal part.
  bool requiresCorrection() const { return projection_.requiresCorrection(); }

 private:
  QString paymentNo_;
  QString shiftNo_;
  QString sourceContentSha256_;
  qint64 expectedVersion_;
  FiscalCashPrepaymentRefundProjection projection_;
  QString quoteFingerprint_;
};

}  // namespace pos
