// The bar under the totals that sends the draft: the submission state, the submitted notice,
// the table-required banner and the submit button. A stateless view of one cashier state; the
// panel runs the guarded submission when the button is pressed.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace pos {

struct CashierState;

// What the ticket's pending submission allows beside the cashier state.
struct CashierSubmitBarRecovery {
  // False for another staff member's record, or one that cannot be read: no resend from here.
  bool resendAllowed = true;
  // A manager may set the pending record aside (offered with the manager check at hand).
  bool abandonOffered = false;
};

class CashierSubmitBar : public QWidget {
  Q_OBJECT
 public:
  explicit CashierSubmitBar(QWidget* parent = nullptr);

  // `submitAvailable`: the engine's submission is there; without it the button says so.
  // `printerDown`: the submitted notice says the kitchen ticket waits instead of that the
  // kitchen has it.
  // `recovery`: while a submission awaits recovery, whether it may be resent and set aside.
  void render(const CashierState& state, bool demoSession, bool submitAvailable = true,
              bool printerDown = false, CashierSubmitBarRecovery recovery = {});

  // Not the demo session, no recovery pending and the new order's preview not valid yet.
  static bool waiting(const CashierState& state, bool demoSession);
  static bool tableNeeded(const CashierState& state);

 signals:
  // `resolveOrderContext`: a dine-in draft without a table, to ask table or take-away first.
  void submitRequested(bool resolveOrderContext);
  void continueRequested();
  // The cashier asks a manager to set the pending submission aside.
  void abandonRequested();

 private:
  void clear();
  QWidget* addText(const QString& text, const char* objectName, const QString& style);

  QVBoxLayout* rows_;
};

}  // namespace pos
