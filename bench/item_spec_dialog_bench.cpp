// One tap in the item options dialog: the rules alone (the tap, validity, the first unmet
// requirement, the unit price and the result) and the whole dialog (the same plus the rebuild
// of the tapped group's widgets and the layout, on the offscreen platform), for 30 spec
// groups × 40 options with 10 combo groups × 20 options of 5 spec groups each, and for ten
// times that.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "apps/pos/features/cashier/domain/item_spec_selection.h"
#include "apps/pos/features/cashier/presentation/dialogs/item_spec_dialog.h"
#include "bench/bench_stats.h"

namespace pos {
namespace {

// Option ids are the group id times 1000 plus the index, so option 39 of group 300 is 300039. They
// stay unique as long as a group has at most 1000 options and group ids differ. Only the first
// option is a default.
SpecGroup benchSpecGroup(qint64 id, int options) {
  SpecGroup group;
  group.specGroupId = id;
  group.name = QStringLiteral("Group %1").arg(id);
  group.selectionType = QStringLiteral("multiple");
  group.maxSelect = 0;
  for (int i = 0; i < options; ++i) {
    SpecOption option;
    option.specOptionId = id * 1000 + i;
    option.name = QStringLiteral("Option %1").arg(i);
    option.priceDeltaMinor = 10 * i;
    option.isDefault = i == 0;
    group.options.push_back(option);
  }
  return group;
}

// At scale 1 this gives 1200 top-level spec options and 200 combo options, which carry another
// 4000 nested spec options. Scale 10 multiplies each of those totals by ten.
MenuItem benchItem(int scale) {
  MenuItem item;
  item.name = QStringLiteral("Banquet");
  item.priceMinor = 5000;
  for (int g = 0; g < 30 * scale; ++g) item.specGroups.push_back(benchSpecGroup(g + 1, 40));
  for (int c = 0; c < 10 * scale; ++c) {
    ComboGroup group;
    group.comboGroupId = c + 1;
    group.name = QStringLiteral("Course %1").arg(c);
    group.selectionType = QStringLiteral("multiple");
    group.maxSelect = 0;
    for (int o = 0; o < 20; ++o) {
      ComboOption option;
      option.comboOptionId = (c + 1) * 100 + o;
      option.componentMenuItemId = 1 + option.comboOptionId;
      option.name = QStringLiteral("Dish %1").arg(o);
      option.isDefault = o == 0;
      // Nested group ids start at 101000, far above the top-level ids of 1 to 300, so no group or
      // option id occurs twice. For example, combo option 100 with s = 4 gives group 101004.
      for (int s = 0; s < 5; ++s)
        option.specGroups.push_back(benchSpecGroup(100000 + option.comboOptionId * 10 + s, 4));
      group.options.push_back(option);
    }
    item.comboGroups.push_back(group);
  }
  return item;
}

void benchRules(int scale) {
  const MenuItem item = benchItem(scale);
  ItemSpecSelection selection(item);
  std::vector<double> millis;
  for (int i = 0; i < 200; ++i) {
    // Taps walk through the groups in turn, while the option index moves on every second tap. With
    // 30 groups, tap 0 hits option 0 of group 0 and tap 30 hits option 15 of the same group, so no
    // option is tapped twice in 200 taps.
    const SpecGroup& group = item.specGroups[i % item.specGroups.size()];
    QElapsedTimer timer;
    timer.start();
    selection.tapSpec(group, group.options[(i / 2) % group.options.size()]);
    // Writing to volatile variables forces the results to be stored, so the compiler cannot
    // discard the work being timed.
    volatile qint64 price = selection.unitMinor();
    volatile qsizetype missing = selection.missingRequired().size();
    volatile qsizetype chosen = selection.configuration().specs.size();
    (void)price;
    (void)missing;
    (void)chosen;
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  char what[96];
  std::snprintf(what, sizeof what, "rules, one tap (%d x 40 specs, %d combos)", 30 * scale,
                10 * scale);
  bench::report(what, millis);
}

void benchDialog(int scale, int taps) {
  QWidget window;
  window.resize(1280, 900);
  window.show();
  const MenuItem item = benchItem(scale);
  auto* dialog = new ItemSpecDialog(&window, item, QStringLiteral("EUR"), QStringLiteral("en"));
  dialog->open();
  // Events pending from the first showing are handled here, so they do not count towards the first
  // tap.
  QApplication::processEvents();
  std::vector<double> millis;
  for (int i = 0; i < taps; ++i) {
    const SpecGroup& group = item.specGroups[i % item.specGroups.size()];
    const qint64 id = group.options[(i / 2) % group.options.size()].specOptionId;
    // The chip is looked up by object name for each tap, because a rebuild can replace the
    // widgets. The lookup happens before the timer starts. A tap whose chip is not found adds no
    // sample, so there can be fewer samples than taps.
    auto* chip = dialog->findChild<QAbstractButton*>(QStringLiteral("item-spec-option-%1").arg(id));
    if (!chip) continue;
    QElapsedTimer timer;
    timer.start();
    chip->click();
    // click() runs its handlers directly, but layout and paint work may be posted as events.
    // Handling them before the clock is read brings them into the sample.
    QApplication::processEvents();
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  char what[96];
  std::snprintf(what, sizeof what, "dialog, one tap with rebuild (%d x 40, %d combos)", 30 * scale,
                10 * scale);
  bench::report(what, millis);
  dialog->reject();
}

}  // namespace
}  // namespace pos

int main(int argc, char** argv) {
  // The platform plugin is chosen when QApplication is constructed, so the variable must be set
  // first. It replaces any value already in the environment.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pos::benchRules(1);
  pos::benchRules(10);
  pos::benchDialog(1, 20);
  pos::benchDialog(10, 5);
  return 0;
}
