// The protocol questions over TLS: how each reads its confirming header by status and by the
// header's form, what each refuses before sending, and the recovery-support answer checks.
#include <QRegularExpression>
#include <functional>

#include "tests/apps/pos/shared/data/api_fiscal/fiscal_double_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Negotiation = FiscalDoubleFixture;

// The order here is the column order of the letters in ConfirmationRow::expected. Moving or adding
// a form means rewriting each row's strings and the loop bound of 5.
constexpr PosDoubleHeaderForm kForms[] = {
    PosDoubleHeaderForm::absent, PosDoubleHeaderForm::tag, PosDoubleHeaderForm::otherValue,
    PosDoubleHeaderForm::twice, PosDoubleHeaderForm::otherCase};
// The order is the row order of ConfirmationRow::expected, so the second string of each row
// belongs to 409. The loop bound of 6 has to follow any change.
constexpr int kStatuses[] = {200, 409, 503, 401, 403, 500};

// One question, its header, and what each form gives at each status: per status five letters
// for absent, the tag, another value, twice, upper-case name: N nothing, T the tag (or the
// record), R the refusal text, E the service's error with that status.
struct ConfirmationRow {
  const char* name;
  // Wraps one question with its own arguments, so the loop can treat methods of different
  // signatures alike.
  pos::test::TestFunction<Outcome(const PosApiClient&)> call;
  const char* path;  // "status", "installation" or the path itself
  QByteArray header;
  QByteArray tag;
  const char* refusal;
  // Read as expected[status][form]. For the plain handover, expected[0] is "NTRRT": at 200 a
  // missing header gives nothing, the tag is accepted, another value or a doubled header is
  // refused, and an upper-case header name is accepted like the tag. Its expected[1], "ETRRT",
  // differs only in the first letter: at 409 a missing header surfaces the service's error.
  const char* expected[6];
};

// Turns the two short words into paths for kGeneration. Any other text is returned unchanged as
// the path, so a misspelt short word is not reported here.
QString pathOf(const char* path) {
  // Comparing through QLatin1String compares the characters; a bare comparison of two const char
  // pointers would compare addresses.
  if (QLatin1String(path) == QLatin1String("status"))
    return QStringLiteral("/v2/pos/android-fiscal-installations/") + kGeneration +
           QStringLiteral("/issuance-status");
  if (QLatin1String(path) == QLatin1String("installation"))
    return QStringLiteral("/v2/pos/android-fiscal-installations/") + kGeneration;
  return QString::fromLatin1(path);
}

// The table is built on the first call and kept for the rest of the run, so the returned reference
// stays valid.
const std::vector<ConfirmationRow>& confirmationRows() {
  static const std::vector<ConfirmationRow> rows = {
      {"handover",
       [](const PosApiClient& c) {
         // Without a business protocol the question goes to the issuance status, and the header
         // counts even at 409 and 503: the right tag there is still a confirmation. At 401, 403
         // and 500 the header is ignored and the error wins.
         return outcomeOf(c.getCloudHandoverServerProtocol(kGeneration, std::nullopt, scopeOf()));
       },
       "status",
       "x-quorvane-offline-handover-protocol",
       "offline-cloud-handover.v3",
       "Unsupported cloud handover protocol",
       {"NTRRT", "ETRRT", "ETRRT", "EEEEE", "EEEEE", "EEEEE"}},
      {"handover through recovery",
       [](const PosApiClient& c) {
         // Naming the replacements protocol moves the same question to the installation path.
         // There the header is read at 200 only, and a wrong one is refused with the recovery text
         // instead of the handover text.
         return outcomeOf(c.getCloudHandoverServerProtocol(
             kGeneration, QStringLiteral("original_fiscal_replacements_v1"), scopeOf()));
       },
       "installation",
       "x-quorvane-offline-handover-protocol",
       "offline-cloud-handover.v3",
       "Unsupported original recovery protocol",
       {"NTRRT", "EEEEE", "EEEEE", "EEEEE", "EEEEE", "EEEEE"}},
      {"cloud F3 import",
       [](const PosApiClient& c) {
         // The test scope keeps this question on the status path. With a production scope it sends
         // the recovery header, as ProbesOfferTheirHeaders checks.
         return outcomeOf(
             c.getOriginalCloudInvoiceReplacementServerProtocol(kGeneration, scopeOf("test")));
       },
       "status",
       "x-quorvane-offline-cloud-fiscal-replacement-protocol",
       "offline-cloud-fiscal-replacement.v1",
       "Unsupported cloud F3 import protocol",
       {"NTRRT", "ETRRT", "ETRRT", "EEEEE", "EEEEE", "EEEEE"}},
      {"cash refund",
       [](const PosApiClient& c) {
         // Here 409, 503 and 500 are read just like 200, so a missing header is nothing rather
         // than an error. Only 401 and 403 surface as the service's error.
         return outcomeOf(c.getOriginalCashRefundServerProtocol(kGeneration));
       },
       "status",
       "x-quorvane-offline-cash-refund-protocol",
       "offline-original-cash-refund.v1",
       "Unsupported original cash refund protocol",
       {"NTRRT", "NTRRT", "NTRRT", "EEEEE", "EEEEE", "NTRRT"}},
      {"cash refund pair with a business protocol",
       [](const PosApiClient& c) {
         // The first flag selects the pair header and its v2 tag. With these arguments the header
         // counts at 200 alone: at 409, 503 and 500 the answer is nothing even when the right tag
         // is present, while 401 and 403 still raise.
         return outcomeOf(c.getOriginalCashRefundServerProtocol(
             kGeneration, true, false, QStringLiteral("original_fiscal_cancellations_v1")));
       },
       "status",
       "x-quorvane-offline-cash-refund-pair-protocol",
       "offline-original-cash-refund.v2",
       "Unsupported original cash refund protocol",
       {"NTRRT", "NNNNN", "NNNNN", "EEEEE", "EEEEE", "NNNNN"}},
      {"cash refund carrier",
       [](const PosApiClient& c) {
         // The carrier question takes no generation and has a path of its own. The flags true and
         // false select the prepayment-refund tag, and each status in the table other than 200 is
         // an error whatever the header says.
         return outcomeOf(c.getOriginalCashRefundCarrierServerProtocol(true, false));
       },
       "/v2/pos/cash-delivery-recovery-authorization-keys",
       "x-quorvane-offline-cash-prepayment-refund-protocol",
       "offline-original-cash-prepayment-refund.v1",
       "Unsupported original cash refund carrier protocol",
       {"NTRRT", "EEEEE", "EEEEE", "EEEEE", "EEEEE", "EEEEE"}},
      {"advance",
       [](const PosApiClient& c) {
         // At 409, 503 and 500 a missing header is nothing, but a header that is present is
         // refused even with the right tag: a failed answer must not carry a confirmation.
         return outcomeOf(c.getOriginalCashPrepaymentServerProtocol(kGeneration));
       },
       "status",
       "x-quorvane-offline-cash-prepayment-protocol",
       "offline-original-cash-prepayment.v1",
       "Unsupported original advance protocol",
       {"NTRRT", "NRRRR", "NRRRR", "EEEEE", "EEEEE", "NRRRR"}},
      {"final consumption",
       [](const PosApiClient& c) {
         // Called without a recovery scope, so it asks the issuance status. Its letters match
         // those of the advance at every status.
         return outcomeOf(c.getOriginalCashFinalPrepaymentServerProtocol(kGeneration));
       },
       "status",
       "x-quorvane-offline-cash-final-prepayment-protocol",
       "offline-original-cash-final-prepayment.v1",
       "Unsupported original final-consumption protocol",
       {"NTRRT", "NRRRR", "NRRRR", "EEEEE", "EEEEE", "NRRRR"}},
      {"prepaid consumption adjustment v2",
       [](const PosApiClient& c) {
         // The v2 protocol has to be named, because the argument defaults to v1. The letters
         // follow the advance except at 500, which is the service's error here and not nothing.
         return outcomeOf(c.getOfflinePrepaidConsumptionAdjustmentServerProtocol(
             kGeneration, QStringLiteral("offline-original-prepaid-consumption-adjustment.v2")));
       },
       "status",
       "x-quorvane-offline-prepaid-consumption-adjustment-protocol",
       "offline-original-prepaid-consumption-adjustment.v2",
       "Unsupported prepaid consumption adjustment protocol",
       {"NTRRT", "NRRRR", "NRRRR", "EEEEE", "EEEEE", "EEEEE"}},
      {"issuance status with cashier pricing",
       [](const PosApiClient& c) {
         // The caller has asked for pricing, so the confirmation is required: at 200 a missing
         // header is refused with the same text as a wrong one, where the rows above give nothing.
         return outcomeOf(c.getAndroidFiscalIssuanceStatus(
             kGeneration, QStringLiteral("original_order_mutations_v1"),
             pricingOf({QStringLiteral("order.discount")})));
       },
       "status",
       "X-Quorvane-Offline-Cashier-Pricing-Protocol",
       "offline-original-cashier-pricing.v1",
       "Current cashier pricing confirmation missing",
       {"RTRRT", "EEEEE", "EEEEE", "EEEEE", "EEEEE", "EEEEE"}},
      {"signed offline protocols",
       [](const PosApiClient& c) {
         // Several protocols are offered at once, and this row varies the header of just one of
         // them. Losing that single confirmation is enough to refuse the whole answer.
         auto task = c.getAndroidFiscalIssuanceProtocolStatus(
             kGeneration, selectionOf(kFiscalCurrentOfflineProtocols),
             QStringLiteral("original_fiscal_replacements_v1"));
         // The task is moved into shared storage so that the lambda holding it can still be
         // copied. Running it moves the task out, so the lambda may be called only once.
         auto holder = std::make_shared<decltype(task)>(std::move(task));
         return outcomeOf([holder](Outcome& out) {
           const FiscalIssuanceProtocolResponse response = run(std::move(*holder));
           // The outcome's text is the number of confirmed tags, not a protocol name, so the loop
           // checks only the kind of outcome for this row.
           out = {Outcome::value, QString::number(response.offlineProtocols->tags().size()), 0};
         });
       },
       "status",
       "x-quorvane-offline-cash-refund-pair-protocol",
       "offline-original-cash-refund.v2",
       "Current signed offline protocol confirmation missing",
       {"RTRRT", "EEEEE", "EEEEE", "EEEEE", "EEEEE", "EEEEE"}},
      {"bound issuer registration",
       [](const PosApiClient& c) {
         // Asks the installation path. As with the two rows above, a missing header at 200 is a
         // refusal and not an empty result.
         return outcomeOf(c.getBoundAndroidIssuerRegistration(kGeneration));
       },
       "installation",
       "X-Quorvane-Fiscal-Registration-Protocol",
       "spain_android_issuer_registration_target_v1",
       "Exact fiscal registration protocol unavailable",
       {"RTRRT", "EEEEE", "EEEEE", "EEEEE", "EEEEE", "EEEEE"}},
  };
  return rows;
}

// Runs 12 rows by 6 statuses by 5 forms, 360 calls through one client. The trace names row, status
// and form index, which leads straight to the letter that failed.
TEST_F(Negotiation, EachQuestionReadsItsHeaderByStatusAndForm) {
  const PosApiClient api = client();
  for (const ConfirmationRow& row : confirmationRows()) {
    for (int s = 0; s < 6; ++s) {
      for (int f = 0; f < 5; ++f) {
        const int status = kStatuses[s];
        SCOPED_TRACE(::testing::Message() << row.name << " status " << status << " form " << f);
        // Many rows ask the same status path, so the script of the previous combination has to go
        // before the next is set; otherwise an old answer could be matched.
        service.clearAnswerScripts();
        answerWith(pathOf(row.path), status, row.header, kForms[f], row.tag);
        const Outcome got = row.call(api);
        // Only N, T, R and E are handled, so a new letter in the table needs its own case here.
        switch (row.expected[s][f]) {
          case 'N':
            EXPECT_EQ(got.kind, Outcome::nothing) << got;
            break;
          case 'T':
            EXPECT_EQ(got.kind, Outcome::value) << got;
            // Some rows yield a value that is not a protocol name, such as the tag count of the
            // signed protocols. The text is compared with the tag only where it begins like one.
            if (got.kind == Outcome::value && got.text.startsWith(QLatin1String("offline"))) {
              EXPECT_EQ(got.text, QString::fromLatin1(row.tag));
            }
            break;
          case 'R':
            EXPECT_EQ(got.kind, Outcome::format) << got;
            // The exact text matters, since the plain and the recovery handover share a header and
            // differ only in this message.
            EXPECT_EQ(got.text, QString::fromLatin1(row.refusal));
            break;
          case 'E':
            EXPECT_EQ(got.kind, Outcome::api) << got;
            // The error has to carry the scripted status, so a 503 may not come out as some
            // general failure.
            EXPECT_EQ(got.status, status);
            break;
        }
      }
    }
  }
}

// Argument refusals: each sends nothing.
struct RefusalCase {
  const char* name;
  pos::test::TestFunction<Outcome(const PosApiClient&)> call;
  Outcome::Kind kind;
  const char* text;
};

// Some cases break two rules at once, and the text expected then fixes which check comes first.
TEST_F(Negotiation, RefusesArgumentsBeforeSending) {
  // A ULID has 128 bits, while 26 characters of 5 bits hold 130, so the first character can be 7
  // at most.
  const QString eight = QStringLiteral("81HZX3Q8R6N2VJ5W7Y9A1B3C4D");  // above the ULID range
  // The same identifier in lower case: the questions take the upper-case spelling only and do not
  // convert it.
  const QString lower = kGeneration.toLower();
  const QString replacements = QStringLiteral("original_fiscal_replacements_v1");
  // This scope parses well but names another generation than the argument passed beside it, so the
  // refusal has to come from comparing the two.
  LocalFiscalScope otherGeneration = LocalFiscalScope::fromJson([] {
    auto json = scopeJson();
    json["installation_generation"] = "01HZX3Q8R6N2VJ5W7Y9A1B3C4F";
    return json;
  }());
  // The constructor takes the lower-case tax number without complaint. It is the question that
  // validates the scope, which is why this case ends in a state error and not a format error.
  LocalFiscalScope badTax("https://api.quorvane.test", "M-100", "R-1", "T-7", kGeneration,
                          kInstallation, "b12345678", "production");
  // The lambdas refer to the locals above, so the list must not outlive this test.
  const std::vector<RefusalCase> cases = {
      {"handover, generation starting with 8",
       [&](const PosApiClient& c) {
         return outcomeOf(c.getCloudHandoverServerProtocol(eight, std::nullopt, scopeOf()));
       },
       Outcome::format, "Original installation generation required"},
      {"handover, mutation business protocol",
       [&](const PosApiClient& c) {
         // This protocol is accepted by the issuance status question in the table above, but not
         // here: each question has its own set of business protocols.
         return outcomeOf(c.getCloudHandoverServerProtocol(
             kGeneration, QStringLiteral("original_order_mutations_v1"), scopeOf()));
       },
       Outcome::format, "Unsupported original sync business protocol"},
      {"handover recovery, scope of another generation",
       [&](const PosApiClient& c) {
         return outcomeOf(
             c.getCloudHandoverServerProtocol(kGeneration, replacements, otherGeneration));
       },
       Outcome::format, "Exact original recovery scope required"},
      {"handover recovery, test scope",
       [&](const PosApiClient& c) {
         // The generation matches this time and only the environment differs. Recovery needs a
         // production scope, and the text is the same as for a foreign generation.
         return outcomeOf(
             c.getCloudHandoverServerProtocol(kGeneration, replacements, scopeOf("test")));
       },
       Outcome::format, "Exact original recovery scope required"},
      {"handover recovery, scope that does not validate",
       [&](const PosApiClient& c) {
         return outcomeOf(c.getCloudHandoverServerProtocol(kGeneration, replacements, badTax));
       },
       Outcome::state, "Invalid fiscal installation scope"},
      {"cloud F3, lower-case generation",
       [&](const PosApiClient& c) {
         return outcomeOf(c.getOriginalCloudInvoiceReplacementServerProtocol(lower, scopeOf()));
       },
       Outcome::format, "Cloud F3 installation required"},
      {"cash refund, both flags",
       [&](const PosApiClient& c) {
         // The generation is bad as well, yet the flags are what is reported: they are checked
         // first.
         return outcomeOf(c.getOriginalCashRefundServerProtocol(eight, true, true));
       },
       Outcome::state, "One explicit refund protocol required"},
      {"cash refund, short generation",
       [&](const PosApiClient& c) {
         // One character short of the 26 that an identifier needs.
         return outcomeOf(c.getOriginalCashRefundServerProtocol(kGeneration.left(25)));
       },
       Outcome::format, "Original refund installation generation required"},
      {"cash refund, tips business protocol",
       [&](const PosApiClient& c) {
         // The tips protocol is refused although its longer relative ending in tips_refunds_v1 is
         // this question's default, so the name has to match as a whole.
         return outcomeOf(c.getOriginalCashRefundServerProtocol(
             kGeneration, false, false, QStringLiteral("original_order_fulfillment_tips_v1")));
       },
       Outcome::format, "Unsupported original sync business protocol"},
      {"carrier, both flags",
       [&](const PosApiClient& c) {
         return outcomeOf(c.getOriginalCashRefundCarrierServerProtocol(true, true));
       },
       Outcome::state, "One explicit refund protocol required"},
      {"advance, generation with a trailing line feed",
       [&](const PosApiClient& c) {
         // In a regular expression a plain dollar sign also matches just before a final line feed.
         // This case holds the check to the true end of the text.
         return outcomeOf(
             c.getOriginalCashPrepaymentServerProtocol(kGeneration + QLatin1Char('\n')));
       },
       Outcome::format, "Original advance installation required"},
      {"final consumption, generation with I",
       [&](const PosApiClient& c) {
         // The base-32 alphabet of a ULID leaves out I, L, O and U, so 26 upper-case letters and
         // digits alone are not enough.
         return outcomeOf(c.getOriginalCashFinalPrepaymentServerProtocol(
             QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3C4I")));
       },
       Outcome::format, "Original final installation required"},
      {"adjustment, unknown protocol before the generation",
       [&](const PosApiClient& c) {
         // Both arguments are wrong, and the protocol is the one reported. The next case passes
         // the same generation with the default protocol and reaches the generation check.
         return outcomeOf(c.getOfflinePrepaidConsumptionAdjustmentServerProtocol(
             eight, QStringLiteral("offline-original-prepaid-consumption-adjustment.v3")));
       },
       Outcome::format, "Known original adjustment protocol required"},
      {"adjustment, bad generation",
       [&](const PosApiClient& c) {
         return outcomeOf(c.getOfflinePrepaidConsumptionAdjustmentServerProtocol(eight));
       },
       Outcome::format, "Original adjustment installation required"},
  };
  const PosApiClient api = client();
  for (const RefusalCase& test : cases) {
    SCOPED_TRACE(test.name);
    const Outcome got = test.call(api);
    EXPECT_EQ(got.kind, test.kind) << got;
    EXPECT_EQ(got.text, QString::fromLatin1(test.text));
  }
  // One check after the loop covers all cases, because the list of requests is never cleared in
  // between.
  EXPECT_TRUE(service.requests().isEmpty());
}

// The recovery-support answer is taken only when exact.
TEST_F(Negotiation, RecoverySupportTakesOnlyAnExactAnswer) {
  // Starts from an exact answer and applies one change, so each case fails for a single reason.
  // The ordered JSON type keeps the keys as inserted, which the case on key order depends on.
  auto withBody = [](pos::test::TestFunction<void(nlohmann::ordered_json&)> change) {
    nlohmann::ordered_json body{
        {"scope", scopeJson()}, {"status", "active"}, {"last_record_sequence", 41}};
    change(body);
    return text(body);
  };
  struct Case {
    const char* name;
    // When empty, no body is scripted and the double answers with its own.
    QByteArray body;
    std::optional<PosDoubleHeaderForm> recoveryHeader;  // none: as the double answers
    Outcome::Kind kind;
    const char* text;
  };
  // The largest sequence allowed is 9007199254740991, so 9007199254740992 is the first value
  // refused. The value 41.0 is written with its decimal point and is refused for its type,
  // although it equals 41.
  const std::vector<Case> cases = {
      {"exact", {}, std::nullopt, Outcome::value, "offline-cloud-handover.v3"},
      {"scope keys in another order", withBody([](auto& b) {
         // Inserting the keys from last to first changes their order and nothing else. The answer
         // is still accepted, so the scope is compared by content.
         nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
         const auto scope = scopeJson();
         for (auto it = scope.rbegin(); it != scope.rend(); ++it) reversed[it.key()] = it.value();
         b["scope"] = reversed;
       }),
       std::nullopt, Outcome::value, "offline-cloud-handover.v3"},
      {"a fourth key", withBody([](auto& b) { b["extra"] = nullptr; }), std::nullopt,
       Outcome::format, "Invalid original recovery support"},
      {"status not active", withBody([](auto& b) { b["status"] = "retired"; }), std::nullopt,
       Outcome::format, "Invalid original recovery support"},
      {"negative sequence", withBody([](auto& b) { b["last_record_sequence"] = -1; }), std::nullopt,
       Outcome::format, "Invalid original recovery support"},
      {"sequence past 2^53 - 1",
       withBody([](auto& b) { b["last_record_sequence"] = 9007199254740992LL; }), std::nullopt,
       Outcome::format, "Invalid original recovery support"},
      {"sequence as a real", withBody([](auto& b) { b["last_record_sequence"] = 41.0; }),
       std::nullopt, Outcome::format, "Invalid original recovery support"},
      {"scope of another terminal", withBody([](auto& b) { b["scope"]["terminal_no"] = "T-8"; }),
       std::nullopt, Outcome::format, "Invalid original recovery support"},
      {"scope in the test environment",
       withBody([](auto& b) { b["scope"]["environment"] = "test"; }), std::nullopt, Outcome::format,
       "Invalid original recovery support"},
      {"recovery header absent",
       {},
       PosDoubleHeaderForm::absent,
       Outcome::format,
       "Invalid original recovery support"},
      {"recovery header of another value",
       {},
       PosDoubleHeaderForm::otherValue,
       Outcome::format,
       "Unsupported original recovery protocol"},
      {"recovery header twice",
       {},
       PosDoubleHeaderForm::twice,
       Outcome::format,
       "Unsupported original recovery protocol"},
  };
  const PosApiClient api = client();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    service.clearAnswerScripts();
    // Without this the count of one request below would hold for the first case only.
    service.clearRequests();
    PosDoubleAnswerScript script;
    if (!test.body.isEmpty()) script.body = test.body;
    // A missing header counts as an invalid support answer, while a wrong or doubled one is an
    // unsupported protocol, hence the two texts in the table.
    if (test.recoveryHeader)
      script.headers.append({"X-Quorvane-Offline-Recovery-Protocol", *test.recoveryHeader,
                             "original-business-recovery.v1"});
    // The path argument is a pattern, so the literal path is escaped before it is passed.
    service.scriptAnswer("GET", QRegularExpression::escape(installationPath()), script);
    const Outcome got = outcomeOf(api.getCloudHandoverServerProtocol(
        kGeneration, QStringLiteral("original_fiscal_replacements_v1"), scopeOf()));
    EXPECT_EQ(got.kind, test.kind) << got;
    EXPECT_EQ(got.text, QString::fromLatin1(test.text));
    // Exactly one request also shows that a refused answer is neither asked for again nor replaced
    // by the plain status question. The assertion stops the test before lastRequest is read on an
    // empty list.
    ASSERT_EQ(service.requests().size(), 1);
    const PosDoubleRequest sent = service.lastRequest();
    EXPECT_EQ(sent.path, installationPath());
    EXPECT_EQ(sent.header("X-Quorvane-Offline-Recovery-Protocol"), "original-business-recovery.v1");
    EXPECT_EQ(sent.header("X-Quorvane-Offline-Business-Protocol"),
              "original_fiscal_replacements_v1");
    // The rounding header is no part of this question and must not slip in with the other
    // negotiation headers.
    EXPECT_FALSE(sent.hasHeader("X-Quorvane-Offline-Prepayment-Rounding-Protocol"));
  }
}

// The negotiation headers each probe sends, and what the double's own answers give.
TEST_F(Negotiation, ProbesOfferTheirHeaders) {
  // Each case lists only the headers it cares about; others may be sent without failing the test.
  struct Case {
    const char* name;
    pos::test::TestFunction<Outcome(const PosApiClient&)> call;
    QList<QPair<QByteArray, QByteArray>> sent;  // empty value: must be absent
    const char* answer;                         // empty: nothing
  };
  const QString gen = kGeneration;
  const std::vector<Case> cases = {
      {"handover",
       [&](const PosApiClient& c) {
         // No business protocol was given, so its header must be missing altogether and not sent
         // empty.
         return outcomeOf(c.getCloudHandoverServerProtocol(gen, std::nullopt, scopeOf()));
       },
       {{"X-Quorvane-Offline-Handover-Protocol", "offline-cloud-handover.v3"},
        {"X-Quorvane-Offline-Business-Protocol", ""}},
       "offline-cloud-handover.v3"},
      {"cash refund, default business protocol",
       [&](const PosApiClient& c) {
         // The second flag selects the prepayment refund. The business protocol is left out to
         // show the default that is sent.
         return outcomeOf(c.getOriginalCashRefundServerProtocol(gen, false, true));
       },
       {{"X-Quorvane-Offline-Business-Protocol", "original_order_fulfillment_tips_refunds_v1"}},
       "offline-original-cash-prepayment-refund.v1"},
      {"adjustment v1 sends no adjustment header",
       [&](const PosApiClient& c) {
         // Version 1 is the default and is asked for by sending no adjustment header, yet the
         // answer is still reported under its full v1 name.
         return outcomeOf(c.getOfflinePrepaidConsumptionAdjustmentServerProtocol(gen));
       },
       {{"X-Quorvane-Offline-Business-Protocol", "original_fiscal_replacements_v1"},
        {"X-Quorvane-Offline-Prepaid-Consumption-Adjustment-Protocol", ""}},
       "offline-original-prepaid-consumption-adjustment.v1"},
      {"cloud F3 in production goes through recovery",
       [&](const PosApiClient& c) {
         // The scope alone decides the route: production makes the question offer the recovery
         // protocol, where the test scope in the first table stays with the status.
         return outcomeOf(c.getOriginalCloudInvoiceReplacementServerProtocol(gen, scopeOf()));
       },
       {{"X-Quorvane-Offline-Recovery-Protocol", "original-business-recovery.v1"}},
       "offline-cloud-fiscal-replacement.v1"},
      {"final consumption with a production recovery scope",
       [&](const PosApiClient& c) {
         return outcomeOf(c.getOriginalCashFinalPrepaymentServerProtocol(gen, scopeOf()));
       },
       {{"X-Quorvane-Offline-Recovery-Protocol", "original-business-recovery.v1"}},
       "offline-original-cash-final-prepayment.v1"},
      {"final consumption with a test recovery scope asks the status",
       [&](const PosApiClient& c) {
         // A recovery scope is given but belongs to the test environment, so the question falls
         // back to the ordinary one: no recovery header, and the replacements business protocol
         // instead.
         return outcomeOf(c.getOriginalCashFinalPrepaymentServerProtocol(gen, scopeOf("test")));
       },
       {{"X-Quorvane-Offline-Recovery-Protocol", ""},
        {"X-Quorvane-Offline-Business-Protocol", "original_fiscal_replacements_v1"}},
       "offline-original-cash-final-prepayment.v1"},
      {"carrier sends the identity headers only",
       [&](const PosApiClient& c) {
         // With both flags off the plain refund tag is the one confirmed, against the prepayment
         // tag that true and false select in the first table.
         return outcomeOf(c.getOriginalCashRefundCarrierServerProtocol(false, false));
       },
       {{"X-Quorvane-Offline-Business-Protocol", ""}, {"X-Terminal-Id", "7"}},
       "offline-original-cash-refund.v1"},
  };
  const PosApiClient api = client();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Only the requests are cleared, since no answer is scripted in this test and the double
    // replies by its own rules.
    service.clearRequests();
    const Outcome got = test.call(api);
    EXPECT_EQ(got.kind, Outcome::value) << got;
    EXPECT_EQ(got.text, QString::fromLatin1(test.answer));
    ASSERT_EQ(service.requests().size(), 1);
    const PosDoubleRequest sent = service.lastRequest();
    for (const auto& [name, value] : test.sent) {
      SCOPED_TRACE(name.toStdString());
      if (value.isEmpty()) {
        // Absence is tested with hasHeader, because comparing values could not tell a missing
        // header from an empty one.
        EXPECT_FALSE(sent.hasHeader(name));
      } else {
        EXPECT_EQ(sent.header(name), value);
      }
    }
  }
}

// The adjustment question asked for v1 refuses a header naming v2.
TEST_F(Negotiation, FirstAdjustmentVersionRefusesTheSecond) {
  // The header is well formed and its tag is the one the v2 row accepts. Only the version asked
  // for differs, so a known tag is not enough: it must be the one requested.
  answerWith(statusPath(), 200, "x-quorvane-offline-prepaid-consumption-adjustment-protocol",
             PosDoubleHeaderForm::tag, "offline-original-prepaid-consumption-adjustment.v2");
  const Outcome got =
      outcomeOf(client().getOfflinePrepaidConsumptionAdjustmentServerProtocol(kGeneration));
  EXPECT_EQ(got.kind, Outcome::format) << got;
  EXPECT_EQ(got.text, QStringLiteral("Unsupported prepaid consumption adjustment protocol"));
}

}  // namespace
}  // namespace pos::test
