// The menu of the right work panel: the category chips and the grid of item cards, or the
// loading, error and empty states; and the item-tap decision that turns the add button of a
// card into an operation of the cashier engine.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"

class QLabel;
class QStackedLayout;

namespace pos {

class CashierChipBar;
class MenuItemGridView;
class PosButton;
struct CashierState;

class MenuArea : public QWidget {
  Q_OBJECT
 public:
  MenuArea(const CashierWorkspaceContext& context, QWidget* parent = nullptr);
  void render(const CashierState& state);

  MenuItemGridView* grid() const { return grid_; }
  CashierChipBar* categories() const { return categories_; }

  // The decision of a tap on an item's add button, on the state the grid was drawn from.
  static QCoro::Task<> handleMenuItemTap(QPointer<MenuArea> area, MenuItem item);
  static QCoro::Task<> restoreItem(QPointer<MenuArea> area, MenuItem item);
  // The action of the continuation notice, while the same order is loaded.
  static QCoro::Task<> continueFromNotice(QPointer<MenuArea> area, qint64 orderId);

 private:
  const CashierWorkspaceContext& context_;
  QStackedLayout* pages_;
  QWidget* loading_;
  QWidget* error_;
  QLabel* errorText_;
  PosButton* reload_;
  QLabel* empty_;
  QWidget* menu_;
  CashierChipBar* categories_;
  MenuItemGridView* grid_;
  QString lang_;
  std::shared_ptr<const CashierState> drawnFrom_;
  // The visible items and what they were filtered from: a state that shares its items, its
  // search and its category with the last one shows the same list, not a new filter of the menu.
  struct VisibleItems {
    bool known = false;
    QList<MenuItem> from;
    QString query;
    QString category;
    QList<MenuItem> items;
  } visible_;
};

}  // namespace pos
