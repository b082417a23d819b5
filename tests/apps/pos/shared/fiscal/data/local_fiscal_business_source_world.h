// Stored business operations for the proofs of their source authority: an installed grant of
// S001 without journal rows, and operation rows whose bodies are canonical and name that grant.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_journal_world.h"
#include "tests/support/test_function.h"

namespace pos {

// The shared proof with its options, for these tests; the product never defines this class.
class SqlLocalFiscalBusinessSourceAccess {
 public:
  static QCoro::Task<FiscalVerifiedGrant> verifyOriginalBusinessSource(
      SqlLocalFiscalRepository& repository, LocalFiscalScope scope, POSBusinessOperation operation,
      bool actor, bool catalogOrderCreate, bool legacyOrderCreate) {
    return repository.sourceAuthority().verifyOriginalBusinessSource(
        std::move(scope), std::move(operation), actor, {catalogOrderCreate, legacyOrderCreate},
        nullptr);
  }
};

namespace test {

inline Json businessSourceEveryCapability() {
  Json words = Json::array();
  for (const char* word : kFiscalBusinessCapabilities) words.push_back(word);
  return words;
}

// Which proof a test runs.
enum class BusinessSourceProof { source, operation, catalogCreate, legacyCreate };

// An installed grant of S001 without journal rows, and business operation rows written as the
// journal writes them: canonical bodies that name the grant.
class BusinessSourceWorld {
 public:
  // `prepare` changes the world (its grant's facts, its keys) before the grant is installed.
  explicit BusinessSourceWorld(Json capabilities = businessSourceEveryCapability(),
                               const TestFunction<void(FiscalRepositoryWorld&)>& prepare = {}) {
    world.facts.businessCapabilities = std::move(capabilities);
    if (prepare) prepare(world);
    world.install();
    world.sql(QStringLiteral("DELETE FROM pos_fiscal_authorization_requests"));
  }

  Json offlineAuthorization() const {
    return Json{{"envelope", fiscalCanonicalJsonUtf8(readFiscalJson(world.envelope()))},
                {"nonce", world.facts.nonce},
                {"staff_no", world.facts.staffNo}};
  }
  // A body of the type at the grant's confirmation instant.
  Json body(const std::string& type, const std::string& key = "op:1") const {
    return Json{{"version", 1},
                {"scope", world.scope.toJson()},
                {"operation_key", key},
                {"operation_sequence", 1},
                {"previous_operation_key", nullptr},
                {"operation_type", type},
                {"staff_no", "S001"},
                {"occurred_at_utc", "2025-01-01T00:00:00.000Z"},
                {"authorization_fingerprint", world.facts.authorization.fingerprint},
                {"offline_authorization", offlineAuthorization()},
                {"request_fingerprint", std::string(64, 'e')},
                {"facts", Json::object()}};
  }
  // The row of a body; `payload` replaces its canonical text.
  POSBusinessOperation store(const Json& body, std::optional<QString> payload = std::nullopt,
                             qint64 occurredAtMillis = 1735689600000) {
    const QString key = fiscalText(body.at("operation_key").get<std::string>());
    world.sql(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                             "operation_sequence, operation_type, staff_no, request_fingerprint, "
                             "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {world.scope.scopeKey(), key, body.at("operation_sequence").get<qint64>(),
               fiscalText(body.at("operation_type").get<std::string>()), QStringLiteral("S001"),
               QString(64, u'e'), payload.value_or(fiscalCanonicalJson(body, 16777216)),
               occurredAtMillis});
    auto work = [key](PosSqlConnection& c) {
      return c.selectRows<POSBusinessOperation>(QStringLiteral("WHERE operation_key = ?"), {key});
    };
    POSBusinessOperation row = awaitTask(posOnQueueWorker(*world.database, work)).front();
    world.sql(QStringLiteral("DELETE FROM pos_business_operations"));
    return row;
  }

  QString prove(const POSBusinessOperation& row,
                BusinessSourceProof proof = BusinessSourceProof::source) {
    return prove(world.repository(), row, proof);
  }
  QString prove(SqlLocalFiscalRepository& repository, const POSBusinessOperation& row,
                BusinessSourceProof proof) {
    return repositoryOutcome([&] {
      switch (proof) {
        case BusinessSourceProof::source:
          awaitTask(
              repository.sourceAuthority().verifyOriginalBusinessSourceAuthority(world.scope, row));
          break;
        case BusinessSourceProof::operation:
          awaitTask(repository.sourceAuthority().verifyOriginalBusinessOperationAuthority(
              world.scope, row));
          break;
        case BusinessSourceProof::catalogCreate:
        case BusinessSourceProof::legacyCreate:
          awaitTask(SqlLocalFiscalBusinessSourceAccess::verifyOriginalBusinessSource(
              repository, world.scope, row, false, proof == BusinessSourceProof::catalogCreate,
              proof == BusinessSourceProof::legacyCreate));
          break;
      }
    });
  }

  FiscalRepositoryWorld world;
};

}  // namespace test
}  // namespace pos
