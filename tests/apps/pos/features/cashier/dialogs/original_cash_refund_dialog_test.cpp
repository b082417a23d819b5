#include "apps/pos/features/cashier/presentation/dialogs/original_cash_refund_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoroSignal>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <stdexcept>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::cash_refund_dialog_test {

using Json = nlohmann::ordered_json;

OriginalCashRefundQuote quoteOf(const Json& selections, qint64 tipMinor, char source = 'f') {
  Json allocations = Json::array();
  qint64 meal = 0;
  for (const Json& s : selections) {
    const qint64 units = QString::fromStdString(s.at("quantity").get<std::string>()).toDouble();
    allocations.push_back({{"line_key", s.at("line_key")},
                           {"quantity", s.at("quantity")},
                           {"amount_minor", units * 300}});
    meal += units * 300;
  }
  const Json plan{{"amount_minor", meal + tipMinor},
                  {"meal_amount_minor", meal},
                  {"tip_amount_minor", tipMinor},
                  {"requires_correction", meal > 0},
                  {"allocations", allocations}};
  const Json answer{{"source_fingerprint", std::string(64, source)}, {"plan", plan}};
  return OriginalCashRefundQuote(
      QString(64, QLatin1Char('d')), QStringLiteral("P-1"), QStringLiteral("S-7"), 3,
      FiscalCashRefundQuote::fromCore(fiscalCanonicalJson(answer)), std::nullopt);
}

enum class Answer { quote, other, none, thrown };

// The quote callback as the card wires it: it records each ask and answers as scripted, holding
// its answer while `held` until the gate's text changes.
struct Quoter {
  QList<std::string> asks;
  QList<Answer> script;  // one per call; a quote once the script is used up
  bool held = false;
  PosTextEditingController gate;
  bool contextCurrent = true;
};

QCoro::Task<std::optional<OriginalCashRefundQuote>> answerQuote(Quoter* q, Json selections,
                                                                qint64 tipMinor) {
  q->asks.append(Json{{"selections", selections}, {"tip", tipMinor}}.dump());
  const Answer answer = q->script.isEmpty() ? Answer::quote : q->script.takeFirst();
  if (q->held) co_await qCoro(&q->gate, &PosTextEditingController::changed);
  switch (answer) {
    case Answer::quote:
      co_return quoteOf(selections, tipMinor);
    case Answer::other:
      co_return quoteOf(selections, tipMinor, 'e');
    case Answer::none:
      co_return std::nullopt;
    case Answer::thrown:
      throw std::runtime_error("quote failed");
  }
  co_return std::nullopt;
}

class OriginalCashRefundDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PosI18nScope::install(&host, u"en");
    host.resize(1280, 720);
    host.show();
  }

  // Lines: L1 3 units for 9.00, L2 nothing left, L3 units without an amount. Tip 2.00, 0.50
  // already refunded.
  static OriginalBusinessOrderView orderView(bool withPayment = true) {
    OriginalBusinessOrderViewFields fields(test::originalRuntimeScope());
    fields.orderNo = QStringLiteral("O-1");
    fields.billNo = QStringLiteral("B-1");
    fields.currency = QStringLiteral("EUR");
    if (withPayment) {
      POSBusinessPayment payment;
      payment.amountMinor = 900;
      payment.tipMinor = 200;
      fields.payment = payment;
      fields.refundedTipMinor = 50;
    }
    fields.refundLines = {{QStringLiteral("L1"), QStringLiteral("Noodle soup"), 3, 900},
                          {QStringLiteral("L2"), QStringLiteral("Green tea"), 0, 0},
                          {QStringLiteral("L3"), QStringLiteral("Spring roll"), 2, 0}};
    return OriginalBusinessOrderView(fields, Json::object());
  }

  OriginalCashRefundDialog* open(bool withPayment = true, const QString& lang = "en") {
    auto* dialog = new OriginalCashRefundDialog(
        &host, {.language = lang,
                .shiftNo = QStringLiteral("S-7"),
                .view = orderView(withPayment),
                .quote = [this](Json s, qint64 t) { return answerQuote(&q, std::move(s), t); },
                .isContextCurrent = [this] { return q.contextCurrent; }});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    QApplication::processEvents();
    return dialog;
  }

  template <class T = QWidget>
  static T* part(QWidget* dialog, const QString& name) {
    T* found = dialog->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  static void type(QWidget* dialog, const QString& name, const QString& text) {
    part<PosVirtualInputField>(dialog, name)->controller()->setText(text);
    QApplication::processEvents();
  }
  static bool enabled(QWidget* dialog, const QString& name) {
    return part(dialog, name)->isEnabled();
  }
  static bool shown(QWidget* dialog, const QString& name) {
    return part(dialog, name)->isVisible();
  }
  static QString label(QWidget* dialog, const QString& name) {
    return part<QLabel>(dialog, name)->text();
  }
  void release() {
    q.gate.setText(q.gate.text() + "x");
    QApplication::processEvents();
  }

  QWidget host;
  Quoter q;
};

// A quantity of units as the quote is asked for it.
std::string askOf(const char* units, qint64 tip) {
  Json selections = Json::array();
  if (units) selections.push_back({{"line_key", "L1"}, {"quantity", units}});
  return Json{{"selections", selections}, {"tip", tip}}.dump();
}

TEST_F(OriginalCashRefundDialogTest, TheInputDecidesWhetherAQuoteIsAskedAndWhatItCarries) {
  struct Case {
    const char* name;
    const char* units;
    const char* tip;
    std::optional<std::string> ask;  // none: no quote asked
    bool quantityError;
  };
  const std::vector<Case> cases = {
      {"all zero", "0", "0", std::nullopt, false},
      {"three units", "3", "0", askOf("3.0000", 0), false},
      {"leading zero", "01", "0", std::nullopt, true},
      {"nine digits", "123456789", "0", std::nullopt, true},
      {"above the remaining units", "4", "0", std::nullopt, true},
      {"tip only", "0", "1.50", askOf(nullptr, 150), false},
      {"tip above the refundable tip", "1", "1.51", std::nullopt, false},
      {"negative tip", "1", "-1", std::nullopt, false},
      {"units and tip", "2", "0.20", askOf("2.0000", 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q.asks.clear();
    OriginalCashRefundDialog* dialog = open();
    type(dialog, "original-refund-quantity-L1", c.units);
    type(dialog, "original-refund-tip", c.tip);
    type(dialog, "original-refund-reason", "Cold soup");
    if (c.ask) {
      ASSERT_FALSE(q.asks.isEmpty());
      EXPECT_EQ(q.asks.last(), *c.ask);
      EXPECT_TRUE(enabled(dialog, "original-refund-requote"));
      EXPECT_TRUE(enabled(dialog, "original-refund-confirm"));
    } else {
      // The asks of the steps before the last one may exist; the last input asks nothing.
      const qsizetype asked = q.asks.size();
      part<QAbstractButton>(dialog, "original-refund-requote")->click();
      QApplication::processEvents();
      EXPECT_EQ(q.asks.size(), asked);
      EXPECT_FALSE(enabled(dialog, "original-refund-requote"));
      EXPECT_FALSE(enabled(dialog, "original-refund-confirm"));
      EXPECT_EQ(label(dialog, "original-refund-quote-total"),
                originalBusinessText("en", "refund_total") + QStringLiteral(" · —"));
    }
    EXPECT_EQ(part<QCheckBox>(dialog, "original-refund-line-L1")->isChecked(),
              QString(c.units).toInt() > 0 && !c.quantityError);
    delete dialog;
  }
}

TEST_F(OriginalCashRefundDialogTest, LinesAndTipWithNothingToReturnCannotBeEdited) {
  OriginalCashRefundDialog* dialog = open();
  EXPECT_TRUE(enabled(dialog, "original-refund-line-L1"));
  for (const char* name : {"original-refund-line-L2", "original-refund-quantity-L2",
                           "original-refund-line-L3", "original-refund-quantity-L3"})
    EXPECT_FALSE(enabled(dialog, name)) << name;
  EXPECT_TRUE(enabled(dialog, "original-refund-tip"));
  delete dialog;
  dialog = open(false);
  EXPECT_FALSE(enabled(dialog, "original-refund-tip"));
  EXPECT_EQ(label(dialog, "original-refund-tip-remaining"),
            "Refundable tip · " + formatMoneyMinor(0, QStringLiteral("EUR")));
  delete dialog;
}

TEST_F(OriginalCashRefundDialogTest, TickingALineAsksForOneUnitAndShowsTheQuotedAmounts) {
  OriginalCashRefundDialog* dialog = open();
  part<QCheckBox>(dialog, "original-refund-line-L1")->click();
  QApplication::processEvents();
  EXPECT_EQ(part<PosVirtualInputField>(dialog, "original-refund-quantity-L1")->controller()->text(),
            "1");
  EXPECT_EQ(q.asks.last(), askOf("1.0000", 0));
  const QString total = label(dialog, "original-refund-quote-total");
  EXPECT_TRUE(total.startsWith(originalBusinessText("en", "refund_total") + " · "))
      << total.toStdString();
  EXPECT_TRUE(total.contains("3.00")) << total.toStdString();
  EXPECT_TRUE(label(dialog, "original-refund-line-quote-L1").contains("3.00"));
  EXPECT_TRUE(label(dialog, "original-refund-line-quote-L3").endsWith(QStringLiteral("—")));
  part<QCheckBox>(dialog, "original-refund-line-L1")->click();
  QApplication::processEvents();
  EXPECT_EQ(part<PosVirtualInputField>(dialog, "original-refund-quantity-L1")->controller()->text(),
            "0");
  EXPECT_TRUE(label(dialog, "original-refund-quote-total").endsWith(QStringLiteral("—")));
  delete dialog;
}

TEST_F(OriginalCashRefundDialogTest, TheReasonMustBeOneLineOfAtMost1000Bytes) {
  struct Case {
    const char* name;
    QString reason;
    bool accepted;
  };
  const QString threeByte(333, QChar(0x9000));
  const std::vector<Case> cases = {
      {"1000 bytes", threeByte + "a", true},
      {"1001 bytes", threeByte + "ab", false},
      {"blank", "   ", false},
      {"trimmed", "  Cold soup  ", true},
      {"line feed", "Cold\nsoup", false},
      {"escape", QStringLiteral("Cold") + QChar(0x1b) + "soup", false},
      {"next line", QStringLiteral("Cold") + QChar(0x85) + "soup", false},
  };
  OriginalCashRefundDialog* dialog = open();
  type(dialog, "original-refund-quantity-L1", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type(dialog, "original-refund-reason", c.reason);
    EXPECT_EQ(enabled(dialog, "original-refund-confirm"), c.accepted);
  }
  delete dialog;
}

TEST_F(OriginalCashRefundDialogTest, OnlyTheLatestAnswerCountsWhileTyping) {
  q.held = true;
  OriginalCashRefundDialog* dialog = open();
  type(dialog, "original-refund-quantity-L1", "1");
  EXPECT_TRUE(shown(dialog, "original-refund-quote-pending"));
  type(dialog, "original-refund-quantity-L1", "2");
  ASSERT_EQ(q.asks.size(), 2);
  release();  // both answers arrive; the first is dropped
  EXPECT_FALSE(shown(dialog, "original-refund-quote-pending"));
  EXPECT_TRUE(label(dialog, "original-refund-quote-total").contains("6.00"))
      << label(dialog, "original-refund-quote-total").toStdString();
  delete dialog;
}

TEST_F(OriginalCashRefundDialogTest, ConfirmationReturnsOnlyTheQuoteStillTheSame) {
  struct Case {
    const char* name;
    Answer fresh;
    bool returned;
  };
  const std::vector<Case> cases = {
      {"same fingerprint", Answer::quote, true},
      {"other fingerprint", Answer::other, false},
      {"no answer", Answer::none, false},
      {"thrown", Answer::thrown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q.asks.clear();
    q.script = {Answer::quote, c.fresh};
    OriginalCashRefundDialog* dialog = open();
    QPointer<OriginalCashRefundDialog> guard(dialog);
    std::optional<OriginalCashRefundInput> result;
    QObject::connect(dialog, &QDialog::accepted, [&] { result = guard->result(); });
    type(dialog, "original-refund-quantity-L1", "2");
    type(dialog, "original-refund-reason", "  Cold soup ");
    part<QAbstractButton>(dialog, "original-refund-confirm")->click();
    QApplication::processEvents();
    ASSERT_EQ(q.asks.size(), 2);
    EXPECT_EQ(q.asks[1], q.asks[0]);  // asked again for exactly what is on screen
    EXPECT_EQ(result.has_value(), c.returned);
    if (c.returned) {
      EXPECT_EQ(result->reason(), "Cold soup");
      EXPECT_EQ(result->quote().quoteFingerprint(),
                quoteOf(Json::array({{{"line_key", "L1"}, {"quantity", "2.0000"}}}), 0)
                    .quoteFingerprint());
      QTest::qWait(0);
      EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    } else {
      ASSERT_TRUE(guard);
      EXPECT_TRUE(shown(dialog, "original-refund-quote-failed"));
      EXPECT_FALSE(enabled(dialog, "original-refund-confirm"));
      EXPECT_TRUE(enabled(dialog, "original-refund-requote"));
      EXPECT_TRUE(label(dialog, "original-refund-quote-total").endsWith(QStringLiteral("—")));
      EXPECT_EQ(label(dialog, "original-refund-quote-failed"),
                "Refund amounts are unconfirmed. Check the original order and remaining units, "
                "then check again.");
    }
    delete guard.data();
  }
}

TEST_F(OriginalCashRefundDialogTest, AFailedQuoteLeavesTheDialogOpenWithItsText) {
  for (const Answer answer : {Answer::none, Answer::thrown}) {
    q.script = {answer};
    OriginalCashRefundDialog* dialog = open();
    type(dialog, "original-refund-quantity-L1", "1");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(shown(dialog, "original-refund-quote-failed"));
    EXPECT_FALSE(enabled(dialog, "original-refund-confirm"));
    delete dialog;
  }
}

TEST_F(OriginalCashRefundDialogTest, AContextChangeDropsTheAnswerAndDisablesEveryInput) {
  struct Case {
    const char* name;
    bool confirming;
  };
  for (const Case& c : {Case{"quote", false}, Case{"confirmation", true}}) {
    SCOPED_TRACE(c.name);
    q.contextCurrent = true;
    q.held = c.confirming ? false : true;
    OriginalCashRefundDialog* dialog = open();
    type(dialog, "original-refund-quantity-L1", "1");
    if (c.confirming) {
      type(dialog, "original-refund-reason", "Cold soup");
      q.held = true;
      part<QAbstractButton>(dialog, "original-refund-confirm")->click();
      QApplication::processEvents();
    }
    EXPECT_TRUE(shown(dialog, "original-refund-quote-pending"));
    q.contextCurrent = false;
    dialog->contextChanged();
    release();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->result().has_value());
    EXPECT_FALSE(shown(dialog, "original-refund-quote-pending"));
    EXPECT_EQ(label(dialog, "original-refund-context-changed"),
              "The order, shift or permissions changed. Close and check again.");
    EXPECT_TRUE(shown(dialog, "original-refund-context-changed"));
    EXPECT_FALSE(shown(dialog, "original-refund-quote-failed"));
    for (const char* name :
         {"original-refund-line-L1", "original-refund-quantity-L1", "original-refund-tip",
          "original-refund-reason", "original-refund-requote", "original-refund-confirm"})
      EXPECT_FALSE(enabled(dialog, name)) << name;
    // The check holds again: editable, without a quote.
    q.held = false;
    q.contextCurrent = true;
    dialog->contextChanged();
    EXPECT_FALSE(shown(dialog, "original-refund-context-changed"));
    EXPECT_TRUE(enabled(dialog, "original-refund-quantity-L1"));
    EXPECT_TRUE(enabled(dialog, "original-refund-requote"));
    EXPECT_FALSE(enabled(dialog, "original-refund-confirm"));
    EXPECT_TRUE(label(dialog, "original-refund-quote-total").endsWith(QStringLiteral("—")));
    delete dialog;
  }
}

TEST_F(OriginalCashRefundDialogTest, AtTheSmallWindowTheButtonsStayInViewInEachState) {
  struct Case {
    const char* name;
    const char* lang;
    std::optional<Answer> answer;  // none: held, still quoting
  };
  const std::vector<Case> cases = {
      {"quoting", "en", std::nullopt},    {"quoted", "en", Answer::quote},
      {"failed", "en", Answer::none},     {"quoting", "zh-CN", std::nullopt},
      {"quoted", "zh-CN", Answer::quote}, {"failed", "zh-CN", Answer::none},
  };
  QDir().mkpath(QStringLiteral(POS_SCREENSHOT_DIR));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.lang);
    PosI18nScope::install(&host, QString::fromLatin1(c.lang));
    q.held = !c.answer;
    q.script = {c.answer.value_or(Answer::quote)};
    OriginalCashRefundDialog* dialog = open(true, QString::fromLatin1(c.lang));
    type(dialog, "original-refund-quantity-L1", "2");
    type(dialog, "original-refund-reason", "Cold soup");
    QTest::qWait(50);
    const QRect inside = dialog->rect();
    for (const char* name : {"original-refund-confirm", "original-refund-cancel"}) {
      QWidget* button = part(dialog, name);
      EXPECT_TRUE(button->isVisible()) << name;
      EXPECT_TRUE(inside.contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())))
          << name;
    }
    dialog->grab().save(QStringLiteral(POS_SCREENSHOT_DIR "/original_cash_refund_%1_%2.png")
                            .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.lang)));
    if (!c.answer) release();
    delete dialog;
  }
}

}  // namespace pos::cash_refund_dialog_test
