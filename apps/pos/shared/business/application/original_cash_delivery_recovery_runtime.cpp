#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

using RecoveryJson = nlohmann::ordered_json;
using RecoveryRow = CashDeliveryRecoveryAuthority::Row;
using RecoveryFlight = std::shared_ptr<PosSharedOutcome<bool>>;

struct OriginalCashDeliveryRecoveryRuntime::State {
  OriginalCashDeliveryRecoveryParts parts;
  QString sessionScope;
  RecoveryFlight authorizing;
};

namespace {

using RecoveryState = OriginalCashDeliveryRecoveryRuntime::State;
using SharedRecovery = std::shared_ptr<RecoveryState>;

[[noreturn]] void recoveryFails(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Refusals the service gives only for a request it will not grant; any other failure leaves the
// request's outcome unknown.
constexpr std::array<const char*, 7> kKnownDenials{"UNAUTHORIZED",
                                                   "PERMISSION_DENIED",
                                                   "FORBIDDEN",
                                                   "NOT_FOUND",
                                                   "POS_TERMINAL_UNAVAILABLE",
                                                   "FISCAL_SETUP_INCOMPLETE",
                                                   "FISCAL_MANUAL_REVIEW_REQUIRED"};

void recoveryCurrent(const RecoveryState& s) {
  const OriginalCashDeliveryRecoveryParts& p = s.parts;
  if (!p.isCurrent || !p.isCurrent() || !p.core || !p.core->available()) {
    recoveryFails("Current supervisor or recovery permission changed");
  }
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(p.client.baseUrl());
  if (p.client.requestSessionScope() != s.sessionScope || !address ||
      address->origin != p.pairing.origin() ||
      p.client.terminalId() != QString::number(p.pairing.terminalId()) ||
      p.client.staffSessionToken().isEmpty() || p.client.terminalToken().isEmpty()) {
    recoveryFails("Current authenticated recovery server unavailable");
  }
}

QCoro::Task<LocalFiscalScope> recoveryScope(SharedRecovery s, PosTransaction* transaction) {
  recoveryCurrent(*s);
  auto reading = s->parts.identity->binding(s->parts.pairing, transaction);
  const std::optional<RegisteredFiscalScope> binding = co_await reading;
  recoveryCurrent(*s);
  if (!binding || binding->status() != QLatin1String("active")) {
    recoveryFails("Current original recovery installation changed");
  }
  LocalFiscalScope scope = binding->scope();
  scope.validate();
  co_return scope;
}

QCoro::Task<void> recoveryUnchanged(SharedRecovery s, QString scopeKey, const char* text,
                                    PosTransaction* transaction) {
  auto reading = recoveryScope(s, transaction);
  const LocalFiscalScope again = co_await reading;
  if (again.scopeKey() != scopeKey) recoveryFails(text);
}

CashDeliveryRecoveryAuthority recoveryAuthority(const RecoveryState& s,
                                                const LocalFiscalScope& scope) {
  const OriginalCashDeliveryRecoveryParts& p = s.parts;
  return CashDeliveryRecoveryAuthority(p.database, scope, p.staffNo, p.core, p.clock, p.isCurrent,
                                       p.implementation);
}

// A refusal of the active request recorded as its denial, when it answered this very session.
QCoro::Task<void> recoveryKnownDenial(SharedRecovery s, LocalFiscalScope scope,
                                      std::optional<RecoveryRow> row, PosApiException error) {
  recoveryCurrent(*s);
  if (!row || error.sessionScope() != s->parts.client.requestSessionScope()) co_return;
  bool known = false;
  for (const char* code : kKnownDenials) known = known || error.code() == QLatin1String(code);
  if (!known) co_return;
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(*s, scope);
  auto denying = authority.deny(*row, error.code());
  co_await denying;
}

// The answer of `call`; its API error passes the known-denial step and is raised again.
QCoro::Task<RecoveryJson> recoveryAsk(SharedRecovery s, LocalFiscalScope scope,
                                      std::optional<RecoveryRow> row, PosApiTask call) {
  std::optional<PosApiException> failure;
  try {
    RecoveryJson answer = co_await call;
    co_return answer;
  } catch (const PosApiException& error) {
    failure = error;
  }
  auto denying = recoveryKnownDenial(s, scope, row, *failure);
  co_await denying;
  throw *failure;
}

QCoro::Task<RecoveryRow> recoveryPrepareIn(SharedRecovery s, LocalFiscalScope scope,
                                           RecoveryJson keys, PosTransaction& transaction) {
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(*s, scope);
  auto preparing = authority.prepare(std::move(keys), &transaction);
  RecoveryRow row = co_await preparing;
  auto checking = recoveryUnchanged(
      s, scope.scopeKey(), "Recovery scope changed during request preparation", &transaction);
  co_await checking;
  co_return row;
}

QCoro::Task<bool> recoveryAcceptIn(SharedRecovery s, LocalFiscalScope scope, RecoveryRow row,
                                   QString envelope, QString authorizationNo, RecoveryJson keys,
                                   PosTransaction& transaction) {
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(*s, scope);
  auto accepting = authority.accept(std::move(row), std::move(envelope), std::move(authorizationNo),
                                    std::move(keys), &transaction);
  co_await accepting;
  auto checking = recoveryUnchanged(s, scope.scopeKey(),
                                    "Recovery scope changed during reply acceptance", &transaction);
  co_await checking;
  co_return true;
}

// The three entries of a signed reply: its number and envelope; `replayed` is only checked.
std::pair<QString, QString> recoveryReply(const RecoveryJson& reply) {
  const auto fails = [] {
    throw PosFormatError(QStringLiteral("Invalid original signed recovery reply"));
  };
  if (!reply.is_object() || reply.size() != 3 || !reply.contains("authorization_no") ||
      !reply.contains("envelope") || !reply.contains("replayed") ||
      !reply.at("authorization_no").is_string() || !reply.at("envelope").is_string() ||
      !reply.at("replayed").is_boolean()) {
    fails();
  }
  return {QString::fromStdString(reply.at("authorization_no").get<std::string>()),
          QString::fromStdString(reply.at("envelope").get<std::string>())};
}

QCoro::Task<void> recoveryExchange(SharedRecovery s) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  const QString scopeKey = scope.scopeKey();
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(*s, scope);
  auto finding = authority.active();
  std::optional<RecoveryRow> row = co_await finding;
  auto before =
      recoveryUnchanged(s, scopeKey, "Recovery scope changed before authorization", nullptr);
  co_await before;

  auto fetching =
      recoveryAsk(s, scope, row, s->parts.client.getCashDeliveryRecoveryAuthorizationKeys());
  const RecoveryJson reply = co_await fetching;
  const RecoveryJson keys = FiscalAuthorizationCoordinator::decodeTrustedKeys(reply, scope);
  recoveryCurrent(*s);

  if (row) {
    auto reading = authority.status();
    const CashDeliveryRecoveryStatus status = co_await reading;
    if (status.status() == QLatin1String("expired") || row->status == QLatin1String("denied")) {
      auto releasing = authority.releaseKnown(*row);
      co_await releasing;
      row.reset();
    }
  }
  auto preparation =
      recoveryUnchanged(s, scopeKey, "Recovery scope changed before request preparation", nullptr);
  co_await preparation;

  if (!row) {
    std::function<QCoro::Task<RecoveryRow>(PosTransaction&)> body =
        [s, scope, keys](PosTransaction& transaction) {
          return recoveryPrepareIn(s, scope, keys, transaction);
        };
    auto preparing = s->parts.database->transaction(nullptr, std::move(body));
    row = co_await preparing;
  }
  const FiscalGrantExpectation expected = authority.expected(*row);
  auto transmission =
      recoveryUnchanged(s, scopeKey, "Recovery scope changed before request transmission", nullptr);
  co_await transmission;

  auto sending = recoveryAsk(
      s, scope, row,
      s->parts.client.issueCashDeliveryRecoveryAuthorization(
          expected.bootCount(), expected.elapsedMillis(), scope.installationGeneration(),
          row->commandKey, scope.installationNo(), expected.requestNonce()));
  const RecoveryJson signedReply = co_await sending;
  recoveryCurrent(*s);
  const auto [authorizationNo, envelope] = recoveryReply(signedReply);
  auto replied = recoveryUnchanged(s, scopeKey, "Recovery scope changed", nullptr);
  co_await replied;

  // The list decoded above, never the raw answer.
  std::function<QCoro::Task<bool>(PosTransaction&)> body =
      [s, scope, accepted = *row, envelope, authorizationNo, keys](PosTransaction& transaction) {
        return recoveryAcceptIn(s, scope, accepted, envelope, authorizationNo, keys, transaction);
      };
  auto accepting = s->parts.database->transaction(nullptr, std::move(body));
  co_await accepting;
  recoveryCurrent(*s);
  auto reading = authority.status();
  const CashDeliveryRecoveryStatus status = co_await reading;
  if (!status.usable()) {
    recoveryFails(
        "Original recovery saved for history; explicit new online authorization required");
  }
}

// One exchange at a time: a caller while one is in flight shares its outcome; the slot is freed
// when it ends, only while it still holds this exchange.
QCoro::Task<void> recoveryAuthorize(SharedRecovery s) {
  if (const RecoveryFlight shared = s->authorizing) {
    co_await shared->wait();
    shared->get();
    co_return;
  }
  const auto flight = std::make_shared<PosSharedOutcome<bool>>();
  s->authorizing = flight;
  try {
    auto exchanging = recoveryExchange(s);
    co_await exchanging;
    flight->succeed(true);
  } catch (...) {
    flight->fail(std::current_exception());
  }
  if (s->authorizing == flight) s->authorizing.reset();
  flight->finish();
  flight->get();
}

QCoro::Task<CashDeliveryRecoveryStatus> recoveryStatus(SharedRecovery s) {
  auto scoping = recoveryScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  CashDeliveryRecoveryAuthority authority = recoveryAuthority(*s, scope);
  auto reading = authority.status();
  const CashDeliveryRecoveryStatus status = co_await reading;
  auto checking = recoveryUnchanged(s, scope.scopeKey(), "Recovery scope changed", nullptr);
  co_await checking;
  co_return status;
}

}  // namespace

OriginalCashDeliveryRecoveryRuntime::OriginalCashDeliveryRecoveryRuntime(
    OriginalCashDeliveryRecoveryParts parts)
    : s_(std::make_shared<State>(State{parts, parts.client.requestSessionScope(), nullptr})) {
  if (!parts.identity || !parts.database || parts.identity->database() != parts.database) {
    recoveryFails("Cash recovery must use the same installation database");
  }
}

QCoro::Task<CashDeliveryRecoveryStatus> OriginalCashDeliveryRecoveryRuntime::authorizationStatus() {
  return recoveryStatus(s_);
}

QCoro::Task<void> OriginalCashDeliveryRecoveryRuntime::authorize() { return recoveryAuthorize(s_); }

}  // namespace pos
