// The selectable card of one payment method, and the short summary of the ticket's member and
// benefits shown above the methods. Neither keeps state: both are drawn again from their inputs.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <functional>

#include "apps/pos/features/checkout/domain/checkout_payment.h"

class QVariantAnimation;

namespace pos {

struct SettlementTicket;

class CheckoutPaymentMethodCard : public QAbstractButton {
  Q_OBJECT
 public:
  // `language`: the cashier's, in which a stock method's name is shown.
  CheckoutPaymentMethodCard(CheckoutPaymentMethod method, bool selected, const QString& language,
                            std::function<void()> onTap, QWidget* parent = nullptr);

  const CheckoutPaymentMethod& method() const { return method_; }
  bool isSelected() const { return selected_; }
  // Animates to the other look; a tap alone never changes it.
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CheckoutPaymentMethod method_;
  QString label_;
  bool selected_;
  qreal look_;  // 0 plain, 1 selected
  QVariantAnimation* fade_;
};

// The member chip and the benefit chip's text of a cashier state; empty when it has none.
QString settlementMemberChipText(const SettlementTicket& state);
QString settlementBenefitChipText(const SettlementTicket& state);
// Whether the settlement shows the summary at all.
bool settlementShowsBenefitsSummary(const SettlementTicket& state);

class SettlementBenefitsSummary : public QFrame {
  Q_OBJECT
 public:
  explicit SettlementBenefitsSummary(const SettlementTicket& state, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pos
