/*
 * Defines the shell's modules with their order, text keys and names, and decides which are offered
 * and which is shown. The two controllers hold the selection and the message sidebar's open state,
 * and signal changes.
 */
#include "apps/pos/features/shell/application/shell_module_controller.h"

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

// The order here is the order in which visibleShellModulesFor offers the modules on devices other
// than phones.
const QList<ShellModule>& allShellModules() {
  static const QList<ShellModule> modules{ShellModule::cashier, ShellModule::update,
                                          ShellModule::orders, ShellModule::manualTransfer,
                                          ShellModule::profile};
  return modules;
}

const char* shellModuleTextKey(ShellModule module) {
  switch (module) {
    case ShellModule::cashier:
      return "nav.cashier";
    case ShellModule::update:
      return "nav.update";
    case ShellModule::orders:
      return "nav.orders";
    case ShellModule::manualTransfer:
      return "nav.manual_transfer";
    // Profile shares the return after the switch, which also covers a value outside the enum. With
    // no default label, compilers can warn when a new module is not handled.
    case ShellModule::profile:
      break;
  }
  return "nav.profile";
}

QString shellModuleLabel(QStringView langCode, ShellModule module) {
  return posT(langCode, shellModuleTextKey(module));
}

QString shellModuleName(ShellModule module) {
  switch (module) {
    case ShellModule::cashier:
      return QStringLiteral("cashier");
    case ShellModule::update:
      return QStringLiteral("update");
    case ShellModule::orders:
      return QStringLiteral("orders");
    case ShellModule::manualTransfer:
      return QStringLiteral("manual-transfer");
    case ShellModule::profile:
      break;
  }
  return QStringLiteral("profile");
}

QList<ShellModule> visibleShellModulesFor(POSDeviceClass deviceClass,
                                          bool transferNavigationVisible) {
  QList<ShellModule> modules;
  // Phones get their own list without the update module; transfers, when visible, go before
  // profile.
  if (deviceClass == POSDeviceClass::phone) {
    modules = {ShellModule::cashier, ShellModule::orders};
    if (transferNavigationVisible) modules.append(ShellModule::manualTransfer);
    modules.append(ShellModule::profile);
    return modules;
  }
  for (ShellModule module : allShellModules()) {
    if (module == ShellModule::manualTransfer && !transferNavigationVisible) continue;
    modules.append(module);
  }
  return modules;
}

// A selection can stay valid without a navigation entry: manualTransfer is kept while reachable
// even if it is not in the visible list. Otherwise a hidden selection falls back to cashier, as
// update does on a phone. The stored selection is not changed here.
ShellModule effectiveShellModule(ShellModule selected, const QList<ShellModule>& visible,
                                 bool transfersReachable) {
  if (visible.contains(selected)) return selected;
  if (selected == ShellModule::manualTransfer && transfersReachable) return selected;
  return ShellModule::cashier;
}

void ShellModuleController::select(ShellModule module) {
  // Selecting the current module again emits nothing, so listeners do not redo their work.
  if (module == module_) return;
  module_ = module;
  emit changed();
}

void MessageSidebarController::close() {
  // Closing a closed sidebar is silent, whereas toggle always changes the state and therefore
  // always emits.
  if (!open_) return;
  open_ = false;
  emit changed();
}

void MessageSidebarController::toggle() {
  open_ = !open_;
  emit changed();
}

}  // namespace pos

#include "moc_shell_module_controller.cpp"
