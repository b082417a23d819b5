// A local F3 replacement ready to be handed to the service, over a real file with the fiscal core
// double: the sale P-1 replaced under "replace-P-1", its F3 issued, and (unless asked otherwise)
// the sale accepted by the service under its binding and the F3 stored.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

inline const QString kF3SyncCommand = QStringLiteral("replace-P-1");
inline const QString kF3SyncF3 = QStringLiteral("01JAQZ0000000000000000F301");
inline const std::string kF3SyncUploadNo = "01J000000000000000000AP2D0";
inline const QString kF3SyncPending = QStringLiteral("pending: original F3");

// The outcome of a call, the replacement's pending signal included.
inline QString f3SyncOutcome(const TestFunction<void()>& call) {
  try {
    return repositoryOutcome(call);
  } catch (const POSOriginalDependencyPending& pending) {
    return pending.kind() == POSOriginalDependencyPending::Kind::OriginalInvoiceReplacementPending
               ? kF3SyncPending
               : QStringLiteral("another pending kind");
  }
}

struct F3SyncWorld {
  BusinessJournalFixture f;

  // An issued replacement of the sale P-1; with `accepted` the service has accepted the sale
  // under the order binding (the settlement bill's with `settlementBill`) and stored the F3.
  explicit F3SyncWorld(bool accepted = true, bool settlementBill = false,
                       const std::optional<LocalFiscalScope>& scope = std::nullopt,
                       std::optional<Json> binding = std::nullopt)
      : f(replacementSaleGrant, scope) {
    makeReplacementSale(f);
    LocalBusinessRepository frame = f.business();
    step();
    awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(
        f.scope(), kReplacementSaleCash, kF3SyncCommand, replacementSaleRecipient(), kF3SyncF3));
    step();
    awaitTask(frame.invoiceReplacement().issueInvoiceReplacement(f.scope(), kF3SyncCommand));
    if (accepted) {
      f.acceptSale(binding.value_or(BusinessJournalFixture::saleBinding(settlementBill)));
      f.storeOriginal(kF3SyncF3, kF3SyncUploadNo);
    }
  }
  void step() { f.world().core->clock().advance(1000); }
  POSBusinessOperation act() { return f.row(kF3SyncCommand); }
  POSFiscalRecord record(const QString& key) {
    return f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {key}).front();
  }
  POSLocalQueueItem queueRow() {
    return f
        .rowsOf<POSLocalQueueItem>(
            QStringLiteral("WHERE dedupe_key = ?"),
            {QStringLiteral("sync_action:original_fiscal_replacement:") + kF3SyncCommand})
        .front();
  }
  OriginalInvoiceReplacementSyncCommand build(qint64 restaurantId = 11, qint64 terminalId = 22,
                                              const QString& version = QStringLiteral("1.0.0")) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.invoiceReplacementSynchronization().replacementSyncCommand(
        f.scope(), act(), restaurantId, terminalId, version));
  }
  // The builder's own text stored as a sender stores it.
  OriginalInvoiceReplacementSyncCommand capture() {
    const OriginalInvoiceReplacementSyncCommand command = build();
    f.capture(kF3SyncCommand, command.captureJson());
    return command;
  }
  std::optional<OriginalInvoiceReplacementSyncCommand> read() {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.invoiceReplacementSynchronization().readOriginalInvoiceReplacementSync(
        f.scope(), kF3SyncCommand));
  }
  std::optional<OfflineOriginalFiscalReplacementReceipt> receipt(
      const OriginalInvoiceReplacementSyncCommand& command) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(
        frame.invoiceReplacementSynchronization().readOriginalInvoiceReplacementReceipt(f.scope(),
                                                                                        command));
  }
  void accept(
      const OriginalInvoiceReplacementSyncCommand& command, const Json& answer,
      std::function<bool()> isCurrent = [] { return true; }) {
    LocalBusinessRepository frame = f.business();
    awaitTask(frame.invoiceReplacementSynchronization().acceptOriginalInvoiceReplacementSync(
        f.scope(), command, OfflineOriginalFiscalReplacementReceipt::fromResponse(answer),
        std::move(isCurrent)));
  }
  // The service's acceptance of the command, as the receipt's contract spells it.
  Json answerFor(const OriginalInvoiceReplacementSyncCommand& command) {
    return replacementSaleAnswer(f, command, kF3SyncCommand, kF3SyncUploadNo);
  }
  // The outcome of `call`, which must write nothing.
  QString refused(const TestFunction<void()>& call) {
    const QString before = f.contents();
    const QString outcome = f3SyncOutcome(call);
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
};

// ---- A service double over TLS as the coordinators' service ----

// A route's answer rewritten to 200 with `answer`.
inline PosDoubleAnswerScript replacementSyncAnswer(const Json& answer) {
  PosDoubleAnswerScript scripted;
  scripted.status = 200;
  scripted.body = QByteArray::fromStdString(answer.dump());
  return scripted;
}

// The original scope at the double's origin.
inline LocalFiscalScope replacementSyncScope(const QString& baseUrl) {
  Json scope = originalScope().toJson();
  scope["server_origin"] = baseUrl.toStdString();
  return LocalFiscalScope::fromJson(scope);
}

// A coordinator's parts for the double's pairing, its client trusting only `authority`.
inline InvoiceReplacementSyncParts replacementSyncParts(const QString& baseUrl,
                                                        const QSslCertificate& authority,
                                                        const LocalFiscalScope& scope,
                                                        LocalBusinessRepository repository,
                                                        std::function<bool()> isCurrent) {
  return InvoiceReplacementSyncParts{pairedTlsClient(baseUrl, authority),
                                     scope,
                                     std::move(repository),
                                     PosServiceDouble::kRestaurantId,
                                     PosServiceDouble::kTerminalId,
                                     QStringLiteral("1.0.0"),
                                     std::move(isCurrent)};
}

// The replacement of a sale the service accepted for the double's own pairing.
inline std::unique_ptr<F3SyncWorld> f3SyncWorldFor(const QString& baseUrl) {
  Json binding = BusinessJournalFixture::saleBinding();
  binding["restaurant_id"] = PosServiceDouble::kRestaurantId;
  binding["terminal_id"] = PosServiceDouble::kTerminalId;
  return std::make_unique<F3SyncWorld>(true, false, replacementSyncScope(baseUrl), binding);
}

// The request captured for the double's pairing, its final receipt set at the double.
inline OriginalInvoiceReplacementSyncCommand f3CaptureFor(F3SyncWorld& w,
                                                          PosServiceDouble& service) {
  const OriginalInvoiceReplacementSyncCommand command =
      w.build(PosServiceDouble::kRestaurantId, PosServiceDouble::kTerminalId);
  w.f.capture(kF3SyncCommand, command.captureJson());
  service.setReplacementReceipt(QStringLiteral("local"), kF3SyncF3,
                                QByteArray::fromStdString(w.answerFor(command).dump()));
  return command;
}

}  // namespace pos::test
