// The four print-job endpoints of the service, sent with the identity of an
// authenticated API client.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

class PosApiClient;

struct POSPrintLeaseFields {
  QString executorInstanceId;
  QString claimToken;
  qint64 claimGeneration = 0;
};

// Each returns the answer record; failures are PosApiException tagged with
// the client's session scope. `idempotencyKey` empty: a fresh key is made.
QCoro::Task<nlohmann::ordered_json> posStartPrintJob(PosApiClient client, qint64 printJobId,
                                                     POSPrintLeaseFields lease,
                                                     QString idempotencyKey);
QCoro::Task<nlohmann::ordered_json> posCompletePrintJob(PosApiClient client, qint64 printJobId,
                                                        POSPrintLeaseFields lease,
                                                        QString idempotencyKey);
QCoro::Task<nlohmann::ordered_json> posFailPrintJob(PosApiClient client, qint64 printJobId,
                                                    QString errorMessage, bool retry,
                                                    bool safeToRetry, POSPrintLeaseFields lease,
                                                    QString idempotencyKey);
QCoro::Task<nlohmann::ordered_json> posDeferPrintJob(PosApiClient client, qint64 printJobId,
                                                     POSPrintLeaseFields lease,
                                                     QString failureStage, QString failureCode,
                                                     QString errorMessage, QString idempotencyKey);

// "next_attempt_at" of a deferral answer in UTC, or none.
std::optional<QDateTime> posNextAttemptAt(const nlohmann::ordered_json& answer);

}  // namespace pos
