// The original business workspace in the running fiscal test terminal: registered through the
// fiscal setup screens, the cashier opens it from its real entry on the cashier workspace and
// finds its header's refresh and the shift's button inside the window at 1280×720 and 1920×1080, in
// English and, chosen before the registration (the signed menu carries the language), in
// Traditional Chinese. Then the business by taps from that entry: a cashier opens the shift, sells
// a dish and a tea with its option in cash (the receipt decoding at the print listener), filters
// her order list, refunds a line and hands its cash back, closes the shift and asks for the
// hand-over; every notice that blocks her on the way shot and read in the session's language.
// With the day's receipts written into the stopped terminal's file, the hand-over asked for again
// ends released.
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "tests/apps/pos/road_e2e/terminal_handover_steps.h"

namespace pos::road {
namespace {

class OriginalBusinessTerminal : public FiscalTerminalSteps,
                                 public ::testing::WithParamInterface<QSize> {
 protected:
  QSize screenSize() const override { return GetParam(); }

  // The cashier module, and the workspace from its entry there.
  void openWorkspace(TerminalScreen& screen) {
    ASSERT_TRUE(screen.clickUntil({"shell-module-button-cashier"}, {"original-business-entry"}))
        << screen.reportText().toStdString();
    ASSERT_TRUE(screen.clickUntil({"original-business-entry"}, {"original-refresh"}))
        << screen.reportText().toStdString();
  }

  // The header's refresh and the shift's button whole inside the window.
  void expectHeaderInWindow(TerminalScreen& screen) {
    QTest::qWait(500);  // laid out before its places are read
    const QRect window = windowRect(screen);
    for (const char* name : {"original-refresh", "original-shift-open"}) {
      const auto control = screen.await({name});
      ASSERT_TRUE(control) << name << screen.reportText().toStdString();
      EXPECT_TRUE(window.contains(control->rect)) << name;
    }
  }

  // Registered in `language`, the workspace opened empty from its entry.
  void openEmpty(const QString& language, const QString& suffix, const QString& confirmed) {
    makeTheManagerASupervisor();
    auto terminal = startTerminal();
    ASSERT_TRUE(terminal);
    TerminalScreen& screen = *terminal;
    ASSERT_NO_FATAL_FAILURE(pairAndSignInAsSupervisor(screen, language));
    ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen, confirmed));
    ASSERT_NO_FATAL_FAILURE(openWorkspace(screen));
    ASSERT_NO_FATAL_FAILURE(expectHeaderInWindow(screen));
    shoot(screen, "01-empty-" + suffix);
  }
};

TEST_P(OriginalBusinessTerminal, TheCashierOpensTheWorkspaceFromItsEntryInEnglish) {
  openEmpty(QStringLiteral("English"), QStringLiteral("en"),
            QStringLiteral("Test authorization confirmed"));
}

TEST_P(OriginalBusinessTerminal, TheCashierOpensTheWorkspaceFromItsEntryInChinese) {
  openEmpty(QString::fromUtf8("繁體中文"), QStringLiteral("zh-TW"),
            QString::fromUtf8("測試授權已確認"));
}

INSTANTIATE_TEST_SUITE_P(Screens, OriginalBusinessTerminal, kFiscalTerminalSizes,
                         fiscalTerminalSizeName);

struct WorkspaceRoad {
  QSize size;
  const char* language;  // as the language list shows it
  const char* tag;       // the session's language code, in the shots' names
};

std::string workspaceRoadName(const ::testing::TestParamInfo<WorkspaceRoad>& info) {
  std::string tag = info.param.tag;
  std::erase(tag, '-');
  return fiscalTerminalSizeName({info.param.size, info.index}) + "_" + tag;
}

class OriginalBusinessRoadTerminal : public TerminalHandoverSteps,
                                     public ::testing::WithParamInterface<WorkspaceRoad> {
 protected:
  QSize screenSize() const override { return GetParam().size; }
  QString tag() const { return QString::fromLatin1(GetParam().tag); }
  QString text(const char* key) const {
    return originalBusinessText(tag(), QString::fromLatin1(key));
  }

  // The workspace's card inside the window, its header's refresh and close inside the card.
  void expectFrameInWindow(TerminalScreen& screen) {
    const auto card = screen.await(kWorkspaceCard);
    ASSERT_TRUE(card) << screen.reportText().toStdString();
    EXPECT_TRUE(windowRect(screen).contains(card->rect)) << screen.reportText().toStdString();
    for (const char* name : {"original-refresh", "pos-dialog-close"}) {
      const auto control = screen.await({name, "original-business-workspace"});
      ASSERT_TRUE(control) << name << screen.reportText().toStdString();
      EXPECT_TRUE(card->rect.contains(control->rect)) << name;
    }
  }

  // A control of the column holding `shown` wheeled into the card; it is laid out, the frame is
  // checked and the window shot as `step`.
  void shootWith(TerminalScreen& screen, const QString& name, const QString& shown,
                 const QString& step) {
    ASSERT_TRUE(
        scrolledInto(screen, {name, "original-business-workspace", shown}, kWorkspaceCard, false))
        << name.toStdString() << " " << shown.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString();
    QTest::qWait(500);
    ASSERT_NO_FATAL_FAILURE(expectFrameInWindow(screen));
    shoot(screen, step);
  }

  // A control of the column holding `shown` wheeled whole into the card.
  void expectShown(TerminalScreen& screen, const QString& name, const QString& shown) {
    EXPECT_TRUE(
        scrolledInto(screen, {name, "original-business-workspace", shown}, kWorkspaceCard, false))
        << name.toStdString() << " " << shown.toStdString() << "\n"
        << screen.reportText().toStdString();
  }

  // An order filter chip tapped, the list read again under it.
  void filter(TerminalScreen& screen, const char* chip) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {chip}, kWorkspaceCard));
    ASSERT_TRUE(screen.await({"original-orders-all"}, 20000, [](const ScreenControl& c) {
      return c.enabled;
    })) << screen.reportText().toStdString();
    QTest::qWait(500);
  }

  // The tea chosen with its option of oat milk: one line of the selection.
  void addTeaWithOatMilk(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-menu-*", "", "Tea"}, kWorkspaceCard,
                                      ControlQuery{"item-spec-dialog"}));
    CLICK(screen, "item-spec-option-11", "item-spec-dialog");
    QTest::qWait(300);
    CLICK(screen, "item-spec-add", "item-spec-dialog");
    ASSERT_TRUE(screen.awaitGone({"item-spec-dialog"})) << screen.reportText().toStdString();
    AWAIT(screen, "original-line-*", "original-business-workspace", "Oat milk");
  }

  // The refund's pending hand-over of cash reopened from its card, attested and confirmed.
  void confirmTheDelivery(TerminalScreen& screen) {
    const auto history =
        scrolledInto(screen, {"original-cash-delivery-history-*"}, kWorkspaceCard, false);
    ASSERT_TRUE(history) << screen.reportText().toStdString();
    const QString key = history->name.mid(QStringLiteral("original-cash-delivery-history-").size());
    const QString dialog = QStringLiteral("original-cash-delivery-dialog");
    ASSERT_NO_FATAL_FAILURE(
        tapWithin(screen, {"original-cash-delivery-" + key}, kWorkspaceCard, ControlQuery{dialog}));
    const ControlQuery deliveryCard{"pos-modal-card", dialog};
    ASSERT_NO_FATAL_FAILURE(
        tapWithin(screen, {"original-cash-delivery-attestation", dialog}, deliveryCard));
    ASSERT_TRUE(scrolledInto(screen, {"original-cash-delivery-confirm", dialog}, deliveryCard))
        << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        tapWithin(screen, {"original-cash-delivery-confirm", dialog}, deliveryCard));
    ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-confirm", dialog}, 30000))
        << screen.reportText().toStdString() << screen.errors().toStdString();
    // A tap while the dialog redraws the confirmed delivery is lost.
    for (int attempt = 0; attempt < 3 && !screen.all({dialog}).isEmpty(); ++attempt) {
      CLICK(screen, "original-cash-delivery-close", dialog);
      screen.awaitGone({dialog}, 5000);
    }
    ASSERT_TRUE(screen.all({dialog}).isEmpty()) << screen.reportText().toStdString();
    ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-blocked"}, 30000))
        << screen.reportText().toStdString();
  }

  // The business actions the workspace shows, each group wheeled into the card: the shift's,
  // the menu's (none without a verified menu) and those of the card of order `no`; none of
  // them enabled.
  void expectBusinessDisabled(TerminalScreen& screen, const QString& no) {
    const QString actions = "original-order-actions-" + no;
    for (const ControlQuery& group :
         {ControlQuery{"original-shift-open"}, ControlQuery{"original-menu-*"},
          ControlQuery{"original-*", actions}}) {
      ASSERT_TRUE(scrolledInto(screen, group, kWorkspaceCard, false))
          << group.name.toStdString() << "\n"
          << screen.reportText().toStdString();
      for (const ScreenControl& action : screen.all(group)) {
        if (action.name != actions && action.name != "original-menu-title") {
          EXPECT_FALSE(action.enabled) << action.name.toStdString();
        }
      }
    }
  }
};

TEST_P(OriginalBusinessRoadTerminal, TheCashierSellsRefundsClosesAndAsksForTheHandover) {
  makeTheCashierSellInTheWorkspace();
  ASSERT_NO_FATAL_FAILURE(grantTheLocalSale());
  // Garlic prawns, and a tea with an optional oat milk.
  ASSERT_TRUE(service_.setFiscalSignedMenuData(
      R"({"currency":"EUR","items":[)"
      R"({"menu_id":1,"category_id":2,"menu_item_id":4,"name":"Garlic prawns",)"
      R"("unit_price_minor":850,"tax_rate_basis_points":1000,"currency":"EUR",)"
      R"("item_type":"single","is_orderable":true,"is_sold_out":false,)"
      R"("is_menu_available_now":true},)"
      R"({"menu_id":1,"category_id":2,"menu_item_id":8,"name":"Tea",)"
      R"("unit_price_minor":200,"tax_rate_basis_points":1000,"currency":"EUR",)"
      R"("item_type":"single","is_orderable":true,"is_sold_out":false,)"
      R"("is_menu_available_now":true,"spec_groups":[{"spec_group_id":10,"name":"Milk",)"
      R"("is_required":false,"selection_type":"single","min_select":0,"max_select":1,)"
      R"("options":[{"spec_option_id":11,"name":"Oat milk","price_delta_minor":0,)"
      R"("is_default":false}]}]}]})"));
  // Customer receipts print on the demo's receipt printer, for the installation the grant names.
  service_.routeDemoReceipts();
  service_.nameInstallationInFiscalSystemIdentity();
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairAndSignInAsCashier(screen, QString::fromUtf8(GetParam().language)));
  ASSERT_NO_FATAL_FAILURE(chooseTakeaway(screen));
  ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen, setupConfirmedText(tag())));

  // Empty: no shift, no order.
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  ASSERT_NO_FATAL_FAILURE(shootWith(screen, "original-empty", text("empty"), "11-empty"));

  // The shift opened with 50, the tea with its option chosen.
  ASSERT_NO_FATAL_FAILURE(openLocalShift(screen, "50"));
  ASSERT_NO_FATAL_FAILURE(addTeaWithOatMilk(screen));
  ASSERT_NO_FATAL_FAILURE(
      shootWith(screen, "original-order-create", text("new_order"), "12-open-shift-selection"));

  // Garlic prawns added, the order made, readied, picked up and paid in cash; its receipt as
  // the independent decoder reads it: the simplified invoice of both lines.
  const qsizetype receiptsBefore = jobsOf("receipt").size();
  const QString no = sellInCash(screen);
  ASSERT_FALSE(no.isEmpty());
  ASSERT_NO_FATAL_FAILURE(expectSimplifiedInvoice(screen, receiptsBefore, 1050));

  // The order list: the paid order under all and none unpaid, one page.
  ASSERT_NO_FATAL_FAILURE(filter(screen, "original-orders-unpaid"));
  ASSERT_NO_FATAL_FAILURE(shootWith(screen, "original-empty", text("empty"), "13-orders-unpaid"));
  ASSERT_NO_FATAL_FAILURE(filter(screen, "original-orders-all"));
  ASSERT_NO_FATAL_FAILURE(
      shootWith(screen, "original-order-page", text("page") + " 1", "14-orders-all-first-page"));
  for (const char* paging : {"original-orders-previous", "original-orders-next"}) {
    const auto button = screen.await({paging});
    ASSERT_TRUE(button) << paging;
    EXPECT_FALSE(button->enabled) << paging;
  }

  // A line refunded, its cash hand-over started and left: the delivery blocks the hand-over;
  // the delivery filter finds the order.
  ASSERT_NO_FATAL_FAILURE(refundAndStartHandingBack(screen, no));
  ASSERT_NO_FATAL_FAILURE(shootWith(screen, "original-cash-delivery-blocked",
                                    text("delivery_pending"), "15-blocked-delivery-pending"));
  ASSERT_NO_FATAL_FAILURE(filter(screen, "original-orders-cash-pending"));
  ASSERT_NO_FATAL_FAILURE(
      shootWith(screen, "original-order-card-" + no, {}, "16-orders-delivery-pending"));
  ASSERT_NO_FATAL_FAILURE(filter(screen, "original-orders-all"));

  // The cash handed back, the shift closed with the drawer counted.
  ASSERT_NO_FATAL_FAILURE(confirmTheDelivery(screen));
  ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-shift-close"}, kWorkspaceCard,
                                    ControlQuery{"original-shift-amount-dialog"}));
  CLICK(screen, "original-shift-amount", "original-shift-amount-dialog");
  ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "52"));
  CLICK(screen, "original-shift-confirm", "original-shift-amount-dialog");
  ASSERT_TRUE(screen.awaitGone({"original-shift-amount-dialog"}))
      << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      shootWith(screen, "original-shift-line", text("closed"), "17-shift-closed"));
  ASSERT_TRUE(
      scrolledInto(screen, {"original-cloud-handover", "", text("handover")}, kWorkspaceCard))
      << screen.reportText().toStdString();

  // Asked for: no receipt of the service is kept for the day's operations, so the hand-over
  // stops for a review and leaves the workspace blocked.
  ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cloud-handover"}, kWorkspaceCard,
                                    ControlQuery{"original-cloud-handover-confirm"}));
  CLICK(screen, "original-cloud-handover-confirm");
  ASSERT_TRUE(screen.awaitGone({"original-cloud-handover-confirm"}));
  ASSERT_TRUE(screen.await({"original-refresh"}, 60000, [](const ScreenControl& c) {
    return c.enabled;
  })) << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      shootWith(screen, "original-failure", text("review"), "18-blocked-handover"));
  // The stage the stored receipts give, and the hand-over kept to be resumed.
  expectShown(screen, "original-handover-status", text("handover_pending"));
  expectShown(screen, "original-cloud-handover", text("handover"));

  // Back at a table: the menu was authorised for the takeaway alone.
  ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
  CLICK(screen, "ticket-order-type-chip");
  AWAIT(screen, "ticket-context-table");
  ASSERT_TRUE(screen.clickUntil({"original-business-entry"}, {"original-business-workspace"}))
      << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      shootWith(screen, "original-context", text("context"), "19-blocked-dine-in"));
  expectShown(screen, "original-failure", text("unavailable"));
  expectShown(screen, "original-handover-status", text("handover_pending"));

  // The day's receipts written into the stopped terminal's file as its sender would keep them;
  // started again over takeaway, the hand-over asked for once more goes through the seal, the
  // closure and its three stages, each sent once, to the release, and leaves the workspace to
  // be read only.
  const QStringList written = receiptsWrittenAndStartedAgain(screen);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(written.join(u'\n').toStdString(),
            "1 shift.open shift_imported\n2 order.create source_accepted\n"
            "3 order.ready fulfillment_accepted\n4 order.complete fulfillment_accepted\n"
            "5 payment.cash ingested\n6 refund.cash ingested\n7 shift.close shift_imported");
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  ASSERT_NO_FATAL_FAILURE(askAndConfirmTheHandover(screen));
  ASSERT_TRUE(screen.await({"original-refresh"}, 60000, [](const ScreenControl& c) {
    return c.enabled;
  })) << screen.reportText().toStdString();
  // Shot from the column's top: the notices, the shift and the released status.
  ASSERT_TRUE(scrolledInto(screen, {"original-scope"}, kWorkspaceCard, false))
      << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(shootWith(screen, "original-handover-status", text("handover_released"),
                                    "20-handover-released"));
  // No hand-over left to ask for under its status.
  EXPECT_TRUE(screen.all({"original-cloud-handover"}).isEmpty());
  ASSERT_NO_FATAL_FAILURE(expectBusinessDisabled(screen, no));
  EXPECT_EQ(handoverStagesSent().join(u' ').toStdString(),
            "seal return-inventory handover/prepare handover/*/ack handover/*/release");
}

INSTANTIATE_TEST_SUITE_P(Screens, OriginalBusinessRoadTerminal,
                         ::testing::Values(WorkspaceRoad{{1280, 720}, "English", "en"},
                                           WorkspaceRoad{{1920, 1080}, "English", "en"},
                                           WorkspaceRoad{{1280, 720}, "繁體中文", "zh-TW"},
                                           WorkspaceRoad{{1920, 1080}, "繁體中文", "zh-TW"}),
                         workspaceRoadName);

}  // namespace
}  // namespace pos::road
