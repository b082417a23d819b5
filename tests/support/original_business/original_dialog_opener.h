// A page of the test terminal, for test targets only: one button per original business dialog
// and mode. The product reaches these dialogs from the workspace's order cards; this page opens
// each over the first order shown by the controller that the mode fits, and hands the answer to
// the controller's act as a card would, so that a test or a person drives the real dialogs over
// the real runtime on the orders kept in the terminal's home.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/original_business_order_view.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace pos {
struct MenuItem;
class CloudInvoiceReplacementSourceHistoryReader;
class CloudInvoiceReplacementWorkflow;
class OriginalBusinessController;
class POSCloudFiscalCreateWorkflow;
class PosSessionController;
class PosSessionScope;
class PosSupervisedAbandonCheck;
}  // namespace pos

namespace pos::test {

// The cloud documents the page's two cloud buttons open; a button whose source is unset stays
// disabled.
struct OriginalDialogOpenerCloud {
  std::function<std::shared_ptr<POSCloudFiscalCreateWorkflow>()> createWorkflow;
  QString createSourceType = QStringLiteral("order");
  qint64 createSourceId = 0;
  std::function<std::shared_ptr<CloudInvoiceReplacementWorkflow>()> replacementWorkflow;
  std::function<std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader>()> replacementReader;
  QString replacementDocumentNo;
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
};

struct OriginalDialogOpenerInputs {
  QPointer<OriginalBusinessController> controller;
  // Followed by the refund and delivery dialogs; none: they follow the controller alone.
  QPointer<PosSessionController> session;
  QString language = QStringLiteral("en");
  OriginalDialogOpenerCloud cloud;
};

class OriginalDialogOpener : public QWidget {
 public:
  explicit OriginalDialogOpener(OriginalDialogOpenerInputs inputs, QWidget* parent = nullptr);
  // Over the scope's runtime of the signed-in session, with a controller of its own (the
  // scope's fiscal catalogue, the session's client and the scope's manager check).
  OriginalDialogOpener(PosSessionScope& scope, PosSessionController* session, QString language,
                       QWidget* parent = nullptr);
  ~OriginalDialogOpener() override;

  // "test-opener-<dialog>-<mode>", one for every button, in the page's order.
  static QStringList buttonNames();
  QPushButton* button(const QString& name) const;
  OriginalBusinessController* controller() const { return inputs_.controller.data(); }
  void setLanguage(QString language) { inputs_.language = std::move(language); }
  // The cloud documents to open; the buttons follow at the next render.
  OriginalDialogOpenerCloud& cloud() { return inputs_.cloud; }
  // The flows under way, and what the act of the last one to end answered (none: it ran none).
  int runningFlows() const { return running_; }
  std::optional<bool> lastAct() const { return lastAct_; }
  // Enables each button by whether an order shown fits its mode now.
  void render();
  // A row of the steps that make the orders the dialogs open over, for a page around this one
  // ("test-order-new", "test-order-ready", "test-order-pickup"), and the page of the order card
  // of the first order shown ("test-order-card"); they follow every render.
  QWidget* makeOrderSteps(QWidget* parent);

 private:
  struct Entry;
  using Flow = std::function<QCoro::Task<std::optional<bool>>()>;

  void build();
  void add(const QString& name, const QString& label, std::function<bool()> enabled, Flow flow);
  std::shared_ptr<Entry> entry(QPushButton* button, std::function<bool()> enabled, Flow flow);
  void start(const Flow& flow);
  qint64 generation() const;
  std::optional<QString> shiftNo() const;
  // The first order shown for which `fits` holds.
  std::optional<OriginalBusinessOrderView> first(
      const std::function<bool(const OriginalBusinessOrderView&)>& fits) const;
  QList<OriginalOrderMutationLineView> activeLines(const OriginalBusinessOrderView& view) const;

  std::optional<OriginalBusinessOrderView> collectable() const;
  std::optional<OriginalBusinessOrderView> advanceable() const;
  std::optional<OriginalBusinessOrderView> settleable() const;
  std::optional<OriginalBusinessOrderView> changeable() const;
  std::optional<OriginalBusinessOrderView> priceable(bool gift) const;
  std::optional<OriginalBusinessOrderView> refundable() const;
  std::optional<OriginalBusinessOrderView> advanceRefundable() const;
  std::optional<std::pair<OriginalBusinessOrderView, OriginalBusinessRefundView>> delivered() const;
  std::optional<QString> archived() const;
  std::optional<OriginalBusinessOrderView> replaceable(bool issuance) const;
  std::optional<OriginalBusinessOrderView> printable() const;

  // The orders the dialogs open over, made by the runtime as the workspace makes them: a
  // takeaway of two units of the first plain item of the authorised menu, then marked ready and
  // picked up.
  QCoro::Task<std::optional<bool>> newOrderFlow();
  QCoro::Task<std::optional<bool>> readyFlow();
  QCoro::Task<std::optional<bool>> pickupFlow();
  QCoro::Task<std::optional<bool>> cardFlow();
  const MenuItem* plainItem() const;
  std::optional<OriginalBusinessOrderView> readiable() const;
  std::optional<OriginalBusinessOrderView> collectableAtCounter() const;

  QCoro::Task<std::optional<bool>> cashFlow();
  QCoro::Task<std::optional<bool>> advanceFlow();
  QCoro::Task<std::optional<bool>> finalFlow(bool saveFirst);
  QCoro::Task<std::optional<bool>> shiftFlow(bool closing);
  QCoro::Task<std::optional<bool>> voidFlow();
  QCoro::Task<std::optional<bool>> reasonFlow(bool cancel);
  QCoro::Task<std::optional<bool>> pricingFlow(bool gift, QString mode);
  QCoro::Task<std::optional<bool>> refundFlow();
  QCoro::Task<std::optional<bool>> advanceRefundFlow();
  QCoro::Task<std::optional<bool>> deliveryFlow();
  QCoro::Task<std::optional<bool>> archiveFlow();
  QCoro::Task<std::optional<bool>> replacementFlow(bool issuance);
  QCoro::Task<std::optional<bool>> cloudCreateFlow();
  QCoro::Task<std::optional<bool>> cloudReplacementFlow();
  QCoro::Task<std::optional<bool>> fiscalPrintFlow();
  // Once the refund is registered, the delivery of the refund the controller has just kept, as
  // the card opens it; what the refund answered.
  QCoro::Task<std::optional<bool>> deliverRefunded(QCoro::Task<bool> refunding,
                                                   OriginalBusinessOrderView view);

  OriginalDialogOpenerInputs inputs_;
  std::unique_ptr<OriginalBusinessController> owned_;
  QList<std::shared_ptr<Entry>> entries_;
  QList<std::shared_ptr<Entry>> steps_;
  QLabel* status_ = nullptr;
  QGridLayout* grid_ = nullptr;
  int running_ = 0;
  std::optional<bool> lastAct_;
};

// What the running test terminal calls to mount the page over its session's scope.
OriginalDialogOpener* mountOriginalDialogOpener(QWidget* parent, PosSessionScope& scope,
                                                PosSessionController* session, QString language);

}  // namespace pos::test
