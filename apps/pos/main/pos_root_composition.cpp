// What a build composes into the root. The product's adds nothing: the platform's fiscal core,
// clock and identity store, and every fiscal gate as this build sets it. The fiscal test terminal
// (built with QUORVANE_FISCAL_TEST_TERMINAL, never installed) brings the fiscal doubles, opens
// the gates and opens the original business runtime over the core, so its screens run against
// them.
#include "apps/pos/main/pos_app_root.h"

#ifndef QUORVANE_FISCAL_TEST_TERMINAL
#define QUORVANE_FISCAL_TEST_TERMINAL 0
#endif

#if QUORVANE_FISCAL_TEST_TERMINAL
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTimer>

#include "apps/pos/shared/business/application/original_business_runtime_opening.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/original_business/original_dialogs_entry.h"
#endif

namespace pos {

#if QUORVANE_FISCAL_TEST_TERMINAL

namespace {

// The doubles the root works over, as long as it lives. The fiscal clock runs with the process's
// monotonic time, as a device's does, so that a day in the terminal takes its time.
struct FiscalTestTerminalParts {
  FiscalTestTerminalParts() {
    running.start();
    QObject::connect(&tick, &QTimer::timeout, [this] {
      const qint64 now = running.elapsed();
      core->clock().advance(now - advanced);
      advanced = now;
    });
    tick.start(20);
  }
  std::shared_ptr<test::FiscalCoreDouble> core = std::make_shared<test::FiscalCoreDouble>();
  BinaryMessenger messenger;
  test::FiscalIdentityChannelDouble identity{messenger};
  QElapsedTimer running;
  qint64 advanced = 0;
  QTimer tick;
};

}  // namespace

void posComposeRoot(PosAppOverrides& overrides) {
  test::addOriginalDialogsEntryOnceBuilt();
  auto parts = std::make_shared<FiscalTestTerminalParts>();
  overrides.fiscalCore = parts->core;
  overrides.fiscalClock = std::shared_ptr<FiscalClock>(parts->core, &parts->core->clock());
  overrides.fiscalIdentity = &parts->messenger;
  overrides.originalBusinessOpen = &openOriginalBusinessRuntimeOverCore;
  overrides.originalBusinessEnabled = true;
  overrides.cashRecoveryEnabled = true;
  overrides.fiscalSetupEnabled = true;
  // The service double's authority, which the test that starts this terminal names.
  QFile authority(qEnvironmentVariable("QUORVANE_FISCAL_TEST_CA"));
  if (authority.open(QIODevice::ReadOnly))
    overrides.testCaCertificates = QSslCertificate::fromData(authority.readAll(), QSsl::Pem);
  overrides.keep = std::move(parts);
}

#else

void posComposeRoot(PosAppOverrides&) {}

#endif

}  // namespace pos
