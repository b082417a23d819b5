// The complete invoice's recipient and the choice between a simplified and a complete invoice.
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos::test::cash_invoice_test {
namespace {

// Bound by reference, so this is a second name for the shared marker and not a copy. In a case
// table or next to raised() it means that the call finished without an error.
const QString& kCashInvoiceOk = kFiscalNoError;
// The expected texts carry the error type as a prefix, so a case fails if either the type or the
// wording changes. PosFormatError goes with input of the wrong shape. PosStateError goes with an
// amount over the limit or a record that does not fit the choice.
const QString kCashInvoiceText =
    QStringLiteral("PosFormatError: Invalid bounded original cash recipient text");
const QString kAddress =
    QStringLiteral("PosFormatError: Explicit original recipient address required");
const QString kCountry =
    QStringLiteral("PosFormatError: Explicit recipient identity country required");
const QString kCashInvoiceFields =
    QStringLiteral("PosFormatError: Invalid original cash recipient fields");
const QString kChoice = QStringLiteral("PosFormatError: Explicit ordinary invoice choice required");
const QString kQuotation =
    QStringLiteral("PosFormatError: Original ordinary cash quotation required");
// Raised while the facts are being built without a recipient. The limit counts minor units, so EUR
// 3000 is 300000, which still passes, and 300001 is the first total refused.
const QString kAboveLimit =
    QStringLiteral("PosStateError: A complete F1 recipient is required above EUR 3000");
// Which of the two mismatch errors appears depends on the recipient passed in, not on the
// document. Without a recipient every mismatch gives this one, even when the document is an
// invoice. With a recipient it is the F1 text, even when the document is a receipt.
const QString kNotF2 =
    QStringLiteral("PosStateError: Original cash choice differs from its F2 record");
const QString kNotF1 =
    QStringLiteral("PosStateError: Original cash choice differs from its F1 recipient");

Json storedRecipient() { return completeRecipientFixture(); }

FiscalCashInvoiceRecipient workedRecipient() {
  return FiscalCashInvoiceRecipient::fromJson(storedRecipient());
}

// Used as a change's value, this takes the key out altogether. That is a different case from
// nullptr, which leaves the key in place holding a JSON null.
const Json& kRemoved = kFiscalJsonRemoved;

TEST(FiscalCashInvoiceRecipient, KeepsTheCanonicalFiveKeys) {
  const FiscalCashInvoiceRecipient recipient = workedRecipient();
  // The exact string pins the canonical form: keys in alphabetical order at both levels, no
  // spaces, and the accented letter written as itself. Other tests compare recipients through
  // encoded(), so they rely on this form being stable.
  EXPECT_EQ(recipient.encoded(),
            QStringLiteral(R"({"address_snapshot":{"address_line1":"Calle Mayor 1",)"
                           R"("city":"Madrid","country_code":"ES","postal_code":"28013"},)"
                           R"("identifier":"12345678Z","identifier_country":"ES",)"
                           R"("identifier_type":"nif","name":"Ana García"})"));
  EXPECT_EQ(recipient.name(), QStringLiteral("Ana García"));
  EXPECT_EQ(recipient.identifierType(), QStringLiteral("nif"));
  EXPECT_EQ(recipient.identifier(), QStringLiteral("12345678Z"));
  EXPECT_EQ(recipient.identifierCountry(), QStringLiteral("ES"));
  EXPECT_EQ(recipient.addressSnapshot().value(QStringLiteral("postal_code")),
            QStringLiteral("28013"));
  // The document fields take the recipient_ prefix and their own order, name first and address
  // last, unlike the alphabetical encoded form. Comparing the dump checks that order as well as
  // the values.
  EXPECT_EQ(recipient.documentFields().dump(),
            R"({"recipient_name":"Ana García","recipient_identifier_type":"nif",)"
            R"("recipient_identifier":"12345678Z","recipient_identifier_country":"ES",)"
            R"("recipient_address_snapshot":{"address_line1":"Calle Mayor 1","city":"Madrid",)"
            R"("country_code":"ES","postal_code":"28013"}})");
  // The stored form reads back to the same value; the typed constructor builds it too.
  EXPECT_EQ(FiscalCashInvoiceRecipient::fromJson(recipient.fields()).encoded(),
            recipient.encoded());
  // The first four arguments are all QString, so swapping two of them would still compile.
  // Comparing with the encoded form read from JSON catches such a swap.
  EXPECT_EQ(FiscalCashInvoiceRecipient(QStringLiteral("Ana García"), QStringLiteral("nif"),
                                       QStringLiteral("12345678Z"), QStringLiteral("ES"),
                                       storedRecipient()["address_snapshot"])
                .encoded(),
            recipient.encoded());
  // A getter's copy is the caller's own.
  Json copy = recipient.fields();
  copy["name"] = "Other";
  EXPECT_EQ(recipient.name(), QStringLiteral("Ana García"));
}

TEST(FiscalCashInvoiceRecipient, ChecksEachFieldInItsOrder) {
  const std::string name256(256, 'a');
  std::string twoByteName;
  // The letter takes two bytes in UTF-8, so 256 of them reach the name's limit of 512 bytes. With
  // one more "a" the name has 513 bytes and is refused, which shows that the limit counts bytes
  // and not letters.
  for (int i = 0; i < 256; ++i) twoByteName += "é";  // 512 bytes
  // The first row changes nothing and must pass, so a refusal further down comes from that row's
  // own change. A country may be empty, but a single letter gives kCountry, even "é" with its two
  // bytes, while three letters already fail as text. The NUL name needs its explicit length of 4,
  // or the string would end at "An" and be valid. The no-break space stands in a literal of its
  // own because the "A" of "Ana" would otherwise be read as part of the hex escape.
  const FiscalChangeCase cases[] = {
      {"country ES", {}, kCashInvoiceOk},
      {"empty country", {{"/identifier_country", ""}}, kCashInvoiceOk},
      {"one-letter country", {{"/identifier_country", "E"}}, kCountry},
      {"one two-byte letter", {{"/identifier_country", "é"}}, kCountry},
      {"three-letter country", {{"/identifier_country", "ESP"}}, kCashInvoiceText},
      {"country not a text", {{"/identifier_country", nullptr}}, kCashInvoiceText},
      {"name with a trailing blank", {{"/name", "Ana "}}, kCashInvoiceText},
      {"name with a leading no-break space",
       {{"/name",
         "\xc2\xa0"
         "Ana"}},
       kCashInvoiceText},
      {"name with a NUL", {{"/name", std::string("An\0a", 4)}}, kCashInvoiceText},
      {"empty name", {{"/name", ""}}, kCashInvoiceText},
      {"name of 512 bytes", {{"/name", twoByteName}}, kCashInvoiceOk},
      {"name of 513 bytes", {{"/name", twoByteName + "a"}}, kCashInvoiceText},
      {"name as a number", {{"/name", 7}}, kCashInvoiceText},
      {"identifier type of 65 bytes",
       {{"/identifier_type", std::string(65, 't')}},
       kCashInvoiceText},
      {"identifier of 129 bytes", {{"/identifier", std::string(129, '1')}}, kCashInvoiceText},
      {"address value with a leading blank",
       {{"/address_snapshot/city", " Madrid"}},
       kCashInvoiceText},
      {"empty address_line2", {{"/address_snapshot/address_line2", ""}}, kCashInvoiceOk},
      {"empty region", {{"/address_snapshot/region", ""}}, kCashInvoiceOk},
      {"empty city", {{"/address_snapshot/city", ""}}, kCashInvoiceText},
      {"no country_code", {{"/address_snapshot/country_code", kRemoved}}, kCashInvoiceText},
      {"no postal_code", {{"/address_snapshot/postal_code", kRemoved}}, kCashInvoiceOk},
      {"address value of 1025 bytes",
       {{"/address_snapshot/address_line2", std::string(1025, 'x')}},
       kCashInvoiceText},
      {"unknown address key", {{"/address_snapshot/street", "Mayor"}}, kAddress},
      {"address empty", {{"/address_snapshot", Json::object()}}, kAddress},
      {"address a list", {{"/address_snapshot", Json::array()}}, kAddress},
      // The name is checked before the address, the address before the country's length.
      {"bad name and bad address",
       {{"/name", "Ana "}, {"/address_snapshot", Json::object()}},
       kCashInvoiceText},
      {"short country and bad address",
       {{"/identifier_country", "E"}, {"/address_snapshot", Json::object()}},
       kAddress},
  };
  // The parsed recipient is dropped, since these cases look only at which error is raised, if any.
  expectFiscalChangeCases(storedRecipient(), cases,
                          [](const Json& stored) { FiscalCashInvoiceRecipient::fromJson(stored); });
}

// The key set must match exactly, and anything else gives one error of its own instead of a field
// error. An empty identifier_country is accepted, but the key itself has to be there.
TEST(FiscalCashInvoiceRecipient, StoredFormHasExactlyTheFiveKeys) {
  Json withEmail = storedRecipient();
  // The checkout form accepts an email, but the stored form refuses it as an extra key.
  withEmail["email"] = "ana@example.test";
  Json withoutCountry = storedRecipient();
  withoutCountry.erase("identifier_country");
  for (const Json& stored : {withEmail, withoutCountry, Json::array(), Json("recipient")})
    EXPECT_EQ(raised([&] { FiscalCashInvoiceRecipient::fromJson(stored); }), kCashInvoiceFields)
        << stored.dump();
}

// The checkout form names the address "address" and not "address_snapshot", and adds
// invoice_requested, email and language. None of these three reaches the recipient, because the
// result encodes the same as the stored one.
Json checkoutRecipient() {
  return Json{{"invoice_requested", true},
              {"name", "Ana García"},
              {"identifier_type", "nif"},
              {"identifier", "12345678Z"},
              {"identifier_country", "ES"},
              {"email", "ana@example.test"},
              {"address",
               {{"address_line1", "Calle Mayor 1"},
                {"city", "Madrid"},
                {"country_code", "ES"},
                {"postal_code", "28013"}}},
              {"language", "es"}};
}

TEST(FiscalCashInvoiceRecipient, ReadsTheCheckoutForm) {
  EXPECT_EQ(FiscalCashInvoiceRecipient::fromCheckoutJson(checkoutRecipient()).encoded(),
            workedRecipient().encoded());
  // Only the boolean true counts as a request for an invoice; the text "true" is refused. An
  // unknown key gives kChoice as well, and so does address_snapshot, although "address" is still
  // present beside it. Missing required values fall through to the field errors: no address gives
  // kAddress, no name gives kCashInvoiceText.
  const FiscalChangeCase cases[] = {
      {"no email", {{"/email", kRemoved}}, kCashInvoiceOk},
      {"no identifier_country", {{"/identifier_country", kRemoved}}, kCashInvoiceOk},
      {"null identifier_country", {{"/identifier_country", nullptr}}, kCashInvoiceOk},
      {"invoice_requested as text", {{"/invoice_requested", "true"}}, kChoice},
      {"invoice_requested false", {{"/invoice_requested", false}}, kChoice},
      {"no invoice_requested", {{"/invoice_requested", kRemoved}}, kChoice},
      {"the stored key address_snapshot",
       {{"/address_snapshot", checkoutRecipient()["address"]}},
       kChoice},
      {"an unknown key", {{"/phone", "600000000"}}, kChoice},
      {"no address", {{"/address", kRemoved}}, kAddress},
      {"no name", {{"/name", kRemoved}}, kCashInvoiceText},
      {"one-letter country", {{"/identifier_country", "E"}}, kCountry},
  };
  expectFiscalChangeCases(checkoutRecipient(), cases, [](const Json& checkout) {
    FiscalCashInvoiceRecipient::fromCheckoutJson(checkout);
  });
  EXPECT_EQ(raised([] { FiscalCashInvoiceRecipient::fromCheckoutJson(Json::array()); }), kChoice);
  const Json noCountry = fiscalJsonChanged(checkoutRecipient(), {"/identifier_country", kRemoved});
  // A missing country becomes empty and is not filled in from the address, whose country_code is
  // still "ES". Qt treats a null and an empty QString as equal, so this checks only that there is
  // no text.
  EXPECT_EQ(FiscalCashInvoiceRecipient::fromCheckoutJson(noCountry).identifierCountry(), QString());
}

// There is no provider_invoice_type_snapshot here, so the plain facts also cover the case where
// that key is absent. The tax stays at 45 whatever the total, and a total of 1 still passes, so
// the two are not weighed against each other.
Json quotedFacts(qint64 total) {
  return Json{{"document_type", "receipt"},
              {"currency", "EUR"},
              {"total_minor", total},
              {"tax_minor", 45},
              {"issued_date_snapshot", "2025-03-01"}};
}

TEST(OrdinaryCashInvoiceFacts, WithoutRecipientUpToTheLimit) {
  // The total must be a positive integer, so the real 500.0 is refused although its value is
  // whole. The quotation is checked before the limit: 2^53 is far above 300000 and yet gives
  // kQuotation, not kAboveLimit. An empty or null provider type counts as none, and F2 is accepted
  // too.
  const FiscalChangeCase cases[] = {
      {"total 300000", {{"/total_minor", 300000}}, kCashInvoiceOk},
      {"total 1", {{"/total_minor", 1}}, kCashInvoiceOk},
      {"total 300001", {{"/total_minor", 300001}}, kAboveLimit},
      {"total 0", {{"/total_minor", 0}}, kQuotation},
      {"total as text", {{"/total_minor", "500"}}, kQuotation},
      {"total as a real", {{"/total_minor", 500.0}}, kQuotation},
      {"total 2^53", {{"/total_minor", 9007199254740992LL}}, kQuotation},
      {"provider type F1", {{"/provider_invoice_type_snapshot", "F1"}}, kQuotation},
      {"provider type F2", {{"/provider_invoice_type_snapshot", "F2"}}, kCashInvoiceOk},
      {"provider type empty", {{"/provider_invoice_type_snapshot", ""}}, kCashInvoiceOk},
      {"provider type null", {{"/provider_invoice_type_snapshot", nullptr}}, kCashInvoiceOk},
      {"an invoice", {{"/document_type", "invoice"}}, kQuotation},
      {"another currency", {{"/currency", "USD"}}, kQuotation},
      {"no currency", {{"/currency", kRemoved}}, kQuotation},
  };
  // An F2 is the quotation unchanged.
  expectFiscalChangeCases(quotedFacts(500), cases, [](const Json& facts) {
    // This comparison is reached only in the rows that pass, because a refused one leaves the
    // lambda by its exception. Comparing dumps also shows that the key order is kept.
    EXPECT_EQ(ordinaryCashInvoiceFacts(facts, std::nullopt).dump(), facts.dump());
  });
}

TEST(OrdinaryCashInvoiceFacts, WithRecipientAnF1WithTheFiveFields) {
  const FiscalCashInvoiceRecipient recipient = workedRecipient();
  Json facts = quotedFacts(500);
  // A name already in the facts must be overwritten by the recipient's. The key keeps its old
  // place, which is why recipient_name comes before the provider type in the expected dump while
  // the other recipient fields follow it.
  facts["recipient_name"] = "Someone else";
  const Json invoice = ordinaryCashInvoiceFacts(facts, recipient);
  EXPECT_EQ(invoice.dump(),
            R"({"document_type":"invoice","currency":"EUR","total_minor":500,"tax_minor":45,)"
            R"("issued_date_snapshot":"2025-03-01","recipient_name":"Ana García",)"
            R"("provider_invoice_type_snapshot":"F1","recipient_identifier_type":"nif",)"
            R"("recipient_identifier":"12345678Z","recipient_identifier_country":"ES",)"
            R"("recipient_address_snapshot":{"address_line1":"Calle Mayor 1","city":"Madrid",)"
            R"("country_code":"ES","postal_code":"28013"}})");
  EXPECT_EQ(facts["document_type"], "receipt");  // the input is left alone
  // Above EUR 3000 a recipient makes the sale an F1 as well.
  EXPECT_EQ(ordinaryCashInvoiceFacts(quotedFacts(400000), recipient)["document_type"], "invoice");

  // What the builder produces must satisfy the check when the same recipient is given. Without the
  // recipient, the same invoice is refused.
  EXPECT_EQ(raised([&] { requireOrdinaryCashInvoiceChoice(invoice, recipient); }), kCashInvoiceOk);
  EXPECT_EQ(raised([&] { requireOrdinaryCashInvoiceChoice(invoice, std::nullopt); }), kNotF2);
}

TEST(RequireOrdinaryCashInvoiceChoice, ComparesEachRecipientField) {
  const FiscalCashInvoiceRecipient recipient = workedRecipient();
  const Json invoice = ordinaryCashInvoiceFacts(quotedFacts(500), recipient);
  // The first row sets the tax to the 45 it already has, so it stands for the unchanged invoice.
  // The address must match as a whole, so an extra region fails just like a different city, and
  // the identifier is compared with its case. A real number inside the address must also end as a
  // plain mismatch and not as some other error.
  const FiscalChangeCase cases[] = {
      {"as issued", {{"/tax_minor", 45}}, kCashInvoiceOk},
      {"address differs in one value", {{"/recipient_address_snapshot/city", "Sevilla"}}, kNotF1},
      {"address with one more key", {{"/recipient_address_snapshot/region", "Madrid"}}, kNotF1},
      {"no recipient country", {{"/recipient_identifier_country", kRemoved}}, kNotF1},
      {"identifier in lower case", {{"/recipient_identifier", "12345678z"}}, kNotF1},
      {"provider type F3", {{"/provider_invoice_type_snapshot", "F3"}}, kNotF1},
      {"a receipt", {{"/document_type", "receipt"}}, kNotF1},
      {"address holding a real", {{"/recipient_address_snapshot/city", 1.5}}, kNotF1},
  };
  expectFiscalChangeCases(invoice, cases, [&](const Json& document) {
    requireOrdinaryCashInvoiceChoice(document, recipient);
  });
}

TEST(RequireOrdinaryCashInvoiceChoice, AnF2RecordWithoutRecipient) {
  // The total has the same bounds as when the facts are built, but the error differs: 300001 gives
  // kNotF2 here and not kAboveLimit, and 0 gives kNotF2 and not kQuotation.
  const FiscalChangeCase cases[] = {
      {"total 300000", {{"/total_minor", 300000}}, kCashInvoiceOk},
      {"total 300001", {{"/total_minor", 300001}}, kNotF2},
      {"total 0", {{"/total_minor", 0}}, kNotF2},
      {"provider type F2", {{"/provider_invoice_type_snapshot", "F2"}}, kCashInvoiceOk},
      {"provider type F1", {{"/provider_invoice_type_snapshot", "F1"}}, kNotF2},
      {"an invoice", {{"/document_type", "invoice"}}, kNotF2},
  };
  expectFiscalChangeCases(quotedFacts(500), cases, [](const Json& document) {
    requireOrdinaryCashInvoiceChoice(document, std::nullopt);
  });
  // The receipt passes when no recipient is given, as the rows above show, so it is the recipient
  // alone that turns it into a mismatch.
  EXPECT_EQ(raised([] { requireOrdinaryCashInvoiceChoice(quotedFacts(500), workedRecipient()); }),
            kNotF1);
}

}  // namespace
}  // namespace pos::test::cash_invoice_test
