/*
 * Draws the fiscal setup dialog by building a new page from the controller's state whenever the
 * controller, the operations source or the issuer panel reports a change. Widgets on the page hold
 * no state of their own: a button starts a controller step through run(), and the controller's
 * changed signal leads back to render(). The issuer panel sits in a separate slot below the page,
 * so it survives these redraws. A step on either side disables the step buttons here.
 */
#include "apps/pos/features/fiscal/presentation/fiscal_setup_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "apps/pos/features/fiscal/application/fiscal_setup_controller.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/theme/pos_elided_label.h"

namespace pos {

namespace {

// Picks one status text by letting later checks overwrite earlier ones: first setup and
// registration, then recovery or the authorization's end, then a failure. A registered terminal in
// recovery whose last step failed with retryRequired therefore shows "fiscal_setup.failed", not
// the recovery text.
QString setupDialogStatus(const FiscalSetupState& state, bool available,
                          const std::function<QString(const char*)>& t) {
  const FiscalSetupSnapshot& snapshot = state.snapshot;
  const auto& registration = snapshot.registration;
  QString status;
  if (!available) {
    status = t("fiscal_setup.unavailable");
  } else if (!snapshot.setupCode || snapshot.prepared) {
    status = t("fiscal_setup.prepare");
  } else if (!registration) {
    status = t("fiscal_setup.check");
  } else {
    // The key comes from the registration's status, so "active" reads "fiscal_setup.active", and
    // each status that can occur needs a text under that name. The temporary string lives until t
    // returns, which keeps its c_str() valid for the call.
    status = t(("fiscal_setup." + registration->status().toStdString()).c_str());
  }
  const QString registrationStatus = registration ? registration->status() : QString();
  // Recovery hides the authorization's end, even when the snapshot still carries one. Without a
  // registration neither status matches and the general recovery text is shown.
  if (snapshot.recovery) {
    if (registrationStatus == QLatin1String("suspended"))
      status = t("fiscal_setup.suspended");
    else if (registrationStatus == QLatin1String("retired"))
      status = t("fiscal_setup.retired");
    else
      status = t("fiscal_setup.recovery");
  } else if (const auto until = snapshot.authorizedUntilText()) {
    status = t("fiscal_setup.confirmed") + QLatin1Char(' ') + *until;
  }
  // Comes last so that a failure replaces whatever was chosen above, including the unavailable
  // text.
  if (state.failure) {
    switch (*state.failure) {
      case FiscalSetupFailure::recoveryRequired:
        status = t("fiscal_setup.recovery");
        break;
      case FiscalSetupFailure::enrollmentMissing:
        status = t("fiscal_setup.owner");
        break;
      case FiscalSetupFailure::retryRequired:
        status = t("fiscal_setup.failed");
        break;
    }
  }
  return status;
}

// The button is created without a parent; the layout it is added to gives it one. The object name
// has to stay stable for code that finds the button by it.
PosButton* setupDialogButton(PosButton::Look look, const QString& text, const char* name,
                             bool enabled) {
  auto* button = new PosButton(look, text);
  button->setObjectName(QString::fromLatin1(name));
  button->setEnabled(enabled);
  return button;
}

QLabel* setupDialogSelectable(const QString& text, const char* name) {
  QLabel* label = posPlainLabel(text, name, nullptr);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

}  // namespace

// An explicit "Hant" decides alone, so zh-Hant-HK also gives "zh-TW". Otherwise empty parts are
// left out: "es" with country "MX" and no script gives "es-MX".
QString fiscalSetupLanguageTag(const PosLocale& locale) {
  if (locale.scriptCode == QLatin1String("Hant")) return QStringLiteral("zh-TW");
  QStringList parts{locale.languageCode};
  if (!locale.scriptCode.isEmpty()) parts.append(locale.scriptCode);
  if (!locale.countryCode.isEmpty()) parts.append(locale.countryCode);
  return parts.join(QLatin1Char('-'));
}

// body_ is assigned while the base class is being constructed, so it must stay without a default
// initializer in the class: one would run afterwards and reset the pointer. lang_ is not set yet
// at that point either, which is why the title works out the tag from the locale itself.
FiscalSetupDialog::FiscalSetupDialog(QWidget* parent, FiscalSetupController* controller,
                                     FiscalSetupOperationsProvider* source, PosLocale locale)
    : PosStyledDialog(parent, PosIcon::verified,
                      posT(fiscalSetupLanguageTag(locale), "fiscal_setup.title"),
                      body_ = new QWidget, {}, {.maxWidth = 640}),
      controller_(controller),
      source_(source),
      lang_(fiscalSetupLanguageTag(locale)) {
  setObjectName(QStringLiteral("fiscal-setup-dialog"));
  header()->titleLabel()->setObjectName(QStringLiteral("fiscal-setup-title"));
  header()->closeButton()->setObjectName(QStringLiteral("fiscal-setup-header-close"));
  header()->closeButton()->setToolTip(text("common.close"));
  // render() casts this layout back to QVBoxLayout and inserts the page at its top, so it must be
  // in place before the first render().
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  slot_ = new QWidget;
  slot_->setObjectName(QStringLiteral("fiscal-issuer-transition-slot"));
  slotLayout_ = new QVBoxLayout(slot_);
  slotLayout_->setContentsMargins(0, 0, 0, 0);
  // Hidden until a panel arrives, so the empty slot adds no spacing below the page.
  slot_->hide();
  column->addWidget(slot_);
  // Connected before the inspection can start, so that its progress and result are drawn. A change
  // of the source matters too, because buildPage() asks the controller again whether it has
  // operations.
  if (controller_)
    connect(controller_, &FiscalSetupController::changed, this, &FiscalSetupDialog::render);
  if (source_)
    connect(source_, &FiscalSetupOperationsProvider::changed, this, &FiscalSetupDialog::render);
  // Each opening starts with an inspection, then the panel's, while the dialog is shown.
  loadWhenFirstShown([this] {
    if (!controller_) return;
    // The inspection can end after the dialog was closed or destroyed, so the follow-up holds a
    // guarded pointer and skips the panel's inspection unless the dialog is still visible.
    const QPointer<FiscalSetupDialog> self(this);
    const auto after = [self] {
      if (self && self->isVisible() && self->issuer_.inspect) self->issuer_.inspect();
    };
    QCoro::connect(controller_->inspect(), this, after);
  });
  render();
}

FiscalSetupDialog::~FiscalSetupDialog() = default;

QString FiscalSetupDialog::text(const char* key) const { return posT(lang_, key); }

// Joins both sides so that no setup step is offered while the issuer panel runs one. A missing
// controller or busy callback counts as idle.
bool FiscalSetupDialog::busy() const {
  if (controller_ && controller_->state().busy) return true;
  return issuer_.busy && issuer_.busy();
}

void FiscalSetupDialog::setIssuerTransitionPanel(FiscalSetupIssuerPanel panel) {
  // The old widget is discarded before issuer_ is overwritten, since issuer_ holds the pointer to
  // it.
  if (issuer_.widget) cashierDiscardLater(issuer_.widget);
  issuer_ = std::move(panel);
  if (issuer_.widget) slotLayout_->addWidget(issuer_.widget);
  // A panel without a widget empties the slot and hides it again. The render() that follows picks
  // up the new panel's busy state.
  slot_->setVisible(issuer_.widget != nullptr);
  render();
}

void FiscalSetupDialog::issuerTransitionChanged() { render(); }

// The step is passed as a member pointer so that all buttons share the check for a missing
// controller. A QCoro task starts at once and runs on after its handle is dropped; the outcome
// reaches the page through the controller's state.
void FiscalSetupDialog::run(QCoro::Task<> (FiscalSetupController::*step)()) {
  if (!controller_) return;
  // The controller reports every failure in its state; the task is left to finish.
  (controller_->*step)();
}

PosStyledDialog* FiscalSetupDialog::askRenewal() {
  PosConfirmDialogOptions options;
  options.title = text("fiscal_setup.title");
  options.icon = PosIcon::refresh;
  options.message = text("fiscal_setup.refresh_warning");
  options.confirmLabel = text("fiscal_setup.renew");
  options.cancelLabel = text("common.cancel");
  options.confirmIcon = PosIcon::refresh;
  options.objectName = QStringLiteral("fiscal-setup-renew-warning");
  PosStyledDialog* alert = createPosConfirmDialog(this, options);
  // The question frees itself when it closes, so the returned pointer is good only while it is
  // open.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  const QPointer<FiscalSetupDialog> self(this);
  // open() returns without waiting, so the answer arrives here later. The renewal is skipped if
  // the setup dialog was closed in the meantime, even when the answer was yes.
  connect(alert, &QDialog::finished, this, [self](int result) {
    if (result == QDialog::Accepted && self && self->isVisible())
      self->run(&FiscalSetupController::refreshAuthorization);
  });
  alert->open();
  return alert;
}

// A click on a page button can lead straight back here through the controller's changed signal.
// The old page is therefore handed over for later disposal rather than deleted while its button
// may still be handling the click.
void FiscalSetupDialog::render() {
  QWidget* page = buildPage();
  if (page_) cashierDiscardLater(page_);
  page_ = page;
  // Index 0 keeps the page above the issuer slot.
  static_cast<QVBoxLayout*>(body_->layout())->insertWidget(0, page_);
  refitCard(body_);
}

QWidget* FiscalSetupDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // Stands in when there is no controller, and must outlive the reference below, which is used to
  // the end of the method.
  const FiscalSetupState empty;
  const FiscalSetupState& state = controller_ ? controller_->state() : empty;
  const bool available = controller_ && controller_->operations() != nullptr;
  // Covers the issuer panel's steps as well, while the progress bar further down follows
  // state.busy alone and so shows setup steps only.
  const bool working = busy();
  const FiscalSetupSnapshot& snapshot = state.snapshot;
  const auto& registration = snapshot.registration;
  const auto t = [this](const char* key) { return text(key); };

  QLabel* testOnly = posPlainLabel(text("fiscal_setup.test_only"), "fiscal-setup-test-only", page);
  testOnly->setStyleSheet(QStringLiteral("color:#8a5a00;"));
  column->addWidget(testOnly);
  QLabel* status =
      posPlainLabel(setupDialogStatus(state, available, t), "fiscal-setup-status", page);
  QFont strong = status->font();
  strong.setBold(true);
  status->setFont(strong);
  column->addWidget(status);

  if (snapshot.printingPending) {
    column->addWidget(posPlainLabel(text("fiscal_setup.printing_pending"),
                                    "fiscal-printing-refresh-status", page));
    PosButton* retry =
        setupDialogButton(PosButton::Look::outlined, text("fiscal_setup.printing_retry"),
                          "fiscal-printing-refresh", available && !working);
    connect(retry, &QAbstractButton::clicked, this,
            [this] { run(&FiscalSetupController::refreshPrinting); });
    auto* row = new QHBoxLayout;
    row->addWidget(retry);
    row->addStretch(1);
    column->addLayout(row);
  }

  if (snapshot.setupCode) {
    // Copied because the click handler runs later, when the controller's snapshot may already hold
    // something else.
    const QString code = *snapshot.setupCode;
    column->addWidget(posPlainLabel(text("fiscal_setup.code"), "fiscal-setup-code-label", page));
    QLabel* shown = setupDialogSelectable(code, "fiscal-setup-code");
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    // Scales with the label's own font: 10 points become 12.
    mono.setPointSizeF(shown->font().pointSizeF() * 1.2);
    shown->setFont(mono);
    column->addWidget(shown);
    // Stays enabled during a step, since copying changes nothing in the setup.
    PosButton* copy = setupDialogButton(PosButton::Look::outlined, text("fiscal_setup.copy"),
                                        "fiscal-setup-copy", true);
    copy->setPosIcon(PosIcon::paste);
    connect(copy, &QAbstractButton::clicked, this, [code] {
      // The CLIPBOARD selection, which a paste into the merchant account reads.
      QGuiApplication::clipboard()->setText(code, QClipboard::Clipboard);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(copy);
    row->addStretch(1);
    column->addLayout(row);
    if (!registration)
      column->addWidget(posPlainLabel(text("fiscal_setup.owner"), "fiscal-setup-owner", page));
  }

  if (registration) {
    const LocalFiscalScope& scope = registration->scope();
    column->addWidget(setupDialogSelectable(
        scope.issuerTaxIdentifier() + QStringLiteral(" · ") + scope.terminalNo(),
        "fiscal-setup-registration"));
  }

  if (state.busy) {
    auto* progress = new QProgressBar(page);
    progress->setObjectName(QStringLiteral("fiscal-setup-progress"));
    // An equal minimum and maximum make Qt show a moving bar without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    column->addWidget(progress);
  }

  auto* buttons = new QWidget(page);
  buttons->setObjectName(QStringLiteral("fiscal-setup-actions"));
  auto* flow = new TicketFlowLayout(buttons, 8);
  flow->setContentsMargins(0, 4, 0, 0);
  // The same condition as in setupDialogStatus(), so the prepare text and the prepare button go
  // together; change both at once.
  if (!snapshot.setupCode || snapshot.prepared) {
    // With no failure the comparison is true, because an empty optional differs from any value.
    // After recoveryRequired, preparing stays blocked, while a retryRequired failure leaves it
    // open for another try.
    const bool enabled =
        available && !working && state.failure != FiscalSetupFailure::recoveryRequired;
    PosButton* prepare = setupDialogButton(PosButton::Look::filled, text("fiscal_setup.prepare"),
                                           "fiscal-setup-prepare", enabled);
    connect(prepare, &QAbstractButton::clicked, this,
            [this] { run(&FiscalSetupController::initialize); });
    flow->addWidget(prepare);
  } else {
    PosButton* check = setupDialogButton(PosButton::Look::outlined, text("fiscal_setup.check"),
                                         "fiscal-setup-check", available && !working);
    connect(check, &QAbstractButton::clicked, this,
            [this] { run(&FiscalSetupController::checkRegistration); });
    flow->addWidget(check);
  }
  // Both actions need an active registration outside recovery. Authorizing runs directly, whereas
  // renewing first goes through the warning in askRenewal().
  if (registration && registration->status() == QLatin1String("active") && !snapshot.recovery) {
    PosButton* authorize =
        setupDialogButton(PosButton::Look::filled, text("fiscal_setup.authorize"),
                          "fiscal-setup-authorize", !working);
    connect(authorize, &QAbstractButton::clicked, this,
            [this] { run(&FiscalSetupController::confirmAuthorization); });
    flow->addWidget(authorize);
    PosButton* renew = setupDialogButton(PosButton::Look::outlined, text("fiscal_setup.renew"),
                                         "fiscal-setup-renew", !working);
    connect(renew, &QAbstractButton::clicked, this, [this] { askRenewal(); });
    flow->addWidget(renew);
  }
  // Enabled even during a step: closing hides the dialog but does not cancel the controller's
  // work.
  PosButton* close = setupDialogButton(PosButton::Look::outlined, text("common.close"),
                                       "fiscal-setup-close", true);
  connect(close, &QAbstractButton::clicked, this, [this] { reject(); });
  flow->addWidget(close);
  column->addWidget(buttons);
  return page;
}

}  // namespace pos

#include "moc_fiscal_setup_dialog.cpp"
