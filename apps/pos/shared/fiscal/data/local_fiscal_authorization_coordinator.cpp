#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"

#include <openssl/rand.h>

#include <QSet>
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

namespace {

constexpr std::size_t kCoordinatorMaxTrustedKeys = 8;
constexpr std::size_t kCoordinatorMaxTrustedKeyBytes = 8192;

// 32 bytes from the system's secure source as 64 lower-case hexadecimal digits.
QString coordinatorRequestNonce() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw PosStateError(QStringLiteral("Secure random source unavailable"));
  static const char kDigits[] = "0123456789abcdef";
  QString nonce;
  nonce.reserve(64);
  for (const unsigned char byte : bytes) {
    nonce.append(QLatin1Char(kDigits[byte >> 4]));
    nonce.append(QLatin1Char(kDigits[byte & 0x0F]));
  }
  return nonce;
}

bool coordinatorKeyEntryValid(const nlohmann::ordered_json& entry, const LocalFiscalScope& scope,
                              QSet<QString>& seen) {
  static const std::array<const char*, 6> kNames = {
      "key_id", "public_key", "server_origin", "environment", "not_before_utc", "not_after_utc"};
  if (!entry.is_object() || entry.size() != kNames.size()) return false;
  for (const char* name : kNames) {
    const auto it = entry.find(name);
    if (it == entry.end() || !it->is_string()) return false;
  }
  const auto text = [&entry](const char* name) {
    return QString::fromStdString(entry.at(name).get_ref<const std::string&>());
  };
  if (text("server_origin") != scope.serverOrigin() || text("environment") != scope.environment())
    return false;
  const QString keyId = text("key_id");
  if (seen.contains(keyId)) return false;
  seen.insert(keyId);
  return true;
}

}  // namespace

LocalFiscalAuthorizationExchange::LocalFiscalAuthorizationExchange(
    std::shared_ptr<FiscalClock> clock, std::shared_ptr<SqlLocalFiscalRepository> repository,
    std::function<QString()> staffReader)
    : clock_(std::move(clock)),
      repository_(std::move(repository)),
      staffReader_(std::move(staffReader)) {
  if (!clock_ || !repository_ || !staffReader_)
    throw PosArgumentError(QStringLiteral("Fiscal authorization exchange incomplete"));
}

QCoro::Task<FiscalAuthorizationRequest> LocalFiscalAuthorizationExchange::begin(
    LocalFiscalScope scope, std::optional<QString> businessProtocol,
    std::optional<FiscalCashierPricingNegotiation> cashierPricing,
    std::optional<FiscalCatalogContext> catalog,
    std::optional<FiscalOfflineProtocolSupport> offlineProtocols) {
  repository_->consumerImplementation().requireScope(scope);
  if (catalog) catalog->validate();
  const QString staffNo = staffReader_();
  validateFiscalReference(staffNo);
  const FiscalClockReading reading = co_await clock_->read();
  FiscalGrantExpectation expectation(std::move(scope), staffNo, coordinatorRequestNonce(),
                                     reading.bootCount, reading.elapsedMillis);
  co_return FiscalAuthorizationRequest::restore(std::move(expectation), std::move(businessProtocol),
                                                std::move(cashierPricing), std::move(catalog),
                                                std::move(offlineProtocols));
}

QCoro::Task<void> LocalFiscalAuthorizationExchange::accept(FiscalAuthorizationRequest request,
                                                           QString envelope,
                                                           PosTransaction* transaction) {
  const FiscalClockReading reading = co_await clock_->read();
  const FiscalGrantExpectation& expectation = request.expectation();
  if (staffReader_() != expectation.staffNo() || reading.bootCount != expectation.bootCount() ||
      reading.elapsedMillis < expectation.elapsedMillis()) {
    throw PosStateError(
        QStringLiteral("Original fiscal authorization exchange no longer belongs to this session"));
  }
  co_await repository_->registerGrant(std::move(envelope), expectation, transaction);
}

nlohmann::ordered_json FiscalAuthorizationCoordinator::decodeTrustedKeys(
    const nlohmann::ordered_json& reply, const LocalFiscalScope& scope) {
  if (!reply.is_object() || reply.size() != 1 || !reply.contains("keys") ||
      !reply.at("keys").is_array()) {
    throw PosFormatError(QStringLiteral("Independent fiscal public policies unavailable"));
  }
  const nlohmann::ordered_json& keys = reply.at("keys");
  if (keys.empty() || keys.size() > kCoordinatorMaxTrustedKeys ||
      reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size() >
          kCoordinatorMaxTrustedKeyBytes) {
    throw PosFormatError(QStringLiteral("Independent fiscal public policies out of bounds"));
  }
  QSet<QString> seen;
  for (const auto& entry : keys)
    if (!coordinatorKeyEntryValid(entry, scope, seen))
      throw PosFormatError(QStringLiteral("Independent fiscal key scope invalid"));
  return keys;
}

}  // namespace pos
