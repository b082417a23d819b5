// A terminal home whose idempotency keys are numbered, so a test can tell a repeated key
// from a fresh one.
#pragma once

#include <QTest>
#include <memory>
#include <ostream>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_activation_intent_store.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

// Prints a QString as readable text when an expectation fails. The test framework finds this by
// argument-dependent lookup, so it has to stand in QString's own namespace, the global one,
// outside pos::test.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace pos::test {

class PairingHome : public SessionHome {
 public:
  std::unique_ptr<PosSessionController> startUnpaired(PosSessionHooks hooks = {}) {
    PosSessionControllerOptions o = options();
    o.hooks = std::move(hooks);
    // The shared counter is copied into the factory, so numbering goes on when a test starts
    // another controller from the same home. It serves every operation: pos-a-1 may be followed by
    // pos-b-2.
    auto counter = keys;
    o.apiOptions.keyFactory = [counter](const QString& op) {
      return "pos-" + op + "-" + QString::number(++*counter);
    };
    auto controller = std::make_unique<PosSessionController>(std::move(o));
    // The result of settling is dropped, so a test has to check the phase itself.
    controller->build();
    (void)settle(*controller);
    return controller;
  }

  // Runs a command and waits until the state is no longer busy.
  static void run(PosSessionController& controller, QCoro::Task<> command) {
    // The command's task is awaited first, then the busy flag; a timeout of the second wait is not
    // reported here.
    awaitTask(std::move(command));
    (void)pos::test::waitUntil([&] { return !controller.state().busy; }, 10000);
  }

  // Reads through a new store on the same secrets, so a test sees what was persisted and not what
  // a controller holds in memory.
  std::optional<POSPairingIntent> storedPairing() {
    POSPairingIntentStore store(secrets);
    return awaitTask(store.read());
  }
  std::optional<POSActivationIntent> storedActivation() {
    POSActivationIntentStore store(secrets);
    return awaitTask(store.read());
  }

  // Lists the keys in the order of the requests, resent ones included, so neighbours can be
  // compared for a retry.
  QList<QByteArray> keysSentTo(const QString& path) const {
    QList<QByteArray> out;
    for (const auto& request : service.requestsTo(path))
      out.append(request.header("Idempotency-Key"));
    return out;
  }

  std::shared_ptr<int> keys = std::make_shared<int>(0);
};

inline const QString kPairPath = QStringLiteral("/v2/pos/terminals/pair");
inline const QString kActivatePath = QStringLiteral("/v2/pos/terminals/activate-with-account");
inline const QString kRecoverPath = QStringLiteral("/v2/pos/terminal-pairing-recoveries");

}  // namespace pos::test
