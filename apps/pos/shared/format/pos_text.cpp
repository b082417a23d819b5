#include "apps/pos/shared/format/pos_text.h"

#include <QStringDecoder>
#include <algorithm>

namespace pos {

QString posTextFromUtf8(std::string_view utf8) {
  // ASCII decodes to its own bytes, which Latin-1 reads the same way, faster.
  if (!utf8.empty() &&
      std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    return QString::fromLatin1(utf8.data(), static_cast<qsizetype>(utf8.size()));
  }
  // Without ConvertInitialBom the decoder skips a byte order mark at the start; Stateless turns
  // a sequence cut short at the end into U+FFFD instead of keeping it for a next call.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

bool posIsTrimmedSpace(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

QString posTrim(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && posIsTrimmedSpace(text.at(start))) ++start;
  while (end > start && posIsTrimmedSpace(text.at(end - 1))) --end;
  if (start == 0 && end == text.size()) return text;
  return text.mid(start, end - start);
}

QString posTruncateUtf16(const QString& text, qsizetype maxUnits) {
  if (maxUnits <= 0) return {};
  if (text.size() <= maxUnits) return text;
  qsizetype cut = maxUnits;
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

}  // namespace pos
