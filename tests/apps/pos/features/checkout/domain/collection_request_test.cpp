// The request body of a payment, built once and checked against its command whenever it is
// read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::billCommand;
using test::errorMessageOf;

// A complete recipient with a passport and lower-case countries. The name is a parameter because
// the storage limit test makes the body grow through it. A request built with original() yields a
// text, and restore() later accepts that text only together with a command that says the same.
CheckoutFiscalRecipient recipient(const QString& name = QStringLiteral("Ana")) {
  CheckoutFiscalRecipient r;
  r.name = name;
  r.identifierType = "passport";
  r.identifier = "P123";
  r.identifierCountry = "fr";
  r.addressLine1 = "1 rue Haute";
  r.city = "Lyon";
  r.countryCode = "fr";
  r.postalCode = "69001";
  return r;
}

// The amount stays at 1250 with the tip included, while the allocation gets only the meal: 1250 -
// 150 = 1100. The payer is named inside the allocation, and the terminal comes from the argument
// and not from the command.
TEST(CollectionRequestBody, TipsAndAllocation) {
  CollectionCommand tipped = billCommand();
  tipped.moneyContract = "tips_v1";
  tipped.tipAmountMinor = 150;
  tipped.settlementBillPayerId = 3;
  EXPECT_EQ(
      posCompactJson(CollectionRequest::original(tipped, std::nullopt, 7).body()),
      R"({"payment_method_id":1,"amount_minor":1250,"money_contract":"tips_v1",)"
      R"("tip_amount_minor":150,"received_amount_minor":2000,"allocations":[{"target_type":)"
      R"("settlement_bill","target_id":70,"amount_minor":1100,"settlement_bill_payer_id":3}],)"
      R"("collection_context":{"terminal_id":7,"shift_id":9,"currency":"EUR"}})");
  // Without a money contract neither tip key is written, and the allocation carries the full 1250.
  const Json plain = CollectionRequest::original(test::orderCommand(), std::nullopt, 7).body();
  EXPECT_FALSE(plain.contains("money_contract"));
  EXPECT_FALSE(plain.contains("tip_amount_minor"));
  EXPECT_EQ(posCompactJson(plain["allocations"]),
            R"([{"target_type":"order","target_id":42,"amount_minor":1250}])");
  const CollectionRequest withRecipient =
      CollectionRequest::original(billCommand(), recipient(), 7);
  EXPECT_EQ(withRecipient.terminalId(), 7);
  // The recipient was given "fr"; the body holds it in upper case.
  EXPECT_EQ(withRecipient.body()["fiscal_recipient"]["address"]["country_code"], "FR");
}

TEST(CollectionRequestBody, StorageLimitCountsUtf8Bytes) {
  // "é" is two UTF-8 bytes and one UTF-16 unit.
  const auto sized = [](int count, const QString& unit) {
    // Only the length of the name varies, so every further character adds just its own bytes to
    // the text.
    return CollectionRequest::original(billCommand(), recipient(unit.repeated(count)), 7);
  };
  // Measured with a name of one letter, which is then taken off again to get the size of
  // everything but the name.
  const qsizetype base = sized(1, "a").text().toUtf8().size() - 1;
  const int fill = int(8192 - base);
  // Exactly 8192 bytes are accepted and one more is refused.
  EXPECT_EQ(sized(fill, "a").text().toUtf8().size(), 8192);
  EXPECT_EQ(errorMessageOf([&] { sized(fill + 1, "a"); }),
            "Original request exceeds storage limit");
  // One two-byte letter more than fits. Counted in UTF-16 units this text would be far below the
  // limit, so a limit on the QString length would let it through.
  EXPECT_EQ(errorMessageOf([&] { sized(fill / 2 + 1, QString::fromUtf8("é")); }),
            "Original request exceeds storage limit");
  // An odd remainder leaves one byte unused: with 7 bytes left, three letters take 6 and the text
  // ends at 8191.
  EXPECT_EQ(sized(fill / 2, QString::fromUtf8("é")).text().toUtf8().size(), 8192 - fill % 2);
}

TEST(CollectionRequestRestore, RefusesWhatTheCommandDoesNotSay) {
  const QString text = CollectionRequest::original(billCommand(), recipient(), 7).text();
  const auto edited = [&text](const pos::test::TestFunction<void(Json&)>& change) {
    // The ordered JSON type keeps the keys in their order, so the edited text differs from the
    // built one only by the change itself.
    Json value = Json::parse(text.toStdString());
    change(value);
    return QString::fromStdString(posCompactJson(value));
  };
  // Here the text is left alone and the command differs, to show that the comparison works from
  // that side too.
  CollectionCommand higher = billCommand();
  higher.amountMinor = 1300;
  struct Case {
    const char* name;
    CollectionCommand command;
    QString text;
    // An empty message means that the text is accepted. Some rows keep the meaning and change only
    // the writing: 1250.0 equals 1250 but is not an integer, a space after a colon breaks the
    // compact form, and a body given twice would be hidden by a parser that keeps the last one. In
    // that row mid(1) drops the opening brace, as the prefix brings its own.
    const char* message;
  } cases[] = {
      {"the text as built", billCommand(), text, ""},
      {"a fourth context key", billCommand(),
       edited([](Json& v) { v["body"]["collection_context"]["x"] = 1; }),
       "Original request context mismatch"},
      {"another shift", billCommand(),
       edited([](Json& v) { v["body"]["collection_context"]["shift_id"] = 10; }),
       "Original request context mismatch"},
      {"a terminal of 0", billCommand(),
       edited([](Json& v) { v["body"]["collection_context"]["terminal_id"] = 0; }),
       "Original request context mismatch"},
      {"another amount than the command's", higher, text, "Original request money mismatch"},
      {"a real number amount", billCommand(),
       edited([](Json& v) { v["body"]["amount_minor"] = 1250.0; }),
       "Original request money mismatch"},
      {"a third top key", billCommand(), edited([](Json& v) { v["extra"] = 1; }),
       "Unsupported original request"},
      {"version 2", billCommand(), edited([](Json& v) { v["version"] = 2; }),
       "Unsupported original request"},
      {"not JSON", billCommand(), "{\"version\":1,", "Unsupported original request"},
      {"a body written twice, the first another", billCommand(),
       QStringLiteral(R"({"version":1,"body":{"amount_minor":1},)") + text.mid(1),
       "Unsupported original request"},
      {"a text not written compact", billCommand(),
       QString(text).replace(QStringLiteral("\"version\":1"), QStringLiteral("\"version\": 1")),
       "Unsupported original request"},
      {"an unknown recipient key", billCommand(),
       edited([](Json& v) { v["body"]["fiscal_recipient"]["vat"] = "x"; }),
       "Unsupported original fiscal request"},
      {"an invoice not requested", billCommand(),
       edited([](Json& v) { v["body"]["fiscal_recipient"]["invoice_requested"] = false; }),
       "Unsupported original fiscal request"},
      {"a blank name", billCommand(),
       edited([](Json& v) { v["body"]["fiscal_recipient"]["name"] = " "; }),
       "Incomplete original fiscal request"},
      {"an e-mail that is a number", billCommand(),
       edited([](Json& v) { v["body"]["fiscal_recipient"]["email"] = 5; }),
       "Invalid original fiscal field"},
      {"an address without its line", billCommand(),
       edited([](Json& v) { v["body"]["fiscal_recipient"]["address"].erase("address_line1"); }),
       "Unsupported original fiscal address"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorMessageOf([&] { CollectionRequest::restore(c.command, c.text); }), c.message)
        << c.name;
}

// An id of 0 means absent. A request cannot be built without a shift, a target or a terminal, and
// all three give the same message.
TEST(CollectionRequestOriginal, NeedsTargetTerminalAndShift) {
  CollectionCommand noShift = billCommand();
  noShift.shiftId = 0;
  CollectionCommand noBill = billCommand();
  noBill.billId = 0;
  EXPECT_EQ(errorMessageOf([&] { CollectionRequest::original(noShift, std::nullopt, 7); }),
            "Original collection context unavailable");
  EXPECT_EQ(errorMessageOf([&] { CollectionRequest::original(noBill, std::nullopt, 7); }),
            "Original collection context unavailable");
  EXPECT_EQ(errorMessageOf([&] { CollectionRequest::original(billCommand(), std::nullopt, 0); }),
            "Original collection context unavailable");
  // The message speaks of the source and not of an unsupported request, so the command is judged
  // before the text "{}" is.
  EXPECT_EQ(errorMessageOf([&] { CollectionRequest::restore(noBill, "{}"); }),
            "Invalid original collection source");
}

}  // namespace
}  // namespace pos
