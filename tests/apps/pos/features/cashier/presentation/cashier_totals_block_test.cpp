/*
 * Checks the figures and notices that CashierTotalsBlock draws for drafts, loaded bills and
 * pending recoveries, and the label of a ticket. States come from draft or straight from a
 * CashierStateChange, and go to render with the demo flag, which decides whether figures show
 * before a preview is confirmed. The helpers amountOf and shows read the result back through
 * object names. Expected amounts go through formatMoneyMinor in EUR, so the tests follow the
 * shared money format instead of spelling it out.
 */
#include "apps/pos/features/cashier/presentation/cashier_totals_block.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// The id doubles as the name. Amounts are in minor units, so 1000 is 10.00 in EUR.
TicketLine totalsLine(const QString& id, qint64 unitPriceMinor, bool gift = false,
                      qint64 discountMinor = 0) {
  TicketLine result;
  result.id = id;
  result.name = id;
  result.unitPriceMinor = unitPriceMinor;
  result.isGift = gift;
  result.discountMinor = discountMinor;
  return result;
}

CashierState draft(QList<TicketLine> lines) {
  CashierStateChange change;
  change.lines = TicketLines(std::move(lines));
  return CashierState::initial(QStringLiteral("en")).copyWith(change);
}

QString amountOf(const QWidget& block, const char* row) {
  const auto* widget = block.findChild<QWidget*>(QString::fromLatin1(row));
  if (!widget) return QStringLiteral("<none>");
  return widget->findChild<QLabel*>(QStringLiteral("amount"))->text();
}

// Tells whether the part exists at all; a part that exists but is hidden would count as shown.
bool shows(const QWidget& block, const char* name) {
  return block.findChild<QWidget*>(QString::fromLatin1(name)) != nullptr;
}

TEST(CashierTotalsBlock, WaitingPreviewHidesEveryFigureButTheSubtotal) {
  CashierTotalsBlock block;
  CashierStateChange change;
  // Tax and mode are both set, so the tax row is missing only because the preview is still
  // awaited; TaxRowFollowsAmountAndMode shows the row for such values in the demo.
  change.taxMinor = 50;
  change.taxPriceMode = QStringLiteral("exclusive");
  block.render(draft({totalsLine("a", 1000)}).copyWith(change), /*demoSession=*/false);
  EXPECT_EQ(amountOf(block, "ticket-due"), QStringLiteral("—"));
  EXPECT_NE(amountOf(block, "ticket-subtotal"), QStringLiteral("<none>"));
  EXPECT_FALSE(shows(block, "ticket-discount"));
  EXPECT_FALSE(shows(block, "ticket-tax"));
  EXPECT_TRUE(shows(block, "ticket-preview-notice"));
}

TEST(CashierTotalsBlock, DemoShowsFiguresAtOnceWithAZeroDiscountRow) {
  CashierTotalsBlock block;
  block.render(draft({totalsLine("a", 1000)}), /*demoSession=*/true);
  EXPECT_EQ(amountOf(block, "ticket-due"), formatMoneyMinor(1000, QStringLiteral("EUR")));
  // A zero is never shown negative.
  EXPECT_EQ(amountOf(block, "ticket-discount"), formatMoneyMinor(0, QStringLiteral("EUR")));
  EXPECT_FALSE(amountOf(block, "ticket-discount").contains(u'-'));
  EXPECT_FALSE(shows(block, "ticket-preview-notice"));
  // A discount is.
  block.render(draft({totalsLine("a", 1000, false, 150)}), /*demoSession=*/true);
  EXPECT_EQ(amountOf(block, "ticket-discount"),
            QStringLiteral("-") + formatMoneyMinor(150, QStringLiteral("EUR")));
}

TEST(CashierTotalsBlock, TaxRowFollowsAmountAndMode) {
  struct Case {
    const char* mode;
    qint64 tax;
    bool row;
  };
  // The first two rows differ only in the amount, so it is the zero that drops the row; the last
  // shows that exclusive tax gets one too.
  for (const Case& c :
       {Case{"inclusive", 0, false}, Case{"inclusive", 30, true}, Case{"exclusive", 30, true}}) {
    CashierTotalsBlock block;
    CashierStateChange change;
    change.taxMinor = c.tax;
    change.taxPriceMode = QString::fromLatin1(c.mode);
    block.render(draft({totalsLine("a", 1000)}).copyWith(change), true);
    EXPECT_EQ(shows(block, "ticket-tax"), c.row) << c.mode << " " << c.tax;
  }
}

TEST(CashierTotalsBlock, GiftLineIsNeverInTheDue) {
  CashierTotalsBlock block;
  // Neither the gift's price nor its discount may reach the total: counting the price would give
  // 1700, and taking off the discount alone would give 800.
  block.render(draft({totalsLine("a", 1000), totalsLine("gift", 700, true, 200)}), true);
  EXPECT_EQ(amountOf(block, "ticket-due"), formatMoneyMinor(1000, QStringLiteral("EUR")));
}

TEST(CashierTotalsBlock, PartlyPaidBillShowsProgressOnly) {
  struct Case {
    qint64 paid;
    bool progress;
  };
  // Progress shows strictly between nothing and everything paid. For 300 of 1000 the label names
  // 300 collected and 700 left; at 0 and at 1000 there is no label.
  for (const Case& c : {Case{300, true}, Case{0, false}, Case{1000, false}}) {
    CashierStateChange change;
    change.appendOrderId = 7;
    change.loadedBillId = 3;
    change.loadedBillTotalMinor = 1000;
    change.loadedBillPaidMinor = c.paid;
    CashierTotalsBlock block;
    block.render(CashierState::initial(QStringLiteral("en")).copyWith(change), false);
    auto* label = block.findChild<QLabel*>(QStringLiteral("ticket-loaded-bill-progress"));
    ASSERT_EQ(label != nullptr, c.progress) << c.paid;
    if (label) {
      EXPECT_TRUE(label->text().contains(formatMoneyMinor(300, QStringLiteral("EUR"))));
      EXPECT_TRUE(label->text().contains(formatMoneyMinor(700, QStringLiteral("EUR"))));
    }
  }
}

TEST(CashierTotalsBlock, RecoveryNoticeNamesTheFirstPendingKindAndItsRetry) {
  CashierStateChange change;
  change.appendOrderId = 7;
  // Two recoveries are pending at once, and only the membership one may be named, with its own
  // retry button. The due amount stays a dash meanwhile.
  change.loadedCouponVoidRecoveryPending = true;
  change.loadedMembershipRecoveryPending = true;
  CashierTotalsBlock block;
  QSignalSpy retried(&block, &CashierTotalsBlock::retryLoadedRecoveryRequested);
  block.render(CashierState::initial(QStringLiteral("en")).copyWith(change), false);
  EXPECT_TRUE(shows(block, "ticket-membership-recovery-notice"));
  EXPECT_FALSE(shows(block, "ticket-loaded-order-facts-notice"));
  EXPECT_EQ(amountOf(block, "ticket-due"), QStringLiteral("—"));
  auto* retry = block.findChild<QPushButton*>(QStringLiteral("ticket-retry-membership"));
  ASSERT_NE(retry, nullptr);
  retry->click();
  EXPECT_EQ(retried.count(), 1);
}

TEST(CashierTicketLabel, NewDraftOrTheLoadedTicketNumber) {
  const CashierState fresh = CashierState::initial(QStringLiteral("en"));
  EXPECT_EQ(cashierTicketLabel(fresh), posT(u"en", "ticket.new"));
  // An order id together with a ticket number makes the ticket a loaded one, whose number replaces
  // the "new" text.
  CashierStateChange loaded;
  loaded.appendOrderId = 4;
  loaded.ticketNo = QStringLiteral("T-0042");
  EXPECT_EQ(cashierTicketLabel(fresh.copyWith(loaded)), QStringLiteral("T-0042"));
}

}  // namespace
}  // namespace pos
