// The receipts pane and its service against the service double: who may change the footer,
// a new key per save, the refund route with unsaved edits, a failed load and Retry, a 401.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/appearance/appearance_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

// Opens the settings dialog on a test terminal whose requests go to a service double, and checks
// what the receipts pane shows, sends and stores. Editing rights and faults are scripted before
// the dialog opens, because opening it starts the load. The tests wait for that load, act on the
// pane's widgets, then compare the recorded requests to this path, the dialog's message and the
// terminal's stored reprint preference. Requests are cleared just before a save where they are
// counted, so the load's own GET does not mix in.
const QString kPath = QStringLiteral("/v2/pos/restaurants/1/print-settings");

// Gives null when the tab's pane is of another type.
ReceiptsPane* receiptsOf(AppearanceDialog* dialog) {
  return qobject_cast<ReceiptsPane*>(dialog->pane(AppearanceSettingsTab::receipts));
}

// True means only that loading ended within five seconds; a failed load passes as well, so the
// tests look at error() separately.
bool loadedPane(ReceiptsPane* pane) {
  return pos::test::waitUntil([pane] { return !pane->loading(); }, 5000);
}

ordered_json bodyOf(const PosDoubleRequest& request) {
  return ordered_json::parse(request.body.toStdString());
}

TEST(ReceiptSettings, TheFlagsReadOnlyTheBooleanTrueAndTheFooterIsKeptClean) {
  const auto read = [](const char* json) {
    return POSReceiptSettings::fromMap(ordered_json::parse(json));
  };
  // The string "true", the number 1 and null all read as off; only a JSON true turns a flag on.
  const POSReceiptSettings loose =
      read(R"({"can_update":"true","footer_enabled":1,"footer_text":"  Gracias  ",
               "refund_receipt_route_ready":null,"customer_receipt_route_ready":true})");
  EXPECT_FALSE(loose.canUpdate);
  EXPECT_FALSE(loose.footerEnabled);
  EXPECT_FALSE(loose.refundReceiptRouteReady);
  EXPECT_TRUE(loose.customerReceiptRouteReady);
  EXPECT_EQ(loose.footerText, "Gracias");
  // A document that is not an object gives the default settings instead of an error.
  EXPECT_EQ(read(R"(["footer_enabled", true])"), POSReceiptSettings{});
  // A number in place of the text is kept as its digits.
  EXPECT_EQ(read(R"({"footer_text": 42})").footerText, "42");
  // Control characters go, the note is cut at 120 without splitting a pair.
  EXPECT_EQ(posReceiptFooterText(QStringLiteral("a\nb\tc\u0007d")), "abcd");
  const QString emoji = QString::fromUtf8("😀");
  // The emoji takes two UTF-16 units, so the text has 121. A plain cut at 120 would keep half of
  // the pair; the whole emoji is dropped instead, which leaves 119.
  const QString cut = posReceiptFooterText(QString(119, u'x') + emoji);
  EXPECT_EQ(cut.size(), 119);
  EXPECT_EQ(posReceiptFooterText(QString(130, u'y')).size(), 120);
}

TEST(ReceiptSettings, AStaffMemberTheServiceDoesNotLetEditSavesOnlyTheReprintSwitch) {
  SettingsTerminal s;
  auto* dialog = s.open();
  ReceiptsPane* pane = receiptsOf(dialog);
  ASSERT_TRUE(loadedPane(pane));
  dialog->selectTab(AppearanceSettingsTab::receipts);
  EXPECT_TRUE(pane->error().isEmpty());
  auto* footerSwitch = SettingsTerminal::find<SettingsSwitchRow>(pane, "receipts-footer-switch");
  auto* field = SettingsTerminal::find<QWidget>(pane, "receipts-footer-field");
  auto* routeButton = SettingsTerminal::find<QWidget>(pane, "receipts-use-customer-printer");
  // Without the right to edit, the footer field is disabled and the button that changes the refund
  // route is hidden.
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(routeButton->isVisible());
  click(footerSwitch->toggle());
  EXPECT_FALSE(footerSwitch->toggle()->isChecked());  // does not move
  auto* reprint = SettingsTerminal::find<SettingsSwitchRow>(pane, "receipts-reprint-switch");
  // The reprint switch belongs to this terminal and still moves. It starts on when nothing is
  // stored, so one click turns it off.
  click(reprint->toggle());
  EXPECT_FALSE(reprint->toggle()->isChecked());
  s.t.service().clearRequests();
  click(SettingsTerminal::find<QWidget>(pane, "receipts-save"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->messageText().isEmpty(); }, 5000));
  EXPECT_EQ(dialog->messageText(), "This terminal reprint preference was saved");
  // Save skips the service altogether here and writes only the local preference, which the next
  // check reads back.
  EXPECT_TRUE(s.t.service().requestsTo(kPath).isEmpty());
  EXPECT_EQ(awaitTask(s.t.home.prefs->getBool("pos.receipt.reprint_enabled")), false);
  ASSERT_TRUE(saveWidgetScreenshot(*dialog, "appearance-receipts-view-only-1280x720"));
}

TEST(ReceiptSettings, EachSaveSendsANewKeyAndTheTrimmedFooter) {
  SettingsTerminal s;
  // Set before opening, since the pane learns whether it may edit from the settings it loads.
  s.t.service().setReceiptSettingsEditors({PosServiceDouble::kStaffNo});
  auto* dialog = s.open();
  ReceiptsPane* pane = receiptsOf(dialog);
  ASSERT_TRUE(loadedPane(pane));
  dialog->selectTab(AppearanceSettingsTab::receipts);
  auto* footerSwitch = SettingsTerminal::find<SettingsSwitchRow>(pane, "receipts-footer-switch");
  click(footerSwitch->toggle());
  EXPECT_TRUE(footerSwitch->toggle()->isChecked());
  auto* field = SettingsTerminal::find<PosVirtualInputField>(pane, "receipts-footer-field");
  EXPECT_TRUE(field->isEnabled());
  field->controller()->setText(QStringLiteral("  Gracias por su visita \n "));
  // Only the line break goes while editing, so the spaces on either side of it remain as two at
  // the end. Trimming waits for the save.
  EXPECT_EQ(field->controller()->text(), "  Gracias por su visita  ");  // no line break kept
  s.t.service().clearRequests();
  // Both passes save the same values, so a key derived from the content would repeat and fail the
  // comparison below.
  for (int i = 0; i < 2; ++i) {
    click(SettingsTerminal::find<QWidget>(pane, "receipts-save"));
    ASSERT_TRUE(pos::test::waitUntil([&] { return !pane->saving(); }, 5000));
    EXPECT_EQ(dialog->messageText(), "Restaurant receipt settings saved");
  }
  const auto puts = s.t.service().requestsTo(kPath);
  ASSERT_EQ(puts.size(), 2);
  EXPECT_NE(puts[0].header("Idempotency-Key"), puts[1].header("Idempotency-Key"));
  EXPECT_TRUE(puts[0].header("Idempotency-Key").startsWith("pos-receipt-settings-save-"));
  EXPECT_EQ(
      bodyOf(puts[0]),
      ordered_json::parse(R"({"footer_enabled":true,"footer_text":"Gracias por su visita"})"));
  // After the save the field shows the trimmed footer, the same text that was sent.
  EXPECT_EQ(field->controller()->text(), "Gracias por su visita");
  ASSERT_TRUE(saveWidgetScreenshot(*dialog, "appearance-receipts-editor-1280x720"));
}

TEST(ReceiptSettings, TheRefundRouteRequestSendsTheStoredFooterAndKeepsTheEdits) {
  SettingsTerminal s;
  s.t.service().setReceiptSettingsEditors({PosServiceDouble::kStaffNo});
  auto* dialog = s.open();
  ReceiptsPane* pane = receiptsOf(dialog);
  ASSERT_TRUE(loadedPane(pane));
  // Stored first: footer on, "Thanks".
  awaitTask(s.receiptClient()->saveReceiptSettings(1, false, true, "Thanks"));
  // The pane loaded before the footer was stored through the client, so it has to load again to
  // pick up "Thanks".
  awaitTask(pane->loadReceiptSettings());
  dialog->selectTab(AppearanceSettingsTab::receipts);
  auto* field = SettingsTerminal::find<PosVirtualInputField>(pane, "receipts-footer-field");
  ASSERT_EQ(field->controller()->text(), "Thanks");
  field->controller()->setText("Unsaved edit");
  auto* routeButton = SettingsTerminal::find<QWidget>(pane, "receipts-use-customer-printer");
  ASSERT_TRUE(routeButton->isVisible());
  s.t.service().clearRequests();
  click(routeButton);
  // The message is empty until there is an outcome, so waiting for it as well keeps the test from
  // going on before the request has been answered.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return !pane->saving() && !dialog->messageText().isEmpty(); }, 5000));
  const auto puts = s.t.service().requestsTo(kPath);
  ASSERT_EQ(puts.size(), 1);
  // The body carries the stored "Thanks", not the text in the field; otherwise asking for the
  // route would also publish an edit nobody saved.
  EXPECT_EQ(bodyOf(puts[0]), ordered_json::parse(R"({"footer_enabled":true,"footer_text":"Thanks",
                                                     "ensure_refund_receipt_route":true})"));
  EXPECT_EQ(field->controller()->text(), "Unsaved edit");
  EXPECT_FALSE(routeButton->isVisible());  // the route is ready now
  EXPECT_EQ(
      SettingsTerminal::find<ReceiptRouteStatusRow>(pane, "receipts-route-refund")->badgeText(),
      "Configured");
  EXPECT_TRUE(dialog->messageText().startsWith("Refund receipts now use"));
}

TEST(ReceiptSettings, AFailedLoadKeepsSaveOffUntilARetrySucceeds) {
  SettingsTerminal s;
  // The fault answers the load that opening starts; the retry further down gets a normal reply.
  s.t.service().scriptFault(
      "GET", kPath,
      PosDoubleFault::errorBody(500, R"({"code":"SERVER_BUSY","message":"Busy now"})"));
  auto* dialog = s.open();
  ReceiptsPane* pane = receiptsOf(dialog);
  ASSERT_TRUE(loadedPane(pane));
  dialog->selectTab(AppearanceSettingsTab::receipts);
  EXPECT_FALSE(pane->error().isEmpty());
  auto* save = SettingsTerminal::find<QWidget>(pane, "receipts-save");
  // With no settings loaded, Save stays off, so values the service did not supply cannot overwrite
  // the stored ones.
  EXPECT_FALSE(save->isEnabled());
  auto* error = SettingsTerminal::find<SettingsHintCard>(pane, "receipts-error");
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), pane->error());
  ASSERT_TRUE(saveWidgetScreenshot(*dialog, "appearance-receipts-load-failed-1280x720"));
  // Retry runs the load again in the same pane: the error goes away, and the same Save button and
  // error card pointers are checked again.
  click(SettingsTerminal::find<QWidget>(pane, "receipts-retry"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !pane->loading(); }, 5000));
  EXPECT_TRUE(pane->error().isEmpty());
  EXPECT_TRUE(save->isEnabled());
  EXPECT_FALSE(error->isVisible());
}

TEST(ReceiptSettings, A401SignsTheStaffMemberOutAndASaveAfterwardsIsNotSignedIn) {
  SettingsTerminal s;
  s.t.service().scriptFault(
      "GET", kPath,
      PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED","message":"Expired"})"));
  auto* dialog = s.open();
  ReceiptsPane* pane = receiptsOf(dialog);
  ASSERT_TRUE(loadedPane(pane));
  // The 401 is reported exactly once, even though the pane also finishes its load.
  EXPECT_EQ(s.unauthorized.size(), 1);
  // The session may end later than the pane's load, so its phase is waited for separately.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return s.t.session->state().phase != PosSessionPhase::authenticated; }, 5000));
  // The session ended: a save with the editor's right cannot reach the service.
  const POSReceiptSettingsService service = s.environment().receiptService();
  // The inner catch checks the message and then throws again, because EXPECT_THROW needs the
  // exception to leave the block in order to see its type.
  EXPECT_THROW(
      {
        try {
          awaitTask(service.save(true, "x"));
        } catch (const POSReceiptSettingsFailure& failure) {
          EXPECT_EQ(failure.message(), "This terminal is not signed into a restaurant.");
          throw;
        }
      },
      POSReceiptSettingsFailure);
}

TEST(ReceiptSettings, ClosingDuringTheLoadShowsAndWritesNothing) {
  SettingsTerminal s;
  // The 300 ms delay holds the reply back so that the dialog can be closed while the load is still
  // under way.
  s.t.service().scriptFault("GET", kPath, PosDoubleFault::delay(300));
  auto* dialog = s.open();
  // QPointer turns null when the dialog is deleted, which lets the wait below observe the deletion
  // without touching a dangling pointer.
  QPointer<AppearanceDialog> guard(dialog);
  dialog->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return guard.isNull(); }, 2000));
  // Waits beyond the 300 ms delay, so that a late reply has time to arrive after the dialog is
  // gone.
  QTest::qWait(500);
  // An empty optional means the preference was not written at all, which is different from a
  // stored false.
  EXPECT_EQ(awaitTask(s.t.home.prefs->getBool("pos.receipt.reprint_enabled")), std::nullopt);
}

}  // namespace
}  // namespace pos::test
