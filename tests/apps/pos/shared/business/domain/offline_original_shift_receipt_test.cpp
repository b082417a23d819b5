// The shift receipt: its checks in order, and its stored form.
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"

#include "tests/apps/pos/shared/business/domain/business_test_support.h"

namespace pos::test {
namespace {

// These texts are matched in full against what raised() returns, so a refusal with the right
// message but another exception type fails its row, and so does a reworded message.
const QString kShiftShape = QStringLiteral("PosFormatError: Invalid original shift receipt");
const QString kShiftInteger = QStringLiteral("PosFormatError: Invalid original shift integer");
const QString kShiftRequired =
    QStringLiteral("PosFormatError: Original shift UTC instant required");
const QString kShiftInvalid = QStringLiteral("PosFormatError: Invalid original shift UTC instant");
const QString kShiftOpening = QStringLiteral("PosFormatError: Invalid original opening receipt");
const QString kShiftClosing = QStringLiteral("PosFormatError: Invalid original closing receipt");
const QString kShiftNotCanonical =
    QStringLiteral("PosFormatError: Original shift receipt is not canonical");

// An opening in the service's own key order.
Json shiftOpening() {
  // The answer is parsed from text rather than built key by key, which keeps both the key order
  // and the kind of each number: 500 stays an integer, where 500.0 would be refused. The null
  // scope only holds the key's place in that order until the worked scope is set below.
  Json answer = readFiscalJson(QByteArrayLiteral(R"({
    "contract": "offline-original-shift.v1", "version": 1, "status": "accepted", "scope": null,
    "authorization_no": "AUTH-1", "operation_id": 31, "local_operation_id": "shift-op-1",
    "operation_key": "shift-op-1", "operation_type": "shift.open", "operation_sequence": 4,
    "payload_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "request_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "staff_no": "S001", "occurred_at_utc": "2024-05-01T08:00:00Z", "shift_id": 11,
    "shift_no": "SH-11", "shift_status": "open", "currency": "EUR", "opening_cash_minor": 500,
    "expected_cash_minor": 500, "counted_cash_minor": null, "difference_minor": null,
    "opened_at_utc": "2024-05-01T08:00:00Z", "closed_at_utc": null,
    "receipt_reference": "01HZY8K3V5Q2M7N9P4R6S8T0VW", "accepted_at_utc": "2024-05-01T08:00:01Z"})"));
  answer["scope"] = workedScope().toJson();
  return answer;
}

// The closing of that shift: 0 counted against 500 expected.
Json shiftClosing() {
  // Only the fields that a closing changes are replaced; the opening time stays at 08:00 and the
  // opening cash at 500. The difference is counted minus expected, 0 - 500 = -500. The occurrence
  // and the closing time must move together, because a closing time later than the occurrence is
  // refused.
  return changed(shiftOpening(), {{"operation_type", R"("shift.close")"},
                                  {"occurred_at_utc", R"("2024-05-01T18:00:00Z")"},
                                  {"shift_status", R"("closed")"},
                                  {"counted_cash_minor", "0"},
                                  {"difference_minor", "-500"},
                                  {"closed_at_utc", R"("2024-05-01T18:00:00Z")"},
                                  {"accepted_at_utc", R"("2024-05-01T18:00:00.5Z")"}});
}

// A receipt with several faults reports the one whose check comes first, so the expected text
// fixes the order of the checks as well as the refusal itself. Moving a check in fromResponse can
// fail a row here even when the same answers are still refused.
TEST(OfflineOriginalShiftReceipt, ChecksInOrder) {
  // The replacement values are JSON text, so the quotes belong to the string. With 8200 letters
  // the shift number alone is past the 8192 byte limit, whatever the other fields add, and the
  // answer is refused for its shape before the number is looked at as a reference.
  const std::string longShiftNo = '"' + std::string(8200, 'S') + '"';
  // The two scope faults lie inside the nested object, so they are set directly on a copy of the
  // answer. They end in different errors: an unexpected key is a format error of the saved scope,
  // while a well-formed scope of another environment is a state error.
  Json otherScope = shiftOpening();
  otherScope["scope"]["environment"] = "staging";
  Json scopeWithExtra = shiftOpening();
  scopeWithExtra["scope"]["extra"] = "x";
  struct Case {
    const char* name;
    Json answer;
    QString expected;
  };
  // A nullptr replacement takes the key out, while the text "null" keeps the key with a null
  // value; the first is a shape error, the second is left to the checks of that field. Rows with
  // two faults show precedence: shift_no 7 beside operation_id 0 reports the reference. Times
  // compare in microseconds, so .123456789 is cut to .123456 and equals the opening time. The last
  // closing row moves occurrence and closing to 07:00 together, which leaves only the order
  // against the 08:00 opening to refuse it.
  const Case cases[] = {
      {"opening", shiftOpening(), kBusinessPassed},
      {"closing with difference -500", shiftClosing(), kBusinessPassed},
      {"nine fraction digits, cut to microseconds",
       changed(shiftOpening(), {{"occurred_at_utc", R"("2024-05-01T08:00:00.123456789Z")"},
                                {"opened_at_utc", R"("2024-05-01T08:00:00.123456Z")"}}),
       kBusinessPassed},
      {"accepted at the occurrence",
       changed(shiftOpening(), {{"accepted_at_utc", R"("2024-05-01T08:00:00.000Z")"}}),
       kBusinessPassed},
      // Shape.
      {"closed_at_utc left out", changed(shiftOpening(), {{"closed_at_utc", nullptr}}),
       kShiftShape},
      {"extra key", changed(shiftOpening(), {{"extra", "null"}}), kShiftShape},
      {"over 8192 bytes", changed(shiftOpening(), {{"shift_no", longShiftNo.c_str()}}),
       kShiftShape},
      {"version 1.0", changed(shiftOpening(), {{"version", "1.0"}}), kShiftShape},
      {"another contract",
       changed(shiftOpening(), {{"contract", R"("offline-original-shift.v2")"}}), kShiftShape},
      {"status pending", changed(shiftOpening(), {{"status", R"("pending")"}}), kShiftShape},
      {"scope as text", changed(shiftOpening(), {{"scope", R"("scope")"}}), kShiftShape},
      {"currency USD", changed(shiftOpening(), {{"currency", R"("USD")"}}), kShiftShape},
      {"operation shift.move", changed(shiftOpening(), {{"operation_type", R"("shift.move")"}}),
       kShiftShape},
      {"not an object", readFiscalJson(QByteArrayLiteral("[]")), kShiftShape},
      // Scope and references.
      {"scope with a ninth key", scopeWithExtra,
       QStringLiteral("PosFormatError: Invalid saved fiscal scope")},
      {"scope of another environment", otherScope,
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      {"authorization as number", changed(shiftOpening(), {{"authorization_no", "1"}}),
       QStringLiteral("PosFormatError: Invalid original shift reference")},
      {"staff number with a space", changed(shiftOpening(), {{"staff_no", R"("S 001")"}}),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"reference before integer",
       changed(shiftOpening(), {{"shift_no", "7"}, {"operation_id", "0"}}),
       QStringLiteral("PosFormatError: Invalid original shift reference")},
      {"receipt reference not a ULID",
       changed(shiftOpening(), {{"receipt_reference", R"("receipt-1")"}}),
       QStringLiteral("PosFormatError: Original shift opaque receipt reference required")},
      {"local operation id differs",
       changed(shiftOpening(), {{"local_operation_id", R"("shift-op-2")"}}),
       QStringLiteral("PosFormatError: Original shift command identity differs")},
      // Integers and digests.
      {"operation id 0", changed(shiftOpening(), {{"operation_id", "0"}}), kShiftInteger},
      {"opening cash -1", changed(shiftOpening(), {{"opening_cash_minor", "-1"}}), kShiftInteger},
      {"expected cash 500.0", changed(shiftOpening(), {{"expected_cash_minor", "500.0"}}),
       kShiftInteger},
      {"upper-case payload digest",
       changed(shiftOpening(),
               {{"payload_sha256",
                 R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")"}}),
       QStringLiteral("PosFormatError: Invalid original shift digest")},
      // Instants.
      {"a space for the T",
       changed(shiftOpening(), {{"occurred_at_utc", R"("2024-05-01 08:00:00Z")"}}), kShiftRequired},
      {"an offset", changed(shiftOpening(), {{"opened_at_utc", R"("2024-05-01T08:00:00+00:00")"}}),
       kShiftRequired},
      {"30 February", changed(shiftOpening(), {{"accepted_at_utc", R"("2024-02-30T08:00:00Z")"}}),
       kShiftInvalid},
      {"accepted before the occurrence",
       changed(shiftOpening(), {{"accepted_at_utc", R"("2024-05-01T07:59:59.999Z")"}}),
       QStringLiteral("PosFormatError: Original shift acceptance precedes operation")},
      // Opening.
      {"opened one millisecond after the occurrence",
       changed(shiftOpening(), {{"opened_at_utc", R"("2024-05-01T08:00:00.001Z")"}}),
       kShiftOpening},
      {"opening status closed", changed(shiftOpening(), {{"shift_status", R"("closed")"}}),
       kShiftOpening},
      {"opening with a count", changed(shiftOpening(), {{"counted_cash_minor", "0"}}),
       kShiftOpening},
      {"opening with a closing time",
       changed(shiftOpening(), {{"closed_at_utc", R"("2024-05-01T08:00:00Z")"}}), kShiftOpening},
      {"expected differs from the opening cash",
       changed(shiftOpening(), {{"expected_cash_minor", "501"}}), kShiftOpening},
      // Closing.
      {"closing with difference +500", changed(shiftClosing(), {{"difference_minor", "500"}}),
       kShiftClosing},
      {"closing without a count", changed(shiftClosing(), {{"counted_cash_minor", "null"}}),
       kShiftInteger},
      {"difference below -2^53",
       changed(shiftClosing(), {{"difference_minor", "-9007199254740992"}}), kShiftInteger},
      {"closing without a closing time", changed(shiftClosing(), {{"closed_at_utc", "null"}}),
       kShiftRequired},
      {"closing status open", changed(shiftClosing(), {{"shift_status", R"("open")"}}),
       kShiftClosing},
      {"closed after the occurrence",
       changed(shiftClosing(), {{"closed_at_utc", R"("2024-05-01T18:00:01Z")"}}), kShiftClosing},
      {"closed before it opened",
       changed(shiftClosing(), {{"occurred_at_utc", R"("2024-05-01T07:00:00Z")"},
                                {"closed_at_utc", R"("2024-05-01T07:00:00Z")"}}),
       kShiftClosing},
  };
  // EXPECT_EQ does not stop the loop, so one run lists all failing rows, and the trace puts the
  // row's name beside each failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The receipt itself is dropped; what counts is whether building it throws. An accepted answer
    // gives kBusinessPassed, so accepted and refused rows share this one comparison.
    EXPECT_EQ(raised([&] { OfflineOriginalShiftReceipt::fromResponse(c.answer); }), c.expected);
  }
}

// A stored receipt has to match its canonical text character by character and must still pass the
// business rules. Equal JSON values in another layout are not enough.
TEST(OfflineOriginalShiftReceipt, StoredFormIsTheCanonicalTextOnly) {
  const OfflineOriginalShiftReceipt receipt =
      OfflineOriginalShiftReceipt::fromResponse(shiftClosing());
  const QString canonical = receipt.canonicalJson();
  // The answer starts with "contract" but the canonical text with "accepted_at_utc", so the keys
  // have been put in order. The instant also keeps its own spelling: .5Z is not padded to .500Z,
  // which would change the stored text.
  EXPECT_TRUE(
      canonical.startsWith(QStringLiteral(R"({"accepted_at_utc":"2024-05-01T18:00:00.5Z",)")));
  // This is a copy held by the test. Setting its difference to 0 leaves the receipt at -500, so
  // editing values that were read out cannot alter the receipt.
  Json values = receipt.values();
  EXPECT_EQ(values.at("difference_minor"), -500);
  values["difference_minor"] = 0;
  EXPECT_EQ(receipt.values().at("difference_minor"), -500);

  // One blank after a colon leaves the parsed JSON the same, so this text can only be refused by
  // comparing it with the canonical form.
  QString spaced = canonical;
  spaced.replace(QStringLiteral(R"("currency":)"), QStringLiteral(R"("currency": )"));
  using Case = StoredReceiptCase;
  // The row with difference 500 is put through fiscalCanonicalJson first, so its layout is right
  // and the refusal must come from the closing rule, 0 - 500 not being 500. A list parses but is
  // no receipt, while a lone brace already fails in the parser, hence their different messages.
  const Case cases[] = {
      {"canonical", canonical, kBusinessPassed},
      {"in answer order", QString::fromStdString(shiftClosing().dump()), kShiftNotCanonical},
      {"a space after a colon", spaced, kShiftNotCanonical},
      {"canonical but refused",
       fiscalCanonicalJson(changed(shiftClosing(), {{"difference_minor", "500"}})), kShiftClosing},
      {"a list", QStringLiteral("[]"),
       QStringLiteral("PosFormatError: Invalid saved original shift receipt")},
      {"not JSON", QStringLiteral("{"), QStringLiteral("PosFormatError: Malformed fiscal JSON")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { OfflineOriginalShiftReceipt::fromStored(c.stored); }), c.expected);
  }
  // Reading the canonical text back gives equal values, so nothing the receipt exposes is lost by
  // storing the text alone.
  EXPECT_EQ(OfflineOriginalShiftReceipt::fromStored(canonical).values(), receipt.values());
}

}  // namespace
}  // namespace pos::test
