/*
 * Draws and lays out the frame around the login content: a utility bar and, below it, a card with
 * an optional side panel, a divider and the caller's widget. POSAuthShell places these by hand in
 * `relayout`, run at construction and on each resize. An environment value enters through
 * `setEnvironment`, directly or from a followed watch, and `serviceLine` turns it into the texts,
 * colour and glyph shown by the bar and by an environment fact. The panel's picture can be decoded
 * ahead, so that the first panel only has to collect it.
 */
#include "apps/pos/features/auth/presentation/pos_auth_shell.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>
#include <future>
#include <mutex>
#include <optional>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_language_selector.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

// The picture lives in the static library's resources; make sure they are registered.
static void initAuthAssets() { Q_INIT_RESOURCE(pos_auth_assets); }

namespace pos {

namespace {

constexpr int kOuterPadding = 16;
constexpr int kBarGap = 12;
constexpr int kBarHeight = 56;
constexpr int kCardMaxWidth = 1220;
constexpr int kCardMaxHeight = 760;
constexpr int kCardRadius = 16;
constexpr int kWideMinWidth = 780;
constexpr int kWideMinHeight = 520;
constexpr int kLargeWindowWidth = 1080;
constexpr int kSidePanelMin = 230;
constexpr int kSidePanelMax = 410;
constexpr int kIndicatorMinBarWidth = 650;
constexpr QRgb kMutedText = 0xFF6B7480;
constexpr QRgb kInkText = 0xFF182436;

// Moves each channel by the share `t` of its distance to white: 0 keeps the colour, 1 gives white,
// and a channel of 0.2 with t = 0.92 becomes 0.936. The result is opaque whatever the alpha of
// `c`.
QColor towardsWhite(QRgb c, double t) {
  const QColor base = QColor::fromRgba(c);
  return QColor::fromRgbF(base.redF() + (1 - base.redF()) * t,
                          base.greenF() + (1 - base.greenF()) * t,
                          base.blueF() + (1 - base.blueF()) * t);
}

// A 24-unit grid, as the shared icons use.
void onGrid(QPainter& painter, const QRectF& box, const QColor& colour,
            const std::function<void(QPainter&)>& draw) {
  beginPosIconGrid(painter, box, colour);
  draw(painter);
  // Pairs with the save that beginPosIconGrid leaves open, so a pen or brush changed inside `draw`
  // does not reach later painting.
  painter.restore();
}

QPainterPath cloudPath() {
  QPainterPath cloud;
  cloud.moveTo(7, 19);
  cloud.cubicTo(3.5, 19, 2, 16.5, 2, 14.5);
  cloud.cubicTo(2, 12, 4, 10.2, 6.3, 10.1);
  cloud.cubicTo(7, 6.8, 9.5, 5, 12.3, 5);
  cloud.cubicTo(15.6, 5, 18, 7.4, 18.3, 10.3);
  cloud.cubicTo(20.5, 10.6, 22, 12.4, 22, 14.6);
  cloud.cubicTo(22, 17, 20.2, 19, 17.6, 19);
  cloud.closeSubpath();
  return cloud;
}

void paintGlyph(QPainter& painter, POSAuthGlyph glyph, const QRectF& box, const QColor& colour) {
  onGrid(painter, box, colour, [&](QPainter& p) {
    switch (glyph) {
      case POSAuthGlyph::pointOfSale:
        p.drawRoundedRect(QRectF(4, 3, 16, 8), 1.5, 1.5);
        p.drawLine(QPointF(12, 11), QPointF(12, 13));
        p.drawRoundedRect(QRectF(3, 13, 18, 8), 1.5, 1.5);
        p.drawLine(QPointF(7, 17), QPointF(9, 17));
        p.drawLine(QPointF(12, 17), QPointF(17, 17));
        break;
      case POSAuthGlyph::sync:
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arcs run from 30 to 180 and from 210 to 360 degrees, which leaves two gaps of 30
        // degrees.
        p.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 150 * 16);
        p.drawArc(QRectF(5, 5, 14, 14), 210 * 16, 150 * 16);
        // The arrow head starts where the first arc begins, at 30 degrees. The second head is the
        // same one turned by half a circle around (12, 12), so 18.1, 8.5 becomes 5.9, 15.5.
        p.drawLine(QPointF(18.1, 8.5), QPointF(18.4, 4.8));
        p.drawLine(QPointF(18.1, 8.5), QPointF(14.5, 8.1));
        p.drawLine(QPointF(5.9, 15.5), QPointF(5.6, 19.2));
        p.drawLine(QPointF(5.9, 15.5), QPointF(9.5, 15.9));
        break;
      case POSAuthGlyph::cloudDone:
        p.drawPath(cloudPath());
        p.drawPolyline(QPolygonF({QPointF(8.5, 13), QPointF(11, 15.5), QPointF(15.5, 11)}));
        break;
      case POSAuthGlyph::cloudOff:
        p.drawPath(cloudPath());
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
      case POSAuthGlyph::error:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        // The dot is filled and has no outline. It is drawn last because lines drawn after this
        // would have no pen.
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 16.5), 1.3, 1.3);
        break;
    }
  });
}

// The texts and colours of the service line for one environment value.
struct ServiceLine {
  QColor colour;
  QString status;
  QString version;  // the bare version text; empty when there is none
  POSAuthGlyph glyph;
};

ServiceLine serviceLine(const QString& langCode, const POSLoginEnvironmentValue& value) {
  using S = POSLoginEnvironmentValue::Status;
  // A data value that has no environment yet reads as still checking. Testing it here also keeps
  // the dereference further down from meeting an empty environment.
  if (value.status == S::loading || (value.status == S::data && !value.environment))
    return {QColor::fromRgba(kPosAuthChecking),
            posT(langCode, "login.service_checking"),
            {},
            POSAuthGlyph::sync};
  if (value.status == S::error)
    return {QColor::fromRgba(kPosAuthOffline),
            posT(langCode, "login.service_offline"),
            {},
            POSAuthGlyph::cloudOff};
  // An answer that reports the server as unreachable looks offline like an error does, but it
  // still carries a version text.
  const bool online = value.environment->serverReachable;
  return {QColor::fromRgba(online ? kPosAuthOnline : kPosAuthOffline),
          posT(langCode, online ? "login.service_online" : "login.service_offline"),
          value.environment->displayVersion(),
          online ? POSAuthGlyph::cloudDone : POSAuthGlyph::cloudOff};
}

// A label of at most two lines, the second cut with an ellipsis.
class TwoLineLabel : public QLabel {
 public:
  explicit TwoLineLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // The text does not ask for width, so a long title cannot widen the panel; the layout decides
    // the width and the text is cut to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The accessible name keeps the whole text, whatever is cut on screen.
    setAccessibleName(text);
  }
  const QString& fullText() const { return full_; }
  bool hasHeightForWidth() const override { return true; }
  // The height is that of two lines at any width and for any text. Replacing the text during a
  // resize therefore does not change the height the layout was given.
  int heightForWidth(int) const override { return fontMetrics().lineSpacing() * 2 + 2; }
  QSize sizeHint() const override { return {100, heightForWidth(100)}; }
  QSize minimumSizeHint() const override { return {0, heightForWidth(0)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // The text is first set here, so the label is empty until it gets a size. Set the font before
    // that, since a later font change does not cut the text again.
    setText(cut(width()));
  }

 private:
  // Finds where the second line begins, keeps everything before it and shortens the rest to one
  // line. If "Start your shift with the terminal" breaks after "shift", the split is at 17 and
  // only "with the terminal" can get an ellipsis.
  QString cut(int width) const {
    QString line = full_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(line, font());
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // An empty text has no first line.
    if (!first.isValid()) return line;
    first.setLineWidth(width);
    QTextLine second = layout.createLine();
    layout.endLayout();
    if (!second.isValid()) return line;
    const int split = second.textStart();
    // The rest is measured against two pixels less than the width, and qMax keeps that from going
    // below 0 in a very narrow label.
    return line.left(split) +
           fontMetrics().elidedText(line.mid(split), Qt::ElideRight, qMax(0, width - 2));
  }
  QString full_;
};

// The picture decoded ahead, until a panel takes it. Whoever asks first decodes; anyone asking
// meanwhile waits for that decoding.
struct AuthPictureDecoding {
  // Guards both members below. It is held while they are read or changed, not while the picture is
  // decoded.
  std::mutex mutex;
  std::optional<std::shared_future<QImage>> decoded;
  bool taken = false;  // a panel has its pixmap: nothing is decoded ahead any more
};

AuthPictureDecoding& authPictureDecoding() {
  static AuthPictureDecoding decoding;
  return decoding;
}

// The caller that finds no future stores one and becomes the decoder; `decodingHere` is filled for
// that caller alone. With `ahead` set, the result can be an invalid future once a panel has taken
// the picture, so such a caller must not call get() on it unchecked. Without `ahead` the future is
// valid.
std::shared_future<QImage> decodedAuthPicture(bool ahead) {
  AuthPictureDecoding& decoding = authPictureDecoding();
  std::optional<std::promise<QImage>> decodingHere;
  std::shared_future<QImage> decoded;
  {
    const std::lock_guard lock(decoding.mutex);
    if (ahead && decoding.taken) return {};
    if (!decoding.decoded) {
      decodingHere.emplace();
      decoding.decoded = decodingHere->get_future().share();
    }
    decoded = *decoding.decoded;
  }
  // Decoding happens outside the lock, so others can fetch the future meanwhile and wait on that.
  // An unreadable picture gives a null image, which is still set, so the waiting callers go on.
  if (decodingHere) {
    initAuthAssets();
    decodingHere->set_value(QImageReader(QString::fromLatin1(kPosAuthPicture)).read());
  }
  return decoded;
}

// Taken once: the decoded copy is not kept beside the pixmap made from it.
QImage takeAuthPicture() {
  // The wait comes before the lock because decodedAuthPicture locks the same mutex, and a
  // std::mutex must not be locked twice by one thread.
  QImage image = decodedAuthPicture(false).get();
  AuthPictureDecoding& decoding = authPictureDecoding();
  const std::lock_guard lock(decoding.mutex);
  decoding.decoded.reset();
  // From now on a request to decode ahead does nothing; otherwise a late one would leave an image
  // in memory that no panel may ever collect.
  decoding.taken = true;
  return image;
}

// The panels' one pixmap, as a pixmap loaded from the file would be kept.
QPixmap authPicture() {
  const QString cacheKey = QStringLiteral("pos-auth-picture");
  QPixmap pixmap;
  // The cache may drop the pixmap when it runs full. The next panel then decodes the picture again
  // through takeAuthPicture, which works after the first taking too.
  if (QPixmapCache::find(cacheKey, &pixmap)) return pixmap;
  // The image becomes a pixmap here and not in the decoding, because a QImage may be made on any
  // thread while a QPixmap belongs to the GUI thread.
  pixmap = QPixmap::fromImage(takeAuthPicture());
  // A failed picture is not cached, so the next panel tries again.
  if (!pixmap.isNull()) QPixmapCache::insert(cacheKey, pixmap);
  return pixmap;
}

// The picture, scaled to the free height; no name, so assistive technology passes over it.
class PictureView : public QWidget {
 public:
  explicit PictureView(QWidget* parent) : QWidget(parent) {
    initAuthAssets();
    pixmap_ = authPicture();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(40);
  }
  bool hasPicture() const { return !pixmap_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (pixmap_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is fitted inside the view and centred: 800 by 400 in a view of 300 by 200 is
    // shown as 300 by 150, starting 25 pixels down.
    const QSize shown = pixmap_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                       shown);
    p.drawPixmap(target, pixmap_);
  }

 private:
  QPixmap pixmap_;
};

// The footer's top border.
class FactFooter : public QWidget {
 public:
  explicit FactFooter(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The skin is read at each paint, so a changed skin shows with the next repaint.
    p.setPen(QPen(QColor::fromRgba(CashierSkinTheme::of(this).border), 1));
    p.drawLine(0, 0, width(), 0);
  }
};

// The pill of the utility bar.
class EnvironmentIndicator : public QWidget {
 public:
  EnvironmentIndicator(QString langCode, QWidget* parent)
      : QWidget(parent), langCode_(std::move(langCode)) {
    setObjectName("pos-auth-environment-indicator");
    setFont(posFont(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void setEnvironment(const POSLoginEnvironmentValue& value) {
    line_ = serviceLine(langCode_, value);
    // The texts are painted and not held by child labels, so these properties and the accessible
    // name are how they can be read from outside.
    setProperty("statusText", line_.status);
    setProperty("versionText", line_.version);
    setProperty("dotColour", line_.colour);
    setAccessibleName(line_.version.isEmpty()
                          ? line_.status
                          : line_.status + QStringLiteral(" · ") + line_.version);
    // The size policy is fixed and the hint depends on the texts. Without this call the row would
    // keep the old width and cut a longer status.
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // Padding, dot, gap, status and padding, then a gap and the version if there is one. A status
    // of 80 pixels and a version of 40 give 120 + 50 = 170. paintEvent uses the same offsets, so
    // change both together.
    int w = 12 + 8 + 8 + fm.horizontalAdvance(line_.status) + 12;
    if (!line_.version.isEmpty()) w += 10 + fm.horizontalAdvance(line_.version);
    return {w, 30};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    const QRectF pill = posHairlineRect(*this);
    posPaintRoundedBox(p, pill, QPen(QColor::fromRgba(skin.border), 1), Qt::white,
                       pill.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(line_.colour);
    // Centre 16 and radius 4 fill the 8 pixels after the left padding.
    p.drawEllipse(QPointF(12 + 4, height() / 2.0), 4, 4);
    const QFontMetrics fm(font());
    int x = 12 + 8 + 8;
    p.setPen(QColor::fromRgba(kInkText));
    p.drawText(QRect(x, 0, fm.horizontalAdvance(line_.status) + 1, height()),
               Qt::AlignVCenter | Qt::TextSingleLine, line_.status);
    if (!line_.version.isEmpty()) {
      x += fm.horizontalAdvance(line_.status) + 10;
      p.setPen(QColor::fromRgba(kMutedText));
      p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::TextSingleLine,
                 line_.version);
    }
  }

 private:
  QString langCode_;
  // Uses `langCode_`, so it has to stay declared after it.
  ServiceLine line_ = serviceLine(langCode_, POSLoginEnvironmentValue::loading());
};

// The square with the point-of-sale icon.
class BrandMark : public QWidget {
 public:
  explicit BrandMark(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    posPaintRoundedBox(p, QRectF(rect()), Qt::NoPen,
                       QColor::fromRgba(CashierSkinTheme::of(this).primary), 9);
    paintGlyph(p, POSAuthGlyph::pointOfSale, QRectF(rect()).adjusted(7, 7, -7, -7), Qt::white);
  }
};

// One row in which the title takes the free width and is shortened when the other parts need the
// room. The language selector reports a choice through the caller's function.
class UtilityBar : public QWidget {
 public:
  UtilityBar(const QString& langCode, std::function<void(QString)> setLanguage, QWidget* parent)
      : QWidget(parent) {
    setObjectName("pos-auth-utility-bar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new BrandMark(this));
    title_ = new PosElidedLabel(QStringLiteral("Quorvane Cashier"), this);
    title_->setObjectName("pos-auth-title");
    title_->setFont(posFont(18, 800));
    title_->setColor(QColor::fromRgba(kInkText));
    row->addWidget(title_, 1);
    indicator_ = new EnvironmentIndicator(langCode, this);
    row->addWidget(indicator_);
    gap_ = new QWidget(this);
    gap_->setFixedWidth(4);
    row->addWidget(gap_);
    selector_ = new POSLanguageSelector(
        langCode,
        [setLanguage = std::move(setLanguage)](const QString& code) {
          // Calling an empty std::function would throw, so a bar without a language handler
          // ignores the choice.
          if (setLanguage) setLanguage(code);
        },
        POSLanguageSelectorVariant::surface, this);
    selector_->setObjectName("pos-login-language-selector");
    row->addWidget(selector_);
    setFixedHeight(kBarHeight);
  }
  void setEnvironment(const POSLoginEnvironmentValue& value) { indicator_->setEnvironment(value); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Below this width of the bar itself, not the window, the pill and its gap are both hidden and
    // the title gets their room. A hidden pill still receives new environment values, so it is up
    // to date when it comes back.
    const bool roomy = event->size().width() >= kIndicatorMinBarWidth;
    indicator_->setVisible(roomy);
    gap_->setVisible(roomy);
    QWidget::resizeEvent(event);
  }

 private:
  PosElidedLabel* title_;
  EnvironmentIndicator* indicator_;
  QWidget* gap_;
  POSLanguageSelector* selector_;
};

// The white card with the skin's border; the divider sits between panel and content.
class AuthCard : public QWidget {
 public:
  explicit AuthCard(QWidget* parent) : QWidget(parent) { setObjectName("pos-auth-card"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    posPaintRoundedBox(p, posHairlineRect(*this),
                       QPen(QColor::fromRgba(CashierSkinTheme::of(this).border), 1), Qt::white,
                       kCardRadius);
  }
};

class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setObjectName("pos-auth-divider"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(CashierSkinTheme::of(this).border));
  }
};

}  // namespace

// Decodes on the calling thread and returns when that is finished, or at once if another caller
// has already started. The dropped future does not block, since it comes from a promise and not
// from std::async.
void posDecodeAuthPicture() { decodedAuthPicture(true); }

POSAuthIconPainter posAuthIcon(PosIcon icon) {
  // The icon is captured by value, so the painter can be kept after this call. Both overloads
  // return the same type, and a fact row can take either.
  return [icon](QPainter& p, const QRectF& box, const QColor& colour) {
    paintPosIcon(p, icon, box, colour);
  };
}

POSAuthIconPainter posAuthIcon(POSAuthGlyph glyph) {
  return [glyph](QPainter& p, const QRectF& box, const QColor& colour) {
    paintGlyph(p, glyph, box, colour);
  };
}

// --- Fact row

POSAuthFactRow::POSAuthFactRow(POSAuthIconPainter icon, const QString& label, const QString& value,
                               std::optional<QColor> valueColour, QWidget* parent)
    : QWidget(parent),
      label_(new PosElidedLabel(QString(), this)),
      value_(new PosElidedLabel(QString(), this)) {
  auto* row = new QHBoxLayout(this);
  // The left margin is the 20 pixels of the icon and a gap of 10; paintEvent draws the icon into
  // that space.
  row->setContentsMargins(20 + 10, 6, 0, 6);
  row->setSpacing(10);
  label_->setObjectName("pos-auth-fact-label");
  label_->setFont(posFont(13));
  label_->setColor(QColor::fromRgba(kMutedText));
  value_->setObjectName("pos-auth-fact-value");
  value_->setFont(posFont(13, 800));
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(label_, 1);
  row->addWidget(value_, 0);
  // Comes after the fonts are set, because setFact measures the value text to limit its width.
  setFact(std::move(icon), label, value, valueColour);
}

void POSAuthFactRow::setFact(POSAuthIconPainter icon, const QString& label, const QString& value,
                             std::optional<QColor> valueColour) {
  icon_ = std::move(icon);
  label_->setText(label);
  value_->setText(value);
  valueColour_ = valueColour;
  value_->setColor(valueColour.value_or(QColor::fromRgba(kInkText)));
  // The value gives way to the label only when both cannot fit.
  value_->setMaximumWidth(value_->sizeHint().width());
  update();
}

QString POSAuthFactRow::label() const { return label_->text(); }
QString POSAuthFactRow::value() const { return value_->text(); }
QColor POSAuthFactRow::valueColour() const {
  return valueColour_.value_or(QColor::fromRgba(kInkText));
}

void POSAuthFactRow::paintEvent(QPaintEvent*) {
  // A row can be built without an icon, as POSAuthEnvironmentFact does before it sets its first
  // value.
  if (!icon_) return;
  QPainter p(this);
  icon_(p, QRectF(0, (height() - 20) / 2.0, 20, 20),
        QColor::fromRgba(CashierSkinTheme::of(this).primary));
}

// --- Environment fact

POSAuthEnvironmentFact::POSAuthEnvironmentFact(QString langCode,
                                               POSLoginEnvironmentValue environment,
                                               QWidget* parent)
    : POSAuthFactRow({}, {}, {}, std::nullopt, parent), langCode_(std::move(langCode)) {
  // The base row starts empty because `langCode_`, which the texts need, is initialised after the
  // base class.
  setObjectName("pos-auth-environment-fact");
  setEnvironment(environment);
}

void POSAuthEnvironmentFact::setEnvironment(const POSLoginEnvironmentValue& environment) {
  const ServiceLine line = serviceLine(langCode_, environment);
  using S = POSLoginEnvironmentValue::Status;
  if (environment.status == S::data && environment.environment) {
    // The status is the row's label and the version its value, so the status colour is applied to
    // the version text.
    setFact(posAuthIcon(line.glyph), line.status,
            posT(langCode_, "login.version", {{"version", line.version}}), line.colour);
  } else if (environment.status == S::error) {
    setFact(posAuthIcon(line.glyph), line.status, QString(), line.colour);
  } else {
    // While checking, no colour is passed and valueColour() reports the ink colour.
    setFact(posAuthIcon(line.glyph), line.status, QString());
  }
}

// --- Visual panel

POSAuthVisualPanel::POSAuthVisualPanel(const QString& heading, const QString& title,
                                       const QString& pictureKey, QList<QWidget*> facts,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("pos-auth-visual-panel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 20);
  column->setSpacing(8);
  // Read once from the parent at construction, unlike the background tint, which paintEvent reads
  // anew each time.
  const QColor accent = QColor::fromRgba(CashierSkinTheme::of(parent).primary);
  auto* headingLabel = new PosElidedLabel(heading, this);
  headingLabel->setObjectName("pos-auth-visual-heading");
  headingLabel->setFont(posFont(13, 700));
  headingLabel->setColor(accent);
  column->addWidget(headingLabel);
  title_ = new TwoLineLabel(title, this);
  title_->setObjectName("pos-auth-visual-title");
  // The font is set before the layout gives the title its size, as the cutting needs.
  title_->setFont(posFont(26, 900));
  QPalette palette = title_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(kInkText));
  title_->setPalette(palette);
  column->addWidget(title_);
  auto* picture = new PictureView(this);
  picture->setObjectName(pictureKey);
  picture_ = picture;
  // The picture is the one part with a stretch factor, so it takes the height that heading, title
  // and footer leave.
  column->addWidget(picture_, 1);
  footer_ = new FactFooter(this);
  footer_->setObjectName("pos-auth-visual-footer");
  auto* factColumn = new QVBoxLayout(footer_);
  factColumn->setContentsMargins(0, 12, 0, 0);
  factColumn->setSpacing(2);
  for (QWidget* fact : facts) {
    // Adding a fact hands it to the footer, which then owns it. Null entries are skipped, so a
    // caller can pass an optional fact as it is.
    if (fact) factColumn->addWidget(fact);
  }
  column->addWidget(footer_);
}

QString POSAuthVisualPanel::titleText() const {
  // The cast holds because the constructor puts a TwoLineLabel into `title_`; change both
  // together. The label's own text may be cut, so the full one is returned.
  return static_cast<TwoLineLabel*>(title_)->fullText();
}

void POSAuthVisualPanel::paintEvent(QPaintEvent*) {
  // The card's left corners are round; the tint follows them.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  const QRectF box = rect();
  // One less than the card's radius, because the panel lies one pixel inside the card's border.
  // The right corners stay square where the divider follows.
  const qreal r = kCardRadius - 1;
  QPainterPath path;
  path.moveTo(box.right() + 1, box.top());
  path.lineTo(box.left() + r, box.top());
  path.quadTo(box.left(), box.top(), box.left(), box.top() + r);
  path.lineTo(box.left(), box.bottom() + 1 - r);
  path.quadTo(box.left(), box.bottom() + 1, box.left() + r, box.bottom() + 1);
  path.lineTo(box.right() + 1, box.bottom() + 1);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(towardsWhite(skin.primary, 0.92));
  p.drawPath(path);
}

// --- Error message

POSAuthErrorMessage::POSAuthErrorMessage(const QString& message, QWidget* parent)
    : QWidget(parent), text_(new QLabel(this)) {
  setObjectName("pos-auth-error-message");
  auto* row = new QHBoxLayout(this);
  // The left margin of 42 is 12 of padding, 20 for the icon and 10 of gap; paintEvent draws the
  // icon there.
  row->setContentsMargins(12 + 20 + 10, 10, 12, 10);
  text_->setObjectName("pos-auth-error-text");
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setFont(posFont(14, 600));
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(kPosAuthOffline));
  text_->setPalette(palette);
  row->addWidget(text_, 1);
  setMessage(message);
}

void POSAuthErrorMessage::setMessage(const QString& message) {
  // Setting the same message again does nothing, so it is not read out twice.
  if (message == text_->text()) return;
  text_->setText(message);
  setAccessibleName(message);
  announce();
}

QString POSAuthErrorMessage::message() const { return text_->text(); }

void POSAuthErrorMessage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A message set while the widget was hidden was not announced, since `announce` requires it to
  // be visible; it is read out when the widget appears.
  announce();
}

void POSAuthErrorMessage::announce() {
  // A live region: the new message is read out at once.
  if (!isVisible() || !QAccessible::isActive()) return;
  QAccessibleEvent event(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

void POSAuthErrorMessage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xF3, 0xC2, 0xC2), 1));
  p.setBrush(QColor(0xFD, 0xEC, 0xEC));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  // The icon is centred on the first text line, not on the whole box: with a line height of 18 it
  // starts at 10 + (18 - 20) / 2 = 9.
  paintGlyph(p, POSAuthGlyph::error,
             QRectF(12, 10 + (text_->fontMetrics().height() - 20) / 2.0, 20, 20),
             QColor::fromRgba(kPosAuthOffline));
}

// --- Shell

POSAuthShell::POSAuthShell(const QString& langCode, POSLoginEnvironmentValue environment,
                           std::function<void(QString)> setLanguage, QWidget* sidePanel,
                           QWidget* content, QWidget* parent)
    : QWidget(parent),
      langCode_(langCode),
      environment_(std::move(environment)),
      bar_(new UtilityBar(langCode, std::move(setLanguage), this)),
      card_(new AuthCard(this)),
      divider_(new Divider(card_)),
      sidePanel_(sidePanel),
      content_(content) {
  setObjectName("pos-auth-shell");
  // The card becomes the owner of the panel and the content. Changing the parent also hides a
  // widget, which is why `relayout` calls show() on them. Either one may be null.
  if (sidePanel_) sidePanel_->setParent(card_);
  if (content_) content_->setParent(card_);
  static_cast<UtilityBar*>(bar_)->setEnvironment(environment_);
  relayout();
}

void POSAuthShell::setEnvironment(const POSLoginEnvironmentValue& environment) {
  // Stored before the signal goes out. The shell passes the value to its bar itself; facts in the
  // side panel are not touched here and have to be updated by whoever listens to the signal.
  environment_ = environment;
  static_cast<UtilityBar*>(bar_)->setEnvironment(environment_);
  Q_EMIT environmentChanged();
}

void POSAuthShell::followEnvironment(std::shared_ptr<POSLoginEnvironmentWatch> watch) {
  // The old watch is disconnected before its pointer is replaced. This also keeps following the
  // same watch twice from connecting it twice.
  if (watch_) disconnect(watch_.get(), nullptr, this, nullptr);
  watch_ = std::move(watch);
  // A null watch ends the following, and the last value stays shown.
  if (!watch_) return;
  connect(watch_.get(), &POSLoginEnvironmentWatch::changed, this,
          [this] { setEnvironment(watch_->value()); });
  // The signal reports later changes, so the present value is taken over at once.
  setEnvironment(watch_->value());
}

bool POSAuthShell::isWideWindow(const QSize& window) {
  // Both limits must be met: a window of 1000 by 500 is not wide.
  return window.width() >= kWideMinWidth && window.height() >= kWideMinHeight;
}

// The window picks the share and the card gives the width. A window of 1000 has a card of 968 and
// a panel of 319; at 1080 the card is 1048 and the panel 398. A card of 1220 would give 464 and is
// held at 410.
int POSAuthShell::sidePanelWidth(int windowWidth, int cardWidth) {
  const int share = windowWidth >= kLargeWindowWidth ? qMin(qRound(cardWidth * 0.38), kSidePanelMax)
                                                     : qRound(cardWidth * 0.33);
  return qBound(kSidePanelMin, share, kSidePanelMax);
}

void POSAuthShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// Computes all positions from the window size, so it can be run at any time and as often as
// needed. The bar is as wide as the card and shares its left edge.
void POSAuthShell::relayout() {
  const QSize window = size();
  const int cardWidth = qMax(0, qMin(kCardMaxWidth, window.width() - 2 * kOuterPadding));
  const int left = (window.width() - cardWidth) / 2;
  bar_->setGeometry(left, kOuterPadding, cardWidth, kBarHeight);
  const int top = kOuterPadding + kBarHeight + kBarGap;
  // At small sizes the subtraction can go below 0, and qMax keeps the card from getting a negative
  // height.
  const int free = qMax(0, window.height() - top - kOuterPadding);
  const int cardHeight = qMin(kCardMaxHeight, free);
  // A card at its full height is centred in the free space: a window 1000 high leaves 900 below
  // the bar, so a card of 760 starts at 84 + 70 = 154.
  card_->setGeometry(left, top + (free - cardHeight) / 2, cardWidth, cardHeight);

  wide_ = isWideWindow(window);
  const bool panel = wide_ && sidePanel_;
  // One pixel inside the card's border.
  const QRect inner = QRect(0, 0, cardWidth, cardHeight).adjusted(1, 1, -1, -1);
  int contentLeft = inner.left();
  if (panel) {
    const int panelWidth = sidePanelWidth(window.width(), cardWidth);
    sidePanel_->setGeometry(inner.left(), inner.top(), panelWidth, inner.height());
    sidePanel_->show();
    divider_->setGeometry(inner.left() + panelWidth, inner.top(), 1, inner.height());
    divider_->show();
    // The divider takes one pixel: with a panel of 319 it stands at 320 and the content begins at
    // 321.
    contentLeft = inner.left() + panelWidth + 1;
  } else {
    if (sidePanel_) sidePanel_->hide();
    divider_->hide();
  }
  if (content_) {
    // QRect::right() is the last pixel inside, hence the + 1. In a card of 968 the inner right is
    // 966, so content from 321 is 646 wide, and 319 + 1 + 646 fills the inner 966.
    content_->setGeometry(contentLeft, inner.top(), qMax(0, inner.right() + 1 - contentLeft),
                          inner.height());
    content_->show();
  }
}

void POSAuthShell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A little closer to white than the side panel's 0.92, so the panel's tint is the stronger of
  // the two.
  p.fillRect(rect(), towardsWhite(CashierSkinTheme::of(this).primary, 0.95));
}

}  // namespace pos

#include "moc_pos_auth_shell.cpp"
