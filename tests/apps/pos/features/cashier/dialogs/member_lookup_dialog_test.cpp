// The member lookup dialog over HTTP against the service double, on real widgets.
#include "apps/pos/features/cashier/presentation/dialogs/member_lookup_dialog.h"

#include <QDir>

#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/cashier/dialogs/cashier_dialogs_fixture.h"

namespace pos::cashier_test {
namespace {

// Records the member (and coupon) it is asked to put on the loaded order.
class RecordedMemberChange : public CashierLoadedOrderBenefitsState {
 public:
  // The list is shared because the cashier's parts own this object while the test goes on reading
  // what was recorded.
  explicit RecordedMemberChange(std::shared_ptr<QList<QPair<qint64, qint64>>> asked)
      : asked_(std::move(asked)) {}
  // Reports success but changes no cashier state, so a test sees only the request. Each pair holds
  // the coupon first and the member second: {0, 801} is member 801 without a coupon.
  QCoro::Task<bool> updateLoadedOrderMember(CashierCouponVoidConfirm, qint64 couponId,
                                            qint64 memberId, CashierMemberChangeApproval) override {
    asked_->append({couponId, memberId});
    co_return true;
  }
  QCoro::Task<bool> finishLoadedMutationError(PosApiException,
                                              std::shared_ptr<CashierBenefitsController>,
                                              qint64) override {
    co_return false;
  }
  QString loadedMutationKey(const QString&) override { return {}; }
  void completeLoadedMutation() override {}

 private:
  std::shared_ptr<QList<QPair<qint64, qint64>>> asked_;
};

// Holds the dialog's coroutine between open and finish. Tests start the cashier themselves, so
// that they can first change the permissions or the benefit factory.
class MemberLookupDialogTest : public CashierDialogsTest {
 protected:
  void SetUp() override {
    CashierDialogsTest::SetUp();
    benefitFactory = [](CashierController& c) { return cashierBenefitParts(c); };
  }

  void open(MemberLookupApplyHooks hooks = {}) {
    // The dialog gets the cashier's state as it is at this call, so a test publishes its changes
    // before opening.
    running.emplace(showPOSMemberLookupDialog(&host, cashier.get(), cashier->state(), hooks));
  }
  MemberLookupDialog* dialog() { return shown<MemberLookupDialog>("member-lookup-dialog"); }
  void searchFor(const QString& text) {
    auto* field = waitShown<PosVirtualInputField>("member-lookup-search");
    ASSERT_NE(field, nullptr);
    // The text goes in whole through the controller, spaces included, and Return then submits it
    // as the keyboard would.
    field->controller()->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
  }
  // Waits until the dialog has closed and its choice was applied.
  void finish() {
    ASSERT_TRUE(running);
    // Awaiting uses the task up. The reset makes a second finish without a new open fail at the
    // assertion above.
    await(std::move(*running));
    running.reset();
  }
  QList<PosDoubleRequest> searches() const { return requestsTo("memberships/search"); }
  void screenshot(const char* name) {
    // Pending layout and paint events run first, so the picture shows the finished dialog.
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(POS_SCREENSHOT_DIR));
    ASSERT_NE(dialog(), nullptr);
    dialog()->grab().save(QStringLiteral(POS_SCREENSHOT_DIR "/%1.png").arg(name));
  }
  void signInToRedeem() {
    // Includes promotion.redeem, with which choosing a member leads to the coupon page. It
    // replaces the session, so it comes before englishCashier.
    signInWith(R"(["bill.checkout","promotion.redeem","membership.read","membership.assign"])");
  }

  std::optional<QCoro::Task<>> running;
};

TEST_F(MemberLookupDialogTest, QueriesReachTheServiceAsTypedAndShortOnesNever) {
  englishCashier();
  open();
  searchFor(QStringLiteral(" 李 "));
  ASSERT_NE(waitShown<QLabel>("member-lookup-error"), nullptr);
  // Three characters were typed but only one is left after trimming, which is below the minimum of
  // two.
  EXPECT_EQ(labelText("member-lookup-error"), "Enter at least 2 characters.");
  EXPECT_TRUE(searches().isEmpty());

  // Holds +, &, #, % and a space, which would change or cut the query if sent unencoded. The outer
  // spaces are trimmed and the inner one has to survive.
  const QString odd = QStringLiteral("a+b&c#d%e f 会员");
  searchFor(QStringLiteral("  ") + odd + QStringLiteral(" "));
  ASSERT_TRUE(waitFor([&] { return searches().size() == 1; }));
  EXPECT_EQ(searches()[0].queryValue("q"), odd);
  EXPECT_EQ(searches()[0].queryValue("status"), "active");
  ASSERT_NE(waitShown<QLabel>("member-lookup-hint"), nullptr);
  EXPECT_EQ(labelText("member-lookup-hint"), "No active member matched this search.");

  // Two Chinese characters are enough; the row masks what it shows.
  searchFor(QStringLiteral("李小"));
  ASSERT_NE(waitShown<QWidget>("member-lookup-row-0"), nullptr);
  EXPECT_EQ(searches().last().queryValue("q"), QStringLiteral("李小"));
  QStringList lines;
  for (QLabel* line :
       shown("member-lookup-row-0")->findChildren<QLabel*>("member-lookup-row-0-line"))
    lines.append(line->text());
  // The member number keeps its last eight characters, the phone its last four digits, and the
  // e-mail address its first two letters and its domain.
  EXPECT_EQ(lines,
            (QStringList{QStringLiteral("Member no. …00000802"), QStringLiteral("••• ••• 8000"),
                         QStringLiteral("li***@example.cn"), QStringLiteral("0 points")}));

  // The number as a row shows it finds that member: the ellipsis is not sent.
  searchFor(QStringLiteral("…00000802"));
  ASSERT_TRUE(waitFor([&] { return searches().last().queryValue("q") == "00000802"; }));
  ASSERT_NE(waitShown<QWidget>("member-lookup-row-0"), nullptr);

  // A failure is the dialog's error; it stays open.
  home.service.scriptFault("GET", restaurantPath("memberships/search"),
                           PosDoubleFault::errorBody(500, R"({"code":"BOOM","message":"Down"})"));
  searchFor(QStringLiteral("ana"));
  // labelText is empty while no error label is shown, so this waits for the label and its text
  // together.
  ASSERT_TRUE(waitFor([&] { return !labelText("member-lookup-error").isEmpty(); }));
  EXPECT_NE(dialog(), nullptr);
  // The failed search also takes away the rows of the one before, so an outdated member cannot be
  // chosen.
  EXPECT_EQ(shown("member-lookup-row-0"), nullptr);
  press("member-lookup-cancel");
  finish();
  EXPECT_EQ(cashier->state().memberId, 0);
}

TEST_F(MemberLookupDialogTest, ALateAnswerOfAnEarlierSearchIsDropped) {
  englishCashier();
  open();
  // Keeps back the answer to the first search until releaseHeld, which makes the order of the two
  // answers certain.
  home.service.scriptFault("GET", restaurantPath("memberships/search"), PosDoubleFault::hold());
  searchFor(QStringLiteral("ana"));
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  EXPECT_TRUE(dialog()->loading());
  // The keyboard may submit while loading; the newer query wins.
  searchFor(QStringLiteral("li@"));
  ASSERT_NE(waitShown<QWidget>("member-lookup-row-0"), nullptr);
  EXPECT_EQ(shown<PosElidedLabel>("member-lookup-row-0-label")->text(), QStringLiteral("李小龙"));
  home.service.releaseHeld();
  ASSERT_TRUE(waitFor([&] { return searches().size() == 2 && home.service.heldCount() == 0; }));
  // A dropped answer changes nothing that could be awaited, so a fixed pause gives it time to do
  // harm before the row is checked again.
  QTest::qWait(100);
  EXPECT_EQ(shown<PosElidedLabel>("member-lookup-row-0-label")->text(), QStringLiteral("李小龙"));
  EXPECT_EQ(shown("member-lookup-row-1"), nullptr);
  screenshot("member_lookup_results");
  press("member-lookup-cancel");
  finish();
}

TEST_F(MemberLookupDialogTest, WithoutTheCouponPermissionSelectBindsTheMemberAtOnce) {
  englishCashier();
  open();
  searchFor(QStringLiteral("ana"));
  // press waits for the button, so the search result needs no wait of its own.
  press("member-lookup-select-0");
  finish();
  const CashierState& state = cashier->state();
  EXPECT_EQ(state.memberId, 801);
  EXPECT_EQ(state.memberName, QStringLiteral("Ana García"));
  EXPECT_EQ(state.memberNo, "M000801");
  EXPECT_EQ(state.memberTierCode, "gold");
  EXPECT_EQ(state.memberPointsBalance, 1250);
  EXPECT_EQ(state.memberCouponId, 0);
  // Name, number, tier and points were all filled in without a separate request for the member's
  // details.
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/memberships/801").isEmpty());
}

TEST_F(MemberLookupDialogTest, ANewTicketTakesTheMemberWithOnlyAUsableCoupon) {
  signInToRedeem();
  englishCashier();
  open();
  searchFor(QStringLiteral("ana"));
  press("member-lookup-select-0");
  ASSERT_NE(waitShown<QLabel>("member-lookup-coupon-subtitle"), nullptr);
  EXPECT_EQ(labelText("member-lookup-coupon-subtitle"), "Choose a coupon for member Ana García");
  // Of nine coupons only the issued and the claimed one that are eligible and in date.
  EXPECT_NE(shown("member-lookup-coupon-1"), nullptr);
  // Rows are numbered from 0, so row 1 present and row 2 absent means exactly two coupons.
  EXPECT_EQ(shown("member-lookup-coupon-2"), nullptr);
  EXPECT_EQ(shown<PosElidedLabel>("member-lookup-coupon-0-label")->text(),
            QStringLiteral("Lunch 10% off · LUNCH10"));
  screenshot("member_lookup_coupons");

  // Back keeps the search; a second choice takes the coupon without a code of its own.
  press("member-lookup-back");
  ASSERT_NE(waitShown<QWidget>("member-lookup-row-0"), nullptr);
  EXPECT_EQ(dialog()->searchText()->text(), "ana");
  press("member-lookup-select-0");
  press("member-lookup-use-coupon-1");
  finish();
  const CashierState& state = cashier->state();
  EXPECT_EQ(state.memberId, 801);
  EXPECT_EQ(state.memberCouponId, 9002);
  EXPECT_EQ(state.memberCouponName, "Free coffee");
  // The coupon has no code, so the ticket carries NO-9002 in its place.
  EXPECT_EQ(state.memberCouponCode, "NO-9002");
}

TEST_F(MemberLookupDialogTest, ALoadedOrderChangesItsMemberThroughTheLoadedOrderUpdate) {
  // The loaded-order member change is composed elsewhere; this one records what it was asked.
  auto asked = std::make_shared<QList<QPair<qint64, qint64>>>();
  // Set before englishCashier, so that the cashier is built with the recording part. The lambda
  // copies the shared pointer and the list outlives both.
  benefitFactory = [asked](CashierController& c) {
    // Starts from the real parts and swaps only the loaded-order one, so the rest of the cashier
    // works as usual.
    CashierBenefitParts parts = cashierBenefitParts(c);
    parts.loadedOrderBenefits = std::make_unique<RecordedMemberChange>(asked);
    return parts;
  };
  CashierController& c = englishCashier();
  // An appendOrderId other than zero is what makes this ticket a loaded order.
  c.publish(c.state().copyWith(
      {.appendOrderId = 77, .memberId = 801, .memberName = QStringLiteral("Ana García")}));
  open();
  press("member-lookup-clear");
  finish();
  // Removing the member is asked for as coupon 0 and member 0.
  EXPECT_EQ(*asked, (QList<QPair<qint64, qint64>>{{0, 0}}));
  EXPECT_EQ(c.state().memberId, 801);  // clearMember is not the way for a loaded order

  // The recorder left member 801 on the ticket, so it is taken off by hand before the search for a
  // new one.
  c.publish(c.state().copyWith({.clearMember = true}));
  open();
  searchFor(QStringLiteral("ana"));
  press("member-lookup-select-0");
  finish();
  EXPECT_EQ(asked->last(), (QPair<qint64, qint64>{0, 801}));
}

TEST_F(MemberLookupDialogTest, ReadOnlyTicketsShowTheSummaryAndLockedTicketsNothing) {
  CashierController& c = englishCashier();
  // A loaded order whose price is locked: the summary and Cancel only.
  c.publish(c.state().copyWith({.appendOrderId = 77,
                                .loadedOrderAppendLocked = true,
                                .memberId = 801,
                                .memberNo = QStringLiteral("M000801"),
                                .memberName = QStringLiteral("Ana García"),
                                .memberTierCode = QStringLiteral("gold"),
                                .memberPointsBalance = 1250}));
  open();
  ASSERT_NE(waitShown<QLabel>("member-lookup-summary-name"), nullptr);
  EXPECT_EQ(labelText("member-lookup-summary-name"), QStringLiteral("Ana García"));
  // The tier code "gold" is shown as the word "Gold", and number, tier and points are joined in
  // one line.
  EXPECT_EQ(labelText("member-lookup-summary-line"), "M000801 · Gold · 1250 points");
  EXPECT_FALSE(labelText("member-lookup-summary-locked").isEmpty());
  // With the price locked there is no way to remove, search for or change the member.
  EXPECT_EQ(shown("member-lookup-clear"), nullptr);
  EXPECT_EQ(shown("member-lookup-back"), nullptr);
  EXPECT_EQ(shown("member-lookup-search"), nullptr);
  screenshot("member_lookup_locked");
  press("member-lookup-cancel");
  finish();

  // An edit-locked ticket opens nothing.
  c.publish(c.state().copyWith({.submitting = true}));
  open();
  // No button is pressed, so this returns only because the task ends by itself without a dialog.
  finish();
  EXPECT_EQ(dialog(), nullptr);
}

TEST_F(MemberLookupDialogTest, WithTheFeatureOffOnlyALinkedMemberCanBeRemoved) {
  // englishCashier is not used because the feature has to be off from the start. Its waiting and
  // language setting are therefore done here.
  CashierController& c = startCashier(POSFeatureState::disabled);
  ASSERT_TRUE(waitFor([&] {
    return !c.state().ticketEditLocked() && c.state().catalogStatus == CatalogStatus::ready;
  }));
  c.publish(c.state().copyWith({.langCode = QStringLiteral("en")}));
  open();
  finish();
  EXPECT_EQ(dialog(), nullptr);  // no member, nothing to show

  c.publish(c.state().copyWith({.memberId = 801, .memberName = QStringLiteral("Ana García")}));
  open();
  ASSERT_NE(waitShown<QLabel>("member-lookup-availability"), nullptr);
  // The dialog opens for the linked member alone: it can be removed, but no other can be searched
  // for.
  EXPECT_EQ(shown("member-lookup-search"), nullptr);
  press("member-lookup-clear");
  finish();
  // On a new ticket the removal changes the state directly, with no loaded-order update in
  // between.
  EXPECT_EQ(c.state().memberId, 0);
}

TEST_F(MemberLookupDialogTest, AnUnauthorisedSearchClosesWithoutAChoice) {
  englishCashier();
  open();
  // Scripting after open is early enough, because no search is sent until Return is pressed.
  home.service.scriptFault(
      "GET", restaurantPath("memberships/search"),
      PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED","message":"Signed out"})"));
  searchFor(QStringLiteral("ana"));
  // Nothing presses Cancel, so the 401 itself must close the dialog for this to return.
  finish();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(cashier->state().memberId, 0);
}

}  // namespace
}  // namespace pos::cashier_test
