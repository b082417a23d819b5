#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"

#include <QEvent>
#include <QHelpEvent>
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
    if (watched != host_ || event->type() != QEvent::ToolTip) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QString reason = cashierDisabledReasonAt(host_, help->pos());
    if (reason.isEmpty()) return false;
    QToolTip::showText(help->globalPos(), posPlainToolTip(reason), host_);
    return true;
  }

 private:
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
