// The panes of the terminal settings dialog, one per tab.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>

#include "apps/pos/features/appearance/presentation/appearance_dialog.h"

class QLabel;
class QAbstractButton;
class QGridLayout;
class QStackedWidget;
class QVBoxLayout;

namespace pos {

class AlertSoundSelector;
class PosTextEditingController;
class PosVirtualInputField;
class ReceiptRouteStatusRow;
class SettingsActionButton;
class SettingsHintCard;
class SettingInfoCard;
class SettingsSwitchRow;
class SettingStatusCard;
class TerminalHealthTile;

using AppearanceMessage = std::function<void(const QString&)>;

// Skin preview bar, the six preset tiles, Restore saved and Save skin.
class AppearancePane : public QWidget {
  Q_OBJECT
 public:
  AppearancePane(const AppearanceDialogEnvironment& environment, AppearanceMessage message,
                 QWidget* parent = nullptr);

 private:
  void render();
  QCoro::Task<> save();
  AppearanceDialogEnvironment environment_;
  AppearanceMessage message_;
  QLabel* status_;
  QWidget* previewBar_;
  QList<QAbstractButton*> tiles_;
  QAbstractButton* restore_;
  SettingsActionButton* save_;
};

// Popup, sound and voice switches and the tone chooser, over the realtime controller.
class AlertsPane : public QWidget {
  Q_OBJECT
 public:
  AlertsPane(const AppearanceDialogEnvironment& environment, QWidget* parent = nullptr);

 private:
  void render();
  AppearanceDialogEnvironment environment_;
  SettingsSwitchRow* popup_;
  SettingsSwitchRow* sound_;
  SettingsSwitchRow* voice_;
  AlertSoundSelector* selector_;
};

// The printers pane's place until it lands: the tab's title.
QWidget* printingPanePlaceholder(const QString& langCode, QWidget* parent);

// The restaurant's receipt settings and this terminal's reprint switch. Its form lives as
// long as the dialog; the first load starts on the turn after it is made.
class ReceiptsPane : public QWidget {
  Q_OBJECT
 public:
  ReceiptsPane(const AppearanceDialogEnvironment& environment, AppearanceMessage message,
               QWidget* parent = nullptr);

  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  const QString& error() const { return error_; }
  QCoro::Task<> loadReceiptSettings();
  QCoro::Task<> saveReceiptSettings();
  QCoro::Task<> enableRefundReceiptRoute();

 private:
  struct Footer {
    bool enabled = false;
    QString text;
  };
  void render();
  void apply(const POSReceiptSettings& settings);
  POSReceiptSettingsService currentService() const;
  void finishSaving(const QString& shown);
  QString text(const char* en, const char* es, const char* zh) const;

  AppearanceDialogEnvironment environment_;
  AppearanceMessage message_;
  bool canUpdate_ = false;
  bool footerEnabled_ = false;
  bool reprintEnabled_ = true;
  bool customerRoute_ = false;
  bool guestCheckRoute_ = false;
  bool productionRoute_ = false;
  bool refundRoute_ = false;
  bool loading_ = true;
  bool saving_ = false;
  QString error_;
  Footer lastStored_;  // the footer as last loaded or saved
  PosTextEditingController* footer_;

  QStackedWidget* pages_;
  SettingsHintCard* errorCard_;
  QAbstractButton* retry_;
  QList<ReceiptRouteStatusRow*> routes_;
  SettingsActionButton* routeButton_;
  SettingsSwitchRow* footerSwitch_;
  SettingsSwitchRow* reprintSwitch_;
  PosVirtualInputField* footerField_;
  QLabel* note_;
  SettingsActionButton* save_;
};

// The five checks as tiles with a Recheck button; the previous tiles stay during a re-run.
class TerminalHealthCheckCard : public QWidget {
  Q_OBJECT
 public:
  TerminalHealthCheckCard(const AppearanceDialogEnvironment& environment,
                          QWidget* parent = nullptr);
  bool running() const { return running_; }
  QList<TerminalHealthTile*> tiles() const { return tiles_; }
  // Nothing while a run is under way.
  void run();

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<> runChecks();
  void show(const QList<TerminalHealthItem>& items);
  AppearanceDialogEnvironment environment_;
  bool running_ = false;
  QList<TerminalHealthTile*> tiles_;
  SettingsActionButton* recheck_;
  QWidget* progress_;
  QGridLayout* grid_;
};

// Realtime connection and queue cards, the health check and the offline rules.
class SyncPane : public QWidget {
  Q_OBJECT
 public:
  SyncPane(const AppearanceDialogEnvironment& environment, QWidget* parent = nullptr);
  TerminalHealthCheckCard* healthCard() const { return health_; }

 private:
  void render();
  AppearanceDialogEnvironment environment_;
  SettingStatusCard* realtime_;
  TerminalHealthCheckCard* health_;
};

// The installed version and the update state.
class UpdatePane : public QWidget {
  Q_OBJECT
 public:
  UpdatePane(const AppearanceDialogEnvironment& environment, QWidget* parent = nullptr);

 private:
  void render();
  AppearanceDialogEnvironment environment_;
  QVBoxLayout* inner_;
  SettingInfoCard* header_ = nullptr;
  bool headerForStore_ = false;
  SettingStatusCard* version_;
  SettingStatusCard* status_;
};

}  // namespace pos
