/*
 * Shows the result of one asynchronous inspection at a time as plain-text labels and cards. The
 * constructor starts the first read, and the review button starts another through the same path:
 * read() numbers the request, draws a progress indicator and launches the inspect coroutine, whose
 * callback hands the result to build(). Because build() empties the content layout before filling
 * it, the loading, unavailable and result views replace one another. The counter reads_ links a
 * request to its answer, so an answer overtaken by a newer request is dropped.
 */
#include "apps/pos/features/auth/presentation/pos_logout_details_dialog.h"

#include <QCoroTask>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"

namespace pos {

namespace {

// The content keeps this fixed width, while the dialog itself may grow to 620 + 36 = 656.
constexpr int kContentWidth = 620;

// Plain text matters here because some labels show values taken from the records, such as the
// service origin, and Qt would otherwise detect and render markup in them.
QLabel* logoutDetailsLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// One inspection; only the newest one may fill the dialog.
QCoro::Task<> inspect(
    QPointer<POSLogoutDetailsDialog> dialog, QPointer<PosSessionController> session, int read,
    std::function<void(QPointer<POSLogoutDetailsDialog>, int, std::optional<POSLogoutInspection>)>
        done) {
  // Stays empty when the session is gone or the inspection throws. Both cases reach build() as
  // nullopt and show the unavailable text.
  std::optional<POSLogoutInspection> result;
  try {
    if (session) result = co_await session->inspectPendingLogout();
  } catch (...) {
    result.reset();
  }
  // The dialog may have been closed and deleted during the await, so its pointer is tested again
  // only now, after the coroutine resumes.
  if (dialog) done(dialog, read, result);
}

}  // namespace

// The base class wants the content and the buttons when it is constructed, before any member
// exists. Creating them here and delegating lets the private constructor both pass them to the
// base and keep using them.
POSLogoutDetailsDialog::POSLogoutDetailsDialog(QWidget* parent, PosSessionController* session,
                                               QString langCode)
    : POSLogoutDetailsDialog(parent, session, langCode, new QWidget, new QPushButton,
                             new QPushButton) {}

// The base is initialized before the members, so it can still read langCode; after the move into
// langCode_, the body has to go through text() instead.
POSLogoutDetailsDialog::POSLogoutDetailsDialog(QWidget* parent, PosSessionController* session,
                                               QString langCode, QWidget* content,
                                               QPushButton* again, QPushButton* close)
    : PosStyledDialog(parent, PosIcon::receipt, posLogoutText(langCode, PosLogoutText::dialogTitle),
                      content, {again, close},
                      PosStyledDialogOptions{.maxWidth = kContentWidth + 36}),
      session_(session),
      langCode_(std::move(langCode)),
      content_(content),
      contentLayout_(new QVBoxLayout(content)) {
  setObjectName("pos-logout-details-dialog");
  content_->setObjectName("pos-logout-details-content");
  content_->setFixedWidth(kContentWidth);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  again->setObjectName("pos-logout-review-again");
  again->setText(text(PosLogoutText::reviewAgain));
  close->setObjectName("pos-logout-details-close");
  close->setText(text(PosLogoutText::close));
  // Enter closes the dialog rather than starting another inspection.
  close->setDefault(true);
  connect(again, &QPushButton::clicked, this, &POSLogoutDetailsDialog::read);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  read();
}

QString POSLogoutDetailsDialog::text(PosLogoutText key) const {
  return posLogoutText(langCode_, key);
}

QString POSLogoutDetailsDialog::reason(POSLogoutRecoveryReason value) const {
  return posLogoutReasonText(langCode_, value);
}

// May be called again while an earlier inspection runs. With two quick presses after opening,
// reads 2 and 3 are under way; when 2 answers, reads_ is already 3, so only the answer to 3 is
// drawn.
void POSLogoutDetailsDialog::read() {
  const int current = ++reads_;
  build(true, std::nullopt);
  // The returned task is not kept: the coroutine runs on by itself and holds copies of its
  // arguments. The callback is a lambda made inside a member so that it can reach the private
  // reads_ and build().
  inspect(QPointer<POSLogoutDetailsDialog>(this), QPointer<PosSessionController>(session_), current,
          [](QPointer<POSLogoutDetailsDialog> dialog, int read,
             std::optional<POSLogoutInspection> result) {
            if (dialog && dialog->reads_ == read) dialog->build(false, result);
          });
}

// When loading is true the inspection is ignored; otherwise nullopt means that it failed.
void POSLogoutDetailsDialog::build(bool loading,
                                   const std::optional<POSLogoutInspection>& inspection) {
  // takeAt() hands over the layout item, and deleting the item does not delete its widget, so both
  // are released separately. The widgets go through deleteLater() and disappear once control
  // returns to the event loop.
  while (QLayoutItem* item = contentLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  if (loading) {
    auto* progress = new PosProgressIndicator(content_);
    progress->setObjectName("pos-logout-details-progress");
    progress->setFixedHeight(100);
    contentLayout_->addWidget(progress);
    return;
  }
  if (!inspection) {
    contentLayout_->addWidget(logoutDetailsLabel(text(PosLogoutText::unavailable),
                                                 "pos-logout-details-unavailable", content_));
    return;
  }
  contentLayout_->addWidget(
      logoutDetailsLabel(text(PosLogoutText::intro), "pos-logout-details-intro", content_));
  // Held records are counted but have no card of their own here, so an empty list alone does not
  // mean there is nothing. With no records and a heldCount of 2, the held text appears and the
  // none text does not.
  if (inspection->records.isEmpty() && inspection->heldCount == 0)
    contentLayout_->addWidget(
        logoutDetailsLabel(text(PosLogoutText::none), "pos-logout-details-none", content_));
  if (inspection->heldCount > 0)
    contentLayout_->addWidget(
        logoutDetailsLabel(text(PosLogoutText::held), "pos-logout-details-held", content_));
  for (const POSLogoutRecordDiagnostic& record : inspection->records) {
    auto* card = new QFrame(content_);
    // The number makes each card's name distinct, for example pos-logout-record-3, while the
    // labels inside share their names across cards.
    card->setObjectName(QStringLiteral("pos-logout-record-%1").arg(record.number));
    card->setFrameShape(QFrame::StyledPanel);
    auto* lines = new QVBoxLayout(card);
    lines->addWidget(logoutDetailsLabel(
        text(PosLogoutText::cardTitle) + QLatin1Char(' ') + QString::number(record.number),
        "pos-logout-record-title", card));
    lines->addWidget(logoutDetailsLabel(reason(record.reason), "pos-logout-record-reason", card));
    // The origin and the terminal are optional: a record without one gets no line for it, not an
    // empty one.
    if (record.serviceOrigin)
      lines->addWidget(logoutDetailsLabel(
          text(PosLogoutText::serviceLine) + QStringLiteral(": ") + *record.serviceOrigin,
          "pos-logout-record-service", card));
    if (record.terminalId)
      lines->addWidget(logoutDetailsLabel(text(PosLogoutText::terminalLine) +
                                              QStringLiteral(": #") +
                                              QString::number(*record.terminalId),
                                          "pos-logout-record-terminal", card));
    lines->addWidget(logoutDetailsLabel(
        text(PosLogoutText::attemptsLine) + QStringLiteral(": ") + QString::number(record.attempts),
        "pos-logout-record-attempts", card));
    contentLayout_->addWidget(card);
  }
}

}  // namespace pos

#include "moc_pos_logout_details_dialog.cpp"
