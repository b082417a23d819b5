// The original order change dialogs and the shift amount on the offscreen platform: what enables
// the confirming button, what they answer, their texts, and how they look at 1280x720.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_shift_amount_dialog.h"
#include "apps/pos/features/cashier/presentation/original_order_mutation_dialog.h"
#include "apps/pos/features/cashier/presentation/original_order_pricing_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// Both lines share this operation key, and it is part of the field names
// (original-void-qty-op-add-1-line-a) and of the expected JSON, which spell it out as literals. A
// new value here has to be carried into those strings too.
const QString kSource = QStringLiteral("op-add-1");

// The quantities 3 and 1 set the boundaries of the void cases: 4 is too many for the first line
// and 2 for the second. The order counts as well, since index 0 in the target box is line-a and
// index 1 is line-b.
QList<OriginalOrderMutationLineView> twoLines() {
  return {OriginalOrderMutationLineView(kSource, QStringLiteral("line-a"),
                                        QStringLiteral("Paella valenciana"), 3),
          OriginalOrderMutationLineView(kSource, QStringLiteral("line-b"),
                                        QStringLiteral("Agua con gas"), 1)};
}

// Turning a flag off leaves the whole section out of the policy instead of zeroing its limits.
// Money is in minor units and rates in basis points, so 2000 is shown as 20.00€ and 1000 as
// 10.00%.
FiscalCashierPricingPolicy pricingPolicy(bool discount = true, bool gift = true) {
  nlohmann::ordered_json policy = nlohmann::ordered_json::object();
  if (discount)
    policy["discount"] = {{"max_discount_amount_minor", 2000},
                          {"max_discount_rate_basis_points", 1000},
                          {"max_rounding_amount_minor", 99}};
  if (gift)
    policy["gift"] = {{"gift_min_order_minor", 1000},
                      {"max_gift_amount_minor", 1500},
                      {"max_gift_rate_basis_points", 1500}};
  return FiscalCashierPricingPolicy(policy);
}

// Runs a dialog's task and copies its result into the test's locals. A QCoro task starts at once,
// so the dialog is already open when the call returns and shown() can look for it. Both pointers
// must stay valid until the task ends.
template <typename T>
QCoro::Task<> keepAnswer(QCoro::Task<std::optional<T>> showing, std::optional<T>* answer,
                         bool* finished) {
  *answer = co_await std::move(showing);
  *finished = true;
}

// Tests reach the dialogs in two ways. Some construct a dialog on host_ and inspect it directly;
// others start a show function through keepAnswer(), find the dialog with shown(), fill it in,
// click, and wait for the finished flag before reading the answer. Widgets are found by object
// name, so those names are part of what is tested.
class OriginalMutationDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.resize(1280, 720);
    host_.show();
  }

  template <typename Dialog>
  Dialog* shown() {
    // A dialog that finished is freed on a later turn: the open one is the visible one.
    Dialog* dialog = nullptr;
    for (Dialog* candidate : host_.findChildren<Dialog*>())
      if (candidate->isVisible()) dialog = candidate;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing dialog is
    // recorded here and null is returned. Callers assert on the pointer before using it.
    EXPECT_TRUE(dialog);
    if (dialog) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    return dialog;
  }

  // Types as the cashier does on a hardware keyboard: the field's value goes, then the keys.
  static void type(QWidget* dialog, const QString& name, const QString& text) {
    auto* field = dialog->findChild<PosVirtualInputField*>(name);
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on after the
    // failure is recorded.
    ASSERT_TRUE(field) << name.toStdString();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    // Reading the text back separates a key the field refused from a value the dialog rejected.
    // Without it, a case that expects a disabled button could pass although its input never
    // arrived.
    ASSERT_EQ(field->controller()->text(), text) << name.toStdString();
  }

  // For texts no key sequence gives (characters beyond the basic plane, a tab).
  static void set(QWidget* dialog, const QString& name, const QString& text) {
    auto* field = dialog->findChild<PosVirtualInputField*>(name);
    ASSERT_TRUE(field) << name.toStdString();
    // Replaces the whole text through the controller, so there is nothing to clear first and no
    // focus is needed.
    field->controller()->setText(text);
  }

  static bool enabled(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
    EXPECT_TRUE(button) << name;
    // A missing button also reads as disabled, but the expectation above has then already failed
    // the test, so a misspelled name cannot satisfy a case that expects false.
    return button && button->isEnabled();
  }

  static void click(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    // A disabled button ignores the click. In the tests that wait for an answer, the dialog would
    // then stay open and the wait for finished would fail.
    QTest::mouseClick(button, Qt::LeftButton);
  }

  static void choose(QWidget* dialog, const char* name, int index) {
    auto* box = dialog->findChild<QComboBox*>(QString::fromLatin1(name));
    ASSERT_TRUE(box) << name;
    box->setCurrentIndex(index);
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex(), so it is sent
    // by hand. This also makes picking the index that is already current count as a choice.
    emit box->activated(index);
  }

  // The dialog in view: its scroll bars hidden, its labels not cut, its buttons on screen.
  void expectFits(QWidget* dialog, const QString& file) {
    // Lets pending layout and show events run, so that the positions read below are the final
    // ones.
    QCoreApplication::processEvents();
    for (QScrollBar* bar : dialog->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->isVisible()) << file.toStdString();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (!button->isVisible()) continue;
      // Button positions are relative to their own parent, so they are mapped to the dialog's
      // coordinates before being compared with its rectangle. The full rectangle has to lie
      // inside; a button cut at one edge fails.
      const QRect shown(button->mapTo(dialog, QPoint(0, 0)), button->size());
      EXPECT_TRUE(dialog->rect().contains(shown)) << file.toStdString();
    }
    EXPECT_TRUE(test::saveWidgetScreenshot(*dialog, file));
  }

  QWidget host_;
};

// Each case checks the confirming button and input() together: the button may be enabled only when
// input() has a value, and the other way round.
TEST_F(OriginalMutationDialogsTest, VoidUnitsAndReason) {
  struct Case {
    const char* name;
    QString unitsA;
    QString unitsB;
    QString reason;
    bool enabled;
  };
  const QString emoji = QString::fromUtf8("\xF0\x9F\x8D\x95");  // one code point, two units
  // Quantities are units to remove per line. At least one has to be above 0, none may exceed its
  // line, and "02" is refused although 2 of 3 units would be allowed. The reason is limited by
  // code points: 255 emoji take 510 QString units and pass, 256 do not.
  const QList<Case> cases{
      {"units and reason", "2", "0", "Cliente cambia", true},
      {"every line kept", "0", "0", "Cliente cambia", false},
      {"a hundred units", "100", "0", "Cliente cambia", false},
      {"leading zero", "02", "0", "Cliente cambia", false},
      {"above the line's units", "4", "0", "Cliente cambia", false},
      {"all of both lines", "3", "1", "Cliente cambia", true},
      {"second line above its units", "0", "2", "Cliente cambia", false},
      {"no reason", "1", "0", "", false},
      {"blank reason", "1", "0", "   ", false},
      {"255 code points", "1", "0", emoji.repeated(255), true},
      {"256 code points", "1", "0", emoji.repeated(256), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Allocated with the host as parent because a finished dialog is freed on a later turn of the
    // event loop, so it must not live on the stack.
    auto& dialog = *new OriginalOrderVoidDialog(&host_, QStringLiteral("en"), twoLines(), false);
    dialog.open();
    type(&dialog, "original-void-qty-op-add-1-line-a", c.unitsA);
    type(&dialog, "original-void-qty-op-add-1-line-b", c.unitsB);
    set(&dialog, "original-void-reason", c.reason);
    EXPECT_EQ(enabled(&dialog, "original-void-confirm"), c.enabled);
    EXPECT_EQ(dialog.input().has_value(), c.enabled);
    // Closes this case's dialog before the next one opens over the same host.
    dialog.reject();
  }
}

// The last argument selects the prepaid wording; the second half leaves it out and gets the unpaid
// title.
TEST_F(OriginalMutationDialogsTest, VoidAnswersTheChosenLinesInOrder) {
  std::optional<OriginalOrderVoidInput> answer;
  bool finished = false;
  auto running =
      keepAnswer(showOriginalOrderVoidInput(&host_, QStringLiteral("es"), twoLines(), true),
                 &answer, &finished);
  auto* dialog = shown<OriginalOrderVoidDialog>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->header()->titleLabel()->text(), originalBusinessText("es", "prepaid_reduce"));
  EXPECT_EQ(dialog->findChild<QLabel*>("original-void-hint")->text(),
            originalBusinessText("es", "prepaid_reduce_hint"));
  EXPECT_EQ(dialog->findChild<QLabel*>("original-void-line-op-add-1-line-a")->text(),
            QStringLiteral("Paella valenciana · 3"));
  // A line left at 0 does not appear in the answer at all, so the single selection expected below
  // is line-b with quantity 1.
  type(dialog, "original-void-qty-op-add-1-line-a", "0");
  type(dialog, "original-void-qty-op-add-1-line-b", "1");
  // The spaces around the reason are typed on purpose: the answer has to come back as "Sin gas",
  // trimmed.
  type(dialog, "original-void-reason", "  Sin gas  ");
  click(dialog, "original-void-confirm");
  ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->selections.size(), 1);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(answer->selections[0].toJson().dump(),
            R"({"source_operation_key":"op-add-1","line_key":"line-b","quantity":1})");
  EXPECT_EQ(answer->reason, QStringLiteral("Sin gas"));

  // Cancel and a tap outside answer nothing.
  finished = false;
  // The flag is lowered before this second run; left true from the first, it would end the wait
  // below at once.
  auto cancelled = keepAnswer(showOriginalOrderVoidInput(&host_, QStringLiteral("en"), twoLines()),
                              &answer, &finished);
  dialog = shown<OriginalOrderVoidDialog>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->header()->titleLabel()->text(), QStringLiteral("Remove unpaid items"));
  click(dialog, "original-dialog-cancel");
  ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
  // The variable still held the first run's selection, so an empty value here shows that
  // cancelling really delivered an empty answer.
  EXPECT_FALSE(answer);
}

TEST_F(OriginalMutationDialogsTest, CancelNeedsAReasonAddingNone) {
  struct Case {
    const char* name;
    bool cancel;
    QString reason;
    std::optional<QString> answer;
  };
  // Adding items needs no reason, and confirming it answers an empty string. That is an engaged
  // optional and differs from nullopt, which means the dialog was cancelled.
  const QList<Case> cases{
      {"cancel with a reason", true, "  Cliente se fue ", QStringLiteral("Cliente se fue")},
      {"cancel without a reason", true, "", std::nullopt},
      {"cancel with a blank reason", true, "    ", std::nullopt},
      {"adding items", false, "", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<QString> answer;
    bool finished = false;
    auto running =
        keepAnswer(showOriginalOrderMutationReason(&host_, c.cancel, QStringLiteral("zh-TW")),
                   &answer, &finished);
    auto* dialog = shown<OriginalOrderMutationReasonDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->header()->titleLabel()->text(),
              originalBusinessText("zh-TW", c.cancel ? "cancel_unpaid" : "add_items"));
    EXPECT_EQ(dialog->findChild<QLabel*>("original-mutation-hint")->text(),
              originalBusinessText("zh-TW", c.cancel ? "cancel_unpaid_hint" : "add_items_hint"));
    // The reason field exists only when cancelling an order, which is why the text is set under
    // the same condition below.
    EXPECT_EQ(dialog->findChild<PosVirtualInputField*>("original-cancel-reason") != nullptr,
              c.cancel);
    if (c.cancel) set(dialog, "original-cancel-reason", c.reason);
    const char* confirm = c.cancel ? "original-cancel-confirm" : "original-add-confirm";
    EXPECT_EQ(enabled(dialog, confirm), c.answer.has_value());
    // Without a valid reason the confirming button is disabled, so such a case leaves through the
    // cancel button; otherwise the task would never finish.
    if (c.answer)
      click(dialog, confirm);
    else
      click(dialog, "original-dialog-cancel");
    ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(OriginalMutationDialogsTest, PricingInput) {
  struct Case {
    const char* name;
    int mode;  // fixed, percentage, rounding, item_fixed
    // Index in the target box, following twoLines(): 1 is line-b. Without a value the box is left
    // untouched.
    std::optional<int> line;
    QString amount;
    QString reason;
    std::optional<std::string> discount;  // the selection's JSON; none: Done disabled
  };
  // Amounts become minor units and percentages basis points: "12,5" gives 1250 and "100" percent
  // gives 10000, with the unused one of the two fields at 0. "100.01" would be 10001 and is
  // refused. The accepted 100 percent is above the policy's 10.00%, so that limit does not decide
  // whether the dialog answers.
  const QList<Case> cases{
      {"fixed amount", 0, std::nullopt, "12,5", "Cliente habitual",
       R"({"discount_type":"fixed","amount_minor":1250,"rate_basis_points":0})"},
      {"a whole percent", 1, std::nullopt, "100", "Cliente habitual",
       R"({"discount_type":"percentage","amount_minor":0,"rate_basis_points":10000})"},
      {"percent above 100", 1, std::nullopt, "100.01", "Cliente habitual", std::nullopt},
      {"rounding", 2, std::nullopt, "0.30", "Redondeo",
       R"({"discount_type":"rounding","amount_minor":30,"rate_basis_points":0})"},
      {"item discount on a line", 3, 1, "1", "Cliente habitual",
       R"({"discount_type":"fixed","amount_minor":100,"rate_basis_points":0,"target":)"
       R"({"source_operation_key":"op-add-1","line_key":"line-b"}})"},
      {"item discount without a line", 3, std::nullopt, "1", "Cliente habitual", std::nullopt},
      {"amount of 0", 0, std::nullopt, "0", "Cliente habitual", std::nullopt},
      {"three decimals", 0, std::nullopt, "1.234", "Cliente habitual", std::nullopt},
      {"no amount", 0, std::nullopt, "", "Cliente habitual", std::nullopt},
      {"no reason", 0, std::nullopt, "5", "  ", std::nullopt},
      {"tab in the reason", 0, std::nullopt, "5", "Cliente\thabitual", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OriginalOrderPricingInput> answer;
    bool finished = false;
    auto running = keepAnswer(showOriginalOrderPricingInput(&host_, false, QStringLiteral("en"),
                                                            twoLines(), pricingPolicy()),
                              &answer, &finished);
    auto* dialog = shown<OriginalOrderPricingDialog>();
    ASSERT_TRUE(dialog);
    // The mode has to come before the amount, because changing it empties the amount field.
    choose(dialog, "original-pricing-mode", c.mode);
    EXPECT_EQ(dialog->findChild<QComboBox*>("original-pricing-target")->isVisible(), c.mode == 3);
    if (c.line) choose(dialog, "original-pricing-target", *c.line);
    type(dialog, "original-pricing-amount", c.amount);
    set(dialog, "original-pricing-reason", c.reason);
    EXPECT_EQ(enabled(dialog, "original-pricing-confirm"), c.discount.has_value());
    click(dialog, c.discount ? "original-pricing-confirm" : "original-dialog-cancel");
    ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
    ASSERT_EQ(answer.has_value(), c.discount.has_value());
    // Cancelled cases have no answer to compare further.
    if (!answer) continue;
    ASSERT_TRUE(answer->discount);
    EXPECT_EQ(answer->discount->toJson().dump(), *c.discount);
    EXPECT_FALSE(answer->target) << "an item discount carries its line inside the discount";
    EXPECT_EQ(answer->reason, c.reason);
  }
}

TEST_F(OriginalMutationDialogsTest, PricingModesLimitsAndGift) {
  // Choosing a mode starts the amount again and relabels the field.
  auto& discount = *new OriginalOrderPricingDialog(&host_, QStringLiteral("en"), false, twoLines(),
                                                   pricingPolicy());
  discount.open();
  EXPECT_EQ(discount.header()->titleLabel()->text(), posT("en", "cashier.discount"));
  // One line of limits per kind of discount, in a fixed order: 2000 minor units read 20.00€, 1000
  // basis points 10.00%, and 99 minor units 0.99€.
  EXPECT_EQ(
      discount.findChild<QLabel*>("original-pricing-limits")->text(),
      posT("en", "discount_policy.fixed", {{"amount", "20.00€"}}) + "\n" +
          posT("en", "discount_policy.percentage", {{"rate", "10.00%"}, {"amount", "20.00€"}}) +
          "\n" + posT("en", "discount_policy.rounding", {{"amount", "0.99€"}}));
  auto* modes = discount.findChild<QComboBox*>("original-pricing-mode");
  QStringList labels;
  for (int i = 0; i < modes->count(); ++i) labels << modes->itemText(i);
  // This order gives the mode indices their meaning: PricingInput and Screenshots choose modes by
  // the numbers 0 to 3.
  EXPECT_EQ(labels, (QStringList{"Order discount amount", "Discount percent",
                                 "Rounding discount amount", "Item discount amount"}));
  type(&discount, "original-pricing-amount", "7");
  choose(&discount, "original-pricing-mode", 1);
  auto* amount = discount.findChild<PosVirtualInputField*>("original-pricing-amount");
  EXPECT_EQ(amount->controller()->text(), QString());
  EXPECT_EQ(amount->keyboardTitle(), QStringLiteral("Discount percent"));
  EXPECT_EQ(discount.mode(), QStringLiteral("percentage"));
  // Has to be closed before the gift dialog is sought: both are the same type, and shown() picks
  // by type and visibility.
  discount.reject();

  // A gift answers the line and the reason only.
  std::optional<OriginalOrderPricingInput> answer;
  bool finished = false;
  auto running = keepAnswer(showOriginalOrderPricingInput(&host_, true, QStringLiteral("es"),
                                                          twoLines(), pricingPolicy()),
                            &answer, &finished);
  auto* gift = shown<OriginalOrderPricingDialog>();
  ASSERT_TRUE(gift);
  EXPECT_EQ(gift->header()->titleLabel()->text(), posT("es", "cashier.gift"));
  EXPECT_FALSE(gift->findChild<QComboBox*>("original-pricing-mode"));
  EXPECT_FALSE(gift->findChild<PosVirtualInputField*>("original-pricing-amount"));
  EXPECT_TRUE(gift->findChild<QLabel*>("original-pricing-limits")->text().contains("15.00%"));
  auto* targets = gift->findChild<QComboBox*>("original-pricing-target");
  // The lines start at index 0 with no placeholder entry before them, so choosing 0 below means
  // line-a.
  EXPECT_EQ(targets->itemText(0), QStringLiteral("Paella valenciana × 3"));
  set(gift, "original-pricing-reason", "Cumpleaños");
  EXPECT_FALSE(enabled(gift, "original-pricing-confirm")) << "no line chosen yet";
  choose(gift, "original-pricing-target", 0);
  click(gift, "original-pricing-confirm");
  ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->discount);
  // A gift names its line in target and leaves discount empty, the reverse of an item discount,
  // where the line sits inside the discount.
  ASSERT_TRUE(answer->target);
  EXPECT_EQ(answer->target->toJson().dump(),
            R"({"source_operation_key":"op-add-1","line_key":"line-a"})");
  EXPECT_EQ(answer->reason, QStringLiteral("Cumpleaños"));
}

// With the gift section in place, 1000 and 1500 minor units read 10.00€ and 15.00€, and 1500 basis
// points read 15.00%.
TEST_F(OriginalMutationDialogsTest, PricingLimitsTexts) {
  EXPECT_EQ(originalPricingLimitsText("en", true, pricingPolicy()),
            QStringLiteral("Minimum item subtotal 10.00€; gift limit 15.00€ and at most 15.00% of "
                           "the item subtotal."));
  // A policy without the mode's section: no limits and no input, whatever is typed.
  for (const bool gift : {false, true}) {
    SCOPED_TRACE(gift ? "gift" : "discount");
    // The flags are crossed so that the section left out is the one the dialog needs: with gift
    // false the policy holds only the gift section, with gift true only the discount section.
    const FiscalCashierPricingPolicy policy = pricingPolicy(gift, !gift);
    auto& dialog =
        *new OriginalOrderPricingDialog(&host_, QStringLiteral("en"), gift, twoLines(), policy);
    dialog.open();
    EXPECT_EQ(dialog.findChild<QLabel*>("original-pricing-limits")->text(), QString());
    // A gift dialog has no amount field, and type() would fail on it. The line and the reason are
    // filled in for both, so the missing section is what keeps the button disabled.
    if (!gift) type(&dialog, "original-pricing-amount", "5");
    choose(&dialog, "original-pricing-target", 0);
    type(&dialog, "original-pricing-reason", "Cliente");
    EXPECT_FALSE(enabled(&dialog, "original-pricing-confirm"));
    dialog.reject();
  }
}

TEST_F(OriginalMutationDialogsTest, ShiftAmount) {
  struct Case {
    const char* name;
    bool closing;
    QString text;
    std::optional<qint64> answer;
  };
  // Zero is a valid amount and answers 0, while an empty field answers nothing. Point and comma
  // both work as decimal separator, "12.5" and "12,5" giving 1250 minor units; a third decimal is
  // refused, not rounded.
  const QList<Case> cases{
      {"empty", false, "", std::nullopt},
      {"zero", false, "0", 0},
      {"one decimal", true, "12.5", 1250},
      {"comma", true, "12,5", 1250},
      {"three decimals", true, "1.234", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<qint64> answer;
    bool finished = false;
    auto running = keepAnswer(showOriginalShiftAmount(&host_, c.closing, QStringLiteral("en")),
                              &answer, &finished);
    auto* dialog = shown<OriginalShiftAmountDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->header()->titleLabel()->text(),
              c.closing ? QStringLiteral("Close local shift") : QStringLiteral("Open local shift"));
    auto* field = dialog->findChild<PosVirtualInputField*>("original-shift-amount");
    EXPECT_EQ(field->keyboardTitle(),
              originalBusinessText("en", c.closing ? "counted" : "opening"));
    // The empty case does not touch the field, so it also checks that a newly opened dialog cannot
    // be confirmed.
    if (!c.text.isEmpty()) type(dialog, "original-shift-amount", c.text);
    EXPECT_EQ(enabled(dialog, "original-shift-confirm"), c.answer.has_value());
    click(dialog, c.answer ? "original-shift-confirm" : "original-dialog-cancel");
    ASSERT_TRUE(pos::test::waitUntil([&] { return finished; }));
    EXPECT_EQ(answer, c.answer);
  }
}

// Goes through eleven dialog states for each of two sizes and two languages, 44 pictures in all.
// No answers are checked here, only the fit and the saving of each picture.
TEST_F(OriginalMutationDialogsTest, Screenshots) {
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    host_.resize(size);
    const QString sizeName = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    for (const QString& lang : {QStringLiteral("en"), QStringLiteral("zh-TW")}) {
      // Opens the dialog itself and rejects it afterwards, so callers pass one that is not open
      // yet. Size and language go into the file name, for example original-void-1280x720-en, which
      // keeps the pictures from overwriting each other.
      const auto shot = [&](QDialog& dialog, const QString& name) {
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        expectFits(&dialog, QStringLiteral("original-%1-%2-%3").arg(name, sizeName, lang));
        dialog.reject();
      };
      {
        auto& dialog = *new OriginalOrderVoidDialog(&host_, lang, twoLines(), false);
        shot(dialog, "void");
      }
      {
        auto& dialog = *new OriginalOrderVoidDialog(&host_, lang, twoLines(), true);
        shot(dialog, "prepaid-reduce");
      }
      {
        auto& dialog = *new OriginalOrderMutationReasonDialog(&host_, lang, true);
        shot(dialog, "cancel");
      }
      {
        auto& dialog = *new OriginalOrderMutationReasonDialog(&host_, lang, false);
        shot(dialog, "add");
      }
      for (int mode = 0; mode < 4; ++mode) {
        auto& dialog =
            *new OriginalOrderPricingDialog(&host_, lang, false, twoLines(), pricingPolicy());
        // Chosen before the dialog is opened, so the layout is measured with the fields of that
        // mode; only mode 3 shows the target box.
        choose(&dialog, "original-pricing-mode", mode);
        shot(dialog, QStringLiteral("discount-%1").arg(mode));
      }
      {
        auto& dialog =
            *new OriginalOrderPricingDialog(&host_, lang, true, twoLines(), pricingPolicy());
        shot(dialog, "gift");
      }
      for (const bool closing : {false, true}) {
        auto& dialog = *new OriginalShiftAmountDialog(&host_, lang, closing);
        shot(dialog, closing ? QStringLiteral("shift-close") : QStringLiteral("shift-open"));
      }
    }
  }
}

}  // namespace
}  // namespace pos
