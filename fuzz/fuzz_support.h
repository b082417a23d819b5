// What every fuzz target shares: the product's input limits, the refusals that count as clean,
// and the selector byte that lets one target drive several decoders.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos::fuzz {

// The largest answer body the API client reads.
inline constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct FuzzInput {
  uint8_t selector = 0;
  std::string_view bytes;

  QByteArray body() const { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }
};

// The first byte picks the decoder, the rest is its input; nothing for an empty or oversized one.
inline bool splitInput(const uint8_t* data, size_t size, FuzzInput& input) {
  if (size == 0 || size > kMaxBodyBytes) return false;
  input.selector = data[0];
  input.bytes = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  return true;
}

// A decoder refuses with one of the product's errors; anything else that leaves it (a JSON
// library exception, std::out_of_range) escapes to libFuzzer and is a finding.
// QUORVANE_FUZZ_TRACE=1 with file arguments tells, for each, whether its decoder accepted it
// or why it stopped where it did (fuzz/make_seeds.py keeps a vector under the selectors that
// accept it).
inline bool tracing() {
  static const bool trace = std::getenv("QUORVANE_FUZZ_TRACE") != nullptr;
  return trace;
}

template <typename Call>
void refusalIsClean(Call&& call) {
  try {
    call();
    if (tracing()) std::fprintf(stderr, "accepted\n");
  } catch (const PosError& error) {
    if (tracing()) {
      std::fprintf(stderr, "refused: %s %s\n", qPrintable(error.typeName()), error.what());
    }
  }
}

// A field rule the product runs on an accepted answer only where it reads that field (a plan's
// amount, a receipt's status): run here for its rule; its refusal is clean and leaves the answer
// accepted.
template <typename Read>
void readField(Read&& read) {
  try {
    read();
  } catch (const PosError& error) {
    if (tracing()) std::fprintf(stderr, "field refused: %s\n", error.what());
  }
}

// A property that failed: libFuzzer keeps the input.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

// What a record keeps must read back: `read` rebuilds the record from the kept text and returns
// the text it keeps then, which must be the same.
template <typename Read>
void keptTextReadsBack(const QString& kept, Read&& read) {
  QString again;
  try {
    again = read(kept);
  } catch (const PosError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    finding("a kept record does not read back");
  }
  if (again != kept) finding("a kept record reads back as another text");
}

// What a decoder bound to facts of its own (a scope, an operation key, the request it answers)
// was checked against: the first line of the input, one JSON object as the product's tests
// wrote it down (fuzz/make_seeds.py --captured); the rest is the decoder's input. A bad first line
// is a clean refusal.
struct BoundInput {
  nlohmann::ordered_json context;
  std::string_view bytes;

  QByteArray body() const { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }
};

inline BoundInput splitBound(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  BoundInput bound;
  if (end != std::string_view::npos) {
    bound.context = nlohmann::ordered_json::parse(bytes.substr(0, end), nullptr, false);
    bound.bytes = bytes.substr(end + 1);
  }
  if (!bound.context.is_object()) throw PosFormatError(QStringLiteral("No context line"));
  return bound;
}

// A member of the context line; a clean refusal where it is missing or of another kind.
inline const nlohmann::ordered_json& contextMember(const nlohmann::ordered_json& context,
                                                   const char* key) {
  const auto found = context.find(key);
  if (found == context.end()) throw PosFormatError(QStringLiteral("No such context member"));
  return *found;
}
inline QString contextText(const nlohmann::ordered_json& context, const char* key) {
  const nlohmann::ordered_json& value = contextMember(context, key);
  if (!value.is_string()) throw PosFormatError(QStringLiteral("A context text is not one"));
  return QString::fromStdString(value.get<std::string>());
}
inline qint64 contextInteger(const nlohmann::ordered_json& context, const char* key) {
  const nlohmann::ordered_json& value = contextMember(context, key);
  if (!value.is_number_integer())
    throw PosFormatError(QStringLiteral("A context number is not one"));
  return value.get<qint64>();
}

// What a decoder does with a top-level member it does not know (refuses it, passes over it, or
// keeps it with the rest of the text, whose fields its accessors read), and with a key written
// twice (the fiscal reader refuses it; the general reader keeps the last value).
enum class UnknownMembers { refused, ignored, kept };
enum class RepeatedKeys { refused, lastKept };

// The object text with one more member in front: `name` and `value` written as JSON.
inline std::optional<std::string> withMemberInFront(std::string_view text, const std::string& name,
                                                    const std::string& value) {
  const size_t open = text.find_first_not_of(" \t\r\n");
  if (open == std::string_view::npos || text[open] != '{') return std::nullopt;
  const size_t next = text.find_first_not_of(" \t\r\n", open + 1);
  if (next == std::string_view::npos || text[next] == '}') return std::nullopt;
  return std::string(text.substr(0, open + 1)) + name + ':' + value + ',' +
         std::string(text.substr(open + 1));
}

// The properties every accepted object answer keeps, checked on the text the decoder read:
// `decode` (text to the text the decoder keeps; a PosError refuses) gives the same text again; a
// first member written twice and a member it does not know are refused or change nothing, as
// its rules say.
template <typename Decode>
void objectAnswerProperties(std::string_view text, const QString& kept, UnknownMembers unknown,
                            Decode&& decode, RepeatedKeys repeatedKeys = RepeatedKeys::refused) {
  if (decode(text) != kept) finding("an accepted answer decodes unstably");
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!parsed.is_object() || parsed.empty()) return;
  const auto written = [](const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  const auto first = parsed.begin();
  const std::optional<std::string> repeated =
      withMemberInFront(text, written(nlohmann::ordered_json(first.key())), written(first.value()));
  if (repeated) {
    std::optional<QString> read;
    try {
      read = decode(*repeated);
    } catch (const PosError&) {
    }
    if (repeatedKeys == RepeatedKeys::refused && read) {
      finding("an answer with a repeated key is accepted");
    }
    // The same member twice: the last value is the first one again, so what is read (unless a
    // check of the text refuses it) is the same.
    if (repeatedKeys == RepeatedKeys::lastKept && read && *read != kept) {
      finding("a repeated key changes what is read");
    }
  }
  const std::optional<std::string> widened =
      withMemberInFront(text, "\"quorvane_fuzz_unknown\"", "0");
  if (!widened) return;
  std::optional<QString> again;
  try {
    again = decode(*widened);
  } catch (const PosError& error) {
    if (unknown == UnknownMembers::ignored) {
      std::fprintf(stderr, "%s\n", error.what());
      finding("an unknown member is refused where the decoder ignores it");
    }
    return;
  }
  if (unknown == UnknownMembers::refused) finding("an unknown member is accepted");
  if (unknown == UnknownMembers::ignored && *again != kept) {
    finding("an unknown member changes what is read");
  }
}

// One input of a target whose decoders read texts: the facts first where `bound` says, then
// `decode(text, context)` (text in, the text it keeps out) on the rest, then the properties of
// what it accepted. A text that is no object (a codec's bytes, a list) is only decoded twice.
template <typename Decode>
void decodeWithProperties(const FuzzInput& input, bool bound, UnknownMembers unknown,
                          RepeatedKeys repeatedKeys, Decode&& decode) {
  refusalIsClean([&] {
    const BoundInput split =
        bound ? splitBound(input.bytes) : BoundInput{nlohmann::ordered_json::object(), input.bytes};
    const auto decodeText = [&](std::string_view text) { return decode(text, split.context); };
    const QString kept = decodeText(split.bytes);
    objectAnswerProperties(split.bytes, kept, unknown, decodeText, repeatedKeys);
  });
}

}  // namespace pos::fuzz
