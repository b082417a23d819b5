/*
 * Stacks a notice strip above the child widget and shows it only while the scope is active and the
 * logout status has something pending or a local storage issue. Both the logout controller's
 * changed signal and setActive() lead to refresh(), which reads the status afresh and decides on
 * visibility, text and button state. The strip's container exists from the start, but its label
 * and button are made by the first refresh() that has to show them.
 */
#include "apps/pos/features/auth/presentation/pos_logout_recovery_scope.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_logout_texts.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

namespace {

// Started from a click: nothing may escape it.
QCoro::Task<> retryFromStrip(QPointer<PosSessionController> session) {
  // The result of the retry is not read here; the strip changes only when refresh() runs again.
  try {
    if (session) co_await session->retryPendingLogout(true);
  } catch (...) {
  }
}

}  // namespace

// The session must not be null, as the constructor already calls it. A child, when given, is
// reparented to this widget by the layout and takes all the spare height.
POSLogoutRecoveryScope::POSLogoutRecoveryScope(PosSessionController* session, QWidget* child,
                                               QWidget* parent)
    : QWidget(parent), session_(session), child_(child) {
  setObjectName("pos-logout-recovery-scope");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  strip_ = new QWidget(this);
  strip_->setObjectName("pos-logout-recovery-strip");
  // Without this a plain child widget would not paint the window colour set below.
  strip_->setAutoFillBackground(true);
  QPalette palette = strip_->palette();
  palette.setColor(QPalette::Window, QColor(CashierSkinTheme::of(this).softFill));
  strip_->setPalette(palette);
  layout->addWidget(strip_);
  if (child_) layout->addWidget(child_, 1);
  // Without a logout controller there is no signal to follow, and refresh() falls back to a
  // default status.
  if (auto* logout = session_->logoutController())
    connect(logout, &POSLogoutController::changed, this, &POSLogoutRecoveryScope::refresh);
  refresh();
}

void POSLogoutRecoveryScope::setActive(bool active) {
  active_ = active;
  refresh();
}

void POSLogoutRecoveryScope::refresh() {
  POSLogoutController* logout = session_->logoutController();
  const POSLogoutStatus status = logout ? logout->status() : POSLogoutStatus{};
  // A local storage issue shows the strip even when the pending count is 0.
  if (!active_ || (status.pending == 0 && !status.localStorageIssue)) {
    strip_->setVisible(false);
    return;
  }
  // Has to come before message_ and retry_ are used, since both are null until the first build.
  buildStrip();
  const QString language = posLogoutUiLanguage();
  // With two pending and none needing action the text says waiting; one that needs action, or a
  // storage issue, switches it to the review text.
  const bool waiting = status.needsAction == 0 && !status.localStorageIssue;
  message_->setText(
      posLogoutText(language, waiting ? PosLogoutText::stripWaiting : PosLogoutText::stripReview));
  retry_->setText(posLogoutText(language, PosLogoutText::retry));
  retry_->setEnabled(!status.retrying);
  strip_->setVisible(true);
}

// The strip's text and button are made the first time it shows: most starts never show it,
// and measuring text before the first frame would read the system's fonts.
void POSLogoutRecoveryScope::buildStrip() {
  // Later refreshes reuse the widgets; building again would add a second label, button and click
  // connection.
  if (message_) return;
  auto* row = new QHBoxLayout(strip_);
  message_ = new QLabel(strip_);
  message_->setObjectName("pos-logout-recovery-message");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  retry_ = new QPushButton(strip_);
  retry_->setObjectName("pos-logout-recovery-retry");
  row->addWidget(message_, 1);
  row->addWidget(retry_);
  connect(retry_, &QPushButton::clicked, this,
          [this] { retryFromStrip(QPointer<PosSessionController>(session_)); });
}

}  // namespace pos

#include "moc_pos_logout_recovery_scope.cpp"
