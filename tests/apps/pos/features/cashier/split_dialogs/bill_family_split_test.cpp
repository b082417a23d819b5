// Splitting by items and by orderers on the offscreen platform against the service double:
// what each pick sends, how a lost answer is resent, and what the orderer picker shows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/cashier/split_dialogs/split_dialog_fixture.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::SplitItem;

// Drives the split dialog by items and by orderers, through its methods and through clicks on its
// buttons, and compares both its state and the requests recorded by the service double. A test
// stores an order with one bill, opens the dialog on it, selects a mode, picks and submits;
// splitBodies() and groupsOf() then reduce what was sent to short strings such as "P1 711:1".
// Requests are looked up by the bill's path, so cases run in one loop use different bill ids. The
// terminal is started in SetUp(), before a dialog can open. Expected messages are built from text
// keys, not from literal wording.
QString familyText(const char* key, std::initializer_list<PosTextArg> args = {}) {
  return posT("en", key, args);
}

// A group of a request as compact text: label, then id:quantity pairs.
QStringList groupsOf(const Json& body) {
  // The quantity is read as a JSON string, and get() throws if it is a number, so the type on the
  // wire is checked as well. Quantities keep the form that was sent: 1.5, not 1.500.
  QStringList out;
  for (const auto& group : body["groups"]) {
    QString line = QString::fromStdString(group["payer_label"].get<std::string>());
    for (const auto& item : group["items"])
      line += QStringLiteral(" %1:%2")
                  .arg(item["bill_item_id"].get<qint64>())
                  .arg(QString::fromStdString(item["quantity"].get<std::string>()));
    out << line;
  }
  return out;
}

class BillFamilySplitTest : public test::SplitDialogFixture {
 protected:
  void SetUp() override {
    SplitDialogFixture::SetUp();
    startTerminal();
  }

  RealSplitDialog* open(qint64 orderId) { return openWithMerges(orderId); }

  QString splitPath(qint64 billId) const {
    return QStringLiteral("/v2/pos/settlement-bills/%1/split-groups").arg(billId);
  }

  // Requests whose answer a scripted fault withheld are recorded too, so the size of the list
  // counts attempts, resends included.
  QList<Json> splitBodies(qint64 billId) const {
    QList<Json> out;
    for (const PosDoubleRequest& request : service_.requestsTo(splitPath(billId)))
      out.append(Json::parse(request.body.toStdString()));
    return out;
  }

  // The label of the view on screen; shown children appear on the next turn.
  static QString labelText(QWidget* dialog, const QString& name) {
    // Waits up to 500 ms. If several labels of the name are visible, the last one wins; if none
    // appears, the result stays null, which the summary checks use to mean that a line is not
    // shown.
    QString out;
    (void)pos::test::waitUntil(
        [&] {
          for (QLabel* label : dialog->findChildren<QLabel*>(name))
            if (label->isVisible()) out = label->text();
          return !out.isNull();
        },
        500);
    return out;
  }

  // A bill of three lines: 3 × soup, 1.5 × wine, 0 × bread.
  RealSplitDialog* openItems(qint64 orderId = 701, qint64 billId = 71) {
    // The fourth value of a line is the price of the whole line, not of a unit: three soups at 900
    // are 300 each. The item ids stay 711 to 713 whatever bill id is passed.
    test::putSplitOrder(
        service_, orderId, billId,
        {{711, "Soup", "3.000", 900}, {712, "Wine", "1.500", 600}, {713, "Bread", "0.000", 0}});
    RealSplitDialog* dialog = open(orderId);
    if (!dialog) return nullptr;
    dialog->selectMode(SplitCheckoutMode::byItem);
    return dialog;
  }

  // Two QR guests and a waiter's shared item.
  RealSplitDialog* openOrderers(qint64 party = 9, qint64 orderId = 801, qint64 billId = 81) {
    // The first two lines carry a guest id and name; the bread has neither, which makes it the
    // shared item. The orderer mode is selected only if the dialog offers it, so a caller can also
    // get a dialog that is still in its initial mode.
    test::putSplitOrder(service_, orderId, billId,
                        {{811, "Pasta", "1.000", 1200, 1, "Ana"},
                         {812, "Water", "2.000", 400, 2, "Ben"},
                         {813, "Bread basket", "1.000", 301}},
                        party);
    RealSplitDialog* dialog = open(orderId);
    if (dialog && dialog->ordererSplitAvailable()) dialog->selectMode(SplitCheckoutMode::byOrderer);
    return dialog;
  }
};

TEST_F(BillFamilySplitTest, ItemPicksBecomeTheRequestGroups) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(RealSplitDialog*)> pick;
    QStringList groups;
  };
  // Each expected string is one group in the order sent. The remainder goes last under "Original
  // bill": picking one of three soups leaves 711:2 and the untouched wine, 712:1.5. The bread has
  // quantity 0 and is in none of the groups.
  const QList<Case> cases{
      {"one of three units; the rest stays on the original bill",
       [](RealSplitDialog* d) { d->pickItem(0, 1); },
       {"P1 711:1", "Original bill 711:2 712:1.5"}},
      {"two groups that take everything send no remainder",
       [](RealSplitDialog* d) {
         // P1 takes two soups. The last soup and the wine are picked but never added, and still go
         // out as P2, so 2 + 1 soups and the 1.5 of wine use up the bill and no remainder group
         // follows.
         d->pickItem(0, 2);
         d->addCurrentItemGroup();
         d->pickItem(0, 1);
         d->setItemWholeRest(1, true);
       },
       {"P1 711:2", "P2 711:1 712:1.5"}},
      {"picked but not added goes as the next numbered group",
       [](RealSplitDialog* d) {
         d->pickItem(0, 1);
         d->addCurrentItemGroup();
         d->setItemWholeRest(1, true);
       },
       {"P1 711:1", "P2 712:1.5", "Original bill 711:2"}},
      {"removing P1 makes P2 the first group",
       [](RealSplitDialog* d) {
         // P1 held one soup and P2 the wine. Removing index 0 gives the soup back, so the
         // remainder is the full 711:3, and the wine's group moves up to the label P1.
         d->pickItem(0, 1);
         d->addCurrentItemGroup();
         d->setItemWholeRest(1, true);
         d->addCurrentItemGroup();
         d->removeItemGroup(0);
       },
       {"P1 712:1.5", "Original bill 711:3"}},
  };
  qint64 orderId = 701;
  for (const Case& c : cases) {
    // Each case has its own bill, and so its own path: the check for exactly one request is not
    // disturbed by the cases before it.
    const qint64 billId = orderId * 10;
    RealSplitDialog* dialog = openItems(orderId, billId);
    ASSERT_TRUE(dialog) << c.name;
    ASSERT_EQ(dialog->state().phase, RealSplitPhase::configure) << c.name;
    c.pick(dialog);
    QTest::mouseClick(test::shownButton(dialog, "split-start"), Qt::LeftButton);
    ASSERT_TRUE(pos::test::waitUntil(
        [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 5000))
        << c.name << " " << dialog->state().errorText.toStdString();
    const QList<Json> sent = splitBodies(billId);
    ASSERT_EQ(sent.size(), 1) << c.name;
    EXPECT_EQ(sent[0]["split_mode"], "by_item") << c.name;
    EXPECT_EQ(groupsOf(sent[0]), c.groups) << c.name;
    // The shares follow the groups, whatever order the service lists the bills in.
    QStringList shares;
    for (const SplitPayerShare& share : dialog->state().shares) shares << share.label;
    QStringList labels;
    // Cuts the group strings down to their labels. The first cut drops the last id:quantity pair,
    // and the loop drops the others as long as a colon remains: "Original bill 711:2 712:1.5"
    // becomes "Original bill 711:2", then "Original bill". Cutting at the first space would break
    // that two-word label.
    for (const QString& group : c.groups) labels << group.section(QLatin1Char(' '), 0, -2);
    for (QString& label : labels)
      while (label.contains(QLatin1Char(':'))) label = label.section(QLatin1Char(' '), 0, -2);
    EXPECT_EQ(shares, labels) << c.name;
    dialog->closeWithoutResult();
    // Clears the listing order after every case, so the reordered listing set below holds for the
    // third case, order 703, and is gone again for the fourth.
    service_.scriptSplitListing({});
    ++orderId;
    if (orderId == 703) service_.scriptSplitListing({1, 0});  // listed child first
  }
}

TEST_F(BillFamilySplitTest, RefusedPicksSendNothing) {
  RealSplitDialog* dialog = openItems();
  ASSERT_TRUE(dialog);
  // Nothing is picked yet, so adding a group and starting the split must both give the same
  // reason.
  dialog->addCurrentItemGroup();
  EXPECT_EQ(dialog->state().errorText, familyText("split.pick_items_first"));
  dialog->submitItemsSplit();
  EXPECT_EQ(dialog->state().errorText, familyText("split.pick_items_first"));
  // The whole bill in the first group: refused as a group and as a start.
  dialog->pickItem(0, 3);
  // Three soups and the 1.5 of wine are already the whole bill, since the bread's quantity is 0.
  dialog->setItemWholeRest(1, true);
  dialog->addCurrentItemGroup();
  EXPECT_EQ(dialog->state().errorText, familyText("split.no_full_split"));
  EXPECT_TRUE(dialog->state().itemGroups.isEmpty());
  dialog->submitItemsSplit();
  EXPECT_EQ(dialog->state().errorText, familyText("split.no_full_split"));
  EXPECT_TRUE(splitBodies(71).isEmpty());

  // A line of 0 shows 0/0 with both buttons off; two of three units taken read 0/1.
  dialog->setItemWholeRest(1, false);
  dialog->pickItem(0, -1);
  dialog->addCurrentItemGroup();
  ASSERT_EQ(dialog->state().itemGroups.size(), 1);
  EXPECT_EQ(labelText(dialog, "split-item-count-0"), "0/1");
  EXPECT_EQ(labelText(dialog, "split-item-count-2"), "0/0");
  EXPECT_FALSE(test::shownButton(dialog, "split-item-minus-2")->isEnabled());
  EXPECT_FALSE(test::shownButton(dialog, "split-item-plus-2")->isEnabled());
  EXPECT_TRUE(dialog->findChild<QWidget*>("split-item-tick-1"));  // 1.5 is ticked, not counted
  bool shown = false;
  // The rows share this object name, so one visible label with the text is enough. The quantity
  // falls to the one soup left, while the amount stays the line's full 900.
  for (QLabel* label : dialog->findChildren<QLabel*>("split-item-total"))
    shown = shown ||
            (label->isVisible() &&
             label->text() == familyText("split.item_total",
                                         {{"qty", "1"}, {"amount", formatMoneyMinor(900, "EUR")}}));
  EXPECT_TRUE(shown);
  test::saveWidgetScreenshot(*dialog, "split_items_picker");
}

// What the item picker on screen shows, read from its widgets.
struct PickerScreen {
  QStringList counters;  // "picked/left", or "tick on" / "tick off"
  QStringList totals;
  QStringList chips;
  QString estimate;
  QString error;
  // Tells whether the rows were rebuilt between two readings. A QPointer turns null when its
  // widget is deleted, so a new row that happens to get the old address is not taken for the old
  // one.
  QPointer<QWidget> lastRow;
};

// Reads the picker through its visible widgets only. Each line adds exactly one counter entry and
// one total, with "missing" as the filler, so the lists keep their indexes and a failure points at
// the right line.
PickerScreen pickerScreen(QWidget* dialog, int lines) {
  QTest::qWait(20);  // widgets added to a shown view appear on the next turn
  // The unnamed pointer argument only tells the compiler which widget type to search for; callers
  // pass a typed null. The result is null if no widget of that name is visible.
  const auto shown = [dialog]<typename W>(W*, const QString& name) -> W* {
    for (W* widget : dialog->findChildren<W*>(name))
      if (widget->isVisible()) return widget;
    return nullptr;
  };
  PickerScreen out;
  for (int i = 0; i < lines; ++i) {
    if (QLabel* counter = shown((QLabel*)nullptr, QStringLiteral("split-item-count-%1").arg(i)))
      out.counters << counter->text();
    else if (QCheckBox* tick =
                 shown((QCheckBox*)nullptr, QStringLiteral("split-item-tick-%1").arg(i)))
      out.counters << (tick->isChecked() ? "tick on" : "tick off");
    else
      out.counters << "missing";
    // The total is searched inside its own row, because each row has a label of that name.
    QWidget* row = shown((QWidget*)nullptr, QStringLiteral("split-item-line-%1").arg(i));
    QLabel* total = row ? row->findChild<QLabel*>("split-item-total") : nullptr;
    out.totals << (total ? total->text() : "missing");
    out.lastRow = row;
  }
  for (QLabel* chip : dialog->findChildren<QLabel*>("split-item-group-label"))
    if (chip->isVisible()) out.chips << chip->text();
  // The amount is the second elided label directly in the row. QList::value gives null when there
  // are fewer than two, and the estimate then stays empty.
  if (QWidget* row = shown((QWidget*)nullptr, QStringLiteral("split-item-estimate")))
    if (PosElidedLabel* value =
            row->findChildren<PosElidedLabel*>(Qt::FindDirectChildrenOnly).value(1))
      out.estimate = value->text();
  if (QLabel* error = shown((QLabel*)nullptr, QStringLiteral("split-error")))
    out.error = error->text();
  return out;
}

// The picker is changed where it stands: a pick touches its own line and the summary, a group
// added or removed, an error shown or cleared keep the rows; only a line turning between a
// counter and a tick builds the rows anew. Every step must show what the state holds.
TEST_F(BillFamilySplitTest, ThePickerOnScreenFollowsEveryStepInPlace) {
  test::putSplitOrder(service_, 705, 75,
                      {{751, "Soup", "3.000", 900},
                       {752, "Wine", "1.500", 600},
                       {753, "Bread", "2.000", 200},
                       {754, "Tea", "1.000", 100}});
  RealSplitDialog* dialog = open(705);
  ASSERT_TRUE(dialog);
  dialog->selectMode(SplitCheckoutMode::byItem);
  const QString eur = QStringLiteral("EUR");
  const auto money = [&](qint64 minor) { return formatMoneyMinor(minor, eur); };
  const auto total = [&](const char* qty, qint64 amount) {
    return familyText("split.item_total", {{"qty", qty}, {"amount", money(amount)}});
  };
  // 1800 is the whole bill: 900 + 600 + 200 + 100.
  const auto estimate = [&](qint64 minor) { return money(minor) + " / " + money(1800); };
  const auto chip = [&](int n, qint64 minor) {
    return QStringLiteral("P%1 · ").arg(n) + money(minor);
  };
  struct Step {
    const char* name;
    pos::test::TestFunction<void()> act;
    QStringList counters;
    QStringList totals;
    QStringList chips;
    qint64 estimateMinor;
    QString error;
    bool rowsBuiltAnew;
  };
  // The steps build on each other and depend on this order. The estimate adds the groups and the
  // open picks: one of two breads at 200 gives 100, and stays 100 once added as P1; one of three
  // soups at 900 adds 300 for 400; the wine's 600 makes 1000; removing P1 leaves 900, and removing
  // the last group leaves 0. A counter shows the open pick against what no group holds yet, so
  // adding a group lowers the second number and removing one raises it.
  const QList<Step> steps{
      {"a tap on the bread's + changes its counter and the estimate",
       [&] { QTest::mouseClick(test::shownButton(dialog, "split-item-plus-2"), Qt::LeftButton); },
       {"0/3", "tick off", "1/2", "0/1"},
       {total("3", 900), total("1.5", 600), total("2", 200), total("1", 100)},
       {},
       100,
       {},
       false},
      {"the added group leaves the rows and shows what is left",
       [&] { dialog->addCurrentItemGroup(); },
       {"0/3", "tick off", "0/1", "0/1"},
       {total("3", 900), total("1.5", 600), total("1", 200), total("1", 100)},
       {chip(1, 100)},
       100,
       {},
       false},
      {"a refused add shows its reason under the rows",
       [&] { dialog->addCurrentItemGroup(); },
       {"0/3", "tick off", "0/1", "0/1"},
       {total("3", 900), total("1.5", 600), total("1", 200), total("1", 100)},
       {chip(1, 100)},
       100,
       familyText("split.pick_items_first"),
       false},
      {"the next pick clears the reason",
       [&] { dialog->pickItem(0, 1); },
       {"1/3", "tick off", "0/1", "0/1"},
       {total("3", 900), total("1.5", 600), total("1", 200), total("1", 100)},
       {chip(1, 100)},
       400,
       {},
       false},
      {"the ticked wine, added, leaves its line a counter of nothing",
       [&] {
         // The soup picked in the step before is still open, so it joins the wine in P2: 300 + 600
         // = 900. The wine then has 0 left instead of 1.5, which turns its tick into a counter and
         // makes this one of the two steps that rebuild the rows.
         dialog->setItemWholeRest(1, true);
         dialog->addCurrentItemGroup();
       },
       {"0/2", "0/0", "0/1", "0/1"},
       {total("2", 900), total("0", 600), total("1", 200), total("1", 100)},
       {chip(1, 100), chip(2, 900)},
       1000,
       {},
       true},
      {"removing P1 gives the bread its unit back and renumbers the chips",
       [&] { dialog->removeItemGroup(0); },
       {"0/2", "0/0", "0/2", "0/1"},
       {total("2", 900), total("0", 600), total("2", 200), total("1", 100)},
       {chip(1, 900)},
       900,
       {},
       false},
      {"removing the wine's group brings its tick back",
       [&] { dialog->removeItemGroup(0); },
       {"0/3", "tick off", "0/2", "0/1"},
       {total("3", 900), total("1.5", 600), total("2", 200), total("1", 100)},
       {},
       0,
       {},
       true},
  };
  PickerScreen before = pickerScreen(dialog, 4);
  ASSERT_TRUE(before.lastRow);
  ASSERT_EQ(before.counters, (QStringList{"0/3", "tick off", "0/2", "0/1"}));
  for (const Step& step : steps) {
    step.act();
    const PickerScreen now = pickerScreen(dialog, 4);
    EXPECT_EQ(now.counters, step.counters) << step.name;
    EXPECT_EQ(now.totals, step.totals) << step.name;
    EXPECT_EQ(now.chips, step.chips) << step.name;
    EXPECT_EQ(now.estimate, estimate(step.estimateMinor)) << step.name;
    EXPECT_EQ(now.error, step.error) << step.name;
    ASSERT_TRUE(now.lastRow) << step.name;
    EXPECT_EQ(now.lastRow != before.lastRow, step.rowsBuiltAnew) << step.name;
    // Comparing the name pointers is enough, since both come from the same list entry.
    if (step.name == steps[3].name) test::saveWidgetScreenshot(*dialog, "split_items_in_place");
    // Each step is compared with the one before it, not with the first reading; otherwise one
    // rebuild would count against all later steps.
    before = now;
  }
  // What was on screen is what goes: one unit of bread in P1, the rest on the original bill.
  dialog->pickItem(2, 1);
  dialog->addCurrentItemGroup();
  QTest::mouseClick(test::shownButton(dialog, "split-start"), Qt::LeftButton);
  ASSERT_TRUE(settles(dialog));
  const QList<Json> sent = splitBodies(75);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(groupsOf(sent[0]),
            (QStringList{"P1 753:1", "Original bill 751:3 752:1.5 753:1 754:1"}));
}

TEST_F(BillFamilySplitTest, TheTwelfthAddIsRefusedYetTwelveGroupsGoOut) {
  // Thirteen dishes of one unit each: twelve can go to groups of their own, and one is left for
  // the original bill.
  QList<SplitItem> items;
  for (int i = 0; i < 13; ++i)
    items.append({900 + i, QStringLiteral("Dish %1").arg(i), "1.000", 100});
  test::putSplitOrder(service_, 901, 91, items);
  RealSplitDialog* dialog = open(901);
  ASSERT_TRUE(dialog);
  dialog->selectMode(SplitCheckoutMode::byItem);
  for (int i = 0; i < 11; ++i) {
    dialog->pickItem(i, 1);
    dialog->addCurrentItemGroup();
  }
  ASSERT_EQ(dialog->state().itemGroups.size(), 11);
  // With eleven groups added, the twelfth add is refused but its pick stays open. The start then
  // sends that pick as P12, and dish 912, which was not picked, as the remainder: twelve groups
  // and the original bill make thirteen.
  dialog->pickItem(11, 1);
  dialog->addCurrentItemGroup();
  EXPECT_EQ(dialog->state().errorText, familyText("split.max_item_groups"));
  EXPECT_EQ(dialog->state().itemGroups.size(), 11);
  QTest::qWait(100);
  test::saveWidgetScreenshot(*dialog, "split_items_eleven_groups");
  dialog->submitItemsSplit();
  ASSERT_TRUE(settles(dialog));
  const QList<Json> sent = splitBodies(91);
  ASSERT_EQ(sent.size(), 1);
  const QStringList groups = groupsOf(sent[0]);
  ASSERT_EQ(groups.size(), 13);
  EXPECT_EQ(groups[11], "P12 911:1");
  EXPECT_EQ(groups[12], "Original bill 912:1");
  EXPECT_EQ(dialog->state().shares.size(), 13);
}

TEST_F(BillFamilySplitTest, AnAmbiguousSplitIsResentUnderItsKeyWhateverIsOnScreen) {
  RealSplitDialog* dialog = openOrderers();
  ASSERT_TRUE(dialog);
  dialog->selectMode(SplitCheckoutMode::byItem);
  PosDoubleFault lost = PosDoubleFault::closeWithoutAnswer();
  // The fault must cover both the first request and the dialog's own resend. With only one lost
  // answer, the resend could succeed and no unfinished split would remain.
  lost.times = 2;
  service_.scriptFault("POST", splitPath(81), lost);
  dialog->pickItem(0, 1);
  dialog->submitItemsSplit();
  ASSERT_TRUE(settles(dialog));
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::configure);
  EXPECT_FALSE(dialog->state().errorText.isEmpty());
  // The key is kept after the lost answers. It marks a split whose outcome is unknown and which
  // the next start has to finish.
  EXPECT_FALSE(dialog->state().groupSplitKey.isEmpty());
  ASSERT_EQ(service_.requestsTo(splitPath(81)).size(), 2);  // the answer and one resend

  // The screen now shows another mode, yet the start must repeat the unfinished split by items.
  // The service may already have carried it out, so a body built from the current mode would ask
  // for a different split under the old key.
  dialog->selectMode(SplitCheckoutMode::byOrderer);
  QTest::mouseClick(test::shownButton(dialog, "split-start"), Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil(
      [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 5000));
  const QList<PosDoubleRequest> sent = service_.requestsTo(splitPath(81));
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent[2].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[2].body, sent[0].body);
  EXPECT_EQ(Json::parse(sent[2].body.toStdString())["split_mode"], "by_item");
  // Once the answer arrives, the dialog returns to the mode of the split that was really made, and
  // drops the key because nothing is open any more.
  EXPECT_EQ(dialog->state().mode, SplitCheckoutMode::byItem);
  EXPECT_TRUE(dialog->state().groupSplitKey.isEmpty());
}

TEST_F(BillFamilySplitTest, AnAnswerAfterSignOutLeavesTheDialogInConfigure) {
  RealSplitDialog* dialog = openItems();
  ASSERT_TRUE(dialog);
  service_.scriptFault("POST", splitPath(71), PosDoubleFault::hold());
  dialog->pickItem(0, 1);
  dialog->submitItemsSplit();
  // The sign-out has to come after the request has reached the service; otherwise the test would
  // not cover an answer that arrives for a session already ended.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.heldCount() == 1; }, 5000));
  rig_->signedIn = false;
  rig_->repository = rig_->makeRepository();
  service_.releaseHeld();
  ASSERT_TRUE(settles(dialog));
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::configure);
  // Two shares may exist without a split, but then they have no bill. Two shares with a bill id on
  // the first would mean that the late answer had been applied.
  EXPECT_TRUE(dialog->state().shares.size() != 2 || dialog->state().shares[0].billId == 0);
  // Unlike after a lost answer, no key is left to resend.
  EXPECT_TRUE(dialog->state().groupSplitKey.isEmpty());
  EXPECT_EQ(dialog->state().bill->id, 71);
}

TEST_F(BillFamilySplitTest, APaidFamilyBillIsMarkedAndAllPaidIsDone) {
  RealSplitDialog* dialog = openItems();
  ASSERT_TRUE(dialog);
  // The amounts fit the bill from openItems(): one of three soups at 900 is 300, and 1500 - 300
  // leaves 1200 on the original. The child bill is listed before its root, and each payer already
  // has a payment.
  const QByteArray family =
      R"({"root_bill_id":71,"bills":[)"
      R"({"id":72,"bill_no":"B-72","status":"paid","split_mode":"by_item","total_minor":300,)"
      R"("paid_minor":300,"parent_bill_id":71,"items":[],)"
      R"("payers":[{"id":1,"payer_label":"P1","payer_amount_minor":300,"payment_transaction_id":5}]},)"
      R"({"id":71,"bill_no":"B-71","status":"paid","split_mode":"by_item","total_minor":1200,)"
      R"("paid_minor":1200,"parent_bill_id":0,"items":[],)"
      R"("payers":[{"id":2,"payer_label":"Original bill","payer_amount_minor":1200,)"
      R"("payment_transaction_id":6}]}]})";
  service_.scriptFault("POST", splitPath(71),
                       PosDoubleFault::answer(200, "application/json", family));
  dialog->pickItem(0, 1);
  dialog->submitItemsSplit();
  ASSERT_TRUE(settles(dialog));
  // With both bills paid there is nothing to collect, so the dialog goes straight to done instead
  // of collecting.
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::done);
  ASSERT_EQ(dialog->state().shares.size(), 2);
  EXPECT_TRUE(dialog->state().shares[0].paid);
  EXPECT_EQ(dialog->state().shares[0].label, "P1");
}

TEST_F(BillFamilySplitTest, GuestsNamedLikeOtherLabelsGetTheirOwnBillsInGroupOrder) {
  test::putSplitOrder(service_, 802, 82,
                      {{821, "Tea", "1.000", 200, 3, ""},
                       {822, "Cake", "1.000", 500, 4, "Guest 1"},
                       {823, "Soup", "1.000", 700, 5, "Shared bill"},
                       {824, "Olives", "1.000", 300}});
  // The four bills are listed in reverse, so matching them to the groups by position would give
  // each guest a wrong one.
  service_.scriptSplitListing({3, 2, 1, 0});
  RealSplitDialog* dialog = open(802);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(dialog->ordererSplitAvailable());
  dialog->selectMode(SplitCheckoutMode::byOrderer);
  dialog->submitOrdererSplit();
  ASSERT_TRUE(pos::test::waitUntil(
      [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 5000));
  const QList<Json> sent = splitBodies(82);
  ASSERT_EQ(sent.size(), 1);
  // The guest without a name gets the label "Guest 1", so the guest really named that becomes
  // "Guest 1 (2)". In the same way a guest named "Shared bill" keeps the name, and the bill of the
  // shared olives takes the suffix. The labels stay distinct within the request.
  const QStringList expected{"Guest 1 821:1", "Guest 1 (2) 822:1", "Shared bill 823:1",
                             "Shared bill (2) 824:1"};
  EXPECT_EQ(groupsOf(sent[0]), expected);
  QList<qint64> billOfGroup;
  for (const SplitPayerShare& share : dialog->state().shares) {
    // Labels alone would not show a mix-up, so each share's bill is read from the service and its
    // first item traced back to the item it was split from.
    const Json bill = Json::parse(service_.billJson(share.billId).toStdString());
    billOfGroup << bill["items"][0]["split_source_item_id"].get<qint64>();
  }
  EXPECT_EQ(billOfGroup, (QList<qint64>{821, 822, 823, 824}));
}

TEST_F(BillFamilySplitTest, ThePickerShowsGuestsSharedItemsAndTheSummaryOfWhatIsSent) {
  QList<SplitItem> items{{811, "Pasta", "1.500", 1200, 1, "Ana", "REMOVED"},
                         {812, "Water", "2.000", 400, 2, "Ben"},
                         {813, "Bread basket", "1.000", 301}};
  // With the water Ben has five items. The picker lists three of them and sums up the rest, hence
  // the count of 2 expected below.
  for (int i = 0; i < 4; ++i)
    items.append({820 + i, QStringLiteral("Side %1").arg(i), "1.000", 100, 2, "Ben"});
  test::putSplitOrder(service_, 801, 81, items);
  RealSplitDialog* dialog = open(801);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test::shownButton(dialog, "split-mode-by-orderer")->isEnabled());
  dialog->selectMode(SplitCheckoutMode::byOrderer);
  EXPECT_EQ(labelText(dialog, "split-orderer-left"), familyText("split.person_left"));
  EXPECT_EQ(labelText(dialog, "split-orderer-more"),
            familyText("split.more_items", {{"count", "2"}}));
  const auto summary = [&] {
    QStringList out;
    for (int i = 0; i < 3; ++i)
      out << labelText(dialog, QStringLiteral("split-orderer-summary-%1").arg(i));
    return out;
  };
  const QString eur = QStringLiteral("EUR");
  // Ben's 800 is the water's 400 and four sides at 100. The bread basket belongs to no guest, so
  // its 301 stands as a bill of its own.
  EXPECT_EQ(summary(), (QStringList{"Ana · " + formatMoneyMinor(1200, eur),
                                    "Ben · " + formatMoneyMinor(800, eur),
                                    "Shared bill · " + formatMoneyMinor(301, eur)}));
  test::saveWidgetScreenshot(*dialog, "split_orderer_picker");

  // Equally among both: 500 and 500 thousandths of 301 give 150 each; no shared bill left.
  auto* choice = dialog->findChild<QComboBox*>("split-shared-choice-813");
  ASSERT_TRUE(choice);
  dialog->setSharedAssignment(813, QStringLiteral("equal"));
  EXPECT_EQ(summary(), (QStringList{"Ana · " + formatMoneyMinor(1350, eur),
                                    "Ben · " + formatMoneyMinor(950, eur), QString()}));
  // The whole basket goes to Ben: 800 + 301 = 1101, and Ana falls back to 1200.
  dialog->setSharedAssignment(813, QStringLiteral("guest:2"));
  EXPECT_EQ(summary(), (QStringList{"Ana · " + formatMoneyMinor(1200, eur),
                                    "Ben · " + formatMoneyMinor(1101, eur), QString()}));
  // No guest of this bill has the id 99. The choice is refused at the start, before a request is
  // sent.
  dialog->setSharedAssignment(813, QStringLiteral("guest:99"));
  dialog->submitOrdererSplit();
  EXPECT_EQ(dialog->state().errorText, familyText("split.orderer_allocation_invalid"));
  EXPECT_TRUE(splitBodies(81).isEmpty());

  dialog->setSharedAssignment(813, QStringLiteral("equal"));
  // Read while the picker is on screen, to be compared after the split with the amount of Ana's
  // share.
  const QStringList shown = summary();
  dialog->submitOrdererSplit();
  ASSERT_TRUE(settles(dialog));
  const QList<Json> sent = splitBodies(81);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0]["split_mode"], "by_orderer");
  // The basket is sent in both groups with half its quantity, so the parts add up to its 1.000. No
  // shared group follows, because nothing is left unassigned.
  EXPECT_EQ(groupsOf(sent[0]),
            (QStringList{"Ana 811:1.5 813:0.5", "Ben 812:2 813:0.5 820:1 821:1 822:1 823:1"}));
  EXPECT_EQ(sent[0]["groups"][0]["ordered_by_guest_identity_id"], 1);
  EXPECT_EQ(sent[0]["groups"][0]["group_type"], "orderer");
  ASSERT_EQ(dialog->state().shares.size(), 2);
  EXPECT_EQ(shown[0], "Ana · " + formatMoneyMinor(dialog->state().shares[0].amountMinor, eur));
}

TEST_F(BillFamilySplitTest, TheOrdererPickerExplainsWhyItIsUnavailable) {
  struct Case {
    const char* name;
    qint64 party;
    int guests;
    const char* key;
  };
  // Each case breaks a single condition, so the message can be traced to it: the first has enough
  // guests but no party, the others have a party but too many guests or too few.
  const QList<Case> cases{
      {"no table party", 0, 2, "split.orderer_unavailable_dine_in"},
      {"thirteen guests", 9, 13, "split.orderer_unavailable_too_many"},
      {"one guest", 9, 1, "split.orderer_unavailable_people"},
  };
  qint64 orderId = 850;
  for (const Case& c : cases) {
    // The bread has no guest, so it does not count as a person. Its id, 9350 for order 850, stays
    // clear of the guests' dishes, which start at 85001.
    QList<SplitItem> items{{8500 + orderId, "Bread", "1.000", 100}};
    for (int g = 1; g <= c.guests; ++g)
      items.append({orderId * 100 + g, QStringLiteral("Dish %1").arg(g), "1.000", 100, g,
                    QStringLiteral("G%1").arg(g)});
    test::putSplitOrder(service_, orderId, orderId * 10, items, c.party);
    RealSplitDialog* dialog = open(orderId);
    ASSERT_TRUE(dialog) << c.name;
    EXPECT_FALSE(dialog->ordererSplitAvailable()) << c.name;
    EXPECT_FALSE(test::shownButton(dialog, "split-mode-by-orderer")->isEnabled()) << c.name;
    EXPECT_EQ(labelText(dialog, "split-orderer-unavailable"), familyText(c.key)) << c.name;
    // Called directly, past the disabled button: the method has to refuse on its own, with the
    // same reason that the label shows.
    dialog->submitOrdererSplit();
    EXPECT_EQ(dialog->state().errorText, familyText(c.key)) << c.name;
    dialog->closeWithoutResult();
    ++orderId;
  }
}

}  // namespace
}  // namespace pos
