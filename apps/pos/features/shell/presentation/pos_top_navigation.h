// The shell's top bar: titles, module buttons (or the compact module menu on a phone), the
// language switch, the drawer, shift, settings and lock controls, the message bell and the
// device status.
#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "apps/pos/features/shell/application/device_status_controller.h"
#include "apps/pos/features/shell/application/shell_module_controller.h"
#include "apps/pos/features/shell/presentation/shell_icons.h"

class QHBoxLayout;

class QScrollArea;
class QVariantAnimation;

namespace pos {

class PosPrinterHealthIndicator;

class PosDeviceStatusIndicator;
class PosElidedLabel;
class POSLanguageSelector;

// A count in a rounded badge: digits below 100, "99+" from there.
class PosNavigationCountBadge : public QWidget {
  Q_OBJECT
 public:
  PosNavigationCountBadge(int count, bool inverted, QWidget* parent = nullptr);
  void setCount(int count);
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_;
  bool inverted_;
};

class PosTopModuleButton : public QAbstractButton {
  Q_OBJECT
 public:
  PosTopModuleButton(ShellModule module, QWidget* parent = nullptr);
  ShellModule module() const { return module_; }
  void setLabel(const QString& label);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  void setCount(int count);
  int count() const { return count_; }
  QSize sizeHint() const override;
  // How the label stands beside the icon: on one line; in the smaller face, broken at a space
  // onto two lines; or not at all (the tooltip still names the module).
  enum class LabelForm { line, twoLines, hidden };
  void setLabelForm(LabelForm form);
  LabelForm labelForm() const { return form_; }
  bool labelShown() const { return form_ != LabelForm::hidden; }
  // The label's lines in a form (none when hidden) and their whole width in either weight.
  QStringList labelLines(LabelForm form) const;
  int labelWidth(LabelForm form) const;
  // The button's width without its label, in a form.
  int chromeWidth(LabelForm form) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont labelFont(LabelForm form, QFont::Weight weight) const;
  static int modulePadding(LabelForm form);

  ShellModule module_;
  LabelForm form_ = LabelForm::line;
  bool selected_ = false;
  int count_ = 0;
  qreal look_ = 0;  // 0 plain, 1 selected; animated between
  QVariantAnimation* animation_;
};

class PosTopIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  PosTopIconButton(ShellIcon icon, QWidget* parent = nullptr);
  void setIcon(ShellIcon icon);
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ShellIcon icon_;
};

class PosMessageBellButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PosMessageBellButton(QWidget* parent = nullptr);
  void setState(bool panelOpen, int count);
  int count() const { return count_; }
  bool active() const { return count_ > 0 || panelOpen_; }
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool panelOpen_ = false;
  int count_ = 0;
};

class PosCompactModuleMenu : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PosCompactModuleMenu(QWidget* parent = nullptr);
  void setModules(ShellModule effective, const QList<ShellModule>& visible, int pendingReviews,
                  const QString& langCode);
  ShellModule effective() const { return effective_; }
  QMenu* menu() const;
  void openMenu();
  QSize sizeHint() const override;

 signals:
  void moduleChosen(pos::ShellModule module);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ShellModule effective_ = ShellModule::cashier;
  QList<ShellModule> visible_;
  int pendingReviews_ = 0;
  QString langCode_;
  QPointer<QMenu> menu_;
};

struct PosTopNavigationModel {
  bool phone = false;
  ShellModule effectiveModule = ShellModule::cashier;
  QList<ShellModule> visibleModules;
  bool sidePanelOpen = false;
  QString title;
  QString subtitle;
  QString langCode;
  DeviceStatusState deviceStatus;
  bool realtimeConnected = false;
  int messageCount = 0;
  int pendingReviewCount = 0;
  bool drawerVisible = false;
  bool settingsVisible = false;
};

struct PosTopNavigationActions {
  std::function<void(QString)> chooseLanguage;
  std::function<void()> lock;
  std::function<void()> toggleSidePanel;
  std::function<void(ShellModule)> selectModule;
  std::function<void()> openDrawer;
  std::function<void()> openSettings;
};

class PosTopNavigation : public QWidget {
  Q_OBJECT
 public:
  // `shiftBadge` and `printerIndicator` are placed when given (wide form, and the indicator
  // also in the compact form); the bar takes them over.
  PosTopNavigation(bool phone, PosTopNavigationActions actions, QWidget* shiftBadge,
                   QWidget* printerIndicator, QWidget* parent = nullptr);
  void setModel(const PosTopNavigationModel& model);
  bool phone() const { return phone_; }

  QList<PosTopModuleButton*> moduleButtons() const { return moduleButtons_; }
  PosMessageBellButton* bell() const { return bell_; }
  POSLanguageSelector* languageSelector() const { return language_; }
  PosElidedLabel* titleLabel() const { return title_; }
  PosElidedLabel* subtitleLabel() const { return subtitle_; }
  PosCompactModuleMenu* compactMenu() const { return compact_; }
  PosDeviceStatusIndicator* deviceStatus() const { return device_; }
  PosTopIconButton* lockButton() const { return lock_; }
  PosTopIconButton* drawerButton() const { return drawer_; }
  PosTopIconButton* settingsButton() const { return settings_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildModuleButtons(const QList<ShellModule>& modules);
  // Shows every label where all fit, in the smaller face on two lines where only that fits, the
  // badges beside the row in their short forms before any label gives way; the row scrolls only
  // when even the icons do not fit.
  void fitModuleLabels();
  // What the badges beside the row give up in their short forms.
  int sideSavings() const;
  void setSideNarrow(bool narrow);
  bool eventFilter(QObject* watched, QEvent* event) override;

  bool phone_;
  PosTopNavigationActions actions_;
  PosTopNavigationModel model_;
  PosElidedLabel* title_ = nullptr;
  PosElidedLabel* subtitle_ = nullptr;
  QScrollArea* moduleScroll_ = nullptr;
  QHBoxLayout* moduleRow_ = nullptr;
  QList<PosTopModuleButton*> moduleButtons_;
  PosCompactModuleMenu* compact_ = nullptr;
  POSLanguageSelector* language_ = nullptr;
  PosTopIconButton* drawer_ = nullptr;
  PosTopIconButton* settings_ = nullptr;
  PosTopIconButton* lock_ = nullptr;
  PosMessageBellButton* bell_ = nullptr;
  PosDeviceStatusIndicator* device_ = nullptr;
  PosPrinterHealthIndicator* printer_ = nullptr;
  // The language and printer badges show their short forms so that the module labels fit.
  bool sideNarrow_ = false;
};

}  // namespace pos
