#include "apps/pos/features/shell/presentation/pos_shell.h"

#include <QVBoxLayout>

namespace pos {

PosShell::PosShell(QWidget* parent) : QWidget(parent) {
  setObjectName("pos-shell");
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

}  // namespace pos
