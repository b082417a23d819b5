/*
 * Shows the state of the shift as a pill and turns a click on it into the fitting dialog or menu.
 * PosShiftBadge reads the shift's state, reduces it to ShiftPillFlags and gives those to the pill,
 * which derives its text, size, colours and icon from them. A click is then judged by the flags
 * the pill holds, so what happens matches what is on screen. Dialogs run as coroutines that nobody
 * waits for.
 */
#include "apps/pos/features/shell/presentation/shift_badge.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr QRgb kAmberPill = 0xFFFFB020;
constexpr QRgb kBrownInk = 0xFF5C3D00;

// Dialogs of the shift area run until closed; nothing of theirs may leave the click.
QCoro::Task<> runDialog(QCoro::Task<> dialog) {
  try {
    co_await dialog;
  } catch (...) {
  }
}

}  // namespace

ShiftPillFlags ShiftPillFlags::of(const PosShellShiftState& state) {
  ShiftPillFlags flags;
  flags.open = state.isOpen();
  flags.loading = state.loading;
  flags.unverified = !state.verified();
  // A shift that exists but is no longer open counts as closing; with no shift at all both open
  // and closing are false, which reads as closed.
  flags.closing = state.hasShift && !state.isOpen();
  return flags;
}

PosShiftStatusPill::PosShiftStatusPill(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("shift-status-pill");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedHeight(36);
  setFont(posFont(14, QFont::Bold));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

// The order of the checks is the priority, since several flags can be set at once: loading hides
// everything else, and an unverified state is named before closing or open, because those can't be
// relied on yet.
QString PosShiftStatusPill::textFor(const ShiftPillFlags& flags, QStringView lang) {
  if (flags.loading) return posT(lang, "top.shift_loading_short");
  if (flags.unverified)
    return posAdhocTextForLang(lang, "Verify shift", "Verificar turno",
                               QStringLiteral("班次待核验"),
                               {.fr = QStringLiteral("Vérifier le service"),
                                .de = QStringLiteral("Schicht prüfen"),
                                .it = QStringLiteral("Verifica turno"),
                                .pt = QStringLiteral("Verificar turno"),
                                .zhTW = QStringLiteral("班次待核驗")});
  if (flags.closing)
    return posAdhocTextForLang(lang, "Shift closing", "Cierre de turno",
                               QStringLiteral("交班处理中"),
                               {.zhTW = QStringLiteral("交班處理中")});
  if (flags.open) return posT(lang, "top.shift_status_open");
  return posT(lang, "top.shift_status_closed");
}

void PosShiftStatusPill::setFlags(const ShiftPillFlags& flags, const QString& langCode) {
  flags_ = flags;
  setText(textFor(flags, langCode));
  // The size hint depends on the text and on the open flag, so the layout has to ask again. The
  // repaint is requested as well because colours and icon can change while the text stays the
  // same.
  updateGeometry();
  update();
}

QSize PosShiftStatusPill::sizeHint() const {
  const int arrow = flags_.open ? 18 : 0;
  // Padding, icon, gap, text, one spare pixel, arrow, padding. For a text 60 wide that is 127 when
  // open and 109 otherwise.
  return {12 + 18 + 6 + fontMetrics().horizontalAdvance(text()) + 1 + arrow + 12, 36};
}

void PosShiftStatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = flags_.open ? QColor(255, 255, 255, 41) : QColor::fromRgba(kAmberPill);
  QColor ink = flags_.open ? QColor(Qt::white) : QColor::fromRgba(kBrownInk);
  if (!isEnabled()) ink.setAlphaF(0.7f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  const ShellIcon icon = flags_.loading ? ShellIcon::hourglass
                         : flags_.open  ? ShellIcon::clock
                                        : ShellIcon::warning;
  paintShellIcon(p, icon, QRectF(12, (height() - 18) / 2.0, 18, 18), ink);
  const int arrow = flags_.open ? 18 : 0;
  // Has to mirror the sums in sizeHint(): at a width of 127 with the arrow, 61 remain for a text
  // of 60. Changing a margin in one place only would clip the text or misplace it.
  const QRect textBox(12 + 18 + 6, 0, width() - 12 - 18 - 6 - 12 - arrow, height());
  p.setPen(ink);
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  if (flags_.open)
    paintShellIcon(p, ShellIcon::arrowDropDown,
                   QRectF(width() - 12 - arrow, (height() - arrow) / 2.0, arrow, arrow), ink);
}

// Leaves the pill unfilled; its text and state come with refresh(), which setLanguage() and the
// changed signal call.
PosShiftBadge::PosShiftBadge(QPointer<PosShellShift> shift, std::function<void()> staffWorkspace,
                             QWidget* parent)
    : QWidget(parent),
      shift_(std::move(shift)),
      staffWorkspace_(std::move(staffWorkspace)),
      pill_(new PosShiftStatusPill(this)) {
  setObjectName("shift-badge");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(pill_);
  connect(pill_, &QAbstractButton::clicked, this, &PosShiftBadge::tapped);
  if (shift_) connect(shift_, &PosShellShift::changed, this, &PosShiftBadge::refresh);
}

void PosShiftBadge::setLanguage(const QString& langCode) {
  if (langCode == langCode_) return;
  langCode_ = langCode;
  refresh();
}

void PosShiftBadge::refresh() {
  if (!shift_) return;
  const PosShellShiftState state = shift_->state();
  const ShiftPillFlags flags = ShiftPillFlags::of(state);
  pill_->setFlags(flags, langCode_);
  // A disabled button sends no clicks, so nothing can be started while the state is loading; the
  // pill also draws its ink paler then.
  pill_->setEnabled(!flags.loading);
  if (flags.loading || flags.unverified)
    pill_->setToolTip(posT(langCode_, "top.shift_loading"));
  else if (flags.open)
    pill_->setToolTip(
        posPlainToolTip(posT(langCode_, "top.shift_current", {{"no", state.shiftNo}})));
  else
    pill_->setToolTip(posT(langCode_, "top.shift_open_hint"));
}

// The menu acts on a running shift, so it needs one that is open and also confirmed. Every other
// state leads tapped() elsewhere.
bool PosShiftBadge::offersMenu() const {
  const ShiftPillFlags& flags = pill_->flags();
  return flags.open && !flags.loading && !flags.unverified;
}

void PosShiftBadge::tapped() {
  if (!shift_) return;
  if (offersMenu()) {
    openMenu();
    return;
  }
  if (pill_->flags().loading) return;
  // Reached when the shift is closed, closing or unverified; all three go to the same dialog.
  runDialog(shift_->showOpenShiftDialog(window()));
}

void PosShiftBadge::openMenu() {
  // Keeps it to one menu at a time. Each menu deletes itself on closing, so a new one is built per
  // click, with texts in the current language.
  if (menu_) menu_->close();
  auto* menu = new QMenu(this);
  menu->setObjectName("shift-badge-menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(
      "QMenu { background: white; border: 1px solid #E5E7EF; border-radius: 8px; padding: 4px; }"
      "QMenu::item { min-height: 48px; padding: 0px 18px 0px 12px; color: #182436; }"
      "QMenu::item:selected { background: #EEF2FF; border-radius: 6px; }");
  menu->setFont(posFont(14, QFont::Bold));
  const struct {
    ShiftMenuAction action;
    ShellIcon icon;
    const char* key;
  } entries[] = {{ShiftMenuAction::xReport, ShellIcon::report, "top.shift_x_report"},
                 {ShiftMenuAction::cash, ShellIcon::savings, "top.cash"},
                 {ShiftMenuAction::closeShift, ShellIcon::logout, "top.shift_close"},
                 {ShiftMenuAction::profile, ShellIcon::account, "top.shift_staff_workspace"}};
  for (const auto& entry : entries) {
    QAction* action =
        menu->addAction(shellIcon(entry.icon, QColor(0xFF182436), 18), posT(langCode_, entry.key));
    // Copied out of the loop's entry, because the lambda runs long after the local array is gone.
    const ShiftMenuAction which = entry.action;
    connect(action, &QAction::triggered, this, [this, which] { trigger(which); });
  }
  menu_ = menu;
  // popup() returns at once, unlike exec(), and the choice arrives later through triggered. The
  // menu opens 4 pixels below the pill's lower left corner.
  menu->popup(pill_->mapToGlobal(QPoint(0, pill_->height() + 4)));
}

void PosShiftBadge::trigger(ShiftMenuAction action) {
  // Handled before the check on shift_, as it needs only the callback and so still works when the
  // shift object is gone.
  if (action == ShiftMenuAction::profile) {
    if (staffWorkspace_) staffWorkspace_();
    return;
  }
  if (!shift_) return;
  QWidget* context = window();
  switch (action) {
    case ShiftMenuAction::xReport:
      runDialog(shift_->showXReportDialog(context));
      break;
    case ShiftMenuAction::cash:
      runDialog(shift_->showCashManagementDialog(context));
      break;
    case ShiftMenuAction::closeShift:
      runDialog(shift_->showCloseShiftDialog(context));
      break;
    // Already dealt with above; listed so that the switch names each action of the menu.
    case ShiftMenuAction::profile:
      break;
  }
}

}  // namespace pos

#include "moc_shift_badge.cpp"
