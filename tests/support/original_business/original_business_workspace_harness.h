// The original business workspace as a test opens it: over a controller world's runtime source
// with the gate forced on (the factory's runtime over the world's file and the fiscal core
// double), in a window of a given size and language, its controls found by their keys.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_controller_world.h"

namespace pos::test {

// `World` is a ControllerOver (a journal, the factory and the session the test changes).
template <class World>
class WorkspaceHarness {
 public:
  explicit WorkspaceHarness(World& world) : world_(world) {}
  ~WorkspaceHarness() { close(); }

  // The environment over the world's source; the registration none.
  OriginalBusinessWorkspaceEnvironment environment(const QString& language) {
    OriginalBusinessWorkspaceEnvironment e;
    e.runtime = world_.source.get();
    e.catalog = &world_.catalog;
    e.session = world_.sessionRead();
    e.client = world_.clientRead();
    e.language = language;
    return e;
  }

  // Opens the workspace in a window of `size` and waits for its first read.
  OriginalBusinessWorkspace* open(const QString& language = QStringLiteral("en"),
                                  QSize size = {1280, 720}, ControllerSetup setup = {}) {
    close();
    setup.enabled = true;
    world_.openSource(setup);
    window = std::make_unique<QWidget>();
    PosI18nScope::install(window.get(), language);
    window->resize(size);
    window->show();
    OriginalBusinessWorkspaceEnvironment e = environment(language);
    if (edit) edit(e);
    workspace = new OriginalBusinessWorkspace(window.get(), std::move(e));
    workspace->setAttribute(Qt::WA_DeleteOnClose);
    workspace->open();
    settle();
    return workspace.data();
  }
  void close() {
    delete workspace.data();
    window.reset();
  }

  // Until nothing loads or runs and no flow of the workspace or a card is under way.
  void settle() {
    EXPECT_TRUE(pos::test::waitUntil(
        [&] {
          OriginalBusinessController* c = workspace ? workspace->controller() : nullptr;
          if (!c) return true;
          const OriginalBusinessState& s = c->state();
          if (s.loading || s.busy || s.pageLoading || workspace->runningFlows() > 0) return false;
          for (OriginalOrderCard* card : workspace->cards())
            if (card->runningFlows() > 0) return false;
          return true;
        },
        120000));
    QApplication::processEvents();
  }
  OriginalBusinessController* controller() { return workspace->controller(); }
  const OriginalBusinessState& state() { return controller()->state(); }

  // The visible widget of that key anywhere in the window (dialogs over it included).
  template <class T = QWidget>
  T* find(const QString& name) {
    QApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets())
      for (T* w : top->findChildren<T*>(name))
        if (w->isVisible()) return w;
    return nullptr;
  }
  template <class T = QWidget>
  T* waitFor(const QString& name) {
    T* found = nullptr;
    EXPECT_TRUE(pos::test::waitUntil([&] { return (found = find<T>(name)) != nullptr; }, 60000))
        << name.toStdString();
    return found;
  }
  // "hidden", "on" or "off" for a button; a label's text or "hidden".
  std::string button(const QString& name) {
    auto* b = find<QAbstractButton>(name);
    if (!b) return "hidden";
    return b->isEnabled() ? "on" : "off";
  }
  QString label(const QString& name) {
    auto* l = find<QLabel>(name);
    return l ? l->text() : QStringLiteral("hidden");
  }
  void press(const QString& name) {
    auto* b = find<QAbstractButton>(name);
    ASSERT_NE(b, nullptr) << name.toStdString();
    ASSERT_TRUE(b->isEnabled()) << name.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
  }
  // Types into a field of the dialog `dialog` and presses its confirm key.
  void answer(const QString& dialog, const QString& field, const QString& text,
              const QString& confirm) {
    QWidget* d = waitFor(dialog);
    ASSERT_NE(d, nullptr);
    auto* f = d->findChild<PosVirtualInputField*>(field);
    ASSERT_NE(f, nullptr) << field.toStdString();
    f->controller()->setText(text);
    QApplication::processEvents();
    press(confirm);
  }

#ifdef POS_SCREENSHOT_DIR
  // The header, refresh, close and hand-over button (when shown) inside the dialog's frame, no
  // label cut, no button narrower than its face, no sideways scroll; the dialog saved.
  void shoot(const QString& file) {
    QApplication::processEvents();
    QTest::qWait(30);
    QApplication::processEvents();
    OriginalBusinessWorkspace* w = workspace.data();
    ASSERT_NE(w, nullptr);
    const QRect frame(w->card()->mapTo(w, QPoint(0, 0)), w->card()->size());
    EXPECT_LE(frame.width(), 1100) << file.toStdString();
    EXPECT_LE(frame.height(), 800) << file.toStdString();
    EXPECT_TRUE(w->rect().contains(frame)) << file.toStdString();
    for (QWidget* part : {static_cast<QWidget*>(w->header()), find("original-refresh"),
                          static_cast<QWidget*>(w->header()->closeButton())}) {
      ASSERT_NE(part, nullptr) << file.toStdString();
      const QRect at(part->mapTo(w, QPoint(0, 0)), part->size());
      EXPECT_TRUE(frame.contains(at)) << file.toStdString();
    }
    if (QWidget* handover = find("original-cloud-handover")) {
      EXPECT_GE(handover->width(), handover->sizeHint().width()) << file.toStdString();
    }
    for (QScrollArea* scroll : w->findChildren<QScrollArea*>()) {
      if (scroll->isVisible()) {
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << file.toStdString();
      }
    }
    QWidget* column = w->findChild<QWidget*>(QStringLiteral("original-workspace-column"));
    ASSERT_NE(column, nullptr);
    for (QAbstractButton* b : column->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(column)) continue;
      EXPECT_GE(b->width(), b->sizeHint().width())
          << file.toStdString() << " " << b->objectName().toStdString();
      EXPECT_LE(b->mapTo(column, QPoint(b->width(), 0)).x(), column->width())
          << file.toStdString() << " " << b->objectName().toStdString();
    }
    for (QLabel* l : column->findChildren<QLabel*>()) {
      if (!l->isVisibleTo(column) || l->text().isEmpty()) continue;
      const int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
      EXPECT_GE(l->height(), needed) << file.toStdString() << " " << l->objectName().toStdString();
      if (!l->wordWrap()) {
        EXPECT_GE(l->width(), l->sizeHint().width())
            << file.toStdString() << " " << l->objectName().toStdString();
      }
    }
    const QDir dir(QStringLiteral(POS_SCREENSHOT_DIR));
    dir.mkpath(QStringLiteral("."));
    w->grab().save(dir.filePath(file));
  }
#endif

  std::unique_ptr<QWidget> window;
  QPointer<OriginalBusinessWorkspace> workspace;
  // Changes the environment of the next opening.
  std::function<void(OriginalBusinessWorkspaceEnvironment&)> edit;

 private:
  World& world_;
};

}  // namespace pos::test
