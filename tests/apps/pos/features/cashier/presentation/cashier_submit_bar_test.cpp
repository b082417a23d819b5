/*
 * Renders CashierSubmitBar from states built in memory, with no controller, and checks what the
 * cashier would see or trigger. readyDraft turns a set of changes into a one-line draft, and the
 * tests hand the result to render together with a flag for the demo session. Widgets are then
 * looked up by object name, so those names are part of what the tests hold in place.
 */
#include "apps/pos/features/cashier/presentation/cashier_submit_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// Takes the change by value, so a Case that passes its own change in keeps it as written. Whatever
// lines it carried are replaced by one line of 500 minor units.
CashierState readyDraft(CashierStateChange change) {
  TicketLine line;
  line.id = QStringLiteral("a");
  line.name = QStringLiteral("Rice");
  line.unitPriceMinor = 500;
  change.lines = TicketLines({line});
  // Fills in a status only where the caller left it unset: the recovery case asks for loading and
  // must keep it.
  if (!change.catalogStatus) change.catalogStatus = CatalogStatus::ready;
  return CashierState::initial(QStringLiteral("en")).copyWith(change);
}

TEST(CashierSubmitBar, ButtonFollowsTheState) {
  struct Case {
    const char* name;
    CashierStateChange change;
    bool demo;
    bool enabled;
    const char* labelKey;
    bool banner;
  };
  CashierStateChange takeaway;
  takeaway.orderType = QStringLiteral("takeaway");
  // With no field set, the draft keeps the initial order type and has no table, which is the state
  // that must ask for the order context.
  CashierStateChange dineInNoTable;
  CashierStateChange recovery = takeaway;
  recovery.submissionRecoveryPending = true;
  recovery.catalogStatus = CatalogStatus::loading;
  CashierStateChange submitting = takeaway;
  submitting.submitting = true;
  // The first two rows use the same draft: the demo enables the button at once, while a signed-in
  // session waits for the preview.
  const Case cases[] = {
      {"demo take-away", takeaway, true, true, "ticket.submit_order", false},
      {"preview pending", takeaway, false, false, "ticket.submit_order", false},
      {"dine-in without table", dineInNoTable, true, true, "ticket.resolve_order_context", true},
      {"recovery pending", recovery, false, true, "common.retry", false},
      {"submitting", submitting, true, false, "ticket.submitting", false},
  };
  for (const Case& c : cases) {
    CashierSubmitBar bar;
    bar.render(readyDraft(c.change), c.demo);
    auto* button = bar.findChild<QPushButton*>(QStringLiteral("ticket-submit"));
    ASSERT_NE(button, nullptr) << c.name;
    EXPECT_EQ(button->isEnabled(), c.enabled) << c.name;
    EXPECT_EQ(button->text(), posT(u"en", c.labelKey)) << c.name;
    EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("ticket-table-required-banner")) != nullptr,
              c.banner)
        << c.name;
  }
}

TEST(CashierSubmitBar, RecoveryPendingShowsTheNotice) {
  CashierStateChange change;
  change.orderType = QStringLiteral("takeaway");
  change.submissionRecoveryPending = true;
  CashierSubmitBar bar;
  bar.render(readyDraft(change), false);
  EXPECT_NE(bar.findChild<QLabel*>(QStringLiteral("ticket-submission-recovery-notice")), nullptr);
}

TEST(CashierSubmitBar, ViewedLoadedOrderShowsOnlyItsError) {
  CashierStateChange change;
  change.appendOrderId = 9;
  CashierSubmitBar bar;
  bar.render(CashierState::initial(QStringLiteral("en")).copyWith(change), false);
  EXPECT_EQ(bar.findChild<QPushButton*>(QStringLiteral("ticket-submit")), nullptr);
  EXPECT_EQ(bar.findChild<QLabel*>(), nullptr);

  // Markup in the text shows the difference between the formats: as plain text the tags appear as
  // characters.
  change.submitError = QStringLiteral("<b>refused</b>");
  bar.render(CashierState::initial(QStringLiteral("en")).copyWith(change), false);
  auto* notice = bar.findChild<QLabel*>(QStringLiteral("ticket-existing-order-notice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->textFormat(), Qt::PlainText);
}

TEST(CashierSubmitBar, PressingAskForTheOrderContextOnlyWithoutTable) {
  for (const bool dineIn : {true, false}) {
    CashierStateChange change;
    if (!dineIn) change.orderType = QStringLiteral("takeaway");
    CashierSubmitBar bar;
    QSignalSpy pressed(&bar, &CashierSubmitBar::submitRequested);
    bar.render(readyDraft(change), true);
    bar.findChild<QPushButton*>(QStringLiteral("ticket-submit"))->click();
    ASSERT_EQ(pressed.count(), 1);
    // The signal's first argument tells the receiver whether the order context is still to be
    // resolved.
    EXPECT_EQ(pressed.at(0).at(0).toBool(), dineIn);
  }
}

}  // namespace
}  // namespace pos
