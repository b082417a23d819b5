// The USB selector end to end: a private CUPS daemon's queues listed through the host's real
// printer channel, and the printers pane's screens at 1280 x 720.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include "apps/pos/features/appearance/presentation/appearance_dialog.h"
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/features/appearance/presentation/printing_settings_actions.h"
#include "tests/apps/pos/features/appearance/printing_pane_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::test {
namespace {

// Checks the USB printer selector against print queues created in a private CUPS daemon, then
// checks the pane's layout and saves screenshots of it. The fixture starts the daemon and creates
// the queues first, then puts the printer bridge on the messenger that the pane host's discovery
// uses, so a pane opened afterwards lists those queues. The tests store profiles, open the pane or
// the whole dialog, and compare forms, cards and selector entries. Cards are rebuilt as the state
// changes, so widgets are looked up again after events are flushed. The layout test at the end
// runs without the daemon.
QStringList items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out.append(box->itemText(i));
  return out;
}

class UsbSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString failure = cups.start();
    // A skip in SetUp also keeps the test body from running, so a machine where the daemon cannot
    // start reports these tests as skipped, not failed.
    if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
    QString out;
    const QString kitchen = QStringLiteral("socket://127.0.0.1:%1").arg(printer.port());
    // The chain stops at the first command that fails. It leaves Counter enabled and the default,
    // Bar stopped by cupsdisable so that it lists as offline, and Kitchen on a socket address,
    // which is a spooler queue but not a USB one.
    ASSERT_TRUE(
        cups.admin("lpadmin", {"-p", "Counter", "-v", "usb://Acme/TM?serial=1", "-E"}, &out) &&
        cups.admin("lpadmin", {"-d", "Counter"}, &out) &&
        cups.admin("lpadmin", {"-p", "Bar", "-v", "usb://Acme/TM?serial=7", "-E"}, &out) &&
        cups.admin("cupsdisable", {"Bar"}, &out) &&
        cups.admin("lpadmin", {"-p", "Kitchen", "-v", kitchen, "-E"}, &out))
        << out.toStdString();
    // Needs the same messenger that host.io was built on; with another one, the pane's discovery
    // would not reach this bridge.
    bridge = std::make_unique<HostPrinterBridge>(host.messenger);
  }

  // Emits the menu entry's signal directly, without opening the menu, then flushes so that the new
  // form's card exists when the caller looks it up.
  void addUsb() {
    auto* add = host.pane->findChild<QToolButton*>("add-printer-type-button");
    emit add->menu()->findChild<QAbstractButton*>("printer-type-menu-usb")->clicked();
    flushEvents();
  }

  // Builds an enabled USB profile whose queue id matches none of the fixture's queues and has
  // spaces around it. The argument becomes the device name shown in the selector, while the
  // profile's own name stays "Old counter".
  static Profile savedUsb(const char* name) {
    Profile usb;
    usb.id = QStringLiteral("usb_9");
    usb.name = QStringLiteral("Old counter");
    usb.connectionType = POSPrinterConnectionType::usb;
    usb.usbDeviceId = QStringLiteral(" cups:Gone ");
    usb.usbDeviceName = QString::fromUtf8(name);
    usb.enabled = true;
    usb.purpose = POSPrinterPurpose::frontReceipt;
    return usb;
  }

  AppearanceDialog* openDialog(PrintingSettingsEnvironment environment) {
    return host.openInDialog(std::move(environment));
  }

  test::PrivateCups cups;
  RecordingPrinter printer;
  PrintersPaneHost host;
  // Declared after host, so it is destroyed first, while the messenger it was given still exists.
  std::unique_ptr<HostPrinterBridge> bridge;
};

TEST_F(UsbSelectorTest, TheSpoolersUsbQueuesAreOfferedDefaultFirst) {
  NetworkPrinterConfigCard* card = host.open();
  QStringList usb;
  for (const SystemPrinterEndpoint& p : card->systemPrinters().printers)
    if (p.isUsb()) usb.append(p.id);
  // Kitchen is filtered out by isUsb(). Bar would come first by name, so this order shows that the
  // default queue leads.
  EXPECT_EQ(usb, QStringList({"cups:Counter", "cups:Bar"}));
  // Exactly one available USB printer: a new USB form is bound to it.
  addUsb();
  // Nothing was stored, yet the card already has one form after opening; the added USB form is
  // therefore at index 1.
  ASSERT_EQ(card->forms().size(), 2);
  PrinterProfileForm* form = host.form(1);
  EXPECT_TRUE(form->id.startsWith("usb_"));
  EXPECT_EQ(form->name->text(), "USB receipt printer");
  EXPECT_EQ(form->usbDeviceId->text(), "cups:Counter");
  EXPECT_EQ(form->usbDeviceName->text(), "Counter");
  // Binding the only available printer does not turn the form on; that takes an explicit choice in
  // the selector, as below.
  EXPECT_FALSE(form->enabled);
  QComboBox* selector = host.cardAt(1)->usbSelector();
  EXPECT_EQ(items(selector), QStringList({"Counter · available · default", "Bar · offline"}));
  EXPECT_EQ(selector->currentIndex(), 0);
  // The object name is built from the form id, the selected queue id and the listed ids joined by
  // "|", so it differs whenever the selection or the list does.
  EXPECT_EQ(selector->objectName(),
            "system-usb-printer-dropdown-" + form->id + ":cups:Counter:cups:Counter|cups:Bar");
  EXPECT_EQ(host.in<QLabel>(1, "system-usb-printer-message")->text(),
            "The list comes from this computer. Confirm physical availability with a test print.");
  EXPECT_EQ(host.cardAt(1)->statusText(),
            "Endpoint saved but disabled. Turn on the switch before test printing.");
  // Choosing a printer sets its id and name and turns the form on.
  emit selector->activated(1);
  flushEvents();
  EXPECT_EQ(form->usbDeviceId->text(), "cups:Bar");
  EXPECT_EQ(form->usbDeviceName->text(), "Bar");
  EXPECT_TRUE(form->enabled);

  // Two available: nothing is chosen for a new form.
  QString out;
  ASSERT_TRUE(cups.admin("cupsenable", {"Bar"}, &out)) << out.toStdString();
  // The checks that follow look at the state while the new list is still being fetched: the
  // selector and the refresh button are both off. The card is looked up anew each time because a
  // rebuild may have replaced it.
  press(host.in<QAbstractButton>(1, "system-usb-printer-refresh"));
  EXPECT_TRUE(card->systemPrinters().loading);
  EXPECT_FALSE(host.cardAt(1)->usbSelector()->isEnabled());
  EXPECT_FALSE(host.in<QAbstractButton>(1, "system-usb-printer-refresh")->isEnabled());
  EXPECT_EQ(host.cardAt(1)->usbSelector()->placeholderText(), "Detecting printers...");
  // The form must be added after the new list is in, since the choice for a new form depends on
  // how many printers are available: now Counter and Bar, so two.
  PrintersPaneHost::settle(card);
  addUsb();
  EXPECT_EQ(host.form(2)->usbDeviceId->text(), "");
  EXPECT_EQ(host.form(2)->usbDeviceName->text(), "USB printer");
  EXPECT_EQ(host.cardAt(2)->usbSelector()->currentIndex(), -1);
  EXPECT_EQ(host.cardAt(2)->usbSelector()->placeholderText(), "Select a printer");
}

TEST_F(UsbSelectorTest, ASavedPrinterNoLongerListedStaysSelectedAsNotDetected) {
  struct Case {
    const char* name;
    const char* entry;
  };
  // A device name of only spaces counts as no name, and the entry falls back to "Saved printer".
  const Case cases[] = {{"Old USB", "Old USB (not detected)"},
                        {" ", "Saved printer (not detected)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    host.store({savedUsb(c.name)});
    // Opening again replaces the host's window, which deletes the pane of the previous pass.
    host.open();
    QComboBox* selector = host.cardAt(0)->usbSelector();
    // The missing printer is put ahead of even the default queue, and as entry 0 it stays the
    // current one, so opening the pane does not move the profile to another printer.
    EXPECT_EQ(items(selector),
              QStringList({c.entry, "Counter · available · default", "Bar · offline"}));
    EXPECT_EQ(selector->currentIndex(), 0);
    // The form keeps its id and still counts as able to print.
    EXPECT_TRUE(host.form(0)->toProfile().canPrint());
    EXPECT_TRUE(host.cardAt(0)->statusOk());
  }
}

TEST_F(UsbSelectorTest, TheTestPageOfAUsbPrinterGoesThroughTheSpooler) {
  // The spooler's raw queue "Kitchen" hands its bytes to the listener.
  Profile usb = savedUsb("Kitchen");
  usb.name = QStringLiteral("Pass");
  // Kitchen is not offered in the USB list, but a profile that already holds its id still prints
  // to that queue.
  usb.usbDeviceId = QStringLiteral("cups:Kitchen");
  host.store({usb});
  PrintingSettingsSources sources;
  sources.preferences = host.home.prefs;
  sources.discovery = host.io.discovery;
  // The adapter reads the same preferences and print service as the pane, so the test page takes
  // the route through the bridge to the daemon.
  sources.testPrintAdapter = [this]() -> std::unique_ptr<POSPrintAdapter> {
    NetworkESCPOSPrintAdapter::Options o;
    o.preferences = host.home.prefs;
    o.printService = host.io.printService;
    return posMakeUntiedPrintAdapter(std::move(o));
  };
  NetworkPrinterConfigCard* card = host.open(posPrintingSettingsEnvironment(std::move(sources)));
  press(host.in<QAbstractButton>(0, "printer-test-print-button"));
  ASSERT_TRUE(pos::test::waitUntil([card] { return card->testingProfileId().isEmpty(); }, 20000));
  EXPECT_EQ(card->status(), "Test ticket sent. Confirm the printer produced paper.");
  EXPECT_FALSE(card->statusIsError());
  // The pane reports success once the ticket is handed over; the daemon delivers it to the
  // listener on its own time, so the job needs a second wait.
  ASSERT_TRUE(pos::test::waitUntil([this] { return printer.jobs().size() == 1; }, 20000));
  EXPECT_TRUE(printer.jobs()[0].contains("Terminal: Pass"));
}

TEST_F(UsbSelectorTest, Screenshots) {
  host.store(
      {savedUsb("Old USB"), storedPrinter("front", "Front counter", POSPrinterPurpose::frontReceipt,
                                          "192.168.1.50", true, true)});
  AppearanceDialog* dialog = openDialog({});
  ASSERT_TRUE(saveWidgetScreenshot(*host.dialogWindow, "printers-network-1280x720", {dialog}));
  auto* scroll = dialog->findChild<QScrollArea*>("printing-settings-scroll-view");
  ASSERT_NE(scroll, nullptr);
  auto* usbCard = dialog->findChild<QWidget*>("printer-profile-card-usb_9");
  ASSERT_NE(usbCard, nullptr);
  scroll->ensureWidgetVisible(usbCard, 0, 0);
  flushEvents();
  ASSERT_TRUE(
      saveWidgetScreenshot(*host.dialogWindow, "printers-usb-not-detected-1280x720", {dialog}));

  // Preferences and discovery are left empty here, and openInDialog fills in the host's own.
  PrintingSettingsEnvironment withIssue;
  withIssue.loadBindingIssues = [] {
    // The inner lambda captures nothing, so the coroutine does not depend on the temporary
    // closure, which is gone once the task has been returned.
    return []() -> QCoro::Task<QList<POSPrinterBindingIssue>> {
      co_return QList<POSPrinterBindingIssue>{
          {41, "Kitchen pass", "network", "192.168.1.60", 9100, {}, {}, 2, "Counter 2", true, 3}};
    }();
  };
  // The old dialog is closed before openDialog replaces the window it belongs to.
  dialog->reject();
  dialog = openDialog(withIssue);
  ASSERT_TRUE(
      saveWidgetScreenshot(*host.dialogWindow, "printers-binding-issue-1280x720", {dialog}));
}

// The cards scroll with the pane, never inside it: one vertical scroll bar whatever the number
// of printers, every card at its full height, and the save row reachable at the end.
TEST(PrintersPaneLayout, TheCardsScrollWithThePaneAlone) {
  struct Case {
    const char* screenshot;
    int printers;
  } cases[] = {{"printers-one-1280x720", 1}, {"printers-four-1280x720", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    // A new host for each case keeps the printers of one case out of the next.
    PrintersPaneHost host;
    QList<Profile> profiles;
    for (int i = 0; i < c.printers; ++i) {
      // With i = 3 this gives id "p3", name "Printer 4" and host 192.168.1.53. Only the first
      // profile is the default and prints front receipts. The temporary byte arrays live until the
      // whole append expression ends, so the pointers stay valid during the call.
      profiles.append(storedPrinter(
          QByteArray("p" + QByteArray::number(i)).constData(),
          QByteArray("Printer " + QByteArray::number(i + 1)).constData(),
          i == 0 ? POSPrinterPurpose::frontReceipt : POSPrinterPurpose::kitchen,
          QByteArray("192.168.1." + QByteArray::number(50 + i)).constData(), true, i == 0));
    }
    host.store(profiles);
    AppearanceDialog* dialog = host.openInDialog();
    auto* scroll = dialog->findChild<QScrollArea*>("printing-settings-scroll-view");
    auto* list = dialog->findChild<QWidget*>("printer-profile-list");
    ASSERT_TRUE(scroll && list);
    ASSERT_EQ(list->findChildren<PrinterProfileCard*>().size(), c.printers);

    // No scrolling area between the list and the pane's own.
    for (QWidget* up = list->parentWidget(); up && up != scroll; up = up->parentWidget())
      EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(up), nullptr) << up->metaObject()->className();
    // Each card at least as high as its content needs at its width.
    for (PrinterProfileCard* card : list->findChildren<PrinterProfileCard*>()) {
      // Where wrapped text makes the height depend on the width, the need is taken at the card's
      // actual width; otherwise the minimum size hint serves.
      const int needed = card->hasHeightForWidth() ? card->heightForWidth(card->width())
                                                   : card->minimumSizeHint().height();
      EXPECT_GE(card->height(), needed) << card->objectName().toStdString();
    }
    int shownBars = 0;
    for (QScrollBar* bar : dialog->findChildren<QScrollBar*>())
      if (bar->orientation() == Qt::Vertical && bar->isVisible()) ++shownBars;
    // Zero is accepted as well, since a single printer may fit without scrolling.
    EXPECT_LE(shownBars, 1);

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    flushEvents();
    auto* save = dialog->findChild<QWidget*>("save-printer-bindings-button");
    ASSERT_NE(save, nullptr);
    // The button's rectangle is moved into viewport coordinates, so the check asks for the whole
    // button to be in view, not just part of it.
    const QRect inView(save->mapTo(scroll->viewport(), QPoint(0, 0)), save->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << inView.y();
    // The last card, as far as it fits, for people to look at.
    scroll->ensureWidgetVisible(list->findChildren<PrinterProfileCard*>().last(), 0, 0);
    flushEvents();
    ASSERT_TRUE(saveWidgetScreenshot(*host.dialogWindow, c.screenshot, {dialog}));
    dialog->reject();
  }
}

}  // namespace
}  // namespace pos::test
