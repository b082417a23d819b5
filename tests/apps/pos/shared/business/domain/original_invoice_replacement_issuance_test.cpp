// The replacement issuance of one cash invoice: its states and the comparisons the replacement
// flow guards its steps with.
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using IssuanceFields = OriginalInvoiceReplacementIssuance::Fields;

// The F2 F2-2025-0001 of 12.50 EUR with a prepared replacement command.
IssuanceFields preparedIssuanceFields() {
  // The baseline that the cases below copy and then alter field by field, so a changed result can
  // be traced to the altered field. The amount is in minor units, 1250 for 12.50 EUR. The
  // replacement invoice number is left absent because prepared() turns false once it is set.
  return {.orderNumber = QStringLiteral("O000000001"),
          .billNumber = QStringLiteral("B-1"),
          .cashOperationKey = QStringLiteral("cash:0001"),
          .originalFiscalOperationKey = QStringLiteral("sale:0001"),
          .originalInvoiceNumber = QStringLiteral("F2-2025-0001"),
          .currency = QStringLiteral("EUR"),
          .amount = 1250,
          .commandKey = QStringLiteral("replace:0001"),
          .commandFingerprint = QString(64, u'a'),
          .commandStaffNumber = QStringLiteral("S001"),
          .replacementFiscalOperationKey = QStringLiteral("01J00000000000000000F3KEY0"),
          .replacementInvoiceNumber = std::nullopt};
}

// The keys stand in an order that is not alphabetical, name before address and identifier_type
// before identifier. KeepsTheRecipientAsItsText relies on that: with sorted keys here, it could
// not tell a kept order from a sorted one.
Json issuanceRecipient() {
  return readFiscalJson(QByteArrayLiteral(
      R"({"name":"Cafe Sol SL","identifier_type":"nif","identifier":"B12345678",)"
      R"("identifier_country":"ES","address":{"city":"Madrid","address_line1":"Calle 1"}})"));
}

// Pairs the given fields with one fixed recipient, so two issuances made here can differ in their
// fields alone.
OriginalInvoiceReplacementIssuance issuanceOf(const IssuanceFields& fields) {
  return {fields, issuanceRecipient()};
}

TEST(OriginalInvoiceReplacementIssuance, IsPreparedBetweenCommandAndIssue) {
  struct Case {
    const char* name;
    std::optional<QString> commandKey;
    std::optional<QString> replacementInvoiceNumber;
    bool prepared;
  };
  // The state depends on presence, not content. An optional holding an empty QString still counts
  // as a command, so that row is prepared, while an invoice number ends the state with or without
  // a command key.
  const Case cases[] = {
      {"no command", std::nullopt, std::nullopt, false},
      {"a command", QStringLiteral("replace:0001"), std::nullopt, true},
      {"an empty command key", QString(), std::nullopt, true},
      {"issued", QStringLiteral("replace:0001"), QStringLiteral("F3-2025-0001"), false},
      {"an invoice number without a command", std::nullopt, QStringLiteral("F3-2025-0001"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key and the invoice number are the two fields replaced here. The "no command" row
    // therefore still carries the fingerprint, staff number and fiscal key of the baseline, and
    // prepared() must be false all the same.
    IssuanceFields fields = preparedIssuanceFields();
    fields.commandKey = c.commandKey;
    fields.replacementInvoiceNumber = c.replacementInvoiceNumber;
    EXPECT_EQ(issuanceOf(fields).prepared(), c.prepared);
  }
}

TEST(OriginalInvoiceReplacementIssuance, ComparesSourceAndCommand) {
  // A row changes one field and names the outcome of both comparisons. In these rows a different
  // source also means a different command, so sameCommand covers the source fields too, while a
  // changed command leaves sameSource true.
  struct Case {
    const char* name;
    TestFunction<void(IssuanceFields&)> change;
    bool sameSource;
    bool sameCommand;
  };
  // The first seven changes touch the source and break both comparisons; the command fields break
  // sameCommand alone. The replacement invoice number breaks neither, so an issuance read after
  // its invoice was issued still matches the one shown before. Currency is compared by exact
  // letters: "eur" differs from "EUR".
  const Case cases[] = {
      {"nothing", [](IssuanceFields&) {}, true, true},
      {"the order number", [](IssuanceFields& f) { f.orderNumber = QStringLiteral("O000000002"); },
       false, false},
      {"the bill number", [](IssuanceFields& f) { f.billNumber = QStringLiteral("B-2"); }, false,
       false},
      {"the cash operation key",
       [](IssuanceFields& f) { f.cashOperationKey = QStringLiteral("cash:0002"); }, false, false},
      {"the original fiscal operation key",
       [](IssuanceFields& f) { f.originalFiscalOperationKey = QStringLiteral("sale:0002"); }, false,
       false},
      {"the original invoice number",
       [](IssuanceFields& f) { f.originalInvoiceNumber = QStringLiteral("F2-2025-0002"); }, false,
       false},
      {"the currency", [](IssuanceFields& f) { f.currency = QStringLiteral("eur"); }, false, false},
      {"the amount", [](IssuanceFields& f) { f.amount = 1251; }, false, false},
      {"the command key", [](IssuanceFields& f) { f.commandKey = QStringLiteral("replace:0002"); },
       true, false},
      {"the command key absent", [](IssuanceFields& f) { f.commandKey.reset(); }, true, false},
      {"the command fingerprint",
       [](IssuanceFields& f) { f.commandFingerprint = QString(64, u'b'); }, true, false},
      {"the command staff number",
       [](IssuanceFields& f) { f.commandStaffNumber = QStringLiteral("S002"); }, true, false},
      {"the replacement fiscal operation key",
       [](IssuanceFields& f) { f.replacementFiscalOperationKey.reset(); }, true, false},
      {"the replacement invoice number",
       [](IssuanceFields& f) { f.replacementInvoiceNumber = QStringLiteral("F3-2025-0001"); }, true,
       true},
  };
  // One unchanged issuance serves as the left side of the whole table; the loop builds a fresh
  // right side per row, so no change carries over to the next.
  const OriginalInvoiceReplacementIssuance shown = issuanceOf(preparedIssuanceFields());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IssuanceFields fields = preparedIssuanceFields();
    c.change(fields);
    const OriginalInvoiceReplacementIssuance read = issuanceOf(fields);
    EXPECT_EQ(shown.sameSource(read), c.sameSource);
    // Asked in both directions, because a comparison that looked at the optionals of one side
    // alone could pass one way and fail the other.
    EXPECT_EQ(read.sameSource(shown), c.sameSource);
    EXPECT_EQ(shown.sameCommand(read), c.sameCommand);
    EXPECT_EQ(read.sameCommand(shown), c.sameCommand);
  }
  // Neither the recipient nor its absence is compared.
  const OriginalInvoiceReplacementIssuance withoutRecipient(preparedIssuanceFields(), std::nullopt);
  EXPECT_TRUE(shown.sameCommand(withoutRecipient));
  // Two issuances without a command are the same command.
  IssuanceFields uncommanded = preparedIssuanceFields();
  // The four command fields are cleared together, which gives the state before a replacement was
  // commanded. The invoice number is already absent in the baseline.
  uncommanded.commandKey.reset();
  uncommanded.commandFingerprint.reset();
  uncommanded.commandStaffNumber.reset();
  uncommanded.replacementFiscalOperationKey.reset();
  EXPECT_TRUE(issuanceOf(uncommanded).sameCommand(issuanceOf(uncommanded)));
  // An absent key is not an empty one.
  IssuanceFields emptyKey = uncommanded;
  // The optional now holds a value, an empty text, so it differs from the absent one although
  // neither names a command. Flattening both to an empty string before comparing would break this.
  emptyKey.commandKey = QString();
  EXPECT_FALSE(issuanceOf(uncommanded).sameCommand(issuanceOf(emptyKey)));
  EXPECT_FALSE(issuanceOf(emptyKey).sameCommand(issuanceOf(uncommanded)));
}

TEST(OriginalInvoiceReplacementIssuance, KeepsTheRecipientAsItsText) {
  const OriginalInvoiceReplacementIssuance issuance = issuanceOf(preparedIssuanceFields());
  // In the command's own key order, not sorted.
  EXPECT_EQ(issuance.recipientJson(),
            QStringLiteral(R"({"name":"Cafe Sol SL","identifier_type":"nif",)"
                           R"("identifier":"B12345678","identifier_country":"ES",)"
                           R"("address":{"city":"Madrid","address_line1":"Calle 1"}})"));
  std::optional<Json> recipient = issuance.recipient();
  ASSERT_TRUE(recipient.has_value());
  // Compares the dumped texts, so the order of the keys counts as well as their values.
  EXPECT_EQ(recipient->dump(), issuanceRecipient().dump());
  (*recipient)["name"] = "changed";
  // recipient() is asked again after the first result was changed. The old name must come back,
  // which shows that callers get their own value and cannot alter the issuance through it.
  EXPECT_EQ(issuance.recipient()->at("name"), "Cafe Sol SL");

  // Without a recipient both accessors return an empty optional, not an empty text or a JSON null.
  const OriginalInvoiceReplacementIssuance none(preparedIssuanceFields(), std::nullopt);
  EXPECT_FALSE(none.recipientJson().has_value());
  EXPECT_FALSE(none.recipient().has_value());
}

}  // namespace
}  // namespace pos::test
