// The root of the application's screens inside the host's window.
#pragma once

#include <QStringList>
#include <QWidget>

class QStackedLayout;

namespace pos {

class PluginRegistry;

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

 private:
  PosAppEnvironment environment_;
  QStackedLayout* pages_;
};

}  // namespace pos
