/*
 * Exercises a preference store kept as one JSON file under a temporary home. The tests await the
 * store's coroutine calls and often inspect or rewrite the file directly, so both the values and
 * the state on disk are checked. A second store over the same path plays a restart or another
 * writer, and a QLockFile on that path plus ".lock" plays a writer at work. A file written by hand
 * has to be closed before the next store call, or its bytes may still be buffered.
 */
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/temporary_home_test.h"

namespace pos {
namespace {

class PreferencesTest : public test::TemporaryHomeTest {
 protected:
  QString dataDir() const { return home_.path() + "/data/quorvane_pos"; }
};

// Runs the coroutine to its end and returns its value. An exception thrown inside comes out of
// this call, which the EXPECT_THROW checks rely on.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return test::awaitTask(std::move(task));
}

TEST_F(PreferencesTest, ValuesKeepTheirTypesAcrossARestart) {
  {
    auto store = SharedPreferencesPOSStore::open();
    EXPECT_EQ(store->filePath(), dataDir() + "/pos_preferences.json");
    await(store->setString("quorvane.pos.language", QString::fromUtf8("zh-Hant ✓")));
    await(store->setString("empty", ""));
    await(store->setBool("pos.receipt.show_logo", false));
    // 2^53 + 1, the first whole number a double cannot hold: passed through one, it would come
    // back as 9007199254740992.
    await(store->setInt("quorvane.pos.session.terminal_id", 9007199254740993LL));
    await(store->setInt("negative", INT64_MIN));
    await(store->setDouble("pos.printer.scale", 0.1));
    // JSON has no number for NaN, so the store needs another form for it.
    await(store->setDouble("nan", std::nan("")));
    await(store->setStringList("list", {"a", "", QString::fromUtf8("ß")}));
  }
  // A new object over the same file, as after a restart.
  auto store = SharedPreferencesPOSStore::open();
  EXPECT_EQ(await(store->getString("quorvane.pos.language")), QString::fromUtf8("zh-Hant ✓"));
  EXPECT_EQ(await(store->getString("empty")), QString(""));
  EXPECT_EQ(await(store->getBool("pos.receipt.show_logo")), false);
  EXPECT_EQ(await(store->getInt("quorvane.pos.session.terminal_id")), 9007199254740993LL);
  EXPECT_EQ(await(store->getInt("negative")), INT64_MIN);
  EXPECT_EQ(await(store->getDouble("pos.printer.scale")), 0.1);
  // NaN is unequal to itself, so EXPECT_EQ could not be used here.
  EXPECT_TRUE(std::isnan(*await(store->getDouble("nan"))));
  EXPECT_EQ(await(store->getStringList("list")), QStringList({"a", "", QString::fromUtf8("ß")}));

  // Another type's getter sees nothing; an absent key is nothing.
  EXPECT_EQ(await(store->getString("pos.receipt.show_logo")), std::nullopt);
  EXPECT_EQ(await(store->getInt("pos.printer.scale")), std::nullopt);
  // A stored int is not widened to a double either: the getter has to match the stored type.
  EXPECT_EQ(await(store->getDouble("quorvane.pos.session.terminal_id")), std::nullopt);
  EXPECT_EQ(await(store->getBool("missing")), std::nullopt);
}

TEST_F(PreferencesTest, OverwriteAndRemove) {
  auto store = SharedPreferencesPOSStore::open();
  await(store->setString("k", "one"));
  // A key holds one value together with its type, so the int replaces the string instead of
  // sitting beside it.
  await(store->setInt("k", 2));
  EXPECT_EQ(await(store->getString("k")), std::nullopt);
  EXPECT_EQ(await(store->getInt("k")), 2);
  await(store->remove("k"));
  // Removing a key that was never set is no error.
  await(store->remove("never-set"));
  EXPECT_EQ(await(store->getInt("k")), std::nullopt);
}

TEST_F(PreferencesTest, TwoObjectsSeeEachOthersWrites) {
  auto first = SharedPreferencesPOSStore::open();
  // Both stores are open before either writes, so contents read at opening would not do: the
  // second write has to keep "a" while adding "b".
  auto second = SharedPreferencesPOSStore::open();
  await(first->setString("a", "1"));
  await(second->setString("b", "2"));
  EXPECT_EQ(await(first->getString("b")), QString("2"));
  EXPECT_EQ(await(second->getString("a")), QString("1"));
}

TEST_F(PreferencesTest, FileIsOwnerOnlyAndLeavesNoTemporaryFiles) {
  auto store = SharedPreferencesPOSStore::open();
  await(store->setString("k", "v"));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(store->filePath()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Hidden files are listed too, so a dot-named temporary or a lock file left after the write
  // would fail the comparison.
  const QStringList files = QDir(dataDir()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(files, QStringList({"pos_preferences.json"}));
}

TEST_F(PreferencesTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  auto store = SharedPreferencesPOSStore::open();
  QFile file(store->filePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{not json");
  file.close();

  // The read itself sets the damaged file aside and then finds nothing; the write that follows
  // makes no second copy.
  EXPECT_EQ(await(store->getString("k")), std::nullopt);
  await(store->setString("k", "v"));
  EXPECT_EQ(await(store->getString("k")), QString("v"));
  const QStringList aside =
      QDir(dataDir()).entryList({"pos_preferences.json.damaged-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QDir(dataDir()).filePath(aside.first()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("{not json"));
}

TEST_F(PreferencesTest, AFileOfANewerVersionIsRefusedAndLeftByteForByte) {
  auto store = SharedPreferencesPOSStore::open();
  // Well-formed JSON whose version is 2, so it is refused for its version and not treated as
  // damaged.
  const QByteArray newer = R"({"version":2,"entries":{"k":{"type":"string","value":"v2"}}})";
  QFile file(store->filePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(newer);
  file.close();
  // Passes only if the call throws PosStateError with this message; an exception of another type
  // escapes and fails the test.
  const auto refused = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "a newer file was used";
    } catch (const PosStateError& error) {
      EXPECT_EQ(error.message(), "Preferences were saved by a newer version of the terminal");
    }
  };
  refused([&] { await(store->getString("k")); });
  refused([&] { await(store->setString("k", "v1")); });
  refused([&] { await(store->remove("k")); });
  // Reads, writes and removals all had their turn, and the bytes must be unchanged, with no copy
  // set aside.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), newer);
  EXPECT_EQ(QDir(dataDir()).entryList(QDir::Files | QDir::Hidden),
            QStringList({"pos_preferences.json"}));
}

TEST_F(PreferencesTest, ADamagedFileIsSetAsideOnlyUnderTheStoresLock) {
  auto store = SharedPreferencesPOSStore::open();
  QFile file(store->filePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{not json");
  file.close();
  {
    // Another writer holds the store: a reader must not move the file under it.
    QLockFile other(store->filePath() + ".lock");
    // Zero means no waiting. The lock is released when the block ends, which lets the read after
    // it succeed.
    ASSERT_TRUE(other.tryLock(0));
    // Setting the file aside needs the lock, so the read throws instead of reporting an empty
    // store.
    EXPECT_THROW(await(store->getString("k")), PosStateError);
    EXPECT_TRUE(QDir(dataDir()).entryList({"pos_preferences.json.damaged-*"}).isEmpty());
    EXPECT_TRUE(file.exists());
  }
  EXPECT_EQ(await(store->getString("k")), std::nullopt);
  EXPECT_EQ(QDir(dataDir()).entryList({"pos_preferences.json.damaged-*"}).size(), 1);
}

TEST_F(PreferencesTest, MalformedEntryReadsAsAbsentAndSurvivesOtherWrites) {
  auto store = SharedPreferencesPOSStore::open();
  QFile file(store->filePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file is valid and of version 1; the entry says int but holds a quoted string. Only that
  // key reads as absent, and the file does not count as damaged.
  file.write(R"({"version":1,"entries":{"odd":{"type":"int","value":"7"}}})");
  file.close();
  EXPECT_EQ(await(store->getInt("odd")), std::nullopt);
  await(store->setInt("other", 1));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Saving another key has to carry the odd entry over as it was, though the store cannot read it.
  EXPECT_TRUE(file.readAll().contains(R"("odd":{"type":"int","value":"7"})"));
}

TEST_F(PreferencesTest, TextThatIsNotUnicodeIsRefusedAndNothingIsWritten) {
  auto store = SharedPreferencesPOSStore::open();
  // Half of a surrogate pair, which has no valid UTF-8 form.
  const QString lone = QString("a") + QChar(0xDC00);
  EXPECT_THROW(await(store->setString("k", lone)), PosArgumentError);
  EXPECT_THROW(await(store->setString(lone, "v")), PosArgumentError);
  EXPECT_THROW(await(store->setStringList("k", {"ok", lone})), PosArgumentError);
  // Opening creates no file, and the text is checked before anything is written, for keys and list
  // items as well as values.
  EXPECT_FALSE(QFile::exists(store->filePath()));
}

// A write that changes nothing leaves the file as it is: not replaced, not flushed.
TEST_F(PreferencesTest, AWriteOfTheStoredValueLeavesTheFileAlone) {
  auto store = SharedPreferencesPOSStore::open();
  await(store->setString("k", "v"));
  await(store->setBool("b", true));
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(store->filePath()).constData(), &before), 0);
  await(store->setString("k", "v"));
  await(store->setBool("b", true));
  await(store->remove("never-set"));
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(store->filePath()).constData(), &after), 0);
  // Replacing the file would change the inode and rewriting it in place would change the time, so
  // both are compared.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Another type under the same key is a change.
  await(store->setInt("b", 1));
  EXPECT_EQ(await(store->getInt("b")), 1);
  EXPECT_EQ(await(store->getBool("b")), std::nullopt);
}

// A write of what the file holds needs no lock once this store has seen that version under
// its lock or written it; a version only read without the lock, which another writer may still
// be putting in place, is checked again under the lock.
TEST_F(PreferencesTest, AWriteOfTheStoredValueTakesTheLockOnlyForAVersionNotSeenUnderIt) {
  auto store = SharedPreferencesPOSStore::open();
  await(store->setString("k", "v"));
  {
    QLockFile other(store->filePath() + ".lock");
    ASSERT_TRUE(other.tryLock(0));
    // Works while another holds the lock, because this store wrote the version now on disk.
    await(store->setString("k", "v"));
    await(store->remove("never-set"));
  }
  SharedPreferencesPOSStore writer(store->filePath());
  await(writer.setString("k", "theirs"));
  // The store now knows the new version, but from a read without the lock, so the equal write
  // below still has to take it and throws.
  EXPECT_EQ(await(store->getString("k")), QString("theirs"));
  {
    QLockFile other(store->filePath() + ".lock");
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_THROW(await(store->setString("k", "theirs")), PosStateError);
  }
  // With the lock free, this write confirms the version under it, and the same write then passes
  // below while the lock is held elsewhere.
  await(store->setString("k", "theirs"));
  {
    QLockFile other(store->filePath() + ".lock");
    ASSERT_TRUE(other.tryLock(0));
    await(store->setString("k", "theirs"));
  }
  EXPECT_EQ(await(writer.getString("k")), QString("theirs"));
}

// What another writer did to the file is seen by the next read, whether it replaced the file,
// rewrote it in place or removed it.
TEST_F(PreferencesTest, ReadsSeeTheFileAsAnotherWriterLeftIt) {
  auto store = SharedPreferencesPOSStore::open();
  await(store->setString("k", "mine"));
  EXPECT_EQ(await(store->getString("k")), QString("mine"));
  {
    QFile file(store->filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Truncates and rewrites the same file, so the inode stays the same and a check of that alone
    // would miss the change.
    file.write(R"({"version":1,"entries":{"k":{"type":"string","value":"theirs, in place"}}})");
  }
  EXPECT_EQ(await(store->getString("k")), QString("theirs, in place"));
  SharedPreferencesPOSStore other(store->filePath());
  await(other.setString("k", "replaced"));
  EXPECT_EQ(await(store->getString("k")), QString("replaced"));
  ASSERT_TRUE(QFile::remove(store->filePath()));
  // A missing file reads as an empty store, not as an error or as the last known values.
  EXPECT_EQ(await(store->getString("k")), std::nullopt);
  // A write after the removal starts from the empty file, not from what was read before.
  await(store->setString("n", "1"));
  // Asked through the other store, so the answer comes from the file and not from what the writing
  // store remembers.
  EXPECT_EQ(await(other.getString("k")), std::nullopt);
  EXPECT_EQ(await(other.getString("n")), QString("1"));
}

TEST_F(PreferencesTest, ProviderHandsOutOneStore) {
  auto first = posPreferencesStoreProvider();
  EXPECT_EQ(first, posPreferencesStoreProvider());
}

}  // namespace
}  // namespace pos
