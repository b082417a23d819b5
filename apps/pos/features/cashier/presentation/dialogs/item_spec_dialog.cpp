/*
 * Shows a modal card on which the specs and combo components of one menu item are chosen, and
 * answers with the finished configuration or with none. `selection_` holds the state; the sections
 * in the scroll area are drawn from it and are rebuilt, not updated, after a change. A tap first
 * changes `selection_`, then `applySpec` or `applyCombo` swaps the touched section and
 * `refreshFooter` brings the unit price and the add button into line. `addToTicket` and `done`
 * supply the value of the `completed` signal, for which the coroutine at the end waits.
 */
#include "apps/pos/features/cashier/presentation/dialogs/item_spec_dialog.h"

#include <QBoxLayout>
#include <QCoroSignal>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "apps/pos/features/cashier/presentation/dialogs/combo_group_selector.h"
#include "apps/pos/features/cashier/presentation/dialogs/menu_metadata_chips.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_remote_image_loader.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// Used by both `cardLimits` and `windowSizeChanged`, so that the body is measured at the width the
// card may take.
constexpr int kSpecDialogWidth = 560;
constexpr int kSpecDialogPadding = 18;

// Reads the theme's primary colour while painting, so a repaint after a skin change picks up the
// new colour.
class SpecHeadingIcon : public QWidget {
 public:
  explicit SpecHeadingIcon(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintPosIcon(p, PosIcon::assessment, QRectF(rect()),
                 QColor::fromRgba(CashierSkinTheme::of(this).primary));
  }
};

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here.
// `selection_` and `lang_` must therefore be declared before `header_`, and `footer_` before the
// three widgets that take it as parent. The body is built after the footer widgets are set up, and
// `refreshFooter` comes last to give the price and the add button their first texts.
ItemSpecDialog::ItemSpecDialog(QWidget* parent, MenuItem item, QString currency, QString langCode)
    : PosModalSurface(parent),
      selection_(std::move(item)),
      currency_(std::move(currency)),
      lang_(std::move(langCode)),
      images_(new PosRemoteImageLoader(this)),
      header_(new PosDialogHeader(PosIcon::assessment, selection_.item().name,
                                  posT(lang_, "item_spec.select_specs"), std::nullopt, this)),
      scroll_(new QScrollArea(this)),
      footer_(new QWidget(this)),
      price_(new QLabel(footer_)),
      cancel_(new PosButton(PosButton::Look::outlined, posT(lang_, "common.cancel"), footer_)),
      add_(new PosButton(PosButton::Look::filled, QString(), footer_)) {
  setObjectName("item-spec-dialog");
  QVBoxLayout* layout = contentLayout();
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header_);
  connect(header_, &PosDialogHeader::closeRequested, this, &QDialog::reject);

  scroll_->setObjectName("item-spec-body");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  layout->addWidget(scroll_);

  footer_->setObjectName("item-spec-footer");
  footerLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, footer_);
  footerLayout_->setContentsMargins(kSpecDialogPadding, 12, kSpecDialogPadding, 16);
  footerLayout_->setSpacing(10);
  price_->setObjectName("item-spec-unit-price");
  // QLabel guesses the format by default; plain text keeps a currency string from being read as
  // markup.
  price_->setTextFormat(Qt::PlainText);
  price_->setFont(posFont(24, QFont::Black));
  footerLayout_->addWidget(price_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch();
  cancel_->setObjectName("item-spec-cancel");
  add_->setObjectName("item-spec-add");
  add_->setPosIcon(PosIcon::add);
  buttons->addWidget(cancel_);
  buttons->addWidget(add_);
  footerLayout_->addLayout(buttons, 1);
  layout->addWidget(footer_);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(add_, &QAbstractButton::clicked, this, &ItemSpecDialog::addToTicket);
  scroll_->setWidget(buildBody());
  refreshFooter();
}

ItemSpecDialog::~ItemSpecDialog() = default;

// The height is 84% of the window or the window less 48, whichever is smaller; the second wins
// below 300 pixels. At 768 the limit is 645, at 250 it is 202. `windowSizeChanged` repeats this
// sum and takes 48, twice the edge, from the width, so a change here must be made there too.
PosModalSurface::CardLimits ItemSpecDialog::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 24;
  limits.maxWidth = kSpecDialogWidth;
  limits.maxHeight = qMin(int(window.height() * 0.84), window.height() - 48);
  return limits;
}

// Gives the scroll area the height of its content, up to what the header and footer leave free. In
// a 1024 x 768 window the width is 560 and the card limit 645; with a header of 64 and a footer of
// 60, 521 remain. Content of 400 then gets 400, and content of 900 gets 521 and scrolls.
void ItemSpecDialog::windowSizeChanged(const QSize& window) {
  const int width = qMax(0, qMin(kSpecDialogWidth, window.width() - 48));
  footerWide_ = width >= kFooterBreakpoint;
  footerLayout_->setDirection(footerWide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // The footer's direction must be set and its cached sizes dropped before measuring, since
  // stacked rows need more height than a single one. A layout without height-for-width gives no
  // positive height, and its size hint is used instead.
  footerLayout_->invalidate();
  const int footerHeight = footerLayout_->totalHeightForWidth(width) > 0
                               ? footerLayout_->totalHeightForWidth(width)
                               : footerLayout_->totalSizeHint().height();
  // However short the window, at least 80 pixels are allowed for the body; shorter content still
  // gets just its own height.
  const int available = qMax(80, qMin(int(window.height() * 0.84), window.height() - 48) -
                                     header_->height() - footerHeight);
  QWidget* body = scroll_->widget();
  int wanted = 0;
  if (body && body->layout()) {
    // Sections are swapped while the dialog is open, so heights cached from the former content
    // must not be reused.
    body->layout()->invalidate();
    wanted = body->layout()->hasHeightForWidth() ? body->layout()->totalHeightForWidth(width)
                                                 : body->layout()->totalSizeHint().height();
  }
  scroll_->setFixedHeight(qMin(wanted, available));
}

// The caller's argument has already changed `selection_` when this runs, so the new section shows
// the new state. Without a change nothing is rebuilt.
void ItemSpecDialog::applySpec(const SpecGroup& group, bool changed) {
  if (!changed) return;
  // A reference into the map: `replaceSection` writes the new widget through it, so the next
  // change finds the section now in the layout.
  QWidget*& section = specSections_[group.specGroupId];
  replaceSection(section, buildSpecGroup(group, body_));
  refreshFooter();
}

void ItemSpecDialog::applyCombo(const ComboGroup& group, bool changed) {
  if (!changed) return;
  // A choice in one group can add or remove allergens, so their box is rebuilt along with the
  // group.
  replaceSection(comboAllergens_, buildComboAllergens(body_));
  QWidget*& section = comboSections_[group.comboGroupId];
  replaceSection(section, buildComboGroup(group, body_));
  refreshFooter();
}

// Puts `replacement` in the layout place of `section` and keeps the scroll position. `section`
// must refer to the member or map entry that tracks the widget, since it is overwritten here.
void ItemSpecDialog::replaceSection(QWidget*& section, QWidget* replacement) {
  const int offset = scroll_->verticalScrollBar()->value();
  if (section) {
    // `replaceWidget` hands back the old layout item, which the caller owns; deleting it frees the
    // item, not the old widget.
    delete body_->layout()->replaceWidget(section, replacement);
    // A chip of the old section may be the sender of the tap that led here: it goes later,
    // out of the tree at once so no search finds it.
    section->hide();
    section->setParent(nullptr);
    section->deleteLater();
  }
  section = replacement;
  // Shown and placed now, so the next tap finds the new chips where they are drawn.
  replacement->setVisible(replacement->layout() && replacement->layout()->count() > 0);
  body_->layout()->activate();
  scroll_->verticalScrollBar()->setValue(offset);
}

void ItemSpecDialog::refreshFooter() {
  const int offset = scroll_->verticalScrollBar()->value();
  // Holds the name of a required choice still open, or is empty when the item can be added. The
  // same value enables the button and fills its text, so the two agree.
  const QString missing = selection_.missingRequired();
  price_->setText(formatMoneyMinor(selection_.unitMinor(), currency_));
  add_->setEnabled(missing.isEmpty());
  add_->setText(missing.isEmpty()
                    ? posT(lang_, "item_spec.add_to_ticket")
                    : posT(lang_, "item_spec.choose_required", {PosTextArg("name", missing)}));
  // Skipped during construction, when the dialog is not yet visible.
  if (isVisible()) placeCard();
  scroll_->verticalScrollBar()->setValue(offset);
}

// Builds the sections from top to bottom and records those that change later. The widget has no
// parent at first; `setWidget` in the constructor takes ownership.
QWidget* ItemSpecDialog::buildBody() {
  auto* body = new QWidget;
  body_ = body;
  body->setObjectName("item-spec-content");
  body->setAutoFillBackground(false);  // the card paints white beneath
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(kSpecDialogPadding, kSpecDialogPadding, kSpecDialogPadding, 8);
  column->setSpacing(14);
  const MenuItem& item = selection_.item();
  if (!item.tags.isEmpty()) {
    QList<QWidget*> chips;
    for (const MenuItemTag& tag : item.tags) chips.push_back(buildMenuTagChip(tag, body));
    QWidget* row = buildMenuFlowRow(chips, body);
    row->setObjectName("item-spec-tags");
    column->addWidget(row);
  }
  if (QWidget* section = buildMenuAllergenSection(item.allergens, lang_, item.name, body))
    column->addWidget(section);
  comboAllergens_ = buildComboAllergens(body);
  // Added even when empty, because `replaceSection` needs an existing place in the layout once a
  // chosen component brings allergens.
  column->addWidget(comboAllergens_);
  for (const ComboGroup& group : item.comboGroups) {
    QWidget* section = buildComboGroup(group, body);
    comboSections_.insert(group.comboGroupId, section);
    column->addWidget(section);
  }
  for (const SpecGroup& group : item.specGroups) {
    QWidget* section = buildSpecGroup(group, body);
    specSections_.insert(group.specGroupId, section);
    column->addWidget(section);
  }
  column->addStretch();
  return body;
}

// The allergens of every chosen combo component, one section each; empty when none has any.
QWidget* ItemSpecDialog::buildComboAllergens(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("item-spec-combo-allergens");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  for (const ComboGroup& group : selection_.item().comboGroups)
    for (const ComboOption& option : group.options) {
      // Options with quantity 0 are not part of the combo as chosen, so their allergens are left
      // out.
      if (selection_.comboQuantity(group.comboGroupId, option.comboOptionId) < 1) continue;
      if (QWidget* section = buildMenuAllergenSection(
              option.allergens, lang_, group.name + QStringLiteral(": ") + option.name, box))
        column->addWidget(section);
    }
  // A hidden box takes no room in the column, which avoids a doubled gap of 14 when there is
  // nothing to show.
  box->setVisible(column->count() > 0);
  return box;
}

QWidget* ItemSpecDialog::buildComboGroup(const ComboGroup& group, QWidget* parent) {
  QPointer<ItemSpecDialog> self(this);
  const qint64 groupId = group.comboGroupId;
  // Each handler finds its group in the item the dialog holds, which outlives the widgets.
  auto groupOf = [self, groupId]() -> const ComboGroup* {
    if (!self) return nullptr;
    for (const ComboGroup& candidate : self->selection_.item().comboGroups)
      if (candidate.comboGroupId == groupId) return &candidate;
    return nullptr;
  };
  ComboSelectorActions actions;
  // A result from `groupOf` also proves that the dialog still exists, so `self` needs no second
  // check. The selection call is an argument and thus runs before `applyCombo` rebuilds.
  actions.select = [self, groupOf](const ComboOption& option) {
    if (const ComboGroup* found = groupOf())
      self->applyCombo(*found, self->selection_.selectCombo(*found, option));
  };
  actions.step = [self, groupOf](const ComboOption& option, int delta) {
    if (const ComboGroup* found = groupOf())
      self->applyCombo(*found, self->selection_.stepCombo(*found, option, delta));
  };
  // The selection call does not take the group, but `applyCombo` needs it to know which section to
  // rebuild.
  actions.selectSpec = [self, groupOf](const ComboOption& option, const SpecGroup& spec,
                                       const SpecOption& choice) {
    if (const ComboGroup* found = groupOf())
      self->applyCombo(*found, self->selection_.selectComponentSpec(option, spec, choice));
  };
  actions.stepSpec = [self, groupOf](const ComboOption& option, const SpecGroup& spec,
                                     const SpecOption& choice, int delta) {
    if (const ComboGroup* found = groupOf())
      self->applyCombo(*found, self->selection_.stepComponentSpec(option, spec, choice, delta));
  };
  // The image loader belongs to the dialog, not to the section, so it stays in use across
  // rebuilds.
  return buildComboGroupSelector(group, selection_, currency_, lang_, images_, actions, parent);
}

QWidget* ItemSpecDialog::buildSpecGroup(const SpecGroup& group, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("item-spec-group-%1").arg(group.specGroupId));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  heading->addWidget(new SpecHeadingIcon(box), 0, Qt::AlignVCenter);
  QLabel* name = posPlainLabel(group.name, "item-spec-group-name", box);
  name->setFont(posFont(15, QFont::Bold));
  heading->addWidget(name, 1);
  QString rule;
  // Required takes precedence over the limit. An optional "multiple" group with `maxSelect` 3
  // shows the count 3; with `maxSelect` 1 it shows no rule.
  if (group.isRequired)
    rule = posT(lang_, "item_spec.required");
  else if (group.selectionType == QLatin1String("multiple") && group.maxSelect > 1)
    rule = posT(lang_, "item_spec.max_select",
                {PosTextArg("count", QString::number(group.maxSelect))});
  if (!rule.isEmpty()) {
    QLabel* ruleLabel = posPlainLabel(rule, "item-spec-group-rule", box);
    ruleLabel->setWordWrap(false);
    ruleLabel->setFont(posFont(12, QFont::DemiBold));
    ruleLabel->setStyleSheet(group.isRequired ? "color: #DC2626;" : "color: #6B7280;");
    heading->addWidget(ruleLabel, 0, Qt::AlignVCenter);
  }
  column->addLayout(heading);

  QList<QWidget*> controls;
  QPointer<ItemSpecDialog> self(this);
  const bool byQuantity = group.selectionType == QLatin1String("quantity");
  for (const SpecOption& option : group.options) {
    const qint64 quantity = selection_.specQuantity(group.specGroupId, option.specOptionId);
    const QString label = specOptionLabel(option.name, option.priceDeltaMinor, currency_);
    const QString key = QStringLiteral("item-spec-option-%1").arg(option.specOptionId);
    // In a "quantity" group an option at 0 is a chip and one at 1 or more is a pill with steps.
    // Stepping a pill from 1 to 0 thus turns it back into a chip at the rebuild.
    if (byQuantity && quantity >= 1) {
      controls.push_back(buildSpecQuantityPill(
          label, quantity, key,
          [self, group, option](int delta) {
            if (self) self->applySpec(group, self->selection_.stepSpec(group, option, delta));
          },
          box));
      continue;
    }
    auto* chip = new SpecChoiceChip(label, quantity >= 1, false, box);
    chip->setObjectName(key);
    // `group` and `option` are captured by copy, as the loop reference ends long before a tap.
    // With `this` as context the connection ends with the dialog.
    connect(chip, &QAbstractButton::clicked, this, [self, group, option] {
      if (self) self->applySpec(group, self->selection_.tapSpec(group, option));
    });
    controls.push_back(chip);
  }
  column->addWidget(buildMenuFlowRow(controls, box));
  return box;
}

void ItemSpecDialog::addToTicket() {
  // Repeats the condition behind the button's enabled state, so a call by another route cannot
  // complete an unfinished selection.
  if (!selection_.missingRequired().isEmpty()) return;
  const ItemConfiguration configuration = selection_.configuration();
  finishOnce(Accepted, [this, configuration] { emit completed(configuration); });
}

// Close and Cancel arrive here through `QDialog::reject`, which calls `done`; their callback emits
// an empty optional.
void ItemSpecDialog::done(int result) {
  doneOnce(result, [this] { emit completed(std::nullopt); });
}

QCoro::Task<std::optional<ItemConfiguration>> showItemSpecDialog(QWidget* context, MenuItem item,
                                                                 QString currency,
                                                                 QString langCode) {
  QPointer<ItemSpecDialog> dialog =
      new ItemSpecDialog(context, std::move(item), std::move(currency), std::move(langCode));
  // `open` returns without waiting for an answer; the coroutine suspends at `co_await` and the
  // event loop keeps running. An empty result means that no configuration was chosen.
  dialog->open();
  auto completed = qCoro(dialog.data(), &ItemSpecDialog::completed);
  std::optional<ItemConfiguration> chosen = co_await completed;
  co_return chosen;
}

}  // namespace pos

#include "moc_item_spec_dialog.cpp"
