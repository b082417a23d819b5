/*
 * Builds the localized title and subtitle for a count of waiting transfer requests and paints them
 * as a rounded, tappable row with an hourglass. The count is fixed at construction, and below 1
 * the entry collapses to zero size, paints nothing and reacts to no tap. Layout asks
 * heightForWidth for a height, and paintEvent repeats the same text measurement, so the wrapped
 * subtitle fits the height that was granted.
 */
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_pending_entry.h"

#include <QPainter>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

// The count appears only in the subtitle: 3 gives "New transfers are closed; 3 existing requests
// need review."
ManualTransferPendingTexts manualTransferPendingTexts(QStringView langCode, qint64 count) {
  const QString n = QString::number(count);
  const PosAdhocTexts traditionalTitle{.zhTW = QStringLiteral("待處理：轉帳申請")};
  const PosAdhocTexts traditionalSubtitle{.zhTW = QStringLiteral("轉帳已關閉，仍有 ") + n +
                                                  QStringLiteral(" 筆原申請待審核。")};
  return {posAdhocTextForLang(langCode, QStringLiteral("Pending transfer requests"),
                              QStringLiteral("Transferencias pendientes"),
                              QStringLiteral("待处理：转账申请"), traditionalTitle),
          posAdhocTextForLang(
              langCode,
              QStringLiteral("New transfers are closed; ") + n +
                  QStringLiteral(" existing requests need review."),
              QStringLiteral("Las nuevas transferencias están desactivadas; hay ") + n +
                  QStringLiteral(" solicitudes por revisar."),
              QStringLiteral("转账已关闭，仍有 ") + n + QStringLiteral(" 笔原申请待审核。"),
              traditionalSubtitle)};
}

ManualTransferPendingEntry::ManualTransferPendingEntry(qint64 count, const QString& langCode,
                                                       std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), count_(count), texts_(manualTransferPendingTexts(langCode, count)) {
  setObjectName(QStringLiteral("closed-transfer-pending-entry"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Returning here also skips the click connection, so an entry without requests can never call
  // onTap.
  if (count_ < 1) {
    setFixedSize(0, 0);
    setVisible(false);
    return;
  }
  setToolTip(texts_.title);
  setText(texts_.title);
  // Calling an empty std::function throws, so a missing callback is simply not connected.
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

namespace {

constexpr int kTextLeft = 52;
constexpr int kTextRight = 12;
constexpr int kPadding = 10;
constexpr int kMinimumHeight = 64;

// Measures the subtitle as wrapped at this width. The 10000 height leaves room for the lines to
// wrap downwards, and the floor of 1 covers widgets narrower than the 64 pixels taken by the side
// insets.
QRect subtitleBounds(const QString& text, int width) {
  return QFontMetrics(posFont(12))
      .boundingRect(QRect(0, 0, qMax(1, width), 10000), Qt::AlignLeft | Qt::TextWordWrap, text);
}

}  // namespace

QSize ManualTransferPendingEntry::sizeHint() const {
  return count_ < 1 ? QSize(0, 0) : QSize(280, heightForWidth(280));
}

QSize ManualTransferPendingEntry::minimumSizeHint() const {
  return count_ < 1 ? QSize(0, 0) : QSize(160, kMinimumHeight);
}

int ManualTransferPendingEntry::heightForWidth(int width) const {
  if (count_ < 1) return 0;
  const int textWidth = width - kTextLeft - kTextRight;
  const int title = QFontMetrics(posFont(14, QFont::DemiBold)).height();
  const int subtitle = subtitleBounds(texts_.subtitle, textWidth).height();
  // With a 20 pixel title and a 32 pixel subtitle this gives 10 + 20 + 2 + 32 + 10 = 74; a 15
  // pixel subtitle would give 57 and is raised to 64.
  return qMax(kMinimumHeight, kPadding + title + 2 + subtitle + kPadding);
}

void ManualTransferPendingEntry::paintEvent(QPaintEvent*) {
  if (count_ < 1) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor amber(0xE5, 0x9B, 0x12);
  p.setPen(QColor(0xFFE6EAEF));
  p.setBrush(isDown() ? QColor(0xFFF7F3EA) : QColor(Qt::white));
  // The half-pixel inset keeps the one-pixel outline inside the widget and on pixel centres.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  paintPosIcon(p, PosIcon::hourglassTop, QRectF(14, (height() - 24) / 2.0, 24, 24), amber);
  // Insets, fonts and the 2 pixel gap must match heightForWidth, or the subtitle is cut off.
  const int textWidth = width() - kTextLeft - kTextRight;
  const QFont titleFont = posFont(14, QFont::DemiBold);
  const QFontMetrics titleMetrics(titleFont);
  const int subtitleHeight = subtitleBounds(texts_.subtitle, textWidth).height();
  const int block = titleMetrics.height() + 2 + subtitleHeight;
  // Centres the block when the minimum height leaves spare room: a block of 37 in 64 starts at 13.
  const int top = qMax(kPadding, (height() - block) / 2);
  p.setPen(QColor(0xFF1F2933));
  p.setFont(titleFont);
  // The title is elided to one line because heightForWidth reserves just one for it.
  p.drawText(QRect(kTextLeft, top, textWidth, titleMetrics.height()),
             Qt::AlignLeft | Qt::AlignVCenter,
             titleMetrics.elidedText(texts_.title, Qt::ElideRight, textWidth));
  p.setPen(QColor(0xFF6B7280));
  p.setFont(posFont(12));
  p.drawText(QRect(kTextLeft, top + titleMetrics.height() + 2, textWidth, subtitleHeight),
             Qt::AlignLeft | Qt::TextWordWrap, texts_.subtitle);
}

}  // namespace pos

#include "moc_manual_transfer_pending_entry.cpp"
