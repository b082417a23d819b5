#include "apps/pos/shared/fiscal/domain/fiscal_json.h"

#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

[[noreturn]] void failMalformed() {
  throw PosFormatError(QString::fromLatin1(kMalformedFiscalJsonText));
}

// Tracks the keys of every open object; nlohmann keeps the last of repeated keys silently.
struct KeyWatch {
  std::vector<std::unordered_set<std::string>> open;
  std::vector<bool> isObject;
  bool rejected = false;
};

}  // namespace

nlohmann::ordered_json readFiscalJson(std::string_view utf8) {
  using Json = nlohmann::ordered_json;
  KeyWatch watch;
  Json::parser_callback_t callback = [&watch](int depth, Json::parse_event_t event, Json& parsed) {
    if (watch.rejected) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kFiscalJsonMaxDepth) {
          watch.rejected = true;
          return false;
        }
        watch.isObject.push_back(event == Json::parse_event_t::object_start);
        watch.open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!watch.open.empty()) {
          watch.open.pop_back();
          watch.isObject.pop_back();
        }
        break;
      case Json::parse_event_t::key:
        if (watch.open.empty() || !watch.isObject.back() ||
            !watch.open.back().insert(parsed.get_ref<const std::string&>()).second) {
          watch.rejected = true;
          return false;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  // Without exceptions: nlohmann's messages quote the input unescaped.
  Json parsed = Json::parse(utf8.begin(), utf8.end(), callback, false);
  if (parsed.is_discarded() || watch.rejected) failMalformed();
  return parsed;
}

nlohmann::ordered_json readFiscalJson(const QByteArray& utf8) {
  return readFiscalJson(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

nlohmann::ordered_json readFiscalJson(const QString& text) {
  return readFiscalJson(fiscalUtf8(text));
}

std::string fiscalUtf8(QStringView text) {
  bool hasSurrogate = false;
  for (const QChar c : text) {
    if (c.isSurrogate()) {
      hasSurrogate = true;
      break;
    }
  }
  if (!hasSurrogate) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  std::string out;
  out.reserve(static_cast<size_t>(text.size()) * 3);
  const auto put3 = [&out](char32_t u) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
               QChar::isLowSurrogate(text[i + 1].unicode())) {
      const char32_t cp = QChar::surrogateToUcs4(u, text[i + 1].unicode());
      ++i;
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      put3(u);  // a character of the basic plane, or an unpaired surrogate
    }
  }
  return out;
}

QString fiscalText(std::string_view utf8) {
  bool generalised = false;
  for (size_t i = 0; i + 1 < utf8.size(); ++i) {
    if (static_cast<unsigned char>(utf8[i]) == 0xED &&
        static_cast<unsigned char>(utf8[i + 1]) >= 0xA0) {
      generalised = true;
      break;
    }
  }
  if (!generalised) return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  QString out;
  out.reserve(static_cast<qsizetype>(utf8.size()));
  size_t start = 0;
  for (size_t i = 0; i + 2 < utf8.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
    const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
    if (b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) {
      out += QString::fromUtf8(utf8.data() + start, static_cast<qsizetype>(i - start));
      out += QChar(static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F)));
      i += 2;
      start = i + 1;
    }
  }
  out += QString::fromUtf8(utf8.data() + start, static_cast<qsizetype>(utf8.size() - start));
  return out;
}

}  // namespace pos
