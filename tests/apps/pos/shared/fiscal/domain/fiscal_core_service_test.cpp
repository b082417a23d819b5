// On this build the fiscal core and its clock fail every call with their fixed texts, before
// their arguments or the channel are looked at.
#include <QCoreApplication>
#include <functional>

#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_final_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_refund_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_refund_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_final_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/prepayment_rounding_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Awaits the task and hands back the text that raised makes of the error it ends with, so a test
// can compare type and message in one string. The task comes in by value and is moved on, because
// a QCoro task can't be copied; its result, if there were one, is dropped.
template <typename T>
QString failure(QCoro::Task<T> task) {
  return raised([&] { awaitTask(std::move(task)); });
}

// Every message the fiscal core's channel receives.
struct RecordingMessenger {
  // The tests hand out this member's address, so the recorder has to outlive the core and the
  // clock built on it. Declaring it before them gives that order, since locals are destroyed in
  // reverse.
  BinaryMessenger messenger;
  // Counts messages from the core and from the clock together, as both are built on the same
  // messenger.
  int received = 0;
  RecordingMessenger() {
    // The handler captures this, so a recorder must stay where it was constructed; a copy or a
    // move would leave the handler counting into the old object.
    messenger.setHandler(kPosFiscalCoreChannel,
                         [this](std::span<const uint8_t>, KestrinMessageResponseHandle* handle) {
                           // The count goes up before the empty reply is sent. Replying completes
                           // the message, so a call that did reach the channel shows up as a wrong
                           // count instead of leaving its sender without an answer.
                           ++received;
                           messenger.respond(handle, {});
                         });
  }
};

// Runs a table of calls, one per operation, and compares the whole error text of each. The message
// count is checked once at the end, after the event loop has turned, so it covers all the calls
// together.
TEST(AndroidFiscalCoreService, EveryOperationFailsWithItsTextAndSendsNothing) {
  RecordingMessenger recording;
  AndroidFiscalCoreService core(&recording.messenger);
  AndroidFiscalClock clock(&recording.messenger);
  // The core reports itself unavailable even though it was given a working messenger.
  EXPECT_FALSE(core.available());
  // The core and the clock share one channel name, which is why a single handler in the recorder
  // is enough for both. The name is written out here, so a change in what channel() returns fails
  // the test.
  EXPECT_STREQ(core.channel(), "quorvane_pos/fiscal_core");
  EXPECT_STREQ(clock.channel(), "quorvane_pos/fiscal_core");

  // A key with nothing but an id would not do for a real verification; workedKeys() builds usable
  // ones. It is enough here because the calls fail before reading it.
  const Json keys = Json::array({Json{{"key_id", "k1"}}});
  // 1735689600 seconds after the epoch, given in microseconds: 2025-01-01T00:00:00Z, the moment
  // the worked grant is confirmed.
  const FiscalInstant at = FiscalInstant::utc(1735689600000000);
  // prepareOfflineOrder takes a verified catalogue as a type of its own, not as JSON, so a
  // complete one has to be built even though the call never gets to use it.
  const FiscalVerifiedCatalog catalog = workedVerifiedCatalog();
  // Shared by the grant and the catalogue verification, the two operations in the table that fail
  // with the same text.
  const QString grantText =
      QStringLiteral("Offline fiscal verification requires the shared native core of Android.");
  // One operation: a label for the failure trace, the call, and the message expected without its
  // type prefix.
  struct Case {
    const char* operation;
    // The call is stored and run later, inside the loop, so that a mismatch is reported under its
    // own label. The lambdas capture by reference and must not outlive the locals above.
    TestFunction<QString()> call;
    QString text;
  };
  const Case cases[] = {
      {"verifyOfflineGrant",
       [&] {
         return failure(
             core.verifyOfflineGrant(QStringLiteral("envelope"), keys, workedExpectation()));
       },
       grantText},
      {"verifyOfflineCatalog",
       [&] {
         return failure(core.verifyOfflineCatalog(
             QStringLiteral("{}"), QStringLiteral("envelope"), keys, workedExpectation(),
             FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es"))));
       },
       grantText},
      {"prepareOfflineOrder",
       [&] {
         return failure(core.prepareOfflineOrder(catalog, QStringLiteral("envelope"), keys,
                                                 workedExpectation(), Json::object(), at));
       },
       QStringLiteral("Original order preparation requires Android.")},
      {"prepareOfflineOrderMutation",
       [&] { return failure(core.prepareOfflineOrderMutation(Json::object())); },
       QStringLiteral("Original order mutation requires Android.")},
      {"rebuildOfflineOrderMutationState",
       [&] { return failure(core.rebuildOfflineOrderMutationState(Json::object())); },
       QStringLiteral("Original order mutation recovery requires Android.")},
      {"prepareRecord",
       [&] {
         // The snapshot is obtained through FiscalKeptTextAccess, a helper of the test support,
         // and carries an empty third text.
         return failure(core.prepareRecord(FiscalKeptTextAccess::recordSnapshot(
             FiscalCoreEnvironment::test, QStringLiteral("2025-01-01"), QString(),
             QStringLiteral("{}"))));
       },
       QStringLiteral("Local fiscal core requires Android.")},
      {"captureIssueTime",
       [&] { return failure(core.captureIssueTime(at, QStringLiteral("Europe/Madrid"))); },
       QStringLiteral("Fiscal issue time requires Android and an original UTC instant.")},
      {"readOfflineConsumerIdentity", [&] { return failure(core.readOfflineConsumerIdentity()); },
       QStringLiteral("Fiscal implementation identity requires Android.")},
      {"verifyOriginalRecord",
       [&] {
         return failure(core.verifyOriginalRecord(QStringLiteral("{}"), workedScope(), keys));
       },
       QStringLiteral("Original fiscal verification requires Android.")},
      {"verifyPrepaymentRoundingOriginal",
       [&] {
         return failure(
             core.verifyPrepaymentRoundingOriginal(QStringLiteral("{}"), workedScope(), keys));
       },
       QStringLiteral("Original fiscal rounding audit requires Android.")},
      {"preparePrepaymentRoundingOriginalPrint",
       [&] {
         return failure(core.preparePrepaymentRoundingOriginalPrint(QStringLiteral("{}"),
                                                                    workedScope(), keys));
       },
       QStringLiteral("Original rounding print preparation requires Android.")},
      {"quoteCashRefund",
       [&] {
         return failure(core.quoteCashRefund(
             FiscalCashRefundQuoteSnapshot(QStringLiteral("test"), cashRefundQuoteFixture())));
       },
       QStringLiteral("Cash refund quotation requires Android.")},
      {"planCashRefund",
       [&] {
         return failure(
             core.planCashRefund(FiscalCashRefundSnapshot(QStringLiteral("test"), Json::object())));
       },
       QStringLiteral("Cash refund calculation requires Android.")},
      {"planCashRefundCorrectionReplacement",
       [&] {
         return failure(
             core.planCashRefundCorrectionReplacement(FiscalCashRefundCorrectionReplacementSnapshot(
                 QStringLiteral("test"), refundReplacementFixture())));
       },
       QStringLiteral("Cash refund replacement calculation requires Android.")},
      {"prepareCashPrepaymentInvoice",
       [&] { return failure(core.prepareCashPrepaymentInvoice(cashAdvanceSnapshot())); },
       QStringLiteral("Cash advance invoice requires Android.")},
      {"planCashPrepaymentRefund",
       [&] {
         return failure(core.planCashPrepaymentRefund(FiscalCashPrepaymentRefundSnapshot(
             QStringLiteral("test"), kFiscalCashPrepaymentRefundBudget,
             advanceRefundRequestFixture())));
       },
       QStringLiteral("Cash advance refund requires Android.")},
      {"prepareOriginalOrderPrepaymentSource",
       [&] { return failure(core.prepareOriginalOrderPrepaymentSource(Json::object())); },
       QStringLiteral("Original advance source requires Android.")},
      {"prepareCashFinalPrepaymentInvoice",
       [&] { return failure(core.prepareCashFinalPrepaymentInvoice(finalSnapshotFixture())); },
       QStringLiteral("Final consumption projection requires Android.")},
      {"preparePrepaidConsumptionFinal",
       [&] {
         // The fixture and its case are built inside the call, so their cost and any failure fall
         // under this operation's trace. The snapshot pairs the case with its first refund, so
         // single() has to supply at least one.
         PreciseFinalFixture fixture;
         const PreciseFinalCase c = fixture.single();
         return failure(core.preparePrepaidConsumptionFinal(preciseSingleOf(c, c.refunds[0])));
       },
       QStringLiteral("Precise prepaid final projection requires Android.")},
      {"preparePrepaidConsumptionAdjustment",
       [&] { return failure(core.preparePrepaidConsumptionAdjustment(adjustmentBareSnapshot())); },
       QStringLiteral("Prepaid consumption adjustment requires Android.")},
      {"prepareCashFinalPrepaymentRoundingFacts",
       [&] {
         return failure(core.prepareCashFinalPrepaymentRoundingFacts(roundingFactsFixture()));
       },
       QStringLiteral("Original fiscal rounding facts require Android.")},
      {"prepareCashFinalPrepaymentRoundedCompletion",
       [&] {
         return failure(
             core.prepareCashFinalPrepaymentRoundedCompletion(roundedCompletionFixture()));
       },
       QStringLiteral("Original rounded completion requires Android.")},
      {"verifyOriginalCashInvoiceReplacementSource",
       [&] {
         return failure(core.verifyOriginalCashInvoiceReplacementSource(
             FiscalOriginalCashInvoiceReplacementSnapshot(workedScope(), keys, QStringLiteral("{}"),
                                                          Json::object(), Json::object())));
       },
       QStringLiteral("Fiscal replacement source requires Android.")},
      {"verifyCloudInvoiceReplacementSource",
       [&] {
         return failure(core.verifyCloudInvoiceReplacementSource(
             cloudReplacementSnapshotOf(cloudReplacementFixture())));
       },
       QStringLiteral("Cloud fiscal replacement requires Android.")},
      {"verifyCashDeliveryRecoveryGrant",
       [&] {
         // Takes the same three arguments as verifyOfflineGrant but fails with a text of its own,
         // so grantText can't be used here.
         return failure(core.verifyCashDeliveryRecoveryGrant(QStringLiteral("envelope"), keys,
                                                             workedExpectation()));
       },
       QStringLiteral("Cash recovery verification requires Android.")},
      {"advanceOfflineBusinessSeal",
       [&] {
         // A well-formed request: no entries, a cursor at the start and the worked scope's key.
         // The next test makes the same call with malformed values and expects the same text.
         return failure(core.advanceOfflineBusinessSeal(
             Json::array(), OfflineBusinessSealCursor::start(), workedScope().scopeKey()));
       },
       QStringLiteral("Original business closure requires Android.")},
      {"FiscalClock.read", [&] { return failure(clock.read()); },
       QStringLiteral("Fiscal monotonic clock requires Android.")},
  };
  // Guards the table against a dropped row. A new operation needs a row here and a higher number.
  EXPECT_EQ(std::size(cases), 27u);  // the 26 operations and the clock
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // The type name is put in front here, so the table holds bare messages. The clock's row, for
    // example, becomes "PosUnsupportedError: Fiscal monotonic clock requires Android."
    EXPECT_EQ(c.call(), QStringLiteral("PosUnsupportedError: ") + c.text);
  }
  // Nothing was sent, nor queued for the next turn.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // Reading the count any earlier would miss a message that was posted to the event loop rather
  // than sent directly.
  EXPECT_EQ(recording.received, 0);
}

// Arguments are never looked at: not even values no decoder would accept.
TEST(AndroidFiscalCoreService, FailsWithoutAMessengerOrSaneArguments) {
  // With no messenger at all, an attempt to send could not end in the expected text, so these
  // calls show that the failure comes before the messenger is used.
  AndroidFiscalCoreService core(nullptr);
  AndroidFiscalClock clock(nullptr);
  // A number stands where the entries' array belongs, the cursor's position is negative and the
  // scope key is empty. The text is still the one that the well-formed call gets.
  EXPECT_EQ(
      failure(core.advanceOfflineBusinessSeal(Json(1.5), {-1, QStringLiteral("x")}, QString())),
      QStringLiteral("PosUnsupportedError: Original business closure requires Android."));
  // The message speaks of an original UTC instant, yet it is not the outcome of a check: the table
  // above gets the same words for a UTC instant with a real time zone, and this call passes a
  // local instant with an empty zone.
  EXPECT_EQ(
      failure(core.captureIssueTime(FiscalInstant::local(1), QString())),
      QStringLiteral("PosUnsupportedError: Fiscal issue time requires Android and an original UTC "
                     "instant."));
  EXPECT_EQ(failure(clock.read()),
            QStringLiteral("PosUnsupportedError: Fiscal monotonic clock requires Android."));
}

}  // namespace
}  // namespace pos::test
