/*
 * Draws the shell's top bar and keeps its module row readable at changing widths. The bar is built
 * once as either a phone or a wide layout, and from then on each new state arrives as a whole
 * model through setModel, which hands the pieces to the child widgets. Clicks travel the other
 * way, through the callbacks in actions_, and the bar's look changes when the next model comes in.
 * In the wide layout the label fitting runs after a model, and again when the row is resized or
 * the printer badge changes. It measures the buttons with the same width formulas that their
 * painting relies on, so the two have to stay in step.
 */
#include "apps/pos/features/shell/presentation/pos_top_navigation.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>

#include "apps/pos/features/shell/application/pos_shell_frame.h"
#include "apps/pos/features/shell/presentation/device_status_indicator.h"
#include "apps/pos/features/shell/presentation/printer_health_indicator.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_language_selector.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// A module button: padding, icon and the gap before the label.
constexpr int kModulePadding = 10;
constexpr int kModuleTightPadding = 8;  // beside a label in the smaller face
constexpr int kModuleIcon = 18;
constexpr int kModuleGap = 6;

// The leading FF is the alpha byte, which QColor::fromRgba reads as well; without it the badge
// would be fully transparent.
constexpr QRgb kBadgeRed = 0xFFE5484D;

// There is no default branch, so a compiler that checks switches can point out a module added
// later without an icon. The profile icon also serves as the result for a value outside the
// enumeration.
ShellIcon moduleIcon(ShellModule module) {
  switch (module) {
    case ShellModule::cashier:
      return ShellIcon::cashier;
    case ShellModule::update:
      return ShellIcon::update;
    case ShellModule::orders:
      return ShellIcon::orders;
    case ShellModule::manualTransfer:
      return ShellIcon::transfer;
    case ShellModule::profile:
      break;
  }
  return ShellIcon::profile;
}

// Looked up anew at each paint or menu opening instead of being kept in a field, so a repaint is
// enough to pick up another primary colour.
QColor primaryOf(const QWidget* widget) {
  return QColor::fromRgba(CashierSkinTheme::of(widget).primary);
}

// The corner radius is half the height, so a box as wide as it is high becomes a circle and a
// wider one a pill.
void paintBadge(QPainter& p, const QRectF& box, const QColor& fill, const QColor& ink,
                const QString& text, const QFont& font) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  p.setPen(ink);
  p.setFont(font);
  p.drawText(box, Qt::AlignCenter, text);
}

// The module row turns a plain wheel into sideways scrolling.
class ModuleScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const QPoint delta = event->angleDelta();
    // A sideways delta wins over a vertical one. An ordinary wheel notch is 120 units, so turning
    // down one notch gives -120 and moves the row 60 pixels to the right; the scroll bar clamps
    // the value at both ends.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
    // Accepting the event, even at either end of the row, keeps it from travelling on to the
    // parent widgets.
    event->accept();
  }
};

QString menuStyle() {
  return QStringLiteral(
      "QMenu { background: white; border: 1px solid #E5E7EF; border-radius: 8px; padding: 4px; }"
      "QMenu::item { min-height: 48px; padding: 0px 18px 0px 12px; color: #182436; }"
      "QMenu::item:selected { background: #EEF2FF; border-radius: 6px; }");
}

}  // namespace

// --- Count badge

PosNavigationCountBadge::PosNavigationCountBadge(int count, bool inverted, QWidget* parent)
    : QWidget(parent), count_(count), inverted_(inverted) {
  setObjectName("navigation-count-badge");
  setFont(posFont(11, QFont::Black));
  // With a fixed policy the layout gives the badge exactly its sizeHint, which is why setCount has
  // to call updateGeometry when the text may have grown.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PosNavigationCountBadge::setCount(int count) {
  count_ = count;
  updateGeometry();
  update();
}

QString PosNavigationCountBadge::text() const { return posShellCountText(count_); }

QSize PosNavigationCountBadge::sizeHint() const {
  // The text gets 10 pixels of air, but the badge is never narrower than its height of 20: a digit
  // 7 wide would need 17 and gets 20, a circle, while a text 18 wide gets 28.
  return {qMax(20, fontMetrics().horizontalAdvance(text()) + 10), 20};
}

void PosNavigationCountBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor primary = primaryOf(this);
  paintBadge(p, QRectF(rect()), inverted_ ? primary : QColor(Qt::white),
             inverted_ ? QColor(Qt::white) : primary, text(), font());
}

// --- Module button

PosTopModuleButton::PosTopModuleButton(ShellModule module, QWidget* parent)
    : QAbstractButton(parent), module_(module), animation_(new QVariantAnimation(this)) {
  setObjectName("shell-module-button-" + shellModuleName(module));
  // The bar decides whether the label fits beside the others (setLabelShown); the row scrolls
  // sideways only when even the icons do not fit.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedHeight(42);
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus where it was, so switching modules from the bar does not
  // itself take it from a field in use.
  setFocusPolicy(Qt::NoFocus);
  setFont(posFont(14, QFont::DemiBold));
  animation_->setDuration(160);
  // look_ runs from 0 (unselected) to 1 (selected), and the painting blends the fill, the icon and
  // the text from it.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    look_ = value.toReal();
    update();
  });
}

void PosTopModuleButton::setLabel(const QString& label) {
  setText(label);
  // The tooltip keeps the name reachable when the fitting has reduced the button to its icon.
  setToolTip(label);
  updateGeometry();
}

void PosTopModuleButton::setSelected(bool selected) {
  // setModel calls this for every button on every model, so an unchanged state must return here or
  // the fade would restart each time.
  if (selected == selected_) return;
  selected_ = selected;
  QFont face = font();
  face.setWeight(selected ? QFont::Black : QFont::DemiBold);
  setFont(face);
  updateGeometry();
  animation_->stop();
  // Starting from the current look_, not from 0 or 1, lets a selection that flips back within the
  // 160 ms turn around without a jump.
  animation_->setStartValue(look_);
  animation_->setEndValue(selected ? 1.0 : 0.0);
  animation_->start();
}

// A count of zero takes the badge away. The button's width changes with the badge, so the row has
// to be fitted again afterwards, which setModel does once all counts are in.
void PosTopModuleButton::setCount(int count) {
  count_ = count;
  updateGeometry();
  update();
}

// The two-line form uses a smaller face of its own; the other forms start from the button's font.
// The weight is a parameter so that widths can be measured for a weight the button is not showing
// at the moment.
QFont PosTopModuleButton::labelFont(LabelForm form, QFont::Weight weight) const {
  QFont face = form == LabelForm::twoLines ? posFont(12) : font();
  face.setWeight(weight);
  return face;
}

// Returns no line for the hidden form, one for the plain form, and one or two for the two-line
// form. A label without a usable break stays whole, so callers must not count on two entries.
QStringList PosTopModuleButton::labelLines(LabelForm form) const {
  if (form == LabelForm::hidden) return {};
  const QString label = text();
  if (form == LabelForm::line) return {label};
  // The break at the space that leaves the wider line narrowest; a second line never starts
  // with a sign such as "&".
  const QFontMetrics metrics(labelFont(form, QFont::Black));
  QStringList best{label};
  int bestWidth = metrics.horizontalAdvance(label);
  for (qsizetype at = label.indexOf(u' '); at > 0; at = label.indexOf(u' ', at + 1)) {
    const QString first = label.left(at);
    const QString second = label.mid(at + 1).trimmed();
    // For a label such as "Orders & returns" the first space is passed over because the rest would
    // start with "&"; the second space gives "Orders &" above "returns".
    if (second.isEmpty() || !second.front().isLetterOrNumber()) continue;
    const int width = qMax(metrics.horizontalAdvance(first), metrics.horizontalAdvance(second));
    // The comparison is strict, so of two equally good breaks the earlier one stays, and a break
    // that does not make the label narrower than one line is not taken.
    if (width < bestWidth) {
      best = {first, second};
      bestWidth = width;
    }
  }
  return best;
}

int PosTopModuleButton::labelWidth(LabelForm form) const {
  // Wide enough in both weights, so a selection never cuts the label.
  int width = 0;
  for (QFont::Weight weight : {QFont::DemiBold, QFont::Black}) {
    const QFontMetrics metrics(labelFont(form, weight));
    for (const QString& line : labelLines(form))
      width = qMax(width, metrics.horizontalAdvance(line) + 1);
  }
  return width;
}

int PosTopModuleButton::modulePadding(LabelForm form) {
  return form == LabelForm::twoLines ? kModuleTightPadding : kModulePadding;
}

// The width of everything but the label and the gap before it. Without a count that is 10 + 18 +
// 10 = 38, or 8 + 18 + 8 = 34 in the two-line form; a badge adds at least 6 + 20. The badge
// formula is repeated in paintEvent, and both must give the same number.
int PosTopModuleButton::chromeWidth(LabelForm form) const {
  const int padding = modulePadding(form);
  int width = padding + kModuleIcon + padding;
  if (count_ > 0) {
    QFont badge = posFont(11, QFont::Black);
    width += 6 + qMax(20, QFontMetrics(badge).horizontalAdvance(posShellCountText(count_)) + 10);
  }
  return width;
}

// The fitting sets the form on every pass, so an unchanged one returns before it asks for another
// layout.
void PosTopModuleButton::setLabelForm(LabelForm form) {
  if (form == form_) return;
  form_ = form;
  updateGeometry();
  update();
}

QSize PosTopModuleButton::sizeHint() const {
  // Without its label the pill is the icon between its paddings (and the badge).
  const int label = labelShown() ? kModuleGap + labelWidth(form_) : 0;
  // A label 60 wide on one line and no count give 38 + 6 + 60 = 104.
  return {chromeWidth(form_) + label, 42};
}

void PosTopModuleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int padding = modulePadding(form_);
  const QColor primary = primaryOf(this);
  QColor fill(Qt::white);
  // At 0 the fill is fully transparent and the bar's primary colour shows through; at 1 the pill
  // is solid white. The icon and the text therefore have to move from white to darker colours
  // along the same value.
  fill.setAlphaF(float(look_));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // Half of the fixed height of 42, which makes the ends round.
  p.drawRoundedRect(rect(), 21, 21);
  const auto mix = [&](const QColor& a, const QColor& b) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * float(look_),
                            a.greenF() + (b.greenF() - a.greenF()) * float(look_),
                            a.blueF() + (b.blueF() - a.blueF()) * float(look_));
  };
  const QColor icon = mix(Qt::white, primary);
  const QColor ink = mix(Qt::white, QColor(0xFF182436));
  paintShellIcon(p, moduleIcon(module_),
                 QRectF(padding, (height() - kModuleIcon) / 2.0, kModuleIcon, kModuleIcon), icon);
  // The painting takes space from the right: first the padding, then the badge with its gap. At
  // the width from sizeHint, what remains between textLeft and right is exactly labelWidth, so a
  // change to one of these offsets needs the same change in chromeWidth or sizeHint.
  int right = width() - padding;
  if (count_ > 0) {
    QFont badgeFont = posFont(11, QFont::Black);
    const int badgeWidth =
        qMax(20, QFontMetrics(badgeFont).horizontalAdvance(posShellCountText(count_)) + 10);
    const QRectF badge(right - badgeWidth, (height() - 20) / 2.0, badgeWidth, 20);
    // The badge swaps its colours at once with the selection, while the pill behind it still
    // fades.
    paintBadge(p, badge, selected_ ? primary : QColor(Qt::white),
               selected_ ? QColor(Qt::white) : primary, posShellCountText(count_), badgeFont);
    right -= badgeWidth + 6;
  }
  const QStringList lines = labelLines(form_);
  if (lines.isEmpty()) return;
  const QFont face =
      labelFont(form_, font().weight() == QFont::Black ? QFont::Black : QFont::DemiBold);
  p.setFont(face);
  p.setPen(ink);
  const int lineHeight = QFontMetrics(face).height();
  const int textLeft = padding + kModuleIcon + kModuleGap;
  int top = (height() - lineHeight * int(lines.size())) / 2;
  for (const QString& line : lines) {
    p.drawText(QRect(textLeft, top, right - textLeft, lineHeight),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    top += lineHeight;
  }
}

// --- Icon buttons

PosTopIconButton::PosTopIconButton(ShellIcon icon, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setFixedSize(40, 40);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void PosTopIconButton::setIcon(ShellIcon icon) {
  icon_ = icon;
  update();
}

void PosTopIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isDown() || underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 36));
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  // A 22 pixel icon in the middle of the 40 pixel button, 9 on either side.
  paintShellIcon(p, icon_, QRectF(9, 9, 22, 22), Qt::white);
}

PosMessageBellButton::PosMessageBellButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("shell-message-bell");
  setFixedSize(40, 40);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(posShellBellTooltip(0));
}

// Takes both values together, so the highlight, the icon, the badge and the tooltip change in one
// repaint.
void PosMessageBellButton::setState(bool panelOpen, int count) {
  panelOpen_ = panelOpen;
  count_ = count;
  setToolTip(posShellBellTooltip(count));
  update();
}

void PosMessageBellButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (panelOpen_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 56));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
  paintShellIcon(p, active() ? ShellIcon::bellActive : ShellIcon::bell, QRectF(9, 9, 22, 22),
                 Qt::white);
  // Drawn after the icon because the two overlap: a badge 18 wide covers x from 22 to 40, while
  // the icon reaches to 31. Longer texts grow to the left, since the right edge is fixed to the
  // button's.
  if (count_ > 0) {
    QFont font = posFont(10, QFont::Black);
    const QString text = posShellCountText(count_);
    const qreal w = qMax(18, QFontMetrics(font).horizontalAdvance(text) + 8);
    paintBadge(p, QRectF(width() - w, 0, w, 18), QColor::fromRgba(kBadgeRed), Qt::white, text,
               font);
  }
}

// --- Compact module menu

PosCompactModuleMenu::PosCompactModuleMenu(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("shell-compact-module-menu");
  setFixedHeight(38);
  setMaximumWidth(122);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setFont(posFont(13, QFont::Bold));
  connect(this, &QAbstractButton::clicked, this, &PosCompactModuleMenu::openMenu);
}

// Keeps what openMenu needs later. An already open menu is left as it is; the next opening shows
// the new modules, language and count.
void PosCompactModuleMenu::setModules(ShellModule effective, const QList<ShellModule>& visible,
                                      int pendingReviews, const QString& langCode) {
  effective_ = effective;
  visible_ = visible;
  pendingReviews_ = pendingReviews;
  langCode_ = langCode;
  setText(shellModuleLabel(langCode, effective));
  setToolTip(text());
  updateGeometry();
  update();
}

QSize PosCompactModuleMenu::sizeHint() const {
  // The parts around the text add up to 60, so a label up to 62 pixels wide fits under the limit
  // of 122. At 80 the hint stays at 122 and the text is clipped to its 62 pixel box, with the full
  // name in the tooltip. The same offsets are used in paintEvent.
  return {qMin(122, 10 + 18 + 6 + fontMetrics().horizontalAdvance(text()) + 4 + 16 + 6), 38};
}

QMenu* PosCompactModuleMenu::menu() const { return menu_; }

void PosCompactModuleMenu::openMenu() {
  if (menu_) menu_->close();
  auto* menu = new QMenu(this);
  menu->setObjectName("shell-compact-module-entries");
  // The menu is built anew for each opening and deletes itself on closing, so entries never have
  // to be updated in place.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(menuStyle());
  menu->setFont(posFont(14, QFont::Bold));
  const QColor primary = primaryOf(this);
  for (ShellModule module : visible_) {
    QString label = shellModuleLabel(langCode_, module);
    // The count of waiting reviews rides on the transfer entry.
    if (module == ShellModule::manualTransfer && pendingReviews_ > 0)
      label += QStringLiteral("  (") + posShellCountText(pendingReviews_) + QLatin1Char(')');
    QAction* action = menu->addAction(shellIcon(moduleIcon(module), primary, 20), label);
    action->setObjectName("shell-compact-entry-" + shellModuleName(module));
    // The module is captured by value, as the loop variable is gone by the time an entry is
    // chosen.
    connect(action, &QAction::triggered, this, [this, module] { emit moduleChosen(module); });
  }
  menu_ = menu;
  // popup returns at once instead of waiting for a choice, which is why the menu lives on the
  // heap. It opens 4 pixels below the button, aligned with its left edge.
  menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

void PosCompactModuleMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor primary = primaryOf(this);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  paintShellIcon(p, moduleIcon(effective_), QRectF(10, (height() - 18) / 2.0, 18, 18), primary);
  const QRect textBox(10 + 18 + 6, 0, width() - (10 + 18 + 6) - 4 - 16 - 6, height());
  p.setPen(QColor(0xFF182436));
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  paintShellIcon(p, ShellIcon::arrowDropDown,
                 QRectF(width() - 6 - 16, (height() - 16) / 2.0, 16, 16), QColor(0xFF182436));
}

// --- The bar

PosTopNavigation::PosTopNavigation(bool phone, PosTopNavigationActions actions, QWidget* shiftBadge,
                                   QWidget* printerIndicator, QWidget* parent)
    : QWidget(parent), phone_(phone), actions_(std::move(actions)) {
  setObjectName(phone ? "shell-top-navigation-compact" : "shell-top-navigation");
  setFixedHeight(phone ? 58 : 64);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(phone ? 10 : 14, 0, phone ? 8 : 12, 0);
  row->setSpacing(6);
  auto chooseLanguage = [this](const QString& code) {
    // Calling an empty std::function throws, so each callback is tested before use and an action
    // left out makes its button do nothing.
    if (actions_.chooseLanguage) actions_.chooseLanguage(code);
  };
  // The language code given here is a starting value; setModel replaces it with the model's.
  language_ = new POSLanguageSelector(QStringLiteral("es"), chooseLanguage,
                                      POSLanguageSelectorVariant::onPrimary, this);
  language_->setObjectName("shell-language-selector");
  lock_ = new PosTopIconButton(ShellIcon::lock, this);
  lock_->setObjectName("shell-lock-button");
  connect(lock_, &QAbstractButton::clicked, this, [this] {
    if (actions_.lock) actions_.lock();
  });
  bell_ = new PosMessageBellButton(this);
  connect(bell_, &QAbstractButton::clicked, this, [this] {
    if (actions_.toggleSidePanel) actions_.toggleSidePanel();
  });
  title_ = new PosElidedLabel(QString(), this);
  title_->setObjectName("shell-title");
  title_->setColor(Qt::white);

  if (phone) {
    compact_ = new PosCompactModuleMenu(this);
    connect(compact_, &PosCompactModuleMenu::moduleChosen, this, [this](ShellModule module) {
      if (actions_.selectModule) actions_.selectModule(module);
    });
    row->addWidget(compact_);
    title_->setFont(posFont(15, QFont::Black));
    row->addWidget(title_, 1);
    row->addWidget(language_);
    row->addWidget(bell_);
    if (printerIndicator) row->addWidget(printerIndicator);
    row->addWidget(lock_);
    // The phone bar ends here, without a module row, subtitle, drawer, settings or device status,
    // so setModel must return before it touches them. printer_ is not set either: the indicator
    // sits in the row but takes no part in the label fitting.
    return;
  }

  auto* titles = new QWidget(this);
  // The fixed width keeps a longer or shorter title from changing the room left for the module
  // row.
  titles->setFixedWidth(220);
  auto* column = new QVBoxLayout(titles);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addStretch();
  title_->setParent(titles);
  title_->setFont(posFont(17, QFont::Black));
  column->addWidget(title_);
  subtitle_ = new PosElidedLabel(QString(), titles);
  subtitle_->setObjectName("shell-subtitle");
  subtitle_->setFont(posFont(12));
  subtitle_->setColor(QColor(255, 255, 255, 204));
  column->addWidget(subtitle_);
  column->addStretch();
  row->addWidget(titles);

  moduleScroll_ = new ModuleScrollArea(this);
  moduleScroll_->setObjectName("shell-module-row");
  moduleScroll_->setFrameShape(QFrame::NoFrame);
  moduleScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  moduleScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content fills the viewport but is not squeezed below its minimum size, so buttons that are
  // too wide together make the row scrollable.
  moduleScroll_->setWidgetResizable(true);
  moduleScroll_->setStyleSheet("QScrollArea { background: transparent; }");
  moduleScroll_->viewport()->setAutoFillBackground(false);
  // Room for a button of 42 and the row's margins of 1 above and below.
  moduleScroll_->setFixedHeight(44);
  auto* modules = new QWidget;
  modules->setAutoFillBackground(false);
  modules->setStyleSheet("background: transparent;");
  moduleRow_ = new QHBoxLayout(modules);
  moduleRow_->setContentsMargins(0, 1, 0, 1);
  moduleRow_->setSpacing(2);
  // The stretch stays last and pushes the buttons to the left; rebuildModuleButtons inserts in
  // front of it.
  moduleRow_->addStretch();
  moduleScroll_->setWidget(modules);
  // The viewport is watched, not the bar, because its width is the room the buttons really have;
  // it also changes when a neighbour in the bar appears or grows.
  moduleScroll_->viewport()->installEventFilter(this);
  row->addWidget(moduleScroll_, 1);

  row->addWidget(language_);
  drawer_ = new PosTopIconButton(ShellIcon::drawer, this);
  drawer_->setObjectName("shell-drawer-button");
  // Hidden until a model asks for it, as is the settings button below.
  drawer_->hide();
  connect(drawer_, &QAbstractButton::clicked, this, [this] {
    if (actions_.openDrawer) actions_.openDrawer();
  });
  row->addWidget(drawer_);
  if (shiftBadge) row->addWidget(shiftBadge);
  settings_ = new PosTopIconButton(ShellIcon::settings, this);
  settings_->setObjectName("shell-settings-button");
  settings_->hide();
  connect(settings_, &QAbstractButton::clicked, this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  row->addWidget(settings_);
  row->addWidget(lock_);
  row->addWidget(bell_);
  if (printerIndicator) {
    row->addWidget(printerIndicator);
    // Null for any other kind of widget, which then keeps its place in the bar but has no narrow
    // form for the fitting to use.
    printer_ = qobject_cast<PosPrinterHealthIndicator*>(printerIndicator);
    // The badge comes and goes, and its text changes: the labels are fitted again.
    if (printer_) printer_->installEventFilter(this);
  }
  device_ = new PosDeviceStatusIndicator(this);
  row->addWidget(device_);
}

bool PosTopNavigation::eventFilter(QObject* watched, QEvent* event) {
  const bool rowResized =
      moduleScroll_ && watched == moduleScroll_->viewport() && event->type() == QEvent::Resize;
  const bool badgeChanged = printer_ && watched == printer_ &&
                            (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                             event->type() == QEvent::LayoutRequest);
  if (rowResized || badgeChanged) fitModuleLabels();
  // The event is passed on in every case; the filter just listens.
  return QWidget::eventFilter(watched, event);
}

// The pixels gained by switching the neighbours to their short forms. A hidden printer badge takes
// no room and so saves none. The result is the same in either form, which fitModuleLabels needs
// for its calculation.
int PosTopNavigation::sideSavings() const {
  int savings = language_->fullWidth() - language_->shortWidth();
  if (printer_ && !printer_->isHidden()) savings += printer_->fullWidth() - printer_->narrowWidth();
  return qMax(0, savings);
}

void PosTopNavigation::setSideNarrow(bool narrow) {
  // Changing the short forms can resize the viewport, which starts the fitting again through the
  // event filter. Returning on an unchanged value, together with the form-independent width, lets
  // that second pass settle.
  if (narrow == sideNarrow_) return;
  sideNarrow_ = narrow;
  language_->setShortForm(narrow);
  if (printer_) printer_->setNarrow(narrow);
}

void PosTopNavigation::fitModuleLabels() {
  // The phone bar has no row, and the wide one has no buttons before its first model, though
  // resize events may already arrive.
  if (!moduleScroll_ || moduleButtons_.isEmpty()) return;
  const QMargins margins = moduleRow_->contentsMargins();
  // The row's room with the badges in their full forms, whichever form they show now: the
  // choice below then reads the same after the bar has laid itself out again.
  const int savings = sideSavings();
  // With a viewport of 600, savings of 80 and the short forms showing, the full forms would leave
  // 520; four buttons with three gaps of 2 make that 514. The narrow attempt adds the 80 back and
  // gets 594.
  const int wide = moduleScroll_->viewport()->width() - (sideNarrow_ ? savings : 0) -
                   margins.left() - margins.right() -
                   moduleRow_->spacing() * (int(moduleButtons_.size()) - 1);
  using Form = PosTopModuleButton::LabelForm;
  const auto widthOf = [](const PosTopModuleButton* button, Form form) {
    return button->chromeWidth(form) +
           (form == Form::hidden ? 0 : kModuleGap + button->labelWidth(form));
  };
  // Every label on one line; else every label in the smaller face on up to two lines; else the
  // same with the badges beside the row in their short forms; else those, the widest of the
  // unselected giving way to their icons until the row fits (a label cut to a few letters
  // reads alike for "Order" and "Orders").
  for (const bool narrow : {false, true}) {
    // Continuing with 514 and 594: labels needing 620 on one line and 540 on two fail against 514,
    // then 620 fails against 594 and 540 fits, so the result is two lines beside short badges.
    const int available = wide + (narrow ? savings : 0);
    for (Form form : {Form::line, Form::twoLines}) {
      int whole = 0;
      for (const PosTopModuleButton* button : moduleButtons_) whole += widthOf(button, form);
      if (whole <= available) {
        setSideNarrow(narrow);
        for (PosTopModuleButton* button : moduleButtons_) button->setLabelForm(form);
        return;
      }
    }
  }
  setSideNarrow(true);
  const int available = wide + savings;
  QList<PosTopModuleButton*> yielding;
  int whole = 0;
  for (PosTopModuleButton* button : moduleButtons_) {
    whole += widthOf(button, Form::twoLines);
    // The selected button is left out, so it keeps its label even if the row must scroll in the
    // end.
    if (!button->isSelected()) yielding.append(button);
  }
  // A stable sort keeps equally wide labels in row order, so repeated passes over the same state
  // hide the same ones.
  std::stable_sort(yielding.begin(), yielding.end(), [](const auto* a, const auto* b) {
    return a->labelWidth(Form::twoLines) > b->labelWidth(Form::twoLines);
  });
  for (PosTopModuleButton* button : moduleButtons_) button->setLabelForm(Form::twoLines);
  for (PosTopModuleButton* button : yielding) {
    // Labels of 90, 60, 40 and a selected 70, all without counts, need 130 + 100 + 80 + 110 = 420.
    // With 300 available, hiding the 90 saves 130 - 38 = 92 and leaves 328, hiding the 60 saves 62
    // and leaves 266, and the 40 stays.
    if (whole <= available) break;
    whole -= widthOf(button, Form::twoLines) - widthOf(button, Form::hidden);
    button->setLabelForm(Form::hidden);
  }
  // A narrower label given way before a wider one may fit again in what is left.
  for (auto it = yielding.rbegin(); it != yielding.rend(); ++it) {
    PosTopModuleButton* button = *it;
    const int label = widthOf(button, Form::twoLines) - widthOf(button, Form::hidden);
    if (button->labelShown() || whole + label > available) continue;
    whole += label;
    button->setLabelForm(Form::twoLines);
  }
}

void PosTopNavigation::rebuildModuleButtons(const QList<ShellModule>& modules) {
  for (PosTopModuleButton* button : moduleButtons_) {
    moduleRow_->removeWidget(button);
    button->hide();
    // A rebuild can be reached from the click of one of these buttons, so deletion waits for the
    // event loop; deleting at once could destroy the sender inside its own signal. Hiding it first
    // keeps the old button from showing until then.
    button->deleteLater();
  }
  moduleButtons_.clear();
  int index = 0;
  for (ShellModule module : modules) {
    auto* button = new PosTopModuleButton(module, moduleRow_->parentWidget());
    connect(button, &QAbstractButton::clicked, this, [this, module] {
      if (actions_.selectModule) actions_.selectModule(module);
    });
    moduleRow_->insertWidget(index++, button);
    moduleButtons_.append(button);
  }
}

// Applies a complete state; nothing is merged with the previous one. model_ still holds the
// previous model until the end, because the comparison of the visible modules needs it.
void PosTopNavigation::setModel(const PosTopNavigationModel& model) {
  const QString& lang = model.langCode;
  title_->setText(model.title);
  title_->setToolTip(posPlainToolTip(model.title));
  language_->setCurrentCode(lang);
  lock_->setToolTip(posT(lang, "top.lock"));
  bell_->setState(model.sidePanelOpen, model.messageCount);
  if (phone_) {
    compact_->setModules(model.effectiveModule, model.visibleModules, model.pendingReviewCount,
                         lang);
    model_ = model;
    return;
  }
  subtitle_->setText(model.subtitle);
  subtitle_->setToolTip(posPlainToolTip(model.subtitle));
  // Buttons are kept while the modules and their order stay the same, so their fade can run on
  // across models. The second condition covers a first model whose list equals the initial one.
  if (model.visibleModules != model_.visibleModules || moduleButtons_.isEmpty())
    rebuildModuleButtons(model.visibleModules);
  for (PosTopModuleButton* button : moduleButtons_) {
    button->setLabel(shellModuleLabel(lang, button->module()));
    button->setSelected(button->module() == model.effectiveModule);
    button->setCount(button->module() == ShellModule::manualTransfer ? model.pendingReviewCount
                                                                     : 0);
  }
  // Has to follow the loop above, since labels and counts decide the widths and the selection
  // decides which label may not be hidden. Showing or hiding the drawer and settings buttons below
  // alters the row's width, and the viewport's resize then brings another fitting.
  fitModuleLabels();
  for (PosTopModuleButton* button : moduleButtons_)
    if (button->isSelected()) moduleScroll_->ensureWidgetVisible(button, 8, 0);
  drawer_->setVisible(model.drawerVisible);
  drawer_->setToolTip(posT(lang, "top.drawer"));
  settings_->setVisible(model.settingsVisible);
  settings_->setToolTip(posT(lang, "top.settings"));
  device_->setStatus(lang, model.deviceStatus, model.realtimeConnected);
  model_ = model;
}

// Paints the ground for the whole bar. The module row is kept transparent so that this colour
// shows behind its white icons and labels.
void PosTopNavigation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), primaryOf(this));
}

}  // namespace pos

#include "moc_pos_top_navigation.cpp"
