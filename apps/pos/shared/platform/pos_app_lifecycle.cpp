/*
 * Merges window events and application state changes into one resumed signal per absence. Both
 * sources feed the away_ flag: away sets it, and back emits only if it was set and clears it
 * first, so a return reported by several events signals once.
 */
#include "apps/pos/shared/platform/pos_app_lifecycle.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace pos {

PosAppLifecycleWatcher::PosAppLifecycleWatcher(QWidget* widget) : QObject(widget), widget_(widget) {
  qApp->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) away();
            if (state == Qt::ApplicationActive) back();
          });
}

PosAppLifecycleWatcher::~PosAppLifecycleWatcher() {
  if (qApp) qApp->removeEventFilter(this);
}

void PosAppLifecycleWatcher::away() { away_ = true; }

void PosAppLifecycleWatcher::back() {
  if (!away_) return;
  away_ = false;
  emit resumed();
}

bool PosAppLifecycleWatcher::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::WindowStateChange && type != QEvent::Hide && type != QEvent::Show)
    return false;
  // The filter sits on the application and sees events of other objects too, so they are dropped
  // here.
  if (!widget_ || watched != widget_->window()) return false;
  auto* window = static_cast<QWidget*>(watched);
  switch (type) {
    case QEvent::WindowStateChange:
      if (window->windowState() & Qt::WindowMinimized)
        away();
      else
        back();
      break;
    case QEvent::Hide:
      away();
      break;
    case QEvent::Show:
      // A window shown still minimised is not back yet; its later state change reports the return.
      if (!(window->windowState() & Qt::WindowMinimized)) back();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace pos

#include "moc_pos_app_lifecycle.cpp"
