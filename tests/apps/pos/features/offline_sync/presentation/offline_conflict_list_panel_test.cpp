// The conflict list panel on Qt's offscreen platform over the real conflict controller and
// session at the service double: the counter and the paging and refresh rules, the failure
// above the last good rows, the lock without the permission, the rows and the selection.
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_list_panel.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_parts.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/offline_sync/application/offline_conflict_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::ConflictHome;

using test::unavailable;

// The panel over a signed-in terminal with `conflicts` open conflicts, shown in English.
struct PanelHome {
  // Sets up in a fixed order: the locale first, as texts are formatted with it, then the terminal,
  // then the panel over the terminal's scope and session. The default of 45 conflicts fills two
  // pages of 20 and leaves 5 on a third, so there is a first, a middle and a last page to test.
  explicit PanelHome(int conflicts = 45,
                     const char* permissions = R"(["offline_sync.resolve","order.create"])")
      : h(conflicts, permissions) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    started = h.start();
    // After a failed start there is no panel and the pointer stays null. Each test therefore
    // asserts `started` before it uses a helper, since the helpers dereference the panel.
    if (!started) return;
    panel = std::make_unique<OfflineConflictListPanel>(h.scope.get(), h.session.get());
    PosI18nScope::install(panel.get(), u"en");
    panel->resize(460, 760);
    panel->show();
    // The panel counts as started only once its window is on screen and the work begun by showing
    // it has settled; tests may then read the counter and rows at once.
    started = QTest::qWaitForWindowExposed(panel.get()) && h.settle();
  }
  // Runs before the members are destroyed and on any exit from a test, also after a failed ASSERT,
  // so the changed locale doesn't reach the next test.
  ~PanelHome() { QLocale::setDefault(localeBefore); }

  template <typename T>
  T* find(const char* name) const {
    // Null when no child has both this name and this type. Most callers dereference the result
    // directly, so a renamed widget crashes the test instead of failing a check.
    return panel->findChild<T*>(QString::fromLatin1(name));
  }
  QToolButton* button(const char* name) const { return find<QToolButton>(name); }
  QString counter() const { return find<QLabel>("offline-conflict-list-counter")->text(); }
  bool shown(const char* name) const {
    QWidget* w = find<QWidget>(name);
    // Asks whether the widget would show if the panel does, which also covers hidden parents in
    // between. A widget that doesn't exist counts as not shown, so a check for absence passes with
    // a misspelt name too.
    return w && w->isVisibleTo(panel.get());
  }
  void click(QWidget* widget) const {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }
  // The rows as the list shows them, top to bottom.
  QList<ConflictListItem*> rows() const {
    // Leaves out rows the panel holds but hides, so the size is the number of rows on screen. The
    // pointers belong to the panel, and the list is a snapshot of this moment.
    QList<ConflictListItem*> out;
    for (ConflictListItem* row : panel->rows())
      if (row->isVisibleTo(panel.get())) out.append(row);
    return out;
  }

  // Initialised before the constructor body runs, and so before the default locale is replaced.
  QLocale localeBefore;
  ConflictHome h;
  bool started = false;
  // Declared after `h` and therefore destroyed before it: the panel works with raw pointers to the
  // scope and session that `h` holds.
  std::unique_ptr<OfflineConflictListPanel> panel;
};

TEST(OfflineConflictListPanel, CounterAndPaging) {
  PanelHome p(45);
  ASSERT_TRUE(p.started);
  // 45 conflicts at 20 a page make three pages, the last one partly filled.
  EXPECT_EQ(p.counter(), "45 total · page 1/3");
  EXPECT_EQ(p.rows().size(), 20);
  // The buttons stop at the ends: no step back from page 1 here, and no step forward from page 3
  // below.
  EXPECT_FALSE(p.button("offline-conflict-list-previous")->isEnabled());
  EXPECT_TRUE(p.button("offline-conflict-list-next")->isEnabled());
  EXPECT_EQ(p.button("offline-conflict-list-previous")->toolTip(), "Previous page");
  EXPECT_EQ(p.button("offline-conflict-list-next")->toolTip(), "Next page");
  EXPECT_EQ(p.button("offline-conflict-list-refresh")->toolTip(), "Refresh");
  EXPECT_EQ(p.find<PosElidedLabel>("offline-conflict-list-caption")->text(),
            "Open conflicts for this terminal only");
  // Selects the second row so that the screenshot also shows a selected one.
  p.click(p.rows()[1]);
  ASSERT_TRUE(p.h.settle());
  QTest::qWait(20);  // the scroll bar comes with the next layout pass
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.panel, "offline_conflict_list_page"));

  // Goes from page 1 to 2 to 3, letting each page finish before the next click, because the paging
  // buttons are disabled while a refresh runs.
  for (int i = 0; i < 2; ++i) {
    p.click(p.button("offline-conflict-list-next"));
    ASSERT_TRUE(p.h.settle());
  }
  // The page number in the last list request shows that paging asks the service for page 3 and
  // doesn't merely cut up rows already held.
  EXPECT_EQ(p.h.lists().last().queryValue("page"), "3");
  EXPECT_EQ(p.counter(), "45 total · page 3/3");
  // Pages 1 and 2 take 40 of the 45 conflicts, which leaves 5.
  EXPECT_EQ(p.rows().size(), 5);
  EXPECT_TRUE(p.button("offline-conflict-list-previous")->isEnabled());
  EXPECT_FALSE(p.button("offline-conflict-list-next")->isEnabled());
  p.click(p.button("offline-conflict-list-previous"));
  ASSERT_TRUE(p.h.settle());
  EXPECT_EQ(p.counter(), "45 total · page 2/3");

  // A new language is taken at once.
  PosI18nScope::find(p.panel.get())->setLangCode(u"zh-CN");
  // There is no wait between the change and this check, so the counter must be rewritten within
  // setLangCode itself. It also keeps its place, page 2 of 3, through the change.
  EXPECT_EQ(p.counter(), "共 45 项 · 第 2/3 页");
  EXPECT_EQ(p.button("offline-conflict-list-next")->toolTip(), "下一页");
  PosI18nScope::find(p.panel.get())->setLangCode(u"de");
  EXPECT_EQ(p.counter(), "45 insgesamt · Seite 2/3");
}

// The edges of the page count: 20 conflicts just fill one page, and the 21st opens a second and
// enables the next button. With none, the footer and the rows give way to the empty message.
TEST(OfflineConflictListPanel, PageCountsAndTheEmptyList) {
  const struct {
    int conflicts;
    const char* counter;  // none: no footer
    bool next;
  } cases[] = {
      {20, "20 total · page 1/1", false},
      {21, "21 total · page 1/2", true},
      {1, "1 total · page 1/1", false},
      {0, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conflicts);
    // A new terminal and panel for each count; both are gone, and the locale is back, before the
    // next pass.
    PanelHome p(c.conflicts);
    ASSERT_TRUE(p.started);
    EXPECT_EQ(p.shown("offline-conflict-list-footer"), c.counter != nullptr);
    EXPECT_EQ(p.shown("offline-conflict-list-empty"), c.conflicts == 0);
    EXPECT_EQ(p.shown("offline-conflict-list-rows"), c.conflicts > 0);
    if (c.counter) {
      EXPECT_EQ(p.counter(), QString::fromUtf8(c.counter));
      EXPECT_EQ(p.button("offline-conflict-list-next")->isEnabled(), c.next);
      // The checks after this are for the empty list only.
      continue;
    }
    auto* empty = p.find<CenteredMessage>("offline-conflict-list-empty");
    EXPECT_EQ(empty->text(), "This terminal has no open offline conflicts.");
    EXPECT_EQ(empty->icon(), OfflineConflictIcon::cloudDone);
    // Refreshing must stay possible on an empty list, as it has no rows or paging through which to
    // load again.
    EXPECT_TRUE(p.button("offline-conflict-list-refresh")->isEnabled());
    QTest::qWait(20);
    ASSERT_TRUE(test::saveWidgetScreenshot(*p.panel, "offline_conflict_list_empty"));
  }
}

// Two states that look alike but lock different things: a refresh disables refreshing and paging,
// a resolution disables refreshing alone.
TEST(OfflineConflictListPanel, RefreshingAndBusyDisableWhatTheyShould) {
  PanelHome p(45);
  ASSERT_TRUE(p.started);
  // Moves to the middle page, where both paging buttons are enabled. On page 1 the previous button
  // is disabled anyway, and its check during the refresh would prove nothing.
  p.click(p.button("offline-conflict-list-next"));
  ASSERT_TRUE(p.h.settle());
  ASSERT_EQ(p.counter(), "45 total · page 2/3");
  QToolButton* refresh = p.button("offline-conflict-list-refresh");
  QToolButton* previous = p.button("offline-conflict-list-previous");
  QToolButton* next = p.button("offline-conflict-list-next");

  // A refresh over rows on screen: refreshing.
  p.h.home.service.scriptFault("GET", test::kConflictsPath, PosDoubleFault::hold());
  p.click(refresh);
  // Once the service holds the request, the panel stays in the middle of its refresh until
  // releaseHeld, so the checks in between don't race with the answer.
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.home.service.heldCount() == 1; }, 5000));
  ASSERT_TRUE(p.h.state().refreshing);
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_TRUE(p.shown("offline-conflict-list-refresh-spinner"));
  // The spinner takes the place of the icon, so the button must drop its icon for the time and get
  // it back afterwards.
  EXPECT_TRUE(refresh->icon().isNull());
  EXPECT_FALSE(previous->isEnabled());
  EXPECT_FALSE(next->isEnabled());
  // The rows of the current page stay on screen while their replacement is on its way.
  EXPECT_EQ(p.rows().size(), 20);
  p.h.home.service.releaseHeld();
  ASSERT_TRUE(p.h.settle());
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_FALSE(p.shown("offline-conflict-list-refresh-spinner"));
  EXPECT_FALSE(refresh->icon().isNull());
  EXPECT_TRUE(previous->isEnabled());
  EXPECT_TRUE(next->isEnabled());

  // A resolution under way: busy alone stops only the refresh.
  p.click(p.rows().first());
  ASSERT_TRUE(p.h.settle());
  // The resolution needs a selected conflict, and its id forms the path of the request to hold, so
  // the detail has to be loaded first.
  ASSERT_TRUE(p.h.state().detail.has_value());
  const qint64 id = p.h.state().selectedId;
  // Must be scripted before startResolve, or the request could be answered before the busy state
  // is looked at.
  p.h.home.service.scriptFault("POST", test::resolvePath(id), PosDoubleFault::hold());
  p.h.controller().startResolve(OfflineConflictResolutionAction::ignore);
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.h.home.service.heldCount() == 1; }, 5000));
  ASSERT_TRUE(p.h.state().busy);
  // Makes sure that busy is the only flag set; otherwise the disabled refresh button could be due
  // to a load.
  ASSERT_FALSE(p.h.state().refreshing || p.h.state().loading);
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_FALSE(p.shown("offline-conflict-list-refresh-spinner"));
  EXPECT_TRUE(previous->isEnabled());
  EXPECT_TRUE(next->isEnabled());
  p.h.home.service.releaseHeld();
  ASSERT_TRUE(p.h.settle());
  EXPECT_TRUE(refresh->isEnabled());
}

// One error line through three loads: the first fails, the second fails with another message, and
// the third succeeds and clears it. The rows of the last good load stay in place under the
// failure.
TEST(OfflineConflictListPanel, AFailedLoadShowsAboveTheLastGoodRows) {
  PanelHome p(45);
  ASSERT_TRUE(p.started);
  EXPECT_FALSE(p.shown("offline-conflict-list-error"));
  p.h.home.service.scriptFault("GET", test::kConflictsPath, unavailable());
  p.click(p.button("offline-conflict-list-refresh"));
  ASSERT_TRUE(p.h.settle());
  // The same widget is used for all three loads, so the panel must update its error line and not
  // replace it.
  auto* error = p.find<InlineError>("offline-conflict-list-error");
  ASSERT_TRUE(p.shown("offline-conflict-list-error"));
  EXPECT_EQ(error->message(), "Try again soon");
  EXPECT_EQ(error->retryButton()->text(), "Retry");
  EXPECT_EQ(p.rows().size(), 20);
  EXPECT_TRUE(p.shown("offline-conflict-list-rows"));
  // The counter describes the rows still on screen, so a failed load leaves it as it was.
  EXPECT_EQ(p.counter(), "45 total · page 1/3");
  QWidget* body = p.find<QWidget>("offline-conflict-list-body");
  // QRect::bottom() is the last row of pixels inside, so an error line of height 40 at the top has
  // bottom 39 and a body starting at 40 passes. An overlap fails.
  EXPECT_LE(error->geometry().bottom(), body->geometry().top());
  QTest::qWait(20);
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.panel, "offline_conflict_list_error"));

  // A service message is shown as it came, never as markup.
  p.h.home.service.scriptFault(
      "GET", test::kConflictsPath,
      PosDoubleFault::errorBody(503, R"({"code":"X","message":"<b>down</b>"})"));
  p.click(error->retryButton());
  ASSERT_TRUE(p.h.settle());
  EXPECT_EQ(error->message(), "<b>down</b>");
  // QLabel guesses the format by default and would draw the message in bold without its tags.
  // Plain text has to be set explicitly.
  EXPECT_EQ(p.find<QLabel>("offline-conflict-inline-error-message")->textFormat(), Qt::PlainText);

  // Counted first to show that one click on Retry sends exactly one list request. No fault is
  // scripted for it, so it succeeds and the error line goes.
  const auto before = p.h.lists().size();
  p.click(error->retryButton());
  ASSERT_TRUE(p.h.settle());
  EXPECT_EQ(p.h.lists().size(), before + 1);
  EXPECT_FALSE(p.shown("offline-conflict-list-error"));
}

TEST(OfflineConflictListPanel, WithoutThePermissionOnlyTheLockShows) {
  // Three conflicts exist but the permission "offline_sync.resolve" is left out, so the missing
  // rows below are due to the permission and not to an empty list.
  PanelHome p(3, R"(["order.create"])");
  ASSERT_TRUE(p.started);
  auto* lock = p.find<CenteredMessage>("offline-conflict-list-lock");
  EXPECT_TRUE(p.shown("offline-conflict-list-lock"));
  EXPECT_EQ(lock->text(), "This staff member cannot review offline conflicts.");
  EXPECT_EQ(lock->icon(), OfflineConflictIcon::lock);
  // The refresh button and the empty message are hidden too: a text saying there are no conflicts
  // would be untrue for a user who merely can't see them.
  for (const char* hidden : {"offline-conflict-list-caption", "offline-conflict-list-refresh",
                             "offline-conflict-list-footer", "offline-conflict-list-rows",
                             "offline-conflict-list-empty", "offline-conflict-list-error"})
    EXPECT_FALSE(p.shown(hidden)) << hidden;
  EXPECT_TRUE(p.rows().isEmpty());
  PosI18nScope::find(p.panel.get())->setLangCode(u"es");
  EXPECT_EQ(lock->text(), "Este empleado no puede revisar conflictos sin conexión.");
}

TEST(OfflineConflictListPanel, RowsShowTheirFacts) {
  // Starts empty; the three conflicts are put into the service afterwards and fetched with the
  // refresh button.
  PanelHome p(0);
  ASSERT_TRUE(p.started);
  p.h.home.service.setOfflineConflicts(R"([
    {"id":11,"conflict_no":"OC-11","conflict_type":"tax_changed","severity":"ERROR",
     "currency":"","local_amount_minor":0,"server_amount_minor":0,"resolution_status":"open",
     "created_at":"2026-03-01T12:00:00Z"},
    {"id":12,"conflict_no":"OC-12","conflict_type":"PRICE_CHANGED","severity":"info",
     "currency":"eur","local_amount_minor":0,"server_amount_minor":0,
     "resolution_status":"open","created_at":"2026-02-28T08:30:00Z"},
    {"id":13,"conflict_no":"OC-13-with-a-very-long-number-that-cannot-fit-on-one-line-of-the-row-0123456789-0123456789",
     "conflict_type":"price_changed","local_amount_minor":1250,
     "server_amount_minor":1300,"resolution_status":"open"}
  ])");
  p.click(p.button("offline-conflict-list-refresh"));
  ASSERT_TRUE(p.h.settle());
  const auto rows = p.rows();
  ASSERT_EQ(rows.size(), 3);
  const PosSessionState& session = p.h.session->state();
  // The expected times use the session's own zone and formats, so the check holds whatever the
  // session is set to.
  const PosDateTimePreferences preferences{session.timezone, session.effectiveDateFormat,
                                           session.effectiveTimeFormat};
  // Row 11 has zero amounts and no currency, so it gets no amount line. Row 12 has zeros too, but
  // its "eur" is enough for €0.00. Row 13 names no currency, yet its amounts are not zero, so they
  // show in the session's currency. It also lacks a severity, which reads Warning, and a creation
  // time.
  const struct {
    qint64 id;
    const char* type;
    const char* severity;
    QRgb colour;
    const char* amount;  // none: no amount line
    std::optional<QDateTime> created;
  } cases[] = {
      {11, "Tax changed", "Critical", 0xFFD92D20, nullptr,
       QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)},
      {12, "Offline validation failed", "Info", 0xFF1677FF, "Local €0.00 → server €0.00",
       QDateTime(QDate(2026, 2, 28), QTime(8, 30), Qt::UTC)},
      {13, "Price changed", "Warning", 0xFFFF8A00, "Local €12.50 → server €13.00", std::nullopt},
  };
  // Row 13 expects euros only because the session uses them, so this is checked before the loop.
  ASSERT_EQ(session.currency, "EUR");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.id);
    ConflictListItem* row = rows[qsizetype(i)];
    EXPECT_EQ(row->conflictId(), c.id);
    EXPECT_EQ(row->findChild<QLabel*>("offline-conflict-row-type")->text(), c.type);
    auto* severity = row->findChild<QLabel*>("offline-conflict-row-severity");
    EXPECT_EQ(severity->text(), c.severity);
    // name() gives the colour as "#d92d20", lower case and without alpha, and the style sheet must
    // contain it in just this form.
    EXPECT_TRUE(severity->styleSheet().contains(QColor::fromRgba(c.colour).name()));
    auto* amount = row->findChild<QLabel*>("offline-conflict-row-amount");
    EXPECT_EQ(amount->isVisibleTo(row), c.amount != nullptr);
    if (c.amount) {
      EXPECT_EQ(amount->text(), QString::fromUtf8(c.amount));
    }
    auto* time = row->findChild<QLabel*>("offline-conflict-row-time");
    EXPECT_TRUE(time->isVisibleTo(row));
    EXPECT_EQ(time->text(), PosTimeFormatter::fullDateTime(c.created, preferences));
    // Without a creation time the label is empty but still visible and of some height, so the row
    // keeps the space of its time line.
    EXPECT_EQ(time->text().isEmpty(), !c.created.has_value());
    EXPECT_GT(time->height(), 0);
    for (auto* label : row->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  // The label keeps the whole number in text() and shortens only what it draws: shownText() ends
  // in the ellipsis U+2026. The height of one text line shows that the number is cut and not
  // wrapped.
  auto* number = rows[2]->findChild<PosElidedLabel*>("offline-conflict-row-number");
  EXPECT_EQ(
      number->text(),
      "OC-13-with-a-very-long-number-that-cannot-fit-on-one-line-of-the-row-0123456789-0123456789");
  EXPECT_TRUE(number->shownText().endsWith(QChar(0x2026)));
  EXPECT_EQ(number->height(), number->fontMetrics().height());
  // The rows stand 8 pixels apart.
  EXPECT_EQ(rows[1]->geometry().top() - rows[0]->geometry().bottom() - 1, 8);

  // Narrow: the rows shrink with the panel, and nothing scrolls sideways.
  p.panel->resize(260, 560);
  // Gives the layout time to follow the resize before any width is read.
  QTest::qWait(20);
  auto* list = p.find<QScrollArea>("offline-conflict-list-rows");
  EXPECT_LE(rows[0]->width(), list->viewport()->width());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  auto* caption = p.find<PosElidedLabel>("offline-conflict-list-caption");
  // Measures the shortened caption as drawn; the full text may be wider than the label.
  EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->shownText()), caption->width());
  EXPECT_TRUE(number->shownText().endsWith(QChar(0x2026)));
  // A type that wraps makes its row taller instead of being cut.
  for (ConflictListItem* row : rows) {
    auto* type = row->findChild<QLabel*>("offline-conflict-row-type");
    // heightForWidth is the height the wrapped text needs at its present width; anything less
    // would cut off lines.
    EXPECT_GE(type->height(), type->heightForWidth(type->width())) << type->text().toStdString();
  }
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.panel, "offline_conflict_list_narrow"));
}

TEST(OfflineConflictListPanel, ATapSelectsAndATapOnTheSelectedRowLoadsItAgain) {
  PanelHome p(4);
  ASSERT_TRUE(p.started);
  // The outline colours are taken from the panel's theme, so the test doesn't depend on particular
  // values.
  const CashierSkinTheme skin = CashierSkinTheme::of(p.panel.get());
  auto rows = p.rows();
  ASSERT_EQ(rows.size(), 4);
  // Nothing is selected after the first load: all four rows have the plain border.
  for (ConflictListItem* row : rows) EXPECT_EQ(row->outlineColor(), QColor::fromRgba(skin.border));
  // Anywhere on the row: here on its number line.
  QWidget* number = rows[1]->findChild<QWidget*>("offline-conflict-row-number");
  // Clicks a child of the row, so the label must let the click through to the row.
  p.click(number);
  ASSERT_TRUE(p.h.settle());
  // The second row has id 2 and the fourth, below, id 4; row index and conflict id differ by one.
  EXPECT_EQ(p.h.state().selectedId, 2);
  EXPECT_EQ(p.h.details(2).size(), 1);
  // Read again after the load, so that the checks see the rows now in the list.
  rows = p.rows();
  EXPECT_TRUE(rows[1]->isSelected());
  EXPECT_EQ(rows[1]->outlineColor(), QColor::fromRgba(skin.primary));
  for (int i : {0, 2, 3}) {
    EXPECT_FALSE(rows[i]->isSelected());
    EXPECT_EQ(rows[i]->outlineColor(), QColor::fromRgba(skin.border));
  }
  // A second tap on the selected row doesn't clear the selection. It asks for the same detail
  // again, which raises the requests for id 2 from one to two.
  p.click(rows[1]);
  ASSERT_TRUE(p.h.settle());
  EXPECT_EQ(p.h.details(2).size(), 2);
  EXPECT_TRUE(p.rows()[1]->isSelected());
  p.click(p.rows()[3]);
  ASSERT_TRUE(p.h.settle());
  EXPECT_EQ(p.h.state().selectedId, 4);
  // Only one row is selected at a time: choosing the fourth clears the second.
  EXPECT_FALSE(p.rows()[1]->isSelected());
  EXPECT_TRUE(p.rows()[3]->isSelected());
}

}  // namespace
}  // namespace pos
