/*
 * Checks how ticket text is measured in printer cells and laid out into lines of a given width.
 * The tests call static functions of ESCPOSPrintJobLayout and compare whole lines, spaces
 * included. Line widths come from the paper and the font size; wrapping, padding, key-value rows
 * and columns then have to fit text into them by the cells that displayWidth counts, where a
 * Chinese character or Cyrillic letter takes two.
 */
#include "apps/pos/shared/printing/data/escpos_print_job_layout.h"

#include <gtest/gtest.h>

#include "tests/apps/pos/shared/printing/printing_test_support.h"

namespace pos {
namespace {

using Layout = ESCPOSPrintJobLayout;

QString u8(const char* text) { return QString::fromUtf8(text); }

// 59 already counts as wide paper, and 0 falls back to the narrow 32 characters.
TEST(TicketLayout, CharactersPerLineAndBlockWidths) {
  EXPECT_EQ(Layout::charactersPerLine(80), 48);
  EXPECT_EQ(Layout::charactersPerLine(59), 48);
  EXPECT_EQ(Layout::charactersPerLine(58), 32);
  EXPECT_EQ(Layout::charactersPerLine(0), 32);
  struct Case {
    int cpl;
    ESCPOSFontSize size;
    int width;
  };
  // Large text halves the line and xlarge takes a third, rounded down: 32 / 3 = 10. Small text
  // gains no extra characters.
  const Case cases[] = {{48, ESCPOSFontSize::small, 48}, {48, ESCPOSFontSize::normal, 48},
                        {48, ESCPOSFontSize::large, 24}, {48, ESCPOSFontSize::xlarge, 16},
                        {32, ESCPOSFontSize::small, 32}, {32, ESCPOSFontSize::large, 16},
                        {32, ESCPOSFontSize::xlarge, 10}};
  for (const Case& c : cases) EXPECT_EQ(Layout::blockWidth(c.cpl, c.size), c.width);
}

// Cells are not UTF-16 units: the emoji is two units but one cell, the euro sign one unit but
// three cells. A wrong count would misalign amounts or push them off their line.
TEST(TicketLayout, DisplayWidthCountsCellsAsPrinted) {
  struct Case {
    const char* text;
    int cells;
  };
  const Case cases[] = {
      {"Total", 5},
      {"中文", 4},
      {"한글", 4},  // Hangul syllables: wide, though they print as "?"
      {"ｱ", 1},     // half-width katakana has no GBK code
      {"！", 2},    // full-width forms print as GBK codes
      {"Борщ", 8},  // Cyrillic prints as GBK codes in the Chinese mode
      {"αβ", 4},
      {"“ok” — …", 12},  // curly quotes, em dash and ellipsis too
      {"Café", 4},       // code page 850
      {"12,50 €", 9},    // the euro sign prints as "EUR"
      {"😀", 1},
      {"a\tb", 3},
      {"a\x1B\x7F\u0085b", 2},  // dropped controls take no cell
  };
  for (const Case& c : cases) EXPECT_EQ(Layout::displayWidth(u8(c.text)), c.cells) << c.text;
}

// One input goes through both wrappers at the same width. By words, spaces at a break and at the
// ends are dropped; by characters they stay, so those lines joined give the input back.
struct WrapCase {
  const char* name;
  const char* text;
  int width;
  QStringList words;       // wrapDisplayWords
  QStringList characters;  // wrapDisplay
};

class TicketWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(TicketWrap, BreaksAtSpacesAndByCharacters) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(Layout::wrapDisplayWords(u8(c.text), c.width), c.words);
  EXPECT_EQ(Layout::wrapDisplay(u8(c.text), c.width), c.characters);
}

// Spaces alone give no line by words, but an empty text gives one empty line. A word longer than
// the line starts on a new one and is cut there. At width 5 two Chinese characters fill 4 cells
// and the fifth stays free. At 32, "Борщ со сметаной" takes 30 cells, and " и" would need 33.
// Width 0 must still end: one character per line, or the whole word.
INSTANTIATE_TEST_SUITE_P(
    Cases, TicketWrap,
    ::testing::Values(
        WrapCase{"twoWords", "abcdef ghijkl", 10, {"abcdef", "ghijkl"}, {"abcdef ghi", "jkl"}},
        WrapCase{"longWord",
                 "abcdefghijklmnopqrstuvwxy",
                 10,
                 {"abcdefghij", "klmnopqrst", "uvwxy"},
                 {"abcdefghij", "klmnopqrst", "uvwxy"}},
        WrapCase{"twoSpaces", "abcdef  ghij", 10, {"abcdef", "ghij"}, {"abcdef  gh", "ij"}},
        WrapCase{"chinese", "一二三四五", 5, {"一二", "三四", "五"}, {"一二", "三四", "五"}},
        WrapCase{"spacesOnly", "   ", 10, {}, {"   "}}, WrapCase{"empty", "", 10, {""}, {""}},
        WrapCase{"fits", "  padded  ", 10, {"padded"}, {"  padded  "}},
        WrapCase{"leadingSpaceNoBreak",
                 "a bcdefghijkl",
                 5,
                 {"a", "bcdef", "ghijk", "l"},
                 {"a bcd", "efghi", "jkl"}},
        WrapCase{
            "ideographicSpaceTrimmed", "\u3000ab cd\u3000", 10, {"ab cd"}, {"\u3000ab cd\u3000"}},
        WrapCase{"cyrillicAt32",
                 "Борщ со сметаной и чесночными пампушками",
                 32,
                 {"Борщ со сметаной", "и чесночными", "пампушками"},
                 {"Борщ со сметаной ", "и чесночными памп", "ушками"}},
        WrapCase{"zeroWidth", "ab", 0, {"ab"}, {"a", "b"}},
        WrapCase{"surrogatePairKept", "😀😀😀", 2, {"😀😀", "😀"}, {"😀😀", "😀"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Centring 2 cells in 7 leaves 5, and the odd one goes to the right. Text wider than the field
// comes back whole, so callers have to wrap first.
TEST(TicketLayout, PadsByAlignmentAndNeverCuts) {
  EXPECT_EQ(Layout::padDisplay("ab", 6, ESCPOSAlign::left), "ab    ");
  EXPECT_EQ(Layout::padDisplay("ab", 6, ESCPOSAlign::right), "    ab");
  EXPECT_EQ(Layout::padDisplay("ab", 7, ESCPOSAlign::center), "  ab   ");
  EXPECT_EQ(Layout::padDisplay(u8("中"), 4, ESCPOSAlign::right), u8("  中"));
  EXPECT_EQ(Layout::padDisplay("abcdef", 4, ESCPOSAlign::center), "abcdef");
}

// A pair shares a row when both parts fit: 20 + 4 spaces + 8 = 32. Otherwise the value moves to
// its own row, still right-aligned, as with 30 + 4 cells.
TEST(TicketLayout, KeyValueRows) {
  const QString left20 = QString(20, u'L');
  EXPECT_EQ(Layout::keyValueLines(left20, "12345678", 32), QStringList{left20 + "    12345678"});
  const QString right28 = QString(28, u'R');
  EXPECT_EQ(Layout::keyValueLines(left20, right28, 32), (QStringList{left20, "    " + right28}));
  EXPECT_EQ(Layout::keyValueLines(QString(30, u'x'), "9.99", 32),
            (QStringList{QString(30, u'x'), QString(28, u' ') + "9.99"}));
  // At 48 cells a Russian row with a euro amount still fits the line it is laid out on.
  const QStringList row = Layout::keyValueLines(u8("Итого к оплате"), u8("12,50 €"), 48);
  // The label takes 26 cells and the amount 9, which leaves 13 spaces. The size is asserted first
  // because row[0] needs a row to exist.
  ASSERT_EQ(row.size(), 1);
  EXPECT_EQ(Layout::displayWidth(row[0]), 48);
}

TEST(TicketLayout, ColumnRows) {
  auto column = [](const QString& text, int width, ESCPOSAlign align = ESCPOSAlign::left) {
    return ESCPOSDocumentColumn{.text = text, .width = width, .align = align};
  };
  EXPECT_EQ(Layout::columnLines({}, 48), QStringList{});
  // Widths are percentages rounded down, and the last column takes what is left: 70% of 48 is 33
  // cells, so "b" is right-aligned in 15.
  EXPECT_EQ(Layout::columnLines({column("a", 70), column("b", 30, ESCPOSAlign::right)}, 48),
            QStringList{"a" + QString(32, u' ') + QString(14, u' ') + "b"});
  EXPECT_EQ(Layout::columnLines({column("only", 100, ESCPOSAlign::right)}, 48),
            QStringList{QString(44, u' ') + "only"});
  // A column without a width is one cell, unless it is the last.
  EXPECT_EQ(Layout::columnLines({column("xy", 0), column("z", 0)}, 10), (QStringList{"xz", "y"}));
  // A long cell continues on the next row; the other cells of that row are blank.
  EXPECT_EQ(Layout::columnLines({column("2x", 20), column("Bacon cheeseburger deluxe", 60),
                                 column("9.50", 20, ESCPOSAlign::right)},
                                32),
            (QStringList{"2x    Bacon cheeseburger    9.50", "      deluxe"}));
  // The Cyrillic row at 32 cells: wide letters break where the paper does.
  const QStringList russian =
      Layout::columnLines({column("1x", 10), column(u8("Пельмени домашние"), 65),
                           column(u8("8,90 €"), 25, ESCPOSAlign::right)},
                          32);
  // The columns get 3, 20 and 9 cells. "Пельмени д" takes 19 and the next letter needs 2, so the
  // cell breaks inside the word.
  EXPECT_EQ(russian, (QStringList{u8("1x Пельмени д  8,90 €"), u8("   омашние")}));
  for (const QString& line : russian)
    EXPECT_LE(Layout::displayWidth(line), 32) << line.toStdString();
}

// The indent is the first column's width, held between 2 and 24 cells here: 70% of 48 would be 33,
// 2% less than one cell, and 10% gives 4.
TEST(TicketLayout, DetailsOfItemsStartUnderTheSecondColumn) {
  ESCPOSDocumentBlock item;
  item.type = "item";
  item.columns = {{.text = "1x", .width = 70}, {.text = "Soup"}};
  EXPECT_EQ(Layout::detailIndentWidth(item, 48), 24);
  item.columns[0].width = 2;
  EXPECT_EQ(Layout::detailIndentWidth(item, 48), 2);
  item.columns[0].width = 10;
  EXPECT_EQ(Layout::detailIndentWidth(item, 48), 4);
  // At 20 cells the indent is 2, which leaves 18 for the text; wrapped lines repeat the indent.
  EXPECT_EQ(Layout::detailLines(item, "no onions, extra cheese please", 20),
            (QStringList{"  no onions, extra", "  cheese please"}));
  // Only the type differs from the item above, and the indent drops from 4 to the fixed 2.
  ESCPOSDocumentBlock columns = item;
  columns.type = "columns";
  EXPECT_EQ(Layout::detailIndentWidth(columns, 48), 2);
}

}  // namespace
}  // namespace pos
