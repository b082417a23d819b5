#include "apps/pos/features/cashier/presentation/dialogs/original_cash_prepayment_refund_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <stdexcept>

#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_refund_fixture.h"

namespace pos::advance_refund_dialog_test {

const QString kPayment = QStringLiteral("01JAQZ0000000000000000PAY1");

// The fixture's plan: 15.00 meal and 1.00 tip back, 20.00 and 2.00 remaining.
OriginalCashPrepaymentRefundQuote advanceQuote(const QString& paymentNo = kPayment) {
  const FiscalCashPrepaymentRefundSnapshot snapshot(QStringLiteral("test"),
                                                    kFiscalCashPrepaymentRefundBudget,
                                                    test::advanceRefundRequestFixture());
  return OriginalCashPrepaymentRefundQuote(
      QString(64, QLatin1Char('d')), paymentNo, QStringLiteral("S-1"),
      QString(64, QLatin1Char('c')), 4,
      FiscalCashPrepaymentRefundProjection::fromCore(
          QString::fromStdString(test::advanceRefundAnswerFixture().dump()), snapshot));
}

enum class Answer { quote, otherPayment, none, thrown };

struct AdvanceQuoter {
  QList<std::pair<qint64, qint64>> asks;
  Answer answer = Answer::quote;
  bool contextCurrent = true;
};

QCoro::Task<std::optional<OriginalCashPrepaymentRefundQuote>> answerAdvance(AdvanceQuoter* q,
                                                                            qint64 meal,
                                                                            qint64 tip) {
  q->asks.append({meal, tip});
  switch (q->answer) {
    case Answer::quote:
      co_return advanceQuote();
    case Answer::otherPayment:
      co_return advanceQuote(QStringLiteral("01JAQZ0000000000000000PAY2"));
    case Answer::none:
      co_return std::nullopt;
    case Answer::thrown:
      throw std::runtime_error("quote failed");
  }
  co_return std::nullopt;
}

class OriginalCashPrepaymentRefundDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PosI18nScope::install(&host, u"en");
    host.resize(1280, 720);
    host.show();
  }

  // 50.00 with 5.00 tip, 10.00 and 2.00 of it refunded: 40.00 and 3.00 available.
  OriginalCashPrepaymentRefundDialog* open(const QString& lang = "en") {
    OriginalBusinessCashPrepaymentView advance{
        kPayment, QStringLiteral("S-1"), 1714558500000, 5000, 500, 1000, 200};
    auto* dialog = new OriginalCashPrepaymentRefundDialog(
        &host, {.language = lang,
                .advance = advance,
                .isContextCurrent = [this] { return q.contextCurrent; },
                .quote = [this](qint64 m, qint64 t) { return answerAdvance(&q, m, t); }});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    QApplication::processEvents();
    return dialog;
  }
  template <class T = QWidget>
  static T* part(QWidget* dialog, const char* name) {
    T* found = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  static void type(QWidget* dialog, const char* name, const QString& text) {
    part<PosVirtualInputField>(dialog, name)->controller()->setText(text);
    QApplication::processEvents();
  }
  static bool enabled(QWidget* dialog, const char* name) { return part(dialog, name)->isEnabled(); }
  static void press(QWidget* dialog, const char* name) {
    part<QAbstractButton>(dialog, name)->click();
    QApplication::processEvents();
  }

  QWidget host;
  AdvanceQuoter q;
};

TEST_F(OriginalCashPrepaymentRefundDialogTest, CheckAmountNeedsValidAmountsInTheCurrentContext) {
  struct Case {
    const char* name;
    const char* meal;
    const char* tip;
    bool current;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"nothing", "0", "0", true, false},
      {"meal and tip", "15.00", "1.00", true, true},
      {"tip only", "0", "0.01", true, true},
      {"all the meal", "40.00", "0", true, true},
      {"above the meal available", "40.01", "0", true, false},
      {"above the tip available", "0", "3.01", true, false},
      {"negative", "-1", "2", true, false},
      {"no number", "abc", "1", true, false},
      {"context lost", "15.00", "1.00", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q.contextCurrent = c.current;
    OriginalCashPrepaymentRefundDialog* dialog = open();
    type(dialog, "original-advance-refund-meal", c.meal);
    type(dialog, "original-advance-refund-tip", c.tip);
    EXPECT_EQ(enabled(dialog, "original-advance-refund-quote"), c.enabled);
    EXPECT_FALSE(enabled(dialog, "original-advance-refund-confirm"));
    delete dialog;
  }
}

TEST_F(OriginalCashPrepaymentRefundDialogTest,
       ConfirmNeedsAQuoteOfTheShownAmountsAndAOneLineReason) {
  OriginalCashPrepaymentRefundDialog* dialog = open();
  QPointer<OriginalCashPrepaymentRefundDialog> guard(dialog);
  type(dialog, "original-advance-refund-meal", "15.00");
  type(dialog, "original-advance-refund-tip", "1.00");
  type(dialog, "original-advance-refund-reason", "Order cancelled");
  press(dialog, "original-advance-refund-quote");
  ASSERT_EQ(q.asks.size(), 1);
  EXPECT_EQ(q.asks[0], (std::pair<qint64, qint64>(1500, 100)));
  EXPECT_TRUE(enabled(dialog, "original-advance-refund-confirm"));
  EXPECT_EQ(part<QLabel>(dialog, "original-advance-refund-total")->text(),
            "Refund total " + formatMoneyMinor(1600, "EUR"));
  EXPECT_EQ(part<QLabel>(dialog, "original-advance-refund-remaining")->text(),
            "Meal amount remaining " + formatMoneyMinor(2000, "EUR") + " · Tip remaining " +
                formatMoneyMinor(200, "EUR"));
  for (const QString& reason : {QStringLiteral("Order\ncancelled"), QStringLiteral("Or\rder"),
                                QStringLiteral("Order") + QChar(0x1b), QStringLiteral("  ")}) {
    type(dialog, "original-advance-refund-reason", reason);
    EXPECT_FALSE(enabled(dialog, "original-advance-refund-confirm"));
  }
  type(dialog, "original-advance-refund-reason", " Order cancelled ");
  EXPECT_TRUE(enabled(dialog, "original-advance-refund-confirm"));
  // Another meal amount drops the quote until it is checked again.
  type(dialog, "original-advance-refund-meal", "14.00");
  EXPECT_FALSE(enabled(dialog, "original-advance-refund-confirm"));
  EXPECT_FALSE(part(dialog, "original-advance-refund-total")->isVisible());
  type(dialog, "original-advance-refund-meal", "15.00");
  EXPECT_FALSE(enabled(dialog, "original-advance-refund-confirm"));
  press(dialog, "original-advance-refund-quote");
  std::optional<OriginalCashPrepaymentRefundInput> result;
  QObject::connect(dialog, &QDialog::accepted, [&] { result = guard->result(); });
  press(dialog, "original-advance-refund-confirm");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->reason(), "Order cancelled");
  EXPECT_EQ(result->quote().quoteFingerprint(), advanceQuote().quoteFingerprint());
  delete guard.data();
}

TEST_F(OriginalCashPrepaymentRefundDialogTest, AQuoteThatDoesNotFitShowsTheFailedLine) {
  struct Case {
    const char* name;
    Answer answer;
    const char* meal;
  };
  const std::vector<Case> cases = {
      {"another payment", Answer::otherPayment, "15.00"},
      {"no answer", Answer::none, "15.00"},
      {"thrown", Answer::thrown, "15.00"},
      {"other amounts", Answer::quote, "14.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q.answer = c.answer;
    OriginalCashPrepaymentRefundDialog* dialog = open();
    type(dialog, "original-advance-refund-meal", c.meal);
    type(dialog, "original-advance-refund-tip", "1.00");
    type(dialog, "original-advance-refund-reason", "Order cancelled");
    press(dialog, "original-advance-refund-quote");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(part(dialog, "original-advance-refund-failed")->isVisible());
    EXPECT_EQ(part<QLabel>(dialog, "original-advance-refund-failed")->text(),
              "Refresh the order and check the refund amount again.");
    EXPECT_FALSE(enabled(dialog, "original-advance-refund-confirm"));
    EXPECT_TRUE(enabled(dialog, "original-advance-refund-quote"));
    delete dialog;
  }
}

TEST_F(OriginalCashPrepaymentRefundDialogTest, TextsFollowTheLanguageAndTheInstantIsUtc) {
  struct Case {
    const char* lang;
    const char* title;
  };
  const std::vector<Case> cases = {{"en", "Refund the selected cash advance"},
                                   {"es", "Devolver el anticipo seleccionado"},
                                   {"zh-CN", "退回指定现金预付款"},
                                   {"zh-TW", "退回指定现金预付款"},
                                   {"de", "Refund the selected cash advance"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    OriginalCashPrepaymentRefundDialog* dialog = open(QString::fromLatin1(c.lang));
    EXPECT_EQ(dialog->header()->titleLabel()->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(part<QLabel>(dialog, "original-advance-refund-occurred")->text(),
              "S-1 · 2024-05-01T10:15:00.000Z");
    delete dialog;
  }
}

TEST_F(OriginalCashPrepaymentRefundDialogTest, EachStateFitsTheSmallWindowWithoutAScrollBar) {
  QDir().mkpath(QStringLiteral(POS_SCREENSHOT_DIR));
  for (const char* lang : {"en", "zh-CN"}) {
    for (const Answer answer : {Answer::quote, Answer::none}) {
      SCOPED_TRACE(lang);
      PosI18nScope::install(&host, QString::fromLatin1(lang));
      q.answer = answer;
      OriginalCashPrepaymentRefundDialog* dialog = open(QString::fromLatin1(lang));
      type(dialog, "original-advance-refund-meal", "15.00");
      type(dialog, "original-advance-refund-tip", "1.00");
      type(dialog, "original-advance-refund-reason", "Order cancelled");
      press(dialog, "original-advance-refund-quote");
      QTest::qWait(50);
      for (QScrollBar* bar : dialog->findChildren<QScrollBar*>()) EXPECT_FALSE(bar->isVisible());
      dialog->grab().save(
          QStringLiteral(POS_SCREENSHOT_DIR "/original_advance_refund_%1_%2.png")
              .arg(answer == Answer::quote ? "quoted" : "failed", QString::fromLatin1(lang)));
      delete dialog;
    }
  }
}

}  // namespace pos::advance_refund_dialog_test
