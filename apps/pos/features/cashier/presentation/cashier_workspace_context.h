// What the cashier workspace and its areas are given: the controllers they read and call,
// the channel availability, the dialogs of the order and member dialogs area, the shell's
// snack bars and the clock. Absent parts leave out what needs them.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/shared/features/pos_optional_features.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_gate.h"
#include "apps/pos/shared/platform/pos_device_capabilities.h"

class QWidget;

namespace pos {

class CashierController;
class CashierDialogs;
class PosSessionController;
struct PosSnackBarMessage;

// The item options dialog: the chosen configuration, none when dismissed.
using CashierItemSpecDialog = std::function<QCoro::Task<std::optional<ItemConfiguration>>(
    QWidget* context, MenuItem item, QString currency, QString langCode)>;
// The open orders dialog of a table session, labelled with the table's name.
using CashierOpenOrdersDialog =
    std::function<void(QWidget* context, qint64 tableSessionId, QString tableLabel)>;

struct CashierWorkspaceContext {
  QPointer<CashierController> cashier;     // required
  QPointer<PosSessionController> session;  // required
  // The availability of "dine_in", "takeaway" and "delivery"; none: unknown.
  std::function<POSFeatureState(const QString& channel)> channelFeature;
  // The ticket panel's dialogs (confirmation, order context, continuation); none: every
  // question counts as dismissed.
  CashierDialogs* dialogs = nullptr;
  // None: items with options cannot be added from the grid.
  CashierItemSpecDialog itemSpecDialog;
  // None: the table cards offer no "View order".
  CashierOpenOrdersDialog openOrdersDialog;
  // The engine's restore-to-sale of a sold-out item; none: no card can restore.
  std::function<QCoro::Task<>(MenuItem item)> restoreMenuItem;
  // None: the snack bars of the shell the workspace sits in.
  std::function<void(QWidget* context, PosSnackBarMessage message)> showSnackBar;
  // None: the snack bar on screen in that shell closes.
  std::function<void(QWidget* context)> hideSnackBar;
  // None: the system clock.
  std::function<QDateTime()> clock;
  // None: the desktop's animation setting.
  std::function<bool()> animationsEnabled;
  // None: the class of the screen the workspace is on.
  std::function<POSDeviceClass(const QWidget*)> deviceClass;
  // Whether fiscal setup is enabled; the gate is off in this system, and so is the local-sales
  // entry.
  bool fiscalSetupEnabled = kFiscalSetupEnabled;
  // Opens the local original-business records as a modal dialog; none: no entry.
  std::function<void(QWidget* context)> openOriginalBusiness;
  // The left pane (the ticket panel), compact in the phone layout; none: an empty pane.
  std::function<QWidget*(bool compact)> ticketPanel;

  POSFeatureState channel(const QString& name) const {
    return channelFeature ? channelFeature(name) : POSFeatureState::unknown;
  }
  bool channelEnabled(const QString& name) const {
    return channel(name) == POSFeatureState::enabled;
  }
  QDateTime now() const { return clock ? clock() : QDateTime::currentDateTimeUtc(); }
};

class POSFeatureAvailabilityController;

// The context of the application's own workspace: the session's channel availability from
// the optional features; the rest left to the areas that plug in.
CashierWorkspaceContext cashierWorkspaceContextFor(CashierController* cashier,
                                                   PosSessionController* session,
                                                   POSFeatureAvailabilityController* features);

// The shell's snack bars as the context says.
void cashierShowSnackBar(const CashierWorkspaceContext& context, QWidget* from,
                         PosSnackBarMessage message);
void cashierHideSnackBar(const CashierWorkspaceContext& context, QWidget* from);
bool cashierAnimationsEnabled(const CashierWorkspaceContext& context);

}  // namespace pos
