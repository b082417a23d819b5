// The one reader of fiscal JSON, and the UTF-8 boundary of fiscal texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace pos {

inline constexpr const char* kMalformedFiscalJsonText = "Malformed fiscal JSON";

// The deepest nesting of lists and objects a read text may have (the top value is level 1);
// deeper values cannot be kept anyway and copying them recurses once per level.
inline constexpr int kFiscalJsonMaxDepth = 64;

// Reads one whole JSON text. Integers stay integers (nothing goes through a double); PosFormatError
// "Malformed fiscal JSON" for a text that is not JSON, invalid UTF-8, an object with a repeated
// key, an escaped lone surrogate or nesting beyond kFiscalJsonMaxDepth.
nlohmann::ordered_json readFiscalJson(std::string_view utf8);
nlohmann::ordered_json readFiscalJson(const QByteArray& utf8);
nlohmann::ordered_json readFiscalJson(const QString& text);
// The same text checked as readFiscalJson checks it (the same failures), but of a top object only
// its members that are no list or object are kept, and of the objects named in `holders` their
// members that are no list or object; a top list reads as null.
nlohmann::ordered_json readFiscalJsonOutline(std::string_view utf8,
                                             std::initializer_list<std::string_view> holders);
nlohmann::ordered_json readFiscalJsonOutline(const QString& text,
                                             std::initializer_list<std::string_view> holders);

// The UTF-8 form of a text for a fiscal value. An unpaired surrogate is kept in its three-byte
// form (generalised UTF-8), so the canonical writer can escape it instead of losing it.
std::string fiscalUtf8(QStringView text);

// The text of a fiscal string, every character kept (a leading U+FEFF too); the generalised
// form of an unpaired surrogate comes back as that surrogate. Bytes that are not UTF-8 become
// U+FFFD.
QString fiscalText(std::string_view utf8);

}  // namespace pos
