// One locally kept original order in the workspace: its facts, its advances and refunds with the
// state of each refund's cash hand-over, and the buttons of exactly the acts the order allows now.
// Every button leads through its dialog to one controller act; the card holds no business state
// and re-checks the controller after every await, so an answer for an old controller, order
// version or session is dropped.
#pragma once

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"

class QLabel;
class QVBoxLayout;

namespace pos {

class CashierDialogButton;
class PosSessionController;
class PosSnackBarMessenger;

// What the workspace's state says about the card, besides its order; a change of these alone
// updates a card in place.
struct OriginalOrderCardFlags {
  bool blocked = false;
  // The open local shift's number; none without an open shift.
  std::optional<QString> activeShiftNo;
  // The cash-refund quoting capability and the staff's "payment.refund".
  bool refundAllowed = false;
  bool canAddItems = false;
  bool canVoidItems = false;
  bool canCancelUnpaid = false;
  bool canDiscountOrder = false;
  bool canGiftItem = false;
  bool selectionNotEmpty = false;
  std::optional<FiscalCashierPricingPolicy> pricingPolicy;
};

// The flags the state gives as they are; the block, the shift, the refund and any limit on added
// items are the caller's to set.
inline OriginalOrderCardFlags originalOrderCardStateFlags(const OriginalBusinessState& s) {
  OriginalOrderCardFlags g;
  g.canAddItems = s.canAddItems;
  g.canVoidItems = s.canVoidItems;
  g.canCancelUnpaid = s.canCancelUnpaid;
  g.canDiscountOrder = s.canDiscountOrder;
  g.canGiftItem = s.canGiftItem;
  g.selectionNotEmpty = !s.lines.isEmpty();
  g.pricingPolicy = s.pricingPolicy;
  return g;
}

// The dialogs the workspace supplies; an action whose opener is unset is not offered.
using OriginalCardDeliveryOpener = std::function<QCoro::Task<>(
    QWidget* context, OriginalBusinessController* controller, QString language, QString orderNo,
    OriginalBusinessRefundView refund, qint64 generation)>;
using OriginalCardReplacementOpener = std::function<QCoro::Task<>(
    QWidget* context, OriginalBusinessController* controller, QString language,
    OriginalBusinessOrderView view, qint64 generation)>;

struct OriginalOrderCardOpeners {
  OriginalCardDeliveryOpener cashDelivery;
  OriginalCardReplacementOpener replacementIssue;
  OriginalCardReplacementOpener replacementSync;
};

struct OriginalOrderCardInputs {
  OriginalBusinessOrderView view;
  QString language;
  QPointer<OriginalBusinessController> controller;
  qint64 generation = 0;
  OriginalOrderCardFlags flags;
  OriginalOrderCardOpeners openers;
  // Followed by the refund dialogs; none: they follow the controller alone.
  QPointer<PosSessionController> session;
  // Where the prepaid reduction's notice goes; none: the first messenger found among the
  // children of the card's ancestors.
  QPointer<PosSnackBarMessenger> snackBars;
};

class OriginalOrderCard : public QFrame {
  Q_OBJECT
 public:
  explicit OriginalOrderCard(OriginalOrderCardInputs inputs, QWidget* parent = nullptr);
  ~OriginalOrderCard() override;

  const OriginalBusinessOrderView& view() const { return inputs_.view; }
  // Shows and enables the controls anew for these flags and the controller's checks now.
  void setFlags(OriginalOrderCardFlags flags);
  // A new snapshot: the same card shows the order's new view (a flow under way goes on with it).
  void update(OriginalOrderCardInputs inputs);
  // The controller's state changed: its checks are asked again.
  void refresh();
  // Flows under way (a test waits for them to end).
  int runningFlows() const { return running_; }
  // The open adjustment's state as the controller last read it.
  OriginalPrepaidAdjustmentStranding stranding() const { return stranding_; }

 private:
  enum class Look { text, outlined, tonal, filled };
  // A control's rules, asked again at every render.
  struct Control {
    QWidget* widget;
    std::function<bool()> shown;
    std::function<bool()> enabled;
  };
  struct Facts;

  Facts facts() const;
  QString text(const char* key) const;
  QString own(const char* english) const;
  QString money(qint64 minor) const;
  QLabel* line(const QString& text, const QString& name = {});
  void build();
  void buildInformation(QVBoxLayout* column);
  void buildRefunds(QVBoxLayout* column);
  void buildActions(QVBoxLayout* column);
  QWidget* buildAdvance(const OriginalBusinessCashPrepaymentView& advance);
  CashierDialogButton* button(const QString& label, const QString& key, Look look,
                              std::function<bool()> shown, std::function<bool()> enabled,
                              std::function<QCoro::Task<>()> press);
  void render();
  void start(std::function<QCoro::Task<>()> flow);
  OriginalBusinessController* controller() const { return inputs_.controller.data(); }
  bool current() const;

  // The shown order's mutation lines with units left.
  QList<OriginalOrderMutationLineView> activeLines() const;
  bool mutationHolds() const;
  bool reductionHolds() const;
  bool finalHolds() const;

  QCoro::Task<> readStranding();
  QCoro::Task<> fiscalPrintFlow();
  QCoro::Task<> readyFlow();
  QCoro::Task<> cashFlow();
  QCoro::Task<> pricingFlow(bool gift);
  // Adding the selection, or cancelling the unpaid order.
  QCoro::Task<> reasonFlow(bool cancel);
  QCoro::Task<> voidItemsFlow();
  QCoro::Task<> refundFlow();
  QCoro::Task<> advanceRefundFlow(OriginalBusinessCashPrepaymentView advance);
  // Once the refund is registered: the delivery of the refund the controller has just kept.
  QCoro::Task<> deliverRegisteredRefund(QCoro::Task<bool> refunding);
  QCoro::Task<> pickupFlow();
  QCoro::Task<> cashAdvanceFlow();
  QCoro::Task<> finalSettlementFlow();
  QCoro::Task<> prepaidReductionFlow();
  QCoro::Task<> abandonFlow();
  void showReductionNotice();

  OriginalOrderCardInputs inputs_;
  std::vector<Control> controls_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  QLabel* review_ = nullptr;
  int running_ = 0;
  // Counts the builds: a read begun for an older one is dropped.
  int builds_ = 0;
  OriginalPrepaidAdjustmentStranding stranding_ = OriginalPrepaidAdjustmentStranding::none;
};

// The card's own texts, by their English text.
inline constexpr const char* kOriginalCardSettleAdvance = "Settle the advance";
inline constexpr const char* kOriginalCardZeroSettlement =
    "Apply the net advance to the completed consumption. No additional payment is needed.";
inline constexpr const char* kOriginalCardAbandonReason =
    "A manager sets this order's stranded reduction aside.";

// The card's own texts in the terminal language, by their English text.
QString originalOrderCardText(const QString& langCode, const QString& english);

// Runs a flow of the card or the workspace to its end, whatever it throws, then `done` while
// `owner` is still there.
QCoro::Task<> originalFlowCaught(QCoro::Task<> flow, QPointer<QObject> owner,
                                 std::function<void()> done);

}  // namespace pos
