// What the refund screens' widget tests share: the window the dialogs open over, and a wait
// for the controller to come to rest.
#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <functional>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/shared/themed_test_window.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline void showRefundTestWindow(QWidget& window) {
  window.resize(1280, 800);
  showThemedTestWindow(window);
}

// Runs the event loop a few turns, then until `working` is false (8 s at most).
inline void settleWhile(const pos::test::TestFunction<bool()>& working) {
  QElapsedTimer waited;
  waited.start();
  for (int i = 0; waited.elapsed() < 8000; ++i) {
    QTest::qWait(5);
    if (i >= 4 && !working()) break;
  }
  QTest::qWait(10);
}

}  // namespace pos::test
