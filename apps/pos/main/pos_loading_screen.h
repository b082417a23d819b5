// What the terminal shows while it does not yet know which screen is next.
#pragma once

#include <QWidget>

namespace pos {

class PosLoadingScreen : public QWidget {
  Q_OBJECT
 public:
  explicit PosLoadingScreen(QWidget* parent = nullptr);
};

}  // namespace pos
