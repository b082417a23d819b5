// The auth shell: its two layouts, the utility bar and the service line.
#include "apps/pos/features/auth/presentation/pos_auth_shell.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QScrollBar>
#include <QTest>
#include <thread>

#include "apps/pos/shared/i18n/pos_language_selector.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/auth/login/login_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using test::packageInfoOptions;
using Value = POSLoginEnvironmentValue;

// Builds one shell around a visual panel with two facts and a label in place of a form. The
// fixture owns just the shell; panel, fact and content are plain pointers for the checks and are
// not deleted here. Without arguments it shows the loading state in English.
struct ShellFixture {
  explicit ShellFixture(Value environment = Value::loading(), QString lang = "en") {
    // The environment row is assigned to fact in the middle of the list, so one expression both
    // hands it to the panel and keeps it for the tests.
    panel = new POSAuthVisualPanel(
        "Terminal 7", "Casa Lucia, Calle Mayor 12", "pos-login-visual",
        {new POSAuthFactRow(posAuthIcon(PosIcon::storefront), "Restaurant", "Casa Lucia"),
         fact = new POSAuthEnvironmentFact(lang, environment)});
    content = new QLabel("form");
    // The callback records each language code instead of changing the page, so a test can count
    // the calls.
    shell = std::make_unique<POSAuthShell>(
        lang, environment, [this](QString code) { chosen << code; }, panel, content);
  }
  // The shell has to be shown and the events processed before any geometry is read, since a layout
  // that is still pending would give old sizes.
  void resize(int w, int h) {
    shell->resize(w, h);
    shell->show();
    QApplication::processEvents();
  }
  QWidget* indicator() const {
    return shell->findChild<QWidget*>("pos-auth-environment-indicator");
  }

  POSAuthVisualPanel* panel;
  POSAuthEnvironmentFact* fact;
  QLabel* content;
  std::unique_ptr<POSAuthShell> shell;
  QStringList chosen;
};

TEST(AuthShell, LayoutFollowsTheWindowSize) {
  // The wide layout needs at least 780 by 520, and each limit is also tried one pixel below. Panel
  // widths: a 780 window has a card of 748, and 33 % is 246.84, so 247; a 1000 window has 968, so
  // 319; a 1280 window would have 1248, cut to 1220, of which 38 % is 463.6, capped at 410.
  struct Case {
    int w, h;
    bool wide;
    int panelWidth;  // 0: not shown
  };
  // Card width = window width - 32, at most 1220.
  for (const Case& c :
       {Case{779, 1000, false, 0}, Case{780, 520, true, 247}, Case{780, 519, false, 0},
        Case{1280, 800, true, 410}, Case{1000, 700, true, 319}, Case{2400, 1400, true, 410}}) {
    ShellFixture f;
    f.resize(c.w, c.h);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(f.shell->isWideLayout(), c.wide);
    EXPECT_EQ(f.panel->isVisible(), c.wide);
    const QRect card = f.shell->card()->geometry();
    EXPECT_LE(card.width(), 1220);
    // The 2400x1400 case is the one with enough height to reach this cap.
    EXPECT_LE(card.height(), 760);
    EXPECT_EQ(f.shell->utilityBar()->width(), card.width());
    EXPECT_GE(card.top(), f.shell->utilityBar()->geometry().bottom());
    if (c.wide) {
      EXPECT_EQ(f.panel->width(), c.panelWidth);
      // QRect::right() is the last pixel inside, so right() + 1 would touch the panel; + 2 leaves
      // one pixel between panel and form.
      EXPECT_EQ(f.content->geometry().left(), f.panel->geometry().right() + 2);
    } else {
      // One pixel stays free on either side: in a 779 window the card is 747 wide and the form
      // 745.
      EXPECT_EQ(f.content->width(), card.width() - 2);
    }
    // The card's last pixel is width - 1, so the form ends one pixel before it in both layouts.
    EXPECT_EQ(f.content->geometry().right(), card.width() - 2);
  }
}

// The window width, given first, picks the share: 38 % from 1080 on, 33 % below. The share is
// taken of the card width, given second, and then held between 230 and 410. A card of 600 would
// give 198 and is raised to 230.
TEST(AuthShell, SidePanelWidthRule) {
  EXPECT_EQ(POSAuthShell::sidePanelWidth(1280, 1220), 410);  // 38 % capped
  EXPECT_EQ(POSAuthShell::sidePanelWidth(1080, 1000), 380);  // 38 %
  EXPECT_EQ(POSAuthShell::sidePanelWidth(1079, 1000), 330);  // 33 %
  EXPECT_EQ(POSAuthShell::sidePanelWidth(800, 600), 230);    // at least 230
}

TEST(AuthShell, NarrowBarHidesTheIndicatorButKeepsTheLanguageSelector) {
  // The bar is 32 narrower than the window, so 681 gives 649 and hides the indicator, while 682
  // gives 650 and shows it.
  for (int width : {600, 681, 682, 900}) {
    ShellFixture f;
    f.resize(width, 700);
    const int bar = f.shell->utilityBar()->width();
    auto* selector = f.shell->findChild<POSLanguageSelector*>("pos-login-language-selector");
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->isVisible()) << width;
    EXPECT_EQ(f.indicator()->isVisible(), bar >= 650) << width << " bar " << bar;
    EXPECT_EQ(selector->variant(), POSLanguageSelectorVariant::surface);
    EXPECT_EQ(selector->currentOption().languageCode, "en");
  }
}

TEST(AuthShell, ChosenLanguageGoesToThePageFunction) {
  ShellFixture f;
  f.resize(1280, 800);
  auto* selector = f.shell->findChild<POSLanguageSelector*>("pos-login-language-selector");
  QObject::connect(selector, &POSLanguageSelector::selected, [] {});
  selector->openMenu();
  ASSERT_NE(selector->menuList(), nullptr);
  // The first entry of the menu.
  auto* list = selector->menuList();
  // List entries are no widgets of their own: the click goes to the viewport, in whose coordinates
  // visualItemRect() answers.
  const QRect first = list->visualItemRect(list->item(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
  // One click must give one call; a second one would switch the language twice.
  ASSERT_EQ(f.chosen.size(), 1);
  EXPECT_EQ(f.chosen.first(), posLanguageOptions().first().languageCode);
}

// The language selector at the top right: every name whole on the button, and its menu
// inside the window with no horizontal scroll bar, in the wide and in the narrow layout.
TEST(AuthShell, LanguageSelectorAndItsMenuStayWholeInsideTheWindow) {
  for (auto [w, h, name] : {std::tuple{1280, 720, "auth-shell-language-menu-wide"},
                            std::tuple{600, 720, "auth-shell-language-menu-narrow"}}) {
    SCOPED_TRACE(name);
    // Loaded data gives the indicator its version text, so in the wide case the selector has to
    // share the bar with it. At 600 the bar is 568 wide and the indicator is hidden.
    ShellFixture f(Value::data({"1.4.0", "27", true}));
    applyPOSTheme(f.shell.get(), buildPOSTheme("classic_blue"));
    f.resize(w, h);
    auto* selector = f.shell->findChild<POSLanguageSelector*>("pos-login-language-selector");
    ASSERT_NE(selector, nullptr);
    // Taken after the theme has been applied, which may change the font. The names are then
    // measured at extra-bold weight against the room the button leaves for its text.
    QFont bold = selector->font();
    bold.setWeight(QFont::ExtraBold);
    const QFontMetrics metrics(bold);
    for (const POSLanguageOption& option : posLanguageOptions())
      EXPECT_LE(metrics.horizontalAdvance(option.nativeName), selector->textRect().width())
          << option.languageCode.toStdString();
    EXPECT_GE(selector->width(), selector->sizeHint().width());

    selector->openMenu();
    QFrame* menu = selector->menu();
    QListWidget* list = selector->menuList();
    ASSERT_NE(menu, nullptr);
    QApplication::processEvents();
    // The shell and the menu are both converted to global coordinates, as their own positions
    // refer to different parents and could not be compared.
    const QRect window(f.shell->mapToGlobal(QPoint(0, 0)), f.shell->size());
    const QRect placed(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    EXPECT_TRUE(window.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // A scroll bar can also be missing because it was switched off, so the list must in addition
    // be as wide as its widest entry.
    EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0));

    EXPECT_TRUE(test::saveWidgetScreenshot(*f.shell, name, {menu}));
  }
}

TEST(AuthShell, ServiceLineInEveryState) {
  struct Case {
    const char* name;
    Value value;
    QRgb dot;
    const char* status;
    const char* version;    // in the indicator
    const char* factValue;  // in the fact row
    QRgb factColour;
  };
  const POSLoginEnvironment online{"1.4.0", "27", true};
  const POSLoginEnvironment offline{"2.0.1", "", false};
  const POSLoginEnvironment bare{"", "", true};
  for (const Case& c : {
           Case{"loading", Value::loading(), kPosAuthChecking, "Checking service", "", "",
                0xFF182436},
           Case{"online", Value::data(online), kPosAuthOnline, "Service available", "1.4.0.27",
                "Version 1.4.0.27", kPosAuthOnline},
           Case{"offline", Value::data(offline), kPosAuthOffline, "Service unavailable", "2.0.1",
                "Version 2.0.1", kPosAuthOffline},
           Case{"no version", Value::data(bare), kPosAuthOnline, "Service available", "-",
                "Version -", kPosAuthOnline},
           Case{"failed", Value::error(), kPosAuthOffline, "Service unavailable", "", "",
                kPosAuthOffline},
       }) {
    SCOPED_TRACE(c.name);
    ShellFixture f(c.value);
    f.resize(1280, 800);
    QWidget* indicator = f.indicator();
    EXPECT_EQ(indicator->property("dotColour").value<QColor>(), QColor::fromRgba(c.dot));
    EXPECT_EQ(indicator->property("statusText").toString(), QString::fromUtf8(c.status));
    EXPECT_EQ(indicator->property("versionText").toString(), QString::fromUtf8(c.version));
    EXPECT_EQ(f.fact->label(), QString::fromUtf8(c.status));
    EXPECT_EQ(f.fact->value(), QString::fromUtf8(c.factValue));
    // The value takes the dot's colour except while loading, when it has one of its own.
    EXPECT_EQ(f.fact->valueColour(), QColor::fromRgba(c.factColour));
  }
}

TEST(AuthShell, ServiceTextsFollowThePageLanguage) {
  ShellFixture f(Value::data({"1.0", "", true}), "es");
  f.resize(1280, 800);
  // Checks that the text is present and not the English one, so the translation may be reworded
  // without touching this test.
  EXPECT_NE(f.indicator()->property("statusText").toString(), "Service available");
  EXPECT_FALSE(f.indicator()->property("statusText").toString().isEmpty());
}

TEST(AuthShell, FollowsAWatchedEnvironmentFromLoadingToLoaded) {
  PosServiceDouble service;
  // Port 0 means that the double could not listen.
  ASSERT_NE(service.listen(), 0);
  auto repository =
      std::make_shared<DefaultPOSLoginEnvironmentRepository>(packageInfoOptions("5.1", "9"));
  // Declared before the fixture, so the shell that watches through the family is destroyed first.
  POSLoginEnvironmentFamily family([repository] { return repository; });
  ShellFixture f;
  f.resize(1280, 800);
  f.shell->followEnvironment(family.watch(service.baseUrl()));
  // The event loop has not run since the watch began, so the answer cannot have come in yet.
  EXPECT_EQ(f.indicator()->property("statusText").toString(), "Checking service");
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return f.indicator()->property("versionText").toString() == "5.1.9"; }));
  EXPECT_EQ(f.indicator()->property("statusText").toString(), "Service available");
  EXPECT_EQ(family.watchedCount(), 1);
  // The watch lives as long as the shell; a count that stayed at 1 would mean the family goes on
  // watching for a page that is gone.
  f.shell.reset();
  EXPECT_EQ(family.watchedCount(), 0);
}

TEST(AuthShell, VisualPanelShowsItsPictureAndFacts) {
  ShellFixture f;
  f.resize(1280, 800);
  QWidget* picture = f.panel->findChild<QWidget*>("pos-login-visual");
  ASSERT_NE(picture, nullptr);
  // A missing resource gives a null pixmap without any error, and the panel would just stay empty.
  EXPECT_FALSE(QPixmap(QString::fromLatin1(kPosAuthPicture)).isNull());
  EXPECT_GT(picture->height(), 100);
  // The picture is decoration, so it offers no name to a screen reader.
  EXPECT_TRUE(picture->accessibleName().isEmpty());
  EXPECT_EQ(f.panel->titleText(), "Casa Lucia, Calle Mayor 12");
  // The environment fact is counted too, as it is found under the fact row's type.
  EXPECT_EQ(f.panel->footer()->findChildren<POSAuthFactRow*>().size(), 2);
}

// The picture decoded ahead on another thread is the file's picture, drawn scaled and centred.
TEST(AuthShell, PictureDecodedAheadIsTheFilesPicture) {
  // An earlier test may have left the picture in the cache, which would hide a wrong result of the
  // decoding.
  QPixmapCache::clear();
  std::thread decoding([] { posDecodeAuthPicture(); });
  // Joined before the shell is built, so the picture is ready by then and the result does not
  // depend on timing.
  decoding.join();
  ShellFixture f;
  f.resize(1280, 800);
  QWidget* picture = f.panel->findChild<QWidget*>("pos-login-visual");
  ASSERT_NE(picture, nullptr);
  const QPixmap file(QString::fromLatin1(kPosAuthPicture));
  ASSERT_FALSE(file.isNull());
  // Draws by hand what the widget should show: the file's picture fitted with its proportions
  // kept, the rest transparent. A 400x200 picture in a 300x300 widget, for example, would become
  // 300x150 and start at y 75.
  QPixmap expected(picture->size());
  expected.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is read.
    QPainter p(&expected);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize shown = file.size().scaled(picture->size(), Qt::KeepAspectRatio);
    p.drawPixmap(QRect(QPoint((picture->width() - shown.width()) / 2,
                              (picture->height() - shown.height()) / 2),
                       shown),
                 file);
  }
  QPixmap drawn(picture->size());
  drawn.fill(Qt::transparent);
  // DrawChildren alone leaves out the window background, which would otherwise fill the
  // transparent margins and break the comparison.
  picture->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(drawn.toImage(), expected.toImage());
}

TEST(AuthShell, ErrorMessageIsPlainTextAndWraps) {
  POSAuthErrorMessage message("<b>Wrong PIN</b> — try again, the keypad accepts six digits only");
  message.resize(180, 200);
  message.show();
  auto* text = message.findChild<QLabel*>("pos-auth-error-text");
  ASSERT_NE(text, nullptr);
  // Markup in a message must appear as typed, not be rendered.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_TRUE(text->wordWrap());
  // A larger height at the smaller width shows that the wrapped lines count in the layout, so a
  // long message is not cut off.
  EXPECT_GT(message.heightForWidth(180), message.heightForWidth(1000));
  message.setMessage("Second");
  EXPECT_EQ(message.message(), "Second");
}

TEST(AuthShell, Screenshot) {
  for (auto [w, h, name] :
       {std::tuple{1280, 800, "auth-shell-wide"}, std::tuple{700, 900, "auth-shell-narrow"}}) {
    // At 700 the layout is narrow, yet the bar is 668 wide and still shows the indicator, so both
    // pictures include it.
    ShellFixture f(Value::data({"1.4.0", "27", true}));
    applyPOSTheme(f.shell.get(), buildPOSTheme("classic_blue"));
    f.resize(w, h);
    EXPECT_TRUE(test::saveWidgetScreenshot(*f.shell, name));
  }
}

}  // namespace
}  // namespace pos
