// The original business journal on a real database file, written as the terminal's own journal
// writer leaves it: an installation registered from a minted grant committed to the takeaway menu
// (paella at EUR 12.50 with 10 % tax, water at EUR 4.00), shifts, orders with their bills and
// order rows, and journal rows with canonical bodies, request fingerprints, sequences and
// instants, mutations planned by the fiscal core double. Test targets only; the business
// repository tests and the synchronisation tests after them build on it.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/cash/original_cash_collection.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pairs.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "tests/apps/pos/shared/business/data/business_journal_access.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_order_mutation_world.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline constexpr const char* kJournalStaff = "S001";
inline constexpr const char* kJournalShift = "S-1";
inline constexpr const char* kJournalAppVersion = "1.0.0";
// The fields a credit note copies from the document it corrects, in this order.
inline constexpr const char* kJournalNoteBasisKeys[] = {"recipient_name",
                                                        "recipient_identifier_type",
                                                        "recipient_identifier",
                                                        "recipient_identifier_country",
                                                        "recipient_address_snapshot",
                                                        "operation_at_snapshot",
                                                        "operation_date_snapshot",
                                                        "operation_timezone_snapshot",
                                                        "operation_date_rule_version",
                                                        "payment_basis_snapshot"};

// What the core plans a refund's credit note and new invoice from after a full replacement whose
// stored snapshot is `f3`, with no correction before it.
inline Json replacementRefundPairRequest(const Json& refund, const Json& f3) {
  return Json{{"version", 1},
              {"refund", refund},
              {"replacement_document", f3.at("document")},
              {"replacement_invoice", f3.at("invoice_snapshot")},
              {"replacement_tax_summaries", f3.at("tax_summaries")},
              {"correction_document", nullptr},
              {"correction_invoice", nullptr},
              {"correction_tax_summaries", Json::array()}};
}

// What a test wants of one order before it is written; every edit runs after the fingerprints,
// so it makes a row the writer would not have written.
struct JournalOrderShape {
  // The shape of another order number, everything else as by default.
  static JournalOrderShape numbered(std::string number) {
    JournalOrderShape shape;
    shape.orderNo = std::move(number);
    return shape;
  }

  std::string orderNo = "O-1";
  std::string shiftNo = kJournalShift;
  std::string orderType = "takeaway";
  QString staffNo = QString::fromLatin1(kJournalStaff);
  bool priced = true;  // with the signed pricing source
  std::optional<Json> deliveryAddress;
  // The selection's items in place of the two paellas and the water.
  std::optional<Json> items;
  // The create facts before their fingerprint (a writer's own variation).
  TestFunction<void(Json&)> facts;
  // The create body after its fingerprint.
  MutationBodyEdit body;
  // The order row's draft object before it is written.
  TestFunction<void(Json&)> orderDraft;
};

// The delivery address a delivery order of the offline flow carries.
inline Json journalDeliveryAddress() {
  return Json{{"recipient_name", "Ana Ruiz"},
              {"phone", "+34 600 000 000"},
              {"country_code", "ES"},
              {"region", ""},
              {"city", "Madrid"},
              {"postal_code", "28001"},
              {"address_line1", "Calle Mayor 1"},
              {"address_line2", ""},
              {"note", ""}};
}

// A journal row to append: its type, facts and, when given, its instant.
struct JournalAppend {
  JournalAppend(std::string type, std::string key, Json facts,
                QString staffNo = QString::fromLatin1(kJournalStaff))
      : type(std::move(type)),
        key(std::move(key)),
        facts(std::move(facts)),
        staffNo(std::move(staffNo)) {}

  std::string type;
  std::string key;
  Json facts = Json::object();
  QString staffNo = QString::fromLatin1(kJournalStaff);
  std::optional<qint64> occurredAtMillis;  // none: one second after the previous row's slot
  MutationBodyEdit body;                   // after the fingerprint
};

// The guest an F1 of a cash collection names, with the address it is issued to.
inline Json journalCashRecipient() {
  return Json{{"name", "Ana García"},
              {"identifier_type", "nif"},
              {"identifier", "12345678Z"},
              {"identifier_country", "ES"},
              {"address_snapshot",
               {{"address_line1", "Calle Mayor 1"}, {"city", "Madrid"}, {"country_code", "ES"}}}};
}

// A cash collection, by default the whole order in exact cash without a tip.
struct JournalCash {
  std::string paymentNo = "P-1";
  std::string fiscalKey = "01JAQZ0000000000000000SA01";
  std::string key = "op-pay-P-1";
  qint64 tipMinor = 0;
  std::optional<qint64> tenderedMinor;  // none: order total + tip
  qint64 changeMinor = 0;
  std::optional<qint64> expectedVersion;  // none: the order row's (a replay names its own)
  std::optional<Json> recipient;          // the recipient's stored fields: an F1
  // The catalogue order's ready and pick-up steps are already journalled; otherwise the writer
  // journals them first (a catalogue order is paid only after its pick-up).
  bool fulfilled = false;
  // The rows written directly, as a writer without the cash act's own checks would leave them
  // (for the readers' refusals of what the act never writes); `facts` then edits the journal
  // facts after their fingerprint.
  bool unchecked = false;
  TestFunction<void(Json&)> facts;
};

// A cash advance collected through the terminal's advance act; `facts` edits the stored facts
// afterwards.
struct JournalAdvance {
  std::string paymentNo = "01JAQZ0000000000000000PAY1";
  std::string fiscalKey = "01JAQZ0000000000000000ADV1";
  std::string key = "op-advance-1";
  qint64 amountMinor = 1000;
  qint64 tipMinor = 0;
  std::optional<qint64> tenderedMinor;  // none: amount + tip
  qint64 changeMinor = 0;
  std::optional<FiscalCashInvoiceRecipient> recipient;  // an F1
  TestFunction<void(Json&)> facts;
};

// A refund of a cash advance as the terminal's refund act writes it; a meal part gets its credit
// note under `correctionKey`.
struct JournalAdvanceRefund {
  std::string refundNo = "R-1";
  std::string key = "op-advance-refund-1";
  std::string correctionKey = "01JAQZ0000000000000000CRN1";
  std::string shiftNo = kJournalShift;
  qint64 mealMinor = 300;
  qint64 tipMinor = 0;
  std::string reason = "Guest changed the order";
  TestFunction<void(Json&)> facts;
};

// A refund of a cash payment as the terminal's refund act writes it: the selected lines (each
// line_key, quantity and amount_minor) and a tip part; a meal part gets its correction under
// `correctionKey` (after a replacement also the negative F3 under `negativeKey`).
struct JournalRefund {
  std::string refundNo = "R-1";
  std::string key = "op-refund-R-1";
  std::string correctionKey = "01JAQZ0000000000000000RF01";
  std::string negativeKey = "01JAQZ0000000000000000NF01";
  std::string shiftNo = kJournalShift;
  Json selections = Json::array();
  qint64 tipMinor = 0;
  std::string reason = "Guest changed the order";
  bool keyForTip = false;           // a tip-only refund names `correctionKey` all the same
  TestFunction<void(Json&)> facts;  // edits the stored facts after their fingerprint
};

// A script's answer as the read's task: what the script throws comes out where it is awaited.
template <class T, class Script>
QCoro::Task<T> journalScripted(Script script) {
  T answer = script();
  co_return answer;
}

// The readers of the later journals as a test scripts them: a method without a script fails
// with PosStateError "Journal fixture reader not scripted: " and its name, unless its journal is
// built (then the product's reader answers).
class JournalFixtureReaders final : public OriginalBusinessReaders {
 public:
  // By adjustment key, in place of the control row the product reads.
  TestFunction<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>(const QString&)>
      prepaidAdjustmentIntent;
  TestFunction<FiscalOriginalOrderContent(const POSBusinessOperation&)> prepaidAdjustmentContent;
  TestFunction<POSBusinessRefund(const POSBusinessOperation&)> adjustmentRefund;
  int prepaidAdjustmentContentReads = 0;
  TestFunction<QString(const QString&)> cashDeliveryAction;
  TestFunction<std::optional<OfflineOriginalCashRefundReceipt>(const QString&)> refundReceipt;
  QStringList refundReceiptKeys;
  // Asked with each handover check; throws what the cash side would. `cashDeliveriesWrite`, when
  // set, then writes on the caller's transaction, as a reader that changed its sources would.
  TestFunction<void()> cashDeliveriesResolved;
  std::function<void(PosSqlConnection&)> cashDeliveriesWrite;
  std::optional<OriginalCashDeliveryOptions> cashDeliveryOptions;  // as last asked
  // The repository's own delivery check in place of the script.
  bool productCashDeliveries = false;
  // By operation key: the accepted final application and rounding reads.
  TestFunction<void(const QString&)> acceptedFinalPrepayment;
  TestFunction<void(const QString&)> acceptedRounding;
  // The payment of a final settlement's "payment.cash" row, or none for a zero application.
  TestFunction<std::optional<POSBusinessPayment>(const POSBusinessOperation&)> cashFinalApplication;
  // The advance sources an adjustment refunds.
  TestFunction<std::vector<OriginalCashPrepaymentRefundSource>(
      const OriginalPrepaidConsumptionAdjustmentIntent&)>
      adjustmentCashSources;
  // The order views other journals build.
  TestFunction<OriginalBusinessOrderView(const POSBusinessOrder&, const POSBusinessOperation&)>
      finalAppliedView;
  TestFunction<OriginalBusinessOrderView(const POSBusinessOrder&, const POSBusinessOperation&)>
      roundingAppliedView;
  TestFunction<OriginalBusinessOrderView(const POSBusinessOrder&,
                                         const std::vector<POSBusinessOperation>&)>
      awaitingApplicationView;
  // By row: whether a "prepayment.apply" row is a rounding application, and the order's final
  // application row.
  TestFunction<bool(const POSBusinessOperation&)> roundingApplication;
  TestFunction<std::optional<POSBusinessOperation>(const QString&)> finalApplicationForOrder;
  // By shift number: the closing's check of its final-consumption controls and rounding
  // intents in place of the product's; by operation key: a final settlement's sync read; by row: a
  // rounding application's verification.
  TestFunction<void(const QString&)> finalIntentsResolved;
  TestFunction<std::optional<OriginalCashFinalPrepaymentSyncRead>(const QString&)>
      finalPrepaymentSync;
  TestFunction<void(const POSBusinessOperation&)> roundingApplicationVerified;
  // By row: the verified final prepayment and rounding receipts (none: pending).
  TestFunction<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>(
      const POSBusinessOperation&)>
      finalPrepaymentReceipt;
  TestFunction<std::optional<OfflineOriginalPrepaymentRoundingReceipt>(const POSBusinessOperation&)>
      roundingReceipt;

  // The prepaid adjustments' refund envelope, refund set and delivered group.
  TestFunction<OriginalPrepaidAdjustmentRefundEnvelope(const POSBusinessOperation&)> refundEnvelope;
  TestFunction<OriginalPrepaidAdjustmentRefundSet(
      const OriginalPrepaidConsumptionAdjustmentIntent&)>
      multiRefundSet;
  TestFunction<OriginalPrepaidAdjustmentDeliveredGroup(
      const OriginalPrepaidConsumptionAdjustmentIntent&)>
      deliveredRefundGroup;
  // Run on the caller's handle after each refund set read, given how many were read: a peer
  // writing between two steps of a read.
  std::function<void(PosSqlConnection&, int)> multiRefundSetPeer;
  int multiRefundSetReads = 0;

  // The delivered refunds of a version 1 adjustment.
  TestFunction<std::vector<OriginalPrepaidAdjustmentRefundMember>(
      const OriginalPrepaidConsumptionAdjustmentIntent&)>
      deliveredRefunds;

  QCoro::Task<std::vector<OriginalPrepaidAdjustmentRefundMember>> prepaidAdjustmentDeliveredRefunds(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    if (!deliveredRefunds)
      return product_->prepaidAdjustmentDeliveredRefunds(repository, std::move(scope),
                                                         std::move(intent), transaction);
    return journalScripted<std::vector<OriginalPrepaidAdjustmentRefundMember>>(
        [&] { return deliveredRefunds(intent); });
  }

  QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>> prepaidAdjustmentOriginalCashSources(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    if (!adjustmentCashSources)
      return product_->prepaidAdjustmentOriginalCashSources(repository, std::move(scope),
                                                            std::move(intent), transaction);
    return journalScripted<std::vector<OriginalCashPrepaymentRefundSource>>(
        [&] { return adjustmentCashSources(intent); });
  }
  // Unscripted, the product's envelope reads the row itself.
  OriginalPrepaidAdjustmentRefundEnvelope prepaidAdjustmentRefundEnvelope(
      const POSBusinessOperation& row) override {
    if (!refundEnvelope) return product_->prepaidAdjustmentRefundEnvelope(row);
    return refundEnvelope(row);
  }
  QCoro::Task<OriginalPrepaidAdjustmentRefundSet> prepaidAdjustmentMultiRefundSet(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    ++multiRefundSetReads;
    OriginalPrepaidAdjustmentRefundSet set;
    if (multiRefundSet) {
      set = multiRefundSet(intent);
    } else {
      auto reading = product_->prepaidAdjustmentMultiRefundSet(repository, std::move(scope),
                                                               std::move(intent), transaction);
      set = co_await reading;
    }
    if (multiRefundSetPeer && transaction) {
      const int reads = multiRefundSetReads;
      std::function<void(PosSqlConnection&)> peer = [this, reads](PosSqlConnection& c) {
        multiRefundSetPeer(c, reads);
      };
      auto writing = transaction->run(std::move(peer));
      co_await writing;
    }
    co_return set;
  }
  QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup> prepaidAdjustmentDeliveredRefundGroup(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    if (!deliveredRefundGroup)
      return product_->prepaidAdjustmentDeliveredRefundGroup(repository, std::move(scope),
                                                             std::move(intent), transaction);
    return journalScripted<OriginalPrepaidAdjustmentDeliveredGroup>(
        [&] { return deliveredRefundGroup(intent); });
  }
  // The product's canonical action document, as the adjustments compare two actions.
  QString prepaidAdjustmentAction(const OriginalCashDeliveryAction& action) override {
    return OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentAction(action);
  }
  // Unscripted, the product's reader reads the control row in the file.
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntent(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, QString key,
                                         PosTransaction* transaction) override {
    if (!prepaidAdjustmentIntent)
      return product_->readPrepaidConsumptionAdjustmentIntent(repository, std::move(scope),
                                                              std::move(key), transaction);
    return journalScripted<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>(
        [&] { return prepaidAdjustmentIntent(key); });
  }
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntentOf(LocalBusinessRepository& repository,
                                           LocalFiscalScope scope, QString key, QString staffNo,
                                           PosTransaction* transaction) override {
    if (!prepaidAdjustmentIntent)
      return product_->readPrepaidConsumptionAdjustmentIntentOf(
          repository, std::move(scope), std::move(key), std::move(staffNo), transaction);
    return journalScripted<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>(
        [&] { return prepaidAdjustmentIntent(key); });
  }
  // Unscripted, the product's reader proves the leg in the file.
  QCoro::Task<QString> readPrepaidConsumptionAdjustmentCashDeliveryAction(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key,
      PosTransaction* transaction) override {
    if (!cashDeliveryAction)
      return product_->readPrepaidConsumptionAdjustmentCashDeliveryAction(
          repository, std::move(scope), std::move(key), transaction);
    return journalScripted<QString>([&] { return cashDeliveryAction(key); });
  }
  // Unscripted, the product's reader rebuilds the reduced content from the file.
  QCoro::Task<FiscalOriginalOrderContent> readPrepaidConsumptionAdjustmentContent(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation source,
      std::optional<qint64> throughSequence, bool verifyProjection,
      PosTransaction* transaction) override {
    ++prepaidAdjustmentContentReads;
    if (!prepaidAdjustmentContent)
      return product_->readPrepaidConsumptionAdjustmentContent(repository, std::move(scope),
                                                               std::move(source), throughSequence,
                                                               verifyProjection, transaction);
    return journalScripted<FiscalOriginalOrderContent>(
        [&] { return prepaidAdjustmentContent(source); });
  }
  QCoro::Task<void> requireCashDeliveriesResolved(LocalBusinessRepository& repository,
                                                  LocalFiscalScope scope,
                                                  OriginalCashDeliveryOptions options,
                                                  PosTransaction* transaction) override {
    if (productCashDeliveries) {
      cashDeliveryOptions = options;
      auto checking = product_->requireCashDeliveriesResolved(repository, std::move(scope), options,
                                                              transaction);
      co_await checking;
      co_return;
    }
    if (!cashDeliveriesResolved) unscripted("requireCashDeliveriesResolved");
    cashDeliveryOptions = options;
    cashDeliveriesResolved();
    if (cashDeliveriesWrite && transaction) {
      auto writing = transaction->run(cashDeliveriesWrite);
      co_await writing;
    }
  }
  // The cash delivery read is built: the product's own.
  QCoro::Task<OriginalCashDeliveryView> readCashDelivery(LocalBusinessRepository& repository,
                                                         LocalFiscalScope scope, QString key,
                                                         PosTransaction* transaction) override {
    return product_->readCashDelivery(repository, std::move(scope), std::move(key), transaction);
  }
  QCoro::Task<OriginalCashDeliveryView> readCashDeliveryOf(LocalBusinessRepository& repository,
                                                           LocalFiscalScope scope, QString key,
                                                           QString staffNo,
                                                           PosTransaction* transaction) override {
    return product_->readCashDeliveryOf(repository, std::move(scope), std::move(key),
                                        std::move(staffNo), transaction);
  }
  QCoro::Task<OriginalCashDeliveryView> readVerifiedCashDelivery(LocalBusinessRepository&,
                                                                 LocalFiscalScope,
                                                                 POSBusinessOperation,
                                                                 POSBusinessRefund,
                                                                 PosTransaction*) override {
    unscripted("readVerifiedCashDelivery");
  }
  QCoro::Task<POSBusinessOperation> cashOperation(LocalBusinessRepository&, LocalFiscalScope,
                                                  QString, PosTransaction*) override {
    unscripted("cashOperation");
  }
  QCoro::Task<POSBusinessPayment> verifiedCash(LocalBusinessRepository&, LocalFiscalScope,
                                               POSBusinessOperation, PosTransaction*) override {
    unscripted("verifiedCash");
  }
  // Unscripted, the final application journal's own verification.
  QCoro::Task<std::optional<POSBusinessPayment>> verifyCashFinalApplication(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation row,
      PosTransaction* transaction) override {
    if (!cashFinalApplication)
      return product_->verifyCashFinalApplication(repository, std::move(scope), std::move(row),
                                                  transaction);
    return journalScripted<std::optional<POSBusinessPayment>>(
        [&] { return cashFinalApplication(row); });
  }
  QCoro::Task<POSBusinessRefund> verifiedRefund(LocalBusinessRepository&, LocalFiscalScope,
                                                POSBusinessOperation, PosTransaction*) override {
    unscripted("verifiedRefund");
  }
  QCoro::Task<POSBusinessRefund> verifyPrepaidConsumptionAdjustmentRefund(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation row,
      PosTransaction* transaction) override {
    if (!adjustmentRefund)
      return product_->verifyPrepaidConsumptionAdjustmentRefund(repository, std::move(scope),
                                                                std::move(row), transaction);
    return journalScripted<POSBusinessRefund>([&] { return adjustmentRefund(row); });
  }
  // The refund synchronisation is built: its receipt read is the product's own.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readVerifiedOriginalRefundReceipt(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation row,
      PosTransaction* transaction) override {
    return product_->readVerifiedOriginalRefundReceipt(repository, std::move(scope), std::move(row),
                                                       transaction);
  }
  // A scripted receipt by refund key; unscripted, the product's archive source reads the real
  // refund. `refundReceiptKeys` records every key asked.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readCashDeliveryRefundReceipt(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key,
      std::function<bool()> isCurrent, std::function<void(const QString&)> sourceStaff,
      qint64 restaurantId, qint64 terminalId, PosTransaction* transaction) override {
    refundReceiptKeys.append(key);
    if (refundReceipt) {
      std::optional<OfflineOriginalCashRefundReceipt> receipt = refundReceipt(key);
      co_return receipt;
    }
    auto reading = product_->readCashDeliveryRefundReceipt(
        repository, std::move(scope), std::move(key), std::move(isCurrent), std::move(sourceStaff),
        restaurantId, terminalId, transaction);
    std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await reading;
    co_return receipt;
  }
  // The final settlement's and the rounding's synchronisations are built: unscripted, their
  // reads are the product's.
  QCoro::Task<void> requireAcceptedCashFinalPrepayment(LocalBusinessRepository& repository,
                                                       LocalFiscalScope scope, QString key,
                                                       PosTransaction* transaction) override {
    if (!acceptedFinalPrepayment) {
      auto requiring = product_->requireAcceptedCashFinalPrepayment(repository, std::move(scope),
                                                                    std::move(key), transaction);
      co_await requiring;
      co_return;
    }
    acceptedFinalPrepayment(key);
  }
  QCoro::Task<void> requireAcceptedPrepaymentRounding(LocalBusinessRepository& repository,
                                                      LocalFiscalScope scope, QString key,
                                                      PosTransaction* transaction) override {
    if (!acceptedRounding) {
      auto requiring = product_->requireAcceptedPrepaymentRounding(repository, std::move(scope),
                                                                   std::move(key), transaction);
      co_await requiring;
      co_return;
    }
    acceptedRounding(key);
  }
  // The cash capture is built: its restore is the product's own.
  QCoro::Task<Json> restoreCashSync(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                    QString key, PosTransaction* transaction) override {
    return product_->restoreCashSync(repository, std::move(scope), std::move(key), transaction);
  }
  // The refund sync readers are built: they are the product's own.
  QCoro::Task<std::optional<Json>> readOriginalCashRefundSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key,
      std::function<bool()> check, PosTransaction* transaction) override {
    return product_->readOriginalCashRefundSync(repository, std::move(scope), std::move(key),
                                                std::move(check), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceipt(
      LocalBusinessRepository& repository, LocalFiscalScope scope, Json command,
      std::function<bool()> check, PosTransaction* transaction) override {
    return product_->readOriginalCashRefundReceipt(repository, std::move(scope), std::move(command),
                                                   std::move(check), transaction);
  }
  QCoro::Task<Json> restoreCashSyncOf(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                      QString key, QString staffNo,
                                      PosTransaction* transaction) override {
    return product_->restoreCashSyncOf(repository, std::move(scope), std::move(key),
                                       std::move(staffNo), transaction);
  }
  QCoro::Task<std::optional<Json>> readOriginalCashRefundSyncOf(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key, QString staffNo,
      std::function<bool()> check, PosTransaction* transaction) override {
    return product_->readOriginalCashRefundSyncOf(repository, std::move(scope), std::move(key),
                                                  std::move(staffNo), std::move(check),
                                                  transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceiptOf(
      LocalBusinessRepository& repository, LocalFiscalScope scope, Json command, QString staffNo,
      std::function<bool()> check, PosTransaction* transaction) override {
    return product_->readOriginalCashRefundReceiptOf(repository, std::move(scope),
                                                     std::move(command), std::move(staffNo),
                                                     std::move(check), transaction);
  }
  // The local replacement and cancellation journals are built: their reads are the product's.
  QCoro::Task<std::optional<Json>> readOriginalInvoiceReplacementSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key,
      PosTransaction* transaction) override {
    return product_->readOriginalInvoiceReplacementSync(repository, std::move(scope),
                                                        std::move(key), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalFiscalReplacementReceipt>>
  readOriginalInvoiceReplacementReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                        Json command, PosTransaction* transaction) override {
    return product_->readOriginalInvoiceReplacementReceipt(repository, std::move(scope),
                                                           std::move(command), transaction);
  }
  QCoro::Task<std::optional<Json>> readOriginalInvoiceCancellationSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key,
      PosTransaction* transaction) override {
    return product_->readOriginalInvoiceCancellationSync(repository, std::move(scope),
                                                         std::move(key), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalFiscalCancellationReceipt>>
  readOriginalInvoiceCancellationReceipt(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, Json command,
                                         PosTransaction* transaction) override {
    return product_->readOriginalInvoiceCancellationReceipt(repository, std::move(scope),
                                                            std::move(command), transaction);
  }
  // The cloud replacement journal is built: its reads are the product's own.
  QCoro::Task<std::optional<Json>> readCloudInvoiceReplacementSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key,
      PosTransaction* transaction) override {
    return product_->readCloudInvoiceReplacementSync(repository, std::move(scope), std::move(key),
                                                     transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
  readCloudInvoiceReplacementReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                     Json command, PosTransaction* transaction) override {
    return product_->readCloudInvoiceReplacementReceipt(repository, std::move(scope),
                                                        std::move(command), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
  readVerifiedCashFinalPrepaymentReceipt(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, POSBusinessOperation row,
                                         PosTransaction* transaction) override {
    if (!finalPrepaymentReceipt)
      return product_->readVerifiedCashFinalPrepaymentReceipt(repository, std::move(scope),
                                                              std::move(row), transaction);
    return journalScripted<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>(
        [&] { return finalPrepaymentReceipt(row); });
  }
  QCoro::Task<std::optional<OfflineOriginalPrepaymentRoundingReceipt>>
  readVerifiedPrepaymentRoundingReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                        POSBusinessOperation row,
                                        PosTransaction* transaction) override {
    if (!roundingReceipt)
      return product_->readVerifiedPrepaymentRoundingReceipt(repository, std::move(scope),
                                                             std::move(row), transaction);
    return journalScripted<std::optional<OfflineOriginalPrepaymentRoundingReceipt>>(
        [&] { return roundingReceipt(row); });
  }
  // A rounding is known by its row: unscripted, the product's own recognition.
  bool isRoundingApplication(const POSBusinessOperation& row) override {
    if (!roundingApplication) return product_->isRoundingApplication(row);
    return roundingApplication(row);
  }
  QCoro::Task<std::optional<POSBusinessOperation>> cashFinalApplicationForOrder(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString orderNo,
      PosTransaction* transaction) override {
    if (!finalApplicationForOrder)
      return product_->cashFinalApplicationForOrder(repository, std::move(scope),
                                                    std::move(orderNo), transaction);
    return journalScripted<std::optional<POSBusinessOperation>>(
        [&] { return finalApplicationForOrder(orderNo); });
  }
  // The closing's order sources are built: the product's own.
  QCoro::Task<POSBusinessOperation> closingOrderSource(LocalBusinessRepository& repository,
                                                       LocalFiscalScope scope, QString orderNo,
                                                       PosTransaction* transaction) override {
    return product_->closingOrderSource(repository, std::move(scope), std::move(orderNo),
                                        transaction);
  }
  // The final-consumption controls are built: unscripted, the product's own check.
  QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString shiftNo,
      PosTransaction* transaction) override {
    if (finalIntentsResolved) {
      finalIntentsResolved(shiftNo);
      co_return;
    }
    auto checking = product_->requireCashFinalPrepaymentIntentsResolved(
        repository, std::move(scope), std::move(shiftNo), transaction);
    co_await checking;
  }
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentSyncRead>> readCashFinalPrepaymentSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString key,
      PosTransaction* transaction) override {
    if (!finalPrepaymentSync)
      return product_->readCashFinalPrepaymentSync(repository, std::move(scope), std::move(key),
                                                   transaction);
    return journalScripted<std::optional<OriginalCashFinalPrepaymentSyncRead>>(
        [&] { return finalPrepaymentSync(key); });
  }
  // Unscripted, the product's own verification of the rounding.
  QCoro::Task<void> verifyRoundingApplication(LocalBusinessRepository& repository,
                                              LocalFiscalScope scope, POSBusinessOperation row,
                                              PosTransaction* transaction) override {
    if (roundingApplicationVerified) {
      roundingApplicationVerified(row);
      co_return;
    }
    auto verifying = product_->verifyRoundingApplication(repository, std::move(scope),
                                                         std::move(row), transaction);
    co_await verifying;
  }
  // Unscripted, the views of the final settlements' and roundings' own journals.
  QCoro::Task<OriginalBusinessOrderView> cashFinalAppliedOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation source, POSBusinessOperation application,
      PosTransaction* transaction) override {
    if (finalAppliedView)
      return journalScripted<OriginalBusinessOrderView>(
          [&] { return finalAppliedView(order, application); });
    return product_->cashFinalAppliedOrderView(repository, std::move(scope), std::move(staffNo),
                                               std::move(order), std::move(source),
                                               std::move(application), transaction);
  }
  QCoro::Task<OriginalBusinessOrderView> roundingAppliedOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation source, POSBusinessOperation application,
      PosTransaction* transaction) override {
    if (roundingAppliedView)
      return journalScripted<OriginalBusinessOrderView>(
          [&] { return roundingAppliedView(order, application); });
    return product_->roundingAppliedOrderView(repository, std::move(scope), std::move(staffNo),
                                              std::move(order), std::move(source),
                                              std::move(application), transaction);
  }
  QCoro::Task<OriginalBusinessOrderView> cashFinalAwaitingApplicationOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation source, FiscalOriginalOrderContent content,
      std::vector<POSBusinessOperation> events, PosTransaction* transaction) override {
    if (awaitingApplicationView)
      return journalScripted<OriginalBusinessOrderView>(
          [&] { return awaitingApplicationView(order, events); });
    return product_->cashFinalAwaitingApplicationOrderView(
        repository, std::move(scope), std::move(staffNo), std::move(order), std::move(source),
        std::move(content), std::move(events), transaction);
  }

 private:
  [[noreturn]] static void unscripted(const char* name) {
    throw PosStateError(QStringLiteral("Journal fixture reader not scripted: ") +
                        QString::fromLatin1(name));
  }
  std::shared_ptr<OriginalBusinessReaders> product_ = productOriginalBusinessReaders();
};

// The fiscal repository's reader of orders ending in a prepaid consumption adjustment, handing
// back what the test builds.
class JournalAdjustedContentReader final : public OriginalPrepaidAdjustmentFinalReader {
 public:
  TestFunction<FiscalOriginalOrderContent(const POSBusinessOperation&)> content;

  QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
  readPrepaidConsumptionAdjustmentContentForFinal(
      LocalFiscalOrderMutations&, LocalFiscalScope, POSBusinessOperation createOperation,
      std::optional<qint64>, bool, PosTransaction*,
      std::optional<OriginalMutationReadHandle>) override {
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> held =
        std::make_shared<const OriginalPrepaidAdjustmentFinalContent>(content(createOperation),
                                                                      nullptr);
    co_return held;
  }
};

class BusinessJournalFixture {
 public:
  // `change` changes the grant before it is registered; the grant allows every kind of order,
  // fulfilment, shift and cash operation by default. `scope` in place of the original one;
  // `menu` and `menuData` the signed menu's context and data in place of the takeaway one;
  // `implementation` the fiscal one consumed (none: the shipped one, test environment only);
  // `acceptedProtocols` the offline protocols the grant lists, installed through the journal's
  // accept of the request that asked for them, which the offline protocol admission needs
  // (none: a grant without protocols, registered directly).
  explicit BusinessJournalFixture(
      const TestFunction<void(FiscalTestGrant&)>& change = {},
      const std::optional<LocalFiscalScope>& scope = std::nullopt,
      const FiscalCatalogContext& menu = stockContext(),
      const std::optional<Json>& menuData = std::nullopt,
      const std::optional<FiscalConsumerImplementation>& implementation = std::nullopt,
      const std::optional<FiscalOfflineProtocolSupport>& acceptedProtocols = std::nullopt)
      : orders(
            [&change](FiscalTestGrant& facts) {
              facts.businessCapabilities = Json::array(
                  {"order.create", "order.add_items", "order.void_item", "order.cancel_unpaid",
                   "order.discount", "order.gift", "order.fulfill", "cashier.shift.open",
                   "cashier.shift.close", "payment.create", "payment.refund"});
              if (change) change(facts);
            },
            5, false, scope, menu, menuData, implementation, acceptedProtocols) {}

  // The cash base with the prepaid consumption adjustment, as a grant admitting two-advance
  // adjustments lists them.
  static FiscalOfflineProtocolSupport adjustmentProtocols() {
    return protocolsWith(QString(kOfflinePrepaidConsumptionAdjustmentV2));
  }
  // The cash base with the prepayment rounding, as a grant admitting tax-only roundings lists
  // them.
  static FiscalOfflineProtocolSupport roundingProtocols() {
    return protocolsWith(QString(kOfflinePrepaymentRoundingV1));
  }
  static FiscalOfflineProtocolSupport protocolsWith(const QString& extra) {
    QStringList tags = FiscalOfflineProtocolSupport::current().protocols();
    tags.push_back(extra);
    std::sort(tags.begin(), tags.end());
    Json list = Json::array();
    for (const QString& tag : tags) list.push_back(fiscalUtf8(tag));
    return FiscalOfflineProtocolSupport::fromJson(Json{{"version", 1}, {"protocols", list}});
  }

  FiscalRepositoryWorld& world() { return orders.world; }
  const LocalFiscalScope& scope() const { return orders.scope(); }
  SqlLocalFiscalRepository& fiscal() { return orders.repository(); }
  // Another repository over the fixture's file whose seal reads the business rows through the
  // product's source readers, bound to that repository.
  std::unique_ptr<SqlLocalFiscalRepository> sealingRepository() {
    auto sources = std::make_shared<LocalBusinessSourceReaders>();
    SqlLocalFiscalRepositoryOptions options;
    options.core = world().core;
    options.clock = std::shared_ptr<FiscalClock>(world().core, &world().core->clock());
    options.businessSources = sources;
    std::unique_ptr<SqlLocalFiscalRepository> sealing = world().make(options);
    sources->bind(*sealing);
    return sealing;
  }
  // A frame over the world's fiscal repository and database, built per use.
  LocalBusinessRepository business(std::shared_ptr<OriginalBusinessReaders> readers = nullptr) {
    return LocalBusinessRepository(fiscal(), world().database, std::move(readers));
  }
  // A fiscal repository over the world with the core double and an adjusted orders' reader.
  std::unique_ptr<SqlLocalFiscalRepository> fiscalWith(
      std::shared_ptr<OriginalPrepaidAdjustmentFinalReader> adjustments) {
    SqlLocalFiscalRepositoryOptions options;
    options.core = world().core;
    options.clock = std::shared_ptr<FiscalClock>(world().core, &world().core->clock());
    options.prepaidAdjustments = std::move(adjustments);
    return world().make(options);
  }
  // The adjustments' reader handing back `order`'s content ending in `mutations`.
  std::shared_ptr<JournalAdjustedContentReader> adjustedContent(
      const MutationOrder& order, std::vector<POSBusinessOperation> mutations) const {
    auto adjusted = std::make_shared<JournalAdjustedContentReader>();
    const QString chain = fiscalCanonicalJson(order.chain, 4194304);
    const QString replayed = orders.replayText(order);
    adjusted->content = [mutations, chain, replayed](const POSBusinessOperation& create) {
      return FiscalOriginalOrderContent(create, mutations, chain,
                                        FiscalOriginalOrderMutationState::fromCore(replayed));
    };
    return adjusted;
  }
  // The issue time zone of the installed grant, as fulfilment facts carry it.
  QString issueTimezone() const { return orders.world.grant().registration().issueTimezone(); }

  // The fiscal clock set so that the trusted time is `millis`, the installation's floor reset
  // below it as a fresh boot's would be.
  void trustAt(qint64 millis) {
    world().sql(QStringLiteral(
        "UPDATE pos_fiscal_installations SET last_elapsed_millis = authorization_elapsed_millis"));
    const POSFiscalInstallation row = world().installationRow();
    const qint64 target = millis - row.confirmedAtMillis + row.authorizationElapsedMillis;
    const qint64 delta = target - world().core->clock().now().elapsedMillis;
    if (delta >= 0) {
      world().core->clock().advance(delta);
    } else {
      world().core->clock().stepBack(-delta);
    }
  }

  // ---- Shifts ----

  void openShift(const std::string& shiftNo = kJournalShift,
                 const QString& staffNo = QString::fromLatin1(kJournalStaff),
                 const std::optional<QString>& scopeKey = std::nullopt) {
    const QString key = scopeKey.value_or(scope().scopeKey());
    world().sql(QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                               "active_scope, status, opening_float_minor, opened_at_millis) "
                               "VALUES (?, ?, ?, ?, 'open', 0, ?)"),
                {key, QString::fromStdString(shiftNo), staffNo, key, mutationJournalMillis(0)});
  }
  void closeShift(const std::string& shiftNo = kJournalShift) {
    world().sql(
        QStringLiteral("UPDATE pos_business_shifts SET status = 'closed', "
                       "active_scope = NULL, closed_at_millis = ?, expected_cash_minor = "
                       "0, counted_cash_minor = 0, difference_minor = 0 WHERE shift_no = ?"),
        {mutationJournalMillis(orders.sequence()), QString::fromStdString(shiftNo)});
  }

  // The "shift.open" row of the shift and its local shift, opened at the row's instant; `edit`
  // changes the body after its fingerprint, and the local shift keeps the facts as written.
  POSBusinessOperation openShiftOperation(const std::string& shiftNo = kJournalShift,
                                          qint64 openingFloatMinor = 5000,
                                          const MutationBodyEdit& edit = {}) {
    JournalAppend opening("shift.open", "op-open-" + shiftNo,
                          Json{{"shift_no", shiftNo},
                               {"currency", "EUR"},
                               {"opening_float_minor", openingFloatMinor}});
    opening.body = edit;
    const POSBusinessOperation row = append(opening);
    const Json facts = readFiscalJson(row.payloadJson).at("facts");
    world().sql(
        QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                       "active_scope, status, opening_float_minor, opened_at_millis) "
                       "VALUES (?, ?, ?, ?, 'open', ?, ?)"),
        {scope().scopeKey(), QString::fromStdString(shiftNo), row.staffNo, scope().scopeKey(),
         facts.value("opening_float_minor", Json(0)).get<qint64>(), row.occurredAtMillis});
    return row;
  }
  // The "shift.close" row and its local shift closed with the facts as written.
  POSBusinessOperation closeShiftOperation(const std::string& shiftNo = kJournalShift,
                                           qint64 countedCashMinor = 5200,
                                           qint64 expectedCashMinor = 5000,
                                           std::optional<qint64> differenceMinor = std::nullopt) {
    const qint64 difference = differenceMinor.value_or(countedCashMinor - expectedCashMinor);
    const POSBusinessOperation row =
        append(JournalAppend("shift.close", "op-close-" + shiftNo,
                             Json{{"shift_no", shiftNo},
                                  {"currency", "EUR"},
                                  {"counted_cash_minor", countedCashMinor},
                                  {"expected_cash_minor", expectedCashMinor},
                                  {"difference_minor", difference}}));
    world().sql(QStringLiteral("UPDATE pos_business_shifts SET status = 'closed', active_scope = "
                               "NULL, closed_at_millis = ?, counted_cash_minor = ?, "
                               "expected_cash_minor = ?, difference_minor = ? WHERE scope_key = ? "
                               "AND shift_no = ?"),
                {row.occurredAtMillis, countedCashMinor, expectedCashMinor, difference,
                 scope().scopeKey(), QString::fromStdString(shiftNo)});
    return row;
  }

  // The service's answer to a shift command, as it accepts one: `change` edits it first.
  static Json shiftAnswerFor(const OriginalShiftSyncCommand& command, qint64 shiftId,
                             const TestFunction<void(Json&)>& change = {}) {
    const Json rendered = command.values();
    const Json& operation = rendered.at("operation");
    const Json payload = readFiscalJson(fiscalText(
        operation.at("payload").at("business_original").at("payload_json").get<std::string>()));
    const Json& facts = payload.at("facts");
    const bool opening = rendered.at("operation_type") == "shift.open";
    const std::string occurred = operation.at("occurred_at").get<std::string>();
    Json answer{{"contract", "offline-original-shift.v1"},
                {"version", 1},
                {"status", "accepted"},
                {"scope", rendered.at("scope")},
                {"authorization_no", rendered.at("authorization_no")},
                {"operation_id", 7000 + rendered.at("operation_sequence").get<qint64>()},
                {"local_operation_id", rendered.at("operation_key")},
                {"operation_key", rendered.at("operation_key")},
                {"operation_type", rendered.at("operation_type")},
                {"operation_sequence", rendered.at("operation_sequence")},
                {"payload_sha256", rendered.at("payload_sha256")},
                {"request_fingerprint", rendered.at("request_fingerprint")},
                {"staff_no", payload.at("staff_no")},
                {"occurred_at_utc", occurred},
                {"shift_id", shiftId},
                {"shift_no", facts.at("shift_no")},
                {"shift_status", opening ? "open" : "closed"},
                {"currency", "EUR"},
                {"opening_cash_minor", rendered.at("opening_cash_minor")},
                {"expected_cash_minor",
                 opening ? rendered.at("opening_cash_minor") : facts.at("expected_cash_minor")},
                {"counted_cash_minor", opening ? Json() : facts.at("counted_cash_minor")},
                {"difference_minor", opening ? Json() : facts.at("difference_minor")},
                {"opened_at_utc", rendered.at("opened_at_utc")},
                {"closed_at_utc", opening ? Json() : Json(occurred)},
                {"receipt_reference", "01JAQZ00000000000000SHFT01"},
                {"accepted_at_utc", occurred}};
    if (change) change(answer);
    return answer;
  }
  // The opening rendered for the pairing, captured and answered as the sender leaves them.
  OriginalShiftSyncCommand importShift(const POSBusinessOperation& row, qint64 restaurantId = 11,
                                       qint64 terminalId = 22, qint64 shiftId = 501) {
    LocalBusinessRepository frame = business();
    const OriginalShiftSyncCommand command =
        awaitTask(frame.shiftSynchronization().draftOriginalShiftCommand(scope(), row, restaurantId,
                                                                         terminalId));
    capture(row.operationKey, command.canonicalJson());
    storeReceipt(
        row.operationKey,
        OfflineOriginalShiftReceipt::fromResponse(shiftAnswerFor(command, shiftId)).canonicalJson(),
        QStringLiteral("shift_imported"));
    return command;
  }

  // An opening imported for the pairing (restaurant 11, terminal 22, shift id 501) and its
  // confirmed shift reference.
  Json confirmedShift(const std::string& shiftNo = kJournalShift) {
    importShift(openShiftOperation(shiftNo));
    LocalBusinessRepository frame = business();
    return awaitTask(frame.shiftSynchronization().originalShiftOpeningReference(
        scope(), QString::fromStdString(shiftNo)));
  }
  // The order's command rendered under the reference and captured as the sender leaves it.
  OriginalOrderSyncCommand captureOrder(const MutationOrder& order, const Json& shiftReference,
                                        bool withBusinessOriginal = false) {
    LocalBusinessRepository frame = business();
    const OriginalOrderSyncCommand command =
        awaitTask(frame.orderSynchronization().orderSyncCommand(
            scope(), order.create, shiftReference, withBusinessOriginal));
    capture(order.create.operationKey, command.canonicalJson());
    return command;
  }
  // The service's resolved source answer to an order command; `change` edits it first.
  static Json orderSourceAnswerFor(const OriginalOrderSyncCommand& command, const Json& createFacts,
                                   const TestFunction<void(Json&)>& change = {}) {
    const Json rendered = command.values();
    const Json& shift = rendered.at("shift");
    const Json& amounts = createFacts.at("facts");
    const Json& pricing = createFacts.at("source_order_snapshot").value("pricing_source", Json());
    qint64 subtotal = amounts.at("subtotal_minor").get<qint64>();
    if (pricing.is_object()) {
      subtotal = 0;
      const Json draft = readFiscalJson(fiscalText(pricing.at("draft_json").get<std::string>()));
      for (const Json& item : draft.at("quote").at("items")) {
        subtotal += item.at("amount_minor").get<qint64>();
      }
    } else if (createFacts.at("tax_rule_snapshot").at("price_tax_mode") == "inclusive") {
      subtotal += amounts.at("tax_minor").get<qint64>();
    }
    Json answer{{"version", 1},
                {"status", "resolved"},
                {"batch_id", 9001},
                {"batch_no", "01JAQZ00000000000000BATCH1"},
                {"client_batch_key", rendered.at("batch_key")},
                {"local_operation_id", rendered.at("operation_key")},
                {"operation_key", rendered.at("operation_key")},
                {"entity_local_key", createFacts.at("order_no")},
                {"restaurant_id", shift.at("restaurant_id")},
                {"terminal_id", shift.at("terminal_id")},
                {"shift_id", shift.at("id")},
                {"shift_no", shift.at("shift_no")},
                {"order_id", 801},
                {"order_no", "SRV-801"},
                {"order_type", createFacts.at("order_type")},
                {"order_status", "accepted"},
                {"payment_method_id", 3},
                {"currency", "EUR"},
                {"subtotal_minor", subtotal},
                {"tax_minor", amounts.at("tax_minor")},
                {"total_minor", amounts.at("total_minor")},
                {"tax_price_mode", createFacts.at("tax_rule_snapshot").at("price_tax_mode")},
                {"tax_engine_version", createFacts.at("tax_rule_snapshot").at("engine_version")},
                {"completed_at_utc", ""},
                {"completed_timezone", ""}};
    if (change) change(answer);
    return answer;
  }
  // A catalogue order's acceptance by the service.
  static Json catalogIngestionFor(const OriginalOrderSyncCommand& command, qint64 orderId = 801) {
    return Json{{"version", 1},
                {"status", "accepted"},
                {"operation_id", 6001},
                {"local_operation_id", fiscalUtf8(command.operationKey())},
                {"operation_key", fiscalUtf8(command.operationKey())},
                {"order_id", orderId}};
  }
  // The answer kept in the create row as the sender keeps it, with the accepted status: a
  // catalogue order's as its acceptance journal (`source` null while unknown).
  void storeOrderAnswer(const MutationOrder& order, const OriginalOrderSyncCommand& command,
                        const Json& source) {
    storeReceipt(order.create.operationKey, orderAnswerText(command, source),
                 QStringLiteral("source_accepted"));
  }
  // The kept text of the answer, a catalogue order's accepted as the service's order `orderId`.
  static QString orderAnswerText(const OriginalOrderSyncCommand& command, const Json& source,
                                 qint64 orderId = 801) {
    return command.usesCatalog()
               ? fiscalCanonicalJson(
                     Json{{"version", 1},
                          {"ingestion_receipt", catalogIngestionFor(command, orderId)},
                          {"source_receipt", source}},
                     16384)
               : QString::fromStdString(source.dump());
  }

  // ---- Order changes and fulfilment, captured and answered as a sender leaves them ----

  // The order's source captured under the confirmed shift reference and answered.
  OriginalOrderSyncCommand acceptOrder(const MutationOrder& order, const Json& shiftReference) {
    const OriginalOrderSyncCommand command = captureOrder(order, shiftReference);
    storeOrderAnswer(order, command, orderSourceAnswerFor(command, order.createFacts));
    return command;
  }
  // The service's answer to a mutation command, accepted when it occurred; `change` edits it.
  static Json mutationAnswerFor(const OriginalOrderMutationSyncCommand& command,
                                const TestFunction<void(Json&)>& change = {}) {
    const Json c = command.values();
    Json lines = Json::array();
    qint64 item = 1;
    for (const Json& root : c.at("root_sources")) {
      lines.push_back(Json{{"source_operation_key", root.at("source_operation_key")},
                           {"line_key", root.at("line_key")},
                           {"order_item_id", item++}});
    }
    const bool adjusted = c.contains("prepaid_consumption_adjustment");
    Json answer{{"contract", adjusted ? "offline-original-prepaid-consumption-adjustment.v1"
                                      : "offline-original-order-mutation.v1"},
                {"version", 1},
                {"status", "accepted"}};
    for (const char* key : {"scope",
                            "authorization_no",
                            "staff_no",
                            "order_no",
                            "bill_no",
                            "shift_no",
                            "source_order_operation_key",
                            "operation_key",
                            "operation_type",
                            "operation_sequence",
                            "order_id",
                            "shift_id",
                            "before_revision",
                            "after_revision",
                            "payload_sha256",
                            "request_fingerprint",
                            "before_content_sha256",
                            "after_content_sha256",
                            "occurred_at_utc",
                            "order_status",
                            "currency",
                            "total_minor",
                            "tax_minor"}) {
      answer[key] = c.at(key);
    }
    answer["local_operation_id"] = c.at("operation_key");
    answer["operation_id"] = 8000 + c.at("operation_sequence").get<qint64>();
    answer["accepted_at_utc"] = c.at("occurred_at_utc");
    answer["line_sources"] = lines;
    answer["receipt_reference"] = "01JAQZ00000000000000MX0001";
    if (adjusted) answer["prepaid_consumption_adjustment"] = c.at("prepaid_consumption_adjustment");
    if (change) change(answer);
    return answer;
  }
  // The mutation's command for the pairing, captured and, with `answer`, accepted.
  OriginalOrderMutationSyncCommand acceptMutation(const POSBusinessOperation& row,
                                                  bool answer = true, qint64 restaurantId = 11,
                                                  qint64 terminalId = 22) {
    LocalBusinessRepository frame = business();
    const OriginalOrderMutationSyncCommand command =
        awaitTask(frame.orderMutationSynchronization().originalOrderMutationSyncCommand(
            scope(), row, restaurantId, terminalId));
    capture(row.operationKey, command.canonicalJson());
    if (answer) {
      storeReceipt(row.operationKey,
                   OfflineOriginalOrderMutationReceipt::fromResponse(mutationAnswerFor(command),
                                                                     row.operationKey)
                       .canonicalJson(),
                   QStringLiteral("mutation_accepted"));
    }
    return command;
  }
  // The service's answer to a ready or pickup command, accepted a second after it occurred.
  static Json fulfillmentAnswerFor(const OriginalFulfillmentSyncCommand& command,
                                   const TestFunction<void(Json&)>& change = {}) {
    const Json c = command.values();
    const Json body = readFiscalJson(fiscalText(c.at("operation")
                                                    .at("payload")
                                                    .at("business_original")
                                                    .at("payload_json")
                                                    .get<std::string>()));
    const Json& facts = body.at("facts");
    const bool pickup = c.at("operation_type") == "order.complete";
    const std::string occurred = body.at("occurred_at_utc").get<std::string>();
    Json answer{{"contract", "offline-original-fulfillment.v1"},
                {"version", 1},
                {"status", "accepted"},
                {"scope", c.at("scope")},
                {"authorization_no", c.at("authorization_no")},
                {"staff_no", body.at("staff_no")},
                {"order_no", facts.at("order_no")},
                {"shift_no", facts.at("shift_no")},
                {"source_order_operation_key", facts.at("source_order_operation_key")},
                {"local_operation_id", c.at("operation_key")},
                {"operation_key", c.at("operation_key")},
                {"operation_type", c.at("operation_type")},
                {"operation_id", 9000 + c.at("operation_sequence").get<qint64>()},
                {"operation_sequence", c.at("operation_sequence")},
                {"order_id", c.at("order_id")},
                {"shift_id", c.at("shift_id")},
                {"total_minor", c.at("total_minor")},
                {"tax_minor", c.at("tax_minor")},
                {"payload_sha256", c.at("payload_sha256")},
                {"request_fingerprint", c.at("request_fingerprint")},
                {"occurred_at_utc", occurred},
                {"ready_at_utc", c.at("ready_at_utc")},
                {"accepted_at_utc", occurred},
                {"order_type", "takeaway"},
                {"order_status", pickup ? "completed" : "ready"},
                {"currency", "EUR"},
                {"ready_operation_key", facts.at("ready_operation_key")},
                {"completed_at_utc", pickup ? Json(occurred) : Json()},
                {"completion_timezone", facts.at("completion_timezone")},
                {"fulfillment_confirmation", facts.at("fulfillment_confirmation")},
                {"receipt_reference", "01JAQZ00000000000000FX0001"}};
    if (change) change(answer);
    return answer;
  }
  // The event's command for the pairing, captured and, with `answer`, accepted.
  OriginalFulfillmentSyncCommand acceptFulfillment(const POSBusinessOperation& row,
                                                   bool answer = true) {
    LocalBusinessRepository frame = business();
    const OriginalFulfillmentSyncCommand command =
        awaitTask(frame.fulfillmentSynchronization().fulfillmentSyncCommand(scope(), row, 11, 22));
    capture(row.operationKey, command.canonicalJson());
    if (answer) {
      storeReceipt(row.operationKey,
                   OfflineOriginalFulfillmentReceipt::fromResponse(fulfillmentAnswerFor(command))
                       .canonicalJson(),
                   QStringLiteral("fulfillment_accepted"));
    }
    return command;
  }

  // ---- Journal rows ----

  // The body the writer writes at the next sequence.
  Json nextBody(const JournalAppend& append) const {
    Json body = orders.body(append.type, append.key, orders.sequence() + 1);
    body["staff_no"] = fiscalUtf8(append.staffNo);
    body["offline_authorization"]["staff_no"] = fiscalUtf8(append.staffNo);
    // An order change writes its own form of the instant, every other type three millisecond
    // digits.
    const FiscalInstant at = FiscalInstant::utc(
        append.occurredAtMillis.value_or(mutationJournalMillis(orders.sequence() + 1)) * 1000);
    body["occurred_at_utc"] = fiscalUtf8(isOriginalOrderMutationType(fiscalText(append.type))
                                             ? originalMutationUtc(at)
                                             : fiscalRequestInstantText(at).value_or(QString()));
    body["facts"] = append.facts;
    body["request_fingerprint"] = fiscalUtf8(LocalBusinessFrame::fingerprint(
        scope(), fiscalText(append.type),
        originalBusinessRequest(fiscalText(append.type), append.facts)));
    return body;
  }
  // Writes the row, moves the journal head and returns the row as stored.
  POSBusinessOperation append(const JournalAppend& append) {
    Json body = nextBody(append);
    if (append.body) append.body(body);
    POSBusinessOperation row = orders.store(body, append.staffNo);
    if (append.occurredAtMillis) {
      world().sql(QStringLiteral("UPDATE pos_business_operations SET occurred_at_millis = ? "
                                 "WHERE scope_key = ? AND operation_key = ?"),
                  {*append.occurredAtMillis, scope().scopeKey(), row.operationKey});
      row = orders.row(row.operationKey);
    }
    orders.settleHead();
    return row;
  }

  // ---- Orders ----

  static Json selection(const std::string& orderType = "takeaway") {
    Json chosen = OrderMutationWorld::selection();
    chosen["order_type"] = orderType;
    return chosen;
  }

  // `shape` with the creation's rule reference among its facts, as the creation writer keeps it.
  JournalOrderShape withRuleReference(JournalOrderShape shape) {
    shape.facts = [this](Json& facts) {
      facts["rule_snapshot_reference"] =
          "catalog-v1:" + fiscalUtf8(fiscalSha256Hex(orders.catalogue));
    };
    return shape;
  }
  // An order created at the next sequence with its order row and bill.
  MutationOrder createOrder(const JournalOrderShape& shape = {}) {
    MutationOrder order;
    order.orderNo = shape.orderNo;
    order.billNo = "B" + shape.orderNo.substr(1);
    order.shiftNo = shape.shiftNo;
    order.createKey = "op-create-" + shape.orderNo;
    Json chosen = selection(shape.orderType);
    if (shape.items) chosen["items"] = *shape.items;
    const std::string draftText = orderDraftText(chosen);
    const QString sha = fiscalSha256Hex(orders.catalogue);
    const FiscalCatalogOrderDraft draft =
        FiscalCatalogOrderDraft::fromCore(fiscalText(draftText), sha);
    Json versioned = chosen;
    versioned["version"] = 1;
    Json snapshot{
        {"selection", versioned}, {"shift_no", shape.shiftNo}, {"app_version", kJournalAppVersion}};
    if (shape.priced) {
      snapshot["pricing_source"] =
          Json{{"version", 1},
               {"command_fingerprint", std::string(64, 'c')},
               {"authorization_no", world().facts.authorization.authorizationNo},
               {"catalog_sha256", fiscalUtf8(sha)},
               {"catalog_version", draft.quote().at("catalog_version")},
               {"context", orders.menu.toJson()},
               {"draft_json", draftText}};
    }
    if (shape.deliveryAddress) snapshot["delivery_address"] = *shape.deliveryAddress;
    order.createFacts = Json{{"order_no", shape.orderNo},
                             {"bill_no", order.billNo},
                             {"order_type", shape.orderType},
                             {"source_order_snapshot", snapshot},
                             {"facts", draft.facts()},
                             {"invoice_snapshot", draft.invoiceSnapshot()},
                             {"tax_summaries", draft.taxSummaries()},
                             {"tax_rule_snapshot", draft.taxRuleSnapshot()}};
    if (!shape.priced) {
      // An order priced without the signed menu records its quantities with four decimals.
      for (Json& line : order.createFacts["invoice_snapshot"]["lines"]) {
        line["quantity"] = line.at("quantity").get<std::string>() + ".0000";
      }
    }
    if (shape.facts) shape.facts(order.createFacts);
    const qint64 sequence = orders.sequence() + 1;
    JournalAppend create{"order.create", order.createKey, order.createFacts, shape.staffNo};
    Json body = nextBody(create);
    // The creation keeps the instant form its order chain was built with, until the catalogue
    // order's own writer proves its rows.
    body["occurred_at_utc"] = mutationJournalUtc(sequence);
    body["issue_time_snapshot"] = mutationJournalUtc(sequence);
    if (shape.body) shape.body(body);
    order.create = orders.store(body, shape.staffNo);
    order.chain = Json{{"version", 1},
                       {"order_no", shape.orderNo},
                       {"bill_no", order.billNo},
                       {"shift_no", shape.shiftNo},
                       {"authorities", Json::array({authorityMaterial()})},
                       {"create",
                        {{"operation_key", order.createKey},
                         {"occurred_at_utc", mutationJournalUtc(sequence)},
                         {"authority_index", 1},
                         {"selection", chosen}}},
                       {"history", Json::array()}};
    order.state = fiscalDoubleCreationState(order.chain);
    order.digest = fiscalDoubleStateDigest(order.state);

    Json orderDraft{{"source_order_snapshot", order.createFacts.at("source_order_snapshot")},
                    {"invoice_snapshot", order.createFacts.at("invoice_snapshot")},
                    {"facts", order.createFacts.at("facts")},
                    {"tax_rule_snapshot", order.createFacts.at("tax_rule_snapshot")},
                    {"tax_summaries", order.createFacts.at("tax_summaries")}};
    if (shape.orderDraft) shape.orderDraft(orderDraft);
    const Json& amounts = order.createFacts.at("facts");
    writeOrderRow(order, shape, fiscalCanonicalJson(orderDraft, 262144),
                  amounts.value("total_minor", Json(0)).get<qint64>(),
                  amounts.value("tax_minor", Json(0)).get<qint64>(),
                  QStringLiteral("catalog-v1:") + sha);
    orders.write(QStringLiteral("INSERT INTO pos_business_bills (scope_key, bill_no, order_no, "
                                "currency, total_minor) VALUES (?, ?, ?, 'EUR', ?)"),
                 {scope().scopeKey(), QString::fromStdString(order.billNo),
                  QString::fromStdString(shape.orderNo),
                  amounts.value("total_minor", Json(0)).get<qint64>()});
    orders.settleHead();
    return order;
  }

  // Orders of `shapes` at the next sequences with exactly the rows createOrder writes, all in
  // one transaction; each distinct selection is planned once. For journals of thousands of rows.
  std::vector<MutationOrder> createOrders(const std::vector<JournalOrderShape>& shapes) {
    std::vector<OrderMutationWorld::DeferredWrite> writes;
    std::vector<MutationOrder> made;
    orders.deferred = &writes;
    try {
      for (const JournalOrderShape& shape : shapes) made.push_back(createOrder(shape));
    } catch (...) {
      orders.deferred = nullptr;
      drafts_.clear();
      material_.reset();
      throw;
    }
    orders.deferred = nullptr;
    drafts_.clear();
    material_.reset();
    if (made.empty()) return made;
    auto work = [&writes](PosSqlConnection& c) {
      c.execute(QStringLiteral("BEGIN IMMEDIATE"));
      try {
        for (const OrderMutationWorld::DeferredWrite& w : writes) c.execute(w.statement, w.args);
      } catch (...) {
        c.execute(QStringLiteral("ROLLBACK"));
        throw;
      }
      c.execute(QStringLiteral("COMMIT"));
      return writes.size();
    };
    awaitTask(posOnQueueWorker(*world().database, work));
    std::map<QString, POSBusinessOperation> stored;
    for (POSBusinessOperation& row : rowsOf<POSBusinessOperation>(
             QStringLiteral("WHERE scope_key = ? AND operation_type = 'order.create' AND "
                            "operation_sequence >= ?"),
             {scope().scopeKey(), made.front().create.operationSequence})) {
      QString key = row.operationKey;
      stored.emplace(std::move(key), std::move(row));
    }
    for (MutationOrder& order : made) order.create = stored.at(order.create.operationKey);
    return made;
  }

  // The next mutation of the order planned by the double; the order row then holds the
  // projection as the writer keeps it (unless `project` is false).
  POSBusinessOperation mutate(MutationOrder& order, const std::string& type, const Json& members,
                              const MutationBodyEdit& edit = {}, bool project = true,
                              const QString& staffNo = QString::fromLatin1(kJournalStaff)) {
    POSBusinessOperation row = orders.mutate(order, type, members, edit, staffNo);
    if (project) {
      const OrderMutationWorld::ProjectionRow projection = orders.projection(order);
      world().sql(
          QStringLiteral("UPDATE pos_business_orders SET status = ?, version = ?, "
                         "fiscal_draft_json = ?, total_minor = ?, tax_minor = ? WHERE "
                         "scope_key = ? AND order_no = ?"),
          {projection.status, order.revision, projection.fiscalDraftJson, projection.totalMinor,
           projection.taxMinor, scope().scopeKey(), QString::fromStdString(order.orderNo)});
      // The bill follows the order as the mutation writer moves it.
      world().sql(QStringLiteral("UPDATE pos_business_bills SET status = ?, version = ?, "
                                 "total_minor = ? WHERE scope_key = ? AND order_no = ?"),
                  {projection.status, order.revision, projection.totalMinor, scope().scopeKey(),
                   QString::fromStdString(order.orderNo)});
    }
    orders.settleHead();
    return row;
  }

  // The order's prepaid consumption adjustment as its "order.void_item" row: the facts name the
  // adjustment, whose retained intent and content the test's readers hand back.
  POSBusinessOperation reduction(const MutationOrder& order, const std::string& key,
                                 const std::string& adjustmentKey) {
    return append(JournalAppend("order.void_item", key,
                                Json{{"order_no", order.orderNo},
                                     {"bill_no", order.billNo},
                                     {"shift_no", order.shiftNo},
                                     {"source_order_operation_key", order.createKey},
                                     {"command", Json::object()},
                                     {"plan_json", "{}"},
                                     {"prepaid_consumption_adjustment", Json::object()},
                                     {"adjustment_operation_key", adjustmentKey}}));
  }

  // The seven facts of a ready or pickup event of the order.
  Json fulfillmentFacts(const MutationOrder& order, const std::optional<std::string>& readyKey,
                        const char* confirmation) const {
    return Json{{"order_no", order.orderNo},
                {"bill_no", order.billNo},
                {"shift_no", order.shiftNo},
                {"source_order_operation_key", order.createKey},
                {"ready_operation_key", readyKey ? Json(*readyKey) : Json()},
                {"fulfillment_confirmation", confirmation},
                {"completion_timezone", fiscalUtf8(issueTimezone())}};
  }
  POSBusinessOperation ready(const MutationOrder& order, const std::string& key,
                             const TestFunction<void(JournalAppend&)>& change = {}) {
    JournalAppend event{"order.ready", key, fulfillmentFacts(order, std::nullopt, "kitchen_ready")};
    if (change) change(event);
    return append(event);
  }
  POSBusinessOperation pickup(const MutationOrder& order, const std::string& key,
                              const std::string& readyKey,
                              const TestFunction<void(JournalAppend&)>& change = {}) {
    JournalAppend event{"order.complete", key,
                        fulfillmentFacts(order, readyKey, "customer_picked_up")};
    if (change) change(event);
    return append(event);
  }

  // ---- Cash ----

  // The order's cash collection through the terminal's cash act: its F2 (F1 with a recipient),
  // payment row, drawer movement of meal + tip, bill and order paid and "payment.cash" row. A
  // catalogue order is readied and picked up first unless `cash.fulfilled`; an order without a
  // signed price gets the operation date its legacy writer kept in its draft's facts.
  POSBusinessPayment collectCash(const MutationOrder& order, const JournalCash& cash = {}) {
    if (cash.unchecked) return writeCash(order, cash);
    const QString scopeKey = scope().scopeKey();
    const QString orderNo = QString::fromStdString(order.orderNo);
    const auto orderRow = [&] {
      return rowsOf<POSBusinessOrder>(QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
                                      {scopeKey, orderNo})
          .front();
    };
    Json draft = readFiscalJson(orderRow().fiscalDraftJson);
    const Json snapshot = draft.value("source_order_snapshot", Json());
    if (snapshot.is_object() && snapshot.value("pricing_source", Json()).is_object()) {
      if (!cash.fulfilled) {
        ready(order, "op-ready-" + order.orderNo);
        pickup(order, "op-pickup-" + order.orderNo, "op-ready-" + order.orderNo);
      }
    } else if (!draft.at("facts").contains("operation_at_snapshot")) {
      draft["facts"]["operation_at_snapshot"] = "2025-01-01T00:00:00.000Z";
      draft["facts"]["operation_date_snapshot"] = "2025-01-01";
      draft["facts"]["operation_timezone_snapshot"] = fiscalUtf8(issueTimezone());
      draft["facts"]["operation_date_rule_version"] = 1;
      world().sql(QStringLiteral("UPDATE pos_business_orders SET fiscal_draft_json = ? WHERE "
                                 "scope_key = ? AND order_no = ?"),
                  {fiscalCanonicalJson(draft, 262144), scopeKey, orderNo});
    }
    const POSBusinessOrder row = orderRow();
    std::optional<FiscalCashInvoiceRecipient> recipient;
    if (cash.recipient) recipient = FiscalCashInvoiceRecipient::fromJson(*cash.recipient);
    world().core->clock().advance(1000);
    LocalBusinessRepository frame = business();
    const POSBusinessPayment payment = awaitTask(frame.cashCollection().collectCash(
        scope(), QString::fromStdString(order.billNo), cash.changeMinor,
        cash.expectedVersion.value_or(row.version), QString::fromStdString(cash.fiscalKey),
        recipient, QString::fromStdString(cash.key), orderNo,
        QString::fromStdString(cash.paymentNo), QString::fromStdString(order.shiftNo),
        cash.tenderedMinor.value_or(row.totalMinor + cash.tipMinor), cash.tipMinor));
    orders.adopt(this->row(QString::fromStdString(cash.key)));
    return payment;
  }
  // The collection's rows written directly, the F2 through the fiscal repository's commit.
  POSBusinessPayment writeCash(const MutationOrder& order, const JournalCash& cash) {
    const QString scopeKey = scope().scopeKey();
    const QString orderNo = QString::fromStdString(order.orderNo);
    const POSBusinessOrder row =
        rowsOf<POSBusinessOrder>(QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
                                 {scopeKey, orderNo})
            .front();
    const Json draft = readFiscalJson(row.fiscalDraftJson);
    Json facts = draft.at("facts");
    if (cash.fulfilled) {
      LocalBusinessRepository frame = business();
      facts = awaitTask(frame.orderFulfillment().originalFulfilledInvoiceFacts(scope(), orderNo));
    } else {
      facts["operation_at_snapshot"] = "2025-01-01T00:00:00.000Z";
      facts["operation_date_snapshot"] = "2025-01-01";
      facts["operation_timezone_snapshot"] = fiscalUtf8(issueTimezone());
      facts["operation_date_rule_version"] = 1;
    }
    std::optional<FiscalCashInvoiceRecipient> recipient;
    if (cash.recipient) recipient = FiscalCashInvoiceRecipient::fromJson(*cash.recipient);
    const qint64 total = row.totalMinor;
    Json request{{"payment_no", cash.paymentNo},
                 {"fiscal_operation_key", cash.fiscalKey},
                 {"order_no", order.orderNo},
                 {"bill_no", order.billNo},
                 {"shift_no", order.shiftNo},
                 {"expected_version", row.version},
                 {"tip_minor", cash.tipMinor},
                 {"tendered_minor", cash.tenderedMinor.value_or(total + cash.tipMinor)},
                 {"change_minor", cash.changeMinor},
                 {"currency", "EUR"},
                 {"source", "local_cash"}};
    if (recipient) request["invoice_recipient"] = recipient->fields();
    const QString fingerprint =
        LocalBusinessFrame::fingerprint(scope(), QStringLiteral("payment.cash"), request);
    Json journalFacts = request;
    journalFacts["amount_minor"] = total;
    if (cash.facts) cash.facts(journalFacts);

    Json summaries = Json::array();
    for (const Json& summary : draft.at("tax_summaries")) summaries.push_back(summary);
    const LocalFiscalCommand command(
        ordinaryCashInvoiceFacts(facts, recipient), draft.at("invoice_snapshot"),
        QString::fromStdString(cash.fiscalKey), QString::fromStdString(cash.paymentNo), summaries);
    LocalBusinessRepository frame = business();
    const LocalFiscalScope s = scope();
    const QString paymentNo = QString::fromStdString(cash.paymentNo);
    const QString key = QString::fromStdString(cash.key);
    const qint64 tendered = cash.tenderedMinor.value_or(total + cash.tipMinor);
    LocalFiscalBusinessTransaction::FiscalCommitBody body =
        [&frame, s, scopeKey, paymentNo, key, fingerprint, journalFacts, order, cash, row, total,
         tendered](PosTransaction& transaction,
                   LocalBusinessAuthority& authority) -> QCoro::Task<QString> {
      const qint64 at = LocalBusinessFrame::occurrenceMillis(authority.occurredAt);
      const QString staffNo = authority.grant.staffNo();
      const QString billNo = QString::fromStdString(order.billNo);
      const QString shiftNo = QString::fromStdString(order.shiftNo);
      const QString fiscalKey = QString::fromStdString(cash.fiscalKey);
      auto writing = transaction.run([=](PosSqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO pos_business_payments (scope_key, payment_no, "
                                 "order_no, bill_no, shift_no, staff_no, fiscal_operation_key, "
                                 "request_fingerprint, currency, amount_minor, tip_minor, "
                                 "tendered_minor, change_minor, occurred_at_millis) VALUES (?, ?, "
                                 "?, ?, ?, ?, ?, ?, 'EUR', ?, ?, ?, ?, ?)"),
                  {scopeKey, paymentNo, row.orderNo, billNo, shiftNo, staffNo, fiscalKey,
                   fingerprint, total, cash.tipMinor, tendered, cash.changeMinor, at});
        c.execute(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                                 "shift_no, payment_no, staff_no, currency, amount_minor, "
                                 "occurred_at_millis) VALUES (?, ?, ?, ?, ?, 'EUR', ?, ?)"),
                  {scopeKey, paymentNo, shiftNo, paymentNo, staffNo, total + cash.tipMinor, at});
        c.execute(QStringLiteral("UPDATE pos_business_bills SET status = 'paid', version = "
                                 "version + 1, paid_minor = ? WHERE scope_key = ? AND bill_no = ?"),
                  {total, scopeKey, billNo});
        c.execute(QStringLiteral("UPDATE pos_business_orders SET status = 'paid', version = "
                                 "version + 1 WHERE scope_key = ? AND order_no = ?"),
                  {scopeKey, row.orderNo});
      });
      co_await writing;
      auto appending = LocalBusinessJournalAccess::append(frame, transaction, authority, s, key,
                                                          QStringLiteral("payment.cash"),
                                                          fingerprint, journalFacts);
      co_await appending;
      co_return paymentNo;
    };
    world().core->clock().advance(1000);
    awaitTask(fiscal().businessTransaction().commit(
        s, command, QSet<QString>{QStringLiteral("payment.create")}, body));
    orders.adopt(this->row(key));
    return rowsOf<POSBusinessPayment>(QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
                                      {scopeKey, paymentNo})
        .front();
  }

  // The service's acceptance of a collected payment: the invoice's storage receipt kept by the
  // fiscal repository and the final receipt of the record in the journal row ("ingested").
  void acceptCash(const JournalCash& cash = {}) {
    const FiscalOriginalIngestedReceipt receipt =
        ingestOriginal(QString::fromStdString(cash.fiscalKey));
    storeReceipt(QString::fromStdString(cash.key), receipt.encoded(), QStringLiteral("ingested"));
  }
  // The storage receipt of the record `fiscalKey` kept by the fiscal repository, and the
  // service's ingestion receipt of that record under `reference`.
  FiscalOriginalIngestedReceipt ingestOriginal(
      const QString& fiscalKey, const char* reference = "01JAQZ0000000000000000RC01",
      const char* ingestedAt = "2025-03-01T10:00:01.000Z") {
    return ingestOriginalOf(fiscal(), scope(), fiscalKey, reference, ingestedAt);
  }
  // The same over any file's fiscal repository, the record stored under `uploadNo`.
  static FiscalOriginalIngestedReceipt ingestOriginalOf(
      SqlLocalFiscalRepository& fiscal, const LocalFiscalScope& scope, const QString& fiscalKey,
      const char* reference = "01JAQZ0000000000000000RC01",
      const char* ingestedAt = "2025-03-01T10:00:01.000Z",
      const std::string& uploadNo = kOriginalUploadNo) {
    const LocalFiscalOriginalUpload upload =
        awaitTask(fiscal.records().originalUpload(scope, fiscalKey));
    const FiscalOriginalStoredReceipt stored =
        FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(upload, uploadNo));
    awaitTask(
        fiscal.records().retainOriginalStorageReceipt(scope, upload, stored, [] { return true; }));
    const POSFiscalRecord record = awaitTask(fiscal.records().verifyOriginal(scope, fiscalKey));
    return FiscalOriginalIngestedReceipt::fromResponse(
        Json{{"version", 1},
             {"status", "ingested"},
             {"server_receipt_reference", reference},
             {"upload_no", uploadNo},
             {"installation_no", fiscalUtf8(upload.installationNo())},
             {"operation_key", fiscalUtf8(upload.operationKey())},
             {"record_sequence", upload.recordSequence()},
             {"record_hash", fiscalUtf8(upload.recordHash())},
             {"content_fingerprint", fiscalUtf8(upload.contentFingerprint())},
             {"invoice_number", fiscalUtf8(record.invoiceNumber)},
             {"ingested_at_utc", ingestedAt}});
  }

  // ---- Cash advances and their refunds ----

  // An advance on the open order through the terminal's advance act: its F2 (F1 with a
  // recipient) from the order's current content and its earlier advances, the payment, the
  // drawer movement of amount + tip, the bill's paid amount and version raised and the
  // "payment.cash" operation. `facts` edits the stored facts afterwards.
  POSBusinessPayment collectCashPrepayment(const MutationOrder& order,
                                           const JournalAdvance& advance = {}) {
    const LocalFiscalScope s = scope();
    const QString scopeKey = s.scopeKey();
    const QString createKey = QString::fromStdString(order.createKey);
    const QString key = QString::fromStdString(advance.key);
    LocalBusinessRepository frame = business();
    const FiscalOriginalOrderContent content =
        awaitTask(frame.orderMutations().readOriginalOrderContent(s, createKey));
    const POSBusinessBill bill =
        rowsOf<POSBusinessBill>(QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
                                {scopeKey, QString::fromStdString(order.billNo)})
            .front();
    world().core->clock().advance(1000);
    const POSBusinessPayment payment = awaitTask(frame.cashPrepayments().collectCashPrepayment(
        s, advance.amountMinor, QString::fromStdString(order.billNo), advance.changeMinor,
        bill.version, content.state().values().at("revision").get<qint64>(),
        QString::fromStdString(advance.fiscalKey), advance.recipient, key,
        QString::fromStdString(order.orderNo), QString::fromStdString(advance.paymentNo),
        QString::fromStdString(order.shiftNo), content.state().contentDigest(), createKey,
        advance.tenderedMinor.value_or(advance.amountMinor + advance.tipMinor), advance.tipMinor));
    if (advance.facts) {
      Json body = readFiscalJson(row(key).payloadJson);
      advance.facts(body["facts"]);
      world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                                 "scope_key = ? AND operation_key = ?"),
                  {fiscalCanonicalJson(body, 1 << 20), scopeKey, key});
    }
    orders.adopt(row(key));
    return payment;
  }

  // A refund of the advance of the payment number: planned by the core from the advance and the
  // refunds before it, its credit note for a meal part committed through the fiscal repository
  // and in the same transaction (a business transaction of its own for a tip only) the refund
  // row, the drawer movement of -amount, the bill's refunded meal and version raised and the
  // "refund.cash" operation with its twenty facts; the request names the bill's version before.
  POSBusinessRefund refundCashPrepayment(const std::string& paymentNo,
                                         const JournalAdvanceRefund& refund = {}) {
    const LocalFiscalScope s = scope();
    const QString scopeKey = s.scopeKey();
    const QString payment = QString::fromStdString(paymentNo);
    const POSBusinessPayment paid =
        rowsOf<POSBusinessPayment>(QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
                                   {scopeKey, payment})
            .front();
    const POSBusinessOperation advance =
        rowsOf<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_type = 'payment.cash' AND "
                           "json_extract(payload_json, '$.facts.payment_no') = ?"),
            {scopeKey, payment})
            .front();
    const POSFiscalRecord invoice =
        awaitTask(fiscal().records().verifyOriginal(s, paid.fiscalOperationKey));
    const Json snapshot = readFiscalJson(invoice.snapshotJson);
    const Json advanceFacts = readFiscalJson(advance.payloadJson).at("facts");
    const OriginalCashPrepaymentRefundSource source(paid, advance, invoice, snapshot, QString(),
                                                    QString());
    Json& previous = advanceRefunds_[paymentNo];
    if (previous.is_null()) previous = Json::array();
    Json core = source.coreSource();
    core["previous"] = previous;
    core["meal_amount_minor"] = refund.mealMinor;
    core["tip_amount_minor"] = refund.tipMinor;
    const FiscalCashPrepaymentRefundSnapshot planning(s.environment(), 98304, core);
    const FiscalCashPrepaymentRefundProjection projection =
        awaitTask(world().core->planCashPrepaymentRefund(planning));
    const Json plan = projection.plan();
    const bool meal = refund.mealMinor > 0;
    const qint64 amount = refund.mealMinor + refund.tipMinor;
    Json request{{"refund_no", refund.refundNo},
                 {"payment_no", paymentNo},
                 {"shift_no", refund.shiftNo},
                 {"expected_version", billVersion(paid.billNo)},
                 {"meal_amount_minor", refund.mealMinor},
                 {"tip_amount_minor", refund.tipMinor},
                 {"fiscal_operation_key", meal ? Json(refund.correctionKey) : Json()},
                 {"currency", "EUR"},
                 {"source", "local_cash"},
                 {"reason", refund.reason},
                 {"refund_kind", "advance_payment"},
                 {"source_content_sha256", advanceFacts.at("source_content_sha256")}};
    const QString fingerprint =
        LocalBusinessFrame::fingerprint(s, QStringLiteral("refund.cash"), request);
    Json facts = request;
    facts["amount_minor"] = amount;
    facts["payment_operation_key"] = fiscalUtf8(advance.operationKey);
    facts["original_fiscal_operation_key"] = fiscalUtf8(paid.fiscalOperationKey);
    facts["order_no"] = fiscalUtf8(paid.orderNo);
    facts["bill_no"] = fiscalUtf8(paid.billNo);
    facts["original_shift_no"] = fiscalUtf8(paid.shiftNo);
    facts["plan"] = plan;
    facts["prepayment_refund"] =
        Json{{"version", 1}, {"source_fingerprint", fiscalUtf8(projection.sourceFingerprint())}};
    if (refund.facts) refund.facts(facts);

    LocalBusinessRepository frame = business();
    const QString refundNo = QString::fromStdString(refund.refundNo);
    const QString key = QString::fromStdString(refund.key);
    const std::optional<QString> correction =
        meal ? std::optional<QString>(QString::fromStdString(refund.correctionKey)) : std::nullopt;
    const QString planJson = fiscalCanonicalJson(plan, 98304);
    const QString reason = QString::fromStdString(refund.reason);
    const QString shiftNo = QString::fromStdString(refund.shiftNo);
    LocalFiscalBusinessTransaction::FiscalCommitBody body =
        refundCommitBody(frame, s,
                         JournalRefundRow{.scopeKey = scopeKey,
                                          .refundNo = refundNo,
                                          .operationKey = key,
                                          .paid = paid,
                                          .paymentOperationKey = advance.operationKey,
                                          .correction = correction ? PosSqlValue(*correction)
                                                                   : PosSqlValue(std::monostate()),
                                          .shiftNo = shiftNo,
                                          .staffNo = {},
                                          .mealMinor = refund.mealMinor,
                                          .tipMinor = refund.tipMinor,
                                          .reason = reason,
                                          .planJson = planJson,
                                          .requestFingerprint = fingerprint},
                         facts);
    world().core->clock().advance(1000);
    if (meal) {
      const Json& original = snapshot.at("document");
      const bool receipt = original.at("document_type") == "receipt";
      Json note{{"document_type", "credit_note"},
                {"provider_invoice_type_snapshot", receipt ? "R5" : "R1"},
                {"currency", "EUR"},
                {"subtotal_minor", -plan.at("taxable_amount_minor").get<qint64>()},
                {"tax_minor", -plan.at("tax_minor").get<qint64>()},
                {"total_minor", -refund.mealMinor},
                {"original_document_type", original.at("document_type")},
                {"original_document_number_text", original.at("document_number_text")},
                {"original_issued_date_snapshot", original.at("issued_date_snapshot")},
                {"original_issued_at", original.at("issued_at")},
                {"rectification_reason_code", "refund_or_price_change"},
                {"rectification_method_snapshot", "differences"}};
      for (const char* basis : kJournalNoteBasisKeys) {
        if (original.contains(basis)) note[basis] = original.at(basis);
      }
      const LocalFiscalCommand command(note, Json{{"version", 1}, {"lines", plan.at("lines")}},
                                       *correction, refundNo, plan.at("tax_summaries"));
      awaitTask(fiscal().businessTransaction().commit(
          s, command, QSet<QString>{QStringLiteral("payment.refund")}, body));
    } else {
      std::function<QCoro::Task<QString>(PosTransaction&, LocalBusinessAuthority&)> tipOnly = body;
      awaitTask(fiscal().businessTransaction().withBusinessTransaction(
          s, QSet<QString>{QStringLiteral("payment.refund")}, tipOnly));
    }
    previous.push_back(Json{{"refund_no", refund.refundNo},
                            {"amount_minor", amount},
                            {"meal_amount_minor", refund.mealMinor},
                            {"tip_amount_minor", refund.tipMinor},
                            {"lines", plan.at("allocations")}});
    orders.adopt(row(key));
    return rowsOf<POSBusinessRefund>(QStringLiteral("WHERE scope_key = ? AND refund_no = ?"),
                                     {scopeKey, refundNo})
        .front();
  }

  // Leg `index` of a retained adjustment as its registration writes it: the advance found again
  // by the product's sources, the leg's refund taken from the intent's plan, its credit note
  // committed through the fiscal repository and in the same transaction the refund row, the
  // drawer movement, the bill moved and the "refund.cash" operation with its 24 facts; then its
  // cash delivery opened, not started. `note` edits the credit note's document and invoice
  // snapshot before they are signed.
  POSBusinessOperation recordAdjustmentLeg(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent, qint64 index,
      const pos::test::TestFunction<void(Json& document, Json& invoice)>& note = {}) {
    using Refunds = OriginalPrepaidConsumptionAdjustmentRefunds;
    const LocalFiscalScope s = scope();
    const QString scopeKey = s.scopeKey();
    LocalBusinessRepository frame = business();
    const OriginalCashPrepaymentRefundSource source = awaitTask(
        frame.prepaidAdjustmentRefunds().prepaidAdjustmentOriginalCashSource(s, intent, index));
    const FiscalCashPrepaymentRefundProjection projection =
        Refunds::prepaidAdjustmentProjectionFromActualPlan(s, intent, intent.plan(), index);
    const Json request = Refunds::prepaidAdjustmentRefundRequest(intent, projection, index);
    const Json facts = Refunds::prepaidAdjustmentRefundFacts(intent, source, projection, request);
    const QString fingerprint =
        LocalBusinessFrame::fingerprint(s, QStringLiteral("refund.cash"), request);
    const Json identity = intent.refundIdentityAt(index);
    const Json plan = projection.plan();
    const QString key = fiscalText(identity.at("operation_key").get<std::string>());
    const QString refundNo = fiscalText(identity.at("refund_no").get<std::string>());
    const QString correction = fiscalText(identity.at("fiscal_operation_key").get<std::string>());
    const qint64 meal = plan.at("meal_amount_minor").get<qint64>();
    const POSBusinessPayment paid = source.payment();
    const QString paymentKey = source.operation().operationKey;
    const QString planJson = fiscalCanonicalJson(plan, 98304);
    const QString reason = fiscalText(intent.request().at("reason").get<std::string>());
    const QString shiftNo = intent.shiftNo();
    LocalFiscalBusinessTransaction::FiscalCommitBody body =
        refundCommitBody(frame, s,
                         JournalRefundRow{.scopeKey = scopeKey,
                                          .refundNo = refundNo,
                                          .operationKey = key,
                                          .paid = paid,
                                          .paymentOperationKey = paymentKey,
                                          .correction = PosSqlValue(correction),
                                          .shiftNo = shiftNo,
                                          .staffNo = {},
                                          .mealMinor = meal,
                                          .tipMinor = 0,
                                          .reason = reason,
                                          .planJson = planJson,
                                          .requestFingerprint = fingerprint},
                         facts);
    const Json& original = source.snapshot().at("document");
    Json document = Json::object();
    for (const char* basis : kJournalNoteBasisKeys) {
      if (original.contains(basis)) document[basis] = original.at(basis);
    }
    document["document_type"] = "credit_note";
    document["currency"] = "EUR";
    document["subtotal_minor"] = -plan.at("taxable_amount_minor").get<qint64>();
    document["tax_minor"] = -plan.at("tax_minor").get<qint64>();
    document["total_minor"] = -meal;
    document["provider_invoice_type_snapshot"] = plan.at("invoice_type");
    document["original_document_type"] = original.at("document_type");
    document["original_document_number_text"] = original.at("document_number_text");
    document["original_issued_at"] = original.at("issued_at");
    document["original_issued_date_snapshot"] = original.at("issued_date_snapshot");
    document["rectification_reason_code"] = "refund_or_price_change";
    document["rectification_method_snapshot"] = "differences";
    Json invoice = source.snapshot().at("invoice_snapshot");
    invoice.erase("issuer_address_snapshot");
    invoice["lines"] = plan.at("lines");
    if (note) note(document, invoice);
    const LocalFiscalCommand command(document, invoice, correction, refundNo,
                                     plan.at("tax_summaries"));
    awaitTask(fiscal().businessTransaction().commit(
        s, command, QSet<QString>{QStringLiteral("payment.refund")}, body));
    const POSBusinessOperation leg = row(key);
    orders.adopt(leg);
    OriginalCashDeliveryJournal journal(world().database, [] { return true; });
    const OriginalCashDeliverySource delivery =
        OriginalCashDeliveryRecovery::cashDeliverySource(s, leg);
    const QString staff = leg.staffNo;
    const qint64 at = leg.occurredAtMillis;
    std::function<QCoro::Task<void>(PosTransaction&)> opening =
        [&journal, delivery, staff, at](PosTransaction& transaction) -> QCoro::Task<void> {
      auto ensuring = journal.ensureNew(delivery, staff, at, &transaction);
      co_await ensuring;
    };
    awaitTask(world().database->transaction(nullptr, std::move(opening)));
    return leg;
  }

  // ---- Sales accepted by the service, and storage receipts ----

  // The service's storage receipt of a record under `uploadNo`, kept by the fiscal repository.
  void storeOriginal(const QString& fiscalKey, const std::string& uploadNo = kOriginalUploadNo) {
    const LocalFiscalOriginalUpload upload =
        awaitTask(fiscal().records().originalUpload(scope(), fiscalKey));
    const FiscalOriginalStoredReceipt stored =
        FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(upload, uploadNo));
    awaitTask(fiscal().records().retainOriginalStorageReceipt(scope(), upload, stored,
                                                              [] { return true; }));
  }
  // The payment's service identifiers for the pairing (restaurant 11, terminal 22, shift 501):
  // its order 801, or with `settlementBill` its bill 901.
  static Json saleBinding(bool settlementBill = false, const std::string& orderNo = "O-1",
                          const std::string& billNo = "B-1") {
    return Json{{"restaurant_id", 11},
                {"terminal_id", 22},
                {"shift_id", 501},
                {"payment_method_id", 3},
                {"source_local_no", settlementBill ? billNo : orderNo},
                {"order_id", settlementBill ? Json(nullptr) : Json(801)},
                {"settlement_bill_id", settlementBill ? Json(901) : Json(nullptr)}};
  }
  // A collected payment the service accepted: its command captured under `binding`, the
  // invoice's storage and final receipts kept (acceptCash) and the invoice's record ingested
  // under the final receipt's reference.
  void acceptSale(const Json& binding, const JournalCash& cash = {}) {
    LocalBusinessRepository frame = business();
    awaitTask(frame.cashSynchronization().prepareCashSync(
        scope(), QString::fromLatin1(kJournalAppVersion),
        OriginalCashSourceBinding::restore(binding), QString::fromStdString(cash.key)));
    acceptCash(cash);
    const QString fiscalKey = QString::fromStdString(cash.fiscalKey);
    const POSFiscalRecord record = awaitTask(fiscal().records().verifyOriginal(scope(), fiscalKey));
    awaitTask(fiscal().records().applyUploadReceipt(scope(), fiscalKey, record.recordHash,
                                                    record.recordSequence,
                                                    QStringLiteral("01JAQZ0000000000000000RC01")));
  }

  // ---- Cash refunds ----

  // A refund of the payment: planned by the core from its invoice and the refunds before it, its
  // correction (R5 of an F2, R1 of an F1) for a meal part committed through the fiscal repository
  // and in the same transaction (a business transaction of its own for a tip only) the refund
  // row, the drawer movement of -amount, the bill's refunded meal and version raised and the
  // "refund.cash" operation with its eighteen facts; the request names the bill's version before.
  POSBusinessRefund refundCash(const std::string& paymentNo, const JournalRefund& refund = {}) {
    const RefundSource source = refundSource(paymentNo, refund);
    const LocalFiscalScope s = scope();
    const FiscalCashRefundPlan planned = awaitTask(
        world().core->planCashRefund(FiscalCashRefundSnapshot(s.environment(), source.core)));
    const Json plan = planned.values();
    Json facts = refundFacts(source, refund, plan, std::nullopt);
    LocalFiscalBusinessTransaction::FiscalCommitBody body = refundBody(source, refund, facts);
    world().core->clock().advance(1000);
    if (source.meal > 0) {
      awaitTask(fiscal().businessTransaction().commit(
          s, refundCorrection(source, refund, plan),
          QSet<QString>{QStringLiteral("payment.refund")}, body));
    } else {
      std::function<QCoro::Task<QString>(PosTransaction&, LocalBusinessAuthority&)> tipOnly = body;
      awaitTask(fiscal().businessTransaction().withBusinessTransaction(
          s, QSet<QString>{QStringLiteral("payment.refund")}, tipOnly));
    }
    return refunded(paymentNo, refund, plan);
  }

  // A refund of the payment after its F2 was replaced by the F3 `replacementKey`: the R5 and the
  // negative F3 that mirrors it through the fiscal repository's pair commit, with the refund's
  // rows and its operation (nineteen facts, the pair's last) in the same transaction; a tip only
  // issues neither and runs a business transaction of its own.
  POSBusinessRefund refundCashAfterInvoiceReplacement(const std::string& paymentNo,
                                                      const QString& replacementKey,
                                                      const JournalRefund& refund = {}) {
    const RefundSource source = refundSource(paymentNo, refund);
    const LocalFiscalScope s = scope();
    const FiscalCashRefundPlan planned = awaitTask(
        world().core->planCashRefund(FiscalCashRefundSnapshot(s.environment(), source.core)));
    const bool meal = source.meal > 0;
    Json pair{
        {"version", 2},
        {"replacement_fiscal_operation_key", fiscalUtf8(replacementKey)},
        {"negative_replacement_fiscal_operation_key", meal ? Json(refund.negativeKey) : Json()},
        {"source_fingerprint", ""}};
    world().core->clock().advance(1000);
    if (!meal) {
      const POSFiscalRecord positive =
          awaitTask(fiscal().records().verifyOriginal(s, replacementKey));
      const Json f3 = readFiscalJson(positive.snapshotJson);
      const Json request = replacementRefundPairRequest(source.core, f3);
      const FiscalCashRefundCorrectionReplacementPlan plan =
          awaitTask(world().core->planCashRefundCorrectionReplacement(
              FiscalCashRefundCorrectionReplacementSnapshot(s.environment(), request)));
      pair["source_fingerprint"] = fiscalUtf8(plan.sourceFingerprint());
      const Json stored = plan.refund().values();
      Json facts = refundFacts(source, refund, stored, pair);
      std::function<QCoro::Task<QString>(PosTransaction&, LocalBusinessAuthority&)> tipOnly =
          refundBody(source, refund, facts);
      awaitTask(fiscal().businessTransaction().withBusinessTransaction(
          s, QSet<QString>{QStringLiteral("payment.refund")}, tipOnly));
      return refunded(paymentNo, refund, stored);
    }
    auto frame = std::make_shared<LocalBusinessRepository>(business());
    auto stored = std::make_shared<Json>();
    LocalFiscalCashRefundPairs::FiscalCashRefundPairWrite write =
        [this, source, refund, pair, stored](
            PosTransaction& transaction, LocalBusinessAuthority& authority,
            const LocalFiscalCashRefundPairPrepared& prepared) -> QCoro::Task<QString> {
      Json facts = pair;
      facts["source_fingerprint"] = fiscalUtf8(prepared.plan().sourceFingerprint());
      *stored = prepared.plan().refund().values();
      Json all = refundFacts(source, refund, *stored, facts);
      const LocalFiscalBusinessTransaction::FiscalCommitBody body = refundBody(source, refund, all);
      auto writing = body(transaction, authority);
      QString written = co_await writing;
      co_return written;
    };
    LocalFiscalCashRefundPairs::FiscalCashRefundPairReplacementRead read =
        [frame, s, replacementKey](PosTransaction& transaction, LocalBusinessAuthority&) {
          return frame->invoiceReplacement().readInvoiceReplacementFiscalPrintSource(
              s, replacementKey, &transaction);
        };
    awaitTask(fiscal().cashRefundPairs().commitCashRefundCorrectionReplacement(
        s, refundCorrection(source, refund, planned.values()), write,
        QString::fromStdString(refund.negativeKey), source.paid.fiscalOperationKey, replacementKey,
        source.core, read));
    return refunded(paymentNo, refund, *stored);
  }

  // ---- Captures and answers, as a sender keeps them (none is sent on this build) ----

  void capture(const QString& operationKey, const QString& networkRequestJson) {
    world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = ? "
                               "WHERE scope_key = ? AND operation_key = ?"),
                {networkRequestJson, scope().scopeKey(), operationKey});
  }
  void storeReceipt(const QString& operationKey, const QString& finalReceiptJson,
                    const QString& status) {
    world().sql(QStringLiteral("UPDATE pos_business_operations SET final_receipt_json = ?, "
                               "status = ? WHERE scope_key = ? AND operation_key = ?"),
                {finalReceiptJson, status, scope().scopeKey(), operationKey});
  }

  // ---- Reading back ----

  // The rows of a table by the tail of its SELECT.
  template <class Row>
  std::vector<Row> rowsOf(const QString& where, std::vector<PosSqlValue> args = {}) {
    auto work = [&](PosSqlConnection& c) { return c.selectRows<Row>(where, args); };
    return awaitTask(posOnQueueWorker(*world().database, work));
  }

  POSBusinessOperation row(const QString& key) { return orders.row(key); }
  // The cashier hands a refund's cash over: its delivery row started and confirmed a second and
  // two seconds after the refund.
  void confirmCashDelivery(const QString& refundKey) {
    OriginalCashDeliveryJournal journal(world().database, [] { return true; });
    const OriginalCashDeliverySource source =
        OriginalCashDeliveryRecovery::cashDeliverySource(scope(), row(refundKey));
    const qint64 at = row(refundKey).occurredAtMillis;
    awaitTask(journal.start(source, "S001", "pos-cash-delivery-attempt1", 1, at + 1000));
    awaitTask(journal.confirm(source, "S001", "pos-cash-delivery-attempt1", 2, at + 2000));
  }
  qint64 billVersion(const QString& billNo) {
    return rowsOf<POSBusinessBill>(QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
                                   {scope().scopeKey(), billNo})
        .front()
        .version;
  }
  // Replaces the first occurrence of `from` in the stored body of the row.
  void rewritePayload(const QString& operationKey, const QString& from, const QString& to) {
    QString text = orders.row(operationKey).payloadJson;
    const qsizetype at = text.indexOf(from);
    EXPECT_GE(at, 0) << from.toStdString();
    if (at < 0) return;
    text.replace(at, from.size(), to);
    world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                               "scope_key = ? AND operation_key = ?"),
                {text, scope().scopeKey(), operationKey});
  }
  // Every row of every table and the connection's change count: equal texts before and after a
  // call mean it wrote nothing.
  QString contents() {
    const auto changes = world().select(QStringLiteral("SELECT total_changes()"));
    return world().rows() + QString::number(std::get<qint64>(changes.front().at(0)));
  }

  OrderMutationWorld orders;

 private:
  // The refunds of each advance as the core counts them, by payment number.
  std::map<std::string, Json> advanceRefunds_;

  // The refunds of each payment as the core counts them, by payment number.
  std::map<std::string, Json> cashRefunds_;

  // The columns of a refund row as the refund act writes them.
  struct JournalRefundRow {
    QString scopeKey;
    QString refundNo;
    QString operationKey;
    POSBusinessPayment paid;
    QString paymentOperationKey;
    PosSqlValue correction;  // the correction's fiscal key, or null
    QString shiftNo;
    QString staffNo;
    qint64 mealMinor = 0;
    qint64 tipMinor = 0;
    QString reason;
    QString planJson;
    QString requestFingerprint;
    qint64 occurredAtMillis = 0;
  };
  // The refund row, its drawer movement of -amount and the bill's refunded meal and version
  // raised.
  static void insertRefundRows(PosSqlConnection& c, const JournalRefundRow& r) {
    const qint64 amount = r.mealMinor + r.tipMinor;
    c.execute(QStringLiteral("INSERT INTO pos_business_refunds (scope_key, refund_no, "
                             "operation_key, payment_no, payment_operation_key, "
                             "original_fiscal_operation_key, fiscal_operation_key, order_no, "
                             "bill_no, original_shift_no, shift_no, staff_no, currency, "
                             "amount_minor, meal_amount_minor, tip_amount_minor, reason, "
                             "plan_json, request_fingerprint, occurred_at_millis) VALUES (?, "
                             "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'EUR', ?, ?, ?, ?, ?, ?, ?)"),
              {r.scopeKey, r.refundNo, r.operationKey, r.paid.paymentNo, r.paymentOperationKey,
               r.paid.fiscalOperationKey, r.correction, r.paid.orderNo, r.paid.billNo,
               r.paid.shiftNo, r.shiftNo, r.staffNo, amount, r.mealMinor, r.tipMinor, r.reason,
               r.planJson, r.requestFingerprint, r.occurredAtMillis});
    c.execute(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                             "shift_no, payment_no, staff_no, currency, amount_minor, "
                             "occurred_at_millis, event_type, refund_no) VALUES (?, ?, ?, ?, "
                             "?, 'EUR', ?, ?, 'refund.cash', ?)"),
              {r.scopeKey, r.refundNo, r.shiftNo, r.paid.paymentNo, r.staffNo, -amount,
               r.occurredAtMillis, r.refundNo});
    c.execute(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = refunded_minor + ?, "
                             "version = version + 1 WHERE scope_key = ? AND bill_no = ?"),
              {r.mealMinor, r.scopeKey, r.paid.billNo});
  }

  // The refund act's commit body: the refund rows of `row` (under the authority's employee and
  // instant), then the "refund.cash" operation with `facts`; its result the refund number.
  static LocalFiscalBusinessTransaction::FiscalCommitBody refundCommitBody(
      LocalBusinessRepository& frame, const LocalFiscalScope& s, const JournalRefundRow& row,
      const Json& facts) {
    return [&frame, s, row, facts](PosTransaction& transaction,
                                   LocalBusinessAuthority& authority) -> QCoro::Task<QString> {
      JournalRefundRow written = row;
      written.staffNo = authority.grant.staffNo();
      written.occurredAtMillis = LocalBusinessFrame::occurrenceMillis(authority.occurredAt);
      auto rows = transaction.run([written](PosSqlConnection& c) { insertRefundRows(c, written); });
      co_await rows;
      auto appending = LocalBusinessJournalAccess::append(
          frame, transaction, authority, s, written.operationKey, QStringLiteral("refund.cash"),
          written.requestFingerprint, facts);
      co_await appending;
      co_return written.refundNo;
    };
  }

  // What a refund of the payment starts from.
  struct RefundSource {
    POSBusinessPayment paid;
    POSBusinessOperation cash;
    Json snapshot;  // the invoice's
    Json core;      // the refund the core plans
    qint64 meal = 0;
    qint64 billVersion = 0;  // the bill's before the refund, which the request names
  };
  RefundSource refundSource(const std::string& paymentNo, const JournalRefund& refund) {
    RefundSource source;
    const QString scopeKey = scope().scopeKey();
    const QString payment = QString::fromStdString(paymentNo);
    source.paid = rowsOf<POSBusinessPayment>(
                      QStringLiteral("WHERE scope_key = ? AND payment_no = ?"), {scopeKey, payment})
                      .front();
    source.cash = rowsOf<POSBusinessOperation>(
                      QStringLiteral("WHERE scope_key = ? AND operation_type = 'payment.cash' AND "
                                     "json_extract(payload_json, '$.facts.payment_no') = ?"),
                      {scopeKey, payment})
                      .front();
    source.billVersion = billVersion(source.paid.billNo);
    source.snapshot = readFiscalJson(
        awaitTask(fiscal().records().verifyOriginal(scope(), source.paid.fiscalOperationKey))
            .snapshotJson);
    for (const Json& selection : refund.selections) {
      source.meal += selection.at("amount_minor").get<qint64>();
    }
    Json& previous = cashRefunds_[paymentNo];
    if (previous.is_null()) previous = Json::array();
    source.core = Json{{"version", 1},
                       {"currency", "EUR"},
                       {"payment",
                        {{"payment_no", paymentNo},
                         {"currency", "EUR"},
                         {"amount_minor", source.paid.amountMinor + source.paid.tipMinor},
                         {"tip_amount_minor", source.paid.tipMinor}}},
                       {"original_document", source.snapshot.at("document")},
                       {"original_invoice", source.snapshot.at("invoice_snapshot")},
                       {"original_tax_summaries", source.snapshot.at("tax_summaries")},
                       {"previous", previous},
                       {"selections", refund.selections},
                       {"meal_amount_minor", source.meal},
                       {"tip_amount_minor", refund.tipMinor}};
    return source;
  }
  Json refundRequest(const RefundSource& source, const JournalRefund& refund,
                     const std::optional<Json>& pair) const {
    Json request{{"refund_no", refund.refundNo},
                 {"payment_no", fiscalUtf8(source.paid.paymentNo)},
                 {"shift_no", refund.shiftNo},
                 {"expected_version", source.billVersion},
                 {"meal_amount_minor", source.meal},
                 {"tip_amount_minor", refund.tipMinor},
                 {"fiscal_operation_key",
                  source.meal > 0 || refund.keyForTip ? Json(refund.correctionKey) : Json()},
                 {"currency", "EUR"},
                 {"source", "local_cash"},
                 {"reason", refund.reason},
                 {"selections", refund.selections}};
    if (pair) {
      request["refund_pair"] =
          Json{{"version", 2},
               {"replacement_fiscal_operation_key", pair->at("replacement_fiscal_operation_key")},
               {"negative_replacement_fiscal_operation_key",
                pair->at("negative_replacement_fiscal_operation_key")}};
    }
    return request;
  }
  Json refundFacts(const RefundSource& source, const JournalRefund& refund, const Json& plan,
                   const std::optional<Json>& pair) const {
    Json facts = refundRequest(source, refund, pair);
    facts.erase("refund_pair");
    facts["amount_minor"] = source.meal + refund.tipMinor;
    facts["payment_operation_key"] = fiscalUtf8(source.cash.operationKey);
    facts["original_fiscal_operation_key"] = fiscalUtf8(source.paid.fiscalOperationKey);
    facts["order_no"] = fiscalUtf8(source.paid.orderNo);
    facts["bill_no"] = fiscalUtf8(source.paid.billNo);
    facts["original_shift_no"] = fiscalUtf8(source.paid.shiftNo);
    facts["plan"] = plan;
    if (pair) facts["refund_pair"] = *pair;
    if (refund.facts) refund.facts(facts);
    return facts;
  }
  // The refund row, its drawer movement, the bill raised and its operation, on the transaction's
  // handle.
  LocalFiscalBusinessTransaction::FiscalCommitBody refundBody(const RefundSource& source,
                                                              const JournalRefund& refund,
                                                              const Json& facts) {
    const LocalFiscalScope s = scope();
    const Json request =
        refundRequest(source, refund,
                      facts.contains("refund_pair") ? std::optional<Json>(facts.at("refund_pair"))
                                                    : std::nullopt);
    const QString fingerprint =
        LocalBusinessFrame::fingerprint(s, QStringLiteral("refund.cash"), request);
    auto frame = std::make_shared<LocalBusinessRepository>(business());
    return [frame, s, source, refund, facts, fingerprint](
               PosTransaction& transaction,
               LocalBusinessAuthority& authority) -> QCoro::Task<QString> {
      const qint64 at = LocalBusinessFrame::occurrenceMillis(authority.occurredAt);
      const QString staffNo = authority.grant.staffNo();
      const QString refundNo = QString::fromStdString(refund.refundNo);
      const QString key = QString::fromStdString(refund.key);
      const JournalRefundRow written{
          .scopeKey = s.scopeKey(),
          .refundNo = refundNo,
          .operationKey = key,
          .paid = source.paid,
          .paymentOperationKey = source.cash.operationKey,
          .correction = source.meal > 0 ? PosSqlValue(QString::fromStdString(refund.correctionKey))
                                        : PosSqlValue(std::monostate()),
          .shiftNo = QString::fromStdString(refund.shiftNo),
          .staffNo = staffNo,
          .mealMinor = source.meal,
          .tipMinor = refund.tipMinor,
          .reason = QString::fromStdString(refund.reason),
          .planJson = fiscalCanonicalJson(facts.value("plan", Json()), 98304),
          .requestFingerprint = fingerprint,
          .occurredAtMillis = at};
      auto rows = transaction.run([written](PosSqlConnection& c) { insertRefundRows(c, written); });
      co_await rows;
      auto appending =
          LocalBusinessJournalAccess::append(*frame, transaction, authority, s, key,
                                             QStringLiteral("refund.cash"), fingerprint, facts);
      co_await appending;
      co_return refundNo;
    };
  }
  // The correction of the invoice for the refund's meal part.
  LocalFiscalCommand refundCorrection(const RefundSource& source, const JournalRefund& refund,
                                      const Json& plan) const {
    const Json& original = source.snapshot.at("document");
    const bool receipt = original.at("document_type") == "receipt";
    Json note{{"document_type", "credit_note"},
              {"provider_invoice_type_snapshot", receipt ? "R5" : "R1"},
              {"currency", "EUR"},
              {"subtotal_minor", -plan.at("taxable_amount_minor").get<qint64>()},
              {"tax_minor", -plan.at("tax_minor").get<qint64>()},
              {"total_minor", -source.meal},
              {"original_document_type", original.at("document_type")},
              {"original_document_number_text", original.at("document_number_text")},
              {"original_issued_date_snapshot", original.at("issued_date_snapshot")},
              {"original_issued_at", original.at("issued_at")},
              {"rectification_reason_code", "refund_or_price_change"},
              {"rectification_method_snapshot", "differences"}};
    for (const char* basis : {"recipient_name", "recipient_identifier_type", "recipient_identifier",
                              "recipient_identifier_country", "recipient_address_snapshot",
                              "operation_at_snapshot", "operation_date_snapshot",
                              "operation_timezone_snapshot", "operation_date_rule_version"}) {
      if (original.contains(basis)) note[basis] = original.at(basis);
    }
    return LocalFiscalCommand(note, Json{{"version", 1}, {"lines", plan.at("lines")}},
                              QString::fromStdString(refund.correctionKey),
                              QString::fromStdString(refund.refundNo), plan.at("tax_summaries"));
  }
  // The stored refund, counted into the payment's history.
  POSBusinessRefund refunded(const std::string& paymentNo, const JournalRefund& refund,
                             const Json& plan) {
    cashRefunds_[paymentNo].push_back(Json{{"refund_no", refund.refundNo},
                                           {"amount_minor", plan.at("amount_minor")},
                                           {"meal_amount_minor", plan.at("meal_amount_minor")},
                                           {"tip_amount_minor", plan.at("tip_amount_minor")},
                                           {"lines", plan.at("allocations")}});
    orders.adopt(row(QString::fromStdString(refund.key)));
    return rowsOf<POSBusinessRefund>(QStringLiteral("WHERE scope_key = ? AND refund_no = ?"),
                                     {scope().scopeKey(), QString::fromStdString(refund.refundNo)})
        .front();
  }

  // The catalogue draft of the selection, as the double plans it; while the bulk writer runs,
  // each distinct selection once.
  std::string orderDraftText(const Json& chosen) {
    const auto plan = [&] {
      return fiscalCanonicalJsonUtf8(
          fiscalDoubleOrderDraft(QString::fromStdString(orders.catalogue), chosen), 262144);
    };
    if (!orders.deferred) return plan();
    const std::string selection = chosen.dump();
    auto found = drafts_.find(selection);
    if (found == drafts_.end()) found = drafts_.emplace(selection, plan()).first;
    return found->second;
  }
  std::map<std::string, std::string> drafts_;
  // The signed catalogue authority an order chain names; while the bulk writer runs, read once.
  Json authorityMaterial() {
    if (!orders.deferred) return orders.material();
    if (!material_) material_ = orders.material();
    return *material_;
  }
  std::optional<Json> material_;

  void writeOrderRow(const MutationOrder& order, const JournalOrderShape& shape,
                     const QString& draftJson, qint64 total, qint64 tax,
                     const QString& ruleReference) {
    orders.write(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                                "order_type, rule_snapshot_reference, fiscal_draft_json, "
                                "currency, total_minor, tax_minor, created_at_millis) VALUES (?, "
                                "?, ?, ?, ?, ?, 'EUR', ?, ?, ?)"),
                 {scope().scopeKey(), QString::fromStdString(order.orderNo), shape.staffNo,
                  QString::fromStdString(shape.orderType), ruleReference, draftJson, total, tax,
                  order.create.occurredAtMillis});
  }
};

// What a start leaves a connection: another connection's commit, after which nothing kept with
// it is trusted.
inline void anotherConnectionCommit(BusinessJournalFixture& f) {
  const QString path =
      awaitTask(f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
  PosSqlConnection other(path);
  other.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS start_marks (n INTEGER)"));
  other.execute(QStringLiteral("INSERT INTO start_marks VALUES (1)"));
}

}  // namespace pos::test
