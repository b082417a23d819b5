// Staff numbers (capitals, digits, "-"; at most 32) and the keypad that enters one.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/shared/presentation/pos_modal_surface.h"

namespace pos {

class PosButton;
class PosValueDisplay;

// Applied both when an initial value is normalized and when a key is pressed; the two must agree,
// or a value could start out longer than the keypad lets it grow.
inline constexpr int kPosStaffNumberMaxLength = 32;

bool isPosStaffNumberCharacter(const QString& character);
QString normalizePosStaffNumber(const QString& text);

class PosStaffNumberKeyboardDialog : public PosModalSurface {
  Q_OBJECT
 public:
  PosStaffNumberKeyboardDialog(QWidget* parent, const QString& initialValue, const QString& title);
  const QString& value() const { return value_; }
  bool isCompact() const { return compact_; }
  // Takes "clear", "back" or one allowed character, already in capitals.
  void press(const QString& key);
  void done(int r) override;

 signals:
  // Carries no value when the dialog was cancelled, and otherwise a staff number that is not
  // empty.
  void completed(const std::optional<QString>& value);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refresh();
  void finishWith(std::optional<QString> value);
  // Holds allowed characters in capitals; it may be empty while the dialog is open.
  QString value_;
  bool compact_ = false;
  PosValueDisplay* display_ = nullptr;
  PosButton* done_ = nullptr;
  // Kept so that windowSizeChanged can set their heights again.
  QList<PosButton*> keys_;
};

PosStaffNumberKeyboardDialog* showPosStaffNumberKeyboard(
    QWidget* context, const QString& initialValue, const QString& title,
    std::function<void(std::optional<QString>)> onResult = {});

}  // namespace pos
