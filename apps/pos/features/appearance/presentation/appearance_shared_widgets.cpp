/*
 * Draws the glyphs, cards, rows and buttons that the settings panes are built from. The widgets
 * hold no settings: a pane pushes values in through setters, and a press only emits a signal,
 * after which the pane decides what is shown. Most of them paint their own frame and glyph in
 * paintEvent() and leave the text to child labels, so each layout's left margin must match the
 * place where its glyph is painted. Frames go through whiteCard() or the same half-pixel drawing,
 * and glyphs through paintSettingsGlyph(). Painting looks up the skin each time, while some label
 * colours are set once in the constructors.
 */
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>

#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Title and secondary text colours that stay the same under every skin.
constexpr QRgb kPaneInk = 0xFF0F172A;
constexpr QRgb kPaneGrey = 0xFF64748B;

// Plain text format keeps a title or server message with angle brackets from being read as markup.
// The transparent background lets the card painted by the parent show through.
QLabel* wrappedText(const QString& text, int pixelSize, QRgb colour, int weight = QFont::Normal,
                    QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(posFont(pixelSize, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
  label->setPalette(palette);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                           .arg(QColor::fromRgba(colour).name(QColor::HexArgb)));
  return label;
}

// Opens its own painter on the widget and closes it on return. A widget can have only one active
// painter, so callers must call this before they create theirs.
void whiteCard(QWidget* widget, QRgb border, double borderOpacity = 1.0, QRgb fill = 0xFFFFFFFF) {
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(posWithOpacity(border, borderOpacity), 1));
  p.setBrush(QColor::fromRgba(fill));
  // The half-pixel inset puts the middle of the 1-pixel pen on pixel centres, so the border is
  // sharp and stays inside the widget. On a 100 by 58 widget the outline runs from 0.5 to 99.5
  // across and from 0.5 to 57.5 down.
  p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Wrapped plain text of at most `lines` lines, the last one cut with an ellipsis.
class LineLimitedText : public QWidget {
 public:
  LineLimitedText(const QString& text, int pixelSize, QRgb colour, int lines, QWidget* parent)
      : QWidget(parent), text_(text), colour_(colour), lines_(lines) {
    setFont(posFont(pixelSize));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  const QString& text() const { return text_; }
  // The text does not fit its lines at the present width and ends in an ellipsis.
  bool isCut() const {
    bool cut = false;
    layoutLines(width(), &cut);
    return cut;
  }
  bool hasHeightForWidth() const override { return true; }
  // The number of lines after limiting, times the line spacing. A text that would wrap to six
  // lines, with a limit of four and a spacing of 15, asks for 60 pixels. An empty text asks for
  // none.
  int heightForWidth(int width) const override {
    return int(layoutLines(width).size()) * lineHeight();
  }
  // Hints at a column 200 pixels wide; a layout that honours height-for-width asks again with the
  // real width.
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }
  // One line is enough as a minimum, so a tight layout may squeeze the text instead of forcing its
  // window to grow.
  QSize minimumSizeHint() const override { return {40, lineHeight()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QColor::fromRgba(colour_));
    p.setFont(font());
    int y = 0;
    // Uses the same line breaking as heightForWidth(), so the lines painted are the ones the
    // height was computed for.
    for (const QString& line : layoutLines(width())) {
      p.drawText(QRect(0, y, width(), lineHeight()), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += lineHeight();
    }
  }

 private:
  int lineHeight() const { return QFontMetrics(font()).lineSpacing(); }
  // The one place where text is broken into lines; height, painting and isCut() all rely on it
  // giving the same result for the same width. `cut` may be null, and it is written only when the
  // last permitted line is reached, so callers set it to false first.
  QStringList layoutLines(int width, bool* cut = nullptr) const {
    QStringList out;
    if (width <= 0 || text_.isEmpty()) return out;
    const QFontMetrics metrics(font());
    QTextLayout layout(text_, font());
    QTextOption option;
    // A word longer than the line is broken inside, which keeps it from running out of the widget.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // The line has no extent until its width is set, so this must come before textLength() is
      // read.
      line.setLineWidth(width);
      // On the last permitted line the whole remaining text is taken, not just what fits. With a
      // limit of four this happens once three lines are in `out`: the rest is squeezed onto one
      // line and elided, and it comes back unchanged if it fits.
      if (out.size() == lines_ - 1) {
        const QString rest = text_.mid(line.textStart()).simplified();
        out.append(metrics.elidedText(rest, Qt::ElideRight, width));
        if (cut) *cut = out.last() != rest;
        break;
      }
      out.append(text_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
  }

  QString text_;
  QRgb colour_;
  // Must be at least 1. With 0 the test against lines_ - 1 would never match and the text would
  // not be limited at all.
  int lines_;
};

// A bold title over a grey wrapping text.
QVBoxLayout* titleOverText(const QString& title, const QString& text, QWidget* parent) {
  // The layout is returned without a parent, and the caller's addLayout() takes it over. The
  // labels belong to `parent` from the start. The title stays on one line and is elided, while the
  // text wraps.
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* head = new PosElidedLabel(title, parent);
  head->setFont(posFont(14, QFont::Bold));
  head->setColor(QColor::fromRgba(kPaneInk));
  texts->addWidget(head);
  texts->addWidget(wrappedText(text, 12, kPaneGrey, QFont::Normal, parent));
  return texts;
}

// A white row card with its glyph at the left in the skin's primary colour.
void rowCard(QWidget* widget, SettingsGlyph glyph) {
  const CashierSkinTheme skin = CashierSkinTheme::of(widget);
  // Has to finish before the painter below is opened, as whiteCard() uses one of its own on the
  // same widget.
  whiteCard(widget, skin.border);
  QPainter p(widget);
  // The glyph takes x 14 to 36 and is centred vertically. Rows using this card start their layout
  // at 14 + 22 + 12 = 48, which leaves a gap of 12; change both together.
  paintSettingsGlyph(p, glyph, QRectF(14, (widget->height() - 22) / 2.0, 22, 22),
                     QColor::fromRgba(skin.primary));
}

}  // namespace

// Draws a glyph from coordinates between 0 and 1, scaled to the box, so one description serves
// every size. The width alone sets the scale, so the box should be square. The painter's state is
// saved and restored, which lets cases change the brush freely.
void paintSettingsGlyph(QPainter& p, SettingsGlyph glyph, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = box.width();
  // The stroke is a twelfth of the box but never under 1.4: a 24-pixel glyph gets 2, while a
  // 16-pixel one would get 1.33 and is raised to 1.4.
  const double w = qMax(1.4, s / 12.0);
  QPen pen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const auto at = [&box, s](double x, double y) {
    return QPointF(box.left() + x * s, box.top() + y * s);
  };
  const auto rect = [&at, s](double x, double y, double rw, double rh) {
    return QRectF(at(x, y), QSizeF(rw * s, rh * s));
  };
  // There is no default branch, so a glyph added to the enum without a case here draws nothing.
  switch (glyph) {
    case SettingsGlyph::settings: {
      // Eight short strokes, 45 degrees apart, make the teeth; they start just inside or at the
      // outline of the larger circle, so no gap shows.
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * s * 0.28,
                   c + QPointF(std::cos(a), std::sin(a)) * s * 0.42);
      }
      p.drawEllipse(c, s * 0.27, s * 0.27);
      p.drawEllipse(c, s * 0.1, s * 0.1);
      break;
    }
    case SettingsGlyph::palette:
      p.drawEllipse(c, s * 0.4, s * 0.4);
      p.setBrush(colour);
      p.drawEllipse(at(0.35, 0.32), s * 0.06, s * 0.06);
      p.drawEllipse(at(0.62, 0.32), s * 0.06, s * 0.06);
      p.drawEllipse(at(0.3, 0.56), s * 0.06, s * 0.06);
      break;
    case SettingsGlyph::bell: {
      QPainterPath path;
      path.moveTo(at(0.22, 0.72));
      path.lineTo(at(0.78, 0.72));
      path.lineTo(at(0.7, 0.6));
      path.lineTo(at(0.7, 0.4));
      // Angles count anticlockwise from the right, so this sweeps from the right side over the top
      // to the left. The path joins the arc's ends to the straight sides by itself.
      path.arcTo(rect(0.3, 0.16, 0.4, 0.4), 0, 180);
      path.lineTo(at(0.3, 0.6));
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(at(0.44, 0.84), at(0.56, 0.84));
      break;
    }
    case SettingsGlyph::print:
      p.drawRect(rect(0.18, 0.38, 0.64, 0.3));
      p.drawRect(rect(0.3, 0.16, 0.4, 0.22));
      p.drawRect(rect(0.3, 0.58, 0.4, 0.26));
      break;
    case SettingsGlyph::receipt:
      p.drawRect(rect(0.24, 0.14, 0.52, 0.72));
      p.drawLine(at(0.34, 0.34), at(0.66, 0.34));
      p.drawLine(at(0.34, 0.5), at(0.66, 0.5));
      p.drawLine(at(0.34, 0.66), at(0.54, 0.66));
      break;
    case SettingsGlyph::sync:
    case SettingsGlyph::refresh:
      // drawArc() counts in sixteenths of a degree, unlike arcTo(), which takes whole degrees. The
      // arc covers 270 degrees and leaves a quarter open; the two strokes below form an arrowhead
      // where it starts.
      p.drawArc(rect(0.2, 0.2, 0.6, 0.6), 30 * 16, 270 * 16);
      p.drawLine(at(0.72, 0.18), at(0.74, 0.36));
      p.drawLine(at(0.74, 0.36), at(0.56, 0.36));
      break;
    case SettingsGlyph::update:
    case SettingsGlyph::newRelease:
      p.drawRoundedRect(rect(0.2, 0.14, 0.6, 0.72), s * 0.08, s * 0.08);
      p.drawLine(at(0.5, 0.3), at(0.5, 0.64));
      p.drawLine(at(0.38, 0.52), at(0.5, 0.64));
      p.drawLine(at(0.62, 0.52), at(0.5, 0.64));
      // Both glyphs share the device with the downward arrow; the filled dot at the top right is
      // the only difference.
      if (glyph == SettingsGlyph::newRelease) {
        p.setBrush(colour);
        p.drawEllipse(at(0.8, 0.18), s * 0.07, s * 0.07);
      }
      break;
    case SettingsGlyph::info:
    case SettingsGlyph::error:
      p.drawEllipse(c, s * 0.4, s * 0.4);
      if (glyph == SettingsGlyph::info) {
        p.drawLine(at(0.5, 0.46), at(0.5, 0.7));
        // A point drawn with a round-capped pen comes out as a dot as wide as the stroke. It sits
        // above the bar for info and below it for error.
        p.drawPoint(at(0.5, 0.32));
      } else {
        p.drawLine(at(0.5, 0.3), at(0.5, 0.54));
        p.drawPoint(at(0.5, 0.68));
      }
      break;
    case SettingsGlyph::cloudDone:
    case SettingsGlyph::cloudOff: {
      QPainterPath path;
      path.moveTo(at(0.28, 0.72));
      // Three clockwise arcs, given by their negative sweeps, form the left, top and right bulges.
      // arcTo() draws a line to each arc's start, so their order matters for the outline.
      path.arcTo(rect(0.1, 0.4, 0.32, 0.32), 270, -180);
      path.arcTo(rect(0.28, 0.22, 0.42, 0.42), 160, -150);
      path.arcTo(rect(0.58, 0.42, 0.3, 0.3), 90, -180);
      path.closeSubpath();
      p.drawPath(path);
      if (glyph == SettingsGlyph::cloudDone) {
        p.drawLine(at(0.4, 0.56), at(0.48, 0.63));
        p.drawLine(at(0.48, 0.63), at(0.62, 0.48));
      } else {
        p.drawLine(at(0.16, 0.16), at(0.84, 0.84));
      }
      break;
    }
    case SettingsGlyph::queue:
      for (int i = 0; i < 3; ++i) p.drawLine(at(0.2, 0.3 + i * 0.2), at(0.8, 0.3 + i * 0.2));
      break;
    case SettingsGlyph::api:
      p.drawLine(at(0.36, 0.3), at(0.18, 0.5));
      p.drawLine(at(0.18, 0.5), at(0.36, 0.7));
      p.drawLine(at(0.64, 0.3), at(0.82, 0.5));
      p.drawLine(at(0.82, 0.5), at(0.64, 0.7));
      p.drawLine(at(0.56, 0.24), at(0.44, 0.76));
      break;
    case SettingsGlyph::health: {
      QPainterPath path;
      path.moveTo(at(0.12, 0.52));
      path.lineTo(at(0.34, 0.52));
      path.lineTo(at(0.44, 0.28));
      path.lineTo(at(0.56, 0.74));
      path.lineTo(at(0.66, 0.52));
      path.lineTo(at(0.88, 0.52));
      p.drawPath(path);
      break;
    }
    case SettingsGlyph::music:
      p.drawLine(at(0.42, 0.7), at(0.42, 0.2));
      p.drawLine(at(0.42, 0.2), at(0.72, 0.28));
      p.setBrush(colour);
      p.drawEllipse(at(0.34, 0.72), s * 0.1, s * 0.08);
      break;
    case SettingsGlyph::play: {
      QPainterPath path;
      path.moveTo(at(0.34, 0.24));
      path.lineTo(at(0.76, 0.5));
      path.lineTo(at(0.34, 0.76));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case SettingsGlyph::save:
      p.drawRoundedRect(rect(0.18, 0.18, 0.64, 0.64), s * 0.06, s * 0.06);
      p.drawRect(rect(0.32, 0.18, 0.36, 0.2));
      p.drawRect(rect(0.3, 0.54, 0.4, 0.28));
      break;
    case SettingsGlyph::link:
      p.drawRoundedRect(rect(0.12, 0.38, 0.4, 0.24), s * 0.12, s * 0.12);
      p.drawRoundedRect(rect(0.48, 0.38, 0.4, 0.24), s * 0.12, s * 0.12);
      break;
    case SettingsGlyph::verified:
      p.drawEllipse(c, s * 0.4, s * 0.4);
      p.drawLine(at(0.32, 0.5), at(0.45, 0.63));
      p.drawLine(at(0.45, 0.63), at(0.7, 0.38));
      break;
    case SettingsGlyph::route:
      p.drawEllipse(at(0.26, 0.3), s * 0.08, s * 0.08);
      p.drawEllipse(at(0.74, 0.7), s * 0.08, s * 0.08);
      p.drawLine(at(0.34, 0.3), at(0.6, 0.3));
      // This arc bulges to the right and takes the path from height 0.3 to 0.5. The next one
      // bulges to the left and goes on to 0.7, which gives an S between the two end circles.
      p.drawArc(rect(0.46, 0.3, 0.3, 0.2), 90 * 16, -180 * 16);
      p.drawLine(at(0.6, 0.5), at(0.4, 0.5));
      p.drawArc(rect(0.26, 0.5, 0.3, 0.2), 90 * 16, 180 * 16);
      p.drawLine(at(0.4, 0.7), at(0.66, 0.7));
      break;
    case SettingsGlyph::popup:
      p.drawRoundedRect(rect(0.14, 0.2, 0.72, 0.6), s * 0.06, s * 0.06);
      p.drawRect(rect(0.54, 0.3, 0.22, 0.4));
      break;
    case SettingsGlyph::voice:
      p.drawRoundedRect(rect(0.38, 0.14, 0.24, 0.44), s * 0.12, s * 0.12);
      // The lower half of an ellipse whose bottom lies at 0.3 + 0.4 = 0.7, just where the stem
      // below begins.
      p.drawArc(rect(0.26, 0.3, 0.48, 0.4), 180 * 16, 180 * 16);
      p.drawLine(at(0.5, 0.7), at(0.5, 0.84));
      break;
    case SettingsGlyph::shop:
      p.drawRect(rect(0.18, 0.42, 0.64, 0.4));
      p.drawLine(at(0.14, 0.42), at(0.24, 0.18));
      p.drawLine(at(0.24, 0.18), at(0.76, 0.18));
      p.drawLine(at(0.76, 0.18), at(0.86, 0.42));
      p.drawLine(at(0.14, 0.42), at(0.86, 0.42));
      break;
    case SettingsGlyph::close:
      p.drawLine(at(0.28, 0.28), at(0.72, 0.72));
      p.drawLine(at(0.72, 0.28), at(0.28, 0.72));
      break;
  }
  p.restore();
}

// Renders at twice the size for sharp edges on dense screens. A size of 18 gives a 36-pixel bitmap
// that is still laid out as 18.
QIcon settingsGlyphIcon(SettingsGlyph glyph, const QColor& colour, int size) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  paintSettingsGlyph(p, glyph, QRectF(0, 0, size * 2, size * 2), colour);
  p.end();
  // Set only after painting. If the ratio were set first, the painter would work in logical units
  // and the glyph, drawn at double size, would run out of the pixmap.
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

// Returns a widget without a parent, so the caller must add it to a layout or parent it. A null
// `trailing` is skipped; otherwise the row takes it over and keeps it at the top when the subtitle
// wraps.
QWidget* settingsPaneTitle(const QString& title, const QString& subtitle, QWidget* trailing) {
  auto* box = new QWidget;
  box->setObjectName("settings-pane-title");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* head = new PosElidedLabel(title, box);
  head->setObjectName("settings-pane-title-text");
  head->setFont(posFont(18, 900));
  head->setColor(QColor::fromRgba(kPaneInk));
  texts->addWidget(head);
  if (!subtitle.isEmpty()) {
    auto* sub = wrappedText(subtitle, 13, kPaneGrey, QFont::Normal, box);
    sub->setObjectName("settings-pane-subtitle");
    texts->addWidget(sub);
  }
  row->addLayout(texts, 1);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignTop);
  return box;
}

// --- SettingsTabButton

SettingsTabButton::SettingsTabButton(SettingsGlyph glyph, const QString& label, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(44);
  // A press on a tab must not take the keyboard focus from whatever had it.
  setFocusPolicy(Qt::NoFocus);
}

// Only changes the look and emits nothing, so the owner can call it for every tab after a change.
// Setting the same value again costs no repaint.
void SettingsTabButton::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

QSize SettingsTabButton::sizeHint() const { return {160, 44}; }

void SettingsTabButton::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    p.setPen(QPen(QColor::fromRgba(skin.border), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  paintSettingsGlyph(p, glyph_, QRectF(12, (height() - 18) / 2.0, 18, 18),
                     QColor::fromRgba(selected_ ? skin.primary : skin.ink));
  p.setFont(posFont(14, selected_ ? QFont::Bold : QFont::Normal));
  p.setPen(selected_ ? QColor::fromRgba(skin.ink) : QColor(0xFF64748B));
  // The text starts at 40, which is the glyph's 12 + 18 plus a gap of 10, and keeps 8 free at the
  // right. Longer labels are elided to that width.
  const QRect textBox = rect().adjusted(40, 0, -8, 0);
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
}

// --- SettingsHintCard

SettingsHintCard::SettingsHintCard(SettingsGlyph glyph, const QString& text, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  // The glyph and text colours are set once, here, from the parent's skin. The frame and tint are
  // looked up at each paint.
  icon->setFixedSize(18, 18);
  icon->setPixmap(settingsGlyphIcon(glyph, QColor::fromRgba(CashierSkinTheme::of(parent).primary))
                      .pixmap(18, 18));
  icon->setObjectName("settings-hint-icon");
  row->addWidget(icon, 0, Qt::AlignTop);
  text_ = wrappedText(text, 12, CashierSkinTheme::of(parent).ink, QFont::Normal, this);
  text_->setObjectName("settings-hint-text");
  row->addWidget(text_, 1);
}

void SettingsHintCard::setText(const QString& text) { text_->setText(text); }
QString SettingsHintCard::text() const { return text_->text(); }

void SettingsHintCard::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(posWithOpacity(skin.primary, 0.16), 1));
  p.setBrush(posWithOpacity(skin.primary, 0.08));
  // The same half-pixel inset as in whiteCard(), done here because the tinted fill is translucent
  // and comes from the skin.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// --- SettingInfoCard

SettingInfoCard::SettingInfoCard(SettingsGlyph glyph, const QString& title, const QString& text,
                                 QWidget* parent)
    : QWidget(parent), glyph_(glyph) {
  auto* row = new QHBoxLayout(this);
  // The left margin leaves room for the 38-pixel square that paintEvent() draws at x 14, plus a
  // gap of 12.
  row->setContentsMargins(14 + 38 + 12, 10, 14, 10);
  row->addLayout(titleOverText(title, text, this), 1);
  // 58 is the square's 38 with 10 above and below, so a card with very short text still holds it.
  setMinimumHeight(58);
}

void SettingInfoCard::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  whiteCard(this, skin.border);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF square(14, (height() - 38) / 2.0, 38, 38);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(skin.canvas));
  p.drawRoundedRect(square, 8, 8);
  // Taking 8.5 off each side leaves a glyph of 21 pixels in the middle of the 38-pixel square.
  paintSettingsGlyph(p, glyph_, square.adjusted(8.5, 8.5, -8.5, -8.5),
                     QColor::fromRgba(skin.primary));
}

// --- SettingStatusCard

SettingStatusCard::SettingStatusCard(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // Room for the 28-pixel glyph painted at x 14 and a gap of 12; keep it in step with
  // paintEvent().
  row->setContentsMargins(14 + 28 + 12, 12, 14, 12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = wrappedText({}, 12, kPaneGrey, QFont::Normal, this);
  title_->setObjectName("setting-status-title");
  value_ = new PosElidedLabel({}, this);
  value_->setObjectName("setting-status-value");
  value_->setFont(posFont(18, 900));
  detail_ = wrappedText({}, 12, kPaneGrey, QFont::Normal, this);
  detail_->setObjectName("setting-status-detail");
  texts->addWidget(title_);
  texts->addWidget(value_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
}

// The card starts blank and is filled by this call, which replaces everything at once so that
// glyph, texts and colour cannot disagree. The value's ink is read from the skin again on each
// call.
void SettingStatusCard::setStatus(SettingsGlyph glyph, const QString& title, const QString& value,
                                  const QString& detail, bool ok) {
  glyph_ = glyph;
  ok_ = ok;
  title_->setText(title);
  value_->setText(value);
  value_->setColor(QColor::fromRgba(CashierSkinTheme::of(this).ink));
  detail_->setText(detail);
  update();
}

QString SettingStatusCard::value() const { return value_->text(); }
QString SettingStatusCard::detail() const { return detail_->text(); }

void SettingStatusCard::paintEvent(QPaintEvent*) {
  const QRgb status = ok_ ? kSettingsOkGreen : kSettingsWarnOrange;
  whiteCard(this, status, 0.28);
  QPainter p(this);
  // The glyph is fixed near the top instead of centred, so it stays beside the title however many
  // lines the detail takes.
  paintSettingsGlyph(p, glyph_, QRectF(14, 14, 28, 28), QColor::fromRgba(status));
}

// --- SettingsSwitch

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(46, 28);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor track = isChecked() ? QColor::fromRgba(skin.primary) : QColor(0xFFCBD5E1);
  // A disabled switch keeps its on or off colour but faded, so its value can still be read.
  if (!isEnabled()) track.setAlphaF(0.45);
  p.setPen(Qt::NoPen);
  p.setBrush(track);
  p.drawRoundedRect(QRectF(2, 4, 42, 20), 10, 10);
  p.setBrush(Qt::white);
  // The track runs from x 2 to 44 and the knob has a radius of 8, so centres at 12 and 34 leave 2
  // pixels at either end.
  const double x = isChecked() ? 34 : 12;
  p.drawEllipse(QPointF(x, 14), 8, 8);
}

// --- SettingsSwitchRow

SettingsSwitchRow::SettingsSwitchRow(SettingsGlyph glyph, const QString& title, const QString& text,
                                     QWidget* parent)
    : QWidget(parent), glyph_(glyph), switch_(new SettingsSwitch(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14 + 22 + 12, 10, 14, 10);
  row->addLayout(titleOverText(title, text, this), 1);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  // The row shows the value it is given: a press only asks for the other one.
  connect(switch_, &QAbstractButton::clicked, this, [this](bool wanted) {
    switch_->setChecked(!wanted);
    emit toggled(wanted);
  });
}

// Emits nothing from the row, so an owner can call it from its render step without starting a
// loop.
void SettingsSwitchRow::setValue(bool value) { switch_->setChecked(value); }

void SettingsSwitchRow::paintEvent(QPaintEvent*) { rowCard(this, glyph_); }

// --- ReceiptRouteStatusRow

ReceiptRouteStatusRow::ReceiptRouteStatusRow(SettingsGlyph glyph, const QString& title,
                                             const QString& text, const QString& readyText,
                                             const QString& missingText, QWidget* parent)
    : QWidget(parent), glyph_(glyph), readyText_(readyText), missingText_(missingText) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14 + 22 + 12, 10, 14, 10);
  row->addLayout(titleOverText(title, text, this), 1);
  badge_ = new QLabel(this);
  badge_->setObjectName("receipt-route-badge");
  badge_->setTextFormat(Qt::PlainText);
  badge_->setFont(posFont(12, QFont::Bold));
  badge_->setAlignment(Qt::AlignCenter);
  row->addWidget(badge_, 0, Qt::AlignVCenter);
  // Gives the badge its text and colours from the start, so a row that has not been told anything
  // yet reads as missing.
  setReady(false);
}

void ReceiptRouteStatusRow::setReady(bool ready) {
  ready_ = ready;
  // The badge is styled through a style sheet, so the colours are passed as alpha-first hex: a
  // ready row's text is "#ff15803d". The background is the same colour at a tenth of its opacity.
  const QColor colour = QColor::fromRgba(ready ? 0xFF15803D : 0xFFB45309);
  QColor tint = colour;
  tint.setAlphaF(0.10);
  badge_->setText(ready ? readyText_ : missingText_);
  badge_->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px;"
                                       " padding: 3px 10px;")
                            .arg(colour.name(QColor::HexArgb), tint.name(QColor::HexArgb)));
}

QString ReceiptRouteStatusRow::badgeText() const { return badge_->text(); }

void ReceiptRouteStatusRow::paintEvent(QPaintEvent*) { rowCard(this, glyph_); }

// --- AlertSoundSelector

namespace {

class SoundChip : public QAbstractButton {
 public:
  SoundChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
  }
  QSize sizeHint() const override {
    // Measured with the font paintEvent() uses, or the label would not fit. The 28 is 14 pixels on
    // each side: a label 40 wide gives a chip of 68.
    return {QFontMetrics(posFont(13, QFont::DemiBold)).horizontalAdvance(text()) + 28, 34};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = isChecked() ? QColor::fromRgba(skin.primary) : QColor::fromRgba(skin.border);
    QColor ink = isChecked() ? QColor::fromRgba(skin.primary) : QColor::fromRgba(skin.ink);
    if (!isEnabled()) {
      // Scales the border's present opacity, so a border colour that is already translucent
      // becomes fainter and not stronger.
      border.setAlphaF(border.alphaF() * 0.5);
      ink.setAlphaF(0.5);
    }
    p.setPen(QPen(border, 1));
    p.setBrush(isChecked() ? posWithOpacity(skin.primary, 0.14) : QColor(Qt::white));
    // A radius of 17 is half the fixed height of 34, which rounds the ends fully.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
    p.setPen(ink);
    p.setFont(posFont(13, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

AlertSoundSelector::AlertSoundSelector(const QString& title, const QString& previewText,
                                       const QList<std::pair<QString, QString>>& options,
                                       QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 12);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(settingsGlyphIcon(SettingsGlyph::music,
                                    QColor::fromRgba(CashierSkinTheme::of(parent).primary), 20)
                      .pixmap(20, 20));
  head->addWidget(icon);
  auto* name = new PosElidedLabel(title, this);
  name->setFont(posFont(14, QFont::Bold));
  name->setColor(QColor::fromRgba(kPaneInk));
  head->addWidget(name, 1);
  auto* preview = new SettingsActionButton(SettingsGlyph::play, previewText, false, this);
  preview->setObjectName("alert-sound-preview");
  preview_ = preview;
  head->addWidget(preview_);
  column->addLayout(head);
  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  // chips_ and keys_ grow together, one entry per option, and setSelected() pairs them by index.
  // The lambda holds its own copy of the key, because `options` need not outlive the constructor.
  for (const auto& [key, label] : options) {
    auto* chip = new SoundChip(label, this);
    chip->setObjectName(QStringLiteral("alert-sound-chip-") + key);
    chips->addWidget(chip);
    chips_.append(chip);
    keys_.append(key);
    connect(chip, &QAbstractButton::clicked, this, [this, chip, key] {
      // The chip has flipped itself by the time of the click, so this turns it back. A press only
      // reports the key; the highlight moves when the owner answers with setSelected().
      chip->setChecked(!chip->isChecked());  // the state decides what is selected
      emit selected(key);
    });
  }
  chips->addStretch();
  column->addLayout(chips);
  connect(preview_, &QAbstractButton::clicked, this, &AlertSoundSelector::previewRequested);
}

// Checks the chip whose key matches and clears the others. A key that is not among the options
// leaves none checked. `enabled` covers the chips and the preview button alike.
void AlertSoundSelector::setSelected(const QString& key, bool enabled) {
  for (int i = 0; i < chips_.size(); ++i) {
    chips_[i]->setChecked(keys_[i] == key);
    chips_[i]->setEnabled(enabled);
  }
  preview_->setEnabled(enabled);
}

void AlertSoundSelector::paintEvent(QPaintEvent*) {
  whiteCard(this, CashierSkinTheme::of(this).border);
}

// --- SettingsActionButton

SettingsActionButton::SettingsActionButton(SettingsGlyph glyph, const QString& text, bool filled,
                                           QWidget* parent)
    : QAbstractButton(parent),
      glyph_(glyph),
      filled_(filled),
      spinner_(new PosProgressIndicator(this)) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(38);
  // A 16-pixel spinner that replaces the 18-pixel glyph while busy; paintEvent() puts it in place.
  spinner_->setFixedSize(16, 16);
  spinner_->hide();
}

// Changes the look only and does not block presses. An owner that wants that calls setEnabled() as
// well, as the receipts pane does. The repaint removes the glyph and positions the spinner.
void SettingsActionButton::setBusy(bool busy) {
  busy_ = busy;
  spinner_->setVisible(busy);
  update();
}

QSize SettingsActionButton::sizeHint() const {
  // The text plus 58: side margins of 16, the 18-pixel glyph and a gap of 8. A label 100 wide asks
  // for 158 by 38.
  return {QFontMetrics(posFont(14, QFont::DemiBold)).horizontalAdvance(text()) + 16 + 18 + 8 + 16,
          38};
}

void SettingsActionButton::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = filled_ ? QColor::fromRgba(skin.primary) : QColor(Qt::white);
  QColor ink = filled_ ? QColor(Qt::white) : QColor::fromRgba(skin.primary);
  // A filled button shows that it is disabled by its background and keeps white text; an outlined
  // one keeps its white background and greys the text and glyph.
  if (!isEnabled()) {
    if (filled_)
      fill = QColor(0xFFCBD5E1);
    else
      ink = QColor(0xFF94A3B8);
  }
  p.setPen(filled_ ? Qt::NoPen : QPen(QColor::fromRgba(skin.border), 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.setFont(posFont(14, QFont::DemiBold));
  const int textWidth = p.fontMetrics().horizontalAdvance(text());
  const int total = 18 + 8 + textWidth;
  // Glyph and label are centred as one group, but never start left of 8. At a width of 158 with a
  // label of 100, the group is 126 wide and starts at 16, so the text begins at 42. On a narrower
  // button the label is elided.
  const int left = qMax(8, (width() - total) / 2);
  const QRectF iconBox(left, (height() - 18) / 2.0, 18, 18);
  if (busy_) {
    // The spinner is placed here since its position depends on the width and label measured for
    // this paint. One pixel in from each edge centres 16 in 18, and the label does not move when
    // the button turns busy.
    spinner_->move(int(iconBox.left()) + 1, int(iconBox.top()) + 1);
  } else {
    paintSettingsGlyph(p, glyph_, iconBox, ink);
  }
  p.setPen(ink);
  p.drawText(QRect(left + 26, 0, width() - left - 26 - 4, height()), Qt::AlignVCenter,
             p.fontMetrics().elidedText(text(), Qt::ElideRight, width() - left - 30));
}

// --- TerminalHealthTile

TerminalHealthTile::TerminalHealthTile(SettingsGlyph glyph, const QString& title,
                                       const QString& value, const QString& detail, bool ok,
                                       QWidget* parent)
    : QWidget(parent), glyph_(glyph), ok_(ok) {
  // With margins of 46 and 12, the fixed width leaves 192 pixels for the texts, and the detail's
  // line breaks follow from that.
  setFixedWidth(250);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12 + 24 + 10, 10, 12, 10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new PosElidedLabel(title, this);
  auto* head = title_;
  head->setFont(posFont(12));
  head->setColor(QColor::fromRgba(kPaneGrey));
  value_ = new PosElidedLabel(value, this);
  value_->setObjectName("health-tile-value");
  value_->setFont(posFont(15, 900));
  value_->setColor(QColor::fromRgba(CashierSkinTheme::of(parent).ink));
  // Four lines: the longest detail (the realtime one in English) was cut at "Printi…" in three.
  detail_ = new LineLimitedText(detail, 11, kPaneGrey, 4, this);
  detail_->setObjectName("health-tile-detail");
  texts->addWidget(head);
  texts->addWidget(value_);
  texts->addWidget(detail_);
  texts->addStretch();
  row->addLayout(texts, 1);
}

QString TerminalHealthTile::value() const { return value_->text(); }
QString TerminalHealthTile::detail() const {
  // The constructor always stores a LineLimitedText in detail_, and that class is known only
  // inside this source file, so the cast back is valid. Any other widget put there would break
  // this and isCut().
  return static_cast<LineLimitedText*>(detail_)->text();
}
bool TerminalHealthTile::isCut() const {
  // True if any of the three texts is shown shortened. It compares against the present widths, so
  // it means something only once the tile has been laid out.
  return static_cast<LineLimitedText*>(detail_)->isCut() || value_->shownText() != value_->text() ||
         title_->shownText() != title_->text();
}

void TerminalHealthTile::paintEvent(QPaintEvent*) {
  const QRgb colour = ok_ ? kSettingsOkGreen : kSettingsWarnOrange;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(posWithOpacity(colour, 0.22), 1));
  p.setBrush(posWithOpacity(colour, 0.06));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // Pinned to the top left like the status card's glyph. The layout's left margin of 12 + 24 + 10
  // is its counterpart.
  paintSettingsGlyph(p, glyph_, QRectF(12, 12, 24, 24), QColor::fromRgba(colour));
}

void SettingsCardFrame::paintEvent(QPaintEvent*) {
  whiteCard(this, CashierSkinTheme::of(this).border);
}

// Wraps a pane's content so that it scrolls vertically only. The scroll area takes ownership of
// `content`.
QScrollArea* settingsPaneScroll(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so with the horizontal bar off long texts wrap
  // instead of being cut at the edge.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  // Replaces any object name the content had, so callers cannot look it up by an earlier one. The
  // name lets the style rule below hit this widget alone; an unscoped rule would also make its
  // children transparent.
  content->setObjectName("settings-pane-scrolled");
  content->setStyleSheet("#settings-pane-scrolled { background: transparent; }");
  scroll->setWidget(content);
  return scroll;
}

}  // namespace pos

#include "moc_appearance_shared_widgets.cpp"
