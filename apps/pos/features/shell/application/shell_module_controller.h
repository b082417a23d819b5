// The shell's modules, the one selected for the whole run and the message side panel's flag;
// both outlive every shell (lock and sign-in included).
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "apps/pos/shared/platform/pos_device_capabilities.h"

namespace pos {

// In this order.
enum class ShellModule { cashier, update, orders, manualTransfer, profile };

const QList<ShellModule>& allShellModules();
// "nav.cashier", "nav.update", "nav.orders", "nav.manual_transfer", "nav.profile".
const char* shellModuleTextKey(ShellModule module);
// The module's label in a language.
QString shellModuleLabel(QStringView langCode, ShellModule module);
// "cashier", "update", "orders", "manual-transfer", "profile".
QString shellModuleName(ShellModule module);

// What the bar offers: on a phone cashier, orders, transfers and profile (never update);
// elsewhere every module. Transfers only while their navigation is visible.
QList<ShellModule> visibleShellModulesFor(POSDeviceClass deviceClass,
                                          bool transferNavigationVisible);
// The module the body shows: the selection when offered; transfers kept without an entry while
// they are still reachable; otherwise the cashier.
ShellModule effectiveShellModule(ShellModule selected, const QList<ShellModule>& visible,
                                 bool transfersReachable);

class ShellModuleController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ShellModule state() const { return module_; }
  void select(ShellModule module);

 signals:
  void changed();

 private:
  ShellModule module_ = ShellModule::cashier;
};

class MessageSidebarController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool isOpen() const { return open_; }
  void close();
  void toggle();

 signals:
  void changed();

 private:
  bool open_ = false;
};

}  // namespace pos
