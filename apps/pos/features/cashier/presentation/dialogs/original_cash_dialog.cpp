/*
 * Asks the cashier for one cash payment: the tip, the cash received, the fiscal recipient and, for
 * an advance, the meal amount. input() decides whether the answer is complete; refresh() enables
 * the confirm controls by it, confirm() asks it once more, and originalCashAnswer() hands it on to
 * fetch the result. Amounts are in minor units and are parsed from the typed text on each call, so
 * no stored total can go stale. Settling an advance has an extra stage: the details must be saved
 * through prepareIntent(), or reported as saved by the caller, before cash can be entered.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {

namespace {

const QString kCashEur = QStringLiteral("EUR");
// Wide enough for the tender panel to set its keypad beside the amounts, so that a kiosk of
// 1280x720 shows the whole dialog with a recipient card without scrolling; narrower windows
// stack the panel and scroll.
constexpr int kOriginalCashWidth = 760;
constexpr qint64 kOriginalCashSimplifiedLimitMinor = 300000;

struct OriginalCashText {
  const char16_t* en;
  const char16_t* es;
  const char16_t* zhCN;
  const char16_t* zhTW;
};

const OriginalCashText kPrepaymentTitle{u"Cash payment in advance", u"Anticipo en efectivo",
                                        u"现金预付款", u"現金預付款"};
const OriginalCashText kFinalTitle{u"Settle the advance", u"Liquidar el anticipo", u"结清预付款",
                                   u"結清預付款"};
const OriginalCashText kMealLabel{u"Meal amount paid in advance", u"Importe del anticipo",
                                  u"本次预付餐费", u"本次預付餐費"};
const OriginalCashText kMealHint{u"Excludes tips; cannot exceed the unpaid amount",
                                 u"No incluye propina; no puede superar el importe pendiente",
                                 u"不包含小费；不得超过尚未支付的金额",
                                 u"不包含小費；不得超過尚未支付的金額"};
const OriginalCashText kSaveText{u"Save the settlement details before collecting cash.",
                                 u"Guarda los datos de liquidación antes de cobrar en efectivo.",
                                 u"先保存结算资料，再收取现金。", u"先保存結算資料，再收取現金。"};
const OriginalCashText kSaveButton{u"Save and collect cash", u"Guardar y cobrar", u"保存并开始收款",
                                   u"保存並開始收款"};

QString originalCashText(const QString& langCode, const OriginalCashText& text) {
  return posAdhocTextForLang(langCode, QString::fromUtf16(text.en), QString::fromUtf16(text.es),
                             QString::fromUtf16(text.zhCN),
                             {.zhTW = QString::fromUtf16(text.zhTW)});
}

// Plain mode has no caption in the tables above and leaves the switch for the shared message text.
QString originalCashTitle(const QString& langCode, OriginalCashDialogSetup::Mode mode) {
  switch (mode) {
    case OriginalCashDialogSetup::Mode::prepayment:
      return originalCashText(langCode, kPrepaymentTitle);
    case OriginalCashDialogSetup::Mode::final:
      return originalCashText(langCode, kFinalTitle);
    case OriginalCashDialogSetup::Mode::plain:
      break;
  }
  return originalBusinessText(langCode, "cash");
}

// 1234 as "12.34": the advance starts at the whole unpaid amount.
QString originalCashMajorText(qint64 minor) {
  // The zero padding matters: 1205 becomes "12.05", where a bare remainder would give "12.5" and
  // principal() would read back another amount.
  return QStringLiteral("%1.%2").arg(minor / 100).arg(minor % 100, 2, 10, QLatin1Char('0'));
}

// Builds the form that the card and the completeness check work on. An address key absent from the
// snapshot gives an empty string. In final mode fiscalRecipient() still returns the preset object
// itself, not this copy.
CheckoutFiscalRecipient originalCashCheckoutRecipient(const FiscalCashInvoiceRecipient& preset) {
  const QMap<QString, QString> address = preset.addressSnapshot();
  CheckoutFiscalRecipient out;
  out.name = preset.name();
  out.identifierType = preset.identifierType();
  out.identifier = preset.identifier();
  out.identifierCountry = preset.identifierCountry();
  out.addressLine1 = address.value(QStringLiteral("address_line1"));
  out.city = address.value(QStringLiteral("city"));
  out.postalCode = address.value(QStringLiteral("postal_code"));
  out.countryCode = address.value(QStringLiteral("country_code"));
  return out;
}

}  // namespace

// The comparison is strict: a deciding amount of 300000 asks for no identity, 300001 does.
CheckoutFiscalPolicy originalCashPolicy(qint64 decidingMinor) {
  return {QStringLiteral("ES"),
          QStringLiteral("aeat_verifactu"),
          true,
          kOriginalCashSimplifiedLimitMinor,
          decidingMinor > kOriginalCashSimplifiedLimitMinor,
          {"nif", "nie", "cif", "vat", "passport", "foreign_id", "residence_certificate",
           "other_document"}};
}

// policy_ and prepared_ read setup_, so setup_ has to be declared ahead of them in the class.
// Outside plain mode the whole fiscal total decides the policy: an advance of 100000 on a total of
// 350000 requires identity, although the advance alone would not.
OriginalCashDialog::OriginalCashDialog(QWidget* parent, QString langCode,
                                       OriginalCashDialogSetup setup)
    : OriginalInputDialog(parent, langCode, originalCashTitle(langCode, setup.mode),
                          posT(langCode, "common.confirm"), QStringLiteral("original-cash-confirm"),
                          kOriginalCashWidth),
      setup_(std::move(setup)),
      policy_(originalCashPolicy(setup_.mode == OriginalCashDialogSetup::Mode::plain
                                     ? setup_.amountMinor
                                     : setup_.fiscalTotalMinor)),
      tip_(new PosTextEditingController(QStringLiteral("0"), this)),
      prepared_(setup_.prepared) {
  setObjectName(QStringLiteral("original-cash-dialog"));
  if (setup_.presetRecipient) recipient_ = originalCashCheckoutRecipient(*setup_.presetRecipient);
  QLabel* amount = addText(formatMoneyMinor(setup_.amountMinor, kCashEur),
                           QStringLiteral("original-cash-amount"));
  amount->setStyleSheet(QStringLiteral("font-size:22px;font-weight:800;"));
  if (setup_.mode == OriginalCashDialogSetup::Mode::prepayment) {
    // Created only for an advance; principal() and input() take a set principal_ as the sign that
    // the amount was typed.
    principal_ = new PosTextEditingController(originalCashMajorText(setup_.amountMinor), this);
    PosVirtualInputField* field =
        addField(QStringLiteral("original-prepayment-amount"), PosVirtualKeyboardType::decimal, 200,
                 originalCashText(language(), kMealLabel), principal_);
    PosInputDecoration decoration;
    decoration.labelText = originalCashText(language(), kMealLabel);
    decoration.hintText = originalCashText(language(), kMealHint);
    field->setDecoration(decoration);
  }
  // Holds the card's place in the layout, so showRecipientCard() can swap the card without
  // changing the order of the blocks around it.
  cardSlot_ = new QWidget(bodyLayout()->parentWidget());
  cardSlot_->setObjectName(QStringLiteral("original-cash-invoice-recipient"));
  auto* slotLayout = new QVBoxLayout(cardSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout()->addWidget(cardSlot_);
  showRecipientCard();
  if (isFinal()) {
    saveBlock_ = new QWidget(bodyLayout()->parentWidget());
    auto* saveLayout = new QVBoxLayout(saveBlock_);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* note = new QLabel(originalCashText(language(), kSaveText), saveBlock_);
    note->setObjectName(QStringLiteral("original-final-prepare-text"));
    note->setWordWrap(true);
    saveLayout->addWidget(note);
    save_ = new PosButton(PosButton::Look::filled, originalCashText(language(), kSaveButton),
                          saveBlock_);
    save_->setObjectName(QStringLiteral("original-final-prepare"));
    saveLayout->addWidget(save_);
    bodyLayout()->addWidget(saveBlock_);
    connect(save_, &QAbstractButton::clicked, this,
            [this] { cashierStartDetached(prepareIntent()); });
  }
  tipField_ = addField(QStringLiteral("original-cash-tip"), PosVirtualKeyboardType::decimal, 200,
                       originalBusinessText(language(), "tip"), tip_);
  // The panel reports raw text; the dialog keeps it in received_ and pushes the computed state
  // back through refresh(). The submit action is empty here because refresh() sets one once the
  // input is complete.
  panel_ = new CashTenderPanel(tender(),
                               CashTenderPanelOptions{.currency = kCashEur,
                                                      .language = language(),
                                                      .changed =
                                                          [this](const QString& text) {
                                                            received_ = text;
                                                            refresh();
                                                          },
                                                      .submit = {},
                                                      .cancel = [this] { reject(); }},
                               bodyLayout()->parentWidget());
  bodyLayout()->addWidget(panel_);
  // Has to come last, because refresh() uses card_, tipField_ and panel_ without testing them.
  refresh();
}

OriginalCashDialog::~OriginalCashDialog() = default;

// nullopt means the typed advance does not parse; in the other modes the setup fixes the amount.
std::optional<qint64> OriginalCashDialog::principal() const {
  if (principal_) return parseCashTenderMinor(principal_->text());
  return setup_.amountMinor;
}

// Text that does not parse counts as zero here: a principal of 1500 with a tip of 200 gives 1700,
// with an unreadable tip 1500. input() checks both amounts itself, so such a partial sum is not
// confirmed.
qint64 OriginalCashDialog::due() const {
  return principal().value_or(0) + parseCashTenderMinor(tip_->text()).value_or(0);
}

CashTenderState OriginalCashDialog::tender() const {
  return CashTenderState::fromInput(due(), received_);
}

// Completeness is demanded only when identity is required. An incomplete optional recipient passes
// here and is left to the conversion in fiscalRecipient().
bool OriginalCashDialog::recipientReady() const {
  if (!policy_.identityRequired) return true;
  return recipient_ && recipient_->isCompleteForCountry(QStringLiteral("ES"));
}

// A settlement's recipient is fixed once its details are saved or a preset came with the setup.
// Both editRecipient() and the card's edit state follow this.
bool OriginalCashDialog::recipientLocked() const {
  return isFinal() && (prepared_ || setup_.presetRecipient);
}

// nullptr stands for no recipient. Both callers run this inside a try block, because converting
// the entered data may throw.
OriginalCashRecipient OriginalCashDialog::fiscalRecipient() const {
  if (isFinal() && setup_.presetRecipient) return setup_.presetRecipient;
  if (!recipient_) return nullptr;
  return std::make_shared<const FiscalCashInvoiceRecipient>(
      FiscalCashInvoiceRecipient::fromCheckoutJson(recipient_->toJson()));
}

std::optional<OriginalCashInput> OriginalCashDialog::input() const {
  if (editingRecipient_ || busy_ || (isFinal() && !prepared_)) return std::nullopt;
  const std::optional<qint64> advance = principal();
  // With 5000 unpaid, an advance from 1 to 5000 passes, while 0 and 5001 do not. The lower bound
  // also applies to the fixed amount of the other modes, the upper one only to a typed advance.
  if (!advance || *advance < 1 || (principal_ && *advance > setup_.amountMinor))
    return std::nullopt;
  const std::optional<qint64> tip = parseCashTenderMinor(tip_->text());
  if (!tip || !recipientReady() || !current()) return std::nullopt;
  const CashTenderState state = tender();
  if (!state.covers() || !state.receivedMinor) return std::nullopt;
  OriginalCashRecipient recipient;
  try {
    recipient = fiscalRecipient();
  } catch (const std::exception&) {
    // A recipient the cash act would refuse is never confirmed.
    return std::nullopt;
  }
  // The advance is filled in only when it was typed; in the other modes the caller already knows
  // the amount.
  return OriginalCashInput(*tip, *state.receivedMinor, state.changeMinor(),
                           principal_ ? advance : std::nullopt, std::move(recipient));
}

// A new card has not had its edit state set, so the constructor and editRecipient() both run
// refresh() afterwards. The third argument is false only when identity is required and no
// recipient is set.
void OriginalCashDialog::showRecipientCard() {
  if (card_) cashierDiscardLater(card_);
  card_ = new FiscalRecipientCard(
      policy_, language(), !(policy_.identityRequired && !recipient_), recipient_,
      [this] { cashierStartDetached(editRecipient()); }, cardSlot_);
  cardSlot_->layout()->addWidget(card_);
}

// Until a settlement is saved, the tip and the panel are disabled, and input() is empty by the
// same condition, so confirming is off as well.
void OriginalCashDialog::refresh() {
  const bool usable = !isFinal() || prepared_;
  const CashTenderState state = tender();
  panel_->setState(state);
  panel_->setEnabled(usable);
  tipField_->setEnabled(usable);
  card_->setEditEnabled(!editingRecipient_ && !recipientLocked());
  const bool ready = input().has_value();
  panel_->setSubmit(ready ? std::function<void()>([this] { confirm(); }) : nullptr);
  confirmButton()->setEnabled(ready);
  if (saveBlock_) {
    saveBlock_->setVisible(!prepared_);
    save_->setEnabled(!busy_ && !editingRecipient_ && recipientReady() && current());
  }
}

// input() is asked again because the context may have ended since the last refresh(). Its value is
// only tested here.
void OriginalCashDialog::confirm() {
  if (std::optional<OriginalCashInput> answer = input()) accept();
}

// editingRecipient_ stays set while the recipient dialog is open. It blocks a second one and,
// through input(), a confirmation with a recipient that is about to change. A cancelled selection
// leaves recipient_ as it was.
QCoro::Task<> OriginalCashDialog::editRecipient() {
  if (editingRecipient_ || recipientLocked()) co_return;
  QPointer<OriginalCashDialog> self(this);
  editingRecipient_ = true;
  refresh();
  const FiscalRecipientSelection selection =
      co_await showFiscalRecipientDialog(this, language(), policy_, recipient_);
  if (!self) co_return;
  editingRecipient_ = false;
  if (selection.confirmed) {
    recipient_ = selection.recipient;
    showRecipientCard();
  }
  refresh();
}

// Has three outcomes: a save in a context that is still current unlocks the tip and the panel, an
// exception keeps the dialog open, and a false answer or a context that ended meanwhile closes it
// through reject().
QCoro::Task<> OriginalCashDialog::prepareIntent() {
  if (busy_ || prepared_ || !setup_.onPrepare || !current()) co_return;
  QPointer<OriginalCashDialog> self(this);
  busy_ = true;
  refresh();
  bool saved = false;
  // fiscalRecipient() is inside the try as well, so a recipient that cannot be converted is
  // handled like a save that threw.
  try {
    OriginalCashRecipient recipient = fiscalRecipient();
    saved = co_await setup_.onPrepare(std::move(recipient));
  } catch (const std::exception&) {
    // The controller reports its own failure; the dialog stays open for another try.
    if (self) {
      busy_ = false;
      refresh();
    }
    co_return;
  }
  if (!self) co_return;
  busy_ = false;
  if (saved && current()) {
    // From here on recipientLocked() holds and refresh() hides the save block, so the saved
    // recipient can no longer be edited in this dialog.
    prepared_ = true;
    refresh();
    co_return;
  }
  reject();
}

QCoro::Task<std::optional<OriginalCashInput>> originalCashAnswer(QWidget* context, QString langCode,
                                                                 OriginalCashDialogSetup setup) {
  if (!context) co_return std::nullopt;
  // An advance or a settlement opens only for something still to pay within its total, in a
  // current context.
  const bool priced = setup.mode != OriginalCashDialogSetup::Mode::plain;
  // An amount of 6000 on a total of 5000 is refused, while equal amounts pass. A missing
  // isContextCurrent counts as current. Plain mode skips these tests, but input() still refuses to
  // confirm an amount below 1.
  if (priced && (setup.amountMinor <= 0 || setup.fiscalTotalMinor < setup.amountMinor ||
                 (setup.isContextCurrent && !setup.isContextCurrent())))
    co_return std::nullopt;
  auto* dialog = new OriginalCashDialog(context->window(), std::move(langCode), std::move(setup));
  std::optional<OriginalCashInput> out =
      co_await originalDialogAnswer(dialog, &OriginalCashDialog::input);
  co_return out;
}

// Sets the amount alone, with no context check, preset recipient or save callback; the setup's
// other fields keep their defaults.
QCoro::Task<std::optional<OriginalCashInput>> showOriginalCashInput(QWidget* context,
                                                                    qint64 amountMinor,
                                                                    QString langCode) {
  OriginalCashDialogSetup setup;
  setup.amountMinor = amountMinor;
  std::optional<OriginalCashInput> out =
      co_await originalCashAnswer(context, std::move(langCode), std::move(setup));
  co_return out;
}

// unpaidMinor is both the starting text of the advance and its upper bound, while orderTotalMinor
// decides on identity. A total of 400000 with 50000 unpaid therefore still requires it.
QCoro::Task<std::optional<OriginalCashInput>> showOriginalCashPrepaymentInput(
    QWidget* context, std::function<bool()> isContextCurrent, QString langCode, qint64 unpaidMinor,
    qint64 orderTotalMinor) {
  OriginalCashDialogSetup setup;
  setup.mode = OriginalCashDialogSetup::Mode::prepayment;
  setup.amountMinor = unpaidMinor;
  setup.fiscalTotalMinor = orderTotalMinor;
  setup.isContextCurrent = std::move(isContextCurrent);
  std::optional<OriginalCashInput> out =
      co_await originalCashAnswer(context, std::move(langCode), std::move(setup));
  co_return out;
}

// prepared opens the dialog past the save stage. When it is false the caller has to supply
// onPrepare, since prepareIntent() does nothing without it and the cash input stays locked.
QCoro::Task<std::optional<OriginalCashInput>> showOriginalCashFinalPrepaymentInput(
    QWidget* context, qint64 amountMinor, OriginalCashRecipient presetRecipient, bool prepared,
    std::function<bool()> isContextCurrent, QString langCode,
    std::function<QCoro::Task<bool>(OriginalCashRecipient)> onPrepare, qint64 sourceTotalMinor) {
  OriginalCashDialogSetup setup;
  setup.mode = OriginalCashDialogSetup::Mode::final;
  setup.amountMinor = amountMinor;
  setup.fiscalTotalMinor = sourceTotalMinor;
  setup.prepared = prepared;
  setup.presetRecipient = std::move(presetRecipient);
  setup.onPrepare = std::move(onPrepare);
  setup.isContextCurrent = std::move(isContextCurrent);
  std::optional<OriginalCashInput> out =
      co_await originalCashAnswer(context, std::move(langCode), std::move(setup));
  co_return out;
}

}  // namespace pos
