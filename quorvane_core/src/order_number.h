// Order numbers as the service issues them (Crockford base-32, upper case only).
#pragma once

#include <string_view>

namespace pos {

// True for a short number ("O" + 9 characters), a 16-character number with at least one
// letter, or a 26-character ULID-shaped number starting with 0-7.
bool isCanonicalOrderNumber(std::string_view text);

}  // namespace pos
