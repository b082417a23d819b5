// Runs a terminal over the stores of a given home until its logout reaches the send, then
// waits there for the test to kill it.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QTimer>
#include <cstdio>

#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/support/helper_terminal_home.h"
#include "tests/support/test_helper.h"

using namespace pos;

POS_TEST_HELPER(auth_logout_crash_helper) {
  QCoreApplication app(argc, argv);
  const auto home = test::HelperTerminalHome::fromArguments(app.arguments());
  // Without a usable home in the arguments the helper ends with code 2 and never prints the
  // marker.
  if (!home) return 2;
  test::HelperTerminalHome& terminal = *home;

  // Takes the place of the real sender. The marker is flushed because output to a pipe is buffered
  // and the parent waits for it; the long sleep then keeps the row unconfirmed.
  POSSessionRevoker hang = [](POSSessionRevocation) -> QCoro::Task<> {
    std::fputs("sending\n", stdout);
    std::fflush(stdout);
    co_await QCoro::sleepFor(std::chrono::hours(1));
  };
  auto logout = posCreateLogoutController(terminal.database,
                                          openRecoveryCipher(terminal.platformSecrets), hang);

  PosSessionController controller(terminal.session);
  // Attached before build(), so the logout controller is in place when the session is restored.
  controller.attachLogout(logout);
  bool signedOut = false;
  QObject::connect(&controller, &PosSessionController::changed, &app, [&] {
    // changed can fire many times; the flag lets only the first signed-in state start a sign-out.
    if (signedOut || controller.state().phase != PosSessionPhase::authenticated) return;
    signedOut = true;
    // Deferred to the event loop so that signOut does not run inside the signal that reported the
    // state.
    QTimer::singleShot(0, &app, [&] { controller.signOut(); });
  });
  controller.build();
  return app.exec();
}
