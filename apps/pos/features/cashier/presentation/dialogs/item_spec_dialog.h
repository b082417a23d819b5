// The dialog in which the cashier configures one menu item before it goes onto the ticket:
// its own options, its combo components with their options, its tags and allergens, and the
// resulting unit price. It decides only: the caller adds the line.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <optional>

#include "apps/pos/features/cashier/domain/item_spec_selection.h"
#include "apps/pos/shared/presentation/pos_modal_surface.h"

class QBoxLayout;
class QLabel;
class QScrollArea;

namespace pos {

class PosButton;
class PosDialogHeader;
class PosRemoteImageLoader;

class ItemSpecDialog : public PosModalSurface {
  Q_OBJECT
 public:
  static constexpr int kFooterBreakpoint = 400;

  ItemSpecDialog(QWidget* parent, MenuItem item, QString currency, QString langCode);
  ~ItemSpecDialog() override;

  const ItemSpecSelection& selection() const { return selection_; }
  PosButton* addButton() const { return add_; }
  bool footerInOneRow() const { return footerWide_; }
  void done(int result) override;

 signals:
  // The configuration chosen, or none when cancelled, closed or dismissed.
  void completed(std::optional<pos::ItemConfiguration> configuration);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;
  void barrierTapped() override { reject(); }

 private:
  // A tap changes one group: only that group's widgets are built again (and, for a combo
  // group, the allergens of the chosen components); a refused tap rebuilds nothing.
  void applySpec(const SpecGroup& group, bool changed);
  void applyCombo(const ComboGroup& group, bool changed);
  void replaceSection(QWidget*& section, QWidget* replacement);
  void refreshFooter();
  QWidget* buildBody();
  QWidget* buildComboAllergens(QWidget* parent);
  QWidget* buildComboGroup(const ComboGroup& group, QWidget* parent);
  QWidget* buildSpecGroup(const SpecGroup& group, QWidget* parent);
  void addToTicket();

  ItemSpecSelection selection_;
  QString currency_;
  QString lang_;
  PosRemoteImageLoader* images_;
  PosDialogHeader* header_;
  QScrollArea* scroll_;
  QWidget* footer_;
  QBoxLayout* footerLayout_;
  QLabel* price_;
  PosButton* cancel_;
  PosButton* add_;
  QWidget* body_ = nullptr;
  QWidget* comboAllergens_ = nullptr;
  QHash<qint64, QWidget*> comboSections_;
  QHash<qint64, QWidget*> specSections_;
  bool footerWide_ = true;
};

// Opens the dialog over `context` (a tap outside dismisses it) and completes with the chosen
// configuration, or nothing.
QCoro::Task<std::optional<ItemConfiguration>> showItemSpecDialog(QWidget* context, MenuItem item,
                                                                 QString currency,
                                                                 QString langCode);

}  // namespace pos
