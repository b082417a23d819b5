// nlohmann's json types, compiled once. A unit that sees this header (the precompiled headers
// hold it) calls the copies in pos_json_instances.cpp instead of emitting its own: the parser,
// serializer and value members were emitted again by some forty units, a tenth of the build's
// code.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#ifdef POS_JSON_INSTANTIATE
#define POS_JSON_INSTANCE template
#else
#define POS_JSON_INSTANCE extern template
#endif

// The inputs the code parses from: a std::string, and a character pointer with its end. J's
// arrays and objects are its value's own members.
#define POS_JSON_INSTANCES_OF(J)                                                                   \
  POS_JSON_INSTANCE class nlohmann::basic_json<J>;                                                 \
  POS_JSON_INSTANCE class std::vector<nlohmann::basic_json<J>>;                                    \
  POS_JSON_INSTANCE class J<std::string, nlohmann::basic_json<J>, std::less<>>;                    \
  POS_JSON_INSTANCE class nlohmann::detail::json_ref<nlohmann::basic_json<J>>;                     \
  POS_JSON_INSTANCE class nlohmann::detail::serializer<nlohmann::basic_json<J>>;                   \
  POS_JSON_INSTANCE class nlohmann::detail::json_sax_dom_parser<nlohmann::basic_json<J>>;          \
  POS_JSON_INSTANCE class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::basic_json<J>>; \
  POS_JSON_INSTANCE class nlohmann::detail::lexer<                                                 \
      nlohmann::basic_json<J>, nlohmann::detail::iterator_input_adapter<const char*>>;             \
  POS_JSON_INSTANCE class nlohmann::detail::lexer<                                                 \
      nlohmann::basic_json<J>,                                                                     \
      nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                      \
  POS_JSON_INSTANCE class nlohmann::detail::parser<                                                \
      nlohmann::basic_json<J>, nlohmann::detail::iterator_input_adapter<const char*>>;             \
  POS_JSON_INSTANCE class nlohmann::detail::parser<                                                \
      nlohmann::basic_json<J>,                                                                     \
      nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

POS_JSON_INSTANCES_OF(std::map)
POS_JSON_INSTANCES_OF(nlohmann::ordered_map)

#undef POS_JSON_INSTANCES_OF
#undef POS_JSON_INSTANCE
