/*
 * Draws the language button and builds its popup menu from one fixed table of options. A click
 * opens the menu, a chosen row's code goes out through the callback and then the signal, and the
 * owner answers with setCurrentCode(), which refreshes tooltip, accessible name, size and paint.
 * Button widths rest on a process-wide cache of the longest name per font, guarded by a mutex so
 * that a background thread can fill it before the first layout.
 */
#include "apps/pos/shared/i18n/pos_language_selector.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

constexpr int kButtonHeight = 40;
constexpr int kIconSize = 18;
// 12 + 18 + 8 = 38. fullWidth(), shortWidth() and textRect() all start the text here, so they stay
// in step.
constexpr int kTextLeft = 12 + kIconSize + 8;  // after the language icon
constexpr int kEntryHeight = 48;
constexpr int kShortLabelWidth = 42;
constexpr int kMenuMinWidth = 220;
constexpr int kMenuMaxHeight = 420;
constexpr int kEntryPadding = 12;
constexpr int kWindowMargin = 8;  // the menu keeps this far from the window's edges
// Each menu item carries its language code under UserRole, the current-language flag under
// UserRole + 1 and the short label under UserRole + 2, which is written out where it is used. A
// further role must start at UserRole + 3.
constexpr int kCodeRole = Qt::UserRole;
constexpr int kCurrentRole = Qt::UserRole + 1;

// Until the cashier skin is in place the accents come from the widget palette.
QColor skinPrimary(const QPalette& palette) { return palette.color(QPalette::Highlight); }
QColor skinInk(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor skinBorder(const QPalette& palette) { return palette.color(QPalette::Mid); }

void paintLanguageIcon(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  QPen pen(color, 1.6);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The inset keeps the 1.6 wide stroke, which reaches 0.8 beyond the outline, inside the box.
  const QRectF globe = box.adjusted(1.5, 1.5, -1.5, -1.5);
  painter.drawEllipse(globe);
  painter.drawEllipse(QRectF(globe.center().x() - globe.width() / 4, globe.top(), globe.width() / 2,
                             globe.height()));
  painter.drawLine(QPointF(globe.left(), globe.center().y()),
                   QPointF(globe.right(), globe.center().y()));
  painter.restore();
}

// Fills a downward triangle 10 wide and 5 high about the centre of the box.
void paintArrow(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const QPointF c = box.center();
  QPainterPath path;
  path.moveTo(c.x() - 5, c.y() - 2.5);
  path.lineTo(c.x() + 5, c.y() - 2.5);
  path.lineTo(c.x(), c.y() + 2.5);
  path.closeSubpath();
  painter.drawPath(path);
  painter.restore();
}

// Works on its own copy, so the caller's font keeps its weight.
QFont weighted(QFont font, QFont::Weight weight) {
  font.setWeight(weight);
  return font;
}

// The longest name's advance per font, measured once: whoever asks first measures, anyone
// asking meanwhile waits for that measurement. Keyed by every property that changes advances,
// so no font is shared between threads.
struct LanguageNameWidths {
  std::mutex mutex;
  // Read and changed only under the mutex. An entry is added before its width is known; its future
  // becomes ready when the measuring thread finishes.
  std::vector<std::pair<QString, std::shared_future<qreal>>> byFont;
};

// The static is built on first use, and C++ guarantees that this happens once even when the GUI
// thread and a measuring thread arrive together.
LanguageNameWidths& languageNameWidths() {
  static LanguageNameWidths widths;
  return widths;
}

// Two fonts share a width only when all four parts agree. Leaving one out could hand a button the
// width of a different font.
QString languageNameFontKey(const QFont& font) {
  return font.toString() + u'|' + font.families().join(u',') + u'|' +
         QString::number(font.kerning()) + u'|' + QString::number(font.hintingPreference());
}

// Looks the font up under the lock and either takes a copy of the existing future or registers a
// new one, then waits or measures with the lock released. Fonts already measured return at once.
qreal longestLanguageName(const QFont& font) {
  const QString key = languageNameFontKey(font);
  LanguageNameWidths& widths = languageNameWidths();
  std::shared_future<qreal> measured;
  // Filled only in the thread that registers the font; that thread owes the others a value.
  std::optional<std::promise<qreal>> measuring;
  {
    const std::lock_guard lock(widths.mutex);
    for (const auto& [known, width] : widths.byFont)
      if (known == key) measured = width;
    if (!measured.valid()) {
      // Registering inside the same locked block as the search keeps each key unique: a second
      // thread asking for this font finds the future and does not measure again.
      measuring.emplace();
      widths.byFont.emplace_back(key, measuring->get_future().share());
    }
  }
  // The wait must stay outside the lock, or one slow measurement would hold up callers asking
  // about other fonts.
  if (measured.valid()) return measured.get();
  const QFontMetricsF metrics(font);
  qreal longest = 0;
  for (const POSLanguageOption& option : posLanguageOptions())
    longest = qMax(longest, metrics.horizontalAdvance(option.nativeName));
  // Wakes every thread waiting on this font's future.
  measuring->set_value(longest);
  return longest;
}

// Clearing during a measurement is harmless to it: waiters hold their own copies of the future and
// the promise lives in the measuring thread. That result is no longer cached, so the next caller
// measures again.
void forgetLanguageNameWidths() {
  LanguageNameWidths& widths = languageNameWidths();
  const std::lock_guard lock(widths.mutex);
  widths.byFont.clear();
}

// Added or removed fonts can change what the names measure. On the GUI thread.
void forgetLanguageNameWidthsOnFontChange() {
  // Every selector's constructor comes through here, but the signal is connected once per
  // application. The QPointer turns null when the application is destroyed, so a later one is
  // connected afresh.
  static QPointer<QGuiApplication> connected;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || connected == app) return;
  connected = app;
  QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, forgetLanguageNameWidths);
}

// Paints a menu row as a fixed column for the short label followed by the native name, reading
// both from the item's roles.
class LanguageEntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Wide enough for the short label and the whole name.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The parts mirror the boxes in paint(): a name 100 wide asks for 12 + 42 + 1 + 100 + 12 =
    // 167, which leaves paint() a name box of 101.
    const int name = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    return QSize(kEntryPadding + kShortLabelWidth + 1 + name + kEntryPadding, kEntryHeight);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
      QColor hover = skinPrimary(option.palette);
      hover.setAlphaF(0.08);
      painter->fillRect(option.rect, hover);
    }
    // Only the short label takes the accent colour for the current language; the name keeps the
    // plain ink.
    const bool current = index.data(kCurrentRole).toBool();
    const QRect labelBox(option.rect.left() + kEntryPadding, option.rect.top(), kShortLabelWidth,
                         option.rect.height());
    painter->setFont(weighted(option.font, QFont::Black));
    painter->setPen(current ? skinPrimary(option.palette) : skinInk(option.palette));
    painter->drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
                      index.data(Qt::UserRole + 2).toString());
    // QRect::right() is the last pixel inside the box, hence the + 1 to start just after the
    // label.
    const QRect nameBox(labelBox.right() + 1, option.rect.top(),
                        option.rect.right() - labelBox.right() - kEntryPadding,
                        option.rect.height());
    painter->setFont(option.font);
    painter->setPen(skinInk(option.palette));
    // Names are cut only when openMenu() had to make the menu narrower than the row's size hint.
    const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, nameBox.width());
    painter->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);
    painter->restore();
  }
};

}  // namespace

// The codes must be spelled as normalizePOSLocale() returns them, since posLanguageOptionFor()
// compares exactly. The first entry doubles as the fallback, so reordering the list can change it.
// The list is static and constant, so references into it stay valid.
const QList<POSLanguageOption>& posLanguageOptions() {
  static const QList<POSLanguageOption> options = {
      {"es", "ES", "Español"},     {"en", "EN", "English"},   {"zh-CN", "中", "简体中文"},
      {"zh-TW", "繁", "繁體中文"}, {"fr", "FR", "Français"},  {"de", "DE", "Deutsch"},
      {"it", "IT", "Italiano"},    {"pt", "PT", "Português"}, {"ca", "CA", "Català"},
      {"nl", "NL", "Nederlands"},  {"ru", "RU", "Русский"},   {"ar", "AR", "العربية"},
      {"ja", "JA", "日本語"},      {"ko", "KO", "한국어"},    {"uk", "UK", "Українська"},
      {"ro", "RO", "Română"},      {"pl", "PL", "Polski"},    {"tr", "TR", "Türkçe"},
      {"el", "EL", "Ελληνικά"},    {"cs", "CS", "Čeština"},   {"sv", "SV", "Svenska"},
      {"da", "DA", "Dansk"},       {"no", "NO", "Norsk"},     {"fi", "FI", "Suomi"},
      {"hi", "HI", "हिन्दी"},       {"th", "TH", "ไทย"}};
  return options;
}

// The result is dropped because the cache entry is what counts. The weight must match the one in
// fullWidth(), otherwise the key differs and the first layout measures again.
void posMeasureLanguageSelectorNames(const QFont& font) {
  longestLanguageName(weighted(font, QFont::ExtraBold));
}

const POSLanguageOption& posLanguageOptionFor(QStringView code) {
  const QString normalized = normalizePOSLocale(code);
  const QList<POSLanguageOption>& options = posLanguageOptions();
  for (const POSLanguageOption& option : options) {
    if (option.languageCode == normalized) return option;
  }
  return options.front();
}

POSLanguageSelector::POSLanguageSelector(QString currentCode,
                                         std::function<void(const QString&)> onSelected,
                                         POSLanguageSelectorVariant variant, QWidget* parent)
    : QAbstractButton(parent), onSelected_(std::move(onSelected)), variant_(variant) {
  setObjectName(QStringLiteral("pos-language-selector"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kButtonHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (variant_ == POSLanguageSelectorVariant::surface) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // The colour is read as alpha, red, green, blue: alpha 0x0D is 13 of 255, about 5 % opaque.
    shadow->setColor(QColor::fromRgba(0x0D0F172Au));
    shadow->setOffset(0, 3);
    shadow->setBlurRadius(10);
    setGraphicsEffect(shadow);
  }
  connect(this, &QAbstractButton::clicked, this, &POSLanguageSelector::openMenu);
  forgetLanguageNameWidthsOnFontChange();
  setCurrentCode(currentCode);
}

// Deleting a null menu does nothing. An existing one takes its list with it and leaves this
// widget's children, so the base class does not delete it again.
POSLanguageSelector::~POSLanguageSelector() { delete menu_; }

// Neither calls the callback nor emits selected(), so an owner can call it in answer to a choice
// without a loop. A code outside the menu is kept as it is, while currentOption() shows Spanish.
void POSLanguageSelector::setCurrentCode(QStringView code) {
  currentCode_ = normalizePOSLocale(code);
  // The tooltip speaks the selector's language, not the surrounding screen's.
  setToolTip(posT(currentCode_, "language.tooltip"));
  setAccessibleName(currentOption().nativeName);
  updateGeometry();
  update();
}

// The button is as wide as the longest name needs, so that it never cuts a name and keeps
// its width when the language changes.
QSize POSLanguageSelector::sizeHint() const {
  return QSize(shortForm_ ? shortWidth() : fullWidth(), kButtonHeight);
}

// Adds 70 to the text: 38 before it, then a gap of 4, the arrow's 18 and a margin of 10. An
// advance of 80.3 rounds up to 81, plus one spare pixel gives 82 and a button of 152.
int POSLanguageSelector::fullWidth() const {
  const int text = qCeil(longestLanguageName(weighted(font(), QFont::ExtraBold))) + 1;
  return kTextLeft + text + 4 + kIconSize + 10;
}

int POSLanguageSelector::shortWidth() const {
  // As wide as the widest short label, so that a switch keeps the width.
  const QFontMetrics metrics(weighted(font(), QFont::ExtraBold));
  int text = 0;
  for (const POSLanguageOption& option : posLanguageOptions())
    text = qMax(text, metrics.horizontalAdvance(option.shortLabel) + 1);
  return kTextLeft + text + 4 + kIconSize + 10;
}

void POSLanguageSelector::setShortForm(bool shortForm) {
  if (shortForm == shortForm_) return;
  shortForm_ = shortForm;
  updateGeometry();
  update();
}

QSize POSLanguageSelector::minimumSizeHint() const { return sizeHint(); }

// Takes off the same 70 that fullWidth() adds: at width 152 the arrow starts at 124 and the text
// gets 82 from x 38. Below 70 the width stays at zero instead of turning negative.
QRect POSLanguageSelector::textRect() const {
  const int arrowLeft = width() - 10 - kIconSize;
  return QRect(kTextLeft, 0, qMax(0, arrowLeft - 4 - kTextLeft), height());
}

// Both widths depend on the font, so the layout has to ask for the size hint again.
void POSLanguageSelector::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

void POSLanguageSelector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the 1 wide outline on whole pixels and keeps it inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor textColor;
  QColor iconColor;
  if (variant_ == POSLanguageSelectorVariant::onPrimary) {
    textColor = iconColor = Qt::white;
    QColor fill(Qt::white);
    fill.setAlphaF(0.14);
    painter.setBrush(fill);
    painter.setPen(QPen(Qt::white, 1));
    // Half the height rounds the ends fully, giving a pill shape.
    const qreal radius = box.height() / 2;
    painter.drawRoundedRect(box, radius, radius);
  } else {
    textColor = skinInk(palette());
    iconColor = skinPrimary(palette());
    painter.setBrush(Qt::white);
    painter.setPen(QPen(skinBorder(palette()), 1));
    painter.drawRoundedRect(box, 6, 6);
  }
  const qreal top = (height() - kIconSize) / 2.0;
  paintLanguageIcon(painter, QRectF(12, top, kIconSize, kIconSize), iconColor);
  const QRectF arrowBox(width() - 10 - kIconSize, top, kIconSize, kIconSize);
  paintArrow(painter, arrowBox, textColor);
  painter.setFont(weighted(font(), QFont::ExtraBold));
  painter.setPen(textColor);
  const QRect textBox = textRect();
  // Measured with the painter's font, already set to extra bold, so that the cut matches what is
  // drawn.
  const QString name =
      QFontMetrics(painter.font())
          .elidedText(shortForm_ ? currentOption().shortLabel : currentOption().nativeName,
                      Qt::ElideRight, textBox.width());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, name);
}

QFrame* POSLanguageSelector::menu() const { return menu_; }
QListWidget* POSLanguageSelector::menuList() const { return list_; }

// Builds the menu anew each time, so it reflects the current language, font and window position.
// Rows come first because the width is taken from their size hints; the size is then fitted to the
// window before the menu is moved and shown.
void POSLanguageSelector::openMenu() {
  delete menu_;
  menu_ = new QFrame(this, Qt::Popup);
  menu_->setObjectName(QStringLiteral("pos-language-selector-menu"));
  menu_->setFrameShape(QFrame::StyledPanel);
  // A click outside only hides the popup. The frame then stays allocated, with menu_ still
  // pointing to it, until the next opening, a choice or the destructor.
  menu_->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(menu_);
  layout->setContentsMargins(0, 4, 0, 4);
  list_ = new QListWidget(menu_);
  list_->setObjectName(QStringLiteral("pos-language-selector-list"));
  list_->setFrameShape(QFrame::NoFrame);
  // The view does not take ownership of a delegate, so the list is made its parent.
  list_->setItemDelegate(new LanguageEntryDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setMouseTracking(true);
  // Comparing with the shown option and not with currentCode_ means one row always matches:
  // Spanish is marked for a code outside the menu, and currentItem is never null below.
  const POSLanguageOption& current = currentOption();
  QListWidgetItem* currentItem = nullptr;
  for (const POSLanguageOption& option : posLanguageOptions()) {
    auto* item = new QListWidgetItem(option.nativeName, list_);
    item->setData(kCodeRole, option.languageCode);
    item->setData(kCurrentRole, option.languageCode == current.languageCode);
    item->setData(Qt::UserRole + 2, option.shortLabel);
    if (option.languageCode == current.languageCode) currentItem = item;
  }
  layout->addWidget(list_);
  const int chrome = 2 * menu_->frameWidth();
  // 26 rows of 48 plus margins of 8 make 1256 before the frame, well over kMenuMaxHeight, so the
  // list scrolls.
  const int contentHeight = kEntryHeight * list_->count() + layout->contentsMargins().top() +
                            layout->contentsMargins().bottom() + chrome;
  // Room for the widest entry beside the vertical scroll bar, inside the window.
  const int entries = list_->sizeHintForColumn(0) +
                      list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_) +
                      chrome;
  // A selector without a parent is its own window. The rectangle then stays invalid and the
  // fitting below is skipped.
  const QWidget* top = window();
  const QRect windowRect =
      top == this ? QRect() : QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
  const QPoint below = mapToGlobal(QPoint(0, height() + 4));
  int menuWidth = std::max({kMenuMinWidth, width(), entries});
  int menuHeight = qMin(kMenuMaxHeight, contentHeight);
  QPoint at = below;
  if (windowRect.isValid()) {
    const QRect room =
        windowRect.adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
    // Must precede the qBound() below, whose upper limit would otherwise fall under its lower one.
    menuWidth = qMin(menuWidth, room.width());
    // In a window 400 high at y 0 the room ends at 392; with the menu starting at 144, 248 remain.
    // At least one row is kept, even if it passes the edge.
    menuHeight = qMax(kEntryHeight, qMin(menuHeight, room.bottom() + 1 - below.y()));
    // Under the button, and towards the left where the right edge would be passed.
    if (at.x() + menuWidth > room.right() + 1)
      at.setX(mapToGlobal(QPoint(width(), 0)).x() - menuWidth);
    // With room from 8 to 792 and a button from 700 to 780, a menu 220 wide would reach 920.
    // Aligning the right edges puts it at 560, within the bounds 8 to 572.
    at.setX(qBound(room.left(), at.x(), room.right() + 1 - menuWidth));
  }
  menu_->resize(menuWidth, menuHeight);
  list_->setCurrentItem(currentItem);
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { choose(item->data(kCodeRole).toString()); });
  // Lets the keyboard choose a row as well.
  connect(list_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { choose(item->data(kCodeRole).toString()); });
  menu_->move(at);
  menu_->show();
  list_->scrollToItem(currentItem, QAbstractItemView::PositionAtCenter);
  list_->setFocus();
}

// Runs inside a signal of the list, so the menu is hidden now and deleted later, once the list has
// finished emitting. The pointers are cleared before the callback, which therefore sees no menu
// and may open a new one. currentCode_ is left alone.
void POSLanguageSelector::choose(const QString& code) {
  if (menu_) {
    menu_->hide();
    menu_->deleteLater();
    menu_ = nullptr;
    list_ = nullptr;
  }
  if (onSelected_) onSelected_(code);
  emit selected(code);
}

}  // namespace pos

#include "moc_pos_language_selector.cpp"
