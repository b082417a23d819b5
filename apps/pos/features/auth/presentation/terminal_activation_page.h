// The page of an unpaired terminal: an administrator binds it to a restaurant with an
// account or a one-time code, resumes a pairing or activation whose answer was lost, or
// recovers a lost pairing with an account. It only collects input and calls the session
// controller; a stored binding moves the session to `locked` and the gate shows the login.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "apps/pos/features/auth/domain/pos_activation_intent.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace pos {

class PosSessionController;
class PosTextEditingController;
class PosVirtualInputField;
class PosButton;
class PosProgressIndicator;
class POSAuthShell;
class POSAuthFactRow;
class POSAuthEnvironmentFact;
class POSAuthErrorMessage;

class TerminalActivationPage : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { account, code };

  TerminalActivationPage(PosSessionController* controller, QString langCode,
                         std::function<void(QString)> setLanguage, QWidget* parent = nullptr);
  ~TerminalActivationPage() override;

  Mode mode() const { return mode_; }
  bool recovery() const { return recovery_; }
  qint64 selectedRestaurantId() const { return selectedRestaurant_; }
  const std::optional<POSPairingIntent>& pendingPairing() const { return pendingPairing_; }
  const std::optional<POSActivationIntent>& pendingActivation() const { return pendingActivation_; }
  const std::optional<QString>& baseUrlOverride() const { return baseUrlOverride_; }
  POSAuthShell* shell() const { return shell_; }

  // Reads both pending intents; with `restoreEmpty` it fills empty fields from them.
  QCoro::Task<> loadPendingActivation(bool restoreEmpty = false);
  void restorePairingFields();
  void restoreActivationFields();
  void restorePairingAccountFields();
  void changeMode(Mode mode);
  QCoro::Task<> activateWithCode();
  QCoro::Task<> activateWithAccount();

 Q_SIGNALS:
  // The pending intents were read (after the first frame and after every command).
  void pendingLoaded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateView();
  void buildAccountForm();
  void setPasswordVisible(bool visible);
  void focusLater(QWidget* field);
  void submit();
  void fadeIn(QWidget* form);
  QString t(const QString& en, const QString& es, const QString& zhCN,
            const QString& zhTW = QString()) const;
  QString baseUrl() const;

  QPointer<PosSessionController> controller_;
  QString lang_;
  Mode mode_ = Mode::account;
  bool recovery_ = false;
  bool passwordVisible_ = false;
  qint64 selectedRestaurant_ = 0;
  std::optional<POSActivationIntent> pendingActivation_;
  std::optional<POSPairingIntent> pendingPairing_;
  std::optional<QString> baseUrlOverride_;

  PosTextEditingController* email_;
  PosTextEditingController* password_;
  PosTextEditingController* terminalName_;
  PosTextEditingController* code_;

  POSAuthShell* shell_ = nullptr;
  POSAuthFactRow* methodFact_ = nullptr;
  POSAuthEnvironmentFact* environmentFact_ = nullptr;
  QWidget* panel_ = nullptr;
  QVBoxLayout* panelLayout_ = nullptr;
  QLabel* pairingPendingText_ = nullptr;
  QAbstractButton* restorePairing_ = nullptr;
  QAbstractButton* recoverPairing_ = nullptr;
  QLabel* recoveryText_ = nullptr;
  QAbstractButton* restoreActivation_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* headingLine_ = nullptr;
  QWidget* modeSelector_ = nullptr;
  QAbstractButton* accountSegment_ = nullptr;
  QAbstractButton* codeSegment_ = nullptr;
  QWidget* accountForm_ = nullptr;
  QVBoxLayout* accountLayout_ = nullptr;
  PosVirtualInputField* emailField_ = nullptr;
  PosVirtualInputField* passwordField_ = nullptr;
  QAbstractButton* eyeButton_ = nullptr;
  QWidget* passwordRow_ = nullptr;
  PosVirtualInputField* terminalNameField_ = nullptr;
  QWidget* restaurantBox_ = nullptr;
  QVBoxLayout* restaurantList_ = nullptr;
  QWidget* restaurantScroll_ = nullptr;
  QWidget* codeForm_ = nullptr;
  PosVirtualInputField* codeField_ = nullptr;
  POSAuthErrorMessage* errorBox_ = nullptr;
  PosButton* submit_ = nullptr;
  PosProgressIndicator* submitBusy_ = nullptr;
  QString shownRestaurants_;
};

}  // namespace pos
