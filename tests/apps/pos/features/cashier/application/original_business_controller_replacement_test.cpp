// The invoice replacement dialogs through the controller: the cash sale O-1 (payment P-1, F2
// SA01) of the terminal's own acts on a real file with the fiscal core double, replaced by a
// full invoice whose command is saved once and issued only from that command, and whose upload
// is resumed at the service double only from the bytes captured for it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "tests/apps/pos/features/cashier/application/replacement_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/fiscal/fiscal_core_late_answers.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::controller_replacement_test {
namespace {

const QString kStrangerF3 = QStringLiteral("01JAQZ0000000000000000F301");

QString stateError(const char* text) {
  return QStringLiteral("PosStateError: ") + QString::fromUtf8(text);
}

TEST(OriginalBusinessControllerReplacement, TheTwoContextsHoldOnlyForTheShownCashSale) {
  ReplacementWorld w;
  const OriginalBusinessOrderView shown = w.shown();
  ASSERT_TRUE(shown.fields().payment.has_value());
  ASSERT_TRUE(shown.fields().cashOperationKey.has_value());
  struct Case {
    const char* name;
    std::function<void(OriginalBusinessOrderViewFields&)> edit;
    qint64 generationOffset;
    const char* revoked;
    bool replacement;
    bool issuance;
  };
  const Case cases[] = {
      {"the shown sale", [](auto&) {}, 0, nullptr, true, true},
      {"no cash payment", [](auto& f) { f.payment.reset(); }, 0, nullptr, false, false},
      {"another revision", [](auto& f) { f.revision = f.revision.value_or(0) + 1; }, 0, nullptr,
       false, false},
      {"an older generation", [](auto&) {}, -1, nullptr, false, false},
      {"no upload permission", [](auto&) {}, 0, "offline_sync.upload", false, false},
      {"no order read", [](auto&) {}, 0, "order.read", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.revoked) w.revoke(QString::fromLatin1(c.revoked));
    const OriginalBusinessOrderView view = changedView(shown, c.edit);
    const qint64 generation = w.generation() + c.generationOffset;
    EXPECT_EQ(w.controller->isInvoiceReplacementContextCurrent(view, generation), c.replacement);
    EXPECT_EQ(w.controller->isInvoiceReplacementIssuanceContextCurrent(view, generation),
              c.issuance);
    EXPECT_EQ(w.controller->canPrepareInvoiceReplacement(view, generation), c.issuance);
    if (c.revoked) w.grant(QString::fromLatin1(c.revoked));
  }
  // Out of context the read fails before the runtime reads anything.
  EXPECT_EQ(w.outcome([&] {
    awaitTask(w.controller->readInvoiceReplacementIssuance(shown, w.generation() - 1));
  }),
            stateError("Original replacement context changed"));

  // An installation that does not allow replacements: the dialog may read but not prepare.
  w.open({.catalogContext = false, .client = true});
  EXPECT_TRUE(w.controller->isInvoiceReplacementIssuanceContextCurrent(w.shown(), w.generation()));
  EXPECT_FALSE(w.controller->canPrepareInvoiceReplacement(w.shown(), w.generation()));

  // While a hand-over to the service is shown, neither context holds.
  beginCloudHandover(w.journal.f, w.journal.f.world().installationRow());
  w.open({.catalogContext = false, .client = true, .shape = replacementRuntimeShape()});
  ASSERT_EQ(w.state().handoverStatus, QStringLiteral("pending"));
  EXPECT_FALSE(w.controller->isInvoiceReplacementContextCurrent(w.shown(), w.generation()));
  EXPECT_FALSE(w.controller->isInvoiceReplacementIssuanceContextCurrent(w.shown(), w.generation()));
}

// The command is saved once under a new key, the F3 issued only from it, and each refusal is
// the dialog's text with nothing written and the busy flag down again.
TEST(OriginalBusinessControllerReplacement, PreparesOnceAndIssuesOnlyFromTheSavedCommand) {
  ReplacementWorld w;
  const OriginalInvoiceReplacementIssuance first = w.read();
  EXPECT_FALSE(first.commandKey().has_value());
  EXPECT_EQ(first.originalFiscalOperationKey(), kReplacementSaleF2);
  EXPECT_EQ(w.outcome([&] { w.issue(first); }),
            stateError("Confirmed saved replacement intent required"));

  const OriginalInvoiceReplacementIssuance saved = w.prepare(first);
  ASSERT_TRUE(saved.commandKey().has_value());
  EXPECT_TRUE(saved.commandKey()->startsWith(QStringLiteral("pos-original-invoice-replacement-")));
  EXPECT_EQ(saved.replacementFiscalOperationKey(), originalDocumentReference(*saved.commandKey()));
  EXPECT_TRUE(saved.prepared());
  EXPECT_EQ(saved.commandStaffNumber(), QString::fromLatin1(kJournalStaff));
  ASSERT_TRUE(saved.recipient().has_value());
  EXPECT_EQ(nlohmann::json::parse(saved.recipient()->dump()),
            nlohmann::json::parse(replacementGuestObject().dump()));
  EXPECT_EQ(w.commandState(*saved.commandKey()), QStringLiteral("prepared"));
  EXPECT_EQ(w.records(*saved.replacementFiscalOperationKey()), 0);
  EXPECT_FALSE(w.state().busy);

  // The shown issuance already names a command, or one was saved since it was read.
  EXPECT_EQ(w.outcome([&] { w.prepare(saved); }),
            stateError("Confirmed first original replacement required"));
  w.busyShown.clear();
  EXPECT_EQ(w.outcome([&] { w.prepare(first); }),
            stateError("Original replacement source or intent changed"));
  EXPECT_EQ(w.busyShown, (std::vector<bool>{true, false}));
  EXPECT_EQ(w.commands(), 1);
  // A shown issuance of another payment is not this view's.
  EXPECT_EQ(w.outcome([&] {
    OriginalInvoiceReplacementIssuance::Fields other{saved.orderNumber(),
                                                     saved.billNumber(),
                                                     saved.cashOperationKey(),
                                                     saved.originalFiscalOperationKey(),
                                                     saved.originalInvoiceNumber(),
                                                     saved.currency(),
                                                     saved.amount() + 1,
                                                     saved.commandKey(),
                                                     saved.commandFingerprint(),
                                                     saved.commandStaffNumber(),
                                                     saved.replacementFiscalOperationKey(),
                                                     saved.replacementInvoiceNumber()};
    w.issue(OriginalInvoiceReplacementIssuance(other, saved.recipient()));
  }),
            stateError("Original replacement order or source changed"));

  const OriginalInvoiceReplacementIssuance issued = w.issue(saved);
  EXPECT_EQ(issued.commandKey(), saved.commandKey());
  ASSERT_TRUE(issued.replacementInvoiceNumber().has_value());
  EXPECT_FALSE(issued.prepared());
  EXPECT_EQ(w.records(*saved.replacementFiscalOperationKey()), 1);
  EXPECT_EQ(w.commandState(*saved.commandKey()), QStringLiteral("issued"));
  EXPECT_FALSE(w.state().busy);
  // The dialog still shows the prepared one: it is confirmed as issued, nothing issued twice.
  const OriginalInvoiceReplacementIssuance again = w.issue(saved);
  EXPECT_EQ(again.replacementInvoiceNumber(), issued.replacementInvoiceNumber());
  EXPECT_EQ(w.records(*saved.replacementFiscalOperationKey()), 1);
  EXPECT_EQ(w.read().replacementInvoiceNumber(), issued.replacementInvoiceNumber());
}

// Two employees at one terminal. The colleague's workspace lists only their own orders, so their
// dialogs never reach the employee's sale; a command they saved for it through their runtime is
// the employee's history: never issued by the employee's dialog, and once the colleague issued
// it, a dialog still showing it prepared is shown their F3.
TEST(OriginalBusinessControllerReplacement, AColleaguesSavedCommandIsIssuedOnlyByTheColleague) {
  ReplacementWorld w;
  const OriginalInvoiceReplacementIssuance open = w.read();
  const OriginalBusinessOrderView sale = w.shown();

  ReplacementColleague colleague(w, QStringLiteral("S002"));
  OriginalBusinessController& theirs = *colleague.controller;
  ASSERT_TRUE(theirs.state().snapshot);
  EXPECT_FALSE(theirs.state().recoveryBlocked);
  EXPECT_TRUE(theirs.state().snapshot->views().isEmpty());
  EXPECT_FALSE(theirs.isInvoiceReplacementContextCurrent(sale, theirs.revision()));
  EXPECT_FALSE(theirs.canPrepareInvoiceReplacement(sale, theirs.revision()));
  EXPECT_EQ(w.outcome([&] {
    awaitTask(theirs.prepareInvoiceReplacementIssuance(sale, theirs.revision(), open,
                                                       replacementGuest()));
  }),
            stateError("Confirmed first original replacement required"));
  const QString commandKey = QStringLiteral("pos-original-invoice-replacement-colleague");
  const QString f3 = originalDocumentReference(commandKey);
  awaitTask(colleague.runtime()->prepareInvoiceReplacement(kReplacementSaleCash, commandKey,
                                                           replacementGuestObject(), f3));

  colleague.takeGrant(QString::fromLatin1(kJournalStaff));
  const OriginalInvoiceReplacementIssuance prepared = w.read();
  EXPECT_TRUE(prepared.prepared());
  EXPECT_EQ(prepared.commandKey(), commandKey);
  EXPECT_EQ(prepared.commandStaffNumber(), colleague.staff);
  w.busyShown.clear();
  EXPECT_EQ(w.outcome([&] { w.issue(prepared); }),
            stateError("Saved original replacement intent changed"));
  EXPECT_EQ(w.busyShown, (std::vector<bool>{true, false}));
  EXPECT_EQ(w.records(f3), 0);
  EXPECT_EQ(w.commandState(commandKey), QStringLiteral("prepared"));

  colleague.takeGrant(colleague.staff);
  const POSFiscalRecord issued =
      awaitTask(colleague.runtime()->issueInvoiceReplacement(commandKey));
  colleague.takeGrant(QString::fromLatin1(kJournalStaff));
  const OriginalInvoiceReplacementIssuance confirmed = w.issue(prepared);
  EXPECT_EQ(confirmed.replacementInvoiceNumber(), issued.invoiceNumber);
  EXPECT_EQ(confirmed.commandStaffNumber(), colleague.staff);
  EXPECT_EQ(w.records(f3), 1);
  EXPECT_EQ(w.commandState(commandKey), QStringLiteral("issued"));
  // Its upload is looked up as the order's history, not yet captured by any sender.
  const QList<OriginalInvoiceReplacementRecovery> recoveries =
      awaitTask(w.controller->readInvoiceReplacementRecoveries(w.shown(), w.generation()));
  ASSERT_EQ(recoveries.size(), 1);
  EXPECT_EQ(recoveries[0].operationKey(), commandKey);
  EXPECT_EQ(recoveries[0].status(), OriginalInvoiceReplacementRecoveryStatus::notCaptured);
}

// The F3 committed, and the controller went before its confirming read came back: the dialog
// hears that the result is unconfirmed, and a new workspace's read shows the F3, which the stale
// dialog's issue then confirms without a second one.
TEST(OriginalBusinessControllerReplacement, AnIssueWhoseControllerWentIsUnconfirmedButKept) {
  ReplacementWorld w;
  FiscalCoreDouble& core = *w.journal.f.world().core;
  const OriginalInvoiceReplacementIssuance saved = w.prepare(w.read());
  const QString f3 = *saved.replacementFiscalOperationKey();
  // The step's read and the issue prove the grant four times, all before the F3's record is
  // prepared; the fifth proof opens the confirming read, and is held there.
  const std::size_t before = core.calls().size();
  for (int i = 0; i < 4; ++i)
    core.script(FiscalCoreOp::verifyOfflineGrant, FiscalCoreScript::generated());
  core.script(FiscalCoreOp::verifyOfflineGrant, FiscalCoreScript::generated().held());
  auto issuing = w.controller->issuePreparedInvoiceReplacement(w.shown(), w.generation(), saved);
  ASSERT_TRUE(waitUntil([&] { return core.held(FiscalCoreOp::verifyOfflineGrant) == 1; }, 20000));
  ASSERT_TRUE(calledSince(core, before, FiscalCoreOp::prepareRecord));
  w.controller.reset();
  core.release(FiscalCoreOp::verifyOfflineGrant);
  EXPECT_EQ(w.outcome([&] { awaitTask(std::move(issuing)); }),
            stateError("Original replacement result is unconfirmed"));
  EXPECT_EQ(w.records(f3), 1);
  EXPECT_EQ(w.commandState(*saved.commandKey()), QStringLiteral("issued"));

  w.reopen();
  const OriginalInvoiceReplacementIssuance shown = w.read();
  ASSERT_TRUE(shown.replacementInvoiceNumber().has_value());
  EXPECT_EQ(w.issue(saved).replacementInvoiceNumber(), shown.replacementInvoiceNumber());
  EXPECT_EQ(w.records(f3), 1);
  EXPECT_FALSE(w.state().busy);
}

// A second dialog (another controller over the same file) saved the command in between.
TEST(OriginalBusinessControllerReplacement, ACommandSavedByAnotherDialogIsNotPreparedAgain) {
  ReplacementWorld w;
  const OriginalInvoiceReplacementIssuance shown = w.read();
  OriginalBusinessController::Options options;
  options.runtime = w.source.get();
  options.client = [] { return std::make_shared<const PosApiClient>(originalRuntimeClient()); };
  options.session = w.session.reader(std::make_shared<QStringList>(
      QStringList{QStringLiteral("order.read"), QStringLiteral("fiscal.update"),
                  QStringLiteral("bill.checkout"), QStringLiteral("offline_sync.upload")}));
  OriginalBusinessController other(std::move(options));
  ASSERT_TRUE(waitUntil([&] { return !other.state().loading; }, 120000));
  const OriginalBusinessOrderView view = other.state().snapshot->views().front();
  awaitTask(
      other.prepareInvoiceReplacementIssuance(view, other.revision(), shown, replacementGuest()));
  EXPECT_EQ(w.outcome([&] { w.prepare(shown); }),
            stateError("Original replacement source or intent changed"));
  EXPECT_FALSE(w.state().busy);
  EXPECT_EQ(w.commands(), 1);
  // The operator continues from what the next read shows.
  const OriginalInvoiceReplacementIssuance saved = w.read();
  EXPECT_TRUE(saved.prepared());
  EXPECT_TRUE(w.issue(saved).replacementInvoiceNumber().has_value());
}

// The core answers late while the preparation's and the issue's transactions are open: the
// runtime's binding, barrier and business authority read through them, so both steps end with
// their rows in the file.
TEST(OriginalBusinessControllerReplacement, ALateCoreStallsNeitherThePreparationNorTheIssue) {
  ReplacementWorld w;
  FiscalCoreDouble& core = *w.journal.f.world().core;
  const OriginalInvoiceReplacementIssuance first = w.read();
  const std::size_t before = core.calls().size();
  answerLate(core, {FiscalCoreOp::verifyOfflineGrant, FiscalCoreOp::verifyOriginalRecord,
                    FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource,
                    FiscalCoreOp::prepareRecord, FiscalCoreOp::captureIssueTime});
  const OriginalInvoiceReplacementIssuance saved =
      awaitBounded(w.controller->prepareInvoiceReplacementIssuance(w.shown(), w.generation(), first,
                                                                   replacementGuest()));
  ASSERT_TRUE(saved.commandKey().has_value());
  EXPECT_TRUE(calledSince(core, before, FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource));
  EXPECT_EQ(w.commandState(*saved.commandKey()), QStringLiteral("prepared"));

  const std::size_t preparedAt = core.calls().size();
  const OriginalInvoiceReplacementIssuance issued =
      awaitBounded(w.controller->issuePreparedInvoiceReplacement(w.shown(), w.generation(), saved));
  EXPECT_TRUE(issued.replacementInvoiceNumber().has_value());
  EXPECT_TRUE(calledSince(core, preparedAt, FiscalCoreOp::prepareRecord));
  EXPECT_EQ(w.commandState(*saved.commandKey()), QStringLiteral("issued"));
  EXPECT_EQ(w.records(*saved.replacementFiscalOperationKey()), 1);
  EXPECT_FALSE(w.state().busy);
}

TEST(OriginalBusinessControllerReplacement, ResumesOnlyAShownRecoveryWithCapturedBytes) {
  ReplacementWorld w;
  // Payments without replacements, and an order without payments: nothing to look up.
  EXPECT_TRUE(awaitTask(w.controller->readInvoiceReplacementRecoveries(w.shown(), w.generation()))
                  .isEmpty());
  const std::shared_ptr<OriginalBusinessRuntime> runtime = w.source->read();
  {
    // Without a payment there is no key to look the replacements up by: the table is not read.
    SqlStatementWatch watch(*w.journal.f.world().database);
    EXPECT_TRUE(
        awaitTask(runtime->readInvoiceReplacementRecoveries(
                      QStringLiteral("1.0.0"), originalRuntimeClient(), QStringLiteral("O-9")))
            .isEmpty());
    const std::vector<PlannedStatement> read =
        watch.plansOn(QStringLiteral("pos_fiscal_replacements"));
    EXPECT_TRUE(read.empty()) << read.front().sql.toStdString();
  }
  {
    // The watch does see the lookup of an order with a payment.
    SqlStatementWatch watch(*w.journal.f.world().database);
    EXPECT_TRUE(
        awaitTask(runtime->readInvoiceReplacementRecoveries(
                      QStringLiteral("1.0.0"), originalRuntimeClient(), QStringLiteral("O-1")))
            .isEmpty());
    EXPECT_FALSE(watch.plansOn(QStringLiteral("pos_fiscal_replacements")).empty());
  }

  using Status = OriginalInvoiceReplacementRecoveryStatus;
  const QString fingerprint(64, QLatin1Char('a'));
  struct Case {
    const char* name;
    Status status;
    std::optional<QString> capture;
  };
  const Case cases[] = {{"not captured", Status::notCaptured, std::nullopt},
                        {"accepted", Status::accepted, fingerprint},
                        {"no capture fingerprint", Status::notRecorded, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OriginalInvoiceReplacementRecovery shown(QStringLiteral("pos-original-invoice-x"),
                                                   kStrangerF3, QStringLiteral("F3-1"), c.status,
                                                   c.capture, std::nullopt);
    EXPECT_EQ(w.outcome([&] {
      awaitTask(w.controller->resumeInvoiceReplacement(w.shown(), w.generation(), shown));
    }),
              stateError("Confirmed original invoice recovery required"));
  }
  // A shown recovery the order does not hold.
  const OriginalInvoiceReplacementRecovery stranger(QStringLiteral("pos-original-invoice-x"),
                                                    kStrangerF3, QStringLiteral("F3-1"),
                                                    Status::notRecorded, fingerprint, std::nullopt);
  EXPECT_EQ(w.outcome([&] {
    awaitTask(w.controller->resumeInvoiceReplacement(w.shown(), w.generation(), stranger));
  }),
            stateError("Displayed original recovery changed"));
  EXPECT_FALSE(w.state().busy);

  // The session's client changes while the recoveries are read.
  auto reading = w.controller->readInvoiceReplacementRecoveries(w.shown(), w.generation());
  w.useClient(std::make_shared<const PosApiClient>(originalRuntimeClient()));
  EXPECT_EQ(w.outcome([&] { awaitTask(std::move(reading)); }),
            stateError("Original invoice recovery context changed"));
}

// ---- The road at the service double ----

// Prepared and issued through the controller, the request captured as a sender stores it, the
// upload found unrecorded and resumed from exactly those bytes until the service accepts it.
TEST(OriginalBusinessControllerReplacement, TheRoadEndsWithOneAcceptedReplacementAtTheDouble) {
  PosServiceDouble service;
  ASSERT_NE(service.listenTls(0), 0);
  ReplacementWorld w(service);
  BusinessJournalFixture& f = w.journal.f;
  const OriginalInvoiceReplacementIssuance issued = w.issue(w.prepare(w.read()));
  storeIssuedReplacement(w, issued);
  const QString commandKey = *issued.commandKey();
  const QString f3 = *issued.replacementFiscalOperationKey();
  // Issued but not captured: looked up, nothing resumable.
  const QList<OriginalInvoiceReplacementRecovery> before =
      awaitTask(w.controller->readInvoiceReplacementRecoveries(w.shown(), w.generation()));
  ASSERT_EQ(before.size(), 1);
  EXPECT_EQ(before[0].status(), OriginalInvoiceReplacementRecoveryStatus::notCaptured);
  EXPECT_EQ(before[0].fiscalOperationKey(), f3);

  const OriginalInvoiceReplacementSyncCommand command =
      captureReplacementUpload(w, service, issued);

  const QList<OriginalInvoiceReplacementRecovery> captured =
      awaitTask(w.controller->readInvoiceReplacementRecoveries(w.shown(), w.generation()));
  ASSERT_EQ(captured.size(), 1);
  EXPECT_EQ(captured[0].status(), OriginalInvoiceReplacementRecoveryStatus::notRecorded);
  EXPECT_EQ(captured[0].operationKey(), commandKey);
  EXPECT_EQ(captured[0].captureFingerprint(), replacementCaptureFingerprint(command));
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/v2/pos/offline-sync-batches")).isEmpty());

  awaitTask(w.controller->resumeInvoiceReplacement(w.shown(), w.generation(), captured[0]));
  EXPECT_FALSE(w.state().busy);
  const QList<PosDoubleRequest> batches =
      service.requestsTo(QStringLiteral("/v2/pos/offline-sync-batches"));
  ASSERT_EQ(batches.size(), 1);
  EXPECT_EQ(QString::fromUtf8(batches[0].header("Idempotency-Key")), command.batchKey());
  EXPECT_EQ(Json::parse(batches[0].body.toStdString()), command.batchBody());
  const QList<OriginalInvoiceReplacementRecovery> after =
      awaitTask(w.controller->readInvoiceReplacementRecoveries(w.shown(), w.generation()));
  ASSERT_EQ(after.size(), 1);
  EXPECT_EQ(after[0].status(), OriginalInvoiceReplacementRecoveryStatus::accepted);
  EXPECT_TRUE(f.row(commandKey).finalReceiptJson.has_value());
  EXPECT_EQ(w.records(f3), 1);
}

}  // namespace
}  // namespace pos::test::controller_replacement_test
