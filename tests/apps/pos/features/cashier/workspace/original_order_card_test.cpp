// The original order card on real widgets over the real controller and the factory's runtime,
// with the fiscal core double: the buttons each order state shows and enables, the flows that
// lead from a button through its dialog to the controller's act, the stranded reduction, and the
// card pictured at the smallest and a large screen in English and Chinese.
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card.h"

#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_dialog.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/application/prepaid_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_order_card_page.h"

namespace pos::test::original_order_card_test {
namespace {

QString eur(qint64 minor) { return formatMoneyMinor(minor, QStringLiteral("EUR")); }

QCoro::Task<> recordDelivery(std::vector<OriginalBusinessRefundView>* opened,
                             OriginalBusinessRefundView refund) {
  opened->push_back(std::move(refund));
  co_return;
}

// The key prefixes of the card's buttons, in the card's order.
const char* const kCardKeys[] = {
    "original-replacement-issue-",
    "original-replacement-sync-",
    "original-fiscal-print-",
    "original-cash-delivery-",
    "original-discount-",
    "original-gift-",
    "original-add-items-",
    "original-void-items-",
    "original-cancel-unpaid-",
    "original-prepaid-reduction-",
    "original-prepaid-abandon-",
    "original-advance-refund-",
    "original-refund-",
    "original-ready-",
    "original-pickup-",
    "original-cash-prepayment-",
    "original-final-prepayment-",
    "original-cash-",
};

// The workspace's part as a test plays it: one card over the controller's view of `orderNo` in a
// column of at most 1100 within a scrolling window; a new snapshot updates the card, a new state
// alone its flags. Its delivery opener records what it was given.
class CardBench {
 public:
  CardBench(OriginalBusinessController* controller, QString orderNo, QString language = "en",
            QSize size = {1280, 720})
      : controller_(controller), orderNo_(std::move(orderNo)), language_(std::move(language)) {
    PosI18nScope::install(&host, language_);
    host.resize(size);
    auto* outer = new QVBoxLayout(&host);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll = new QScrollArea(&host);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* centred = new QHBoxLayout(page);
    column_ = new QWidget(page);
    column_->setMaximumWidth(1100);
    columnLayout_ = new QVBoxLayout(column_);
    centred->addWidget(column_);
    columnLayout_->addStretch();
    scroll->setWidget(page);
    outer->addWidget(scroll);
    snacks = new PosSnackBarMessenger(&host);
    snapshot_ = controller_->state().snapshot;
    card = new OriginalOrderCard(inputs(), column_);
    columnLayout_->insertWidget(0, card);
    QObject::connect(controller_, &OriginalBusinessController::changed, &host,
                     [this] { follow(); });
    host.show();
    QApplication::processEvents();
  }

  OriginalBusinessOrderView view() const {
    for (const OriginalBusinessOrderView& v : controller_->state().snapshot->views())
      if (v.orderNo() == orderNo_) return v;
    ADD_FAILURE() << "no order " << orderNo_.toStdString();
    return controller_->state().snapshot->views().front();
  }
  OriginalOrderCardFlags flags() const {
    const OriginalBusinessState& s = controller_->state();
    OriginalOrderCardFlags g = originalOrderCardFlagsBesidesRefund(s);
    g.refundAllowed = s.canQuoteCashRefund;
    if (edit) edit(g);
    return g;
  }
  OriginalOrderCardInputs inputs() {
    OriginalOrderCardInputs in{.view = view(),
                               .language = language_,
                               .controller = controller_,
                               .generation = controller_->revision(),
                               .flags = flags(),
                               .openers = {},
                               .session = {},
                               .snackBars = {}};
    if (dialogs_) {
      in.openers = *dialogs_;
      return in;
    }
    std::vector<OriginalBusinessRefundView>* opened = &delivered;
    in.openers.cashDelivery = [opened](QWidget*, OriginalBusinessController*, QString, QString,
                                       OriginalBusinessRefundView refund, qint64) {
      return recordDelivery(opened, std::move(refund));
    };
    return in;
  }
  // The workspace's own dialogs in place of the recording opener.
  void useDialogs() {
    dialogs_ = originalOrderCardDialogs({});
    card->update(inputs());
  }
  void follow() {
    if (controller_->state().snapshot != snapshot_ && controller_->state().snapshot) {
      snapshot_ = controller_->state().snapshot;
      card->update(inputs());
    } else {
      card->setFlags(flags());
    }
  }
  // The flags the state gives, as `change` edits them.
  void override(std::function<void(OriginalOrderCardFlags&)> change) {
    edit = std::move(change);
    card->setFlags(flags());
  }

  // The shown buttons in the card's order, each "+" when enabled, "-" when not, without the
  // "original-" prefix and the order's number or refund key.
  std::string buttons() {
    QApplication::processEvents();
    QStringList out;
    for (QAbstractButton* b : card->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(card)) continue;
      for (const char* prefix : kCardKeys) {
        if (!b->objectName().startsWith(QLatin1String(prefix))) continue;
        const QString name = QString::fromLatin1(prefix).mid(9).chopped(1);
        out.append(name + (b->isEnabled() ? u'+' : u'-'));
        break;
      }
    }
    return out.join(u' ').toStdString();
  }
  template <class T = QWidget>
  T* find(const QString& name) {
    QApplication::processEvents();
    for (T* w : host.findChildren<T*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QString label(const QString& name) {
    auto* l = find<QLabel>(name + orderNo_);
    return l ? l->text() : QStringLiteral("<none>");
  }
  void press(const QString& key) {
    auto* b = find<QAbstractButton>(key);
    ASSERT_NE(b, nullptr) << key.toStdString();
    ASSERT_TRUE(b->isEnabled()) << key.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
  }
  void pressOrder(const char* prefix) { press(QString::fromLatin1(prefix) + orderNo_); }
  // Until every flow of the card has ended and the controller rests.
  void settle() {
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return card->runningFlows() == 0 && !controller_->state().busy; }, 60000));
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* waitFor(const QString& name) {
    T* found = nullptr;
    EXPECT_TRUE(pos::test::waitUntil([&] { return (found = find<T>(name)) != nullptr; }, 60000))
        << name.toStdString();
    return found;
  }
  void type(QWidget* dialog, const QString& field, const QString& text) {
    auto* f = dialog->findChild<PosVirtualInputField*>(field);
    ASSERT_NE(f, nullptr) << field.toStdString();
    f->controller()->setText(text);
    QApplication::processEvents();
  }

  // No button narrower than its face, no label cut, no sideways scroll bar; the window saved.
  void shoot(const QString& file) {
    QApplication::processEvents();
    QTest::qWait(30);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << file.toStdString();
    EXPECT_LE(card->width(), 1100) << file.toStdString();
    for (QAbstractButton* b : card->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(card)) continue;
      EXPECT_GE(b->width(), b->sizeHint().width())
          << file.toStdString() << " " << b->objectName().toStdString();
    }
    for (QLabel* l : card->findChildren<QLabel*>()) {
      if (!l->isVisibleTo(card) || l->text().isEmpty()) continue;
      const int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
      EXPECT_GE(l->height(), needed) << file.toStdString() << " " << l->objectName().toStdString();
      if (!l->wordWrap()) {
        EXPECT_GE(l->width(), l->sizeHint().width()) << file.toStdString();
      }
    }
    const QDir dir(QStringLiteral(POS_SCREENSHOT_DIR));
    dir.mkpath(QStringLiteral("."));
    host.grab().save(dir.filePath(file));
  }

  QWidget host;
  QScrollArea* scroll;
  PosSnackBarMessenger* snacks;
  OriginalOrderCard* card;
  std::vector<OriginalBusinessRefundView> delivered;
  std::function<void(OriginalOrderCardFlags&)> edit;

 private:
  OriginalBusinessController* controller_;
  QString orderNo_;
  QString language_;
  QWidget* column_;
  QVBoxLayout* columnLayout_;
  std::shared_ptr<const OriginalBusinessSnapshot> snapshot_;
  std::optional<OriginalOrderCardOpeners> dialogs_;
};

// The card of `orderNo` pictured at 1280x720 and 1920x1080, in English and Simplified Chinese.
void shootEverywhere(OriginalBusinessController* controller, const QString& orderNo,
                     const QString& row) {
  for (const char* lang : {"en", "zh-CN"}) {
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
      CardBench bench(controller, orderNo, QString::fromLatin1(lang), size);
      bench.settle();
      bench.shoot(QStringLiteral("original_order_card_%1_%2_%3x%4.png")
                      .arg(row, QString::fromLatin1(lang))
                      .arg(size.width())
                      .arg(size.height()));
    }
  }
}

TEST(OriginalOrderCardText, TheCardsOwnTextsAreTheTablesInFourLanguages) {
  struct Case {
    const char* lang;
    const char* english;
    QString shown;
  };
  const Case cases[] = {
      {"en", "Amount paid in advance", QStringLiteral("Amount paid in advance")},
      {"es", "Amount paid in advance", QStringLiteral("Importe anticipado")},
      {"zh-CN", "Amount paid in advance", QStringLiteral("已预付金额")},
      {"zh-TW", "Amount paid in advance", QStringLiteral("已預付金額")},
      {"fr", "Settle the advance", QStringLiteral("Settle the advance")},
      {"es", "Refund this cash advance", QStringLiteral("Devolver este anticipo en efectivo")},
      {"zh-TW", "Collect cash in advance", QStringLiteral("收取現金預付款")},
      {"es", "Apply the net advance to the completed consumption. No additional payment is needed.",
       QStringLiteral("Aplica el anticipo neto al consumo completado. No se requiere otro pago.")},
      {"zh-CN", "Fiscal tickets and paper status", QStringLiteral("财政票据与打印结果")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.english);
    EXPECT_EQ(originalOrderCardText(QString::fromLatin1(c.lang), QString::fromUtf8(c.english)),
              c.shown);
  }
}

// An order of the runtime's own acts: waiting with its changes and the cash advance, ready, then
// picked up and offered the cash collection alone.
TEST(OriginalOrderCard, AnOrderOfTheRuntimesOwnActsGoesFromWaitingToItsCashCollection) {
  ControllerWorld w;
  ControllerSetup priced;
  priced.shape.pricingPolicy =
      FiscalCashierPricingPolicy(Json{{"discount_policies", Json::array()}});
  w.open(priced);
  const std::shared_ptr<const CashierCatalog> catalog = w.state().catalog;
  ASSERT_TRUE(catalog && !catalog->items.isEmpty());
  w.controller->add(catalog->items.front(), {});
  ASSERT_TRUE(awaitBounded(w.controller->createOrder()));
  const QString no = w.shown().orderNo();
  CardBench bench(w.controller.get(), no);
  bench.settle();
  EXPECT_EQ(bench.label("original-order-state-"), originalBusinessText("en", "waiting"));
  EXPECT_EQ(bench.label("original-order-amount-"),
            eur(w.shown().fields().totalMinor) + " · " + originalBusinessText("en", "unpaid"));
  // The controller's advance check asks the service for its protocol, which this world lacks.
  EXPECT_EQ(bench.buttons(),
            "discount+ gift+ add-items- void-items+ cancel-unpaid+ ready+ cash-prepayment-");
  shootEverywhere(w.controller.get(), no, "waiting");

  // A selection to add enables adding; the workspace blocked disables every act.
  bench.override([](OriginalOrderCardFlags& g) { g.selectionNotEmpty = true; });
  EXPECT_EQ(bench.buttons(),
            "discount+ gift+ add-items+ void-items+ cancel-unpaid+ ready+ cash-prepayment-");
  bench.override([](OriginalOrderCardFlags& g) { g.blocked = true; });
  EXPECT_EQ(bench.buttons(),
            "discount- gift- add-items- void-items- cancel-unpaid- ready- cash-prepayment-");

  // Without a pricing policy discount and gift do nothing.
  bench.override([](OriginalOrderCardFlags& g) { g.pricingPolicy.reset(); });
  for (const char* prefix : {"original-discount-", "original-gift-"}) {
    bench.pressOrder(prefix);
    bench.settle();
    EXPECT_EQ(bench.host.findChild<QDialog*>(), nullptr) << prefix;
  }
  bench.override({});

  bench.pressOrder("original-ready-");
  bench.settle();
  EXPECT_EQ(bench.label("original-order-state-"), originalBusinessText("en", "ready_state"));
  // A ready order takes no more changes.
  EXPECT_EQ(bench.buttons(),
            "discount- gift- add-items- void-items- cancel-unpaid- pickup+ cash-prepayment-");

  bench.pressOrder("original-pickup-");
  bench.waitFor<QAbstractButton>(QStringLiteral("original-pickup-confirm"));
  bench.press(QStringLiteral("original-pickup-confirm"));
  bench.settle();
  EXPECT_EQ(bench.label("original-order-state-"), originalBusinessText("en", "completed"));
  EXPECT_EQ(bench.buttons(), "discount- gift- add-items- void-items- cancel-unpaid- cash+");
  shootEverywhere(w.controller.get(), no, "picked_up");
}

// Cancelling an unpaid order asks its reason and leaves it cancelled, with no act offered.
TEST(OriginalOrderCard, AnUnpaidOrderIsCancelledWithItsReason) {
  ControllerWorld w;
  w.open();
  w.controller->add(w.state().catalog->items.front(), {});
  ASSERT_TRUE(awaitBounded(w.controller->createOrder()));
  const QString no = w.shown().orderNo();
  CardBench bench(w.controller.get(), no);
  bench.settle();
  bench.pressOrder("original-cancel-unpaid-");
  QWidget* dialog = bench.waitFor(QStringLiteral("original-cancel-dialog"));
  ASSERT_NE(dialog, nullptr);
  bench.type(dialog, QStringLiteral("original-cancel-reason"), QStringLiteral("Guest left"));
  bench.press(QStringLiteral("original-cancel-confirm"));
  bench.settle();
  EXPECT_TRUE(w.shown().cancelled());
  EXPECT_EQ(bench.label("original-order-state-"), originalBusinessText("en", "cancelled"));
  EXPECT_EQ(bench.label("original-order-amount-"),
            eur(w.shown().fields().totalMinor) + " · " + originalBusinessText("en", "cancelled"));
  EXPECT_EQ(bench.buttons(), "");
}

// The sale O-1 paid with a tip of EUR 3.00, shown by the controller.
struct PaidWorld : ControllerOver<CashRefundWorld> {
  explicit PaidWorld() : ControllerOver<CashRefundWorld>(300, originalRuntimeScope()) {
    open({.catalogContext = false});
  }
  OriginalBusinessOrderView shown() const { return state().snapshot->views().front(); }
  // Every unit left and the whole tip, quoted and refunded through the controller.
  void refundEverything() {
    Json selections = Json::array();
    for (const OriginalBusinessRefundLineView& l : shown().fields().refundLines) {
      if (l.remainingQuantity > 0)
        selections.push_back({{"line_key", l.lineKey.toStdString()},
                              {"quantity", std::to_string(l.remainingQuantity) + ".0000"}});
    }
    const OriginalBusinessOrderViewFields f = shown().fields();
    const std::optional<OriginalCashRefundQuote> quote = awaitBounded(controller->quoteRefundCash(
        shown(), selections, controller->revision(), QStringLiteral("S-1"),
        f.payment->tipMinor - f.refundedTipMinor));
    ASSERT_TRUE(quote.has_value());
    ASSERT_TRUE(awaitBounded(controller->refundCash(shown(), *quote, QStringLiteral("Cold soup"))));
  }
  // The card's refund dialog: the first line ticked, a reason, confirmed once quoted.
  // `settle` false: the flow goes on into a dialog left open.
  static void refundThroughTheDialog(CardBench& bench, bool settle = true) {
    bench.pressOrder("original-refund-");
    QWidget* dialog = bench.waitFor(QStringLiteral("original-refund-dialog"));
    ASSERT_NE(dialog, nullptr);
    QCheckBox* tick = nullptr;
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
      if (box->objectName().startsWith(QLatin1String("original-refund-line-")) && box->isEnabled())
        tick = box;
    ASSERT_NE(tick, nullptr);
    tick->click();
    bench.type(dialog, QStringLiteral("original-refund-reason"), QStringLiteral("Cold soup"));
    auto* confirm = dialog->findChild<QAbstractButton*>(QStringLiteral("original-refund-confirm"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(pos::test::waitUntil([&] { return confirm->isEnabled(); }, 60000));
    confirm->click();
    if (settle) bench.settle();
  }
};

// A refund from the card opens the delivery of exactly the refund just made; until its cash is
// handed over the order takes no other refund, while fiscal print and delivery stay usable even
// with the workspace blocked.
TEST(OriginalOrderCard, ARefundOpensTheDeliveryOfTheRefundJustMade) {
  PaidWorld w;
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  const OriginalBusinessOrderViewFields f = w.shown().fields();
  EXPECT_EQ(bench.label("original-order-amount-"),
            eur(f.totalMinor) + " · " + originalBusinessText("en", "paid"));
  EXPECT_EQ(bench.label("original-refund-remaining-"),
            originalBusinessText("en", "refund_remaining") + " · " +
                eur(f.payment->amountMinor - f.refundedMinor));
  EXPECT_EQ(bench.buttons(), "fiscal-print+ refund+");
  shootEverywhere(w.controller.get(), QStringLiteral("O-1"), "paid");
  // No open shift: no refund.
  bench.override([](OriginalOrderCardFlags& g) { g.activeShiftNo.reset(); });
  EXPECT_EQ(bench.buttons(), "fiscal-print+ refund-");
  bench.override({});

  PaidWorld::refundThroughTheDialog(bench);
  ASSERT_TRUE(w.controller->lastRefundKey().has_value());
  const QString key = *w.controller->lastRefundKey();
  ASSERT_EQ(bench.delivered.size(), 1u);
  EXPECT_EQ(bench.delivered.front().refundOperationKey, key);
  EXPECT_EQ(bench.delivered.front().refundNo, w.shown().refunds().front().refundNo);
  EXPECT_EQ(bench.find<QLabel>("original-cash-delivery-history-" + key)->text(),
            originalBusinessText("en", "delivery_not_started"));
  EXPECT_EQ(bench.buttons(), "fiscal-print+ cash-delivery+ refund-");
  bench.override([](OriginalOrderCardFlags& g) { g.blocked = true; });
  EXPECT_EQ(bench.buttons(), "fiscal-print+ cash-delivery+ refund-");
  bench.override({});

  // The delivery button opens the same refund's delivery.
  bench.press("original-cash-delivery-" + key);
  bench.settle();
  ASSERT_EQ(bench.delivered.size(), 2u);
  EXPECT_EQ(bench.delivered.back().refundOperationKey, key);
}

// With the workspace's own dialogs the refund leads straight into the real hand-over dialog of
// the refund just made.
TEST(OriginalOrderCard, TheWorkspacesDialogsOpenTheDeliveryOfTheRefundJustMade) {
  PaidWorld w;
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.useDialogs();
  bench.settle();
  EXPECT_EQ(bench.buttons(), "fiscal-print+ refund+");
  PaidWorld::refundThroughTheDialog(bench, false);
  QWidget* dialog = bench.waitFor(QStringLiteral("original-cash-delivery-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(bench.delivered.empty());
  auto* refund = dialog->findChild<QLabel*>(QStringLiteral("original-cash-delivery-refund"));
  ASSERT_NE(refund, nullptr);
  EXPECT_TRUE(refund->text().contains(w.shown().refunds().front().refundNo));
  auto* close = dialog->findChild<QAbstractButton*>(QStringLiteral("original-cash-delivery-close"));
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([&] { return close->isEnabled(); }, 60000));
  close->click();
  EXPECT_TRUE(pos::test::waitUntil(
      [&] { return bench.find(QStringLiteral("original-cash-delivery-dialog")) == nullptr; },
      60000));
  bench.settle();
  ASSERT_TRUE(w.controller->lastRefundKey().has_value());
  EXPECT_EQ(bench.buttons(), "fiscal-print+ cash-delivery+ refund-");
}

// A refund the controller did not register opens no delivery.
TEST(OriginalOrderCard, ARefundTheControllerRefusedOpensNoDelivery) {
  PaidWorld w;
  // After a replacement the refund needs the session's client, which this controller lacks.
  w.journal.replace();
  awaitBounded(w.controller->refresh());
  w.settle();
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  PaidWorld::refundThroughTheDialog(bench);
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_TRUE(bench.delivered.empty());
  EXPECT_EQ(
      w.journal.f.world().text(QStringLiteral("SELECT count(*) || '' FROM pos_business_refunds")),
      QStringLiteral("0"));
}

// A refund recorded without its delivery row is a legacy one and holds the refunds; a sale
// refunded in meal and tip offers none.
TEST(OriginalOrderCard, ALegacyRefundHoldsRefundsAndAFullyRefundedSaleOffersNone) {
  {
    PaidWorld w;
    w.journal.f.refundCash("P-1", w.journal.refund("1", w.journal.unit()));
    awaitBounded(w.controller->refresh());
    w.settle();
    CardBench bench(w.controller.get(), QStringLiteral("O-1"));
    bench.settle();
    const OriginalBusinessRefundView refund = w.shown().refunds().front();
    EXPECT_EQ(
        bench.find<QLabel>("original-cash-delivery-history-" + refund.refundOperationKey)->text(),
        originalBusinessText("en", "delivery_legacy"));
    EXPECT_EQ(bench.label("original-refunded-"),
              originalBusinessText("en", "refunded") + " · " + eur(refund.mealAmountMinor) + " · " +
                  originalBusinessText("en", "refunded_tip") + " " + eur(0));
    EXPECT_EQ(bench.buttons(), "fiscal-print+ cash-delivery+ refund-");
    shootEverywhere(w.controller.get(), QStringLiteral("O-1"), "legacy_refund");
  }
  PaidWorld w;
  w.refundEverything();
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  EXPECT_EQ(bench.buttons(), "fiscal-print+ cash-delivery+");
  shootEverywhere(w.controller.get(), QStringLiteral("O-1"), "fully_refunded");
}

class OriginalOrderCardPrepaid : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }
  // The abandon dialog's manager signs in.
  static void signIn(CardBench& bench) {
    auto* dialog =
        bench.waitFor<PosManagerCheckDialog>(QStringLiteral("original-prepaid-abandon-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->setStaffNumber(QStringLiteral("M-9"));
    dialog->pin()->setText(QStringLiteral("123456"));
    dialog->submit();
    ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->isVerifying(); }, 60000));
  }
  // The reduction's void dialog: one paella and a reason.
  static void reduce(CardBench& bench, PrepaidControllerWorld& w) {
    QWidget* dialog = bench.waitFor(QStringLiteral("original-void-dialog"));
    ASSERT_NE(dialog, nullptr);
    bench.type(dialog,
               "original-void-qty-" + QString::fromStdString(w.journal.order.createKey) + "-L1",
               QStringLiteral("1"));
    bench.type(dialog, QStringLiteral("original-void-reason"), QStringLiteral("Guest request"));
    auto* confirm = dialog->findChild<QAbstractButton*>(QStringLiteral("original-void-confirm"));
    ASSERT_TRUE(confirm && confirm->isEnabled());
    confirm->click();
  }
  PosServiceDouble service;
};

TEST_F(OriginalOrderCardPrepaid, APrepaidOrderShowsItsAdvanceWithItsOwnRefundButton) {
  PrepaidControllerWorld w(service);
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  const OriginalBusinessCashPrepaymentView advance = w.shown().cashPrepayments().front();
  EXPECT_EQ(bench.label("original-advance-paid-"), "Amount paid in advance · " + eur(1650));
  EXPECT_EQ(bench.label("original-advance-note-"),
            "Settle advances after consumption. Refunds use each original payment amount.");
  EXPECT_EQ(bench.label("original-order-amount-"), eur(1650));
  EXPECT_EQ(bench.find<QLabel>("original-advance-" + advance.paymentNo)->text(),
            advance.paymentNo + " · " + eur(1650) + " · " + advance.shiftNo);
  EXPECT_EQ(bench.buttons(), "fiscal-print+ prepaid-reduction+ advance-refund+ ready+");
  shootEverywhere(w.controller.get(), QStringLiteral("O-1"), "prepaid");
}

// A cash advance taken through the card's money dialog reaches the order as its advance.
TEST_F(OriginalOrderCardPrepaid, ACashAdvanceIsTakenThroughTheMoneyDialog) {
  PrepaidControllerWorld w(service, {{}});
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  EXPECT_EQ(bench.buttons(),
            "discount- gift- add-items- void-items+ cancel-unpaid+ ready+ "
            "cash-prepayment+");
  bench.pressOrder("original-cash-prepayment-");
  auto* dialog = bench.waitFor<OriginalCashDialog>(QStringLiteral("original-cash-dialog"));
  ASSERT_NE(dialog, nullptr);
  bench.type(dialog, QStringLiteral("original-prepayment-amount"), QStringLiteral("10.00"));
  auto* panel = dialog->findChild<CashTenderPanel*>();
  ASSERT_NE(panel, nullptr);
  QTest::keyClick(panel, Qt::Key_Delete);
  QTest::keyClicks(panel, QStringLiteral("10"));
  auto* confirm = dialog->findChild<QAbstractButton*>(QStringLiteral("original-cash-confirm"));
  ASSERT_TRUE(confirm && confirm->isEnabled());
  w.journal.f.trustAt(kPrepareMillis - 60000);
  confirm->click();
  bench.settle();
  ASSERT_EQ(w.shown().cashPrepayments().size(), 1);
  EXPECT_EQ(w.shown().cashPrepayments().front().amountMinor, 1000);
  EXPECT_EQ(bench.label("original-advance-paid-"), "Amount paid in advance · " + eur(1000));
}

// Another act between the intent and its first leg: a manager sets the reduction aside (a
// refused sign-in changes nothing), and the next reduction takes the key of the first abandon.
TEST_F(OriginalOrderCardPrepaid, AReductionStrandedBeforeItsRefundIsSetAsideByAManager) {
  PrepaidControllerWorld w(service);
  ASSERT_TRUE(w.prepare().has_value());
  w.journal.anotherSale();
  awaitBounded(w.controller->refresh());
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  ASSERT_EQ(bench.card->stranding(), OriginalPrepaidAdjustmentStranding::beforeRefund);
  EXPECT_EQ(bench.buttons(),
            "fiscal-print+ prepaid-reduction- prepaid-abandon+ advance-refund+ ready+");

  w.manager->answer.failure = PosManagerCheckFailure::rejected;
  bench.pressOrder("original-prepaid-abandon-");
  signIn(bench);
  EXPECT_EQ(w.journal.controlRows(), QStringLiteral("uncertain "));
  bench.find<PosManagerCheckDialog>(QStringLiteral("original-prepaid-abandon-dialog"))->reject();
  bench.settle();
  // The refused command left the workspace blocked until a refresh.
  awaitBounded(w.controller->refresh());
  bench.settle();

  w.manager->verifies(QStringLiteral("M-9"), {QStringLiteral("order.void_item")});
  bench.pressOrder("original-prepaid-abandon-");
  signIn(bench);
  bench.settle();
  EXPECT_EQ(w.journal.controlRows(), QStringLiteral("failed abandoned:S001:M-9"));
  EXPECT_EQ(w.manager->asked.size(), 2);
  EXPECT_EQ(bench.card->stranding(), OriginalPrepaidAdjustmentStranding::none);

  bench.pressOrder("original-prepaid-reduction-");
  reduce(bench, w);
  bench.waitFor<QAbstractButton>(QStringLiteral("original-prepaid-refund-confirm"));
  const auto next =
      awaitBounded(w.controller->readPrepaidConsumptionAdjustmentIntent(w.shown(), w.generation()));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->operationKey(), handWrittenDocumentReference(w.keyText() + ":abandoned-1"));
  bench.press(QStringLiteral("original-prepaid-refund-cancel"));
  bench.settle();
}

// A leg recorded before another act strands the reduction for review: nothing is offered.
TEST_F(OriginalOrderCardPrepaid, AReductionStrandedAfterItsRefundNeedsReview) {
  PrepaidControllerWorld w(service);
  const auto intent = w.prepare();
  ASSERT_TRUE(intent.has_value());
  ASSERT_TRUE(w.leg(*intent, 0));
  w.journal.anotherSale();
  awaitBounded(w.controller->refresh());
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  ASSERT_EQ(bench.card->stranding(), OriginalPrepaidAdjustmentStranding::afterRefund);
  EXPECT_EQ(bench.label("original-prepaid-review-"),
            "This order needs review: its reduction can no longer be completed here.");
  EXPECT_EQ(bench.buttons().find("prepaid-reduction+"), std::string::npos) << bench.buttons();
  EXPECT_EQ(bench.buttons().find("prepaid-abandon"), std::string::npos) << bench.buttons();
  shootEverywhere(w.controller.get(), QStringLiteral("O-1"), "needs_review");
}

// Two advances: the first press offers refund 0 and then shows the notice, the next (after its
// delivery) offers refund 1, the third applies once both deliveries are confirmed.
TEST_F(OriginalOrderCardPrepaid, ATwoAdvanceReductionRefundsEachLegThenApplies) {
  PrepaidControllerWorld w(service, {{1000, 650}, true});
  const QString a = handWrittenDocumentReference(w.keyText());
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  const QString delivery = originalBusinessText("en", "prepaid_reduce_delivery");

  w.journal.f.trustAt(kPrepareMillis);
  bench.pressOrder("original-prepaid-reduction-");
  reduce(bench, w);
  bench.waitFor<QAbstractButton>(QStringLiteral("original-prepaid-refund-confirm"));
  const auto intent =
      awaitBounded(w.controller->readPrepaidConsumptionAdjustmentIntent(w.shown(), w.generation()));
  ASSERT_TRUE(intent.has_value());
  const qint64 meal0 = intent->plan().refunds()[0]["plan"]["meal_amount_minor"].get<qint64>();
  EXPECT_EQ(bench.find<QLabel>(QStringLiteral("original-prepaid-refund-message"))->text(),
            eur(meal0) + "\n" + originalBusinessText("en", "prepaid_reduce_hint"));
  w.journal.f.trustAt(kPrepareMillis + 1000);
  bench.press(QStringLiteral("original-prepaid-refund-confirm"));
  bench.settle();
  EXPECT_EQ(bench.snacks->currentText(), delivery);
  EXPECT_EQ(w.controller->lastRefundKey(), handWrittenDocumentReference(a + "-refund-operation"));
  bench.snacks->clear();

  // Its cash not yet handed over: the notice again, no refund offered.
  bench.pressOrder("original-prepaid-reduction-");
  bench.settle();
  EXPECT_EQ(bench.snacks->currentText(), delivery);
  EXPECT_EQ(bench.find(QStringLiteral("original-prepaid-refund-confirm")), nullptr);
  bench.snacks->clear();

  w.deliver(handWrittenDocumentReference(a + "-refund-operation"), 0);
  bench.settle();
  bench.pressOrder("original-prepaid-reduction-");
  bench.waitFor<QAbstractButton>(QStringLiteral("original-prepaid-refund-confirm"));
  w.journal.f.trustAt(kPrepareMillis + 11000);
  bench.press(QStringLiteral("original-prepaid-refund-confirm"));
  bench.settle();
  EXPECT_EQ(w.controller->lastRefundKey(), handWrittenDocumentReference(a + "-refund-operation-1"));
  EXPECT_EQ(bench.snacks->currentText(), delivery);
  bench.snacks->clear();

  w.deliver(handWrittenDocumentReference(a + "-refund-operation-1"), 1);
  bench.settle();
  w.journal.f.trustAt(kPrepareMillis + 60000);
  bench.pressOrder("original-prepaid-reduction-");
  bench.settle();
  const qint64 total = intent->plan().after().state().draft().at("total_minor").get<qint64>();
  EXPECT_EQ(w.shown().fields().totalMinor, total);
  EXPECT_FALSE(bench.snacks->showing());
}

// Nothing left to pay after the pickup: the card asks, then settles without a money dialog, and
// the settled order says so.
TEST_F(OriginalOrderCardPrepaid, AZeroBalanceSettlementAsksAndAppliesWithoutAMoneyDialog) {
  FinalControllerWorld w(service, 1, 1000);
  w.readyAndPickedUp();
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  EXPECT_EQ(bench.buttons(), "fiscal-print+ advance-refund+ final-prepayment+");
  shootEverywhere(w.controller.get(), QStringLiteral("O-1"), "picked_up_prepaid");
  bench.pressOrder("original-final-prepayment-");
  bench.waitFor<QAbstractButton>(QStringLiteral("original-final-zero-confirm"));
  EXPECT_EQ(bench.find<QLabel>(QStringLiteral("original-final-zero-message"))->text(),
            "Apply the net advance to the completed consumption. No additional payment is "
            "needed.");
  bench.press(QStringLiteral("original-final-zero-confirm"));
  bench.settle();
  EXPECT_EQ(bench.host.findChild<OriginalCashDialog*>(), nullptr);
  EXPECT_EQ(w.shown().status(), QStringLiteral("paid"));
  EXPECT_EQ(bench.label("original-advance-note-"),
            "Advances have been applied to the actual consumption. See this order for its sync "
            "status.");
  EXPECT_EQ(bench.buttons().find("final-prepayment"), std::string::npos) << bench.buttons();
  shootEverywhere(w.controller.get(), QStringLiteral("O-1"), "settled");
}

// A quote the core fails ends the flow where it is, without a dialog and without an exception.
TEST_F(OriginalOrderCardPrepaid, AFailingQuoteEndsItsFlowSilently) {
  FinalControllerWorld w(service, 3, 1000);
  w.readyAndPickedUp();
  CardBench bench(w.controller.get(), QStringLiteral("O-1"));
  bench.settle();
  w.journal.world().core->script(
      FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
      FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("core refused")));
  bench.pressOrder("original-final-prepayment-");
  bench.settle();
  EXPECT_EQ(bench.host.findChild<QDialog*>(), nullptr);
  EXPECT_EQ(bench.card->runningFlows(), 0);
}

}  // namespace
}  // namespace pos::test::original_order_card_test
