// Writes PNGs of the keyboards and dialogs in every skin for a reviewer to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

struct Shot {
  QString name;
  std::function<QWidget*(QWidget*)> open;
};

std::vector<Shot> shots() {
  using T = PosVirtualKeyboardType;
  return {
      {"keyboard-text",
       [](QWidget* w) {
         return showPosVirtualKeyboard(w, QString::fromUtf8("Mesa 12 – terraza"), "Order note", 200,
                                       3, T::text);
       }},
      {"keyboard-symbols",
       [](QWidget* w) {
         auto* d = showPosVirtualKeyboard(w, "", "Wi-Fi password", 64, 1, T::password,
                                          {.obscureText = true});
         d->press("symbols");
         return d;
       }},
      {"keyboard-code",
       [](QWidget* w) { return showPosVirtualKeyboard(w, "A-01", "Coupon code", 32, 1, T::code); }},
      {"keyboard-integer",
       [](QWidget* w) { return showPosVirtualKeyboard(w, "4", "Guests", 3, 1, T::integer); }},
      {"keyboard-decimal",
       [](QWidget* w) { return showPosVirtualKeyboard(w, "12,50", "Amount", 12, 1, T::decimal); }},
      {"keyboard-signed-decimal",
       [](QWidget* w) {
         return showPosVirtualKeyboard(w, "-3.5", "Adjustment", 12, 1, T::signedDecimal);
       }},
      {"staff-number-keypad",
       [](QWidget* w) { return showPosStaffNumberKeyboard(w, "A01", "Staff number"); }},
      {"system-text-input",
       [](QWidget* w) {
         return showPosSystemTextInputDialog(w, "Sin cebolla", "Item note", 200, 3, nullptr,
                                             std::nullopt);
       }},
  };
}

QImage shoot(QWidget& window, QWidget* dialog) {
  QApplication::processEvents();
  QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(window.palette().color(QPalette::Window));
  {
    QPainter p(&image);
    window.render(&p);
    dialog->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  return image;
}

TEST(Screenshots, EveryDialogInEverySkinAt1280x720) {
  const QString dir = QStringLiteral(POS_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(dir));
  for (const auto& preset : cashierSkinPresets()) {
    QWidget window;
    window.resize(1280, 720);
    PosI18nScope::install(&window, u"en");
    applyPOSTheme(&window, buildPOSTheme(preset.key));
    window.setAutoFillBackground(true);
    window.show();
    for (const auto& shot : shots()) {
      QWidget* dialog = shot.open(&window);
      ASSERT_NE(dialog, nullptr) << shot.name.toStdString();
      const QImage image = shoot(window, dialog);
      const QString file = dir + "/" + shot.name + "-" + preset.key + ".png";
      EXPECT_TRUE(image.save(file)) << file.toStdString();
      EXPECT_EQ(image.size(), QSize(1280, 720));
      dialog->close();
    }
  }
}

}  // namespace
}  // namespace pos
