// Small stateless parts inside dialogs: panels, rows, pills, quick choices, cards and
// the decision-button layout. Texts come translated from the caller and show as plain text.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

class PosElidedLabel;

// Titled section; give it a bounded height, the content fills what is left.
class PosDialogPanel : public QWidget {
  Q_OBJECT
 public:
  PosDialogPanel(const QString& title, const QString& subtitle, QWidget* child,
                 QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PosDialogTotalRow : public QWidget {
  Q_OBJECT
 public:
  PosDialogTotalRow(const QString& label, const QString& value, bool emphasized,
                    QWidget* parent = nullptr);
  PosElidedLabel* valueLabel() const { return value_; }

 private:
  PosElidedLabel* value_;
};

class DialogCheckoutRow : public QWidget {
  Q_OBJECT
 public:
  DialogCheckoutRow(const QString& label, const QString& value, QWidget* parent = nullptr);
};

// Enabled exactly when given a tap callback; a selected pill looks selected also disabled.
class DialogModePill : public QAbstractButton {
  Q_OBJECT
 public:
  DialogModePill(const QString& label, PosIcon icon, bool selected,
                 std::function<void()> onTap = {}, QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PosIcon icon_;
  bool selected_;
};

class DialogQuickChoice : public PosButton {
  Q_OBJECT
 public:
  DialogQuickChoice(const QString& label, std::function<void()> onPressed = {},
                    QWidget* parent = nullptr);
};

class DialogPreviewAmountCard : public QWidget {
  Q_OBJECT
 public:
  DialogPreviewAmountCard(const QString& label, const QString& amount, const QColor& color,
                          QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

class DialogSplitBillCard : public QWidget {
  Q_OBJECT
 public:
  DialogSplitBillCard(const QString& title, const QString& subtitle, const QString& amount,
                      bool highlighted, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool highlighted_;
};

// Wide (width >= breakpoint): one row at the end, leading, secondary, negative, positive.
// Narrow: leading at the start, full-width secondary, then negative and positive halves.
class PosDecisionActionLayout : public QWidget {
  Q_OBJECT
 public:
  PosDecisionActionLayout(QWidget* leading, QWidget* secondary, QWidget* negative,
                          QWidget* positive, double breakpoint = 720, int spacing = 8,
                          QWidget* parent = nullptr);
  static bool isWideAt(double availableWidth, double breakpoint) {
    return availableWidth >= breakpoint;
  }
  bool isWide() const { return isWideAt(width(), breakpoint_); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool apply);
  QWidget* leading_;
  QWidget* secondary_;
  QWidget* negative_;
  QWidget* positive_;
  double breakpoint_;
  int spacing_;
};

}  // namespace pos
