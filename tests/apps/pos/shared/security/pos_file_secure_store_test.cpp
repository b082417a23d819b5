/*
 * Exercises a file-backed secret store from the outside: the tests write entries, then judge the
 * result by reading through a second store object, by looking at the raw files, or by asking where
 * the key lies. Two files matter throughout, the sealed store and the key that opens it, and the
 * key may sit in a keyring instead of its file. Store calls return tasks, which awaitTask runs to
 * their result or exception. The later tests follow the key: made once, shared by waiting calls
 * and processes, moved into a keyring, and not made anew over an existing store.
 */
#include "apps/pos/shared/security/pos_file_secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qt6keychain/keychain.h>
#include <QElapsedTimer>
#include <QProcess>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/security/secure_home.h"
#include "tests/apps/pos/shared/security/test_keyring.h"

namespace pos {
namespace {

using test::awaitTask;

class SecureStoreTest : public test::SecureHomeTest {};

// Gives the permission bits alone, without the file type. A failed stat gives 0, so a missing file
// fails a comparison with 0600 instead of passing unnoticed.
unsigned modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST_F(SecureStoreTest, WriteReadDeleteSurviveARestart) {
  // The non-ASCII characters make a lossy text conversion on the way to or from the file show up
  // as a changed token.
  const QString token = QString::fromUtf8("terminal-token-ü-✓-0123456789");
  {
    auto store = openStore();
    EXPECT_EQ(awaitTask(store->read("quorvane.pos.session.secure.terminal_token")), std::nullopt);
    awaitTask(store->write("quorvane.pos.session.secure.terminal_token", token));
    awaitTask(store->write("quorvane.pos.session.secure.password", "pw"));
    // An empty value is a real entry: after the restart it must read back as "" and be contained,
    // unlike a removed key, which reads as nullopt.
    awaitTask(store->write("empty", ""));
    awaitTask(store->remove("quorvane.pos.session.secure.password"));
    // Removing a key that was not written must end without an exception.
    awaitTask(store->remove("never-written"));
  }
  auto store = openStore();
  EXPECT_EQ(awaitTask(store->read("quorvane.pos.session.secure.terminal_token")), token);
  EXPECT_EQ(awaitTask(store->read("quorvane.pos.session.secure.password")), std::nullopt);
  EXPECT_EQ(awaitTask(store->read("empty")), QString(""));
  EXPECT_TRUE(awaitTask(store->containsKey("empty")));
  EXPECT_FALSE(awaitTask(store->containsKey("quorvane.pos.session.secure.password")));
}

// Writing what the store already holds leaves its file as it is: the same bytes, not resealed.
TEST_F(SecureStoreTest, WritingTheSameValuesAgainLeavesTheFileAsItIs) {
  auto store = openStore();
  awaitTask(store->write("quorvane.pos.session.secure.terminal_token", "token-1"));
  awaitTask(store->writeAll({{"a", "1"}, {"b", ""}}));
  QFile file(store->options().storePath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The raw bytes are kept, since comparing values alone could not tell an untouched file from one
  // sealed again with the same content.
  const QByteArray sealed = file.readAll();
  file.close();
  awaitTask(store->write("quorvane.pos.session.secure.terminal_token", "token-1"));
  awaitTask(store->writeAll({{"a", "1"}, {"b", ""}}));
  awaitTask(store->remove("never-written"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), sealed);
  file.close();
  // One changed value among unchanged ones is written, and read back.
  awaitTask(store->writeAll({{"a", "1"}, {"b", "2"}}));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_NE(file.readAll(), sealed);
  // A fresh store for each read makes the values come from the file, not from anything the writing
  // store holds in memory.
  EXPECT_EQ(awaitTask(openStore()->read("b")), "2");
  EXPECT_EQ(awaitTask(openStore()->read("a")), "1");
}

TEST_F(SecureStoreTest, FilesAreOwnerOnlyAndNoSecretIsInTheClear) {
  auto store = openStore();
  const QString secret = QStringLiteral("s3cr3t-staff-session-token-XYZZY");
  awaitTask(store->write("quorvane.pos.session.secure.staff_session_token", secret));
  EXPECT_EQ(modeOf(store->options().storePath), 0600u);
  EXPECT_EQ(modeOf(store->options().keyPath), 0600u);
  // The two paths must lie in different directories, so a copy of the store's directory alone does
  // not bring the key with it.
  EXPECT_NE(QFileInfo(store->options().storePath).path(),
            QFileInfo(store->options().keyPath).path());
  // The secret is looked for as plain UTF-8 and as base64, so a store that merely encoded it would
  // fail. The entry's name must not be readable either.
  EXPECT_FALSE(anyFileContains(secret.toUtf8()));
  EXPECT_FALSE(anyFileContains(secret.toUtf8().toBase64()));
  EXPECT_FALSE(anyFileContains("staff_session_token"));
}

TEST_F(SecureStoreTest, AFlippedByteIsRefusedAndTheFileIsLeftAlone) {
  auto store = openStore();
  awaitTask(store->write("k", "v"));
  QFile file(store->options().storePath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray original = file.readAll();
  file.close();
  // Damages the first byte, byte 7, the middle and the last one in turn, so that neither the start
  // nor the end of the file escapes the check.
  for (qsizetype at : {qsizetype(0), qsizetype(7), original.size() / 2, original.size() - 1}) {
    QByteArray tampered = original;
    // XOR with 1 flips the lowest bit, so the byte is sure to differ from the original, whatever
    // it was.
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    // WriteOnly truncates, and each round starts from the original bytes, so exactly one byte is
    // wrong at a time.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(tampered);
    file.close();
    auto reopened = openStore();
    EXPECT_THROW(awaitTask(reopened->read("k")), PosFormatError) << at;
    // A write must be refused as well: sealing new content over a file that could not be opened
    // would destroy what may still be recoverable. The byte comparison below confirms nothing was
    // written.
    EXPECT_THROW(awaitTask(reopened->write("k", "other")), PosFormatError) << at;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), tampered) << at;
    file.close();
  }
}

TEST_F(SecureStoreTest, AStoreWhoseKeyIsGoneIsNeverReplaced) {
  auto store = openStore();
  awaitTask(store->write("k", "v"));
  ASSERT_TRUE(QFile::remove(store->options().keyPath));
  auto reopened = openStore();
  try {
    awaitTask(reopened->write("k", "new"));
    // Without this line a write that succeeded would skip the catch block and pass that part of
    // the test.
    FAIL() << "a new key was made over an existing store";
  } catch (const PosStateError& error) {
    EXPECT_EQ(error.message(), "Secure store key unavailable");
  }
  EXPECT_TRUE(QFile::exists(store->options().storePath));
  // The failed write must not leave a new key file, which would not open the existing store.
  EXPECT_FALSE(QFile::exists(store->options().keyPath));
}

TEST_F(SecureStoreTest, CallsWaitingForTheKeyShareOneKey) {
  auto store = openStore();
  // Both start before either has the key.
  auto first = store->write("a", "1");
  // This second call begins while the first task has not been awaited. If each call made its own
  // key, the entry sealed with the losing key could not be read after reopening.
  auto second = store->write("b", "2");
  awaitTask(std::move(first));
  awaitTask(std::move(second));
  auto reopened = openStore();
  EXPECT_EQ(awaitTask(reopened->read("a")), QString("1"));
  EXPECT_EQ(awaitTask(reopened->read("b")), QString("2"));
}

TEST_F(SecureStoreTest, InvalidKeysAndValuesAreRefused) {
  auto store = openStore();
  EXPECT_THROW(awaitTask(store->write("", "v")), PosArgumentError);
  // A lone surrogate has no valid UTF-8 form, so it could not be stored and read back unchanged.
  EXPECT_THROW(awaitTask(store->write("k", QString(QChar(0xD800)))), PosArgumentError);
  // Both refusals must come before anything reaches the disk.
  EXPECT_FALSE(QFile::exists(store->options().storePath));
}

TEST_F(SecureStoreTest, AKeyringThatDoesNotAnswerFallsBackToTheKeyFileQuickly) {
  auto options = PosFileSecureStore::defaultOptions();
  // The process id keeps test runs going on at the same time from sharing one keyring entry.
  const QString service =
      QStringLiteral("quorvane_pos_test_") + QString::number(qint64(::getpid()));
  options.keyring = posDesktopKeyring(service, std::chrono::milliseconds(1500));
  auto store = std::make_shared<PosFileSecureStore>(options);
  QElapsedTimer timer;
  timer.start();
  awaitTask(store->write("k", "v"));
  // The limit is far above the keyring's 1.5 second timeout, to allow for slow machines, yet still
  // catches a call that hangs.
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_EQ(awaitTask(store->read("k")), QString("v"));
  // On a desktop with a keyring the key lives there; here, in the owner-only key file.
  if (QFile::exists(options.keyPath)) {
    EXPECT_EQ(modeOf(options.keyPath), 0600u);
    EXPECT_EQ(store->keyLocation(), PosSecureStoreKeyLocation::file);
  } else {
    EXPECT_EQ(store->keyLocation(), PosSecureStoreKeyLocation::keyring);
    // A desktop keyring took the key: leave no test entry behind in it.
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(QStringLiteral("secure-store-key"));
    job->start();
  }
}

TEST_F(SecureStoreTest, TheKeyLiesWhereItCanAndSaysWhere) {
  const auto keyring = std::make_shared<test::FileKeyring>(home_.filePath("keyring"));
  // One row for each way the key can be placed. In the last row answering has no effect, because
  // no keyring is passed to the store.
  struct Case {
    const char* name;
    bool withKeyring;
    bool answering;
    PosSecureStoreKeyLocation location;
  } cases[] = {
      {"keyring answers", true, true, PosSecureStoreKeyLocation::keyring},
      {"keyring silent", true, false, PosSecureStoreKeyLocation::file},
      {"no keyring", false, false, PosSecureStoreKeyLocation::file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = PosFileSecureStore::defaultOptions();
    // All three files go before each case. A store left without its key would be refused, and a
    // leftover key would decide the location in place of the case.
    QFile::remove(options.storePath);
    QFile::remove(options.keyPath);
    QFile::remove(home_.filePath("keyring"));
    keyring->answering = c.answering;
    options.keyring = c.withKeyring ? keyring : nullptr;
    PosFileSecureStore store(options);
    // Creating the store does not settle the location; it is known only once an operation has
    // needed the key.
    EXPECT_EQ(store.keyLocation(), PosSecureStoreKeyLocation::unknown);
    awaitTask(store.write("k", "v"));
    EXPECT_EQ(store.keyLocation(), c.location);
    // The key must lie in exactly one place: with an answering keyring there is no key file and
    // the keyring holds kAesKeyBytes bytes, otherwise the file exists and the keyring holds none.
    EXPECT_EQ(QFile::exists(options.keyPath), c.location == PosSecureStoreKeyLocation::file);
    EXPECT_EQ(keyring->storedKey().size(),
              c.location == PosSecureStoreKeyLocation::keyring ? kAesKeyBytes : 0);
  }
}

TEST_F(SecureStoreTest, TheKeyMovesFromItsFileIntoAKeyringThatStartsAnswering) {
  auto keyring = std::make_shared<test::FileKeyring>(home_.filePath("keyring"));
  keyring->answering = false;
  auto options = PosFileSecureStore::defaultOptions();
  options.keyring = keyring;
  {
    PosFileSecureStore store(options);
    awaitTask(store.write("quorvane.pos.session.secure.terminal_token", "t-1"));
    EXPECT_EQ(store.keyLocation(), PosSecureStoreKeyLocation::file);
  }
  QFile keyFile(options.keyPath);
  ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
  // The file holds the key as base64 text. It is decoded here to be compared with the raw bytes
  // the keyring returns.
  const QByteArray fileKey = QByteArray::fromBase64(keyFile.readAll().trimmed());
  keyFile.close();

  keyring->answering = true;
  {
    PosFileSecureStore store(options);
    // A mere read is enough to move the key; no write to the store is needed.
    EXPECT_EQ(awaitTask(store.read("quorvane.pos.session.secure.terminal_token")), "t-1");
    EXPECT_EQ(store.keyLocation(), PosSecureStoreKeyLocation::keyring);
  }
  // The same key must arrive in the keyring. A new one could not open the entry sealed before the
  // move.
  EXPECT_EQ(keyring->storedKey(), fileKey);
  EXPECT_FALSE(QFile::exists(options.keyPath));
  EXPECT_EQ(keyring->writes, 1);

  // From now on the keyring alone opens the store.
  PosFileSecureStore again(options);
  awaitTask(again.write("k", "v"));
  EXPECT_EQ(again.keyLocation(), PosSecureStoreKeyLocation::keyring);
  // Still 1: a key already in the keyring is not saved there again.
  EXPECT_EQ(keyring->writes, 1);
  // Now the key file is gone and the keyring is silent, so the store must report the missing key
  // instead of falling back to a new one.
  keyring->answering = false;
  PosFileSecureStore silent(options);
  try {
    awaitTask(silent.read("k"));
    FAIL() << "the store opened without its key";
  } catch (const PosStateError& error) {
    EXPECT_EQ(error.message(), "Secure store key unavailable");
  }
}

// Two terminals started at once on a fresh machine: both must end up with the one key, or
// the second writer's store becomes unreadable to the first.
TEST_F(SecureStoreTest, TwoFirstStartsAtOnceAdoptOneKey) {
  const auto options = PosFileSecureStore::defaultOptions();
  const QString keyringPath = home_.filePath("keyring");
  const QString go = home_.filePath("go");
  std::vector<std::unique_ptr<QProcess>> children;
  for (const char* name : {"first", "second"}) {
    auto child = std::make_unique<QProcess>();
    child->setProgram(QStringLiteral(SECURE_STORE_RACE_HELPER));
    // Both processes get the same store, key, keyring and go paths; only the last argument, the
    // name, differs.
    child->setArguments(
        {options.storePath, options.keyPath, keyringPath, go, QString::fromLatin1(name)});
    child->start();
    ASSERT_TRUE(child->waitForStarted());
    children.push_back(std::move(child));
  }
  // The go file is created only after both processes have started. The temporary QFile closes it
  // at once, leaving it empty.
  QFile(go).open(QIODevice::WriteOnly);
  for (auto& child : children) {
    ASSERT_TRUE(child->waitForFinished(30000));
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
  }
  auto reopened = options;
  // The parent reads with its own keyring object over the same file, so it sees just what the
  // processes left on disk.
  reopened.keyring = std::make_shared<test::FileKeyring>(keyringPath);
  PosFileSecureStore store(reopened);
  EXPECT_EQ(awaitTask(store.read("first")), "written by first");
  EXPECT_EQ(awaitTask(store.read("second")), "written by second");
  EXPECT_EQ(store.keyLocation(), PosSecureStoreKeyLocation::keyring);
  EXPECT_FALSE(QFile::exists(options.keyPath));
}

}  // namespace
}  // namespace pos
