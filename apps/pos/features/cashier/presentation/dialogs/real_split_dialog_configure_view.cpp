// The configuration view: the mode selector, the payer shares and the start of a split.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {
namespace {

constexpr int kSplitModeRowWidth = 660;

// Four pills in one row from 660 px of width, else two rows of two.
class SplitModeSelector : public QWidget {
 public:
  // The pills may come without a parent: adding them to the grid makes them children of this
  // widget. The two-row layout set here agrees with oneRow_ being false until the first resize.
  SplitModeSelector(QList<QWidget*> pills, QWidget* parent = nullptr)
      : QWidget(parent), pills_(std::move(pills)), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(8);
    arrange(false);
  }
  bool oneRow() const { return oneRow_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A width of 659 gives two rows, 660 gives one. The grid is rearranged only when the limit is
    // crossed, not on every resize.
    const bool wide = event->size().width() >= kSplitModeRowWidth;
    if (wide != oneRow_) arrange(wide);
  }

 private:
  void arrange(bool wide) {
    oneRow_ = wide;
    // removeWidget takes a pill out of the grid without deleting it, so the same widgets are
    // placed again below.
    for (QWidget* pill : pills_) grid_->removeWidget(pill);
    for (int i = 0; i < pills_.size(); ++i) {
      // The fourth pill (i = 3) goes to row 0, column 3 when wide, and to row 1, column 1
      // otherwise.
      const int row = wide ? 0 : i / 2;
      const int column = wide ? i : i % 2;
      grid_->addWidget(pills_[i], row, column);
    }
    // The grid remembers stretch per column. Columns 2 and 3 must go back to 0 for two rows, or
    // they would take up width while empty.
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, wide || c < 2 ? 1 : 0);
    setProperty("splitModeRows", wide ? 1 : 2);
  }

  QList<QWidget*> pills_;
  QGridLayout* grid_;
  bool oneRow_ = false;
};

QLabel* splitText(const QString& text, const char* name, QWidget* parent,
                  const char* style = nullptr) {
  QLabel* label = posPlainLabel(text, name, parent);
  label->setWordWrap(true);
  if (style) label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

}  // namespace

// Acts only in the configure phase. The orderer mode is checked again here, though its pill has no
// tap while unavailable, since availability may differ from when the pill was built.
void RealSplitDialog::selectMode(SplitCheckoutMode mode) {
  if (closed_ || state_.phase != RealSplitPhase::configure) return;
  if (mode == SplitCheckoutMode::byOrderer && !ordererSplitAvailable()) return;
  mutate([&](RealSplitState& s) {
    // Only the equal mode derives its shares anew, so tapping it again also recomputes them. The
    // other modes leave the current shares in place, which makes them the starting point of a
    // split by amount.
    const bool recompute = mode == SplitCheckoutMode::equal;
    s.mode = mode;
    s.errorText.clear();
    if (recompute) rebuildEqualShares();
  });
}

// A step beyond the limits is ignored, not clamped, and causes no redraw.
void RealSplitDialog::changePayerCount(int delta) {
  const int next = state_.payerCount + delta;
  if (closed_ || state_.mode != SplitCheckoutMode::equal || next < kSplitMinPayers ||
      next > kSplitMaxPayers)
    return;
  mutate([&](RealSplitState& s) {
    // The new count must be stored first: rebuildEqualShares takes no argument and has only the
    // dialog's state to go by.
    s.payerCount = next;
    rebuildEqualShares();
  });
}

// Adds a payer who starts with whatever the others have not covered, up to kSplitMaxPayers.
void RealSplitDialog::addPayer() {
  if (closed_ || state_.mode != SplitCheckoutMode::amount ||
      state_.shares.size() >= kSplitMaxPayers)
    return;
  mutate([&](RealSplitState& s) {
    SplitPayerShare share;
    share.label = QStringLiteral("P%1").arg(s.shares.size() + 1);
    const qint64 rest = s.totalMinor() - s.sharesTotal();
    // With a total of 5000 and shares of 1500 and 2000 the new share starts at 1500. If the shares
    // already reach or exceed the total it starts at 0, never below.
    share.amountMinor = rest >= 1 ? rest : 0;
    s.shares.append(share);
    // shareUids_ runs parallel to the shares, one id for each position, and removePayer relies on
    // that. The id stays with its share when positions shift.
    shareUids_.append(nextShareUid_++);
  });
}

// At least two payers stay, so a removal needs three or more.
void RealSplitDialog::removePayer(int index) {
  if (closed_ || state_.mode != SplitCheckoutMode::amount || state_.shares.size() <= 2 ||
      index < 0 || index >= state_.shares.size())
    return;
  mutate([&](RealSplitState& s) {
    s.shares.removeAt(index);
    // The text controller is found by the share's id, not by its position, so the rows after the
    // removed one keep their own controllers when they move up.
    const qint64 uid = shareUids_.takeAt(index);
    // Deletion waits for the event loop, because this runs from a click in the row whose field may
    // still use the controller. A share that has no controller yields null and is skipped.
    if (PosTextEditingController* controller = shareControllers_.take(uid))
      controller->deleteLater();
  });
}

// Builds the pills from the current state. A pill does not change its own look when tapped:
// selectMode changes the state, and the selection shows once the view is built again.
QWidget* RealSplitDialog::buildModeSelector() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("split-mode-selector"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // The callbacks hold a guarded pointer, so a tap that arrives after the dialog is gone does
  // nothing.
  QPointer<RealSplitDialog> self(this);
  const auto pill = [&](const char* key, const char* name, PosIcon icon, SplitCheckoutMode mode,
                        bool enabled) -> QWidget* {
    // Left empty for a disabled pill, which is how DialogModePill learns that it cannot be tapped.
    std::function<void()> tap;
    if (enabled)
      tap = [self, mode] {
        if (self) self->selectMode(mode);
      };
    auto* widget = new DialogModePill(text(key), icon, state_.mode == mode, std::move(tap));
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  };
  // Read once, so the pill and the line that explains why it is unavailable agree.
  const bool orderer = ordererSplitAvailable();
  QList<QWidget*> pills{
      pill("split.equal", "split-mode-equal", PosIcon::table, SplitCheckoutMode::equal, true),
      pill("split.by_amount", "split-mode-amount", PosIcon::savings, SplitCheckoutMode::amount,
           true),
      pill("split.by_item", "split-mode-by-item", PosIcon::receipt, SplitCheckoutMode::byItem,
           true),
      pill("split.by_orderer", "split-mode-by-orderer", PosIcon::badge,
           SplitCheckoutMode::byOrderer, orderer)};
  auto* selector = new SplitModeSelector(pills, box);
  selector->setObjectName(QStringLiteral("split-mode-pills"));
  layout->addWidget(selector);
  if (!orderer)
    layout->addWidget(splitText(ordererUnavailableText(), "split-orderer-unavailable", box,
                                "color:#6b7280;font-size:12px;"));
  return box;
}

// Equal shares are shown as read-only amounts under a guest counter. Shares by amount get an input
// field each, with buttons to remove and add payers. Both end with the assigned sum against the
// total.
QWidget* RealSplitDialog::buildShareRows() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("split-shares"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QPointer<RealSplitDialog> self(this);
  const QString money = currency();
  const bool equal = state_.mode == SplitCheckoutMode::equal;

  if (equal) {
    auto* guests = new QWidget(box);
    auto* row = new QHBoxLayout(guests);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(splitText(text("split.guests"), "split-guests-label", guests), 1);
    auto* minus = new PosButton(PosButton::Look::outlined, QStringLiteral("−"), guests);
    minus->setObjectName(QStringLiteral("split-guests-minus"));
    // Both counter buttons are disabled at the limits that changePayerCount enforces.
    minus->setEnabled(state_.payerCount > kSplitMinPayers);
    connect(minus, &QAbstractButton::clicked, this, [self] {
      if (self) self->changePayerCount(-1);
    });
    auto* count = splitText(QString::number(state_.payerCount), "split-guests-count", guests,
                            "font-weight:700;font-size:16px;");
    count->setAlignment(Qt::AlignCenter);
    count->setMinimumWidth(36);
    auto* plus = new PosButton(PosButton::Look::outlined, QStringLiteral("+"), guests);
    plus->setObjectName(QStringLiteral("split-guests-plus"));
    plus->setEnabled(state_.payerCount < kSplitMaxPayers);
    connect(plus, &QAbstractButton::clicked, this, [self] {
      if (self) self->changePayerCount(1);
    });
    row->addWidget(minus);
    row->addWidget(count);
    row->addWidget(plus);
    layout->addWidget(guests);
  }

  for (int i = 0; i < state_.shares.size(); ++i) {
    const SplitPayerShare& share = state_.shares[i];
    auto* rowWidget = new QWidget(box);
    rowWidget->setObjectName(QStringLiteral("split-share-row-%1").arg(i));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* label = splitText(share.label, "split-share-label", rowWidget, "font-weight:600;");
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(label, 1);
    if (equal) {
      auto* amount =
          splitText(formatMoneyMinor(share.amountMinor, money), "split-share-amount", rowWidget);
      // Replaces the name given by splitText with one that carries the row index, the same name
      // the input field gets in the other mode.
      amount->setObjectName(QStringLiteral("split-share-amount-%1").arg(i));
      amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      row->addWidget(amount);
    } else {
      PosVirtualInputFieldOptions options;
      options.keyboardType = PosVirtualKeyboardType::decimal;
      options.decoration.suffixText = money;
      options.maxLength = 20;
      // The field edits through a controller obtained from the dialog for this share, so what is
      // typed does not live in the field, which goes away with the view.
      auto* field = new PosVirtualInputField(shareAmountController(i), options, rowWidget);
      field->setObjectName(QStringLiteral("split-share-amount-%1").arg(i));
      field->setMinimumWidth(180);
      row->addWidget(field);
      // Follows the rule in removePayer: with two payers left there is no remove button.
      if (state_.shares.size() > 2) {
        auto* remove = new PosButton(PosButton::Look::headerIcon, QString(), rowWidget);
        remove->setPosIcon(PosIcon::remove);
        remove->setObjectName(QStringLiteral("split-share-remove-%1").arg(i));
        // The captured index is the row's position at build time, so the rows have to be built
        // again once a payer is removed. An index past the end is ignored by removePayer.
        connect(remove, &QAbstractButton::clicked, this, [self, i] {
          if (self) self->removePayer(i);
        });
        row->addWidget(remove);
      }
    }
    layout->addWidget(rowWidget);
  }

  if (!equal) {
    auto* add = new PosButton(PosButton::Look::outlined, text("split.add_payer"), box);
    add->setObjectName(QStringLiteral("split-add-payer"));
    add->setPosIcon(PosIcon::add);
    add->setEnabled(state_.shares.size() < kSplitMaxPayers);
    connect(add, &QAbstractButton::clicked, this, [self] {
      if (self) self->addPayer();
    });
    layout->addWidget(add, 0, Qt::AlignLeft);
  }
  // Assigned sum first, bill total second: shares of 1500 and 2000 on a bill of 5000 show 3500
  // over 5000, each formatted as money.
  auto* total =
      new DialogCheckoutRow(text("split.share_total"),
                            formatMoneyMinor(state_.sharesTotal(), money) + QStringLiteral(" / ") +
                                formatMoneyMinor(state_.totalMinor(), money),
                            box);
  total->setObjectName(QStringLiteral("split-share-total"));
  layout->addWidget(total);
  return box;
}

// Puts together the view for the current mode: the selector, the one body that fits the mode, an
// error line when needed, and the buttons. Only the item picker is later updated in place, which
// is why its controls are handed on at the end.
QWidget* RealSplitDialog::buildConfigure() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-configure"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(buildModeSelector());
  const bool payers =
      state_.mode == SplitCheckoutMode::equal || state_.mode == SplitCheckoutMode::amount;
  if (payers) layout->addWidget(buildShareRows());
  if (state_.mode == SplitCheckoutMode::byItem) layout->addWidget(buildItemsPicker());
  if (state_.mode == SplitCheckoutMode::byOrderer) layout->addWidget(buildOrdererPicker());
  const bool items = state_.mode == SplitCheckoutMode::byItem;
  QLabel* error = nullptr;
  // The item picker keeps its error line, hidden while empty, to show a refusal in place.
  if (!state_.errorText.isEmpty() || items) {
    error = splitText(state_.errorText, "split-error", view, "color:#c62828;font-weight:600;");
    error->setVisible(!state_.errorText.isEmpty());
    layout->addWidget(error);
  }

  QPointer<RealSplitDialog> self(this);
  auto* actions = new QWidget(view);
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  auto* cancel = new PosButton(PosButton::Look::outlined, text("split.cancel_keep_bill"), actions);
  cancel->setObjectName(QStringLiteral("split-cancel"));
  connect(cancel, &QAbstractButton::clicked, this, [self] {
    if (self) self->closeWithoutResult();
  });
  const char* startKey = "split.start_share_collection";
  if (state_.mode == SplitCheckoutMode::byItem) startKey = "split.start_item_collection";
  if (state_.mode == SplitCheckoutMode::byOrderer) startKey = "split.start_orderer_collection";
  // The label and the enabled state both follow submitting, so a start under way reads as such and
  // cannot be tapped again.
  auto* start =
      new PosButton(PosButton::Look::filled,
                    state_.submitting ? text("ticket.submitting") : text(startKey), actions);
  start->setObjectName(QStringLiteral("split-start"));
  const bool orderer = state_.mode == SplitCheckoutMode::byOrderer;
  // The orderer split also waits until its availability allows a start; the other modes report
  // what is missing through the error line after the tap.
  start->setEnabled(!state_.submitting && (!orderer || ordererAvailability().available()));
  // The mode is captured with the button, so a tap starts the kind of split its label names. Equal
  // and amount share submitPayers.
  const SplitCheckoutMode mode = state_.mode;
  connect(start, &QAbstractButton::clicked, this, [self, mode] {
    if (!self) return;
    if (mode == SplitCheckoutMode::byItem) return self->submitItemsSplit();
    if (mode == SplitCheckoutMode::byOrderer) return self->submitOrdererSplit();
    self->submitPayers();
  });
  row->addWidget(cancel);
  row->addWidget(start);
  layout->addWidget(actions);
  // Has to come last: buildItemsPicker above has created the picker's record by now, and the error
  // line and start button exist. In this mode error is not null, since the line is then created
  // even when empty.
  if (items) noteItemsConfigure(view, error, start);
  return view;
}

}  // namespace pos
