// The body of the shell's cashier module: the ticket panel and the right work panel side by
// side (380, a gap of 10, the rest; never narrower than 1120, scrolling sideways below that),
// or, on a phone narrower than 700, one pane at a time behind a bottom navigation bar.
#pragma once

#include <QWidget>

#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"

class QAbstractButton;
class QScrollArea;
class QStackedLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace pos {

class RightWorkPanel;
class PosButton;

class CashierWorkspace : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTicketWidth = 380;
  static constexpr int kGap = 10;
  static constexpr int kMinRowWidth = 1120;
  static constexpr int kPhoneBelow = 700;

  explicit CashierWorkspace(CashierWorkspaceContext context, QWidget* parent = nullptr);
  ~CashierWorkspace() override;

  const CashierWorkspaceContext& context() const { return context_; }
  bool phoneLayout() const { return phone_; }
  int phoneTab() const { return phoneTab_; }
  void selectPhoneTab(int tab);  // 0 ticket, 1 menu, 2 tables
  RightWorkPanel* rightPanel() const { return right_; }
  QWidget* ticketPane() const { return ticket_; }
  QScrollArea* rowScroll() const { return scroll_; }
  QWidget* row() const { return row_; }
  QWidget* originalBusinessEntry() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void chooseLayout();
  void buildTwoPane();
  void buildPhone();
  QWidget* makeTicketPane(bool compact);

  CashierWorkspaceContext context_;
  QVBoxLayout* outer_;
  PosButton* entry_ = nullptr;
  QStackedLayout* pages_;
  QScrollArea* scroll_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
  QWidget* rightHolder_;
  QWidget* phonePage_;
  QStackedLayout* phoneBody_;
  QWidget* phoneNav_;
  QList<QAbstractButton*> phoneButtons_;
  RightWorkPanel* right_;
  QWidget* ticket_ = nullptr;
  bool phone_ = false;
  bool built_ = false;
  int phoneTab_ = 0;
};

}  // namespace pos
