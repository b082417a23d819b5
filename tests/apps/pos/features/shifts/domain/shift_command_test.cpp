// Shift commands as stored, their bodies and scope, and the proofs a service answer must give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/domain/shift_command.h"
#include "apps/pos/features/shifts/domain/shift_command_outcome.h"
#include "apps/pos/features/shifts/domain/shift_receipt.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Checks shift commands as plain values, with no service or database behind them. Stored rows go
// through restore, which succeeds or throws an error whose text is compared. Bodies and scope keys
// are compared as exact text, receipts are held against the command that asked for them, and the
// outcome record against the row it ends. The two constants below are shared and fit each other:
// the scope names restaurant 1 and terminal 7, and so does the cash body. Changing one alone
// breaks the receipt cases.
const QString kScope = QStringLiteral(R"(["https://api.example.test",1,7,"S001"])");
const QString kCash =
    R"({"amount_minor":2000,"reason":"drop","currency":"EUR","restaurant_id":1,"terminal_id":7})";

// Swaps one piece of the valid cash body, so that a case differs in one place from a body that
// restores. The text to replace must occur in kCash; if it does not, the body comes back unchanged
// and still valid.
QString cashBody(const char* replaceFrom, const QString& replaceWith) {
  QString body = kCash;
  return body.replace(QString::fromUtf8(replaceFrom), replaceWith);
}

// What restore says about a row: "" when it restores, else the error's type and text.
QString restoreOutcome(const QString& action, const QString& key, qint64 shiftId,
                       const QString& json) {
  try {
    // Only the throw matters here, so the restored command is dropped. An exception that is not a
    // PosError passes through and fails the test.
    ShiftCommand::restore(action, key, kScope, shiftId, json);
    return {};
  } catch (const PosError& error) {
    // The type name is kept in the result because a body that is valid JSON but no object is
    // refused with a different error type from the other cases.
    return error.typeName() + ": " + error.message();
  }
}

// Sets rows that break a rule next to rows just inside it. Row errors, JSON errors and cash
// movement errors have separate texts, so a case also shows which check refused the row, not
// merely that something did. Close and both cash actions need a shift id above 0, while open
// restores with 0.
TEST(ShiftCommandRestore, ChecksEveryStoredField) {
  const QString invalid = "PosFormatError: Invalid original shift operation";
  const QString invalidCash = "PosFormatError: Invalid original cash movement";
  struct Case {
    const char* name;
    QString action;
    QString key;
    qint64 shiftId;
    QString json;
    QString expected;
  };
  // A reason may have 255 characters; the next string is one longer and must be refused.
  const QString longReason(255, QLatin1Char('r'));
  const QString tooLongReason(256, QLatin1Char('r'));
  // A body of exactly the limit: an object padded inside a text member.
  const QString prefix = R"({"counted_cash_minor":0,"payment_summaries":[],"pad":")";
  // The prefix has 54 characters and the closing quote and brace take 2, so 65480 letters fill the
  // body: 54 + 65480 + 2 = 65536. The text is all ASCII, so characters and UTF-8 bytes count the
  // same.
  const QString atLimit = prefix + QString(65536 - prefix.size() - 2, 'x') + "\"}";
  // The body past the limit loses its last 2 characters and gains 3, which makes 65537. The
  // repeated key case puts an amount of 900000 ahead of the 2000 in the cash body, whose opening
  // brace mid(1) drops. Such a body is ambiguous, since one reader may keep the first amount and
  // another the last. A single space after a colon is enough to refuse a body as not compact.
  const std::vector<Case> cases = {
      {"open without a shift", "open", "pos-shift-open-a", 0, R"({"opening_cash_minor":100})", ""},
      {"close of shift 7", "close", "k", 7, R"({"counted_cash_minor":0,"payment_summaries":[]})",
       ""},
      {"close without a shift", "close", "k", 0, "{}", invalid},
      {"cash in without a shift", "cash_in", "k", 0, kCash, invalid},
      {"cash out without a shift", "cash_out", "k", -1, kCash, invalid},
      {"unknown action", "refund", "k", 7, "{}", invalid},
      {"empty key", "open", "", 0, "{}", invalid},
      {"body at the limit", "close", "k", 7, atLimit, ""},
      {"body one past the limit", "close", "k", 7, atLimit.left(atLimit.size() - 2) + "x\"}",
       invalid},
      {"not JSON", "open", "k", 0, "{", "PosFormatError: Invalid original shift operation JSON"},
      {"not an object", "open", "k", 0, "[1]",
       "ShiftCommandTypeError: Original shift operation is not an object"},
      {"a key written twice", "cash_out", "k", 7, R"({"amount_minor":900000,)" + kCash.mid(1),
       "PosFormatError: Invalid original shift operation JSON"},
      {"a body not written compact", "close", "k", 7,
       R"({"counted_cash_minor": 0,"payment_summaries":[]})",
       "PosFormatError: Invalid original shift operation JSON"},
      {"cash out", "cash_out", "k", 7, kCash, ""},
      {"reason of 255", "cash_out", "k", 7, cashBody("drop", longReason), ""},
      {"reason of 256", "cash_out", "k", 7, cashBody("drop", tooLongReason), invalidCash},
      {"amount 0", "cash_in", "k", 7, cashBody("2000", "0"), invalidCash},
      {"amount as text", "cash_in", "k", 7, cashBody("2000", "\"2000\""), invalidCash},
      {"amount as decimal", "cash_in", "k", 7, cashBody("2000", "2000.0"), invalidCash},
      {"currency in lower case", "cash_in", "k", 7, cashBody("EUR", "eur"), invalidCash},
      {"currency of four letters", "cash_in", "k", 7, cashBody("EUR", "EURO"), invalidCash},
      {"restaurant 0", "cash_in", "k", 7, cashBody("\"restaurant_id\":1", "\"restaurant_id\":0"),
       invalidCash},
      {"reason missing", "cash_in", "k", 7, cashBody("\"reason\":\"drop\",", ""), invalidCash},
  };
  for (const Case& c : cases)
    EXPECT_EQ(restoreOutcome(c.action, c.key, c.shiftId, c.json), c.expected) << c.name;
  // Guards the arithmetic above. With a shorter body, the case at the limit would pass without
  // touching the limit.
  EXPECT_EQ(atLimit.size(), 65536);
}

// Two commands ask for the same thing when only their keys differ. A different body or a different
// shift id makes them different requests.
TEST(ShiftCommandRestore, SameIntentIgnoresTheKey) {
  const ShiftCommand first{"pos-shift-close-a", kScope, "close", 7,
                           R"({"counted_cash_minor":10000,"payment_summaries":[]})"};
  ShiftCommand again = first;
  again.commandKey = "pos-shift-close-b";
  EXPECT_TRUE(first.sameIntent(again));
  ShiftCommand other = again;
  other.requestJson = R"({"counted_cash_minor":12000,"payment_summaries":[]})";
  EXPECT_FALSE(first.sameIntent(other));
  // Starts again from the equal command, so that only the shift id differs. Without this, the body
  // changed in the step before would already make the comparison false.
  other = again;
  other.shiftId = 8;
  EXPECT_FALSE(first.sameIntent(other));
}

// The builders return ordered_json, which keeps keys in the order they were added, where plain
// nlohmann json sorts them. Comparing the compact text therefore pins the order as well as the
// values.
TEST(ShiftCommandBodies, KeepTheirKeyOrder) {
  const ordered_json summaries = ordered_json::parse(R"([{"method":"card","amount_minor":5}])");
  // An empty summary list leaves its key out of an open body altogether.
  EXPECT_EQ(posCompactJson(shiftOpenBody(1000, ordered_json::array())),
            R"({"opening_cash_minor":1000})");
  EXPECT_EQ(
      posCompactJson(shiftOpenBody(1000, summaries)),
      R"({"opening_cash_minor":1000,"opening_payment_summaries":[{"method":"card","amount_minor":5}]})");
  // A close body differs from an open one here: given null, it still writes the summaries key,
  // with an empty array.
  EXPECT_EQ(posCompactJson(shiftCloseBody(0, ordered_json())),
            R"({"counted_cash_minor":0,"payment_summaries":[]})");
  // The quotes inside the reason must come out escaped, and the rest of the keys must follow in
  // the same order as in kCash.
  EXPECT_EQ(
      posCompactJson(shiftCashMovementBody(2000, QString::fromUtf8("caja \"B\""), "EUR", 1, 7)),
      R"({"amount_minor":2000,"reason":"caja \"B\"","currency":"EUR","restaurant_id":1,"terminal_id":7})");
  // Null summaries are accepted, but a list that holds the number 1 in place of a summary is
  // refused before any body exists.
  EXPECT_THROW(shiftCloseBody(0, ordered_json::parse("[1]")), PosArgumentError);
}

TEST(ShiftCommandScope, OriginAsTheBarrierReadsIt) {
  struct Case {
    const char* baseUrl;
    const char* origin;
  };
  // Scheme and host are lower-cased, and the path is dropped. A port goes only when it is the
  // scheme's default: 443 for https and 80 for http vanish, 8443 and 18091 stay. Another scheme, a
  // user name in the address or unreadable text gives an empty origin.
  const Case cases[] = {
      {"https://api.quorvane.com", "https://api.quorvane.com"},
      {"https://API.Quorvane.com:443/v2/", "https://api.quorvane.com"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://127.0.0.1:18091", "http://127.0.0.1:18091"},
      {"HTTPS://api.quorvane.com:8443/pos", "https://api.quorvane.com:8443"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"ftp://api.quorvane.com", ""},
      {"https://user@api.quorvane.com", ""},
      {"not a url", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shiftServerOrigin(c.baseUrl), c.origin) << c.baseUrl;
  // The scope key holds the normalised origin, so an address with and without :443 leads to the
  // same stored rows.
  EXPECT_EQ(shiftCommandScopeKey("https://api.quorvane.com:443", 1, 7, "S001"),
            R"(["https://api.quorvane.com",1,7,"S001"])");
  // A scope with a missing part has no key at all: restaurant 0 and a blank staff number both give
  // an empty string.
  EXPECT_EQ(shiftCommandScopeKey("https://api.quorvane.com", 0, 7, "S001"), "");
  EXPECT_EQ(shiftCommandScopeKey("https://api.quorvane.com", 1, 7, "  "), "");
}

// A receipt's verdict: "" when it proves the command, else the check's text.
QString receiptVerdict(const ShiftCommand& command, const char* answer) {
  try {
    // The body is read back from the command's stored text, so the answer is held against what was
    // stored and not against a separate copy.
    const auto body = posParseJson(command.requestJson.toUtf8());
    checkShiftCommandReceipt(command, *body, ordered_json::parse(answer));
    return {};
  } catch (const PosError& error) {
    return error.message();
  }
}

// An answer proves a command only if it agrees with it on each point checked. An open body names
// no restaurant or terminal, so those have to come from the command's scope.
TEST(ShiftReceipts, ProveExactlyTheirCommand) {
  // An open command carries shift id 0 because the shift does not exist yet; its receipt brings
  // the id, 9 in these cases. Close and cash commands already name shift 9, and their receipts
  // must repeat it.
  const ShiftCommand open{"k", kScope, "open", 0, R"({"opening_cash_minor":10000})"};
  const ShiftCommand close{"k", kScope, "close", 9,
                           R"({"counted_cash_minor":0,"payment_summaries":[]})"};
  const ShiftCommand cash{"k", kScope, "cash_out", 9, kCash};
  const QString shiftBad = "Invalid original shift receipt";
  const QString cashBad = "Invalid original cash movement receipt";
  struct Case {
    const char* name;
    const ShiftCommand* command;
    const char* answer;
    QString expected;
  };
  // The answer for terminal 8 agrees with itself, yet the scope says 7, so it fails. Shift amounts
  // and ids may be written as decimals, such as 10000.0, while a cash movement id of 55.0 is
  // refused. A close that counted 0 may be answered without the counted amount, but an amount of 5
  // contradicts it.
  const std::vector<Case> cases = {
      {"open", &open,
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":9,"status":"open","restaurant_id":1,"terminal_id":7,"opening_cash_minor":10000}})",
       ""},
      {"open with numbers written as decimals", &open,
       R"({"terminal":{"id":7.0,"restaurant_id":1},"shift":{"id":9,"status":"open","restaurant_id":1.0,"terminal_id":7,"opening_cash_minor":10000.0}})",
       ""},
      {"open of another terminal", &open,
       R"({"terminal":{"id":8,"restaurant_id":1},"shift":{"id":9,"status":"open","restaurant_id":1,"terminal_id":8,"opening_cash_minor":10000}})",
       shiftBad},
      {"open with other cash", &open,
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":9,"status":"open","restaurant_id":1,"terminal_id":7,"opening_cash_minor":1}})",
       shiftBad},
      {"open without terminal", &open,
       R"({"shift":{"id":9,"status":"open","restaurant_id":1,"terminal_id":7,"opening_cash_minor":10000}})",
       shiftBad},
      {"close without counted cash of 0", &close,
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":9,"status":"closed","restaurant_id":1,"terminal_id":7}})",
       ""},
      {"close still open", &close,
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":9,"status":"open","restaurant_id":1,"terminal_id":7,"counted_cash_minor":0}})",
       shiftBad},
      {"close of another shift", &close,
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":10,"status":"closed","restaurant_id":1,"terminal_id":7,"counted_cash_minor":0}})",
       shiftBad},
      {"close with other counted cash", &close,
       R"({"terminal":{"id":7,"restaurant_id":1},"shift":{"id":9,"status":"closed","restaurant_id":1,"terminal_id":7,"counted_cash_minor":5}})",
       shiftBad},
      {"cash out", &cash,
       R"({"id":55,"shift_id":9,"restaurant_id":1,"terminal_id":7,"event_type":"cash_out","amount_minor":2000,"currency":"EUR"})",
       ""},
      {"cash out in another currency", &cash,
       R"({"id":55,"shift_id":9,"restaurant_id":1,"terminal_id":7,"event_type":"cash_out","amount_minor":2000,"currency":"USD"})",
       cashBad},
      {"cash in answered for a cash out", &cash,
       R"({"id":55,"shift_id":9,"restaurant_id":1,"terminal_id":7,"event_type":"cash_in","amount_minor":2000,"currency":"EUR"})",
       cashBad},
      {"cash out with a decimal id", &cash,
       R"({"id":55.0,"shift_id":9,"restaurant_id":1,"terminal_id":7,"event_type":"cash_out","amount_minor":2000,"currency":"EUR"})",
       cashBad},
      {"cash out of another shift", &cash,
       R"({"id":55,"shift_id":8,"restaurant_id":1,"terminal_id":7,"event_type":"cash_out","amount_minor":2000,"currency":"EUR"})",
       cashBad},
      {"not an object", &cash, "[]", cashBad},
  };
  for (const Case& c : cases) EXPECT_EQ(receiptVerdict(*c.command, c.answer), c.expected) << c.name;
}

TEST(ShiftReceipts, CurrentShiftFact) {
  const ShiftFactSubject subject{true, 7, 1};
  struct Case {
    const char* name;
    const char* answer;
    ShiftFactSubject subject;
    QString expected;
  };
  // A missing shift key and a null one are different facts. Null states that there is no shift and
  // needs no more. A missing key counts as no shift only with a signed-in subject and an active
  // terminal in the answer. A shift that is present but unreadable gets the other text, Invalid
  // instead of Missing.
  const std::vector<Case> cases = {
      {"no shift, proved", R"({"terminal":{"id":7,"restaurant_id":1,"status":"active"}})", subject,
       ""},
      {"no shift, inactive terminal", R"({"terminal":{"id":7,"restaurant_id":1,"status":"off"}})",
       subject, "Missing current shift fact"},
      {"no shift, not signed in", R"({"terminal":{"id":7,"restaurant_id":1,"status":"active"}})",
       ShiftFactSubject{false, 7, 1}, "Missing current shift fact"},
      {"empty answer", "{}", subject, "Missing current shift fact"},
      {"shift null needs no proof", R"({"shift":null})", subject, ""},
      {"closing", R"({"shift":{"id":9,"status":"closing"}})", subject, ""},
      {"unknown status", R"({"shift":{"id":9,"status":"paused"}})", subject,
       "Invalid current shift fact"},
      {"id as text", R"({"shift":{"id":"9","status":"open"}})", subject,
       "Invalid current shift fact"},
      {"shift as text", R"({"shift":"open"})", subject, "Invalid current shift fact"},
  };
  for (const Case& c : cases) {
    QString verdict;
    try {
      checkCurrentShiftAnswer(ordered_json::parse(c.answer), c.subject);
    } catch (const PosError& error) {
      verdict = error.message();
    }
    EXPECT_EQ(verdict, c.expected) << c.name;
  }
}

TEST(ShiftCommandOutcomes, RecordTheRowAndWhoEndedIt) {
  const StoredShiftCommandRow row{kScope, "pos-shift-cash_out-a", "cash_out", 9, kCash};
  // The time is fixed so that the record can be compared as text: 1,800,000,000 seconds after the
  // epoch is 20833 days and 8 hours, which is 08:00 UTC on 15 January 2027.
  ShiftCommandOutcome outcome{ShiftCommandOutcome::Kind::setAside,
                              "damaged",
                              "bad",
                              "S001",
                              "M001",
                              QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)};
  const auto record = ordered_json::parse(shiftCommandOutcomePayload(row, outcome).toStdString());
  // Keys are collected by walking the record, since a lookup by name would not notice a changed
  // order or an extra key.
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scope_key", "command_key", "action", "shift_id",
                                            "request_json", "outcome", "code", "message",
                                            "staff_no", "manager_staff_no", "recorded_at"}));
  // The request stays a string inside the record, character for character, and is not nested as an
  // object.
  EXPECT_EQ(record["request_json"], kCash.toStdString());
  EXPECT_EQ(record["recorded_at"], "2027-01-15T08:00:00.000Z");
  // The outcome still holds manager M001 at this point, so the key missing below shows that the
  // kind decides whether a manager is recorded, not whether one is filled in.
  outcome.kind = ShiftCommandOutcome::Kind::refused;
  const auto refused = ordered_json::parse(shiftCommandOutcomePayload(row, outcome).toStdString());
  EXPECT_EQ(refused["outcome"], "refused");
  EXPECT_FALSE(refused.contains("manager_staff_no"));
  EXPECT_EQ(shiftCommandOutcomeDedupeKey("pos-shift-open-a"),
            "shift_command_outcome:pos-shift-open-a");
}

}  // namespace
}  // namespace pos
