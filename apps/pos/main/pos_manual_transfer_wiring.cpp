/*
 * Builds the manual transfer controller and its summary over the session, and hands them to the
 * shell, the module page and the review dialog. Session changes enter through one connection and
 * go to the summary first, then to the controller. The controller can also ask for a summary
 * refresh through a callback. Neighbours are reached through QPointers and read at call time, so
 * each callback has an answer for a neighbour that is gone.
 */
#include "apps/pos/main/pos_manual_transfer_wiring.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/manual_transfer/application/manual_transfer_controller.h"
#include "apps/pos/features/manual_transfer/application/manual_transfer_summary_controller.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_page.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_pending_entry.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_review_dialog.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"

namespace pos {

namespace {

// The summary as the shell's bar, notice panel and module list read it.
class TransferSummaryView : public PosShellTransferSummary {
 public:
  TransferSummaryView(ManualTransferSummaryController* summary, QObject* parent)
      : PosShellTransferSummary(parent), summary_(summary) {
    // Signal to signal: a change of the summary goes out as the view's own changed.
    connect(summary, &ManualTransferSummaryController::changed, this,
            &PosShellTransferSummary::changed);
  }
  PosShellTransferSummaryState state() const override {
    PosShellTransferSummaryState out;
    // With the summary gone the shell gets a default state.
    if (!summary_) return out;
    const auto& s = summary_->state();
    out.loaded = s.loaded;
    out.availabilityUnconfirmed = s.unconfirmed;
    out.enabled = s.enabled;
    out.navigationVisible = s.navigationVisible;
    // The count is 64-bit and the shell's field an int, so it is capped: 3000000000 becomes
    // 2147483647 instead of wrapping.
    out.pendingReviewCount = int(std::min<qint64>(s.pendingReviewCount, INT_MAX));
    return out;
  }
  void refresh() override {
    // The returned task is dropped; a QCoro task starts when called, so the refresh runs on with
    // nobody awaiting it.
    if (summary_) summary_->refresh();
  }
  QWidget* pendingEntry(qint64 count, const QString& langCode, std::function<void()> onTap,
                        QWidget* parent) override {
    return new ManualTransferPendingEntry(count, langCode, std::move(onTap), parent);
  }

 private:
  QPointer<ManualTransferSummaryController> summary_;
};

}  // namespace

PosManualTransferWiring::PosManualTransferWiring(PosManualTransferSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
  QPointer<PosSessionController> session = sources_.session;
  auto current = [session]() -> ManualTransferSession {
    if (!session) return {};
    return {session->stateObject(), session->apiClient()};
  };
  // Returns false when the session is gone, as well as when the session itself returns false.
  auto unauthorized = [session](const std::optional<QString>& scope) {
    return session && session->handleUnauthorized(scope);
  };
  ManualTransferSummaryOptions summary;
  summary.session = current;
  summary.handleUnauthorized = unauthorized;
  summary_ = new ManualTransferSummaryController(std::move(summary), this);

  ManualTransferControllerOptions options;
  options.session = current;
  options.handleUnauthorized = unauthorized;
  QPointer<PosShellShift> shift = sources_.shift;
  // A missing shift source counts as no open shift.
  options.shiftOpen = [shift] { return shift && shift->state().isOpen(); };
  QPointer<CashierController> cashier = sources_.cashier;
  options.langCode = [cashier] {
    return cashier ? cashier->state().langCode : QStringLiteral("en");
  };
  options.preferences = sources_.preferences;
  // The summary has to exist before the controller's options are finished, because this reference
  // to it goes into them.
  QPointer<ManualTransferSummaryController> summaryRef(summary_);
  options.refreshSummary = [summaryRef]() -> QCoro::Task<> {
    if (summaryRef) return summaryRef->refresh();
    // The controller awaits whatever it gets back, so a missing summary is answered with a task
    // that has already finished.
    return []() -> QCoro::Task<> { co_return; }();
  };
  controller_ = new ManualTransferController(std::move(options), this);
  shellSummary_ = new TransferSummaryView(summary_, this);
  if (session) {
    // With this object as context the connection ends when it is destroyed, so the slot never runs
    // on a dead wiring.
    connect(session, &PosSessionController::changed, this, [this] {
      summary_->sessionChanged();
      controller_->sessionChanged();
    });
  }
  // Both are built last, once the options, the shell's view and the session connection are in
  // place.
  summary_->build();
  controller_->build();
}

// The controller, the summary and the shell's view are children of this object, so QObject's
// destructor deletes them.
PosManualTransferWiring::~PosManualTransferWiring() = default;

// Makes a fresh bundle on each call. Its callbacks capture QPointers and not this object, so they
// can still be called after the wiring is gone.
ManualTransferScreens PosManualTransferWiring::screens() const {
  ManualTransferScreens screens;
  screens.controller = controller_;
  screens.summary = summary_;
  screens.shift = sources_.shift;
  screens.realtime = sources_.realtime;
  QPointer<CashierController> cashier = sources_.cashier;
  screens.langCode = [cashier] {
    return cashier ? cashier->state().langCode : QStringLiteral("en");
  };
  QPointer<PosSessionController> session = sources_.session;
  // Reads the session each time it is called, so a changed time zone or format shows at the next
  // call.
  screens.dateTime = [session] {
    if (!session) return PosDateTimePreferences{};
    const PosSessionState& state = session->state();
    return PosDateTimePreferences{state.timezone, state.effectiveDateFormat,
                                  state.effectiveTimeFormat};
  };
  // Needs both the authenticated phase and the permission; a permission list alone is not enough
  // in another phase.
  screens.hasPaymentCreate = [session] {
    return session && session->state().phase == PosSessionPhase::authenticated &&
           session->state().permissions.contains(QStringLiteral("payment.create"));
  };
  screens.resolveNotice = sources_.resolveNotice;
  screens.showMessage = sources_.showMessage;
  return screens;
}

// The page is created without a parent, so the caller takes it over.
QWidget* PosManualTransferWiring::page() const { return new ManualTransferPage(screens()); }

QCoro::Task<> PosManualTransferWiring::openReview(QWidget* context, qint64 requestId) const {
  return showManualTransferReviewDialog(context, screens(), requestId);
}

}  // namespace pos

#include "moc_pos_manual_transfer_wiring.cpp"
