// What every fuzz target shares: the product's input limits, the refusals that count as clean,
// and the selector byte that lets one target drive several decoders.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// libFuzzer's own mutation, for the custom mutator below.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace pos::fuzz {

// A mutation that keeps a JSON input JSON, so the decoder's field rules meet it rather than its
// reader's: one value somewhere in it (a member, an element, or the same inside a text that is
// itself JSON, as a kept receipt or a row's payload) removed, replaced by a value of another
// kind, an edge of its own, a text of the same form or another value of the input, or a member
// renamed to another name of the input. The selector byte stays; the
// context line (fuzz_support.h) changes in one mutation of eight. Half of the mutations, and
// every one of an input that is no JSON, are libFuzzer's own.
class JsonMutation {
 public:
  explicit JsonMutation(unsigned int seed) : random_(seed) {}

  // False when the text is no JSON value.
  bool apply(std::string& text) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return false;
    std::vector<nlohmann::ordered_json*> nodes;
    collect(value, nodes);
    nlohmann::ordered_json* chosen = nodes[pick(nodes.size())];
    if (chosen->is_string()) {
      std::string inner = chosen->get<std::string>();
      if (!inner.empty() && (inner.front() == '{' || inner.front() == '[') && pick(2) &&
          apply(inner)) {
        *chosen = inner;
        text = written(value);
        return true;
      }
    }
    change(*chosen, value, nodes);
    text = written(value);
    return true;
  }

 private:
  static void collect(nlohmann::ordered_json& value, std::vector<nlohmann::ordered_json*>& nodes) {
    nodes.push_back(&value);
    if (value.is_structured()) {
      for (auto& child : value) collect(child, nodes);
    }
  }

  static std::string written(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  void change(nlohmann::ordered_json& node, nlohmann::ordered_json& root,
              const std::vector<nlohmann::ordered_json*>& nodes) {
    switch (pick(6)) {
      case 0:
        if (remove(root, &node)) return;
        [[fallthrough]];
      case 1: {
        // Values of every kind and the edges the rules draw.
        static const nlohmann::ordered_json others[] = {nullptr,
                                                        true,
                                                        false,
                                                        0,
                                                        -1,
                                                        1,
                                                        2,
                                                        9007199254740991,
                                                        9007199254740992,
                                                        -9007199254740992,
                                                        1.5,
                                                        "",
                                                        "x",
                                                        " x",
                                                        "01J000000000000000000000A0",
                                                        "2026-01-01T00:00:00Z",
                                                        std::string(64, 'a'),
                                                        nlohmann::ordered_json::array(),
                                                        nlohmann::ordered_json::object()};
        node = others[pick(std::size(others))];
        return;
      }
      case 2:
        if (node.is_number_integer()) {
          // Its neighbours, its negation and its double, where they fit.
          const qint64 number = node.get<qint64>();
          qint64 near = 0;
          const bool fits = [&] {
            switch (pick(4)) {
              case 0:
                return !__builtin_add_overflow(number, 1, &near);
              case 1:
                return !__builtin_sub_overflow(number, 1, &near);
              case 2:
                return !__builtin_sub_overflow(qint64(0), number, &near);
              default:
                return !__builtin_mul_overflow(number, 2, &near);
            }
          }();
          node = fits ? near : 0;
          return;
        }
        [[fallthrough]];
      case 3:
        // A text of the same form, so a ULID or a tax number stays one and meets the rule that
        // compares it rather than the one that reads it.
        if (node.is_string() && !node.get_ref<const std::string&>().empty()) {
          std::string text = node.get<std::string>();
          char& at = text[pick(text.size())];
          at = sameForm(at);
          node = text;
          return;
        }
        [[fallthrough]];
      case 4:
        // A member under another name of the input, so an exact-key check meets its count
        // right and a name wrong.
        if (renameMember(nodes)) return;
        [[fallthrough]];
      default: {
        const nlohmann::ordered_json copy = *nodes[pick(nodes.size())];
        node = copy;
      }
    }
  }

  // Another character of the same class: a digit, a lower or upper hex letter, another letter
  // of the ULID alphabet (no I, L, O, U) or of the lower case; anything else stays.
  char sameForm(char c) {
    const auto within = [this](char current, std::string_view of) {
      const size_t at = of.find(current);
      return of[(at + 1 + pick(of.size() - 1)) % of.size()];
    };
    if (c >= '0' && c <= '9') return within(c, "0123456789");
    if (c >= 'a' && c <= 'f') return within(c, "abcdef");
    if (c >= 'A' && c <= 'F') return within(c, "ABCDEF");
    if (c >= 'G' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U') {
      return within(c, "GHJKMNPQRSTVWXYZ");
    }
    if (c >= 'g' && c <= 'z') return within(c, "ghijklmnopqrstuvwxyz");
    return c;
  }

  // One member of an object renamed, in its place, to a name some object of the input uses (with
  // a '_' behind where the object has it already); false when the input has no member.
  bool renameMember(const std::vector<nlohmann::ordered_json*>& nodes) {
    std::vector<nlohmann::ordered_json*> objects;
    std::vector<std::string> names;
    for (nlohmann::ordered_json* node : nodes) {
      if (!node->is_object() || node->empty()) continue;
      objects.push_back(node);
      for (auto it = node->begin(); it != node->end(); ++it) names.push_back(it.key());
    }
    if (objects.empty()) return false;
    nlohmann::ordered_json& object = *objects[pick(objects.size())];
    const size_t renamed = pick(object.size());
    std::string name = names[pick(names.size())];
    if (object.contains(name)) name += '_';
    nlohmann::ordered_json again = nlohmann::ordered_json::object();
    size_t index = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++index) {
      again[index == renamed ? name : it.key()] = it.value();
    }
    object = std::move(again);
    return true;
  }

  // Takes the node out of its object or array; false for the root.
  static bool remove(nlohmann::ordered_json& value, const nlohmann::ordered_json* node) {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (&*it == node) {
          value.erase(it);
          return true;
        }
        if (remove(*it, node)) return true;
      }
    } else if (value.is_array()) {
      for (size_t i = 0; i < value.size(); ++i) {
        if (&value[i] == node) {
          value.erase(i);
          return true;
        }
        if (remove(value[i], node)) return true;
      }
    }
    return false;
  }

  std::minstd_rand random_;
};

inline size_t mutateJsonInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  JsonMutation mutation(seed);
  if (size < 2 || seed % 2) return LLVMFuzzerMutate(data, size, maxSize);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The context line, where the input starts with one.
  std::string context;
  std::string input(bytes);
  const size_t end = bytes.find('\n');
  if (end != std::string_view::npos &&
      nlohmann::ordered_json::parse(bytes.substr(0, end), nullptr, false).is_object()) {
    context = std::string(bytes.substr(0, end + 1));
    input = std::string(bytes.substr(end + 1));
  }
  bool changed = false;
  if (!context.empty() && seed % 16 == 2) {
    std::string line = context.substr(0, context.size() - 1);
    changed = mutation.apply(line);
    context = line + '\n';
  } else {
    changed = mutation.apply(input);
  }
  const size_t mutated = 1 + context.size() + input.size();
  if (!changed || mutated > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data + 1, context.data(), context.size());
  std::memcpy(data + 1 + context.size(), input.data(), input.size());
  return mutated;
}

}  // namespace pos::fuzz
