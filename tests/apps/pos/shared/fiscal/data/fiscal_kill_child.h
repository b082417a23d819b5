// The SIGKILL tests' child: this test program run again with only its disabled child entries,
// killed once it reports the file it works on and the parent sees it at the chosen point.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

#include "tests/support/crash_child.h"

namespace pos::test {

inline constexpr char kFiscalKillPoint[] = "killpoint";

// In the child: tells the parent where the file is.
inline void reportFiscalKillFile(const QString& file) { reportCrashPoint(kFiscalKillPoint, file); }

// In the child: tells the parent where the file is, then waits to be killed. The file's name is
// read before the commit: a statement beside its open transaction would wait for it.
[[noreturn]] inline void awaitFiscalKill(const QString& file) {
  blockAtCrashPoint(kFiscalKillPoint, file);
}

struct FiscalKilledChild {
  QString file;       // as the child reported it; empty when it never reached the point
  QByteArray output;  // everything it printed, for the failure message
};

// Runs this program again with `filter` (its disabled child entries), `environment` added and
// TMPDIR at `folder`, and kills it with SIGKILL once it has reported its file and `reached`
// holds. The parent's events run meanwhile (a service double in the parent answers the child).
// Gives up after 60 s or when the child ends by itself.
inline FiscalKilledChild killFiscalChild(const QString& filter, const QString& folder,
                                         const QList<QPair<QString, QString>>& environment,
                                         const std::function<bool()>& reached = {}) {
  CrashChild child;
  FiscalKilledChild killed;
  if (!child.startSelf(filter, folder, environment)) return killed;
  const auto atPoint = [&] {
    return child.pointDetail(kFiscalKillPoint).has_value() && (!reached || reached());
  };
  child.waitUntil(atPoint);
  const bool ready = atPoint();
  child.kill();
  killed.output = QByteArray::fromStdString(child.diagnostics());
  if (ready) killed.file = *child.pointDetail(kFiscalKillPoint);
  return killed;
}

}  // namespace pos::test
