#include "apps/pos/features/manual_transfer/presentation/manual_transfer_pending_entry.h"

#include <QPainter>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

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
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (count_ < 1) {
    setFixedSize(0, 0);
    setVisible(false);
    return;
  }
  setToolTip(texts_.title);
  setText(texts_.title);
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

QSize ManualTransferPendingEntry::sizeHint() const {
  return count_ < 1 ? QSize(0, 0) : QSize(280, 64);
}

void ManualTransferPendingEntry::paintEvent(QPaintEvent*) {
  if (count_ < 1) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor amber(0xE5, 0x9B, 0x12);
  p.setPen(QColor(0xFFE6EAEF));
  p.setBrush(isDown() ? QColor(0xFFF7F3EA) : QColor(Qt::white));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  paintPosIcon(p, PosIcon::hourglassTop, QRectF(14, (height() - 24) / 2.0, 24, 24), amber);
  const QRect text(52, 8, width() - 64, height() - 16);
  p.setPen(QColor(0xFF1F2933));
  p.setFont(posFont(14, QFont::DemiBold));
  const QFontMetrics titleMetrics(p.font());
  p.drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2),
             Qt::AlignLeft | Qt::AlignVCenter,
             titleMetrics.elidedText(texts_.title, Qt::ElideRight, text.width()));
  p.setPen(QColor(0xFF6B7280));
  p.setFont(posFont(12));
  const QFontMetrics subtitleMetrics(p.font());
  p.drawText(QRect(text.left(), text.top() + text.height() / 2, text.width(), text.height() / 2),
             Qt::AlignLeft | Qt::AlignVCenter,
             subtitleMetrics.elidedText(texts_.subtitle, Qt::ElideRight, text.width()));
}

}  // namespace pos
