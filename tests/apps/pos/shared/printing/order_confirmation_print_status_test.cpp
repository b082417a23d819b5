/*
 * Follows the print state of an order confirmation from the JSON it arrives in to a summary, and
 * from there to the status text, the action label, the coloured chip and the question asked before
 * an uncertain print is repeated. The widget tests build their summaries directly, so they do not
 * depend on the decoding. Texts take their language from the scope installed on the fixture's
 * window, which therefore has to be set before a text is read. The question is a coroutine: a test
 * starts it, lets events run, finds the dialog, closes it and then awaits the answer. Closed
 * dialogs must be flushed before the next search.
 */
#include "apps/pos/shared/printing/presentation/order_confirmation_print_status.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/printing/printing_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using State = OrderConfirmationPrintState;

// Json::parse throws on malformed text, so a typing error in a case fails the test and cannot pass
// as notRequested.
OrderConfirmationPrintSummary summaryOf(const char* json) {
  return OrderConfirmationPrintSummary::fromJson(Json::parse(json));
}

// Without a time zone argument QDateTime uses local time, so the expectations hold in whatever
// zone the test runs. The date is the one used in the JSON cases.
QDateTime localTime(int h, int m) { return QDateTime(QDate(2025, 3, 14), QTime(h, m)); }

TEST(OrderConfirmationPrintSummary, ReadsTheServicesState) {
  struct Case {
    const char* json;
    State state;
    QString attentionCode;
    std::optional<QDateTime> printedAt;
  };
  // A timestamp ending in Z is a UTC instant but is returned in local time, so the expected value
  // is converted rather than given as a fixed hour. Of the fraction .123456 the 123 milliseconds
  // remain.
  const QDateTime utc(QDate(2025, 3, 14), QTime(8, 5), Qt::UTC);
  // The state is trimmed but compared with its case, so " printed " is accepted while "PRINTED"
  // and the number 1 read as notRequested. An unreadable date loses just the date and keeps the
  // state. A numeric attention code becomes text, so 7 gives "7".
  const Case cases[] = {
      {R"("printed")", State::notRequested, "", std::nullopt},
      {R"(null)", State::notRequested, "", std::nullopt},
      {R"({})", State::notRequested, "", std::nullopt},
      {R"({"state":" printed ","last_printed_at":"2025-03-14T09:05:00"})", State::printed, "",
       localTime(9, 5)},
      {R"({"state":"printed","last_printed_at":" 2025-03-14T08:05:00.123456Z "})", State::printed,
       "", utc.addMSecs(123).toLocalTime()},
      {R"({"state":"printed","last_printed_at":"yesterday"})", State::printed, "", std::nullopt},
      {R"({"state":"PRINTED"})", State::notRequested, "", std::nullopt},
      {R"({"state":1})", State::notRequested, "", std::nullopt},
      {R"({"state":"pending"})", State::pending, "", std::nullopt},
      {R"({"state":"attention_required","attention_code":" uncertain "})", State::attentionRequired,
       "uncertain", std::nullopt},
      {R"({"state":"attention_required","attention_code":7})", State::attentionRequired, "7",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto summary = summaryOf(c.json);
    EXPECT_EQ(summary.state, c.state);
    EXPECT_EQ(summary.attentionCode, c.attentionCode);
    EXPECT_EQ(summary.lastPrintedAt, c.printedAt);
  }
  // Being uncertain takes both the attention state and the exact lower-case code; the same code on
  // a printed order does not count.
  EXPECT_TRUE(
      summaryOf(R"({"state":"attention_required","attention_code":"uncertain"})").isUncertain());
  EXPECT_FALSE(
      summaryOf(R"({"state":"attention_required","attention_code":"Uncertain"})").isUncertain());
  EXPECT_FALSE(summaryOf(R"({"state":"printed","attention_code":"uncertain"})").isUncertain());
  // Pending is the one state of the four that blocks a new request, as a print is already under
  // way.
  EXPECT_FALSE(summaryOf(R"({"state":"pending"})").canRequestPrint());
  for (const char* other : {R"({})", R"({"state":"printed"})", R"({"state":"attention_required"})"})
    EXPECT_TRUE(summaryOf(other).canRequestPrint());
  EXPECT_EQ(orderConfirmationPrintStateText(State::attentionRequired),
            "OrderConfirmationPrintState.attentionRequired");
}

// The window carries the language scope that the text functions look up from the widget they are
// given. googletest builds a new fixture for each test, so a language set in one test does not
// leak into the next.
class OrderConfirmationPrintTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1024, 700);
    PosI18nScope::install(&window_, u"en");
    window_.show();
  }
  // The language stays set on the window after the call, and other widgets in it see the change
  // too.
  QString status(const char* lang, const OrderConfirmationPrintSummary& summary) {
    PosI18nScope::find(&window_)->setLangCode(QString::fromLatin1(lang));
    return orderConfirmationPrintStatusText(&window_, summary);
  }
  QString action(const char* lang, const OrderConfirmationPrintSummary& summary) {
    PosI18nScope::find(&window_)->setLangCode(QString::fromLatin1(lang));
    return orderConfirmationPrintActionText(&window_, summary);
  }
  QWidget window_;
};

TEST_F(OrderConfirmationPrintTexts, NameEveryStateInFourLanguages) {
  const OrderConfirmationPrintSummary notRequested;
  const OrderConfirmationPrintSummary pending{.state = State::pending};
  const OrderConfirmationPrintSummary printed{.state = State::printed};
  const OrderConfirmationPrintSummary printedAt{.state = State::printed,
                                                .lastPrintedAt = localTime(9, 5)};
  const OrderConfirmationPrintSummary uncertain{.state = State::attentionRequired,
                                                .attentionCode = "uncertain"};
  // This differs from the summary above in one capital letter, which is enough to make it a plain
  // failure: "Print failed" in place of "Check printer".
  const OrderConfirmationPrintSummary failed{.state = State::attentionRequired,
                                             .attentionCode = "Uncertain"};
  struct Case {
    OrderConfirmationPrintSummary summary;
    const char* texts[4];  // en, es, zh-CN, zh-TW
  };
  const Case statusCases[] = {
      {notRequested, {"Not printed", "Sin imprimir", "未打印", "未列印"}},
      {pending, {"Printing", "Imprimiendo", "打印中", "列印中"}},
      {printed, {"Printed", "Impreso", "已打印", "已列印"}},
      {printedAt, {"Printed 09:05", "Impreso 09:05", "已打印 09:05", "已列印 09:05"}},
      {uncertain, {"Check printer", "Revisar impresora", "打印结果待确认", "列印結果待確認"}},
      {failed, {"Print failed", "Error de impresión", "打印失败", "列印失敗"}},
  };
  const Case actionCases[] = {
      {pending, {"Printing…", "Imprimiendo…", "打印中…", "列印中…"}},
      {printedAt,
       {"Reprint order confirmation", "Reimprimir confirmación", "再次打印点单确认单",
        "再次列印點單確認單"}},
      {uncertain,
       {"Check and reprint", "Revisar y reimprimir", "检查后重新打印", "檢查後重新列印"}},
      {failed,
       {"Retry order confirmation", "Reintentar confirmación", "重新打印点单确认单",
        "重新列印點單確認單"}},
  };
  const char* langs[] = {"en", "es", "zh-CN", "zh-TW"};
  // The expected texts are UTF-8 bytes, hence fromUtf8; read as Latin-1 the Chinese ones would be
  // garbled.
  for (const Case& c : statusCases)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(status(langs[i], c.summary), QString::fromUtf8(c.texts[i])) << langs[i];
  for (const Case& c : actionCases)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(action(langs[i], c.summary), QString::fromUtf8(c.texts[i])) << langs[i];
  // Other languages show the English text; the first print uses the shared text table.
  EXPECT_EQ(status("de", failed), "Print failed");
  // The action table above has no row for notRequested because its label comes from this shared
  // key.
  EXPECT_EQ(action("en", notRequested), posT("en", "payment_gate.print_confirmation"));
  EXPECT_EQ(action("zh-TW", notRequested), QString::fromUtf8("列印訂單確認單"));
}

TEST_F(OrderConfirmationPrintTexts, ChipShowsTheStatesColoursAndElides) {
  // The chip lives on the stack although window_ is its parent. That works because it is destroyed
  // at the end of the test body, before the window, and takes itself off the parent's list of
  // children.
  OrderConfirmationPrintStatusChip chip({}, &window_);
  struct Case {
    OrderConfirmationPrintSummary summary;
    QRgb background;
    QRgb foreground;
  };
  // The colours are 0xAARRGGBB, as rgba() includes the alpha; FF means opaque.
  const Case cases[] = {
      {{}, 0xFFF3F4F6, 0xFF5F6673},
      {{.state = State::pending}, 0xFFE8F1FF, 0xFF245CB5},
      {{.state = State::printed}, 0xFFEAF7EE, 0xFF18753A},
      {{.state = State::attentionRequired}, 0xFFFFF1E8, 0xFFA34200},
  };
  for (const Case& c : cases) {
    chip.setSummary(c.summary);
    EXPECT_EQ(chip.background().rgba(), c.background);
    EXPECT_EQ(chip.foreground().rgba(), c.foreground);
  }
  chip.setSummary({.state = State::attentionRequired, .attentionCode = "uncertain"});
  // At its size hint the chip has room for the full text. Narrowing it to 60 pixels below must
  // then shorten the shown text to one that ends in an ellipsis, U+2026.
  chip.resize(chip.sizeHint());
  chip.show();
  QApplication::processEvents();
  EXPECT_EQ(chip.shownText(), "Check printer");
  chip.resize(60, chip.height());
  EXPECT_TRUE(chip.shownText().endsWith(QChar(0x2026))) << chip.shownText().toStdString();
  PosI18nScope::find(&window_)->setLangCode(u"zh-TW");
  // The chip follows the language change without a new setSummary(). text() is compared here
  // because the chip is still 60 pixels wide and shownText() may be cut.
  EXPECT_EQ(chip.text(), QString::fromUtf8("列印結果待確認"));
}

// findChild() looks at descendants and not at the widget itself, so a dialog that is its own
// top-level window is missed by the first loop and found by the second. Null means that no such
// dialog exists.
PosStyledDialog* openGuard() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = widget->findChild<PosStyledDialog*>("order-confirmation-reprint-dialog"))
      return dialog;
  }
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->objectName() == "order-confirmation-reprint-dialog")
      return qobject_cast<PosStyledDialog*>(widget);
  return nullptr;
}

TEST_F(OrderConfirmationPrintTexts, GuardAsksOnlyWhenTheLastResultIsUncertain) {
  const OrderConfirmationPrintSummary uncertain{.state = State::attentionRequired,
                                                .attentionCode = "uncertain"};
  for (const OrderConfirmationPrintSummary& sure :
       {OrderConfirmationPrintSummary{}, OrderConfirmationPrintSummary{.state = State::printed},
        OrderConfirmationPrintSummary{.state = State::attentionRequired,
        .attentionCode = "Uncertain"}}) {
    // With a result that is not uncertain the task answers true by itself. If a dialog did open,
    // nothing here would close it.
    EXPECT_TRUE(test::awaitTask(confirmOrderConfirmationPrintIfUncertain(&window_, sure)));
    EXPECT_EQ(openGuard(), nullptr);
  }

  struct Case {
    const char* name;
    pos::test::TestFunction<void(PosStyledDialog*)> close;
    bool answer;
  };
  const Case cases[] = {
      {"reprint",
       [](PosStyledDialog* d) {
         QTest::mouseClick(d->findChild<QAbstractButton*>("order-confirmation-reprint-confirm"),
                           Qt::LeftButton);
       },
       true},
      {"cancel",
       [](PosStyledDialog* d) {
         QTest::mouseClick(d->findChild<QAbstractButton*>("order-confirmation-reprint-cancel"),
                           Qt::LeftButton);
       },
       false},
      {"closeButton",
       [](PosStyledDialog* d) { QTest::mouseClick(d->header()->closeButton(), Qt::LeftButton); },
       false},
      {"escape", [](PosStyledDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
      {"barrierTapIgnoredThenCancel",
       [](PosStyledDialog* d) {
         // The point near the corner lies on the barrier outside the dialog's panel. Events are
         // run first so that a wrongly accepted tap would have closed the dialog by the time it is
         // checked; reject() then ends the case, as the task waits for an answer.
         QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
         QApplication::processEvents();
         EXPECT_TRUE(d->isVisible());
         d->reject();
       },
       false},
      {"destroyed", [](PosStyledDialog* d) { delete d; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The task is kept and not awaited yet: awaiting it here would wait for a dialog that nobody
    // closes. Running events gives the dialog its chance to open.
    auto task = confirmOrderConfirmationPrintIfUncertain(&window_, uncertain);
    QApplication::processEvents();
    PosStyledDialog* dialog = openGuard();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    // The last case deletes the dialog in this call, so the pointer must not be used afterwards.
    // The task still has to finish, with false.
    c.close(dialog);
    EXPECT_EQ(test::awaitTask(std::move(task)), c.answer);
    QApplication::processEvents();
    // processEvents() can leave deferred deletes pending, so they are sent explicitly. Otherwise
    // openGuard() could still find the closed dialog here and in the next case.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openGuard(), nullptr);
  }
}

TEST_F(OrderConfirmationPrintTexts, Screenshots) {
  const QString dir = QStringLiteral(POS_SCREENSHOT_DIR);
  // Saving an image does not create missing folders.
  QDir().mkpath(dir);
  auto* column = new QVBoxLayout(&window_);
  column->setContentsMargins(24, 24, 24, 24);
  const OrderConfirmationPrintSummary summaries[] = {
      {},
      {.state = State::pending},
      {.state = State::printed},
      {.state = State::printed, .lastPrintedAt = localTime(9, 5)},
      {.state = State::attentionRequired, .attentionCode = "uncertain"},
      {.state = State::attentionRequired, .attentionCode = "printer_offline"},
  };
  QList<OrderConfirmationPrintStatusChip*> chips;
  for (const auto& summary : summaries) {
    auto* row = new QHBoxLayout;
    // The chip and the button get no parent here. Adding the row to the window's layout makes
    // window_ their parent, which lets findChildren() reach the buttons and has the window delete
    // them.
    auto* chip = new OrderConfirmationPrintStatusChip(summary);
    chips.append(chip);
    row->addWidget(chip);
    auto* action = new PosButton(PosButton::Look::outlined, {});
    action->setObjectName("order-confirmation-print-action");
    row->addWidget(action);
    row->addStretch();
    column->addLayout(row);
  }
  column->addStretch();
  // The widgets are built once and reused for both languages. The chips pick up the new language
  // themselves, whereas the buttons hold plain text and have to be relabelled.
  for (const char* lang : {"en", "zh-TW"}) {
    PosI18nScope::find(&window_)->setLangCode(QString::fromLatin1(lang));
    const auto actions = window_.findChildren<PosButton*>("order-confirmation-print-action");
    // The buttons come back in the order in which they joined the window, so index i also picks
    // the matching summary.
    for (int i = 0; i < actions.size(); ++i)
      actions[i]->setText(orderConfirmationPrintActionText(&window_, summaries[i]));
    // New texts change the size hints. The layout is applied at once so that the check for
    // shortened texts and the picture both see the final widths.
    window_.layout()->activate();
    QApplication::processEvents();
    for (auto* chip : chips) EXPECT_EQ(chip->shownText(), chip->text());
    EXPECT_TRUE(test::renderWithDialog(window_, nullptr)
                    .save(dir + "/order-confirmation-print-chips-" + lang + ".png"));

    // Entry 4 is the uncertain summary; with one of the others no dialog would open and the
    // assertion below would fail.
    auto task = confirmOrderConfirmationPrintIfUncertain(&window_, summaries[4]);
    QApplication::processEvents();
    PosStyledDialog* dialog = openGuard();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(test::renderWithDialog(window_, dialog)
                    .save(dir + "/order-confirmation-reprint-guard-" + lang + ".png"));
    // Rejecting lets the task finish with false, and the flush after it removes this dialog so
    // that the second language finds its own.
    dialog->reject();
    EXPECT_FALSE(test::awaitTask(std::move(task)));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace pos
