// The cloud fiscal create tests' terminal files: the local database and the secure store of a
// home folder, a vault that tells which recovery keys were written, and the control row as
// SQLite holds it.
#pragma once

#include <QCoroTimer>
#include <QDir>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/features/fiscal/data/pos_cloud_fiscal_create_journal.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

inline const QString kCloudFiscalDocumentsPath = QStringLiteral("/v2/pos/fiscal-documents");
inline const QString kCloudFiscalSourceOwned =
    QStringLiteral("PosStateError: An original fiscal command already owns this source");

// What a call came to: "ok", the service failure's status, or the failure's kind and text.
inline QString cloudFiscalOutcome(const pos::test::TestFunction<void()>& call) {
  try {
    call();
    return QStringLiteral("ok");
  } catch (const PosApiException& e) {
    return QStringLiteral("api %1").arg(e.statusCode());
  } catch (const PosAuthenticationError&) {
    return QStringLiteral("PosAuthenticationError");
  } catch (const PosError& e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  } catch (const std::exception& e) {
    return QStringLiteral("failure: ") + QString::fromUtf8(e.what());
  }
}

// The platform vault, keeping every reference written to it; `barrier` holds each write until
// that many writes have begun, so that overlapping seals are both under way; `beforeRead` steps
// in when a seal is next opened.
class RecordingRecoveryVault : public RecoveryKeyVault {
 public:
  explicit RecordingRecoveryVault(std::shared_ptr<PosSecureStore> store)
      : inner_(std::make_shared<PlatformRecoveryKeyVault>(std::move(store))) {}
  QCoro::Task<std::optional<QString>> read(QString keyReference) override {
    if (beforeRead) std::exchange(beforeRead, {})();
    return inner_->read(keyReference);
  }
  QCoro::Task<> write(QString keyReference, QString base64Key) override {
    written.append(keyReference);
    while (written.size() < barrier) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    auto writing = inner_->write(keyReference, base64Key);
    co_await writing;
  }
  QCoro::Task<> remove(QString keyReference) override { return inner_->remove(keyReference); }
  bool holds(const QString& keyReference) {
    return awaitTask(inner_->read(keyReference)).has_value();
  }

  QStringList written;
  int barrier = 0;
  pos::test::TestFunction<void()> beforeRead;  // runs once, at the next read

 private:
  std::shared_ptr<PlatformRecoveryKeyVault> inner_;
};

// One terminal's files in `home`; opening it again over the same folder is a restart.
struct CloudFiscalCreateFiles {
  explicit CloudFiscalCreateFiles(const QDir& home)
      : database(std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(home.filePath("pos_local_queue.sqlite")))),
        store(secureStoreIn(home)),
        vault(std::make_shared<RecordingRecoveryVault>(store)),
        cipher(std::make_shared<NativeRecoveryCipher>(vault)) {}

  static std::shared_ptr<PosFileSecureStore> secureStoreIn(const QDir& home) {
    home.mkpath(QStringLiteral("keys"));
    PosFileSecureStore::Options options;
    options.storePath = home.filePath("secure_store.bin");
    options.keyPath = home.filePath("keys/secure_store.key");
    return std::make_shared<PosFileSecureStore>(options);
  }

  // The columns of every control row, in id order: queue_type, status, dedupe_key, entity_type,
  // entity_id, event_id, payload_json, priority, attempts, last_error, available_at, created_at,
  // updated_at.
  std::vector<PosResultRow> controlRows() {
    return awaitTask(database->run([](PosSqlConnection& c) {
      return c.select(QStringLiteral(
          "SELECT queue_type, status, dedupe_key, entity_type, entity_id, event_id, payload_json, "
          "priority, attempts, last_error, available_at, created_at, updated_at FROM "
          "pos_local_queue_items WHERE queue_type = 'pos_cloud_fiscal_create_control_v1' ORDER "
          "BY id"));
    }));
  }
  QString payloadOf(const QString& dedupeKey) {
    const auto value = awaitTask(database->run([dedupeKey](PosSqlConnection& c) {
      return c.scalar(
          QStringLiteral("SELECT payload_json FROM pos_local_queue_items WHERE dedupe_key = ?"),
          {dedupeKey});
    }));
    return value ? std::get<QString>(*value) : QString();
  }
  void sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    awaitTask(
        database->run([statement, args](PosSqlConnection& c) { c.execute(statement, args); }));
  }

  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<PosFileSecureStore> store;
  std::shared_ptr<RecordingRecoveryVault> vault;
  std::shared_ptr<NativeRecoveryCipher> cipher;
};

// The double's signed-in cashier at `origin`, or another staff member of the same terminal.
inline POSCloudFiscalCreateScope cloudFiscalCreateScope(
    const QString& origin,
    const QString& staffNo = QString::fromLatin1(PosServiceDouble::kStaffNo)) {
  return POSCloudFiscalCreateScope(origin, PosServiceDouble::kRestaurantId,
                                   PosServiceDouble::kTerminalId, staffNo);
}

// The scope key as the row must carry it: the SHA-256 of the scope's canonical text, written
// out here by hand.
inline QString expectedCloudFiscalScopeKey(const QString& origin, const QString& staffNo) {
  const QString text =
      QStringLiteral(
          R"({"restaurant_id":%1,"server_origin":"%2","staff_no":"%3","terminal_id":%4})")
          .arg(PosServiceDouble::kRestaurantId)
          .arg(origin, staffNo)
          .arg(PosServiceDouble::kTerminalId);
  return fiscalSha256Hex(text.toStdString());
}

// A receipt target of an order as the service would prepare it, made here without the service.
inline POSCloudFiscalCreateTarget unpreparedOrderTarget(qint64 orderId) {
  return POSCloudFiscalCreateTarget::fromJson(
      nlohmann::ordered_json{{"source_type", "order"},
                             {"source_id", orderId},
                             {"currency", "EUR"},
                             {"total_minor", 1210},
                             {"tax_minor", 110},
                             {"country_code", "ES"},
                             {"environment", "test"},
                             {"target_sha256", std::string(64, 'c')}});
}

inline QString rowText(const PosResultRow& row, int column) {
  return std::get<QString>(row.at(column));
}
inline qint64 rowInteger(const PosResultRow& row, int column) {
  return std::get<qint64>(row.at(column));
}

}  // namespace pos::test
