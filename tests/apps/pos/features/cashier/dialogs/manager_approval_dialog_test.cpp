// The manager approval dialog over a signed-in cashier and the service double: the request is
// created as it opens, the manager's PIN on its keypad, the token handed back once.
#include <gtest/gtest.h>

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_loaded_order_benefits.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "tests/apps/pos/features/cashier/dialogs/cashier_dialogs_fixture.h"

namespace pos::cashier_test {
namespace {

// Opens the manager approval dialog over a signed-in cashier and checks what reaches the service
// double, what the dialog shows and what the awaiting caller receives. The open helper starts the
// request as a coroutine and keeps the dialog; a test waits for the request to be created, types a
// PIN, confirms or cancels, then awaits the task for its token. A derived fixture reaches the same
// dialog through a discount on a loaded order. Other tests compare the keypad's geometry across
// window sizes and check how a benefit request becomes dialog inputs.
class ManagerApprovalDialogTest : public CashierDialogsTest {
 protected:
  void SetUp() override {
    CashierDialogsTest::SetUp();
    englishCashier();
  }

  ManagerApprovalEnvironment environment() {
    // Built from the current session's bare pointer, so an environment made before signInWith must
    // not be used after it.
    return {session.get(), ManagerApprovalService::sourceFor(session.get()), QStringLiteral("en")};
  }
  static ManagerApprovalInputs discount() {
    ManagerApprovalInputs inputs;
    inputs.approvalType = QStringLiteral("discount_override");
    inputs.targetType = QStringLiteral("order");
    inputs.targetId = 42;
    inputs.actionLabel = QStringLiteral("Benefits");
    inputs.amountMinor = 900;
    inputs.currency = QStringLiteral("EUR");
    inputs.reasonText = QStringLiteral("Regular");
    inputs.approvalContext = R"({"operation":"orderDiscount"})";
    return inputs;
  }
  QCoro::Task<std::optional<QString>> open(ManagerApprovalEnvironment env,
                                           ManagerApprovalInputs inputs = discount()) {
    // A QCoro task starts running at once, so the dialog can appear before anybody awaits it. The
    // caller has to keep the task, since the token comes back only through it.
    QCoro::Task<std::optional<QString>> asking =
        requestManagerApproval(&host, std::move(env), std::move(inputs));
    dialog = waitShown<ManagerApprovalDialog>("manager-approval-dialog");
    return asking;
  }
  bool requestCreated() {
    // An id above zero means the service has answered the creation. The busy check is needed as
    // well, so that the next press meets a dialog that has finished its work.
    return waitFor([&] { return dialog && dialog->requestId() > 0 && !dialog->isBusy(); });
  }
  void typePin(const char* pin) {
    // Each character is the last part of a key's name: '7' presses manager-approval-key-7. Since
    // press waits for a shown and enabled button, a disabled keypad fails the test.
    for (const char* c = pin; *c; ++c) press(QStringLiteral("manager-approval-key-") + *c);
  }
  bool idle() {
    return waitFor([&] { return dialog && !dialog->isBusy(); });
  }
  QList<PosDoubleRequest> sentTo(const QString& path) { return home.service.requestsTo(path); }
  QString approvePath() const {
    // Uses the dialog's current request id, so it is called only while the dialog exists and after
    // requestCreated.
    return QStringLiteral("/v2/pos/approval-tokens/%1/approve").arg(dialog->requestId());
  }
  // The staff sessions the double was asked to close, other than the cashier's own.
  QStringList revokedManagerTokens() {
    QStringList tokens;
    for (const PosDoubleRequest& logout : sentTo(QStringLiteral("/v2/pos/logout")))
      tokens.append(QString::fromUtf8(logout.header("X-POS-Staff-Session-Token")));
    // Leaves only sessions opened for a manager, so a logout of the cashier cannot be mistaken for
    // one.
    tokens.removeAll(QString::fromLatin1(PosServiceDouble::kStaffSessionToken));
    return tokens;
  }

  QPointer<ManagerApprovalDialog> dialog;
};

TEST_F(ManagerApprovalDialogTest, AManagerApprovesOnceAndTheirSessionIsClosed) {
  QCoro::Task<std::optional<QString>> asking = open(environment());
  ASSERT_TRUE(requestCreated());
  const auto created = sentTo(QStringLiteral("/v2/pos/approval-tokens"));
  ASSERT_EQ(created.size(), 1);
  // ordered_json compares the order of the fields too, while spacing does not matter. The context
  // was given as a string but has to arrive as a nested object, and the action label is not sent
  // at all.
  EXPECT_EQ(nlohmann::ordered_json::parse(created[0].body.toStdString()),
            nlohmann::ordered_json::parse(R"({"approval_type": "discount_override",
              "target_type": "order", "target_id": 42, "amount_minor": 900, "currency": "EUR",
              "reason": "Regular", "context": {"operation": "orderDiscount"}})"));
  EXPECT_EQ(labelText("manager-approval-instructions"), posT("en", "approval.instructions"));
  // Saving does not create folders, so the target folder has to exist first.
  QDir().mkpath(POS_SCREENSHOT_DIR);
  EXPECT_TRUE(dialog->grab().save(POS_SCREENSHOT_DIR "/manager-approval-dialog.png"));

  // Typed in: the PIN takes six digits only, "back" on an empty PIN does nothing.
  press("manager-approval-key-back");
  // Seven digits are pressed and the seventh is dropped, leaving a length of 6. Six presses of
  // "back" then empty the PIN, so that the manager's own can be typed.
  typePin("1234567");
  EXPECT_EQ(dialog->pinLength(), 6);
  for (int i = 0; i < 6; ++i) press("manager-approval-key-back");
  typePin(PosServiceDouble::kManagerPin);
  dialog->setStaffNumber(QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
  press("manager-approval-confirm");
  const std::optional<QString> token = await(std::move(asking));
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->startsWith(QLatin1String("approved-")));
  EXPECT_TRUE(gone("manager-approval-dialog"));

  // The token may be handed back before the logout has reached the service, so the logout is
  // waited for and not checked at once.
  ASSERT_TRUE(waitFor([&] { return revokedManagerTokens().size() == 1; }));
  // Only the manager's session ends. The cashier's token stays valid and the till's session still
  // carries the cashier's staff number.
  EXPECT_FALSE(home.service.hasStaffSession(revokedManagerTokens().first()));
  EXPECT_TRUE(
      home.service.hasStaffSession(QString::fromLatin1(PosServiceDouble::kStaffSessionToken)));
  EXPECT_EQ(session->state().staffNo, QString::fromLatin1(PosServiceDouble::kStaffNo));
}

TEST_F(ManagerApprovalDialogTest, RefusalsKeepTheRequestAndTheKeyOfTheSameManager) {
  QCoro::Task<std::optional<QString>> asking = open(environment());
  ASSERT_TRUE(requestCreated());
  const qint64 request = dialog->requestId();

  // Nothing typed, or the cashier's own number in another case: refused before sending.
  press("manager-approval-confirm");
  EXPECT_EQ(dialog->errorText(), posT("en", "approval.input_required"));
  typePin(PosServiceDouble::kStaffPin);
  dialog->setStaffNumber(QString::fromLatin1(PosServiceDouble::kStaffNo).toLower());
  press("manager-approval-confirm");
  EXPECT_EQ(dialog->errorText(), posT("en", "approval.self_blocked"));
  EXPECT_TRUE(sentTo(QStringLiteral("/v2/pos/login")).size() <= 1);  // the cashier's own
  // An empty list here shows that both refusals were decided in the dialog, without an approval
  // being sent.
  EXPECT_TRUE(sentTo(approvePath()).isEmpty());

  // A wrong PIN: the PIN is emptied, the staff number and the request stay.
  for (int i = 0; i < 6; ++i) press("manager-approval-key-back");
  dialog->setStaffNumber(QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
  // The PIN had to be emptied first, because digits beyond the sixth are dropped and the old ones
  // would have stayed.
  typePin("000000");
  press("manager-approval-confirm");
  // The confirm press only starts the exchange. The error, the PIN length and the key are read
  // once the dialog is no longer busy.
  ASSERT_TRUE(idle());
  EXPECT_EQ(dialog->errorText(), posT("en", "approval.invalid_credentials"));
  EXPECT_EQ(dialog->pinLength(), 0);
  EXPECT_EQ(dialog->staffNumber(), QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
  EXPECT_EQ(dialog->requestId(), request);
  const QString firstKey = dialog->approveKey();

  // The same manager again: the same key. Another staff number: a key of its own.
  typePin("000001");
  press("manager-approval-confirm");
  ASSERT_TRUE(idle());
  // The key follows the staff number and not the PIN: 000000 and 000001 under one number share it,
  // while M777 gets a different one.
  EXPECT_EQ(dialog->approveKey(), firstKey);
  dialog->setStaffNumber(QStringLiteral("M777"));
  typePin("000002");
  press("manager-approval-confirm");
  ASSERT_TRUE(idle());
  EXPECT_NE(dialog->approveKey(), firstKey);
  // Three refused attempts by two staff numbers still belong to the one request created when the
  // dialog opened.
  EXPECT_EQ(dialog->requestId(), request);

  press("manager-approval-cancel");
  // Cancelling gives no value at all, which a caller can tell apart from an empty token.
  EXPECT_EQ(await(std::move(asking)), std::nullopt);
}

TEST_F(ManagerApprovalDialogTest, AFailedCreationIsRetriedUnderItsKey) {
  // Scripted before the dialog opens, because opening it already sends the creation. The first
  // attempt uses the fault up, so the retry gets the double's normal answer.
  home.service.scriptFault(
      "POST", QStringLiteral("/v2/pos/approval-tokens"),
      PosDoubleFault::answer(503, "application/json", R"({"code":"BUSY","message":"Try later."})"));
  QCoro::Task<std::optional<QString>> asking = open(environment());
  // With no request to approve, the confirm button becomes the retry button. Both its text and its
  // enabled state are awaited, as the press that follows needs an enabled button.
  ASSERT_TRUE(waitFor([&] {
    auto* confirm = shown<QAbstractButton>("manager-approval-confirm");
    return confirm && confirm->isEnabled() && confirm->text() == posT("en", "common.retry");
  }));
  EXPECT_FALSE(dialog->errorText().isEmpty());
  press("manager-approval-confirm");
  ASSERT_TRUE(requestCreated());
  const auto created = sentTo(QStringLiteral("/v2/pos/approval-tokens"));
  ASSERT_EQ(created.size(), 2);
  // The same key on both attempts lets a service recognise the second as a repeat, so a creation
  // whose answer was lost need not produce two requests.
  EXPECT_EQ(created[0].header("Idempotency-Key"), created[1].header("Idempotency-Key"));
  press("manager-approval-cancel");
  EXPECT_EQ(await(std::move(asking)), std::nullopt);
}

TEST_F(ManagerApprovalDialogTest, AnUnauthorisedCreationSignsOutAndClosesWithoutAToken) {
  home.service.scriptFault(
      "POST", QStringLiteral("/v2/pos/approval-tokens"),
      PosDoubleFault::answer(401, "application/json",
                             R"({"code":"UNAUTHORIZED","message":"Session expired."})"));
  // Called directly because open waits to see the dialog, and this one may close itself before
  // that wait finds it.
  QCoro::Task<std::optional<QString>> asking =
      requestManagerApproval(&host, environment(), discount());
  EXPECT_EQ(await(std::move(asking)), std::nullopt);
  EXPECT_TRUE(gone("manager-approval-dialog"));
  // The 401 does more than close the dialog: the cashier's session has left the authenticated
  // phase as well.
  EXPECT_NE(session->state().phase, PosSessionPhase::authenticated);
}

TEST_F(ManagerApprovalDialogTest, AChangedSessionOrNoServiceLeavesOnlyCancel) {
  QCoro::Task<std::optional<QString>> asking = open(environment());
  ASSERT_TRUE(requestCreated());
  session->signOut();
  ASSERT_TRUE(waitFor([&] { return !dialog->ownsSession(); }));
  // The request had already been created, so it is the lost session alone that disables the
  // confirm button here.
  EXPECT_FALSE(shown<QAbstractButton>("manager-approval-confirm")->isEnabled());
  EXPECT_TRUE(labelText("manager-approval-error").startsWith(QLatin1String("The login")));
  press("manager-approval-cancel");
  EXPECT_EQ(await(std::move(asking)), std::nullopt);

  // The first session is signed out, so a new one is needed before the second half. Without it the
  // dialog could fail for the session and not for the absent service.
  signInWith("[]");
  // The source yields a null service, which the dialog has to report as an unavailable terminal
  // instead of sending anything.
  ManagerApprovalEnvironment none{session.get(),
                                  [] { return std::shared_ptr<ManagerApprovalService>(); },
                                  QStringLiteral("en")};
  QCoro::Task<std::optional<QString>> unavailable = open(none);
  // No request will be created in this case, so the error text is awaited in place of
  // requestCreated.
  ASSERT_TRUE(waitFor([&] { return !dialog->errorText().isEmpty(); }));
  EXPECT_EQ(dialog->errorText(), posT("en", "approval.terminal_unavailable"));
  EXPECT_FALSE(shown<QAbstractButton>("manager-approval-confirm")->isEnabled());
  press("manager-approval-cancel");
  EXPECT_EQ(await(std::move(unavailable)), std::nullopt);
}

// A discount of 9.00 where the cashier may give 5.00 alone.
CashierDiscountLimitExceeded approvalOverTheAmountLimit() {
  CashierDiscountLimitExceeded limit;
  limit.limitKind = QStringLiteral("discount_amount");
  limit.policy.currency = QStringLiteral("EUR");
  // Two decimals, so 500 minor units read as 5.00 and 900 as 9.00.
  limit.policy.currencyMinorUnit = 2;
  limit.policy.maxDiscountAmountMinor = 500;
  limit.amountMinor = 900;
  return limit;
}

// Where each key of the PIN keypad stands in the dialog.
QList<QRect> approvalKeyRects(QWidget* dialog) {
  // The order matters to tapApprovalPin: digits 1 to 9 stand at indexes 0 to 8, 0 at index 9 and
  // "back" at index 10. A key that is not found adds a null rectangle, which keeps the later
  // indexes right.
  QList<QRect> rects;
  for (const char* key : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "back"}) {
    auto* button =
        dialog->findChild<QWidget*>(QStringLiteral("manager-approval-key-") + QLatin1String(key));
    rects.append(button ? QRect(button->mapTo(dialog, QPoint(0, 0)), button->size()) : QRect());
  }
  return rects;
}

// A finger on the dialog at `point`: the press goes to whatever is drawn there.
void tapApprovalDialogAt(QWidget* dialog, QPoint point) {
  // Looks up the widget by position and not by name, so a key that has moved away from the point
  // is missed just as a finger would miss it.
  QWidget* under = dialog->childAt(point);
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(dialog, point));
}

// Digits tapped where the keys stood before anything was typed.
void tapApprovalPin(QWidget* dialog, const QList<QRect>& keys, const char* pin) {
  for (const char* c = pin; *c; ++c) {
    // The keypad order puts 0 after 9: '7' gives index 6, and '0' gives index 9.
    const int index = *c == '0' ? 9 : *c - '1';
    tapApprovalDialogAt(dialog, keys[index].center());
    // Lets a layout change caused by this tap, and events posted in turn by that change, take
    // effect before the next tap is aimed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
}

TEST_F(ManagerApprovalDialogTest, TheKeysStayUnderTheFingerWhenTheErrorComesAndGoes) {
  QDir().mkpath(POS_SCREENSHOT_DIR);
  struct Case {
    QSize window;
    const char* lang;
  };
  // 1280x690: a 720-high screen under a window manager's title bar.
  for (const Case& c : {Case{{1280, 720}, "en"}, Case{{1280, 720}, "zh-CN"},
                        Case{{1280, 690}, "en"}, Case{{1920, 1080}, "zh-CN"}}) {
    // Names the window size and language in each failure message inside the loop.
    SCOPED_TRACE(testing::Message()
                 << c.window.width() << "x" << c.window.height() << " " << c.lang);
    // The window gets its size before the dialog opens, so the dialog is laid out over the size
    // under test from the start.
    host.resize(c.window);
    ManagerApprovalEnvironment env = environment();
    env.langCode = QString::fromLatin1(c.lang);
    // The tallest form: a discount over the cashier's limit, explained above the keys.
    CashierBenefitApprovalRequest request;
    request.operation = CashierBenefitOperation::orderDiscount;
    request.approvalType = QStringLiteral("discount_override");
    request.targetType = QStringLiteral("order");
    request.targetId = 42;
    request.amountMinor = 900;
    request.currency = QStringLiteral("EUR");
    request.reason = QStringLiteral("Regular");
    request.limitExceeded = approvalOverTheAmountLimit();
    QCoro::Task<std::optional<QString>> asking =
        open(env, cashierBenefitApprovalInputs(request, env.langCode));
    ASSERT_TRUE(requestCreated());
    // Pending layout work is done before the rectangles are taken, as they are the reference for
    // all later taps and comparisons.
    QCoreApplication::processEvents();
    const QList<QRect> before = approvalKeyRects(dialog);

    // The whole keypad shows, nothing to scroll.
    auto* viewport = dialog->findChild<QScrollArea*>()->viewport();
    // Mapped into dialog coordinates, the same ones the key rectangles use. A null rectangle lies
    // within nothing, so a missing key fails the check below too.
    const QRect visible(viewport->mapTo(dialog.data(), QPoint(0, 0)), viewport->size());
    for (const QRect& key : before) EXPECT_TRUE(visible.contains(key)) << key.y();
    EXPECT_FALSE(dialog->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());

    // A wrong PIN: the refusal's line comes under the keypad and no key moves.
    dialog->setStaffNumber(QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
    tapApprovalPin(dialog, before, "000000");
    // Six counted digits mean that each tap landed on a digit key, even though the taps were aimed
    // at the earlier positions.
    EXPECT_EQ(dialog->pinLength(), 6);
    press("manager-approval-confirm");
    ASSERT_TRUE(idle());
    QCoreApplication::processEvents();
    ASSERT_EQ(dialog->errorText(), posT(c.lang, "approval.invalid_credentials"));
    // Compares all eleven rectangles, so neither a shift nor a change of size goes unnoticed while
    // the error line is showing.
    EXPECT_EQ(approvalKeyRects(dialog), before);
    // The size and language keep the pictures of the four cases apart, as in
    // manager-approval-error-1280x720-en.png.
    const QString shot = QStringLiteral(POS_SCREENSHOT_DIR "/manager-approval-error-%1x%2-%3.png")
                             .arg(c.window.width())
                             .arg(c.window.height())
                             .arg(QString::fromLatin1(c.lang));
    EXPECT_TRUE(dialog->grab().save(shot));

    // The first digit clears the line; all six land on their keys.
    tapApprovalPin(dialog, before, PosServiceDouble::kManagerPin);
    // The refusal emptied the PIN, so a length of 6 counts only the new taps. The approval that
    // follows shows that they also hit the right digits.
    EXPECT_EQ(dialog->pinLength(), 6);
    EXPECT_TRUE(dialog->errorText().isEmpty());
    EXPECT_EQ(approvalKeyRects(dialog), before);
    press("manager-approval-confirm");
    // Every round ends with its dialog gone, so the next open cannot find the old one under the
    // same name.
    const std::optional<QString> token = await(std::move(asking));
    ASSERT_TRUE(token);
    EXPECT_TRUE(gone("manager-approval-dialog"));
  }
}

// A loaded order whose discount is above what the cashier may give alone.
class LoadedDiscountApprovalTest : public ManagerApprovalDialogTest {
 protected:
  void SetUp() override {
    // Skips the direct parent's SetUp, which would start the cashier before the shift, the
    // approval limit and the benefit factory are in place.
    CashierDialogsTest::SetUp();
    home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    // The discount of 900 used below lies above this limit, so the service wants an approval token
    // for it.
    home.service.setBenefitApprovalAbove(500);
    benefitFactory = cashierBenefitParts;
    englishCashier();
    orderId = createTakeawayOrder();
    await(cashier->loadOrderIntoTicket(orderId, QString()));
    // The ticket has to hold the order before a test starts, since the discount is applied to the
    // loaded order and not to a new ticket.
    ASSERT_EQ(cashier->state().appendOrderId, orderId);
  }
  qint64 orderId = 0;
};

TEST_F(LoadedDiscountApprovalTest, AnOverLimitDiscountIsApprovedAndAppliedOnceUnderItsKey) {
  // The cast is unchecked. It holds only while cashierBenefitParts, set in SetUp, supplies this
  // type for loaded orders.
  auto& benefits =
      static_cast<CashierLoadedOrderBenefits&>(*cashier->benefitParts().loadedOrderBenefits);
  const ManagerApprovalEnvironment env = environment();
  // Run when the discount needs approval, not beforehand. It captures the environment by value, so
  // the copy lives as long as the callback does.
  CashierBenefitApprovalCallback approve = [this, env](CashierBenefitApprovalRequest request) {
    return requestCashierBenefitApproval(&host, env, std::move(request), QStringLiteral("en"));
  };
  QCoro::Task<> applying = benefits.applyLoadedOrderDiscount(
      900, QStringLiteral("fixed"), 0, QStringLiteral("Regular"), std::move(approve));
  // The open helper is not used here, so the field must be set by hand for requestCreated to work.
  dialog = waitShown<ManagerApprovalDialog>("manager-approval-dialog");
  ASSERT_TRUE(requestCreated());
  EXPECT_EQ(shown<QAbstractButton>("manager-approval-cancel")->text(), "Modify discount");
  typePin(PosServiceDouble::kManagerPin);
  dialog->setStaffNumber(QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
  press("manager-approval-confirm");
  await(std::move(applying));

  const auto posts = sentTo(QStringLiteral("/v2/pos/orders/%1/discounts").arg(orderId));
  // The first post goes out without a token and is refused; the second repeats it with the
  // approved token under the same key.
  ASSERT_EQ(posts.size(), 2);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  const Json first = Json::parse(posts[0].body.toStdString());
  const Json second = Json::parse(posts[1].body.toStdString());
  EXPECT_FALSE(first.contains("approval_token"));
  EXPECT_TRUE(second.value("approval_token", std::string()).starts_with("approved-"));
  // Counts what the service really stored. One fixed adjustment shows that the refused first post
  // left nothing behind.
  int discounts = 0;
  for (const auto& a : Json::parse(home.service.orderAdjustmentsJson(orderId).toStdString()))
    discounts += a["adjustment_type"] == "fixed";
  EXPECT_EQ(discounts, 1);
  EXPECT_FALSE(cashier->state().submitting);
  EXPECT_TRUE(cashier->state().submitError.isEmpty()) << cashier->state().submitError.toStdString();
  EXPECT_EQ(cashier->state().loadedOrderAdjustmentIds.size(), 1);
  ASSERT_TRUE(waitFor([&] { return revokedManagerTokens().size() == 1; }));
  EXPECT_FALSE(home.service.hasStaffSession(revokedManagerTokens().first()));
}

TEST(ManagerApprovalInputsRules, ABenefitRequestNamesItsActionAndLimit) {
  CashierBenefitApprovalRequest gift;
  gift.operation = CashierBenefitOperation::gift;
  gift.approvalType = QStringLiteral("gift_override");
  gift.amountMinor = 300;
  gift.currency = QStringLiteral("EUR");
  const ManagerApprovalInputs giftInputs = cashierBenefitApprovalInputs(gift, "en");
  EXPECT_EQ(giftInputs.actionLabel, "Gift");
  // A gift brings no button labels of its own, unlike an order discount.
  EXPECT_EQ(giftInputs.cancelLabel, std::nullopt);
  EXPECT_EQ(giftInputs.confirmLabel, std::nullopt);
  EXPECT_TRUE(giftInputs.explanation.isEmpty());
  // The context repeats the amount and currency beside the operation, and the ordered comparison
  // fixes their sequence too.
  EXPECT_EQ(
      nlohmann::ordered_json::parse(giftInputs.approvalContext.toStdString()),
      nlohmann::ordered_json::parse(R"({"operation":"gift","amount_minor":300,"currency":"EUR"})"));

  // Starts as a copy of the gift, so only the operation and approval type can account for the
  // different labels.
  CashierBenefitApprovalRequest order = gift;
  order.operation = CashierBenefitOperation::orderDiscount;
  order.approvalType = QStringLiteral("discount_override");
  const ManagerApprovalInputs plain = cashierBenefitApprovalInputs(order, "en");
  EXPECT_EQ(plain.actionLabel, "Benefits");
  EXPECT_EQ(plain.cancelLabel, QStringLiteral("Modify discount"));
  EXPECT_EQ(plain.confirmLabel, QStringLiteral("Ask manager to approve"));
  // The special labels come with the operation alone, while the explanation also needs an exceeded
  // limit.
  EXPECT_TRUE(plain.explanation.isEmpty());

  const CashierDiscountLimitExceeded limit = approvalOverTheAmountLimit();
  order.limitExceeded = limit;
  EXPECT_EQ(cashierBenefitApprovalInputs(order, "en").explanation,
            discountPolicyLimitMessage(u"en", limit));
  // Two empty strings would also be equal, so the message is separately required to have text.
  EXPECT_FALSE(cashierBenefitApprovalInputs(order, "en").explanation.isEmpty());
}

}  // namespace
}  // namespace pos::cashier_test
