// The printers pane's rules, driven through its real widgets over a real preferences file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "tests/apps/pos/features/appearance/printing_pane_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::test {
namespace {

// The names as the fields show them, in display order, so a comparison also fails on a wrong order
// or a missing form.
QStringList names(const NetworkPrinterConfigCard* card) {
  QStringList out;
  for (const PrinterProfileForm* form : card->forms()) out.append(form->name->text());
  return out;
}

// A task that already has its answer. The list is taken by value so that the coroutine owns its
// copy, and a plain function avoids depending on the lifetime of a capturing lambda.
QCoro::Task<QList<POSPrinterBindingIssue>> issuesTask(QList<POSPrinterBindingIssue> issues) {
  co_return issues;
}

class PrintingPaneTest : public ::testing::Test {
 protected:
  // New for each test, so stored settings and windows do not carry over from one test to the next.
  // Within a test they do.
  PrintersPaneHost host;
};

TEST_F(PrintingPaneTest, TheStoredProfilesShowInTheirFirstOrder) {
  struct Case {
    const char* name;
    QList<Profile> stored;
    QStringList shown;
  };
  // Marked as a receipt-style default but with the backup purpose. It is used twice: for its place
  // in the list here, and for the purpose it is shown with at the end.
  Profile backup = storedPrinter("b", "Spare", POSPrinterPurpose::backup, "10.0.0.9", true, true);
  // In the ordering case Front and Kitchen have a host and come before Bar, although Bar is marked
  // default. Between those two the default mark puts Front first. Profiles that are all disabled
  // and without a host count as nothing stored.
  const Case cases[] = {
      {"nothing stored", {}, {"Customer receipt printer"}},
      {"all disabled without endpoint",
       {storedPrinter("k", "Kitchen", POSPrinterPurpose::kitchen, "", false, false),
        storedPrinter("x", "Bar", POSPrinterPurpose::bar, "", false, true)},
       {"Customer receipt printer"}},
      {"endpoint first, then the default, then by name",
       {storedPrinter("bar", "Bar", POSPrinterPurpose::bar, "", false, true),
        storedPrinter("kitchen", "Kitchen", POSPrinterPurpose::kitchen, "10.0.0.2", true, false),
        storedPrinter("front", "Front", POSPrinterPurpose::frontReceipt, "10.0.0.3", true, true)},
       {"Front", "Kitchen", "Bar"}},
      {"a backup printer", {backup}, {"Spare"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored before open(), because the pane reads the settings as it opens.
    host.store(c.stored);
    NetworkPrinterConfigCard* card = host.open();
    EXPECT_EQ(names(card), c.shown);
    EXPECT_TRUE(card->status().isEmpty());
  }
  // The default receipt card, and a backup printer read as a receipt printer.
  host.store({});
  // value(0) gives an empty profile if the list has none, so a missing card fails the checks below
  // instead of crashing.
  const Profile shown = host.open()->formProfiles().value(0);
  EXPECT_EQ(shown.id, "front");
  EXPECT_EQ(shown.port, 9100);
  EXPECT_EQ(shown.paperWidth, POSPrinterPaperWidth::mm80);
  // The stand-by receipt card is the default from the start but switched off, as it has no host to
  // print to.
  EXPECT_FALSE(shown.enabled);
  EXPECT_TRUE(shown.defaultForUnmatched);
  host.store({backup});
  EXPECT_EQ(host.open()->formProfiles().value(0).purpose, POSPrinterPurpose::frontReceipt);
}

// Text that is no number falls back to 9100, but a number is kept as typed even when it is no
// valid port. The user then sees a wrong entry refused rather than replaced.
TEST_F(PrintingPaneTest, APortOutsideTheRangeGivesNoEndpoint) {
  struct Case {
    const char* port;
    // Wide enough to keep 70000 as it is. Cut to 16 bits it would become 70000 - 65536 = 4464,
    // which looks like a valid port.
    qint64 read;
    const char* status;
  };
  // Empty and "abc" read as 9100. The twenty nines do not fit into 64 bits and read as 0, not
  // 9100, so they are refused in the same way as a typed 0.
  const Case cases[] = {
      {"", 9100, "Saved and enabled: 10.0.0.5:9100"},
      {"abc", 9100, "Saved and enabled: 10.0.0.5:9100"},
      {"0", 0, "Enter the printer fixed IP and port, then save."},
      {"70000", 70000, "Enter the printer fixed IP and port, then save."},
      {"99999999999999999999", 0, "Enter the printer fixed IP and port, then save."},
      {"9101", 9101, "Saved and enabled: 10.0.0.5:9101"},
  };
  host.open();
  host.type(0, "printer-host-field", "10.0.0.5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // The text is set by code here, so the card is told of the edit by hand in the next line.
    host.form(0)->port->setText(QString::fromLatin1(c.port));
    host.pane->printerCard()->handleProfileChanged(host.form(0), PrinterFormEdit::endpoint);
    const Profile profile = host.form(0)->toProfile();
    EXPECT_EQ(profile.port, c.read);
    // The expected status also says whether the profile can print: "Saved" goes with true, "Enter"
    // with false.
    EXPECT_EQ(profile.canPrint(), QString::fromLatin1(c.status).startsWith("Saved"));
    EXPECT_EQ(host.cardAt(0)->statusText(), c.status);
    // Disabled in every case, also with a valid endpoint: being able to print is not enough to
    // enable the button in this setup.
    EXPECT_EQ(host.in<QAbstractButton>(0, "printer-test-print-button")->isEnabled(), false);
  }
}

TEST_F(PrintingPaneTest, TypingAnEndpointEnablesAndOnlyAReceiptFormBecomesDefault) {
  struct Case {
    const char* name;
    int purposeIndex;  // kitchen, bar, receipt
    bool becomesDefault;
  };
  // Kitchen is the one purpose here that does not take the default; a bar printer does, just like
  // a receipt printer.
  const Case cases[] = {{"kitchen", 0, false}, {"bar", 1, true}, {"receipt", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkPrinterConfigCard* card = host.open();
    card->setDefault(host.form(0), false);  // the only form stays the default
    EXPECT_TRUE(host.form(0)->defaultForUnmatched);
    card->addNetworkPrinter();
    auto* purpose = host.in<QComboBox>(1, "printer-purpose-dropdown");
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the signal is sent by hand to act like a real pick.
    purpose->setCurrentIndex(c.purposeIndex);
    emit purpose->activated(c.purposeIndex);
    // A purpose alone does not switch a form on. The endpoint typed next does.
    EXPECT_FALSE(host.form(1)->enabled);
    host.type(1, "printer-host-field", "192.168.1.50");
    EXPECT_TRUE(host.form(1)->enabled);
    // The first form cannot print, so it does not count as a default.
    EXPECT_EQ(host.form(1)->defaultForUnmatched, c.becomesDefault);
    // Typing an endpoint leaves the mark of the other form alone, so in the bar and receipt cases
    // both forms carry it for now.
    EXPECT_TRUE(host.form(0)->defaultForUnmatched);
    EXPECT_EQ(host.cardAt(1)->statusText(), "Saved and enabled: 192.168.1.50:9100");
  }
}

TEST_F(PrintingPaneTest, AFormSwitchedOffStaysOffUntilAnEndpointIsTyped) {
  // One form on and default, one off, so the test can tell "switched off just now" from "stored as
  // off".
  host.store({storedPrinter("p", "Front", POSPrinterPurpose::frontReceipt, "10.0.0.3", true, true),
              storedPrinter("q", "Bar", POSPrinterPurpose::bar, "10.0.0.4", false, false)});
  NetworkPrinterConfigCard* card = host.open();
  press(host.in<QAbstractButton>(0, "printer-enabled-switch"));
  EXPECT_FALSE(host.form(0)->enabled);
  EXPECT_EQ(host.cardAt(0)->statusText(),
            "Endpoint saved but disabled. Turn on the switch before test printing.");
  // Other edits keep it off; a stored disabled form stays off when renamed.
  host.type(0, "printer-name-field", "Counter");
  // Renaming is an edit too, but not one of the endpoint, so it must not switch the form on.
  host.type(1, "printer-name-field", "Bar 2");
  EXPECT_FALSE(host.form(0)->enabled);
  EXPECT_FALSE(host.form(1)->enabled);
  // A new host counts as a wish to use the printer and turns the switch on again, though the user
  // had turned it off.
  host.type(0, "printer-host-field", "10.0.0.7");
  EXPECT_TRUE(host.form(0)->enabled);
  // Switching back on makes a printable receipt form the default again.
  host.form(0)->defaultForUnmatched = false;
  // The form is on at this point, so the first press switches it off and the second on. Its mark
  // was cleared above and the other form has none, so switching on has to set it.
  press(host.in<QAbstractButton>(0, "printer-enabled-switch"));
  press(host.in<QAbstractButton>(0, "printer-enabled-switch"));
  EXPECT_TRUE(host.form(0)->enabled);
  EXPECT_TRUE(host.form(0)->defaultForUnmatched);
  // Any edit clears the status line.
  card->setStatus("Saved", false);
  // Typed in the other form, which shows that the status line belongs to the whole card and not to
  // one printer.
  host.type(1, "printer-name-field", "Bar 3");
  EXPECT_TRUE(card->status().isEmpty());
}

// Follows the default mark through selecting, deselecting and removing. The steps build on each
// other, so their order matters.
TEST_F(PrintingPaneTest, TheDefaultSelectorLeavesExactlyOneDefaultAndTheLastFormStays) {
  NetworkPrinterConfigCard* card = host.open();
  EXPECT_EQ(host.in<QAbstractButton>(0, "remove-printer-button"), nullptr);
  // Pressing the selector of the only form would take the default away, but there is no other form
  // to give it to, so it stays.
  press(host.in<QAbstractButton>(0, "printer-default-selector"));
  EXPECT_TRUE(host.form(0)->defaultForUnmatched);

  card->addNetworkPrinter();
  // Lets the pane build the new form's widgets before one of them is looked up and pressed.
  QCoreApplication::processEvents();
  press(host.in<QAbstractButton>(1, "printer-default-selector"));
  EXPECT_FALSE(host.form(0)->defaultForUnmatched);
  EXPECT_TRUE(host.form(1)->defaultForUnmatched);
  // Pressed on the form that is already the default, the selector hands the mark to the other one:
  // false/true becomes true/false, so there is still exactly one.
  press(host.in<QAbstractButton>(1, "printer-default-selector"));
  EXPECT_TRUE(host.form(0)->defaultForUnmatched);
  EXPECT_FALSE(host.form(1)->defaultForUnmatched);

  // Removing one of two leaves one that cannot be removed.
  const QString kept = host.form(1)->id;
  // Removes the form that holds the default. The mark is not passed on, so the remaining form ends
  // up without one until a save.
  press(host.in<QAbstractButton>(0, "remove-printer-button"));
  QCoreApplication::processEvents();
  ASSERT_EQ(card->forms().size(), 1);
  // The remaining form has moved from index 1 to index 0, so it is recognised by its id.
  EXPECT_EQ(host.form(0)->id, kept);
  EXPECT_EQ(host.in<QAbstractButton>(0, "remove-printer-button"), nullptr);
  EXPECT_FALSE(host.form(0)->defaultForUnmatched);  // the save picks one
  // Removing the last one brings the default receipt card back.
  card->removePrinter(host.form(0));
  // The list does not stay empty: the removed form is replaced by the same card that shows when
  // nothing is stored.
  ASSERT_EQ(card->forms().size(), 1);
  EXPECT_EQ(host.form(0)->id, "front");
}

TEST_F(PrintingPaneTest, AFoundPrinterUpdatesTheFormWithItsEndpointOrIsAdded) {
  // Front is shown first, as the default with a host, so the unnamed kitchen printer is form 1
  // below.
  host.store(
      {storedPrinter("k", "", POSPrinterPurpose::kitchen, "10.0.0.2", true, false),
       storedPrinter("f", "Front", POSPrinterPurpose::frontReceipt, "10.0.0.3", true, true)});
  NetworkPrinterConfigCard* card = host.open();
  // Spaces around the port must not hide the match: " 9100 " still equals the found printer's
  // 9100.
  host.form(1)->port->setText(" 9100 ");
  // Without a name the form takes one from the purpose it is bound with, here "Bar printer".
  host.form(1)->name->setText({});
  struct Case {
    const char* name;
    DiscoveredESCPOSPrinter printer;
    POSPrinterPurpose purpose;
    QStringList names;
    int defaultIndex;
  };
  // The cases run on one card and build on each other: the first changes form 1 and leaves two
  // forms, the second and third each add one at the end, giving three and then four.
  const Case cases[] = {
      {"same host and port: updated, named",
       {"10.0.0.2", 9100, "tcp_9100"},
       POSPrinterPurpose::bar,
       {"Front", "Bar printer"},
       0},
      {"another port: added",
       {"10.0.0.2", 9101, "tcp_9100"},
       POSPrinterPurpose::frontReceipt,
       {"Front", "Bar printer", "Customer receipt printer"},
       0},
      {"a kitchen printer never takes the default",
       {"10.0.0.8", 9100, "tcp_9100"},
       POSPrinterPurpose::kitchen,
       {"Front", "Bar printer", "Customer receipt printer", "Kitchen printer"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card->bindDiscoveredPrinter({c.printer, c.purpose, POSPrinterPaperWidth::mm58});
    EXPECT_EQ(names(card), c.names);
    int marked = 0;
    // A bool adds 0 or 1, so the sum is the number of forms marked as default.
    for (const PrinterProfileForm* form : card->forms()) marked += form->defaultForUnmatched;
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(card->forms().value(c.defaultIndex)->defaultForUnmatched);
  }
  // Form 1 keeps what the first case gave it; the two printers added later did not touch it,
  // although one shares its host.
  EXPECT_EQ(host.form(1)->purpose, POSPrinterPurpose::bar);
  EXPECT_EQ(host.form(1)->paperWidth, POSPrinterPaperWidth::mm58);
  EXPECT_TRUE(host.form(3)->id.startsWith("discovered_"));
  // Without a default that has a host, a found receipt printer becomes the default.
  host.form(0)->enabled = false;
  // Front still has its host and its mark and is merely switched off. That is enough for the found
  // receipt printer to take over.
  card->bindDiscoveredPrinter({{"10.0.0.9", 9100, "tcp_9100"},
                               POSPrinterPurpose::frontReceipt,
                               POSPrinterPaperWidth::mm80});
  // Here the old mark is cleared, unlike after typing an endpoint, where two forms can be marked
  // together.
  EXPECT_FALSE(host.form(0)->defaultForUnmatched);
  EXPECT_TRUE(card->forms().last()->defaultForUnmatched);
}

TEST_F(PrintingPaneTest, ABluetoothDeviceMatchesItsFormWhateverTheLetterCase) {
  // The address is stored in lower case and found below in upper case with spaces around it, so it
  // matches only if both differences are ignored.
  Profile paired;
  paired.id = QStringLiteral("bt");
  paired.name = QStringLiteral("Patio");
  paired.connectionType = POSPrinterConnectionType::bluetooth;
  paired.bluetoothAddress = QStringLiteral("aa:bb:cc:dd:ee:01");
  paired.purpose = POSPrinterPurpose::kitchen;
  host.store({paired});
  NetworkPrinterConfigCard* card = host.open();
  card->bindBluetoothPrinter({{QStringLiteral(" AA:BB:CC:DD:EE:01 "), QStringLiteral("TM-P20")},
                              POSPrinterPurpose::bar,
                              POSPrinterPaperWidth::mm58});
  ASSERT_EQ(card->forms().size(), 1);
  // The name the user gave is kept, while the device name and the purpose come from the device
  // just bound.
  EXPECT_EQ(host.form(0)->name->text(), "Patio");
  EXPECT_EQ(host.form(0)->bluetoothDeviceName->text(), "TM-P20");
  EXPECT_EQ(host.form(0)->purpose, POSPrinterPurpose::bar);
  EXPECT_TRUE(host.form(0)->enabled);
  // No other form exists to be the default, so this one takes it, now being a bar printer.
  EXPECT_TRUE(host.form(0)->defaultForUnmatched);
  // Another address, so a second form is added. Its device name is blank, which leaves the purpose
  // to provide the form's name.
  card->bindBluetoothPrinter({{QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("  ")},
                              POSPrinterPurpose::kitchen,
                              POSPrinterPaperWidth::mm80});
  ASSERT_EQ(card->forms().size(), 2);
  EXPECT_EQ(host.form(1)->name->text(), "Kitchen printer");
  // A kitchen printer does not take the default when it is bound over Bluetooth either.
  EXPECT_FALSE(host.form(1)->defaultForUnmatched);
  EXPECT_EQ(host.cardAt(1)->statusText(), "Saved and enabled: AA:BB:CC:DD:EE:02");
}

// "Add printer" stands beside "Search LAN printers" in the pane's own look, its text whole.
TEST_F(PrintingPaneTest, TheAddButtonIsDrawnLikeItsNeighbour) {
  // Both languages are tried because the label differs in length, and a width that suits one may
  // cut the other.
  for (const char* lang : {"en", "zh-CN"}) {
    SCOPED_TRACE(lang);
    PrintingSettingsEnvironment environment;
    environment.langCode = QString::fromLatin1(lang);
    host.open(environment);
    auto* add = host.pane->findChild<QToolButton*>("add-printer-type-button");
    auto* search = host.pane->findChild<QAbstractButton*>("search-lan-printers-button");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(add->height(), search->height());
    // A button narrower than its size hint would cut its text.
    EXPECT_GE(add->width(), add->sizeHint().width());
    EXPECT_TRUE(saveWidgetScreenshot(*host.window,
                                     QStringLiteral("printing-pane-add-printer-%1").arg(lang)));
  }
}

TEST_F(PrintingPaneTest, TheAddMenuOffersWhatThisPlatformSupports) {
  NetworkPrinterConfigCard* card = host.open();
  auto* add = host.pane->findChild<QToolButton*>("add-printer-type-button");
  ASSERT_NE(add, nullptr);
  struct Case {
    const char* entry;
    bool enabled;
    const char* help;
  };
  // The expected flags are those of a desktop machine: network and USB can be chosen, and
  // Bluetooth is listed but disabled with the reason as its help text.
  const Case cases[] = {
      {"printer-type-menu-network", true, "Recommended for fixed kitchen/bar printers"},
      {"printer-type-menu-bluetooth", false,
       "Bluetooth printing currently supports paired receipt printers on Android POS only. iPad "
       "Bluetooth and Web are not supported yet."},
      {"printer-type-menu-usb", true, "Mac / Windows desktop entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto* entry = add->menu()->findChild<QAbstractButton*>(c.entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->isEnabled(), c.enabled);
    EXPECT_EQ(entry->height(), 48);
    EXPECT_EQ(entry->findChild<QLabel*>("printer-type-menu-help")->text(), c.help);
  }
  // The signal is sent without opening the menu, whose popup would need real mouse handling. The
  // new form is there as soon as it returns.
  emit add->menu()->findChild<QAbstractButton*>("printer-type-menu-network")->clicked();
  EXPECT_EQ(card->forms().size(), 2);
  EXPECT_TRUE(host.form(1)->id.startsWith("custom_"));
  // Bluetooth asked for all the same: explained, nothing added.
  auto asking = card->handleAddPrinterType(POSPrinterConnectionType::bluetooth);
  // The task above stays unfinished while its dialog is open. It is kept in `asking` and awaited
  // after the dialog is closed; awaiting it first would wait for a click that comes later.
  QDialog* dialog = nullptr;
  EXPECT_TRUE(pos::test::waitUntil([&] {
    dialog = host.window->findChild<QDialog*>("printer-type-unavailable-dialog");
    return dialog != nullptr;
  }));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("printer-type-unavailable-text")->text(),
            printerConnectionTypeUnavailable(u"en", POSPrinterConnectionType::bluetooth));
  press(dialog->findChild<QAbstractButton*>("printer-type-unavailable-close"));
  awaitTask(std::move(asking));
  EXPECT_EQ(card->forms().size(), 2);
}

TEST_F(PrintingPaneTest, SettingsThatCannotBeReadAreLeftAsTheyAreAndNothingSaves) {
  // The same base, restaurant and terminal numbers the pane looks under, so the broken text lands
  // exactly where it reads its settings.
  const QString key = POSPrinterSettingsScope{kBase, 7, 3}.key();
  host.home.setText(key, QStringLiteral("{\"profiles\": [not json"));
  QFile file(host.home.dir.filePath("pos_preferences.json"));
  // Hashes the raw bytes of the whole file, so any rewrite that changes it shows up, not just a
  // change under this key. The file is opened anew each time to see its present content.
  const auto hash = [&file] {
    file.open(QIODevice::ReadOnly);
    const QByteArray sum = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    file.close();
    return sum;
  };
  // Taken after the broken text was written and before the pane opens, so it also covers what
  // loading might write.
  const QByteArray before = hash();
  int saves = 0;
  PrintingSettingsEnvironment environment;
  // Saving and test printing share one counter, so a final 0 proves that neither hook was reached.
  environment.save = [&saves](PrintingSettingsEnvironment::Card) {
    ++saves;
    return finishedTask();
  };
  environment.testPrint = [&saves](PrintingSettingsEnvironment::Card, QString) {
    ++saves;
    return finishedTask();
  };
  NetworkPrinterConfigCard* card = host.open(environment);
  // Unlike with nothing stored, there is not even the usual receipt card: saving that one would
  // overwrite the settings that could not be read.
  EXPECT_TRUE(card->forms().isEmpty());
  EXPECT_TRUE(card->statusIsError());
  EXPECT_EQ(card->status(),
            "Could not safely load this restaurant’s printer settings. Check the restaurant and "
            "reopen this page. Existing settings were not deleted.");
  press(host.pane->findChild<QAbstractButton*>("save-printer-bindings-button"));
  // Asked of the card directly, since without forms there is no button to press. It ends with an
  // explanation instead of calling the hook.
  awaitTask(card->testPrintProfile(QStringLiteral("front")));
  EXPECT_EQ(
      card->status(),
      "Printer operation failed\uFF1AReopen printer settings after verifying the restaurant.");
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(hash(), before);
}

TEST_F(PrintingPaneTest, OlderUnassignedSettingsShowWithAWarning) {
  // The order matters: stored while unpaired, the settings belong to no restaurant, and pairing
  // afterwards makes them the older, unassigned ones.
  host.home.unpair();
  host.store(
      {storedPrinter("p", "Front", POSPrinterPurpose::frontReceipt, "10.0.0.3", true, true)});
  host.home.pair(kBase, 7, 3);
  NetworkPrinterConfigCard* card = host.open();
  EXPECT_EQ(card->forms().size(), 1);
  // The warning is shown as an error although the form was loaded, so `statusIsError()` does not
  // mean that the list is empty.
  EXPECT_TRUE(card->statusIsError());
  EXPECT_TRUE(card->status().startsWith("Older local printer settings were preserved"));
}

TEST_F(PrintingPaneTest, ClosingWhileTheSettingsLoadLeavesNothingBehind) {
  // Destroys the window, and with it the pane, between the read of the settings and their use. The
  // hook clears itself so that it acts on one read.
  host.home.prefs->afterRead = [this](const QString&) {
    host.home.prefs->afterRead = {};
    host.window.reset();
  };
  host.window = std::make_unique<QWidget>();
  PrintingSettingsEnvironment environment;
  // Must be the very object that carries the hook, or the window would not be closed during
  // loading.
  environment.preferences = host.home.prefs;
  environment.discovery = host.io.discovery;
  // Owned by its parent window, so resetting the window deletes the pane too.
  new PrintingSettingsPane(environment, host.window.get());
  host.window->show();
  EXPECT_TRUE(pos::test::waitUntil([this] { return !host.window; }, 5000));
  // Gives the interrupted load time to continue. If it still touched the pane, it would do so
  // here.
  QTest::qWait(50);
  EXPECT_FALSE(host.window);
}

TEST_F(PrintingPaneTest, ASpoolerThatCannotBeListedShowsItsTextInTheUsbCard) {
  // A saved system printer, so the test can check that a failed listing does not drop what was
  // chosen earlier.
  Profile usb;
  usb.id = QStringLiteral("usb_1");
  usb.name = QStringLiteral("Counter");
  usb.connectionType = POSPrinterConnectionType::usb;
  usb.usbDeviceId = QStringLiteral("cups:Counter");
  usb.usbDeviceName = QStringLiteral("Counter");
  usb.enabled = true;
  host.store({usb});
  NetworkPrinterConfigCard* card = host.open();  // no host handler: the channel fails
  const QString failure = "Could not read system printers. Check print permission and retry.";
  EXPECT_EQ(card->systemPrinters().error, failure);
  EXPECT_EQ(host.in<QLabel>(0, "system-usb-printer-message")->text(), failure);
  // The saved printer stays selectable and still counts as able to print.
  EXPECT_EQ(host.cardAt(0)->usbSelector()->currentText(), "Counter (not detected)");
  // The status rests on the stored device, not on the failed listing.
  EXPECT_EQ(host.cardAt(0)->statusText(), "Saved and enabled: Counter cups:Counter");
  auto* refresh = host.in<QAbstractButton>(0, "system-usb-printer-refresh");
  EXPECT_TRUE(refresh->isEnabled());
  // Clears the status line before the second attempt; the listing error is kept apart from it and
  // checked on its own.
  card->setStatus({});
  press(refresh);
  PrintersPaneHost::settle(card);
  // The channel fails again, so the error must still be there once the refresh has settled, not
  // lost by the retry.
  EXPECT_EQ(card->systemPrinters().error, failure);
}

TEST_F(PrintingPaneTest, BindingIssuesShowTheirOwnerAndOneTakeOverAtATime) {
  struct Case {
    POSPrinterBindingIssue issue;
    const char* detail;
  };
  // The endpoint in the text depends on the connection type: network gives host and port,
  // Bluetooth the address, and "serial" none at all, although a host and port are present. A count
  // of 0 queued is still shown.
  const Case cases[] = {
      {{41, "Bar", "network", "10.0.0.4", 9100, {}, {}, 2, "Counter 2", true, 3},
       "Counter 2 · 10.0.0.4:9100 · 3 queued"},
      {{42, "Patio", "bluetooth", {}, 0, "AA:01", {}, 3, "Terrace", false, 0},
       "Terrace · AA:01 · 0 queued"},
      {{43, "Label", "serial", "10.0.0.5", 9100, {}, {}, 4, "Back office", false, 1},
       "Back office · 1 queued"},
  };
  QList<POSPrinterBindingIssue> issues;
  for (const Case& c : cases) {
    EXPECT_EQ(printerBindingIssueDetail(u"en", c.issue), c.detail);
    issues.append(c.issue);
  }
  // Just the queue wording changes with the language; the owner and the endpoint stay as they are.
  EXPECT_EQ(printerBindingIssueDetail(u"zh-CN", cases[0].issue),
            "Counter 2 · 10.0.0.4:9100 · 排队 3 单");
  PrintingSettingsEnvironment environment;
  QList<qint64> taken;
  // Keeps its own copy of the list and hands it out on each call, so loading again gives the same
  // three issues.
  environment.loadBindingIssues = [issues] { return issuesTask(issues); };
  environment.takeOver = [&taken](PrintingSettingsEnvironment::Card card,
                                  const POSPrinterBindingIssue& issue) {
    taken.append(issue.printerId);
    // No spinner yet: the hook marks the row once the move is confirmed.
    EXPECT_TRUE(card->takingOver());
    EXPECT_EQ(card->takingOverPrinterId(), 0);
    return finishedTask();
  };
  NetworkPrinterConfigCard* card = host.open(environment);
  EXPECT_EQ(card->bindingIssues().size(), 3);
  auto* issuesCard = host.pane->findChild<QWidget*>("printer-binding-issues-card");
  ASSERT_NE(issuesCard, nullptr);
  // Set by hand, as the real hook does after the confirmation: one id marks one row as busy but
  // disables the buttons of all three.
  card->setTakingOverPrinterId(42);
  flushEvents();
  for (qint64 id : {41, 42, 43}) {
    auto* button = host.pane->findChild<SettingsActionButton*>(
        QStringLiteral("printer-takeover-button-%1").arg(id));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->isBusy(), id == 42);
  }
  // 0 stands for no printer, which frees the buttons for the press below.
  card->setTakingOverPrinterId(0);
  flushEvents();
  press(host.pane->findChild<QAbstractButton*>("printer-takeover-button-41"));
  // One press gives one call, with the id of the pressed row.
  EXPECT_EQ(taken, QList<qint64>{41});
  EXPECT_EQ(card->takingOverPrinterId(), 0);
  // This hook ends without touching the state, so the card itself has to clear it once the task is
  // done.
  EXPECT_FALSE(card->takingOver());
}

}  // namespace
}  // namespace pos::test
