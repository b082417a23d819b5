// The test terminal's page of the original business dialogs, offscreen over the controller of a
// real journal file with the fiscal core double: every button opens its dialog over a seeded
// order, a cash collection typed on the tender keypad is collected and its receipt printed on a
// network printer on 127.0.0.1, a void and a discount typed in their dialogs are written, and the
// money and pricing dialogs are shot at the kiosk's two sizes in English and Chinese.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <optional>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "tests/apps/pos/features/cashier/application/fiscal_print_controller_world.h"
#include "tests/apps/pos/features/cashier/application/prepaid_controller_world.h"
#include "tests/apps/pos/features/cashier/application/replacement_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/escpos_decoded_ticket.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/original_business/original_cash_delivery_world.h"
#include "tests/support/original_business/original_dialog_opener.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// Amounts are minor units and rates are basis points, so 1000 is 10 % and 1500 is 15 %. The fixed
// discount of 150 typed in a later test has to stay within the 2000 allowed here, and a gift needs
// an order of at least 1000.
FiscalCashierPricingPolicy openerPricing() {
  return FiscalCashierPricingPolicy(Json{{"discount",
                                          {{"max_discount_amount_minor", 2000},
                                           {"max_discount_rate_basis_points", 1000},
                                           {"max_rounding_amount_minor", 99}}},
                                         {"gift",
                                          {{"gift_min_order_minor", 1000},
                                           {"max_gift_amount_minor", 1500},
                                           {"max_gift_rate_basis_points", 1500}}}});
}

// The visible top-level dialog of that name, if any.
QDialog* shownOpenerDialog(const QString& name) {
  // A QDialog is a window of its own even when it has a parent, so it is found among the
  // application's top-level widgets. Hidden ones are passed over, because a dismissed dialog can
  // still exist for a while under the same name.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog && dialog->isVisible() && dialog->objectName() == name) return dialog;
  }
  return nullptr;
}

// The dialog is looked up again after the wait, so a timeout records a failure and gives the
// caller a null pointer.
QDialog* waitOpenerDialog(const QString& name) {
  EXPECT_TRUE(pos::test::waitUntil([&] { return shownOpenerDialog(name) != nullptr; }, 20000))
      << name.toStdString();
  return shownOpenerDialog(name);
}

// Looks a part up by object name and type. A null dialog or a missing part records a failure and
// returns null, so callers test the result before using it.
template <class T = QWidget>
T* openerPart(QWidget* dialog, const QString& name) {
  T* found = dialog ? dialog->findChild<T*>(name) : nullptr;
  EXPECT_TRUE(found) << name.toStdString();
  return found;
}

// The text is set through the field's controller, without focus or key events. It replaces the
// whole content, so the field needs no clearing first.
void typeIntoOpenerField(QWidget* dialog, const QString& name, const QString& text) {
  auto* field = openerPart<PosVirtualInputField>(dialog, name);
  if (!field) return;
  field->controller()->setText(text);
}

// Lower-case hex of the UTF-8 bytes, the form in which the expected payment key is built below.
QString openerSha256(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The page over the controller of a world; the host is the kiosk's window.
struct OpenerPage {
  // Any world with a controller member fits. The page keeps only a raw pointer to that controller,
  // so the world has to outlive it; the tests declare the world first, which destroys the page
  // before it.
  template <class World>
  explicit OpenerPage(World& w, QSize size = QSize(1280, 720)) {
    host.resize(size);
    // The host is passed as the parent and so owns the opener, which is why the member is a plain
    // pointer that is never deleted here.
    opener = new OriginalDialogOpener({w.controller.get(), {}, QStringLiteral("en"), {}}, &host);
    opener->resize(size);
    host.show();
    // The constructor cannot use ASSERT, since those macros return from the function, so a failed
    // exposure is recorded and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
  }

  // Presses the button and waits for the dialog it opens.
  QDialog* open(const QString& button, const QString& dialog) {
    // A missing or disabled button fails the test and returns null at once, instead of waiting out
    // the full time for a dialog that cannot come.
    QPushButton* pressed = opener->button(button);
    EXPECT_TRUE(pressed) << button.toStdString();
    if (!pressed) return nullptr;
    EXPECT_TRUE(pressed->isEnabled()) << button.toStdString();
    if (!pressed->isEnabled()) return nullptr;
    pressed->click();
    return waitOpenerDialog(dialog);
  }
  // Until the flow the page started has ended.
  bool settled() {
    // The time allowed is generous because a flow goes on after its dialog has closed, for
    // instance while a collection is written. The result is false on a timeout, so callers assert
    // it.
    return pos::test::waitUntil([&] { return opener->runningFlows() == 0; }, 60000);
  }
  // Dismissed once it takes it (a dialog at work keeps itself open).
  void close(QDialog* dialog) {
    // The guard covers a dialog that deletes itself when it closes.
    const QPointer<QDialog> shown(dialog);
    // The rejection is repeated on each poll, since a single one could fall in a moment when the
    // dialog refuses it.
    EXPECT_TRUE(pos::test::waitUntil([&] {
      if (shown && shown->isVisible()) shown->reject();
      return !shown || !shown->isVisible();
    }));
    // A closed dialog is not yet the end of its flow. Waiting for that too leaves the page idle
    // for the next button and lastAct() final.
    EXPECT_TRUE(settled());
  }

  QWidget host;
  OriginalDialogOpener* opener;
};

// The open shift S-1 with the picked-up order O-1 (two paellas and a water, unpaid) and the open
// order O-2, shown by the controller under a pricing policy; the runtime prints on printer 5, a
// listener on 127.0.0.1, the terminal's one receipt route.
class OpenerJournal : public BusinessJournalFixture {
 public:
  // The grant of a sale whose receipt prints, naming the installation of the scope.
  OpenerJournal()
      : BusinessJournalFixture(
            [](FiscalTestGrant& grant) {
              // The refund grant is applied first and the installation number is set on top of it,
              // so the number of the runtime scope is the one that stays.
              cashRefundGrant(grant);
              grant.systemIdentity["installation_number"] =
                  fiscalUtf8(originalRuntimeScope().installationNo());
            },
            originalRuntimeScope(), controllerMenu()) {}
};

// The order of the bases matters: the journal comes from the first, and the receipt printer is
// constructed from its scope.
struct OpenerWorld : ControllerOver<OpenerJournal>, ControllerReceiptPrinter {
  // With openShift false nothing is seeded, neither a shift nor an order. That is the state in
  // which the button for opening a shift is enabled.
  explicit OpenerWorld(bool openShift = true) : ControllerReceiptPrinter(factory, journal.scope()) {
    if (openShift) {
      journal.openShiftOperation();
      // O-1 is taken through ready and pickup in that order, and the pickup names the key of the
      // ready operation it follows. The orders come after the shift they belong to.
      const MutationOrder collected =
          journal.createOrder(journal.withRuleReference(JournalOrderShape{}));
      journal.ready(collected, "op-ready-O-1");
      journal.pickup(collected, "op-pickup-O-1", "op-ready-O-1");
      // O-2 stays open, without ready or pickup, so that it can still be changed by a void or a
      // discount.
      journal.createOrder(journal.withRuleReference(JournalOrderShape::numbered("O-2")));
      // The clock does not move by itself, so it is advanced to give the acts done through the
      // page a later time than the seeded ones.
      journal.world().core->clock().advance(60000);
    }
    ControllerSetup setup;
    setup.shape.pricingPolicy = openerPricing();
    // The controller opens only after the seeding, so its first snapshot already holds both
    // orders.
    open(setup);
  }

  // Returns a copy taken from the current snapshot, so a view kept by a test still shows the old
  // figures after an act. The result is empty when there is no snapshot or no such order.
  std::optional<OriginalBusinessOrderView> view(const QString& orderNo) const {
    if (!state().snapshot) return std::nullopt;
    for (const OriginalBusinessOrderView& shown : state().snapshot->views())
      if (shown.orderNo() == orderNo) return shown;
    return std::nullopt;
  }
  // Reads the journal's database directly, past the controller, so a test sees what was stored and
  // not what is shown.
  QString rows(const QString& sql) { return journal.world().text(sql); }
};

class OriginalDialogOpenerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so parallel runs do not collide; a result of 0 means
  // that listening failed.
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }
  PosServiceDouble service;
};

// Every button over the order its mode fits opens its dialog; a button whose mode no order fits
// stays disabled.
TEST_F(OriginalDialogOpenerTest, EveryButtonOpensItsDialogOverASeededOrder) {
  struct Case {
    const char* button;
    const char* dialog;
  };
  // A failed ASSERT leaves only this lambda, so the later worlds of the test are still tried.
  const auto openAll = [](OpenerPage& page, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.button);
      QDialog* dialog = page.open(QString::fromLatin1(c.button), QString::fromLatin1(c.dialog));
      ASSERT_TRUE(dialog);
      page.close(dialog);
      // Dismissing a dialog must not count as an act, so no outcome may be recorded, neither true
      // nor false.
      EXPECT_FALSE(page.opener->lastAct().has_value());
    }
  };
  {
    // Each world lives in a block of its own, so its page, controller and journal are gone before
    // the next is built.
    OpenerWorld w;
    OpenerPage page(w);
    openAll(page, {{"test-opener-cash-collection", "original-cash-dialog"},
                   {"test-opener-shift-close", "original-shift-amount-dialog"},
                   {"test-opener-void-items", "original-void-dialog"},
                   {"test-opener-confirm-cancel", "original-cancel-dialog"},
                   {"test-opener-confirm-add", "original-add-dialog"},
                   {"test-opener-pricing-fixed", "original-discount-dialog"},
                   {"test-opener-pricing-percentage", "original-discount-dialog"},
                   {"test-opener-pricing-rounding", "original-discount-dialog"},
                   {"test-opener-pricing-item-fixed", "original-discount-dialog"},
                   {"test-opener-pricing-gift", "original-gift-dialog"}});
    // No prepaid order, refund, archive or cloud document here; the shift is open.
    for (const char* name :
         {"test-opener-cash-final-before-save", "test-opener-cash-final-after-save",
          "test-opener-shift-open", "test-opener-refund-sale", "test-opener-refund-advance",
          "test-opener-delivery-refund", "test-opener-archive-refund", "test-opener-cloud-create",
          "test-opener-cloud-replacement"})
      EXPECT_FALSE(page.opener->button(QString::fromLatin1(name))->isEnabled()) << name;
    // The page may have no button that buttonNames() does not list, so a new button cannot be
    // added without its name.
    EXPECT_EQ(page.opener->findChildren<QPushButton*>().size(),
              OriginalDialogOpener::buttonNames().size());
  }
  {
    // The shift can be opened only while none is open, so this button needs the world without one.
    OpenerWorld w(false);
    OpenerPage page(w);
    openAll(page, {{"test-opener-shift-open", "original-shift-amount-dialog"}});
  }
  {
    DeliveryWorld w({.catalogContext = true}, false);
    OpenerPage page(w);
    openAll(page, {{"test-opener-refund-sale", "original-refund-dialog"}});
  }
  {
    ReplacementWorld w;
    OpenerPage page(w);
    openAll(page, {{"test-opener-replacement-issue", "original-replacement-issue-dialog"}});
  }
  {
    PrintControllerWorld w;
    OpenerPage page(w);
    openAll(page, {{"test-opener-fiscal-print", "original-fiscal-print-dialog"}});
  }
  {
    DeliveryWorld w;
    OpenerPage page(w);
    openAll(page, {{"test-opener-delivery-refund", "original-cash-delivery-dialog"}});
  }
  {
    // One order serves two stages: the advance and its refund are tried first, and the final
    // settlement only after the order has been picked up.
    FinalControllerWorld w(service, 3, 1000);
    OpenerPage page(w);
    openAll(page, {{"test-opener-cash-advance", "original-cash-dialog"},
                   {"test-opener-refund-advance", "original-advance-refund-dialog"}});
    // The same page is used on, so its buttons have to follow the controller's new state without
    // being rebuilt.
    w.readyAndPickedUp();
    openAll(page, {{"test-opener-cash-final-before-save", "original-cash-dialog"},
                   {"test-opener-cash-final-after-save", "original-cash-dialog"}});
  }
}

// The collection typed on the tender keypad: the payment row holds the order's total, the cash
// handed over and the change under the order's key, and the receipt printed is the simplified
// invoice of the sale.
TEST_F(OriginalDialogOpenerTest, ACashCollectionTypedOnTheKeypadIsCollectedAndPrinted) {
  OpenerWorld w;
  OpenerPage page(w);
  // The view is copied before the payment because its total and its operation key are the basis of
  // every figure expected below.
  const std::optional<OriginalBusinessOrderView> unpaid = w.view(QStringLiteral("O-1"));
  ASSERT_TRUE(unpaid);
  const qint64 total = unpaid->fields().totalMinor;
  ASSERT_GT(total, 0);
  // The total has to be below the 50.00 typed, so that there is both enough cash and some change
  // to check.
  ASSERT_LT(total, 5000);
  QDialog* dialog = page.open(QStringLiteral("test-opener-cash-collection"),
                              QStringLiteral("original-cash-dialog"));
  ASSERT_TRUE(dialog);
  auto* confirm = openerPart<QAbstractButton>(dialog, QStringLiteral("original-cash-confirm"));
  ASSERT_TRUE(confirm);
  EXPECT_FALSE(confirm->isEnabled());
  // The keys 5 and 0 make 50, which the dialog reads as 50.00, or 5000 minor units.
  for (const char* key : {"cash-key-5", "cash-key-0"})
    QTest::mouseClick(openerPart<QAbstractButton>(dialog, QString::fromLatin1(key)),
                      Qt::LeftButton);
  ASSERT_TRUE(confirm->isEnabled());
  QTest::mouseClick(confirm, Qt::LeftButton);
  // The database is read only after the flow has ended, since the click merely starts it.
  ASSERT_TRUE(page.settled());
  ASSERT_EQ(page.opener->lastAct(), std::optional<bool>(true));

  // The expected key is worked out on its own from the scope key, a colon and the order's source
  // operation key. It depends on the order alone and not on time or amount, so collecting the same
  // order again would arrive at the same key.
  const QString key =
      QStringLiteral("cash-") + openerSha256(w.journal.scope().scopeKey() + QLatin1Char(':') +
                                             unpaid->fields().sourceOperationKey);
  // group_concat joins the keys of all matching rows, so the comparison also fails if more than
  // one cash payment was written.
  EXPECT_EQ(w.rows(QStringLiteral("SELECT group_concat(operation_key) FROM "
                                  "pos_business_operations WHERE operation_type = 'payment.cash'")),
            key);
  // The row must agree in itself: for a total of 1234, as an example, it would hold 1234, no tip,
  // 5000 handed over and 3766 in change.
  EXPECT_EQ(w.rows(QStringLiteral(
                "SELECT payment_no || ' ' || amount_minor || ' ' || tip_minor || ' ' || "
                "tendered_minor || ' ' || change_minor FROM pos_business_payments")),
            QStringLiteral("%1-payment %2 0 5000 %3").arg(key).arg(total).arg(5000 - total));
  ASSERT_TRUE(w.view(QStringLiteral("O-1")));
  EXPECT_TRUE(w.view(QStringLiteral("O-1"))->fields().payment.has_value());
  // O-1 was the one order ready to be collected. Once it is paid no order fits the button, so it
  // turns off.
  EXPECT_FALSE(page.opener->button(QStringLiteral("test-opener-cash-collection"))->isEnabled());

  // The ticket is complete only when the printer's connection has closed, so the jobs are not read
  // before that.
  ASSERT_TRUE(w.printer.waitForClosed(1));
  ASSERT_EQ(w.printer.jobs().size(), 1);
  // The result is optional. Without the decoder the checks on the text are passed over, while
  // those on the journal and on the number of jobs still hold.
  const std::optional<QString> text = decodedTicket(w.printer.jobs().last(), 80);
  // The decoder runs where its packages are installed (scripts/install-deps).
  if (text) {
    EXPECT_TRUE(text->contains(QStringLiteral("|Factura simplificada (F2)|")))
        << text->toStdString();
    // The cents are padded to two digits with a zero, so 1205 gives "12,05 EUR" and not "12,5
    // EUR".
    const QString amount =
        QStringLiteral("%1,%2 EUR").arg(total / 100).arg(total % 100, 2, 10, QLatin1Char('0'));
    // The gap between the word and the amount depends on the length of the amount, so any number
    // of spaces is accepted. The bars tie the match to one whole line of the decoded ticket.
    EXPECT_TRUE(text->contains(QRegularExpression(
        QStringLiteral("\\|TOTAL +") + QRegularExpression::escape(amount) + QStringLiteral("\\|"))))
        << text->toStdString();
  }
}

// A void of one unit and a fixed discount typed in their dialogs: the journal keeps each act with
// the reason as typed (trimmed), and the order shown afterwards has the unit fewer and the total
// lower by the discount.
TEST_F(OriginalDialogOpenerTest, AVoidAndADiscountTypedInTheirDialogsAreWritten) {
  OpenerWorld w;
  OpenerPage page(w);
  std::optional<OriginalBusinessOrderView> before = w.view(QStringLiteral("O-2"));
  ASSERT_TRUE(before);
  ASSERT_FALSE(before->fields().mutationLines.isEmpty());
  // The line is copied, as its keys and quantity are needed after the order has changed.
  const OriginalOrderMutationLineView line = before->fields().mutationLines.front();
  const qint64 units = line.activeQuantity();

  QDialog* voiding =
      page.open(QStringLiteral("test-opener-void-items"), QStringLiteral("original-void-dialog"));
  ASSERT_TRUE(voiding);
  auto* voidConfirm = openerPart<QAbstractButton>(voiding, QStringLiteral("original-void-confirm"));
  ASSERT_TRUE(voidConfirm);
  // The field's name joins the source operation key and the line key, which together pick out this
  // one line of the order.
  typeIntoOpenerField(
      voiding,
      QStringLiteral("original-void-qty-") + line.sourceOperationKey() + u'-' + line.lineKey(),
      QStringLiteral("1"));
  // A quantity alone is not enough. The reason typed next is what turns Confirm on.
  EXPECT_FALSE(voidConfirm->isEnabled());
  // The spaces around the reason are there on purpose: the stored text expected below is "Guest
  // left" without them.
  typeIntoOpenerField(voiding, QStringLiteral("original-void-reason"),
                      QStringLiteral("  Guest left  "));
  ASSERT_TRUE(voidConfirm->isEnabled());
  QTest::mouseClick(voidConfirm, Qt::LeftButton);
  ASSERT_TRUE(page.settled());
  ASSERT_EQ(page.opener->lastAct(), std::optional<bool>(true));
  // The values are read out of the stored command, which shows that the typed reason and quantity
  // reached the journal itself. The 1 at the end of the expected text is the voided quantity.
  EXPECT_EQ(w.rows(QStringLiteral(
                "SELECT json_extract(payload_json, '$.facts.command.reason') || ' ' || "
                "json_extract(payload_json, '$.facts.command.void_lines[0].quantity') FROM "
                "pos_business_operations WHERE operation_type = 'order.void_item'")),
            QStringLiteral("Guest left 1"));
  std::optional<OriginalBusinessOrderView> voided = w.view(QStringLiteral("O-2"));
  ASSERT_TRUE(voided);
  // The order is read anew for this check, because the copy in before keeps the old quantity.
  EXPECT_EQ(voided->fields().mutationLines.front().activeQuantity(), units - 1);
  // The total after the void is the base for the discount check, so the two effects are not mixed.
  const qint64 total = voided->fields().totalMinor;

  w.journal.world().core->clock().advance(60000);
  QDialog* discount = page.open(QStringLiteral("test-opener-pricing-fixed"),
                                QStringLiteral("original-discount-dialog"));
  ASSERT_TRUE(discount);
  // The fixed button must open the shared discount dialog with its first mode already chosen; the
  // amount typed below is read in that mode.
  EXPECT_EQ(
      openerPart<QComboBox>(discount, QStringLiteral("original-pricing-mode"))->currentIndex(), 0);
  auto* done = openerPart<QAbstractButton>(discount, QStringLiteral("original-pricing-confirm"));
  ASSERT_TRUE(done);
  // The comma is taken as the decimal sign, so "1,50" is stored as 150 minor units.
  typeIntoOpenerField(discount, QStringLiteral("original-pricing-amount"), QStringLiteral("1,50"));
  typeIntoOpenerField(discount, QStringLiteral("original-pricing-reason"),
                      QStringLiteral("Regular guest"));
  ASSERT_TRUE(done->isEnabled());
  QTest::mouseClick(done, Qt::LeftButton);
  ASSERT_TRUE(page.settled());
  ASSERT_EQ(page.opener->lastAct(), std::optional<bool>(true));
  EXPECT_EQ(
      w.rows(QStringLiteral(
          "SELECT json_extract(payload_json, '$.facts.command.discount.discount_type') || ' ' || "
          "json_extract(payload_json, '$.facts.command.discount.amount_minor') || ' ' || "
          "json_extract(payload_json, '$.facts.command.reason') FROM pos_business_operations "
          "WHERE operation_type = 'order.discount'")),
      QStringLiteral("fixed 150 Regular guest"));
  ASSERT_TRUE(w.view(QStringLiteral("O-2")));
  EXPECT_EQ(w.view(QStringLiteral("O-2"))->fields().totalMinor, total - 150);
}

// The dialog in view at the window's size: no scroll bar shown, every visible button and label
// inside the dialog, and each label given the room its text needs.
void expectOpenerDialogFits(QDialog* dialog, const QString& file) {
  // The later lines use the pointer freely, so a null dialog ends the check here.
  ASSERT_TRUE(dialog);
  // Layout requests still in the queue are carried out first, or the sizes measured below could be
  // those of an earlier state.
  QCoreApplication::processEvents();
  const QWidget* window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  // A dialog without a parent has no window to be measured against, so the comparison is left out
  // for it.
  if (window) {
    EXPECT_LE(dialog->width(), window->width()) << file.toStdString();
    EXPECT_LE(dialog->height(), window->height()) << file.toStdString();
  }
  for (QScrollBar* bar : dialog->findChildren<QScrollBar*>())
    EXPECT_FALSE(bar->isVisible()) << file.toStdString();
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    // Hidden buttons may keep a stale geometry that says nothing about the picture.
    if (!button->isVisible()) continue;
    // Positions are relative to the direct parent, which may be nested deep, so the rectangle is
    // mapped to the dialog before it is compared.
    const QRect shown(button->mapTo(dialog, QPoint(0, 0)), button->size());
    EXPECT_TRUE(dialog->rect().contains(shown))
        << file.toStdString() << " " << button->objectName().toStdString();
  }
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect shown(label->mapTo(dialog, QPoint(0, 0)), label->size());
    EXPECT_TRUE(dialog->rect().contains(shown))
        << file.toStdString() << " " << label->text().toStdString();
    // A wrapping label needs more height the narrower it is, so its need is worked out at its
    // actual width. Any other label simply needs the height of its size hint.
    const int needed =
        label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_GE(label->height(), needed) << file.toStdString() << " " << label->text().toStdString();
    // Width is checked only without word wrap: such a label cuts its text off when it is too
    // narrow, whereas a wrapping one grows in height, which is covered above.
    if (!label->wordWrap()) {
      EXPECT_GE(label->width(), label->minimumSizeHint().width())
          << file.toStdString() << " " << label->text().toStdString();
    }
  }
  // The pictures go into a subfolder, which has to exist before one is saved. Creating it again
  // does no harm, so every call may do so.
  QDir().mkpath(QStringLiteral(POS_SCREENSHOT_DIR "/original_dialogs"));
  EXPECT_TRUE(saveWidgetScreenshot(*dialog, QStringLiteral("original_dialogs/") + file));
}

// The name goes into the picture's file name. It is needed because several buttons open a dialog
// with the same object name.
struct OpenerShot {
  const char* button;
  const char* dialog;
  const char* name;
};

// Runs the given shots in four rounds, two sizes by two languages, over one and the same world.
// Each dialog is dismissed without an act, so the world stays as it was and the next round finds
// the same buttons enabled.
template <class World>
void shootOpener(World& w, std::initializer_list<OpenerShot> shots) {
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    const QString sizeName = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    for (const QString& lang : {QStringLiteral("en"), QStringLiteral("zh-TW")}) {
      // A new page per round gives the host its size before it is shown.
      OpenerPage page(w, size);
      // The language is set before any dialog opens, since each dialog is expected to come up in
      // it.
      page.opener->setLanguage(lang);
      for (const OpenerShot& s : shots) {
        // The size and the language are part of the name, as in pricing-fixed-1280x720-en, so the
        // rounds do not overwrite each other's pictures.
        const QString file = QStringLiteral("%1-%2-%3").arg(QLatin1String(s.name), sizeName, lang);
        SCOPED_TRACE(file.toStdString());
        QDialog* dialog = page.open(QString::fromLatin1(s.button), QString::fromLatin1(s.dialog));
        ASSERT_TRUE(dialog);
        // The dialog being visible is not enough for measuring; its window also has to be exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        expectOpenerDialogFits(dialog, file);
        page.close(dialog);
      }
    }
  }
}

TEST_F(OriginalDialogOpenerTest, TheMoneyAndPricingDialogsFitTheKiosk) {
  {
    OpenerWorld w;
    shootOpener(
        w, {{"test-opener-cash-collection", "original-cash-dialog", "cash-collection"},
            {"test-opener-shift-close", "original-shift-amount-dialog", "shift-close"},
            {"test-opener-pricing-fixed", "original-discount-dialog", "pricing-fixed"},
            {"test-opener-pricing-percentage", "original-discount-dialog", "pricing-percentage"},
            {"test-opener-pricing-rounding", "original-discount-dialog", "pricing-rounding"},
            {"test-opener-pricing-item-fixed", "original-discount-dialog", "pricing-item-fixed"},
            {"test-opener-pricing-gift", "original-gift-dialog", "pricing-gift"}});
  }
  {
    // The picture of the opening dialog needs a world without an open shift, so it cannot share
    // the one above.
    OpenerWorld w(false);
    shootOpener(w, {{"test-opener-shift-open", "original-shift-amount-dialog", "shift-open"}});
  }
  {
    FinalControllerWorld w(service, 3, 1000);
    shootOpener(w, {{"test-opener-cash-advance", "original-cash-dialog", "cash-advance"}});
    // The advance is shot before this step and the final settlement after it, because each button
    // is enabled only at its own stage of the order.
    w.readyAndPickedUp();
    shootOpener(w, {{"test-opener-cash-final-before-save", "original-cash-dialog",
                     "cash-final-before-save"}});
    shootOpener(w, {{"test-opener-cash-final-after-save", "original-cash-dialog",
                     "cash-final-after-save"}});
  }
}

}  // namespace
}  // namespace pos::test
