// The table grid of the right work panel: the banner while a new ticket waits for a table,
// the area chips and one card per table (painted by a delegate, so a busy floor stays
// smooth), with the tap, view-order and move flows.
#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

#include "apps/pos/features/cashier/presentation/cashier_card_grid.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"
#include "apps/pos/features/cashier/presentation/table_status_rules.h"

class QLabel;
class QStackedLayout;
class QVariantAnimation;

namespace pos {

class CashierChipBar;
class PosButton;
struct CashierState;

struct TableGridFacts {
  QString langCode;
  qint64 selectedTableId = 0;
  bool submitting = false;
  bool demo = false;
  bool canViewOrders = false;  // an open orders dialog exists
  QDateTime now;
};

class TableListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { tableIdRole = Qt::UserRole + 1, statusTextRole, dueTextRole, objectNameRole };
  using QAbstractListModel::QAbstractListModel;
  void setTables(QList<DiningTable> tables, TableGridFacts facts);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const DiningTable& table(int row) const { return tables_[row]; }
  const TableGridFacts& facts() const { return facts_; }
  int rowOf(qint64 tableId) const;
  // The actions a card offers.
  bool hasViewOrders(const DiningTable& table) const;
  bool hasMove(const DiningTable& table) const;

 private:
  QList<DiningTable> tables_;
  TableGridFacts facts_;
};

// What one card shows, in the words of the language; also for tests.
struct TableCardTexts {
  QString status;
  QString orderLine;  // empty: none
  QString due;        // empty: none
  QStringList chips;  // meta chips in order
  bool showStatusOnLeft = false;
};
TableCardTexts tableCardTexts(const DiningTable& table, const QString& langCode,
                              const QDateTime& now);

class TableCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TableCardDelegate(TableListModel* model, QObject* parent);
  void setCellSize(const QSize& size) { cell_ = size; }
  // The pulse value of a table (0 when at rest).
  void setPulse(std::function<qreal(qint64)> pulse) { pulse_ = std::move(pulse); }
  static QRect menuButtonRect(const QRect& card);
  QRect cardIn(const QRect& gridCell) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 signals:
  void tapped(int row);
  void menuRequested(int row, QPoint globalPos);

 private:
  TableListModel* model_;
  QSize cell_{260, 192};
  std::function<qreal(qint64)> pulse_;
};

class TableGridView : public CashierCardGridView {
  Q_OBJECT
 public:
  static constexpr int kMaxColumnWidth = 260;
  static constexpr int kCellHeight = 192;

  explicit TableGridView(QWidget* parent = nullptr);
  TableListModel* tableModel() const { return model_; }
  TableCardDelegate* cardDelegate() const { return delegate_; }
  QRect cardRect(qint64 tableId) const;

 protected:
  void cellSizeChanged(const QSize& cell) override;

 private:
  TableListModel* model_;
  TableCardDelegate* delegate_;
};

class OrderContextTableBanner : public QWidget {
  Q_OBJECT
 public:
  OrderContextTableBanner(const CashierWorkspaceContext& context, QWidget* parent = nullptr);
  void render(const CashierState& state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  const CashierWorkspaceContext& context_;
  QLabel* hint_;
  PosButton* cancel_;
  PosButton* takeaway_;
};

class TableArea : public QWidget {
  Q_OBJECT
 public:
  TableArea(const CashierWorkspaceContext& context, QWidget* parent = nullptr);
  ~TableArea() override;
  void render(const CashierState& state);

  TableGridView* grid() const { return grid_; }
  CashierChipBar* areas() const { return areas_; }
  OrderContextTableBanner* banner() const { return banner_; }
  // The pulse of a table's card; 0 when it does not pulse or animations are off.
  qreal pulseValue(qint64 tableId) const;
  bool pulseRunning(qint64 tableId) const;
  int pulseAnimationCount() const { return int(pulses_.size()); }

  static QCoro::Task<> handleTableTap(QPointer<TableArea> area, DiningTable table);
  static QCoro::Task<> moveTable(QPointer<TableArea> area, DiningTable table);
  void viewOrders(const DiningTable& table);

 private:
  void updatePulses(const QList<DiningTable>& tables);
  void openMenu(int row, QPoint globalPos);

  const CashierWorkspaceContext& context_;
  QStackedLayout* pages_;
  QWidget* loading_;
  QWidget* empty_;
  QLabel* emptyText_;
  OrderContextTableBanner* emptyBanner_;
  QWidget* gridPage_;
  OrderContextTableBanner* banner_;
  CashierChipBar* areas_;
  TableGridView* grid_;
  QHash<qint64, QVariantAnimation*> pulses_;
  bool animationsOn_ = true;
};

}  // namespace pos
