/*
 * Adapts the cashier controller's language to the shell's interface, reading it from the state and
 * forwarding changes. The adapter is looked up among the controller's direct children before a new
 * one is made, so repeated calls return the same object.
 */
#include "apps/pos/features/cashier/presentation/cashier_shell_language.h"

#include <QPointer>

#include "apps/pos/features/cashier/application/cashier_controller.h"

namespace pos {
namespace {

// A free coroutine with its parameters by value: the running task owns what it needs and doesn't
// depend on the adapter staying alive. Without a controller it completes and changes nothing.
QCoro::Task<> applyLanguage(QPointer<CashierController> controller, QString langCode) {
  if (!controller) co_return;
  QCoro::Task<> applying = controller->setLanguage(std::move(langCode));
  co_await applying;
}

class ControllerShellLanguage : public PosShellLanguage {
 public:
  explicit ControllerShellLanguage(CashierController* controller)
      : PosShellLanguage(controller), controller_(controller) {
    connect(controller, &CashierController::changed, this, &PosShellLanguage::changed);
  }
  QString langCode() const override {
    return controller_ ? controller_->state().langCode : QString();
  }
  QCoro::Task<> setLanguage(QString langCode) override {
    return applyLanguage(controller_, std::move(langCode));
  }

 private:
  QPointer<CashierController> controller_;
};

}  // namespace

PosShellLanguage* cashierShellLanguage(CashierController* controller) {
  if (!controller) return nullptr;
  auto* language = controller->findChild<PosShellLanguage*>(QString(), Qt::FindDirectChildrenOnly);
  return language ? language : new ControllerShellLanguage(controller);
}

}  // namespace pos
