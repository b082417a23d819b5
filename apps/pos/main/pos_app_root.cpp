#include "apps/pos/main/pos_app_root.h"

#include <QStackedLayout>

#include "apps/pos/main/pos_loading_screen.h"

namespace pos {

PosAppRoot::PosAppRoot(PosAppEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), pages_(new QStackedLayout(this)) {
  setObjectName("pos-app-root");
  setAutoFillBackground(true);
  pages_->addWidget(new PosLoadingScreen(this));
}

}  // namespace pos
