/*
 * Asks whether an invoice should name a recipient, collects the recipient's details and shows the
 * outcome on a card. The dialog keeps its state in named_, type_, error_ and the text controllers;
 * handlers change these and call refresh(), which brings the widgets in line. confirm() stores the
 * selection before it closes the dialog, and showFiscalRecipientDialog picks it up from the
 * finished signal. The policy decides the offered identifier types, whether a name is compulsory
 * and whether the Spanish fields exist.
 */
#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>
#include <string_view>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {
namespace {

// These ids are the keys under which addField() stores a controller and typed() finds it again.
// The ones starting with "fiscal_spain." also serve as translation key and object name, so
// changing one affects all three uses.
constexpr char kFieldName[] = "name";
constexpr char kFieldIdentifier[] = "identifier";
constexpr char kFieldEmail[] = "email";
constexpr char kFieldAddress[] = "address";
constexpr char kFieldIdCountry[] = "fiscal_spain.identifier_country";
constexpr char kFieldCity[] = "fiscal_spain.city";
constexpr char kFieldAddressCountry[] = "fiscal_spain.address_country";
constexpr char kFieldPostal[] = "fiscal_spain.postal";

// The body goes to the base constructor before the dialog's own members exist. It is therefore
// created empty and found again by its object name, both in the constructor and in refresh().
QWidget* fiscalDialogBody() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("fiscal-recipient-body"));
  return body;
}

QLabel* fiscalGreyText(const QString& text, const char* name, QWidget* parent) {
  QLabel* label = posPlainLabel(text, name, parent);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color:#667085;"));
  return label;
}

}  // namespace

// Types are trimmed, put in lower case and listed once, in the policy's order: " RUC ", "ruc" and
// "passport" give "ruc", "passport". An empty result is replaced by three defaults, so the list
// always has a first entry, which fiscalStartingIdentifierType relies on.
QStringList fiscalOfferedIdentifierTypes(const CheckoutFiscalPolicy& policy) {
  QStringList out;
  for (const QString& type : policy.supportedIdentifierTypes) {
    const QString clean = type.trimmed().toLower();
    if (!clean.isEmpty() && !out.contains(clean)) out.append(clean);
  }
  if (out.isEmpty())
    out = {QStringLiteral("ruc"), QStringLiteral("cedula"), QStringLiteral("passport")};
  return out;
}

QString fiscalIdentifierTypeLabel(const QString& langCode, const QString& type) {
  static const QHash<QString, const char*> keys{
      {QStringLiteral("ruc"), "fiscal.identifier_ruc"},
      {QStringLiteral("cedula"), "fiscal.identifier_cedula"},
      {QStringLiteral("passport"), "fiscal.identifier_passport"},
      {QStringLiteral("foreign_id"), "fiscal.identifier_foreign_id"},
      {QStringLiteral("residence_certificate"), "fiscal_spain.residence_certificate"},
      {QStringLiteral("other_document"), "fiscal_spain.other_document"},
  };
  // A type that is not in the table gives a null key and is shown in capitals instead. The lookup
  // is exact, which suits the lower-case types from fiscalOfferedIdentifierTypes.
  if (const char* key = keys.value(type)) return posT(langCode, key);
  return type.toUpper();
}

QString fiscalStartingIdentifierType(const CheckoutFiscalPolicy& policy,
                                     const std::optional<CheckoutFiscalRecipient>& initial) {
  const QStringList offered = fiscalOfferedIdentifierTypes(policy);
  // The type kept is the one the drop-down shows, so a type the policy no longer offers is
  // never sent behind the cashier's back.
  if (initial && offered.contains(initial->identifierType)) return initial->identifierType;
  // The preference for "ruc" holds only without an earlier recipient. With "passport" and "ruc"
  // offered, a new recipient starts on "ruc", while an earlier one of type "cedula" falls to
  // "passport", the first offered.
  if (!initial && offered.contains(QStringLiteral("ruc"))) return QStringLiteral("ruc");
  return offered.first();
}

// The base class reads langCode before it is moved into lang_. After policy has been moved, the
// later initialisers read policy_, so policy_ must stay declared ahead of spain_, named_ and
// type_. The dialog starts on a named invoice when identity is required or an earlier recipient is
// passed in.
FiscalRecipientDialog::FiscalRecipientDialog(QWidget* parent, QString langCode,
                                             CheckoutFiscalPolicy policy,
                                             std::optional<CheckoutFiscalRecipient> initial)
    : PosStyledDialog(parent, PosIcon::receipt, posT(langCode, "fiscal.recipient_title"),
                      fiscalDialogBody(), {}, PosStyledDialogOptions{.maxWidth = 680}),
      lang_(std::move(langCode)),
      policy_(std::move(policy)),
      spain_(policy_.countryCode == QLatin1String("ES")),
      named_(policy_.identityRequired || initial.has_value()),
      type_(fiscalStartingIdentifierType(policy_, initial)) {
  setObjectName(QStringLiteral("fiscal-recipient-dialog"));
  header()->closeButton()->setToolTip(posT(lang_, "common.close"));
  auto* body = findChild<QWidget*>(QStringLiteral("fiscal-recipient-body"));
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  // Picks one of three help texts, with the identity requirement ahead of the country. For Spain
  // without that requirement it is the same text as the switch's own help, which is then left out
  // below.
  const char* help = policy_.identityRequired ? "fiscal.identity_required_help"
                     : spain_                 ? "fiscal.customer_requests_invoice_help"
                                              : "fiscal.final_consumer_help";
  layout->addWidget(fiscalGreyText(posT(lang_, help), "fiscal-recipient-help", body));
  // With identity required there is nothing to switch, so no check box is made; refresh() tests
  // the pointer for that reason.
  if (!policy_.identityRequired) {
    auto* row = new QWidget(body);
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(2);
    namedSwitch_ = new QCheckBox(posT(lang_, "fiscal.customer_requests_invoice"), row);
    namedSwitch_->setObjectName(QStringLiteral("fiscal-recipient-named-invoice"));
    // Set before the signal is connected, so the starting value does not run the handler while the
    // dialog is half built.
    namedSwitch_->setChecked(named_);
    rowLayout->addWidget(namedSwitch_);
    // Said once: the help above already says it where it is the same text.
    if (help != std::string_view("fiscal.customer_requests_invoice_help"))
      rowLayout->addWidget(fiscalGreyText(posT(lang_, "fiscal.customer_requests_invoice_help"),
                                          "fiscal-recipient-named-help", row));
    layout->addWidget(row);
    connect(namedSwitch_, &QCheckBox::toggled, this, [this](bool on) { setNamedInvoice(on); });
  }

  recipientFields_ = new QWidget(body);
  recipientFields_->setObjectName(QStringLiteral("fiscal-recipient-fields"));
  auto* fields = new QVBoxLayout(recipientFields_);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(8);
  fields->addWidget(fiscalGreyText(posT(lang_, "fiscal.identifier_type"),
                                   "fiscal-recipient-type-label", recipientFields_));
  types_ = new QComboBox(recipientFields_);
  types_->setObjectName(QStringLiteral("fiscal-recipient-type"));
  for (const QString& type : fiscalOfferedIdentifierTypes(policy_))
    types_->addItem(fiscalIdentifierTypeLabel(lang_, type), type);
  // findData gives -1 for a type that is not in the list, and qMax turns that into the first
  // entry.
  types_->setCurrentIndex(qMax(0, types_->findData(type_)));
  fields->addWidget(types_);
  // activated fires only when the user picks an entry, so the setCurrentIndex call in
  // chooseIdentifierType does not come back here.
  connect(types_, &QComboBox::activated, this,
          [this](int index) { chooseIdentifierType(types_->itemData(index).toString()); });

  // Two fields to a row, so that a full Spanish recipient fits a kiosk's height with its
  // buttons in view.
  auto* grid = new QWidget(recipientFields_);
  grid->setObjectName(QStringLiteral("fiscal-recipient-grid"));
  auto* gridLayout = new QGridLayout(grid);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setHorizontalSpacing(12);
  gridLayout->setVerticalSpacing(8);
  gridLayout->setColumnStretch(0, 1);
  gridLayout->setColumnStretch(1, 1);
  fields->addWidget(grid);
  const CheckoutFiscalRecipient start = initial.value_or(CheckoutFiscalRecipient{});
  // The order of the addField calls sets the places in the grid: name and identifier share the
  // first row, email and address the second, and the Spanish fields fill the next two.
  addField(grid, kFieldName, "fiscal.recipient_name", PosVirtualKeyboardType::text,
           spain_ ? 120 : 220, start.name);
  addField(grid, kFieldIdentifier, "fiscal.identifier", PosVirtualKeyboardType::code,
           spain_ ? 20 : 24, start.identifier);
  addField(grid, kFieldEmail, "fiscal.invoice_email_optional", PosVirtualKeyboardType::email, 190,
           start.email);
  addField(grid, kFieldAddress, spain_ ? "fiscal_spain.address" : "fiscal.address_optional",
           PosVirtualKeyboardType::text, 250, start.addressLine1);
  // Elsewhere these four fields are not created at all, and typed() returns empty strings for
  // them.
  if (spain_) {
    // The address country is filled in as ES when the earlier recipient has none. The identifier's
    // country gets no such default.
    const QString addressCountry =
        start.countryCode.isEmpty() ? QStringLiteral("ES") : start.countryCode;
    addField(grid, kFieldIdCountry, kFieldIdCountry, PosVirtualKeyboardType::code, 2,
             start.identifierCountry);
    addField(grid, kFieldCity, kFieldCity, PosVirtualKeyboardType::text, 255, start.city);
    addField(grid, kFieldAddressCountry, kFieldAddressCountry, PosVirtualKeyboardType::code, 2,
             addressCountry);
    addField(grid, kFieldPostal, kFieldPostal, PosVirtualKeyboardType::text, 255, start.postalCode);
  }
  layout->addWidget(recipientFields_);

  errorLabel_ = posPlainLabel(QString(), "fiscal-recipient-error", body);
  errorLabel_->setWordWrap(true);
  errorLabel_->setStyleSheet(QStringLiteral("color:#B42318;font-weight:700;"));
  layout->addWidget(errorLabel_);

  auto* buttons = new QWidget(body);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 4, 0, 0);
  row->addStretch(1);
  auto* cancel = new PosButton(PosButton::Look::outlined, posT(lang_, "common.cancel"), buttons);
  cancel->setObjectName(QStringLiteral("fiscal-recipient-cancel"));
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  confirm_ = new PosButton(PosButton::Look::filled, QString(), buttons);
  confirm_->setObjectName(QStringLiteral("fiscal-recipient-confirm"));
  confirm_->setPosIcon(PosIcon::checkCircle);
  connect(confirm_, &QAbstractButton::clicked, this, &FiscalRecipientDialog::confirm);
  row->addWidget(confirm_);
  layout->addWidget(buttons);
  // Comes last because refresh() touches the fields, the error label and the confirm button. It
  // also gives that button its first text.
  refresh();
}

FiscalRecipientDialog::~FiscalRecipientDialog() = default;

// Creates a controller with the starting text, files it under id and places an input field for it
// in the parent's layout.
void FiscalRecipientDialog::addField(QWidget* parent, const QString& id, const char* labelKey,
                                     PosVirtualKeyboardType kind, int maxLength,
                                     const QString& start) {
  auto* controller = new PosTextEditingController(start, this);
  fields_.insert(id, controller);
  PosVirtualInputFieldOptions options;
  options.keyboardType = kind;
  options.maxLength = maxLength;
  options.decoration.labelText = posT(lang_, labelKey);
  auto* field = new PosVirtualInputField(controller, options, parent);
  // Each field keeps its own identity, so two fields never share an input state.
  field->setObjectName(id.startsWith(QLatin1String("fiscal_spain."))
                           ? id
                           : QStringLiteral("fiscal-recipient-") + id);
  if (auto* grid = qobject_cast<QGridLayout*>(parent->layout())) {
    // The count is taken before the field is added, so it is the field's own index: the sixth
    // field has index 5 and goes to row 2, column 1, counted from zero.
    const int placed = grid->count();
    grid->addWidget(field, placed / 2, placed % 2);
  } else {
    parent->layout()->addWidget(field);
  }
  // Typing in any field removes the error shown by a failed confirm().
  connect(controller, &PosTextEditingController::changed, this, &FiscalRecipientDialog::clearError);
}

void FiscalRecipientDialog::clearError() {
  // Runs on every edit, so it leaves early when there is no error and spares the dialog a new fit
  // on each key press.
  if (error_.isEmpty()) return;
  error_.clear();
  refresh();
}

// Brings the widgets in line with named_ and error_. Handlers that change either one call it
// afterwards.
void FiscalRecipientDialog::refresh() {
  recipientFields_->setVisible(named_);
  errorLabel_->setText(error_);
  errorLabel_->setVisible(!error_.isEmpty());
  confirm_->setText(
      posT(lang_, named_ ? "fiscal.use_invoice_details" : "fiscal.use_final_consumer"));
  // setChecked can emit toggled and so re-enter setNamedInvoice, which returns at once because
  // named_ already has that value. Without that early return the two would call each other.
  if (namedSwitch_ && namedSwitch_->isChecked() != named_) namedSwitch_->setChecked(named_);
  // The card is fitted last, when the fields and the error line have been shown or hidden and the
  // body's height has changed.
  refitCard(findChild<QWidget*>(QStringLiteral("fiscal-recipient-body")));
}

// A policy that requires identity overrides a request to turn the name off. Turning it off only
// hides the fields, so text already typed is back when it is turned on again.
void FiscalRecipientDialog::setNamedInvoice(bool named) {
  if (policy_.identityRequired) named = true;
  if (named == named_) return;
  named_ = named;
  error_.clear();
  refresh();
}

void FiscalRecipientDialog::chooseIdentifierType(const QString& type) {
  // A type outside the offered list is ignored, which keeps type_ equal to an entry of the
  // drop-down.
  if (!fiscalOfferedIdentifierTypes(policy_).contains(type)) return;
  type_ = type;
  types_->setCurrentIndex(qMax(0, types_->findData(type)));
  error_.clear();
  refresh();
}

// Collects the recipient from the controllers as typed, without trimming. The identifier type
// comes from type_ and the language is the dialog's own, not that of the earlier recipient.
CheckoutFiscalRecipient FiscalRecipientDialog::typed() const {
  const auto text = [this](const char* id) {
    PosTextEditingController* controller = fields_.value(QString::fromLatin1(id));
    return controller ? controller->text() : QString();
  };
  CheckoutFiscalRecipient out;
  out.name = text(kFieldName);
  out.identifierType = type_;
  out.identifier = text(kFieldIdentifier);
  out.email = text(kFieldEmail);
  out.addressLine1 = text(kFieldAddress);
  out.identifierCountry = text(kFieldIdCountry);
  out.city = text(kFieldCity);
  out.postalCode = text(kFieldPostal);
  out.countryCode = text(kFieldAddressCountry);
  out.language = lang_;
  return out;
}

void FiscalRecipientDialog::confirm() {
  // Without a name the answer is a selection with the flag set and no recipient. No field is
  // checked, even if hidden ones hold text.
  if (!named_) {
    selection_ = {true, std::nullopt};
    accept();
    return;
  }
  const CheckoutFiscalRecipient recipient = typed();
  // An incomplete recipient keeps the dialog open with an error, and the typed text stays. Which
  // fields count as missing depends on the policy's country.
  if (!recipient.isCompleteForCountry(policy_.countryCode)) {
    error_ = posT(lang_, spain_ ? "fiscal_spain.complete" : "fiscal.complete_required_fields");
    refresh();
    return;
  }
  // Must be set before accept(): that call emits finished, and the handler in
  // showFiscalRecipientDialog reads the selection at that moment.
  selection_ = {true, recipient};
  accept();
}

QCoro::Task<FiscalRecipientSelection> showFiscalRecipientDialog(
    QWidget* context, QString langCode, CheckoutFiscalPolicy policy,
    std::optional<CheckoutFiscalRecipient> initial) {
  if (!context) co_return FiscalRecipientSelection{};
  QPointer<FiscalRecipientDialog> dialog = new FiscalRecipientDialog(
      context->window(), std::move(langCode), std::move(policy), std::move(initial));
  // The answer is taken as the dialog finishes: the dialog may be gone when this resumes.
  auto answer = std::make_shared<std::optional<FiscalRecipientSelection>>();
  // The dialog is also the context object, so the connection ends with it and the raw pointer is
  // not used after its destruction. Being connected before the wait, this handler has stored the
  // answer when the coroutine resumes.
  QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                   [answer, raw = dialog.data()] { *answer = raw->selection(); });
  dialog->open();
  // A timeout does not count as an answer: after 24 hours the loop just waits again. It ends when
  // finished has stored a selection or when the dialog has been destroyed.
  while (dialog && !answer->has_value()) {
    auto waiting = posSignalOrTimeout(dialog.data(), &QDialog::finished, std::chrono::hours(24));
    co_await waiting;
  }
  if (dialog) dialog->deleteLater();
  // A dialog destroyed before it finished has left no answer, so the caller gets a default
  // selection, as it does for a null context.
  FiscalRecipientSelection out = answer->value_or(FiscalRecipientSelection{});
  co_return out;
}

// Shows the current recipient and a button to change it. The card is painted in its warning
// colours while the policy requires an identity and no recipient is given.
FiscalRecipientCard::FiscalRecipientCard(const CheckoutFiscalPolicy& policy,
                                         const QString& langCode, bool confirmed,
                                         const std::optional<CheckoutFiscalRecipient>& recipient,
                                         std::function<void()> edit, QWidget* parent)
    : QWidget(parent), warning_(policy.identityRequired && !recipient) {
  setObjectName(QStringLiteral("fiscal-recipient-card"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setPixmap(
      posIcon(PosIcon::receipt, QColor(warning_ ? 0xFFB45309 : 0xFF475467), 22).pixmap(22, 22));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* title = posPlainLabel(posT(langCode, "fiscal.invoice_recipient"),
                                "fiscal-recipient-card-title", this);
  title->setStyleSheet(QStringLiteral("font-weight:700;"));
  texts->addWidget(title);
  const char* key = confirmed                 ? "fiscal.final_consumer"
                    : policy.identityRequired ? "fiscal.identity_required"
                                              : "fiscal.invoice_details_optional";
  // A recipient's name takes precedence over the texts chosen above. Without one, a confirmed
  // choice reads as final consumer, and an open one as required or optional according to the
  // policy.
  line_ = fiscalGreyText(recipient ? recipient->name : posT(langCode, key),
                         "fiscal-recipient-card-line", this);
  texts->addWidget(line_);
  row->addLayout(texts, 1);
  edit_ = new PosButton(PosButton::Look::outlined, posT(langCode, "common.edit"), this);
  edit_->setObjectName(QStringLiteral("fiscal-recipient-card-edit"));
  // An empty function is not connected, since calling it on a click would throw; the button is
  // still shown.
  if (edit) connect(edit_, &QAbstractButton::clicked, this, std::move(edit));
  row->addWidget(edit_, 0, Qt::AlignVCenter);
}

QString FiscalRecipientCard::shownText() const { return line_->text(); }

void FiscalRecipientCard::setEditEnabled(bool enabled) { edit_->setEnabled(enabled); }

void FiscalRecipientCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset puts the 1-pixel outline on whole pixels inside the card. Fill and
  // outline use the same path, so their corners match.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(path, QColor(warning_ ? 0xFFFFF7ED : 0xFFF8FAFC));
  painter.setPen(QPen(QColor(warning_ ? 0xFFF59E0B : 0xFFE3E7F1), 1));
  painter.drawPath(path);
}

}  // namespace pos

#include "moc_fiscal_recipient_dialog.cpp"
