// The sealed backups of bill adjustments over the real database, secure store and recovery
// cipher: a backup opens only for its own row, and its key lives until the acknowledgement.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_evidence_store.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_test_support.h"
#include "tests/apps/pos/features/checkout/data/checkout_store_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::adjustmentCommand;
using test::awaitTask;
using test::errorMessageOf;

// The commands from adjustmentCommand lie in this scope; opening and acknowledging name a row by
// scope and key together.
const QString kStoreScope = test::testScope(12, 7);

class EvidenceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Writes to the table behind the store's back, which is how the tests damage a row. The text and
  // its arguments are captured by value for the step.
  void exec(const QString& sql, std::vector<PosSqlValue> args = {}) {
    std::function<void(PosSqlConnection&)> step = [sql, args](PosSqlConnection& c) {
      c.execute(sql, args);
    };
    awaitTask(home_.database->run(std::move(step)));
  }
  // A column name cannot be bound as a parameter, so it is joined into the statement; the key is
  // bound. A missing row, a NULL and an empty text all come back as an empty string.
  QString column(const QString& name, const QString& key) {
    std::function<QString(PosSqlConnection&)> step = [name, key](PosSqlConnection& c) {
      const auto value = c.scalar(QStringLiteral("SELECT ") + name +
                                      QStringLiteral(" FROM pos_bill_adjustment_commands WHERE "
                                                     "command_key = ?"),
                                  {key});
      const QString* text = value ? std::get_if<QString>(&*value) : nullptr;
      return text ? *text : QString();
    };
    return awaitTask(home_.database->run(std::move(step)));
  }
  // Order 0 and no bills make the lookup take in the whole scope. An empty result means that it
  // did not throw.
  std::string findError() {
    return errorMessageOf([&] { awaitTask(store_.findUnresolved(0, kStoreScope, {})); });
  }

  // The order of these members matters: the home opens its files in the directory, and the journal
  // and the store are built on the home. Destruction runs backwards, so the directory is removed
  // last.
  QTemporaryDir dir_;
  test::CheckoutHome home_{dir_.path()};
  std::shared_ptr<SqlBillAdjustmentCommandJournal> journal_ =
      std::make_shared<SqlBillAdjustmentCommandJournal>(home_.database);
  BillAdjustmentEvidenceStore store_{journal_, home_.cipher};
};

// Follows one backup from sealing to acknowledgement and counts the keys held in the vault after
// each step.
TEST_F(EvidenceStoreTest, SealsOpensAndForgets) {
  const BillAdjustmentCommand command = adjustmentCommand("key-a");
  const BillAdjustmentCommand stored = awaitTask(store_.prepare(command));
  ASSERT_FALSE(stored.sealedRecovery().isEmpty());
  // What prepare returns must be the text that was written, as later steps hand it back to the
  // store.
  EXPECT_EQ(column("sealed_recovery", "key-a"), stored.sealedRecovery());
  const auto envelope = posParseJson(stored.sealedRecovery().toUtf8());
  ASSERT_TRUE(envelope);
  std::vector<std::string> keys;
  for (const auto& [key, value] : envelope->items()) keys.push_back(key);
  // The vector comparison pins the order of the fields as well as their names, so neither an extra
  // field nor a changed order gets through.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "key", "nonce", "ciphertext", "digest"}));
  // Nothing of the command lies in the clear in the envelope.
  EXPECT_FALSE(stored.sealedRecovery().contains("Guest complaint"));

  // Opening needs the scope and the key besides the envelope, and gives back the command that was
  // sealed.
  const BillAdjustmentCommand opened =
      awaitTask(store_.open(kStoreScope, "key-a", stored.sealedRecovery()));
  EXPECT_TRUE(sameBillAdjustmentIntent(opened, command));
  EXPECT_EQ(home_.vault->held().size(), 1);

  // A second prepare returns the first backup and forgets its own key.
  const BillAdjustmentCommand again = awaitTask(store_.prepare(command));
  EXPECT_EQ(again.sealedRecovery(), stored.sealedRecovery());
  // The count would be 2 if the key made for the unused second seal stayed behind.
  EXPECT_EQ(home_.vault->held().size(), 1);
  // So does a new key for the same order.
  const BillAdjustmentCommand holder = awaitTask(store_.prepare(adjustmentCommand("key-z")));
  EXPECT_EQ(holder.idempotencyKey(), "key-a");
  EXPECT_EQ(home_.vault->held().size(), 1);
  // A command read back carries its envelope and is prepared without a new seal.
  EXPECT_EQ(awaitTask(store_.prepare(stored)).sealedRecovery(), stored.sealedRecovery());
  EXPECT_EQ(home_.vault->held().size(), 1);

  // Acknowledging removes the vault key and the stored envelope together.
  awaitTask(store_.acknowledge(kStoreScope, "key-a"));
  EXPECT_TRUE(home_.vault->held().isEmpty());
  EXPECT_EQ(column("sealed_recovery", "key-a"), QString());
  EXPECT_FALSE(awaitTask(journal_->readSealedRecovery(kStoreScope, "key-a")));
  // Even a copy of the envelope kept from before cannot be opened now, because the key that sealed
  // it is gone.
  EXPECT_EQ(errorMessageOf(
                [&] { awaitTask(store_.open(kStoreScope, "key-a", stored.sealedRecovery())); }),
            "Original recovery key unavailable");
}

// Damages first the envelope, then the row, then the pairing of the two. Each kind must be
// refused, yet none may keep a row from being acknowledged.
TEST_F(EvidenceStoreTest, DamagedBackupsAndRowsAreRefused) {
  const BillAdjustmentCommand stored = awaitTask(store_.prepare(adjustmentCommand("key-a")));
  const QString envelope = stored.sealedRecovery();
  auto json = *posParseJson(envelope.toUtf8());
  // Each change is made on a fresh copy, so a case carries its own damage only and not that of the
  // cases before it.
  const auto edited = [&](const pos::test::TestFunction<void(nlohmann::ordered_json&)>& change) {
    auto copy = json;
    change(copy);
    return fromUtf8String(posCompactJson(copy));
  };
  const std::string invalid = "Invalid adjustment backup envelope";
  struct Case {
    const char* name;
    QString text;
    std::string error;
  };
  // Character 3 becomes B if it was A and otherwise A, so the text surely differs while its length
  // stays the same.
  std::string cipher = json["ciphertext"].get<std::string>();
  cipher[3] = cipher[3] == 'A' ? 'B' : 'A';
  // Wrong shape and changed content share one message. The line feed case catches a pattern check
  // that would let a trailing newline pass.
  const std::vector<Case> cases{
      {"ciphertext changed", edited([&](auto& j) { j["ciphertext"] = cipher; }), invalid},
      {"digest changed", edited([](auto& j) { j["digest"] = std::string(64, 'a'); }), invalid},
      {"sixth key", edited([](auto& j) { j["extra"] = 1; }), invalid},
      {"version 2", edited([](auto& j) { j["version"] = 2; }), invalid},
      {"key reference upper case", edited([](auto& j) {
         j["key"] = toUtf8String(fromUtf8String(j["key"].template get<std::string>()).toUpper());
       }),
       invalid},
      {"key reference with a final line feed",
       edited([](auto& j) { j["key"] = j["key"].template get<std::string>() + "\n"; }), invalid},
      {"too long", QString(13001, ' '), invalid},
      {"empty", QString(), invalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorMessageOf([&] { awaitTask(store_.open(kStoreScope, "key-a", c.text)); }),
              c.error)
        << c.name;
  // An envelope copied to a row of another key does not open: its associated data differs.
  EXPECT_NE(errorMessageOf([&] { awaitTask(store_.open(kStoreScope, "key-b", envelope)); }), "");

  // The row's command changed while its backup stayed intact.
  exec(
      "UPDATE pos_bill_adjustment_commands SET command_json = "
      "replace(command_json, '\"amount_minor\":500', '\"amount_minor\":50')");
  // The changed amount leaves readable JSON, so the row shows its damage only when it is compared
  // with the opened backup.
  EXPECT_EQ(findError(), "Original adjustment backup mismatch");
  // Puts the original command back. With no WHERE clause this touches every row, which works while
  // key-a is the only one.
  exec("UPDATE pos_bill_adjustment_commands SET command_json = ?",
       {fromUtf8String(stored.toCompactJson())});
  // The lookup passes again, so the altered command alone had caused the mismatch.
  EXPECT_EQ(findError(), "");

  // The envelope of another row copied over this one.
  const BillAdjustmentCommand other =
      awaitTask(store_.prepare(adjustmentCommand("key-b", 50, 500)));
  // This envelope is intact and its own key is held, so only its tie to the row of key-b can make
  // the lookup fail.
  exec("UPDATE pos_bill_adjustment_commands SET sealed_recovery = ? WHERE command_key = 'key-a'",
       {other.sealedRecovery()});
  EXPECT_NE(findError(), "");
  // An unreadable envelope still lets the row be acknowledged.
  exec(
      "UPDATE pos_bill_adjustment_commands SET sealed_recovery = 'nonsense' WHERE "
      "command_key = 'key-a'");
  awaitTask(store_.acknowledge(kStoreScope, "key-a"));
  // The row of key-b is still unresolved here; the lookup passes because its own backup was never
  // touched.
  EXPECT_EQ(findError(), "");
}

}  // namespace
}  // namespace pos
