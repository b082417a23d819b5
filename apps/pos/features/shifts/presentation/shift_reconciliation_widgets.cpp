/*
 * Shows one payment method's balance as a card and, before a shift opens or closes, asks the
 * cashier to confirm the amounts of the given entries. A card is built once; after that each
 * change in its amount or note controller runs refresh(), which parses the text again, takes the
 * difference to the system amount and derives the border, the amount lines, the errors and the
 * reason field from it. The owner is told only after the card has updated itself. Amounts stay in
 * minor units of the method's currency until they are formatted for a label. The confirmation
 * dialog edits nothing: its two buttons set the dialog result, which the coroutine at the end
 * turns into a bool.
 */
#include "apps/pos/features/shifts/presentation/shift_reconciliation_widgets.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "apps/pos/features/shifts/presentation/shift_dialog_await.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"
#include "apps/pos/features/shifts/presentation/shift_tip_breakdown.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace rc = shift_reconciliation;

namespace {

// arrange() and isStacked() both subtract this padding on each side, so they agree on the inner
// width that is compared with the breakpoint.
constexpr int kCardPadding = 14;
constexpr int kInputWidth = 190;
constexpr int kPolicyMaxWidth = 330;
constexpr int kConfirmationWidth = 620;
const QColor kAmber(0xFFF59E0B);
const QColor kPolicyGreen(0xFF15803D);

// A wrapping label grows taller as it gets narrower, so its height has to be asked for at the
// given width; an item without that dependency has one preferred height.
int heightAt(QLayoutItem* item, int width) {
  return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

// Details and the input (or policy text) side by side from the breakpoint on, else stacked.
class CardLayout : public QLayout {
 public:
  // `inputWidth` > 0: the input column's width; 0: the policy text, at most 330 wide.
  CardLayout(QWidget* parent, int inputWidth) : QLayout(parent), inputWidth_(inputWidth) {
    // arrange() insets by kCardPadding itself and does not read these margins, so the two have to
    // change together. The spacing is read back through spacing().
    setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    setSpacing(12);
  }
  // QLayout leaves its items to the subclass, so they are deleted here. This frees the layout
  // items only; the widgets belong to their parent widget.
  ~CardLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    // Qt walks a layout by raising the index until it gets null, so an index past the end has to
    // give null and not read the vector.
    return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
  }
  // Ownership of the item passes to the caller, and the items behind it move down by one. That is
  // why the destructor can take index 0 until null comes back.
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  // Measuring runs the same code as placing, only without applying it, so the height promised for
  // a width is the height setGeometry() will use.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override {
    return {kShiftCardBreakpoint + 2 * kCardPadding, heightForWidth(kShiftCardBreakpoint)};
  }
  // The minimum width is 2 * 14 + 120 = 148. The height stays 0 because it depends on the width
  // and is answered by heightForWidth().
  QSize minimumSize() const override { return {2 * kCardPadding + 120, 0}; }
  void setGeometry(const QRect& rect) override {
    // The base class stores the rectangle that geometry() returns; arrange() then places the items
    // inside it.
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  // Takes the width inside the padding, not the card's full width. It is static so that the card's
  // isStacked() can use the very test that arrange() uses.
  static bool stacksAt(int innerWidth) { return innerWidth < kShiftCardBreakpoint; }

 private:
  // Returns the full card height for the width of `rect` and moves the items only when `apply` is
  // set. Item 0 is the details and item 1 the side column, so the order of the addWidget() calls
  // in the card's constructor matters. With fewer than two items only the padding, 28, is left.
  int arrange(const QRect& rect, bool apply) const {
    if (items_.size() < 2) return 2 * kCardPadding;
    QLayoutItem* details = items_[0];
    QLayoutItem* side = items_[1];
    const QRect inner = rect.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    const int width = inner.width();
    // Stacked, both items get the full inner width. Details 60 high over a side column 90 high
    // give 60 + 12 + 90 + 28 = 190.
    if (stacksAt(width)) {
      const int top = heightAt(details, width);
      const int bottom = heightAt(side, width);
      if (apply) {
        details->setGeometry(QRect(inner.left(), inner.top(), width, top));
        side->setGeometry(QRect(inner.left(), inner.top() + top + spacing(), width, bottom));
      }
      return top + spacing() + bottom + 2 * kCardPadding;
    }
    // The input column has a fixed width; the policy text takes its preferred width up to 330. The
    // details get the rest: side by side at an inner width of 672 with a 190 input column, that is
    // 672 - 190 - 12 = 470. qMax keeps it from going negative.
    const int sideWidth =
        inputWidth_ > 0 ? inputWidth_ : qMin(kPolicyMaxWidth, side->sizeHint().width());
    const int detailsWidth = qMax(0, width - sideWidth - spacing());
    const int left = heightAt(details, detailsWidth);
    const int right = heightAt(side, sideWidth);
    if (apply) {
      details->setGeometry(QRect(inner.left(), inner.top(), detailsWidth, left));
      // QRect::right() is left + width - 1, hence the + 1. For an inner rectangle at 14 with width
      // 672, right() is 685 and the column starts at 496, which is 14 + 470 + 12.
      side->setGeometry(QRect(inner.right() + 1 - sideWidth, inner.top(), sideWidth, right));
    }
    // Both columns start at the top with their own heights, so the taller one alone decides the
    // height of the card.
    return qMax(left, right) + 2 * kCardPadding;
  }

  std::vector<QLayoutItem*> items_;
  int inputWidth_;
};

// Puts label and formatted amount into one label that does not wrap, so an amount is never split
// from its caption. `highlighted` marks a difference other than zero.
QLabel* amountFact(const QString& label, qint64 amountMinor, const QString& currency,
                   bool highlighted, const char* name, QWidget* parent) {
  auto* fact = posPlainLabel(label + QLatin1Char(' ') + formatMoneyMinor(amountMinor, currency),
                             name, parent);
  fact->setWordWrap(false);
  fact->setFont(posFont(12, QFont::Bold));
  fact->setStyleSheet(highlighted ? "color: #B45309;" : "color: #64748B;");
  return fact;
}

// The input column is 190 wide, wider (up to the policy text's 330) when its label needs it:
// the field draws its label on one line.
int inputColumnWidth(const QString& label) {
  // Measures the label in the 11 point semi-bold font and adds 32 for the space around it. A label
  // 120 wide needs 152 and gets 190, one 200 wide gets 232, and one 320 wide needs 352 and is held
  // at 330.
  const int needed = QFontMetrics(posFont(11, 600)).horizontalAdvance(label) + 32;
  return qBound(kInputWidth, needed, kPolicyMaxWidth);
}

// An input's error under it, wrapping: the field itself would cut a long text.
QLabel* inputError(const char* name, qint64 methodId, QWidget* parent) {
  // The method id keeps the object names of several cards apart: id 7 gives
  // "shift-payment-amount-error-7". The label starts hidden and without text; refresh() decides on
  // both.
  auto* label = posPlainLabel(QString(), name, parent);
  label->setObjectName(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(methodId));
  label->setFont(posFont(12));
  label->setStyleSheet("color: #B91C1C;");
  label->hide();
  return label;
}

// Used by the card and by the confirmation dialog, so a method carries the same name in both.
// `context` only supplies the language.
QLabel* methodLabel(const QWidget* context, const ShiftPaymentMethodBalance& balance,
                    QWidget* parent) {
  auto* label =
      posPlainLabel(shiftPaymentMethodLabel(context, balance), "shift-payment-label", parent);
  label->setFont(posFont(16, QFont::Bold));
  return label;
}

// Chooses among four texts by opening or closing and by whether the provider confirms the method.
// Every mode other than provider-confirmed gets the text about reviewed transfers, so a new mode
// that needs no count would need its own case here.
QString policyText(const QWidget* context, const ShiftPaymentMethodBalance& balance, bool opening) {
  const bool provider = balance.reconciliationMode == QLatin1String(rc::kModeProviderConfirmed);
  if (opening && provider)
    return shiftAdhoc(
        context, "Store-wide · reconciled by the provider; no terminal opening balance",
        "Compartido por el local · conciliación del proveedor; sin saldo inicial por terminal",
        "门店共享 · Provider 自动对账，无需在本机填写期初余额");
  if (opening)
    return shiftAdhoc(context,
                      "Store-wide · reviewed transfer by transfer; no terminal opening balance",
                      "Compartido por el local · revisión transferencia a transferencia; sin saldo "
                      "inicial por terminal",
                      "门店共享 · 按实际转账逐笔审核，无需在本机填写期初余额");
  if (provider)
    return shiftAdhoc(context,
                      "Confirmed by the payment provider; this shows only activity handled in "
                      "this shift",
                      "Confirmado por el proveedor; aquí solo se muestra la actividad gestionada "
                      "en este turno",
                      "由支付渠道自动确认；这里只显示本班次经手流水");
  return shiftAdhoc(context,
                    "Transfers are reviewed store-wide; this shows only activity handled in this "
                    "shift",
                    "Las transferencias se revisan a nivel del local; aquí solo se muestra la "
                    "actividad del turno",
                    "转账由门店统一审核；这里只显示本班次经手流水");
}

QWidget* policyWidget(const QWidget* context, const ShiftPaymentMethodBalance& balance,
                      bool opening, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("shift-payment-policy");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(box);
  icon->setPixmap(posIcon(PosIcon::verified, kPolicyGreen, 18).pixmap(18, 18));
  // Top alignment keeps the icon beside the first line when the text wraps over several lines.
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* text =
      posPlainLabel(policyText(context, balance, opening), "shift-payment-policy-text", box);
  text->setFont(posFont(13));
  text->setStyleSheet("color: #334155;");
  row->addWidget(text, 1);
  return box;
}

// Deletes the labels at once, not later, so old and new amounts never stand in the row together.
// The stretch item has no widget, and deleting its null pointer does nothing. `facts` must already
// have a layout.
void clearFacts(QWidget* facts) {
  QLayout* layout = facts->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

QString shiftPaymentMethodLabel(const QWidget* context, const ShiftPaymentMethodBalance& balance) {
  // A stock name reads in the cashier's language; a restaurant's own name as it is.
  const QString name =
      posPaymentMethodName(posLangCodeOf(context), balance.methodCode, balance.displayName);
  // An empty name means that neither a stock name nor the restaurant's own name was found; the
  // method code then has to serve as the label.
  if (!name.isEmpty()) return name;
  return shiftPaymentMethodCodeLabel(context, balance.methodCode);
}

// Tries the stock name, then the two fixed brand names, then the code itself, and last a general
// word for a blank code. The lower-case copy serves only the two brand comparisons, so an unknown
// code keeps its own case: " Voucher " without a stock name reads "Voucher".
QString shiftPaymentMethodCodeLabel(const QWidget* context, const QString& methodCode) {
  const QString code = posTrim(methodCode);
  const QString lower = code.toLower();
  const QString stock = posPaymentMethodName(posLangCodeOf(context), code, QString());
  if (!stock.isEmpty()) return stock;
  if (lower == u"stripe_online") return QStringLiteral("Stripe");
  if (lower == u"bizum") return QStringLiteral("Bizum");
  if (!code.isEmpty()) return code;
  return shiftAdhoc(context, "Payment method", "Forma de pago", "收款方式");
}

ShiftPaymentBalanceInputCard::ShiftPaymentBalanceInputCard(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  // Refers to the member, not the parameter, because `options` has been moved from by now.
  const ShiftPaymentMethodBalance& balance = options_.balance;
  setObjectName(QStringLiteral("shift-payment-balance-%1").arg(balance.methodId));
  // amountLabelText() reads options_, which the initializer list has already filled. A width of 0
  // tells the layout that the side column holds the policy text and not an input.
  auto* layout = new CardLayout(this, options_.editable ? inputColumnWidth(amountLabelText()) : 0);
  auto* details = new QWidget(this);
  auto* detailsColumn = new QVBoxLayout(details);
  detailsColumn->setContentsMargins(0, 0, 0, 0);
  detailsColumn->setSpacing(6);
  detailsColumn->addWidget(methodLabel(this, balance, details));
  facts_ = new QWidget(details);
  facts_->setObjectName("shift-payment-facts");
  auto* factRow = new QHBoxLayout(facts_);
  factRow->setContentsMargins(0, 0, 0, 0);
  factRow->setSpacing(14);
  detailsColumn->addWidget(facts_);
  detailsColumn->addStretch();
  layout->addWidget(details);

  // A card without a count creates no fields at all; refresh() recognises it by the missing
  // amountField_ and stops after the amount lines.
  if (!options_.editable) {
    layout->addWidget(policyWidget(this, balance, options_.opening, this));
  } else {
    auto* side = new QWidget(this);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(8);
    // The keyboard offers a sign exactly when countedMinor() would accept a negative amount, since
    // both ask allowNegative().
    const bool negative = allowNegative();
    amountField_ =
        new PosVirtualInputField(options_.amountInput,
                                 {.keyboardType = negative ? PosVirtualKeyboardType::signedDecimal
                                                           : PosVirtualKeyboardType::decimal,
                                  .autofocus = options_.first,
                                  .maxLength = 200,
                                  .maxLines = 1},
                                 side);
    amountField_->setObjectName(QStringLiteral("shift-payment-amount-%1").arg(balance.methodId));
    sideColumn->addWidget(amountField_);
    amountError_ = inputError("shift-payment-amount-error", balance.methodId, side);
    sideColumn->addWidget(amountError_);
    noteField_ = new PosVirtualInputField(
        options_.noteInput,
        {.keyboardType = PosVirtualKeyboardType::text, .maxLength = 500, .maxLines = 2}, side);
    noteField_->setObjectName(QStringLiteral("shift-payment-note-%1").arg(balance.methodId));
    sideColumn->addWidget(noteField_);
    noteError_ = inputError("shift-payment-note-error", balance.methodId, side);
    sideColumn->addWidget(noteError_);
    layout->addWidget(side);
    // The card refreshes before it calls onChanged, so an owner that measures or reads the card in
    // the callback sees the new state. Connecting with `this` as the receiver ends the connection
    // with the card, so a controller that lives longer does not call into a deleted one.
    auto changed = [this] {
      refresh();
      if (options_.onChanged) options_.onChanged();
    };
    if (options_.amountInput)
      connect(options_.amountInput, &PosTextEditingController::changed, this, changed);
    if (options_.noteInput)
      connect(options_.noteInput, &PosTextEditingController::changed, this, changed);
  }
  // The first pass fills the amount lines and sets the labels, errors and visibility of the
  // fields, so it has to come after all of them exist.
  refresh();
}

QString ShiftPaymentBalanceInputCard::amountLabelText() const {
  return allowNegative()
             ? shiftAdhoc(this, "Terminal net (payments minus refunds)",
                          "Neto del terminal (cobros menos reembolsos)", "终端净额（收款减退款）")
             : shiftAdhoc(this, "Counted amount", "Importe contado", "实点金额");
}

// An opening amount may never be negative. At closing the method decides, because refunds can
// exceed the payments of a shift.
bool ShiftPaymentBalanceInputCard::allowNegative() const {
  return !options_.opening && options_.balance.allowsNegativeClosingAmount();
}

// Without a count the system amount stands as the counted one. An empty result means that there is
// no input or that its text does not parse for this currency; callers must not treat that as zero.
std::optional<qint64> ShiftPaymentBalanceInputCard::countedMinor() const {
  if (!options_.editable) return options_.balance.systemAmountMinor;
  if (!options_.amountInput) return std::nullopt;
  return tryParseMajorToMinor(options_.amountInput->text(), options_.balance.currencyCode,
                              allowNegative());
}

// Empty is not the same as 0: empty means that there is nothing to compare, 0 means that the
// amounts agree. Text that does not parse therefore leads to the amount error and not to a demand
// for a reason.
std::optional<qint64> ShiftPaymentBalanceInputCard::differenceMinor() const {
  if (!options_.editable) return std::nullopt;
  const auto counted = countedMinor();
  if (!counted) return std::nullopt;
  return shiftSaturatingDifference(*counted, options_.balance.systemAmountMinor);
}

// Takes off the same padding as arrange(): a card 500 wide is judged by its inner 472.
bool ShiftPaymentBalanceInputCard::isStacked() const {
  return CardLayout::stacksAt(width() - 2 * kCardPadding);
}

bool ShiftPaymentBalanceInputCard::hasAmberBorder() const { return amber_; }

// Derives the whole display from the current text and may run any number of times. Only the border
// flag and the key of the amount lines are kept between runs, to skip work when nothing has
// changed.
void ShiftPaymentBalanceInputCard::refresh() {
  const ShiftPaymentMethodBalance& balance = options_.balance;
  const QString& code = balance.currencyCode;
  const auto difference = differenceMinor();
  const bool differs = difference && *difference != 0;
  // paintEvent() reads amber_, so a repaint is needed only when the flag flips.
  if (amber_ != differs) {
    amber_ = differs;
    update();
  }

  // The amount lines: the system amount (not for an opening method that needs no count) and
  // the difference.
  QString factsKey;
  const bool showSystem = options_.editable || !options_.opening;
  // The key joins the shown amounts: a system amount of 10000 and a difference of -500 give
  // "10000|-500". The separator keeps a missing amount on one side distinct from one on the other.
  if (showSystem) factsKey += QString::number(balance.systemAmountMinor);
  factsKey += QLatin1Char('|');
  if (difference) factsKey += QString::number(*difference);
  // Each keystroke in the note also ends up here; with an unchanged key the labels stay and are
  // not rebuilt. The test for an empty row covers the first run.
  if (factsKey != factsShown_ || facts_->layout()->count() == 0) {
    clearFacts(facts_);
    // The cast relies on the constructor having given facts_ a QHBoxLayout; another layout type
    // there has to change this line too.
    auto* row = static_cast<QHBoxLayout*>(facts_->layout());
    if (showSystem)
      shiftAddShown(
          row,
          amountFact(options_.opening
                         ? shiftAdhoc(this, "System opening", "Apertura del sistema", "系统期初")
                         : shiftAdhoc(this, "Shift net handled", "Neto gestionado del turno",
                                      "本班经手净额"),
                     balance.systemAmountMinor, code, false, "shift-payment-system", facts_));
    if (difference)
      shiftAddShown(
          row, amountFact(shiftAdhoc(this, "Difference", "Diferencia", "差额"), *difference, code,
                          *difference != 0, "shift-payment-difference", facts_));
    // clearFacts() removed the old stretch together with the labels, so it is added again to keep
    // the amounts at the left.
    row->addStretch();
    factsShown_ = factsKey;
  }

  // From here on everything touches the input fields, which a policy card does not have.
  if (!amountField_) return;
  const bool negative = allowNegative();
  amountField_->setDecoration({.labelText = amountLabelText(), .suffixText = code});
  const bool parses = countedMinor().has_value();
  // The two errors exclude each other: without a parsed amount there is no difference, so the
  // reason field and its error are hidden.
  amountError_->setVisible(!parses);
  if (!parses) {
    const QString en = negative
                           ? "Enter the net amount using " + code +
                                 " precision; use a negative amount when refunds exceed payments"
                           : "Enter a non-negative amount using the " + code + " precision";
    const QString es = negative ? "Introduce el neto con la precisión de " + code +
                                      "; negativo si los reembolsos superan los cobros"
                                : "Introduce un importe no negativo con la precisión de " + code;
    const QString zh =
        negative ? QString::fromUtf8("请输入符合 ") + code +
                       QString::fromUtf8(" 精度的净额，退款多于收款时填负数")
                 : QString::fromUtf8("请输入符合 ") + code + QString::fromUtf8(" 精度的非负金额");
    amountError_->setText(posAdhocText(this, en, es, zh));
  }

  // Hiding the field does not clear its controller. A reason typed earlier is there again when the
  // amounts differ once more.
  noteField_->setVisible(differs);
  // Spaces alone do not count as a reason, and neither does a missing note controller.
  const bool noteMissing =
      differs && (!options_.noteInput || posTrim(options_.noteInput->text()).isEmpty());
  noteError_->setVisible(noteMissing);
  if (differs) {
    noteField_->setDecoration(
        {.labelText = shiftAdhoc(this, "Difference reason (required)",
                                 "Motivo de la diferencia (obligatorio)", "差异原因（必填）"),
         .hintText = shiftAdhoc(this, "For example: a transfer was recorded after the last close",
                                "Ej.: se registró una transferencia después del último cierre",
                                "例如：上班次交班后补录了一笔转账")});
    noteError_->setText(shiftAdhoc(this, "A reason is required when amounts differ",
                                   "Se requiere un motivo cuando los importes difieren",
                                   "金额不一致时必须填写原因"));
  }
  // Fields and errors that appear or vanish change the height for the same width, so the parent
  // layout has to ask again; otherwise the card would keep its old height.
  updateGeometry();
}

void ShiftPaymentBalanceInputCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  p.setPen(QPen(amber_ ? kAmber : QColor::fromRgba(skin.border), amber_ ? 2 : 1));
  p.setBrush(Qt::white);
  // A pen 2 wide reaches 1 to each side of its line, so moving the rectangle in by 1 keeps the
  // amber border from being cut at the widget's edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

namespace {

// The base dialog wants its body and buttons as constructor arguments, before the derived
// constructor's body can fill them. The public constructor creates this set and delegates, so the
// base class and the body work on the same widgets.
struct ConfirmationParts {
  QWidget* body = new QWidget;
  PosButton* cancel = new PosButton(PosButton::Look::outlined, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
};

class ShiftAmountConfirmationDialog : public PosStyledDialog {
 public:
  ShiftAmountConfirmationDialog(QWidget* parent,
                                const std::vector<ShiftPaymentReconciliationEntry>& entries,
                                bool opening)
      : ShiftAmountConfirmationDialog(parent, entries, opening, new ConfirmationParts) {}

 private:
  ShiftAmountConfirmationDialog(QWidget* parent,
                                const std::vector<ShiftPaymentReconciliationEntry>& entries,
                                bool opening, ConfirmationParts* parts)
      : PosStyledDialog(parent, PosIcon::checkCircle,
                        opening
                            ? shiftAdhoc(parent, "Confirm opening amounts",
                                         "Confirma los importes de apertura", "再次确认开班金额")
                            : shiftAdhoc(parent, "Confirm closing amounts",
                                         "Confirma los importes de cierre", "再次确认交班金额"),
                        parts->body, {parts->cancel, parts->confirm},
                        PosStyledDialogOptions{.maxWidth = kConfirmationWidth + 36}) {
    // Frees only the struct. Its members are plain pointers, so the widgets handed to the base
    // dialog live on.
    const std::unique_ptr<ConfirmationParts> owned(parts);
    setObjectName("shift-amount-confirmation-dialog");
    auto* column = new QVBoxLayout(parts->body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* intro = posPlainLabel(
        opening
            ? shiftAdhoc(this,
                         "Recheck this terminal’s opening cash. Shared transfers and online "
                         "payments are not copied into its balance; the confirmed cash becomes "
                         "the shift baseline.",
                         "Revisa el efectivo inicial de este terminal. Las transferencias y pagos "
                         "online compartidos no se copian a su saldo; el efectivo confirmado será "
                         "la base del turno.",
                         "请再次核对本机现金期初金额。共享转账及在线支付不会复制为本终端余额；"
                         "确认后现金金额将作为本班次期初基准。")
            : shiftAdhoc(this,
                         "Confirm cash and external card-terminal counts. Shared transfers and "
                         "online payments use system-confirmed shift activity; differences and "
                         "reasons are recorded on close.",
                         "Confirma el efectivo y los datáfonos externos. Las transferencias y "
                         "pagos online usan la actividad confirmada; al cerrar se guardan "
                         "diferencias y motivos.",
                         "请确认现金与外部刷卡机实点金额准确。共享转账及在线支付按本班经手流水自动"
                         "确认；交班后差异和原因将写入记录。"),
        "shift-amount-confirmation-intro", parts->body);
    intro->setFont(posFont(14));
    intro->setStyleSheet("color: #334155;");
    column->addWidget(intro);

    // Created without a parent; scroll->setWidget() takes ownership of it further down.
    auto* list = new QWidget;
    list->setObjectName("shift-amount-confirmation-entries");
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    // Numbers the entries from 0 for their object names and leaves out the divider above the first
    // one.
    int index = 0;
    for (const ShiftPaymentReconciliationEntry& entry : entries) {
      if (index > 0) {
        auto* divider = new QFrame(list);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet("color: #E2E8F0;");
        rows->addWidget(divider);
      }
      rows->addWidget(confirmationEntry(entry, opening, index++, list));
    }
    auto* scroll = new QScrollArea(parts->body);
    scroll->setObjectName("shift-amount-confirmation-scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { background: transparent; }");
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget turned it on; the card paints white
    // Goes by the height of the parent's window, then by the usable height of the primary screen,
    // and by 720 when there is neither.
    const int screenHeight = parent && parent->window() ? parent->window()->height()
                             : QGuiApplication::primaryScreen()
                                 ? QGuiApplication::primaryScreen()->availableGeometry().height()
                                 : 720;
    // Can be measured only once all rows are in the list, and at the width the dialog is meant to
    // give them, because the labels wrap.
    const int wanted = rows->totalHeightForWidth(kConfirmationWidth);
    // A short list shows in full and a long one scrolls within 55 percent of the height. With a
    // window 800 high the limit is 440: rows of 300 get 300, rows of 600 get 440.
    scroll->setFixedHeight(qMin(wanted, int(screenHeight * 0.55)));
    column->addWidget(scroll);

    parts->cancel->setObjectName("shift-amount-confirmation-cancel");
    parts->cancel->setText(posText(this, "common.cancel"));
    parts->confirm->setObjectName("confirm-shift-reconciliation");
    parts->confirm->setText(opening ? shiftAdhoc(this, "Open shift", "Abrir turno", "确认开班")
                                    : shiftAdhoc(this, "Close shift", "Cerrar turno", "确认交班"));
    connect(parts->cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(parts->confirm, &QAbstractButton::clicked, this, &QDialog::accept);
  }

  // Builds one read-only entry. Whether the method needs a count in this phase decides between the
  // three amounts and the sentence on shared channels; a note is shown in both cases.
  QWidget* confirmationEntry(const ShiftPaymentReconciliationEntry& entry, bool opening, int index,
                             QWidget* parent) {
    const ShiftPaymentMethodBalance& balance = entry.methodBalance;
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("shift-confirmation-entry-%1").arg(index));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    column->addWidget(methodLabel(this, balance, box));
    const QString& code = balance.currencyCode;
    if (balance.countRequired(opening)) {
      auto* facts = new QWidget(box);
      auto* row = new QHBoxLayout(facts);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(14);
      // The difference comes from the entry itself, so the cashier confirms the figure that the
      // entry carries and not one worked out again here.
      const qint64 difference = entry.differenceMinor();
      row->addWidget(amountFact(shiftAdhoc(this, "System", "Sistema", "系统"),
                                balance.systemAmountMinor, code, false, "shift-confirmation-system",
                                facts));
      row->addWidget(amountFact(shiftAdhoc(this, "Counted", "Contado", "实点"), entry.countedMinor,
                                code, false, "shift-confirmation-counted", facts));
      row->addWidget(amountFact(shiftAdhoc(this, "Difference", "Diferencia", "差额"), difference,
                                code, difference != 0, "shift-confirmation-difference", facts));
      row->addStretch();
      column->addWidget(facts);
    }
    // A note of spaces only is treated as none, so it leaves no empty line in the entry.
    const QString note = posTrim(entry.note);
    if (!note.isEmpty()) {
      auto* noteLabel = posPlainLabel(note, "shift-confirmation-note", box);
      noteLabel->setFont(posFont(12, QFont::Bold));
      noteLabel->setStyleSheet("color: #92400E;");
      column->addWidget(noteLabel);
    }
    if (!balance.countRequired(opening)) {
      auto* shared = posPlainLabel(
          opening
              ? shiftAdhoc(this, "Shared channel; not included in this terminal opening balance",
                           "Canal compartido; no se incluye en el saldo inicial del terminal",
                           "共享渠道，不计入本终端期初余额")
              : shiftAdhoc(this,
                           "Shift activity is system-confirmed; no channel balance count is "
                           "required",
                           "La actividad del turno está confirmada por el sistema; no se "
                           "requiere contar el saldo del canal",
                           "系统确认本班经手流水，无需人工盘点渠道余额"),
          "shift-confirmation-shared", box);
      shared->setFont(posFont(12));
      shared->setStyleSheet("color: #64748B;");
      column->addWidget(shared);
    }
    return box;
  }
};

}  // namespace

// Takes the entries by value, so the coroutine keeps its own copy while it is suspended. A null
// context gives false, the same answer as a cancelled dialog.
QCoro::Task<bool> showShiftAmountConfirmationDialog(
    QWidget* context, std::vector<ShiftPaymentReconciliationEntry> entries, bool opening) {
  if (!context) co_return false;
  auto* dialog = new ShiftAmountConfirmationDialog(context, entries, opening);
  auto waiting = awaitShiftDialog(dialog);
  const int result = co_await waiting;
  // Only the confirm button's accept counts as consent; every other result means that the command
  // must not be sent.
  co_return result == QDialog::Accepted;
}

}  // namespace pos

#include "moc_shift_reconciliation_widgets.cpp"
