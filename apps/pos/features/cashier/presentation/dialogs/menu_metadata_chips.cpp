/*
 * Builds the small widgets that show menu metadata and option choices: painted badges for tags and
 * allergens, a framed allergen section, selectable option chips, a minus/plus quantity pill, and
 * helpers for page swapping, flow rows and option labels. The two chip classes paint themselves,
 * so the padding in each sizeHint has to stay in step with the offsets in its paintEvent. The
 * builders return widgets that report to their caller only through Qt signals or a passed
 * callback; they hold no order data themselves. Text wider than a chip's cap is elided when
 * painted.
 */
#include "apps/pos/features/cashier/presentation/dialogs/menu_metadata_chips.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/cashier/presentation/menu_badge_visuals.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

// Matches the codes exactly, so an empty, differently cased or new code falls through to the
// "unknown" label instead of leaving the presence blank.
QString menuAllergenPresenceLabel(const QString& langCode, const QString& presenceType) {
  if (presenceType == QLatin1String("contains"))
    return posT(langCode, "allergen.presence.contains");
  if (presenceType == QLatin1String("may_contain"))
    return posT(langCode, "allergen.presence.may_contain");
  if (presenceType == QLatin1String("trace")) return posT(langCode, "allergen.presence.trace");
  return posT(langCode, "allergen.presence.unknown");
}

MenuBadgeChip::MenuBadgeChip(const QString& emoji, const QString& label, const QColor& foreground,
                             const QColor& background, bool bold, QWidget* parent)
    : QWidget(parent),
      emoji_(emoji),
      label_(label),
      foreground_(foreground),
      background_(background) {
  // The font must be set here because sizeHint and paintEvent both measure with font(); a bold
  // label needs more width than a medium one.
  setFont(posFont(12, bold ? QFont::Bold : QFont::Medium));
  setAccessibleName(label);
  // Maximum lets a tight layout squeeze the chip below its hint, where the label elides, but does
  // not let it stretch wider.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize MenuBadgeChip::sizeHint() const {
  const QFontMetrics metrics(font());
  // The padding leaves more room than paintEvent uses, so an uncapped label is not elided. With a
  // 16 px emoji and a 60 px label the width is 104; the text starts at 30 and gets 104 - 30 - 8 =
  // 66 px.
  const int width =
      8 + metrics.horizontalAdvance(emoji_) + 6 + metrics.horizontalAdvance(label_) + 10 + 4;
  return QSize(std::min(width, 320), 26);
}

void MenuBadgeChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background_);
  // The radius is half of the 26 px height from sizeHint, which gives fully round ends; change
  // both together.
  p.drawRoundedRect(QRectF(rect()), 13, 13);
  p.setFont(font());
  const QFontMetrics metrics(font());
  const int emojiWidth = metrics.horizontalAdvance(emoji_);
  p.setPen(foreground_);
  p.drawText(QRect(8, 0, emojiWidth + 2, height()), Qt::AlignVCenter, emoji_);
  const int x = 8 + emojiWidth + 6;
  p.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignVCenter,
             metrics.elidedText(label_, Qt::ElideRight, width() - x - 8));
}

MenuBadgeChip* buildMenuTagChip(const MenuItemTag& tag, QWidget* parent) {
  const MenuBadgeVisual visual = tagVisual(tag.iconKey, tag.color);
  auto* chip =
      new MenuBadgeChip(visual.icon, tag.name, visual.foreground, visual.background, true, parent);
  chip->setObjectName("menu-tag-chip");
  return chip;
}

MenuBadgeChip* buildMenuAllergenChip(const MenuItemAllergen& allergen, const QString& langCode,
                                     QWidget* parent) {
  // The look comes from the allergen code, not the displayed name, so a translated or edited name
  // does not alter it.
  const MenuBadgeVisual visual = allergenVisual(allergen.allergenCode);
  const QString presence = menuAllergenPresenceLabel(langCode, allergen.presenceType);
  auto* chip = new MenuBadgeChip(visual.icon, allergen.name + QStringLiteral(" · ") + presence,
                                 visual.foreground, visual.background, false, parent);
  chip->setObjectName("menu-allergen-chip");
  // The note is not part of the chip's own text, so the tooltip adds it after the presence
  // wording.
  const QString tip =
      allergen.note.isEmpty() ? presence : presence + QStringLiteral("：") + allergen.note;
  chip->setToolTip(posPlainToolTip(tip));
  return chip;
}

// Returns null for an empty list, so callers must check the result before adding it to a layout.
// An empty title only drops the title line.
QWidget* buildMenuAllergenSection(const QList<MenuItemAllergen>& allergens, const QString& langCode,
                                  const QString& title, QWidget* parent) {
  if (allergens.isEmpty()) return nullptr;
  auto* box = new QWidget(parent);
  box->setObjectName("menu-allergen-section");
  box->setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the border and background on the box itself; a bare rule would cascade
  // to the labels and chips inside.
  box->setStyleSheet(
      "#menu-allergen-section { background: #FFF4E5; border: 1px solid #FFD8A8; "
      "border-radius: 8px; }");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(6);
  QLabel* heading =
      posPlainLabel(posT(langCode, "item_spec.allergen_statement"), "menu-allergen-heading", box);
  heading->setFont(posFont(12, QFont::DemiBold));
  heading->setStyleSheet("color: #B45309;");
  column->addWidget(heading);
  if (!title.isEmpty()) {
    QLabel* titleLabel = posPlainLabel(title, "menu-allergen-title", box);
    titleLabel->setFont(posFont(13, QFont::Bold));
    column->addWidget(titleLabel);
  }
  for (const MenuItemAllergen& allergen : allergens) {
    // The chip cannot grow past its hint, so without AlignLeft the column would centre it.
    column->addWidget(buildMenuAllergenChip(allergen, langCode, box), 0, Qt::AlignLeft);
    if (!allergen.note.isEmpty()) {
      QLabel* note = posPlainLabel(allergen.note, "menu-allergen-note", box);
      note->setWordWrap(true);
      note->setFont(posFont(12));
      column->addWidget(note);
    }
  }
  return box;
}

SpecChoiceChip::SpecChoiceChip(const QString& label, bool selected, bool compact, QWidget* parent)
    : QAbstractButton(parent), selected_(selected), compact_(compact) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setFont(posFont(compact ? 13 : 14, selected ? QFont::Bold : QFont::Medium));
  setAccessibleName(label);
}

QSize SpecChoiceChip::sizeHint() const {
  // The 34 px of padding exceeds the 24 px that paintEvent reserves. A 50 px label gives a width
  // of 84 and 60 px to draw in; at the 460 cap, labels over 436 px are elided.
  const int width = QFontMetrics(font()).horizontalAdvance(text()) + 28 + 6;
  return QSize(std::min(width, 460), compact_ ? 30 : 36);
}

void SpecChoiceChip::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres a 1 px outline on whole pixels, so it stays sharp and is not cut
  // at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor primary = accent_.value_or(QColor::fromRgba(skin.primary));
  p.setPen(QPen(selected_ ? primary : QColor::fromRgba(skin.border), selected_ ? 1.5 : 1));
  p.setBrush(selected_ ? posWithOpacity(primary.rgba(), 0.12) : QColor(Qt::white));
  p.drawRoundedRect(box, height() / 2.0, height() / 2.0);
  // An accent colours the text even when the chip is unselected, while the border and fill change
  // only with selection.
  p.setPen(selected_ || accent_ ? primary : QColor::fromRgba(skin.ink));
  p.setFont(font());
  p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter,
             p.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 24));
}

// Shows the quantity it was given and passes -1 or +1 to step. It neither changes the count label
// nor limits the range, so the callback has to do both. The key goes into a stylesheet selector as
// well as the object names, so it must be a valid id.
QWidget* buildSpecQuantityPill(const QString& label, qint64 quantity, const QString& key,
                               std::function<void(int delta)> step, QWidget* parent) {
  auto* pill = new QWidget(parent);
  pill->setObjectName(key);
  pill->setAttribute(Qt::WA_StyledBackground);
  pill->setStyleSheet(QStringLiteral("#%1 { border: 2px solid %2; border-radius: 17px; }")
                          .arg(key, QColor::fromRgba(CashierSkinTheme::of(parent).primary).name()));
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(12, 2, 4, 2);
  row->setSpacing(4);
  if (!label.isEmpty()) {
    QLabel* text = posPlainLabel(label, "", pill);
    text->setWordWrap(false);
    text->setFont(posFont(14, QFont::Bold));
    row->addWidget(text);
  }
  auto button = [&](PosIcon icon, const char* suffix, int delta) {
    auto* b = new PosButton(PosButton::Look::headerIcon, {}, pill);
    b->setPosIcon(icon);
    b->setObjectName(key + QLatin1String(suffix));
    b->setFixedSize(30, 30);
    // Captures step by value because the click arrives after this function has returned; the outer
    // lambda's references are gone by then. Using pill as context ends the connection with the
    // pill.
    QObject::connect(b, &QAbstractButton::clicked, pill, [step, delta] { step(delta); });
    return b;
  };
  row->addWidget(button(PosIcon::remove, "-minus", -1));
  QLabel* count = posPlainLabel(QString::number(quantity), "", pill);
  count->setObjectName(key + QStringLiteral("-quantity"));
  count->setWordWrap(false);
  count->setFont(posFont(14, QFont::Bold));
  count->setAlignment(Qt::AlignCenter);
  count->setMinimumWidth(22);
  row->addWidget(count);
  row->addWidget(button(PosIcon::add, "-plus", 1));
  pill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return pill;
}

// Takes the page pointer by reference, so the caller's own pointer follows the swap. next must be
// non-null and different from the current page, which is scheduled for deletion here.
void replaceDialogPage(QLayout* layout, QWidget*& page, QWidget* next) {
  if (page) {
    page->hide();
    page->setParent(nullptr);
    // Deletion is deferred because the swap may be triggered by a button on the old page, whose
    // signal is still being delivered. Detaching it first takes it out of the layout at once.
    page->deleteLater();
  }
  page = next;
  layout->addWidget(page);
  page->show();
}

// An empty list still yields a row widget, unlike buildMenuAllergenSection, so the result can be
// added without a null check.
QWidget* buildMenuFlowRow(const QList<QWidget*>& widgets, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* flow = new CashierFlowLayout(8, 8, row);
  flow->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : widgets) flow->addWidget(widget);
  return row;
}

QString specOptionLabel(const QString& name, qint64 priceDeltaMinor, const QString& currency,
                        const QString& factor) {
  // A free option shows its bare name, and factor is dropped along with the price.
  if (priceDeltaMinor == 0) return name;
  // Only increases get an explicit plus; the sign of a negative delta is left to formatMoneyMinor.
  // A delta of 150 gives the name, a space, "+", the formatted amount, then factor unchanged.
  const QString sign = priceDeltaMinor > 0 ? QStringLiteral("+") : QString();
  return name + u' ' + sign + formatMoneyMinor(priceDeltaMinor, currency) + factor;
}

}  // namespace pos

#include "moc_menu_metadata_chips.cpp"
