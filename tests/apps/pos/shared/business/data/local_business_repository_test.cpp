// The business repository frame over a real database file: its construction, the scope
// admission in its order, the own-shift lookup, the bounded integer and the request fingerprint
// with its budgets, and the JSON functions the journal queries rely on.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The tests compare a failure's whole text, its type name, a colon and its message, so rewording a
// message or throwing another type breaks them even when the refusal itself still happens.
const QString kFrameAmountText = QStringLiteral("PosStateError: Invalid bounded minor-unit amount");
const QString kFrameAuthorityText =
    QStringLiteral("PosStateError: Current employee session or authority is invalid");
const QString kFrameShiftText =
    QStringLiteral("PosStateError: Own local shift is missing or already closed");
const QString kFrameBudgetText = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");

// Rebuilds the fixture's scope with every identifying field kept and only the environment
// replaced, so a differing result can come from nothing else. Construction has to accept "staging"
// as well: the admission test calls this outside its outcome check and expects the refusal later,
// from the frame.
LocalFiscalScope frameScopeIn(const QString& environment) {
  const LocalFiscalScope base = originalScope();
  return LocalFiscalScope(base.serverOrigin(), base.merchantNo(), base.restaurantNo(),
                          base.terminalNo(), base.installationGeneration(), base.installationNo(),
                          base.issuerTaxIdentifier(), environment);
}

TEST(LocalBusinessRepositoryFrame, MoneyIsABoundedInteger) {
  struct Case {
    const char* name;
    Json value;
    bool positive;
    // Presence decides, not the value: an expected 0 is a success.
    std::optional<qint64> expected;  // none: refused
  };
  // The upper bound is 2^53 - 1 = 9007199254740991, up to which a double holds every integer
  // exactly; one more is refused. The JSON type counts as much as the value, so 5.0 and "5" are
  // refused although both read as five. The last row is 2^64 - 1, which JSON holds as an unsigned
  // number; forced into a qint64 it would turn into -1, so the range has to be judged before any
  // narrowing.
  const std::vector<Case> cases = {
      {"zero", 0, false, 0},
      {"zero when positive", 0, true, std::nullopt},
      {"largest safe", 9007199254740991LL, false, 9007199254740991LL},
      {"one past safe", 9007199254740992LL, false, std::nullopt},
      {"real five", 5.0, false, std::nullopt},
      {"text five", "5", false, std::nullopt},
      {"null", nullptr, false, std::nullopt},
      {"negative", -1, false, std::nullopt},
      {"negative when positive", -1, true, std::nullopt},
      {"one when positive", 1, true, 1},
      {"unsigned past the signed range", 18446744073709551615ULL, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) {
      EXPECT_EQ(LocalBusinessFrame::money(c.value, c.positive), *c.expected);
    } else {
      EXPECT_EQ(raised([&] { LocalBusinessFrame::money(c.value, c.positive); }), kFrameAmountText);
    }
  }
}

// The second database is a real one over its own file, so what gets refused is the mismatch with
// the fiscal repository and not an unusable handle. A null database gets the same refusal with the
// same text.
TEST(LocalBusinessRepositoryFrame, IsBuiltOnlyOverItsFiscalRepositorysDatabase) {
  BusinessJournalFixture f;
  EXPECT_EQ(repositoryOutcome([&] { f.business(); }), QStringLiteral("ok"));
  // Declared before the database that lives in it, so the folder is removed only after that
  // database is gone.
  QTemporaryDir other;
  auto elsewhere = std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(other.filePath(QStringLiteral("other.sqlite"))));
  EXPECT_EQ(repositoryOutcome([&] { LocalBusinessRepository(f.fiscal(), elsewhere); }),
            QStringLiteral("PosArgumentError: Business repository requires its fiscal "
                           "repository's database"));
  EXPECT_EQ(repositoryOutcome([&] { LocalBusinessRepository(f.fiscal(), nullptr); }),
            QStringLiteral("PosArgumentError: Business repository requires its fiscal "
                           "repository's database"));
  elsewhere->close();
}

// Each case checks the failure and also how often the authority check was asked. A count of 0
// shows that admission stopped before it, which pins the order and not merely the result.
TEST(LocalBusinessRepositoryFrame, AdmitsAScopeInItsOrder) {
  struct Case {
    const char* name;
    bool current;  // _scope rather than _historyScope
    QString environment;
    QString staffNo;
    bool authority;
    QString expected;
    int asks;  // of the authority check
  };
  // Where two conditions fail at once, the text tells which is tested first: current work in
  // "production" without authority reports the environment, with 0 asks. History admits that same
  // environment, so past records stay readable where new work is refused, yet it still needs a
  // valid staff number, a known environment and the authority.
  const std::vector<Case> cases = {
      {"history of a valid scope", false, "test", "S001", true, "ok", 1},
      {"history without authority", false, "test", "S001", false, kFrameAuthorityText, 1},
      {"history with a bad staff number", false, "test", "S 001", true,
       "PosStateError: Invalid local fiscal reference", 0},
      {"history of an invalid scope", false, "staging", "S001", true,
       "PosStateError: Invalid fiscal installation scope", 0},
      {"current work in test", true, "test", "S001", true, "ok", 1},
      {"current work without authority", true, "test", "S001", false, kFrameAuthorityText, 1},
      {"current work in an unsupported environment", true, "production", "S001", false,
       "PosStateError: Fiscal implementation does not support this environment", 0},
      {"history of that environment", false, "production", "S001", true, "ok", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusinessJournalFixture f;
    int asks = 0;
    // The staff number and the answer are copied into the hooks, while the counter is captured by
    // reference so that the test can read it after the call.
    f.world().staffReader = [staff = c.staffNo] { return staff; };
    f.world().authority = [&asks, granted = c.authority] {
      ++asks;
      return granted;
    };
    const LocalBusinessRepository business = f.business();
    const LocalFiscalScope scope = frameScopeIn(c.environment);
    EXPECT_EQ(repositoryOutcome([&] {
                if (c.current) {
                  business.frame().scope(scope);
                } else {
                  business.frame().historyScope(scope);
                }
              }),
              c.expected);
    EXPECT_EQ(asks, c.asks);
  }
}

// A shift is found by its number within its scope, and closed ones count only when the caller does
// not ask for an open one. S-2 therefore answers "closed" with the flag off and fails with it on.
TEST(LocalBusinessRepositoryFrame, FindsTheShiftOfItsScope) {
  BusinessJournalFixture f;
  f.openShift("S-2");
  f.closeShift("S-2");
  f.openShift("S-1");
  // S-3 is left open under another scope's key. A lookup by number alone would find it and answer
  // "open"; the expected refusal shows that the scope is part of the search.
  const QString otherScope(64, u'a');
  f.openShift("S-3", QStringLiteral("S001"), otherScope);
  LocalBusinessRepository business = f.business();
  struct Case {
    const char* shiftNo;
    bool open;
    QString expected;  // the status, or the failure
  };
  const std::vector<Case> cases = {
      {"S-1", true, "open"},           {"S-1", false, "open"},
      {"S-2", false, "closed"},        {"S-2", true, kFrameShiftText},
      {"S-9", false, kFrameShiftText}, {"S-9", true, kFrameShiftText},
      {"S-3", false, kFrameShiftText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shiftNo) + (c.open ? " open" : " any"));
    QString status;
    const QString outcome = repositoryOutcome([&] {
      status = awaitTask(business.frame().shift(f.scope(), QString::fromLatin1(c.shiftNo), c.open))
                   .status;
    });
    // One column serves both endings: the status when the lookup succeeded, otherwise the failure
    // text.
    EXPECT_EQ(outcome == QLatin1String("ok") ? status : outcome, c.expected);
  }
}

TEST(LocalBusinessRepositoryFrame, FingerprintsTheRequestWithinTheBudgetOfItsType) {
  const LocalFiscalScope scope = originalScope();
  // The canonical envelope is the request with about this many bytes around it.
  const auto sized = [](qint64 bytes, Json extra = Json::object()) {
    // The parameter is a copy, so the shared facts below stay unchanged between cases. The letter
    // x needs no JSON escape, so each one adds exactly one byte to the canonical text.
    extra["blob"] = std::string(static_cast<size_t>(bytes), 'x');
    return extra;
  };
  struct Case {
    const char* type;
    Json request;
    bool fits;
  };
  const Json advance{{"collection_kind", "advance_payment"}};
  const Json final{{"collection_kind", "final_consumption"}};
  // Sizes sit on either side of a type's budget: order.create passes with 65000 bytes and fails
  // with 66000. For payment.cash the collection kind picks the budget, so the same 66000 bytes
  // fail as an advance payment and pass as a final consumption, which in turn fails at 263000.
  const std::vector<Case> cases = {
      {"order.create", sized(65000), true},           {"order.create", sized(66000), false},
      {"payment.cash", sized(66000, advance), false}, {"payment.cash", sized(66000, final), true},
      {"payment.cash", sized(263000, final), false},  {"prepayment.apply", sized(200000), true},
      {"prepayment.apply", sized(263000), false},     {"order.gift", sized(200000), true},
      {"order.discount", sized(263000), false},       {"fiscal.replace", sized(500000), true},
      {"fiscal.replace", sized(525000), false},       {"shift.close", sized(66000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.request.at("blob").size()));
    const QString outcome = repositoryOutcome(
        [&] { LocalBusinessFrame::fingerprint(scope, QString::fromLatin1(c.type), c.request); });
    EXPECT_EQ(outcome, c.fits ? QStringLiteral("ok") : kFrameBudgetText);
  }

  // The digest of the canonical envelope, written out here by hand.
  const Json request{{"order_no", "O-1"}, {"b", 2}};
  // Keys are sorted at both levels without whitespace, so "b" precedes "order_no" although the
  // request names them the other way round. The scope enters as its key, not as an object. Any
  // change to order or spacing gives another digest.
  const std::string expectedText = R"({"request":{"b":2,"order_no":"O-1"},"scope":")" +
                                   fiscalUtf8(scope.scopeKey()) + R"(","type":"order.create"})";
  EXPECT_EQ(LocalBusinessFrame::fingerprint(scope, QStringLiteral("order.create"), request),
            fiscalSha256Hex(expectedText));
  // The reconciliation before a seal computes the same value from the same facts.
  EXPECT_EQ(LocalBusinessFrame::fingerprint(scope, QStringLiteral("order.create"), request),
            originalBusinessRequestFingerprint(scope.scopeKey(), QStringLiteral("order.create"),
                                               request));
  // The same request must not share a fingerprint across environments, nor, in the next check,
  // across operation types.
  EXPECT_NE(LocalBusinessFrame::fingerprint(scope, QStringLiteral("order.create"), request),
            LocalBusinessFrame::fingerprint(frameScopeIn(QStringLiteral("production")),
                                            QStringLiteral("order.create"), request));
  EXPECT_NE(LocalBusinessFrame::fingerprint(scope, QStringLiteral("order.create"), request),
            LocalBusinessFrame::fingerprint(scope, QStringLiteral("order.ready"), request));
}

TEST(LocalBusinessRepositoryFrame, TheJournalConnectionAnswersJsonFunctions) {
  BusinessJournalFixture f;
  // The six placeholders are bound by position, the last two both belonging to the CASE. SQLite's
  // json_extract raises an error on malformed text, so the json_valid guard is what lets a query
  // pass over a broken row instead of failing as a whole.
  const std::vector<PosResultRow> rows = f.world().select(
      QStringLiteral(
          "SELECT json_valid(?), json_valid(?), json_extract(?, '$.facts.source'), "
          "json_type(?, '$.facts.count'), CASE WHEN json_valid(?) THEN json_extract(?, '$.a') END"),
      {QStringLiteral(R"({"facts":{"source":"op-1","count":2}})"), QStringLiteral("{broken"),
       QStringLiteral(R"({"facts":{"source":"op-1","count":2}})"),
       QStringLiteral(R"({"facts":{"source":"op-1","count":2}})"), QStringLiteral("{broken"),
       QStringLiteral("{broken")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<qint64>(rows.front().at(0)), 1);
  EXPECT_EQ(std::get<qint64>(rows.front().at(1)), 0);
  EXPECT_EQ(std::get<QString>(rows.front().at(2)), QStringLiteral("op-1"));
  EXPECT_EQ(std::get<QString>(rows.front().at(3)), QStringLiteral("integer"));
  // With no ELSE branch the guarded expression yields NULL, which the row holds as monostate.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows.front().at(4)));
}

TEST(LocalBusinessRepositoryFrame, TheProductsReadersTellARoundingByItsKindAlone) {
  BusinessJournalFixture f;
  LocalBusinessRepository business = f.business();
  // A rounding is told from a final settlement by its facts' kind alone.
  const auto rounding = [&](const char* type, const char* payload) {
    // Only the type and the payload are filled in, so the answer has to come from these two.
    POSBusinessOperation row;
    row.operationType = QString::fromLatin1(type);
    row.payloadJson = QString::fromLatin1(payload);
    return business.readers().isRoundingApplication(row);
  };
  EXPECT_TRUE(
      rounding("prepayment.apply", R"({"facts":{"kind":"prepayment_rounding_adjustment"}})"));
  EXPECT_FALSE(
      rounding("prepayment.apply", R"({"facts":{"collection_kind":"final_consumption"}})"));
  // The same facts under payment.cash are no rounding: the operation type has to match as well.
  EXPECT_FALSE(rounding("payment.cash", R"({"facts":{"kind":"prepayment_rounding_adjustment"}})"));
}

}  // namespace
}  // namespace pos::test
