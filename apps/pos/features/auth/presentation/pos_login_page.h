// The screen of a paired terminal without a signed-in staff member: PIN or password login,
// the recent restaurants, the restaurant choice after a login and the way to unpair.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace pos {

class POSAuthErrorMessage;
class POSAuthEnvironmentFact;
class POSAuthShell;
class POSLoginEnvironmentFamily;
class POSLoginEnvironmentWatch;
class PosButton;
class PosSessionController;
class PosTextEditingController;
class PosVirtualInputField;

struct PosLoginPageOptions {
  PosSessionController* controller = nullptr;  // required
  // Unpairs the terminal, given the request session scope and the language code; the
  // terminal management button is disabled without one.
  std::function<QCoro::Task<>(QString sessionScope, QString langCode)> unpair;
  // The logout status banner for a language code, above the content; none when empty.
  std::function<QWidget*(const QString& langCode)> logoutBanner;
  // The login environment family; the process-wide one when null.
  POSLoginEnvironmentFamily* environment = nullptr;
};

class PosLoginPage : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { pin, password };
  enum class PinTarget { staffNumber, pin };

  PosLoginPage(QString langCode, std::function<void(QString)> setLanguage,
               PosLoginPageOptions options, QWidget* parent = nullptr);
  ~PosLoginPage() override;

  Mode mode() const { return mode_; }
  PinTarget pinTarget() const { return pinTarget_; }
  // The staff number shown when the page opened (or after Ctrl+A) is selected: the first
  // character typed for it replaces it rather than joining it.
  bool staffNumberSelected() const { return staffNumberSelected_; }
  const QString& pin() const { return pin_; }
  bool rememberPassword() const { return rememberPassword_; }
  bool isPasswordShown() const;
  PosTextEditingController* staffNumber() const { return staffNumber_; }
  PosTextEditingController* account() const { return account_; }
  PosTextEditingController* password() const { return password_; }
  POSAuthShell* shell() const { return shell_; }

  void changeMode(Mode mode);
  void changePinInputTarget(PinTarget target);
  void replaceStaffNumber(const QString& text);
  void pressLoginKey(const QString& key);
  // Handles a key of the PIN form; true when it was taken.
  bool handleHardwareKey(QKeyEvent* event);
  void submit();
  void confirmUnpair();
  void openStaffNumberKeyboard();

 Q_SIGNALS:
  // The page's own state changed (mode, target, PIN, remember flag).
  void pageChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class PinStatusPanel;
  class StaffNumberField;
  class PinForm;

  const PosSessionState& state() const;
  void hydrateFromSession();
  void refreshPage();
  void renderSidePanel();
  void renderPicker();
  void renderRestaurants();
  void rebuildPasswordField();
  void focusPinInput();
  void applyCompact();
  void selectStaffNumber();

  QString langCode_;
  PosLoginPageOptions options_;
  PosSessionController* controller_;
  POSAuthShell* shell_ = nullptr;
  std::shared_ptr<POSLoginEnvironmentWatch> environment_;
  QString environmentBaseUrl_;

  PosTextEditingController* staffNumber_;
  PosTextEditingController* account_;
  PosTextEditingController* password_;
  Mode mode_ = Mode::pin;
  PinTarget pinTarget_ = PinTarget::staffNumber;
  QString pin_;
  bool rememberPassword_ = false;
  bool hydrated_ = false;
  bool staffNumberSelected_ = false;
  bool showPassword_ = false;
  // A remembered password is never shown: only what was typed after clearing it.
  bool passwordRestored_ = false;
  bool compact_ = false;

  QWidget* sidePanel_ = nullptr;
  QWidget* visual_ = nullptr;
  POSAuthEnvironmentFact* environmentFact_ = nullptr;
  QString sideKey_;
  QStackedWidget* content_ = nullptr;
  QScrollArea* loginScroll_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* pickerSlot_ = nullptr;
  QString pickerKey_;
  QWidget* modeSelector_ = nullptr;
  PosButton* modePin_ = nullptr;
  PosButton* modePassword_ = nullptr;
  QStackedWidget* forms_ = nullptr;
  PinForm* pinForm_ = nullptr;
  StaffNumberField* staffField_ = nullptr;
  PinStatusPanel* pinStatus_ = nullptr;
  QList<PosButton*> keys_;
  QWidget* passwordForm_ = nullptr;
  PosVirtualInputField* accountField_ = nullptr;
  QWidget* passwordSlot_ = nullptr;
  PosVirtualInputField* passwordField_ = nullptr;
  PosButton* reveal_ = nullptr;
  QCheckBox* remember_ = nullptr;
  POSAuthErrorMessage* error_ = nullptr;
  PosButton* submit_ = nullptr;
  PosButton* management_ = nullptr;

  QScrollArea* selectScroll_ = nullptr;
  QLabel* selectTitle_ = nullptr;
  QWidget* restaurantList_ = nullptr;
  QVBoxLayout* restaurantLayout_ = nullptr;
  POSAuthErrorMessage* selectError_ = nullptr;
  PosButton* back_ = nullptr;
  PosButton* enterRestaurant_ = nullptr;
  std::optional<qint64> selectedRestaurantId_;
  QString restaurantsKey_;
};

}  // namespace pos
