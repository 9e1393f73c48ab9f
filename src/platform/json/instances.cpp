#include "platform/json/instances.h"

#include <cstddef>
#include <string>

TOLM_JSON_INSTANCES()

// The build's copy of the header only declares the literals (cmake/LeanJson.cmake).
#ifdef TOLM_LEAN_JSON
namespace nlohmann {
inline namespace literals {
inline namespace json_literals {

nlohmann::json operator""_json(const char* s, std::size_t n) { return nlohmann::json::parse(s, s + n); }

nlohmann::json::json_pointer operator""_json_pointer(const char* s, std::size_t n) {
  return nlohmann::json::json_pointer(std::string(s, n));
}

}  // namespace json_literals
}  // namespace literals
}  // namespace nlohmann
#endif
