// Pieces shared by the input dialogs: the header row and the value preview.
#pragma once

#include <QWidget>

#include "apps/pos/shared/theme/pos_icons.h"

class QHBoxLayout;

namespace pos {

class PosButton;

// Tile with an icon, the title, then any header buttons the caller adds.
class PosInputDialogHeader : public QWidget {
  Q_OBJECT
 public:
  PosInputDialogHeader(PosIcon icon, const QString& title, QWidget* parent = nullptr);
  void addButton(PosButton* button);
  // The header's close button, named `objectName`, with `toolTip`; the caller connects it.
  PosButton* addCloseButton(const QString& objectName, const QString& toolTip);
  void setIcon(PosIcon icon);
  void setTitle(const QString& title);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PosIcon icon_;
  QHBoxLayout* row_;
};

// An outlined field drawn as focused: floating label, value, counter suffix.
// Always laid out left to right.
class PosValueDisplay : public QWidget {
  Q_OBJECT
 public:
  PosValueDisplay(const QString& label, QWidget* parent = nullptr);
  void setValue(const QString& shown, const QString& suffix);
  void setHint(const QString& hint) { hint_ = hint; }
  void setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label_);
    update();
  }
  void setValueFont(const QFont& font, int maxLines);
  // The value drawn as selected text.
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  bool isSelected() const { return selected_; }
  void setLeadingIcon(PosIcon icon) {
    leading_ = icon;
    hasLeading_ = true;
  }
  const QString& shownValue() const { return value_; }
  const QString& suffix() const { return suffix_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {100, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QString hint_;
  QString value_;
  QString suffix_;
  QFont valueFont_;
  int maxLines_ = 1;
  bool selected_ = false;
  PosIcon leading_ = PosIcon::keyboard;
  bool hasLeading_ = false;
};

}  // namespace pos
