// The left pane of the cashier workspace: the ticket being built or the order loaded from a
// table. Drawn from one cashier state and redrawn on every change of it, of the session and of
// the back office's switches; every change it makes goes through the cashier controller or a
// dialog handed in.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace pos {

class CashierController;
class CashierDialogs;
class CashierSubmitBar;
class CashierTotalsBlock;
class OrdersRepository;
class POSFeatureAvailabilityController;
class POSPrinterHealthController;
class CashierPanelHeader;
class PosElidedLabel;
class ShiftController;
class TicketActionBar;
class TicketContextHeader;
class TicketLineList;
struct CashierState;
struct CashierTicketCommands;
struct CashierTicketEnvironment;
struct TicketLine;
struct PosVerifiedManager;

class TicketPanel : public QWidget {
  Q_OBJECT
 public:
  // `dialogs` must outlive the panel.
  TicketPanel(CashierController* controller, CashierDialogs* dialogs, QWidget* parent = nullptr);
  ~TicketPanel() override;

  // Compact: the panel fills a phone-sized screen; the action bar takes two rows.
  void setCompact(bool compact);
  // None in the demo session; outside it, without one nothing is sent.
  void setShiftController(ShiftController* shifts);
  // The back office's switches; none: every channel and membership unknown outside the demo.
  void setFeatureAvailability(POSFeatureAvailabilityController* features);
  // The terminal's printers; none: a submitted order's kitchen ticket counts as printed.
  void setPrinterHealth(POSPrinterHealthController* health);
  void setCommands(const CashierTicketCommands& commands);
  void setOrdersRepository(std::function<std::shared_ptr<OrdersRepository>()> orders);

  // The environment the parts are drawn with.
  CashierTicketEnvironment environment() const;
  bool printerDown() const;
  TicketLineList* lineList() const { return lines_; }
  TicketActionBar* actionBar() const { return actionBar_; }
  // The last transient notice asked for (also sent as noticeRequested).
  const QString& lastNotice() const { return lastNotice_; }
  int amountColumnWidth() const { return amountWidth_; }

 signals:
  void noticeRequested(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void renderContextExtras(const CashierState& state, const CashierTicketEnvironment& environment);
  void updateFooterHeight();
  void notify(const QString& text);
  void submit(bool resolveOrderContext);
  // The manager check, then the supervised abandon of the pending submission.
  void askAbandon();
  void increase(const QString& lineId, bool submitted);
  void decrease(const QString& lineId, bool submitted);

  static QCoro::Task<> runQuickAdd(QPointer<TicketPanel> self, QString lineId);
  static QCoro::Task<> runAdjustment(QPointer<TicketPanel> self, TicketLine line);
  static QCoro::Task<> runBlockedExplanation(QPointer<TicketPanel> self);
  static QCoro::Task<> runClearTable(QPointer<TicketPanel> self);
  static QCoro::Task<> runContinue(QPointer<TicketPanel> self);
  static QCoro::Task<> runAbandon(QPointer<TicketPanel> self, PosVerifiedManager manager);

  QPointer<CashierController> controller_;
  CashierDialogs* dialogs_;
  QPointer<ShiftController> shifts_;
  QPointer<POSFeatureAvailabilityController> features_;
  QPointer<POSPrinterHealthController> health_;
  bool printerDownDrawn_ = false;
  std::unique_ptr<CashierTicketCommands> commands_;
  bool compact_ = false;
  int amountWidth_ = 84;
  bool footerMeasureQueued_ = false;
  QString lastNotice_;

  PosElidedLabel* ticketLabel_;
  CashierPanelHeader* header_ = nullptr;
  TicketContextHeader* contextHeader_;
  QWidget* contextExtras_;
  QWidget* columnHeader_;
  QWidget* amountHead_;
  TicketLineList* lines_;
  QWidget* footer_;
  QWidget* footerContent_;
  CashierTotalsBlock* totals_;
  TicketActionBar* actionBar_;
  CashierSubmitBar* submitBar_;
};

}  // namespace pos
