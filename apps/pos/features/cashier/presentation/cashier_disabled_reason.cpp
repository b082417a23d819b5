/*
 * Stores a reason on a command as a dynamic property and lets the widget holding the command show
 * it. A filter on the host turns a tool-tip request or a mouse release into a lookup at that
 * point, and shows what the lookup finds.
 */
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWidget>

#include "apps/pos/shared/presentation/pos_plain_label.h"

namespace pos {

namespace {

constexpr const char* kReasonProperty = "posDisabledReason";

class DisabledReasonTips : public QObject {
 public:
  explicit DisabledReasonTips(QWidget* host) : QObject(host), host_(host) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != host_) return false;
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      // True consumes the request; without a reason the host's own tool-tip handling goes on.
      return showReason(help->pos(), help->globalPos());
    }
    // A touch screen has no hover: a tap on a disabled command, which its holder receives,
    // says why as well.
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* tap = static_cast<QMouseEvent*>(event);
      showReason(tap->position().toPoint(), tap->globalPosition().toPoint());
    }
    // The release is passed on even when a reason was shown, so the host still handles the tap.
    return false;
  }

 private:
  bool showReason(const QPoint& pos, const QPoint& globalPos) {
    const QString reason = cashierDisabledReasonAt(host_, pos);
    if (reason.isEmpty()) return false;
    QToolTip::showText(globalPos, posPlainToolTip(reason), host_);
    return true;
  }

  QWidget* host_;
};

}  // namespace

void setCashierDisabledReason(QWidget* command, const QString& reason) {
  command->setProperty(kReasonProperty, reason);
}

QString cashierDisabledReason(const QWidget* command) {
  return command->property(kReasonProperty).toString();
}

void installCashierDisabledReasonTips(QWidget* host) {
  host->installEventFilter(new DisabledReasonTips(host));
}

// Walks from the deepest child at the point up to the host, which is itself excluded. A label
// inside a disabled button is disabled too but has no reason, so the walk goes on to the button
// and finds its text. A reason on an enabled command is skipped.
QString cashierDisabledReasonAt(const QWidget* host, const QPoint& pos) {
  for (const QWidget* widget = host->childAt(pos); widget && widget != host;
       widget = widget->parentWidget()) {
    if (widget->isVisible() && !widget->isEnabled()) {
      const QString reason = cashierDisabledReason(widget);
      if (!reason.isEmpty()) return reason;
    }
  }
  return {};
}

}  // namespace pos
