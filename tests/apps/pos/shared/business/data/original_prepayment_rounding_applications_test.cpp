// An applied prepayment rounding read back over a real file with the fiscal core double: a
// fully prepaid order, the rounding's journal row appended by the journal itself and its control
// row moved to "succeeded", each check of the row against its retained intent, and the reads by
// key and for printing that stop wherever the rounding stops proving itself.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/support/prepayment_rounding_application_fixture.h"
#include "tests/support/prepayment_rounding_control_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

QString appliedState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// How far a rounding row that proves itself against its intent gets under a grant that does not
// declare roundings: the check of the preparation's signed authority, the first fact the row
// cannot give.
const QString kAppliedReachesItsAuthority =
    appliedState("Original rounding preparation authority differs");

QCoro::Task<QString> appliedFactWrite(QString reference) { co_return reference; }

// A completed order paid exactly by its advance, and a rounding of it journalled half a second
// into the second after the completion.
struct AppliedRoundingWorld : FinalWorld {
  AppliedRoundingWorld() : FinalWorld(finalMenus(1), {{.amount = 1000}}) {
    appliedAt = f.row(QStringLiteral("op-complete")).occurredAtMillis + 1500;
  }

  qint64 appliedAt = 0;

  // The intent prepared `preparedOffset` ms after the application instant (a test of the order
  // of the two).
  LocalPrepaymentRoundingIntent intent(qint64 preparedOffset = -1000) {
    const std::optional<QString> at =
        fiscalRequestInstantText(FiscalInstant::utc((appliedAt + preparedOffset) * 1000));
    return LocalPrepaymentRoundingIntent::fromJson(
        roundingIntentJson(f.scope(), f.world().facts, statedRoundingRequest(), fiscalUtf8(*at)),
        f.scope());
  }
  static Json marker() {
    return Json{{"version", 1},
                {"completion_payload_sha256", std::string(64, 'd')},
                {"rounding_original_sha256", std::string(64, 'e')},
                {"projection_json", "{}"}};
  }
  // The 19 facts of a rounding of `intent`.
  static Json facts(const LocalPrepaymentRoundingIntent& intent) {
    Json facts = OriginalPrepaymentRoundingApplications::roundingApplicationRequest(intent);
    facts["rounded_final_consumption"] = marker();
    return facts;
  }
  POSBusinessOperation journal(const Json& facts) {
    JournalAppend append("prepayment.apply", fiscalUtf8(kRoundingOperationKey), facts);
    append.occurredAtMillis = appliedAt;
    return f.append(append);
  }
  void control(const LocalPrepaymentRoundingIntent& intent, bool applied = true) {
    insertRoundingControl(
        f.world(),
        roundingControlRow(f.scope(), intent,
                           applied ? std::optional<qint64>(appliedAt / 1000) : std::nullopt));
  }
  QString read(PosTransaction* transaction = nullptr) {
    LocalBusinessRepository business = f.business();
    return repositoryOutcome([&] {
      awaitBounded(business.prepaymentRoundingApplications().readPrepaymentRoundingApplication(
          f.scope(), kRoundingOperationKey, transaction));
    });
  }
};

// A completed order paid exactly by its advance under a grant that declares roundings, and its
// rounding applied as an applying operation would leave it (`shape`: how).
struct RealRoundingWorld : FinalWorld {
  explicit RealRoundingWorld(const RoundingApplicationShape& shape = {})
      : FinalWorld(finalMenus(1), {{.amount = 1000}}, true,
                   BusinessJournalFixture::roundingProtocols()),
        parts(applyTestRounding(f, createKey(), QStringLiteral("op-complete"), shape)) {}

  AppliedRoundingParts parts;

  QString read(PosTransaction* transaction = nullptr) {
    LocalBusinessRepository business = f.business();
    return repositoryOutcome([&] {
      awaitBounded(business.prepaymentRoundingApplications().readPrepaymentRoundingApplication(
          f.scope(), kRoundingOperationKey, transaction));
    });
  }
};

TEST(OriginalPrepaymentRoundingApplications, TheRowMustBeItsIntentsExactApplication) {
  struct Case {
    const char* name;
    RoundingApplicationShape shape;
    QString expected;
    TestFunction<void(RealRoundingWorld&)> after;
  };
  const auto withFacts = [](TestFunction<void(Json&)> edit) {
    RoundingApplicationShape shape;
    shape.facts = std::move(edit);
    return shape;
  };
  const auto withMarker = [withFacts](TestFunction<void(Json&)> edit) {
    return withFacts([edit](Json& facts) { edit(facts["rounded_final_consumption"]); });
  };
  const auto prepared = [](qint64 offset) {
    RoundingApplicationShape shape;
    shape.preparedOffsetMillis = offset;
    return shape;
  };
  const auto rowAt = [](qint64 offset, qint64 afterCompletion) {
    RoundingApplicationShape shape;
    shape.rowOffsetMillis = offset;
    shape.afterCompletionMillis = afterCompletion;
    return shape;
  };
  const auto control = [](RoundingApplicationShape::Control state) {
    RoundingApplicationShape shape;
    shape.control = state;
    return shape;
  };
  const QString taxOnly = appliedState("Exact original tax-only application required");
  const QString marker = appliedState("Exact original rounded completion marker required");
  const QString digest = appliedState("Exact rounded completion original digest required");
  const QString differs =
      appliedState("Rounding application differs from its retained original request");
  const QString relation =
      appliedState("Exact original rounding application/fiscal relation differs");
  const QString recovery = appliedState("Original rounding control requires exact recovery");
  const std::vector<Case> cases = {
      {"the exact row", {}, QStringLiteral("ok"), {}},
      {"19 facts with another key in the marker's place",
       withFacts([](Json& facts) {
         facts.erase("rounded_final_consumption");
         facts["note"] = "x";
       }),
       taxOnly,
       {}},
      {"18 facts",
       withFacts([](Json& facts) { facts.erase("rounded_final_consumption"); }),
       taxOnly,
       {}},
      {"facts without the rounding kind",
       withFacts([](Json& facts) { facts.erase("kind"); }),
       taxOnly,
       {}},
      {"a marker with a fifth key", withMarker([](Json& m) { m["extra"] = 1; }), marker, {}},
      {"a marker of version 2", withMarker([](Json& m) { m["version"] = 2; }), marker, {}},
      {"a marker whose projection is no text",
       withMarker([](Json& m) { m["projection_json"] = Json::object(); }),
       marker,
       {}},
      {"a marker that is a list",
       withFacts([](Json& facts) { facts["rounded_final_consumption"] = Json::array(); }),
       marker,
       {}},
      {"an upper-case completion digest",
       withMarker([](Json& m) {
         std::string upper = m["completion_payload_sha256"].get<std::string>();
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["completion_payload_sha256"] = upper;
       }),
       digest,
       {}},
      {"a short original digest",
       withMarker([](Json& m) { m["rounding_original_sha256"] = std::string(63, 'e'); }),
       digest,
       {}},
      {"another control payload digest",
       withFacts([](Json& facts) { facts["control_payload_sha256"] = std::string(64, '0'); }),
       differs,
       {}},
      {"applied 1 ms before its preparation", prepared(1), differs, {}},
      {"applied at its preparation's instant", prepared(0), QStringLiteral("ok"), {}},
      {"another employee signed in",
       {},
       appliedState("Recover the exact rounding application as its original employee"),
       [](RealRoundingWorld& w) {
         w.f.world().staffReader = [] { return QStringLiteral("S002"); };
       }},
      {"no control row", control(RoundingApplicationShape::Control::none), recovery, {}},
      {"the control still open",
       control(RoundingApplicationShape::Control::uncertain),
       recovery,
       {}},
      // Past the row's own evidence: the source, the core's answers and the record.
      {"another completion digest",
       withMarker([](Json& m) { m["completion_payload_sha256"] = std::string(64, 'd'); }),
       appliedState("Original rounded application no longer matches its complete source"),
       {}},
      {"another original digest",
       withMarker([](Json& m) { m["rounding_original_sha256"] = std::string(64, 'e'); }),
       relation,
       {}},
      {"another stored completion",
       withMarker([](Json& m) { m["projection_json"] = "{}"; }),
       appliedState("Stored completion differs from the actual original Go result"),
       {}},
      {"the row a millisecond after its record's instant", rowAt(1, 1500), relation, {}},
      {"the row and its record before the completion", rowAt(0, -1), relation, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealRoundingWorld w(c.shape);
    if (c.after) c.after(w);
    const QString before = w.f.contents();
    EXPECT_EQ(w.read(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

// S001's rounding as history to S002 on the same terminal: the seal's reader, its check of the
// final controls and the rounding's proof pass for S002 as for S001, a rounding changed since is
// refused to both with one text, and the read by key stays its own employee's.
TEST(OriginalPrepaymentRoundingApplications, AColleaguesRoundingIsReadAsHistory) {
  RoundingApplicationShape changed;
  changed.facts = [](Json& facts) {
    facts["rounded_final_consumption"]["completion_payload_sha256"] = std::string(64, 'd');
  };
  struct Case {
    const char* name;
    RoundingApplicationShape shape;
    QString expected;
  };
  const Case cases[] = {
      {"as applied", {}, QStringLiteral("ok")},
      {"another completion digest", changed,
       appliedState("Original rounded application no longer matches its complete source")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealRoundingWorld w(c.shape);
    const auto reads = [&w] {
      LocalBusinessRepository business = w.f.business();
      LocalBusinessSourceReaders sources;
      sources.bind(w.f.fiscal());
      const POSBusinessOperation row = w.f.row(kRoundingOperationKey);
      return std::vector<QString>{
          repositoryOutcome([&] {
            awaitBounded(sources.readRecordedPrepaymentRoundingApplication(
                w.f.scope(), kRoundingOperationKey, nullptr));
          }),
          repositoryOutcome([&] {
            awaitBounded(sources.requireCashFinalPrepaymentIntentsResolved(w.f.scope(),
                                                                           std::nullopt, nullptr));
          }),
          repositoryOutcome([&] {
            awaitBounded(business.prepaymentRoundingApplications().verifyRoundingApplication(
                w.f.scope(), row));
          }),
      };
    };
    const std::vector<QString> expected(3, c.expected);
    EXPECT_EQ(reads(), expected);
    w.f.world().staffReader = [] { return QStringLiteral("S002"); };
    EXPECT_EQ(reads(), expected);
    EXPECT_EQ(w.read(),
              appliedState("Recover the exact rounding application as its original employee"));
  }
}

QCoro::Task<QString> appliedReadInside(PosTransaction& transaction, AppliedRoundingWorld* w) {
  co_return w->read(&transaction);
}

TEST(OriginalPrepaymentRoundingApplications, AReadByKeyJoinsTheCallersTransaction) {
  AppliedRoundingWorld w;
  EXPECT_EQ(w.read(), QStringLiteral("ok"));  // no row of the key: nothing
  LocalBusinessRepository business = w.f.business();
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitBounded(business.prepaymentRoundingApplications().readPrepaymentRoundingApplication(
            w.f.scope(), QStringLiteral("not a reference")));
      }),
      appliedState("Invalid local fiscal reference"));
  // An advance is no rounding.
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitBounded(business.prepaymentRoundingApplications().readPrepaymentRoundingApplication(
            w.f.scope(), QStringLiteral("op-advance-1")));
      }),
      appliedState("Exact original tax-only application required"));

  const LocalPrepaymentRoundingIntent intent = w.intent();
  w.journal(AppliedRoundingWorld::facts(intent));
  w.control(intent);
  // Inside an open transaction of the caller's every read goes through its handle: a read beside
  // it would wait at the database gate until the bounded wait gives up.
  std::function<QCoro::Task<QString>(PosTransaction&)> body = [&w](PosTransaction& t) {
    return appliedReadInside(t, &w);
  };
  EXPECT_EQ(awaitBounded(w.f.world().database->transaction(nullptr, std::move(body))),
            kAppliedReachesItsAuthority);
}

// A zero-total credit note for the rounding's key, committed as any original record is: it
// verifies as a record, but its rounding does not, and the print says what stopped the rounding.
TEST(OriginalPrepaymentRoundingApplications, ThePrintSourceStopsWhereItsRoundingStops) {
  AppliedRoundingWorld w;
  const LocalPrepaymentRoundingIntent intent = w.intent();
  w.journal(AppliedRoundingWorld::facts(intent));
  w.control(intent);
  const QByteArray evidence =
      QByteArray(R"({"kind":"prepayment_rounding_adjustment","version":1})").toBase64();
  const LocalFiscalCommand command(
      Json{{"document_type", "credit_note"},
           {"total_minor", 0},
           {"payment_basis_snapshot", evidence.toStdString()}},
      Json{{"lines", Json::array()}}, kRoundingFiscalKey, kRoundingOperationKey,
      Json::array({Json{{"rate_basis_points", 1000}, {"tax_minor", 0}}}));
  LocalFiscalBusinessTransaction::FiscalCommitBody commitBody = [](PosTransaction&,
                                                                   LocalBusinessAuthority&) {
    return appliedFactWrite(kRoundingOperationKey);
  };
  awaitTask(w.f.fiscal().businessTransaction().commit(
      w.f.scope(), command, {QStringLiteral("order.fulfill")}, commitBody));
  LocalBusinessRepository business = w.f.business();
  const QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(
                  business.prepaymentRoundingApplications().readPrepaymentRoundingFiscalPrintSource(
                      w.f.scope(), kRoundingFiscalKey));
            }),
            kAppliedReachesItsAuthority);
  EXPECT_EQ(w.f.contents(), before);
  // An advance's record names no rounding row: it is not printed as one.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(
                  business.prepaymentRoundingApplications().readPrepaymentRoundingFiscalPrintSource(
                      w.f.scope(), QStringLiteral("01JAQZ0000000000000000ADV1")));
            }),
            appliedState("Exact committed rounding application required for printing"));
}

// The product's readers, the closing check and the seal's reconciliation reach the rounding's own
// verification, each on the handle it is given, and stop where it stops.
TEST(OriginalPrepaymentRoundingApplications, TheProductsReadersVerifyTheRoundingForReal) {
  AppliedRoundingWorld w;
  const LocalPrepaymentRoundingIntent intent = w.intent();
  const POSBusinessOperation row = w.journal(AppliedRoundingWorld::facts(intent));
  w.control(intent);
  LocalBusinessRepository business = w.f.business();
  const std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
  LocalBusinessSourceReaders sources;
  sources.bind(w.f.fiscal());
  const QString before = w.f.contents();
  EXPECT_TRUE(readers->isRoundingApplication(row));
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(readers->verifyRoundingApplication(business, w.f.scope(), row, nullptr));
            }),
            kAppliedReachesItsAuthority);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(readers->requireCashFinalPrepaymentIntentsResolved(
                  business, w.f.scope(), QStringLiteral("S-1"), nullptr));
            }),
            kAppliedReachesItsAuthority);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(sources.requireCashFinalPrepaymentIntentsResolved(
                  w.f.scope(), std::nullopt, nullptr));
            }),
            kAppliedReachesItsAuthority);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(sources.readRecordedPrepaymentRoundingApplication(
                  w.f.scope(), kRoundingOperationKey, nullptr));
            }),
            kAppliedReachesItsAuthority);
  EXPECT_FALSE(awaitBounded(sources.readRecordedPrepaymentRoundingApplication(
                                w.f.scope(), QStringLiteral("01JAQZ0000000000000000RAP9"), nullptr))
                   .has_value());
  EXPECT_EQ(w.f.contents(), before);
}

// A rounding applied after a seal's check was kept is proven by the next check, which stops where
// a first check stops.
TEST(OriginalPrepaymentRoundingApplications, ARoundingAppliedAfterAKeptCheckIsProven) {
  AppliedRoundingWorld w;
  LocalBusinessSourceReaders sources;
  sources.bind(w.f.fiscal());
  const auto seal = [&] {
    return repositoryOutcome([&] {
      awaitBounded(
          sources.requireCashFinalPrepaymentIntentsResolved(w.f.scope(), std::nullopt, nullptr));
    });
  };
  ASSERT_EQ(seal(), QStringLiteral("ok"));
  const LocalPrepaymentRoundingIntent intent = w.intent();
  w.journal(AppliedRoundingWorld::facts(intent));
  w.control(intent);
  EXPECT_EQ(seal(), kAppliedReachesItsAuthority);
  EXPECT_EQ(seal(), kAppliedReachesItsAuthority);
}

// This build's core stops the rounding's verification at its first grant verification, after
// every check of the row against its intent passed, and its source read at its first record
// verification: nothing reaches the channel and nothing is written.
TEST(OriginalPrepaymentRoundingApplications, ThisBuildsCoreStopsTheVerificationAtItsFirstCall) {
  AppliedRoundingWorld w;
  const LocalPrepaymentRoundingIntent intent = w.intent();
  w.journal(AppliedRoundingWorld::facts(intent));
  w.control(intent);
  DesktopFiscalChannel desktop;
  auto repository = w.f.world().make(desktop.options());
  LocalBusinessRepository business(*repository, w.f.world().database);
  const QString stop = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  const QString before = w.f.contents();
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitBounded(business.prepaymentRoundingApplications().readPrepaymentRoundingApplication(
            w.f.scope(), kRoundingOperationKey));
      }),
      stop);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(business.cashFinalPrepaymentSources().readCashPrepaymentRoundingSource(
                  w.f.scope(), nullptr, QStringLiteral("S-1"), w.createKey()));
            }),
            stop);
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(w.f.contents(), before);
}

QCoro::Task<QString> realReadInside(PosTransaction& transaction, RealRoundingWorld* w) {
  co_return w->read(&transaction);
}

TEST(OriginalPrepaymentRoundingApplications, AnAppliedRoundingProvesItselfEndToEnd) {
  RealRoundingWorld w;
  LocalBusinessRepository business = w.f.business();
  const QString before = w.f.contents();
  const std::optional<OriginalPrepaymentRoundingApplication> read =
      awaitBounded(business.prepaymentRoundingApplications().readPrepaymentRoundingApplication(
          w.f.scope(), kRoundingOperationKey));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->operation().operationKey, kRoundingOperationKey);
  EXPECT_EQ(read->record().operationKey, kRoundingFiscalKey);
  EXPECT_EQ(read->record().requestFingerprint, w.parts.requestFingerprint);
  EXPECT_EQ(read->intent().encode(), w.parts.intent.encode());
  // Its credit note is printed as the rounding's.
  const POSFiscalRecord printed = awaitBounded(
      business.prepaymentRoundingApplications().readPrepaymentRoundingFiscalPrintSource(
          w.f.scope(), kRoundingFiscalKey));
  EXPECT_EQ(printed.recordHash, w.parts.record.recordHash);
  // The product's readers, the closing check and the seal's reconciliation verify it for real.
  const std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
  awaitBounded(readers->verifyRoundingApplication(business, w.f.scope(), w.parts.row, nullptr));
  awaitBounded(readers->requireCashFinalPrepaymentIntentsResolved(business, w.f.scope(),
                                                                  QStringLiteral("S-1"), nullptr));
  LocalBusinessSourceReaders sources;
  sources.bind(w.f.fiscal());
  EXPECT_TRUE(awaitBounded(sources.readRecordedPrepaymentRoundingApplication(
                               w.f.scope(), kRoundingOperationKey, nullptr))
                  .has_value());
  // Inside an open transaction of the caller's every read goes through its handle.
  std::function<QCoro::Task<QString>(PosTransaction&)> body = [&w](PosTransaction& t) {
    return realReadInside(t, &w);
  };
  EXPECT_EQ(awaitBounded(w.f.world().database->transaction(nullptr, std::move(body))),
            QStringLiteral("ok"));
  EXPECT_EQ(w.f.contents(), before);
}

}  // namespace
}  // namespace pos::test
