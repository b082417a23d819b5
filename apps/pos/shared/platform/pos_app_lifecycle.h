// Tells when the terminal comes back to the foreground: its window restored after being
// minimised, shown again after being hidden, or the platform's application state active again
// after being hidden or suspended. A change of focus alone is not a return.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pos {

class PosAppLifecycleWatcher : public QObject {
  Q_OBJECT
 public:
  // Watches the window `widget` is in at the time of each event; lives as long as `widget`.
  explicit PosAppLifecycleWatcher(QWidget* widget);
  ~PosAppLifecycleWatcher() override;

 signals:
  void resumed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void away();
  void back();

  QPointer<QWidget> widget_;
  bool away_ = false;
};

}  // namespace pos
