// Whether fiscal setup is offered, the menu selection an authorization request carries, and the
// setup service built for the signed-in staff session with the callbacks it relies on. A value
// of the operations source is bound to the very client, session state, database and menu
// selection it was built for: once any of them moves on, its session check is false for good.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/fiscal/application/fiscal_setup_gate.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_service.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"

namespace pos {

class BinaryMessenger;
class FiscalCoreService;
class POSLocalDatabase;
class POSPreferencesStore;

// --- The menu selection

struct FiscalSetupTable {
  qint64 id = 0;
  qint64 areaId = 0;
};

// What the selection is made of, read from the cashier's state.
struct FiscalSetupCashierView {
  QString orderType;
  QString langCode;
  qint64 selectedTableId = 0;  // 0 or less: none
  QList<FiscalSetupTable> tables;
};

// Order type and language as the cashier holds them; the area of the selected table for a
// dine-in order (0 when the list lacks it), else 0; rule version 2.
FiscalCatalogContext fiscalSetupCatalogContextOf(const FiscalSetupCashierView& cashier);

// The selection of the cashier's present state; `changed` only when it changes as a value.
class FiscalSetupCatalogContextSource : public QObject {
  Q_OBJECT
 public:
  explicit FiscalSetupCatalogContextSource(const FiscalSetupCashierView& initial,
                                           QObject* parent = nullptr);
  const FiscalCatalogContext& context() const { return context_; }
  void update(const FiscalSetupCashierView& cashier);

 signals:
  void changed();

 private:
  FiscalCatalogContext context_;
};

// The context an authorization request of `scope` carries: the given one without an open
// request, or for a renewal whose request is no longer pending; otherwise the one stored with
// the active request (none when it was made without one). PosStateError "Current fiscal setup
// pairing changed" when the check fails before or after the journal read; PosFormatError
// "Invalid original fiscal menu selection" for a selection that breaks its rules.
QCoro::Task<std::optional<FiscalCatalogContext>> resolveFiscalSetupCatalogContext(
    FiscalSessionCheck current, std::shared_ptr<SqlFiscalAuthorizationJournal> journal,
    bool refresh, LocalFiscalScope scope, FiscalCatalogContext catalog, QString staffNo);

// Whether the stored fiscal receipt routes are complete, fresh, of the pairing (the client's
// base URL, the restaurant and the terminal) and of the registration's installation generation;
// false without a store. PosStateError "Current fiscal setup pairing changed" when the check
// fails before or after the read.
QCoro::Task<bool> fiscalSetupPrintingConfirmed(FiscalSessionCheck current,
                                               std::shared_ptr<POSPreferencesStore> preferences,
                                               QString baseUrl, qint64 restaurantId,
                                               qint64 terminalId,
                                               RegisteredFiscalScope registration);

// --- The operations

// What the source reads of the session; `stateObject` is the published state, a new object
// on every publish.
struct FiscalSetupSessionView {
  std::shared_ptr<const void> stateObject;
  bool authenticated = false;
  QString baseUrl;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  QString staffNo;
  QStringList permissions;
};

// Still signed in as the same employee of the same restaurant and terminal as `then`.
bool fiscalSetupSameSession(const FiscalSetupSessionView& now, const FiscalSetupSessionView& then);

// Both permissions fiscal setup needs.
bool fiscalSetupPermitted(const QStringList& permissions);

// The session controller as the source sees it; main/ fills it in.
struct FiscalSetupSessionPort {
  std::function<FiscalSetupSessionView()> read;
  // The client of the present state while authenticated, else none.
  std::function<std::shared_ptr<const PosApiClient>()> client;
  // The fiscal printer refresh of the session controller for that client.
  std::function<QCoro::Task<void>(std::shared_ptr<const PosApiClient>, RegisteredFiscalScope)>
      refreshPrinters;
};

// What the setup controller and dialog read: the operations for the present session.
class FiscalSetupOperationsProvider : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The live value: none while fiscal setup is not offered to this session. Throws the failure
  // the value holds.
  virtual std::shared_ptr<FiscalSetupOperations> read() const = 0;

 signals:
  // A new value replaced the last one.
  void changed();
};

class FiscalSetupOperationsSource final : public FiscalSetupOperationsProvider {
  Q_OBJECT
 public:
  struct Options {
    FiscalSetupSessionPort session;                     // required
    std::shared_ptr<POSLocalDatabase> database;         // none: no operations
    QPointer<FiscalSetupCatalogContextSource> catalog;  // none: no operations
    // Where the fiscal receipt routes are stored; none: printing is never confirmed.
    std::shared_ptr<POSPreferencesStore> printerPreferences;
    bool enabled = kFiscalSetupEnabled;
    // The native side: none on this build, where every identity read fails with its text.
    BinaryMessenger* messenger = nullptr;
    FiscalAuthorizationCoordinatorParts coordinatorParts;
    std::shared_ptr<FiscalCoreService> core;
  };

  explicit FiscalSetupOperationsSource(Options options, QObject* parent = nullptr);
  ~FiscalSetupOperationsSource() override;

  // PosStateError "Current fiscal pairing unavailable" for an unusable base URL or pairing ids.
  std::shared_ptr<FiscalSetupOperations> read() const override;

  // After a publish of the session: a new value when the state object or the client changed.
  void sessionChanged();
  void setDatabase(std::shared_ptr<POSLocalDatabase> database);

 private:
  struct Capture;
  static bool holds(const std::shared_ptr<Capture>& capture);
  void rebuild();
  void build();

  Options options_;
  std::shared_ptr<bool> alive_;  // of the live value; cleared when it is replaced
  std::shared_ptr<FiscalSetupOperations> value_;
  std::exception_ptr failure_;
  std::shared_ptr<const void> seenState_;
  std::shared_ptr<const PosApiClient> seenClient_;
};

}  // namespace pos
