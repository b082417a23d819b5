// The supervisor's recovery runtime of the signed-in session, rebuilt on every change of what it
// was composed for: the binding revision, the gate, the client, the session state and the
// database. A rebuild first clears the old runtime's liveness, so every later check of it fails.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "apps/pos/shared/business/application/original_session_slot.h"

namespace pos {

class FiscalIssuerBindingRevision;

class CashDeliveryRecoveryRuntimeSource final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    OriginalBusinessSessionPort session;  // read and client required
    std::shared_ptr<POSLocalDatabase> database;
    // Any change of it rebuilds the runtime; none: nothing to watch.
    QPointer<FiscalIssuerBindingRevision> bindingRevision;
    bool enabled = kFiscalSetupEnabled;
    // The native side of the identity repository; none on this build.
    BinaryMessenger* messenger = nullptr;
    // The version text the refund upload's batch carries.
    std::function<QCoro::Task<QString>()> appVersion;
    std::shared_ptr<FiscalCoreService> core;
    std::shared_ptr<FiscalClock> clock;
  };

  explicit CashDeliveryRecoveryRuntimeSource(Options options, QObject* parent = nullptr);
  ~CashDeliveryRecoveryRuntimeSource() override;

  // The live value: none while the session may not reconcile or while it is composed. Throws
  // the failure the value holds.
  std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> read() const { return value_.read(); }
  bool composing() const { return value_.building; }
  int builds() const { return builds_; }

  void sessionChanged();
  void setDatabase(std::shared_ptr<POSLocalDatabase> database);

  struct Capture;

 signals:
  void changed();

 private:
  static bool holds(const std::shared_ptr<Capture>& capture);
  static QCoro::Task<> compose(QPointer<CashDeliveryRecoveryRuntimeSource> self,
                               std::shared_ptr<Capture> capture);
  void rebuild();
  void build();

  Options options_;
  OriginalSessionSlot slot_;
  OriginalSessionValue<OriginalCashDeliveryRecoveryRuntime> value_;
  int builds_ = 0;
};

}  // namespace pos
