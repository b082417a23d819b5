/*
 * Fills its area with the window colour and centres a progress indicator in it.
 */
#include "apps/pos/main/pos_loading_screen.h"

#include <QGridLayout>

#include "apps/pos/shared/presentation/pos_progress_indicator.h"

namespace pos {

PosLoadingScreen::PosLoadingScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("pos-loading-screen");
  // A plain child widget paints no background of its own, so what lies behind would show through.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* layout = new QGridLayout(this);
  auto* indicator = new PosProgressIndicator(this);
  indicator->setObjectName("pos-loading-indicator");
  layout->addWidget(indicator, 0, 0, Qt::AlignCenter);
}

}  // namespace pos

#include "moc_pos_loading_screen.cpp"
