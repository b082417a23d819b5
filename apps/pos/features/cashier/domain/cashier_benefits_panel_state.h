// What the three panels of the benefits dialog keep while the cashier edits: the item panel
// (a gift or discount on the selected line), the order panel (a discount of the whole order)
// and the promotion panel. Each starts from the ticket; nothing reaches the ticket until the
// dialog saves.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

enum class CashierBenefitsTab { item, order, promotionCode };  // the dialog opens on `item`
enum class CashierItemBenefitMode { gift, discount };
enum class CashierOrderBenefitMode { fixed, percentage, rounding };

// One, five and ten major units of `currency`, in minor units.
QList<qint64> cashierRoundingUnits(const QString& currency);

struct CashierBenefitsItemPanelState {
  std::optional<TicketLine> line;  // the ticket's selected line
  CashierItemBenefitMode mode = CashierItemBenefitMode::gift;
  QString giftReasonCode = QStringLiteral("customer_recovery");
  QString amountText;  // major units
  QString customReasonText;
  QString discountReasonText;
  bool busy = false;
  bool feedback = false;  // the outcome of the latest save may be shown
  bool hasGiftPermission = false;

  static CashierBenefitsItemPanelState initial(const CashierState& ticket, bool hasGiftPermission);
  // Editing the amount hides what an earlier save said.
  void discountInputChanged(const QString& text);
};

struct CashierBenefitsOrderPanelState {
  CashierOrderBenefitMode mode = CashierOrderBenefitMode::fixed;
  QString amountText;      // major units
  QString percentageText;  // percent
  QString reasonText;
  qint64 roundingUnit = 0;  // minor units, one of cashierRoundingUnits
  bool busy = false;
  bool feedback = false;
  bool shown = true;

  static CashierBenefitsOrderPanelState initial(const CashierState& ticket);
  void amountChanged(const QString& text);
  void percentageChanged(const QString& text);
  void reasonChanged(const QString& text);

 private:
  void benefitInputChanged();
};

struct CashierBenefitsPromotionPanelState {
  QString codeText;
  bool shown = true;

  static CashierBenefitsPromotionPanelState initial(const CashierState& ticket);
  // True when the panel must be drawn again (only while shown).
  bool handleCodeChanged(const QString& text);
  // A newer ticket: a code the ticket changed replaces the text, unless the text already is it;
  // text being typed stays while the ticket's code stays.
  void takeTicket(const CashierState& previous, const CashierState& next);
};

}  // namespace pos
