// nlohmann::json's classes are compiled once, in instances.cpp, instead of in every file that
// uses them: at -O0 under the sanitizers their copies made a fifth of the test build's code.
// The precompiled header includes this file, so every area sees the declarations.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

// The classes, for an explicit instantiation declaration (extern) or definition (empty). The
// iterator over mutable values is left out: its conversions from the const iterator do not
// compile for every member.
#define TOLM_JSON_INSTANCES(kind)                                                                                      \
  kind template class nlohmann::basic_json<>;                                                                          \
  kind template class std::vector<nlohmann::json>;                                                                     \
  kind template class std::map<std::string, nlohmann::json, nlohmann::json::default_object_comparator_t>;              \
  kind template class nlohmann::detail::iter_impl<const nlohmann::json>;                                               \
  kind template class nlohmann::detail::serializer<nlohmann::json>;                                                    \
  kind template class nlohmann::detail::json_ref<nlohmann::json>;                                                      \
  kind template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                           \
  kind template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                                  \
  kind template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;  \
  kind template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  kind template class nlohmann::detail::lexer<nlohmann::json,                                                          \
                                              nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;  \
  kind template class nlohmann::detail::parser<nlohmann::json,                                                         \
                                               nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

TOLM_JSON_INSTANCES(extern)
