// The split by items: the lines and their picks, the committed groups, the picker, and the one
// group submission that the item and orderer splits share.
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "apps/pos/features/cashier/application/cashier_order_submission_attempt.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_wrap_flow.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_elided_label.h"

namespace pos {
namespace {

constexpr int kItemGroupChipWidth = 150;

QLabel* itemPickerText(const QString& text, const char* name, QWidget* parent,
                       const char* style = nullptr) {
  QLabel* label = posPlainLabel(text, name, parent);
  label->setWordWrap(true);
  if (style) label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

// One share per bill of a new family, in group order.
QList<SplitPayerShare> sharesOfNewFamily(const QList<CheckoutBill>& bills,
                                         const QList<CheckoutSplitGroupInput>& groups) {
  QList<SplitPayerShare> shares;
  // Each entry is an index into bills; its place in the list is the place of the share.
  const QList<int> order = splitFamilyOrder(bills, groups);
  for (int n = 0; n < order.size(); ++n) {
    const CheckoutBill& bill = bills[order[n]];
    SplitPayerShare share;
    const QString label = bill.payers.isEmpty() ? QString() : bill.payers.first().payerLabel;
    // A blank label, or a bill without payers, falls back to the position: the second share
    // becomes "P2".
    share.label = label.trimmed().isEmpty() ? QStringLiteral("P%1").arg(n + 1) : label;
    // The share is what the bill still has due, not its total.
    share.amountMinor = bill.dueMinor();
    share.billId = bill.id;
    share.billNo = bill.billNo;
    share.paymentTransactionId =
        bill.payers.isEmpty() ? 0 : bill.payers.first().paymentTransactionId;
    // A payment transaction id above zero marks the share as paid; a bill without payers gets 0
    // and so counts as unpaid.
    share.paid = share.paymentTransactionId > 0;
    shares.append(share);
  }
  return shares;
}

}  // namespace

// Starts the item and orderer splits over from the current bill. Committed groups, picks and
// shared assignments are dropped, and without a bill all of them end up empty.
void RealSplitDialog::rebuildSplitLines() {
  RealSplitState& s = state_;
  s.itemGroups.clear();
  s.splitLines = s.bill ? splitLinesFromBill(*s.bill, langCode()) : QList<SplitLine>{};
  // Marks the picker on screen as built for an older set. The refresh methods compare this number
  // with the one in ItemPickerRefs and refuse, so the rows are built anew instead of being filled
  // from other lines.
  ++splitLineSet_;
  s.ordererPlan =
      s.bill ? std::optional<OrdererSplitPlan>(OrdererSplitPlan::fromBill(*s.bill)) : std::nullopt;
  // Each shared item starts with a default assignment, keyed by item id. Old entries go first, as
  // they may belong to items of another bill.
  s.sharedAssignments.clear();
  if (s.ordererPlan)
    for (const qsizetype at : s.ordererPlan->sharedItemIndexes())
      s.sharedAssignments.insert(s.ordererPlan->item(at).id, SharedItemAssignment{});
}

// What the in-place refreshes need to find the controls on screen. The guarded pointers turn null
// when a redraw deletes a widget, and a refresh that meets a null gives up so that the view is
// built again. buildItemsPicker fills the first part, noteItemsConfigure the rest.
struct RealSplitDialog::ItemPickerRefs {
  // The controls of one line; a line with a fraction left has a tick instead of a counter.
  struct Line {
    // Records which kind of control the row was built with; a refresh cannot turn one kind into
    // the other.
    bool counted = false;
    bool picked = false;  // the counter's colour
    QPointer<QLabel> total;
    QPointer<QLabel> counter;
    QPointer<QAbstractButton> minus;
    QPointer<QAbstractButton> plus;
    QPointer<QCheckBox> tick;
  };
  // One entry per split line, in the same order, so a line's index serves both lists.
  QList<Line> lines;
  quint64 lineSet = 0;  // the set of lines the rows were built for
  QPointer<QWidget> chips;
  QPointer<QAbstractButton> add;
  QPointer<PosElidedLabel> estimate;
  // Of the configure view around the picker.
  QPointer<QWidget> view;
  QPointer<QLabel> error;
  QPointer<QAbstractButton> start;
  // Orderer availability and its reason as drawn beside the picker, kept to notice when the mode
  // selector is out of date.
  bool ordererAvailable = false;
  QString ordererUnavailable;
};

namespace {

// A wrapping plain-text line of the picker that remembers its height at the last few widths.
// A plain label lays its text out again on every measure, and a layout pass over hundreds of
// rows measures each several times.
class SplitItemText : public QLabel {
 public:
  SplitItemText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
      : QLabel(text, parent) {
    // Item names are shown literally, even if they contain what would pass for markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(font);
    setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
  }
  int heightForWidth(int width) const override {
    // The text is compared on each call, so a new text drops the old heights without any override
    // of setText.
    if (text() != measured_) {
      heights_.clear();
      measured_ = text();
    }
    for (const QPair<int, int>& known : std::as_const(heights_))
      if (known.first == width) return known.second;
    const int height = QLabel::heightForWidth(width);
    // At most eight widths are kept and the oldest goes first, so a long resize does not let the
    // list grow.
    if (heights_.size() >= 8) heights_.removeFirst();
    heights_.append({width, height});
    return height;
  }

 protected:
  void changeEvent(QEvent* event) override {
    const QEvent::Type type = event->type();
    // These changes can alter the height while text and width stay the same. The heights are
    // dropped before the base class handles the event, so a measure made during it gets no old
    // value.
    if (type == QEvent::FontChange || type == QEvent::StyleChange ||
        type == QEvent::ContentsRectChange)
      heights_.clear();
    QLabel::changeEvent(event);
  }

 private:
  mutable QString measured_;
  mutable QList<QPair<int, int>> heights_;
};

QFont itemPickerFont(int size, int weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QString itemCounterStyle(bool picked) {
  return picked ? QStringLiteral("font-weight:700;color:#4f6fe8;")
                : QStringLiteral("font-weight:700;color:#9ca3af;");
}

// Picked over remaining, such as "2/3". The casts cut off fractions, so this is meant for lines
// with a whole quantity left.
QString itemCounterText(const SplitLine& line) {
  return QStringLiteral("%1/%2").arg(qint64(line.pickedQty)).arg(qint64(line.remainingQty()));
}

QString itemTotalText(const RealSplitDialog& dialog, const SplitLine& line, const QString& money) {
  return dialog.text("split.item_total", {{"qty", splitQuantityLabel(line.remainingQty())},
                                          {"amount", formatMoneyMinor(line.amountMinor, money)}});
}

// Committed groups and the picks not yet added are summed together. With a group of 1200 and picks
// worth 800 it gives 2000, and adding those picks as a group moves their part from one loop to the
// other.
qint64 itemPickerEstimate(const RealSplitState& s) {
  qint64 estimate = 0;
  for (const ItemSplitGroup& group : s.itemGroups) estimate += group.estimateMinor();
  for (const SplitLine& line : s.splitLines) estimate += line.estimateMinor();
  return estimate;
}

}  // namespace

// A pick changes only its line, the add button and the estimate; a full redraw of hundreds
// of lines would be felt on every tap. The counter has a fixed size, so a new count never
// lays out the rows again.
bool RealSplitDialog::refreshItemLine(int line) {
  // False sends the caller to a full mutate; the summary is touched only when the line itself
  // could be updated.
  if (!refreshItemLineControls(line)) return false;
  refreshItemSummary();
  return true;
}

// Brings the controls of one row in line with its split line, or returns false when the rows on
// screen do not belong to the current state. It leaves the summary out, so refreshItemsConfigure
// can run it for every row and update the summary once.
bool RealSplitDialog::refreshItemLineControls(int line) {
  const std::shared_ptr<ItemPickerRefs> refs = itemPicker_;
  // The index is checked against both lists. The add button and the estimate are required too,
  // since the callers go on to refreshItemSummary, which would silently skip them.
  if (!refs || state_.phase != RealSplitPhase::configure ||
      state_.mode != SplitCheckoutMode::byItem || refs->lineSet != splitLineSet_ || line < 0 ||
      line >= refs->lines.size() || line >= state_.splitLines.size() || !refs->add ||
      !refs->estimate)
    return false;
  const SplitLine& changed = state_.splitLines[line];
  ItemPickerRefs::Line& controls = refs->lines[line];
  // The quantity left has turned from whole to fractional or back, so the row needs a tick instead
  // of a counter or the reverse, which only a rebuild provides.
  if (controls.counted != splitQuantityIsWhole(changed.remainingQty())) return false;
  if (controls.counted) {
    if (!controls.counter || !controls.minus || !controls.plus) return false;
    const QString count = itemCounterText(changed);
    if (controls.counter->text() != count) controls.counter->setText(count);
    // The style sheet is set only when the line goes between nothing and something picked. From 1
    // to 2 picked the colour stays, and the cost of styling again is saved.
    if (controls.picked != (changed.pickedQty > 0)) {
      controls.picked = changed.pickedQty > 0;
      controls.counter->setStyleSheet(itemCounterStyle(controls.picked));
    }
    controls.minus->setEnabled(changed.pickedQty > 0);
    controls.plus->setEnabled(changed.pickedQty < changed.remainingQty());
  } else {
    if (!controls.tick) return false;
    // Without the blocker setChecked would emit toggled, and the handler would call
    // setItemWholeRest from within this refresh.
    const QSignalBlocker quiet(controls.tick);
    controls.tick->setChecked(changed.pickedQty >= changed.remainingQty());
  }
  return true;
}

// The add button follows whether the current picks form a group, the estimate follows groups and
// picks together.
void RealSplitDialog::refreshItemSummary() {
  const std::shared_ptr<ItemPickerRefs> refs = itemPicker_;
  if (!refs || !refs->add || !refs->estimate) return;
  refs->add->setEnabled(pickedItemGroup(state_.splitLines).has_value());
  refs->estimate->setText(formatMoneyMinor(itemPickerEstimate(state_), currency()) +
                          QStringLiteral(" / ") +
                          formatMoneyMinor(state_.totalMinor(), currency()));
}

// After a group is added or removed, an error shown or cleared or a start sent, the picker on
// screen is brought up to date where it stands: rebuilding hundreds of rows takes far longer
// than a tap may. Only a new set of lines, another mode or view builds it anew.
bool RealSplitDialog::refreshItemsConfigure() {
  const std::shared_ptr<ItemPickerRefs> refs = itemPicker_;
  // Every condition ties the record to what is shown now: the same view widget, phase, mode and
  // set of lines, with all shared controls still alive. One miss returns false and leaves the work
  // to a rebuild.
  if (!refs || !view_ || refs->view != view_ || state_.phase != RealSplitPhase::configure ||
      state_.mode != SplitCheckoutMode::byItem || refs->lineSet != splitLineSet_ ||
      refs->lines.size() != state_.splitLines.size() || !refs->chips || !refs->error ||
      !refs->start || !refs->add || !refs->estimate)
    return false;
  // The mode selector is not updated in place, so a change in orderer availability needs a
  // rebuild. The reason matters only while the mode is unavailable, as it is not shown otherwise.
  if (ordererSplitAvailable() != refs->ordererAvailable ||
      (!refs->ordererAvailable && ordererUnavailableText() != refs->ordererUnavailable))
    return false;
  const QString money = currency();
  // All rows are checked for their total label and kind of control before the first one is
  // changed, so most refusals come before anything on screen is touched.
  for (int i = 0; i < state_.splitLines.size(); ++i) {
    if (!refs->lines[i].total) return false;
    if (refs->lines[i].counted != splitQuantityIsWhole(state_.splitLines[i].remainingQty()))
      return false;
  }
  for (int i = 0; i < state_.splitLines.size(); ++i) {
    if (!refreshItemLineControls(i)) return false;
    const QString total = itemTotalText(*this, state_.splitLines[i], money);
    // Texts are set only when they differ, which spares unchanged rows a new measure and layout.
    if (refs->lines[i].total->text() != total) refs->lines[i].total->setText(total);
  }
  refreshItemSummary();
  fillItemGroupChips(refs->chips);
  if (refs->error->text() != state_.errorText) refs->error->setText(state_.errorText);
  // Setting the text does not show the line: it was built hidden if there was no error then, and
  // it must hide again once the error is cleared.
  refs->error->setVisible(!state_.errorText.isEmpty());
  const QString start =
      state_.submitting ? text("ticket.submitting") : text("split.start_item_collection");
  if (refs->start->text() != start) refs->start->setText(start);
  refs->start->setEnabled(!state_.submitting);
  return true;
}

// Completes the record that buildItemsPicker created earlier in the same build; without that
// record there is nothing to complete. The error line and start button belong to the configure
// view, so the picker cannot note them itself.
void RealSplitDialog::noteItemsConfigure(QWidget* view, QLabel* error, QAbstractButton* start) {
  if (!itemPicker_) return;
  itemPicker_->view = view;
  itemPicker_->error = error;
  itemPicker_->start = start;
  itemPicker_->ordererAvailable = ordererSplitAvailable();
  itemPicker_->ordererUnavailable =
      itemPicker_->ordererAvailable ? QString() : ordererUnavailableText();
}

// Replaces all chips at once, for the first build and for each refresh. The holder must already
// have a layout, which buildItemsPicker installs before its first call.
void RealSplitDialog::fillItemGroupChips(QWidget* holder) {
  for (QWidget* old : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // The click that led here may come from a button inside an old chip, so the old widgets cannot
    // be deleted on the spot. Hiding them takes them off the screen until the event loop deletes
    // them.
    old->hide();
    old->deleteLater();
  }
  holder->setVisible(!state_.itemGroups.isEmpty());
  if (state_.itemGroups.isEmpty()) return;
  QPointer<RealSplitDialog> self(this);
  const QString money = currency();
  QList<QWidget*> chips;
  // Number and captured index come from the position in the list. Since every chip is built anew
  // after a change, removing P2 of three turns P3 into P2 with a matching index.
  for (int i = 0; i < state_.itemGroups.size(); ++i) {
    auto* chip = new QWidget;
    chip->setObjectName(QStringLiteral("split-item-group-%1").arg(i));
    chip->setAttribute(Qt::WA_StyledBackground);
    // The selector names this chip only, so the background and rounded corners do not pass to the
    // label and button inside it.
    chip->setStyleSheet(
        QStringLiteral("#%1{background:#eef2ff;border-radius:12px;}").arg(chip->objectName()));
    auto* inner = new QHBoxLayout(chip);
    inner->setContentsMargins(10, 2, 2, 2);
    inner->setSpacing(2);
    inner->addWidget(
        itemPickerText(QStringLiteral("P%1 · %2")
                           .arg(i + 1)
                           .arg(formatMoneyMinor(state_.itemGroups[i].estimateMinor(), money)),
                       "split-item-group-label", chip, "font-weight:600;"),
        1);
    auto* remove = new PosButton(PosButton::Look::headerIcon, QString(), chip);
    remove->setPosIcon(PosIcon::close);
    remove->setToolTip(text("split.remove_item_group"));
    remove->setObjectName(QStringLiteral("split-item-group-remove-%1").arg(i));
    connect(remove, &QAbstractButton::clicked, this, [self, i] {
      if (self) self->removeItemGroup(i);
    });
    inner->addWidget(remove);
    chips.append(chip);
  }
  auto* flow = new SplitWrapFlow(chips, kItemGroupChipWidth, holder);
  flow->setObjectName(QStringLiteral("split-item-groups"));
  holder->layout()->addWidget(flow);
}

// Moves the picked quantity by delta and keeps it between 0 and what remains: with 3 left, a plus
// at 3 stays at 3. The line is changed outside mutate so that a plain tap can take the short way
// through refreshItemLine.
void RealSplitDialog::pickItem(int line, int delta) {
  if (closed_ || line < 0 || line >= state_.splitLines.size()) return;
  SplitLine& picked = state_.splitLines[line];
  picked.pickedQty = std::clamp(picked.pickedQty + delta, 0.0, picked.remainingQty());
  // With an error on screen the short way is skipped, because the error has to be cleared through
  // mutate.
  if (state_.errorText.isEmpty() && refreshItemLine(line)) return;
  mutate([](RealSplitState& s) { s.errorText.clear(); });
}

// For lines with a fraction left, where single steps make no sense: with 0.35 remaining the tick
// picks 0.35 and clearing it picks 0.
void RealSplitDialog::setItemWholeRest(int line, bool picked) {
  if (closed_ || line < 0 || line >= state_.splitLines.size()) return;
  SplitLine& target = state_.splitLines[line];
  target.pickedQty = picked ? target.remainingQty() : 0.0;
  if (state_.errorText.isEmpty() && refreshItemLine(line)) return;
  mutate([](RealSplitState& s) { s.errorText.clear(); });
}

// Turns the current picks into a committed group. A refusal only sets the error text; the picks
// stay as they are so they can be corrected.
void RealSplitDialog::addCurrentItemGroup() {
  if (closed_) return;
  mutate([&](RealSplitState& s) {
    switch (itemGroupAddRefusal(s.splitLines, s.itemGroups)) {
      case ItemGroupRefusal::nothingPicked:
        s.errorText = text("split.pick_items_first");
        return;
      case ItemGroupRefusal::tooManyGroups:
        s.errorText = text("split.max_item_groups");
        return;
      case ItemGroupRefusal::wholeBill:
        s.errorText = text("split.no_full_split");
        return;
      case ItemGroupRefusal::none:
        break;
    }
    // The group must be taken before the picks are reset, as it is made from them. The refusal
    // check has already ruled out empty picks, so the optional holds a value.
    s.itemGroups.append(*pickedItemGroup(s.splitLines));
    for (SplitLine& line : s.splitLines) line.pickedQty = 0;
    // Allocations are worked out from the complete list of groups, so this has to follow the
    // append.
    recalculateItemAllocations(s.splitLines, s.itemGroups);
    s.errorText.clear();
  });
}

// The allocations are computed again from the groups that remain, not reduced by the removed one.
// Current picks are not reset here.
void RealSplitDialog::removeItemGroup(int index) {
  if (closed_ || index < 0 || index >= state_.itemGroups.size()) return;
  mutate([&](RealSplitState& s) {
    s.itemGroups.removeAt(index);
    recalculateItemAllocations(s.splitLines, s.itemGroups);
    s.errorText.clear();
  });
}

// Sends the committed groups together with the picks on screen, so the last group need not be
// added first. It works on a copy: s.itemGroups stays as it was if the split is refused or fails.
void RealSplitDialog::submitItemsSplit() {
  const RealSplitState& s = state_;
  if (closed_ || !s.bill || s.bill->id <= 0) return;
  QList<ItemSplitGroup> groups = s.itemGroups;
  if (const std::optional<ItemSplitGroup> picked = pickedItemGroup(s.splitLines))
    groups.append(*picked);
  if (groups.isEmpty()) {
    mutate([&](RealSplitState& st) { st.errorText = text("split.pick_items_first"); });
    return;
  }
  // Whether nothing of the bill is left over decides both if the plan is valid and how the request
  // is put together, so one result serves both calls.
  const bool whole = itemGroupsConsumeWholeBill(s.splitLines, groups);
  if (!planItemSplitSubmission(whole, groups.size()).isValid()) {
    mutate([&](RealSplitState& st) { st.errorText = text("split.no_full_split"); });
    return;
  }
  const QList<CheckoutSplitGroupInput> request =
      itemSplitRequestGroups(s.splitLines, groups, whole, text("split.original_bill"));
  submitBillGroups(QStringLiteral("split-items-%1").arg(s.bill->id), request,
                   SplitCheckoutMode::byItem);
}

// The four fields describe one attempt and are cleared together; the empty key is what lets
// submitBillGroups begin a new one. This writes to the state directly, so any redraw is up to the
// caller.
void RealSplitDialog::clearGroupSplitAttempt() {
  state_.groupSplitKey.clear();
  state_.groupSplitBillId = 0;
  state_.groupSplitMode.reset();
  state_.groupSplitGroups.clear();
}

// Common way out for the item and orderer splits. It fixes the attempt, marks the dialog as
// submitting and hands over to submitBillGroupsSteps. Fewer than two groups are ignored, as is a
// call while another submission runs.
void RealSplitDialog::submitBillGroups(const QString& operation,
                                       const QList<CheckoutSplitGroupInput>& groups,
                                       SplitCheckoutMode mode) {
  RealSplitState& s = state_;
  if (closed_ || s.submitting || !repository() || !s.bill || s.bill->id <= 0 || groups.size() < 2)
    return;
  // A key that is still set means an earlier attempt has no known outcome. The groups and mode
  // passed in are then ignored in favour of the stored ones, since one key must stand for one
  // request.
  if (s.groupSplitKey.isEmpty()) {
    // One attempt until its outcome is known: a later tap sends this request again, whatever
    // is on screen then. Labels are made unique so each bill finds its group.
    s.groupSplitKey = createPosIdempotencyKey(operation);
    s.groupSplitBillId = s.bill->id;
    s.groupSplitMode = mode;
    s.groupSplitGroups = withUniqueSplitLabels(groups);
  }
  // An attempt that is not complete cannot be sent; it is dropped, and the next tap starts with a
  // new key.
  if (s.groupSplitBillId <= 0 || !s.groupSplitMode || s.groupSplitGroups.size() < 2) {
    clearGroupSplitAttempt();
    return;
  }
  // Read before mutate, to serve as the family totals until the answer brings the bills and their
  // shares.
  const qint64 total = s.bill->totalMinor;
  const qint64 paid = s.bill->paidMinor;
  mutate([&](RealSplitState& st) {
    st.rootBillId = st.groupSplitBillId;
    st.familyTotalMinor = total;
    st.familyPaidMinor = paid;
    // Set before the steps start, so a second tap is stopped by the check at the top.
    st.submitting = true;
    st.errorText.clear();
  });
  // Nobody waits for the steps, so they get the run as it is now and compare it with the dialog's
  // state when the answer arrives.
  cashierStartDetached(submitBillGroupsSteps(this, currentRun()));
}

// Sends the stored attempt and applies the answer. Past the first await the dialog may be gone,
// closed or on another run, so the checks below run in that order before any state is touched.
QCoro::Task<> RealSplitDialog::submitBillGroupsSteps(QPointer<RealSplitDialog> self, Run run) {
  // Copied before the first await, since the attempt in the state may be cleared or replaced while
  // the request is under way. The resend and the matching of bills to groups need exactly what was
  // sent.
  const QString key = self->state_.groupSplitKey;
  const qint64 billId = self->state_.groupSplitBillId;
  const SplitCheckoutMode mode = *self->state_.groupSplitMode;
  const QList<CheckoutSplitGroupInput> groups = self->state_.groupSplitGroups;
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  auto sending = repository->splitGroups(billId, groups, key, mode);
  CheckoutResult<CheckoutSplitFamily> answer = co_await std::move(sending);
  // An unclear outcome is asked about once more with the same key and groups, so that it counts as
  // the same request and not as a second split. This happens only while the dialog is still on the
  // same run.
  if (!answer.isSuccess() &&
      answer.failure()->kind() == CheckoutFailureKind::reconciliationRequired && self &&
      self->live(run)) {
    auto again = repository->splitGroups(billId, groups, key, mode);
    answer = co_await std::move(again);
  }
  if (!self || self->closed_) co_return;
  // An answer for another repository or command scope (a sign-out, another shift) moves
  // nothing: the attempt goes and the dialog stays where it was.
  if (!self->live(run) || self->state_.groupSplitKey != key) {
    self->mutate([&](RealSplitState& s) {
      // Only this request's own attempt is dropped; if the state holds another key by now, that
      // attempt stays.
      if (s.groupSplitKey == key) self->clearGroupSplitAttempt();
      s.submitting = false;
    });
    co_return;
  }
  if (!answer.isSuccess()) {
    const CheckoutFailure failure = *answer.failure();
    const QString message = self->failureText(failure);
    self->mutate([&](RealSplitState& s) {
      // While the outcome is still unclear the attempt is kept, and the next tap repeats it under
      // the same key. Any other failure ends it, so a corrected selection goes out as a new
      // request.
      if (failure.kind() != CheckoutFailureKind::reconciliationRequired)
        self->clearGroupSplitAttempt();
      s.submitting = false;
      s.errorText = message;
    });
    co_return;
  }
  const CheckoutSplitFamily family = answer.value();
  bool hasRoot = false;
  for (const CheckoutBill& bill : family.bills) hasRoot = hasRoot || bill.id == family.rootBillId;
  // Fewer than two bills is no split, so the dialog stays in the configuration with an error. The
  // attempt is not cleared here, and the next tap sends it again.
  if (family.bills.size() < 2) {
    const QString failed = self->text("settlement.submit_failed");
    self->mutate([&](RealSplitState& s) {
      s.submitting = false;
      s.errorText = failed;
    });
    co_return;
  }
  // Without a bill that carries the root id, the first bill of the answer serves as the root.
  CheckoutBill root = family.bills.first();
  if (hasRoot)
    for (const CheckoutBill& bill : family.bills)
      if (bill.id == family.rootBillId) root = bill;
  // Everything changes in one mutate, so no redraw sees new shares beside old totals or an old
  // phase.
  self->mutate([&](RealSplitState& s) {
    self->clearGroupSplitAttempt();
    s.mode = mode;
    s.bill = root;
    // The shares go in before the totals below, which are computed from them. groups is the local
    // copy, as the one in the state has just been cleared.
    self->replaceShares(sharesOfNewFamily(family.bills, groups));
    s.familyTotalMinor = s.sharesTotal();
    // With shares of 3000 paid and 2000 unpaid the family total is 5000 and the paid sum 3000.
    qint64 paid = 0;
    for (const SplitPayerShare& share : s.shares)
      if (share.paid) paid += share.amountMinor;
    s.familyPaidMinor = paid;
    s.rootBillId = root.id;
    s.submitting = false;
    s.currentIndex = s.firstUnpaidIndex();
    // A negative index means that no share is left unpaid, and the collecting phase is skipped.
    s.phase = s.currentIndex < 0 ? RealSplitPhase::done : RealSplitPhase::collecting;
    s.errorText.clear();
  });
  // Called after mutate, once the current share and the phase are in place.
  self->syncReceivedInput();
  self->scheduleLoadedBillPublish();
}

// Builds the picker and a fresh ItemPickerRefs beside it, so that later taps can update single
// controls. The configure view completes that record through noteItemsConfigure.
QWidget* RealSplitDialog::buildItemsPicker() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("split-items-picker"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QPointer<RealSplitDialog> self(this);
  const QString money = currency();
  layout->addWidget(itemPickerText(text("split.item_picker_hint"), "split-item-hint", box,
                                   "color:#6b7280;font-size:12px;"));

  auto refs = std::make_shared<ItemPickerRefs>();
  itemPicker_ = refs;
  // Ties the rows to the current set of lines; once rebuildSplitLines raises the number, in-place
  // refreshes stop.
  refs->lineSet = splitLineSet_;
  auto* chips = new QWidget(box);
  chips->setObjectName(QStringLiteral("split-item-group-chips"));
  (new QVBoxLayout(chips))->setContentsMargins(0, 0, 0, 0);
  fillItemGroupChips(chips);
  layout->addWidget(chips);
  refs->chips = chips;

  // The rows in a box of their own: what changes beside them never lays them out again.
  auto* rows = new QWidget(box);
  rows->setObjectName(QStringLiteral("split-item-lines"));
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(8);
  const QFont nameFont = itemPickerFont(14, QFont::Bold);
  const QFont totalFont = itemPickerFont(12);
  for (int i = 0; i < state_.splitLines.size(); ++i) {
    const SplitLine& line = state_.splitLines[i];
    ItemPickerRefs::Line controls;
    auto* rowWidget = new QWidget(rows);
    rowWidget->setObjectName(QStringLiteral("split-item-line-%1").arg(i));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    auto* name = new SplitItemText(line.name, nameFont, QColor(0xFF1D2433), rowWidget);
    name->setObjectName(QStringLiteral("split-item-name"));
    left->addWidget(name);
    auto* totalLine = new SplitItemText(itemTotalText(*this, line, money), totalFont,
                                        QColor(0xFF6B7280), rowWidget);
    totalLine->setObjectName(QStringLiteral("split-item-total"));
    left->addWidget(totalLine);
    controls.total = totalLine;
    row->addLayout(left, 1);
    const double rest = line.remainingQty();
    // The kind of control is fixed here: a whole quantity gets minus, counter and plus, a fraction
    // gets a single tick for all of it.
    controls.counted = splitQuantityIsWhole(rest);
    if (controls.counted) {
      auto* minus = new PosButton(PosButton::Look::outlined, QStringLiteral("−"), rowWidget);
      minus->setObjectName(QStringLiteral("split-item-minus-%1").arg(i));
      minus->setEnabled(line.pickedQty > 0);
      connect(minus, &QAbstractButton::clicked, this, [self, i] {
        if (self) self->pickItem(i, -1);
      });
      QLabel* counter = posPlainLabel(itemCounterText(line), "", rowWidget);
      counter->setWordWrap(false);
      counter->setStyleSheet(itemCounterStyle(line.pickedQty > 0));
      controls.picked = line.pickedQty > 0;
      counter->setObjectName(QStringLiteral("split-item-count-%1").arg(i));
      counter->setAlignment(Qt::AlignCenter);
      // Wide enough for the line's whole quantity on both sides, whatever is picked later.
      QFont bold = counter->font();
      // The counter's style sheet draws it bold, so the width is measured with a bold copy of the
      // font; normal weight would come out too narrow.
      bold.setWeight(QFont::Bold);
      const QFontMetrics metrics(bold);
      // Both places take the same number, so a quantity of 12 is measured as "12/12". The larger
      // of full quantity and rest is used, because the rest can grow again when a group is
      // removed.
      const QString widest = QStringLiteral("%1/%1").arg(qint64(std::max(line.quantity, rest)));
      counter->setFixedSize(std::max(44, metrics.horizontalAdvance(widest) + 6),
                            metrics.height() + 2);
      auto* plus = new PosButton(PosButton::Look::outlined, QStringLiteral("+"), rowWidget);
      plus->setObjectName(QStringLiteral("split-item-plus-%1").arg(i));
      plus->setEnabled(line.pickedQty < rest);
      connect(plus, &QAbstractButton::clicked, this, [self, i] {
        if (self) self->pickItem(i, 1);
      });
      row->addWidget(minus);
      row->addWidget(counter);
      row->addWidget(plus);
      controls.counter = counter;
      controls.minus = minus;
      controls.plus = plus;
    } else {
      auto* tick = new QCheckBox(rowWidget);
      tick->setObjectName(QStringLiteral("split-item-tick-%1").arg(i));
      // Set before the signal is connected, so building the row does not count as a pick.
      tick->setChecked(line.pickedQty >= rest);
      connect(tick, &QCheckBox::toggled, this, [self, i](bool on) {
        if (self) self->setItemWholeRest(i, on);
      });
      row->addWidget(tick);
      controls.tick = tick;
    }
    rowsLayout->addWidget(rowWidget);
    // Appended once per pass, for either kind of row, which keeps the positions equal to those of
    // the split lines.
    refs->lines.append(controls);
  }
  layout->addWidget(rows);

  auto* add = new PosButton(PosButton::Look::outlined, text("split.add_item_group"), box);
  add->setObjectName(QStringLiteral("split-add-item-group"));
  add->setPosIcon(PosIcon::add);
  // The same rule as in refreshItemSummary, applied here for the first drawing.
  add->setEnabled(pickedItemGroup(state_.splitLines).has_value());
  connect(add, &QAbstractButton::clicked, this, [self] {
    if (self) self->addCurrentItemGroup();
  });
  layout->addWidget(add, 0, Qt::AlignLeft);
  auto* total = new DialogCheckoutRow(text("split.estimate_total"),
                                      formatMoneyMinor(itemPickerEstimate(state_), money) +
                                          QStringLiteral(" / ") +
                                          formatMoneyMinor(state_.totalMinor(), money),
                                      box);
  total->setObjectName(QStringLiteral("split-item-estimate"));
  layout->addWidget(total);
  refs->add = add;
  // The amount is taken as the second elided label directly under the row. If there is none,
  // value(1) gives null, the in-place refreshes refuse, and each change falls back to a rebuild.
  refs->estimate = total->findChildren<PosElidedLabel*>(Qt::FindDirectChildrenOnly).value(1);
  if (refs->estimate) {
    // A fixed size wide enough for the total on both sides: a new estimate then changes no
    // layout, which would measure every row again.
    const QFontMetrics metrics(refs->estimate->font());
    const QString widest = formatMoneyMinor(state_.totalMinor(), money) + QStringLiteral(" / ") +
                           formatMoneyMinor(state_.totalMinor(), money);
    // Two digits' width is added as slack beyond the widest expected text.
    refs->estimate->setFixedSize(
        metrics.horizontalAdvance(widest) + 2 * metrics.horizontalAdvance(QLatin1Char('8')),
        metrics.height());
  }
  return box;
}

}  // namespace pos
