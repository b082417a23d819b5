// Dialog chrome shared by the dialogs of every feature.
#pragma once

#include <QColor>
#include <QList>
#include <functional>
#include <optional>

#include "apps/pos/shared/presentation/pos_modal_surface.h"
#include "apps/pos/shared/theme/pos_icons.h"

class QBoxLayout;
class QAbstractButton;

namespace pos {

class PosElidedLabel;
class PosButton;

// The coloured bar at the top of a dialog; its close button rejects the dialog.
class PosDialogHeader : public QWidget {
  Q_OBJECT
 public:
  PosDialogHeader(PosIcon icon, const QString& title, const QString& subtitle,
                  std::optional<QColor> color, QWidget* parent = nullptr);
  PosElidedLabel* titleLabel() const { return title_; }
  PosButton* closeButton() const { return close_; }

 signals:
  void closeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PosIcon icon_;
  std::optional<QColor> color_;
  PosElidedLabel* title_;
  PosButton* close_;
};

struct PosStyledDialogOptions {
  QString subtitle = {};
  std::optional<QColor> headerColor = std::nullopt;
  int maxWidth = 560;
  std::optional<int> maxHeight = std::nullopt;
  int contentPadding = 18;
  bool scrollable = true;
};

// A white dialog 24 from the window edges with a header, the body and an action bar.
// It never closes on its own actions: each caller closes it as it decides.
class PosStyledDialog : public PosModalSurface {
  Q_OBJECT
 public:
  PosStyledDialog(QWidget* parent, PosIcon icon, const QString& title, QWidget* body,
                  QList<QAbstractButton*> actions, PosStyledDialogOptions options = {});
  PosDialogHeader* header() const { return header_; }
  QWidget* actionBar() const { return actionBar_; }
  bool actionsStacked() const { return stacked_; }

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;

 private:
  PosStyledDialogOptions options_;
  PosDialogHeader* header_;
  QWidget* actionBar_ = nullptr;
  QBoxLayout* actionLayout_ = nullptr;
  QList<QAbstractButton*> actions_;
  bool stacked_ = false;
};

}  // namespace pos
