/*
 * Turns card-menu actions into ready links, answers rights checks and carries shared sub-entries
 * through JSON. PrepareLinks walks the menu and Fill does the work on each entry and sub-entry:
 * first the placeholders, then the comparison with the current address, which needs the finished
 * link.
 */
#include "lib/procedure/entity.h"

#include <algorithm>

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::procedure {

void JsonEncode(json::Writer& w, const std::shared_ptr<Action>& a) {
  if (a)
    record::EncodeRecord(w, *a);
  else
    w.Null();
}

base::Result<> JsonDecode(const nlohmann::json& j, std::shared_ptr<Action>& a) {
  // Decoding goes into a new record, so a failure leaves the caller's pointer, and whatever it
  // shares, unchanged.
  auto read = std::make_shared<Action>();
  if (auto ok = record::DecodeRecord(j, *read); !ok) return ok;
  a = std::move(read);
  return {};
}

namespace {

void Fill(Action& a, const std::map<std::string, std::string>& params, std::string_view current) {
  for (const auto& [key, value] : params) {
    const std::string placeholder = ":" + key + ":";
    std::size_t at = 0;
    while ((at = a.Href.find(placeholder, at)) != std::string::npos) {
      a.Href.replace(at, placeholder.size(), value);
      // Skipping the inserted text keeps a value that holds its own placeholder, such as ":id:"
      // for the key "id", from being replaced forever.
      at += value.size();
    }
  }
  // With "/lot/5" as the current address, "/lot/5" and "/lot/5/" match, while "/lot/55" does not.
  if (a.Href == current || (a.Href.size() == current.size() + 1 && a.Href.starts_with(current) && a.Href.back() == '/'))
    a.Active = true;
}

bool Holds(const std::vector<std::string>& rights, std::string_view right) {
  return std::find(rights.begin(), rights.end(), right) != rights.end();
}

}  // namespace

Actions PrepareLinks(const Actions& actions, const std::map<std::string, std::string>& params,
                     std::string_view current) {
  Actions out;
  out.reserve(actions.size());
  for (const Action& action : actions) {
    Action copy = action;
    Fill(copy, params, current);
    for (const auto& sub : copy.Sub)
      if (sub) Fill(*sub, params, current);
    out.push_back(std::move(copy));
  }
  return out;
}

bool ApprovalEntity::HasAccess(std::string_view right) const { return Holds(Rights, right); }

bool Lot::HasAccess(std::string_view right) const { return Holds(Rights, right); }

TOLM_RECORD_JSON_DEFINE(Action)
TOLM_RECORD_JSON_DEFINE(ApprovalEntity)

}  // namespace lib::procedure
