/*
 * Builds the widgets of one combo group from a selection that it only reads.
 * buildComboGroupSelector lays out the title and adds a tile per option; the tile looks up its
 * quantity and from it decides the frame, check mark, stepper and nested component choices. Taps
 * and steps change nothing here: they call the ComboSelectorActions callbacks, and the new state
 * shows when the caller builds the group again. Pictures are the exception, as ComboOptionImage
 * repaints itself when the loader reports its address.
 */
#include "apps/pos/features/cashier/presentation/dialogs/combo_group_selector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/dialogs/menu_metadata_chips.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_remote_image_loader.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

constexpr int kComboImageSide = 58;

// The part of a tile that selects its option on a tap; an unavailable option does not react.
class ComboTileHead : public QWidget {
 public:
  ComboTileHead(std::function<void()> tap, QWidget* parent) : QWidget(parent), tap_(tap) {
    if (tap_) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release must still lie inside the head, so sliding off before letting go does not select
    // the option.
    if (tap_ && rect().contains(event->position().toPoint())) tap_();
  }

 private:
  std::function<void()> tap_;
};

// A filled check circle while chosen, an empty circle otherwise.
class ComboCheckMark : public QWidget {
 public:
  ComboCheckMark(bool checked, QWidget* parent) : QWidget(parent), checked_(checked) {
    setFixedSize(24, 24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = QColor::fromRgba(CashierSkinTheme::of(this).primary);
    if (checked_) {
      paintPosIcon(p, PosIcon::checkCircle, QRectF(rect()), primary);
    } else {
      p.setPen(QPen(QColor::fromRgba(CashierSkinTheme::of(this).border), 2));
      // Inset by 3 on each side, the circle is 18 wide in the 24-pixel square, and its 2-pixel pen
      // reaches one pixel further out without being clipped.
      p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }
  }

 private:
  bool checked_;
};

// A frame that is thicker and in the accent colour while its option is chosen.
class ComboTileFrame : public QWidget {
 public:
  ComboTileFrame(bool selected, bool unavailable, QWidget* parent)
      : QWidget(parent), selected_(selected), unavailable_(unavailable) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    const qreal pen = selected_ ? 2 : 1;
    p.setPen(QPen(QColor::fromRgba(selected_ ? skin.primary : skin.border), pen));
    p.setBrush(unavailable_ ? QColor(0xF3, 0xF4, 0xF6) : QColor(Qt::white));
    // The inset is half the pen, so the stroke stays inside the widget at both widths: 1 for the
    // chosen frame's pen of 2, 0.5 for the pen of 1.
    p.drawRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 10, 10);
  }

 private:
  bool selected_;
  bool unavailable_;
};

// The text in at most two lines of `width`, broken at a blank where one fits, the rest cut
// with an ellipsis.
QString twoLineElided(const QString& text, const QFontMetrics& metrics, int width) {
  // Line breaks in the source text become blanks first, so that the only break in the result is
  // the one added below.
  const QString flat = QString(text).replace(u'\n', u' ');
  if (metrics.horizontalAdvance(flat) <= width) return flat;
  // Counts how many characters fit on the first line. It stays 0 when not even one fits, and then
  // the whole text goes to the elided second line.
  qsizetype cut = 0;
  while (cut < flat.size() && metrics.horizontalAdvance(flat.left(cut + 1)) <= width) ++cut;
  const qsizetype blank = flat.lastIndexOf(u' ', cut);
  // A blank is used only in the second half of the line, so a long word does not leave the first
  // line nearly empty. With 20 characters fitting, a blank at index 15 moves the cut to 16, while
  // one at index 6 is ignored and the word is split at 20.
  if (blank > cut / 2) cut = blank + 1;
  // A cut between the two halves of a surrogate pair would spoil the character on both lines, so
  // it moves back by one.
  if (cut > 0 && flat[cut - 1].isHighSurrogate()) --cut;
  return flat.left(cut).trimmed() + u'\n' +
         metrics.elidedText(flat.mid(cut).trimmed(), Qt::ElideRight, width);
}

// Names the control of one component option. The chip and the quantity pill use the same key, so
// the control keeps its name when a rebuild swaps one for the other.
QString comboSpecKey(const ComboOption& option, const SpecOption& spec) {
  return QStringLiteral("combo-option-%1-spec-%2").arg(option.comboOptionId).arg(spec.specOptionId);
}

// Lists the component's own option groups under its tile. An option shows as a chip until it is
// chosen in a quantity group; from then on a pill with its count takes the chip's place.
QWidget* buildComponentSpecSelector(const ComboOption& option, const SpecChoices& choices,
                                    const QString& currency, const ComboSelectorActions& actions,
                                    QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("combo-option-%1-specs").arg(option.comboOptionId));
  panel->setAttribute(Qt::WA_StyledBackground);
  // The rule is bound to the panel's object name so that the tint does not spread to the child
  // widgets. The name must therefore be set before this text is built.
  panel->setStyleSheet(
      QStringLiteral("#%1 { background: %2; border-radius: 8px; }")
          .arg(panel->objectName(),
               posWithOpacity(CashierSkinTheme::of(parent).primary, 0.06).name(QColor::HexArgb)));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(6);
  const QString factor = comboPriceFactorText(option.quantity);
  for (const SpecGroup& group : option.specGroups) {
    QLabel* name =
        posPlainLabel(group.isRequired ? group.name + QStringLiteral(" *") : group.name, "", panel);
    name->setFont(posFont(13, QFont::DemiBold));
    column->addWidget(name);
    QList<QWidget*> controls;
    // A group without any choice yet gives an empty entry, so its options all read as quantity 0
    // below.
    const SpecChoice choice = choices.value(group.specGroupId);
    for (const SpecOption& spec : group.options) {
      const qint64 quantity = choice.value(spec.specOptionId, 0);
      const QString label = specOptionLabel(spec.name, spec.priceDeltaMinor, currency, factor);
      const QString key = comboSpecKey(option, spec);
      // At quantity 0 an option of a quantity group falls through to the chip, whose click calls
      // selectSpec. From 1 on, the pill reports changes as a delta through stepSpec.
      if (quantity >= 1 && group.selectionType == QLatin1String("quantity")) {
        controls.push_back(buildSpecQuantityPill(
            label, quantity, key,
            [actions, option, group, spec](int delta) {
              if (actions.stepSpec) actions.stepSpec(option, group, spec, delta);
            },
            panel));
        continue;
      }
      auto* chip = new SpecChoiceChip(label, quantity >= 1, true, panel);
      chip->setObjectName(key);
      // The callbacks, option, group and spec are captured by value, because the references and
      // loop variables are gone by the time of a click.
      QObject::connect(chip, &QAbstractButton::clicked, panel, [actions, option, group, spec] {
        if (actions.selectSpec) actions.selectSpec(option, group, spec);
      });
      controls.push_back(chip);
    }
    column->addWidget(buildMenuFlowRow(controls, panel));
  }
  return panel;
}

// Builds one tile: a tappable head with picture, texts and check mark and, below the head, the
// controls that need a chosen option. Those controls sit outside the head, so using them does not
// count as a tap on it.
QWidget* buildComboOptionTile(const ComboGroup& group, const ComboOption& option,
                              const ItemSpecSelection& selection, const QString& currency,
                              const QString& langCode, PosRemoteImageLoader* images,
                              const ComboSelectorActions& actions, QWidget* parent) {
  const qint64 quantity = selection.comboQuantity(group.comboGroupId, option.comboOptionId);
  const bool selected = quantity >= 1;
  auto* tile = new ComboTileFrame(selected, option.isSoldOut, parent);
  tile->setObjectName(QStringLiteral("combo-option-%1-tile").arg(option.comboOptionId));
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);

  // Left empty for a sold-out option; ComboTileHead then shows no hand cursor and ignores taps.
  std::function<void()> tap;
  if (!option.isSoldOut)
    tap = [actions, option] {
      if (actions.select) actions.select(option);
    };
  auto* head = new ComboTileHead(tap, tile);
  head->setObjectName(QStringLiteral("combo-option-%1").arg(option.comboOptionId));
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* image = new ComboOptionImage(option, images, head);
  row->addWidget(image, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  const QString factor = comboPriceFactorText(option.quantity);
  QLabel* name = posPlainLabel(option.name + factor, "combo-option-name", head);
  name->setFont(posFont(15, QFont::Bold));
  if (option.isSoldOut) name->setStyleSheet("color: #9CA3AF;");
  texts->addWidget(name);
  if (QWidget* allergens = buildMenuAllergenSection(option.allergens, langCode, {}, head))
    texts->addWidget(allergens);
  if (!option.description.isEmpty()) {
    // Two lines at most, cut with an ellipsis.
    QLabel* description = posPlainLabel(QString(), "combo-option-description", head);
    description->setFont(posFont(12));
    description->setStyleSheet("color: #6B7280;");
    // The width for the cut is a fixed 330 pixels, because the label has not been laid out yet. It
    // is measured with the label's own font, so the font has to be set first.
    description->setText(twoLineElided(option.description, QFontMetrics(description->font()), 330));
    // The text already carries its line break, and wrapping again could turn it into more than two
    // lines.
    description->setWordWrap(false);
    texts->addWidget(description);
  }
  // A difference of zero shows no price line. Only the plus sign is added here; a negative amount
  // is passed to formatMoneyMinor as it is.
  if (option.priceDeltaMinor != 0) {
    const QString sign = option.priceDeltaMinor > 0 ? QStringLiteral("+") : QString();
    QLabel* price =
        posPlainLabel(sign + formatMoneyMinor(option.priceDeltaMinor, currency) + factor,
                      "combo-option-price", head);
    price->setFont(posFont(13, QFont::DemiBold));
    price->setStyleSheet(QStringLiteral("color: %1;")
                             .arg(QColor::fromRgba(CashierSkinTheme::of(parent).primary).name()));
    texts->addWidget(price);
  }
  row->addLayout(texts, 1);
  auto* check = new ComboCheckMark(selected, head);
  check->setObjectName(QStringLiteral("combo-option-%1-check").arg(option.comboOptionId));
  row->addWidget(check, 0, Qt::AlignTop);
  column->addWidget(head);

  // The stepper appears from quantity 1 on. Before that, a tap on the head is the way to choose
  // the option.
  if (selected && group.selectionType == QLatin1String("quantity")) {
    const QString key = QStringLiteral("combo-option-%1-stepper").arg(option.comboOptionId);
    QWidget* stepper = buildSpecQuantityPill(
        QString(), quantity, key,
        [actions, option](int delta) {
          if (actions.step) actions.step(option, delta);
        },
        tile);
    column->addWidget(stepper, 0, Qt::AlignRight);
  }
  // The component's choices show only under a chosen option, and are looked up by comboOptionId
  // alone.
  if (selected && !option.specGroups.isEmpty())
    column->addWidget(buildComponentSpecSelector(
        option, selection.componentSpecsOf(option.comboOptionId), currency, actions, tile));
  return tile;
}

}  // namespace

QString comboOptionInitial(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  // A character outside the basic plane takes two QChars, so an emoji at the start yields both;
  // "Menu" yields "M". A high surrogate without its partner falls through to the single unit.
  if (name.size() >= 2 && name[0].isHighSurrogate() && name[1].isLowSurrogate())
    return name.left(2);
  return name.left(1);
}

ComboOptionImage::ComboOptionImage(const ComboOption& option, PosRemoteImageLoader* images,
                                   QWidget* parent)
    : QWidget(parent),
      url_(option.imageUrl.trimmed()),
      initial_(comboOptionInitial(option.name)),
      images_(images) {
  setObjectName(QStringLiteral("combo-option-%1-image").arg(option.comboOptionId));
  setFixedSize(kComboImageSide, kComboImageSide);
  // The loader announces updates for any address, so the handler compares and repaints only for
  // its own. Without a loader or an address there is nothing to wait for.
  if (images_ && !url_.isEmpty())
    connect(images_, &PosRemoteImageLoader::updated, this, [this](const QString& source) {
      if (source == url_) update();
    });
}

bool ComboOptionImage::showsPicture() const {
  // The QPointer comes first in the test, as the loader may be destroyed before this widget.
  return images_ && !url_.isEmpty() && images_->status(url_) == PosRemoteImageLoader::Status::ready;
}

void ComboOptionImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 8, 8);
  // Only a missing address leads to the initial. An address whose picture is not there leaves the
  // space blank instead, so no letter flashes up before the picture.
  if (url_.isEmpty()) {
    p.fillPath(clip, QColor(0xE5, 0xE7, 0xEB));
    p.setPen(QColor(0x6B, 0x72, 0x80));
    p.setFont(posFont(22, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, initial_);
    return;
  }
  if (!images_) return;
  const QImage picture = images_->image(url_, size());
  if (picture.isNull()) return;  // an empty space of the picture's size
  p.setClipPath(clip);
  // Takes a window of the widget's size from the middle of the picture, cropping without scaling:
  // a picture of 80 × 58 in the 58 × 58 square starts at x = 11, y = 0 and loses 11 pixels on each
  // side.
  const QRect source((picture.width() - width()) / 2, (picture.height() - height()) / 2, width(),
                     height());
  p.drawImage(rect(), picture, source);
}

QWidget* buildComboGroupSelector(const ComboGroup& group, const ItemSpecSelection& selection,
                                 const QString& currency, const QString& langCode,
                                 PosRemoteImageLoader* images, const ComboSelectorActions& actions,
                                 QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("combo-group-%1").arg(group.comboGroupId));
  // Lets the plain widget draw the background and border of its style sheet.
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QStringLiteral("#%1 { background: #F8FAFC; border: 1px solid %2; border-radius: 10px; }")
          .arg(panel->objectName(), QColor::fromRgba(CashierSkinTheme::of(parent).border).name()));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 10, 12, 12);
  column->setSpacing(8);
  auto* titleRow = new QHBoxLayout;
  QLabel* title = posPlainLabel(group.name, "combo-group-name", panel);
  title->setFont(posFont(16, QFont::Bold));
  titleRow->addWidget(title, 1);
  if (group.isRequired) {
    QLabel* required = posPlainLabel(posT(langCode, "item_spec.required"), "", panel);
    required->setWordWrap(false);
    required->setFont(posFont(12, QFont::DemiBold));
    required->setStyleSheet("color: #DC2626;");
    titleRow->addWidget(required, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  column->addLayout(titleRow);
  if (!group.description.isEmpty()) {
    QLabel* description = posPlainLabel(group.description, "combo-group-description", panel);
    description->setFont(posFont(12));
    description->setStyleSheet("color: #6B7280;");
    column->addWidget(description);
  }
  // Tiles keep the order of group.options, and sold-out options stay in the list in grey.
  for (const ComboOption& option : group.options)
    column->addWidget(
        buildComboOptionTile(group, option, selection, currency, langCode, images, actions, panel));
  return panel;
}

}  // namespace pos

#include "moc_combo_group_selector.cpp"
