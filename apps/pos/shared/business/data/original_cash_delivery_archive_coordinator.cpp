#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

using ArchiveJson = nlohmann::ordered_json;
using ArchiveFlight = std::shared_ptr<PosSharedOutcome<bool>>;

struct OriginalCashDeliveryArchiveCoordinator::State {
  OriginalCashDeliveryArchiveParts parts;
  QString sessionScope;
  std::map<QString, ArchiveFlight> runs;
};

namespace {

using ArchiveState = OriginalCashDeliveryArchiveCoordinator::State;
using SharedArchive = std::shared_ptr<ArchiveState>;

constexpr qint64 kArchiveCommandBudget = 32768;
constexpr qint64 kArchiveHistoryLimit = 4096;
const char* const kArchiveApprove = "pos.approval.approve";

constexpr const char* kArchiveAuthorityChanged =
    "Current authenticated cash archive authority changed";
constexpr const char* kArchiveSourceChanged = "Current cash archive source authority changed";
constexpr const char* kArchiveInstallation =
    "Current original cash archive installation unavailable";
constexpr const char* kArchiveBindingChanged = "Cash archive binding changed";
constexpr const char* kArchiveReviewBindingChanged = "Cash archive binding changed during review";
constexpr const char* kArchiveHistoryBounded = "Cash archive history requires bounded review";
constexpr const char* kArchiveOwnerChanged = "Original cash refund owner changed";
constexpr const char* kArchiveOwnerRequired = "Verified original owner required";
constexpr const char* kArchiveOnlyConfirmed =
    "Only verified complete original delivery may be archived";
constexpr const char* kArchiveCommandChanged = "Original archive command changed";
constexpr const char* kArchiveCaptureConcurrent = "Cash archive capture changed concurrently";
constexpr const char* kArchiveUploadSession = "Cash archive upload session changed";
constexpr const char* kArchiveDecisionChanged = "Original decision changed during archive";
constexpr const char* kArchiveReceiptKept = "Original archive receipt cannot be replaced";
// The recovery authority's own text for a decision whose authorization row is gone.
constexpr const char* kArchiveRecoveryMissing = "Original signed recovery authority missing";

[[noreturn]] void archiveFails(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

bool archiveCurrent(const ArchiveState& s) {
  const OriginalCashDeliveryArchiveParts& p = s.parts;
  return p.isCurrent && p.isCurrent() && p.core && p.core->available();
}

void archiveGuard(const ArchiveState& s) {
  const OriginalCashDeliveryArchiveParts& p = s.parts;
  if (!archiveCurrent(s) || p.client.requestSessionScope() != s.sessionScope) {
    archiveFails(kArchiveAuthorityChanged);
  }
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(p.client.baseUrl());
  if (!address || (!address->path.isEmpty() && address->path != QLatin1String("/")) ||
      address->origin != p.pairing.origin() ||
      p.client.terminalId() != QString::number(p.pairing.terminalId()) ||
      p.client.terminalToken().isEmpty() || p.client.staffSessionToken().isEmpty()) {
    archiveFails(kArchiveAuthorityChanged);
  }
}

bool archiveAllowedSource(const ArchiveState& s, const QString& staffNo) {
  if (!archiveCurrent(s)) return false;
  if (staffNo == s.parts.staffNo) return true;
  if (s.parts.ownHistoryOnly || !s.parts.permission) return false;
  return s.parts.permission(QString::fromLatin1(kArchiveApprove));
}

void archiveGuardSource(const ArchiveState& s, const QString& staffNo) {
  archiveGuard(s);
  if (!archiveAllowedSource(s, staffNo)) archiveFails(kArchiveSourceChanged);
}

void archiveOwnersAllowed(const ArchiveState& s, const std::set<QString>& owners) {
  for (const QString& owner : owners) {
    archiveGuard(s);
    if (!archiveAllowedSource(s, owner)) archiveFails(kArchiveSourceChanged);
  }
}

// The active binding's scope of the pairing; the binding is read through `transaction` when given.
QCoro::Task<LocalFiscalScope> archiveScope(SharedArchive s, PosTransaction* transaction) {
  archiveGuard(*s);
  auto reading = s->parts.identity->binding(s->parts.pairing, transaction);
  const std::optional<RegisteredFiscalScope> bound = co_await reading;
  archiveGuard(*s);
  if (!bound || bound->status() != QLatin1String("active")) archiveFails(kArchiveInstallation);
  LocalFiscalScope scope = bound->scope();
  scope.validate();
  co_return scope;
}

QCoro::Task<void> archiveSame(SharedArchive s, LocalFiscalScope scope, std::optional<QString> owner,
                              PosTransaction* transaction) {
  if (owner) archiveGuardSource(*s, *owner);
  auto reading = archiveScope(s, transaction);
  const LocalFiscalScope again = co_await reading;
  if (again.scopeKey() != scope.scopeKey()) archiveFails(kArchiveBindingChanged);
  if (owner) archiveGuardSource(*s, *owner);
}

struct ArchiveRefund {
  std::optional<OfflineOriginalCashRefundReceipt> receipt;
  QString owner;
};

// The refund's verified final receipt (none while the service has not accepted it) and its one
// owner, every staff number the repository meets for it passing the source guard.
QCoro::Task<ArchiveRefund> archiveRefund(SharedArchive s, LocalFiscalScope scope, QString key,
                                         PosTransaction* transaction) {
  auto owner = std::make_shared<std::optional<QString>>();
  std::function<void(const QString&)> sourceStaff = [s, owner](const QString& staffNo) {
    archiveGuardSource(*s, staffNo);
    if (*owner && **owner != staffNo) archiveFails(kArchiveOwnerChanged);
    *owner = staffNo;
  };
  std::function<bool()> current = [s] { return archiveCurrent(*s); };
  LocalBusinessRepository& business = s->parts.business;
  auto reading = business.readers().readCashDeliveryRefundReceipt(
      business, scope, key, current, sourceStaff, s->parts.pairing.restaurantId(),
      s->parts.pairing.terminalId(), transaction);
  std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await reading;
  if (!*owner) archiveFails(kArchiveOwnerRequired);
  const QString found = **owner;
  auto checking = archiveSame(s, scope, found, transaction);
  co_await checking;
  ArchiveRefund result{std::move(receipt), found};
  co_return result;
}

QString archiveRefundReference(const OfflineOriginalCashRefundReceipt& receipt) {
  return originalText(receipt.values().at("receipt_reference"));
}

QCoro::Task<OriginalCashDeliveryView> archiveView(SharedArchive s, LocalFiscalScope scope,
                                                  QString key, QString owner,
                                                  PosTransaction* transaction) {
  std::function<bool()> allowed = [s, owner] { return archiveAllowedSource(*s, owner); };
  auto reading = s->parts.business.cashDeliveryRecovery().readCashDeliverySource(scope, allowed,
                                                                                 key, transaction);
  OriginalCashDeliveryView view = co_await reading;
  co_return view;
}

QCoro::Task<std::optional<POSCashDeliveryAction>> archiveRow(SharedArchive s,
                                                             LocalFiscalScope scope, QString key,
                                                             QString owner,
                                                             PosTransaction& transaction) {
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSCashDeliveryAction>(PosSqlConnection&)> step =
      [scopeKey, key](PosSqlConnection& c) {
        return c.selectRows<POSCashDeliveryAction>(
            QStringLiteral("WHERE scope_key = ? AND refund_operation_key = ? LIMIT 1"),
            {scopeKey, key});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSCashDeliveryAction> rows = co_await reading;
  auto checking = archiveSame(s, scope, owner, &transaction);
  co_await checking;
  std::optional<POSCashDeliveryAction> row;
  if (!rows.empty()) row = rows.front();
  co_return row;
}

bool archiveConfirmed(const OriginalCashDeliveryView& view) {
  return view.action() && view.action()->state() == OriginalCashDeliveryState::confirmed;
}

// ---- history and status ----

QCoro::Task<QStringList> archiveHistoryIn(SharedArchive s, PosTransaction& transaction) {
  auto scoping = archiveScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  const bool everyone = !s->parts.ownHistoryOnly && s->parts.permission &&
                        s->parts.permission(QString::fromLatin1(kArchiveApprove));
  const QString scopeKey = scope.scopeKey();
  const QString staffNo = s->parts.staffNo;
  std::function<QStringList(PosSqlConnection&)> step = [scopeKey, staffNo,
                                                        everyone](PosSqlConnection& c) {
    QStringList keys;
    const QString sql = everyone
                            ? QStringLiteral(
                                  "SELECT operation_key FROM pos_business_refunds WHERE scope_key "
                                  "= ? ORDER BY occurred_at_millis ASC, rowid ASC LIMIT 4097")
                            : QStringLiteral(
                                  "SELECT operation_key FROM pos_business_refunds WHERE scope_key "
                                  "= ? AND staff_no = ? ORDER BY occurred_at_millis ASC, rowid ASC "
                                  "LIMIT 4097");
    const std::vector<PosSqlValue> args =
        everyone ? std::vector<PosSqlValue>{scopeKey} : std::vector<PosSqlValue>{scopeKey, staffNo};
    c.selectEach(sql, args, [&keys](const PosResultRow& row) {
      const auto* key = std::get_if<QString>(&row.at(0));
      keys.append(key ? *key : QString());
    });
    return keys;
  };
  auto listing = transaction.run(std::move(step));
  const QStringList keys = co_await listing;
  if (keys.size() > kArchiveHistoryLimit) archiveFails(kArchiveHistoryBounded);

  std::set<QString> owners;
  for (const QString& key : keys) {
    auto proving = archiveRefund(s, scope, key, &transaction);
    const ArchiveRefund refund = co_await proving;
    owners.insert(refund.owner);
  }
  auto checking = archiveSame(s, scope, std::nullopt, &transaction);
  co_await checking;
  archiveOwnersAllowed(*s, owners);
  co_return keys;
}

QCoro::Task<CashDeliveryArchiveStatus> archiveStatusIn(SharedArchive s, QString key,
                                                       PosTransaction& transaction) {
  auto scoping = archiveScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  auto proving = archiveRefund(s, scope, key, &transaction);
  const ArchiveRefund refund = co_await proving;
  if (!refund.receipt) co_return CashDeliveryArchiveStatus::sourcePending();
  auto rowing = archiveRow(s, scope, key, refund.owner, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await rowing;
  if (!row) co_return CashDeliveryArchiveStatus::needsRestore();

  std::optional<OriginalCashDeliveryView> view;
  bool unreadable = false;
  try {
    auto viewing = archiveView(s, scope, key, refund.owner, &transaction);
    view.emplace(co_await viewing);
    auto checking = archiveSame(s, scope, refund.owner, &transaction);
    co_await checking;
  } catch (const PosStateError&) {
    unreadable = true;
  }
  if (unreadable) {
    auto checking = archiveSame(s, scope, refund.owner, &transaction);
    co_await checking;
    co_return CashDeliveryArchiveStatus::needsRestore();
  }
  if (!archiveConfirmed(*view)) co_return CashDeliveryArchiveStatus::needsRestore();
  if (!row->archiveReceiptJson) co_return CashDeliveryArchiveStatus::pendingArchive();

  const CashDeliveryArchiveReceipt stored =
      CashDeliveryArchiveReceipt::fromStored(*row->archiveReceiptJson);
  stored.requireOriginal(scope, *view->action(), archiveRefundReference(*refund.receipt));
  auto checking = archiveSame(s, scope, refund.owner, &transaction);
  co_await checking;
  co_return CashDeliveryArchiveStatus::storedOriginal(stored.receiptReference());
}

QCoro::Task<QStringList> archivePendingIn(SharedArchive s, PosTransaction& transaction) {
  auto listing = archiveHistoryIn(s, transaction);
  const QStringList keys = co_await listing;
  auto scoping = archiveScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  QStringList kept;
  std::set<QString> owners;
  for (const QString& key : keys) {
    auto reading = archiveStatusIn(s, key, transaction);
    const CashDeliveryArchiveStatus status = co_await reading;
    auto rescoping = archiveScope(s, &transaction);
    const LocalFiscalScope again = co_await rescoping;
    if (again.scopeKey() != scope.scopeKey()) archiveFails(kArchiveReviewBindingChanged);
    auto proving = archiveRefund(s, again, key, &transaction);
    const ArchiveRefund refund = co_await proving;
    owners.insert(refund.owner);
    if (status == CashDeliveryArchiveStatus::pendingArchive()) {
      kept.append(key);
    } else if (status == CashDeliveryArchiveStatus::sourcePending()) {
      auto viewing = archiveView(s, again, key, refund.owner, &transaction);
      const OriginalCashDeliveryView view = co_await viewing;
      if (archiveConfirmed(view)) kept.append(key);
    }
  }
  auto checking = archiveSame(s, scope, std::nullopt, &transaction);
  co_await checking;
  archiveOwnersAllowed(*s, owners);
  co_return kept;
}

// ---- the archive command ----

const char* const kArchiveCommandKeys[] = {"version", "scope_key", "refund_operation_key", "body",
                                           "idempotency_key"};
const char* const kArchiveBodyKeys[] = {"installation_generation", "original_payload_sha256",
                                        "history_json", "recovery_observed_elapsed_millis"};

template <std::size_t N>
bool archiveExactKeys(const ArchiveJson& object, const char* const (&keys)[N]) {
  if (!object.is_object() || object.size() != N) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

QString archiveIdempotencyKey(const QString& scopeKey, const QString& key,
                              const ArchiveJson& body) {
  const ArchiveJson keyed{
      {"scope_key", fiscalUtf8(scopeKey)}, {"key", fiscalUtf8(key)}, {"body", body}};
  return QStringLiteral("cash-archive-") + fiscalSnapshotFingerprint(keyed, kArchiveCommandBudget);
}

bool archiveTextIs(const ArchiveJson& value, const QString& expected) {
  return value.is_string() && value == ArchiveJson(fiscalUtf8(expected));
}

// Whether a stored command is the one this decision captured: the same decision, and an elapsed
// time no later than the authorization's observed one now.
bool archiveStoredCommandHolds(const QString& text, const QString& scopeKey, const QString& key,
                               const ArchiveJson& body, std::optional<qint64> elapsed) {
  ArchiveJson stored;
  try {
    stored = readFiscalJson(text);
  } catch (const PosError&) {
    return false;
  }
  if (!archiveExactKeys(stored, kArchiveCommandKeys) ||
      !archiveTextIs(stored.at("scope_key"), scopeKey) ||
      !archiveTextIs(stored.at("refund_operation_key"), key) ||
      fiscalStrictInteger(stored.at("version")) != std::optional<qint64>(1) ||
      !archiveExactKeys(stored.at("body"), kArchiveBodyKeys)) {
    return false;
  }
  const ArchiveJson& storedBody = stored.at("body");
  if (!archiveTextIs(stored.at("idempotency_key"),
                     archiveIdempotencyKey(scopeKey, key, storedBody))) {
    return false;
  }
  const ArchiveJson& storedElapsed = storedBody.at("recovery_observed_elapsed_millis");
  if (!elapsed) {
    if (!storedElapsed.is_null()) return false;
  } else {
    const std::optional<qint64> captured = fiscalStrictInteger(storedElapsed);
    if (!captured || *captured < 0 || *captured > *elapsed) return false;
  }
  for (const char* member :
       {"installation_generation", "original_payload_sha256", "history_json"}) {
    if (storedBody.at(member) != body.at(member)) return false;
  }
  try {
    return fiscalCanonicalJson(stored, kArchiveCommandBudget) == text;
  } catch (const PosError&) {
    return false;
  }
}

QCoro::Task<std::optional<qint64>> archiveObservedElapsed(SharedArchive s, QString scopeKey,
                                                          const OriginalCashDeliveryAction& action,
                                                          PosTransaction& transaction) {
  std::optional<CashDeliveryRecoveryDecision> decision;
  if (!action.events().isEmpty()) decision = action.events().last().recovery();
  if (!decision) co_return std::nullopt;
  const QString authorizationNo = decision->authorizationNo();
  std::function<std::vector<POSCashDeliveryRecoveryAuthorization>(PosSqlConnection&)> step =
      [scopeKey, authorizationNo](PosSqlConnection& c) {
        return c.selectRows<POSCashDeliveryRecoveryAuthorization>(
            QStringLiteral("WHERE scope_key = ? AND authorization_no = ? LIMIT 2"),
            {scopeKey, authorizationNo});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSCashDeliveryRecoveryAuthorization> rows = co_await reading;
  archiveGuard(*s);
  if (rows.size() != 1) archiveFails(kArchiveRecoveryMissing);
  std::optional<qint64> elapsed = rows.front().lastElapsedMillis;
  co_return elapsed;
}

struct ArchiveCapture {
  QString command;
  QString owner;
};

QCoro::Task<ArchiveCapture> archiveCaptureIn(SharedArchive s, LocalFiscalScope scope, QString key,
                                             PosTransaction& transaction) {
  auto proving = archiveRefund(s, scope, key, &transaction);
  const ArchiveRefund refund = co_await proving;
  if (!refund.receipt) throw OriginalCashRefundDependenciesPending();
  auto viewing = archiveView(s, scope, key, refund.owner, &transaction);
  const OriginalCashDeliveryView view = co_await viewing;
  if (!archiveConfirmed(view)) archiveFails(kArchiveOnlyConfirmed);
  const OriginalCashDeliveryAction& action = *view.action();
  auto rowing = archiveRow(s, scope, key, refund.owner, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await rowing;
  if (!row) archiveFails(kArchiveOnlyConfirmed);
  if (row->archiveReceiptJson) {
    CashDeliveryArchiveReceipt::fromStored(*row->archiveReceiptJson)
        .requireOriginal(scope, action, archiveRefundReference(*refund.receipt));
  }

  const QString scopeKey = scope.scopeKey();
  auto observing = archiveObservedElapsed(s, scopeKey, action, transaction);
  const std::optional<qint64> elapsed = co_await observing;
  const ArchiveJson body{
      {"installation_generation", fiscalUtf8(scope.installationGeneration())},
      {"original_payload_sha256", fiscalUtf8(view.source().originalPayloadSha256())},
      {"history_json", fiscalUtf8(row->historyJson)},
      {"recovery_observed_elapsed_millis", elapsed ? ArchiveJson(*elapsed) : ArchiveJson()}};
  const ArchiveJson command{
      {"version", 1},
      {"scope_key", fiscalUtf8(scopeKey)},
      {"refund_operation_key", fiscalUtf8(key)},
      {"body", body},
      {"idempotency_key", fiscalUtf8(archiveIdempotencyKey(scopeKey, key, body))}};
  const QString text = fiscalCanonicalJson(command, kArchiveCommandBudget);

  if (row->archiveCommandJson) {
    if (!archiveStoredCommandHolds(*row->archiveCommandJson, scopeKey, key, body, elapsed)) {
      archiveFails(kArchiveCommandChanged);
    }
    auto checking = archiveSame(s, scope, refund.owner, &transaction);
    co_await checking;
    ArchiveCapture captured{*row->archiveCommandJson, refund.owner};
    co_return captured;
  }

  const QString history = row->historyJson;
  std::function<int(PosSqlConnection&)> step = [text, scopeKey, key, history](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_command_json = ? "
                                    "WHERE scope_key = ? AND refund_operation_key = ? AND "
                                    "history_json = ? AND archive_command_json IS NULL"),
                     {text, scopeKey, key, history});
  };
  auto writing = transaction.run(std::move(step));
  const int changed = co_await writing;
  if (changed != 1) archiveFails(kArchiveCaptureConcurrent);
  auto checking = archiveSame(s, scope, refund.owner, &transaction);
  co_await checking;
  ArchiveCapture captured{text, refund.owner};
  co_return captured;
}

QCoro::Task<void> archiveStoreIn(SharedArchive s, LocalFiscalScope scope, QString key,
                                 ArchiveCapture capture, CashDeliveryArchiveReceipt receipt,
                                 PosTransaction& transaction) {
  auto proving = archiveRefund(s, scope, key, &transaction);
  const ArchiveRefund refund = co_await proving;
  if (!refund.receipt) throw OriginalCashRefundDependenciesPending();
  auto viewing = archiveView(s, scope, key, refund.owner, &transaction);
  const OriginalCashDeliveryView view = co_await viewing;
  auto rowing = archiveRow(s, scope, key, refund.owner, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await rowing;
  const ArchiveJson command = readFiscalJson(capture.command);
  if (refund.owner != capture.owner || !row || row->archiveCommandJson != capture.command ||
      !view.action() ||
      !archiveTextIs(command.at("body").at("history_json"), view.action()->historyJson())) {
    archiveFails(kArchiveDecisionChanged);
  }
  receipt.requireOriginal(scope, *view.action(), archiveRefundReference(*refund.receipt));
  if (row->archiveReceiptJson && *row->archiveReceiptJson != receipt.canonicalJson()) {
    archiveFails(kArchiveReceiptKept);
  }
  const QString scopeKey = scope.scopeKey();
  const QString text = receipt.canonicalJson();
  std::function<int(PosSqlConnection&)> step = [text, scopeKey, key](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = ? "
                                    "WHERE scope_key = ? AND refund_operation_key = ?"),
                     {text, scopeKey, key});
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
  auto checking = archiveSame(s, scope, refund.owner, &transaction);
  co_await checking;
}

template <class T>
QCoro::Task<T> archiveTransaction(SharedArchive s,
                                  std::function<QCoro::Task<T>(PosTransaction&)> body) {
  auto running = s->parts.business.database()->transaction(nullptr, std::move(body));
  T result = co_await running;
  co_return result;
}

QCoro::Task<void> archiveRun(SharedArchive s, QString key) {
  std::function<QCoro::Task<CashDeliveryArchiveStatus>(PosTransaction&)> statusBody =
      [s, key](PosTransaction& transaction) { return archiveStatusIn(s, key, transaction); };
  auto checking = archiveTransaction(s, std::move(statusBody));
  const CashDeliveryArchiveStatus status = co_await checking;
  if (status.archived()) {
    std::function<QCoro::Task<bool>(PosTransaction&)> settled =
        [s, key](PosTransaction& transaction) -> QCoro::Task<bool> {
      auto scoping = archiveScope(s, &transaction);
      const LocalFiscalScope scope = co_await scoping;
      auto proving = archiveRefund(s, scope, key, &transaction);
      const ArchiveRefund refund = co_await proving;
      auto same = archiveSame(s, scope, refund.owner, &transaction);
      co_await same;
      co_return true;
    };
    auto confirming = archiveTransaction(s, std::move(settled));
    co_await confirming;
    co_return;
  }

  auto scoping = archiveScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  std::function<QCoro::Task<ArchiveCapture>(PosTransaction&)> captureBody =
      [s, scope, key](PosTransaction& transaction) {
        return archiveCaptureIn(s, scope, key, transaction);
      };
  auto capturing = archiveTransaction(s, std::move(captureBody));
  const ArchiveCapture capture = co_await capturing;

  const ArchiveJson command = readFiscalJson(capture.command);
  const QString noted = s->parts.client.requestSessionScope();
  archiveGuardSource(*s, capture.owner);
  const ArchiveJson body = command.at("body");
  const QString idempotencyKey = originalText(command.at("idempotency_key"));
  auto sending =
      s->parts.client.archiveCashDelivery(body, idempotencyKey, scope.installationNo(), key);
  const ArchiveJson answer = co_await sending;
  auto same = archiveSame(s, scope, capture.owner, nullptr);
  co_await same;
  if (s->parts.client.requestSessionScope() != noted) archiveFails(kArchiveUploadSession);
  const CashDeliveryArchiveReceipt receipt = CashDeliveryArchiveReceipt::fromResponse(answer);

  std::function<QCoro::Task<bool>(PosTransaction&)> storeBody =
      [s, scope, key, capture, receipt](PosTransaction& transaction) -> QCoro::Task<bool> {
    auto storing = archiveStoreIn(s, scope, key, capture, receipt, transaction);
    co_await storing;
    co_return true;
  };
  auto storing = archiveTransaction(s, std::move(storeBody));
  co_await storing;
}

// Removes the run's entry when it ends, however it ends, and only while it still holds the run.
struct ArchiveRunEntry {
  std::map<QString, ArchiveFlight>& runs;
  QString key;
  ArchiveFlight flight;
  ~ArchiveRunEntry() {
    const auto found = runs.find(key);
    if (found != runs.end() && found->second == flight) runs.erase(found);
  }
};

}  // namespace

OriginalCashDeliveryArchiveCoordinator::OriginalCashDeliveryArchiveCoordinator(
    OriginalCashDeliveryArchiveParts parts)
    : state_(std::make_shared<State>(State{std::move(parts), QString(), {}})) {
  const OriginalCashDeliveryArchiveParts& p = state_->parts;
  if (!p.identity || p.identity->database() != p.business.database()) {
    archiveFails("Cash archive stores must share one installation database");
  }
  state_->sessionScope = p.client.requestSessionScope();
}

OriginalCashDeliveryArchiveCoordinator::~OriginalCashDeliveryArchiveCoordinator() = default;

QCoro::Task<QStringList> OriginalCashDeliveryArchiveCoordinator::historyKeys() {
  const SharedArchive s = state_;
  std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [s](PosTransaction& transaction) {
    return archiveHistoryIn(s, transaction);
  };
  auto listing = archiveTransaction(s, std::move(body));
  const QStringList keys = co_await listing;
  co_return keys;
}

QCoro::Task<QStringList> OriginalCashDeliveryArchiveCoordinator::pendingKeys() {
  const SharedArchive s = state_;
  std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [s](PosTransaction& transaction) {
    return archivePendingIn(s, transaction);
  };
  auto listing = archiveTransaction(s, std::move(body));
  const QStringList keys = co_await listing;
  co_return keys;
}

QCoro::Task<CashDeliveryArchiveStatus> OriginalCashDeliveryArchiveCoordinator::status(
    QString refundOperationKey) {
  const SharedArchive s = state_;
  std::function<QCoro::Task<CashDeliveryArchiveStatus>(PosTransaction&)> body =
      [s, refundOperationKey](PosTransaction& transaction) {
        return archiveStatusIn(s, refundOperationKey, transaction);
      };
  auto reading = archiveTransaction(s, std::move(body));
  const CashDeliveryArchiveStatus status = co_await reading;
  co_return status;
}

QCoro::Task<void> OriginalCashDeliveryArchiveCoordinator::archive(QString refundOperationKey) {
  const SharedArchive s = state_;
  const QString runKey = QStringLiteral("archive:") + refundOperationKey;
  if (const auto running = s->runs.find(runKey); running != s->runs.end()) {
    const ArchiveFlight shared = running->second;
    co_await shared->wait();
    shared->get();
    co_return;
  }
  const auto flight = std::make_shared<PosSharedOutcome<bool>>();
  s->runs[runKey] = flight;
  {
    const ArchiveRunEntry entry{s->runs, runKey, flight};
    try {
      auto running = archiveRun(s, refundOperationKey);
      co_await running;
      flight->succeed(true);
    } catch (...) {
      flight->fail(std::current_exception());
    }
  }
  flight->finish();
  flight->get();
}

}  // namespace pos
