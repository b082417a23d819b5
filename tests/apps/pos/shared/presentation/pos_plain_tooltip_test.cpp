// Outside text in a tooltip shows as it was typed: Qt takes a text that looks like HTML for
// rich text, so a name such as "<b>Bistro</b>" would otherwise show as "Bistro" in bold.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

// The text a label shows for `text` in Qt's automatic format.
QString shown(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

const QString kTexts[] = {
    QStringLiteral("Bistro Lumière"),
    QStringLiteral("<b>Bistro</b> & Co"),
    QStringLiteral("<img src=\"https://example.com/x.png\">Ana"),
    QStringLiteral("a &lt; b"),
    QStringLiteral("&lt;i&gt;"),
    QStringLiteral("<i>two  spaces</i>"),
    QStringLiteral("<p>first\nsecond</p>"),
    QStringLiteral("Tom & Jerry <3"),
    QStringLiteral("<!DOCTYPE html>"),
    QString(),
};

TEST(PosPlainToolTip, ShowsEveryTextAsTyped) {
  for (const QString& text : kTexts) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(shown(posPlainToolTip(text)), text);
    if (!Qt::mightBeRichText(text)) {
      EXPECT_EQ(posPlainToolTip(text), text);
    }
  }
}

TEST(PosPlainToolTip, TheToolTipLabelShowsTheTypedText) {
  QWidget window;
  window.resize(400, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString name = QStringLiteral("<b>Bistro</b> & <i>Co</i>");
  QToolTip::showText(window.mapToGlobal(QPoint(20, 20)), posPlainToolTip(name), &window);
  QLabel* tip = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top->inherits("QTipLabel") && top->isVisible()) tip = qobject_cast<QLabel*>(top);
        return tip != nullptr;
      },
      5000));
  EXPECT_EQ(shown(tip->text()), name);
  QToolTip::hideText();
}

}  // namespace
}  // namespace pos
