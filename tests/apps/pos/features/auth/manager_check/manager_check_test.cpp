// The supervised abandon's manager check against the service double, with the real session
// controller, logout controller and revocation journal; and its PIN dialog on the staff keypad.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/auth/logout/logout_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;
using test::LogoutHome;
using test::SessionHome;
using F = PosManagerCheckFailure;

// The double keeps its requests by path, so counting the ones on this path shows whether a check
// reached the service or ended before it.
const QString kLogin = QStringLiteral("/v2/pos/login");
const QString kLogout = QStringLiteral("/v2/pos/logout");

// Runs the check against a controller that is already signed in, so its revocations take the
// controller's own logout path. The member order matters: members are destroyed in reverse, so
// check goes before the controller it was built from, and both go before the home whose service
// and files they use.
class ManagerCheck : public ::testing::Test {
 protected:
  // The pairing is saved before the controller starts, so the start finds a terminal and ends
  // signed in. A failed assertion here makes the framework skip the test body, which keeps a test
  // from using a null check.
  void SetUp() override {
    home.savePairing(true);
    controller = home.startWithLogout();
    ASSERT_TRUE(SessionHome::settle(*controller));
    ASSERT_EQ(controller->state().phase, PosSessionPhase::authenticated);
    // The start's own send run touches the database; it ends before the test does.
    awaitTask(controller->retryPendingLogout(false));
    check = posSessionManagerCheck(*controller, posStaffAuthenticator(home.options().apiOptions));
  }
  void TearDown() override {
    // Waits for one more send run, so that a revocation begun late in a test has ended before home
    // is destroyed. The framework also calls TearDown after a failed SetUp, hence the null test.
    if (controller) awaitTask(controller->retryPendingLogout(false));
  }

  // The staff tokens revoked at the service so far; a revocation retried after a slow answer
  // counts once.
  QStringList revokedTokens() const {
    QStringList tokens;
    for (const auto& request : home.service.requestsTo(kLogout))
      tokens << QString::fromUtf8(request.header("X-POS-Staff-Session-Token"));
    // Keeps the first occurrence of each token and so the order of arrival, which lets a caller
    // take last() as the newest revoked token.
    tokens.removeDuplicates();
    return tokens;
  }

  LogoutHome home;
  std::unique_ptr<PosSessionController> controller;
  std::shared_ptr<PosSupervisedAbandonCheck> check;
};

TEST_F(ManagerCheck, VerifiesAnotherStaffMembersPermissionAndRevokesTheirSessionOnEveryPath) {
  struct Case {
    const char* name;
    QString staffNo;
    QString pin;
    QString permission;
    PosManagerCheckFailure failure;
    // True when the service accepts the login. A staff session then exists and has to be revoked,
    // even where the check itself goes on to refuse the request.
    bool signsIn;
  };
  // The second row signs in with blanks around the staff number, so the number is trimmed before
  // it is sent. The last two rows fail on the input alone: a PIN of five digits, and a staff
  // number that is blank.
  const std::vector<Case> cases = {
      {"manager with the permission", "M001", "654321", "shift.manage", F::none, true},
      {"manager without it", " M001 ", "654321", "fiscal.reset", F::permissionMissing, true},
      {"the staff member who asks", "S001", "123456", "shift.manage", F::sameStaff, true},
      {"wrong PIN", "M001", "111111", "shift.manage", F::rejected, false},
      {"five digits", "M001", "65432", "shift.manage", F::invalidInput, false},
      {"no staff number", "  ", "654321", "shift.manage", F::invalidInput, false},
  };
  for (const Case& c : cases) {
    // The double's request list grows over the whole loop, so both counts are taken before each
    // case and the expectations compare differences.
    const int logins = home.service.requestsTo(kLogin).size();
    const int revoked = revokedTokens().size();
    const PosManagerCheckResult result = awaitTask(check->verify({c.staffNo, c.pin, c.permission}));
    EXPECT_EQ(result.failure, c.failure) << c.name;
    EXPECT_EQ(result.verified(), c.failure == F::none) << c.name;
    if (result.verified()) {
      EXPECT_EQ(result.manager->staffNo, "M001") << c.name;
      EXPECT_TRUE(result.manager->permissions.contains("shift.manage")) << c.name;
    }
    // A wrong PIN still costs one login request, because the service decides on it; invalid input
    // must cost none.
    const bool sent = c.failure != F::invalidInput;
    EXPECT_EQ(home.service.requestsTo(kLogin).size(), logins + (sent ? 1 : 0)) << c.name;
    if (!c.signsIn) {
      // A revocation that must not happen gives no event to wait for. Running the event loop for
      // 50 ms gives a wrong one time to show up in the count.
      QTest::qWait(50);
      EXPECT_EQ(revokedTokens().size(), revoked) << c.name;
      continue;
    }
    // The manager's session goes through the revocation journal to the service at once.
    ASSERT_TRUE(pos::test::waitUntil([&] { return revokedTokens().size() == revoked + 1; }, 10000))
        << c.name;
    // The assertion above saw the list grow by exactly one, so the last token belongs to this
    // case. It must differ from the cashier's token, be unknown to the service by now, and appear
    // in clear in none of the home's files.
    const QString token = revokedTokens().last();
    EXPECT_NE(token, PosServiceDouble::kStaffSessionToken) << c.name;
    EXPECT_FALSE(home.service.hasStaffSession(token)) << c.name;
    EXPECT_FALSE(home.allFileBytes().contains(token.toUtf8())) << c.name;
    EXPECT_TRUE(SessionHome::settle(*controller));
  }
  // The cashier stays signed in; no PIN is kept anywhere.
  EXPECT_EQ(controller->state().phase, PosSessionPhase::authenticated);
  EXPECT_TRUE(home.service.hasStaffSession(PosServiceDouble::kStaffSessionToken));
  const QByteArray files = home.allFileBytes();
  EXPECT_FALSE(files.contains("654321"));
  EXPECT_FALSE(files.contains("123456"));
  // No revocation is left waiting at the end: the journal is idle and its rows are confirmed.
  EXPECT_TRUE(LogoutHome::idle(*home.logout));
  for (const auto& row : home.rows()) EXPECT_TRUE(row.confirmed);
}

// Covers three failures around the login: the revocation cannot be recorded, there is no session
// to ask from, and the connection closes without an answer. In the first, the PIN and the
// permission are good, yet the result must still be a failure.
TEST_F(ManagerCheck, ASessionThatCannotBeJournalledIsNeverAnApproval) {
  PosLoginManagerCheckOptions options;
  options.authenticator = posStaffAuthenticator(home.options().apiOptions);
  options.context = [this]() -> std::optional<PosManagerCheckContext> {
    // The asking staff member is S001, so M001 counts as somebody else and the check gets past the
    // same-staff refusal to the revocation.
    return PosManagerCheckContext{home.service.baseUrl(), PosServiceDouble::kTerminalId,
                                  PosServiceDouble::kTerminalToken, "S001"};
  };
  // Fails before any task is made, as a journal that cannot be opened does.
  options.revoke = [](PosSessionCredentials) -> QCoro::Task<> {
    // The lambda has no co_await or co_return, so it is a plain function and throws during the
    // call, before there is a task to await. The check has to catch that as well as a failure
    // inside the task.
    throw PosStateError(QStringLiteral("disk full"));
  };
  auto failing = posLoginManagerCheck(options);
  EXPECT_EQ(awaitTask(failing->verify({"M001", "654321", "shift.manage"})).failure, F::notRevoked);

  // The throwing revoke stays in the options. Getting noSession rather than notRevoked shows that
  // a missing context ends the check first.
  options.context = [] { return std::optional<PosManagerCheckContext>(); };
  auto signedOut = posLoginManagerCheck(options);
  EXPECT_EQ(awaitTask(signedOut->verify({"M001", "654321", "shift.manage"})).failure, F::noSession);

  // Back to the fixture's own check. A lost login answer is reported as unavailable, apart from a
  // rejected PIN, and keeps the network code for the caller.
  home.service.scriptFault("POST", kLogin, PosDoubleFault::closeWithoutAnswer());
  const auto lost = awaitTask(check->verify({"M001", "654321", "shift.manage"}));
  EXPECT_EQ(lost.failure, F::unavailable);
  EXPECT_EQ(lost.code, "NETWORK_ERROR");
}

TEST_F(ManagerCheck, ThePinDialogUsesTheStaffKeypadAndClearsThePin) {
  QWidget window;
  window.resize(1280, 720);
  PosI18nScope::install(&window, u"en");
  window.show();
  // The outer optional tells whether the callback has run, the inner one whether it brought a
  // manager. A single optional could not tell a dialog still open from one closed without
  // approval.
  std::optional<std::optional<PosVerifiedManager>> outcome;
  PosManagerCheckDialog* dialog = showPosManagerCheckDialog(
      &window, check, "shift.manage", "Approve setting it aside.",
      [&](std::optional<PosVerifiedManager> manager) { outcome = manager; });
  EXPECT_EQ(dialog->findChild<QLabel*>("pos-manager-check-reason")->text(),
            "Approve setting it aside.");

  dialog->submit();  // nothing entered yet
  // The outcome of a submit is read after isVerifying has dropped, since it may arrive through the
  // event loop.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->isVerifying(); }, 5000));
  EXPECT_EQ(dialog->errorText(), "Enter the manager's staff number and 6-digit PIN.");

  dialog->findChild<PosButton*>("pos-manager-check-staff-no")->click();
  // The keypad is looked up from the window, not from the dialog, and has to exist right after the
  // click.
  auto* keypad = window.findChild<PosStaffNumberKeyboardDialog*>();
  ASSERT_NE(keypad, nullptr);
  for (const char* key : {"M", "0", "0", "1"}) keypad->press(key);
  keypad->findChild<PosButton*>("pos-staff-number-keyboard-done")->click();
  EXPECT_EQ(dialog->staffNumber(), "M001");
  EXPECT_EQ(dialog->findChild<PosButton*>("pos-manager-check-staff-no")->text(), "M001");

  dialog->pin()->setText("111111");
  dialog->submit();
  // No event has been processed since submit, so these three lines see the dialog before the
  // answer: it is verifying, a second confirm is blocked, and the PIN has already left the field.
  EXPECT_TRUE(dialog->isVerifying());
  EXPECT_FALSE(dialog->findChild<PosButton*>("pos-manager-check-confirm")->isEnabled());
  EXPECT_TRUE(dialog->pin()->text().isEmpty());
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->isVerifying(); }, 5000));
  EXPECT_EQ(dialog->errorText(), "The staff number or PIN is not valid.");
  // A rejected PIN leaves the dialog open and the callback uncalled. The staff number is kept, so
  // the next attempt needs just a new PIN.
  EXPECT_FALSE(outcome);

  dialog->pin()->setText("654321");
  dialog->submit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return outcome.has_value(); }, 10000));
  // Tests the inner optional; the wait above has shown that the outer one is set.
  ASSERT_TRUE(*outcome);
  EXPECT_EQ((*outcome)->staffNo, "M001");
}

}  // namespace
}  // namespace pos
