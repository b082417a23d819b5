// The item options dialog on the offscreen platform, driven by element keys; screenshots in
// build/screenshots/.
#include "apps/pos/features/cashier/presentation/dialogs/item_spec_dialog.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "apps/pos/features/cashier/presentation/dialogs/combo_group_selector.h"
#include "apps/pos/features/cashier/presentation/dialogs/menu_metadata_chips.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/png_bytes.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// Builds small menus in memory, opens the dialog under test over a shown window, and checks what
// it displays and what it hands back. The builders feed noodles(), openNoodles() shows that item,
// and click() finds a part by object name, presses its centre and lets the event loop run so the
// next lookup sees the result. Tests that need another item construct the dialog themselves with
// the same steps. The result arrives through the completed signal, so a test that reads it must
// connect before the click that ends the dialog.
SpecOption dialogSpecOption(qint64 id, const char* name, qint64 delta = 0, bool isDefault = false) {
  SpecOption option;
  option.specOptionId = id;
  option.name = QString::fromUtf8(name);
  option.priceDeltaMinor = delta;
  option.isDefault = isDefault;
  return option;
}

// The selection type is passed as the raw string the menu data carries; these tests use "single"
// and "quantity". The default max of 1 suits a single choice, so a quantity group has to pass its
// own.
SpecGroup dialogSpecGroup(qint64 id, const char* name, const char* type, bool required,
                          QList<SpecOption> options, qint64 max = 1) {
  SpecGroup group;
  group.specGroupId = id;
  group.name = QString::fromUtf8(name);
  group.selectionType = QString::fromLatin1(type);
  group.isRequired = required;
  group.maxSelect = max;
  group.options = std::move(options);
  return group;
}

// Size is required and neither of its options is a default, so a freshly opened dialog cannot be
// confirmed yet. Extras is optional, and its maxSelect of 0 does not mean that nothing may be
// chosen: a test below takes two eggs from it.
MenuItem noodles() {
  MenuItem item;
  item.id = QStringLiteral("i1-2-3");
  item.name = QStringLiteral("Beef noodles");
  item.priceMinor = 1000;
  item.specGroups = {
      dialogSpecGroup(1, "Size", "single", true,
                      {dialogSpecOption(11, "Regular"), dialogSpecOption(12, "Large", 300)}),
      dialogSpecGroup(2, "Extras", "quantity", false, {dialogSpecOption(21, "Egg", 150)}, 0),
  };
  return item;
}

// The default size is wide enough for the footer to stay in one row; the narrow layout test passes
// its own. The window must outlive the dialog opened over it, so tests declare it first.
struct Window {
  QWidget widget;
  explicit Window(QSize size = {900, 760}) {
    widget.resize(size);
    widget.show();
  }
};

// The noodles' dialog opened over `window`; `outcome`, when given, takes what it completes with.
ItemSpecDialog* openNoodles(Window& window,
                            std::optional<std::optional<ItemConfiguration>>* outcome = nullptr) {
  // The dialog gets the window as its parent, and callers use the returned pointer without
  // deleting it.
  auto* dialog =
      new ItemSpecDialog(&window.widget, noodles(), QStringLiteral("EUR"), QStringLiteral("en"));
  if (outcome) {
    // Connected before open() so that no completion can be missed. The lambda keeps the raw
    // `outcome` pointer, so the caller's variable has to stay alive for as long as the dialog can
    // still complete.
    QObject::connect(dialog, &ItemSpecDialog::completed,
                     [outcome](std::optional<ItemConfiguration> c) { *outcome = c; });
  }
  dialog->open();
  // Runs the pending show and layout events, since clicks are aimed by widget geometry.
  QApplication::processEvents();
  return dialog;
}

template <class T>
T* find(QWidget* root, const QString& key) {
  return root->findChild<T*>(key);
}

// ASSERT_NE returns from this helper alone, not from the calling test. A missing key is therefore
// recorded as a failure and the test runs on without the click, so the first reported failure is
// the one to read.
void click(QWidget* dialog, const QString& key) {
  QWidget* target = find<QWidget>(dialog, key);
  ASSERT_NE(target, nullptr) << key.toStdString();
  QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
  QApplication::processEvents();
}

TEST(ItemSpecDialog, RequiredGroupGatesTheAddAndPricesFollowTheChoices) {
  Window window;
  // The outer optional tells whether the dialog completed at all, the inner one whether it
  // completed with a configuration. Empty outside means still open; filled outside but empty
  // inside means dismissed.
  std::optional<std::optional<ItemConfiguration>> outcome;
  auto* dialog = openNoodles(window, &outcome);
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  // The disabled button names the group that is still missing a choice.
  EXPECT_EQ(dialog->addButton()->text(), QStringLiteral("Choose \"Size\""));
  test::saveScreenshot(test::renderWithDialog(window.widget, dialog), "item-spec-missing");

  click(dialog, "item-spec-option-11");
  click(dialog, "item-spec-option-11");  // a required single choice stays chosen
  EXPECT_TRUE(dialog->addButton()->isEnabled());
  EXPECT_EQ(dialog->addButton()->text(), QStringLiteral("Add to ticket"));
  click(dialog, "item-spec-option-21");  // first tap: quantity 1, a pill
  click(dialog, "item-spec-option-21-plus");
  auto* price = find<QLabel>(dialog, "item-spec-unit-price");
  ASSERT_NE(price, nullptr);
  // 1000 for the noodles, 0 for Regular and 2 × 150 for the eggs make 1300.
  EXPECT_EQ(price->text(), formatMoneyMinor(1300, QStringLiteral("EUR")));
  EXPECT_EQ(find<QLabel>(dialog, "item-spec-option-21-quantity")->text(), QStringLiteral("2"));
  EXPECT_TRUE(dialog->footerInOneRow());
  test::saveScreenshot(test::renderWithDialog(window.widget, dialog), "item-spec-chosen");

  click(dialog, "item-spec-add");
  ASSERT_TRUE(outcome && *outcome);
  const ItemConfiguration& configuration = **outcome;
  // Chosen specs come back in the order of the groups: Regular from group 1 first, then the egg
  // from group 2 with its quantity of 2.
  ASSERT_EQ(configuration.specs.size(), 2);
  EXPECT_EQ(configuration.specs[0].specOptionId, 11);
  EXPECT_EQ(configuration.specs[0].specGroupId, 1);
  EXPECT_EQ(configuration.specs[1].quantity, 2);
  EXPECT_TRUE(configuration.comboSelections.isEmpty());
}

TEST(ItemSpecDialog, EveryWayOutWithoutTheAddReturnsNothing) {
  // Each way out gets its own window and dialog, because the previous one has already completed.
  for (const char* way : {"barrier", "cancel", "close"}) {
    Window window;
    std::optional<std::optional<ItemConfiguration>> outcome;
    auto* dialog = openNoodles(window, &outcome);
    // The barrier has no key of its own, so the click goes to the dialog widget near its top left
    // corner, outside the panel.
    if (QString(way) == QLatin1String("barrier"))
      QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    else if (QString(way) == QLatin1String("cancel"))
      click(dialog, "item-spec-cancel");
    else
      click(dialog, "pos-dialog-close");
    // Dismissal must still emit completed, with an empty value; a caller waiting for the signal
    // would otherwise get no answer.
    ASSERT_TRUE(outcome.has_value()) << way;
    EXPECT_FALSE(outcome->has_value()) << way;
  }
}

TEST(ItemSpecDialog, FooterStacksBelowItsBreakpoint) {
  // At 420 wide the footer stacks, while the 900 wide window of the first test keeps it in one
  // row.
  Window window(QSize(420, 700));
  auto* dialog = openNoodles(window);
  EXPECT_FALSE(dialog->footerInOneRow());
  test::saveScreenshot(test::renderWithDialog(window.widget, dialog), "item-spec-narrow");
  dialog->reject();
}

TEST(ItemSpecDialog, TagsAndAllergensShowAsPlainTextChips) {
  {
    // Plain noodles carry neither tags nor allergens, so neither the chips nor the allergen
    // section may be created. The inner scope ends this window before the second one opens.
    Window window;
    auto* dialog = openNoodles(window);
    EXPECT_EQ(dialog->findChild<QWidget*>("menu-tag-chip"), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget*>("menu-allergen-section"), nullptr);
    dialog->reject();
  }
  MenuItem item = noodles();
  // Markup in the name must be displayed literally; the label loop at the end of the test covers
  // it.
  item.name = QStringLiteral("<b>Bold</b> noodles");
  item.tags = {{QStringLiteral("Spicy"), QStringLiteral("#DC2626"), QStringLiteral("spicy")}};
  // Peanut has a capitalised presence and no note, Gluten a known presence and a note with markup.
  // They exercise the unknown fallback and the tooltip escaping respectively.
  item.allergens = {
      {QStringLiteral("Peanut"), QStringLiteral("Contains"), QStringLiteral("peanuts"), {}},
      {QStringLiteral("Gluten"), QStringLiteral("may_contain"), QStringLiteral("gluten"),
       QStringLiteral("<i>shared fryer</i>")},
  };
  Window window;
  auto* dialog =
      new ItemSpecDialog(&window.widget, item, QStringLiteral("EUR"), QStringLiteral("en"));
  dialog->open();
  QApplication::processEvents();
  auto* tag = dialog->findChild<MenuBadgeChip*>("menu-tag-chip");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->label(), QStringLiteral("Spicy"));
  const QList<MenuBadgeChip*> allergens =
      dialog->findChildren<MenuBadgeChip*>("menu-allergen-chip");
  ASSERT_EQ(allergens.size(), 2);
  EXPECT_EQ(allergens[0]->label(), QStringLiteral("Peanut · Unknown"));  // exact comparison
  EXPECT_EQ(allergens[0]->toolTip(), QStringLiteral("Unknown"));
  EXPECT_EQ(allergens[1]->label(), QStringLiteral("Gluten · May contain"));
  // Qt renders a tooltip that looks like HTML as rich text, so the note has to be escaped before
  // it is set.
  EXPECT_TRUE(allergens[1]->toolTip().contains(QStringLiteral("&lt;i&gt;")));
  // A QLabel defaults to AutoText, which would interpret tags found in menu data. Any label added
  // to the dialog therefore needs its format set to PlainText explicitly, or this loop fails.
  for (QLabel* label : dialog->findChildren<QLabel*>())
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  test::saveScreenshot(test::renderWithDialog(window.widget, dialog), "item-spec-allergens");
  dialog->reject();
}

TEST(ItemSpecDialog, PresenceLabels) {
  // Matching is case sensitive, and anything unrecognised, the empty string included, reads as
  // Unknown rather than being shown raw.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"contains", "Contains"}, {"may_contain", "May contain"}, {"trace", "Trace amount"},
      {"unknown", "Unknown"},   {"Contains", "Unknown"},        {"", "Unknown"},
  };
  for (const auto& [type, text] : cases)
    EXPECT_EQ(menuAllergenPresenceLabel(QStringLiteral("en"), QString::fromLatin1(type)),
              QString::fromLatin1(text))
        << type;
}

QByteArray pngBytes() { return test::pngOf(QSize(120, 120), QColor(0xF5, 0x9E, 0x0B)); }

// Runs one combo through its whole life: default choice, missing component spec, switching
// options, a capped quantity group, tile pictures and the final result. The steps share one
// dialog, so each expectation depends on the clicks before it.
TEST(ItemSpecDialog, ComboTilesSelectStepAndKeepComponentChoices) {
  // One picture served on the loopback host.
  QTcpServer server;
  // Port 0 lets the system pick a free port, which the burger's image address reads back below.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const QByteArray png = pngBytes();
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    // The socket is also the context object, so the handler goes away with it. The picture is
    // captured by value and sent whatever path was requested. The server shares the test's thread
    // and answers only while events are being processed.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, png] {
      socket->readAll();
      socket->write(
          "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n"
          "Content-Length: " +
          QByteArray::number(png.size()) + "\r\n\r\n" + png);
      // Closing waits until the queued bytes have been written, so the picture is not cut short.
      socket->disconnectFromHost();
    });
  });

  ComboGroup mains;
  mains.comboGroupId = 5;
  mains.name = QStringLiteral("Main");
  mains.selectionType = QStringLiteral("single");
  mains.isRequired = true;
  mains.maxSelect = 1;
  ComboOption burger;
  burger.comboOptionId = 51;
  burger.componentMenuItemId = 510;
  burger.name = QStringLiteral("Burger");
  // Chosen as soon as the dialog opens, yet its required sauce has no default, so the add stays
  // blocked on the sauce.
  burger.isDefault = true;
  burger.imageUrl = QStringLiteral("http://127.0.0.1:%1/burger.png").arg(server.serverPort());
  burger.specGroups = {
      dialogSpecGroup(8, "Sauce", "single", true,
                      {dialogSpecOption(81, "Ketchup"), dialogSpecOption(82, "Mayo", 40)})};
  ComboOption wrap;
  wrap.comboOptionId = 52;
  wrap.componentMenuItemId = 520;
  // The name starts with an emoji outside the basic plane, two QChars long, to show that the
  // tile's initial takes the whole character and not half a pair.
  wrap.name = QStringLiteral("\U0001F32F Wrap");
  wrap.description = QStringLiteral(
      "Grilled chicken, lettuce and a yoghurt sauce in a warm "
      "tortilla, folded by hand and toasted until crisp on both "
      "sides, served with a wedge of lime");
  wrap.priceDeltaMinor = 150;
  // How many wraps one choice contains. It multiplies the surcharge but not the selected count,
  // which stays 1.
  wrap.quantity = 2;
  ComboOption soup;
  soup.comboOptionId = 53;
  soup.componentMenuItemId = 530;
  // An empty name and no picture leave the tile nothing to take an initial from, so it falls back
  // to "?".
  soup.name = QString();
  soup.isSoldOut = true;
  mains.options = {burger, wrap, soup};

  ComboGroup drinks;
  drinks.comboGroupId = 6;
  drinks.name = QStringLiteral("Drinks");
  drinks.selectionType = QStringLiteral("quantity");
  drinks.maxSelect = 3;
  ComboOption cola;
  cola.comboOptionId = 61;
  cola.componentMenuItemId = 610;
  cola.name = QStringLiteral("Cola");
  cola.imageUrl = QStringLiteral("file:///etc/hostname");
  drinks.options = {cola};

  MenuItem item;
  item.name = QStringLiteral("Lunch combo");
  item.priceMinor = 1200;
  item.comboGroups = {mains, drinks};

  Window window(QSize(900, 900));
  auto* dialog =
      new ItemSpecDialog(&window.widget, item, QStringLiteral("EUR"), QStringLiteral("en"));
  dialog->open();
  QApplication::processEvents();
  // The default burger is chosen; its sauce is not.
  EXPECT_EQ(dialog->addButton()->text(), QStringLiteral("Choose \"Burger · Sauce\""));
  click(dialog, "combo-option-51-spec-82");
  EXPECT_TRUE(dialog->addButton()->isEnabled());
  // 1200 for the combo plus 40 for the mayo.
  EXPECT_EQ(find<QLabel>(dialog, "item-spec-unit-price")->text(),
            formatMoneyMinor(1240, QStringLiteral("EUR")));

  click(dialog, "combo-option-53");  // sold out: nothing happens
  EXPECT_EQ(dialog->selection().comboQuantity(5, 53), 0);
  click(dialog, "combo-option-52");
  EXPECT_EQ(dialog->selection().comboQuantity(5, 52), 1);
  // 1200 plus 2 × 150 for the wraps is 1500. The burger's 40 for mayo no longer counts, although
  // that choice is remembered.
  EXPECT_EQ(find<QLabel>(dialog, "item-spec-unit-price")->text(),
            formatMoneyMinor(1500, QStringLiteral("EUR")));
  click(dialog, "combo-option-51");  // the burger again, with its mayo
  // Component specs are kept per combo option, then per spec group, as option id to quantity:
  // option 51, group 8, one of 82.
  EXPECT_EQ(dialog->selection().componentSpecsOf(51).value(8), (SpecChoice{{82, 1}}));
  EXPECT_TRUE(dialog->addButton()->isEnabled());

  // The first tap sets the quantity to 1, two presses of plus bring it to 3, and the last press
  // must change nothing.
  click(dialog, "combo-option-61");
  click(dialog, "combo-option-61-stepper-plus");
  click(dialog, "combo-option-61-stepper-plus");
  click(dialog, "combo-option-61-stepper-plus");  // the group holds 3 at most
  EXPECT_EQ(dialog->selection().comboQuantity(6, 61), 3);

  auto* burgerImage = find<ComboOptionImage>(dialog, "combo-option-51-image");
  ASSERT_NE(burgerImage, nullptr);
  EXPECT_TRUE(pos::test::waitUntil(
      [&] {
        // Looked up again on each poll, so the wait does not depend on a tile that may have been
        // replaced meanwhile.
        auto* image = find<ComboOptionImage>(dialog, "combo-option-51-image");
        return image && image->showsPicture();
      },
      5000));
  auto* colaImage = find<ComboOptionImage>(dialog, "combo-option-61-image");
  EXPECT_FALSE(colaImage->showsPicture());  // a local file is never read
  // A tile whose address is refused shows no initial either, unlike the wrap and the soup, which
  // have no address at all.
  EXPECT_FALSE(colaImage->showsInitial());
  EXPECT_EQ(find<ComboOptionImage>(dialog, "combo-option-52-image")->initial(),
            QStringLiteral("\U0001F32F"));
  EXPECT_EQ(find<ComboOptionImage>(dialog, "combo-option-53-image")->initial(),
            QStringLiteral("?"));
  QApplication::processEvents();
  test::saveScreenshot(test::renderWithDialog(window.widget, dialog), "item-spec-combo");

  // Connecting this late is enough, since nothing before the add completes the dialog.
  std::optional<std::optional<ItemConfiguration>> outcome;
  QObject::connect(dialog, &ItemSpecDialog::completed,
                   [&](std::optional<ItemConfiguration> c) { outcome = c; });
  click(dialog, "item-spec-add");
  ASSERT_TRUE(outcome && *outcome);
  const QList<TicketComboSelection>& combos = (*outcome)->comboSelections;
  // Results follow group order: the burger with its mayo as one option, then three colas. The wrap
  // that was chosen in between leaves no trace.
  ASSERT_EQ(combos.size(), 2);
  EXPECT_EQ(combos[0].comboOptionId, 51);
  EXPECT_EQ(combos[0].options.size(), 1);
  EXPECT_EQ(combos[1].quantity, 3);
}

}  // namespace
}  // namespace pos
