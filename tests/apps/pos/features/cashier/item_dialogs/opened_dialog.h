// A dialog over a shown window, its parts found and clicked by object name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace pos::test {

template <class Dialog>
struct OpenedDialog {
  OpenedDialog(int width, int height) {
    window.resize(width, height);
    window.show();
  }
  // Once `dialog` is made over `window` and connected.
  void open() {
    dialog->open();
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* key) const {
    return dialog->template findChild<T*>(QString::fromLatin1(key));
  }
  void click(const char* key) {
    QWidget* target = find(key);
    ASSERT_NE(target, nullptr) << key;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    QApplication::processEvents();
  }

  QWidget window;
  Dialog* dialog = nullptr;
};

}  // namespace pos::test
