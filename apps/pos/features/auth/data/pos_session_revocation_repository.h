// Seals revocations into the journal, sends the journal's rows until the service confirms each,
// schedules failed sends, re-signs rows of an older credential of this terminal on request, and
// lists the rows for review without changing them.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/data/pos_shared_run.h"
#include "apps/pos/features/auth/domain/pos_session_revocation.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

class POSRevocationJournal;
class RecoveryCipher;
class SealedRecoveryPayload;

// Completes once the service has confirmed the revocation; any failure means it has not.
using POSSessionRevoker = std::function<QCoro::Task<>(POSSessionRevocation revocation)>;

// The terminal's current identity offered to re-sign rows of an older credential.
struct POSTerminalReauthorization {
  QString baseUrl;
  qint64 terminalId = 0;
  QString terminalToken;
  std::function<bool()> isCurrent;
};

class POSSessionRevocationRepository
    : public std::enable_shared_from_this<POSSessionRevocationRepository> {
 public:
  // An empty revoker sends through revokeOriginalPOSSession; an empty clock is the system's.
  POSSessionRevocationRepository(std::shared_ptr<POSRevocationJournal> journal,
                                 std::shared_ptr<RecoveryCipher> cipher,
                                 POSSessionRevoker revoker = {},
                                 std::function<QDateTime()> clock = {});

  // Makes sure a row for the revocation's key exists and opens.
  QCoro::Task<> prepare(POSSessionRevocation revocation);
  // Whether a row with the key exists; an unconfirmed one must also open.
  QCoro::Task<bool> hasPrepared(QString commandKey);
  QCoro::Task<POSRevocationSummary> summary();
  // One send run; joins the run in flight.
  QCoro::Task<POSRevocationSummary> retry(std::function<bool()> isCurrent, bool manual,
                                          QString protectedStaffSessionToken);
  // A send run, after the one in flight, that re-signs eligible rows with the given credential.
  QCoro::Task<POSRevocationSummary> retryWithCurrentTerminal(QString baseUrl,
                                                             std::function<bool()> isCurrent,
                                                             QString protectedStaffSessionToken,
                                                             qint64 terminalId,
                                                             QString terminalToken);
  // One diagnostic per unconfirmed row, in journal order; changes nothing.
  QCoro::Task<QList<POSLogoutRecordDiagnostic>> inspect(QString baseUrl,
                                                        QString protectedStaffSessionToken,
                                                        qint64 terminalId, QString terminalToken);

  // Delay before the next automatic send after `attempts` earlier failures.
  static qint64 backoffSeconds(qint64 attempts);

 private:
  QCoro::Task<POSSessionRevocation> open(POSRevocationRecord record);
  QCoro::Task<> checkPrepared(POSRevocationRecord record);
  QCoro::Task<POSRevocationSummary> runOnce(bool manual, std::function<bool()> isCurrent,
                                            QString protectedStaffSessionToken,
                                            std::optional<POSTerminalReauthorization> auth);

  std::shared_ptr<POSRevocationJournal> journal_;
  std::shared_ptr<RecoveryCipher> cipher_;
  POSSessionRevoker revoker_;
  std::function<QDateTime()> clock_;
  std::optional<PosSharedRun<POSRevocationSummary>> inFlight_;
};

// The row's sealed text as a payload; PosFormatError unless it is the three-text object.
SealedRecoveryPayload posRevocationBox(const QString& sealedRequest);

// Sends the revocation under its own recorded identity, with its key as "Idempotency-Key".
QCoro::Task<> revokeOriginalPOSSession(POSSessionRevocation revocation,
                                       PosApiClientOptions options = {});

// Records a revocation when no session controller is live to do it: through a second,
// short-lived connection to the database file, closed again in any case.
struct POSDetachedRecorderOptions {
  std::function<QString()> databasePath;   // the application's database file by default
  std::shared_ptr<RecoveryCipher> cipher;  // openRecoveryCipher() by default
};
QCoro::Task<> persistDetachedPOSSession(POSSessionRevocation revocation,
                                        POSDetachedRecorderOptions options = {});
using POSDetachedSessionRecorder = std::function<QCoro::Task<>(POSSessionRevocation revocation)>;

}  // namespace pos
