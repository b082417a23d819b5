/*
 * Measures text in character cells and breaks it into lines that fit the paper. All of it rests on
 * codePointWidth, which has to agree with what the codec really sends, or right-hand columns would
 * shift. Wrapping works on a list of cells per code point, padding on the summed width, and the
 * key-value, column and detail rows are put together from those two. No state is kept between
 * calls.
 */
#include "apps/pos/shared/printing/data/escpos_print_job_layout.h"

#include <algorithm>
#include <vector>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/data/escpos_printer_text_codec.h"

namespace pos {

namespace {

// One code point of a text: where it starts, how many UTF-16 units it takes, its cells.
struct Cell {
  // Counted in UTF-16 units, so the text can be cut at this position without splitting a surrogate
  // pair.
  qsizetype offset;
  qsizetype units;
  int width;
};

std::vector<Cell> cellsOf(QStringView text) {
  std::vector<Cell> cells;
  cells.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size();) {
    const char16_t unit = text[i].unicode();
    char32_t c = unit;
    qsizetype units = 1;
    // A pair becomes one cell entry with two units; a surrogate without its partner stays an entry
    // of its own.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
      units = 2;
    }
    cells.push_back({i, units, ESCPOSPrintJobLayout::codePointWidth(c)});
    i += units;
  }
  return cells;
}

QString trimEnd(QStringView text) {
  qsizetype end = text.size();
  while (end > 0 && posIsTrimmedSpace(text[end - 1])) --end;
  return text.left(end).toString();
}

QStringView trimStart(QStringView text) {
  qsizetype start = 0;
  while (start < text.size() && posIsTrimmedSpace(text[start])) ++start;
  return text.mid(start);
}

// Rounded towards minus infinity, as the percentages of a row are.
qint64 floorDiv(qint64 a, qint64 b) {
  // C++ division rounds towards zero, so a negative result with a remainder needs one less: -5 /
  // 100 gives 0 and is corrected to -1.
  const qint64 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Multiplied in 64 bits, because the percentage comes from the payload and can be as large as an
// int. 15 percent of 48 cells is 7.
qint64 percentOf(int width, int percent) { return floorDiv(qint64(width) * percent, 100); }

}  // namespace

int ESCPOSPrintJobLayout::charactersPerLine(int paperWidthMm) {
  return paperWidthMm > 58 ? 48 : 32;
}

int ESCPOSPrintJobLayout::fontWidthMultiplier(ESCPOSFontSize size) {
  switch (size) {
    case ESCPOSFontSize::large:
      return 2;
    case ESCPOSFontSize::xlarge:
      return 3;
    case ESCPOSFontSize::small:
    case ESCPOSFontSize::normal:
      break;
  }
  return 1;
}

int ESCPOSPrintJobLayout::codePointWidth(char32_t c) {
  if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF))
    return 2;
  // The codec drops controls, and prints tab, line feed and carriage return as spaces.
  if (ESCPOSPrinterTextCodec::isControl(c)) return c == 0x09 || c == 0x0A || c == 0x0D ? 1 : 0;
  // Has to follow the control test, as the ASCII controls are below 0x80 too and would count as
  // one cell.
  if (c < 0x80) return 1;
  // On paper a GBK code is a full-width character and the euro sign is "EUR".
  if (ESCPOSPrinterTextCodec::isEuro(c)) return 3;
  if (ESCPOSPrinterTextCodec::printsAsGbkPair(c)) return 2;
  return 1;
}

int ESCPOSPrintJobLayout::displayWidth(QStringView text) {
  int width = 0;
  for (const Cell& cell : cellsOf(text)) width += cell.width;
  return width;
}

QStringList ESCPOSPrintJobLayout::wrapDisplay(QStringView text, int width) {
  if (text.isEmpty()) return {QString()};
  QStringList lines;
  qsizetype start = 0;
  int lineWidth = 0;
  for (const Cell& cell : cellsOf(text)) {
    // A line takes at least one character before it breaks, so a character wider than the whole
    // line stands alone and does not leave an empty line. "ABCDE" in 2 cells gives "AB", "CD",
    // "E".
    if (cell.offset > start && lineWidth + cell.width > width) {
      lines.append(text.mid(start, cell.offset - start).toString());
      start = cell.offset;
      lineWidth = 0;
    }
    lineWidth += cell.width;
  }
  if (start < text.size()) lines.append(text.mid(start).toString());
  return lines;
}

QStringList ESCPOSPrintJobLayout::wrapDisplayWords(QStringView text, int width) {
  if (text.isEmpty() || width <= 0) return {text.toString()};
  const QString trimmed = posTrim(text.toString());
  QStringView rest(trimmed);
  QStringList lines;
  while (true) {
    const std::vector<Cell> cells = cellsOf(rest);
    int sum = 0;
    // Ends as the index of the first cell that no longer fits, or as the number of cells when the
    // rest fits on one line.
    std::size_t i = 0;
    for (; i < cells.size(); ++i) {
      sum += cells[i].width;
      if (sum > width) break;
    }
    if (i == cells.size()) {
      if (!rest.isEmpty()) lines.append(rest.toString());
      return lines;
    }
    std::size_t space = 0;  // 0: no usable space (one at the very start cannot break)
    // Searches backwards for the last space before that cell. "Fried rice large" in 12 cells stops
    // at the "a" of "large", finds the space at index 10 and gives "Fried rice" and "large".
    for (std::size_t k = i; k-- > 1;) {
      if (rest[cells[k].offset] == u' ') {
        space = k;
        break;
      }
    }
    qsizetype lineEnd;
    qsizetype restStart;
    if (space >= 1) {
      lineEnd = cells[space].offset;
      restStart = lineEnd + 1;
    } else {
      // A word longer than the line is cut where it stops fitting. Taking at least one character
      // makes the rest shorter on each pass, which is what ends the loop.
      const std::size_t take = std::max<std::size_t>(i, 1);
      lineEnd = take < cells.size() ? cells[take].offset : rest.size();
      restStart = lineEnd;
    }
    lines.append(trimEnd(rest.left(lineEnd)));
    rest = trimStart(rest.mid(restStart));
  }
}

QString ESCPOSPrintJobLayout::padDisplay(const QString& text, int width, ESCPOSAlign align) {
  const int pad = std::max(0, std::min(width - displayWidth(text), width));
  switch (align) {
    case ESCPOSAlign::left:
      return text + QString(pad, u' ');
    case ESCPOSAlign::right:
      return QString(pad, u' ') + text;
    case ESCPOSAlign::center:
      break;
  }
  // An odd cell goes to the right: 5 cells of text in 10 get 2 spaces before and 3 after.
  return QString(pad / 2, u' ') + text + QString(pad - pad / 2, u' ');
}

QStringList ESCPOSPrintJobLayout::keyValueLines(const QString& left, const QString& right,
                                                int width) {
  // One cell is kept as the gap. In 32 cells "12.50" leaves 26 for the label, and 26 + 1 + 5 fills
  // the line.
  const int leftWidth = width - displayWidth(right) - 1;
  // When the label does not fit or would get under 4 cells, it takes lines of its own and the
  // value follows below, right-aligned.
  if (leftWidth < 4 || displayWidth(left) > leftWidth) {
    QStringList lines = wrapDisplay(left, width);
    lines.append(padDisplay(right, width, ESCPOSAlign::right));
    return lines;
  }
  return {padDisplay(left, leftWidth, ESCPOSAlign::left) + u' ' + right};
}

QStringList ESCPOSPrintJobLayout::columnLines(const QList<ESCPOSDocumentColumn>& columns,
                                              int width) {
  if (columns.isEmpty()) return {};
  std::vector<int> widths;
  std::vector<QStringList> cellLines;
  qint64 used = 0;
  for (qsizetype i = 0; i < columns.size(); ++i) {
    const bool last = i + 1 == columns.size();
    // The last column takes what is left, whatever its own percentage, so rounding leaves no gap:
    // 15, 60 and 25 percent of 48 give 7, 28 and 13.
    const qint64 wanted = last ? width - used : percentOf(width, columns[i].width);
    // Kept at one cell or more, even where earlier columns have used up the line.
    const int kept = static_cast<int>(std::clamp<qint64>(wanted, 1, std::max(width, 1)));
    used += kept;
    widths.push_back(kept);
    cellLines.push_back(wrapDisplay(columns[i].text, kept));
  }
  qsizetype rows = 1;
  for (const QStringList& lines : cellLines) rows = std::max(rows, lines.size());
  QStringList out;
  for (qsizetype row = 0; row < rows; ++row) {
    QString line;
    for (qsizetype i = 0; i < columns.size(); ++i) {
      const QStringList& lines = cellLines[static_cast<std::size_t>(i)];
      // A column with fewer lines is filled with blanks, which holds the columns to its right in
      // place.
      const QString piece = row < lines.size() ? lines[row] : QString();
      line += padDisplay(piece, widths[static_cast<std::size_t>(i)], columns[i].align);
    }
    out.append(trimEnd(line));
  }
  return out;
}

int ESCPOSPrintJobLayout::detailIndentWidth(const ESCPOSDocumentBlock& block, int width) {
  if (block.type != QLatin1String("item") || block.columns.isEmpty()) return 2;
  // Lines the details up under the second column: 15 percent of 48 cells gives 7. The indent stays
  // between 2 cells and half the line, which leaves room for the text.
  const qint64 indent = percentOf(width, block.columns.first().width);
  return static_cast<int>(std::max<qint64>(2, std::min<qint64>(indent, width / 2)));
}

QStringList ESCPOSPrintJobLayout::detailLines(const ESCPOSDocumentBlock& block,
                                              const QString& detail, int width) {
  const int indent = detailIndentWidth(block, width);
  const QString prefix(indent, u' ');
  // Wrapped to the cells beside the indent and prefixed afterwards, so continuation lines are
  // indented too.
  QStringList lines = wrapDisplayWords(detail, std::max(1, width - indent));
  for (QString& line : lines) line.prepend(prefix);
  return lines;
}

}  // namespace pos
