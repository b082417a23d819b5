/*
 * Builds the card on which a manager approves a discount, gift or similar step, and turns it into
 * a one-time token or nothing. The constructor queues createRequest, whose coroutine runCreate
 * stores the request id; only then can approve send the staff number and PIN through runApprove,
 * and a token closes the dialog through finishWith. Both coroutines share busy_, so one call runs
 * at a time, and both check that the dialog still exists and ownsSession still holds before they
 * use an answer. State changes go into fields first and reach the widgets through render. The free
 * functions at the end open the dialog and wait for its result.
 */
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// 384 pixels, the card's maximum of 420 less 36. The body is fixed to this width and
// reserveErrorLine measures wrapping at the same width, so the two must stay equal.
constexpr int kApprovalBodyWidth = 420 - 36;
// Sets the number of dots, the most digits pressKey accepts and the exact length approve demands.
constexpr int kApprovalPinLength = 6;

// Used for comparison only: "A01" and " a01 " count as the same person. The service gets the
// number as staffNo_ holds it.
QString approvalComparable(const QString& staffNo) { return posTrim(staffNo).toLower(); }

// The request's context as its own copy: encoded and read back, an object or `{}`.
QByteArray approvalContextCopy(const QByteArray& context) {
  // With exceptions switched off, bad input, including an empty array, comes back as a discarded
  // value instead of a throw.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(
      context.constData(), context.constData() + context.size(), nullptr, false);
  // Valid JSON that is not an object, such as `[1]` or `7`, is replaced as well, so
  // requestContext_ always holds an object.
  if (parsed.is_discarded() || !parsed.is_object()) return QByteArrayLiteral("{}");
  return QByteArray::fromStdString(parsed.dump());
}

// Shows that a digit was entered, not which one. The dialog keeps these as plain QWidget pointers
// and render casts them back, so nothing but a PinDot may go into dots_.
class PinDot : public QWidget {
 public:
  explicit PinDot(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
  void setFilled(bool filled) {
    // render sets every dot after each key; this check repaints only the one that changed.
    if (filled_ == filled) return;
    filled_ = filled;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QColor ink = QColor::fromRgba(CashierSkinTheme::of(this).primary);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.5));
    p.setBrush(filled_ ? ink : Qt::transparent);
    // The outline is 1.5 wide and so reaches 0.75 beyond the ellipse. Drawing one pixel in from
    // each edge keeps it inside the 14 by 14 widget.
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }

 private:
  bool filled_ = false;
};

}  // namespace

ManagerApprovalInputs cashierBenefitApprovalInputs(const CashierBenefitApprovalRequest& request,
                                                   const QString& langCode) {
  ManagerApprovalInputs inputs;
  inputs.approvalType = request.approvalType;
  inputs.reasonText = request.reason;
  inputs.targetId = request.targetId;
  inputs.targetType = request.targetType;
  // An operation without a case here would leave actionLabel empty, and the constructor would then
  // show a blank subtitle.
  switch (request.operation) {
    case CashierBenefitOperation::gift:
      inputs.actionLabel = posT(langCode, "cashier.gift");
      break;
    case CashierBenefitOperation::billAdjustment:
      inputs.actionLabel = posT(langCode, "ticket.adjust_confirm");
      break;
    case CashierBenefitOperation::itemDiscount:
    case CashierBenefitOperation::orderDiscount:
      inputs.actionLabel = posT(langCode, "cashier.discount");
      break;
  }
  inputs.amountMinor = request.amountMinor;
  inputs.currency = request.currency;
  // Without an exceeded limit the explanation stays empty and the constructor adds no label for
  // it.
  if (request.limitExceeded)
    inputs.explanation = discountPolicyLimitMessage(langCode, *request.limitExceeded);
  // For a discount that needs an override, the buttons offer to change the discount or to ask for
  // approval. In other cases both labels stay unset and render falls back to the general cancel
  // and confirm texts.
  if (request.operation != CashierBenefitOperation::gift &&
      request.approvalType == QLatin1String("discount_override")) {
    inputs.cancelLabel = posT(langCode, "discount_policy.modify");
    inputs.confirmLabel = posT(langCode, "discount_policy.request_approval");
  }
  // The amount stays an integer in minor units, so 12.50 in a currency with two decimals is sent
  // as 1250.
  nlohmann::ordered_json context = {
      {"operation", toUtf8String(cashierBenefitOperationName(request.operation))},
      {"amount_minor", request.amountMinor},
      {"currency", toUtf8String(request.currency)}};
  inputs.approvalContext = QByteArray::fromStdString(context.dump());
  return inputs;
}

// The base constructor needs the body and the buttons before any member of the dialog exists, so
// they are made here first and carried along. Deleting a Parts frees only this holder, not the
// widgets.
struct ManagerApprovalDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* cancel = new PosButton(PosButton::Look::outlined, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
};

// Delegates so that a single Parts reaches both the base class and the members; the private
// constructor takes it over and frees it.
ManagerApprovalDialog::ManagerApprovalDialog(QWidget* parent,
                                             ManagerApprovalEnvironment environment,
                                             ManagerApprovalInputs inputs)
    : ManagerApprovalDialog(parent, std::move(environment), std::move(inputs), new Parts) {}

// The base class is initialised before the members, so it can still read the language and label
// before both arguments are moved. The members follow their order in the class: service_ and
// originSession_ read environment_, and requestContext_ reads inputs_, so those must stay declared
// first. createKey_ is made once per dialog, so a retried create repeats the same key.
ManagerApprovalDialog::ManagerApprovalDialog(QWidget* parent,
                                             ManagerApprovalEnvironment environment,
                                             ManagerApprovalInputs inputs, Parts* parts)
    : PosStyledDialog(
          parent, PosIcon::badge, posT(environment.langCode, "approval.manager_title"), parts->body,
          {parts->cancel, parts->confirm},
          PosStyledDialogOptions{
              .subtitle = inputs.actionLabel.isEmpty() ? QStringLiteral(" ") : inputs.actionLabel,
              .headerColor = QColor::fromRgba(CashierSkinTheme::of(parent).primary),
              .maxWidth = 420}),
      environment_(std::move(environment)),
      inputs_(std::move(inputs)),
      service_(environment_.service ? environment_.service() : nullptr),
      originSession_(environment_.session ? environment_.session->stateObject() : nullptr),
      requestContext_(approvalContextCopy(inputs_.approvalContext)),
      createKey_(createPosIdempotencyKey(QStringLiteral("approval-create"))),
      body_(parts->body),
      staffField_(new PosButton(PosButton::Look::outlined, QString(), parts->body)),
      error_(nullptr),
      cancel_(parts->cancel),
      confirm_(parts->confirm) {
  // Frees the holder when the constructor ends, also by an exception; the dialog goes on with its
  // own pointers to the widgets.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("manager-approval-dialog");
  QWidget* body = parts->body;
  body->setFixedWidth(kApprovalBodyWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (!inputs_.explanation.isEmpty()) {
    QLabel* explanation = posPlainLabel(inputs_.explanation, "manager-approval-explanation", body);
    explanation->setFont(posFont(14, QFont::Bold));
    column->addWidget(explanation);
  }
  column->addWidget(
      posPlainLabel(text("approval.instructions"), "manager-approval-instructions", body));

  column->addWidget(posPlainLabel(text("approval.staff_no"), "manager-approval-staff-label", body));
  staffField_->setObjectName("manager-approval-staff-no");
  staffField_->setPosIcon(PosIcon::badge);
  staffField_->setMinimumHeight(48);
  connect(staffField_, &QAbstractButton::clicked, this, [this] {
    if (busy_) return;
    // The dialog takes the focus so that the button does not keep it, where the space bar would
    // press it again.
    setFocus(Qt::OtherFocusReason);
    // The keyboard answers later, when this dialog may be gone. An answer without a value leaves
    // the staff number as it was.
    QPointer<ManagerApprovalDialog> self(this);
    showPosStaffNumberKeyboard(this, staffNo_, text("approval.staff_no"),
                               [self](std::optional<QString> value) {
                                 if (self && value) self->setStaffNumber(*value);
                               });
  });
  column->addWidget(staffField_);

  auto* dots = new QWidget(body);
  dots->setObjectName("manager-approval-pin-dots");
  auto* dotRow = new QHBoxLayout(dots);
  dotRow->setContentsMargins(0, 4, 0, 4);
  dotRow->setSpacing(12);
  dotRow->addStretch();
  for (int i = 0; i < kApprovalPinLength; ++i) {
    auto* dot = new PinDot(dots);
    dots_.append(dot);
    dotRow->addWidget(dot);
  }
  dotRow->addStretch();
  column->addWidget(dots);

  auto* keypad = new QWidget(body);
  keypad->setObjectName("manager-approval-keypad");
  auto* grid = new QGridLayout(keypad);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(8);
  // Laid out three to a row: the empty entry at index 9 leaves the gap left of zero, "0" at index
  // 10 falls in row 3, column 1, and "back" at 11 in column 2.
  const QStringList keys = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "", "0", "back"};
  for (int i = 0; i < keys.size(); ++i) {
    const QString key = keys[i];
    if (key.isEmpty()) continue;
    auto* button = new PosButton(PosButton::Look::characterKey,
                                 key == QLatin1String("back") ? QString() : key, keypad);
    if (key == QLatin1String("back")) button->setPosIcon(PosIcon::backspace);
    button->setObjectName(QStringLiteral("manager-approval-key-") + key);
    button->setFixedHeight(46);
    connect(button, &QAbstractButton::clicked, this, [this, key] { pressKey(key); });
    keys_.append(button);
    grid->addWidget(button, i / 3, i % 3);
  }
  column->addWidget(keypad);

  // Must exist before the first render, which measures and fills it.
  error_ = posPlainLabel(QString(), "manager-approval-error", body);
  error_->setFont(posFont(14, QFont::Bold));
  error_->setAlignment(Qt::AlignCenter);
  error_->setStyleSheet("color: #B3261E;");
  // The line keeps the room of the longest text it shows, so the keys above never move under
  // the manager's finger when it appears or clears.
  for (const QString& own :
       {text("approval.input_required"), text("approval.self_blocked"),
        text("approval.terminal_unavailable"), text("approval.invalid_credentials"),
        text("approval.permission_denied"), changedLoginText()})
    reserveErrorLine(own);
  column->addWidget(error_);

  cancel_->setObjectName("manager-approval-cancel");
  confirm_->setObjectName("manager-approval-confirm");
  confirm_->setPosIcon(PosIcon::verified);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  // One button serves two steps: after a failed create it asks for the request again with the same
  // key, otherwise it approves.
  connect(confirm_, &QAbstractButton::clicked, this, [this] {
    if (requestFailed_)
      createRequest();
    else
      approve();
  });
  // A change of login redraws at once, so the confirm button goes off and the notice appears
  // without any key being pressed.
  if (environment_.session)
    connect(environment_.session.data(), &PosSessionController::changed, this,
            &ManagerApprovalDialog::render);
  render();
  QPointer<ManagerApprovalDialog> self(this);
  // Waits for the next turn of the event loop, so the code that made the dialog can connect to
  // completed and open it before the request starts.
  QTimer::singleShot(0, this, [self] {
    if (self) self->createRequest();
  });
}

// Covers a close with digits still entered: the PIN is wiped, not merely released.
ManagerApprovalDialog::~ManagerApprovalDialog() { posWipe(pin_); }

QString ManagerApprovalDialog::text(const char* key) const {
  return posT(environment_.langCode, QLatin1String(key));
}

// render shows this in place of errorText_ whenever ownsSession is false.
QString ManagerApprovalDialog::changedLoginText() const {
  return posAdhocTextForLang(
      environment_.langCode,
      QStringLiteral("The login or terminal changed. Close and request approval again."),
      QStringLiteral("El inicio de sesión o el terminal cambió. Cierra y vuelve a solicitar "
                     "la aprobación."),
      QStringLiteral("登录或终端已变化，请关闭后重新申请审批。"),
      {.zhTW = QStringLiteral("登入或終端已變更，請關閉後重新申請審批。")});
}

void ManagerApprovalDialog::reserveErrorLine(const QString& shown) {
  // Measured on the line itself: its wrapping and the fonts that fall in for other scripts.
  const QString kept = error_->text();
  // A blank stands in for an empty text, so one line's height is kept even without an error.
  error_->setText(shown.isEmpty() ? QStringLiteral(" ") : shown);
  const int needed = error_->heightForWidth(kApprovalBodyWidth);
  error_->setText(kept);
  // The room only grows. setFixedHeight also raises the minimum height, so after a text needing 40
  // pixels a later one needing 20 changes nothing.
  if (needed > error_->minimumHeight()) error_->setFixedHeight(needed);
}

// Compares the state and service objects themselves, not their contents. originSession_ keeps the
// old state alive, so its address cannot be reused by a new one. Two missing services count as
// equal, which lets createRequest report the missing terminal; a missing session counts as lost.
bool ManagerApprovalDialog::ownsSession() const {
  if (!environment_.session || !originSession_) return false;
  if (environment_.session->stateObject() != originSession_) return false;
  const std::shared_ptr<ManagerApprovalService> current =
      environment_.service ? environment_.service() : nullptr;
  return current == service_;
}

void ManagerApprovalDialog::setStaffNumber(const QString& staffNo) {
  staffNo_ = normalizePosStaffNumber(staffNo);
  errorText_.clear();
  render();
}

// Keypad and hardware keys both end here. A digit beyond the sixth, or any other key, changes
// nothing but still clears the shown error.
void ManagerApprovalDialog::pressKey(const QString& key) {
  setFocus(Qt::OtherFocusReason);
  if (busy_) return;
  errorText_.clear();
  if (key == QLatin1String("back")) {
    if (!pin_.isEmpty()) pin_.chop(1);
  } else if (key.size() == 1 && key[0] >= u'0' && key[0] <= u'9' &&
             pin_.size() < kApprovalPinLength) {
    pin_.append(key);
  }
  render();
}

// Runs once after opening and again on each retry. When ownership is lost it returns without a
// message of its own, as render already shows the notice.
void ManagerApprovalDialog::createRequest() {
  if (busy_ || !ownsSession()) return;
  if (!service_) {
    errorText_ = text("approval.terminal_unavailable");
    render();
    return;
  }
  // Set before the coroutine starts, so a second tap is turned away by the check above; runCreate
  // clears it.
  busy_ = true;
  errorText_.clear();
  render();
  runCreate();
}

QCoro::Task<> ManagerApprovalDialog::runCreate() {
  QPointer<ManagerApprovalDialog> self(this);
  // Held locally so the service outlives the wait even if the dialog, and its service_, are
  // destroyed meanwhile.
  const std::shared_ptr<ManagerApprovalService> service = service_;
  std::optional<ManagerApprovalRequest> created;
  std::optional<ManagerApprovalFailure> failure;
  try {
    const nlohmann::ordered_json context =
        nlohmann::ordered_json::parse(requestContext_.toStdString(), nullptr, false);
    QCoro::Task<ManagerApprovalRequest> creating = service->createRequest(
        inputs_.amountMinor, inputs_.approvalType,
        context.is_object() ? context : nlohmann::ordered_json::object(), inputs_.currency,
        createKey_, inputs_.reasonText, inputs_.targetId, inputs_.targetType);
    created = co_await std::move(creating);
  } catch (const ManagerApprovalFailure& error) {
    failure = error;
  } catch (...) {
    // Any other exception becomes a failure without code or message, which ends in the "terminal
    // unavailable" text below.
    failure = ManagerApprovalFailure(std::nullopt, QString(), 0, QString());
  }
  // From the wait up to this check only locals may be touched.
  if (!self) co_return;
  // Cleared before the ownership check, because done refuses to cancel while busy_ is set and the
  // dialog could not be closed otherwise.
  busy_ = false;
  if (!ownsSession()) {
    render();
    co_return;
  }
  if (created) {
    requestId_ = created->approvalId;
    approvalNo_ = created->approvalNo;
    requestFailed_ = false;
  } else if (failure->status == 401) {
    // Here 401 concerns the terminal's own login, so the session is told and the dialog closes
    // without a token. Telling it may destroy the dialog, hence the second check of self.
    if (environment_.session) environment_.session->handleUnauthorized(failure->sessionScope);
    if (self) finishWith(std::nullopt);
    co_return;
  } else {
    // Turns the confirm button into a retry.
    requestFailed_ = true;
    errorText_ = failure->code.isEmpty() && failure->message.isEmpty()
                     ? text("approval.terminal_unavailable")
                     : posApiErrorText(environment_.langCode, failure->code, failure->message);
  }
  render();
}

void ManagerApprovalDialog::approve() {
  if (busy_ || !ownsSession() || !service_ || requestId_ <= 0) return;
  // A short PIN or a blank staff number is refused here, without a call to the service; the digits
  // stay entered.
  if (approvalComparable(staffNo_).isEmpty() || pin_.size() != kApprovalPinLength) {
    errorText_ = text("approval.input_required");
    render();
    return;
  }
  // The cashier's own number is refused before the PIN is sent. The service can refuse it too,
  // which runApprove reports with the same text.
  if (environment_.session &&
      isSelfApprovalAttempt(staffNo_, environment_.session->state().staffNo)) {
    errorText_ = text("approval.self_blocked");
    render();
    return;
  }
  busy_ = true;
  errorText_.clear();
  const QString owner = approvalComparable(staffNo_);
  // The key belongs to one staff number. Another try as "A01", or as "a01", repeats it, while a
  // change to "B02" makes a new one.
  if (approveKey_.isEmpty() || approveKeyOwner_ != owner) {
    approveKey_ = createPosIdempotencyKey(QStringLiteral("approval-approve"));
    approveKeyOwner_ = owner;
  }
  // The PIN leaves the dialog with this attempt.
  QString pin = pin_;
  posWipe(pin_);
  render();
  runApprove(std::move(pin));
}

QCoro::Task<> ManagerApprovalDialog::runApprove(QString pin) {
  QPointer<ManagerApprovalDialog> self(this);
  const std::shared_ptr<ManagerApprovalService> service = service_;
  std::optional<QString> token;
  std::optional<ManagerApprovalFailure> failure;
  try {
    QCoro::Task<QString> approving =
        service->approve(requestId_, approveKey_, pin, inputs_.reasonText, staffNo_);
    // The call has started, so this copy is wiped before the wait rather than after it.
    posWipe(pin);
    token = co_await std::move(approving);
  } catch (const ManagerApprovalFailure& error) {
    failure = error;
  } catch (...) {
    failure = ManagerApprovalFailure(std::nullopt, QString(), 0, QString());
  }
  // Also reached when starting the call threw and the wipe above was skipped.
  posWipe(pin);
  if (!self) co_return;
  busy_ = false;
  if (!ownsSession()) {
    render();
    co_return;
  }
  if (token) {
    finishWith(token);
    co_return;
  }
  // Another attempt needs the PIN typed again, whatever the reason for the failure.
  posWipe(pin_);
  // The order matters: the self-approval code is tested before the statuses, so it keeps its own
  // text even if sent with 403. Unlike in runCreate, 401 means here that the manager's number or
  // PIN was wrong, so the cashier's session is left alone. Any other status shows the service's
  // message.
  if (failure->terminalUnavailable())
    errorText_ = text("approval.terminal_unavailable");
  else if (failure->code == QLatin1String("APPROVAL_SELF_BLOCKED"))
    errorText_ = text("approval.self_blocked");
  else if (failure->status == 401)
    errorText_ = text("approval.invalid_credentials");
  else if (failure->status == 403)
    errorText_ = text("approval.permission_denied");
  else if (failure->status != 0)
    errorText_ = failure->message;
  else
    errorText_ = text("approval.terminal_unavailable");
  render();
}

// The only way a token leaves the dialog; done reports none.
void ManagerApprovalDialog::finishWith(const std::optional<QString>& token) {
  finishOnce(token ? Accepted : Rejected, [this, &token] { emit completed(token); });
}

// QDialog sends reject, and with it Escape and the cancel button, through here, so this one check
// covers them.
void ManagerApprovalDialog::done(int r) {
  // The cancel button is off while a call runs; the other ways out wait for it too.
  if (busy_ && r == Rejected) return;
  doneOnce(r, [this] { emit completed(std::nullopt); });
}

void ManagerApprovalDialog::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  if (typed.size() == 1 && typed[0] >= u'0' && typed[0] <= u'9') {
    pressKey(typed);
    return;
  }
  // Digits were handled above, so only "back" is left for the second callback. Confirming goes
  // through click, which does nothing on a disabled button, so the rules in render hold for the
  // keyboard too.
  if (keypadKey(
          event, [this] { confirm_->click(); },
          [this](const QString& key) {
            if (key == QLatin1String("back")) pressKey(key);
          }))
    return;
  PosStyledDialog::keyPressEvent(event);
}

void ManagerApprovalDialog::windowSizeChanged(const QSize& window) {
  PosStyledDialog::windowSizeChanged(window);
  // On a short screen (720 high, less a title bar) the keys give up a little height so the
  // whole keypad stays in view above the buttons.
  const int keyHeight = window.height() < 800 ? 42 : 46;
  for (PosButton* key : keys_) key->setFixedHeight(keyHeight);
}

// Sets every changing widget from the fields, so it can be called at any time and any number of
// times. Code that changes a field must call it afterwards.
void ManagerApprovalDialog::render() {
  const bool owns = ownsSession();
  if (auto* subtitle = header()->findChild<PosElidedLabel*>("pos-dialog-header-subtitle"))
    subtitle->setText(approvalNo_.isEmpty()
                          ? inputs_.actionLabel
                          : inputs_.actionLabel + QStringLiteral(" · ") + approvalNo_);
  staffField_->setText(staffNo_.isEmpty() ? QStringLiteral("001 / A01") : staffNo_);
  staffField_->setEnabled(!busy_);
  // With four digits entered, dots 0 to 3 are filled and 4 and 5 stay hollow.
  for (int i = 0; i < dots_.size(); ++i) static_cast<PinDot*>(dots_[i])->setFilled(i < pin_.size());
  for (PosButton* key : keys_) key->setEnabled(!busy_);
  const QString error = owns ? errorText_ : changedLoginText();
  // A service's own message may be longer than ours: the room grows once and stays.
  reserveErrorLine(error);
  error_->setText(error);
  cancel_->setText(inputs_.cancelLabel.value_or(text("common.cancel")));
  cancel_->setEnabled(!busy_);
  // "Processing" appears only while approving: during the create there is no request id yet, and
  // the label stays as it was, but disabled.
  confirm_->setText(busy_ && requestId_ > 0 ? text("approval.processing")
                    : requestFailed_        ? text("common.retry")
                                     : inputs_.confirmLabel.value_or(text("approval.confirm")));
  // Off until a request exists or its creation has failed, while a call runs, and once the login
  // has changed.
  confirm_->setEnabled(!busy_ && owns && (requestFailed_ || requestId_ > 0));
  // The error line may have grown, so the card is fitted again.
  refitCard(body_);
}

QCoro::Task<std::optional<QString>> requestManagerApproval(QWidget* context,
                                                           ManagerApprovalEnvironment environment,
                                                           ManagerApprovalInputs inputs) {
  if (!context) co_return std::nullopt;
  // Shared between the slot and this coroutine, so it stays valid whichever ends first. It holds
  // none until a token arrives.
  auto result = std::make_shared<std::optional<QString>>();
  auto* dialog =
      new ManagerApprovalDialog(context->window(), std::move(environment), std::move(inputs));
  QObject::connect(dialog, &ManagerApprovalDialog::completed, dialog,
                   [result](const std::optional<QString>& token) { *result = token; });
  // Returns at once; the coroutine, not a nested event loop, waits for the close.
  dialog->open();
  // A day stands for "until it closes".
  co_await posSignalOrTimeout(dialog, &QDialog::finished, std::chrono::hours(24));
  std::optional<QString> token = *result;
  co_return token;
}

QCoro::Task<std::optional<QString>> requestCashierBenefitApproval(
    QWidget* context, ManagerApprovalEnvironment environment, CashierBenefitApprovalRequest request,
    QString langCode) {
  ManagerApprovalInputs inputs = cashierBenefitApprovalInputs(request, langCode);
  // The labels made above and the dialog's own texts then use the same language.
  environment.langCode = langCode;
  return requestManagerApproval(context, std::move(environment), std::move(inputs));
}

}  // namespace pos

#include "moc_manager_approval_dialog.cpp"
