#include "controller/common/header.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "middleware/render/render.h"
#include "platform/base/error.h"

namespace controller::common {

namespace {

// A form value taken as text: its text, nothing for anything else.
std::string Text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

void Fail(diverere::Context& c, const base::Error& e) {
  middleware::render::Error(c, e);
  c.Stop();
}

}  // namespace

std::string FormText(const lib::procedure::EntityValues& values, std::string_view alias) {
  const auto it = values.find(std::string(alias));
  return it == values.end() ? std::string() : Text(it->second.Value);
}

std::vector<HeaderLink> FromMenu(const std::vector<std::map<std::string, std::string>>& menu) {
  std::vector<HeaderLink> out;
  for (const auto& item : menu) {
    HeaderLink link;
    if (auto it = item.find("Href"); it != item.end()) link.Href = it->second;
    if (auto it = item.find("Value"); it != item.end()) link.Value = it->second;
    out.push_back(std::move(link));
  }
  return out;
}

HeaderLink FromAction(const lib::procedure::Action& a) {
  HeaderLink link{.Href = a.Href, .Value = a.ActionText, .Active = a.Active, .Sub = {}};
  for (const auto& sub : a.Sub)
    if (sub) link.Sub.push_back(FromAction(*sub));
  return link;
}

DocumentHeader DocumentGUIData::operator()(diverere::Context& c, std::string_view kind, std::uint64_t id,
                                           const lib::procedure::ApprovalEntity& entity,
                                           const lib::auth::User& user) const {
  DocumentHeader h;
  if (!s_) return h;
  if (kind == "demand") {
    if (!s_->demands) {
      Fail(c, base::Error(base::Code::kUnavailable, "document header: no demands client"));
      return {};
    }
    auto item = s_->demands->GetItem(id, user);
    if (!item) {
      Fail(c, item.error());
      return {};
    }
    h.links = FromMenu(item->Menu(s_->ids, s_->demand_menu));
    h.xrefs = {.Type = "demand",
               .Id = item->Id,
               .Number = item->MetaInfo.Number,
               .Name = FormText(item->MetaInfo.FormValues, "tender_object"),
               .TypeName = item->MetaInfo.TypeName};
    return h;
  }
  if (kind == "contract") {
    if (!s_->contracts) {
      Fail(c, base::Error(base::Code::kUnavailable, "document header: no contracts client"));
      return {};
    }
    auto contract = s_->contracts->GetContract(id, user);
    if (!contract) {
      Fail(c, contract.error());
      return {};
    }
    h.links = FromMenu(contract->Menu(s_->ids, s_->contract_menu));
    h.xrefs = {.Type = "contract",
               .Id = contract->ContractId,
               .Number = Text(contract->MetaInfo.FormValues.ValueOf("contract_number")),
               .Name = Text(contract->MetaInfo.FormValues.ValueOf("contract_object")),
               .TypeName = contract->MetaInfo.TypeName};
    return h;
  }
  if (kind == "gpz_item") {
    h.xlinks = {.GpzId = 0,
                .ProcNumber = entity.ProcNumber,
                .GpzLink = {},
                .GpzNumber = entity.GpzNumber,
                .GpzPosNumber = entity.Entity_number,
                .ProcLink = {},
                .ProcId = entity.ProcId,
                .TenderObject = {}};
    h.xlinks.Fill(entity.Meta_info, s_->ids);
    const std::string key = s_->ids.EncryptURLUint(id);
    // An action is offered only to a holder of one of its rights; one naming none to nobody.
    lib::procedure::Actions offered;
    for (const auto& a : entity.LinksSlice)
      if (std::ranges::any_of(a.Rights, [&](const std::string& r) { return entity.HasAccess(r); }))
        offered.push_back(a);
    for (const auto& a : lib::procedure::PrepareLinks(
             offered, {{"procedureId", key}, {"itemId", key}, {"gpzId", s_->ids.EncryptURLUint(h.xlinks.GpzId)}}, ""))
      h.links.push_back(FromAction(a));
    h.xrefs = {.Type = "gpz_item",
               .Id = id,
               .Number = entity.Entity_number,
               .Name = FormText(entity.Meta_info, "tender_object"),
               .TypeName = "Позиция плана"};
    return h;
  }
  if (kind == "procedure") {
    h.xlinks = {.GpzId = entity.Gpz_item_id,
                .ProcNumber = entity.Entity_number,
                .GpzLink = {},
                .GpzNumber = entity.GpzNumber,
                .GpzPosNumber = std::to_string(entity.GpzPosNumber),
                .ProcLink = {},
                .ProcId = 0,
                .TenderObject = {}};
    h.xlinks.Fill(entity.Meta_info, s_->ids);
    for (const auto& a : lib::procedure::PrepareLinks(entity.LinksSlice, {{"procedureId", s_->ids.EncryptURLUint(id)}},
                                                      c.Request.HTTP.path))
      h.links.push_back(FromAction(a));
    h.xrefs = {.Type = "procedure", .Id = entity.ProcId, .Number = entity.ProcNumber, .Name = {}, .TypeName = {}};
    const auto object = entity.Meta_info.find("tender_object");
    h.xrefs.Name = object == entity.Meta_info.end() ? std::string("NO_TENDER_OBJECT") : Text(object->second.Value);
    if (const auto it = entity.Meta_info.find("procedure_type_name"); it != entity.Meta_info.end())
      h.xrefs.TypeName = Text(it->second.Label);
    return h;
  }
  return h;
}

}  // namespace controller::common
