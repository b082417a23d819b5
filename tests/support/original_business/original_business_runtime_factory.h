// The original business runtime as opening would leave it, for test targets only: the runtime's
// own constructor over a journal fixture's file and the fiscal core double, the pairing bound to
// the fixture's scope through the identity double, and a scripted session whose employee,
// permissions and life the test changes. Repositories, readers and coordinators are the
// runtime's own; only opening is skipped.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"

namespace pos::test {

// "ok", or the failure as "<type>: <message>" ("PosApiException: <code> <status>").
inline std::string originalActOutcome(const std::function<void()>& step) {
  try {
    step();
    return "ok";
  } catch (const PosError& error) {
    return (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
  } catch (const PosApiException& error) {
    return "PosApiException: " + error.code().toStdString() + " " +
           std::to_string(error.statusCode());
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

inline constexpr qint64 kRuntimeRestaurantId = 7;
inline constexpr qint64 kRuntimeTerminalId = 3;

// The fixture's scope with the identities a registration carries.
inline LocalFiscalScope originalRuntimeScope(
    const QString& baseUrl = QStringLiteral("https://api.example.test")) {
  return LocalFiscalScope(baseUrl, QStringLiteral("01JAQZ0000000000000000MR01"),
                          QStringLiteral("01JAQZ0000000000000000RS01"), QStringLiteral("T1"),
                          QString::fromStdString(kOriginalGeneration),
                          QString::fromStdString(kOriginalInstallation),
                          QStringLiteral("B12345678"), QStringLiteral("test"));
}

// A journal fixture over that scope; `protocols` the offline protocols its grant lists.
class OriginalRuntimeJournal : public BusinessJournalFixture {
 public:
  explicit OriginalRuntimeJournal(
      const std::optional<FiscalOfflineProtocolSupport>& protocols = std::nullopt,
      const QString& baseUrl = QStringLiteral("https://api.example.test"))
      : BusinessJournalFixture({}, originalRuntimeScope(baseUrl), stockContext(), std::nullopt,
                               std::nullopt, protocols) {}
};

// A client of the pairing's terminal; nothing is sent unless a test serves its origin.
inline PosApiClient originalRuntimeClient(
    const QString& baseUrl = QStringLiteral("https://api.example.test"),
    const QString& staffToken = QStringLiteral("staff-token")) {
  PosApiClientOptions options;
  auto counter = std::make_shared<int>(0);
  options.keyFactory = [counter](const QString& operation) {
    return QStringLiteral("pos-%1-runtime%2").arg(operation).arg(++*counter);
  };
  return PosApiClient::forBaseUrl(baseUrl, QString::number(kRuntimeTerminalId),
                                  QStringLiteral("terminal-token"), staffToken, std::move(options));
}

// The employee's shift S-1 opened with EUR 50.00 under the key "op-open-S-1", as a guarded
// write's body.
inline QCoro::Task<POSBusinessShift> originalRuntimeOpenShift(LocalBusinessRepository& business,
                                                              PosTransaction& transaction,
                                                              LocalFiscalScope scope) {
  auto opening = business.shiftSynchronization().openShift(
      scope, 5000, QStringLiteral("op-open-S-1"), QStringLiteral("S-1"), &transaction);
  POSBusinessShift shift = co_await opening;
  co_return shift;
}

// Every permission an original act of these tests names.
inline QSet<QString> originalRuntimePermissions() {
  return {QStringLiteral("order.read"),         QStringLiteral("cashier.shift.read"),
          QStringLiteral("cashier.shift.open"), QStringLiteral("cashier.shift.close"),
          QStringLiteral("order.create"),       QStringLiteral("order.add_items"),
          QStringLiteral("order.update"),       QStringLiteral("order.void_item"),
          QStringLiteral("order.reject"),       QStringLiteral("order.discount"),
          QStringLiteral("order.gift"),         QStringLiteral("payment.create"),
          QStringLiteral("payment.refund"),     QStringLiteral("bill.checkout")};
}

// Every original operation type an installation may allow.
inline QSet<QString> originalRuntimeOperations() {
  return {QStringLiteral("order.add_items"),     QStringLiteral("order.void_item"),
          QStringLiteral("order.cancel_unpaid"), QStringLiteral("order.discount"),
          QStringLiteral("order.gift"),          QStringLiteral("payment.create"),
          QStringLiteral("payment.refund"),      QStringLiteral("order.fulfill")};
}

// A begun handover of the installation's current authorization without any receipt, as the
// handover journal stores it.
inline void beginCloudHandover(BusinessJournalFixture& journal, const POSFiscalInstallation& row) {
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["version"] = 1;
  state["scope"] = journal.scope().toJson();
  state["staff_no"] = kJournalStaff;
  state["authorization_no"] = row.authorizationNo.toStdString();
  for (const char* key :
       {"seal_json", "prepare_key", "prepare_body", "prepare_receipt", "ack_key", "ack_body",
        "ack_receipt", "release_key", "release_body", "release_receipt"}) {
    state[key] = nullptr;
  }
  journal.world().sql(
      QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                     "entity_type, entity_id, payload_json, priority, available_at, created_at, "
                     "updated_at) VALUES (?, 'uncertain', ?, 'fiscal_installation', ?, ?, -100, 1, "
                     "1, 1)"),
      {QString::fromLatin1(kPosCloudHandoverControl),
       QStringLiteral("cloud-handover-v1:") + journal.scope().scopeKey() + u':' +
           row.authorizationNo,
       row.installationNo, fiscalCanonicalJson(state, 230000)});
}

// Who is signed in and what they hold, as the test scripts it. A runtime's checks hold while
// the session lives and its employee is the one they were made for.
class ScriptedOriginalSession {
 public:
  ScriptedOriginalSession() : state_(std::make_shared<State>()) {}

  void revoke(const QString& permission) { state_->permissions.remove(permission); }
  void grant(const QString& permission) { state_->permissions.insert(permission); }
  void hold(QSet<QString> permissions) { state_->permissions = std::move(permissions); }
  void switchStaff(QString staffNo) { state_->staffNo = std::move(staffNo); }
  void end() { state_->live = false; }
  const QString& staffNo() const { return state_->staffNo; }

  OriginalCurrentCheck currentCheck() const {
    const auto state = state_;
    const QString staffNo = state_->staffNo;
    return [state, staffNo] { return state->live && state->staffNo == staffNo; };
  }
  OriginalPermissionCheck permissionCheck() const {
    const auto state = state_;
    const OriginalCurrentCheck current = currentCheck();
    return [state, current](const QString& permission) {
      return current() && state->permissions.contains(permission);
    };
  }

 private:
  struct State {
    bool live = true;
    QString staffNo = QString::fromLatin1(kJournalStaff);
    QSet<QString> permissions = originalRuntimePermissions();
  };
  std::shared_ptr<State> state_;
};

// What the installation's authorization allows the runtime.
struct OriginalRuntimeShape {
  QSet<QString> enabledOperations = originalRuntimeOperations();
  bool cashRefundEnabled = true;
  bool multiplePrepaidAdjustmentsEnabled = false;
  std::optional<FiscalCashierPricingPolicy> pricingPolicy = std::nullopt;
};

class OriginalBusinessRuntimeFactory {
 public:
  // The pairing of the fixture's scope bound "active", its identity confirmed natively;
  // `stored` false for a file that already holds the identity and binding rows (one another
  // process left), whose native identity is confirmed all the same.
  // `restaurantId` and `terminalId` those of the pairing (a service double's own, for a runtime
  // that talks to it).
  explicit OriginalBusinessRuntimeFactory(BusinessJournalFixture& journal, bool stored = true,
                                          qint64 restaurantId = kRuntimeRestaurantId,
                                          qint64 terminalId = kRuntimeTerminalId)
      : journal_(journal), restaurantId_(restaurantId), terminalId_(terminalId) {
    const QString generation = journal_.scope().installationGeneration();
    native.installation.emplace(generation.toStdString(), "confirmed");
    identities = createAndroidFiscalIdentityRepository(journal_.world().database, &messenger);
    if (!stored) return;
    journal_.world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {generation});
    journal_.world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_scope_bindings (context_key, scope_key, "
                       "registration_json) VALUES (?, ?, ?)"),
        {pairing().key(), journal_.scope().scopeKey(), registration(journal_.scope(), "active")});
  }

  FiscalPairingContext pairing() const {
    return FiscalPairingContext(journal_.scope().serverOrigin(), restaurantId_, terminalId_);
  }
  OriginalBusinessOnlineScope onlineScope() const {
    return OriginalBusinessOnlineScope(kSubmissionScope, kCommandScope,
                                       journal_.scope().serverOrigin(), restaurantId_, terminalId_);
  }

  // The pairing moves to another terminal of the same origin, its binding with it: the service
  // double's own terminal, for a journal whose scope names the double's TLS origin
  // (OriginalRuntimeJournal(protocols, service.baseUrl())); runtimes made after it pair there.
  void pairTerminal(qint64 terminalId) {
    const QString before = pairing().key();
    terminalId_ = terminalId;
    journal_.world().sql(
        QStringLiteral(
            "UPDATE pos_fiscal_scope_bindings SET context_key = ? WHERE context_key = ?"),
        {pairing().key(), before});
  }

  // The pairing's binding rewritten: its status, and the scope it names (none: the fixture's).
  void rebind(const char* status, const std::optional<LocalFiscalScope>& scope = std::nullopt) {
    const LocalFiscalScope bound = scope.value_or(journal_.scope());
    journal_.world().sql(QStringLiteral("UPDATE pos_fiscal_scope_bindings SET scope_key = ?, "
                                        "registration_json = ? WHERE context_key = ?"),
                         {bound.scopeKey(), registration(bound, status), pairing().key()});
  }

  // The parts the runtime's repositories are built over: the fixture's core and clock.
  OriginalBusinessRuntimeParts parts() const {
    OriginalBusinessRuntimeParts parts;
    parts.core = journal_.world().core;
    parts.clock =
        std::shared_ptr<FiscalClock>(journal_.world().core, &journal_.world().core->clock());
    parts.handover = journal_.world().handover;
    parts.printAdapter = printing.printAdapter;
    parts.printerPreferences = printing.printerPreferences;
    parts.printerBaseUrl = printing.printerBaseUrl;
    return parts;
  }

  // The fields opening produces for the given checks.
  OriginalBusinessRuntimeFields fields(OriginalCurrentCheck isCurrent,
                                       OriginalPermissionCheck hasPermission,
                                       OriginalOnlineClear clear, const QString& staffNo,
                                       const OriginalRuntimeShape& shape = {}) const {
    return OriginalBusinessRuntimeFields{journal_.world().database,
                                         identities,
                                         pairing(),
                                         journal_.scope(),
                                         staffNo,
                                         std::move(isCurrent),
                                         std::move(hasPermission),
                                         std::move(clear),
                                         onlineScope(),
                                         shape.enabledOperations,
                                         shape.cashRefundEnabled,
                                         shape.multiplePrepaidAdjustmentsEnabled,
                                         shape.pricingPolicy,
                                         journal_.world().implementation.value_or(
                                             FiscalConsumerImplementation::defaultImplementation()),
                                         QString::fromStdString(journal_.world().keys.dump()),
                                         nullptr};
  }

  // A runtime of the scripted session; `parts` in place of the fixture's.
  std::shared_ptr<OriginalBusinessRuntime> make(
      const OriginalRuntimeShape& shape = {},
      const std::optional<OriginalBusinessRuntimeParts>& given = std::nullopt) {
    const OriginalCurrentCheck current = session.currentCheck();
    const OriginalOnlineClear clear = originalOnlineClear(
        std::make_shared<SqlOriginalOnlineCommandBarrier>(journal_.world().database), onlineScope(),
        current);
    return std::make_shared<OriginalBusinessRuntime>(
        fields(current, session.permissionCheck(), clear, session.staffNo(), shape),
        given.value_or(parts()));
  }

  // Opening as the source calls it, the checks the source's: the factory's fields and parts
  // around them.
  OriginalBusinessRuntimeOpen opener(const OriginalRuntimeShape& shape = {}) {
    return [this, shape](FiscalPairingContext, std::shared_ptr<POSLocalDatabase>,
                         OriginalOnlineClear clear, OriginalPermissionCheck hasPermission,
                         std::shared_ptr<LocalFiscalIdentityRepository>,
                         OriginalCurrentCheck isCurrent, OriginalBusinessOnlineScope,
                         QString staffNo, OriginalBusinessRuntimeParts) {
      return openedRuntime(std::make_shared<OriginalBusinessRuntime>(
          fields(std::move(isCurrent), std::move(hasPermission), std::move(clear), staffNo, shape),
          parts()));
    };
  }

  // A pending online collection of the runtime's command scope.
  void pendCollection(const QString& key = QStringLiteral("collect-1")) {
    journal_.world().sql(
        QStringLiteral("INSERT INTO pos_collection_commands (command_key, scope_key, active_order, "
                       "active_bill, order_id, bill_id, shift_id, method_id, method_code, "
                       "method_name, method_provider, method_online, amount_minor, currency, "
                       "created_at, acknowledged_at) VALUES (?, ?, NULL, NULL, 42, 70, 9, 1, "
                       "'cash', 'Cash', 'manual', 0, 1250, 'EUR', 1700000000, NULL)"),
        {key, kCommandScope});
  }

  inline static const QString kSubmissionScope = QString(64, QLatin1Char('a'));
  inline static const QString kCommandScope = QString(64, QLatin1Char('b'));

  ScriptedOriginalSession session;
  // The terminal's printer adapter and printer settings, for every runtime made after it is set.
  OriginalBusinessRuntimeParts printing;
  BinaryMessenger messenger;
  FiscalIdentityChannelDouble native{messenger};
  std::shared_ptr<LocalFiscalIdentityRepository> identities;

 private:
  static QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> openedRuntime(
      std::shared_ptr<OriginalBusinessRuntime> runtime) {
    co_return runtime;
  }
  static QString registration(const LocalFiscalScope& scope, const char* status) {
    const Json document{{"scope", scope.toJson()}, {"status", status}, {"last_record_sequence", 0}};
    return QString::fromStdString(document.dump());
  }

  BusinessJournalFixture& journal_;
  qint64 restaurantId_;
  qint64 terminalId_;
};

// A client of the factory's terminal at `baseUrl` that trusts the service double's certificate
// (the double's own terminal token); nothing is sent unless the double serves that origin.
inline PosApiClient originalDoubleClient(
    const QString& baseUrl, const QString& terminalId, const QSslCertificate& caCertificate,
    const QString& terminalToken, const QString& staffToken = QStringLiteral("staff-token")) {
  PosApiClientOptions options;
  auto counter = std::make_shared<int>(0);
  options.keyFactory = [counter](const QString& operation) {
    return QStringLiteral("pos-%1-double%2").arg(operation).arg(++*counter);
  };
  options.testCaCertificates = {caCertificate};
  return PosApiClient::forBaseUrl(baseUrl, terminalId, terminalToken, staffToken,
                                  std::move(options));
}

}  // namespace pos::test
