// The frame of the signed-in terminal; its screens are placed in it by their own areas.
#pragma once

#include <QWidget>

namespace pos {

class PosShell : public QWidget {
  Q_OBJECT
 public:
  explicit PosShell(QWidget* parent = nullptr);
};

}  // namespace pos
