/*
 * Checks how a recovery payload is cut into pieces, sealed chunk by chunk under keys kept in the
 * secure store, and written as a JSON envelope that can be parsed and opened again. The fixture
 * opens a real store and a cipher over it, so tests can look in the store for the keys a chunk
 * refers to. Opening needs the same record fields, chunk order and chunk count as sealing, and
 * keys that have not been forgotten. A wrapping store counts accesses and can spoil a read-back,
 * to show that keys travel in batches and are verified. The remaining tests pin the envelope's
 * exact text and its limits.
 */
#include "apps/pos/shared/security/recovery_chunked_envelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/security/pos_secure_store.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/security/secure_home.h"

namespace pos {
namespace {

using test::awaitTask;

// The texts differ from one another, so a test can tell from the message which refusal took place.
const RecoveryEnvelopeTexts kTexts{"envelope too large", "unsupported envelope", "too large"};

// The real store, counting the writes and reads of its file; it can make the read-back of one
// key differ from what was written.
class CountingStore : public PosSecureStore {
 public:
  explicit CountingStore(std::shared_ptr<PosSecureStore> inner) : inner_(std::move(inner)) {}
  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    return inner_->read(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    ++writes;
    return inner_->write(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    // A removal counts as a write, since it changes the stored content too.
    ++writes;
    return inner_->remove(key);
  }
  QCoro::Task<bool> containsKey(QString key) override { return inner_->containsKey(key); }
  PosSecureStoreKeyLocation keyLocation() const override { return inner_->keyLocation(); }
  QCoro::Task<> writeAll(PosSecureStoreEntries entries) override {
    ++writes;
    // The entry names are kept so that a test can look for them in the inner store after a failed
    // seal.
    for (const auto& entry : entries) written.append(entry.first);
    return inner_->writeAll(entries);
  }
  QCoro::Task<QList<std::optional<QString>>> readAll(QStringList keys) override {
    ++reads;
    QCoro::Task<QList<std::optional<QString>>> reading = inner_->readAll(keys);
    QList<std::optional<QString>> values = co_await reading;
    // Spoils only the last value, and only if it is present: "abc" comes back as "abcx". One wrong
    // key among several must be enough to fail the seal.
    if (tamper && !values.isEmpty() && values.back())
      values.back() = *values.back() + QLatin1Char('x');
    co_return values;
  }
  QCoro::Task<> removeAll(QStringList keys) override {
    ++writes;
    return inner_->removeAll(keys);
  }

  int writes = 0;
  int reads = 0;
  bool tamper = false;
  QStringList written;

 private:
  std::shared_ptr<PosSecureStore> inner_;
};

class RecoveryChunkedEnvelopeTest : public test::SecureHomeTest {
 protected:
  void SetUp() override {
    // The override hides the base version, so it has to be called here, before a store is opened
    // in the home it prepares.
    SecureHomeTest::SetUp();
    store_ = openStore();
    // The cipher works on the same store the fixture keeps, which lets vaultHolds see the keys it
    // saves.
    cipher_ = openRecoveryCipher(store_);
  }

  std::vector<SealedRecoveryPayload> seal(const QByteArray& plain, const QStringList& record) {
    return awaitTask(sealRecoveryChunks(cipher_, plain, record));
  }

  // Takes the chunks by value, so a test can open its list and go on using it.
  QByteArray open(std::vector<SealedRecoveryPayload> chunks, const QStringList& record) {
    return awaitTask(openRecoveryChunks(cipher_, std::move(chunks), record, kTexts));
  }

  bool vaultHolds(const SealedRecoveryPayload& chunk) {
    return awaitTask(store_->read(PlatformRecoveryKeyVault::entryName(chunk.keyReference())))
        .has_value();
  }

  std::shared_ptr<PosFileSecureStore> store_;
  std::shared_ptr<RecoveryCipher> cipher_;
};

// A piece carries up to 6000 bytes, which in base64 make 6000 / 3 * 4 = 8000 characters, the limit
// checked below. One byte more starts a second piece, and 131072 bytes need 22, as 21 pieces hold
// only 126000.
TEST(RecoveryChunkPieces, CountsAtTheBoundaries) {
  const struct {
    int bytes;
    int pieces;
  } cases[] = {{1, 1}, {6000, 1}, {6001, 2}, {131072, 22}};
  for (const auto& c : cases) {
    const QStringList pieces = recoveryChunkPieces(QByteArray(c.bytes, 'a'));
    EXPECT_EQ(pieces.size(), c.pieces) << c.bytes;
    for (const QString& piece : pieces) EXPECT_LE(piece.size(), 8000);
  }
}

TEST(RecoveryChunkPieces, AssociatedDataIsCompactJson) {
  // The two numbers follow the record fields in the same array, and "ü" stays as it is instead of
  // becoming an escape.
  EXPECT_EQ(recoveryChunkAssociatedData({"tag", "scope", "ü"}, 2, 3),
            QString::fromUtf8(R"(["tag","scope","ü",2,3])"));
}

TEST_F(RecoveryChunkedEnvelopeTest, SealsAndOpensAcrossChunksAndRestarts) {
  QByteArray plain;
  // 13000 bytes make chunks of 6000, 6000 and 1000. As 6000 is no multiple of 26, the chunks begin
  // with different letters, and joining them in the wrong order would change the result.
  for (int i = 0; i < 13000; ++i) plain.append(char('a' + i % 26));
  const QStringList record{"tag", "scope", "owner", "key"};
  const auto chunks = seal(plain, record);
  ASSERT_EQ(chunks.size(), 3u);

  const QString text = recoveryChunkedEnvelopeText(chunks);
  // Pins the member order as well: version before chunks, and key first within a chunk.
  EXPECT_TRUE(text.startsWith(R"({"version":1,"chunks":[{"key":")"));
  const auto parsed = parseRecoveryChunkedEnvelope(text, kTexts);
  EXPECT_EQ(parsed, chunks);

  // A new cipher over a new store can open the chunks only with keys that were really saved.
  auto reopened = openRecoveryCipher(openStore());
  EXPECT_EQ(awaitTask(openRecoveryChunks(reopened, parsed, record, kTexts)), plain);
}

TEST_F(RecoveryChunkedEnvelopeTest, MovedDroppedOrForeignChunksFailToOpen) {
  // The first two chunks hold the same 6000 bytes, so a swap would not change the joined text. It
  // has to be refused because of the chunks' positions.
  const QByteArray plain(12500, 'x');
  const QStringList record{"tag", "scope", "owner", "key"};
  const auto chunks = seal(plain, record);
  ASSERT_EQ(chunks.size(), 3u);

  auto swapped = chunks;
  std::swap(swapped[0], swapped[1]);
  auto dropped = chunks;
  // The two chunks left are intact in themselves; only the count differs from the sealed one.
  dropped.pop_back();
  const std::vector<std::pair<std::vector<SealedRecoveryPayload>, QStringList>> cases = {
      {swapped, record},
      {dropped, record},
      {chunks, {"tag", "scope", "other owner", "key"}},
      {chunks, {"tag", "scope", "owner", "another key"}},
  };
  for (const auto& [list, fields] : cases) {
    // Only the failure matters here, not the type of the exception.
    EXPECT_ANY_THROW(open(list, fields)) << fields.join(',').toStdString();
  }
}

TEST_F(RecoveryChunkedEnvelopeTest, ForgetsOnlyWholeKeyReferences) {
  const auto chunks = seal(QByteArray(7000, 'y'), {"r"});
  ASSERT_EQ(chunks.size(), 2u);
  ASSERT_TRUE(vaultHolds(chunks[0]) && vaultHolds(chunks[1]));

  // A reference with a valid one inside it must not reach the vault.
  std::vector<SealedRecoveryPayload> forged{
      {chunks[0].keyReference() + "\n", chunks[0].nonce(), chunks[0].ciphertext()},
      {"../" + chunks[0].keyReference(), chunks[0].nonce(), chunks[0].ciphertext()},
      {chunks[0].keyReference().toUpper(), chunks[0].nonce(), chunks[0].ciphertext()}};
  // Forged references are passed over without an exception. The key of chunks[0] must survive all
  // three forms: a trailing newline, a path prefix and upper case.
  awaitTask(forgetRecoveryChunks(cipher_, forged));
  EXPECT_TRUE(vaultHolds(chunks[0]));

  awaitTask(forgetRecoveryChunks(cipher_, chunks));
  EXPECT_FALSE(vaultHolds(chunks[0]));
  EXPECT_FALSE(vaultHolds(chunks[1]));
  // The chunks are unchanged, but without their keys they can no longer be opened.
  EXPECT_ANY_THROW(open(chunks, {"r"}));
}

TEST_F(RecoveryChunkedEnvelopeTest, TheKeysOfARecordGoToTheStoreInOneWriteAndOneRead) {
  // Wraps the fixture's store, so keys saved through the counter remain visible to vaultHolds.
  auto counting = std::make_shared<CountingStore>(store_);
  auto cipher = openRecoveryCipher(counting);
  QByteArray plain;
  // Growing multiples give text that does not repeat from chunk to chunk, so a mixed-up order
  // would be noticed. Cut to 131000 bytes, it needs 22 chunks.
  for (int i = 0; plain.size() < 131000; ++i) plain += QByteArray::number(i * 7919) + ',';
  plain.truncate(131000);
  const QStringList record{"record", "scope"};
  const auto chunks = awaitTask(sealRecoveryChunks(cipher, plain, record));
  ASSERT_EQ(chunks.size(), 22u);
  // All 22 keys go in one call. A write for each key would count 22 here.
  EXPECT_EQ(counting->writes, 1);
  EXPECT_EQ(counting->reads, 1);  // the read-back

  counting->writes = counting->reads = 0;
  EXPECT_EQ(awaitTask(openRecoveryChunks(cipher, chunks, record, kTexts)), plain);
  EXPECT_EQ(counting->writes, 0);
  EXPECT_EQ(counting->reads, 1);

  awaitTask(forgetRecoveryChunks(cipher, chunks));
  // The counter stood at 0 after opening, so this 1 is the single removal of all the keys.
  EXPECT_EQ(counting->writes, 1);
  for (const SealedRecoveryPayload& chunk : chunks) EXPECT_FALSE(vaultHolds(chunk));
}

TEST_F(RecoveryChunkedEnvelopeTest, AKeyNotReadBackFailsTheSealAndKeepsNoKey) {
  auto counting = std::make_shared<CountingStore>(store_);
  counting->tamper = true;
  auto cipher = openRecoveryCipher(counting);
  try {
    // 20000 bytes make three chunks of 6000 and one of 2000, hence the four names expected below.
    awaitTask(sealRecoveryChunks(cipher, QByteArray(20000, 'p'), {"record"}));
    FAIL() << "sealed without its keys read back";
  } catch (const PosStateError& error) {
    EXPECT_EQ(error.message(), "Recovery key was not durably saved");
  }
  // Must stop the test on a mismatch: with an empty list the loop below would check nothing and
  // pass.
  ASSERT_EQ(counting->written.size(), 4);
  for (const QString& name : counting->written)
    EXPECT_FALSE(awaitTask(store_->read(name)).has_value()) << name.toStdString();
}

TEST(RecoveryChunkedEnvelopeText, IsTheCompactJsonOfItsChunks) {
  // Plain base64 and hexadecimal, then texts that need escaping or are not ASCII.
  const std::vector<std::vector<SealedRecoveryPayload>> cases{
      {},
      {{QString(64, 'a'), "AAAAAAAAAAAAAAAA", "q+/w=="}},
      {{QString(64, 'b'), "n", "c"}, {QString(64, 'c'), "n2", "~ !#$%&'()*,-.:;<>?@[]^_`{|}"}},
      {{"k", "quote \" inside", "c"}},
      {{"k", "n", "back\\slash"}},
      {{"k", "n", QString("tab\there")}},
      {{"k", "n", QString::fromUtf8("ü€")}},
      {{"k", QString(QChar(0x7f)), "c"}},
  };
  for (const auto& chunks : cases) {
    // Made as an array explicitly, because a default JSON value with nothing added would print as
    // null, not [], for the empty case.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SealedRecoveryPayload& chunk : chunks) {
      // The ordered type keeps members as inserted; the plain one would sort them and put
      // ciphertext first.
      nlohmann::ordered_json entry;
      entry["key"] = chunk.keyReference().toStdString();
      entry["nonce"] = chunk.nonce().toStdString();
      entry["ciphertext"] = chunk.ciphertext().toStdString();
      list.push_back(entry);
    }
    nlohmann::ordered_json envelope;
    envelope["version"] = 1;
    envelope["chunks"] = list;
    EXPECT_EQ(recoveryChunkedEnvelopeText(chunks),
              QString::fromStdString(posCompactJson(envelope)));
  }
}

TEST(RecoveryChunkedEnvelopeParse, RefusesMalformedEnvelopes) {
  const QString chunk = R"({"key":"k","nonce":"n","ciphertext":"c"})";
  QString tooMany = R"({"version":1,"chunks":[)";
  // Builds 23 valid chunks, one more than an envelope may hold, so that only their number is
  // wrong.
  for (int i = 0; i < 23; ++i) tooMany += (i ? "," : "") + chunk;
  tooMany += "]}";
  // The 280001 spaces are not JSON either, yet must report the size, so the length is checked
  // before parsing. The other cases are short enough to pass that check and fail on content.
  const struct {
    QString text;
    QString message;
  } cases[] = {
      {QString(280001, ' '), kTexts.envelopeTooLarge},
      {"not json", kTexts.unsupportedEnvelope},
      {R"({"version":2,"chunks":[)" + chunk + "]}", kTexts.unsupportedEnvelope},
      {R"({"version":1,"chunks":[]})", kTexts.unsupportedEnvelope},
      {R"({"version":1,"chunks":{}})", kTexts.unsupportedEnvelope},
      {R"({"version":1,"chunks":[{"key":"k","nonce":1,"ciphertext":"c"}]})",
       kTexts.unsupportedEnvelope},
      {tooMany, kTexts.unsupportedEnvelope},
  };
  for (const auto& c : cases) {
    try {
      parseRecoveryChunkedEnvelope(c.text, kTexts);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.text.left(60).toStdString();
    } catch (const PosFormatError& error) {
      EXPECT_EQ(error.message(), c.message) << c.text.left(60).toStdString();
    }
  }
  QString twentyTwo = tooMany;
  // Drops the first chunk and its comma. The pattern needs ":[", which occurs only where the list
  // opens, so 23 - 1 = 22 chunks remain, the largest number accepted.
  twentyTwo.replace(R"(:[)" + chunk + ",", R"(:[)");
  EXPECT_EQ(parseRecoveryChunkedEnvelope(twentyTwo, kTexts).size(), 22u);
}

}  // namespace
}  // namespace pos
