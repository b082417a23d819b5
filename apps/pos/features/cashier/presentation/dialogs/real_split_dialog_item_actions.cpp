// The split by items: the lines and their picks, the committed groups, the picker, and the one
// group submission that the item and orderer splits share.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "apps/pos/features/cashier/application/cashier_order_submission_attempt.h"
#include "apps/pos/features/cashier/presentation/cashier_ui_task.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_wrap_flow.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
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
  const QList<int> order = splitFamilyOrder(bills, groups);
  for (int n = 0; n < order.size(); ++n) {
    const CheckoutBill& bill = bills[order[n]];
    SplitPayerShare share;
    const QString label = bill.payers.isEmpty() ? QString() : bill.payers.first().payerLabel;
    share.label = label.trimmed().isEmpty() ? QStringLiteral("P%1").arg(n + 1) : label;
    share.amountMinor = bill.dueMinor();
    share.billId = bill.id;
    share.billNo = bill.billNo;
    share.paymentTransactionId =
        bill.payers.isEmpty() ? 0 : bill.payers.first().paymentTransactionId;
    share.paid = share.paymentTransactionId > 0;
    shares.append(share);
  }
  return shares;
}

}  // namespace

void RealSplitDialog::rebuildSplitLines() {
  RealSplitState& s = state_;
  s.itemGroups.clear();
  s.splitLines = s.bill ? splitLinesFromBill(*s.bill) : QList<SplitLine>{};
  s.ordererPlan =
      s.bill ? std::optional<OrdererSplitPlan>(OrdererSplitPlan::fromBill(*s.bill)) : std::nullopt;
  s.sharedAssignments.clear();
  if (s.ordererPlan)
    for (const CheckoutBillItem& item : s.ordererPlan->sharedItems())
      s.sharedAssignments.insert(item.id, SharedItemAssignment{});
}

struct RealSplitDialog::ItemPickerRefs {
  QList<QPointer<QLabel>> counters;  // none for a line with a fraction left
  QList<QPointer<QAbstractButton>> minus;
  QList<QPointer<QAbstractButton>> plus;
  QPointer<QAbstractButton> add;
  QPointer<PosElidedLabel> estimate;
};

namespace {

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

qint64 itemPickerEstimate(const RealSplitState& s) {
  qint64 estimate = 0;
  for (const ItemSplitGroup& group : s.itemGroups) estimate += group.estimateMinor();
  for (const SplitLine& line : s.splitLines) estimate += line.estimateMinor();
  return estimate;
}

}  // namespace

// A pick changes only its line, the add button and the estimate; a full redraw of hundreds
// of lines would be felt on every tap.
bool RealSplitDialog::refreshItemLine(int line) {
  const std::shared_ptr<ItemPickerRefs> refs = itemPicker_;
  if (!refs || state_.phase != RealSplitPhase::configure ||
      state_.mode != SplitCheckoutMode::byItem || line >= refs->counters.size() || !refs->add ||
      !refs->estimate)
    return false;
  const SplitLine& changed = state_.splitLines[line];
  if (QLabel* counter = refs->counters[line]) {
    if (!refs->minus[line] || !refs->plus[line]) return false;
    counter->setText(
        QStringLiteral("%1/%2").arg(qint64(changed.pickedQty)).arg(qint64(changed.remainingQty())));
    counter->setStyleSheet(itemCounterStyle(changed.pickedQty > 0));
    refs->minus[line]->setEnabled(changed.pickedQty > 0);
    refs->plus[line]->setEnabled(changed.pickedQty < changed.remainingQty());
  }
  refs->add->setEnabled(pickedItemGroup(state_.splitLines).has_value());
  refs->estimate->setText(formatMoneyMinor(itemPickerEstimate(state_), currency()) +
                          QStringLiteral(" / ") +
                          formatMoneyMinor(state_.totalMinor(), currency()));
  return true;
}

void RealSplitDialog::pickItem(int line, int delta) {
  if (closed_ || line < 0 || line >= state_.splitLines.size()) return;
  SplitLine& picked = state_.splitLines[line];
  picked.pickedQty = std::clamp(picked.pickedQty + delta, 0.0, picked.remainingQty());
  if (state_.errorText.isEmpty() && refreshItemLine(line)) return;
  mutate([](RealSplitState& s) { s.errorText.clear(); });
}

void RealSplitDialog::setItemWholeRest(int line, bool picked) {
  if (closed_ || line < 0 || line >= state_.splitLines.size()) return;
  SplitLine& target = state_.splitLines[line];
  target.pickedQty = picked ? target.remainingQty() : 0.0;
  if (state_.errorText.isEmpty() && refreshItemLine(line)) return;
  mutate([](RealSplitState& s) { s.errorText.clear(); });
}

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
    s.itemGroups.append(*pickedItemGroup(s.splitLines));
    for (SplitLine& line : s.splitLines) line.pickedQty = 0;
    recalculateItemAllocations(s.splitLines, s.itemGroups);
    s.errorText.clear();
  });
}

void RealSplitDialog::removeItemGroup(int index) {
  if (closed_ || index < 0 || index >= state_.itemGroups.size()) return;
  mutate([&](RealSplitState& s) {
    s.itemGroups.removeAt(index);
    recalculateItemAllocations(s.splitLines, s.itemGroups);
    s.errorText.clear();
  });
}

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

void RealSplitDialog::clearGroupSplitAttempt() {
  state_.groupSplitKey.clear();
  state_.groupSplitBillId = 0;
  state_.groupSplitMode.reset();
  state_.groupSplitGroups.clear();
}

void RealSplitDialog::submitBillGroups(const QString& operation,
                                       const QList<CheckoutSplitGroupInput>& groups,
                                       SplitCheckoutMode mode) {
  RealSplitState& s = state_;
  if (closed_ || s.submitting || !repository() || !s.bill || s.bill->id <= 0 || groups.size() < 2)
    return;
  if (s.groupSplitKey.isEmpty()) {
    // One attempt until its outcome is known: a later tap sends this request again, whatever
    // is on screen then. Labels are made unique so each bill finds its group.
    s.groupSplitKey = createPosIdempotencyKey(operation);
    s.groupSplitBillId = s.bill->id;
    s.groupSplitMode = mode;
    s.groupSplitGroups = withUniqueSplitLabels(groups);
  }
  if (s.groupSplitBillId <= 0 || !s.groupSplitMode || s.groupSplitGroups.size() < 2) {
    clearGroupSplitAttempt();
    return;
  }
  const qint64 total = s.bill->totalMinor;
  const qint64 paid = s.bill->paidMinor;
  mutate([&](RealSplitState& st) {
    st.rootBillId = st.groupSplitBillId;
    st.familyTotalMinor = total;
    st.familyPaidMinor = paid;
    st.submitting = true;
    st.errorText.clear();
  });
  cashierStartDetached(submitBillGroupsSteps(this, currentRun()));
}

QCoro::Task<> RealSplitDialog::submitBillGroupsSteps(QPointer<RealSplitDialog> self, Run run) {
  const QString key = self->state_.groupSplitKey;
  const qint64 billId = self->state_.groupSplitBillId;
  const SplitCheckoutMode mode = *self->state_.groupSplitMode;
  const QList<CheckoutSplitGroupInput> groups = self->state_.groupSplitGroups;
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  auto sending = repository->splitGroups(billId, groups, key, mode);
  CheckoutResult<CheckoutSplitFamily> answer = co_await std::move(sending);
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
      if (s.groupSplitKey == key) self->clearGroupSplitAttempt();
      s.submitting = false;
    });
    co_return;
  }
  if (!answer.isSuccess()) {
    const CheckoutFailure failure = *answer.failure();
    const QString message = self->failureText(failure);
    self->mutate([&](RealSplitState& s) {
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
  if (family.bills.size() < 2) {
    const QString failed = self->text("settlement.submit_failed");
    self->mutate([&](RealSplitState& s) {
      s.submitting = false;
      s.errorText = failed;
    });
    co_return;
  }
  CheckoutBill root = family.bills.first();
  if (hasRoot)
    for (const CheckoutBill& bill : family.bills)
      if (bill.id == family.rootBillId) root = bill;
  self->mutate([&](RealSplitState& s) {
    self->clearGroupSplitAttempt();
    s.mode = mode;
    s.bill = root;
    self->replaceShares(sharesOfNewFamily(family.bills, groups));
    s.familyTotalMinor = s.sharesTotal();
    qint64 paid = 0;
    for (const SplitPayerShare& share : s.shares)
      if (share.paid) paid += share.amountMinor;
    s.familyPaidMinor = paid;
    s.rootBillId = root.id;
    s.submitting = false;
    s.currentIndex = s.firstUnpaidIndex();
    s.phase = s.currentIndex < 0 ? RealSplitPhase::done : RealSplitPhase::collecting;
    s.errorText.clear();
  });
  self->syncReceivedInput();
  self->scheduleLoadedBillPublish();
}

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

  if (!state_.itemGroups.isEmpty()) {
    QList<QWidget*> chips;
    for (int i = 0; i < state_.itemGroups.size(); ++i) {
      auto* chip = new QWidget;
      chip->setObjectName(QStringLiteral("split-item-group-%1").arg(i));
      chip->setAttribute(Qt::WA_StyledBackground);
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
    auto* flow = new SplitWrapFlow(chips, kItemGroupChipWidth, box);
    flow->setObjectName(QStringLiteral("split-item-groups"));
    layout->addWidget(flow);
  }

  auto refs = std::make_shared<ItemPickerRefs>();
  itemPicker_ = refs;
  const QFont nameFont = itemPickerFont(14, QFont::Bold);
  const QFont totalFont = itemPickerFont(12);
  for (int i = 0; i < state_.splitLines.size(); ++i) {
    const SplitLine& line = state_.splitLines[i];
    auto* rowWidget = new QWidget(box);
    rowWidget->setObjectName(QStringLiteral("split-item-line-%1").arg(i));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    QLabel* name = posPlainLabel(line.name, nameFont, QColor(0xFF1D2433), rowWidget);
    name->setObjectName(QStringLiteral("split-item-name"));
    name->setWordWrap(true);
    left->addWidget(name);
    QLabel* totalLine = posPlainLabel(
        text("split.item_total", {{"qty", splitQuantityLabel(line.remainingQty())},
                                  {"amount", formatMoneyMinor(line.amountMinor, money)}}),
        totalFont, QColor(0xFF6B7280), rowWidget);
    totalLine->setObjectName(QStringLiteral("split-item-total"));
    left->addWidget(totalLine);
    row->addLayout(left, 1);
    const double rest = line.remainingQty();
    if (splitQuantityIsWhole(rest)) {
      auto* minus = new PosButton(PosButton::Look::outlined, QStringLiteral("−"), rowWidget);
      minus->setObjectName(QStringLiteral("split-item-minus-%1").arg(i));
      minus->setEnabled(line.pickedQty > 0);
      connect(minus, &QAbstractButton::clicked, this, [self, i] {
        if (self) self->pickItem(i, -1);
      });
      QLabel* counter = posPlainLabel(
          QStringLiteral("%1/%2").arg(qint64(line.pickedQty)).arg(qint64(rest)), "", rowWidget);
      counter->setStyleSheet(itemCounterStyle(line.pickedQty > 0));
      counter->setObjectName(QStringLiteral("split-item-count-%1").arg(i));
      counter->setAlignment(Qt::AlignCenter);
      counter->setMinimumWidth(44);
      auto* plus = new PosButton(PosButton::Look::outlined, QStringLiteral("+"), rowWidget);
      plus->setObjectName(QStringLiteral("split-item-plus-%1").arg(i));
      plus->setEnabled(line.pickedQty < rest);
      connect(plus, &QAbstractButton::clicked, this, [self, i] {
        if (self) self->pickItem(i, 1);
      });
      row->addWidget(minus);
      row->addWidget(counter);
      row->addWidget(plus);
      refs->counters.append(counter);
      refs->minus.append(minus);
      refs->plus.append(plus);
    } else {
      refs->counters.append(nullptr);
      refs->minus.append(nullptr);
      refs->plus.append(nullptr);
      auto* tick = new QCheckBox(rowWidget);
      tick->setObjectName(QStringLiteral("split-item-tick-%1").arg(i));
      tick->setChecked(line.pickedQty >= rest);
      connect(tick, &QCheckBox::toggled, this, [self, i](bool on) {
        if (self) self->setItemWholeRest(i, on);
      });
      row->addWidget(tick);
    }
    layout->addWidget(rowWidget);
  }

  auto* add = new PosButton(PosButton::Look::outlined, text("split.add_item_group"), box);
  add->setObjectName(QStringLiteral("split-add-item-group"));
  add->setPosIcon(PosIcon::add);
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
  refs->estimate = total->findChildren<PosElidedLabel*>(Qt::FindDirectChildrenOnly).value(1);
  return box;
}

}  // namespace pos
