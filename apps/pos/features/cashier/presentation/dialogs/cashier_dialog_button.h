// The buttons of the cashier's order dialogs: filled in an accent colour, outlined, or plain
// text, with an optional icon of the workspace's icon set and a busy state that shows a small
// spinner in place of the label.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

#include "apps/pos/shared/theme/pos_icons.h"

class QVariantAnimation;

namespace pos {

class CashierDialogButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Look { filled, outlined, text };
  // `accent`: the fill of a filled button, the ink of the others; none: the skin's primary
  // colour for a filled button, the skin's ink otherwise.
  CashierDialogButton(Look look, const QString& text, QWidget* parent = nullptr);
  void setAccent(std::optional<QColor> accent);
  void setBorder(std::optional<QColor> border);
  void setIconName(const QString& materialName);
  void setPosIcon(std::optional<PosIcon> icon);
  // Busy: the label gives way to a turning arc (the button keeps its size).
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // Wrapping: a label longer than the button's width goes on to further lines and the button
  // grows to hold them, where a long name must be read whole.
  void setWrapsText(bool wraps);
  Look look() const { return look_; }
  const QString& iconName() const { return iconName_; }
  QColor fillColour() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wraps_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor inkColour() const;
  bool hasIcon() const { return posIcon_ || !iconName_.isEmpty(); }
  int iconWidth() const;
  QRect wrappedText(int width) const;
  Look look_;
  std::optional<QColor> accent_;
  std::optional<QColor> border_;
  QString iconName_;
  std::optional<PosIcon> posIcon_;
  bool busy_ = false;
  bool wraps_ = false;
  QVariantAnimation* turn_;
  qreal angle_ = 0;
};

}  // namespace pos
