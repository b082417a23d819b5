// Crash children that talk to a service double in the test's process.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/crash_child.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// Waits until the service holds the child's request, kills the child there, then lets the
// service go on: what it acts on is answered to nobody. Call it in ASSERT_NO_FATAL_FAILURE.
inline void killWhileTheServiceHolds(CrashChild& child, PosServiceDouble& service) {
  child.waitUntil([&] { return service.heldCount() != 0; });
  ASSERT_EQ(service.heldCount(), 1) << child.diagnostics();
  child.kill();
  service.releaseHeld();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits until the service has acted on the child's request to `path` and kills the child there.
// Call it in ASSERT_NO_FATAL_FAILURE.
inline void killOnceTheServiceActed(CrashChild& child, PosServiceDouble& service,
                                    const QString& path) {
  child.waitUntil([&] { return service.actedCount(path) != 0; });
  ASSERT_EQ(service.actedCount(path), 1) << child.diagnostics();
  child.kill();
}

// Starts this program's entries `filter` as a child that talks to `service` over TLS: the
// service's base URL in the environment variable `baseVariable`, the authority of its
// certificate (PEM) in `authorityVariable`.
inline bool startServiceChild(CrashChild& child, const QString& filter, const QString& folder,
                              PosServiceDouble& service, const char* baseVariable,
                              const char* authorityVariable) {
  return child.startSelf(filter, folder,
                         {{QString::fromLatin1(baseVariable), service.baseUrl()},
                          {QString::fromLatin1(authorityVariable),
                           QString::fromLatin1(service.caCertificate().toPem())}});
}

// Kills the child once the service acted on its request to `path` (then lets the held answer go
// to nobody), or while the service holds it unacted. Call it in ASSERT_NO_FATAL_FAILURE.
inline void killAtTheService(CrashChild& child, PosServiceDouble& service, const QString& path,
                             bool acted) {
  if (acted) {
    ASSERT_NO_FATAL_FAILURE(killOnceTheServiceActed(child, service, path));
    service.releaseHeld();
  } else {
    ASSERT_NO_FATAL_FAILURE(killWhileTheServiceHolds(child, service));
  }
}

}  // namespace pos::test
