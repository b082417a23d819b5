// The order card's two entries to the full invoice that replaces an original simplified cash
// invoice: the issue dialog (save the customer's details once, then issue that saved request
// after a confirmation) and the sync dialog (the replacements' upload, continued only from their
// captured request). Each is modal, a tap outside does not close it, and it completes when it
// closes; everything it does goes through the controller under the card's generation.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

class QWidget;

namespace pos {

class OriginalBusinessController;
class OriginalBusinessOrderView;

QCoro::Task<> showOriginalInvoiceReplacementIssueDialog(QWidget* context,
                                                        OriginalBusinessController* controller,
                                                        QString language,
                                                        OriginalBusinessOrderView view,
                                                        qint64 generation);

QCoro::Task<> showOriginalInvoiceReplacementSyncDialog(QWidget* context,
                                                       OriginalBusinessController* controller,
                                                       QString language,
                                                       OriginalBusinessOrderView view,
                                                       qint64 generation);

}  // namespace pos
