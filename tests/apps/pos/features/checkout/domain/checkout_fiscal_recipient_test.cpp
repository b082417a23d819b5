// The recipient the cashier entered, as the fiscal model reads it from the checkout request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// The baseline form that both tests start from, complete enough for the fiscal model to accept.
// The stray blanks around the name and identifier and the lower-case countries are deliberate:
// they let the first test show that the values come back trimmed and in upper case. Keep it valid,
// because the refusal table spoils one field of it per row.
CheckoutFiscalRecipient typedRecipient() {
  CheckoutFiscalRecipient typed;
  typed.name = QStringLiteral(" Ana García ");
  typed.identifierType = QStringLiteral("nif");
  typed.identifier = QStringLiteral("12345678Z ");
  typed.identifierCountry = QStringLiteral("es");
  typed.email = QStringLiteral("ana@example.test");
  typed.addressLine1 = QStringLiteral("Calle Mayor 1");
  typed.city = QStringLiteral("Madrid");
  typed.postalCode = QStringLiteral("28013");
  typed.countryCode = QStringLiteral("es");
  typed.language = QStringLiteral("es");
  return typed;
}

// Turns the outcome of a read into text, so that success and refusal compare in one expectation.
// Only PosFormatError is caught; another exception type escapes and fails the test.
QString recipientError(const CheckoutFiscalRecipient& typed) {
  try {
    FiscalCashInvoiceRecipient::fromCheckoutJson(typed.toJson());
  } catch (const PosFormatError& error) {
    return error.message();
  }
  return QStringLiteral("no error");
}

TEST(CheckoutFiscalRecipientToFiscal, TheCheckoutFormReadsBack) {
  const FiscalCashInvoiceRecipient recipient =
      FiscalCashInvoiceRecipient::fromCheckoutJson(typedRecipient().toJson());
  // The whole text is compared, so the sorted key order counts as well. The e-mail and the
  // language were typed but have no place in this form.
  EXPECT_EQ(recipient.encoded(),
            QStringLiteral(R"({"address_snapshot":{"address_line1":"Calle Mayor 1",)"
                           R"("city":"Madrid","country_code":"ES","postal_code":"28013"},)"
                           R"("identifier":"12345678Z","identifier_country":"ES",)"
                           R"("identifier_type":"nif","name":"Ana García"})"));

  // These three fields are optional: with them cleared the read still succeeds, and the postal
  // code key is left out of the address.
  CheckoutFiscalRecipient noCountry = typedRecipient();
  noCountry.identifierCountry.clear();
  noCountry.email.clear();
  noCountry.postalCode.clear();
  const FiscalCashInvoiceRecipient national =
      FiscalCashInvoiceRecipient::fromCheckoutJson(noCountry.toJson());
  EXPECT_EQ(national.identifierCountry(), QString());
  EXPECT_FALSE(national.addressSnapshot().contains(QStringLiteral("postal_code")));
}

TEST(CheckoutFiscalRecipientToFiscal, AFormTheFiscalModelCannotTake) {
  struct Case {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(CheckoutFiscalRecipient&);
    const char* expected;
  };
  const Case cases[] = {
      // The checkout form leaves the address out when its first line is empty.
      {"no address", [](CheckoutFiscalRecipient& r) { r.addressLine1 = QStringLiteral("  "); },
       "Explicit original recipient address required"},
      {"no city", [](CheckoutFiscalRecipient& r) { r.city.clear(); },
       "Invalid bounded original cash recipient text"},
      {"no address country", [](CheckoutFiscalRecipient& r) { r.countryCode.clear(); },
       "Invalid bounded original cash recipient text"},
      {"a one-letter country",
       [](CheckoutFiscalRecipient& r) { r.identifierCountry = QStringLiteral("e"); },
       "Explicit recipient identity country required"},
      {"no name", [](CheckoutFiscalRecipient& r) { r.name.clear(); },
       "Invalid bounded original cash recipient text"},
  };
  for (const Case& c : cases) {
    // A fresh copy per row keeps one row's damage out of the next.
    CheckoutFiscalRecipient typed = typedRecipient();
    c.change(typed);
    EXPECT_EQ(recipientError(typed), QString::fromLatin1(c.expected)) << c.label;
  }
}

}  // namespace
}  // namespace pos
