// The text form of a decoded JSON value, as printing reads loosely typed payloads.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

// A text as it is; an integer plainly, a float in its shortest form (an integral one with
// ".0"); true or false; anything else (null, a list, an object) the empty text.
QString escposJsonText(const nlohmann::ordered_json& value);

}  // namespace pos
