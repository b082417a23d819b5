/*
 * Builds the labels, body column and abandon text of the refund screens, and runs their coroutine
 * calls without letting an exception out.
 */
#include "apps/pos/features/refunds/presentation/refund_dialog_parts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

QLabel* refundTextLabel(const QString& text, const char* objectName, QWidget* parent, int size,
                        int weight, const char* colour) {
  QLabel* label = posPlainLabel(text, objectName, parent);
  label->setFont(posFont(size, weight));
  label->setWordWrap(true);
  // Without a colour no style sheet is set, and the label keeps the colour it inherits.
  if (colour) label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
  return label;
}

QWidget* refundDialogBody(const char* objectName, int width) {
  auto* body = new QWidget;
  body->setObjectName(objectName);
  body->setFixedWidth(width);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  return body;
}

QString refundAbandonText(const QString& language) {
  return posAdhocTextForLang(language, QStringLiteral("Abandon with a manager"),
                             QStringLiteral("Abandonar con un gerente"),
                             QStringLiteral("由经理放弃"), {.zhTW = QStringLiteral("由經理放棄")});
}

QCoro::Task<> runRefundDialogCall(QCoro::Task<> task) {
  try {
    // Awaiting rethrows what the task threw, so the await has to stand inside the try. The error
    // ends here unreported; a call whose failure must be seen has to record it itself.
    co_await task;
  } catch (...) {
  }
}

}  // namespace pos
