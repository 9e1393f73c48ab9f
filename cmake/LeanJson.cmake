# nlohmann/json.hpp defines its "_json" literal inline, and the literal's body names the parser:
# every file that includes the header (all of them, through the precompiled header) then
# instantiates the whole parser again, about a second of compile time each. A copy of the
# header with the two literals only declared goes first on the include path;
# src/platform/json/instances.cpp defines them. A header that differs from the one this was
# written for is used as it is.
get_target_property(_json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(TOLM_JSON_HPP nlohmann/json.hpp PATHS ${_json_dirs} /usr/include NO_DEFAULT_PATH)
if(TOLM_JSON_HPP)
  file(READ "${TOLM_JSON_HPP}" _json_text)
  set(_literal "inline nlohmann::json operator \"\" _json(const char* s, std::size_t n)\n{\n    return nlohmann::json::parse(s, s + n);\n}")
  set(_pointer "inline nlohmann::json::json_pointer operator \"\" _json_pointer(const char* s, std::size_t n)\n{\n    return nlohmann::json::json_pointer(std::string(s, n));\n}")
  string(FIND "${_json_text}" "${_literal}" _at_literal)
  string(FIND "${_json_text}" "${_pointer}" _at_pointer)
  if(_at_literal GREATER -1 AND _at_pointer GREATER -1)
    string(REPLACE "${_literal}" "nlohmann::json operator \"\" _json(const char* s, std::size_t n);" _json_text "${_json_text}")
    string(REPLACE "${_pointer}" "nlohmann::json::json_pointer operator \"\" _json_pointer(const char* s, std::size_t n);"
                   _json_text "${_json_text}")
    # Written only when it changes, so that configuring again rebuilds nothing.
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lean-json/nlohmann")
    file(WRITE "${CMAKE_BINARY_DIR}/lean-json/json.hpp.new" "${_json_text}")
    file(COPY_FILE "${CMAKE_BINARY_DIR}/lean-json/json.hpp.new" "${CMAKE_BINARY_DIR}/lean-json/nlohmann/json.hpp"
         ONLY_IF_DIFFERENT)
    include_directories(BEFORE SYSTEM "${CMAKE_BINARY_DIR}/lean-json")
    add_compile_definitions(TOLM_LEAN_JSON=1)
  else()
    message(STATUS "nlohmann/json.hpp is not the expected version: its literals stay inline")
  endif()
endif()
