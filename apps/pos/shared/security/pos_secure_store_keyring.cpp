/*
 * Reads and writes the store's key in the desktop keyring through QtKeychain jobs, turned into
 * coroutines with a time limit. Each call starts a job that deletes itself, so its result is
 * copied into a shared outcome when it finishes, and the coroutine reads that instead of the job.
 * On Windows no keyring is offered.
 */
#include "apps/pos/shared/security/pos_secure_store_keyring.h"

#include <QCoroSignal>
#include <functional>
#include <memory>

#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"

#ifndef Q_OS_WIN
#include <qt6keychain/keychain.h>
#endif

namespace pos {

#ifndef Q_OS_WIN
namespace {

// Stored keys are found under this name. After a change a sealed store would seem to have no key,
// and loadKey() would refuse to go on.
const QString kKeyringEntry = QStringLiteral("secure-store-key");

struct KeychainOutcome {
  // Starts as an error, so an outcome that was never filled cannot pass for success.
  QKeychain::Error error = QKeychain::OtherError;
  QByteArray data;
};

// A job that deletes itself may be gone by the time the waiting coroutine runs again: its answer
// is taken while it is given, into a value the coroutine shares.
std::shared_ptr<KeychainOutcome> keepOutcome(QKeychain::Job* job,
                                             std::function<QByteArray(QKeychain::Job*)> data) {
  auto outcome = std::make_shared<KeychainOutcome>();
  // The handler shares ownership of the outcome, so a job that finishes after the coroutine gave
  // up still writes to live memory.
  QObject::connect(job, &QKeychain::Job::finished, job,
                   [outcome, data = std::move(data)](QKeychain::Job* done) {
                     outcome->error = done->error();
                     if (data) outcome->data = data(done);
                   });
  return outcome;
}

class PosDesktopKeyring : public PosSecureStoreKeyring {
 public:
  PosDesktopKeyring(QString service, std::chrono::milliseconds timeout)
      : service_(std::move(service)), timeout_(timeout) {}

  QCoro::Task<PosKeyringRead> readKey() override {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a plain-text copy
    job->setKey(kKeyringEntry);
    const auto outcome = keepOutcome(job, [](QKeychain::Job* done) {
      return static_cast<QKeychain::ReadPasswordJob*>(done)->binaryData();
    });
    job->start();
    auto finishing = posSignalOrTimeout(job, &QKeychain::Job::finished, timeout_);
    const auto finished = co_await finishing;
    // No answer in time gives the default result, as do errors other than a missing entry. Keeping
    // these apart from absent stops loadKey() from writing a new key over one it merely could not
    // read.
    if (!finished) co_return PosKeyringRead{};
    if (outcome->error == QKeychain::EntryNotFound)
      co_return PosKeyringRead{PosKeyringRead::Kind::absent, {}};
    if (outcome->error != QKeychain::NoError) co_return PosKeyringRead{};
    // Text that is not proper base64 is not reported here; loadKey() checks the decoded length.
    PosKeyringRead answer{PosKeyringRead::Kind::key, QByteArray::fromBase64(outcome->data)};
    posWipe(outcome->data);
    co_return answer;
  }

  QCoro::Task<bool> writeKey(QByteArray key) override {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(kKeyringEntry);
    QByteArray encoded = key.toBase64();
    job->setBinaryData(encoded);
    // Buffers still shared with the job or the caller are only let go by these wipes, so both keep
    // their data.
    posWipe(encoded);
    posWipe(key);
    const auto outcome = keepOutcome(job, {});
    job->start();
    auto finishing = posSignalOrTimeout(job, &QKeychain::Job::finished, timeout_);
    const auto finished = co_await finishing;
    // A timeout counts as failure even though the job may still complete later.
    co_return finished && outcome->error == QKeychain::NoError;
  }

 private:
  QString service_;
  std::chrono::milliseconds timeout_;
};

}  // namespace
#endif

std::shared_ptr<PosSecureStoreKeyring> posDesktopKeyring(QString service,
                                                         std::chrono::milliseconds timeout) {
#ifdef Q_OS_WIN
  Q_UNUSED(service);
  Q_UNUSED(timeout);
  return nullptr;
#else
  return std::make_shared<PosDesktopKeyring>(std::move(service), timeout);
#endif
}

}  // namespace pos
