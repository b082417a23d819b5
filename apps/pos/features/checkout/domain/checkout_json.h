// Small JSON rules shared by checkout's readers, commands and sealed requests.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace pos {

// The member under `key` when `object` is an object holding it (null included); else nullptr.
const nlohmann::ordered_json* checkoutMember(const nlohmann::ordered_json& object,
                                             std::string_view key);

// A JSON integer (never a real number or a text) within lo and hi.
std::optional<qint64> checkoutStrictInteger(const nlohmann::ordered_json& value, qint64 lo,
                                            qint64 hi);
std::optional<qint64> checkoutStrictInteger(const nlohmann::ordered_json& object,
                                            std::string_view key, qint64 lo, qint64 hi);

// A JSON text, as it is.
std::optional<QString> checkoutStrictText(const nlohmann::ordered_json& object,
                                          std::string_view key);

// Three capital letters A to Z.
bool isCheckoutCurrencyCode(const QString& text);
// 64 characters 0-9 and a-f.
bool isCheckoutHexDigest(const QString& text);

// SHA-256 of the UTF-8 bytes, 64 lower-case hex digits.
QString checkoutSha256Hex(const QString& text);

}  // namespace pos
