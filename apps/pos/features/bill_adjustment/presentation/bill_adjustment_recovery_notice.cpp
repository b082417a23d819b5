/*
 * Ties an order's unresolved adjustment to the dialogs that can deal with it. The notice hands its
 * base class a recovery function that runs the caller's `recover` with the stored command, and
 * adds the inspection button among the actions for unreadable records. The button notes scope and
 * staff member on each session signal, and a press opens the dialog only if both still match. The
 * shared reads link the parts: their session signal refreshes button and open dialog, and a repair
 * in the dialog invalidates them.
 */
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_recovery_notice.h"

#include <QPointer>
#include <QVBoxLayout>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_unresolved_reads.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"

namespace pos {
namespace {

// The dialog opens only while the window it opens over is still there.
QCoro::Task<> recoverOver(BillAdjustmentRecovery recover, QPointer<QWidget> context,
                          BillAdjustmentCommand command) {
  if (!context) co_return;
  // `recover` and `command` are by-value parameters, so they live in the coroutine's frame. The
  // callable therefore outlasts the function that started it while its task is awaited.
  QCoro::Task<> recovering = recover(context.data(), std::move(command));
  co_await recovering;
}

PosRecoveryNoticeLook adjustmentNoticeLook(qint64 orderId) {
  PosRecoveryNoticeLook look;
  look.name = QStringLiteral("original-bill-adjustment-notice-%1").arg(orderId);
  look.loading = {"bill_adjustment.storage_loading",
                  QStringLiteral("bill-adjustment-notice-loading")};
  look.unavailable = {"bill_adjustment.storage_unavailable",
                      QStringLiteral("bill-adjustment-notice-unavailable")};
  look.reload = {"bill_adjustment.storage_retry", QStringLiteral("bill-adjustment-storage-retry")};
  look.unresolved = {"bill_adjustment.unconfirmed",
                     QStringLiteral("bill-adjustment-notice-unconfirmed")};
  look.recover = {"bill_adjustment.retry",
                  QStringLiteral("original-bill-adjustment-recovery-%1").arg(orderId)};
  look.recoverIcon = PosIcon::receipt;
  return look;
}

}  // namespace

// --- Inspection button

BillAdjustmentInspectionButton::BillAdjustmentInspectionButton(
    std::shared_ptr<BillAdjustmentUnresolvedReads> reads, BillAdjustmentInspectionServices services,
    QWidget* parent)
    : PosButton(PosButton::Look::quickChoice,
                posT(services.languageCode, "bill_adjustment.inspect"), parent),
      reads_(std::move(reads)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("bill-adjustment-inspect"));
  setPosIcon(PosIcon::assessment);
  // Noted once by hand, since the signal connected next reports only later changes.
  note();
  connect(reads_.get(), &BillAdjustmentUnresolvedReads::sessionChanged, this,
          &BillAdjustmentInspectionButton::note);
  connect(this, &QAbstractButton::clicked, this, [this] { inspect(); });
}

// inspect() compares against what is stored here. A press after the scope or staff member has
// moved, but before the signal has come, therefore opens nothing.
void BillAdjustmentInspectionButton::note() {
  const bool may = services_.repair && services_.repair->canInspect();
  notedScope_ = services_.scopeKey ? services_.scopeKey() : std::nullopt;
  notedStaff_ = services_.staffNo ? services_.staffNo() : QString();
  setVisible(may);
}

BillAdjustmentInspectionDialog* BillAdjustmentInspectionButton::inspect() {
  // Asked again at the press, because visibility reflects the permission only as of the last
  // note().
  if (!services_.repair || !services_.repair->canInspect()) return nullptr;
  const auto scope = services_.scopeKey ? services_.scopeKey() : std::nullopt;
  const QString staff = services_.staffNo ? services_.staffNo() : QString();
  // A missing scope is refused explicitly: two empty optionals compare equal, so the comparison
  // alone would let it through.
  if (!scope || scope != notedScope_ || staff != notedStaff_) return nullptr;
  QWidget* over = window();
  // One dialog however often the button is pressed before it shows.
  if (auto* open =
          over->findChild<BillAdjustmentInspectionDialog*>(QString(), Qt::FindDirectChildrenOnly))
    return open;
  // A copy is wrapped, not the member; otherwise each opening would wrap the callback of the one
  // before.
  BillAdjustmentInspectionServices services = services_;
  std::weak_ptr<BillAdjustmentUnresolvedReads> weak = reads_;
  auto earlier = services.unresolvedChanged;
  // Held weakly so that the dialog's callback does not keep the reads alive. The reads are
  // invalidated before the earlier callback runs, so that one already meets the invalidated state.
  services.unresolvedChanged = [weak, earlier] {
    if (const auto reads = weak.lock()) reads->invalidateAll();
    if (earlier) earlier();
  };
  BillAdjustmentInspectionDialog* dialog =
      showBillAdjustmentInspectionDialog(over, std::move(services));
  if (!dialog) return nullptr;
  PosI18nScope::install(dialog, services_.languageCode);
  connect(reads_.get(), &BillAdjustmentUnresolvedReads::sessionChanged, dialog,
          &BillAdjustmentInspectionDialog::sessionChanged);
  return dialog;
}

// --- Notice

OriginalBillAdjustmentRecoveryNotice::OriginalBillAdjustmentRecoveryNotice(
    qint64 orderId, QString languageCode, BillAdjustmentRecoveryNoticeServices services,
    QWidget* parent)
    : PosRecoveryNotice(orderId, std::move(languageCode), services.reads,
                        adjustmentNoticeLook(orderId), parent),
      services_(std::move(services)) {
  if (!services_.reads)
    throw PosArgumentError(QStringLiteral("The adjustment notice lacks its reads"));
  services_.inspection.languageCode = this->languageCode();
  // Last, once `services_` is filled: both overrides below read it, and a virtual call made while
  // the base constructor runs would not reach them.
  start();
}

void OriginalBillAdjustmentRecoveryNotice::addUnavailableActions(QVBoxLayout* column) {
  if (services_.inspection.repair)
    column->addWidget(
        new BillAdjustmentInspectionButton(services_.reads, services_.inspection, this), 0,
        Qt::AlignLeft);
}

std::function<QCoro::Task<>()> OriginalBillAdjustmentRecoveryNotice::recovery(
    const QString& scope) {
  // An empty function stands for "no recovery": either nothing can open the dialog, or the order
  // has no unresolved command in this scope.
  if (!services_.recover) return {};
  std::optional<BillAdjustmentCommand> command = services_.reads->unresolvedIn(orderId(), scope);
  if (!command) return {};
  // Over the window: the notice is built anew while the dialog is open.
  return [recover = services_.recover, context = QPointer<QWidget>(window()),
          command = std::move(*command)] { return recoverOver(recover, context, command); };
}

}  // namespace pos

#include "moc_bill_adjustment_recovery_notice.cpp"
