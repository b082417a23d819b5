// The terminal's touch buttons and keys, painted from the cashier skin.
#pragma once

#include <QAbstractButton>
#include <optional>

#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

class PosButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Look {
    filled,              // skin primary, white text
    outlined,            // white, ink text, border outline
    characterKey,        // keyboard key that types
    actionKey,           // grey keyboard key (shift, back, clear ...)
    headerIcon,          // icon only, on a white card
    headerIconOnAccent,  // white icon on a coloured bar
    quickChoice,         // compact outlined, primaryDeep text
  };

  PosButton(Look look, const QString& text, QWidget* parent = nullptr);
  void setPosIcon(std::optional<PosIcon> icon);
  void setFaceFont(const QFont& font);
  Look look() const { return look_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
  std::optional<PosIcon> icon_;
};

}  // namespace pos
