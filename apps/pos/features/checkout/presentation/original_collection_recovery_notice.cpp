#include "apps/pos/features/checkout/presentation/original_collection_recovery_notice.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "apps/pos/features/checkout/application/unresolved_collection_for_order_provider.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

const QColor kNoticeInk(0xFF8A4B00);

// The running mark ends and the order is read again even when the notice that started the
// recovery was built anew meanwhile; the settlement shows its own failures.
QCoro::Task<> recoverOrder(std::shared_ptr<UnresolvedCollectionForOrderProvider> collections,
                           std::function<QCoro::Task<>(QString)> recover, qint64 orderId,
                           QString scopeKey) {
  try {
    QCoro::Task<> recovering = recover(std::move(scopeKey));
    co_await recovering;
  } catch (...) {
  }
  collections->invalidate(orderId);
  collections->setRunning(orderId, false);
}

}  // namespace

OriginalCollectionRecoveryNotice::OriginalCollectionRecoveryNotice(
    qint64 orderId, QString languageCode, OriginalCollectionRecoveryNoticeServices services,
    QWidget* parent)
    : QWidget(parent),
      orderId_(orderId),
      languageCode_(std::move(languageCode)),
      services_(std::move(services)),
      column_(new QVBoxLayout(this)) {
  if (!services_.collections)
    throw PosArgumentError(QStringLiteral("The collection notice lacks its reads"));
  setObjectName(QStringLiteral("original-collection-recovery-notice-%1").arg(orderId_));
  column_->setContentsMargins(0, 4, 0, 4);
  column_->setSpacing(6);
  services_.collections->watch(orderId_);
  connect(services_.collections.get(), &UnresolvedCollectionForOrderProvider::readsChanged, this,
          &OriginalCollectionRecoveryNotice::render);
  render();
}

OriginalCollectionRecoveryNotice::~OriginalCollectionRecoveryNotice() {
  services_.collections->unwatch(orderId_);
}

void OriginalCollectionRecoveryNotice::render() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // Loading, unreadable or nothing unresolved: no notice, and no room taken.
  const std::optional<QString> scope = services_.collections->scopeKey();
  const UnresolvedCollectionRead read = services_.collections->read(orderId_);
  if (!scope || read.status != UnresolvedCollectionRead::Status::ready || !read.command ||
      read.command->scope != *scope) {
    setShown(false);
    return;
  }
  QLabel* text = posPlainLabel(posT(languageCode_, "settlement.collection_unconfirmed"),
                               posFont(13, QFont::DemiBold), kNoticeInk, this);
  text->setObjectName(QStringLiteral("original-collection-recovery-text"));
  text->setWordWrap(true);
  column_->addWidget(text);
  auto* button = new PosButton(PosButton::Look::outlined,
                               posT(languageCode_, "settlement.refresh_ticket"), this);
  button->setObjectName(QStringLiteral("original-collection-recovery-%1").arg(orderId_));
  button->setPosIcon(PosIcon::search);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setEnabled(!services_.collections->running(orderId_));
  connect(button, &QAbstractButton::clicked, this, &OriginalCollectionRecoveryNotice::recover);
  column_->addWidget(button);
  setShown(true);
}

void OriginalCollectionRecoveryNotice::setShown(bool shown) {
  // Not made a window of its own while it has no parent yet.
  if (!shown)
    hide();
  else if (parentWidget())
    show();
}

void OriginalCollectionRecoveryNotice::recover() {
  const auto& collections = services_.collections;
  if (collections->running(orderId_) || !services_.recover) return;
  const std::optional<QString> scope = collections->scopeKey();
  const UnresolvedCollectionRead read = collections->read(orderId_);
  if (!scope || read.status != UnresolvedCollectionRead::Status::ready || !read.command ||
      read.command->scope != *scope)
    return;
  collections->setRunning(orderId_, true);
  recoverOrder(collections, services_.recover, orderId_, *scope);
}

}  // namespace pos

#include "moc_original_collection_recovery_notice.cpp"
