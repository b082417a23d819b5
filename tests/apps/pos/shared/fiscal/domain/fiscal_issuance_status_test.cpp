// The issuance status: the strict reading of the service's answer for one scope and staff member,
// and which verified grants it covers.
#include "apps/pos/shared/fiscal/domain/fiscal_issuance_status.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// `raised` gives the error's type and message as one text and the tests compare it whole, so an
// answer refused at the wrong step fails the test even though it was refused. The texts stand for
// the steps of the reading: shape and fields, capabilities, time format, calendar, expiry.
const QString kIssuanceInvalid =
    QStringLiteral("PosFormatError: Invalid current fiscal issuance check");
const QString kIssuanceCapabilities =
    QStringLiteral("PosFormatError: Invalid current fiscal capabilities");
const QString kIssuanceNotUtc =
    QStringLiteral("PosFormatError: Current fiscal time must be UTC milliseconds");
const QString kIssuanceCalendar =
    QStringLiteral("PosFormatError: Invalid current fiscal calendar time");
const QString kIssuanceExpired = QStringLiteral("PosFormatError: Current fiscal authority expired");
// What `raised` gives when nothing was thrown, which lets accepted boundary values sit in the same
// table as the refused ones.
const QString kIssuanceAccepted = QStringLiteral("no error");

// The nine keys, answering the worked grant: checked at noon of its first day by an authority
// lasting a day past it.
Json workedIssuanceStatus() {
  // Valid as it stands, so a row that changes one key shows the effect of that key alone. The
  // check time carries milliseconds and the authority end has none; both forms are read. The scope
  // and staff number must agree with those `issuanceStatusOf` passes, or rows meant to reach a
  // later step would stop at these.
  return Json{{"scope", workedScope().toJson()},
              {"staff_no", "S001"},
              {"checked_at_utc", "2025-01-01T12:00:00.000Z"},
              {"authority_valid_until_utc", "2025-01-03T00:00:00Z"},
              {"credential_path", "merchant_certificate"},
              {"credential_revision", 1},
              {"declaration_version", "1"},
              {"system_identity", {{"system_name", "Quorvane POS"}, {"version", "1"}}},
              {"capabilities", Json::array({"issue"})}};
}

// The caller's side is fixed here, so a mismatch of scope or staff number is made by changing the
// answer. Errors pass through, and tests that expect a refusal wrap the call in `raised`.
FiscalIssuanceStatus issuanceStatusOf(const Json& response) {
  return FiscalIssuanceStatus::fromResponse(response, workedScope(), QStringLiteral("S001"));
}

// Works on its own copy, so a shared `base` stays as it was. An existing key is replaced and a
// missing one added, which is how the optional tenth key gets in.
Json issuanceWith(Json response, const char* key, Json value) {
  response[key] = std::move(value);
  return response;
}

// Paired with `issuanceWith` under a new name it keeps the key count: nine less `staff_no` plus
// `staff` is nine again, so the names have to be checked as well as the number.
Json issuanceWithout(Json response, const char* key) {
  response.erase(key);
  return response;
}

// The worked status padded through its system identity to exactly `bytes` as received.
Json issuanceStatusOfSize(size_t bytes) {
  Json response = workedIssuanceStatus();
  // The empty pad goes in before measuring, so its key, quotes and comma are already in `base` and
  // each byte of padding adds exactly one. It sits within the system identity because a new
  // top-level key would change the key count.
  response["system_identity"]["pad"] = "";
  const size_t base = fiscalOrderedJsonUtf8(response).size();
  // Padding with a three-byte character puts the byte length far above the character count, so a
  // limit counted in characters would let 8193 bytes through.
  std::string pad;
  while (base + pad.size() + 3 <= bytes) pad += "\xE2\x82\xAC";  // the euro sign, three bytes
  // The loop leaves at most two bytes to fill. With a base of 400, a size of 8192 leaves 7792:
  // 2597 euro signs take 7791 and one `x` the last. `bytes` must not be below `base`, as the
  // unsigned subtraction would wrap round to a huge count.
  pad.append(bytes - base - pad.size(), 'x');
  response["system_identity"]["pad"] = pad;
  return response;
}

TEST(FiscalIssuanceStatus, ReadsTheNineOrTenKeysAndKeepsWhatItChecked) {
  const FiscalIssuanceStatus nine = issuanceStatusOf(workedIssuanceStatus());
  EXPECT_TRUE(nine.scope() == workedScope());
  EXPECT_EQ(nine.staffNo(), QStringLiteral("S001"));
  // Microseconds since 1970: noon on 1 January 2025 is 1735732800 seconds, times a million. The
  // authority end is 36 hours later, a difference of 129600000000.
  EXPECT_EQ(nine.checkedAt(), FiscalInstant::utc(1735732800000000));
  EXPECT_EQ(nine.authorityValidUntil(), FiscalInstant::utc(1735862400000000));
  EXPECT_EQ(nine.credentialPath(), QStringLiteral("merchant_certificate"));
  EXPECT_EQ(nine.credentialRevision(), 1);
  EXPECT_EQ(nine.declarationVersion(), QStringLiteral("1"));
  // Compared as text, so member order and spacing count: no blanks, and `system_name` before
  // `version`.
  EXPECT_EQ(nine.systemIdentityJson(), R"({"system_name":"Quorvane POS","version":"1"})");
  EXPECT_EQ(nine.systemIdentity()["system_name"], "Quorvane POS");
  EXPECT_EQ(nine.capabilities(), QSet<QString>{QStringLiteral("issue")});
  // Without the tenth key the business capabilities read as an empty set, not as an error.
  EXPECT_TRUE(nine.businessCapabilities().isEmpty());

  const FiscalIssuanceStatus ten = issuanceStatusOf(issuanceWith(
      issuanceWith(workedIssuanceStatus(), "capabilities", Json::array({"cancel", "issue"})),
      "business_capabilities", Json::array({"order.create", "payment.create"})));
  // Sent as cancel, then issue, and compared as a set, so the order is not tested. The extra
  // parentheses keep the macro from splitting its argument at the comma between the braces.
  EXPECT_EQ(ten.capabilities(), (QSet<QString>{QStringLiteral("issue"), QStringLiteral("cancel")}));
  EXPECT_EQ(ten.businessCapabilities(),
            (QSet<QString>{QStringLiteral("order.create"), QStringLiteral("payment.create")}));
  // The scope is compared by its canonical form, not its key order.
  Json reordered = Json::object();
  // Held in a variable because `rbegin` and `rend` must come from the same object; two separate
  // `toJson` calls could give iterators into two temporaries.
  const Json scope = workedScope().toJson();
  for (auto it = scope.rbegin(); it != scope.rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_EQ(
      raised([&] { issuanceStatusOf(issuanceWith(workedIssuanceStatus(), "scope", reordered)); }),
      kIssuanceAccepted);
}

TEST(FiscalIssuanceStatus, TheCallersScopeAndStaffNumberAreCheckedFirst) {
  // Built outside `raised`, so the constructor has to take this scope without an error; the
  // refusal tested is the one from `fromResponse`.
  const LocalFiscalScope httpScope(QStringLiteral("http://api.example.test"), QStringLiteral("M1"),
                                   QStringLiteral("R1"), QStringLiteral("T1"), QStringLiteral("G1"),
                                   QStringLiteral("I1"), QStringLiteral("B12345678"),
                                   QStringLiteral("test"));
  // The null answer holds none of the required keys, so getting the scope's error shows that the
  // arguments are judged before the answer. A bad argument is a state error, a bad answer a format
  // error.
  EXPECT_EQ(raised([&] {
              FiscalIssuanceStatus::fromResponse(Json(), httpScope, QStringLiteral("S001"));
            }),
            QStringLiteral("PosStateError: Invalid fiscal installation scope"));
  EXPECT_EQ(raised([&] {
              FiscalIssuanceStatus::fromResponse(Json(), workedScope(), QStringLiteral("S 001"));
            }),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
}

TEST(FiscalIssuanceStatus, RefusesEachDeviationWithItsText) {
  const Json base = workedIssuanceStatus();
  // Nine keys less one plus two makes ten, an allowed count with the optional key among them, so
  // the gap shows only when the names are checked.
  Json replaced =
      issuanceWith(issuanceWithout(base, "declaration_version"), "business_capabilities", nullptr);
  replaced["declaration"] = "1";
  Json otherTerminal = workedScope().toJson();
  otherTerminal["terminal_no"] = "T2";
  struct Case {
    const char* name;
    // Keeps the JSON kind of each value, which matters to rows such as revision 1.0: equal to 1 in
    // value, yet refused because it is a real number.
    Json response;
    QString expected;
  };
  // Where a row breaks two rules, its text fixes their order: an empty capability list with a
  // numeric time gives the capability error. A time in the wrong form, such as an offset of
  // `+00:00` or four fraction digits, gives the UTC error, while one in the right form with an
  // impossible part, such as 30 February or hour 24, gives the calendar error. The authority must
  // end after the check: at 12:00:00.000 it is refused, at 12:00:00.001 accepted.
  const Case cases[] = {
      // Keys and size.
      {"ten keys, an unknown one in place of a required one", replaced, kIssuanceInvalid},
      {"nine keys, an unknown one in place of a required one",
       issuanceWith(issuanceWithout(base, "staff_no"), "staff", "S001"), kIssuanceInvalid},
      {"nine keys, business capabilities in place of a required one",
       issuanceWith(issuanceWithout(base, "checked_at_utc"), "business_capabilities", nullptr),
       kIssuanceInvalid},
      {"eleven keys",
       issuanceWith(issuanceWith(base, "business_capabilities", nullptr), "replayed", false),
       kIssuanceInvalid},
      {"a list", Json::array({base}), kIssuanceInvalid},
      {"exactly 8192 bytes", issuanceStatusOfSize(8192), kIssuanceAccepted},
      {"one byte over", issuanceStatusOfSize(8193), kIssuanceInvalid},
      {"a real number", issuanceWith(base, "system_identity", {{"version", 1.5}}),
       kIssuanceInvalid},
      // Scope, staff, credential, declaration, system identity, capability list.
      {"another terminal", issuanceWith(base, "scope", otherTerminal), kIssuanceInvalid},
      {"a scope that is its text",
       issuanceWith(base, "scope", workedScope().canonicalJson().toStdString()), kIssuanceInvalid},
      {"another staff number", issuanceWith(base, "staff_no", "S002"), kIssuanceInvalid},
      {"a staff number that is a number", issuanceWith(base, "staff_no", 1), kIssuanceInvalid},
      {"the platform delegate", issuanceWith(base, "credential_path", "platform_delegate"),
       kIssuanceAccepted},
      {"another credential path", issuanceWith(base, "credential_path", "merchant"),
       kIssuanceInvalid},
      {"revision 0", issuanceWith(base, "credential_revision", 0), kIssuanceInvalid},
      {"revision 2^53 - 1", issuanceWith(base, "credential_revision", 9007199254740991),
       kIssuanceAccepted},
      {"revision 2^53", issuanceWith(base, "credential_revision", 9007199254740992),
       kIssuanceInvalid},
      {"revision 1.0", issuanceWith(base, "credential_revision", 1.0), kIssuanceInvalid},
      {"revision as text", issuanceWith(base, "credential_revision", "1"), kIssuanceInvalid},
      {"a declaration with a space", issuanceWith(base, "declaration_version", "v 1"),
       kIssuanceInvalid},
      {"an empty declaration", issuanceWith(base, "declaration_version", ""), kIssuanceInvalid},
      {"a system identity that is a list", issuanceWith(base, "system_identity", Json::array()),
       kIssuanceInvalid},
      {"capabilities that are a text", issuanceWith(base, "capabilities", "issue"),
       kIssuanceInvalid},
      // Capabilities.
      {"cancel alone", issuanceWith(base, "capabilities", Json::array({"cancel"})),
       kIssuanceCapabilities},
      {"cancel and issue", issuanceWith(base, "capabilities", Json::array({"cancel", "issue"})),
       kIssuanceAccepted},
      {"none", issuanceWith(base, "capabilities", Json::array()), kIssuanceCapabilities},
      {"issue twice", issuanceWith(base, "capabilities", Json::array({"issue", "issue"})),
       kIssuanceCapabilities},
      {"three", issuanceWith(base, "capabilities", Json::array({"issue", "cancel", "cancel"})),
       kIssuanceCapabilities},
      {"another capability", issuanceWith(base, "capabilities", Json::array({"issue", "sign"})),
       kIssuanceCapabilities},
      {"a number", issuanceWith(base, "capabilities", Json::array({"issue", 1})),
       kIssuanceCapabilities},
      {"capabilities before times",
       issuanceWith(issuanceWith(base, "capabilities", Json::array()), "checked_at_utc", 1),
       kIssuanceCapabilities},
      // Instants.
      {"30 February", issuanceWith(base, "checked_at_utc", "2025-02-30T00:00:00Z"),
       kIssuanceCalendar},
      {"an offset of zero", issuanceWith(base, "checked_at_utc", "2025-02-28T00:00:00+00:00"),
       kIssuanceNotUtc},
      {"hour 24", issuanceWith(base, "checked_at_utc", "2025-01-01T24:00:00Z"), kIssuanceCalendar},
      {"second 60", issuanceWith(base, "checked_at_utc", "2025-01-01T12:00:60Z"),
       kIssuanceCalendar},
      {"four fraction digits", issuanceWith(base, "checked_at_utc", "2025-01-01T12:00:00.0000Z"),
       kIssuanceNotUtc},
      {"a line feed after", issuanceWith(base, "checked_at_utc", "2025-01-01T12:00:00Z\n"),
       kIssuanceNotUtc},
      {"a space for the T", issuanceWith(base, "checked_at_utc", "2025-01-01 12:00:00Z"),
       kIssuanceNotUtc},
      {"milliseconds as a number", issuanceWith(base, "checked_at_utc", 1735732800000),
       kIssuanceNotUtc},
      {"year 0000, which this reader takes",
       issuanceWith(base, "checked_at_utc", "0000-01-01T00:00:00Z"), kIssuanceAccepted},
      {"an authority end that is no time",
       issuanceWith(base, "authority_valid_until_utc", "2025-01-03"), kIssuanceNotUtc},
      {"an authority ending at the check",
       issuanceWith(base, "authority_valid_until_utc", "2025-01-01T12:00:00Z"), kIssuanceExpired},
      {"an authority ending before the check",
       issuanceWith(base, "authority_valid_until_utc", "2025-01-01T11:59:59.999Z"),
       kIssuanceExpired},
      {"an authority ending a millisecond after",
       issuanceWith(base, "authority_valid_until_utc", "2025-01-01T12:00:00.001Z"),
       kIssuanceAccepted},
      // Business capabilities.
      {"null business capabilities", issuanceWith(base, "business_capabilities", nullptr),
       kIssuanceAccepted},
      {"an unknown business capability",
       issuanceWith(base, "business_capabilities", Json::array({"order.refund"})),
       QStringLiteral("PosFormatError: Invalid signed offline business authority")},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message. The expectation does not stop the loop, so one wrong row
    // does not hide the rest.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { issuanceStatusOf(c.response); }), c.expected);
  }
}

TEST(FiscalIssuanceStatus, PermitsOnlyAGrantItCoversInEveryRespect) {
  using GrantChange = TestFunction<void(FiscalTestGrant&)>;
  // For rows that change the status and leave the grant alone.
  const GrantChange same = [](FiscalTestGrant&) {};
  struct Case {
    const char* name;
    // Has to be readable, as nothing here catches a refusal. An authority ending at 23:59:59.999
    // still lies after the check at noon, so that row fails on the grant and not on the reading.
    Json response;
    GrantChange change;
    bool permits;
  };
  const Json base = workedIssuanceStatus();
  // The worked grant runs from 1 January 00:00 to 2 January 00:00. A check may fall on its first
  // instant but not on its end, while the authority may end together with it. Capabilities need to
  // be contained, not equal: a grant with `order.gift` is covered by a status that also lists
  // `order.create`.
  const Case cases[] = {
      {"the worked grant", base, same, true},
      {"checked exactly when the grant was confirmed",
       issuanceWith(base, "checked_at_utc", "2025-01-01T00:00:00Z"), same, true},
      {"checked exactly when the grant ends",
       issuanceWith(base, "checked_at_utc", "2025-01-02T00:00:00Z"), same, false},
      {"an authority ending exactly with the grant",
       issuanceWith(base, "authority_valid_until_utc", "2025-01-02T00:00:00Z"), same, true},
      {"grant capabilities among the status's",
       issuanceWith(issuanceWith(base, "capabilities", Json::array({"issue", "cancel"})),
                    "business_capabilities", Json::array({"order.create", "order.gift"})),
       [](FiscalTestGrant& g) { g.businessCapabilities = Json::array({"order.gift"}); }, true},
      // Each condition broken alone.
      {"another installation", base, [](FiscalTestGrant& g) { g.scope["installation_no"] = "I2"; },
       false},
      {"another staff member", base, [](FiscalTestGrant& g) { g.staffNo = "S002"; }, false},
      {"checked before the grant was confirmed",
       issuanceWith(base, "checked_at_utc", "2024-12-31T23:59:59.999Z"), same, false},
      {"an authority ending before the grant",
       issuanceWith(base, "authority_valid_until_utc", "2025-01-01T23:59:59.999Z"), same, false},
      {"another credential path", base,
       [](FiscalTestGrant& g) { g.credentialPath = "platform_delegate"; }, false},
      {"another credential revision", base, [](FiscalTestGrant& g) { g.credentialRevision = 2; },
       false},
      {"another declaration", base, [](FiscalTestGrant& g) { g.declarationVersion = "2"; }, false},
      {"another system identity", base,
       [](FiscalTestGrant& g) { g.systemIdentity["version"] = "2"; }, false},
      {"a capability beyond the status's", base,
       [](FiscalTestGrant& g) {
         // The status has `issue` alone, so the added `cancel` is the part not covered.
         g.capabilities = {"issue", "cancel"};
       },
       false},
      {"a business capability without the status's", base,
       [](FiscalTestGrant& g) { g.businessCapabilities = Json::array({"order.create"}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh facts for each row, so a change does not carry over to the next.
    FiscalTestGrant facts = workedGrantFacts();
    // Must come before `envelopeText`, which turns the facts into the text the grant is made from;
    // a later change would not reach the grant.
    c.change(facts);
    EXPECT_EQ(issuanceStatusOf(c.response).permits(fiscalDoubleGrantOf(envelopeText(facts))),
              c.permits);
  }
}

}  // namespace
}  // namespace pos::test
