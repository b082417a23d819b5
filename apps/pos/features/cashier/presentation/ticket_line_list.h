// The ticket's lines: the submitted section, the append section and the draft, each line one
// row. Rows are kept by line and updated in place, so a change of one line touches one row.
#pragma once

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace pos {

struct CashierState;
struct CashierTicketEnvironment;
struct TicketLine;
class TicketLineRow;

// The amount column's width for `state`: 84 to 104, measured with `base` (the row font);
// `boldText` raises every measured weight to at least 700.
double cashierTicketAmountColumnWidth(const CashierState& state, const QFont& base,
                                      bool boldText = false);

class TicketLineList : public QScrollArea {
  Q_OBJECT
 public:
  explicit TicketLineList(QWidget* parent = nullptr);

  // `adjustable`: whether submitted lines can be reduced or voided (else the decrease explains
  // why); `quickAdd`: whether the submitted line can be added again.
  void render(const CashierState& state, int amountWidth,
              const std::function<bool(const TicketLine&)>& quickAdd);

  // The row of a line, null when not listed.
  QWidget* row(const QString& lineId, bool submitted) const;
  QWidget* emptyState() const { return empty_; }

  // True when the submitted lines' decrease opens the adjustment, false when it explains.
  static bool submittedLinesAdjustable(const CashierState& state);

 signals:
  void selectRequested(const QString& lineId);
  void increaseRequested(const QString& lineId, bool submitted);
  void decreaseRequested(const QString& lineId, bool submitted);
  void menuModeRequested();
  void clearTableRequested();

 private:
  QLabel* sectionHeader(const char* objectName);
  TicketLineRow* takeRow(const QString& lineId, bool submitted);
  void renderEmptyState(const CashierState& state);
  void revealSelected(const QString& selectedId);
  void resizeEvent(QResizeEvent* event) override;

  QWidget* content_;
  QVBoxLayout* column_;
  QLabel* submittedHeader_;
  QLabel* appendHeader_;
  QLabel* appendHint_;
  QWidget* empty_ = nullptr;
  QHash<QString, TicketLineRow*> rows_;
  QString revealedLineId_;
  // The row last brought into view; kept in view while the list gets shorter under it.
  QPointer<QWidget> revealed_;
  int viewportHeight_ = 0;
};

}  // namespace pos
