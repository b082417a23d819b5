/*
 * Lets an admin bind this device to a store, by account and password or by a one-time code, and
 * offers to resume an interrupted attempt. Clicks change mode_, recovery_ and selectedRestaurant_
 * and then call updateView(), which redraws the form from these and the controller's state; the
 * controller's changed signal leads there too. submit() starts the coroutine for the current mode,
 * and afterwards loadPendingActivation() reads again what is still open. Coroutines hold the page
 * and the controller as QPointers, since either can vanish during a wait.
 */
#include "apps/pos/features/auth/presentation/terminal_activation_page.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_login_environment.h"
#include "apps/pos/features/auth/application/pos_login_text.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_auth_shell.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

using Page = QPointer<TerminalActivationPage>;

// Started from clicks and timers: nothing may escape.
QCoro::Task<> detached(QCoro::Task<> task) {
  // The task is awaited inside the try, so an exception thrown after a suspension is caught as
  // well. It is dropped here; what the user sees of a failure comes from the controller's state
  // through updateView().
  try {
    co_await task;
  } catch (...) {
  }
}

QLabel* activationLabel(const QString& text, int pixelSize, int weight, QRgb colour) {
  auto* label = new QLabel(text);
  // Plain text keeps Qt from reading a string with angle brackets as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(posFont(pixelSize, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(palette);
  return label;
}

QPushButton* textButton(const char* name, QRgb colour) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(posFont(14, QFont::DemiBold));
  // name() gives the colour as #RRGGBB for the style sheet. The button has no caption yet; the
  // caller sets it.
  button->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;text-align:left;"
                                       "padding:4px 0;}QPushButton:disabled{color:#9AA3AE;}")
                            .arg(QColor(colour).name()));
  return button;
}

// One restaurant of the account: a round mark, the name and the currency.
class ActivationRestaurantTile : public QAbstractButton {
 public:
  ActivationRestaurantTile(const PosRestaurantAccess& access, QWidget* parent)
      : QAbstractButton(parent), access_(access) {
    // The id makes the object name unique per store: restaurant 7 becomes
    // "pos-activation-restaurant-7".
    setObjectName(QStringLiteral("pos-activation-restaurant-%1").arg(access.restaurantId));
    // A click toggles the tile by itself, also switching off one that was already chosen. The
    // click handler then runs updateView(), which sets the marks again from selectedRestaurant_,
    // so one tile stays marked.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(access.displayName());
  }
  qint64 restaurantId() const { return access_.restaurantId; }
  QSize sizeHint() const override { return {240, 56}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the one-pixel outline on pixel centres and keeps it sharp. The 2.5 above
    // and below leave a gap between tiles: at a height of 56 the box runs from 2.5 to 53.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
    p.setPen(QPen(isChecked() ? QColor(skin.primary) : QColor(skin.border), 1));
    p.setBrush(isChecked() ? posWithOpacity(skin.primary, 0.06) : QColor(Qt::white));
    p.drawRoundedRect(box, 8, 8);
    // With a width of 240 the ring runs from 14.5 to 32.5, the text starts at 44.5, and 183 remain
    // for it before the right margin of 12.
    const QRectF mark(box.left() + 14, box.center().y() - 9, 18, 18);
    p.setPen(QPen(QColor(isChecked() ? skin.primary : skin.border), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark);
    if (isChecked()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(skin.primary));
      p.drawEllipse(mark.adjusted(4, 4, -4, -4));
    }
    const qreal left = mark.right() + 12;
    const qreal width = box.right() - 12 - left;
    p.setPen(QColor(skin.ink));
    p.setFont(posFont(15, QFont::DemiBold));
    // The name is cut with an ellipsis at the measured width. The metrics use the same font as the
    // painter; with another font the cut would not fit the drawn text.
    p.drawText(QRectF(left, box.top() + 6, width, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(posFont(15, QFont::DemiBold))
                   .elidedText(access_.displayName(), Qt::ElideRight, int(width)));
    p.setPen(QColor(0xFF64748B));
    p.setFont(posFont(12));
    p.drawText(QRectF(left, box.top() + 27, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
               access_.currency);
  }

 private:
  PosRestaurantAccess access_;
};

QToolButton* activationSegment(const char* name, const QString& text, QRgb accent) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setText(text);
  button->setCheckable(true);
  // Auto-exclusive works among buttons with the same parent, so both segments have to sit in the
  // same widget, as they do in modeSelector_.
  button->setAutoExclusive(true);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setMinimumHeight(40);
  button->setFont(posFont(14, QFont::DemiBold));
  button->setCursor(Qt::PointingHandCursor);
  const QString accentName = QColor(accent).name();
  button->setStyleSheet(
      QStringLiteral("QToolButton{border:1px solid %1;background:white;color:%1;"
                     "border-radius:8px;padding:6px;}QToolButton:checked{background:%1;"
                     "color:white;}QToolButton:disabled{border-color:#C8CDD4;color:#9AA3AE;}"
                     "QToolButton:checked:disabled{background:#C8CDD4;color:white;}")
          .arg(accentName));
  return button;
}

}  // namespace

TerminalActivationPage::TerminalActivationPage(PosSessionController* controller, QString langCode,
                                               std::function<void(QString)> setLanguage,
                                               QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      lang_(normalizePOSLocale(langCode)),
      email_(new PosTextEditingController({}, this)),
      password_(new PosTextEditingController({}, this)),
      terminalName_(new PosTextEditingController({}, this)),
      code_(new PosTextEditingController({}, this)) {
  // The constructor builds from the inside out: facts and panels, then the forms, then the shell
  // around them, and the connections last. updateView() touches nearly all of these widgets, so
  // its first call has to stay behind their creation.
  setObjectName("terminal-activation-page");
  const CashierSkinTheme skin = CashierSkinTheme::of(this);

  // --- Operations panel
  methodFact_ = new POSAuthFactRow(posAuthIcon(PosIcon::badge),
                                   t("Activation method", "Método de activación", "激活方式"),
                                   t("Admin account", "Cuenta admin", "管理员账号"));
  methodFact_->setObjectName("pos-activation-method-fact");
  // Starts as "loading", like the shell below, and is replaced when the shell reports an
  // environment.
  environmentFact_ = new POSAuthEnvironmentFact(lang_, POSLoginEnvironmentValue::loading());
  auto* operations = new POSAuthVisualPanel(
      t("Initial setup", "Configuración inicial", "首次设置"),
      t("Terminal activation", "Activación del terminal", "终端激活"),
      QStringLiteral("pos-activation-restaurant-visual"), {methodFact_, environmentFact_});
  operations->setObjectName("pos-activation-operations-panel");

  // --- Activation panel
  panel_ = new QWidget;
  panel_->setObjectName("pos-activation-panel");
  auto* outer = new QVBoxLayout(panel_);
  outer->setContentsMargins(24, 24, 24, 24);
  auto* column = new QWidget;
  column->setMaximumWidth(700);
  panelLayout_ = new QVBoxLayout(column);
  panelLayout_->setContentsMargins(0, 0, 0, 0);
  panelLayout_->setSpacing(14);
  auto* centred = new QHBoxLayout;
  // The stretches of 0 on both sides with a 1 for the column give it the width it can use, up to
  // its maximum of 700, and keep it centred on wider screens.
  centred->addStretch(0);
  centred->addWidget(column, 1);
  centred->addStretch(0);
  outer->addLayout(centred, 1);

  pairingPendingText_ = activationLabel(posLoginText(lang_, PosLoginText::pairingPending), 13,
                                        QFont::Normal, 0xFF8A5300);
  pairingPendingText_->setObjectName("pos-pairing-pending-text");
  restorePairing_ = textButton("pos-restore-pairing", skin.primary);
  restorePairing_->setText(t("Resume previous pairing", "Recuperar emparejamiento anterior",
                             "恢复上次配对", "恢復上次配對"));
  recoverPairing_ = textButton("pos-recover-pairing-account", skin.primary);
  recoverPairing_->setText(t("Code expired? Recover with admin account",
                             "¿Código caducado? Recuperar con cuenta admin",
                             "配对码已过期？由管理员恢复", "配對碼已過期？由管理員恢復"));
  recoveryText_ = activationLabel(
      t("An admin authorized for the original store must sign in again. This only restores the "
        "previous valid pairing; it does not create or reactivate a terminal. If recovery "
        "fails, keep this device’s records and contact support.",
        "Un administrador autorizado para la tienda original debe volver a identificarse. Solo "
        "se recupera el emparejamiento válido anterior; no se crea ni reactiva un terminal. Si "
        "falla, conserva los registros del dispositivo y contacta con soporte.",
        "请由有权管理原门店的管理员重新认证。仅找回上次配对的有效终端，不会新建或重新启用已撤销的"
        "终端。无法恢复时，请保留本机记录并联系支持。",
        "請由有權管理原門店的管理員重新認證。僅找回上次配對的有效終端，不會新建或重新啟用已撤銷的"
        "終端。無法恢復時，請保留本機記錄並聯絡支援。"),
      13, QFont::Normal, 0xFF475467);
  recoveryText_->setObjectName("pos-recovery-explanation");
  restoreActivation_ = textButton("pos-restore-activation", skin.primary);
  restoreActivation_->setText(t("Restore previous activation details",
                                "Recuperar datos de la activación anterior", "恢复上次激活资料"));
  heading_ = activationLabel(t("Activate this POS", "Activar este TPV", "激活本收银终端"), 28,
                             QFont::Black, skin.ink);
  heading_->setObjectName("pos-activation-heading");
  headingLine_ = activationLabel(
      t("An admin binds the store after first install or unpairing. Staff do not activate the "
        "terminal for daily use.",
        "Un administrador vincula la tienda tras instalar o desvincular. El personal no activa el "
        "terminal cada día.",
        "首次安装或设备解绑后，由管理员绑定门店。日常收银员无需重复激活。"),
      14, QFont::Normal, 0xFF475467);

  modeSelector_ = new QWidget;
  modeSelector_->setObjectName("pos-activation-mode-selector");
  auto* segments = new QHBoxLayout(modeSelector_);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(8);
  auto* account = activationSegment("pos-activation-mode-account",
                                    t("Admin account", "Cuenta admin", "管理员账号"), skin.primary);
  auto* code = activationSegment("pos-activation-mode-code",
                                 t("Activation code", "Código", "激活码"), skin.primary);
  account->setChecked(true);
  segments->addWidget(account);
  segments->addWidget(code);
  accountSegment_ = account;
  codeSegment_ = code;

  // Creates accountForm_ and its fields, which the form stack below takes in.
  buildAccountForm();

  codeForm_ = new QWidget;
  codeForm_->setObjectName("code-activation");
  auto* codeLayout = new QVBoxLayout(codeForm_);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  codeLayout->setSpacing(12);
  auto* info = activationLabel(
      t("A manager can generate a one-time code in Kelvorn to authorize this device. If pairing "
        "is interrupted, retry the original request before the code expires.",
        "El responsable puede generar un código de un uso en Kelvorn para autorizar este "
        "dispositivo. Si se interrumpe, reintenta la solicitud original antes de que caduque.",
        "店长可在商户后台生成一次性激活码，授权本设备。配对中断时，请在原码有效期内重试原请求。"),
      13, QFont::Normal, 0xFF1D4ED8);
  info->setObjectName("pos-activation-code-info");
  info->setMargin(12);
  info->setAutoFillBackground(true);
  QPalette infoPalette = info->palette();
  infoPalette.setColor(QPalette::Window, QColor(0xFFEFF6FF));
  info->setPalette(infoPalette);
  codeLayout->addWidget(info);
  codeField_ = new PosVirtualInputField(
      code_, {.keyboardType = PosVirtualKeyboardType::code,
              .decoration = {.labelText = t("One-time activation code", "Código de activación",
                                            "一次性激活码")},
              .maxLength = 200,
              .textInputAction = PosTextInputAction::done});
  codeField_->setObjectName("pos-activation-code");
  codeField_->setAccessibleName(QStringLiteral("activation_code"));
  codeLayout->addWidget(codeField_);

  // Both forms stay alive in one stack, so switching the mode keeps their fields. updateView()
  // finds this stack through the parent of accountForm_, so the form must remain a direct child of
  // this widget.
  auto* forms = new QWidget;
  auto* formStack = new QStackedLayout(forms);
  formStack->addWidget(accountForm_);
  formStack->addWidget(codeForm_);
  forms->setObjectName("pos-activation-forms");

  errorBox_ = new POSAuthErrorMessage(QString());
  errorBox_->setObjectName("pos-activation-error");

  // The caption is empty here because it depends on mode, recovery and busy; updateView() sets it.
  submit_ = new PosButton(PosButton::Look::filled, QString());
  submit_->setObjectName("pos-activation-submit");
  submit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  submit_->setMinimumHeight(52);
  // The spinner is a child of the button but in no layout, so updateView() places it by hand.
  submitBusy_ = new PosProgressIndicator(submit_);
  submitBusy_->setObjectName("pos-activation-submit-busy");
  submitBusy_->setFixedSize(20, 20);
  submitBusy_->hide();

  // The order of this list is the order on the screen. Several of these widgets are hidden until
  // updateView() finds a reason to show them.
  for (QWidget* w : std::initializer_list<QWidget*>{
           pairingPendingText_, restorePairing_, recoverPairing_, recoveryText_, restoreActivation_,
           heading_, headingLine_, modeSelector_, forms, errorBox_, submit_})
    panelLayout_->addWidget(w);
  panelLayout_->addStretch(1);

  // --- Shell
  QString base = controller_ ? controller_->state().baseUrl : QString();
  shell_ = new POSAuthShell(lang_, POSLoginEnvironmentValue::loading(), std::move(setLanguage),
                            operations, panel_, this);
  // Connected before followEnvironment() below, so that an environment reported right away also
  // reaches the fact row.
  connect(shell_, &POSAuthShell::environmentChanged, this,
          [this] { environmentFact_->setEnvironment(shell_->environment()); });
  shell_->followEnvironment(posLoginEnvironmentProvider().watch(base));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);

  // --- Actions
  Page page(this);
  connect(restorePairing_, &QAbstractButton::clicked, this, [this] { restorePairingFields(); });
  connect(recoverPairing_, &QAbstractButton::clicked, this,
          [this] { restorePairingAccountFields(); });
  connect(restoreActivation_, &QAbstractButton::clicked, this,
          [this] { restoreActivationFields(); });
  connect(account, &QToolButton::clicked, this, [this] { changeMode(Mode::account); });
  connect(code, &QToolButton::clicked, this, [this] { changeMode(Mode::code); });
  connect(submit_, &QAbstractButton::clicked, this, [this] { submit(); });
  // Enter in the code field starts the same coroutine as the submit button does in code mode.
  connect(codeField_, &PosVirtualInputField::submitted, this,
          [this] { detached(activateWithCode()); });
  // The filter sends Tab through eventFilter() of this page; the account fields get theirs in
  // buildAccountForm() and setPasswordVisible().
  codeField_->installEventFilter(this);
  if (controller_)
    connect(controller_, &PosSessionController::changed, this, &TerminalActivationPage::updateView);
  updateView();
  // Waits for the event loop, so construction has finished before stored attempts are read. The
  // true allows this first load to fill empty fields; the loads after a command leave the form as
  // it is.
  QTimer::singleShot(0, this, [page] {
    if (page) detached(page->loadPendingActivation(true));
  });
}

TerminalActivationPage::~TerminalActivationPage() = default;

// Builds email, password, terminal name and store list in this order. The password field itself
// comes from setPasswordVisible(), which needs passwordRow_ with its layout and eyeButton_ to
// exist already.
void TerminalActivationPage::buildAccountForm() {
  accountForm_ = new QWidget;
  accountForm_->setObjectName("account-activation");
  accountLayout_ = new QVBoxLayout(accountForm_);
  accountLayout_->setContentsMargins(0, 0, 0, 0);
  accountLayout_->setSpacing(12);
  emailField_ = new PosVirtualInputField(
      email_, {.keyboardType = PosVirtualKeyboardType::email,
               .decoration = {.labelText = t("Admin account", "Cuenta admin", "管理员账号"),
                              .hintText = t("Email or admin account", "Email o cuenta admin",
                                            "邮箱或管理员账号")},
               .autofocus = true,
               .maxLength = 200,
               .textInputAction = PosTextInputAction::next});
  emailField_->setObjectName("pos-activation-account");
  emailField_->setAccessibleName(QStringLiteral("activation_email"));
  accountLayout_->addWidget(emailField_);

  passwordRow_ = new QWidget;
  auto* row = new QHBoxLayout(passwordRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* eye = new QToolButton;
  eye->setObjectName("pos-activation-password-visibility");
  eye->setCursor(Qt::PointingHandCursor);
  eye->setFixedSize(44, 44);
  eyeButton_ = eye;
  row->addStretch(0);
  accountLayout_->addWidget(passwordRow_);
  // This first call creates the password field, obscured; a later call replaces it.
  setPasswordVisible(false);
  connect(eye, &QToolButton::clicked, this, [this] { setPasswordVisible(!passwordVisible_); });

  terminalNameField_ = new PosVirtualInputField(
      terminalName_,
      {.keyboardType = PosVirtualKeyboardType::text,
       .decoration = {.labelText = t("Terminal name", "Nombre del terminal", "本机终端名称"),
                      .hintText =
                          t("Example: Front POS 1", "Ejemplo: TPV barra 1", "例如：前台收银机 1")},
       .maxLength = 200,
       .textInputAction = PosTextInputAction::done});
  terminalNameField_->setObjectName("pos-activation-terminal-name");
  terminalNameField_->setAccessibleName(QStringLiteral("activation_terminal_name"));
  accountLayout_->addWidget(terminalNameField_);

  restaurantBox_ = new QWidget;
  restaurantBox_->setObjectName("pos-activation-restaurants");
  auto* box = new QVBoxLayout(restaurantBox_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  box->addWidget(
      activationLabel(t("Choose store to bind", "Elige la tienda a vincular", "选择要绑定的门店"),
                      15, QFont::DemiBold, 0xFF182436));
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Longer lists scroll inside 200 pixels instead of pushing the submit button off the panel.
  // updateView() sets the exact height for shorter ones.
  scroll->setMaximumHeight(200);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  restaurantScroll_ = scroll;
  auto* tiles = new QWidget;
  tiles->setAutoFillBackground(false);
  restaurantList_ = new QVBoxLayout(tiles);
  restaurantList_->setContentsMargins(0, 0, 0, 0);
  restaurantList_->setSpacing(4);
  scroll->setWidget(tiles);
  box->addWidget(scroll);
  accountLayout_->addWidget(restaurantBox_);

  // The lambda reads passwordField_ when it runs. A pointer captured here would dangle once the
  // eye button had replaced the field.
  connect(emailField_, &PosVirtualInputField::submitted, this,
          [this] { focusLater(passwordField_); });
  connect(terminalNameField_, &PosVirtualInputField::submitted, this,
          [this] { detached(activateWithAccount()); });
  emailField_->installEventFilter(this);
  terminalNameField_->installEventFilter(this);
}

// The field is made again with the other obscuring; its text lives in the controller.
void TerminalActivationPage::setPasswordVisible(bool visible) {
  passwordVisible_ = visible;
  // Remembered before the old field is deleted, so the focus can go to its successor and typing
  // continues.
  const bool hadFocus = passwordField_ && passwordField_->hasFocus();
  // The new field would lose an error that is on show until the next updateView(), so a password
  // error is taken from the state and given to it at once.
  const QString error =
      controller_ && controller_->state().errorField == QLatin1String("manager_password")
          ? controller_->state().error
          : QString();
  auto* field = new PosVirtualInputField(
      password_,
      {.keyboardType = PosVirtualKeyboardType::password,
       .decoration = {.labelText = t("Password", "Contraseña", "密码"), .errorText = error},
       .obscureText = !visible,
       .maxLength = 200,
       .textInputAction = PosTextInputAction::next});
  field->setObjectName("pos-activation-password");
  field->setAccessibleName(QStringLiteral("activation_password"));
  auto* row = static_cast<QHBoxLayout*>(passwordRow_->layout());
  if (passwordField_) {
    row->removeWidget(passwordField_);
    // Deleted at once, not later, which leaves no second password field in the row. The calls come
    // from the form's construction and the eye button, not from a signal of the field itself.
    delete passwordField_;
  }
  passwordField_ = field;
  row->insertWidget(0, field, 1);
  // The eye is taken out and put back at position 1, so it stands to the right of the field on the
  // first call as on later ones.
  row->removeWidget(eyeButton_);
  row->insertWidget(1, eyeButton_);
  eyeButton_->setToolTip(visible ? t("Hide password", "Ocultar contraseña", "隐藏密码")
                                 : t("Show password", "Mostrar contraseña", "显示密码"));
  eyeButton_->setText(visible ? QStringLiteral("◉") : QStringLiteral("◎"));
  // In recovery the terminal name is hidden, so Enter in the password field is the last step and
  // submits. Otherwise it moves on to the name.
  connect(field, &PosVirtualInputField::submitted, this, [this] {
    if (recovery_) {
      detached(activateWithAccount());
    } else {
      focusLater(terminalNameField_);
    }
  });
  // The filter belongs to the field object and went with the old one, so the new field has to get
  // it again.
  field->installEventFilter(this);
  if (hadFocus) field->setFocus();
}

QString TerminalActivationPage::t(const QString& en, const QString& es, const QString& zhCN,
                                  const QString& zhTW) const {
  PosAdhocTexts others;
  // The Traditional Chinese text is set only when the caller passes one; an empty string would
  // otherwise count as a given translation.
  if (!zhTW.isEmpty()) others.zhTW = zhTW;
  return posAdhocTextForLang(lang_, en, es, zhCN, others);
}

QString TerminalActivationPage::baseUrl() const {
  // A resumed attempt goes to the address stored with it, even if the controller's current address
  // is another one. Without an override the controller's address is used, or an empty string
  // without a controller.
  if (baseUrlOverride_) return *baseUrlOverride_;
  return controller_ ? controller_->state().baseUrl : QString();
}

// The keyboard of a field takes the focus back on its next turn; the move waits for that.
void TerminalActivationPage::focusLater(QWidget* field) {
  Page page(this);
  QPointer<QWidget> target(field);
  // Two zero timers in a row put the focus change behind whatever the first turn of the event loop
  // still does. The visibility check skips a field that was hidden in between, such as the
  // terminal name after a switch to recovery.
  QTimer::singleShot(0, this, [page, target] {
    QTimer::singleShot(0, page, [page, target] {
      if (page && target && target->isVisible()) target->setFocus(Qt::OtherFocusReason);
    });
  });
}

bool TerminalActivationPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Only Tab without modifiers is handled; Shift+Tab and the other keys keep their usual way.
  if (key->key() != Qt::Key_Tab || key->modifiers() != Qt::NoModifier)
    return QWidget::eventFilter(watched, event);
  // Tab moves forward without submitting.
  QWidget* next = emailField_;
  // The account form cycles email, password, terminal name, email. In recovery the name is hidden,
  // so the password leads back to the email. The code form has a single field, and Tab stays in
  // it. The terminal name needs no branch, as email is the starting value.
  if (watched == emailField_) {
    next = passwordField_;
  } else if (watched == passwordField_) {
    next = recovery_ ? static_cast<QWidget*>(emailField_) : terminalNameField_;
  } else if (watched == codeField_) {
    next = codeField_;
  }
  next->setFocus(Qt::TabFocusReason);
  // True ends the event here, so the field does not also act on the Tab.
  return true;
}

void TerminalActivationPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Below 650 the page shrinks heading and gaps to keep the form in view: a height of 600 gives
  // font size 24 and spacing 8, while 650 already gives 28 and 14.
  const bool tight = height() < 650;
  heading_->setFont(posFont(tight ? 24 : 28, QFont::Black));
  panelLayout_->setSpacing(tight ? 8 : 14);
}

void TerminalActivationPage::fadeIn(QWidget* form) {
  auto* effect = new QGraphicsOpacityEffect(form);
  form->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", form);
  animation->setDuration(160);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // Removing the effect after the 160 ms deletes it and lets the form paint directly again,
  // instead of through an off-screen opacity pass.
  connect(animation, &QPropertyAnimation::finished, form,
          [form] { form->setGraphicsEffect(nullptr); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Safe to repeat is the rule for this method's effects: it sets every widget from the current
// state and rebuilds or animates only what has changed.
void TerminalActivationPage::updateView() {
  if (!controller_) return;
  const PosSessionState& state = controller_->state();
  const bool busy = state.busy;
  const bool pairingPending = pendingPairing_.has_value();

  pairingPendingText_->setVisible(pairingPending);
  restorePairing_->setVisible(pairingPending);
  recoverPairing_->setVisible(pairingPending);
  recoveryText_->setVisible(recovery_);
  restoreActivation_->setVisible(pendingActivation_.has_value());
  // While a command runs, the resume buttons, the mode selector and the submit button are off, so
  // a second command cannot be started from them.
  for (QWidget* w :
       {static_cast<QWidget*>(restorePairing_), static_cast<QWidget*>(recoverPairing_),
        static_cast<QWidget*>(restoreActivation_), modeSelector_, static_cast<QWidget*>(submit_)})
    w->setEnabled(!busy);

  accountSegment_->setChecked(mode_ == Mode::account);
  codeSegment_->setChecked(mode_ == Mode::code);
  auto* stack = static_cast<QStackedLayout*>(accountForm_->parentWidget()->layout());
  QWidget* form = mode_ == Mode::account ? accountForm_ : codeForm_;
  // Without this comparison the fade would play again on each changed signal, for example when
  // busy is switched on and off.
  if (stack->currentWidget() != form) {
    stack->setCurrentWidget(form);
    fadeIn(form);
  }
  // The object name follows the purpose of the form, so code that looks it up by name can tell
  // recovery from activation.
  accountForm_->setObjectName(recovery_ ? "pairing-account-recovery" : "account-activation");
  methodFact_->setFact(
      posAuthIcon(PosIcon::badge), t("Activation method", "Método de activación", "激活方式"),
      mode_ == Mode::account ? t("Admin account", "Cuenta admin", "管理员账号")
                             : t("One-time code", "Código de un uso", "一次性激活码"));

  // Errors under their field, or in the box.
  auto fieldError = [&](const char* name) {
    // The state carries one error and the name of one field. The field that matches gets the text
    // and the others get an empty string, which clears an older error.
    return state.errorField == QLatin1String(name) ? state.error : QString();
  };
  // The decoration is built anew on each pass, so label and hint appear here as well as in the
  // code that creates the fields; the two have to agree.
  auto decorate = [](PosVirtualInputField* field, PosInputDecoration decoration,
                     const QString& error) {
    decoration.errorText = error;
    field->setDecoration(decoration);
    field->setProperty("errorText", error);
  };
  decorate(emailField_,
           {.labelText = t("Admin account", "Cuenta admin", "管理员账号"),
            .hintText = t("Email or admin account", "Email o cuenta admin", "邮箱或管理员账号")},
           fieldError("manager_account"));
  decorate(passwordField_, {.labelText = t("Password", "Contraseña", "密码")},
           fieldError("manager_password"));
  decorate(terminalNameField_,
           {.labelText = t("Terminal name", "Nombre del terminal", "本机终端名称"),
            .hintText = t("Example: Front POS 1", "Ejemplo: TPV barra 1", "例如：前台收银机 1")},
           fieldError("terminal_name"));
  decorate(codeField_,
           {.labelText = t("One-time activation code", "Código de activación", "一次性激活码")},
           fieldError("activation_code"));
  // An error without a field name has no place under an input and goes to the box. With errorField
  // "terminal_name" the box stays hidden and the message stands under that field.
  const bool boxed = !state.error.isEmpty() && state.errorField.isEmpty();
  errorBox_->setMessage(boxed ? state.error : QString());
  errorBox_->setVisible(boxed);

  // The account's restaurants, when the service asked for a choice.
  const bool choosing = !recovery_ && !state.pendingRestaurants.isEmpty();
  // A recovery works on the pairing made before and sends no terminal name, so the field is not
  // offered.
  terminalNameField_->setVisible(!recovery_);
  restaurantBox_->setVisible(choosing);
  QStringList ids;
  for (const auto& access : state.pendingRestaurants) ids << QString::number(access.restaurantId);
  const QString listed = ids.join(QLatin1Char(','));
  // The ids are joined into a key, such as "3,8", and the tiles are rebuilt only when it differs.
  // This also protects a tile whose click is being handled: it changes the selection, not the
  // list, so the tile is not deleted under its own signal.
  if (listed != shownRestaurants_) {
    shownRestaurants_ = listed;
    while (QLayoutItem* item = restaurantList_->takeAt(0)) {
      // takeAt() hands over the layout item, and the item does not own its widget, so both are
      // deleted.
      delete item->widget();
      delete item;
    }
    for (const auto& access : state.pendingRestaurants) {
      auto* tile = new ActivationRestaurantTile(access, restaurantBox_);
      const qint64 id = access.restaurantId;
      // The handler captures the id, not the tile or the access entry, so it does not depend on
      // the list it was built from.
      connect(tile, &QAbstractButton::clicked, this, [this, id] {
        selectedRestaurant_ = id;
        updateView();
      });
      restaurantList_->addWidget(tile);
    }
    // A tile takes 60 pixels, 56 for itself and 4 for the gap. Two stores give 124; four would
    // give 244 and are held to 200 with scrolling.
    restaurantScroll_->setFixedHeight(
        std::min<int>(200, int(state.pendingRestaurants.size()) * 60 + 4));
  }
  // The list layout holds tiles only, which is what the cast relies on.
  for (int i = 0; i < restaurantList_->count(); ++i) {
    auto* tile = static_cast<ActivationRestaurantTile*>(restaurantList_->itemAt(i)->widget());
    // With nothing chosen, which is 0, the first tile is marked. activateWithAccount() sends the
    // first store in that case, so the mark and the request must keep the same rule.
    tile->setChecked(selectedRestaurant_ == tile->restaurantId() ||
                     (selectedRestaurant_ == 0 && i == 0));
  }

  // The submit button.
  QString label;
  // The order of the tests matters: recovery has its own wording for both states, then busy wins,
  // and the text about binding a store appears only when the account form has stores to choose
  // from.
  if (recovery_) {
    label = busy ? t("Recovering...", "Recuperando...", "恢复中...", "恢復中...")
                 : t("Recover original pairing", "Recuperar emparejamiento original",
                     "恢复原终端配对", "恢復原終端配對");
  } else if (busy) {
    label = t("Activating...", "Activando...", "激活中...");
  } else if (mode_ == Mode::account && !state.pendingRestaurants.isEmpty()) {
    label = t("Bind selected store and continue", "Vincular tienda y continuar",
              "绑定所选门店并进入员工登录");
  } else {
    label = t("Activate terminal", "Activar terminal", "激活本终端");
  }
  submit_->setText(label);
  // The check icon gives way to the spinner while busy; both would otherwise share the left end of
  // the button.
  submit_->setPosIcon(busy ? std::nullopt : std::optional<PosIcon>(PosIcon::check));
  submitBusy_->setVisible(busy);
  // Centres the spinner by height: with a button of 52 and a spinner of 20 it stands 16 from the
  // top, and 16 from the left.
  submitBusy_->move(16, (submit_->height() - submitBusy_->height()) / 2);
}

QCoro::Task<> TerminalActivationPage::loadPendingActivation(bool restoreEmpty) {
  // The page can be closed during either wait, so it is checked after each one before a member is
  // touched.
  Page page(this);
  QPointer<PosSessionController> controller = controller_;
  if (!controller) co_return;
  std::optional<POSActivationIntent> activation;
  std::optional<POSPairingIntent> pairing;
  try {
    activation = co_await controller->pendingAccountActivation();
    if (!page || !controller) co_return;
    pairing = co_await controller->pendingCodePairing();
  } catch (...) {
    // A corrupt intent offers no resume; the commands report the storage failure.
    if (page) Q_EMIT page->pendingLoaded();
    co_return;
  }
  if (!page) co_return;
  // Both values are stored after both reads have succeeded. If one read throws, the earlier offers
  // stay as they were, and pendingLoaded is still emitted so a listener does not wait in vain.
  pendingActivation_ = activation;
  pendingPairing_ = pairing;
  // Typed text is not overwritten: a restore needs an empty code field, or an empty email and
  // terminal name. If both attempts exist and the fields are empty, the account form is shown,
  // because its restore runs second.
  if (restoreEmpty && pendingPairing_ && code_->text().isEmpty()) restorePairingFields();
  if (restoreEmpty && pendingActivation_ && email_->text().isEmpty() &&
      terminalName_->text().isEmpty())
    restoreActivationFields();
  updateView();
  Q_EMIT pendingLoaded();
}

void TerminalActivationPage::restorePairingFields() {
  // Without a stored pairing the click does nothing.
  if (!pendingPairing_) return;
  recovery_ = false;
  mode_ = Mode::code;
  // The address comes back but the code does not; it has to be typed again, so the focus goes to
  // the code field.
  baseUrlOverride_ = pendingPairing_->baseUrl;
  password_->setText(QString());
  updateView();
  focusLater(codeField_);
}

void TerminalActivationPage::restoreActivationFields() {
  if (!pendingActivation_) return;
  recovery_ = false;
  mode_ = Mode::account;
  email_->setText(pendingActivation_->email);
  terminalName_->setText(pendingActivation_->terminalName);
  // The password is not part of what is restored and a typed one is removed, so the focus goes to
  // that field as the next thing to fill.
  password_->setText(QString());
  // Can be 0 when no store had been chosen; then the first store in the list counts as selected.
  selectedRestaurant_ = pendingActivation_->restaurantId;
  baseUrlOverride_ = pendingActivation_->baseUrl;
  updateView();
  focusLater(passwordField_);
}

void TerminalActivationPage::restorePairingAccountFields() {
  if (!pendingPairing_) return;
  // Recovery uses the account form with recovery_ set, which changes the Tab order, the Enter key
  // in the password field, the visible fields and the branch taken in activateWithAccount().
  recovery_ = true;
  mode_ = Mode::account;
  baseUrlOverride_ = pendingPairing_->baseUrl;
  password_->setText(QString());
  updateView();
  focusLater(emailField_);
}

void TerminalActivationPage::changeMode(Mode mode) {
  // A switch of mode by hand leaves recovery and drops the password and the chosen store, so
  // nothing from one way of activating slips into the other.
  recovery_ = false;
  password_->setText(QString());
  mode_ = mode;
  selectedRestaurant_ = 0;
  updateView();
  focusLater(mode == Mode::account ? static_cast<QWidget*>(emailField_) : codeField_);
}

// Recovery needs no branch here: its mode is account, and activateWithAccount() tells the two
// apart.
void TerminalActivationPage::submit() {
  if (mode_ == Mode::account) {
    detached(activateWithAccount());
  } else {
    detached(activateWithCode());
  }
}

QCoro::Task<> TerminalActivationPage::activateWithCode() {
  Page page(this);
  QPointer<PosSessionController> controller = controller_;
  if (!controller) co_return;
  // This moves the focus and does not stop the command. An empty code still goes to the
  // controller, whose answer appears through the state.
  if (code_->text().trimmed().isEmpty()) codeField_->setFocus(Qt::OtherFocusReason);
  // Address, language and code are copied into locals before the wait, so they outlive the page if
  // it is closed meanwhile.
  const QString base = baseUrl();
  const QString lang = lang_;
  const QString code = code_->text();
  auto command = controller->pair(base, lang, code);
  co_await command;
  // After the command the stored attempt is read again, so the resume offers match what is now
  // pending. The default argument is meant to leave the typed fields alone.
  if (page) co_await page->loadPendingActivation();
}

QCoro::Task<> TerminalActivationPage::activateWithAccount() {
  Page page(this);
  QPointer<PosSessionController> controller = controller_;
  if (!controller) co_return;
  const QString lang = lang_;
  if (recovery_) {
    if (!pendingPairing_) co_return;
    // As in the other paths, the first empty field gets the focus and the command still runs.
    if (email_->text().trimmed().isEmpty()) {
      emailField_->setFocus(Qt::OtherFocusReason);
    } else if (password_->text().isEmpty()) {
      passwordField_->setFocus(Qt::OtherFocusReason);
    }
    // A copy, because pendingPairing_ belongs to the page and can be replaced or destroyed while
    // the command is waiting.
    const POSPairingIntent intent = *pendingPairing_;
    const QString email = email_->text();
    const QString password = password_->text();
    // The exception is kept aside so that the password is cleared after success and failure alike.
    // It is then thrown again, which skips the reload, and ends in detached().
    std::exception_ptr failure;
    try {
      auto command = controller->recoverPairingWithAccount(email, intent, lang, password);
      co_await command;
    } catch (...) {
      failure = std::current_exception();
    }
    if (page) password_->setText(QString());
    if (failure) std::rethrow_exception(failure);
    if (page) co_await page->loadPendingActivation();
    co_return;
  }
  if (email_->text().trimmed().isEmpty()) {
    emailField_->setFocus(Qt::OtherFocusReason);
  } else if (password_->text().isEmpty()) {
    passwordField_->setFocus(Qt::OtherFocusReason);
  } else if (terminalName_->text().trimmed().isEmpty()) {
    terminalNameField_->setFocus(Qt::OtherFocusReason);
  }
  const auto& restaurants = controller->state().pendingRestaurants;
  qint64 restaurantId = selectedRestaurant_;
  // Replaces "nothing chosen" by the first store offered: with stores 3 and 8 and no click, 3 is
  // sent. If the service has offered no stores, 0 is sent and the choice may come back in
  // pendingRestaurants.
  if (!restaurants.isEmpty() && restaurantId == 0) restaurantId = restaurants.first().restaurantId;
  // From here on the command works with copies. The list of stores is read before the wait as
  // well, since the reference points into the controller's state, which the command can change.
  const QString base = baseUrl();
  const QString email = email_->text();
  const QString password = password_->text();
  const QString name = terminalName_->text();
  auto command = controller->activateWithAccount(base, email, lang, password, restaurantId, name);
  co_await command;
  if (page) co_await page->loadPendingActivation();
}

}  // namespace pos

#include "moc_terminal_activation_page.cpp"
