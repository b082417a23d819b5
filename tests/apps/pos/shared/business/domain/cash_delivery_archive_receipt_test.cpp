// The cash delivery archive receipt: its checks in order, its receive time, its stored form, its
// comparison with the local delivery, and the archive status values.
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"

#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"

namespace pos::test {
namespace {

// Builds one matching pair, a local cash delivery and the service's archive answer for it, then
// bends one side at a time and compares the error text with the expected one. archivedDelivery
// makes the local side; archiveAnswer derives its scope and history digest from the same objects,
// so an untouched pair agrees. The parsing tests feed edited answers to fromResponse and stored
// texts to fromStored, while the comparison test passes parsed receipts to requireOriginal. The
// last test stands apart and reads the status values directly.
const QString kArchiveShape =
    QStringLiteral("PosFormatError: Invalid final cash delivery archive receipt");
// Covers a wrong installation number, a generation of the wrong JSON type and a refund key that is
// a number. A refund key that is text but malformed raises the fiscal reference error instead.
const QString kArchiveInstallation =
    QStringLiteral("PosFormatError: Original archive installation differs");
const QString kArchiveReceiveTime =
    QStringLiteral("PosFormatError: Original archive receive time required");
// Every mismatch with the local delivery gives this one text, so a comparison case must differ in
// a single fact to show which check refused it.
const QString kArchiveDiffers =
    QStringLiteral("PosStateError: Original cash delivery archive receipt differs");
// Must equal refund_receipt_reference in archiveAnswer, or the accepted comparison cases would be
// refused.
const QString kRefundReceipt = QStringLiteral("01HZY8K3V5Q2M7N9P4R6S8T0V3");
// 2024-05-01T10:00:00.123Z
constexpr qint64 kArchiveReceivedMillis = 1714557600123;

// A delivery of refund-op-1 confirmed by its employee, last changed at `updated`.
OriginalCashDeliveryAction archivedDelivery(qint64 updated = kArchiveReceivedMillis,
                                            const QString& scopeKey = workedScope().scopeKey(),
                                            const char* state = "confirmed") {
  // Any state other than "confirmed" gives the shorter history: two events, revision 2, with the
  // started event at `updated`.
  const bool confirmed = QByteArray(state) == "confirmed";
  // The array is left open here and closed after the branch, so a confirmed event can still be
  // appended. The %1 is the instant of the started event.
  QString history = QStringLiteral(
      R"({"events":[{"actor_staff_no":"S-1","attempt_key":null,"occurred_at_millis":1000,"revision":1,"type":"created"},)"
      R"({"actor_staff_no":"S-1","attempt_key":"att-1","occurred_at_millis":%1,"revision":2,"type":"started"})");
  if (confirmed) {
    // The first %1 is filled before the second piece is joined on. Joining first would let one arg
    // call replace both markers, giving the started and confirmed events the same instant.
    history =
        history.arg(2000) +
        QStringLiteral(
            R"(,{"actor_staff_no":"S-1","attempt_key":"att-1","occurred_at_millis":%1,"revision":3,"type":"confirmed"})")
            .arg(updated);
  } else {
    history = history.arg(updated);
  }
  history += QStringLiteral(R"(],"version":1})");
  // The revision, creation time and last change repeat what the history says: 3 events give
  // revision 3, the created event is at 1000 and the last one at `updated`. The payload digest of
  // 64 b's is the one archiveAnswer carries.
  return OriginalCashDeliveryAction::restore(
      QStringLiteral("att-1"), 1000, history, confirmed ? 3 : 2,
      OriginalCashDeliverySource(scopeKey, QStringLiteral("refund-op-1"), QString(64, u'b')),
      QString::fromLatin1(state), updated);
}

QString historySha256(const OriginalCashDeliveryAction& action) {
  // The history is parsed first, so the digest is taken over the JSON value under a budget of 8192
  // and not over the text as it was assembled.
  return fiscalSnapshotFingerprint(readFiscalJson(action.historyJson()), 8192);
}

// The archive of that delivery in the service's own key order.
Json archiveAnswer(const OriginalCashDeliveryAction& action = archivedDelivery()) {
  // The two nulls hold the places of scope and history_sha256. Filling them in afterwards keeps
  // the key order, which the stored-form test relies on to get a text that differs from the
  // canonical one.
  Json answer = readFiscalJson(QByteArrayLiteral(R"({
    "contract": "cash-delivery-archive.v1", "version": 1, "status": "stored_original",
    "scope": null, "archive_no": "01HZY8K3V5Q2M7N9P4R6S8T0VW", "installation_no": "I1",
    "installation_generation": "G1", "refund_operation_key": "refund-op-1",
    "original_payload_sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "history_sha256": null, "refund_receipt_reference": "01HZY8K3V5Q2M7N9P4R6S8T0V3",
    "received_at_utc": "2024-05-01T10:00:00.123Z"})"));
  answer["scope"] = workedScope().toJson();
  // Taken from the action passed in, so a case with another last-change time must build its answer
  // from that same delivery or the history digest would differ as well.
  answer["history_sha256"] = fiscalUtf8(historySha256(action));
  return answer;
}

Json receivedAt(const char* text) {
  Json answer = archiveAnswer();
  answer["received_at_utc"] = text;
  return answer;
}

TEST(CashDeliveryArchiveReceipt, ChecksInOrder) {
  // changed() reads its values as JSON, so this generation becomes the number 12345, while the
  // plain assignment to the scope below stores the text "12345". The two differ in type alone.
  Json numberedGeneration = changed(archiveAnswer(), {{"installation_generation", "12345"}});
  numberedGeneration["scope"]["installation_generation"] = "12345";
  Json textGeneration = numberedGeneration;
  // With text on both sides the same answer passes, which shows that the number case is refused
  // for its type and not for its digits.
  textGeneration["installation_generation"] = "12345";
  Json otherEnvironment = archiveAnswer();
  otherEnvironment["scope"]["environment"] = "staging";
  // Whole milliseconds written with 8,200 fraction digits.
  Json longFraction = archiveAnswer();
  // Three digits and 8197 zeros make 8200. The value is still whole milliseconds, like the
  // accepted .123000, so the size of the canonical text is what refuses it.
  longFraction["received_at_utc"] = "2024-05-01T10:00:00.123" + std::string(8197, '0') + "Z";
  struct Case {
    const char* name;
    Json answer;
    QString expected;
  };
  // A null change removes the key; it does not set JSON null. The time cases show the rule: a time
  // of day and a capital Z are needed, and nothing finer than a millisecond is taken, so .123000
  // passes and .1234 fails. Even +00:00, the same instant as Z, is refused. Looser spellings pass,
  // such as a space for the T, a comma before the fraction or month 13.
  const Case cases[] = {
      {"archive", archiveAnswer(), kBusinessPassed},
      {"generation as text", textGeneration, kBusinessPassed},
      // Shape.
      {"extra key", changed(archiveAnswer(), {{"extra", "1"}}), kArchiveShape},
      {"history digest left out", changed(archiveAnswer(), {{"history_sha256", nullptr}}),
       kArchiveShape},
      {"version 1.0", changed(archiveAnswer(), {{"version", "1.0"}}), kArchiveShape},
      {"another contract",
       changed(archiveAnswer(), {{"contract", R"("cash-delivery-archive.v2")"}}), kArchiveShape},
      {"status stored", changed(archiveAnswer(), {{"status", R"("stored")"}}), kArchiveShape},
      {"scope as list", changed(archiveAnswer(), {{"scope", "[]"}}), kArchiveShape},
      {"scope of another environment", otherEnvironment,
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      // References and digests.
      {"archive number in lower case",
       changed(archiveAnswer(), {{"archive_no", R"("01hzy8k3v5q2m7n9p4r6s8t0vw")"}}),
       QStringLiteral("PosFormatError: Original archive reference required")},
      {"refund receipt reference as number",
       changed(archiveAnswer(), {{"refund_receipt_reference", "1"}}),
       QStringLiteral("PosFormatError: Original archive reference required")},
      {"upper-case payload digest",
       changed(archiveAnswer(),
               {{"original_payload_sha256",
                 R"("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB")"}}),
       QStringLiteral("PosFormatError: Original archive digest required")},
      // Installation and refund key.
      {"generation as number", numberedGeneration, kArchiveInstallation},
      {"another installation", changed(archiveAnswer(), {{"installation_no", R"("I2")"}}),
       kArchiveInstallation},
      {"refund key as number", changed(archiveAnswer(), {{"refund_operation_key", "1"}}),
       kArchiveInstallation},
      {"refund key with a slash", changed(archiveAnswer(), {{"refund_operation_key", R"("a/b")"}}),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      // The receive time.
      {"whole milliseconds", receivedAt("2024-05-01T10:00:00.123Z"), kBusinessPassed},
      {"four fraction digits", receivedAt("2024-05-01T10:00:00.1234Z"), kArchiveReceiveTime},
      {"zero offset", receivedAt("2024-05-01T10:00:00+00:00"), kArchiveReceiveTime},
      {"month 13 rolls over", receivedAt("2024-13-01T00:00:00Z"), kBusinessPassed},
      {"a space for the T", receivedAt("2024-05-01 10:00:00Z"), kBusinessPassed},
      {"no separators", receivedAt("20240501T100000Z"), kBusinessPassed},
      {"no seconds", receivedAt("2024-05-01T10:00Z"), kBusinessPassed},
      {"a signed six-digit year", receivedAt("+002024-05-01T10:00:00Z"), kBusinessPassed},
      {"a comma before the fraction", receivedAt("2024-05-01T10:00:00,5Z"), kBusinessPassed},
      {"six digits of whole milliseconds", receivedAt("2024-05-01T10:00:00.123000Z"),
       kBusinessPassed},
      {"no zone", receivedAt("2024-05-01T10:00:00"), kArchiveReceiveTime},
      {"lower-case z", receivedAt("2024-05-01T10:00:00z"), kArchiveReceiveTime},
      {"a date alone", receivedAt("2024-05-01"), kArchiveReceiveTime},
      {"receive time as number", changed(archiveAnswer(), {{"received_at_utc", "1714557600123"}}),
       kArchiveReceiveTime},
      {"over the canonical budget", longFraction,
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // raised() turns the exception into type and message, so a case fails on the wrong kind of
    // error as well as on a missing one.
    EXPECT_EQ(raised([&] { CashDeliveryArchiveReceipt::fromResponse(c.answer); }), c.expected);
  }
}

TEST(CashDeliveryArchiveReceipt, StoredFormIsTheCanonicalTextOnly) {
  const CashDeliveryArchiveReceipt receipt =
      CashDeliveryArchiveReceipt::fromResponse(archiveAnswer());
  // The receipt's own reference is archive_no, ending in VW, and not refund_receipt_reference,
  // which ends in V3.
  EXPECT_EQ(receipt.receiptReference(), QStringLiteral("01HZY8K3V5Q2M7N9P4R6S8T0VW"));
  const QString changedBytes =
      QStringLiteral("PosStateError: Original archive receipt bytes changed");
  using Case = StoredReceiptCase;
  // The second and third texts hold the same JSON value as the first and fail on bytes alone: key
  // order in one, a trailing line feed in the other. A JSON text that is no object fails earlier
  // with a type error whose message is empty.
  const Case cases[] = {
      {"canonical", receipt.canonicalJson(), kBusinessPassed},
      {"in answer order", QString::fromStdString(archiveAnswer().dump()), changedBytes},
      {"with a line feed", receipt.canonicalJson() + u'\n', changedBytes},
      {"a text", QStringLiteral(R"("receipt")"), QStringLiteral("PosTypeError: ")},
      {"not JSON", QStringLiteral("receipt"),
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { CashDeliveryArchiveReceipt::fromStored(c.stored); }), c.expected);
  }
  // Reading back and writing again must give identical bytes, so a stored receipt can be reread
  // any number of times.
  EXPECT_EQ(CashDeliveryArchiveReceipt::fromStored(receipt.canonicalJson()).canonicalJson(),
            receipt.canonicalJson());
}

TEST(CashDeliveryArchiveReceipt, RequireOriginalComparesWithTheLocalDelivery) {
  const LocalFiscalScope scope = workedScope();
  // Differs from the worked scope in the merchant number alone. It serves both as the current
  // scope and as the scope of the delivery, since each is compared.
  const LocalFiscalScope otherMerchant(scope.serverOrigin(), QStringLiteral("M2"),
                                       scope.restaurantNo(), scope.terminalNo(),
                                       scope.installationGeneration(), scope.installationNo(),
                                       scope.issuerTaxIdentifier(), scope.environment());
  const OriginalCashDeliveryAction delivery = archivedDelivery();
  // Same last-change time as the confirmed delivery, but in state unknown at revision 2.
  const OriginalCashDeliveryAction started =
      archivedDelivery(kArchiveReceivedMillis, scope.scopeKey(), "unknown");
  const auto receiptFor = [](Json answer) {
    return CashDeliveryArchiveReceipt::fromResponse(answer);
  };
  struct Case {
    const char* name;
    CashDeliveryArchiveReceipt receipt;
    LocalFiscalScope scope;
    OriginalCashDeliveryAction action;
    QString refundReceipt;
    QString expected;
  };
  // 2024-13-01 is read as 2025-01-01T00:00:00Z, which is 1735689600000. A last event at that
  // millisecond passes, and one at 1735689600001 is later than the receipt and refused. Those
  // answers are built from the same delivery, so their history digests match and the time decides.
  // The revision 2 case likewise matches in digest and time, leaving the unconfirmed delivery as
  // the reason.
  const Case cases[] = {
      {"received at the last event", receiptFor(archiveAnswer()), scope, delivery, kRefundReceipt,
       kBusinessPassed},
      {"received a millisecond before the last event",
       receiptFor(archiveAnswer(archivedDelivery(kArchiveReceivedMillis + 1))), scope,
       archivedDelivery(kArchiveReceivedMillis + 1), kRefundReceipt, kArchiveDiffers},
      {"the month rolled over to the last event",
       receiptFor(changed(archiveAnswer(archivedDelivery(1735689600000)),
                          {{"received_at_utc", R"("2024-13-01T00:00:00Z")"}})),
       scope, archivedDelivery(1735689600000), kRefundReceipt, kBusinessPassed},
      {"before a rolled-over month",
       receiptFor(changed(archiveAnswer(archivedDelivery(1735689600001)),
                          {{"received_at_utc", R"("2024-13-01T00:00:00Z")"}})),
       scope, archivedDelivery(1735689600001), kRefundReceipt, kArchiveDiffers},
      {"another current scope", receiptFor(archiveAnswer()), otherMerchant, delivery,
       kRefundReceipt, kArchiveDiffers},
      {"a delivery of another scope", receiptFor(archiveAnswer()), scope,
       archivedDelivery(kArchiveReceivedMillis, otherMerchant.scopeKey()), kRefundReceipt,
       kArchiveDiffers},
      {"another refund",
       receiptFor(changed(archiveAnswer(), {{"refund_operation_key", R"("refund-op-2")"}})), scope,
       delivery, kRefundReceipt, kArchiveDiffers},
      {"another payload",
       receiptFor(
           changed(archiveAnswer(),
                   {{"original_payload_sha256",
                     R"("cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc")"}})),
       scope, delivery, kRefundReceipt, kArchiveDiffers},
      {"another history",
       receiptFor(
           changed(archiveAnswer(),
                   {{"history_sha256",
                     R"("cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc")"}})),
       scope, delivery, kRefundReceipt, kArchiveDiffers},
      {"another refund receipt", receiptFor(archiveAnswer()), scope, delivery,
       QStringLiteral("01HZY8K3V5Q2M7N9P4R6S8T0V4"), kArchiveDiffers},
      {"a delivery at revision 2", receiptFor(archiveAnswer(started)), scope, started,
       kRefundReceipt, kArchiveDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // requireOriginal reports a mismatch by throwing, so a call that returns counts as agreement.
    EXPECT_EQ(raised([&] { c.receipt.requireOriginal(c.scope, c.action, c.refundReceipt); }),
              c.expected);
  }
}

TEST(CashDeliveryArchiveStatus, HasFourValues) {
  struct Case {
    CashDeliveryArchiveStatus status;
    const char* name;
    bool archived;
    bool refundAccepted;
    std::optional<QString> archiveNo;
  };
  // The refund counts as accepted in all but source_pending, while archived is true for
  // stored_original alone, the one value that carries an archive number. needs_restore and
  // pending_archive give the same answers and differ only in name.
  const Case cases[] = {
      {CashDeliveryArchiveStatus::sourcePending(), "source_pending", false, false, std::nullopt},
      {CashDeliveryArchiveStatus::needsRestore(), "needs_restore", false, true, std::nullopt},
      {CashDeliveryArchiveStatus::pendingArchive(), "pending_archive", false, true, std::nullopt},
      {CashDeliveryArchiveStatus::storedOriginal(QStringLiteral("01HZY8K3V5Q2M7N9P4R6S8T0VW")),
       "stored_original", true, true, QStringLiteral("01HZY8K3V5Q2M7N9P4R6S8T0VW")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.status(), QString::fromLatin1(c.name));
    EXPECT_EQ(c.status.archived(), c.archived);
    EXPECT_EQ(c.status.refundAccepted(), c.refundAccepted);
    EXPECT_EQ(c.status.archiveNo(), c.archiveNo);
  }
}

}  // namespace
}  // namespace pos::test
