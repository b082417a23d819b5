#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_record_text.h"

#include <QStringDecoder>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// Bytes of a text escaped at a time: a record's text can be megabytes long.
constexpr size_t kRecordTextPiece = 4096;

// Writes the indented text as the JSON library's own dump would and stops once `limit` units
// are written: an answer of megabytes nested deep would otherwise indent to hundreds.
class BoundedRecordWriter {
 public:
  explicit BoundedRecordWriter(qsizetype limit)
      : limit_(limit), utf8_(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom) {}

  void value(const ordered_json& value, qsizetype indent) {
    if (full()) return;
    if (value.is_object() || value.is_array()) {
      const bool object = value.is_object();
      if (value.empty()) return write(object ? "{}" : "[]");
      write(object ? "{\n" : "[\n");
      qsizetype left = qsizetype(value.size());
      for (auto item = value.begin(); item != value.end() && !full(); ++item) {
        spaces(indent + 2);
        if (object) {
          text(item.key());
          write(": ");
        }
        this->value(*item, indent + 2);
        write(--left > 0 ? ",\n" : "\n");
      }
      spaces(indent);
      return write(object ? "}" : "]");
    }
    if (value.is_string()) return text(value.get_ref<const std::string&>());
    // Numbers, booleans and null are short: the library writes them.
    write(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }

  bool full() const { return out_.size() >= limit_; }
  QString take() { return std::move(out_); }

 private:
  void write(std::string_view bytes) {
    if (!full()) out_ += utf8_.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  }

  void spaces(qsizetype count) {
    if (!full()) out_ += QString(std::min(count, limit_ - out_.size()), u' ');
  }

  // Escaped by the library piece by piece. A piece ends before a byte that starts a character
  // (or after three continuation bytes, past which no sequence goes on), so every piece is
  // escaped and replaced exactly as in the whole text.
  void text(const std::string& bytes) {
    write("\"");
    size_t start = 0;
    while (start < bytes.size() && !full()) {
      size_t end = std::min(start + kRecordTextPiece, bytes.size());
      for (int more = 0; more < 3 && end < bytes.size() && (uchar(bytes[end]) & 0xC0) == 0x80;
           ++more)
        ++end;
      const std::string escaped = ordered_json(bytes.substr(start, end - start))
                                      .dump(-1, ' ', false, ordered_json::error_handler_t::replace);
      write(std::string_view(escaped).substr(1, escaped.size() - 2));
      start = end;
    }
    write("\"");
  }

  qsizetype limit_;
  // One decoder for the whole text, so a leading U+FEFF of a piece stays.
  QStringDecoder utf8_;
  QString out_;
};

}  // namespace

FormattedRecord formatRecord(const OfflineConflictRecord& record) {
  if (record.isEmpty()) return {false, QStringLiteral("{}")};
  // One unit past the limit tells a cut, and whether a pair straddles it.
  BoundedRecordWriter writer(kRecordDisplayLimit + 1);
  writer.value(record.json(), 0);
  QString text = writer.take();
  if (text.size() <= kRecordDisplayLimit) return {false, std::move(text)};
  qsizetype end = kRecordDisplayLimit;
  if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) --end;
  text.truncate(end);
  text += u'\n';
  text += QChar(0x2026);
  return {true, std::move(text)};
}

bool recordExceedsDisplayLimit(const OfflineConflictRecord& record) {
  return formatRecord(record).cut;
}

bool containsSafetyMarker(const nlohmann::ordered_json& value, std::string_view marker) {
  if (value.is_string()) return value.get_ref<const std::string&>() == marker;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (containsSafetyMarker(member, marker)) return true;
    return false;
  }
  if (value.is_array()) {
    for (const auto& element : value)
      if (containsSafetyMarker(element, marker)) return true;
  }
  return false;
}

}  // namespace pos
