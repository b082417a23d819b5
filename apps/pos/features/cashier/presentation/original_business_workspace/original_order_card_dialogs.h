// The order card's dialogs as the workspace opens them: the cash hand-over of a refund and the
// two entries of a full invoice replacing an original simplified one.
#pragma once

#include <QPointer>

#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card.h"

namespace pos {

class PosSessionController;

// The delivery dialog also follows `session`'s changes; none: the controller's alone.
OriginalOrderCardOpeners originalOrderCardDialogs(QPointer<PosSessionController> session);

}  // namespace pos
