// The prepayment rounding's synchronisation over a real file with the fiscal core double: an order
// paid exactly by its advance with its shift, order, advance and fulfilment accepted, its rounding
// applied by the rounding fixture; the command checked byte for byte against one assembled here,
// the pairing and capture checks, and the receipt read through the product's readers in each
// state of the row, the receipt and the record's marker.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>
#include <memory>

#include "apps/pos/shared/business/data/final/original_prepayment_rounding_synchronization.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/support/prepayment_rounding_receipt_fixture.h"

namespace pos::test {
namespace {

// Gives the full outcome text, error type included, so that the cases need to state only the
// message.
QString roundingSyncState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// The order, its advance and its fulfilment accepted for restaurant 11 and terminal 22, then its
// rounding applied.
struct RoundingSyncWorld {
  BusinessJournalFixture f;
  QString sourceKey;
  // Empty until the constructor's body has run, because the rounding can be applied only once the
  // order exists.
  std::optional<AppliedRoundingParts> parts;

  RoundingSyncWorld()
      : f([](FiscalTestGrant& grant) { sevillaIssuerGrant(grant); }, std::nullopt, stockContext(),
          finalIntentMenu(), std::nullopt, BusinessJournalFixture::roundingProtocols()) {
    // The order matters: the rounding is applied to the order behind this key, so its acceptance
    // has to come first.
    sourceKey = acceptedFinalOrder(f, 1);
    parts.emplace(applyTestRounding(f, sourceKey, QStringLiteral("op-complete")));
  }

  // Read from the file on each call, so that a status or a capture changed by a test is seen.
  POSBusinessOperation row() { return f.row(kRoundingOperationKey); }

  // The command built for the pairing, or the refusal.
  QString build(const OriginalRoundingSyncPairing& pairing,
                std::optional<OriginalPrepaymentRoundingSyncCommand>* built = nullptr) {
    // The caller's pointer is filled only if the read hands over a command. A refusal comes back
    // as text and leaves it untouched.
    return repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
      // frame. The action is therefore held in a named local, which lasts until awaitBounded has
      // returned.
      OriginalPrepaymentRoundingSynchronization::RoundingSyncAction keep =
          [built](const CurrentPrepaymentRoundingSyncRead* read,
                  PosTransaction&) -> QCoro::Task<void> {
        // The action is also called when the rounding was verified but no command could be built.
        // Throwing here gives that case an outcome of its own, distinct from a refusal by the
        // read.
        if (!read) throw PosStateError(QStringLiteral("nothing"));
        if (built) built->emplace(read->command);
        co_return;
      };
      awaitBounded(business.prepaymentRoundingSynchronization().withRoundingSyncRead(
          f.scope(), kRoundingOperationKey, keep, pairing));
    });
  }
  // Restaurant, terminal and version are all given, so this works on a row that has no captured
  // request yet.
  OriginalPrepaymentRoundingSyncCommand command() {
    std::optional<OriginalPrepaymentRoundingSyncCommand> built;
    EXPECT_EQ(build({11, 22, QStringLiteral("1.0.0")}, &built), QStringLiteral("ok"));
    return *built;
  }
};

// The command as the service expects it, assembled from the stored rows with a sorted map and
// its compact text (every value is ASCII, so that text is the canonical one).
std::string expectedRoundingCommand(RoundingSyncWorld& w) {
  using Sorted = nlohmann::json;
  const POSBusinessOperation row = w.row();
  const std::string key = row.operationKey.toStdString();
  // One instant, the row's own, serves as the batch's start, its finish and the operation's time.
  // With no clock involved, the command can be built again with the same bytes.
  const std::string at = roundingInstantText(row.occurredAtMillis);
  // The batch key is a prefix and the SHA-256 of a JSON text written out by hand, its members in
  // alphabetical order and without spaces. Any other order or spacing would give another digest
  // and so another key.
  const std::string batchKey =
      "fiscal-prepayment-rounding-v1:" +
      roundingSha256(QByteArray(R"({"operation_key":")") + key.c_str() +
                     R"(","request_fingerprint":")" + row.requestFingerprint.toUtf8() +
                     R"(","scope":")" + w.f.scope().scopeKey().toUtf8() + R"("})")
          .toStdString();
  // The fiscal original is fetched under its own operation key, which differs from the business
  // row's; its record text is what original_sha256 below is taken over.
  const LocalFiscalOriginalUpload upload =
      awaitTask(w.f.fiscal().records().originalUpload(w.f.scope(), kRoundingFiscalKey));
  // The map sorts its members, so the order written here is free. The stored payload travels as
  // text inside business_original, not as nested JSON, so its bytes still match payload_sha256.
  // The operation is prepayment.apply at the top but prepayment_apply_original inside the batch's
  // operation.
  const Sorted command{
      {"version", 1},
      {"contract", "offline-original-prepayment-rounding.v1"},
      {"scope", Sorted::parse(w.f.scope().toJson().dump())},
      {"restaurant_id", 11},
      {"terminal_id", 22},
      {"order_id", 801},
      {"shift_id", 501},
      {"authorization_no", "01JAQZ0000000000000000A7H1"},
      {"operation_key", key},
      {"operation_type", "prepayment.apply"},
      {"operation_sequence", row.operationSequence},
      {"request_fingerprint", row.requestFingerprint.toStdString()},
      {"payload_sha256", roundingSha256(row.payloadJson.toUtf8()).toStdString()},
      {"fiscal_operation_key", kRoundingFiscalKey.toStdString()},
      {"original_sha256", roundingSha256(upload.recordJson().toUtf8()).toStdString()},
      {"batch_key", batchKey},
      {"batch_body",
       {{"client_batch_key", batchKey},
        {"shift_id", 501},
        {"operation_count", 1},
        {"client_started_at", at},
        {"client_finished_at", at},
        {"app_version", "1.0.0"}}},
      {"operation",
       {{"local_operation_id", key},
        {"operation_type", "prepayment_apply_original"},
        {"entity_type", "order"},
        {"entity_local_key", "O-1"},
        {"idempotency_key", key},
        {"occurred_at", at},
        {"payload",
         {{"business_original",
           {{"version", 1}, {"payload_json", row.payloadJson.toStdString()}}}}}}}};
  return command.dump();
}

TEST(OriginalPrepaymentRoundingSync, BuildsTheExactCommandWithoutAComparisonWhenAllPairingIsGiven) {
  RoundingSyncWorld w;
  const OriginalPrepaymentRoundingSyncCommand command = w.command();
  // The texts are compared, not the parsed values, so member order, spacing and number form must
  // agree too.
  EXPECT_EQ(command.canonicalJson().toStdString(), expectedRoundingCommand(w));
  const Json values = command.values();
  // A rounding names no payment method, and its payload carries the business original and nothing
  // beside it.
  EXPECT_FALSE(values.contains("payment_method_id"));
  EXPECT_EQ(values.at("operation").at("payload").size(), 1u);
  // The key inside the command must be the one that the public function derives from scope,
  // operation key and request fingerprint, so that either way leads to the same batch.
  EXPECT_EQ(command.batchKey(),
            OriginalPrepaymentRoundingSynchronization::roundingSyncBatchKey(
                w.f.scope(), kRoundingOperationKey, w.row().requestFingerprint));
  // Built again: the same text.
  EXPECT_EQ(w.command().canonicalJson(), command.canonicalJson());
}

// A captured request supplies the pairing when none is given, but only after it has been checked.
// The cases tell apart a missing pairing, a capture of the wrong form, and a well-formed capture
// that does not match the stored rounding.
TEST(OriginalPrepaymentRoundingSync, ThePairingComesFromTheExactCapture) {
  RoundingSyncWorld w;
  const OriginalPrepaymentRoundingSyncCommand command = w.command();
  // Changes at most one thing in the real command and encodes it canonically again. The result is
  // then refused for the changed value and not for its spacing or member order.
  const auto recaptured = [&command](const TestFunction<void(Json&)>& change) {
    Json moved = command.values();
    if (change) change(moved);
    return QString::fromStdString(fiscalCanonicalJsonUtf8(moved, 262144));
  };
  const QString exactCapture = roundingSyncState("Exact captured rounding request required");
  struct Case {
    const char* name;
    std::optional<QString> capture;
    OriginalRoundingSyncPairing pairing;
    QString outcome;
  };
  // A given pairing must agree with the capture: terminal 23 is refused against the captured 22. A
  // leading space is refused although the JSON reads the same. Another instant keeps the right
  // form, so it is found only by comparison with the rounding and gets a different message.
  const std::vector<Case> cases{
      {"no capture, only a restaurant",
       std::nullopt,
       {11, std::nullopt, std::nullopt},
       roundingSyncState("Rounding pairing required")},
      {"no capture, no pairing: the rounding verified, nothing built",
       std::nullopt,
       {},
       roundingSyncState("nothing")},
      {"the exact capture", recaptured({}), {}, QStringLiteral("ok")},
      {"the exact capture with its own pairing",
       recaptured({}),
       {11, 22, QStringLiteral("1.0.0")},
       QStringLiteral("ok")},
      {"another terminal given", recaptured({}), {std::nullopt, 23, std::nullopt}, exactCapture},
      {"a numeric version",
       recaptured([](Json& c) { c["batch_body"]["app_version"] = 100; }),
       {},
       exactCapture},
      {"a padded capture", QStringLiteral(" ") + recaptured({}), {}, exactCapture},
      {"another instant captured",
       recaptured([](Json& c) { c["operation"]["occurred_at"] = "2025-01-01T00:00:00.000Z"; }),
       {},
       roundingSyncState("Captured rounding request changed")},
      {"a padded version captured",
       recaptured([](Json& c) { c["batch_body"]["app_version"] = " 1.0.0"; }),
       {},
       QStringLiteral("PosFormatError: Original rounding client version required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the column on the same row for every case. A case without a capture writes SQL NULL,
    // which clears what the case before it left.
    w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = ? "
                                   "WHERE operation_key = ?"),
                    {c.capture ? PosSqlValue(*c.capture) : PosSqlValue(), kRoundingOperationKey});
    // Taken after the update, so that the comparison covers the read alone.
    const QString before = w.f.contents();
    EXPECT_EQ(w.build(c.pairing), c.outcome);
    EXPECT_EQ(w.f.contents(), before);
  }
  // A row that is no rounding: the advance.
  LocalBusinessRepository business = w.f.business();
  // The advance is an accepted operation of the same order, yet it is refused because it is no
  // rounding.
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitBounded(business.prepaymentRoundingSynchronization().requireAcceptedPrepaymentRounding(
            w.f.scope(), QStringLiteral("op-advance-1")));
      }),
      roundingSyncState("Actual rounding application required"));
  // Nor is a zero-balance final settlement, told apart by its facts alone.
  const QString settlement = QStringLiteral("01JAQZ0000000000000000QPF7");
  // The settlement shares the rounding's operation type, prepayment.apply. Its facts carry no
  // kind, and that alone must lead to the refusal.
  w.f.append(JournalAppend("prepayment.apply", fiscalUtf8(settlement),
                           Json{{"order_no", "O-1"}, {"quote_fingerprint", std::string(64, 'c')}}));
  // Does nothing, so the refusal can only come from the read itself.
  OriginalPrepaymentRoundingSynchronization::RoundingSyncAction none =
      [](const CurrentPrepaymentRoundingSyncRead*, PosTransaction&) -> QCoro::Task<void> {
    co_return;
  };
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(business.prepaymentRoundingSynchronization().withRoundingSyncRead(
                  w.f.scope(), settlement, none));
            }),
            roundingSyncState("Actual rounding application required"));
}

// The scope is taken by value because a coroutine copies such parameters into its own frame. The
// readers and the repository come as pointers and must outlive the task; here they are locals of
// the test that awaits it.
QCoro::Task<QString> roundingAcceptedInside(PosTransaction& transaction,
                                            OriginalBusinessReaders* readers,
                                            LocalBusinessRepository* business,
                                            LocalFiscalScope scope) {
  auto requiring = readers->requireAcceptedPrepaymentRounding(*business, scope,
                                                              kRoundingOperationKey, &transaction);
  // A refusal is thrown at this await, so the text below is reached only if the receipt was
  // accepted.
  co_await requiring;
  co_return QStringLiteral("ok");
}

// The row is led step by step from pending to accepted. At each step the lenient read and the
// strict requirement are asked, so that each missing piece shows its own message.
TEST(OriginalPrepaymentRoundingSync, AcceptsOnlyTheReceiptOfExactlyThisRounding) {
  RoundingSyncWorld w;
  LocalBusinessRepository business = w.f.business();
  const std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
  // The strict question: it succeeds only with a verified receipt and otherwise gives the reason
  // as text.
  const auto accepted = [&] {
    return repositoryOutcome([&] {
      awaitBounded(readers->requireAcceptedPrepaymentRounding(business, w.f.scope(),
                                                              kRoundingOperationKey, nullptr));
    });
  };
  // The lenient question: having no receipt yet is a valid answer here. It is turned into the text
  // "none" to keep it apart from a refusal and from success.
  const auto receiptRead = [&] {
    return repositoryOutcome([&] {
      const std::optional<OfflineOriginalPrepaymentRoundingReceipt> receipt = awaitBounded(
          readers->readVerifiedPrepaymentRoundingReceipt(business, w.f.scope(), w.row(), nullptr));
      if (!receipt) throw PosStateError(QStringLiteral("none"));
    });
  };
  // Changes the status alone, without the capture or receipt that would normally belong to it, so
  // that contradictory rows can be produced.
  const auto status = [&](const char* text) {
    w.f.world().sql(
        QStringLiteral("UPDATE pos_business_operations SET status = ? WHERE operation_key = ?"),
        {QString::fromLatin1(text), kRoundingOperationKey});
  };
  const QString recovery = roundingSyncState("Rounding application receipt requires recovery");

  // Pending, nothing captured: not accepted yet.
  EXPECT_EQ(receiptRead(), roundingSyncState("none"));
  // The same state the reader has just reported as no receipt is a refusal for a caller that
  // requires acceptance.
  EXPECT_EQ(accepted(), recovery);
  // An ingested row claims that the service has answered, so a missing captured request is now an
  // error and no longer just "not yet".
  status("ingested");
  EXPECT_EQ(receiptRead(), roundingSyncState("Rounding captured request missing"));
  // Back to pending, so that the next steps differ from the first ones only by the capture.
  status("pending_final_ingestion");

  const OriginalPrepaymentRoundingSyncCommand command = w.command();
  w.f.capture(kRoundingOperationKey, command.canonicalJson());
  EXPECT_EQ(receiptRead(), roundingSyncState("none"));
  EXPECT_EQ(accepted(), recovery);
  // The same status as before, but the capture is now present, so the check gets one step further
  // and finds the receipt missing.
  status("ingested");
  EXPECT_EQ(receiptRead(), roundingSyncState("Rounding receipt missing"));

  // The ingested fiscal receipt and the record's marker both carry this reference. The last step
  // of the test breaks that agreement on purpose.
  const char* reference = "01JAQZ0000000000000000RC07";
  const FiscalOriginalIngestedReceipt ingested = w.f.ingestOriginal(
      kRoundingFiscalKey, reference, roundingInstantText(w.row().occurredAtMillis).c_str());
  const POSFiscalRecord record =
      w.f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {kRoundingFiscalKey})
          .front();
  // Writes the record's side of the acceptance: its sync state and the marker naming the receipt.
  // The business row keeps its own receipt separately, and the two must agree.
  const auto mark = [&](const QString& text) {
    w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET sync_state = 'ingested', "
                                   "server_receipt_json = ? WHERE operation_key = ?"),
                    {text, kRoundingFiscalKey});
  };
  // The answer is changed before it is parsed, and it must still parse as a receipt. Each altered
  // case therefore stores a well-formed receipt, and only the reader can find that it belongs to
  // something else.
  const auto store = [&](const TestFunction<void(Json&)>& change, const char* rowStatus) {
    w.f.storeReceipt(kRoundingOperationKey,
                     OfflineOriginalPrepaymentRoundingReceipt::fromResponse(
                         roundingReceiptAnswer(w.f, w.parts->intent, command, ingested, change))
                         .canonicalJson(),
                     QString::fromLatin1(rowStatus));
  };
  mark(roundingMarkerText(record, reference));
  const QString other =
      roundingSyncState("Rounding receipt identifies another original application");
  // The receipt is compared with this very rounding: the staff, the control payload's digest and
  // the time to the millisecond must all match. The basis of the zero completion is checked
  // separately and has its own message. An exact receipt on a row still pending is refused as
  // well.
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    const char* rowStatus;
    QString outcome;
  };
  const std::vector<Case> cases{
      {"exact", {}, "ingested", QStringLiteral("ok")},
      {"kept while the row is pending",
       {},
       "pending_final_ingestion",
       roundingSyncState("Rounding receipt/status differs")},
      {"another staff", [](Json& a) { a["staff_no"] = "S002"; }, "ingested", other},
      {"another control payload",
       [](Json& a) { a["control_payload_sha256"] = std::string(64, 'f'); }, "ingested", other},
      {"a millisecond later",
       [&w](Json& a) { a["occurred_at_utc"] = roundingInstantText(w.row().occurredAtMillis + 1); },
       "ingested", other},
      {"a zero completion of another basis",
       [](Json& a) { a["zero_completion"]["payment_basis_sha256"] = std::string(64, 'a'); },
       "ingested", roundingSyncState("Rounded completion receipt differs from original Go basis")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.change, c.rowStatus);
    // Taken once the receipt is stored, so that only the requirement's own effect on the file is
    // measured.
    const QString before = w.f.contents();
    EXPECT_EQ(accepted(), c.outcome);
    EXPECT_EQ(w.f.contents(), before);
  }
  // The last case left an altered receipt behind; the exact one is put back before the remaining
  // checks.
  store({}, "ingested");
  EXPECT_EQ(receiptRead(), QStringLiteral("ok"));
  // Inside an open transaction of the caller's the reader goes through its handle.
  std::function<QCoro::Task<QString>(PosTransaction&)> inside = [&readers, &business,
                                                                 &w](PosTransaction& t) {
    // This lambda is no coroutine itself; it only returns the task. That task holds its own copy
    // of the scope and pointers to the test's locals, so it does not need the lambda to stay
    // alive.
    return roundingAcceptedInside(t, readers.get(), &business, w.f.scope());
  };
  EXPECT_EQ(awaitBounded(w.f.world().database->transaction(nullptr, std::move(inside))),
            QStringLiteral("ok"));

  // The record's marker names another receipt.
  mark(roundingMarkerText(record, "01JAQZ0000000000000000RC08"));
  // The business receipt is still the exact one. Only the record's marker now ends in RC08 instead
  // of RC07, and that stops both the requirement and the lenient read.
  EXPECT_EQ(accepted(),
            roundingSyncState("Original rounding marker differs from exact final receipt"));
  EXPECT_EQ(receiptRead(),
            roundingSyncState("Original rounding marker differs from exact final receipt"));
}

// The rounded order as the read model shows it with the product's readers: paid, its rounding
// pending until the service accepts it; accepted, only with the exact receipt.
TEST(OriginalPrepaymentRoundingSync, TheRoundedOrderIsShownFromItsVerifiedRounding) {
  RoundingSyncWorld w;
  // Reads the order row again and builds a new repository on every call, so each view shows the
  // file as it stands then.
  const auto view = [&w] {
    LocalBusinessRepository business = w.f.business();
    const POSBusinessOrder order =
        w.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
    const std::optional<OriginalBusinessOrderView> shown = awaitBounded(
        business.businessRead().verifyOriginalOrderView(w.f.scope(), kJournalStaff, order));
    // Having no view is turned into an error, so that the checks below cannot pass on an empty
    // result.
    if (!shown) throw PosStateError(QStringLiteral("no view"));
    return *shown;
  };
  const OriginalBusinessOrderView pending = view();
  // The order already counts as paid before the service has answered; only the sync flag shows
  // that something is still open.
  EXPECT_EQ(pending.fields().status, QStringLiteral("paid"));
  EXPECT_EQ(pending.fields().completeOperationKey, QStringLiteral("op-complete"));
  EXPECT_EQ(pending.fields().cashPrepayments.size(), 1);
  // The rounding must not appear as a refund, and the single advance stays the only prepayment
  // shown.
  EXPECT_TRUE(pending.fields().refunds.isEmpty());
  EXPECT_TRUE(pending.fields().syncPending);

  const OriginalPrepaymentRoundingSyncCommand command = w.command();
  w.f.capture(kRoundingOperationKey, command.canonicalJson());
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET status = 'ingested' WHERE "
                                 "operation_key = ?"),
                  {kRoundingOperationKey});
  // The row says ingested but no receipt is stored. The view fails instead of showing the order as
  // accepted; the message is left open here.
  EXPECT_NE(repositoryOutcome([&] { view(); }), QStringLiteral("ok"));

  const char* reference = "01JAQZ0000000000000000RC07";
  const FiscalOriginalIngestedReceipt ingested = w.f.ingestOriginal(
      kRoundingFiscalKey, reference, roundingInstantText(w.row().occurredAtMillis).c_str());
  const POSFiscalRecord record =
      w.f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {kRoundingFiscalKey})
          .front();
  // Both sides are needed for the view to return: the marker on the fiscal record, and below it
  // the receipt on the business row, built from the same reference.
  w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET sync_state = 'ingested', "
                                 "server_receipt_json = ? WHERE operation_key = ?"),
                  {roundingMarkerText(record, reference), kRoundingFiscalKey});
  w.f.storeReceipt(kRoundingOperationKey,
                   OfflineOriginalPrepaymentRoundingReceipt::fromResponse(
                       roundingReceiptAnswer(w.f, w.parts->intent, command, ingested))
                       .canonicalJson(),
                   QStringLiteral("ingested"));
  const OriginalBusinessOrderView accepted = view();
  EXPECT_EQ(accepted.fields().status, QStringLiteral("paid"));
  // The acceptance changes the state of synchronisation and not the bill, so its version stays as
  // it was while pending.
  EXPECT_EQ(accepted.fields().billVersion, pending.fields().billVersion);
}

// This build's core stops every rounding sync read at its first grant verification, after the
// row's own checks passed: nothing reaches the channel and nothing is written.
TEST(OriginalPrepaymentRoundingSync, ThisBuildsCoreStopsTheReadAtItsFirstCall) {
  RoundingSyncWorld w;
  // The command is built and captured while the fiscal double still serves the reads, because the
  // core used below would refuse to build it.
  w.f.capture(kRoundingOperationKey, w.command().canonicalJson());
  DesktopFiscalChannel desktop;
  // A second fiscal repository over the same database, this time with the options of the desktop
  // channel in place of the double.
  auto repository = w.f.world().make(desktop.options());
  LocalBusinessRepository business(*repository, w.f.world().database);
  const std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
  const QString stop = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  const QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(readers->requireAcceptedPrepaymentRounding(
                  business, w.f.scope(), kRoundingOperationKey, nullptr));
            }),
            stop);
  // The row is read through the fixture, outside the stopped repository, so the refusal comes from
  // the receipt read itself.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(readers->readVerifiedPrepaymentRoundingReceipt(business, w.f.scope(),
                                                                          w.row(), nullptr));
            }),
            stop);
  // A count of zero shows that the stop comes before any call is sent, so the refusal is not an
  // answer from the channel.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(w.f.contents(), before);
}

}  // namespace
}  // namespace pos::test
