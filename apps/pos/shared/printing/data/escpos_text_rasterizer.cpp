/*
 * Draws the text of a document block in black on a white canvas, turns that into a thermal raster
 * and cuts it into bands. The block first becomes a list of laid-out rows, whose heights are known
 * but which draw nothing until they are given a painter. Their summed height sizes the canvas, so
 * layout has to come before allocation, and painting then walks the same rows downwards. A block
 * that yields no rows, a canvas that can't be created and text that is too tall each end in a
 * PosStateError.
 */
#include "apps/pos/shared/printing/data/escpos_text_rasterizer.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <cmath>
#include <functional>
#include <memory>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/data/escpos_thermal_raster.h"

namespace pos {

namespace {

constexpr qreal kLineHeight = 1.18;
constexpr int kLeftInset = 8;
constexpr int kTopInset = 3;

int pixelSize(ESCPOSFontSize size) {
  switch (size) {
    case ESCPOSFontSize::small:
      return 16;
    case ESCPOSFontSize::normal:
      return 20;
    case ESCPOSFontSize::large:
      return 30;
    case ESCPOSFontSize::xlarge:
      return 40;
  }
  return 20;
}

// One character in these ranges, which include Hebrew and Arabic, makes the whole paragraph
// right-to-left, even if it starts with Latin text or digits.
bool isRightToLeft(const QString& text) {
  for (const char32_t c : text.toUcs4()) {
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFEFC)) return true;
  }
  return false;
}

Qt::Alignment alignment(ESCPOSAlign align) {
  switch (align) {
    case ESCPOSAlign::left:
      // Without AlignAbsolute, Qt mirrors left and right in a right-to-left paragraph, and an
      // Arabic value would leave its column's right edge.
      return Qt::AlignLeft | Qt::AlignAbsolute;
    case ESCPOSAlign::center:
      return Qt::AlignHCenter;
    case ESCPOSAlign::right:
      return Qt::AlignRight | Qt::AlignAbsolute;
  }
  return Qt::AlignLeft | Qt::AlignAbsolute;
}

// One laid-out paragraph: its lines share a line box of 1.18 times the font size, the glyphs
// placed in it in proportion to their ascent and descent.
struct TextPainter {
  // Shared because QTextLayout can't be copied, while the std::function of a row needs copyable
  // captures. It also keeps the layout alive until the row is painted.
  std::shared_ptr<QTextLayout> layout;
  qreal height = 0;
  qreal ownWidth = 0;  // the widest line when fitted, else the layout width

  void draw(QPainter& painter, QPointF at) const { layout->draw(&painter, at); }
};

// Breaks the text into lines no wider than width and stacks them, so height grows by one line box
// per line. With fitContent, ownWidth reports the space the text really takes, which keyValueRow
// uses to size the key.
TextPainter textPainter(const QString& text, ESCPOSAlign align, ESCPOSFontSize size, bool bold,
                        qreal width, bool fitContent = false) {
  QFont font;
  font.setFamilies({QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Sans Arabic"),
                    QStringLiteral("Noto Sans Devanagari"), QStringLiteral("Noto Sans Thai"),
                    QStringLiteral("Noto Sans"), QStringLiteral("Arial Unicode MS"),
                    QStringLiteral("sans-serif")});
  font.setPixelSize(pixelSize(size));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  TextPainter painter;
  painter.layout = std::make_shared<QTextLayout>(text, font);
  QTextOption option;
  option.setAlignment(alignment(align));
  option.setTextDirection(isRightToLeft(text) ? Qt::RightToLeft : Qt::LeftToRight);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  painter.layout->setTextOption(option);
  const qreal lineBox = kLineHeight * pixelSize(size);
  qreal widest = 0;
  painter.layout->beginLayout();
  for (QTextLine line = painter.layout->createLine(); line.isValid();
       line = painter.layout->createLine()) {
    line.setLineWidth(qMax<qreal>(width, 1));
    const qreal glyphs = line.ascent() + line.descent();
    // At 20 pixels the line box is 23.6. A font with ascent 21 and descent 6 gets a scaled ascent
    // of about 18.4, so the line is moved up by about 2.6 and the spacing stays the same whichever
    // font supplies the glyphs.
    const qreal ascent = glyphs > 0 ? line.ascent() * lineBox / glyphs : line.ascent();
    line.setPosition(QPointF(0, painter.height + ascent - line.ascent()));
    painter.height += lineBox;
    widest = qMax(widest, line.naturalTextWidth());
  }
  painter.layout->endLayout();
  painter.ownWidth = fitContent ? qMin(widest, width) : width;
  return painter;
}

// One painted row of a text raster: its height and how it is drawn at an offset.
struct TextRow {
  qreal height = 0;
  std::function<void(QPainter&, QPointF)> paint;
};

TextRow singleRow(const QString& text, ESCPOSAlign align, ESCPOSFontSize size, bool bold,
                  qreal width, qreal indent = 0) {
  TextPainter painter = textPainter(text, align, size, bold, width);
  return {painter.height,
          [painter, indent](QPainter& p, QPointF at) { painter.draw(p, at + QPointF(indent, 0)); }};
}

// Column widths are percentages of the content width, and the last column takes what remains. With
// 560 dots and widths of 50, 20 and 30, the columns get 280, 112 and 168 dots. The row is as tall
// as its tallest cell.
TextRow columnRow(const ESCPOSDocumentBlock& block, qreal contentWidth) {
  if (block.columns.isEmpty())
    return singleRow(block.text, block.align, block.size, block.bold, contentWidth);
  QList<TextPainter> painters;
  QList<qreal> widths;
  qreal used = 0;
  for (qsizetype i = 0; i < block.columns.size(); ++i) {
    const ESCPOSDocumentColumn& column = block.columns[i];
    const bool last = i == block.columns.size() - 1;
    qreal width = last ? contentWidth - used : qBound(0, column.width, 100) * contentWidth / 100;
    // When earlier columns have used up the line, the remainder is zero or negative; the last
    // column then still gets one dot.
    width = qBound<qreal>(1, width, contentWidth);
    used += width;
    widths.append(width);
    painters.append(
        textPainter(column.text, column.align, block.size, block.bold || column.bold, width));
  }
  qreal height = 0;
  for (const TextPainter& painter : painters) height = qMax(height, painter.height);
  return {height, [painters, widths](QPainter& p, QPointF at) {
            qreal x = 0;
            for (qsizetype i = 0; i < painters.size(); ++i) {
              painters[i].draw(p, at + QPointF(x, 0));
              x += widths[i];
            }
          }};
}

TextRow keyValueRow(const ESCPOSDocumentBlock& block, qreal contentWidth) {
  const qreal valueBox = 0.48 * contentWidth;
  const TextPainter value =
      textPainter(block.right, ESCPOSAlign::right, block.size, block.bold, valueBox, true);
  // The key gets the room left by the value's widest line, less a gap of 8 dots. With 560 dots and
  // a value 100 wide, the key may use 452, reaching into the unused left part of the value's box.
  const qreal keyWidth =
      qBound(0.3 * contentWidth, contentWidth - value.ownWidth - 8, contentWidth);
  const TextPainter key =
      textPainter(block.left, ESCPOSAlign::left, block.size, block.bold, keyWidth);
  // The value's lines are right-aligned in their box, so the box ends at the right edge.
  return {qMax(key.height, value.height),
          [key, value, contentWidth, valueBox](QPainter& p, QPointF at) {
            key.draw(p, at);
            value.draw(p, at + QPointF(contentWidth - valueBox, 0));
          }};
}

// An unknown type, or a text or image block with empty text, gives no rows, which the caller
// reports as an error.
QList<TextRow> rowsForBlock(const ESCPOSDocumentBlock& block, qreal contentWidth) {
  const QString& type = block.type;
  QList<TextRow> rows;
  if (type == QLatin1String("text") || type == QLatin1String("image")) {
    if (!block.text.isEmpty()) {
      const bool bold = block.bold || type == QLatin1String("image");
      rows.append(singleRow(block.text, block.align, block.size, bold, contentWidth));
    }
  } else if (type == QLatin1String("key_value")) {
    rows.append(keyValueRow(block, contentWidth));
  } else if (type == QLatin1String("columns")) {
    rows.append(columnRow(block, contentWidth));
    for (const QString& detail : block.details)
      rows.append(singleRow(QStringLiteral("  ") + detail, ESCPOSAlign::left, block.size, false,
                            contentWidth));
  } else if (type == QLatin1String("item")) {
    rows.append(columnRow(block, contentWidth));
    qreal indent = 0;
    if (!block.columns.isEmpty()) {
      indent = qBound(0, block.columns.first().width, 100) * contentWidth / 100;
      // Leaves the details at least one dot of width even if the first column claims the full
      // line. A first column of 10 percent on 560 dots indents them by 56 and leaves 504.
      indent = qBound<qreal>(0, indent, contentWidth - 1);
    }
    for (const QString& detail : block.details)
      rows.append(
          singleRow(detail, ESCPOSAlign::left, block.size, false, contentWidth - indent, indent));
  }
  return rows;
}

// Where the band starting at `top` ends: after its last blank row in its second half, else
// after 1200 rows, so that a line of text is rarely split between two rasters.
int bandEnd(const ESCPOSRasterImage& image, int top) {
  // From top 0 the search tries ends from 1200 down to 601 and keeps the blank row in the upper
  // band. A band is therefore never empty, which lets the caller's loop advance.
  const int limit = top + kPosTextRasterMaxRows;
  if (limit >= image.heightDots) return image.heightDots;
  for (int end = limit; end > top + kPosTextRasterMaxRows / 2; --end) {
    if (escposRasterRowIsBlank(image, end - 1)) return end;
  }
  return limit;
}

PosStateError tooTall() {
  return PosStateError(QStringLiteral("Unsupported receipt text is too tall to print."));
}

}  // namespace

QList<ESCPOSRasterImage> rasterizeESCPOSTextBlock(const ESCPOSDocumentBlock& block,
                                                  int paperWidthMm) {
  const int width = paperWidthMm > 58 ? 576 : 384;
  // Takes off the 8-dot inset on both sides, leaving 560 or 368 dots for text.
  const qreal contentWidth = width - 16;
  const QList<TextRow> rows = rowsForBlock(block, contentWidth);
  if (rows.isEmpty())
    throw PosStateError(QStringLiteral("Unable to render unsupported receipt text for ") +
                        block.type + QLatin1Char('.'));
  qreal total = 0;
  for (const TextRow& row : rows) total += row.height;
  const qreal rawHeight = std::ceil(total + 2 * kTopInset);
  // Compared as a floating-point number before the cast to int and the allocation, so a huge
  // height can neither overflow nor request a huge canvas.
  if (rawHeight > qreal(kPosTextRasterMaxRows) * kPosTextRasterMaxBands) throw tooTall();
  const int height = qMax(1, static_cast<int>(rawHeight));

  ESCPOSRasterImage whole;
  {
    // Four bytes per pixel leave no padding at the end of a row, so the pixels can be passed on
    // below as one continuous block. The enclosing scope frees the canvas before the bands are
    // cut.
    QImage canvas(width, height, QImage::Format_RGBA8888);
    if (canvas.isNull()) throw PosStateError(QStringLiteral("Unable to rasterize receipt text."));
    canvas.fill(Qt::white);
    {
      // The painter's own scope ends the drawing before the pixels are read.
      QPainter painter(&canvas);
      painter.setPen(Qt::black);
      qreal y = kTopInset;
      for (const TextRow& row : rows) {
        row.paint(painter, QPointF(kLeftInset, y));
        y += row.height;
      }
    }
    whole = rasterizeThermalBitmap(
        height,
        QByteArrayView(reinterpret_cast<const char*>(canvas.constBits()), canvas.sizeInBytes()),
        width);
  }
  QList<ESCPOSRasterImage> bands;
  for (int top = 0; top < whole.heightDots;) {
    const int end = bandEnd(whole, top);
    bands.append(escposRasterRows(whole, top, end - top));
    top = end;
  }
  // Needed besides the height check: bands cut early at a blank row are shorter than the limit, so
  // text within the total height can still need too many.
  if (bands.size() > kPosTextRasterMaxBands) throw tooTall();
  return bands;
}

}  // namespace pos
