// The grid of menu item cards: a list view whose delegate paints each card, so that only the
// cards on screen are painted however long the menu is. A card is not tappable; only its
// control (add, restore, or an empty place) acts.
#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

#include "apps/pos/features/cashier/presentation/cashier_card_grid.h"
#include "apps/pos/features/cashier/presentation/menu_item_card_rules.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

class QTimer;

namespace pos {

class MenuImageCache;

// What the cards of one build show besides the items.
struct MenuGridFacts {
  QHash<QString, MenuItemTicketQuantity> quantities;
  QString langCode;
  QString currency;
  bool orderLoaded = false;
  bool submitting = false;
  QStringList permissions;
  PosDateTimePreferences dateTime;
};

class MenuItemListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { itemIdRole = Qt::UserRole + 1, objectNameRole };

  using QAbstractListModel::QAbstractListModel;
  // A list of the same items in the same order only repaints.
  void setItems(QList<MenuItem> items, MenuGridFacts facts);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const MenuItem& item(int row) const { return items_[row]; }
  int rowOf(const QString& itemId) const;
  const MenuGridFacts& facts() const { return facts_; }
  MenuItemTicketQuantity quantity(const MenuItem& item) const;

 signals:
  // An item kept by a new list became selected or stopped being selected.
  void selectionChanged(const QString& itemId, bool selected);

 private:
  QList<MenuItem> items_;
  MenuGridFacts facts_;
  QHash<QString, QList<int>> rowsOfKey_;  // the rows of each ticket quantity key
};

class MenuItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  MenuItemDelegate(MenuItemListModel* model, MenuImageCache* images, QObject* parent);
  void setCellSize(const QSize& size) { cell_ = size; }
  // How many cards were painted so far.
  qint64 paintedCards() const { return painted_; }
  // A card's selected look comes and goes over 180 ms (ease-out cubic) while animated.
  void setAnimated(bool animated);
  void selectionChanged(const QString& itemId, bool selected);
  // How far the card of `itemId` shows its selected look, 0 to 1.
  qreal selectedLook(const QString& itemId, bool selected) const;
  bool fading() const { return !fades_.isEmpty(); }
  // The milliseconds the fades are timed by; none: a monotonic clock.
  void setFadeClock(std::function<qint64()> clock) { fadeClock_ = std::move(clock); }

  // Within a card's rectangle.
  static QRect controlRect(const QRect& card);
  static QRect pictureRect(const QRect& card);
  // The card inside a cell of the grid.
  QRect cardIn(const QRect& gridCell) const;
  // The quantity badges of the card in `gridCell` showing row `row`, as painted.
  QStringList shownQuantityBadges(const QRect& gridCell, int row) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 signals:
  void addRequested(int row);
  void restoreRequested(int row);
  // A fade moved on: the cards on screen are painted again.
  void repaintNeeded();

 private:
  void paintPicture(QPainter& p, const QRect& card, const MenuItem& item,
                    const CashierSkinTheme& skin) const;
  void paintText(QPainter& p, const QRect& card, const MenuItem& item,
                 const MenuItemTicketQuantity& quantity, bool selected,
                 const CashierSkinTheme& skin) const;
  void tick();
  qint64 nowMs() const { return fadeClock_ ? fadeClock_() : clock_.elapsed(); }
  QList<QPair<QRect, QString>> quantityBadges(const QRect& card, const MenuItem& item,
                                              const MenuItemTicketQuantity& quantity,
                                              bool selected) const;

  MenuItemListModel* model_;
  MenuImageCache* images_;
  QSize cell_{224, 236};
  mutable qint64 painted_ = 0;
  struct Fade {
    qreal from = 0;
    qreal to = 0;
    qint64 startedMs = 0;
  };
  QHash<QString, Fade> fades_;
  QElapsedTimer clock_;
  std::function<qint64()> fadeClock_;
  QTimer* ticker_;
  bool animated_ = true;
};

class MenuItemGridView : public CashierCardGridView {
  Q_OBJECT
 public:
  static constexpr int kMaxColumnWidth = 224;
  static constexpr int kCellHeight = 236;

  explicit MenuItemGridView(QWidget* parent = nullptr);
  MenuItemListModel* menuModel() const { return model_; }
  MenuItemDelegate* cardDelegate() const { return delegate_; }
  MenuImageCache* images() const { return images_; }
  // The card of an item id, in viewport coordinates; empty when it is not in the grid.
  QRect cardRect(const QString& itemId) const;

 protected:
  void cellSizeChanged(const QSize& cell) override;

 private:
  MenuItemListModel* model_;
  MenuImageCache* images_;
  MenuItemDelegate* delegate_;
};

}  // namespace pos
