// The first line of the ticket's header: what the ticket is (a new draft or a loaded order, the
// table, the order type), whether its channel takes new orders, and the command to add items to
// a loaded order or to leave append mode. Keeps nothing of its own: redrawn from each state.
#pragma once

#include <QWidget>

class QHBoxLayout;

namespace pos {

class CashierController;
class CashierDialogs;
class TicketFlowLayout;
struct CashierState;
struct CashierTicketEnvironment;

class TicketContextHeader : public QWidget {
  Q_OBJECT
 public:
  TicketContextHeader(CashierController* controller, CashierDialogs* dialogs,
                      QWidget* parent = nullptr);

  void render(const CashierState& state, const CashierTicketEnvironment& environment);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void clear();

  CashierController* controller_;
  CashierDialogs* dialogs_;
  QWidget* group_;
  TicketFlowLayout* flow_;
  QHBoxLayout* row_;
  QWidget* control_ = nullptr;
};

}  // namespace pos
