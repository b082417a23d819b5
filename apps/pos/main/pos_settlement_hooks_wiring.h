// What the root adds to the settlement screens beyond their controller: the questions a draft
// asks while the settlement or split dialog submits it first (a manager's approval of a benefit
// past the cashier's limit, a reason to go over the order capacity), and the orders page's
// notice of an order whose collection is not confirmed, which leads back into its settlement.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/features/checkout/application/settlement_ports.h"

class QWidget;

namespace pos {

class CashierController;
class CollectionCommandJournal;
class PosSessionController;
class PosSessionScope;
class UnresolvedCollectionForOrderProvider;
struct CashierBenefitApprovalRequest;
struct SettlementDialogServices;

// The manager's approval of `request`, asked with the cashier's approval dialog wherever the
// settlement says.
SettlementApprovalAsk posSettlementApprovalAsk(QPointer<PosSessionController> session,
                                               CashierBenefitApprovalRequest request);
// The draft's capacity question, asked over the dialog in the cashier's language.
void posInstallSettlementDraftAsks(SettlementDialogServices& services);

// The unresolved collections of the orders in the session scope's command scope, read from
// `journal` and read again when the session or its shift changes.
std::shared_ptr<UnresolvedCollectionForOrderProvider> posUnresolvedCollections(
    std::shared_ptr<CollectionCommandJournal> journal, QPointer<PosSessionController> session,
    QPointer<PosSessionScope> scope);

// The orders page's hand-off: the notice of the order, in the cashier's language; its action
// (the order's settlement in recovery) completes once that settlement has closed.
std::function<QWidget*(qint64 orderId, std::function<QCoro::Task<>(QString scopeKey)> open)>
posCollectionRecoveryNotices(std::shared_ptr<UnresolvedCollectionForOrderProvider> collections,
                             QPointer<CashierController> cashier);

}  // namespace pos
