// The split preview on the offscreen platform: its figures, its buttons and the notices it
// leaves, which never claim a bill, a payment or an opened settlement.
#include "apps/pos/features/cashier/presentation/dialogs/split_checkout_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/cashier/item_dialogs/opened_dialog.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// Amounts are in minor units, so a unit of 1250 is 12.50 in the ticket's currency. Fields not set
// here keep their TicketLine defaults. The ids matter beyond the ticket: the per-line widgets are
// looked up by names that end in them, such as split-preview-line-b.
TicketLine previewLine(const char* id, const char* name, qint64 quantity, qint64 unit) {
  TicketLine l;
  l.id = QString::fromLatin1(id);
  l.name = QString::fromUtf8(name);
  l.quantity = quantity;
  l.unitPriceMinor = unit;
  return l;
}

// The list is taken by value and moved into the state, so a test can pass a braced list directly.
// The currency set here is the one the amount tests format their expected texts with.
CashierState ticketOf(QList<TicketLine> lines) {
  CashierState state;
  state.currency = QStringLiteral("EUR");
  state.langCode = QStringLiteral("en");
  state.tableName = QStringLiteral("A3");
  state.lines = TicketLines(std::move(lines));
  return state;
}

// The dialog reports through a callback that captures this and appends to notices, so a Preview
// has to stay where it was built for as long as its dialog can still report.
struct Preview : test::OpenedDialog<SplitCheckoutDialog> {
  QStringList notices;
  explicit Preview(const CashierState& state, const QString& lang = QStringLiteral("en"))
      : OpenedDialog(1100, 760) {
    // The dialog is assigned before open(), which takes no argument and so can only reach it
    // through the member.
    dialog = new SplitCheckoutDialog(&window, state, lang,
                                     [this](QWidget*, const QString& n) { notices << n; });
    open();
  }
};

TEST(SplitCheckoutDialog, ByItemStartsWithTheFirstLineAndClosesWithAPreviewNotice) {
  Preview preview(
      ticketOf({previewLine("a", "Beef noodles", 2, 1250), previewLine("b", "Lemon tea", 1, 450),
                previewLine("c", "Fried egg", 3, 150)}));
  // Without a click the first line is already selected with its full quantity: 2 x 1250 = 2500.
  EXPECT_EQ(preview.dialog->selectedLineIds(), QSet<QString>{QStringLiteral("a")});
  EXPECT_EQ(preview.dialog->selectedTotalMinor(), 2500);
  // Tapping another line adds it to the selection instead of replacing it: 2500 + 450 = 2950.
  preview.click("split-preview-line-b");
  EXPECT_EQ(preview.dialog->selectedTotalMinor(), 2950);
  test::saveScreenshot(test::renderWithDialog(preview.window, preview.dialog),
                       "split-preview-item");
  // The check of a selected line takes that line out again, which leaves only the tea at 450.
  preview.click("split-preview-check-a");
  EXPECT_EQ(preview.dialog->selectedTotalMinor(), 450);
  preview.click("split-preview-settle-close");
  // The size is asserted before the element is read, because indexing an empty list would abort
  // the run instead of failing the test.
  ASSERT_EQ(preview.notices.size(), 1);
  EXPECT_EQ(preview.notices[0], SplitCheckoutNotices::settlePreview(QStringLiteral("en")));
}

TEST(SplitCheckoutDialog, ATicketWithoutLinesDisablesTheItemButtons) {
  // With no line to preselect, the selection starts empty, both closing buttons are off and the
  // hint text stands in for the items.
  Preview preview(ticketOf({}));
  EXPECT_TRUE(preview.dialog->selectedLineIds().isEmpty());
  EXPECT_FALSE(preview.find("split-preview-item-close")->isEnabled());
  EXPECT_FALSE(preview.find("split-preview-settle-close")->isEnabled());
  EXPECT_EQ(preview.find<QLabel>("split-preview-empty")->text(),
            QStringLiteral("Select items on the left"));
}

TEST(SplitCheckoutDialog, EqualSharesCarryTheRemainderOnTheFirstBills) {
  // 1001 does not divide evenly by two or by three, so a lost or doubled cent would show in the
  // shares.
  Preview preview(ticketOf({previewLine("a", "Set menu", 1, 1001)}));
  preview.click("split-preview-mode-equal");
  // Two guests is both the starting count and the lower bound. The click below lands on a disabled
  // button and must leave the count at 2.
  EXPECT_FALSE(preview.find("split-preview-guests-minus")->isEnabled());
  preview.click("split-preview-guests-minus");
  EXPECT_EQ(preview.dialog->guestCount(), 2);
  preview.click("split-preview-guests-plus");
  // Three guests share 1001 as 3 x 333 with 2 left over. The first two bills take one cent each,
  // giving 334 + 334 + 333 = 1001.
  EXPECT_EQ(preview.dialog->equalShares(), (QList<qint64>{334, 334, 333}));
  EXPECT_NE(preview.find("split-preview-share-2"), nullptr);
  test::saveScreenshot(test::renderWithDialog(preview.window, preview.dialog),
                       "split-preview-equal");
  preview.click("split-preview-equal-close");
  ASSERT_EQ(preview.notices.size(), 1);
  EXPECT_EQ(preview.notices[0], SplitCheckoutNotices::equalPreview(QStringLiteral("en"), 3));
}

TEST(SplitCheckoutDialog, AmountIsClampedToTheDue) {
  Preview odd(ticketOf({previewLine("a", "Set menu", 1, 1001)}));
  // The amount starts at half of the due, rounded up to a whole cent: 1001 / 2 gives 501. No mode
  // has been chosen yet, so the value is there from the opening on.
  EXPECT_EQ(odd.dialog->amountMinor(), 501);

  Preview preview(ticketOf({previewLine("a", "Set menu", 1, 1500)}));
  preview.click("split-preview-mode-amount");
  // The quick button offers 2000 against a due of 1500, so the amount stops at 1500 and the
  // remaining row falls to 0 rather than to -500.
  preview.click("split-preview-quick-2000");
  EXPECT_EQ(preview.dialog->amountMinor(), 1500);
  auto* remaining = preview.find<PosDialogTotalRow>("split-preview-remaining");
  ASSERT_NE(remaining, nullptr);
  EXPECT_EQ(remaining->valueLabel()->text(), formatMoneyMinor(0, QStringLiteral("EUR")));
  EXPECT_EQ(preview.find<PosDialogTotalRow>("split-preview-this-payment")->valueLabel()->text(),
            formatMoneyMinor(1500, QStringLiteral("EUR")));
  test::saveScreenshot(test::renderWithDialog(preview.window, preview.dialog),
                       "split-preview-amount");
  preview.click("split-preview-amount-close");
  ASSERT_EQ(preview.notices.size(), 1);
  // Only the formatted amount is looked for in the notice, so its wording can change without
  // touching this test.
  EXPECT_TRUE(preview.notices[0].contains(formatMoneyMinor(1500, QStringLiteral("EUR"))));

  // With nothing due there is no amount that could be paid, so the closing button stays off.
  Preview empty(ticketOf({}));
  empty.click("split-preview-mode-amount");
  EXPECT_FALSE(empty.find("split-preview-amount-close")->isEnabled());
}

TEST(SplitCheckoutDialog, ABarrierTapDismissesWithoutANotice) {
  Preview preview(ticketOf({previewLine("a", "Set menu", 1, 1500)}));
  bool finished = false;
  QObject::connect(preview.dialog, &QDialog::finished, [&] { finished = true; });
  // The point lies near the dialog's own top left corner, outside the panel, so the dialog itself
  // receives the click as a tap on the barrier.
  QTest::mouseClick(preview.dialog, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(preview.notices.isEmpty());
}

TEST(SplitCheckoutDialog, NoNoticeInAnyLanguageClaimsACreation) {
  // Each notice opens with the language's "preview closed" and negates what it names.
  const std::vector<std::pair<const char*, std::vector<const char*>>> languages = {
      {"en", {"Preview closed", "no "}},
      {"es", {"Vista previa cerrada", "no se cre", "ningún", "ninguna"}},
      {"zh-CN", {"预览已关闭", "未"}},
      {"zh-TW", {"预览已关闭", "未"}},
      {"fr", {"Aperçu fermé", "aucun"}},
      {"de", {"Vorschau geschlossen", "kein"}},
      {"it", {"Anteprima chiusa", "nessun"}},
      {"pt", {"Pré-visualização fechada", "nenhum"}},
  };
  // The first word of each entry is the required opening and the remaining ones are alternatives.
  for (const auto& [code, words] : languages) {
    const QString lang = QString::fromLatin1(code);
    const QStringList notices = {SplitCheckoutNotices::itemPreview(lang),
                                 SplitCheckoutNotices::settlePreview(lang),
                                 SplitCheckoutNotices::equalPreview(lang, 3),
                                 SplitCheckoutNotices::amountPreview(lang, QStringLiteral("5€"))};
    for (const QString& notice : notices) {
      EXPECT_TRUE(notice.startsWith(QString::fromUtf8(words[0]))) << code << notice.toStdString();
      // One negation is enough. Spanish lists three because its notices may negate with a verb or
      // with either gender of the adjective. Case is ignored so that a negation opening a sentence
      // counts too.
      bool negated = false;
      for (size_t i = 1; i < words.size(); ++i)
        negated = negated || notice.contains(QString::fromUtf8(words[i]), Qt::CaseInsensitive);
      EXPECT_TRUE(negated) << code << notice.toStdString();
    }
  }
  // And none of the live flow's claims in English.
  const QString en = QStringLiteral("en");
  // The negation check alone would let a notice deny one thing and claim another, so the phrases
  // that report a real creation are ruled out one by one.
  for (const QString& notice :
       {SplitCheckoutNotices::itemPreview(en), SplitCheckoutNotices::settlePreview(en),
        SplitCheckoutNotices::equalPreview(en, 2), SplitCheckoutNotices::amountPreview(en, "1€")}) {
    EXPECT_FALSE(notice.contains(QStringLiteral("split created")));
    EXPECT_FALSE(notice.contains(QStringLiteral("Open child bill settlement")));
    EXPECT_FALSE(notice.startsWith(QStringLiteral("Created")));
    EXPECT_FALSE(notice.contains(QStringLiteral("payment created")));
  }
}

TEST(SplitCheckoutDialog, ItemCountWords) {
  // English keeps the plural even for one. French, Italian and Portuguese switch to the singular
  // at 1, and the Portuguese case with 0 takes the plural.
  const std::vector<std::tuple<const char*, qsizetype, const char*>> cases = {
      {"en", 1, "1 items"},    {"es", 2, "2 uds."},     {"zh-CN", 3, "3 项"},
      {"de", 1, "1 Artikel"},  {"fr", 1, "1 article"},  {"fr", 2, "2 articles"},
      {"it", 1, "1 articolo"}, {"it", 4, "4 articoli"}, {"pt", 1, "1 artigo"},
      {"pt", 0, "0 artigos"},
  };
  for (const auto& [lang, count, text] : cases)
    EXPECT_EQ(splitCheckoutItemCountText(QString::fromLatin1(lang), count), QString::fromUtf8(text))
        << lang;
}

}  // namespace
}  // namespace pos
