// The choices made while configuring one menu item: the options of its own spec groups, the
// components of its combo groups and each component's own options. Every handler either
// changes the choices and answers true, or refuses and changes nothing.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/features/cashier/domain/ticket_line_catalog.h"

namespace pos {

// Chosen quantities by option id, per option group id.
using SpecChoices = QMap<qint64, SpecChoice>;

class ItemSpecSelection {
 public:
  // Starts from the item's defaults.
  explicit ItemSpecSelection(MenuItem item);

  const MenuItem& item() const { return item_; }
  // Spec group id → spec option id → quantity, for the item's own groups.
  const SpecChoices& specs() const { return specs_; }
  // Combo group id → combo option id → quantity.
  const QMap<qint64, QMap<qint64, qint64>>& combos() const { return combos_; }
  // Combo option id → its component choices; kept while the option is deselected.
  const QMap<qint64, SpecChoices>& componentSpecs() const { return componentSpecs_; }

  qint64 specQuantity(qint64 groupId, qint64 optionId) const;
  qint64 comboQuantity(qint64 groupId, qint64 optionId) const;
  SpecChoices componentSpecsOf(qint64 comboOptionId) const;

  // A tap on an option of the item's own group, by the group's type.
  bool tapSpec(const SpecGroup& group, const SpecOption& option);
  bool stepSpec(const SpecGroup& group, const SpecOption& option, int delta);
  bool selectCombo(const ComboGroup& group, const ComboOption& option);
  bool stepCombo(const ComboGroup& group, const ComboOption& option, int delta);
  bool selectComponentSpec(const ComboOption& option, const SpecGroup& group,
                           const SpecOption& specOption);
  bool stepComponentSpec(const ComboOption& option, const SpecGroup& group,
                         const SpecOption& specOption, int delta);

  // The name of the first unmet requirement ("Group" or "Option · Group"); empty when none.
  QString missingRequired() const;
  // The item's chosen options in catalogue order; each carries its spec group's id.
  QList<TicketLineOption> options() const;
  QList<TicketComboSelection> comboResult() const;
  // The item's price with every chosen option and component, saturating at 64 bits.
  qint64 unitMinor() const;
  ItemConfiguration configuration() const { return {options(), comboResult()}; }

 private:
  void ensureComponentDefaults(const ComboOption& option);

  MenuItem item_;
  SpecChoices specs_;
  QMap<qint64, QMap<qint64, qint64>> combos_;
  QMap<qint64, SpecChoices> componentSpecs_;
};

// " × 2", " × 0.5"; empty for exactly 1.
QString comboPriceFactorText(double componentQuantity);

}  // namespace pos
