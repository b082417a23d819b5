// The runtime of the signed-in session, rebuilt on every change of what it was opened for: the
// binding revision, the gate, the client, the session state, the menu selection and the
// database. A rebuild first clears the old runtime's liveness, so every later check of it fails.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_session_slot.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_gate.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"

namespace pos {

class BinaryMessenger;
class FiscalIssuerBindingRevision;

// The session as the source reads it: plain values, read afresh at every call.
struct OriginalBusinessSessionPort {
  std::function<FiscalSetupSessionView()> read;
  // The client of the present state while authenticated, else none.
  std::function<std::shared_ptr<const PosApiClient>()> client;
  // The online command scope of the present session on that client; its failure is the value's.
  std::function<OriginalBusinessOnlineScope(const PosApiClient&)> onlineScope;
};

using OriginalBusinessRuntimeOpen =
    std::function<QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>>(
        FiscalPairingContext, std::shared_ptr<POSLocalDatabase>, OriginalOnlineClear,
        OriginalPermissionCheck, std::shared_ptr<LocalFiscalIdentityRepository>,
        OriginalCurrentCheck, OriginalBusinessOnlineScope, QString, OriginalBusinessRuntimeParts)>;

// The origin of a base URL as a pairing names it; PosStateError "Current fiscal pairing
// unavailable" unless it is https with a host and without user information, query or fragment.
QString originalPairingOrigin(const QString& baseUrl);

class OriginalBusinessRuntimeSource final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    OriginalBusinessSessionPort session;  // required
    std::shared_ptr<POSLocalDatabase> database;
    QPointer<FiscalSetupCatalogContextSource> catalog;
    // Any change of it rebuilds the runtime; none: nothing to watch.
    QPointer<FiscalIssuerBindingRevision> bindingRevision;
    bool enabled = kFiscalSetupEnabled;
    // The native side of the identity repository; none on this build.
    BinaryMessenger* messenger = nullptr;
    // None: OriginalBusinessRuntime::open.
    OriginalBusinessRuntimeOpen open;
    // What the runtime's repositories are built over, handed to opening.
    OriginalBusinessRuntimeParts parts;
  };

  explicit OriginalBusinessRuntimeSource(Options options, QObject* parent = nullptr);
  ~OriginalBusinessRuntimeSource() override;

  // The live value: none while the session cannot host local business or while it opens.
  // Throws the failure the value holds.
  std::shared_ptr<OriginalBusinessRuntime> read() const { return value_.read(); }
  // An opening of the live value is under way.
  bool opening() const { return value_.building; }
  // How many values were built; a test's way to see a rebuild.
  int builds() const { return builds_; }

  // After a publish of the session: a new value when the state object or the client changed.
  void sessionChanged();
  void setDatabase(std::shared_ptr<POSLocalDatabase> database);

  // What a runtime's checks hold on to: the source, the token of the value they belong to and
  // the values captured at the build.
  struct Capture;

 signals:
  // A new value replaced the last one, or an opening ended.
  void changed();

 private:
  static bool holds(const std::shared_ptr<Capture>& capture);
  static QCoro::Task<> settle(QPointer<OriginalBusinessRuntimeSource> self,
                              std::shared_ptr<bool> alive,
                              QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> opening);
  void rebuild();
  void build();

  Options options_;
  OriginalSessionSlot slot_;
  OriginalSessionValue<OriginalBusinessRuntime> value_;
  int builds_ = 0;
};

}  // namespace pos
