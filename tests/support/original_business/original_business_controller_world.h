// The original business workspace's controller over the runtime of a journal fixture's file:
// the runtime's source over a scripted session (its permissions revocable), the controller over
// both, and acts a test holds until it lets them go on.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTest>
#include <coroutine>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {

// The first 16 bytes of the text's SHA-256 as one number in 26 digits of the document alphabet,
// written out here so that a key test does not check the product's helper against itself.
inline QString handWrittenDocumentReference(const QString& text) {
  const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
  unsigned __int128 value = 0;
  for (int i = 0; i < 16; ++i) value = (value << 8) | static_cast<unsigned char>(digest.at(i));
  const char* digits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  QString out(26, QLatin1Char('0'));
  for (int i = 25; i >= 0; --i) {
    out[i] = QLatin1Char(digits[static_cast<int>(value & 31)]);
    value >>= 5;
  }
  return out;
}

// Holds an act until the test lets it go on; resumed on the test's own call.
struct ActGate {
  bool open = false;
  std::coroutine_handle<> waiter;

  // What an act awaits: copies of it all point at the one gate.
  struct Wait {
    ActGate* gate;
    bool await_ready() const { return gate->open; }
    void await_suspend(std::coroutine_handle<> handle) const { gate->waiter = handle; }
    void await_resume() const {}
  };
  Wait wait() { return Wait{this}; }
  void release() {
    open = true;
    if (std::coroutine_handle<> handle = std::exchange(waiter, {})) handle.resume();
  }
};

inline QCoro::Task<void> nothingWritten(LocalBusinessRepository&, PosTransaction&) { co_return; }

// A guarded write that changes nothing: the runtime's guards and barrier, for real.
inline QCoro::Task<void> guardedAct(std::shared_ptr<OriginalBusinessRuntime> runtime) {
  auto writing = runtime->write(QSet<QString>{QStringLiteral("order.read")}, &nothingWritten);
  co_await writing;
}

inline QCoro::Task<void> heldAct(std::shared_ptr<ActGate> gate,
                                 std::shared_ptr<OriginalBusinessRuntime> runtime) {
  co_await gate->wait();
  auto acting = guardedAct(std::move(runtime));
  co_await acting;
}

inline OriginalBusinessAction guarded() {
  return [](std::shared_ptr<OriginalBusinessRuntime> runtime) { return guardedAct(runtime); };
}

inline OriginalBusinessAction held(std::shared_ptr<ActGate> gate) {
  return [gate](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return heldAct(gate, std::move(runtime));
  };
}

// The cashier's takeaway menu in Spanish, as the fiscal setup's selection names it.
inline FiscalCatalogContext controllerMenu() {
  return FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es"), 0, 2);
}

// A journal of the runtime's scope whose grant holds that menu; `menuData` in place of the stock
// menu's data.
class ControllerJournal : public BusinessJournalFixture {
 public:
  explicit ControllerJournal(const std::optional<Json>& menuData = std::nullopt)
      : BusinessJournalFixture({}, originalRuntimeScope(), controllerMenu(), menuData) {}
};

struct ControllerSetup {
  bool enabled = true;
  bool factoryOpen = true;
  bool catalogContext = true;
  // The controller asks the session's client (for the own cash archive).
  bool client = false;
  // What the installation allows the runtime.
  OriginalRuntimeShape shape{};
  // The terminal's manager sign-in for a supervised abandon; none: no abandon.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck = {};
};

// The signed-in session as the source and the controller read it.
struct ControllerSession {
  QString baseUrl = QStringLiteral("https://api.example.test");
  qint64 restaurantId = kRuntimeRestaurantId;
  qint64 terminalId = kRuntimeTerminalId;
  QString staffNo = QString::fromLatin1(kJournalStaff);

  std::function<FiscalSetupSessionView()> reader(
      std::shared_ptr<const QStringList> permissions) const {
    const auto object = std::make_shared<int>(0);
    return [object, permissions, session = *this] {
      return FiscalSetupSessionView{
          object,          true,        session.baseUrl, session.restaurantId, session.terminalId,
          session.staffNo, *permissions};
    };
  }
};

// The session of the journal's employee at the factory's pairing, `permissions` as they are at
// each ask.
inline std::function<FiscalSetupSessionView()> controllerSessionRead(
    const OriginalBusinessRuntimeFactory& factory, std::shared_ptr<const QStringList> permissions) {
  const auto object = std::make_shared<int>(0);
  const FiscalPairingContext pairing = factory.pairing();
  return [object, permissions, pairing] {
    return FiscalSetupSessionView{object,
                                  true,
                                  pairing.origin(),
                                  pairing.restaurantId(),
                                  pairing.terminalId(),
                                  QString::fromLatin1(kJournalStaff),
                                  *permissions};
  };
}

// The source's options over `journal`'s file: a session of the journal's employee holding
// `permissions` as they are at each ask, the runtime opened by `factory`.
inline OriginalBusinessRuntimeSource::Options controllerSourceOptions(
    BusinessJournalFixture& journal, OriginalBusinessRuntimeFactory& factory,
    FiscalSetupCatalogContextSource& catalog, std::shared_ptr<const QStringList> permissions,
    std::shared_ptr<const PosApiClient> client, const ControllerSetup& setup,
    const ControllerSession* session = nullptr) {
  OriginalBusinessRuntimeSource::Options o;
  o.session.read =
      session ? session->reader(permissions) : controllerSessionRead(factory, permissions);
  o.session.client = [client] { return client; };
  OriginalBusinessRuntimeFactory* made = &factory;
  o.session.onlineScope = [made](const PosApiClient&) { return made->onlineScope(); };
  o.database = journal.world().database;
  o.catalog = &catalog;
  o.enabled = setup.enabled;
  if (setup.factoryOpen) o.open = factory.opener(setup.shape);
  return o;
}

inline std::shared_ptr<QStringList> everyControllerPermission() {
  const QSet<QString> held = originalRuntimePermissions();
  return std::make_shared<QStringList>(QStringList(held.begin(), held.end()));
}

// The controller over a source of `journal`'s file; what a test changes of the session.
template <class Journal>
class ControllerOver {
 public:
  using Setup = ControllerSetup;

  template <class... Args>
  explicit ControllerOver(Args&&... args) : journal(std::forward<Args>(args)...) {}
  // The session (and so the pairing) of `given`, the journal of `args`.
  template <class... Args>
  ControllerOver(std::in_place_t, ControllerSession given, Args&&... args)
      : journal(std::forward<Args>(args)...), session(std::move(given)), given_(true) {}

  void open(const Setup& setup = {}) {
    openSource(setup);
    OriginalBusinessController::Options options;
    options.runtime = source.get();
    if (setup.catalogContext) options.catalog = &catalog;
    if (setup.client) options.client = clientRead();
    options.session = sessionRead();
    options.managerCheck = setup.managerCheck;
    controller = std::make_unique<OriginalBusinessController>(std::move(options));
    settle();
  }

  // The runtime's source alone, for a workspace that makes its own controller.
  void openSource(const Setup& setup = {}) {
    controller.reset();
    source = std::make_unique<OriginalBusinessRuntimeSource>(controllerSourceOptions(
        fixture(), factory, catalog, permissions_, client_, setup, given_ ? &session : nullptr));
  }
  // The session and its client as they are at each ask.
  std::function<FiscalSetupSessionView()> sessionRead() const {
    return given_ ? session.reader(permissions_) : controllerSessionRead(factory, permissions_);
  }
  std::function<std::shared_ptr<const PosApiClient>()> clientRead() {
    return [this] { return client_; };
  }

  // Until the refresh the build scheduled (or the one under way) has ended.
  void settle() {
    ASSERT_TRUE(pos::test::waitUntil([&] { return !controller->state().loading; }, 120000));
  }

  const OriginalBusinessState& state() const { return controller->state(); }
  // The first order shown, as a dialog opened on it holds it, and the generation it opened with.
  OriginalBusinessOrderView shown() const {
    if (!state().snapshot || state().snapshot->views().isEmpty()) {
      ADD_FAILURE() << "no order shown";
      return OriginalBusinessOrderView(OriginalBusinessOrderViewFields(originalRuntimeScope()),
                                       Json::object());
    }
    return state().snapshot->views().front();
  }
  qint64 generation() const { return controller->revision(); }
  // The signed-in employee loses a permission; the runtime asks afresh at every check.
  void revoke(const QString& permission) { permissions_->removeAll(permission); }
  void grant(const QString& permission) {
    if (!permissions_->contains(permission)) permissions_->append(permission);
  }
  // The session's client from now on: a new object, as after any change of the session.
  void useClient(std::shared_ptr<const PosApiClient> client) { client_ = std::move(client); }
  void useClient(PosApiClient client) {
    useClient(std::make_shared<const PosApiClient>(std::move(client)));
  }

  Journal journal;
  // Read by `open`; its ids are the pairing's.
  ControllerSession session;
  OriginalBusinessRuntimeFactory factory{fixture(), true, session.restaurantId, session.terminalId};
  FiscalSetupCatalogContextSource catalog{
      FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("es"), 0, {}}};
  std::unique_ptr<OriginalBusinessRuntimeSource> source;
  std::unique_ptr<OriginalBusinessController> controller;

 private:
  BusinessJournalFixture& fixture() {
    if constexpr (std::is_base_of_v<BusinessJournalFixture, Journal>) {
      return journal;
    } else {
      return journal.f;
    }
  }

  // Whether the test gave the session; else it follows the factory's pairing.
  bool given_ = false;
  std::shared_ptr<QStringList> permissions_ = everyControllerPermission();
  std::shared_ptr<const PosApiClient> client_ =
      std::make_shared<const PosApiClient>(originalRuntimeClient());
};

// `view` with the fields `edit` changes, as a dialog might still hold it.
inline OriginalBusinessOrderView changedView(
    const OriginalBusinessOrderView& view,
    const std::function<void(OriginalBusinessOrderViewFields&)>& edit) {
  OriginalBusinessOrderViewFields fields = view.fields();
  edit(fields);
  return OriginalBusinessOrderView(fields, Json::object());
}

// The view of order `orderNo` the state shows; a failure and an empty view when it shows none.
inline OriginalBusinessOrderView shownOriginalOrder(
    const OriginalBusinessState& state, const LocalFiscalScope& scope,
    const QString& orderNo = QStringLiteral("O-1")) {
  if (state.snapshot) {
    for (const OriginalBusinessOrderView& view : state.snapshot->views()) {
      if (view.orderNo() == orderNo) return view;
    }
  }
  ADD_FAILURE() << orderNo.toStdString() << " not shown";
  return OriginalBusinessOrderView(OriginalBusinessOrderViewFields(scope), Json::object());
}

// The journal, the runtime's source over a scripted session and the controller over both.
class ControllerWorld : public ControllerOver<ControllerJournal> {
 public:
  // `openShift`: the employee's shift S-1 is open, as most acts need.
  explicit ControllerWorld(bool openShift = true,
                           const std::optional<Json>& menuData = std::nullopt)
      : ControllerOver<ControllerJournal>(menuData) {
    if (openShift) journal.openShiftOperation();
  }
};

}  // namespace pos::test
