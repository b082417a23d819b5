// Running the event loop of a bill dialog's test until the dialog is at rest.
#pragma once

#include <QElapsedTimer>
#include <QTest>

namespace pos::test {

// A few turns at least, then until `resting` holds or ten seconds pass, and one turn more.
template <typename Resting>
void settleBillDialog(Resting resting) {
  QElapsedTimer waited;
  waited.start();
  for (int i = 0; waited.elapsed() < 10000; ++i) {
    QTest::qWait(5);
    if (i < 3) continue;
    if (resting()) break;
  }
  QTest::qWait(5);
}

}  // namespace pos::test
