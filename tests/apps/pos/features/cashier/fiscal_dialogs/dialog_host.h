// A shown 1280x720 window over which a dialog test opens its dialogs, and what those dialogs
// show, found by their keys among its visible widgets.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

struct DialogHost {
  explicit DialogHost(QSize size = {1280, 720}) {
    host.resize(size);
    host.show();
  }
  template <class T = QWidget>
  T* find(const QString& name) {
    QApplication::processEvents();  // a redrawn page shows on the next turn
    for (T* widget : host.findChildren<T*>(name))
      if (widget->isVisible()) return widget;
    return nullptr;
  }
  QString label(const QString& name) {
    auto* found = find<QLabel>(name);
    return found ? found->text() : QStringLiteral("<none>");
  }
  bool shows(const QString& name) { return find(name) != nullptr; }
  bool enabled(const QString& name) {
    auto* button = find<QAbstractButton>(name);
    return button && button->isEnabled();
  }
  void press(const QString& name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void waitFor(const QString& name) {
    EXPECT_TRUE(pos::test::waitUntil([&] { return shows(name); }, 20000)) << name.toStdString();
  }
  // The dialog `dialog` as the operator sees it, saved under `file`; no scroll bar may show.
  void shoot(QWidget* dialog, const QString& file) {
    QApplication::processEvents();
    QTest::qWait(50);
    const QDir dir(QStringLiteral(POS_SCREENSHOT_DIR));
    dir.mkpath(QStringLiteral("."));
    for (QScrollBar* bar : dialog->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->isVisible()) << file.toStdString();
    dialog->grab().save(dir.filePath(file));
  }

  QWidget host;
};

}  // namespace pos::test
