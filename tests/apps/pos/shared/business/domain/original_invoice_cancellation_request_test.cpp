// The mistaken-invoice cancellation command: its construction checks, its strict reader and its
// values in their written order.
#include "apps/pos/shared/business/domain/original_invoice_cancellation_request.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using CancellationFields = OriginalInvoiceCancellationRequest::Fields;

// Raised for a command whose shape and references are fine but whose content breaks a rule,
// whichever rule that is. A row expecting it therefore has to break one thing only to prove
// anything.
const QString kCancellationNotMistakenText =
    QStringLiteral("PosFormatError: Explicit mistaken invoice cancellation required");
// Expected only from fromJson, for a wrong key set, a wrong JSON type or a version other than the
// integer 1.
const QString kCancellationCommandText =
    QStringLiteral("PosFormatError: Invalid original cancellation command");
const QString kCancellationReferenceText =
    QStringLiteral("PosStateError: Invalid local fiscal reference");

// The two digests differ in letter case on purpose: the record hash must be upper-case hex and the
// content fingerprint lower-case. Swapping the case of either is refused.
const QString kCancellationRecordHash = QString(64, u'A');
const QString kCancellationFingerprint = QString(64, u'b');

// A command that passes every check, which each row then changes. The three operation keys differ
// from one another; only the cancellation key has to be a ULID, while the two original keys need
// just be valid references. Designated initialisers must follow the order in which Fields declares
// its members.
CancellationFields cancellationFields() {
  return {.originalCashOperationKey = QStringLiteral("cash:0001"),
          .originalFiscalOperationKey = QStringLiteral("sale:0001"),
          .cancellationFiscalOperationKey = QStringLiteral("01J00000000000000000CANCE1"),
          .purpose = QStringLiteral("invoice_should_not_have_been_issued"),
          .originalDeliveryStatus = QStringLiteral("not_delivered"),
          .rectificationRequired = false,
          .reason = QStringLiteral("Issued to the wrong table"),
          .sourceRecordHash = kCancellationRecordHash,
          .sourceContentFingerprint = kCancellationFingerprint,
          .sourceFingerprint = QString(64, u'c')};
}

TestFunction<void(CancellationFields&)> withReason(QString reason) {
  // The reason is captured by value because the returned function runs after this call has ended.
  return [reason](CancellationFields& f) { f.reason = reason; };
}

// The checks run in the constructor, so building the object is the whole test. The reason is
// limited to 255 UTF-8 bytes, not characters: 127 times é at two bytes plus one letter is 255 and
// passes, while 128 times é is 256 bytes and fails although it is only 128 units long. A tab
// inside the text is allowed; line breaks, NUL and a trailing space are not.
TEST(OriginalInvoiceCancellationRequest, ConstructionChecksInOrder) {
  struct Case {
    const char* name;
    TestFunction<void(CancellationFields&)> change;
    QString expected;
  };
  const Case cases[] = {
      {"unchanged", [](CancellationFields&) {}, kBusinessPassed},
      {"delivered",
       [](CancellationFields& f) { f.originalDeliveryStatus = QStringLiteral("delivered"); },
       kBusinessPassed},
      // The reason.
      {"a reason of 255 bytes", withReason(QString(127, QChar(0xe9)) + u'a'), kBusinessPassed},
      {"a reason of 256 bytes in 128 units", withReason(QString(128, QChar(0xe9))),
       kCancellationNotMistakenText},
      {"a reason of 255 ASCII", withReason(QString(255, u'r')), kBusinessPassed},
      {"a reason of 256 ASCII", withReason(QString(256, u'r')), kCancellationNotMistakenText},
      {"an empty reason", withReason(QString()), kCancellationNotMistakenText},
      {"a reason ending in a space", withReason(QStringLiteral("Wrong table ")),
       kCancellationNotMistakenText},
      {"a reason with a line feed", withReason(QStringLiteral("Wrong\ntable")),
       kCancellationNotMistakenText},
      {"a reason with a carriage return", withReason(QStringLiteral("Wrong\rtable")),
       kCancellationNotMistakenText},
      {"a reason with NUL",
       withReason(QStringLiteral("Wrong") + QChar(0) + QStringLiteral("table")),
       kCancellationNotMistakenText},
      {"a reason behind a byte order mark", withReason(QChar(0xfeff) + QStringLiteral("Wrong")),
       kCancellationNotMistakenText},
      {"a reason with a tab inside", withReason(QStringLiteral("Wrong\ttable")), kBusinessPassed},
      // The keys: references first, then the ULID.
      {"a lower-case cancellation key",
       [](CancellationFields& f) {
         // Lower case is still a valid reference, so this gets past the first key check and fails
         // at the ULID check. The next row, with a space, already fails as a reference and raises
         // the other text.
         f.cancellationFiscalOperationKey = QStringLiteral("01j00000000000000000cance1");
       },
       kCancellationNotMistakenText},
      {"a cancellation key with a space",
       [](CancellationFields& f) { f.cancellationFiscalOperationKey = QStringLiteral("01J 0"); },
       kCancellationReferenceText},
      {"a cash key of 101",
       [](CancellationFields& f) { f.originalCashOperationKey = QString(101, u'c'); },
       kCancellationReferenceText},
      {"an empty fiscal key", [](CancellationFields& f) { f.originalFiscalOperationKey.clear(); },
       kCancellationReferenceText},
      {"a reference fault before a purpose fault",
       [](CancellationFields& f) {
         // Two faults at once. The space in the key must be reported and not the purpose, which
         // fixes the references as the earlier check.
         f.originalFiscalOperationKey = QStringLiteral("sale 1");
         f.purpose = QStringLiteral("refund");
       },
       kCancellationReferenceText},
      {"a cancellation key equal to the fiscal key",
       [](CancellationFields& f) {
         // The copied key is valid in both places, so only the rule that the cancellation needs a
         // key of its own can refuse it.
         f.originalFiscalOperationKey = f.cancellationFiscalOperationKey;
       },
       kCancellationNotMistakenText},
      {"a cancellation key equal to the cash key",
       [](CancellationFields& f) { f.originalCashOperationKey = f.cancellationFiscalOperationKey; },
       kCancellationNotMistakenText},
      // The rest of the command.
      {"another purpose",
       [](CancellationFields& f) { f.purpose = QStringLiteral("customer_request"); },
       kCancellationNotMistakenText},
      {"rectification required", [](CancellationFields& f) { f.rectificationRequired = true; },
       kCancellationNotMistakenText},
      {"a delivery status in capitals",
       [](CancellationFields& f) { f.originalDeliveryStatus = QStringLiteral("DELIVERED"); },
       kCancellationNotMistakenText},
      {"a lower-case record hash",
       [](CancellationFields& f) { f.sourceRecordHash = QString(64, u'a'); },
       kCancellationNotMistakenText},
      {"an upper-case content fingerprint",
       [](CancellationFields& f) { f.sourceContentFingerprint = QString(64, u'B'); },
       kCancellationNotMistakenText},
      {"an upper-case source fingerprint",
       [](CancellationFields& f) { f.sourceFingerprint = QString(64, u'C'); },
       kCancellationNotMistakenText},
      {"a source fingerprint of 63",
       [](CancellationFields& f) { f.sourceFingerprint = QString(63, u'c'); },
       kCancellationNotMistakenText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fields for each row, so that no change carries over into the next.
    CancellationFields fields = cancellationFields();
    c.change(fields);
    EXPECT_EQ(raised([&] { OriginalInvoiceCancellationRequest{fields}; }), c.expected);
  }
}

TEST(OriginalInvoiceCancellationRequest, ValuesKeepTheirWrittenOrder) {
  const OriginalInvoiceCancellationRequest request(cancellationFields());
  // The expected text is written out in full, with the three 64-character digests spliced between
  // raw string pieces. Stored or compared commands depend on this layout, so a renamed, moved or
  // retyped field shows up here.
  const std::string expected =
      R"({"version":1,"original_cash_operation_key":"cash:0001",)"
      R"("original_fiscal_operation_key":"sale:0001",)"
      R"("cancellation_fiscal_operation_key":"01J00000000000000000CANCE1",)"
      R"("purpose":"invoice_should_not_have_been_issued","original_delivery_status":"not_delivered",)"
      R"("rectification_required":false,"reason":"Issued to the wrong table",)"
      R"("source_record_hash":")" +
      std::string(64, 'A') + R"(","source_content_fingerprint":")" + std::string(64, 'b') +
      R"(","source_fingerprint":")" + std::string(64, 'c') + R"("})";
  // Comparing dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(request.values().dump(), expected);
  // Read back from its values, it is the same command.
  EXPECT_EQ(OriginalInvoiceCancellationRequest::fromJson(request.values()).values(),
            request.values());
}

TEST(OriginalInvoiceCancellationRequest, FromJsonReadsTheExactCommand) {
  const Json command = OriginalInvoiceCancellationRequest(cancellationFields()).values();
  // Returns a changed copy, leaving the command itself intact for the other rows. An existing key
  // is overwritten and a new one, such as staff_no, is added.
  const auto with = [&command](const char* key, Json value) {
    Json changed = command;
    changed[key] = std::move(value);
    return changed;
  };
  Json missing = command;
  missing.erase("reason");
  Json reordered = Json::object();
  // Walking backwards puts source_fingerprint first and version last, with the same values.
  for (auto it = command.rbegin(); it != command.rend(); ++it) reordered[it.key()] = it.value();
  struct Case {
    const char* name;
    Json value;
    QString expected;
  };
  const Case cases[] = {
      {"its own values", command, kBusinessPassed},
      {"the keys in another order", reordered, kBusinessPassed},
      {"rectification required as 0", with("rectification_required", 0), kCancellationCommandText},
      {"rectification required as text", with("rectification_required", "false"),
       kCancellationCommandText},
      {"rectification required true", with("rectification_required", true),
       kCancellationNotMistakenText},
      {"version 1.0", with("version", 1.0), kCancellationCommandText},
      {"version 2", with("version", 2), kCancellationCommandText},
      {"version as text", with("version", "1"), kCancellationCommandText},
      {"a reason as a number", with("reason", 7), kCancellationCommandText},
      {"a record hash as null", with("source_record_hash", nullptr), kCancellationCommandText},
      {"no reason", missing, kCancellationCommandText},
      {"an extra key", with("staff_no", "S001"), kCancellationCommandText},
      {"a list", Json::array(), kCancellationCommandText},
      {"a shape fault before a reference fault",
       [&with] {
         // A bad reference and a bad version together: the version must be reported, so the shape
         // is settled before any reference is looked at.
         Json value = with("original_cash_operation_key", "cash 1");
         value["version"] = 2;
         return value;
       }(),
       kCancellationCommandText},
      {"a cash key with a space", with("original_cash_operation_key", "cash 1"),
       kCancellationReferenceText},
      {"a lower-case cancellation key",
       with("cancellation_fiscal_operation_key", "01j00000000000000000cance1"),
       kCancellationNotMistakenText},
      {"a reason ending in a space", with("reason", "Wrong table "), kCancellationNotMistakenText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the raised text is compared here; what an accepted command contains is checked after
    // the loop.
    EXPECT_EQ(raised([&] { OriginalInvoiceCancellationRequest::fromJson(c.value); }), c.expected);
  }
  // The reader accepts keys in any order, but values() writes them in the fixed one, so the
  // reversed command comes out as the same text as the original.
  EXPECT_EQ(OriginalInvoiceCancellationRequest::fromJson(reordered).values().dump(),
            command.dump());
}

}  // namespace
}  // namespace pos::test
