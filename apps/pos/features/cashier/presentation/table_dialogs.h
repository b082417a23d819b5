// The dialogs of the table cards: the move target of a table's open session and the picker
// of one of a table's orders. Each completes with the choice, or nothing when cancelled or
// closed.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "apps/pos/features/cashier/domain/dining_table.h"

class QWidget;

namespace pos {

// Candidates: every table with an id of at least 1 that is not occupied, in list order.
QList<DiningTable> moveTableCandidates(const QList<DiningTable>& tables);

QCoro::Task<std::optional<DiningTable>> showMoveTableDialog(QWidget* context, QString langCode,
                                                            DiningTable table,
                                                            QList<DiningTable> tables);
QCoro::Task<std::optional<DiningTableOrderSummary>> showTableOrderPicker(
    QWidget* context, QString langCode, QString title, QString explanation,
    QList<DiningTableOrderSummary> orders, QString actionLabel);

}  // namespace pos
