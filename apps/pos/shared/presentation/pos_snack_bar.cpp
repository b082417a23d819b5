/*
 * Shows queued notices one at a time over the bottom edge of a host widget. A new message joins
 * queue_, and showNext moves the front entry into current_, fills the label and buttons and starts
 * the single-shot timer. The timer, the close button and the action button all end in
 * closeCurrent, which reports the closing and schedules the next notice through the event loop.
 * current_ holds a value just while a notice is up, and the other methods decide by it.
 */
#include "apps/pos/shared/presentation/pos_snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Callers' callbacks run from timers and clicks: nothing may leave them.
void runSafely(const std::function<void()>& callback) {
  if (!callback) return;
  try {
    callback();
  } catch (...) {
  }
}

constexpr int kMaxWidth = 560;
constexpr int kBottomGap = 18;

}  // namespace

PosSnackBarMessenger::PosSnackBarMessenger(QWidget* host)
    : QWidget(host),
      host_(host),
      text_(new QLabel(this)),
      action_(new QPushButton(this)),
      close_(new QPushButton(this)),
      timer_(new QTimer(this)) {
  setObjectName("pos-snack-bar");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 8, 8);
  row->setSpacing(8);
  text_->setObjectName("pos-snack-bar-text");
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setFont(posFont(14, QFont::DemiBold));
  text_->setStyleSheet("color: white; background: transparent;");
  row->addWidget(text_, 1);
  action_->setObjectName("pos-snack-bar-action");
  action_->setFlat(true);
  action_->setCursor(Qt::PointingHandCursor);
  action_->setFont(posFont(14, QFont::Bold));
  action_->setStyleSheet(
      "QPushButton { color: #9DB4FF; background: transparent; border: none; padding: 6px 10px;"
      " min-width: 0px; }");
  row->addWidget(action_);
  close_->setObjectName("pos-snack-bar-close");
  close_->setFlat(true);
  close_->setFixedSize(32, 32);
  close_->setIcon(posIcon(PosIcon::close, Qt::white, 18));
  close_->setIconSize(QSize(18, 18));
  close_->setStyleSheet(
      "QPushButton { background: transparent; border: none; min-width: 0px; padding: 0px; }");
  row->addWidget(close_);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &PosSnackBarMessenger::closeCurrent);
  connect(close_, &QPushButton::clicked, this, &PosSnackBarMessenger::closeCurrent);
  connect(action_, &QPushButton::clicked, this, [this] {
    // Copied first, because closeCurrent resets current_ and destroys the stored callback with it.
    // The order also means that onClosed runs before the action.
    const std::function<void()> action = current_ ? current_->action : nullptr;
    closeCurrent();
    runSafely(action);
  });
  // A child widget gets no event when its parent is resized, so the host has to be watched for the
  // notice to stay at its bottom edge.
  if (host_) host_->installEventFilter(this);
  hide();
}

PosSnackBarMessenger::~PosSnackBarMessenger() = default;

void PosSnackBarMessenger::showMessage(PosSnackBarMessage message) {
  queue_.push_back(std::move(message));
  if (!current_) showNext();
}

void PosSnackBarMessenger::showNext() {
  nextScheduled_ = false;
  // A showMessage call may get here before the zero timer set by closeCurrent fires. The late
  // timer then finds current_ set, or an empty queue after clear(), and does nothing.
  if (current_ || queue_.empty()) return;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  text_->setText(current_->text);
  action_->setText(current_->actionLabel);
  action_->setVisible(!current_->actionLabel.isEmpty() && current_->action);
  place();
  show();
  raise();
  timer_->start(current_->duration);
  runSafely(current_->onShown);
}

void PosSnackBarMessenger::closeCurrent() {
  if (!current_) return;
  timer_->stop();
  // Taken out before the reset destroys the message. By the time it runs the state is already
  // closed, so a showMessage call made inside it puts the front of the queue up at once.
  const std::function<void()> closed = current_->onClosed;
  current_.reset();
  hide();
  runSafely(closed);
  if (!queue_.empty() && !nextScheduled_) {
    nextScheduled_ = true;
    QTimer::singleShot(0, this, &PosSnackBarMessenger::showNext);
  }
}

void PosSnackBarMessenger::clear() {
  queue_.clear();
  timer_->stop();
  current_.reset();
  hide();
}

void PosSnackBarMessenger::place() {
  if (!host_) return;
  // A host 400 wide gives 368 with 16 free on each side; a host 1000 wide gives 560 at x 220.
  const int width = qMin(kMaxWidth, host_->width() - 32);
  const int height = qMax(48, layout()->heightForWidth(width));
  setGeometry((host_->width() - width) / 2, host_->height() - height - kBottomGap, width, height);
}

bool PosSnackBarMessenger::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize && current_) place();
  return QWidget::eventFilter(watched, event);
}

void PosSnackBarMessenger::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF323A46));
  p.drawRoundedRect(rect(), 8, 8);
}

}  // namespace pos

#include "moc_pos_snack_bar.cpp"
