/*
 * Checks that a sealed recovery request opens again only with the same associated data, an
 * unchanged payload and the stored key. The fixture puts a file store in a temporary home and a
 * cipher on top of it. Sealing saves a new key in that store and returns a payload with the key's
 * reference, the nonce and the ciphertext; opening needs the payload and the saved key together.
 * The tests share the store with the cipher, so they can look at a key or overwrite it behind the
 * cipher's back. The last test replaces the store with a vault that keeps nothing.
 */
#include "apps/pos/shared/security/recovery_cipher.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/security/pos_secure_store.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/security/secure_home.h"

namespace pos {
namespace {

using test::awaitTask;

class RecoveryCipherTest : public test::SecureHomeTest {
 protected:
  void SetUp() override {
    // The base class points the home folders at the temporary folder, so it has to run before
    // openStore picks its default paths.
    SecureHomeTest::SetUp();
    store_ = openStore();
    cipher_ = openRecoveryCipher(store_);
  }

  template <typename Error>
  void expectError(auto&& task, const QString& message) {
    // The caller has already made the task, so this try covers the errors that awaiting it
    // rethrows. An exception of another type is not caught here and fails the test in googletest.
    try {
      awaitTask(std::move(task));
      ADD_FAILURE() << "no error, expected " << message.toStdString();
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), message);
    }
  }

  std::shared_ptr<PosFileSecureStore> store_;
  std::shared_ptr<RecoveryCipher> cipher_;
};

TEST_F(RecoveryCipherTest, SealsAndOpensThroughTheSecureStoreOnDisk) {
  const QString request = QString::fromUtf8(R"({"amount":1250,"note":"café ✓ 🍕"})");
  const SealedRecoveryPayload payload = awaitTask(cipher_->seal(request, "collect-42"));
  EXPECT_TRUE(QRegularExpression("^[a-f0-9]{64}$").match(payload.keyReference()).hasMatch());
  EXPECT_EQ(QByteArray::fromBase64(payload.nonce().toLatin1()).size(), 12);
  // Sizes count UTF-8 bytes, not QString units: this request has 34 units but 39 bytes, so its
  // ciphertext is 55 bytes long.
  EXPECT_EQ(QByteArray::fromBase64(payload.ciphertext().toLatin1()).size(),
            request.toUtf8().size() + 16);

  // The key is in the store under its entry name, as 44 base64 characters.
  const auto key = awaitTask(store_->read("quorvane.collection-key.v1." + payload.keyReference()));
  // The name read above is spelled out instead of built with entryName, so a changed prefix, which
  // would cut off keys already on disk, fails here. A 32-byte key takes 44 characters in base64.
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44);

  // A restart: new store and cipher objects over the same files.
  auto reopened = openRecoveryCipher(openStore());
  EXPECT_EQ(awaitTask(reopened->open(payload, "collect-42")), request);
  EXPECT_FALSE(anyFileContains("café"));
  EXPECT_FALSE(anyFileContains(key->toLatin1()));
}

TEST_F(RecoveryCipherTest, SizeLimits) {
  const QString largest(8192, 'x');
  const auto payload = awaitTask(cipher_->seal(largest, ""));
  EXPECT_EQ(QByteArray::fromBase64(payload.ciphertext().toLatin1()).size(), 8208);
  EXPECT_EQ(awaitTask(cipher_->open(payload, "")), largest);
  // 8192 bytes of UTF-8 are fewer characters when they are not ASCII.
  EXPECT_NO_THROW(awaitTask(cipher_->seal(QString(4096, QChar(0xE9)), "")));
  // The limit holds for the encoded size: 4097 times U+00E9 is 8194 bytes and is refused, although
  // it is far fewer than 8192 characters. Empty text is refused with the same message.
  for (const QString& text : {QString(8193, 'x'), QString(), QString(4097, QChar(0xE9))})
    expectError<PosFormatError>(cipher_->seal(text, "ad"), "Invalid recovery request size");
}

TEST_F(RecoveryCipherTest, EverySealIsFresh) {
  const auto a = awaitTask(cipher_->seal("same", "ad"));
  const auto b = awaitTask(cipher_->seal("same", "ad"));
  EXPECT_NE(a.keyReference(), b.keyReference());
  EXPECT_NE(a.nonce(), b.nonce());
  EXPECT_NE(a.ciphertext(), b.ciphertext());
  // Two missing entries would compare equal, so this also fails when neither key was saved.
  EXPECT_NE(awaitTask(store_->read(PlatformRecoveryKeyVault::entryName(a.keyReference()))),
            awaitTask(store_->read(PlatformRecoveryKeyVault::entryName(b.keyReference()))));
}

TEST_F(RecoveryCipherTest, WrongAssociatedDataOrAFlippedByteIsRefused) {
  const auto payload = awaitTask(cipher_->seal("request", "logout-abc"));
  EXPECT_THROW(awaitTask(cipher_->open(payload, "logout-abd")), PosAuthenticationError);
  EXPECT_THROW(awaitTask(cipher_->open(payload, "")), PosAuthenticationError);

  QByteArray sealed = QByteArray::fromBase64(payload.ciphertext().toLatin1());
  // "request" is 7 bytes and sealing adds 16, so the indexes tried are 0 and 22, the two ends of
  // the sealed bytes. Flipping one bit is enough to be refused.
  for (qsizetype at : {qsizetype(0), sealed.size() - 1}) {
    QByteArray flipped = sealed;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x80);
    const SealedRecoveryPayload bad(payload.keyReference(), payload.nonce(),
                                    QString::fromLatin1(flipped.toBase64()));
    EXPECT_THROW(awaitTask(cipher_->open(bad, "logout-abc")), PosAuthenticationError) << at;
  }
  QByteArray nonce = QByteArray::fromBase64(payload.nonce().toLatin1());
  nonce[0] = static_cast<char>(nonce[0] ^ 1);
  EXPECT_THROW(awaitTask(cipher_->open(SealedRecoveryPayload(payload.keyReference(),
                                                             QString::fromLatin1(nonce.toBase64()),
                                                             payload.ciphertext()),
                                       "logout-abc")),
               PosAuthenticationError);
  // The refused attempts must leave the stored key alone: the untouched payload still opens.
  EXPECT_EQ(awaitTask(cipher_->open(payload, "logout-abc")), "request");
}

TEST_F(RecoveryCipherTest, ForgetMakesThePayloadUnreadableForGood) {
  const auto payload = awaitTask(cipher_->seal("request", "ad"));
  awaitTask(cipher_->forget(payload.keyReference()));
  EXPECT_FALSE(
      awaitTask(store_->containsKey(PlatformRecoveryKeyVault::entryName(payload.keyReference()))));
  // The payload itself is unchanged, so the missing key shows as a state error and not as the
  // authentication error of an altered payload.
  expectError<PosStateError>(cipher_->open(payload, "ad"), "Original recovery key unavailable");
}

TEST_F(RecoveryCipherTest, MalformedPayloadsAreFormatErrors) {
  const auto payload = awaitTask(cipher_->seal("request", "ad"));
  const QString ref = payload.keyReference();
  // Each bad payload changes one field and keeps the other two valid, so the message belongs to
  // that field. Here the length is right, but capitals are not accepted in a reference.
  expectError<PosFormatError>(
      cipher_->open(SealedRecoveryPayload(QString(64, 'A'), payload.nonce(), payload.ciphertext()),
                    "ad"),
      "Invalid recovery key reference");
  expectError<PosFormatError>(cipher_->forget(QString(64, 'F')), "Invalid recovery key reference");
  expectError<PosFormatError>(cipher_->forget(ref.left(63)), "Invalid recovery key reference");
  // 16 bytes are what sealing adds to empty text, and empty requests cannot be sealed, so a
  // ciphertext this short is malformed.
  const QString sixteen = QString::fromLatin1(QByteArray(16, 'x').toBase64());
  expectError<PosFormatError>(
      cipher_->open(SealedRecoveryPayload(ref, payload.nonce(), sixteen), "ad"),
      "Invalid recovery ciphertext");
  const QString shortNonce = QString::fromLatin1(QByteArray(8, 'n').toBase64());
  expectError<PosFormatError>(
      cipher_->open(SealedRecoveryPayload(ref, shortNonce, payload.ciphertext()), "ad"),
      "Invalid recovery ciphertext");
  expectError<PosFormatError>(
      cipher_->open(SealedRecoveryPayload(ref, "not base64!", payload.ciphertext()), "ad"),
      "Invalid base64 text");
  // A stored key of the wrong length.
  awaitTask(store_->write(PlatformRecoveryKeyVault::entryName(ref),
                          QString::fromLatin1(QByteArray(16, 'k').toBase64())));
  // The write above replaced the good key, so the payload cannot be opened from here on; keep this
  // step last.
  expectError<PosFormatError>(cipher_->open(payload, "ad"), "Invalid recovery ciphertext");
}

TEST_F(RecoveryCipherTest, PayloadJsonForm) {
  const SealedRecoveryPayload payload(QString(64, 'a'), "bm9uY2U=", "Y2lwaGVy");
  const QString json = payload.toJsonText();
  EXPECT_EQ(json, QString(R"({"key_reference":")") + QString(64, 'a') +
                      R"(","nonce":"bm9uY2U=","ciphertext":"Y2lwaGVy"})");
  // Reading the JSON back does not check the nonce's size: this one decodes to 5 bytes, not the 12
  // that seal produces.
  EXPECT_EQ(SealedRecoveryPayload::fromJsonText(json), payload);
  for (const char* bad : {"", "[]", R"({"key_reference":"a","nonce":"b"})",
                          R"({"key_reference":"a","nonce":"b","ciphertext":1})",
                          R"({"key_reference":"a","nonce":"b","ciphertext":"c","x":"d"})"})
    EXPECT_EQ(SealedRecoveryPayload::fromJsonText(bad), std::nullopt) << bad;
}

// A vault that loses what it is given: sealing must stop before encrypting.
class ForgetfulVault : public RecoveryKeyVault {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
  // The write reports success, so the loss can only be noticed by reading the key back.
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

TEST(RecoveryCipher, AKeyThatDoesNotReadBackStopsTheSeal) {
  NativeRecoveryCipher cipher(std::make_shared<ForgetfulVault>());
  try {
    awaitTask(cipher.seal("request", "ad"));
    FAIL();
  } catch (const PosStateError& error) {
    EXPECT_EQ(error.message(), "Recovery key was not durably saved");
  }
}

}  // namespace
}  // namespace pos
