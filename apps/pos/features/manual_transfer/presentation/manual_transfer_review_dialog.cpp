/*
 * Builds the dialog for one transfer request and drives it from the controller's state. The
 * widgets are made once in the constructor; later state changes go through render(), which runs on
 * the changed signals of the controller and the shift and picks what the body shows. Confirming,
 * rejecting and opening a shift run as coroutines that hold the dialog by QPointer, because it may
 * be closed and deleted while they wait. A successful action accepts the dialog, and
 * showManualTransferReviewDialog, waiting for the close, then deletes it.
 */
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_review_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/manual_transfer/application/manual_transfer_controller.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

class ShellIconBox : public QWidget {
 public:
  ShellIconBox(ShellIcon icon, QColor colour, int size) : icon_(icon), colour_(colour) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShellIcon(p, icon_, QRectF(rect()), colour_);
  }

 private:
  ShellIcon icon_;
  QColor colour_;
};

}  // namespace

ManualTransferReviewDialog::ManualTransferReviewDialog(QWidget* parent,
                                                       ManualTransferScreens screens,
                                                       qint64 requestId)
    : PosModalSurface(parent), screens_(std::move(screens)), requestId_(requestId) {
  setObjectName("transfer-review-dialog");
  const QString lang = screens_.lang();
  // One body of the dialog's fixed height: the detail scrolls inside it.
  root_ = new QWidget;
  root_->setObjectName("transfer-review-body");
  auto* column = new QVBoxLayout(root_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  contentLayout()->addWidget(root_);
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(new ShellIconBox(ShellIcon::transfer, QColor(0xFF1F2933), 24));
  QLabel* title =
      posPlainLabel(manual_transfer_text::dialogTitle(lang), "transfer-review-title", nullptr);
  title->setFont(posFont(20, QFont::Black));
  head->addWidget(title, 1);
  auto* close = new PosButton(PosButton::Look::headerIcon, QString());
  close->setObjectName("transfer-review-close");
  close->setPosIcon(PosIcon::close);
  close->setToolTip(posT(lang, "common.close"));
  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
  close_ = close;
  head->addWidget(close);
  // The head's widgets get their parent only here: until this layout joins the column it belongs
  // to no widget.
  column->addLayout(head);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color:#E6EAEF"));
  column->addWidget(divider);
  banners_ = new QWidget;
  bannerLayout_ = new QVBoxLayout(banners_);
  bannerLayout_->setContentsMargins(0, 0, 0, 0);
  bannerLayout_->setSpacing(8);
  column->addWidget(banners_);

  // Detail, failure panel and progress share the room under the banners with equal stretch.
  // render() shows one of them at a time, and a hidden widget takes no space in a layout.
  detail_ = new ManualTransferDetailView(screens_);
  detail_->setMinimumHeight(300);
  column->addWidget(detail_, 1);

  failure_ = new QWidget;
  failure_->setObjectName("transfer-load-failure");
  failure_->setMaximumWidth(480);
  column->addWidget(failure_, 1, Qt::AlignCenter);
  auto* progress = new PosProgressIndicator;
  progress->setObjectName("transfer-review-progress");
  progress_ = progress;
  column->addWidget(progress_, 1, Qt::AlignCenter);

  if (screens_.controller)
    connect(screens_.controller, &ManualTransferController::changed, this,
            &ManualTransferReviewDialog::render);
  if (screens_.shift)
    connect(screens_.shift, &PosShellShift::changed, this, &ManualTransferReviewDialog::render);
  QPointer<ManualTransferReviewDialog> self(this);
  loadWhenFirstShown([self] {
    if (self) self->loadDetail();
  });
  // Sets the first state without waiting for the load. It has to come after the widgets above are
  // made, since it uses them unchecked.
  render();
}

// Minimum and maximum height are equal, so the card keeps its size when the content changes. The
// height is the window's less 36 (the edge of 18 twice), held between 480 and 760: a window 700
// high gives 664, one 900 high gives 760, one 500 high gives 480.
PosModalSurface::CardLimits ManualTransferReviewDialog::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 18;
  limits.maxWidth = 820;
  const int height = std::clamp(window.height() - 36, 480, 760);
  limits.maxHeight = height;
  limits.minHeight = height;
  return limits;
}

// Repeats the height formula of cardLimits(); change both together or the body no longer fills the
// card. With margins of 20 above and below, a window 700 high gives 664 - 40 = 624.
void ManualTransferReviewDialog::windowSizeChanged(const QSize& window) {
  const QMargins margins = contentLayout()->contentsMargins();
  root_->setFixedHeight(std::clamp(window.height() - 36, 480, 760) - margins.top() -
                        margins.bottom());
}

void ManualTransferReviewDialog::loadDetail() {
  if (!screens_.controller) return;
  // Read once: a later permission or shift change reloads through the shift banner.
  const bool act = screens_.mayAct();
  screens_.controller->select(requestId_, act);
}

// The returned task is not awaited: a QCoro task starts at once and runs on after its object is
// dropped.
void ManualTransferReviewDialog::openShift() { runOpenShift(QPointer(this)); }

QCoro::Task<> ManualTransferReviewDialog::runOpenShift(QPointer<ManualTransferReviewDialog> self) {
  if (!self || !self->screens_.shift) co_return;
  auto opening = manualTransferOpenShift(self->screens_.shift, self.data());
  co_await opening;
  // Loads again only when a shift is open now, so the request is selected with the new right to
  // act. If the opening was cancelled or failed, the dialog stays as it was.
  if (self && self->isVisible() && self->screens_.shiftOpen()) self->loadDetail();
}

// Runs the confirm or the reject flow for the request on screen. Static, with the dialog as a
// QPointer, so nothing after a co_await relies on a dialog that may be gone.
QCoro::Task<> ManualTransferReviewDialog::runFlow(QPointer<ManualTransferReviewDialog> self,
                                                  bool confirm) {
  if (!self || !self->screens_.controller) co_return;
  const auto& detail = self->screens_.controller->state().detail;
  if (!detail || detail->id != self->requestId_) co_return;
  // Copies, because the state behind the detail reference may change or go away while the flow
  // waits for the staff member or the controller.
  const ManualTransferRequest request = *detail;
  const ManualTransferScreens screens = self->screens_;
  QPointer<QWidget> context(self.data());
  bool done = false;
  if (confirm) {
    auto flow = manualTransferConfirmFlow(context, screens, request);
    done = co_await flow;
  } else {
    auto flow = manualTransferRejectFlow(context, screens, request);
    done = co_await flow;
  }
  // False covers a cancel as well as an error, and both leave the dialog open. The visibility
  // check keeps a dialog that was closed meanwhile from being accepted a second time.
  if (done && self && self->isVisible()) self->accept();
}

// Brings the whole dialog in line with the current state; it can run any number of times. A
// missing controller counts as not busy, with no request and no error.
void ManualTransferReviewDialog::render() {
  const QString lang = screens_.lang();
  const ManualTransferController* controller = screens_.controller;
  const bool busy = controller && controller->state().busy;
  close_->setEnabled(!busy);
  std::optional<ManualTransferRequest> request;
  QString error;
  bool detailLoading = false;
  if (controller) {
    const auto& state = controller->state();
    // The controller's detail may belong to another request; that one is ignored, and this dialog
    // goes on as if nothing were loaded.
    if (state.detail && state.detail->id == requestId_) request = state.detail;
    error = state.error;
    detailLoading = state.detailLoading;
  }
  const bool shiftBanner = screens_.showShiftBanner();
  // An error is a banner only above a loaded request. Without one it goes to the failure panel
  // below, so it is not shown twice.
  const bool errorBanner = request && !error.isEmpty();
  // Holds everything the banners depend on, such as "1|0||en" for a shift banner alone. With an
  // unchanged key the banners and their button stay, instead of being replaced at each changed
  // signal.
  const QString bannerKey = QStringLiteral("%1|%2|%3|%4")
                                .arg(shiftBanner)
                                .arg(screens_.shiftLoading())
                                .arg(errorBanner ? error : QString())
                                .arg(lang);
  if (bannerKey != shownBanners_) {
    shownBanners_ = bannerKey;
    clearManualTransferLayout(bannerLayout_);
    if (shiftBanner) {
      QPointer<ManualTransferReviewDialog> self(this);
      bannerLayout_->addWidget(manualTransferShiftBanner(lang, screens_.shiftLoading(), [self] {
        if (self) self->openShift();
      }));
    }
    if (errorBanner)
      bannerLayout_->addWidget(manualTransferBanner(ManualTransferBannerKind::error,
                                                    posApiErrorText(lang, QString(), error),
                                                    "transfer-error-banner"));
    banners_->setVisible(shiftBanner || errorBanner);
  }
  // Exactly one of the three is visible: the detail with a request, the failure panel with an
  // error alone, the progress with neither.
  detail_->setVisible(bool(request));
  failure_->setVisible(!request && !error.isEmpty());
  progress_->setVisible(!request && error.isEmpty());
  if (request) {
    ManualTransferDetailView::Actions actions;
    // Without the right to act both callbacks stay empty, and the detail view then leaves out its
    // buttons.
    if (screens_.mayAct()) {
      QPointer<ManualTransferReviewDialog> self(this);
      actions.confirm = [self] { runFlow(self, true); };
      actions.reject = [self] { runFlow(self, false); };
    }
    detail_->show(request, busy, actions);
  } else if (!error.isEmpty()) {
    // The load failure: its message and a retry.
    delete failure_->layout();
    qDeleteAll(failure_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    auto* layout = new QVBoxLayout(failure_);
    layout->setSpacing(10);
    auto* icon = posPlainLabel(QString(), "transfer-load-failure-icon", nullptr);
    icon->setPixmap(posIcon(PosIcon::warning, QColor(0xC6, 0x3F, 0x3F), 40).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    QLabel* message = posPlainLabel(posApiErrorText(lang, QString(), error),
                                    "transfer-load-failure-message", nullptr);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setFont(posFont(14, QFont::Bold));
    layout->addWidget(message);
    // A retry under way keeps the old error on screen with a progress in place of the button, so
    // it cannot be started twice from here.
    if (detailLoading) {
      layout->addWidget(new PosProgressIndicator, 0, Qt::AlignCenter);
    } else {
      auto* retry = new PosButton(PosButton::Look::outlined, manual_transfer_text::retry(lang));
      retry->setObjectName("transfer-load-retry");
      retry->setPosIcon(PosIcon::refresh);
      QPointer<ManualTransferReviewDialog> self(this);
      connect(retry, &QAbstractButton::clicked, this, [self] {
        if (self) self->loadDetail();
      });
      layout->addWidget(retry, 0, Qt::AlignCenter);
    }
  }
}

// The context is used only to create the dialog, before the first wait, so a plain pointer is
// enough here.
QCoro::Task<> showManualTransferReviewDialog(QWidget* context, ManualTransferScreens screens,
                                             qint64 requestId) {
  // A QPointer, because the parent may delete the dialog before the wait is over; deleteLater is
  // then skipped.
  QPointer<ManualTransferReviewDialog> dialog =
      new ManualTransferReviewDialog(context, std::move(screens), requestId);
  dialog->open();
  auto finishing = posDialogFinished(dialog.data());
  co_await finishing;
  if (dialog) dialog->deleteLater();
}

}  // namespace pos

#include "moc_manual_transfer_review_dialog.cpp"
