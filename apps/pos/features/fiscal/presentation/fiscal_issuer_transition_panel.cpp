/*
 * Shows an issuer transition inside the fiscal setup dialog and lets the user prepare it, check
 * its registration and copy the handoff text. The attach function at the end does the wiring: a
 * controller fed with operations from the setup controller, the panel drawing that controller's
 * state, and callbacks through which the dialog asks for the busy state or starts an inspection.
 * Buttons start controller tasks, and the controller's changed signal leads back to render, which
 * works out the whole view anew. Setup work also disables the buttons, so changes there cause a
 * render too.
 */
#include "apps/pos/features/fiscal/presentation/fiscal_issuer_transition_panel.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <exception>
#include <optional>

#include "apps/pos/features/fiscal/application/fiscal_issuer_transition_controller.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_controller.h"
#include "apps/pos/features/fiscal/presentation/fiscal_setup_dialog.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_transition_coordinator.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/format/pos_error_kind.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

using Failure = FiscalIssuerTransitionFailure;

// Labels start empty because render supplies each text, which is also what makes a language change
// take effect.
QLabel* issuerPanelLabel(const char* objectName, QWidget* parent, int pixelSize, int weight,
                         bool selectable = false) {
  QLabel* label = posPlainLabel(QString(), objectName, parent);
  label->setFont(posFont(pixelSize, weight));
  label->setWordWrap(true);
  if (selectable) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  return label;
}

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new failure kind. Until it gets a case it shows the general text, as unavailable does.
const char* issuerFailureKey(Failure failure) {
  switch (failure) {
    case Failure::recovery:
      return "fiscal_setup.issuer_recovery";
    case Failure::missing:
      return "fiscal_setup.issuer_missing";
    case Failure::unavailable:
      break;
  }
  return "fiscal_setup.issuer_failed";
}

// Takes the guarded pointer by value, so the task holds its own copy; when the setup controller is
// already gone it finishes without doing anything.
QCoro::Task<void> inspectSetupAfterHandover(QPointer<FiscalSetupController> setup) {
  if (!setup) co_return;
  auto inspecting = setup->inspect();
  co_await inspecting;
}

}  // namespace

// A null controller is accepted: its connections are skipped and render keeps the content hidden.
FiscalIssuerTransitionPanel::FiscalIssuerTransitionPanel(
    FiscalIssuerTransitionController* controller, QString languageTag,
    std::function<bool()> setupBusy, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      languageTag_(std::move(languageTag)),
      setupBusy_(std::move(setupBusy)) {
  setObjectName(QStringLiteral("fiscal-issuer-transition-panel"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Everything visible sits in this inner widget, so render can hide it all at once while the
  // panel itself keeps its place in the surrounding layout.
  content_ = new QWidget(this);
  outer->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  // The skin is read once here. render sets texts and states but no colours, so a later skin
  // change does not reach the styles built below.
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  divider_ = new QFrame(content_);
  divider_->setFrameShape(QFrame::NoFrame);
  divider_->setFixedHeight(1);
  divider_->setStyleSheet(QStringLiteral("background-color: %1; border: none;")
                              .arg(posWithOpacity(skin.ink, 0.18).name(QColor::HexArgb)));
  column->addWidget(divider_);
  title_ = issuerPanelLabel("fiscal-issuer-title", content_, 15, QFont::Bold);
  boundary_ = issuerPanelLabel("fiscal-issuer-boundary", content_, 13, QFont::Normal);
  target_ = issuerPanelLabel("fiscal-issuer-target", content_, 14, QFont::Medium, true);
  // The generation and its copy button share a row while they fit.
  handoff_ = new QWidget(content_);
  auto* handoffRow = new TicketFlowLayout(handoff_, 12);
  handoffRow->setContentsMargins(0, 0, 0, 0);
  generation_ = issuerPanelLabel("fiscal-issuer-generation", handoff_, 13, QFont::Normal, true);
  // Undoes the wrapping set by the helper, keeping the generation on one line so that the copy
  // button can stand beside it.
  generation_->setWordWrap(false);
  copy_ = new PosButton(PosButton::Look::quickChoice, QString(), handoff_);
  copy_->setObjectName(QStringLiteral("fiscal-issuer-copy"));
  copy_->setPosIcon(PosIcon::paste);
  outcome_ = issuerPanelLabel("fiscal-issuer-outcome", content_, 13, QFont::Normal);
  error_ = issuerPanelLabel("fiscal-issuer-error", content_, 13, QFont::Medium);
  error_->setStyleSheet(QStringLiteral("color: #b3261e;"));
  progress_ = new QProgressBar(content_);
  progress_->setObjectName(QStringLiteral("fiscal-issuer-progress"));
  // In Qt a range from 0 to 0 gives a moving busy indicator without a percentage, which suits work
  // of unknown length.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  progress_->setStyleSheet(
      QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px; }"
                     "QProgressBar::chunk { background-color: %2; border-radius: 2px; }")
          .arg(QColor(skin.softFill).name(), QColor(skin.primary).name()));

  auto* buttons = new QWidget(content_);
  auto* flow = new TicketFlowLayout(buttons, 8);
  flow->setContentsMargins(0, 2, 0, 0);
  prepare_ = new PosButton(PosButton::Look::outlined, QString(), buttons);
  prepare_->setObjectName(QStringLiteral("fiscal-issuer-prepare"));
  recover_ = new PosButton(PosButton::Look::filled, QString(), buttons);
  recover_->setObjectName(QStringLiteral("fiscal-issuer-recover"));
  flow->addWidget(prepare_);
  flow->addWidget(recover_);

  for (QWidget* part : {static_cast<QWidget*>(title_), static_cast<QWidget*>(boundary_),
                        static_cast<QWidget*>(target_)}) {
    column->addWidget(part);
  }
  handoffRow->addWidget(generation_);
  handoffRow->addWidget(copy_);
  column->addWidget(handoff_);
  column->addWidget(outcome_);
  column->addWidget(error_);
  column->addWidget(progress_);
  column->addWidget(buttons);

  // A click only starts a detached task. The handlers do not touch the view, which follows through
  // the changed signal.
  if (controller_) {
    connect(controller_, &FiscalIssuerTransitionController::changed, this,
            &FiscalIssuerTransitionPanel::render);
    connect(prepare_, &QAbstractButton::clicked, this, [this] {
      if (controller_) cashierStartDetached(controller_->prepare());
    });
    connect(recover_, &QAbstractButton::clicked, this, [this] {
      if (controller_) cashierStartDetached(controller_->recoverRegistration());
    });
  }
  connect(copy_, &QAbstractButton::clicked, this, &FiscalIssuerTransitionPanel::copyHandoff);
  // The first render has to come last, as it touches all the widgets created above.
  render();
}

void FiscalIssuerTransitionPanel::setLanguageTag(const QString& languageTag) {
  languageTag_ = languageTag;
  render();
}

QString FiscalIssuerTransitionPanel::text(const char* key) const { return posT(languageTag_, key); }

bool FiscalIssuerTransitionPanel::disabled() const {
  // Either controller being busy is enough. The function is tested before the call because calling
  // an empty std::function throws; without one, setup counts as idle.
  return (controller_ && controller_->state().busy) || (setupBusy_ && setupBusy_());
}

void FiscalIssuerTransitionPanel::render() {
  const bool present = controller_ && controller_->operations();
  content_->setVisible(present);
  // The controller's state is read only past this point, since without a controller there is none
  // to read.
  if (!present) return;
  const FiscalIssuerTransitionState& state = controller_->state();
  const bool off = disabled();

  title_->setText(text("fiscal_setup.issuer_title"));
  boundary_->setText(text("fiscal_setup.issuer_boundary"));

  // A shown transition was restored from a checked row; a payload that still fails to decode
  // is shown as needing recovery rather than ending the slot.
  bool shown = false;
  bool confirmed = false;
  std::optional<QString> generation;
  QString line;
  bool unreadable = false;
  // shown is set last, so an exception from any call before it leaves the transition hidden even
  // if the line or generation was already filled in. The line reads "111 → 222" for a source
  // issuer 111 and a target issuer 222.
  if (state.transition) {
    try {
      const AndroidIssuerTransitionContext transition = state.transition->transition();
      line = transition.sourceRegistration().scope().issuerTaxIdentifier() + QStringLiteral(" → ") +
             transition.targetIssuerTaxIdentifier();
      generation = state.transition->generation();
      confirmed = state.transition->confirmed();
      shown = true;
    } catch (const std::exception&) {
      unreadable = true;
    }
  }
  target_->setVisible(shown);
  target_->setText(line);
  handoff_->setVisible(shown && generation.has_value());
  generation_->setText(generation.value_or(QString()));
  copy_->setText(text("fiscal_setup.issuer_copy"));
  copy_->setEnabled(!off);
  outcome_->setVisible(shown);
  outcome_->setText(
      text(confirmed ? "fiscal_setup.issuer_confirmed" : "fiscal_setup.issuer_pending"));

  std::optional<Failure> failure = state.failure;
  // An unreadable transition takes precedence over the failure in the state, so the recovery text
  // appears and both action buttons are disabled below.
  if (unreadable) failure = Failure::recovery;
  error_->setVisible(failure.has_value());
  if (failure) error_->setText(text(issuerFailureKey(*failure)));
  progress_->setVisible(state.busy);

  // Recovery blocks both actions even when nothing is busy. After a missing or unavailable failure
  // they stay enabled, so the user can try again.
  const bool actionable = !off && failure != Failure::recovery;
  // The label offers a new preparation when no transition is shown or the shown one is confirmed.
  // With one shown and unconfirmed, the same button offers to resume it.
  prepare_->setText(
      text(!shown || confirmed ? "fiscal_setup.issuer_prepare" : "fiscal_setup.issuer_resume"));
  prepare_->setEnabled(actionable);
  // The registration check needs a generation and ends with confirmation, so the button is absent
  // before the first and after the second.
  recover_->setVisible(shown && generation.has_value() && !confirmed);
  recover_->setText(text("fiscal_setup.issuer_check"));
  recover_->setEnabled(actionable);
  // Showing and hiding parts changes the size the panel wants, and this tells the parent layout to
  // ask again.
  updateGeometry();
}

void FiscalIssuerTransitionPanel::copyHandoff() {
  // Repeats the condition that disables the button, so a call arriving during work does nothing.
  if (!controller_ || disabled()) return;
  const std::optional<LocalFiscalIssuerTransitionState>& shown = controller_->state().transition;
  if (!shown) return;
  try {
    const std::optional<QString> handoff = shown->ownerRegistration();
    // Without a handoff text the clipboard keeps its present content.
    if (handoff) QGuiApplication::clipboard()->setText(*handoff, QClipboard::Clipboard);
  } catch (const std::exception& error) {
    // The kind only: the text may carry what the service answered.
    qWarning("Owner registration handoff unavailable (%s)", qPrintable(posErrorKind(error)));
  }
}

FiscalIssuerTransitionPanel* attachFiscalIssuerTransitionPanel(
    FiscalSetupDialog* dialog, FiscalSetupController* setup, FiscalSetupOperationsProvider* source,
    FiscalIssuerBindingRevision* revision) {
  // The callbacks below can outlive the setup controller. Through this guard they then report
  // idle, inspect nothing and yield no operations.
  const QPointer<FiscalSetupController> setupGuard(setup);
  const auto setupBusy = [setupGuard] { return setupGuard && setupGuard->state().busy; };
  FiscalIssuerTransitionSetupPort port{
      setupBusy, [setupGuard] { return inspectSetupAfterHandover(setupGuard); }};
  // Parented to the dialog, so Qt deletes the controller together with it.
  auto* controller = new FiscalIssuerTransitionController(std::move(port), revision, dialog);
  const auto operationsNow = [setupGuard]() -> std::shared_ptr<FiscalIssuerTransitionOperations> {
    return setupGuard ? fiscalIssuerTransitionOperationsFor(setupGuard->operations()) : nullptr;
  };
  // Set before the panel is created, because the panel renders in its constructor and stays hidden
  // without operations.
  controller->setOperations(operationsNow());
  if (source) {
    // The operations are fetched anew on each change instead of being captured. Using the
    // controller as context ends the connection when it is destroyed.
    QObject::connect(source, &FiscalSetupOperationsProvider::changed, controller,
                     [controller, operationsNow] { controller->setOperations(operationsNow()); });
  }
  auto* panel = new FiscalIssuerTransitionPanel(controller, dialog->languageTag(), setupBusy);
  QObject::connect(controller, &FiscalIssuerTransitionController::changed, dialog,
                   &FiscalSetupDialog::issuerTransitionChanged);
  // The panel asks for the setup busy state only while rendering, so without this connection its
  // buttons would keep an outdated enabled state.
  if (setup) {
    QObject::connect(setup, &FiscalSetupController::changed, panel,
                     &FiscalIssuerTransitionPanel::render);
  }
  // The dialog holds on to the callbacks, and this guard makes them answer idle and start nothing
  // once the controller is gone.
  const QPointer<FiscalIssuerTransitionController> guard(controller);
  dialog->setIssuerTransitionPanel({panel, [guard] { return guard && guard->state().busy; },
                                    [guard] {
                                      if (guard) cashierStartDetached(guard->inspect());
                                    }});
  return panel;
}

}  // namespace pos

#include "moc_fiscal_issuer_transition_panel.cpp"
