/*
 * Presents the pending logout state as a notice with buttons for details, retry and, under
 * stricter conditions, renewed verification. The constructor builds all the widgets once; after
 * that refresh() alone sets the message, the enabled state and the visibility, driven by the
 * changed signals of the session and of the logout controller. Clicks start detached coroutines on
 * the session or open a dialog on the surrounding window. The verification path asks first and
 * acts only if the banner is still showing when the answer comes.
 */
#include "apps/pos/features/auth/presentation/pos_logout_status_banner.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_logout_details_dialog.h"
#include "apps/pos/features/auth/presentation/pos_logout_texts.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

namespace {

// Started from a click: nothing may escape it.
QCoro::Task<> retryLogout(QPointer<PosSessionController> session) {
  try {
    if (session) co_await session->retryPendingLogout(true);
  } catch (...) {
  }
}

// The scope is taken by value, so the coroutine keeps its own copy after the dialog's handler has
// returned. Failures are swallowed, as for a retry.
QCoro::Task<> recoverLogout(QPointer<PosSessionController> session, QString scope) {
  try {
    if (session) co_await session->recoverLogoutWithCurrentTerminal(scope);
  } catch (...) {
  }
}

}  // namespace

// The session must not be null. The language is fixed here, so the button labels are set once and
// refresh() rewrites only the message.
POSLogoutStatusBanner::POSLogoutStatusBanner(PosSessionController* session, QString langCode,
                                             QWidget* parent)
    : QWidget(parent), session_(session), langCode_(std::move(langCode)) {
  setObjectName("pos-logout-status-banner");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* strip = new QWidget(this);
  strip->setObjectName("pos-logout-status-strip");
  strip->setAutoFillBackground(true);
  QPalette palette = strip->palette();
  palette.setColor(QPalette::Window, QColor(CashierSkinTheme::of(this).softFill));
  strip->setPalette(palette);
  auto* row = new QHBoxLayout(strip);
  // The icon's glyphs load fonts of their own: it gets them once the notice shows.
  icon_ = new QLabel(strip);
  icon_->setObjectName("pos-logout-status-icon");
  message_ = new QLabel(strip);
  message_->setObjectName("pos-logout-status-message");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  details_ = new QPushButton(posLogoutText(langCode_, PosLogoutText::details), strip);
  details_->setObjectName("pos-logout-details");
  retry_ = new QPushButton(posLogoutText(langCode_, PosLogoutText::retry), strip);
  retry_->setObjectName("pos-logout-retry");
  row->addWidget(icon_);
  row->addWidget(message_, 1);
  row->addWidget(details_);
  row->addWidget(retry_);
  outer->addWidget(strip);
  reauthorize_ = new QPushButton(posLogoutText(langCode_, PosLogoutText::verify), this);
  reauthorize_->setObjectName("pos-logout-reauthorize");
  outer->addWidget(reauthorize_, 0, Qt::AlignRight);

  connect(details_, &QPushButton::clicked, this, &POSLogoutStatusBanner::openDetails);
  connect(retry_, &QPushButton::clicked, this,
          [this] { retryLogout(QPointer<PosSessionController>(session_)); });
  connect(reauthorize_, &QPushButton::clicked, this, &POSLogoutStatusBanner::askReauthorize);
  // The session is followed as well as the logout controller because the verify button depends on
  // the session's phase.
  connect(session_, &PosSessionController::changed, this, &POSLogoutStatusBanner::refresh);
  if (auto* logout = session_->logoutController())
    connect(logout, &POSLogoutController::changed, this, &POSLogoutStatusBanner::refresh);
  refresh();
}

void POSLogoutStatusBanner::refresh() {
  POSLogoutController* logout = session_->logoutController();
  const POSLogoutStatus status = logout ? logout->status() : POSLogoutStatus{};
  if (status.pending == 0 && !status.localStorageIssue) {
    setVisible(false);
    return;
  }
  // The order is a priority: a storage issue wins over the counts. With needsAction at 2 and a
  // storage issue, the storage text is shown and the verify button below stays hidden.
  const PosLogoutText text = status.localStorageIssue  ? PosLogoutText::bannerLocalStorageIssue
                             : status.needsAction == 0 ? PosLogoutText::bannerWaiting
                                                       : PosLogoutText::bannerNeedsAction;
  icon_->setText(QStringLiteral("\U0001F512\u23F2"));
  message_->setText(posLogoutText(langCode_, text));
  retry_->setEnabled(!status.retrying);
  // Verification is offered only to an authenticated session with at least one logout that needs
  // action.
  reauthorize_->setVisible(status.needsAction >= 1 && !status.localStorageIssue &&
                           session_->state().phase == PosSessionPhase::authenticated);
  reauthorize_->setEnabled(!status.retrying);
  setVisible(true);
}

void POSLogoutStatusBanner::openDetails() {
  // The window is the parent, so the dialog's lifetime is not tied to this banner. Each click
  // makes a new dialog, which frees itself on closing.
  auto* dialog = new POSLogoutDetailsDialog(window(), session_, langCode_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void POSLogoutStatusBanner::askReauthorize() {
  const auto client = session_->apiClient();
  if (!client) return;
  // Read before the question opens, so the recovery carries the scope that was current at the
  // click, even if the session changes while the dialog is up.
  const QString scope = client->requestSessionScope();
  PosConfirmDialogOptions question;
  question.title = posLogoutText(langCode_, PosLogoutText::confirmTitle);
  question.icon = PosIcon::check;
  question.message = posLogoutText(langCode_, PosLogoutText::confirmText);
  question.cancelLabel = posLogoutText(langCode_, PosLogoutText::cancel);
  question.confirmLabel = posLogoutText(langCode_, PosLogoutText::confirm);
  question.objectName = QStringLiteral("pos-logout-reauthorize");
  PosStyledDialog* dialog = createPosConfirmDialog(window(), question);
  dialog->setObjectName("pos-logout-reauthorize-dialog");
  QPointer<POSLogoutStatusBanner> self(this);
  QPointer<PosSessionController> session(session_);
  // The banner is the connection's context, so its destruction also drops this handler. isHidden()
  // reflects the explicit hiding done by refresh(): if the pending count falls to 0 while the
  // question is open, accepting it does nothing.
  connect(dialog, &QDialog::finished, this, [self, session, scope](int result) {
    // Only a confirmed dialog, while the notice is still shown, sends anything.
    if (result != QDialog::Accepted || !self || self->isHidden()) return;
    recoverLogout(session, scope);
  });
  // open() returns at once, so the answer arrives later through the finished handler, which must
  // be connected by then.
  dialog->open();
}

}  // namespace pos

#include "moc_pos_logout_status_banner.cpp"
