// The shift badge of the wide top bar: the state of the current shift, and the shortcuts to
// the X report, cash movements, closing the shift and the staff workspace.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <functional>

#include "apps/pos/features/shell/application/pos_shell_neighbours.h"

class QMenu;

namespace pos {

enum class ShiftMenuAction { xReport, cash, closeShift, profile };

struct ShiftPillFlags {
  bool loading = false;
  bool open = false;
  bool unverified = false;
  bool closing = false;  // a record exists and it is not open

  static ShiftPillFlags of(const PosShellShiftState& state);
};

class PosShiftStatusPill : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PosShiftStatusPill(QWidget* parent = nullptr);
  void setFlags(const ShiftPillFlags& flags, const QString& langCode);
  const ShiftPillFlags& flags() const { return flags_; }
  // First match: loading, unverified, closing, open, otherwise no shift.
  static QString textFor(const ShiftPillFlags& flags, QStringView langCode);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ShiftPillFlags flags_;
};

class PosShiftBadge : public QWidget {
  Q_OBJECT
 public:
  // `staffWorkspace` runs for the menu's staff entry (the shell selects the profile module).
  PosShiftBadge(QPointer<PosShellShift> shift, std::function<void()> staffWorkspace,
                QWidget* parent = nullptr);
  void setLanguage(const QString& langCode);
  void refresh();
  PosShiftStatusPill* pill() const { return pill_; }
  // The open menu, or null.
  QMenu* menu() const { return menu_; }
  // Whether a tap opens the menu (open and verified) rather than the open-shift dialog.
  bool offersMenu() const;
  void trigger(ShiftMenuAction action);

 private:
  void tapped();
  void openMenu();

  QPointer<PosShellShift> shift_;
  std::function<void()> staffWorkspace_;
  QString langCode_;
  PosShiftStatusPill* pill_;
  QPointer<QMenu> menu_;
};

}  // namespace pos
