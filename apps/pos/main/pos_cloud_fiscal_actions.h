// The cloud fiscal actions of the orders page's order detail: the root fills the page's two
// hand-offs with factories of the cashier's actions. A factory makes no widget where the action
// can never render (the source or document does not qualify, or this build's gate keeps its
// provider empty).
#pragma once

#include <QPointer>

namespace pos {

class PosSessionController;
class PosSessionScope;
struct OrdersPageHandoffs;

void posFillCloudFiscalActions(OrdersPageHandoffs& handoffs, PosSessionController* session,
                               QPointer<PosSessionScope> scope);

}  // namespace pos
