// Continuing and leaving a loaded order, the order context and capacity questions, the shared
// confirmation and the approval entry, with real dialogs over a signed-in cashier.
#include <gtest/gtest.h>

#include <QMouseEvent>

#include "apps/pos/features/cashier/presentation/dialogs/cashier_order_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_capacity_confirmation_dialog.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/dialogs/cashier_dialogs_fixture.h"
#include "tests/support/test_function.h"

namespace pos::cashier_test {
namespace {

// Runs the question dialogs over a signed-in cashier. A test starts the question as a task,
// presses a button and then awaits the answer.
class OrderContinuationDialogsTest : public CashierDialogsTest {
 protected:
  // Builds the dialogs with one state for all channels, whichever is asked for. A second call
  // destroys the earlier object, so a reference from the first call must not be used after it.
  CashierOrderDialogs& dialogsWith(POSFeatureState channels) {
    CashierOrderDialogsOptions options;
    options.cashier = cashier.get();
    options.channelFeature = [channels](const QString&) { return channels; };
    dialogs = std::make_unique<CashierOrderDialogs>(std::move(options));
    return *dialogs;
  }
  // The paid order of table 4: only a new ticket on its table continues it.
  void loadPaidOrder() {
    englishCashier();
    await(cashier->selectTable(*table(PosServiceDouble::kPaidTableId)));
    // These assertions confirm the starting point: selecting the table has loaded its paid order,
    // and that order can be continued only by a new ticket. Without this a later "false" could
    // have another cause.
    ASSERT_EQ(cashier->state().appendOrderId, PosServiceDouble::kPaidOrderId);
    ASSERT_EQ(cashier->state().orderContinuation(), OrderContinuation::newSameTable);
  }
  // A tap on the barrier outside the card of the dialog named `name`.
  void tapOutside(const QString& name) {
    QWidget* dialog = waitShown(name);
    ASSERT_NE(dialog, nullptr);
    // The dialog's widget also covers the barrier around the card, so a point 3 pixels from its
    // top left corner lies on the barrier.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  }
  std::unique_ptr<CashierOrderDialogs> dialogs;
};

TEST_F(OrderContinuationDialogsTest, NothingToContinueAnswersFalseWithoutAsking) {
  englishCashier();
  CashierOrderDialogs& d = dialogsWith(POSFeatureState::enabled);
  EXPECT_FALSE(await(d.continueCurrentTicket(&host)));  // no loaded order
  loadPaidOrder();
  // Puts the cashier into the submitting state directly, without a real submission that could end
  // before the check.
  cashier->publish(cashier->state().copyWith({.submitting = true}));
  EXPECT_FALSE(await(d.continueCurrentTicket(&host)));
  // Taken back before the next case. Otherwise the refusal below could come from the submitting
  // state and would say nothing about the channel.
  cashier->publish(cashier->state().copyWith({.submitting = false}));
  // The channel of the ticket's order type unknown: no question, nothing sent.
  CashierOrderDialogs& unknown = dialogsWith(POSFeatureState::unknown);
  // Loading the table may already have read this order, so the count is compared with its earlier
  // value and not with zero.
  const int reads =
      int(home.service
              .requestsTo(QStringLiteral("/v2/pos/orders/%1").arg(PosServiceDouble::kPaidOrderId))
              .size());
  EXPECT_FALSE(await(unknown.continueCurrentTicket(&host)));
  EXPECT_EQ(shown("new-same-table-confirm"), nullptr);
  EXPECT_EQ(home.service
                .requestsTo(QStringLiteral("/v2/pos/orders/%1").arg(PosServiceDouble::kPaidOrderId))
                .size(),
            reads);
}

// Goes through the four ways the question can end: declined, dismissed, confirmed for an order
// that is no longer loaded, and confirmed for the one it was asked about. Only the last may change
// the ticket.
TEST_F(OrderContinuationDialogsTest, ANewTicketForTheTableIsConfirmedAndChecksTheLoadedOrder) {
  signInWith(R"(["order.add_items","order.create"])");
  loadPaidOrder();
  CashierOrderDialogs& d = dialogsWith(POSFeatureState::enabled);
  // Declined: the loaded order stays.
  QCoro::Task<bool> declined = d.continueCurrentTicket(&host);
  press("new-same-table-confirm-cancel");
  EXPECT_FALSE(await(std::move(declined)));
  EXPECT_EQ(cashier->state().appendOrderId, PosServiceDouble::kPaidOrderId);
  // Dismissed by a tap outside: the same.
  QCoro::Task<bool> dismissed = d.continueCurrentTicket(&host);
  tapOutside("new-same-table-confirm");
  EXPECT_FALSE(await(std::move(dismissed)));
  EXPECT_EQ(cashier->state().appendOrderId, PosServiceDouble::kPaidOrderId);
  // Another order loaded while the question is open: confirming does nothing.
  QCoro::Task<bool> replaced = d.continueCurrentTicket(&host);
  ASSERT_NE(waitShown("new-same-table-confirm"), nullptr);
  // The yes was meant for the order shown when the question opened. If it counted for order 4242,
  // the cashier would drop an order nobody was asked about.
  cashier->publish(cashier->state().copyWith({.appendOrderId = qint64(4242)}));
  press("new-same-table-confirm-confirm");
  EXPECT_FALSE(await(std::move(replaced)));
  EXPECT_EQ(cashier->state().appendOrderId, 4242);
  // Confirmed on the order still loaded: a new ticket on the same table.
  await(cashier->selectTable(*table(PosServiceDouble::kPaidTableId)));
  // The step before replaced the order id, so this makes sure that the table's own order is loaded
  // again before the question is confirmed.
  ASSERT_EQ(cashier->state().appendOrderId, PosServiceDouble::kPaidOrderId);
  QCoro::Task<bool> confirmed = d.continueCurrentTicket(&host);
  press("new-same-table-confirm-confirm");
  EXPECT_TRUE(await(std::move(confirmed)));
  // An id below 1 means that no order is loaded, so the next submission creates a ticket instead
  // of adding to the paid one.
  EXPECT_LT(cashier->state().appendOrderId, 1);
}

TEST_F(OrderContinuationDialogsTest, LeavingAppendModeAsksOnlyWhenUnsentLinesWouldGo) {
  signInWith(R"(["order.add_items","order.create"])");
  englishCashier();
  await(cashier->selectTable(*table(PosServiceDouble::kUnpaidTableId)));
  CashierOrderDialogs& d = dialogsWith(POSFeatureState::enabled);
  // Awaited without any press: an unpaid order can take more items, so continuing it puts no
  // question. A dialog here would leave the wait without an answer.
  ASSERT_TRUE(await(d.continueCurrentTicket(&host)));
  ASSERT_TRUE(cashier->state().appendModeActive);
  // One line that has not been sent is what makes leaving ask. The same call at the end of the
  // test, with no such line, returns without a press.
  cashier->addConfiguredItem(cashier->state().items[0], {});
  ASSERT_EQ(cashier->state().pendingLines().size(), 1);
  QCoro::Task<> kept = d.cancelCurrentAppend(&host);
  press("append-cancel-confirm-cancel");
  await(std::move(kept));
  EXPECT_TRUE(cashier->state().appendModeActive);
  EXPECT_EQ(cashier->state().pendingLines().size(), 1);
  QCoro::Task<> left = d.cancelCurrentAppend(&host);
  press("append-cancel-confirm-confirm");
  await(std::move(left));
  EXPECT_FALSE(cashier->state().appendModeActive);
  // Confirming gives up the unsent lines together with the mode, which is the loss the question
  // warned about.
  EXPECT_TRUE(cashier->state().pendingLines().isEmpty());
  // Without unsent lines it leaves at once.
  ASSERT_TRUE(await(d.continueCurrentTicket(&host)));
  await(d.cancelCurrentAppend(&host));
  EXPECT_FALSE(cashier->state().appendModeActive);
  // Leaving append mode does not unload the order. The cashier is back at the order as it was
  // before items were to be added.
  EXPECT_EQ(cashier->state().appendOrderId, PosServiceDouble::kUnpaidOrderId);
}

TEST_F(OrderContinuationDialogsTest, TheOrderContextDialogOffersWhatIsAllowed) {
  englishCashier();
  CashierOrderDialogs& d = dialogsWith(POSFeatureState::enabled);
  // `table` and `takeaway` say which choices the caller allows, and `answer` is what the task must
  // return for the exit named by `press`.
  struct Case {
    bool table, takeaway;
    const char* press;  // none: a tap outside
    std::optional<OrderContextResolution> answer;
  };
  const QList<Case> cases = {
      {true, true, "order-context-select-table", OrderContextResolution::selectTable},
      {true, true, "order-context-takeaway", OrderContextResolution::takeaway},
      {false, true, "order-context-cancel", std::nullopt},
      {true, false, nullptr, std::nullopt},
  };
  for (const Case& each : cases) {
    QCoro::Task<std::optional<OrderContextResolution>> asking =
        d.resolveOrderContext(&host, each.table, each.takeaway, "en");
    ASSERT_NE(waitShown("order-context-dialog"), nullptr);
    // Checks for presence and absence at once: a choice that is not allowed must be missing, not
    // merely disabled.
    EXPECT_EQ(shown("order-context-select-table") != nullptr, each.table);
    EXPECT_EQ(shown("order-context-takeaway") != nullptr, each.takeaway);
    if (each.press)
      press(each.press);
    else
      tapOutside("order-context-dialog");
    EXPECT_EQ(await(std::move(asking)), each.answer);
    // The next round looks for the same object names, so the old dialog has to be gone first or it
    // could be taken for the new one.
    ASSERT_TRUE(gone("order-context-dialog"));
  }
  // With neither choice allowed the question is still shown, and Cancel is its one way to answer.
  // Like the other exits without a choice it gives nullopt.
  QCoro::Task<std::optional<OrderContextResolution>> neither =
      d.resolveOrderContext(&host, false, false, "en");
  ASSERT_NE(waitShown("order-context-cancel"), nullptr);
  EXPECT_EQ(shown("order-context-select-table"), nullptr);
  EXPECT_EQ(shown("order-context-takeaway"), nullptr);
  press("order-context-cancel");
  EXPECT_EQ(await(std::move(neither)), std::nullopt);
}

TEST_F(OrderContinuationDialogsTest, TheCapacityDialogWantsAReason) {
  englishCashier();
  CashierOrderDialogs& d = dialogsWith(POSFeatureState::enabled);
  QCoro::Task<std::optional<QString>> asking = d.requestOrderCapacityConfirmation(&host);
  auto* dialog = waitShown<OrderCapacityConfirmationDialog>("order-capacity-dialog");
  ASSERT_NE(dialog, nullptr);
  tapOutside("order-capacity-dialog");  // a tap outside does nothing
  // Blanks alone count as no reason. The dialog stays open and shows the missing reason, so the
  // task is not yet answered.
  dialog->reason()->setText(QStringLiteral("   "));
  press("order-capacity-confirm");
  EXPECT_TRUE(dialog->missingReasonShown());
  EXPECT_TRUE(dialog->isVisible());
  // The blanks in front and the line break at the end are cut off, while the space between the
  // words stays.
  dialog->reason()->setText(QStringLiteral("  Kitchen checked \n"));
  press("order-capacity-confirm");
  EXPECT_EQ(await(std::move(asking)), QStringLiteral("Kitchen checked"));

  QCoro::Task<std::optional<QString>> back = d.requestOrderCapacityConfirmation(&host);
  press("order-capacity-cancel");
  // Going back gives nullopt, which the caller can tell apart from a reason.
  EXPECT_EQ(await(std::move(back)), std::nullopt);
}

TEST_F(OrderContinuationDialogsTest, TheConfirmationIsTrueOnlyForItsConfirmButton) {
  englishCashier();
  CashierOrderDialogs& d = dialogsWith(POSFeatureState::enabled);
  CashierConfirmRequest request;
  request.title = QStringLiteral("Clear this table?");
  // Markup in the message makes a difference visible: read as rich text, the tags would disappear
  // from the screen.
  request.message = QStringLiteral("<b>plain</b>");
  request.cancelLabel = QStringLiteral("Cancel");
  request.confirmLabel = QStringLiteral("Clear table");
  request.destructive = true;
  // The exits are functions without a result, because a fatal assertion such as the one in the
  // last of them returns from the function it stands in and needs it to be void.
  const QList<pos::test::TestFunction<void()>> exits = {
      [&] { press("pos-confirm-dialog-cancel"); },
      [&] { tapOutside("pos-confirm-dialog"); },
      [&] { QTest::keyClick(waitShown("pos-confirm-dialog"), Qt::Key_Escape); },
      [&] {
        auto* dialog = waitShown<PosStyledDialog>("pos-confirm-dialog");
        ASSERT_NE(dialog, nullptr);
        dialog->header()->closeButton()->click();
      },
  };
  for (const auto& exit : exits) {
    // A new question for each exit, as one dialog gives a single answer. Cancel, a tap outside,
    // Escape and the close button must all come out as false.
    QCoro::Task<bool> asking = d.confirm(&host, request);
    exit();
    EXPECT_FALSE(await(std::move(asking)));
    ASSERT_TRUE(gone("pos-confirm-dialog"));
  }
  QCoro::Task<bool> asking = d.confirm(&host, request);
  EXPECT_EQ(labelText("pos-confirm-dialog-message"), "<b>plain</b>");
  // The text alone proves little, because a label returns its source string even when it draws it
  // as rich text. The format shows that the tags are displayed as written.
  EXPECT_EQ(waitShown<QLabel>("pos-confirm-dialog-message")->textFormat(), Qt::PlainText);
  press("pos-confirm-dialog-confirm");
  EXPECT_TRUE(await(std::move(asking)));
}

TEST_F(OrderContinuationDialogsTest, ABenefitApprovalOpensTheManagerDialog) {
  englishCashier();
  CashierOrderDialogs& d = dialogsWith(POSFeatureState::enabled);
  CashierBenefitApprovalRequest request;
  request.operation = CashierBenefitOperation::gift;
  request.approvalType = QStringLiteral("gift_override");
  // No session is passed along with the request. The dialog opens all the same, and the answer is
  // nullopt once it is cancelled.
  QCoro::Task<std::optional<QString>> asking = d.requestBenefitApproval(&host, request, "en");
  ASSERT_NE(waitShown("manager-approval-dialog"), nullptr);
  // Without a session handed in nothing can be approved: only Cancel is left.
  EXPECT_FALSE(waitShown<QAbstractButton>("manager-approval-confirm")->isEnabled());
  press("manager-approval-cancel");
  EXPECT_EQ(await(std::move(asking)), std::nullopt);
}

}  // namespace
}  // namespace pos::cashier_test
