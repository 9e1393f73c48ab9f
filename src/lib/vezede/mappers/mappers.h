// The mappers of the basic types, which every Binder starts with. Each reads
// the field's input name H from the body values of the request; list mappers
// read H followed by "[]".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "lib/vezede/form.h"
#include "lib/vezede/value.h"
#include "platform/base/error.h"

namespace lib::vezede {
using Mapper = base::Result<Value> (*)(std::string_view name, const Form& form, bool strict);
}

namespace lib::vezede::mappers {

base::Result<Value> Int(std::string_view h, const Form& form, bool strict);  // the 64-bit machine word
base::Result<Value> Int8(std::string_view h, const Form& form, bool strict);
base::Result<Value> Int16(std::string_view h, const Form& form, bool strict);
base::Result<Value> Int32(std::string_view h, const Form& form, bool strict);
base::Result<Value> Int64(std::string_view h, const Form& form, bool strict);
base::Result<Value> Uint(std::string_view h, const Form& form, bool strict);
base::Result<Value> Uint8(std::string_view h, const Form& form, bool strict);
base::Result<Value> Uint16(std::string_view h, const Form& form, bool strict);
base::Result<Value> Uint32(std::string_view h, const Form& form, bool strict);
base::Result<Value> Uint64(std::string_view h, const Form& form, bool strict);
base::Result<Value> Float32(std::string_view h, const Form& form, bool strict);
base::Result<Value> Float64(std::string_view h, const Form& form, bool strict);
base::Result<Value> Bool(std::string_view h, const Form& form, bool strict);
base::Result<Value> String(std::string_view h, const Form& form, bool strict);
base::Result<Value> SliceString(std::string_view h, const Form& form, bool strict);
base::Result<Value> SliceInt(std::string_view h, const Form& form, bool strict);
base::Result<Value> SliceUint(std::string_view h, const Form& form, bool strict);
base::Result<Value> SliceUint16(std::string_view h, const Form& form, bool strict);
base::Result<Value> SliceFloat32(std::string_view h, const Form& form, bool strict);

// The integer reading every integer mapper applies to one text: spaces removed,
// decimal. Not strict, a bad text is 0 and an out-of-range one the nearest limit.
template <class T>
base::Result<T> ParseInteger(std::string_view text, bool strict);
extern template base::Result<std::int8_t> ParseInteger(std::string_view, bool);
extern template base::Result<std::int16_t> ParseInteger(std::string_view, bool);
extern template base::Result<std::int32_t> ParseInteger(std::string_view, bool);
extern template base::Result<std::int64_t> ParseInteger(std::string_view, bool);
extern template base::Result<long long> ParseInteger(std::string_view, bool);
extern template base::Result<std::uint8_t> ParseInteger(std::string_view, bool);
extern template base::Result<std::uint16_t> ParseInteger(std::string_view, bool);
extern template base::Result<std::uint32_t> ParseInteger(std::string_view, bool);
extern template base::Result<std::uint64_t> ParseInteger(std::string_view, bool);
extern template base::Result<unsigned long long> ParseInteger(std::string_view, bool);

// "key '<h>' not found".
base::Error KeyNotFound(std::string_view h);

// Adds the entries of the basic types to a binder's table.
void RegisterAll(std::unordered_map<std::type_index, Mapper>& table);

}  // namespace lib::vezede::mappers
