/*
 * Starts awaited work with its failures logged, and retires widgets that a redraw replaces.
 */
#include "apps/pos/shared/presentation/cashier_ui_task.h"

#include <QWidget>
#include <QtGlobal>
#include <exception>

namespace pos {

namespace {

// The task is taken by value, so the coroutine frame owns it until it finishes.
QCoro::Task<> runGuarded(QCoro::Task<> task) {
  try {
    co_await task;
  } catch (const std::exception& error) {
    qWarning("Ticket action failed: %s", error.what());
  } catch (...) {
    qWarning("Ticket action failed");
  }
}

}  // namespace

void cashierStartDetached(QCoro::Task<> task) { runGuarded(std::move(task)); }

void cashierDiscardLater(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace pos
