// The commands that act on the ticket as a whole: member, benefits, split and settlement, and
// for a loaded order the order-confirmation print, the guest check and complete-and-clear. A
// disabled command says why, a pending recovery first. The bar's own state is the two print
// flags, kept across redraws.
#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/theme/pos_icons.h"

class QLabel;
class QVBoxLayout;

namespace pos {

class CashierController;
class CashierDialogs;
class OrdersRepository;
struct CashierState;
struct CashierTicketCommands;
struct CashierTicketEnvironment;

enum class TicketCommandTone { member, discount, primary, settle, guestCheck };

class TicketCommandButton : public QAbstractButton {
  Q_OBJECT
 public:
  TicketCommandButton(PosIcon icon, const QString& label, TicketCommandTone tone, bool active,
                      qint64 badge, QWidget* parent = nullptr);
  // "" without a badge; the count, or "99+" from 100 on.
  QString badgeText() const;
  TicketCommandTone tone() const { return tone_; }
  bool active() const { return active_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PosIcon icon_;
  TicketCommandTone tone_;
  bool active_;
  qint64 badge_;
};

class TicketActionBar : public QWidget {
  Q_OBJECT
 public:
  TicketActionBar(CashierController* controller, CashierDialogs* dialogs,
                  QWidget* parent = nullptr);
  ~TicketActionBar() override;

  void setCommands(const CashierTicketCommands* commands) { commands_ = commands; }
  // The orders repository of the current session; none: the one over the controller's client.
  void setOrdersRepository(std::function<std::shared_ptr<OrdersRepository>()> orders);

  void render(const CashierState& state, const CashierTicketEnvironment& environment, bool compact);

  bool printingOrderConfirmation() const { return printingConfirmation_; }
  bool printingGuestCheck() const { return printingGuestCheck_; }
  // Whether the placed command buttons stand in two rows.
  bool twoRows() const;

 signals:
  // A transient notice for the bottom of the screen (plain text).
  void noticeRequested(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Session;
  void clear();
  void placeButtons();
  int buttonsHeight(int width) const;
  void rerender();
  TicketCommandButton* addCommand(PosIcon icon, const QString& label, TicketCommandTone tone,
                                  bool active, qint64 badge, const char* key,
                                  std::function<void()> action, const QString& reason);

  static QCoro::Task<> openSettlement(QPointer<TicketActionBar> self);
  static QCoro::Task<> printOrderConfirmation(QPointer<TicketActionBar> self);
  static QCoro::Task<> printGuestCheck(QPointer<TicketActionBar> self);
  static QCoro::Task<> confirmCompleteAndClear(QPointer<TicketActionBar> self);
  static QCoro::Task<> runScreenCommand(QPointer<TicketActionBar> self,
                                        std::function<QCoro::Task<>(QWidget*)> command);

  QPointer<CashierController> controller_;
  CashierDialogs* dialogs_;
  const CashierTicketCommands* commands_ = nullptr;
  std::function<std::shared_ptr<OrdersRepository>()> orders_;
  std::unique_ptr<Session> session_;  // the environment of the last redraw
  bool compact_ = false;
  bool printingConfirmation_ = false;
  bool printingGuestCheck_ = false;

  QVBoxLayout* column_;
  QWidget* buttonArea_;
  QList<TicketCommandButton*> buttons_;
};

// A failure's text for the cashier: a text key of the table is looked up; otherwise the service
// error text of `code` with `message`.
QString cashierFailureText(const QString& langCode, const QString& code, const QString& message);

}  // namespace pos
