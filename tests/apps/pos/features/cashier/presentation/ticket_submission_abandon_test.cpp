// The supervised abandon of a pending submission on the ticket panel: real widgets on Qt's
// offscreen platform over a signed-in cashier at the service double with a real database and
// secure store; the manager check is scripted, its PIN dialog is the real one.
#include <QLabel>
#include <QPushButton>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/ticket_panel.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"
#include "tests/apps/pos/features/cashier/presentation/scripted_cashier_dialogs.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::cashier_test {
namespace {

// Verifies the double's manager with its PIN; the cashier who asks is refused as the same staff
// member; anyone else is rejected.
class ScriptedManagerCheck : public PosSupervisedAbandonCheck {
 public:
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    asked << request.permission;
    PosManagerCheckResult result;
    if (request.staffNo == QLatin1String(PosServiceDouble::kStaffNo)) {
      result.failure = PosManagerCheckFailure::sameStaff;
    } else if (request.staffNo == QLatin1String(PosServiceDouble::kManagerStaffNo) &&
               request.pin == QLatin1String(PosServiceDouble::kManagerPin)) {
      result.manager = PosVerifiedManager{request.staffNo, {QStringLiteral("order.create")}};
      if (request.permission != QLatin1String("order.create")) {
        result.manager.reset();
        result.failure = PosManagerCheckFailure::permissionMissing;
      }
    } else {
      result.failure = PosManagerCheckFailure::rejected;
    }
    co_return result;
  }
  QStringList asked;
};

class TicketSubmissionAbandonTest : public CashierDoubleTest {
 protected:
  // The panel at its width in the workspace, inside a window of a terminal's size, which is
  // what the manager's dialog covers.
  TicketPanel& showPanel() {
    window_ = std::make_unique<QWidget>();
    PosI18nScope::install(window_.get(), u"en");
    window_->resize(1024, 720);
    panel_ = new TicketPanel(cashier.get(), &dialogs, window_.get());
    panel_->setCommands(cashierEngineTicketCommands(cashier.get()));
    panel_->setGeometry(0, 0, 380, 720);
    window_->show();
    QCoreApplication::processEvents();
    return *panel_;
  }
  template <class T = QWidget>
  T* named(const char* name) const {
    return panel_->findChild<T*>(QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    const QWidget* widget = named(name);
    return widget && widget->isVisibleTo(panel_);
  }
  QString scope() const {
    return submissionRecoveryScope(*session->apiClient(), PosServiceDouble::kRestaurantId);
  }
  std::optional<QString> recordKey() { return await(recoveryStore()->recordCommandKey(scope())); }

  test::ScriptedCashierDialogs dialogs;
  std::shared_ptr<ScriptedManagerCheck> check = std::make_shared<ScriptedManagerCheck>();
  std::unique_ptr<QWidget> window_;
  TicketPanel* panel_ = nullptr;  // the window's
};

TEST_F(TicketSubmissionAbandonTest, AManagerSetsAnUnreadableSubmissionAsideFromTheTicket) {
  managerCheck = check;
  CashierController* c = &readyCashier();
  c->orderContext().setOrderType(QStringLiteral("takeaway"));
  ASSERT_TRUE(waitFor([&] { return c->state().catalogStatus == CatalogStatus::ready; }));
  // Kept in the preferences, so the terminal starts in English again.
  await(c->setLanguage(QStringLiteral("en")));
  c->addConfiguredItem(*item(11), {});
  PosDoubleFault lost = PosDoubleFault::closeWithoutAnswer();
  lost.times = 2;
  home.service.scriptFault("POST", "/v2/pos/orders", lost);
  await(c->submission().submitOrder(nullptr, nullptr));
  ASSERT_TRUE(c->state().submissionRecoveryPending);
  showPanel();
  // While a resend may still end it, the cashier retries; no manager is offered.
  EXPECT_FALSE(shown("ticket-submission-abandon"));
  EXPECT_TRUE(named<QPushButton>("ticket-submit")->isEnabled());

  // The record is damaged; after a restart it cannot be opened.
  window_.reset();
  cashier.reset();
  std::function<int(PosSqlConnection&)> damage = [](PosSqlConnection& sql) {
    return sql.execute(QStringLiteral("UPDATE pos_submission_recoveries SET sealed_payload = ?"),
                       {QStringLiteral(R"({"version":1,"chunks":[]})")});
  };
  ASSERT_EQ(await(database()->run(std::move(damage))), 1);
  c = &startCashier();
  ASSERT_TRUE(waitFor([&] { return !c->state().submitting; }));
  ASSERT_TRUE(c->submission().recoveryUnreadable());
  ASSERT_EQ(c->state().langCode, "en");
  showPanel();
  ASSERT_TRUE(shown("ticket-submission-abandon"));
  EXPECT_FALSE(named<QPushButton>("ticket-submit")->isEnabled());
  EXPECT_EQ(named<QPushButton>("ticket-submission-abandon")->text(), "Ask a manager");
  QTest::qWait(30);  // the footer measures itself once its parts are laid out
  EXPECT_TRUE(test::saveScreenshot(panel_->grab().toImage(), "ticket_submission_abandon"));

  named<QPushButton>("ticket-submission-abandon")->click();
  PosManagerCheckDialog* pin = nullptr;
  ASSERT_TRUE(waitFor([&] {
    pin = window_->findChild<PosManagerCheckDialog*>();
    return pin && pin->isVisible();
  }));
  EXPECT_TRUE(pin->findChild<QLabel*>("pos-manager-check-reason")
                  ->text()
                  .startsWith("Set the unconfirmed submission aside."));
  EXPECT_TRUE(test::saveScreenshot(pin->grab().toImage(), "ticket_submission_abandon_check"));
  EXPECT_EQ(named<QLabel>("ticket-submit-error")->text(),
            CashierOrderSubmissionState::recoveryNotice("en"));
  // The cashier cannot approve their own abandon.
  pin->setStaffNumber(QString::fromLatin1(PosServiceDouble::kStaffNo));
  pin->pin()->setText(QString::fromLatin1(PosServiceDouble::kStaffPin));
  pin->submit();
  ASSERT_TRUE(waitFor([&] { return !pin->isVerifying(); }));
  EXPECT_EQ(pin->errorText(), "Another staff member must approve this.");
  EXPECT_TRUE(recordKey());
  EXPECT_TRUE(c->state().submissionRecoveryPending);

  pin->setStaffNumber(QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
  pin->pin()->setText(QString::fromLatin1(PosServiceDouble::kManagerPin));
  pin->submit();
  ASSERT_TRUE(waitFor([&] { return !c->state().submissionRecoveryPending; }));
  EXPECT_EQ(check->asked, QStringList({"order.create", "order.create"}));
  EXPECT_FALSE(recordKey());
  EXPECT_FALSE(c->state().ticketEditLocked());
  ASSERT_TRUE(waitFor([&] { return !shown("ticket-submission-abandon"); }));
  ASSERT_TRUE(shown("ticket-submit-error"));
  EXPECT_TRUE(named<QLabel>("ticket-submit-error")
                  ->text()
                  .startsWith("The unconfirmed submission was set aside."));
  QTest::qWait(30);
  EXPECT_TRUE(test::saveScreenshot(panel_->grab().toImage(), "ticket_submission_abandoned"));
  EXPECT_EQ(home.service.createdOrderCount(), 0);
}

}  // namespace
}  // namespace pos::cashier_test
