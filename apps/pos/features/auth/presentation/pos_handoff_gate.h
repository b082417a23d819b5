// The application's home below the update prompt: the session gate, inside the logout
// recovery scope while the terminal is unpaired or in the demo session.
#pragma once

#include <QWidget>

namespace pos {

class PosSessionController;
class POSLogoutRecoveryScope;
class SessionGate;

class PosHandoffGate : public QWidget {
  Q_OBJECT
 public:
  PosHandoffGate(PosSessionController* session, SessionGate* gate, QWidget* parent = nullptr);
  SessionGate* gate() const { return gate_; }
  POSLogoutRecoveryScope* recoveryScope() const { return scope_; }

 private:
  void refresh();

  PosSessionController* session_;
  SessionGate* gate_;
  POSLogoutRecoveryScope* scope_;
};

}  // namespace pos
