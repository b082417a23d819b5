// The root of the application's screens inside the host's window.
#pragma once

#include <QStringList>
#include <QWidget>

class QStackedLayout;

namespace pos {

class PluginRegistry;
class PosSessionController;
class SessionGate;

struct PosAppEnvironment {
  QString projectPath;
  QString assetsPath;
  QStringList arguments;  // handed over by the host; the terminal reads no options
  const PluginRegistry* plugins = nullptr;
};

class PosAppRoot : public QWidget {
  Q_OBJECT
 public:
  explicit PosAppRoot(PosAppEnvironment environment, QWidget* parent = nullptr);
  const PosAppEnvironment& environment() const { return environment_; }
  // None when the terminal's stores could not be opened (the loading screen stays).
  PosSessionController* session() const { return session_; }

 private:
  void setLanguage(const QString& langCode);

  PosAppEnvironment environment_;
  QStackedLayout* pages_;
  PosSessionController* session_ = nullptr;
  SessionGate* gate_ = nullptr;
  QString chosenLanguage_;
};

}  // namespace pos
