// The cloud fiscal create journal over a real SQLite file and the secure store of a temporary
// home: one sealed command per source and session identity, rows that were changed behind its
// back, overlapping and failing preparations, and the keys they leave in the vault.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QTemporaryDir>
#include <atomic>

#include "apps/pos/features/fiscal/data/pos_cloud_fiscal_create_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/features/fiscal/cloud_fiscal_create_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kOrigin = QStringLiteral("https://127.0.0.1:7443");

class CloudFiscalCreateJournalTest : public ::testing::Test {
 protected:
  POSCloudFiscalCreateCommand command(qint64 orderId, const QString& key,
                                      const QString& staffNo = QStringLiteral("S-1001")) {
    return POSCloudFiscalCreateCommand::create(cloudFiscalCreateScope(kOrigin, staffNo),
                                               QStringLiteral("order"), orderId, key,
                                               unpreparedOrderTarget(orderId), Json::object());
  }
  QString dedupe(qint64 orderId, const QString& staffNo = QStringLiteral("S-1001")) {
    return POSCloudFiscalCreateJournal::dedupeKey(cloudFiscalCreateScope(kOrigin, staffNo),
                                                  QStringLiteral("order"), orderId);
  }
  std::optional<POSCloudFiscalCreateCommand> read(
      qint64 orderId, const QString& staffNo = QStringLiteral("S-1001")) {
    return awaitTask(
        journal.read(cloudFiscalCreateScope(kOrigin, staffNo), QStringLiteral("order"), orderId));
  }
  QString readOutcome(qint64 orderId, const QString& staffNo = QStringLiteral("S-1001")) {
    return cloudFiscalOutcome([&] { read(orderId, staffNo); });
  }
  QString prepareOutcome(const POSCloudFiscalCreateCommand& c) {
    return cloudFiscalOutcome([&] { awaitTask(journal.prepare(c)); });
  }
  // The payload rewritten through `change`, kept canonical unless `canonical` is false.
  void rewritePayload(qint64 orderId, const pos::test::TestFunction<void(Json&)>& change,
                      bool canonical = true) {
    Json payload = readFiscalJson(files.payloadOf(dedupe(orderId)));
    change(payload);
    const QString text =
        canonical ? fiscalCanonicalJson(payload, 65536) : QString::fromStdString(payload.dump());
    files.sql(QStringLiteral("UPDATE pos_local_queue_items SET payload_json = ? WHERE "
                             "dedupe_key = ?"),
              {text, dedupe(orderId)});
  }

  QTemporaryDir home;
  CloudFiscalCreateFiles files{QDir(home.path())};
  bool current = true;
  POSCloudFiscalCreateJournal journal{files.database, files.cipher, [this] { return current; }};
};

// The row as the table gives it, the payload's members and its seal, and the same document
// again handed back without a second seal.
TEST_F(CloudFiscalCreateJournalTest, SealsOneControlRowAndHandsItBack) {
  EXPECT_FALSE(read(31).has_value());
  const POSCloudFiscalCreateCommand receipt = command(31, QStringLiteral("pos-fiscal-issue-a"));
  const qint64 before = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
  const POSCloudFiscalCreateCommand saved = awaitTask(journal.prepare(receipt));
  EXPECT_EQ(saved.encoded(), receipt.encoded());
  ASSERT_EQ(files.vault->written.size(), 1);

  const auto rows = files.controlRows();
  ASSERT_EQ(rows.size(), 1u);
  const PosResultRow& row = rows.front();
  const QString entity =
      expectedCloudFiscalScopeKey(kOrigin, QStringLiteral("S-1001")) + QStringLiteral(":order:31");
  EXPECT_EQ(rowText(row, 1), QStringLiteral("uncertain"));
  EXPECT_EQ(rowText(row, 2), QStringLiteral("pos-cloud-fiscal-create-v1:") + entity);
  EXPECT_EQ(rowText(row, 3), QStringLiteral("fiscal_source"));
  EXPECT_EQ(rowText(row, 4), entity);
  EXPECT_EQ(rowInteger(row, 5), 0);
  EXPECT_EQ(rowInteger(row, 7), 0);
  EXPECT_EQ(rowInteger(row, 8), 0);
  EXPECT_EQ(rowText(row, 9), QString());
  EXPECT_GE(rowInteger(row, 10), before);
  EXPECT_EQ(rowInteger(row, 11), rowInteger(row, 10));
  EXPECT_EQ(rowInteger(row, 12), rowInteger(row, 10));

  const QString payloadText = rowText(row, 6);
  const Json payload = readFiscalJson(payloadText);
  EXPECT_EQ(fiscalCanonicalJson(payload, 65536), payloadText);
  EXPECT_EQ(payload["version"], 1);
  EXPECT_EQ(payload["scope"]["staff_no"], "S-1001");
  EXPECT_EQ(payload["locator_type"], "order");
  EXPECT_EQ(payload["locator_id"], 31);
  EXPECT_EQ(payload["key"], "pos-fiscal-issue-a");
  const Json& sealed = payload["sealed"];
  EXPECT_EQ(sealed.size(), 5u);
  EXPECT_EQ(sealed["version"], 1);
  EXPECT_EQ(fiscalText(sealed["key"].get<std::string>()), files.vault->written.front());
  EXPECT_EQ(fiscalText(sealed["digest"].get<std::string>()),
            fiscalSha256Hex(sealed["ciphertext"].get<std::string>()));
  // Neither the command's body nor its key material lies in SQLite.
  EXPECT_FALSE(payloadText.contains(QStringLiteral("prepared_target_sha256")));
  const std::optional<QString> aesKey =
      awaitTask(PlatformRecoveryKeyVault(files.store).read(files.vault->written.front()));
  ASSERT_TRUE(aesKey.has_value());
  EXPECT_FALSE(payloadText.contains(*aesKey));

  // The same document again: the saved command, no second seal, no second row.
  EXPECT_EQ(awaitTask(journal.prepare(receipt)).encoded(), receipt.encoded());
  EXPECT_EQ(files.vault->written.size(), 1);
  EXPECT_EQ(read(31)->key(), QStringLiteral("pos-fiscal-issue-a"));
  // Another key for the source: refused before anything is sealed.
  EXPECT_EQ(prepareOutcome(command(31, QStringLiteral("pos-fiscal-issue-b"))),
            kCloudFiscalSourceOwned);
  EXPECT_EQ(files.vault->written.size(), 1);
  EXPECT_EQ(files.controlRows().size(), 1u);
}

// Two preparations of different commands that both sealed before either wrote: the second
// finds the first's row, forgets the key it made and is refused.
TEST_F(CloudFiscalCreateJournalTest, TheLoserOfOverlappingPreparationsForgetsItsKey) {
  files.vault->barrier = 2;
  const POSCloudFiscalCreateCommand first = command(32, QStringLiteral("pos-fiscal-issue-one"));
  const POSCloudFiscalCreateCommand second = command(32, QStringLiteral("pos-fiscal-issue-two"));
  QString firstOutcome;
  QString secondOutcome;
  auto both = [&]() -> QCoro::Task<> {
    auto run = [&](POSCloudFiscalCreateCommand c, QString& outcome) -> QCoro::Task<> {
      try {
        auto preparing = journal.prepare(std::move(c));
        co_await preparing;
        outcome = QStringLiteral("ok");
      } catch (const PosError& e) {
        outcome = e.typeName() + QStringLiteral(": ") + e.message();
      }
    };
    auto a = run(first, firstOutcome);
    auto b = run(second, secondOutcome);
    co_await a;
    co_await b;
  };
  awaitTask(both());
  // Whichever transaction came second lost.
  const bool firstWon = firstOutcome == QLatin1String("ok");
  EXPECT_EQ(firstWon ? secondOutcome : firstOutcome, kCloudFiscalSourceOwned);
  EXPECT_EQ(firstWon ? firstOutcome : secondOutcome, QStringLiteral("ok"));
  ASSERT_EQ(files.vault->written.size(), 2);
  const QString kept =
      fiscalText(readFiscalJson(files.payloadOf(dedupe(32)))["sealed"]["key"].get<std::string>());
  const QString lost = files.vault->written.at(files.vault->written.at(0) == kept ? 1 : 0);
  EXPECT_TRUE(files.vault->holds(kept));
  EXPECT_FALSE(files.vault->holds(lost));
  EXPECT_EQ(read(32)->key(), (firstWon ? first : second).key());
}

// Rows changed behind the journal's back: each fails with its own text on every later read and
// preparation, and is never replaced.
TEST_F(CloudFiscalCreateJournalTest, AChangedRowNeverOpensAndIsNeverReplaced) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(qint64 order)> alter;
    const char* text;
  };
  const auto flipCiphertext = [](Json& p) {
    std::string text = p["sealed"]["ciphertext"].get<std::string>();
    text[4] = text[4] == 'A' ? 'B' : 'A';
    p["sealed"]["ciphertext"] = text;
    return text;
  };
  const char* recovery = "PosFormatError: Original cloud fiscal control requires recovery";
  const Case cases[] = {
      {"members reordered",
       [&](qint64 order) {
         rewritePayload(
             order, [](Json& p) { p.erase("key"), p["key"] = "pos-fiscal-k"; }, false);
       },
       recovery},
      {"another status",
       [&](qint64 order) {
         files.sql(QStringLiteral("UPDATE pos_local_queue_items SET status = 'succeeded' WHERE "
                                  "dedupe_key = ?"),
                   {dedupe(order)});
       },
       recovery},
      {"ciphertext altered without its digest",
       [&](qint64 order) { rewritePayload(order, [&](Json& p) { flipCiphertext(p); }); },
       "PosFormatError: Original fiscal ciphertext is unavailable"},
      {"ciphertext and digest altered",
       [&](qint64 order) {
         rewritePayload(order, [&](Json& p) {
           p["sealed"]["digest"] = fiscalUtf8(fiscalSha256Hex(flipCiphertext(p)));
         });
       },
       "PosAuthenticationError"},
      {"another command key",
       [&](qint64 order) {
         rewritePayload(order, [](Json& p) { p["key"] = "pos-fiscal-issue-other"; });
       },
       "PosAuthenticationError"},
      {"over budget",
       [&](qint64 order) {
         rewritePayload(
             order, [](Json& p) { p["padding"] = std::string(65536, 'x'); }, false);
       },
       "PosFormatError: Original cloud fiscal control exceeds its budget"},
  };
  qint64 order = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const POSCloudFiscalCreateCommand receipt = command(++order, QStringLiteral("pos-fiscal-k"));
    awaitTask(journal.prepare(receipt));
    c.alter(order);
    const QString changed = files.payloadOf(dedupe(order));
    const qsizetype seals = files.vault->written.size();
    EXPECT_EQ(readOutcome(order), QLatin1String(c.text));
    EXPECT_EQ(prepareOutcome(receipt), QLatin1String(c.text));
    EXPECT_EQ(prepareOutcome(command(order, QStringLiteral("pos-fiscal-new"))),
              QLatin1String(c.text));
    EXPECT_EQ(files.vault->written.size(), seals);
    EXPECT_EQ(files.payloadOf(dedupe(order)), changed);
  }
  // A row moved under another staff member's scope, entity and dedupe key: its seal still names
  // the first scope and does not open; the first staff member's source reads empty.
  const POSCloudFiscalCreateCommand moved = command(50, QStringLiteral("pos-fiscal-moved"));
  awaitTask(journal.prepare(moved));
  rewritePayload(50, [](Json& p) { p["scope"]["staff_no"] = "S-2002"; });
  const QString otherEntity = POSCloudFiscalCreateJournal::entityText(
      cloudFiscalCreateScope(kOrigin, QStringLiteral("S-2002")), QStringLiteral("order"), 50);
  files.sql(QStringLiteral("UPDATE pos_local_queue_items SET entity_id = ?, dedupe_key = ? WHERE "
                           "dedupe_key = ?"),
            {otherEntity, dedupe(50, QStringLiteral("S-2002")), dedupe(50)});
  EXPECT_EQ(readOutcome(50, QStringLiteral("S-2002")), QStringLiteral("PosAuthenticationError"));
  EXPECT_FALSE(read(50).has_value());
}

// The same source for two staff members of one terminal: two rows, each its owner's.
TEST_F(CloudFiscalCreateJournalTest, EachStaffMemberHasARowOfTheirOwn) {
  awaitTask(journal.prepare(command(60, QStringLiteral("pos-fiscal-ana"))));
  awaitTask(
      journal.prepare(command(60, QStringLiteral("pos-fiscal-ben"), QStringLiteral("S-2002"))));
  EXPECT_EQ(files.controlRows().size(), 2u);
  EXPECT_EQ(read(60)->key(), QStringLiteral("pos-fiscal-ana"));
  EXPECT_EQ(read(60, QStringLiteral("S-2002"))->key(), QStringLiteral("pos-fiscal-ben"));
}

// Failures before the row is written leave no row, and a key sealed for a row that was rolled
// back is forgotten.
TEST_F(CloudFiscalCreateJournalTest, NothingIsLeftByAFailedPreparation) {
  files.sql(QStringLiteral(
      "CREATE TRIGGER refuse_fiscal_controls BEFORE INSERT ON pos_local_queue_items WHEN "
      "NEW.queue_type = 'pos_cloud_fiscal_create_control_v1' BEGIN SELECT RAISE(ABORT, "
      "'disk refused'); END"));
  const QString refused = prepareOutcome(command(70, QStringLiteral("pos-fiscal-refused")));
  EXPECT_TRUE(refused.contains(QStringLiteral("disk refused"))) << refused.toStdString();
  ASSERT_EQ(files.vault->written.size(), 1);
  EXPECT_FALSE(files.vault->holds(files.vault->written.front()));
  EXPECT_TRUE(files.controlRows().empty());
  files.sql(QStringLiteral("DROP TRIGGER refuse_fiscal_controls"));

  current = false;
  const QString moved =
      QStringLiteral("PosStateError: Current cloud fiscal employee session changed");
  EXPECT_EQ(prepareOutcome(command(70, QStringLiteral("pos-fiscal-late"))), moved);
  EXPECT_EQ(readOutcome(70), moved);
  EXPECT_EQ(files.vault->written.size(), 1);
  current = true;
  EXPECT_FALSE(read(70).has_value());
}

// Fails the next `*left` commits that wrote something, after they landed: SQLite reports the
// error of a WAL hook on the COMMIT although the changes are in the file, as a checkpoint that
// fails right after a commit does.
int failLandedCommits(void* left, sqlite3*, const char*, int) {
  return static_cast<std::atomic<int>*>(left)->fetch_sub(1) > 0 ? SQLITE_IOERR : SQLITE_OK;
}

// A COMMIT that throws leaves its outcome to the file: a row that landed is the saved command
// with its key kept; a store whose outcome cannot be read keeps the key as well.
TEST_F(CloudFiscalCreateJournalTest, AFailedCommitKeepsTheKeyOfWhatMayHaveLanded) {
  std::atomic<int> failures{1};
  awaitTask(files.database->run([&failures](PosSqlConnection& c) {
    sqlite3_wal_hook(c.handle(), failLandedCommits, &failures);
  }));
  const POSCloudFiscalCreateCommand landed = command(80, QStringLiteral("pos-fiscal-landed"));
  EXPECT_EQ(prepareOutcome(landed), QStringLiteral("ok"));
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(files.vault->written.size(), 1);
  EXPECT_TRUE(files.vault->holds(files.vault->written.front()));
  EXPECT_EQ(
      fiscalText(readFiscalJson(files.payloadOf(dedupe(80)))["sealed"]["key"].get<std::string>()),
      files.vault->written.front());
  // Read and prepared again: the same command under its key, no second seal.
  EXPECT_EQ(read(80)->encoded(), landed.encoded());
  EXPECT_EQ(awaitTask(journal.prepare(landed)).key(), QStringLiteral("pos-fiscal-landed"));
  EXPECT_EQ(files.vault->written.size(), 1);

  // The database closes while the row is being stored: nothing can tell whether it landed.
  files.vault->beforeRead = [this] { files.database->close(); };
  const POSCloudFiscalCreateCommand unknown = command(81, QStringLiteral("pos-fiscal-unknown"));
  EXPECT_EQ(prepareOutcome(unknown), QStringLiteral("failure: The local database is closed"));
  ASSERT_EQ(files.vault->written.size(), 2);
  EXPECT_TRUE(files.vault->holds(files.vault->written.back()));

  // After a restart the retry finds what the file holds and saves the command under its key.
  CloudFiscalCreateFiles restarted{QDir(home.path())};
  POSCloudFiscalCreateJournal again{restarted.database, restarted.cipher, [] { return true; }};
  const auto scope = cloudFiscalCreateScope(kOrigin, QStringLiteral("S-1001"));
  EXPECT_EQ(awaitTask(again.read(scope, QStringLiteral("order"), 80))->key(),
            QStringLiteral("pos-fiscal-landed"));
  EXPECT_EQ(awaitTask(again.prepare(unknown)).key(), QStringLiteral("pos-fiscal-unknown"));
  EXPECT_EQ(awaitTask(again.read(scope, QStringLiteral("order"), 81))->encoded(),
            unknown.encoded());
}

}  // namespace
}  // namespace pos::test
