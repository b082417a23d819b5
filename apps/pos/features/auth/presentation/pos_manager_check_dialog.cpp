/*
 * Asks a manager for a staff number and PIN, has them verified, and closes with the verified
 * manager or shows why the check failed. submit() collects the request, empties the PIN field and
 * starts the asynchronous check; finish() takes the result and either emits verified and accepts,
 * or stores an error text. render() redraws the widgets from staffNo_, errorText_ and verifying_,
 * so a change to one of these has to be followed by render(). showPosManagerCheckDialog wraps this
 * into one callback with an optional manager.
 */
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_task.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr int kManagerCheckWidth = 440;

// Takes the parent as context, since the title is needed as a base class argument, before the
// dialog itself can be asked for its language.
QString managerCheckTitle(const QWidget* context) {
  return posAdhocText(context, "Manager check", QString::fromUtf8("Verificación del encargado"),
                      QStringLiteral("经理核验"));
}

// Sets no code, so failureText falls through to its general "could not be completed" message.
PosManagerCheckResult checkUnavailable() {
  PosManagerCheckResult result;
  result.failure = PosManagerCheckFailure::unavailable;
  return result;
}

}  // namespace

// The base class constructor needs the body and both buttons, and the dialog's members are not
// initialised before it has run. The public constructor therefore makes them in this struct first
// and passes it to the private one, which uses the same pointers for the base and for its members.
struct PosManagerCheckDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* cancel = new PosButton(PosButton::Look::outlined, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
};

PosManagerCheckDialog::PosManagerCheckDialog(QWidget* parent,
                                             std::shared_ptr<PosSupervisedAbandonCheck> check,
                                             QString permission, QString reason)
    : PosManagerCheckDialog(parent, std::move(check), std::move(permission), std::move(reason),
                            new Parts) {}

PosManagerCheckDialog::PosManagerCheckDialog(QWidget* parent,
                                             std::shared_ptr<PosSupervisedAbandonCheck> check,
                                             QString permission, QString reason, Parts* parts)
    : PosStyledDialog(parent, PosIcon::badge, managerCheckTitle(parent), parts->body,
                      {parts->cancel, parts->confirm},
                      PosStyledDialogOptions{.maxWidth = kManagerCheckWidth + 36}),
      check_(std::move(check)),
      permission_(std::move(permission)),
      pin_(new PosTextEditingController(QString(), this)),
      staffField_(new PosButton(PosButton::Look::outlined, QString(), parts->body)),
      error_(nullptr),
      cancel_(parts->cancel),
      confirm_(parts->confirm) {
  // Frees the struct itself when the constructor ends. Its members are raw pointers, so the
  // widgets live on; the constructor body uses the member copies and the local body pointer.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("pos-manager-check-dialog");
  QWidget* body = parts->body;
  body->setFixedWidth(kManagerCheckWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // An empty reason adds no label, which avoids a blank line with spacing at the top of the
  // column.
  if (!reason.isEmpty()) column->addWidget(posPlainLabel(reason, "pos-manager-check-reason", body));

  const QString staffTitle = posAdhocText(this, "Manager staff number",
                                          QString::fromUtf8("Número de empleado del encargado"),
                                          QStringLiteral("经理工号"));
  column->addWidget(posPlainLabel(staffTitle, "pos-manager-check-staff-label", body));
  staffField_->setObjectName("pos-manager-check-staff-no");
  staffField_->setMinimumHeight(48);
  connect(staffField_, &QAbstractButton::clicked, this, [this, staffTitle] {
    // The button is disabled while verifying, and this check holds the same rule for a click that
    // still gets through.
    if (verifying_) return;
    // The keypad answers later, when the dialog may already be gone. The QPointer is null then and
    // the number is dropped. A missing value leaves the old staff number in place.
    QPointer<PosManagerCheckDialog> self(this);
    showPosStaffNumberKeyboard(this, staffNo_, staffTitle, [self](std::optional<QString> value) {
      if (self && value) self->setStaffNumber(*value);
    });
  });
  column->addWidget(staffField_);

  auto* pinField = new PosVirtualInputField(
      pin_,
      {.keyboardType = PosVirtualKeyboardType::integer,
       .decoration = {.labelText = posAdhocText(this, "Manager PIN", "PIN del encargado",
                                                QStringLiteral("经理 PIN"))},
       .obscureText = true,
       .maxLength = 6},
      body);
  pinField->setObjectName("pos-manager-check-pin");
  // Confirming on the PIN keyboard takes the same path as the Verify button, so both go through
  // the verifying_ check in submit().
  connect(pinField, &PosVirtualInputField::submitted, this, [this] { submit(); });
  column->addWidget(pinField);

  error_ = posPlainLabel(QString(), "pos-manager-check-error", body);
  error_->setFont(posFont(14, 700));
  error_->setStyleSheet("color: #B3261E;");
  column->addWidget(error_);

  cancel_->setObjectName("pos-manager-check-cancel");
  confirm_->setObjectName("pos-manager-check-confirm");
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QAbstractButton::clicked, this, &PosManagerCheckDialog::submit);
  // The buttons and the staff field were made with empty captions; this first render fills them
  // and hides the empty error label.
  render();
}

void PosManagerCheckDialog::setStaffNumber(const QString& staffNo) {
  // The number is normalised once here, so the button text and the later request show the same
  // form.
  staffNo_ = normalizePosStaffNumber(staffNo);
  render();
}

QString PosManagerCheckDialog::errorText() const { return errorText_; }

// During a check the staff field and both buttons are disabled and the confirm button reads
// "Verifying...". The error label is hidden when empty, so it takes no room in the column.
void PosManagerCheckDialog::render() {
  staffField_->setText(
      staffNo_.isEmpty()
          ? posAdhocText(this, "Tap to enter", "Toca para introducir", QStringLiteral("点击输入"))
          : staffNo_);
  staffField_->setEnabled(!verifying_);
  error_->setText(errorText_);
  error_->setVisible(!errorText_.isEmpty());
  cancel_->setText(posText(this, "common.cancel"));
  cancel_->setEnabled(!verifying_);
  confirm_->setText(
      verifying_ ? posAdhocText(this, "Verifying...", "Verificando...", QStringLiteral("验证中…"))
                 : posAdhocText(this, "Verify", "Verificar", QStringLiteral("验证")));
  confirm_->setEnabled(!verifying_);
}

void PosManagerCheckDialog::submit() {
  // Stops a second submission, for instance Enter on the keyboard followed by a click, from
  // starting a parallel check. finish() sets the flag back.
  if (verifying_) return;
  verifying_ = true;
  errorText_.clear();
  // The request must take its copy of the PIN before the field is emptied below; in the other
  // order the check would get an empty PIN.
  PosManagerCheckRequest request{staffNo_, pin_->text(), permission_};
  // The PIN leaves the form with this attempt.
  pin_->setText(QString());
  render();
  // Without a check object the attempt ends through finish() like any other failure, so verifying_
  // is cleared and the buttons work again.
  if (!check_) {
    finish(checkUnavailable());
    return;
  }
  // The dialog is handed over as a QPointer, because it can be destroyed while the check is still
  // running.
  posFinishForDialog<PosManagerCheckResult, PosManagerCheckDialog>(
      QPointer<PosManagerCheckDialog>(this), check_->verify(std::move(request)), checkUnavailable(),
      [](PosManagerCheckDialog* dialog, PosManagerCheckResult result) { dialog->finish(result); });
}

void PosManagerCheckDialog::finish(const PosManagerCheckResult& result) {
  // Cleared before either branch, so that a failed attempt can be followed by another one.
  verifying_ = false;
  if (result.manager) {
    // The signal has to come before accept(): accept() emits finished, and
    // showPosManagerCheckDialog reads the stored manager in that handler.
    emit verified(*result.manager);
    accept();
    return;
  }
  errorText_ = failureText(result);
  render();
}

QString PosManagerCheckDialog::failureText(const PosManagerCheckResult& result) const {
  switch (result.failure) {
    case PosManagerCheckFailure::noSession:
      return posAdhocText(this, "Login expired. Please log in again.",
                          QString::fromUtf8("Sesión caducada. Inicia sesión de nuevo."),
                          QStringLiteral("登录状态失效，请重新登录"));
    case PosManagerCheckFailure::invalidInput:
      return posAdhocText(
          this, "Enter the manager's staff number and 6-digit PIN.",
          QString::fromUtf8("Introduce el número de empleado y el PIN de 6 dígitos del encargado."),
          QStringLiteral("请输入经理工号和 6 位 PIN。"));
    case PosManagerCheckFailure::rejected:
      return posAdhocText(this, "The staff number or PIN is not valid.",
                          QString::fromUtf8("El número de empleado o el PIN no es válido."),
                          QStringLiteral("工号或 PIN 不正确。"));
    case PosManagerCheckFailure::notRevoked:
      return posAdhocText(
          this, "The manager's sign-in could not be closed on this terminal. Nothing was changed.",
          QString::fromUtf8(
              "No se pudo cerrar en este terminal el acceso del encargado. No se cambió nada."),
          QStringLiteral("无法在本终端结束经理的登录，未做任何更改。"));
    case PosManagerCheckFailure::sameStaff:
      return posAdhocText(this, "Another staff member must approve this.",
                          "Debe aprobarlo otro empleado.", QStringLiteral("须由另一名员工核准。"));
    case PosManagerCheckFailure::permissionMissing:
      return posAdhocText(this, "This staff member may not approve this.",
                          "Este empleado no puede aprobarlo.",
                          QStringLiteral("该员工无权核准此操作。"));
    // Neither value has a text of its own. They leave the switch, and the result's code decides:
    // with a code the API error text is shown, with an empty one the general message.
    case PosManagerCheckFailure::unavailable:
    case PosManagerCheckFailure::none:
      break;
  }
  if (!result.code.isEmpty())
    return posApiErrorText(posLangCodeOf(this), result.code, result.message);
  return posAdhocText(
      this, "The check could not be completed. Try again.",
      QString::fromUtf8("No se pudo completar la verificación. Inténtalo de nuevo."),
      QStringLiteral("无法完成核验，请重试。"));
}

PosManagerCheckDialog* showPosManagerCheckDialog(
    QWidget* context, std::shared_ptr<PosSupervisedAbandonCheck> check, QString permission,
    QString reason, std::function<void(std::optional<PosVerifiedManager>)> onResult) {
  auto* dialog = new PosManagerCheckDialog(context, std::move(check), std::move(permission),
                                           std::move(reason));
  // Shared by the two handlers below: verified fills it, finished reads it. If the dialog is
  // cancelled it was never filled, so onResult gets an empty optional.
  auto manager = std::make_shared<std::optional<PosVerifiedManager>>();
  QObject::connect(dialog, &PosManagerCheckDialog::verified, dialog,
                   [manager](const PosVerifiedManager& verified) { *manager = verified; });
  if (onResult) {
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [manager, onResult](int) { onResult(*manager); });
  }
  // open() returns at once, so the caller gets the dialog pointer before there is a result; the
  // answer comes through onResult.
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_pos_manager_check_dialog.cpp"
