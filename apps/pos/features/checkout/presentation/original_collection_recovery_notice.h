// Where an order's unconfirmed collection meets the staff outside the settlement: under the
// order's total, a line saying so and a button back into the order's settlement, which restores
// the journalled command and reconciles it. Nothing at all while the order has none.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "apps/pos/shared/presentation/pos_recovery_notice.h"

namespace pos {

class UnresolvedCollectionForOrderProvider;

struct OriginalCollectionRecoveryNoticeServices {
  std::shared_ptr<UnresolvedCollectionForOrderProvider> collections;  // required
  // Opens the order's settlement for the command scope key; completes once it has closed.
  std::function<QCoro::Task<>(QString scopeKey)> recover;
};

// Its button (`recover`) opens the settlement of the order's command, once at a time, and only
// while the command belongs to the current command scope.
class OriginalCollectionRecoveryNotice : public PosRecoveryNotice {
  Q_OBJECT
 public:
  OriginalCollectionRecoveryNotice(qint64 orderId, QString languageCode,
                                   OriginalCollectionRecoveryNoticeServices services,
                                   QWidget* parent = nullptr);

 protected:
  std::function<QCoro::Task<>()> recovery(const QString& scope) override;

 private:
  OriginalCollectionRecoveryNoticeServices services_;
};

}  // namespace pos
