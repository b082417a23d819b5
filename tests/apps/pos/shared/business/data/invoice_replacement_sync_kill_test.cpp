// A replacement's send killed with SIGKILL: this test program runs itself as the child terminal
// that resumes a captured F3 (or, for a cloud F3, syncs it from nothing) over the parent's file
// against the parent's service double, and kills it while the double holds the upload, or once
// the double ingested the F3 and dropped the answer. The parent starts again over the file: the
// lookup tells what the service holds, a confirmed resume sends again under the same three keys,
// and the service made one batch, one operation and one ingest; the row is ingested once.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTemporaryDir>

#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "tests/apps/pos/shared/business/data/cloud_invoice_replacement_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sync_world.h"
#include "tests/support/crash_child_service.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const char kSyncKillFile[] = "QUORVANE_REPLACEMENT_SYNC_KILL_FILE";
const char kSyncKillBase[] = "QUORVANE_REPLACEMENT_SYNC_KILL_BASE";
const char kSyncKillAuthority[] = "QUORVANE_REPLACEMENT_SYNC_KILL_AUTHORITY";
const char kSyncKillCall[] = "QUORVANE_REPLACEMENT_SYNC_KILL_CALL";  // local, cloud or cloud-sync
const char kSyncKillFingerprint[] = "QUORVANE_REPLACEMENT_SYNC_KILL_FINGERPRINT";

const QString kSyncKillBatches = QStringLiteral("/v2/pos/offline-sync-batches");

// What the child's call ended with: "ok", or the failure's text.
QString syncKillChildOutcome(const TestFunction<void()>& call) {
  try {
    call();
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  }
  return QStringLiteral("ok");
}

// The child: the coordinator a restarted terminal builds over the file, sending until killed.
TEST(InvoiceReplacementSyncKillChild, DISABLED_SendsUntilKilled) {
  const QString file = qEnvironmentVariable(kSyncKillFile);
  const QString base = qEnvironmentVariable(kSyncKillBase);
  const QString call = qEnvironmentVariable(kSyncKillCall);
  const QString fingerprint = qEnvironmentVariable(kSyncKillFingerprint);
  const QList<QSslCertificate> authority =
      QSslCertificate::fromData(qgetenv(kSyncKillAuthority), QSsl::Pem);
  ASSERT_EQ(authority.size(), 1);
  const LocalFiscalScope scope = replacementSyncScope(base);
  QString outcome;
  if (call == u"local") {
    BusinessJournalFixture f(replacementSaleGrant, scope);
    f.world().adopt(file);
    f.world().core->clock().advance(60000);  // past the floor the parent's acts left
    OriginalInvoiceReplacementSyncCoordinator c(replacementSyncParts(
        base, authority.front(), f.scope(), f.business(), [] { return true; }));
    outcome = syncKillChildOutcome([&] { awaitTask(c.resume(kF3SyncCommand, fingerprint)); });
  } else {
    CloudReplacementWorld w(scope);
    w.world().adopt(file);
    w.rebuild();
    w.world().core->clock().advance(60000);
    CloudInvoiceReplacementSyncCoordinator c(replacementSyncParts(
        base, authority.front(), w.scope(), w.business(), [] { return true; }));
    const QString key = QString::fromLatin1(kCloudTestCommandKey);
    outcome = syncKillChildOutcome([&] {
      if (call == u"cloud-sync") {
        awaitTask(c.sync(key));
      } else {
        awaitTask(c.resume(key, fingerprint));
      }
    });
  }
  // The answer was lost: wait here to be killed.
  blockAtCrashPoint("ended", outcome);
}

// One kind's side of the parent: its world over a file, its capture and what to ask of it.
struct SyncKillTerminal {
  virtual ~SyncKillTerminal() = default;
  virtual QString file() = 0;
  // After the child: the same file read again by a restarted terminal.
  virtual void restart() = 0;
  virtual QString batchKey() = 0;
  virtual QString fingerprint() = 0;
  // The status the lookup reports, as its name.
  virtual QString lookup(PosServiceDouble& service) = 0;
  virtual QString resume(PosServiceDouble& service) = 0;
  virtual QString expectedReceipt() = 0;
  virtual POSBusinessOperation act() = 0;
  virtual QString contents() = 0;
};

template <class Status>
QString syncKillStatus(Status status) {
  switch (status) {
    case Status::notCaptured:
      return QStringLiteral("notCaptured");
    case Status::notRecorded:
      return QStringLiteral("notRecorded");
    case Status::uploaded:
      return QStringLiteral("uploaded");
    case Status::accepted:
      return QStringLiteral("accepted");
  }
  return QStringLiteral("unknown");
}

class LocalSyncKillTerminal final : public SyncKillTerminal {
 public:
  explicit LocalSyncKillTerminal(PosServiceDouble& service)
      : w_(f3SyncWorldFor(service.baseUrl())), command_(f3CaptureFor(*w_, service)) {}
  QString file() override {
    return w_->f.world().text(
        QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  }
  void restart() override {
    w_->f.world().adopt(file());
    w_->f.world().core->clock().advance(120000);
  }
  QString batchKey() override { return command_.batchKey(); }
  QString fingerprint() override { return replacementCaptureFingerprint(command_); }
  QString lookup(PosServiceDouble& service) override {
    const auto c = coordinator(service);
    return syncKillStatus(awaitTask(c->lookup(kF3SyncCommand)).status());
  }
  QString resume(PosServiceDouble& service) override {
    const auto c = coordinator(service);
    return awaitTask(c->resume(kF3SyncCommand, fingerprint())).canonicalJson();
  }
  QString expectedReceipt() override {
    return OfflineOriginalFiscalReplacementReceipt::fromResponse(w_->answerFor(command_))
        .canonicalJson();
  }
  POSBusinessOperation act() override { return w_->act(); }
  QString contents() override { return w_->f.contents(); }

 private:
  std::unique_ptr<OriginalInvoiceReplacementSyncCoordinator> coordinator(
      PosServiceDouble& service) {
    return std::make_unique<OriginalInvoiceReplacementSyncCoordinator>(
        replacementSyncParts(service.baseUrl(), service.caCertificate(), w_->f.scope(),
                             w_->f.business(), [] { return true; }));
  }
  std::unique_ptr<F3SyncWorld> w_;
  OriginalInvoiceReplacementSyncCommand command_;
};

class CloudSyncKillTerminal final : public SyncKillTerminal {
 public:
  // With `captured` the request is captured here; otherwise it is worked out here and left for
  // the child's sync to capture.
  CloudSyncKillTerminal(PosServiceDouble& service, bool captured)
      : w_(std::make_unique<CloudReplacementWorld>(replacementSyncScope(service.baseUrl()))) {
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(w_->scope().toJson().dump()), 0, QStringLiteral("active")));
    w_->issued();
    command_ = w_->capture(QStringLiteral("1.0.0"), PosServiceDouble::kRestaurantId,
                           PosServiceDouble::kTerminalId);
    service.setReplacementReceipt(QStringLiteral("cloud"), QString::fromLatin1(kCloudTestF3Key),
                                  QByteArray::fromStdString(w_->answerFor(*command_).dump()));
    if (!captured) {
      w_->world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = "
                                     "NULL WHERE operation_key = ?"),
                      {QString::fromLatin1(kCloudTestCommandKey)});
    }
  }
  QString file() override {
    return w_->text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  }
  void restart() override {
    w_->world().adopt(file());
    w_->rebuild();
    w_->world().core->clock().advance(120000);
    // The child captured the very request worked out here.
    LocalBusinessRepository b = w_->business();
    const auto stored =
        awaitTask(b.cloudInvoiceReplacementSynchronization().readCloudInvoiceReplacementSync(
            w_->scope(), QString::fromLatin1(kCloudTestCommandKey)));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->captureJson(), command_->captureJson());
  }
  QString batchKey() override { return command_->batchKey(); }
  QString fingerprint() override { return replacementCaptureFingerprint(*command_); }
  QString lookup(PosServiceDouble& service) override {
    const auto c = coordinator(service);
    return syncKillStatus(awaitTask(c->lookup(QString::fromLatin1(kCloudTestCommandKey))).status());
  }
  QString resume(PosServiceDouble& service) override {
    const auto c = coordinator(service);
    return awaitTask(c->resume(QString::fromLatin1(kCloudTestCommandKey), fingerprint()))
        .canonicalJson();
  }
  QString expectedReceipt() override { return w_->receiptFor(*command_).canonicalJson(); }
  POSBusinessOperation act() override {
    return w_->journal.row(QString::fromLatin1(kCloudTestCommandKey));
  }
  QString contents() override { return w_->journal.contents(); }

 private:
  std::unique_ptr<CloudInvoiceReplacementSyncCoordinator> coordinator(PosServiceDouble& service) {
    return std::make_unique<CloudInvoiceReplacementSyncCoordinator>(
        replacementSyncParts(service.baseUrl(), service.caCertificate(), w_->scope(),
                             w_->business(), [] { return true; }));
  }
  std::unique_ptr<CloudReplacementWorld> w_;
  std::optional<CloudInvoiceReplacementSyncCommand> command_;
};

// The requests of the batch's own paths that end in `tail`.
QList<PosDoubleRequest> syncKillRequests(const PosServiceDouble& service, const QString& tail) {
  QList<PosDoubleRequest> found;
  for (const PosDoubleRequest& request : service.requests()) {
    if (request.path.startsWith(kSyncKillBatches + u'/') && request.path.endsWith(tail)) {
      found.append(request);
    }
  }
  return found;
}

TEST(InvoiceReplacementSyncKill, AKilledSendIsLookedUpAndResumedUnderItsThreeKeys) {
  struct Case {
    const char* name;
    const char* call;  // what the child runs
    bool ingested;     // killed after the ingest's lost answer, else while the upload is held
  };
  const Case cases[] = {
      {"local, the upload held", "local", false},
      {"local, the ingest's answer lost", "local", true},
      {"cloud, the upload held", "cloud", false},
      {"cloud, the ingest's answer lost", "cloud", true},
      {"cloud sync, the upload held", "cloud-sync", false},
      {"cloud sync, the ingest's answer lost", "cloud-sync", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    const bool local = QByteArray(c.call) == "local";
    std::unique_ptr<SyncKillTerminal> terminal;
    if (local) {
      terminal = std::make_unique<LocalSyncKillTerminal>(service);
    } else {
      terminal = std::make_unique<CloudSyncKillTerminal>(service, QByteArray(c.call) == "cloud");
    }
    const QString ingestTail = local ? QStringLiteral("/ingest-invoice-replacement")
                                     : QStringLiteral("/ingest-cloud-invoice-replacement");
    if (c.ingested) {
      PosDoubleFault lost = PosDoubleFault::dropAfterActing();
      service.scriptFaultMatching(
          "POST", kSyncKillBatches + QStringLiteral("/[0-9]+/operations/[^/]+") + ingestTail, lost);
    } else {
      service.scriptFaultMatching("POST", kSyncKillBatches + QStringLiteral("/[0-9]+/operations"),
                                  PosDoubleFault::hold());
    }

    CrashChild child;
    ASSERT_TRUE(child.startSelf(
        QStringLiteral("InvoiceReplacementSyncKillChild.DISABLED_SendsUntilKilled"), folder.path(),
        {{QString::fromLatin1(kSyncKillFile), terminal->file()},
         {QString::fromLatin1(kSyncKillBase), service.baseUrl()},
         {QString::fromLatin1(kSyncKillAuthority),
          QString::fromLatin1(service.caCertificate().toPem())},
         {QString::fromLatin1(kSyncKillCall), QString::fromLatin1(c.call)},
         {QString::fromLatin1(kSyncKillFingerprint), terminal->fingerprint()}}));
    if (c.ingested) {
      ASSERT_TRUE(child.waitForOutput("ended")) << child.diagnostics();
      ASSERT_EQ(syncKillRequests(service, ingestTail).size(), 1) << child.diagnostics();
      child.kill();
    } else {
      ASSERT_NO_FATAL_FAILURE(killWhileTheServiceHolds(child, service));
      EXPECT_TRUE(syncKillRequests(service, ingestTail).isEmpty());
    }

    // A restarted terminal: the lookup tells what the service holds.
    ASSERT_NO_FATAL_FAILURE(terminal->restart());
    EXPECT_FALSE(terminal->act().finalReceiptJson.has_value());
    EXPECT_EQ(terminal->lookup(service),
              c.ingested ? QStringLiteral("accepted") : QStringLiteral("uploaded"));
    EXPECT_EQ(terminal->resume(service), terminal->expectedReceipt());

    // Every attempt carried the capture's three keys; the service acted on each step once.
    const QList<PosDoubleRequest> batches = service.requestsTo(kSyncKillBatches);
    const QList<PosDoubleRequest> uploads =
        syncKillRequests(service, QStringLiteral("/operations"));
    const QList<PosDoubleRequest> ingests = syncKillRequests(service, ingestTail);
    ASSERT_EQ(batches.size(), c.ingested ? 1 : 2);
    ASSERT_EQ(uploads.size(), c.ingested ? 1 : 2);
    ASSERT_EQ(ingests.size(), 1);
    for (const PosDoubleRequest& request : batches) {
      EXPECT_EQ(QString::fromUtf8(request.header("Idempotency-Key")), terminal->batchKey());
    }
    for (const PosDoubleRequest& request : uploads) {
      EXPECT_EQ(QString::fromUtf8(request.header("Idempotency-Key")),
                terminal->batchKey() + QStringLiteral(":ops"));
      EXPECT_EQ(request.path, uploads.front().path);
    }
    const QString commandKey = local ? kF3SyncCommand : QString::fromLatin1(kCloudTestCommandKey);
    EXPECT_EQ(QString::fromUtf8(ingests.front().header("Idempotency-Key")), commandKey);
    EXPECT_EQ(service.actedCount(kSyncKillBatches), 1);
    EXPECT_EQ(service.actedCount(uploads.front().path), 1);
    EXPECT_EQ(service.actedCount(ingests.front().path), 1);

    // The row is ingested once: recorded with that receipt, and nothing changes again.
    const POSBusinessOperation row = terminal->act();
    EXPECT_EQ(row.status, QStringLiteral("ingested"));
    EXPECT_EQ(row.finalReceiptJson, terminal->expectedReceipt());
    const QString before = terminal->contents();
    EXPECT_EQ(terminal->resume(service), terminal->expectedReceipt());
    EXPECT_EQ(terminal->contents(), before);
    EXPECT_EQ(syncKillRequests(service, ingestTail).size(), 1);
  }
}

}  // namespace
}  // namespace pos::test
