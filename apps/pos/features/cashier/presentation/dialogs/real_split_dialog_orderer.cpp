// The split by orderer: the guests the planner found, the choice for each shared item, the
// estimated bills, and why the mode is unavailable when it is.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_wrap_flow.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {
namespace {

// Widths are in pixels; kOrdererCardItems is a count, the number of item lines a guest card shows
// before the rest are summed up in one line.
constexpr int kOrdererCardWidth = 235;
constexpr int kSharedRowWideFrom = 570;
constexpr int kSharedDropdownWidth = 290;
constexpr int kOrdererCardItems = 3;
// Marks a dropdown value that names a guest, as in "guest:42". The dropdown data,
// sharedAssignmentValue and parseSharedAssignment must all use it, or a stored choice no longer
// matches its entry.
const QString kGuestValuePrefix = QStringLiteral("guest:");

// Text from here wraps by default; a caller that needs one fixed line has to turn wrapping off
// again, as the badge for departed guests does.
QLabel* ordererText(const QString& text, const char* name, QWidget* parent,
                    const char* style = nullptr) {
  QLabel* label = posPlainLabel(text, name, parent);
  label->setWordWrap(true);
  if (style) label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

// For names and item lines that must stay on one row: text too long for the width is elided
// instead of wrapped.
PosElidedLabel* ordererLine(const QString& text, const char* name, QWidget* parent, bool bold) {
  auto* label = new PosElidedLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  return label;
}

// Gives the string under which a choice is filed in the dropdown, so findData can locate it. It
// must stay the exact inverse of parseSharedAssignment: orderer with id 42 becomes "guest:42" and
// parses back to the same pair.
QString sharedAssignmentValue(const SharedItemAssignment& assignment) {
  switch (assignment.choice) {
    case SharedItemSplitChoice::equal:
      return QStringLiteral("equal");
    case SharedItemSplitChoice::orderer:
      return kGuestValuePrefix + QString::number(assignment.ordererId);
    case SharedItemSplitChoice::shared:
      break;
  }
  return QStringLiteral("shared");
}

// Unknown or empty text falls through to shared, so parsing never fails. A guest value whose
// number can't be read stays an orderer choice but with id 0.
SharedItemAssignment parseSharedAssignment(const QString& value) {
  if (value == QLatin1String("equal")) return {SharedItemSplitChoice::equal, 0};
  if (value.startsWith(kGuestValuePrefix)) {
    bool ok = false;
    // For "guest:42" the prefix is 6 characters long, so mid(6) leaves "42".
    const qint64 id = value.mid(kGuestValuePrefix.size()).toLongLong(&ok);
    return {SharedItemSplitChoice::orderer, ok ? id : 0};
  }
  return {SharedItemSplitChoice::shared, 0};
}

// The label beside its dropdown from 570 px of width, above it when narrower.
class SharedItemRow : public QWidget {
 public:
  // Adding the label and dropdown to the layout makes this row their parent, so both may be
  // created without one.
  SharedItemRow(QWidget* label, QComboBox* choice, QWidget* parent = nullptr)
      : QWidget(parent),
        label_(label),
        choice_(choice),
        layout_(new QBoxLayout(QBoxLayout::TopToBottom, this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    choice_->setFixedWidth(kSharedDropdownWidth);
    // The label takes the spare width when side by side: at 570 px, 290 go to the dropdown and 6
    // to the spacing, which leaves 274 for the label.
    layout_->addWidget(label_, 1);
    layout_->addWidget(choice_, 0, Qt::AlignLeft);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= kSharedRowWideFrom;
    const auto direction = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Acts only when the threshold is crossed: 569 px stacks, 570 px goes side by side. Other
    // resizes leave the layout alone, and splitSideBySide stays unset until the row has been wide
    // once.
    if (layout_->direction() != direction) {
      layout_->setDirection(direction);
      setProperty("splitSideBySide", wide);
    }
  }

 private:
  QWidget* label_;
  QComboBox* choice_;
  QBoxLayout* layout_;
};

}  // namespace

// A missing bill or plan is reported as billLocked, so callers get a reason they can display. With
// both present the plan decides, told whether the order belongs to a table party; no order counts
// as not dine-in.
OrdererSplitAvailability RealSplitDialog::ordererAvailability() const {
  if (!state_.bill || !state_.ordererPlan) return {OrdererSplitUnavailableReason::billLocked};
  const bool dineIn = state_.order && state_.order->tableSessionPartyId > 0;
  return state_.ordererPlan->availability(*state_.bill, dineIn);
}

bool RealSplitDialog::ordererSplitAvailable() const { return ordererAvailability().available(); }

QString RealSplitDialog::ordererUnavailableText() const {
  return ordererUnavailableText(ordererAvailability().reason);
}

// The switch has no default, which lets compilers that check enum switches point out a newly added
// reason. The last return covers values outside the enum.
QString RealSplitDialog::ordererUnavailableText(OrdererSplitUnavailableReason reason) const {
  switch (reason) {
    case OrdererSplitUnavailableReason::none:
      return {};
    case OrdererSplitUnavailableReason::notDineIn:
      return text("split.orderer_unavailable_dine_in");
    case OrdererSplitUnavailableReason::billLocked:
      return text("split.orderer_unavailable_locked");
    case OrdererSplitUnavailableReason::insufficientOrderers:
      return text("split.orderer_unavailable_people");
    case OrdererSplitUnavailableReason::tooManyOrderers:
      return text("split.orderer_unavailable_too_many");
  }
  return {};
}

QString RealSplitDialog::ordererLabel(const OrdererSplitPerson& person) const {
  // A guest's name is cut before it becomes a payer label; numbering comes after the cut.
  OrdererSplitPerson cut = person;
  // Works on a copy, so the plan keeps the full name. Trimming first keeps leading spaces from
  // using up the permitted length.
  cut.name = splitLabelCut(person.name.trimmed());
  return cut.displayLabel([this](int ordinal) {
    return text("split.guest_n", {{"number", QString::number(ordinal)}});
  });
}

// Turns the plan and the current shared choices into payer groups. Both the summary and the
// submission use it, so the cashier sees the same grouping that is sent. Both also call it inside
// a try for PosStateError, which a new caller should do too.
QList<CheckoutSplitGroupInput> RealSplitDialog::plannedOrdererGroups() const {
  if (!state_.ordererPlan) return {};
  const QList<CheckoutSplitGroupInput> groups = state_.ordererPlan->buildGroups(
      [this](const OrdererSplitPerson& person) { return ordererLabel(person); },
      state_.sharedAssignments, text("split.shared_bill"));
  // Runs last because it needs the whole list: two long names can become equal once cut. A summary
  // label can therefore differ from the one on the guest's card.
  return withUniqueSplitLabels(groups);
}

// Returns minor currency units, and 0 when there is no bill, so 0 alone doesn't prove that a group
// is free.
qint64 RealSplitDialog::estimateGroupMinor(const CheckoutSplitGroupInput& group) const {
  return state_.bill ? splitGroupEstimateMinor(*state_.bill, group) : 0;
}

// Takes the dropdown's data string, not its visible text. A later choice for the same item
// replaces the earlier one, and an error from a previous attempt is cleared because the allocation
// has changed.
void RealSplitDialog::setSharedAssignment(qint64 billItemId, const QString& value) {
  if (closed_) return;
  mutate([&](RealSplitState& s) {
    s.sharedAssignments.insert(billItemId, parseSharedAssignment(value));
    s.errorText.clear();
  });
}

// Availability is checked again here, since state may have changed after the picker was built.
// Each failure before sending ends as errorText in the state and leaves the dialog open for
// another choice.
void RealSplitDialog::submitOrdererSplit() {
  if (closed_) return;
  const OrdererSplitAvailability availability = ordererAvailability();
  if (!availability.available()) {
    const QString reason = ordererUnavailableText(availability.reason);
    mutate([&](RealSplitState& s) { s.errorText = reason; });
    return;
  }
  const QString invalid = text("split.orderer_allocation_invalid");
  try {
    const QList<CheckoutSplitGroupInput> groups = plannedOrdererGroups();
    // A split needs at least two groups and none may be empty. Groups with 2, 1 and 0 items are
    // refused, as is a single group holding everything.
    bool complete = groups.size() >= 2;
    for (const CheckoutSplitGroupInput& group : groups)
      complete = complete && !group.items.isEmpty();
    if (!complete) {
      mutate([&](RealSplitState& s) { s.errorText = invalid; });
      return;
    }
    const qint64 billId = state_.bill ? state_.bill->id : 0;
    // The first argument depends on the bill alone: bill 17 gives "split-orderers-17" whatever the
    // shared choices are.
    submitBillGroups(QStringLiteral("split-orderers-%1").arg(billId), groups,
                     SplitCheckoutMode::byOrderer);
  } catch (const PosStateError&) {
    // An allocation that throws gets the same message as an incomplete one. Other exception types
    // pass through to the caller.
    mutate([&](RealSplitState& s) { s.errorText = invalid; });
  }
}

// Builds the whole view from the current state and returns it without a parent, so the caller must
// take ownership. The widgets are a snapshot; choices go back through setSharedAssignment.
QWidget* RealSplitDialog::buildOrdererPicker() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("split-orderer-picker"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  const OrdererSplitAvailability availability = ordererAvailability();
  // This early return guards the code below, which dereferences both the plan and the bill. If
  // either is missing, ordererAvailability has already answered billLocked.
  if (!state_.ordererPlan || !availability.available()) {
    auto* panel = new QWidget(box);
    panel->setObjectName(QStringLiteral("split-orderer-unavailable-panel"));
    panel->setStyleSheet(QStringLiteral(
        "#split-orderer-unavailable-panel{background:#fff4e5;border:1px solid #f5b041;"
        "border-radius:10px;}"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel(panel);
    icon->setPixmap(posIcon(PosIcon::warning, QColor(0xFFB26A00), 20).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(
        ordererText(ordererUnavailableText(availability.reason), "split-orderer-unavailable-text",
                    panel, "font-weight:700;color:#8a4b00;"),
        1);
    layout->addWidget(panel);
    return box;
  }
  // Refers into state_, so nothing below may replace the plan while the widgets are being built.
  const OrdererSplitPlan& plan = *state_.ordererPlan;
  const QString money = currency();
  layout->addWidget(ordererText(text("split.orderer_hint"), "split-orderer-hint", box,
                                "color:#6b7280;font-size:12px;"));

  QList<QWidget*> cards;
  for (const OrdererSplitPerson& person : plan.people()) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("split-orderer-card-%1").arg(person.guestIdentityId));
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one card, which keeps the border and background off its child
    // labels. The object name must be set before this line because it is read here.
    card->setStyleSheet(QStringLiteral("QWidget#%1{background:#ffffff;border:1px solid #e3e7f1;"
                                       "border-radius:10px;}")
                            .arg(card->objectName()));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(10, 8, 10, 8);
    inner->setSpacing(3);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(card);
    icon->setPixmap(posIcon(PosIcon::badge, QColor(0xFF4F6FE8), 18).pixmap(18, 18));
    head->addWidget(icon);
    head->addWidget(ordererLine(ordererLabel(person), "split-orderer-name", card, true), 1);
    // Lower-casing lets "Left" and "LEFT" match too. A guest who has gone still gets a card and
    // stays selectable for shared items; only the badge is added.
    const QString status = person.participantStatus.toLower();
    if (status == QLatin1String("left") || status == QLatin1String("removed")) {
      QLabel* left = ordererText(text("split.person_left"), "split-orderer-left", card,
                                 "background:#fff4e5;color:#8a4b00;border-radius:6px;"
                                 "padding:1px 6px;font-size:11px;font-weight:600;");
      left->setWordWrap(false);
      left->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      head->addWidget(left, 0, Qt::AlignVCenter);
    }
    inner->addLayout(head);
    const qsizetype itemCount = person.itemIndexes.size();
    // Item indexes are positions that the plan resolves, not bill item ids. With 5 items, 3 are
    // listed and the line below reports 2 more; with exactly 3 that line is left out.
    for (qsizetype i = 0; i < itemCount && i < kOrdererCardItems; ++i) {
      const CheckoutBillItem& item = plan.item(person.itemIndexes[i]);
      inner->addWidget(ordererLine(
          splitQuantityLabel(item.quantity) + QStringLiteral(" × ") + item.shownName(langCode()),
          "split-orderer-item", card, false));
    }
    if (itemCount > kOrdererCardItems)
      inner->addWidget(ordererText(
          text("split.more_items", {{"count", QString::number(itemCount - kOrdererCardItems)}}),
          "split-orderer-more", card, "color:#6b7280;font-size:12px;"));
    // This amount is read from the plan's person without the shared choices, whereas the summary
    // at the bottom takes them into account.
    inner->addWidget(ordererText(formatMoneyMinor(person.estimatedMinor(), money),
                                 "split-orderer-amount", card, "font-weight:700;color:#4f6fe8;"));
    inner->addStretch(1);
    cards.append(card);
  }
  auto* flow = new SplitWrapFlow(cards, kOrdererCardWidth, box);
  flow->setObjectName(QStringLiteral("split-orderer-cards"));
  layout->addWidget(flow);

  layout->addWidget(
      ordererText(text("split.shared_items"), "split-shared-heading", box, "font-weight:700;"));
  QPointer<RealSplitDialog> self(this);
  if (plan.sharedItemIndexes().isEmpty()) {
    QLabel* empty = ordererText(text("split.no_shared_items"), "split-no-shared-items", box,
                                "background:#e8f5e9;color:#2e7d32;border-radius:10px;"
                                "padding:10px;font-weight:600;");
    layout->addWidget(empty);
  }
  for (const qsizetype at : plan.sharedItemIndexes()) {
    const CheckoutBillItem& item = plan.item(at);
    auto* label = new QWidget;
    auto* labelLayout = new QHBoxLayout(label);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->addWidget(ordererLine(splitQuantityLabel(item.quantity) + QStringLiteral(" × ") +
                                           item.shownName(langCode()),
                                       "split-shared-item-name", label, true),
                           1);
    labelLayout->addWidget(ordererText(formatMoneyMinor(item.amountMinor, money),
                                       "split-shared-item-amount", label,
                                       "font-weight:700;color:#4f6fe8;"));
    auto* choice = new QComboBox;
    choice->setObjectName(QStringLiteral("split-shared-choice-%1").arg(item.id));
    choice->addItem(text("split.keep_shared"), QStringLiteral("shared"));
    choice->addItem(text("split.equal_all_orderers"), QStringLiteral("equal"));
    for (const OrdererSplitPerson& person : plan.people())
      choice->addItem(text("split.assign_to_person", {{"name", ordererLabel(person)}}),
                      kGuestValuePrefix + QString::number(person.guestIdentityId));
    // The stored choice is converted to its string form to find the matching entry; an item
    // without one uses a default assignment.
    const int selected = choice->findData(
        sharedAssignmentValue(state_.sharedAssignments.value(item.id, SharedItemAssignment{})));
    // findData gives -1 when no entry matches, for instance when the stored guest isn't among the
    // plan's people. The first entry, keep shared, is then displayed.
    choice->setCurrentIndex(selected < 0 ? 0 : selected);
    // Copied because the handler runs long after this loop, when the reference to the item may no
    // longer be valid.
    const qint64 itemId = item.id;
    // The activated signal comes from user selection only, so setting the initial index doesn't
    // write to the state. The guarded pointer turns null if the dialog is destroyed first.
    connect(choice, &QComboBox::activated, this, [self, choice, itemId](int index) {
      if (self) self->setSharedAssignment(itemId, choice->itemData(index).toString());
    });
    auto* row = new SharedItemRow(label, choice, box);
    row->setObjectName(QStringLiteral("split-shared-item-%1").arg(item.id));
    layout->addWidget(row);
  }

  auto* summary = new QWidget(box);
  summary->setObjectName(QStringLiteral("split-orderer-summary"));
  summary->setAttribute(Qt::WA_StyledBackground);
  summary->setStyleSheet(
      QStringLiteral("#split-orderer-summary{background:#f5f7fb;border-radius:10px;}"));
  auto* lines = new QVBoxLayout(summary);
  lines->setContentsMargins(12, 8, 12, 8);
  lines->setSpacing(2);
  try {
    const QList<CheckoutSplitGroupInput> groups = plannedOrdererGroups();
    // Estimates are matched to groups by position, so both lists must keep the same order and
    // length. Both calls come before the first line is added, so if either throws, the summary
    // holds only the error text.
    const QList<qint64> estimates = splitGroupEstimatesMinor(*state_.bill, groups);
    for (int i = 0; i < groups.size(); ++i) {
      QLabel* entry = ordererText(
          groups[i].payerLabel + QStringLiteral(" · ") + formatMoneyMinor(estimates[i], money), "",
          summary);
      entry->setObjectName(QStringLiteral("split-orderer-summary-%1").arg(i));
      lines->addWidget(entry);
    }
  } catch (const PosStateError&) {
    // The picker is still returned with its dropdowns, so the cashier can correct the choice that
    // made the allocation invalid.
    lines->addWidget(ordererText(text("split.orderer_allocation_invalid"),
                                 "split-orderer-summary-invalid", summary, "color:#c62828;"));
  }
  layout->addWidget(summary);
  return box;
}

}  // namespace pos
