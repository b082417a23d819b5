// The cash tender panel on the offscreen platform, driven by key presses and taps as a cashier
// would; its owner turns every text into a new tender, as the settlement does.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// Closes the loop around the panel: a key changes the text, the text becomes a tender, and the
// tender goes back into the panel. The callbacks hold a pointer to this object, so it must stay
// where it was built.
struct Owner {
  explicit Owner(const QString& language, qint64 due = 2000, const QString& currency = "EUR")
      : due(due) {
    CashTenderPanelOptions options;
    options.currency = currency;
    options.language = language;
    options.changed = [this, currency](const QString& text) {
      texts.append(text);
      // Uses the member, as the constructor's parameter of the same name is gone when the callback
      // runs.
      tender = CashTenderState::fromInput(this->due, text, currency);
      panel->setState(tender);
      // An empty function means there is nothing to submit, so a tender below the due amount can't
      // be sent.
      panel->setSubmit(tender.covers() ? std::function<void()>([this] { ++submits; })
                                       : std::function<void()>());
    };
    options.cancel = [this] { ++cancels; };
    tender = CashTenderState::fromInput(due, QString(), currency);
    panel = std::make_unique<CashTenderPanel>(tender, options);
    panel->resize(700, 360);
    panel->show();
    // Runs the pending events once, so the panel is shown and laid out before the first key.
    QTest::qWait(0);
  }

  // Digits have the same code in Unicode and in Qt::Key, so they pass through unchanged. The keys
  // go to the panel itself, not to its input field.
  void type(const QString& keys) {
    for (QChar c : keys) {
      int key = c.unicode();
      if (c == u'.') key = Qt::Key_Period;
      if (c == u',') key = Qt::Key_Comma;
      QTest::keyClick(panel.get(), static_cast<Qt::Key>(key));
    }
  }
  // The status can be read from the frame's object name: the panel has a frame named after the
  // current status. Empty when none is found.
  QString statusName() const {
    for (const char* name : {"cash-status-invalid", "cash-status-insufficient", "cash-status-exact",
                             "cash-status-change"})
      if (panel->findChild<QFrame*>(QString::fromLatin1(name))) return QString::fromLatin1(name);
    return {};
  }

  qint64 due;
  CashTenderState tender;
  std::unique_ptr<CashTenderPanel> panel;
  QStringList texts;
  int submits = 0;
  int cancels = 0;
};

// Keys that would break the format are ignored and typing goes on: "12.345" stops at two decimals,
// the tenth digit of "1234567890" is dropped, and the second point of "1..5" has no effect. A
// typed comma turns into the point of the English panel.
TEST(CashTenderPanel, KeypadEntriesGiveTheirStatus) {
  struct Case {
    const char* keys;
    const char* text;
    const char* status;
    CashTenderStatus tender;
  };
  const Case cases[] = {
      {"20,01", "20.01", "cash-status-change", CashTenderStatus::changeDue},
      {"19.99", "19.99", "cash-status-insufficient", CashTenderStatus::insufficient},
      {"20", "20", "cash-status-exact", CashTenderStatus::exact},
      {"12.345", "12.34", "cash-status-insufficient", CashTenderStatus::insufficient},
      {"1234567890", "123456789", "cash-status-change", CashTenderStatus::changeDue},
      {"1..5", "1.5", "cash-status-insufficient", CashTenderStatus::insufficient},
  };
  for (const Case& c : cases) {
    Owner owner("en");
    owner.type(QString::fromLatin1(c.keys));
    EXPECT_EQ(owner.panel->text(), c.text) << c.keys;
    EXPECT_EQ(owner.statusName(), c.status) << c.keys;
    EXPECT_EQ(owner.tender.status, c.tender) << c.keys;
  }
  EXPECT_EQ(CashTenderState::fromInput(2000, "-5").status, CashTenderStatus::invalid);
  Owner change("en");
  change.type("20,01");
  EXPECT_EQ(change.tender.changeMinor(), 1);
  EXPECT_TRUE(test::saveWidgetScreenshot(*change.panel, "cash-tender-panel-change"));
}

// A separator typed first gets a zero before it. Both panels receive the same point key, and the
// language decides which sign is written.
TEST(CashTenderPanel, DecimalIntoAnEmptyFieldFollowsTheLanguage) {
  Owner english("en");
  english.type(".");
  EXPECT_EQ(english.panel->text(), "0.");
  Owner spanish("es");
  spanish.type(".");
  EXPECT_EQ(spanish.panel->text(), "0,");
  spanish.type("5");
  // "0,5" is half a euro, 50 in minor units.
  EXPECT_EQ(spanish.tender.receivedMinor, 50);
  // The text already has a separator, so the tap changes nothing.
  QTest::mouseClick(spanish.panel->findChild<QPushButton*>("cash-key-decimal"), Qt::LeftButton);
  EXPECT_EQ(spanish.panel->text(), "0,5");
  spanish.panel->resize(480, 560);
  QTest::qWait(0);
  EXPECT_TRUE(test::saveWidgetScreenshot(*spanish.panel, "cash-tender-panel-narrow-es"));
}

// A due amount of 1234 offers itself as the exact button and 5000 as the largest one.
TEST(CashTenderPanel, QuickAmountIsSelectedWholeAndReplacedByTheNextDigit) {
  Owner owner("en", 1234);
  auto* exact = owner.panel->findChild<QPushButton*>("cash-quick-1234");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->text(), "Exact");
  ASSERT_TRUE(owner.panel->findChild<QPushButton*>("cash-quick-5000"));
  QTest::mouseClick(exact, Qt::LeftButton);
  EXPECT_EQ(owner.panel->text(), "12.34");
  EXPECT_TRUE(exact->isChecked());
  // The tapped amount is selected, so the digit replaces it: the text becomes "5". The button is
  // released because its amount is no longer the one entered.
  owner.type("5");
  EXPECT_EQ(owner.panel->text(), "5");
  EXPECT_FALSE(exact->isChecked());
}

TEST(CashTenderPanel, KeysOfTheKeyboard) {
  Owner owner("en");
  QTest::keyClick(owner.panel.get(), Qt::Key_Backspace);  // nothing before the caret
  EXPECT_TRUE(owner.texts.isEmpty());
  QTest::keyClick(owner.panel.get(), Qt::Key_Return);  // no submit while invalid, still handled
  EXPECT_EQ(owner.submits, 0);
  QTest::keyClick(owner.panel.get(), Qt::Key_2, Qt::KeypadModifier);
  QTest::keyClick(owner.panel.get(), Qt::Key_0, Qt::KeypadModifier);
  EXPECT_EQ(owner.panel->text(), "20");
  // The last argument marks the event as auto-repeat. A key held down must not add digits, so the
  // text stays "20" instead of becoming "205".
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5", true);
  QApplication::sendEvent(owner.panel.get(), &repeat);
  EXPECT_EQ(owner.panel->text(), "20");
  // Enter on the keypad and Return both submit, which makes two.
  QTest::keyClick(owner.panel.get(), Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(owner.panel.get(), Qt::Key_Return);
  EXPECT_EQ(owner.submits, 2);
  QTest::keyClick(owner.panel.get(), Qt::Key_Backspace);
  EXPECT_EQ(owner.panel->text(), "2");
  QTest::keyClick(owner.panel.get(), Qt::Key_Delete);
  EXPECT_EQ(owner.panel->text(), "");
  QTest::keyClick(owner.panel.get(), Qt::Key_Escape);
  EXPECT_EQ(owner.cancels, 1);
  // The owner replaces the text: adopted silently.
  const int edits = static_cast<int>(owner.texts.size());
  // Were this reported as an edit, the owner's callback would set the state again in answer to its
  // own change.
  owner.panel->setState(CashTenderState::exact(2000, "EUR"));
  EXPECT_EQ(owner.panel->text(), "20.00");
  EXPECT_EQ(owner.texts.size(), edits);
}

TEST(CashTenderPanel, MethodIconsDifferByVisual) {
  CheckoutPaymentMethod cash;
  cash.code = "cash";
  cash.provider = "manual";
  CheckoutPaymentMethod wallet;
  wallet.code = "wallet_qr";
  wallet.provider = "quorvanepay";
  wallet.online = true;
  // Both icons get the same colour and size, so a difference in the images comes from the payment
  // method.
  const QImage a = checkoutPaymentMethodIcon(cash, Qt::black).pixmap(24).toImage();
  const QImage b = checkoutPaymentMethodIcon(wallet, Qt::black).pixmap(24).toImage();
  // Rules out that an empty image passes as a different one.
  EXPECT_FALSE(a.isNull());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pos
