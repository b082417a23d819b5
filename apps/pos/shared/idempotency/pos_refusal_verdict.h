// Whether the service's answer ends a keyed command: the one rule every command family uses,
// each giving its own table of the codes and statuses it judges apart.
#pragma once

#include <QString>
#include <limits>
#include <span>
#include <string_view>

namespace pos {

// What an answer does to the keyed command it answers.
enum class PosRefusalVerdict {
  // The service may have acted, or may still act on a resend: the command and its key stay.
  open,
  // The service refused and will answer the same way again: the command ends.
  refusedForGood,
  // Open, but a resend of the same request meets the same answer every time.
  refusedOnEveryResend,
};

// How a status is judged once no code of the family's own has decided.
enum class PosStatusRule {
  open,
  refused,         // refused for good whatever the code
  refusedIfNamed,  // refused for good only when the code names the refusal
};

// Statuses from `first` to `last`, both included.
struct PosStatusRefusal {
  int first;
  int last;
  PosStatusRule rule;
};

// A code that decides the verdict at any status.
struct PosCodeRefusal {
  std::string_view code;
  PosRefusalVerdict verdict;
};

inline constexpr int kPosAnyStatusFirst = std::numeric_limits<int>::min();
inline constexpr int kPosAnyStatusLast = std::numeric_limits<int>::max();

// The client reads an answer without a code of its own as "UNKNOWN_ERROR".
inline constexpr std::string_view kPosUnnamedRefusalCodes[] = {"UNKNOWN_ERROR"};

// A command family's refusal table. The verdict, in this order:
// 1. a code in `codes` decides;
// 2. any "IDEMPOTENCY_" code leaves the outcome open (the key is busy or held);
// 3. the first row of `statuses` that holds the status gives its rule; without one, the common
//    rule: 401 (the session), 408 (a time-out) and 429 (a throttle) open, 409 refused only with a
//    named code, any other 4xx refused, any other status (no answer, 5xx) open;
// 4. a code names the refusal unless it is empty or in `unnamedCodes`;
// 5. an outcome left open whose code is in `resendCodes` is refused on every resend.
struct PosRefusalTable {
  std::span<const PosCodeRefusal> codes{};
  std::span<const PosStatusRefusal> statuses{};
  std::span<const std::string_view> unnamedCodes = kPosUnnamedRefusalCodes;
  std::span<const std::string_view> resendCodes{};
};

// The common rule with nothing of a family's own.
inline constexpr PosRefusalTable kPosCommonRefusals{};

// The verdict on an answer of `status` (0: no answer) and the service's `code`.
PosRefusalVerdict posRefusalVerdict(int status, const QString& code, const PosRefusalTable& table);

inline bool posRefusedForGood(int status, const QString& code, const PosRefusalTable& table) {
  return posRefusalVerdict(status, code, table) == PosRefusalVerdict::refusedForGood;
}

}  // namespace pos
