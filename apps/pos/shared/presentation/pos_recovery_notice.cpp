#include "apps/pos/shared/presentation/pos_recovery_notice.h"

#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/recovery/pos_unresolved_command_reads.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

const QColor kRecoveryNoticeInk(0xFF8A4B00);

QLabel* recoveryNoticeLine(const QString& languageCode, const PosRecoveryNoticeText& text,
                           QWidget* parent) {
  QLabel* label = posPlainLabel(posT(languageCode, text.key), posFont(13, QFont::DemiBold),
                                kRecoveryNoticeInk, parent);
  label->setObjectName(text.name);
  label->setWordWrap(true);
  return label;
}

// The running mark ends and the order is read again even when the notice that started the
// recovery was built anew meanwhile; the recovery's own screens show its failures.
QCoro::Task<> runRecovery(std::shared_ptr<PosUnresolvedReads> reads,
                          std::function<QCoro::Task<>()> recovery, qint64 orderId) {
  try {
    QCoro::Task<> recovering = recovery();
    co_await recovering;
  } catch (...) {
  }
  reads->invalidate(orderId);
  reads->setRunning(orderId, false);
}

}  // namespace

PosRecoveryNotice::PosRecoveryNotice(qint64 orderId, QString languageCode,
                                     std::shared_ptr<PosUnresolvedReads> reads,
                                     PosRecoveryNoticeLook look, QWidget* parent)
    : QWidget(parent),
      orderId_(orderId),
      languageCode_(std::move(languageCode)),
      reads_(std::move(reads)),
      look_(std::move(look)),
      column_(new QVBoxLayout(this)) {
  setObjectName(look_.name);
  column_->setContentsMargins(0, 4, 0, 4);
  column_->setSpacing(6);
}

PosRecoveryNotice::~PosRecoveryNotice() {
  if (started_) reads_->unwatch(orderId_);
}

void PosRecoveryNotice::start() {
  if (started_ || !reads_) return;
  started_ = true;
  reads_->watch(orderId_);
  connect(reads_.get(), &PosUnresolvedReads::readsChanged, this, &PosRecoveryNotice::render);
  render();
}

void PosRecoveryNotice::addUnavailableActions(QVBoxLayout*) {}

void PosRecoveryNotice::render() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  builtScope_ = reads_->scopeKey();
  using Shows = PosUnresolvedReads::Shows;
  const Shows shows =
      orderId_ < 1 || !builtScope_ ? Shows::nothing : reads_->shows(orderId_, *builtScope_);
  if (shows == Shows::loading && look_.loading.key) {
    column_->addWidget(recoveryNoticeLine(languageCode_, look_.loading, this));
  } else if (shows == Shows::failed && look_.unavailable.key) {
    column_->addWidget(recoveryNoticeLine(languageCode_, look_.unavailable, this));
    auto* reload =
        new PosButton(PosButton::Look::outlined, posT(languageCode_, look_.reload.key), this);
    reload->setObjectName(look_.reload.name);
    reload->setPosIcon(PosIcon::refresh);
    connect(reload, &QAbstractButton::clicked, this, &PosRecoveryNotice::reloadRecord);
    column_->addWidget(reload, 0, Qt::AlignLeft);
    addUnavailableActions(column_);
  } else if (shows == Shows::unresolved) {
    column_->addWidget(recoveryNoticeLine(languageCode_, look_.unresolved, this));
    auto* button =
        new PosButton(PosButton::Look::outlined, posT(languageCode_, look_.recover.key), this);
    button->setObjectName(look_.recover.name);
    button->setPosIcon(look_.recoverIcon);
    button->setEnabled(!reads_->running(orderId_));
    connect(button, &QAbstractButton::clicked, this, &PosRecoveryNotice::recover);
    if (look_.recoverSpans) {
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      column_->addWidget(button);
    } else {
      column_->addWidget(button, 0, Qt::AlignLeft);
    }
  } else {
    // Nothing unresolved, or a state the family does not show: no notice, and no room taken.
    setShown(false);
    return;
  }
  setShown(true);
}

void PosRecoveryNotice::setShown(bool shown) {
  // Not made a window of its own while it has no parent yet.
  if (!shown)
    hide();
  else if (parentWidget())
    show();
}

void PosRecoveryNotice::reloadRecord() {
  const auto scope = reads_->scopeKey();
  if (!scope || scope != builtScope_) return;
  reads_->invalidate(orderId_);
}

void PosRecoveryNotice::recover() {
  if (reads_->running(orderId_)) return;
  const std::optional<QString> scope = reads_->scopeKey();
  if (!scope) return;
  std::function<QCoro::Task<>()> recovering = recovery(*scope);
  if (!recovering) return;
  reads_->setRunning(orderId_, true);
  runRecovery(reads_, std::move(recovering), orderId_);
}

}  // namespace pos

#include "moc_pos_recovery_notice.cpp"
