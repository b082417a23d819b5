// The submission recovery store on a real database file and a real secure store: one record
// per scope, sealed once, opened only by its owner, completed only with its own key.
#include "apps/pos/features/cashier/data/submission_recovery_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/security/secure_home.h"

namespace pos {
namespace {

using test::awaitTask;
using Json = nlohmann::ordered_json;

// Each is one letter repeated 64 times. The letters differ, so a scope, owner or session passed in
// another's place would not match.
const QString kScope(64, 'a');
const QString kOwner(64, 'b');
const QString kSession(64, 'c');

class SubmissionRecoveryStoreTest : public test::SecureHomeTest {
 protected:
  void SetUp() override {
    SecureHomeTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    reopen();
  }
  // The database is opened again from the same file and the cipher from the secure store, so a
  // record that opens afterwards needed nothing from the old objects.
  void reopen() {
    store_.reset();
    database_.reset();
    database_ = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
    journal_ = std::make_shared<SqlSubmissionRecoveryJournal>(database_);
    store_ = std::make_unique<SubmissionRecoveryStore>(journal_, openRecoveryCipher(openStore()));
  }
  // The store takes the draft first and the body near the end, with four strings of the same type
  // around them. Keeping that order in one place matters, as the compiler would not notice two
  // swapped strings.
  SubmissionRecoveryIntent prepare(const QString& key, const Json& body, const Json& draft,
                                   const QString& owner = kOwner) {
    return awaitTask(store_->prepare(draft, key, kSession, owner, body, kScope));
  }
  // Catches the named error type and hands back its message; an exception of another type passes
  // through and fails the test.
  template <typename Error>
  QString errorOf(auto&& run) {
    try {
      run();
    } catch (const Error& error) {
      return error.message();
    }
    return QStringLiteral("no error");
  }
  // Reads the journal directly, without the cipher or an owner check, so tests see the record just
  // as it is stored.
  std::optional<SubmissionRecoveryRecord> row() { return awaitTask(journal_->read(kScope)); }

  QTemporaryDir dir_;
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<SqlSubmissionRecoveryJournal> journal_;
  std::unique_ptr<SubmissionRecoveryStore> store_;
};

const Json kBody = Json::parse(R"({"mode":"create","order_type":"dine_in","items":[{"id":3}]})");
const Json kDraft = Json::parse(R"({"langCode":"en","lines":[{"id":3}]})");

TEST_F(SubmissionRecoveryStoreTest, PreparesOnceOpensAfterRestartAndCompletes) {
  const auto intent = prepare("pos-order-submit-k1", kBody, kDraft);
  EXPECT_EQ(intent.originalKey, "pos-order-submit-k1");
  EXPECT_EQ(intent.payloadJson, kBody.dump());
  const auto first = row();
  ASSERT_TRUE(first);
  // The order type is in the body, so finding it here would mean the body was stored in the clear.
  EXPECT_FALSE(first->sealedPayload.contains("dine_in"));

  // The same submission again, also in another language: nothing is sealed anew.
  Json spanish = kDraft;
  spanish["langCode"] = "es";
  prepare("pos-order-submit-k1", kBody, spanish);
  // The comparison covers the sealed text as well, so the first record was left alone and not
  // written over with an equal one.
  EXPECT_EQ(row(), first);

  EXPECT_EQ(errorOf<PosStateError>([&] { prepare("pos-order-submit-k2", kBody, kDraft); }),
            "Another original submission requires recovery");
  // The key is the same but the lines differ, which makes it another submission; a changed
  // language alone did not.
  Json otherDraft = kDraft;
  otherDraft["lines"] = Json::array();
  EXPECT_EQ(errorOf<PosStateError>([&] { prepare("pos-order-submit-k1", kBody, otherDraft); }),
            "Another original submission requires recovery");

  reopen();
  const auto opened = awaitTask(store_->read(kScope, kOwner, kSession));
  ASSERT_TRUE(opened);
  // The English draft is still the stored one, as the Spanish prepare kept the first record.
  EXPECT_EQ(opened->draftJson, kDraft.dump());

  EXPECT_EQ(errorOf<PosStateError>([&] {
              awaitTask(store_->complete(kScope, kOwner, "pos-order-submit-k2", kSession));
            }),
            "Original submission completion conflict");
  EXPECT_TRUE(row());
  awaitTask(store_->complete(kScope, kOwner, "pos-order-submit-k1", kSession));
  EXPECT_FALSE(row());
  // Completing a scope that holds no record is accepted, so a repeated completion does no harm.
  awaitTask(store_->complete(kScope, kOwner, "pos-order-submit-k1", kSession));
}

TEST_F(SubmissionRecoveryStoreTest, OwnerAcceptance) {
  prepare("k", kBody, kDraft);
  const auto read = [&](const QString& owner, const QString& session) {
    return errorOf<PosStateError>([&] { awaitTask(store_->read(kScope, owner, session)); });
  };
  // The matching owner is enough, without a session.
  EXPECT_EQ(read(kOwner, {}), "no error");
  // The session is the one used in prepare, yet it does not make up for a foreign owner.
  EXPECT_EQ(read(QString(64, 'd'), kSession), "Original submission belongs to another identity");
  EXPECT_EQ(read({}, kSession), "Original submission belongs to another identity");

  // The owner is bound into every chunk: a row re-filed under another owner does not open.
  awaitTask(database_->run([](PosSqlConnection& c) {
    // The row's owner becomes the value that the read below passes as its session, while the
    // sealed chunks still carry the first owner.
    c.execute(QStringLiteral("UPDATE pos_submission_recoveries SET owner_scope = ?"), {kSession});
  }));
  EXPECT_ANY_THROW(awaitTask(store_->read(kScope, QString(64, 'd'), kSession)));
}

TEST_F(SubmissionRecoveryStoreTest, SizeLimitsAtTheBoundary) {
  // The frame around an empty value is 43 bytes, which leaves 131029 for the value. Each x adds
  // exactly one byte, since it needs no escaping, so the first body fills the limit of 131072 and
  // the second exceeds it by one.
  const std::string frame =
      Json{{"version", 1}, {"payload", {{"n", ""}}}, {"draft", Json::object()}}.dump();
  const size_t room = 131072 - frame.size();
  Json body{{"n", std::string(room, 'x')}};
  EXPECT_NO_THROW(prepare("k", body, Json::object()));
  // The scope is emptied first, so the next prepare does not meet an earlier submission, and the
  // missing row at the end shows that the oversized one was not stored.
  awaitTask(store_->complete(kScope, kOwner, "k", kSession));
  body["n"] = std::string(room + 1, 'x');
  EXPECT_EQ(errorOf<PosFormatError>([&] { prepare("k", body, Json::object()); }),
            "Invalid original submission size/scope");
  EXPECT_FALSE(row());
}

// The chunk keys an envelope names, as the vault files them.
QStringList vaultKeysOf(const QString& sealedPayload) {
  // The envelope parses as JSON without the cipher; it names the key of each chunk, and the vault
  // files that key under a prefix.
  QStringList keys;
  for (const auto& chunk : Json::parse(sealedPayload.toStdString())["chunks"])
    keys << "quorvane.collection-key.v1." + QString::fromStdString(chunk["key"].get<std::string>());
  return keys;
}

TEST_F(SubmissionRecoveryStoreTest, ARevisedBodyKeepsKeyOwnerAndDraftAndForgetsTheOldKeys) {
  prepare("k1", kBody, kDraft);
  // The old record is kept here because its envelope names the chunk keys that have to be gone
  // after the revision.
  const auto before = row();
  ASSERT_TRUE(before);
  Json revised = kBody;
  revised["capacity_override_reason"] = "Kitchen has room";
  awaitTask(store_->revise(kScope, kOwner, "k1", kSession, revised));

  reopen();
  const auto opened = awaitTask(store_->read(kScope, kOwner, kSession));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->originalKey, "k1");
  EXPECT_EQ(opened->payloadJson, revised.dump());
  EXPECT_EQ(opened->draftJson, kDraft.dump());
  EXPECT_EQ(row()->commandKey, "k1");
  EXPECT_EQ(row()->ownerScope, kOwner);
  // With its keys deleted, the earlier body could not be opened again, even from a leftover copy
  // of the row.
  const auto vault = openStore();
  for (const QString& key : vaultKeysOf(before->sealedPayload))
    EXPECT_FALSE(awaitTask(vault->containsKey(key))) << key.toStdString();
  // The revised body is now the submission the scope holds.
  EXPECT_NO_THROW(prepare("k1", revised, kDraft));
  EXPECT_EQ(errorOf<PosStateError>([&] { prepare("k1", kBody, kDraft); }),
            "Another original submission requires recovery");
  // A revision needs the record's own key and its own owner. The wrong key gives the message for
  // another submission, not the completion conflict that complete() reports.
  EXPECT_EQ(errorOf<PosStateError>(
                [&] { awaitTask(store_->revise(kScope, kOwner, "k2", kSession, kBody)); }),
            "Another original submission requires recovery");
  EXPECT_EQ(errorOf<PosStateError>(
                [&] { awaitTask(store_->revise(kScope, QString(64, 'd'), "k1", {}, kBody)); }),
            "Original submission belongs to another identity");
  // The refused attempts above, one prepare and two revisions, changed nothing.
  EXPECT_EQ(awaitTask(store_->read(kScope, kOwner, kSession))->payloadJson, revised.dump());
}

TEST_F(SubmissionRecoveryStoreTest, ARefusedRecordIsKeptAsideWithItsRefusalAndAnotherCanFollow) {
  // Lists the whole table, because a refused record moves to a scope key the test cannot know
  // beforehand. The order by that key is not the order of refusal.
  const auto allRows = [this] {
    std::function<std::vector<POSSubmissionRecovery>(PosSqlConnection&)> all =
        [](PosSqlConnection& c) {
          return c.selectRows<POSSubmissionRecovery>(QStringLiteral("ORDER BY scope_key"),
                                                     std::vector<PosSqlValue>{});
        };
    return awaitTask(database_->run(std::move(all)));
  };
  prepare("k1", kBody, kDraft);
  const auto stored = row();
  // Another staff member sees what it holds; nothing else about it changes.
  const auto seen = awaitTask(store_->inspect(kScope));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->payloadJson, kBody.dump());
  EXPECT_EQ(row(), stored);

  // The odd 123 milliseconds show up in the stored time, so it is kept finer than a second.
  const SubmissionRecoveryRefusal refusal{422, "VALIDATION_ERROR", "S001",
                                          QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)};
  EXPECT_EQ(errorOf<PosStateError>(
                [&] { awaitTask(store_->refuse(kScope, kOwner, "k2", kSession, refusal)); }),
            "Original submission completion conflict");
  EXPECT_EQ(row(), stored);
  awaitTask(store_->refuse(kScope, kOwner, "k1", kSession, refusal));
  // The scope is free again, so a new submission can be prepared while the refused one is kept.
  EXPECT_FALSE(row());
  EXPECT_FALSE(awaitTask(store_->inspect(kScope)));
  auto rows = allRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].commandKey, "k1");
  EXPECT_EQ(rows[0].ownerScope, kOwner);
  EXPECT_EQ(rows[0].scopeKey.size(), 64);
  // The refusal is stored as readable JSON around the sealed text, which stays exactly as it was
  // and so still fits its chunk keys.
  const Json wrapped = Json::parse(rows[0].sealedPayload.toStdString());
  EXPECT_EQ(wrapped["refused_at"], "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(wrapped["status"], 422);
  EXPECT_EQ(wrapped["code"], "VALIDATION_ERROR");
  EXPECT_EQ(wrapped["cashier_staff_no"], "S001");
  EXPECT_EQ(QString::fromStdString(wrapped["sealed_payload"].get<std::string>()),
            stored->sealedPayload);
  // The kept record can still be opened: its keys stay.
  const auto vault = openStore();
  for (const QString& key : vaultKeysOf(stored->sealedPayload))
    EXPECT_TRUE(awaitTask(vault->containsKey(key))) << key.toStdString();

  // The same key prepared and refused once more is kept beside the first.
  prepare("k1", kBody, kDraft);
  awaitTask(store_->refuse(kScope, kOwner, "k1", kSession, refusal));
  EXPECT_FALSE(row());
  rows = allRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].scopeKey, rows[1].scopeKey);
  // Nothing to refuse without a record.
  EXPECT_NO_THROW(awaitTask(store_->refuse(kScope, kOwner, "k1", kSession, refusal)));
}

}  // namespace
}  // namespace pos
