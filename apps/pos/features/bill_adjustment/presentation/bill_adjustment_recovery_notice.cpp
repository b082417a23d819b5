#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_recovery_notice.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_unresolved_reads.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

const QColor kNoticeInk(0xFF8A4B00);

QLabel* noticeLine(const QString& text, const char* name, QWidget* parent) {
  QLabel* label = posPlainLabel(text, posFont(13, QFont::DemiBold), kNoticeInk, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  return label;
}

// The recovery ends its running mark and reads the order again even when the notice that
// started it was built anew meanwhile; the dialog's own failures were shown by the dialog.
QCoro::Task<> recoverOrder(std::shared_ptr<BillAdjustmentUnresolvedReads> reads,
                           BillAdjustmentRecovery recover, QPointer<QWidget> context,
                           qint64 orderId, BillAdjustmentCommand command) {
  try {
    if (context) {
      QCoro::Task<> recovering = recover(context.data(), std::move(command));
      co_await recovering;
    }
  } catch (...) {
  }
  reads->invalidate(orderId);
  reads->setRunning(orderId, false);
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
  note();
  connect(reads_.get(), &BillAdjustmentUnresolvedReads::sessionChanged, this,
          &BillAdjustmentInspectionButton::note);
  connect(this, &QAbstractButton::clicked, this, [this] { inspect(); });
}

void BillAdjustmentInspectionButton::note() {
  const bool may = services_.repair && services_.repair->canInspect();
  notedScope_ = services_.scopeKey ? services_.scopeKey() : std::nullopt;
  notedStaff_ = services_.staffNo ? services_.staffNo() : QString();
  setVisible(may);
}

BillAdjustmentInspectionDialog* BillAdjustmentInspectionButton::inspect() {
  if (!services_.repair || !services_.repair->canInspect()) return nullptr;
  const auto scope = services_.scopeKey ? services_.scopeKey() : std::nullopt;
  const QString staff = services_.staffNo ? services_.staffNo() : QString();
  if (!scope || scope != notedScope_ || staff != notedStaff_) return nullptr;
  QWidget* over = window();
  // One dialog however often the button is pressed before it shows.
  if (auto* open =
          over->findChild<BillAdjustmentInspectionDialog*>(QString(), Qt::FindDirectChildrenOnly))
    return open;
  BillAdjustmentInspectionServices services = services_;
  std::weak_ptr<BillAdjustmentUnresolvedReads> weak = reads_;
  auto earlier = services.unresolvedChanged;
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
    : QWidget(parent),
      orderId_(orderId),
      languageCode_(std::move(languageCode)),
      services_(std::move(services)),
      column_(new QVBoxLayout(this)) {
  if (!services_.reads)
    throw PosArgumentError(QStringLiteral("The adjustment notice lacks its reads"));
  setObjectName(QStringLiteral("original-bill-adjustment-notice-%1").arg(orderId_));
  services_.inspection.languageCode = languageCode_;
  column_->setContentsMargins(0, 4, 0, 4);
  column_->setSpacing(6);
  services_.reads->watch(orderId_);
  connect(services_.reads.get(), &BillAdjustmentUnresolvedReads::readsChanged, this,
          &OriginalBillAdjustmentRecoveryNotice::render);
  render();
}

OriginalBillAdjustmentRecoveryNotice::~OriginalBillAdjustmentRecoveryNotice() {
  services_.reads->unwatch(orderId_);
}

void OriginalBillAdjustmentRecoveryNotice::render() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  builtScope_ = services_.reads->scopeKey();
  if (orderId_ < 1 || !builtScope_) {
    setShown(false);
    return;
  }
  const BillAdjustmentUnresolvedRead read = services_.reads->read(orderId_);
  const QString& lang = languageCode_;
  using Status = BillAdjustmentUnresolvedRead::Status;
  if (read.status == Status::loading) {
    column_->addWidget(noticeLine(posT(lang, "bill_adjustment.storage_loading"),
                                  "bill-adjustment-notice-loading", this));
  } else if (read.status == Status::failed) {
    column_->addWidget(noticeLine(posT(lang, "bill_adjustment.storage_unavailable"),
                                  "bill-adjustment-notice-unavailable", this));
    auto* reload =
        new PosButton(PosButton::Look::outlined, posT(lang, "bill_adjustment.storage_retry"), this);
    reload->setObjectName(QStringLiteral("bill-adjustment-storage-retry"));
    reload->setPosIcon(PosIcon::refresh);
    connect(reload, &QAbstractButton::clicked, this,
            &OriginalBillAdjustmentRecoveryNotice::reloadRecord);
    column_->addWidget(reload, 0, Qt::AlignLeft);
    if (services_.inspection.repair)
      column_->addWidget(
          new BillAdjustmentInspectionButton(services_.reads, services_.inspection, this), 0,
          Qt::AlignLeft);
  } else if (!read.command || read.command->scopeKey() != *builtScope_) {
    setShown(false);
    return;
  } else {
    column_->addWidget(noticeLine(posT(lang, "bill_adjustment.unconfirmed"),
                                  "bill-adjustment-notice-unconfirmed", this));
    auto* retry =
        new PosButton(PosButton::Look::outlined, posT(lang, "bill_adjustment.retry"), this);
    retry->setObjectName(QStringLiteral("original-bill-adjustment-recovery-%1").arg(orderId_));
    retry->setPosIcon(PosIcon::receipt);
    retry->setEnabled(!services_.reads->running(orderId_));
    connect(retry, &QAbstractButton::clicked, this, &OriginalBillAdjustmentRecoveryNotice::recover);
    column_->addWidget(retry, 0, Qt::AlignLeft);
  }
  setShown(true);
}

void OriginalBillAdjustmentRecoveryNotice::setShown(bool shown) {
  // Not made a window of its own while it has no parent yet.
  if (!shown)
    hide();
  else if (parentWidget())
    show();
}

void OriginalBillAdjustmentRecoveryNotice::reloadRecord() {
  const auto scope = services_.reads->scopeKey();
  if (!scope || scope != builtScope_) return;
  services_.reads->invalidate(orderId_);
}

void OriginalBillAdjustmentRecoveryNotice::recover() {
  const auto& reads = services_.reads;
  if (reads->running(orderId_) || !services_.recover) return;
  const auto scope = reads->scopeKey();
  const BillAdjustmentUnresolvedRead read = reads->read(orderId_);
  if (!scope || read.status != BillAdjustmentUnresolvedRead::Status::ready || !read.command ||
      read.command->scopeKey() != *scope)
    return;
  reads->setRunning(orderId_, true);
  // Over the window: the notice is built anew while the dialog is open.
  recoverOrder(reads, services_.recover, QPointer<QWidget>(window()), orderId_, *read.command);
}

}  // namespace pos

#include "moc_bill_adjustment_recovery_notice.cpp"
