#include "lib/vezede/vezede.h"

#include <algorithm>
#include <unordered_map>

#include "lib/vezede/mappers/mappers.h"

namespace lib::vezede {

namespace {

std::string Identity(std::string_view text) { return std::string(text); }

}  // namespace

Binder::Binder(HashFunc hash) : hash_(hash != nullptr ? hash : &Identity) { mappers::RegisterAll(mappers_); }

void Binder::Register(std::type_index type, Mapper mapper) { mappers_.insert_or_assign(type, mapper); }

Mapper Binder::Map(std::type_index type) const {
  auto it = mappers_.find(type);
  return it == mappers_.end() ? nullptr : it->second;
}

namespace detail {

TagSpec SplitTag(std::string_view tag_value) {
  TagSpec spec;
  std::size_t comma = tag_value.find(',');
  spec.name = std::string(tag_value.substr(0, comma));
  while (comma != std::string_view::npos) {
    tag_value.remove_prefix(comma + 1);
    comma = tag_value.find(',');
    if (tag_value.substr(0, comma) == "strict") spec.strict = true;
  }
  return spec;
}

void NoMapper(std::string_view field, const char* type) {
  throw std::logic_error("vezede: no mapper for field " + std::string(field) + " of type " + type);
}

}  // namespace detail

bool Field::InText(std::string_view text) const {
  auto elements = Value.Elements();
  if (!elements) return false;
  return std::find(elements->begin(), elements->end(), text) != elements->end();
}

base::Result<> Field::ParseForm(const Form& form) {
  auto v = mapper_(HashName, form, strict_);
  if (!v) return std::unexpected(v.error());
  Value = std::move(*v);
  return {};
}

bool Field::IsValid() {
  for (const auto& validator : validators_) {
    if (!validator->IsValid(*this)) {
      Error = validator->Error();
      return false;
    }
  }
  return true;
}

void Vezede::SetValidators(const Validators& validators) {
  for (const auto& [name, list] : validators) {
    auto it = fields_.find(name);
    if (it == fields_.end()) continue;
    it->second.validators_ = list;
    for (const auto& v : list)
      if (dynamic_cast<const NotEmptyValidator*>(v.get()) != nullptr) it->second.Required = true;
  }
}

const Field* Vezede::GetField(std::string_view name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

Field* Vezede::GetField(std::string_view name) {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

bool Vezede::Excluded(std::string_view name) const {
  return std::find(exclude_.begin(), exclude_.end(), name) != exclude_.end();
}

base::Result<> Vezede::ParseForm(const http::Request& r) {
  auto form = ParseRequest(r);
  if (!form) return std::unexpected(form.error());
  return ParseForm(*form);
}

base::Result<> Vezede::ParseForm(const Form& form) {
  for (auto& [name, field] : fields_) {
    if (Excluded(name)) continue;
    if (auto e = field.ParseForm(form); !e) return e;
  }
  return {};
}

bool Vezede::IsValid() {
  bool valid = true;
  for (auto& [name, field] : fields_) {
    if (Excluded(name)) continue;
    if (!field.IsValid()) valid = false;
  }
  if (!valid) return false;
  for (auto& [name, field] : fields_) {
    if (Excluded(name) || !field.Value.HasValue()) continue;
    field.parent_(field.Value);
  }
  return true;
}

bool NotEmptyValidator::IsValid(const Field& f) const {
  std::string text = f.Value.Text();
  if (text.empty()) return false;
  return !(zero_check_ && text == "0");
}

ValidatorPtr NotEmpty(std::string message, bool checkZero) {
  return std::make_shared<NotEmptyValidator>(std::move(message), checkZero);
}

}  // namespace lib::vezede
