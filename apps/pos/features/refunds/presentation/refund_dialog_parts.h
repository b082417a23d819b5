// What the refund screens share: wrapped plain-text labels, the body column, the text of the
// supervised abandon and a guard for controller calls started from a slot.
#pragma once

#include <QCoroTask>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace pos {

QLabel* refundTextLabel(const QString& text, const char* objectName, QWidget* parent, int size,
                        int weight = QFont::Normal, const char* colour = nullptr);
// A column of fixed width, named so that the dialog finds it again.
QWidget* refundDialogBody(const char* objectName, int width);
QString refundAbandonText(const QString& language);
// Nothing a controller call throws leaves the slot that started it.
QCoro::Task<> runRefundDialogCall(QCoro::Task<> task);

}  // namespace pos
