/*
 * Collects the units per order line, the tip and the reason for a cash refund, and returns the
 * reason with a quote, without registering the refund itself. An edit of a quantity or the tip
 * starts loadQuote(), and requestGeneration_ lets only the answer to the latest request through.
 * confirm() then asks for a second quote and accepts when its fingerprint equals that of the quote
 * on screen. refresh() derives the widget state from these fields, and contextChanged() withdraws
 * the quote when the context is lost. The label, progress and reason helpers also serve the
 * advance refund dialog.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_refund_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <exception>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/shared/business/domain/original_refund_reason.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {
namespace {

// Allows 0 or a number of up to eight digits without a leading zero. The largest value, 99999999,
// fits easily in the 64-bit conversion done by quantityOf().
const FiscalPattern& quantityPattern() {
  static const FiscalPattern pattern(u"0|[1-9][0-9]{0,7}");
  return pattern;
}

// Empty text is no quantity, whereas 0 is a valid one meaning that the line is not refunded. With
// 3 units remaining, 3 is returned and 4 gives nothing.
std::optional<qint64> quantityOf(const OriginalBusinessRefundLineView& line, const QString& text) {
  if (!quantityPattern().matches(text)) return std::nullopt;
  const qint64 value = text.toLongLong();
  if (value > line.remainingQuantity) return std::nullopt;
  return value;
}

}  // namespace

QLabel* originalRefundLabel(const QString& text, const QString& name) {
  QLabel* label = posPlainLabel(text, "", nullptr);
  label->setObjectName(name);
  return label;
}

QProgressBar* originalRefundProgress(const QString& name) {
  auto* bar = new QProgressBar;
  bar->setObjectName(name);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(6);
  return bar;
}

// Judges the trimmed text, the same form both dialogs later store, so spaces around a reason do no
// harm and spaces alone are refused.
bool isOriginalRefundReasonInput(const QString& text) {
  const QString trimmed = text.trimmed();
  return !trimmed.isEmpty() && isOriginalRefundReason(trimmed);
}

OriginalCashRefundDialog::Parts OriginalCashRefundDialog::makeParts(const QString& language) {
  auto* cancel =
      new CashierDialogButton(CashierDialogButton::Look::outlined, posT(language, "common.cancel"));
  cancel->setObjectName("original-refund-cancel");
  auto* refund = new CashierDialogButton(CashierDialogButton::Look::filled,
                                         originalBusinessText(language, "refund"));
  refund->setObjectName("original-refund-confirm");
  return {new QWidget, cancel, refund};
}

OriginalCashRefundDialog::OriginalCashRefundDialog(QWidget* parent,
                                                   OriginalCashRefundDialogSetup setup)
    : OriginalCashRefundDialog(parent, std::move(setup), makeParts(setup.language)) {}

OriginalCashRefundDialog::OriginalCashRefundDialog(QWidget* parent,
                                                   OriginalCashRefundDialogSetup&& setup,
                                                   Parts parts)
    : PosStyledDialog(parent, PosIcon::receipt, originalBusinessText(setup.language, "refund"),
                      parts.body, {parts.cancel, parts.refund},
                      {.maxWidth = 600, .maxHeight = 720}),
      setup_(std::move(setup)),
      cancel_(parts.cancel),
      refund_(parts.refund) {
  setObjectName("original-refund-dialog");
  auto* column = new QVBoxLayout(parts.body);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildBody());
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(refund_, &QAbstractButton::clicked, this, [this] { cashierStartDetached(confirm()); });
  refresh();
}

OriginalCashRefundDialog::~OriginalCashRefundDialog() { ++requestGeneration_; }

QString OriginalCashRefundDialog::text(const char* key) const {
  return originalBusinessText(setup_.language, QString::fromLatin1(key));
}

QString OriginalCashRefundDialog::money(std::optional<qint64> minor) const {
  return minor ? formatMoneyMinor(*minor, QStringLiteral("EUR")) : QStringLiteral("—");
}

// A missing check counts as not current, so a setup without one can never reach a quote or a
// refund.
bool OriginalCashRefundDialog::current() const {
  return setup_.isContextCurrent && setup_.isContextCurrent();
}

bool OriginalCashRefundDialog::editable() const { return current() && !submitting_ && !closed_; }

// A missing payment counts as no tip. A tip of 500 cents with 200 already refunded leaves 300.
qint64 OriginalCashRefundDialog::refundableTipMinor() const {
  const auto& fields = setup_.view.fields();
  const qint64 tip = fields.payment ? fields.payment->tipMinor : 0;
  return tip - fields.refundedTipMinor;
}

// Turns the typed text into one request, or nothing if a part is wrong: a single unreadable
// quantity voids the whole request rather than being skipped. Lines at 0 are left out, and a
// request with no lines is valid only when a tip is returned.
std::optional<OriginalCashRefundDialog::Ask> OriginalCashRefundDialog::input() const {
  const std::optional<qint64> tip = parseCashTenderMinor(tip_->text());
  if (!tip || *tip < 0 || *tip > refundableTipMinor()) return std::nullopt;
  Ask ask{nlohmann::ordered_json::array(), *tip};
  for (const Line& line : lines_) {
    const std::optional<qint64> units = quantityOf(line.view, line.quantity->text());
    if (!units) return std::nullopt;
    // Whole units are written with four decimals, so 2 becomes "2.0000".
    if (*units > 0)
      ask.selections.push_back({{"line_key", line.view.lineKey.toStdString()},
                                {"quantity", QStringLiteral("%1.0000").arg(*units).toStdString()}});
  }
  if (ask.selections.empty() && ask.tipMinor <= 0) return std::nullopt;
  return ask;
}

QWidget* OriginalCashRefundDialog::buildBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const auto& fields = setup_.view.fields();
  QLabel* order = originalRefundLabel(fields.orderNo, "original-refund-order");
  order->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(order);
  column->addWidget(originalRefundLabel(
      text("refund_shift") + QStringLiteral(" · ") + setup_.shiftNo, "original-refund-shift"));
  column->addWidget(originalRefundLabel(text("refund_lines"), "original-refund-lines"));
  for (const OriginalBusinessRefundLineView& view : fields.refundLines) {
    Line line{view};
    line.quantity = new PosTextEditingController(QStringLiteral("0"), this);
    line.check = new QCheckBox(view.description);
    line.check->setObjectName("original-refund-line-" + view.lineKey);
    // Each line takes two rows: its title and what remains, then its units and their quote.
    auto* head = new QHBoxLayout;
    head->addWidget(line.check);
    QLabel* remaining = originalRefundLabel(
        text("refund_quantity") + QLatin1Char(' ') + QString::number(view.remainingQuantity) +
            QStringLiteral(" · ") + money(view.remainingAmountMinor),
        "original-refund-remaining-" + view.lineKey);
    head->addWidget(remaining, 1);
    column->addLayout(head);
    line.field = new PosVirtualInputField(
        line.quantity, {.keyboardType = PosVirtualKeyboardType::integer,
                        .decoration = {.labelText = text("refund_select_quantity"),
                                       .hintText = text("refund_integer_quantity")},
                        .maxLength = 200});
    line.field->setObjectName("original-refund-quantity-" + view.lineKey);
    line.quoted = originalRefundLabel({}, "original-refund-line-quote-" + view.lineKey);
    auto* units = new QHBoxLayout;
    units->addWidget(line.field, 3);
    units->addWidget(line.quoted, 2);
    column->addLayout(units);
    PosTextEditingController* quantity = line.quantity;
    // clicked is sent for a user's click but not for the setChecked() in refresh(), so ticks set
    // from the quantity do not write back to it. Ticking asks for one unit, even when 3 remain,
    // and clearing sets 0; the changed text then requests a quote.
    connect(line.check, &QCheckBox::clicked, this, [this, quantity](bool ticked) {
      quantity->setText(ticked ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(quantity, &PosTextEditingController::changed, this,
            &OriginalCashRefundDialog::requestQuote);
    lines_.append(line);
  }
  column->addWidget(originalRefundLabel(
      text("refund_tip_remaining") + QStringLiteral(" · ") + money(refundableTipMinor()),
      "original-refund-tip-remaining"));
  tip_ = new PosTextEditingController(QStringLiteral("0"), this);
  tipField_ = new PosVirtualInputField(tip_, {.keyboardType = PosVirtualKeyboardType::decimal,
                                              .decoration = {.labelText = text("refund_tip")},
                                              .maxLength = 200});
  tipField_->setObjectName("original-refund-tip");
  column->addWidget(tipField_);
  connect(tip_, &PosTextEditingController::changed, this, &OriginalCashRefundDialog::requestQuote);
  reason_ = new PosTextEditingController({}, this);
  // One line: the refund acts refuse a line break in the reason.
  reasonField_ =
      new PosVirtualInputField(reason_, {.keyboardType = PosVirtualKeyboardType::text,
                                         .decoration = {.labelText = text("refund_reason")},
                                         .maxLength = 1000});
  reasonField_->setObjectName("original-refund-reason");
  column->addWidget(reasonField_);
  // The reason has no part in the quote, so editing it rechecks the buttons without a new request.
  connect(reason_, &PosTextEditingController::changed, this, &OriginalCashRefundDialog::refresh);
  pending_ = originalRefundProgress("original-refund-quote-pending");
  column->addWidget(pending_);
  pendingText_ = originalRefundLabel(text("refund_quoting"), "original-refund-quoting");
  column->addWidget(pendingText_);
  contextLost_ =
      originalRefundLabel(text("refund_quote_context_changed"), "original-refund-context-changed");
  contextLost_->setStyleSheet(QStringLiteral("color: #B42318;"));
  column->addWidget(contextLost_);
  failed_ = originalRefundLabel(text("refund_quote_failed"), "original-refund-quote-failed");
  failed_->setStyleSheet(QStringLiteral("color: #B42318;"));
  column->addWidget(failed_);
  meal_ = originalRefundLabel({}, "original-refund-quote-meal");
  tipQuote_ = originalRefundLabel({}, "original-refund-quote-tip");
  total_ = originalRefundLabel({}, "original-refund-quote-total");
  QFont bold = total_->font();
  bold.setBold(true);
  total_->setFont(bold);
  for (QLabel* label : {meal_, tipQuote_, total_}) column->addWidget(label);
  requote_ = new CashierDialogButton(CashierDialogButton::Look::outlined, text("refund_requote"));
  requote_->setObjectName("original-refund-requote");
  connect(requote_, &QAbstractButton::clicked, this, &OriginalCashRefundDialog::requestQuote);
  column->addWidget(requote_, 0, Qt::AlignLeft);
  column->addWidget(
      originalRefundLabel(text("refund_confirmation"), "original-refund-confirmation"));
  return body;
}

void OriginalCashRefundDialog::refresh() {
  if (!refund_) return;
  const bool isCurrent = current();
  const bool canEdit = isCurrent && !submitting_ && !closed_;
  // Without a current context the quote is treated as absent, so its amounts turn into dashes. The
  // conditional yields a copy, which the const reference keeps alive to the end of the function.
  const std::optional<OriginalCashRefundQuote>& shown =
      isCurrent ? quote_ : std::optional<OriginalCashRefundQuote>();
  const std::optional<Ask> ask = input();
  nlohmann::ordered_json quoted = shown ? shown->selections() : nlohmann::ordered_json::array();
  for (Line& line : lines_) {
    const QString units = line.quantity->text();
    const bool usable = line.view.remainingQuantity > 0 && line.view.remainingAmountMinor > 0;
    const std::optional<qint64> value = quantityOf(line.view, units);
    line.check->setChecked(value.value_or(0) > 0);
    line.check->setEnabled(canEdit && usable);
    line.field->setEnabled(canEdit && usable);
    line.field->setDecoration({.labelText = text("refund_select_quantity"),
                               .hintText = text("refund_integer_quantity"),
                               .errorText = value ? QString() : text("refund_integer_quantity")});
    std::optional<qint64> amount;
    // The quote leaves out lines with no units, so amounts are matched by line key; a line that is
    // not in it shows a dash.
    for (const auto& selection : quoted)
      if (QString::fromStdString(selection.at("line_key").get<std::string>()) == line.view.lineKey)
        amount = selection.at("amount_minor").get<qint64>();
    line.quoted->setText(text("refund_line_quote") + QStringLiteral(" · ") + money(amount));
  }
  tipField_->setEnabled(canEdit && refundableTipMinor() > 0);
  reasonField_->setEnabled(canEdit);
  pending_->setVisible(quoting_);
  pendingText_->setVisible(quoting_);
  contextLost_->setVisible(!isCurrent);
  failed_->setVisible(quoteFailed_ && isCurrent);
  meal_->setText(text("refund_meal") + QStringLiteral(" · ") +
                 money(shown ? std::optional(shown->mealAmountMinor()) : std::nullopt));
  tipQuote_->setText(text("refund_tip_quote") + QStringLiteral(" · ") +
                     money(shown ? std::optional(shown->tipAmountMinor()) : std::nullopt));
  total_->setText(text("refund_total") + QStringLiteral(" · ") +
                  money(shown ? std::optional(shown->amountMinor()) : std::nullopt));
  // Both buttons wait for a running request. Asking again needs only valid input, while Refund
  // also needs a shown quote and an acceptable reason.
  requote_->setEnabled(canEdit && !quoting_ && ask.has_value());
  refund_->setEnabled(canEdit && !quoting_ && shown && ask &&
                      isOriginalRefundReasonInput(reason_->text()));
  // Not the body: resized to its own hint it would stop filling a card that scrolls.
  refitCard(nullptr);
}

void OriginalCashRefundDialog::requestQuote() { cashierStartDetached(loadQuote()); }

// Starts a new request for the present input and replaces whatever was quoted before. During or
// after a confirmation it only refreshes, so the quote being confirmed is not disturbed.
QCoro::Task<> OriginalCashRefundDialog::loadQuote() {
  if (closed_ || submitting_) {
    refresh();
    co_return;
  }
  // Raised before the input is checked, so even an invalid edit outdates the request under way.
  // Typing 1 and then 12 starts two requests, and the answer to the first is dropped because its
  // number is one behind.
  const qint64 generation = ++requestGeneration_;
  const std::optional<Ask> ask = input();
  const bool isCurrent = current();
  quote_.reset();
  quoteFailed_ = false;
  quoting_ = ask && isCurrent;
  refresh();
  if (!quoting_) co_return;
  QPointer<OriginalCashRefundDialog> self(this);
  std::optional<OriginalCashRefundQuote> answer;
  try {
    answer = co_await setup_.quote(ask->selections, ask->tipMinor);
  } catch (const std::exception&) {
    answer.reset();
  }
  // An outdated answer leaves without clearing quoting_, because that flag now belongs to the
  // newer request or was already reset when the number was raised.
  if (!self || requestGeneration_ != generation || closed_) co_return;
  quoting_ = false;
  // An empty answer, a thrown error and a context lost during the wait all end without a quote and
  // set quoteFailed_.
  quote_ = current() ? std::move(answer) : std::nullopt;
  quoteFailed_ = !quote_;
  refresh();
}

// Quotes the same request a second time before accepting, so what is returned is a fresh quote
// that agrees with the one on screen. The checks at the top repeat the button's conditions for the
// moment of the click.
QCoro::Task<> OriginalCashRefundDialog::confirm() {
  if (closed_ || submitting_ || quoting_ || !current()) co_return;
  const std::optional<Ask> ask = input();
  if (!ask || !quote_ || !isOriginalRefundReasonInput(reason_->text())) co_return;
  const QString shownFingerprint = quote_->quoteFingerprint();
  const QString reason = reason_->text().trimmed();
  const qint64 generation = ++requestGeneration_;
  // submitting_ locks the inputs and makes loadQuote() return early, so the request cannot change
  // while it is being confirmed.
  submitting_ = true;
  quoting_ = true;
  refresh();
  QPointer<OriginalCashRefundDialog> self(this);
  std::optional<OriginalCashRefundQuote> fresh;
  try {
    fresh = co_await setup_.quote(ask->selections, ask->tipMinor);
  } catch (const std::exception&) {
    fresh.reset();
  }
  if (!self || requestGeneration_ != generation || closed_) co_return;
  if (current() && fresh && fresh->quoteFingerprint() == shownFingerprint) {
    // closed_ is set first so that refresh() locks the inputs and later context changes no longer
    // withdraw anything. The result must be in place before accept(), because the finished handler
    // reads it.
    closed_ = true;
    quoting_ = false;
    result_.emplace(std::move(*fresh), reason);
    refresh();
    accept();
    co_return;
  }
  // The dialog stays open with the input kept. The old quote is dropped, so a new one has to be
  // requested before Refund can be enabled.
  submitting_ = false;
  quoting_ = false;
  quote_.reset();
  quoteFailed_ = true;
  refresh();
}

// Losing the context outdates the request under way. That request returns without touching the
// flags, so they are cleared here; otherwise the dialog would stay locked as if still quoting.
// When the context comes back, a new quote is needed.
void OriginalCashRefundDialog::contextChanged() {
  if (!current() && !closed_) {
    ++requestGeneration_;
    quote_.reset();
    quoting_ = false;
    submitting_ = false;
  }
  refresh();
}

// Returns the accepted input, or nothing when the dialog is cancelled. Controller and session may
// be null; the dialog then misses their changes but still checks the context itself before quoting
// and confirming.
QCoro::Task<std::optional<OriginalCashRefundInput>> showOriginalCashRefundInput(
    QWidget* context, OriginalCashRefundDialogSetup setup, OriginalBusinessController* controller,
    PosSessionController* session) {
  auto* dialog = new OriginalCashRefundDialog(context, std::move(setup));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (controller)
    QObject::connect(controller, &OriginalBusinessController::changed, dialog,
                     &OriginalCashRefundDialog::contextChanged);
  if (session)
    QObject::connect(session, &PosSessionController::changed, dialog,
                     &OriginalCashRefundDialog::contextChanged);
  // Taken as it finishes: deleted on close, the dialog may be gone when this resumes.
  auto answer = std::make_shared<std::optional<OriginalCashRefundInput>>();
  // Runs during accept(), while the dialog still exists, and copies the result into storage shared
  // with the waiting task. A rejected dialog leaves it empty.
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int code) {
    if (code == QDialog::Accepted) *answer = dialog->result();
  });
  dialog->open();
  co_await posDialogFinished(dialog);
  std::optional<OriginalCashRefundInput> out = *answer;
  co_return out;
}

}  // namespace pos
