// The terminal settings dialog: six tabs (appearance, alerts, printing, receipts, sync status,
// updates), each showing one pane, over the process-wide controllers it is given.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/features/appearance/application/pos_receipt_settings_service.h"
#include "apps/pos/features/appearance/application/terminal_health_check.h"
#include "apps/pos/shared/presentation/pos_modal_surface.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

class QStackedWidget;
class QLabel;
class QTimer;

namespace pos {

class POSPreferencesStore;
class PosRealtimeController;
class PosUpdateController;
class SettingsTabButton;
class ThemeController;

enum class AppearanceSettingsTab { appearance, alerts, printing, receipts, sync, updates };

// The tab's label in a language ("Appearance", "Alerts", ...).
QString appearanceSettingsTabLabel(QStringView langCode, AppearanceSettingsTab tab);

struct AppearanceDialogEnvironment {
  QString langCode = QStringLiteral("en");
  QPointer<ThemeController> theme;
  QPointer<PosRealtimeController> realtime;  // none: the alert switches are off
  std::shared_ptr<POSPreferencesStore> preferences;
  // The receipt settings of the session as it is now (read again for every load and save).
  std::function<POSReceiptSettingsService()> receiptService;
  // What the health check reads; its update source is `update`.
  TerminalHealthSources health;
  QPointer<PosUpdateController> update;
  // The restaurant's clock, for the times the panes show.
  PosDateTimePreferences restaurantTime;
  // The printers pane; none shows the Printing tab's title only.
  std::function<QWidget*(QWidget* parent)> printingPane;
};

class AppearanceDialog : public PosModalSurface {
  Q_OBJECT
 public:
  AppearanceDialog(QWidget* parent, AppearanceDialogEnvironment environment, bool openOnPrinting);

  AppearanceSettingsTab selectedTab() const { return selected_; }
  void selectTab(AppearanceSettingsTab tab);
  QWidget* pane(AppearanceSettingsTab tab) const;
  // A short notice at the bottom of the dialog that closes by itself, on `background` (ARGB;
  // 0: the dark default).
  void showMessage(const QString& text, quint32 background = 0);
  QString messageText() const;

 signals:
  void tabSelected(AppearanceSettingsTab tab);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;
  void barrierTapped() override { reject(); }

 private:
  AppearanceDialogEnvironment environment_;
  AppearanceSettingsTab selected_;
  QWidget* body_;
  QStackedWidget* panes_;
  QList<SettingsTabButton*> tabs_;
  QLabel* message_;
  QTimer* messageTimer_;
};

// Opens the dialog over `context` on the Appearance tab, or on the Printing tab when asked;
// it closes from its close button or a tap outside and returns nothing.
AppearanceDialog* showAppearanceDialog(QWidget* context, AppearanceDialogEnvironment environment,
                                       bool openOnPrinting);

}  // namespace pos
