/*
 * Draws the shared parts of the conflict panels and keeps a panel in step with the controller it
 * shows. A subclass builds its widgets and then calls followConflicts, which connects to the scope
 * and the session and ends in a first render. From then on a replaced controller, a changed state
 * or a language switch leads back to render, which reads controller() and regionalSettings()
 * afresh. The two message widgets hold only their own text; the centred one measures and paints
 * through the same layOut, so its reported height and its drawing agree.
 */
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_parts.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtMath>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr int kIconSize = 36;
constexpr int kIconGap = 12;
constexpr int kMargin = 24;
const QColor kIconGrey(0xFF98A2B3);
const QColor kTextGrey(0xFF667085);
const QColor kErrorRed(0xFFD92D20);
const QColor kErrorFill(0xFFFEF3F2);
const QColor kErrorBorder(0xFFFECDCA);
const QColor kErrorText(0xFF7A271A);

// Plain text, centred, at a line height of 1.4.
void layOut(QTextDocument& document, const QString& text, const QFont& font, qreal width) {
  // Font, text and block format go in before the width, so the height read afterwards belongs to
  // the finished layout.
  document.setDefaultFont(font);
  document.setDocumentMargin(0);
  document.setPlainText(text);
  QTextCursor cursor(&document);
  // The whole document is selected because a text with line breaks becomes several blocks, and
  // each needs the alignment and line height. This must follow setPlainText, which replaces the
  // blocks.
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setAlignment(Qt::AlignHCenter);
  format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
  cursor.mergeBlockFormat(format);
  document.setTextWidth(width);
}

}  // namespace

CenteredMessage::CenteredMessage(OfflineConflictIcon icon, const QString& text, QWidget* parent)
    : QWidget(parent), icon_(icon), text_(text) {
  // Measuring and painting both read font(), so this one call sets the size for both.
  setFont(posFont(14));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName(text);
}

// An unchanged message returns early, so a repeated render costs no new layout or repaint. The
// height depends on the text, hence updateGeometry as well as update.
void CenteredMessage::setMessage(OfflineConflictIcon icon, const QString& text) {
  if (icon == icon_ && text == text_) return;
  icon_ = icon;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

// The width is held at 1 or more: a widget narrower than its two margins would pass a negative
// one, and QTextDocument takes -1 as "do not wrap".
qreal CenteredMessage::textHeight(qreal width) const {
  QTextDocument document;
  layOut(document, text_, font(), qMax<qreal>(1, width));
  return document.size().height();
}

// The fixed part is 2 * 24 + 36 + 12 = 96 pixels. At width 320 the text wraps at 272, and a text
// 19.6 high is rounded up to 20, giving 116.
int CenteredMessage::heightForWidth(int width) const {
  return 2 * kMargin + kIconSize + kIconGap + qCeil(textHeight(width - 2 * kMargin));
}

QSize CenteredMessage::sizeHint() const { return {320, heightForWidth(320)}; }

QSize CenteredMessage::minimumSizeHint() const { return {120, heightForWidth(120)}; }

void CenteredMessage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const qreal textWidth = qMax(1, width() - 2 * kMargin);
  QTextDocument document;
  layOut(document, text_, font(), textWidth);
  const qreal blockHeight = kIconSize + kIconGap + document.size().height();
  // Centres icon and text as one block but never starts above the margin. With height 200 and a
  // text 20 high the block is 68 and starts at 66; in a space too low for it, the overflow falls
  // at the bottom.
  const qreal top = qMax<qreal>(kMargin, (height() - blockHeight) / 2);
  paintOfflineConflictIcon(
      painter, icon_, QRectF((width() - kIconSize) / 2.0, top, kIconSize, kIconSize), kIconGrey);
  // The document draws from its own origin, so the painter is moved below the icon. The colour
  // comes from the paint context, as layOut sets none.
  painter.translate(kMargin, top + kIconSize + kIconGap);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, kTextGrey);
  document.documentLayout()->draw(&painter, context);
}

InlineError::InlineError(const QString& message, std::function<void()> retry, QWidget* parent)
    : QWidget(parent), onRetry_(std::move(retry)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 8, 8);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setObjectName("offline-conflict-inline-error-icon");
  icon->setPixmap(offlineConflictIcon(OfflineConflictIcon::error, kErrorRed, 20).pixmap(20, 20));
  icon->setFixedSize(20, 20);
  message_ = new QLabel(this);
  message_->setObjectName("offline-conflict-inline-error-message");
  // Markup in a message is shown as typed, not interpreted.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setFont(posFont(12));
  message_->setStyleSheet(QStringLiteral("color:%1;").arg(kErrorText.name()));
  retry_ = new QPushButton(this);
  retry_->setObjectName("offline-conflict-inline-error-retry");
  retry_->setFlat(true);
  retry_->setCursor(Qt::PointingHandCursor);
  retry_->setStyleSheet(
      QStringLiteral("QPushButton{color:%1;font-weight:600;border:none;background:transparent;"
                     "padding:4px 8px;}")
          .arg(kErrorRed.name()));
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(message_, 1);
  row->addWidget(retry_, 0, Qt::AlignVCenter);
  // The callback may be empty, in which case a click does nothing.
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (onRetry_) onRetry_();
  });
  // Comes last because it writes to both message_ and retry_, which must exist by then.
  setMessage(message);
}

void InlineError::setMessage(const QString& message) {
  message_->setText(message);
  static constexpr OfflineConflictPanelText kRetry{
      u"Retry",   u"Reintentar",      u"重试", u"Réessayer", u"Erneut versuchen",
      u"Riprova", u"Tentar novamente"};
  retry_->setText(offlineConflictPanelText(posLangCodeOf(this), kRetry));
}

QString InlineError::message() const { return message_->text(); }

void InlineError::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kErrorBorder, 1));
  painter.setBrush(kErrorFill);
  // The half-pixel inset puts the one-pixel border, which is centred on its path, on whole pixels
  // inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Stores the pointers only: render is pure virtual and cannot be reached from a base constructor,
// so connecting waits for followConflicts.
OfflineConflictPanel::OfflineConflictPanel(OfflineConflictControllerScope* conflicts,
                                           PosSessionController* session, QWidget* parent)
    : QWidget(parent), conflicts_(conflicts), session_(session) {}

// To be called once per panel, since a second call would connect the signals again and render
// twice per change. A null scope or session is skipped, and the first render still happens.
void OfflineConflictPanel::followConflicts() {
  if (conflicts_)
    connect(conflicts_, &OfflineConflictControllerScope::controllerChanged, this,
            &OfflineConflictPanel::followController);
  if (session_) connect(session_, &PosSessionController::changed, this, [this] { render(); });
  followController();
}

OfflineConflictController* OfflineConflictPanel::controller() const {
  return conflicts_ ? conflicts_->controller() : nullptr;
}

OfflineConflictRegional OfflineConflictPanel::regionalSettings() const {
  OfflineConflictRegional regional;
  if (session_) {
    const PosSessionState& session = session_->state();
    regional.preferences = {session.timezone, session.effectiveDateFormat,
                            session.effectiveTimeFormat};
    regional.currency = session.currency;
  }
  return regional;
}

// Moves the `changed` connection from the old controller to the current one, so a replaced
// controller no longer triggers a render here. If the old one is already destroyed, watched_ reads
// null and there is nothing to disconnect. It renders even when the controller is the same or
// null, so render must cope with having none.
void OfflineConflictPanel::followController() {
  OfflineConflictController* current = controller();
  if (watched_ != current) {
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = current;
    if (current) connect(current, &OfflineConflictController::changed, this, [this] { render(); });
  }
  render();
}

bool OfflineConflictPanel::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == PosI18nScope::languageChangeEventType()) render();
  return handled;
}

}  // namespace pos

#include "moc_offline_conflict_panel_parts.cpp"
