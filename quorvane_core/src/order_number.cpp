#include "quorvane_core/src/order_number.h"

#include <algorithm>

namespace pos {
namespace {

bool isAlphabet(char c) {
  if (c >= '0' && c <= '9') return true;
  return c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

bool isCanonicalOrderNumber(std::string_view text) {
  if (text.size() == 10 && text[0] == 'O' && std::all_of(text.begin() + 1, text.end(), isAlphabet))
    return true;
  if (text.empty() || !std::all_of(text.begin(), text.end(), isAlphabet)) return false;
  if (text.size() == 16) return std::any_of(text.begin(), text.end(), isLetter);
  if (text.size() == 26) return text[0] >= '0' && text[0] <= '7';
  return false;
}

}  // namespace pos
