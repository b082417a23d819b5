// The refund dialog on real widgets against the service double: the entry of each kind of
// payment, what confirming sends, the reconciliation and done views, the error texts, the
// historical refund button, and a reload after the session's repository was replaced.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/refunds/presentation/refund_dialog.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/refunds/application/refund_rig.h"
#include "tests/apps/pos/features/refunds/presentation/refund_widget_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

using test::kRefunds;

// Order 43: one card payment of 3000 without tip, 1000 of it refunded already; bill 70.
QByteArray plainOrderJson() {
  // The payment has 3000 - 1000 = 2000 left to refund, which the form offers as 20.00. It carries
  // no tip, so the dialog shows no tip modes for it.
  return R"({"id":43,"order_no":"A43","status":"completed","payment_status":"paid",
    "currency":"EUR","total_minor":3000,"settlement_bills":[{"id":70,"status":"paid"}],
    "payment_facts":[{"id":90,"payment_no":"P-90","provider":"card","payment_method_name":"Card",
      "status":"succeeded","currency":"EUR","amount_minor":3000,"refunded_amount_minor":1000,
      "reserved_refund_amount_minor":1000}]})";
}

// A manager check that lets the manager through.
class PassingManagerCheck : public PosSupervisedAbandonCheck {
 public:
  // Answers at once, without looking at who is asking: manager M001 is returned with exactly the
  // permission the request names.
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    PosManagerCheckResult result;
    result.manager = PosVerifiedManager{QStringLiteral("M001"), {request.permission}};
    co_return result;
  }
};

// Runs the dialog over a real controller, with order 42 paid with a tip and order 43 without one.
// open() builds a fresh controller and dialog, the helpers find widgets by object name and wait
// for the controller after a click, and the double's request log shows what was sent. The close
// callback fills result_.
class RefundDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NE(service_.listen(0), 0);
    ASSERT_TRUE(service_.putOrder(test::tippedOrderJson(42, 88, "card")));
    ASSERT_TRUE(service_.putOrder(plainOrderJson()));
    rig_ = std::make_unique<test::RefundRig>(dir_.path(), service_.baseUrl());
    // The button for historical refunds is shown only with this right.
    rig_->session->permissions.append(QStringLiteral("bill.read"));
    test::showRefundTestWindow(window_);
  }
  void TearDown() override {
    // The dialog goes first because it works with a plain pointer to the controller. Left to the
    // members' own destruction, controller_ would go before window_.
    if (dialog_) delete dialog_.data();
    controller_.reset();
  }

  void open(qint64 orderId, bool withHistory = true, const QString& lang = QStringLiteral("en")) {
    RefundControllerOptions options = rig_->options();
    options.managerCheck = std::make_shared<PassingManagerCheck>();
    // This destroys the controller of the previous open(), so a test closes or deletes its earlier
    // dialog before opening another.
    controller_ = std::make_unique<RefundController>(options);
    RefundDialogServices services;
    services.controller = controller_.get();
    // Reads the rig's session at each call, so rights changed by a test are seen without building
    // new services.
    services.session = [this] { return std::shared_ptr<const PosSessionState>(rig_->session); };
    // A default value is enough to make the historical entry available; the tests here check its
    // button but do not press it.
    if (withHistory) services.history = HistoricalRefundDialogServices{};
    result_.reset();
    dialog_ = showRefundDialog(&window_, services, orderId, lang,
                               [this](bool changed) { result_ = changed; });
    settle();
  }
  void settle() {
    // Idle counts as unsettled too, or the wait could end before the first load has begun. The
    // phase comes from the controller, so this also works after the dialog has closed.
    test::settleWhile([this] {
      const RefundPhase phase = controller_->state().phase;
      return phase == RefundPhase::loading || phase == RefundPhase::submitting ||
             phase == RefundPhase::idle;
    });
  }
  // Returns null both when the dialog is gone and when it has no such child, so callers test the
  // result.
  template <class T = QWidget>
  T* find(const char* name) const {
    return dialog_ ? dialog_->findChild<T*>(name) : nullptr;
  }
  bool shown(const char* name) const {
    QWidget* widget = find(name);
    // A widget that does not exist is reported like a hidden one.
    return widget && widget->isVisibleTo(dialog_);
  }
  QString label(const char* name) const {
    auto* found = find<QLabel>(name);
    return found ? found->text() : QString();
  }
  // The value of a breakdown row.
  QString row(const char* name) const {
    QWidget* widget = find(name);
    const auto labels = widget ? widget->findChildren<PosElidedLabel*>() : QList<PosElidedLabel*>();
    // A breakdown row holds two labels, the name and then the value. A missing row or another
    // number of labels gives an empty string.
    return labels.size() == 2 ? labels[1]->text() : QString();
  }
  QString fieldLabel(const char* name) const {
    auto* field = find<PosVirtualInputField>(name);
    // The field's caption is read through its accessible name.
    return field ? field->accessibleName() : QString();
  }
  void click(const char* name) {
    // Searching for the base class lets one helper press ordinary buttons and mode chips alike.
    auto* button = find<QAbstractButton>(name);
    ASSERT_TRUE(button) << name;
    button->click();
    settle();
  }
  void confirmWith(const QString& reason) {
    // Replaces only the reason; the amounts stay as the test or the chosen mode left them.
    dialog_->reasonText()->setText(reason);
    click("refund-confirm");
  }
  Json lastRefundBody() const {
    const auto sent = service_.requestsTo(kRefunds);
    // The result is null JSON when no refund was posted or when the last body cannot be parsed.
    return sent.isEmpty() ? Json() : posParseJson(sent.back().body).value_or(Json());
  }
  void shoot(const QString& name) {
    // Pending layout events have to run before the scroll bars are examined.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // A visible scroll bar means the content does not fit its panel. The check does not stop the
    // function, so the picture is still saved for a look.
    for (const QScrollBar* bar : dialog_->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->isVisible()) << name.toStdString();
    EXPECT_TRUE(test::saveScreenshot(test::renderWithDialog(window_, dialog_), name));
  }

  // Members are destroyed in reverse order, so the folder and the double outlive the rig that uses
  // them.
  QTemporaryDir dir_;
  PosServiceDouble service_;
  std::unique_ptr<test::RefundRig> rig_;
  QWidget window_;
  std::unique_ptr<RefundController> controller_;
  QPointer<RefundDialog> dialog_;
  std::optional<bool> result_;
};

TEST_F(RefundDialogTest, APaymentWithoutTipIsPrefilledAndSentWithoutTip) {
  open(43);
  ASSERT_EQ(controller_->state().phase, RefundPhase::ready);
  EXPECT_FALSE(shown("refund-mode-full"));
  EXPECT_TRUE(shown("refund-meal-input"));
  EXPECT_FALSE(shown("refund-tip-input"));
  // 3000 paid less 1000 already refunded leaves 2000 minor units.
  EXPECT_EQ(dialog_->amountText()->text(), "20.00");
  EXPECT_TRUE(shown("refund-payment-90"));
  shoot(QStringLiteral("refund_dialog_form"));

  dialog_->amountText()->setText(QStringLiteral("5.00"));
  confirmWith(QStringLiteral("cold soup"));
  ASSERT_EQ(controller_->state().phase, RefundPhase::succeeded);
  const Json body = lastRefundBody();
  // The typed 5.00 goes out as 500 minor units, and 2000 - 500 = 1500 is what the done view
  // reports as remaining.
  EXPECT_EQ(body["amount_minor"], 500);
  // The field is left out altogether, whereas a payment with a tip sends it even when it is 0.
  EXPECT_FALSE(body.contains("tip_amount_minor"));
  EXPECT_EQ(label("refund-done-title"), posT("en", "refund.completed"));
  EXPECT_EQ(label("refund-remaining"),
            posT("en", "refund.remaining_help", {{"amount", formatMoneyMinor(1500, "EUR")}}));
  shoot(QStringLiteral("refund_dialog_done"));
  click("refund-done");
  EXPECT_EQ(result_, true);
}

// The service names its stock methods in English; the card reads in the dialog's language.
TEST_F(RefundDialogTest, ThePaymentCardNamesAStockMethodInTheDialogsLanguage) {
  // The seeded method name is "Card" in each pass, so the other two titles can only come from the
  // dialog's language.
  for (const auto& [lang, title] :
       {std::pair{"en", "Card"}, std::pair{"zh-CN", "银行卡"}, std::pair{"es", "Tarjeta"}}) {
    open(43, true, QString::fromLatin1(lang));
    auto* card = find<QWidget>("refund-payment-90");
    ASSERT_NE(card, nullptr) << lang;
    auto* shown = card->findChild<PosElidedLabel*>("refund-payment-title");
    ASSERT_NE(shown, nullptr) << lang;
    // The titles are decoded as UTF-8 because the Chinese one lies outside Latin-1.
    EXPECT_EQ(shown->text(), QString::fromUtf8(title)) << lang;
    // Removes the dialog before the next pass replaces the controller it points to.
    delete dialog_.data();
  }
}

TEST_F(RefundDialogTest, TipModesShowTheirFieldsBreakdownAndSend) {
  // Payment 88 splits into 2600 for the meal and 400 for the tip. The sent amount includes the
  // tip: full sends 3000 with a tip of 400, while the other two modes start with a tip of 0 and
  // send 2600.
  const struct {
    const char* chip;
    bool amountField;
    bool tipField;
    const char* meal;
    const char* tip;
    const char* total;
    qint64 sentAmount;
    qint64 sentTip;
  } cases[] = {
      {"refund-mode-full", false, false, "26.00", "4.00", "30.00", 3000, 400},
      {"refund-mode-meal", true, false, "26.00", "0.00", "26.00", 2600, 0},
      {"refund-mode-custom", true, true, "26.00", "0.00", "26.00", 2600, 0},
  };
  for (const auto& c : cases) {
    // Stores the order afresh, so each pass starts with nothing refunded, whatever the pass before
    // confirmed.
    ASSERT_TRUE(service_.putOrder(test::tippedOrderJson(42, 88, "card")));
    open(42);
    ASSERT_EQ(controller_->state().phase, RefundPhase::ready) << c.chip;
    EXPECT_TRUE(shown("refund-mode-custom"));
    click(c.chip);
    // Checks both directions: the mode is full for the full chip and for no other.
    EXPECT_EQ(dialog_->mode() == RefundMode::full, std::string(c.chip) == "refund-mode-full");
    EXPECT_EQ(shown("refund-meal-input"), c.amountField) << c.chip;
    EXPECT_EQ(shown("refund-tip-input"), c.tipField) << c.chip;
    if (c.amountField) {
      EXPECT_EQ(fieldLabel("refund-meal-input"), posT("en", "tipping.meal"));
    }
    EXPECT_TRUE(row("refund-breakdown-meal").contains(QLatin1String(c.meal))) << c.chip;
    EXPECT_TRUE(row("refund-breakdown-tip").contains(QLatin1String(c.tip))) << c.chip;
    EXPECT_TRUE(row("refund-breakdown-total").contains(QLatin1String(c.total))) << c.chip;
    confirmWith(QStringLiteral("wrong order"));
    ASSERT_EQ(controller_->state().phase, RefundPhase::succeeded) << c.chip;
    EXPECT_EQ(lastRefundBody()["amount_minor"], c.sentAmount) << c.chip;
    // A tip of 0 is sent explicitly here, so an absent field would fail the comparison.
    EXPECT_EQ(lastRefundBody()["tip_amount_minor"], c.sentTip) << c.chip;
    click("refund-done");
  }
}

TEST_F(RefundDialogTest, LettersInTheTipFieldAreRefusedByTheController) {
  open(42);
  click("refund-mode-custom");
  // The field accepts the text as typed; it is not cleaned up, and the breakdown shows a dash in
  // place of amounts it cannot work out.
  dialog_->tipText()->setText(QStringLiteral("1x"));
  QApplication::processEvents();
  const QString dash(QChar(0x2014));
  EXPECT_EQ(row("refund-breakdown-meal"), dash);
  EXPECT_EQ(row("refund-breakdown-total"), dash);
  // With both the reason and the tip wrong, the missing reason is reported first. The amounts are
  // complained about once a reason is given.
  confirmWith(QString());
  EXPECT_EQ(label("refund-error"), posT("en", "refund.reason_required"));
  confirmWith(QStringLiteral("typo"));
  EXPECT_EQ(label("refund-error"), posT("en", "refund.components_invalid"));
  // Both attempts were refused locally, before anything was posted.
  EXPECT_TRUE(service_.requestsTo(kRefunds).isEmpty());
  // Switching modes resets the fields.
  click("refund-mode-meal");
  EXPECT_EQ(dialog_->amountText()->text(), "26.00");
  EXPECT_EQ(dialog_->tipText()->text(), "0.00");
}

TEST_F(RefundDialogTest, ErrorTexts) {
  // The rows cover the sources of a text. The message "x" shows that a known code decides by
  // itself, and REFUND_AMOUNT_INVALID reads differently for a payment with a tip. Two rows carry a
  // translation key as their message, PAYMENT_NOT_FOUND shows the service's own sentence, and an
  // empty message falls back to the general API text.
  const struct {
    const char* code;
    const char* message;
    bool tipped;
    QString text;
  } cases[] = {
      {"REFUND_REASON_REQUIRED", "x", false, posT("en", "refund.reason_required")},
      {"REFUND_ITEMS_UNAVAILABLE", "x", false, posT("en", "refund.items_unavailable")},
      {"REFUND_AMOUNT_INVALID", "x", false, posT("en", "refund.amount_invalid")},
      {"REFUND_AMOUNT_INVALID", "x", true, posT("en", "refund.components_invalid")},
      {"REFUND_STATUS_UNKNOWN", "x", false, posT("en", "refund.status_unknown")},
      {"REFUND_STORAGE_UNAVAILABLE", "x", false, posT("en", "refund.storage_unavailable")},
      {"REFUND_ORIGINAL_SHIFT_REQUIRED", "x", false, posT("en", "refund.original_shift_required")},
      {"CLIENT_UPGRADE_REQUIRED", "x", false, posT("en", "refund.upgrade_required")},
      {"SHIFT_NOT_OPEN", "x", false, posT("en", "settlement.open_shift_required")},
      {"AUTH_REQUIRED", "refund.login_expired", false, posT("en", "refund.login_expired")},
      {"POS_RESPONSE_INVALID", "settlement.submit_failed", false,
       posT("en", "settlement.submit_failed")},
      {"PAYMENT_NOT_FOUND", "Payment not found.", false, QStringLiteral("Payment not found.")},
      {"NETWORK_ERROR", "", false, posApiErrorText(u"en", "NETWORK_ERROR", "")},
  };
  for (const auto& c : cases) {
    const CheckoutFailure failure(CheckoutFailureKind::rejected, QString::fromLatin1(c.code),
                                  QString::fromLatin1(c.message));
    const QString text = refundErrorText(QStringLiteral("en"), failure, c.tipped);
    EXPECT_EQ(text, c.text) << c.code;
    // Two empty strings would pass the comparison above, so emptiness is tested separately.
    EXPECT_FALSE(text.isEmpty()) << c.code;
  }
}

TEST_F(RefundDialogTest, TheHistoricalButtonFollowsCommandAndRight) {
  open(43);
  EXPECT_TRUE(shown("open-historical-refund"));
  dialog_->finish(false);
  // The right is taken from the shared session between two dialogs; the next open() shows the
  // button gone.
  rig_->session->permissions.removeAll(QStringLiteral("bill.read"));
  open(43);
  EXPECT_FALSE(shown("open-historical-refund"));
  dialog_->finish(false);
  rig_->session->permissions.append(QStringLiteral("bill.read"));

  // A refund whose answer was lost: reconciliation, with close and retry only.
  service_.scriptFault("POST", kRefunds, PosDoubleFault::closeWithoutAnswer());
  open(43);
  confirmWith(QStringLiteral("cold soup"));
  ASSERT_EQ(controller_->state().phase, RefundPhase::reconciliationRequired);
  EXPECT_FALSE(shown("open-historical-refund"));
  EXPECT_FALSE(shown("refund-confirm"));
  EXPECT_TRUE(shown("refund-close"));
  EXPECT_TRUE(shown("refund-retry"));
  EXPECT_FALSE(shown("refund-abandon"));
  // The next check dereferences the error, so its presence is asserted first.
  ASSERT_TRUE(controller_->state().error);
  EXPECT_EQ(label("refund-reconciliation-message"),
            refundErrorText(QStringLiteral("en"), *controller_->state().error, false));
  shoot(QStringLiteral("refund_dialog_reconciliation"));
  // The same command again, under its key.
  click("refund-retry");
  EXPECT_EQ(controller_->state().phase, RefundPhase::succeeded);
  const auto sent = service_.requestsTo(kRefunds);
  // The double logged both posts, so the first one did arrive and only its answer was lost.
  ASSERT_EQ(sent.size(), 2);
  // An equal key lets a service recognise the second post as a repeat and not as another refund.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
}

TEST_F(RefundDialogTest, ADeadEndOffersTheSupervisedAbandon) {
  service_.scriptFault("POST", kRefunds, PosDoubleFault::closeWithoutAnswer());
  open(43);
  confirmWith(QStringLiteral("cold soup"));
  // Taking the shift away after the lost answer turns the retry into a dead end, and the
  // controller then offers the key for abandoning.
  rig_->shiftId = 0;
  click("refund-retry");
  ASSERT_TRUE(controller_->state().abandonableKey);
  ASSERT_TRUE(shown("refund-abandon"));
  EXPECT_EQ(find<QAbstractButton>("refund-abandon")->text(), "Abandon with a manager");
  click("refund-abandon");
  // The manager dialog opens under the same window, so it is found from window_ and not from the
  // refund dialog.
  auto* check = window_.findChild<PosManagerCheckDialog*>();
  ASSERT_TRUE(check);
  // PassingManagerCheck reads neither the number nor the PIN typed here.
  check->setStaffNumber(QStringLiteral("M001"));
  check->pin()->setText(QStringLiteral("123456"));
  check->submit();
  // The manager's check is a call of its own, and the order loads again after the abandon:
  // wait for both to answer.
  test::settleWhile([this] {
    // The fixture's settle() would return at once, as it does not wait in the reconciliation
    // phase. Both conditions are needed: the key must be gone and the reloaded order ready.
    return controller_->state().abandonableKey.has_value() ||
           controller_->state().phase != RefundPhase::ready;
  });
  EXPECT_FALSE(controller_->state().abandonableKey);
  EXPECT_EQ(controller_->state().phase, RefundPhase::ready);
  // Only the first post reached the service; neither the blocked retry nor the abandon sent
  // another.
  EXPECT_EQ(service_.requestsTo(kRefunds).size(), 1);
}

TEST_F(RefundDialogTest, ClosingResults) {
  open(43);
  click("refund-cancel");
  EXPECT_EQ(result_, false);
  open(43);
  // open() emptied result_, so the false expected below comes from Escape and not from the cancel
  // button before it.
  QTest::keyClick(dialog_, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(result_, false);
  // Without any right the form still opens, and the refusal appears only when the refund is
  // confirmed.
  rig_->session->permissions = {};
  open(43);
  confirmWith(QStringLiteral("x"));
  EXPECT_EQ(label("refund-error"), posT("en", "error.permission"));
}

TEST_F(RefundDialogTest, WithoutASessionOnlyTheLoginExpiredText) {
  // Has to be set before open(), so that the first load already finds no session.
  rig_->signedIn = false;
  open(43);
  EXPECT_EQ(label("refund-message"), posT("en", "refund.login_expired"));
  EXPECT_TRUE(shown("refund-close"));
  EXPECT_FALSE(shown("refund-confirm"));
  click("refund-close");
  EXPECT_EQ(result_, false);
}

TEST_F(RefundDialogTest, AReplacedRepositoryLoadsTheOrderAgain) {
  open(43);
  ASSERT_EQ(controller_->state().phase, RefundPhase::ready);
  // Drops the requests of the first load, so the count at the end covers the reload alone.
  service_.clearRequests();
  rig_->repository = rig_->makeRepository();
  // Assigning the rig's new repository notifies nobody; this call makes the controller load the
  // order again.
  controller_->repositoryChanged();
  settle();
  EXPECT_EQ(controller_->state().phase, RefundPhase::ready);
  EXPECT_FALSE(shown("refund-spinner"));
  // Exactly one request: the order is loaded again, and not twice.
  EXPECT_EQ(service_.requestsTo(QStringLiteral("/v2/pos/orders/43")).size(), 1);
}

}  // namespace
}  // namespace pos
