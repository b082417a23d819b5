// The window a widget test opens its dialogs over: in a language, in the classic blue skin,
// filled and shown.
#pragma once

#include <QStringView>
#include <QWidget>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos::test {

inline void showThemedTestWindow(QWidget& window, QStringView lang = u"en") {
  PosI18nScope::install(&window, lang);
  applyPOSTheme(&window, buildPOSTheme("classic_blue"));
  window.setAutoFillBackground(true);
  window.show();
}

}  // namespace pos::test
