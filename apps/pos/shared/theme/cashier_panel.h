// Framed panel, panel header and info chip of the cashier workspace, drawn in the skin, and the
// rounded box in a colour that notes and detail sections sit in.
#pragma once

#include <QColor>
#include <QFrame>
#include <QWidget>

#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

class PosElidedLabel;

class CashierPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CashierPanel(QWidget* child, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CashierPanelHeader : public QWidget {
  Q_OBJECT
 public:
  // `trailingText` shows only when `trailing` is null.
  CashierPanelHeader(PosIcon icon, const QString& title, const QString& trailingText = {},
                     QWidget* trailing = nullptr, QWidget* parent = nullptr);
  PosElidedLabel* titleLabel() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PosIcon icon_;
  PosElidedLabel* title_;
};

class CashierInfoChip : public QWidget {
  Q_OBJECT
 public:
  CashierInfoChip(const QString& label, PosIcon icon, bool wrap = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  PosIcon icon_;
  bool wrap_;
};

// A rounded box with a one-pixel border, filled, holding its content.
class PosTintedBox : public QFrame {
 public:
  PosTintedBox(const QColor& border, const QColor& fill, QWidget* parent = nullptr)
      : QFrame(parent), border_(border), fill_(fill) {}

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor border_;
  QColor fill_;
};

}  // namespace pos
