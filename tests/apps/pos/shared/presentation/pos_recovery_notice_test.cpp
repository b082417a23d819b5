// The shared unresolved-command reads and recovery notice over a small command family of the
// test's own: a read overtaken by a newer one is dropped, a change of scope drops the reads of
// the old one, the notice shows only the states its family gives texts for, and a recovery runs
// once and, failing or not, ends its mark and reads the order again.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoroSignal>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>
#include <vector>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_recovery_notice.h"
#include "apps/pos/shared/recovery/pos_unresolved_command_reads.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

struct NoteCommand {
  QString scope;
  QString note;
};

QString noteScope(const NoteCommand& command) { return command.scope; }

// The journal: one command per order and scope, or a failing read; each read takes what stands
// when it starts and, while held, ends only when its own gate opens.
class NoteJournal {
 public:
  QCoro::Task<std::optional<NoteCommand>> findUnresolved(qint64 orderId, QString scopeKey,
                                                         QList<qint64>) {
    ++reads;
    const bool fails = failing;
    const std::optional<NoteCommand> found =
        commands.contains({orderId, scopeKey})
            ? std::optional<NoteCommand>(commands.value({orderId, scopeKey}))
            : std::nullopt;
    if (held) {
      gates.push_back(std::make_unique<QObject>());
      co_await qCoro(gates.back().get(), &QObject::objectNameChanged);
    }
    if (fails) throw std::runtime_error("unreadable");
    co_return found;
  }
  void release(std::size_t read) { gates.at(read)->setObjectName(QStringLiteral("open")); }
  void releaseAll() {
    held = false;
    for (std::size_t read = 0; read < gates.size(); ++read)
      if (gates[read]->objectName().isEmpty()) release(read);
  }

  QHash<std::pair<qint64, QString>, NoteCommand> commands;
  bool held = false;
  bool failing = false;
  int reads = 0;
  std::vector<std::unique_ptr<QObject>> gates;
};

class NoteReads : public PosUnresolvedCommandReads<NoteCommand> {
 public:
  NoteReads(std::shared_ptr<NoteJournal> journal, std::function<std::optional<QString>()> scope)
      : PosUnresolvedCommandReads(findIn(std::move(journal)), &noteScope, std::move(scope),
                                  QStringLiteral("The note reads lack a source")) {}
};

class NoteNotice : public PosRecoveryNotice {
 public:
  NoteNotice(qint64 orderId, std::shared_ptr<NoteReads> reads, bool showsStorage,
             std::function<QCoro::Task<>(NoteCommand)> recover)
      : PosRecoveryNotice(orderId, QStringLiteral("en"), reads, lookOf(orderId, showsStorage),
                          nullptr),
        reads_(std::move(reads)),
        recover_(std::move(recover)) {
    start();
  }

 protected:
  std::function<QCoro::Task<>()> recovery(const QString& scope) override {
    const std::optional<NoteCommand> command = reads_->unresolvedIn(orderId(), scope);
    if (!command) return {};
    return [recover = recover_, command = *command] { return recover(command); };
  }

 private:
  static PosRecoveryNoticeLook lookOf(qint64 orderId, bool showsStorage) {
    PosRecoveryNoticeLook look;
    look.name = QStringLiteral("note-notice-%1").arg(orderId);
    if (showsStorage) {
      look.loading = {"bill_adjustment.storage_loading", QStringLiteral("note-loading")};
      look.unavailable = {"bill_adjustment.storage_unavailable", QStringLiteral("note-unreadable")};
      look.reload = {"bill_adjustment.storage_retry", QStringLiteral("note-reload")};
    }
    look.unresolved = {"bill_adjustment.unconfirmed", QStringLiteral("note-unresolved")};
    look.recover = {"bill_adjustment.retry", QStringLiteral("note-recover-%1").arg(orderId)};
    return look;
  }

  std::shared_ptr<NoteReads> reads_;
  std::function<QCoro::Task<>(NoteCommand)> recover_;
};

// What a recovery awaits: completes, or fails, when the test says.
class Recovery {
 public:
  QCoro::Task<> run(NoteCommand command) {
    notes.append(command.note);
    co_await qCoro(&door, &QObject::objectNameChanged);
    if (fails) throw std::runtime_error("recovery failed");
  }
  void end(bool failing) {
    fails = failing;
    door.setObjectName(door.objectName() + QLatin1Char('x'));
  }

  QStringList notes;
  bool fails = false;
  QObject door;
};

class RecoveryNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = std::make_shared<NoteJournal>();
    reads = std::make_shared<NoteReads>(journal, [this] { return scope; });
    host.resize(420, 240);
    new QVBoxLayout(&host);
    host.show();
  }
  void TearDown() override { journal->releaseAll(); }

  NoteNotice* notice(qint64 orderId, bool showsStorage) {
    auto* made = new NoteNotice(orderId, reads, showsStorage, [this](NoteCommand command) {
      return recovery.run(std::move(command));
    });
    host.layout()->addWidget(made);
    return made;
  }
  // The names of the notice's visible labels and buttons, once the reads have settled.
  QStringList shown(QWidget* notice) {
    for (int i = 0; i < 5; ++i) QTest::qWait(10);
    QStringList names;
    if (!notice->isVisible()) return names;
    for (QWidget* child : notice->findChildren<QWidget*>())
      if (child->isVisible()) names << child->objectName();
    return names;
  }
  QString noteOf(qint64 orderId) {
    const NoteReads::Read read = reads->read(orderId);
    return read.command ? read.command->note : QString();
  }

  std::shared_ptr<NoteJournal> journal;
  std::shared_ptr<NoteReads> reads;
  std::optional<QString> scope = QStringLiteral("scope-a");
  Recovery recovery;
  QWidget host;
};

TEST_F(RecoveryNoticeTest, AReadOvertakenByANewerOneIsDropped) {
  const QString a = QStringLiteral("scope-a");
  journal->commands[{7, a}] = {a, QStringLiteral("first")};
  journal->held = true;
  reads->watch(7);
  EXPECT_EQ(reads->read(7).status, PosUnresolvedReadStatus::loading);
  journal->commands[{7, a}] = {a, QStringLiteral("second")};
  reads->invalidate(7);
  EXPECT_EQ(reads->read(7).status, PosUnresolvedReadStatus::loading);
  EXPECT_EQ(journal->reads, 2);
  // The newer read ends first; the older one, ending after it, changes nothing.
  journal->release(1);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return reads->read(7).status == PosUnresolvedReadStatus::ready; }, 5000));
  journal->release(0);
  journal->held = false;
  QTest::qWait(20);
  EXPECT_EQ(noteOf(7), QStringLiteral("second"));
  EXPECT_EQ(journal->reads, 2);

  // Another scope: the held read goes and the new scope is read afresh; no scope, nothing.
  const QString b = QStringLiteral("scope-b");
  journal->commands[{7, b}] = {b, QStringLiteral("other terminal")};
  scope = b;
  reads->contextChanged();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return noteOf(7) == QStringLiteral("other terminal"); }, 5000));
  EXPECT_EQ(journal->reads, 3);
  scope = QString();
  EXPECT_EQ(reads->read(7).status, PosUnresolvedReadStatus::ready);
  EXPECT_FALSE(reads->read(7).command);
  EXPECT_EQ(journal->reads, 3);

  // Nobody watches any more: the read is not kept.
  scope = b;
  reads->unwatch(7);
  reads->read(7);
  EXPECT_EQ(journal->reads, 4);
}

TEST_F(RecoveryNoticeTest, TheNoticeShowsOnlyWhatItsFamilyGivesTextsFor) {
  journal->held = true;
  journal->failing = true;
  NoteNotice* storage = notice(5, true);
  NoteNotice* plain = notice(6, false);
  EXPECT_EQ(shown(storage), QStringList{"note-loading"});
  EXPECT_TRUE(shown(plain).isEmpty());
  journal->releaseAll();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return shown(storage).contains("note-unreadable"); }, 5000));
  EXPECT_EQ(storage->findChild<QLabel*>("note-unreadable")->text(),
            posT("en", "bill_adjustment.storage_unavailable"));
  EXPECT_TRUE(shown(plain).isEmpty());

  // Readable again: the reload reads the order anew and the command shows in both.
  const QString a = QStringLiteral("scope-a");
  journal->failing = false;
  journal->commands[{5, a}] = {a, QStringLiteral("five")};
  journal->commands[{6, a}] = {a, QStringLiteral("six")};
  storage->findChild<QAbstractButton*>("note-reload")->click();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return shown(storage).contains("note-unresolved"); }, 5000));
  EXPECT_EQ(shown(storage), (QStringList{"note-unresolved", "note-recover-5"}));
  EXPECT_TRUE(shown(plain).isEmpty());
  reads->invalidate(6);
  ASSERT_TRUE(pos::test::waitUntil([&] { return !shown(plain).isEmpty(); }, 5000));
  EXPECT_EQ(shown(plain), (QStringList{"note-unresolved", "note-recover-6"}));
  // A command journalled in another scope than the current one shows nothing.
  journal->commands[{6, a}] = {QStringLiteral("scope-b"), QStringLiteral("six")};
  reads->invalidate(6);
  EXPECT_TRUE(pos::test::waitUntil([&] { return shown(plain).isEmpty(); }, 5000));
}

TEST_F(RecoveryNoticeTest, ARecoveryRunsOnceAndEndsItsMarkEvenWhenItFails) {
  const QString a = QStringLiteral("scope-a");
  journal->commands[{9, a}] = {a, QStringLiteral("nine")};
  NoteNotice* shownNotice = notice(9, false);
  auto button = [&] { return shownNotice->findChild<QAbstractButton*>("note-recover-9"); };
  ASSERT_TRUE(pos::test::waitUntil([&] { return button() && button()->isVisible(); }, 5000));
  button()->click();
  shownNotice->recover();
  EXPECT_EQ(recovery.notes, QStringList{"nine"});
  EXPECT_TRUE(reads->running(9));
  ASSERT_TRUE(pos::test::waitUntil([&] { return button() && !button()->isEnabled(); }, 5000));
  const int readsBefore = journal->reads;
  recovery.end(true);
  ASSERT_TRUE(pos::test::waitUntil([&] { return button() && button()->isEnabled(); }, 5000));
  EXPECT_FALSE(reads->running(9));
  EXPECT_GT(journal->reads, readsBefore);
  // Without a scope there is nothing to recover.
  scope.reset();
  shownNotice->recover();
  EXPECT_EQ(recovery.notes.size(), 1);
}

}  // namespace
}  // namespace pos
