// Registration of a verified grant: a new installation with its series, the same authorization
// again without a write, a renewal that never rewinds the chain; its inventory holds; the
// employee re-checked inside the transaction; the desktop build stopping at the core. Over a
// real database file, with grants and catalogues minted for the fiscal core double.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// These texts are compared whole with what repositoryOutcome returns: the error's type name, a
// colon and the message, or "ok" when nothing is thrown. A change to either the type or the
// wording of an error therefore fails the cases that expect it.
const QString kReplayChanged =
    QStringLiteral("PosStateError: Original authorization cannot be changed or renewed by replay");
const QString kRecovery =
    QStringLiteral("PosStateError: Installation requires controlled recovery");
const QString kHeadMismatch = QStringLiteral(
    "PosStateError: Server authorization head does not match original local history");
const QString kIdentityChanged =
    QStringLiteral("PosStateError: Permanent fiscal identity cannot change");
const QString kSeriesReplaced =
    QStringLiteral("PosStateError: Fiscal series cannot be silently replaced");
const QString kHandoverForbids =
    QStringLiteral("PosStateError: Original installation handover forbids a new authority");
const QString kNoAuthorizationTime =
    QStringLiteral("PosStateError: Original authorization time cannot be established");

// Every row a registration writes, as text, and the connection's count of changed rows.
QString writtenRows(FiscalRepositoryWorld& world) {
  // Concatenates the rows of the three tables, one per line, into a single string that two
  // snapshots can be compared by. Series and holds are read in a fixed order so that equal
  // contents give equal text. A database in which none of the three tables has a row gives an
  // empty string, which the tests below use as "nothing was written".
  auto work = [](PosSqlConnection& c) {
    QString rows;
    for (const auto& row : c.selectRows<POSFiscalInstallation>()) rows += row.toString() + u'\n';
    for (const auto& row : c.selectRows<POSFiscalSery>(QStringLiteral("ORDER BY document_type"))) {
      rows += row.toString() + u'\n';
    }
    for (const auto& row :
         c.selectRows<POSOfflineInventoryAllocation>(QStringLiteral("ORDER BY allocation_no"))) {
      rows += row.toString() + u'\n';
    }
    return rows;
  };
  return awaitTask(posOnQueueWorker(*world.database, work));
}

// SQLite's total_changes() counts the rows inserted, updated or deleted since the connection was
// opened. It also rises when an update puts back the values already there, which a comparison of
// row texts cannot show. Reading it does not raise it.
qint64 totalChanges(FiscalRepositoryWorld& world) {
  return std::get<qint64>(world.select(QStringLiteral("SELECT total_changes()")).front().at(0));
}

// Moves the installation's head as if the chain had grown to the given sequence, with "AB" 32
// times as its last hash. It touches the installation row alone: the matching fiscal record needs
// a separate insertRecord, and leaving the two apart is how a head without its record is set up.
// There is no WHERE clause, so it relies on a world having one installation.
void setChainHead(FiscalRepositoryWorld& world, qint64 sequence) {
  world.sql(QStringLiteral("UPDATE pos_fiscal_installations SET last_record_sequence = ?, "
                           "last_hash = ?, last_invoice_number = 'R/1', last_issued_at = "
                           "'2025-01-01T01:00:00.000+01:00', last_issued_date = '2025-01-01'"),
            {sequence, QString::fromStdString(repeated("AB", 32))});
}

// A seal recorded for an older authorization of the scope, with neither receipt yet.
void storeOpenSeal(FiscalRepositoryWorld& world) {
  RepositoryRequest historical;
  // The request is already historical and belongs to an authorization other than the installed
  // one, yet its seal still has to stop a renewal. The seal text comes from the command itself,
  // with sequence 1 and its hash as the head it closes.
  historical.status = QStringLiteral("historical");
  historical.authorizationNo = QString::fromStdString(kOlderAuthorization);
  historical.businessSealJson =
      OfflineBusinessSealCommand::create(QString::fromStdString(kOlderAuthorization),
                                         {1, QString::fromStdString(repeated("5e", 32))}, QString(),
                                         0, world.scope)
          .sealText();
  world.insertRequest(historical);
}

// Follows one installation through its first registration and one renewal, checking each column
// that the registration sets. The second half depends on the state left by the first, so the order
// of the steps matters.
TEST(LocalFiscalRegistration, InstallsANewInstallationWithItsSeriesAndRenewsItLater) {
  FiscalRepositoryWorld world;
  world.facts = registrableGrant(world.facts);
  registerFacts(world, world.facts);

  const POSFiscalInstallation installed = world.installationRow();
  const FiscalVerifiedGrant grant = world.grant();
  EXPECT_EQ(installed.scopeKey, world.scope.scopeKey());
  // The stored registration text must equal the one derived anew from the grant and its envelope,
  // since the stored grant is verified against this row further down.
  EXPECT_EQ(installed.registrationJson,
            RepositoryAccess::grantRegistrationJson(grant, world.envelope()));
  EXPECT_EQ(installed.authorizationNo.toStdString(), kInstalledAuthorization);
  EXPECT_EQ(installed.authorizationFingerprint, QString(64, u'a'));
  EXPECT_EQ(installed.authorizationServerSequence, 0);
  // The authorization runs for one day: 1735689600000 + 86400000 = 1735776000000. The elapsed
  // reading of 1000 belongs to the device clock since boot and is kept apart from the wall time,
  // together with the boot count.
  EXPECT_EQ(installed.confirmedAtMillis, 1735689600000);
  EXPECT_EQ(installed.validUntilMillis, 1735776000000);
  EXPECT_EQ(installed.bootCount, 1);
  EXPECT_EQ(installed.authorizationElapsedMillis, 1000);
  EXPECT_EQ(installed.lastElapsedMillis, 1000);
  // A new installation starts its chain at 0 and has no last hash at all, as opposed to an empty
  // one.
  EXPECT_EQ(installed.lastRecordSequence, 0);
  EXPECT_FALSE(installed.lastHash.has_value());
  EXPECT_FALSE(installed.suspended);
  EXPECT_EQ(installed.lastBusinessOperationSequence, 0);
  EXPECT_TRUE(installed.businessHeadVerified);
  // Each series is flattened to one string. Sorting by document type puts credit_note, invoice and
  // receipt at indexes 0, 1 and 2, whatever order they were inserted in.
  const auto series = world.select(QStringLiteral(
      "SELECT installation_no || ' ' || document_type || ' ' || issuer_tax_identifier || ' ' || "
      "environment || ' ' || series_code || ' ' || last_number FROM pos_fiscal_series ORDER BY "
      "document_type"));
  const QString number = world.scope.installationNo();
  // An assertion that ends the test, because the lines below index three rows and would read past
  // the end if fewer had been stored.
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(std::get<QString>(series[0].at(0)),
            number + QStringLiteral(" credit_note B12345678 test C 0"));
  EXPECT_EQ(std::get<QString>(series[1].at(0)),
            number + QStringLiteral(" invoice B12345678 test F 0"));
  EXPECT_EQ(std::get<QString>(series[2].at(0)),
            number + QStringLiteral(" receipt B12345678 test R 0"));
  // What was written is the anchor the stored grant is verified against on every later use.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(RepositoryAccess::verifyStoredGrant(world.repository(), world.scope,
                                                            installed, {}));
            }),
            QStringLiteral("ok"));

  // A minute later the next authorization moves the anchor; head and series stay.
  setChainHead(world, 1);
  world.insertRecord();
  // Gives one series a number in use, so that a renewal that reset or recreated the series would
  // show up as R0 instead of R1 below.
  world.sql(
      QStringLiteral("UPDATE pos_fiscal_series SET last_number = 1 WHERE document_type = "
                     "'receipt'"));
  FiscalTestGrant renewal = renewalOf(world.facts);
  renewal.authorization.serverSequence = 1;
  renewal.serverRecordHash = repeated("AB", 32);
  // The clock has to move before the registration. The renewal is confirmed 60000 ms after the
  // first grant, and an authorization the clock has not reached yet is refused.
  world.core->clock().advance(60000);
  registerFacts(world, renewal);
  const POSFiscalInstallation renewed = world.installationRow();
  // world.grant() and world.envelope() are built from world.facts, so the facts are switched to
  // the renewal before the stored text is compared with them.
  world.facts = renewal;
  EXPECT_EQ(renewed.registrationJson,
            RepositoryAccess::grantRegistrationJson(world.grant(), world.envelope()));
  EXPECT_EQ(renewed.authorizationNo.toStdString(), kRenewedAuthorization);
  EXPECT_EQ(renewed.authorizationFingerprint, QString(64, u'c'));
  EXPECT_EQ(renewed.authorizationServerSequence, 1);
  // Confirmation and expiry both move by 60000 ms, and the elapsed anchor goes from 1000 to 61000.
  // The chain head checked after them keeps the values set before the renewal.
  EXPECT_EQ(renewed.confirmedAtMillis, 1735689660000);
  EXPECT_EQ(renewed.validUntilMillis, 1735776060000);
  EXPECT_EQ(renewed.authorizationElapsedMillis, 61000);
  EXPECT_EQ(renewed.lastElapsedMillis, 61000);
  EXPECT_EQ(renewed.lastRecordSequence, 1);
  EXPECT_EQ(renewed.lastHash, QString::fromStdString(repeated("AB", 32)));
  EXPECT_EQ(world.text(QStringLiteral("SELECT group_concat(kept, ',') FROM (SELECT series_code "
                                      "|| last_number AS kept FROM pos_fiscal_series ORDER BY "
                                      "document_type)")),
            QStringLiteral("C0,F0,R1"));
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(RepositoryAccess::verifyStoredGrant(world.repository(), world.scope,
                                                            renewed, {}));
            }),
            QStringLiteral("ok"));
}

// A registration over the installed world, or over an empty one.
struct RegistrationCase {
  const char* name;
  // True registers the world's own grant before the case starts, which makes the attempt a replay
  // or a renewal. False leaves the database without an installation.
  bool installedFirst;
  // Runs after that first registration and before the rows are captured, so what it writes does
  // not count as a change made by the attempt.
  TestFunction<void(FiscalRepositoryWorld&)> before;
  TestFunction<void(FiscalTestGrant&)> grant;  // changes the installed grant's facts
  QString outcome;
};

// Builds a case step that turns the installed facts into the next authorization and then applies
// the change. In this order the change edits the renewal; applied first, it would act on the
// installed facts that the renewal is derived from. An empty change leaves a plain renewal.
TestFunction<void(FiscalTestGrant&)> renewing(TestFunction<void(FiscalTestGrant&)> change = {},
                                              qint64 afterMillis = 60000) {
  return [change, afterMillis](FiscalTestGrant& facts) {
    facts = renewalOf(facts, afterMillis);
    if (change) change(facts);
  };
}

// Matches the default distance of renewing(). Without it a renewal stops at the time check, and a
// case would not reach the rule it is meant for.
void clockMinuteLater(FiscalRepositoryWorld& world) { world.core->clock().advance(60000); }

TEST(LocalFiscalRegistration, ChangesNothingUnlessEveryRuleHolds) {
  const auto nothing = [](FiscalRepositoryWorld&) {};
  const auto same = [](FiscalTestGrant&) {};
  // Brings the local chain to sequence 1 with both the head and its record in place, so a server
  // head of 1 and "AB" fits.
  const auto atHead = [](FiscalRepositoryWorld& w) {
    clockMinuteLater(w);
    setChainHead(w, 1);
    w.insertRecord();
  };
  // Renews with a chosen server head. The pair is repeated 32 times into a hash of 64 characters,
  // so "AB" equals the local hash from setChainHead and "CD" does not.
  const auto serverAt = [](qint64 sequence, const char* hashPair) {
    return renewing([sequence, hashPair](FiscalTestGrant& f) {
      f.authorization.serverSequence = sequence;
      f.serverRecordHash = repeated(hashPair, 32);
    });
  };
  // Changes one entry of the system identity and keeps the authorization number, unless it is
  // wrapped in renewing(). Producer, system id and installation number are permanent, while the
  // system name may change with a renewal, as its "ok" case shows.
  const auto identity = [](const char* key, const char* value) {
    return [key, value](FiscalTestGrant& f) { f.systemIdentity[key] = value; };
  };
  // Cases over an empty database come first, then replays of the installed number, changes of
  // scope, identity and series, and last the renewals. Some sit exactly on a limit: advancing the
  // clock by 86400000 ms lands on the expiry instant itself, which already counts as expired, and
  // a renewal confirmed at the installed instant is refused because it has to be later.
  const RegistrationCase cases[] = {
      {"a new installation", false, nothing, same, QStringLiteral("ok")},
      {"a new installation with a server sequence", false, nothing,
       [](FiscalTestGrant& f) {
         // A server that already knows a record while the device has no history means that history
         // was lost. Starting again at 0 would fork the chain, so the first registration needs
         // server sequence 0.
         f.authorization.serverSequence = 1;
         f.serverRecordHash = repeated("AB", 32);
       },
       QStringLiteral(
           "PosStateError: Missing local history cannot be initialized as a new installation")},
      {"a new installation under a handover state", false,
       [](FiscalRepositoryWorld& w) { w.insertHandoverControl(w.scope.installationNo()); }, same,
       kHandoverForbids},
      {"a new installation after a reboot", false,
       [](FiscalRepositoryWorld& w) { w.core->clock().reboot(5000); }, same, kNoAuthorizationTime},
      {"a new installation at its expiry", false,
       [](FiscalRepositoryWorld& w) { w.core->clock().advance(86400000); }, same,
       QStringLiteral("PosStateError: Offline fiscal authorization expired")},
      {"a production scope", false, nothing,
       [](FiscalTestGrant& f) { f.scope["environment"] = "production"; },
       QStringLiteral("PosStateError: Fiscal implementation does not support this environment")},

      {"the same envelope again", true, nothing, same, QStringLiteral("ok")},
      {"the same number with another issuer name", true, nothing,
       [](FiscalTestGrant& f) { f.issuerLegalName = "Other Restaurant SL"; }, kReplayChanged},
      {"the same number with another fingerprint", true, nothing,
       [](FiscalTestGrant& f) { f.authorization.fingerprint = std::string(64, 'b'); },
       kReplayChanged},
      {"the same number confirmed a millisecond later", true, nothing,
       [](FiscalTestGrant& f) { ++f.authorization.confirmedAtMillis; }, kReplayChanged},
      {"the same number with another expiry", true, nothing,
       [](FiscalTestGrant& f) { --f.authorization.validUntilMillis; }, kReplayChanged},
      {"the same number on another boot", true, nothing,
       [](FiscalTestGrant& f) { f.authorization.bootCount = 2; }, kReplayChanged},
      {"the same number asked at another elapsed time", true, nothing,
       [](FiscalTestGrant& f) { f.authorization.elapsedMillis = 2000; }, kReplayChanged},
      {"the same number with a server sequence", true, atHead,
       [](FiscalTestGrant& f) {
         // The server head fits the local one here, so the head itself gives no reason to refuse.
         // The replay still fails because the same authorization number now comes with other
         // contents.
         f.authorization.serverSequence = 1;
         f.serverRecordHash = repeated("AB", 32);
       },
       kReplayChanged},
      {"the same number with another nonce", true, nothing,
       [](FiscalTestGrant& f) { f.nonce = repeated("1e", 32); }, kReplayChanged},
      {"another scope of the installation number", true, nothing,
       [](FiscalTestGrant& f) { f.scope["terminal_no"] = "T2"; },
       QStringLiteral("PosStateError: Installation scope cannot change")},
      {"another producer", true, clockMinuteLater,
       renewing(identity("producer_tax_identifier", "B11111111")), kIdentityChanged},
      {"another system id", true, clockMinuteLater, renewing(identity("system_id", "QW")),
       kIdentityChanged},
      {"another installation number of the system", true, clockMinuteLater,
       renewing(identity("installation_number", "2")), kIdentityChanged},
      {"the same number under another producer", true, nothing,
       identity("producer_tax_identifier", "B11111111"), kIdentityChanged},
      {"another system name", true, clockMinuteLater, renewing(identity("system_name", "Other")),
       QStringLiteral("ok")},
      {"another series code", true, clockMinuteLater,
       renewing([](FiscalTestGrant& f) { f.seriesByDocumentType["invoice"] = "G"; }),
       kSeriesReplaced},
      {"a series less", true, clockMinuteLater,
       renewing([](FiscalTestGrant& f) { f.seriesByDocumentType.erase("credit_note"); }),
       kSeriesReplaced},

      {"a later authorization", true, clockMinuteLater, renewing(), QStringLiteral("ok")},
      {"a renewal confirmed at the installed instant", true, nothing, renewing({}, 0), kRecovery},
      {"a renewal confirmed earlier", true, nothing,
       renewing(
           [](FiscalTestGrant& f) {
             // With a distance of 0 the renewal is confirmed at the installed instant, and this
             // takes it 1 ms before. The expiry moves along so that the validity keeps its length
             // and the earlier confirmation is the sole difference.
             f.authorization.confirmedAtMillis -= 1;
             f.authorization.validUntilMillis -= 1;
           },
           0),
       kRecovery},
      {"a renewal beyond the local head", true, clockMinuteLater, serverAt(1, "AB"), kRecovery},
      {"a renewal of a suspended installation", true,
       [](FiscalRepositoryWorld& w) {
         // The clock is moved first so that the suspension, and not the time of the renewal, is
         // what the registration meets.
         clockMinuteLater(w);
         w.sql(QStringLiteral("UPDATE pos_fiscal_installations SET suspended = 1"));
       },
       renewing(), kRecovery},
      {"a renewal at the local head", true, atHead, serverAt(1, "AB"), QStringLiteral("ok")},
      {"a renewal at the local head with another hash", true, atHead, serverAt(1, "CD"),
       kHeadMismatch},
      {"a renewal at a sequence without its record", true,
       [](FiscalRepositoryWorld& w) {
         // Head and server agree on sequence 2 and on the hash, but no record is stored for
         // sequence 2. The refusal shows that the server head is checked against the local records
         // and not just against the head columns of the installation.
         clockMinuteLater(w);
         setChainHead(w, 2);
         w.insertRecord();
       },
       serverAt(2, "AB"), kHeadMismatch},
      {"a renewal beside an unresolved seal", true,
       [](FiscalRepositoryWorld& w) {
         clockMinuteLater(w);
         storeOpenSeal(w);
       },
       renewing(), QStringLiteral("PosStateError: Original business closure is not reconciled")},
      {"a renewal under a handover state", true,
       [](FiscalRepositoryWorld& w) {
         clockMinuteLater(w);
         w.insertHandoverControl(w.scope.installationNo());
       },
       renewing(), kHandoverForbids},
      {"a renewal the clock has not reached", true, nothing, renewing(), kNoAuthorizationTime},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a world of its own, so rows, clock and chain head of one case cannot reach
    // the next.
    FiscalRepositoryWorld world;
    world.facts = registrableGrant(world.facts);
    if (c.installedFirst) registerFacts(world, world.facts);
    c.before(world);
    // The case changes a copy, and the world keeps the facts of the grant that was installed.
    FiscalTestGrant facts = world.facts;
    c.grant(facts);
    // Both readings are taken after the setup and right before the attempt. The row texts reveal
    // changed contents, and the counter reveals writes that leave the contents equal.
    const QString rows = writtenRows(world);
    const qint64 changes = totalChanges(world);
    EXPECT_EQ(repositoryOutcome([&] { registerFacts(world, facts); }), c.outcome);
    const bool written = writtenRows(world) != rows;
    // A replay is recognised by its authorization number, even where the case altered other facts
    // of the grant. Renewals carry another number and so do not count as one.
    const bool replay =
        c.installedFirst && facts.authorization.authorizationNo == kInstalledAuthorization;
    // Rows may differ after a success that is not a replay, and they must differ then. For "the
    // same envelope again" the outcome is "ok" and written is false; for "a later authorization"
    // it is "ok" and written is true; for a refusal it is false.
    EXPECT_EQ(written, c.outcome == QLatin1String("ok") && !replay);
    if (replay && c.outcome == QLatin1String("ok")) {
      // Equal rows are not enough for a successful replay: it must not issue a single write, not
      // even one that stores the same values again.
      EXPECT_EQ(totalChanges(world), changes);
    }
    if (c.outcome == QLatin1String("ok")) {
      EXPECT_EQ(world.installationRow().authorizationNo.toStdString(),
                facts.authorization.authorizationNo);
      // Three series before and after: a renewal neither adds a second set nor drops one.
      // Appending '' turns the count into the text that world.text returns.
      EXPECT_EQ(world.text(QStringLiteral("SELECT COUNT(*) || '' FROM pos_fiscal_series")),
                QStringLiteral("3"));
    }
  }
}

// The grant with signed stock of A (5) and B (7), archived.
void stockGrant(FiscalRepositoryWorld& world, FiscalTestGrant& facts,
                const std::vector<std::pair<std::string, qint64>>& stock) {
  // Entries are built from the facts passed in and belong to their authorization, so a renewal has
  // to be applied to the facts before this is called. Callers then register the same facts object
  // that was archived here. An empty stock yields an empty list, which registration refuses; it
  // does not mean "no stock".
  Json allocations = Json::array();
  for (const auto& [number, granted] : stock)
    allocations.push_back(stockEntry(facts, number, granted));
  archiveStockCatalog(world, facts, stockData(allocations));
}

// Each case starts from two installed holds, one of them partly consumed, and then replays the
// grant or renews it. Expected holds read as consumed/granted, beside the authorization that
// brought them.
TEST(LocalFiscalRegistration, InstallsTheSignedHoldsOnceAndChecksThemOnEveryReplay) {
  const std::string a7h1 = kInstalledAuthorization;
  const std::string a7h2 = kRenewedAuthorization;
  struct Case {
    const char* name;
    TestFunction<void(FiscalRepositoryWorld&)> before;
    bool renewal;  // else the same envelope again
    // Used when renewal is true; a replay presents the stock of the installed grant again.
    std::vector<std::pair<std::string, qint64>> renewedStock;
    QString outcome;
    std::vector<std::string> holds;
  };
  // A stands at 3 of 5 because the loop consumes 3 units before every case, and B is untouched at
  // 0 of 7.
  const std::vector<std::string> installed{holdOf(kStockA, a7h1, "3/5"),
                                           holdOf(kStockB, a7h1, "0/7")};
  const Case cases[] = {
      {"the same envelope again",
       [](FiscalRepositoryWorld&) {},
       false,
       {},
       QStringLiteral("ok"),
       installed},
      {"the same envelope again with a hold missing",
       [](FiscalRepositoryWorld& w) {
         // The replay reports the gap and does not put the hold back: a new row would start at 0
         // consumed and forget what had been sold from it.
         w.sql(QStringLiteral("DELETE FROM pos_offline_inventory_allocations WHERE allocation_no "
                              "= ?"),
               {QString::fromStdString(kStockB)});
       },
       false,
       {},
       QStringLiteral("PosStateError: Missing inventory hold requires controlled recovery"),
       {holdOf(kStockA, a7h1, "3/5")}},
      {"a stored hold the catalogue does not list",
       [](FiscalRepositoryWorld& w) {
         // The extra hold carries the scope and authorization of the installation, so it belongs
         // to the set under check. Its consumed quantity is left out of the insert and reads as 0.
         w.sql(QStringLiteral("INSERT INTO pos_offline_inventory_allocations (allocation_no, "
                              "scope_key, authorization_no, allocation_json, granted_quantity) "
                              "VALUES (?, ?, ?, '{}', 1)"),
               {QString::fromStdString(kStockC), w.scope.scopeKey(),
                QString::fromStdString(kInstalledAuthorization)});
       },
       false,
       {},
       QStringLiteral("PosStateError: Unknown inventory hold requires controlled recovery"),
       {installed[0], installed[1], holdOf(kStockC, a7h1, "0/1")}},
      {"a hold granted more than signed",
       [](FiscalRepositoryWorld& w) {
         // The signed quantity is 7. A stored 8 would allow one unit more than was granted, and
         // the replay leaves the row as it found it.
         w.sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET granted_quantity = 8 "
                              "WHERE allocation_no = ?"),
               {QString::fromStdString(kStockB)});
       },
       false,
       {},
       kHoldRecoveryText,
       {installed[0], holdOf(kStockB, a7h1, "0/8")}},
      {"a hold whose signed entry was respelt",
       [](FiscalRepositoryWorld& w) {
         // A trailing space leaves the JSON value the same but not its text, and it is still
         // refused: the stored entry has to match the signed one character by character.
         // Quantities are untouched, so the holds read as installed.
         w.sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET allocation_json = "
                              "allocation_json || ' ' WHERE allocation_no = ?"),
               {QString::fromStdString(kStockB)});
       },
       false,
       {},
       kHoldRecoveryText,
       installed},
      {"a hold of the scope kept under another scope key",
       [](FiscalRepositoryWorld& w) {
         // Number, authorization and quantities stay the same and just the scope key differs, so
         // the holds still read as installed while the replay is refused.
         w.sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET scope_key = ? WHERE "
                              "allocation_no = ?"),
               {QString(64, u'9'), QString::fromStdString(kStockB)});
       },
       false,
       {},
       kHoldRecoveryText,
       installed},
      {"a renewal's new holds start at 0",
       clockMinuteLater,
       true,
       {{kStockC, 4}},
       QStringLiteral("ok"),
       {installed[0], installed[1], holdOf(kStockC, a7h2, "0/4")}},
      {"a renewal reusing a number of the installed grant",
       clockMinuteLater,
       true,
       {{kStockB, 7}},
       kHoldRecoveryText,
       installed},
      {"a renewal with an empty allocation list",
       clockMinuteLater,
       true,
       {},
       QStringLiteral("PosFormatError: Invalid verified inventory allocation list"),
       installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.facts = registrableGrant(world.facts);
    stockGrant(world, world.facts, {{kStockA, 5}, {kStockB, 7}});
    registerFacts(world, world.facts);
    // New holds start with nothing consumed, which gives the later 3 of 5 a known starting point.
    EXPECT_EQ(holdsOf(world), (std::vector<std::string>{holdOf(kStockA, a7h1, "0/5"),
                                                        holdOf(kStockB, a7h1, "0/7")}));
    // Consumption on A exposes a replay or a renewal that overwrites existing holds, because A
    // would then fall back to 0 of 5.
    world.sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = 3 "
                             "WHERE allocation_no = ?"),
              {QString::fromStdString(kStockA)});
    c.before(world);
    FiscalTestGrant facts = world.facts;
    if (c.renewal) {
      // Renewed before its stock is built, so that the new entries carry the renewed authorization
      // number. Built the other way round, they would belong to the installed one.
      facts = renewalOf(facts);
      stockGrant(world, facts, c.renewedStock);
    }
    // Read before the attempt so that a refused renewal can be shown to leave the installation on
    // its earlier authorization.
    const QString installation =
        world.text(QStringLiteral("SELECT authorization_no FROM pos_fiscal_installations"));
    EXPECT_EQ(repositoryOutcome([&] { registerFacts(world, facts); }), c.outcome);
    EXPECT_EQ(holdsOf(world), c.holds);
    // Holds and authorization move together: the number changes for a successful renewal, and a
    // refusal over the holds also keeps the installation from advancing.
    EXPECT_EQ(world.text(QStringLiteral("SELECT authorization_no FROM pos_fiscal_installations")),
              c.outcome == QLatin1String("ok") && c.renewal ? QString::fromStdString(a7h2)
                                                            : installation);
  }
}

TEST(LocalFiscalRegistration, RefusesSignedStockOfAnotherShapeBeforeAnythingIsInstalled) {
  struct Case {
    const char* name;
    // Receives the facts of the grant so that entries can name its authorization. The result
    // becomes the allocation list of the archived menu.
    TestFunction<Json(const FiscalTestGrant&)> allocations;
    QString outcome;
  };
  const QString invalid = QStringLiteral("PosFormatError: Invalid verified inventory allocation");
  // The quantity cases lie just outside the range at both ends: 0, and 2147483648, which is one
  // more than the largest signed 32-bit integer.
  const Case cases[] = {
      {"an empty list", [](const FiscalTestGrant&) { return Json::array(); },
       QStringLiteral("PosFormatError: Invalid verified inventory allocation list")},
      {"a quantity of 0",
       [](const FiscalTestGrant& f) { return Json::array({stockEntry(f, kStockA, 0)}); }, invalid},
      {"a quantity of 2147483648",
       [](const FiscalTestGrant& f) { return Json::array({stockEntry(f, kStockA, 2147483648)}); },
       invalid},
      {"a duplicate number",
       [](const FiscalTestGrant& f) {
         // The two entries share a number but differ in quantity, so either could not simply be
         // dropped in favour of the other; the list as a whole is refused.
         return Json::array({stockEntry(f, kStockA, 1), stockEntry(f, kStockA, 2)});
       },
       QStringLiteral("PosFormatError: Duplicate verified inventory allocation")},
      {"an entry of another authorization",
       [](const FiscalTestGrant& f) {
         // A valid entry in which just the authorization number is replaced, so the mismatch with
         // the grant is what gets refused.
         Json entry = stockEntry(f, kStockA, 1);
         entry["authorization_no"] = kOlderAuthorization;
         return Json::array({entry});
       },
       invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.facts = registrableGrant(world.facts);
    archiveStockCatalog(world, world.facts, stockData(c.allocations(world.facts)));
    EXPECT_EQ(repositoryOutcome([&] { registerFacts(world, world.facts); }), c.outcome);
    // The snapshot also covers installation and series, so an unusable stock list stops the whole
    // registration and not merely the holds.
    EXPECT_EQ(writtenRows(world), QString());
  }
}

TEST(LocalFiscalRegistration, RequiresTheSameEmployeeAtTheStartAndTheEndOfItsTransaction) {
  struct Case {
    const char* name;
    bool catalogue;
    // Without a menu there is one core call and so four asks: 1 and 2 around the call, 3 and 4 at
    // the start and end of the transaction. A value of 2 makes ask 3 fail, before the transaction
    // has done its work, and 3 makes ask 4 fail, after it. 100 is more than a registration asks,
    // so the check holds throughout.
    int authorityTrueFor;  // asks: before and after each core call, then the transaction's two
    QString outcome;
  };
  const Case cases[] = {
      {"throughout", false, 100, QStringLiteral("ok")},
      {"lost before the grant is verified", false, 0, kEmployeeChangedText},
      {"lost while the grant is verified", false, 1, kEmployeeChangedText},
      {"lost before the transaction", false, 2, kEmployeeChangedText},
      {"lost during the transaction", false, 3, kEmployeeChangedText},
      {"lost while the menu is verified", true, 2, kEmployeeChangedText},
      {"lost after the holds are written", true, 4, kEmployeeChangedText},
      {"throughout, with its menu", true, 100, QStringLiteral("ok")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.facts = registrableGrant(world.facts);
    if (c.catalogue) stockGrant(world, world.facts, {{kStockA, 5}});
    // Put in place after the menu has been archived, so the counted check is not yet there while
    // the world is being prepared.
    CountedCheck authority{.trueFor = c.authorityTrueFor};
    world.authority = authority.check();
    EXPECT_EQ(repositoryOutcome([&] { registerFacts(world, world.facts); }), c.outcome);
    // Rows exist exactly when the outcome is "ok". For a check lost at the end of the transaction
    // this means that everything written in it has been rolled back.
    EXPECT_EQ(writtenRows(world).isEmpty(), c.outcome != QLatin1String("ok"));
  }
  // Another employee signed in between the verification and the transaction.
  FiscalRepositoryWorld world;
  world.facts = registrableGrant(world.facts);
  // Held by a shared pointer so that copies of the reader count on together. Reads 1 and 2 around
  // the verification answer S001, and from read 3 on, at the start of the transaction, the answer
  // is S002.
  auto asks = std::make_shared<int>(0);
  world.staffReader = [asks] {
    return ++*asks <= 2 ? QStringLiteral("S001") : QStringLiteral("S002");
  };
  EXPECT_EQ(repositoryOutcome([&] { registerFacts(world, world.facts); }), kEmployeeChangedText);
  // One verification call shows that the refusal came after the grant had been verified, at the
  // check inside the transaction, and not before the core was asked.
  EXPECT_EQ(world.core->callsOf(FiscalCoreOp::verifyOfflineGrant).size(), 1u);
  EXPECT_EQ(writtenRows(world), QString());
}

// The coordinator's road: the grant installed inside the journal's accept of the request it
// answers, so the row is accepted exactly when the installation holds the grant.
TEST(LocalFiscalRegistration, IsInstalledInsideTheJournalsAcceptOfItsRequest) {
  struct Case {
    const char* name;
    const char* environment;
    QString outcome;
    // Status and decision revision of the request row, joined by a space. "historical 0" is what
    // remains when the accept is undone.
    QString status;
  };
  const Case cases[] = {
      {"a test scope", "test", QStringLiteral("ok"), QStringLiteral("accepted 1")},
      {"a production scope", "production",
       QStringLiteral("PosStateError: Fiscal implementation does not support this environment"),
       QStringLiteral("historical 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.facts = registrableGrant(world.facts);
    // Set before the request is journaled, so the retained row and the grant installed later speak
    // of the same environment.
    world.facts.scope["environment"] = c.environment;
    const POSFiscalAuthorizationRequest row = journalRetained(world, world.facts, std::nullopt);
    SqlFiscalAuthorizationJournal journal = journalOf(world);
    const FiscalTestGrant facts = world.facts;
    SqlLocalFiscalRepository& repository = world.repository();
    // Hands the journal's transaction on to the registration, so that both write in one unit. With
    // a transaction of its own, the installation could be kept while the accept of the request
    // failed, or the other way round. The facts are captured by value and the repository by
    // reference, which is sound because the accept is awaited within this scope.
    FiscalGrantInstall install = [&repository, facts](PosTransaction& transaction) {
      return repository.registration().registerGrant(
          QString::fromStdString(fiscalTestGrantEnvelope(facts)), expectationOf(facts),
          &transaction);
    };
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(journal.accept(row, row.envelope.value_or(QString()),
                                         row.authorizationNo.value_or(QString()), install,
                                         journalSessionHolds()));
              }),
              c.outcome);
    // Together with the count below this checks both sides of the unit: accepted with one
    // installation, or still historical at revision 0 with none.
    EXPECT_EQ(world.text(QStringLiteral("SELECT status || ' ' || decision_revision FROM "
                                        "pos_fiscal_authorization_requests")),
              c.status);
    EXPECT_EQ(world.text(QStringLiteral("SELECT COUNT(*) || '' FROM pos_fiscal_installations")),
              c.outcome == QLatin1String("ok") ? QStringLiteral("1") : QStringLiteral("0"));
  }
}

TEST(LocalFiscalRegistrationDesktop, StopsAtTheGrantVerificationWithoutSendingAnything) {
  FiscalRepositoryWorld world;
  world.facts = registrableGrant(world.facts);
  // Declared before the repository that is built with its options, so it is destroyed after it.
  DesktopFiscalChannel desktop;
  std::unique_ptr<SqlLocalFiscalRepository> repository = world.make(desktop.options());
  // The third argument makes the registration use the desktop repository in place of the world's
  // own, while the rows are still read from the same world.
  EXPECT_EQ(repositoryOutcome([&] { registerFacts(world, world.facts, repository.get()); }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // The refusal is raised before a message goes out on the channel, so the result does not depend
  // on an answer from the other side.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(writtenRows(world), QString());
}

}  // namespace
}  // namespace pos::test
