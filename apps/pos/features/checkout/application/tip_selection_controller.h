// The tip of one payment, priced by the service: previews with no tip or a custom one, the last
// valid preview kept, late answers dropped by a generation counter.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_payment.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"

namespace pos {

class CheckoutRepository;
class RefundCommandContext;

struct TipSelectionTarget {
  qint64 billId = 0;   // 0 when a whole order is collected
  qint64 orderId = 0;  // 0 when a bill is paid
  std::optional<qint64> payerId;
  CheckoutPaymentMethod method;
  qint64 mealAmountMinor = 0;
  QString currency;
  QString scopeKey;  // the command scope when the dialog opened
  qint64 shiftId = 0;

  bool matches(const CheckoutPaymentPreview& preview) const;
};

struct TipSelectionState {
  std::optional<CheckoutPaymentPreview> preview;
  bool busy = false;
  bool tipAvailable = false;
  QString errorKey;
};

// Asks previewPayment again and refuses ("PAYMENT_PREVIEW_CHANGED", `tipping.changed`) a preview
// whose money the service no longer confirms; failures come back unchanged.
QCoro::Task<CheckoutResult<CheckoutPaymentPreview>> revalidatePaymentPreview(
    std::shared_ptr<CheckoutRepository> repository, CheckoutPaymentPreview preview);

class TipSelectionController : public QObject {
  Q_OBJECT
 public:
  // Reviews a tip of 0 on the next turn.
  TipSelectionController(TipSelectionTarget target,
                         std::function<std::shared_ptr<CheckoutRepository>()> repository,
                         std::function<std::shared_ptr<const RefundCommandContext>()> context,
                         QObject* parent = nullptr);
  ~TipSelectionController() override;

  const TipSelectionState& state() const { return state_; }
  const TipSelectionTarget& target() const { return target_; }
  bool tipAllowed() const { return tipAllowed_; }

  // None of these throws.
  QCoro::Task<> review();
  QCoro::Task<> withoutTip();
  void input(const QString& text);
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  void publish(TipSelectionState state);

  TipSelectionTarget target_;
  std::function<std::shared_ptr<CheckoutRepository>()> repository_;
  std::optional<qint64> tipAmountMinor_ = 0;
  bool tipAllowed_ = false;
  bool disposed_ = false;
  qint64 generation_ = 0;
  TipSelectionState state_;
};

}  // namespace pos
