// Source requests for a cloud original over a real database file: the journal with a currency
// switch the test holds, requests of the worked body, replies shaped as the service gives them,
// and coordinators whose client reaches a service double over TLS.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/cloud_invoice_replacement_source_coordinator.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_source_journal.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/domain/cloud_replacement_fixtures.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

using CloudSourceState = LocalCloudInvoiceReplacementSourceState;
using CloudSourceRequest = CloudInvoiceReplacementSourceRequest;
using CloudSourceCoordinator = CloudInvoiceReplacementSourceCoordinator;

// A document the double issued once a test adds it (cloudSourceOriginal).
inline const QString kCloudSourceDocument = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D01");

// Where a service answers and the authority its certificate is signed by.
struct CloudSourceEndpoint {
  QString baseUrl;
  QSslCertificate authority = QSslCertificate();
};

// The worked installation at `origin`, its business named by ULIDs as a registration names it.
inline LocalFiscalScope cloudSourceScope(const QString& origin, const char* environment = "test") {
  return LocalFiscalScope(
      origin, QStringLiteral("01JAQZ0000000000000000MER1"),
      QStringLiteral("01JAQZ0000000000000000RST1"), QStringLiteral("01JAQZ0000000000000000TRM1"),
      QString::fromStdString(kOriginalGeneration), QString::fromStdString(kOriginalInstallation),
      QStringLiteral("B12345678"), QString::fromLatin1(environment));
}

// The double knows the scope's installation and issued kCloudSourceDocument.
inline void cloudSourceOriginal(PosServiceDouble& service, const LocalFiscalScope& scope) {
  EXPECT_TRUE(service.registerFiscalInstallation(
      QByteArray::fromStdString(posCompactJson(scope.toJson()))));
  Json original = replacementRequestFixture();
  original.erase("version");
  original.erase("recipient");
  original["original_document"]["fiscal_document_no"] = kCloudSourceDocument.toStdString();
  EXPECT_TRUE(service.addCloudInvoiceOriginal(kCloudSourceDocument,
                                              QByteArray::fromStdString(posCompactJson(original))));
}

// A reply of the worked claim (kCloudDocumentNo, kCloudClaimNo) in `state`; `signedSource` adds
// the signed part of the fixture's qualified answer.
inline Json cloudSourceReply(const char* state, bool signedSource = false) {
  Json reply = signedSource ? cloudQualifiedAnswer()
                            : Json{{"original_document_no", kCloudDocumentNo},
                                   {"request_fingerprint", kCloudRequestFingerprint},
                                   {"state", state},
                                   {"replayed", false},
                                   {"claim_no", kCloudClaimNo},
                                   {"expires_at", "2025-03-02T10:00:00.000Z"}};
  reply["state"] = state;
  if (QByteArray(state) == "not_recorded") {
    reply.erase("claim_no");
    reply.erase("expires_at");
  }
  return reply;
}

// The reply state (or "none"), the steps marked and the manager of a supervised abandon:
// "preparing +prepare +qualify abandoned:M001".
inline QString cloudSourceStateText(const CloudSourceState& state) {
  QString text = state.receipt() ? state.receipt()->state() : QStringLiteral("none");
  if (state.receipt() && state.receipt()->hasSignedSource()) text += QStringLiteral(" signed");
  if (state.prepareAttempted()) text += QStringLiteral(" +prepare");
  if (state.qualifyAttempted()) text += QStringLiteral(" +qualify");
  if (state.abandonAttempted()) text += QStringLiteral(" +abandon");
  if (state.supervisedAbandon()) {
    text += QStringLiteral(" abandoned:") + state.supervisedAbandon()->managerStaffNo;
  }
  return text;
}

// What a failure says: "<type>: <message>", "api <status>" or the exception's own text.
inline QString cloudSourceFailure() {
  try {
    throw;
  } catch (const PosApiException& e) {
    return QStringLiteral("api %1").arg(e.statusCode());
  } catch (const PosError& e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

// The state text of a run, or its failure.
template <class T>
QString cloudSourceOutcome(QCoro::Task<T> task) {
  try {
    if constexpr (std::is_same_v<T, CloudSourceState>) {
      return cloudSourceStateText(awaitTask(std::move(task)));
    } else if constexpr (std::is_same_v<T, std::optional<CloudSourceState>>) {
      const std::optional<CloudSourceState> state = awaitTask(std::move(task));
      return state ? cloudSourceStateText(*state) : QStringLiteral("absent");
    } else {
      awaitTask(std::move(task));
      return QStringLiteral("ok");
    }
  } catch (...) {
    return cloudSourceFailure();
  }
}

inline QString cloudSourceRefusal(const char* text) {
  return QStringLiteral("PosStateError: ") + QString::fromLatin1(text);
}

class CloudSourceWorld {
 public:
  explicit CloudSourceWorld(LocalFiscalScope scope,
                            CloudSourceEndpoint endpoint = CloudSourceEndpoint())
      : scope(std::move(scope)), endpoint(std::move(endpoint)) {
    EXPECT_TRUE(folder.isValid());
    open(folder.filePath(QStringLiteral("pos_local_queue.sqlite")));
  }
  ~CloudSourceWorld() {
    if (database) database->close();
  }

  // The database over `path`, as after a restart.
  void open(const QString& path) {
    if (database) database->close();
    database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(path));
    file = path;
    journal_.emplace(database, [this] { return current; });
  }

  // Lives as long as the world, so that a task it started may outlive the call that made it.
  LocalCloudInvoiceReplacementSourceJournal& journal() { return *journal_; }

  // The worked body (kCloudStaffNo is the double's signed-in employee) for `document`.
  CloudSourceRequest request(const QString& key, const QString& document = kCloudSourceDocument,
                             const QString& staffNo = QString::fromStdString(kCloudStaffNo)) const {
    return CloudSourceRequest::fromBody(cloudSourceBody(), document, scope, key, staffNo);
  }

  PosApiClient client() const { return pairedTlsClient(endpoint.baseUrl, endpoint.authority); }

  CloudInvoiceReplacementSourceParts parts() {
    return CloudInvoiceReplacementSourceParts{.client = client(),
                                              .isCurrent = [this] { return current; },
                                              .journal = journal(),
                                              .scope = scope,
                                              .staffNo = QString::fromStdString(kCloudStaffNo),
                                              .terminalId = PosServiceDouble::kTerminalId,
                                              .ensureCurrent = {},
                                              .ensureNewSourceAuthority = {}};
  }
  std::unique_ptr<CloudSourceCoordinator> coordinator() {
    return std::make_unique<CloudSourceCoordinator>(parts());
  }

  void sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    auto work = [&](PosSqlConnection& c) { c.execute(statement, args); };
    awaitTask(posOnQueueWorker(*database, work));
  }
  QString text(const QString& statement, std::vector<PosSqlValue> args = {}) {
    auto work = [&](PosSqlConnection& c) {
      const std::optional<PosSqlValue> value = c.scalar(statement, args);
      if (!value) return QStringLiteral("no row");
      if (const auto* t = std::get_if<QString>(&*value)) return *t;
      if (const auto* n = std::get_if<qint64>(&*value)) return QString::number(*n);
      return QStringLiteral("null");
    };
    return awaitTask(posOnQueueWorker(*database, work));
  }
  // The stored payload of the request under `key`, or "no row".
  QString payload(const QString& key) {
    return text(QStringLiteral("SELECT payload_json FROM pos_local_queue_items WHERE "
                               "dedupe_key = ?"),
                {LocalCloudInvoiceReplacementSourceJournal::dedupeKey(scope, key)});
  }

  LocalFiscalScope scope;
  CloudSourceEndpoint endpoint;
  QTemporaryDir folder;
  QString file;
  std::shared_ptr<POSLocalDatabase> database;
  bool current = true;

 private:
  std::optional<LocalCloudInvoiceReplacementSourceJournal> journal_;
};

}  // namespace pos::test
