// A container type's DOCX templates (tested by the document builder before they join the
// type) and its rights page.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "controller/configurator/procedure/pages.h"
#include "controller/configurator/procedure/procedure.h"
#include "controller/configurator/wizard/wizard.h"
#include "diverere/tools/tools.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::configurator::procedure {

namespace {

namespace render = middleware::render;
using lib::procedure::DocContainer;

// The upload route's answer: "result" "success" or "err" the message, the other null.
struct UploadAnswer {
  std::optional<std::string> Result;
  std::optional<std::string> Err;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UploadAnswer;
    return record::Describe(TOLM_FIELD(Result).Json("result"), TOLM_FIELD(Err).Json("err"));
  }
};

// A plain decimal id: digits only, no sign, no spaces, within 64 bits.
base::Result<std::uint64_t> DecimalId(std::string_view name, std::string_view text) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  // Parsing stops at the first character that is not a digit: "12x" reads 12 but leaves the
  // position short of the end, which the check below refuses. 18446744073709551616, one above the
  // 64-bit maximum, sets the error code instead.
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || at != end)
    return base::Fail(base::Code::kInvalid, std::string(name) + ": not a decimal id");
  return v;
}

using wizard::RightView;

// Matrix and OfferedRights both walk this array, so a state added here appears on the page and is
// accepted on post.
constexpr std::string_view kApprovalStates[] = {"approving", "approved"};

// One box of the rights page: the string it posts and whether the type holds it.
struct Box {
  std::string Key;
  std::string State;  // empty: without an approval state
  bool Checked = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Box;
    return record::Describe(TOLM_FIELD(Key), TOLM_FIELD(State), TOLM_FIELD(Checked));
  }
};

// One right of one role: the box without a state first, then one for each approval state.
struct Cell {
  std::string Label;
  std::vector<Box> Boxes;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Cell;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Boxes));
  }
};

// A role's row of the rights page.
struct Row {
  std::uint64_t RoleID = 0;
  std::string RoleName;
  std::string RoleDescription;
  std::vector<Cell> Cells;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Row;
    return record::Describe(TOLM_FIELD(RoleID), TOLM_FIELD(RoleName), TOLM_FIELD(RoleDescription), TOLM_FIELD(Cells));
  }
};

// Builds a box for every combination of role, right and state, held or not. A held string that
// fits none of them has no box on the page.
std::vector<Row> Matrix(const std::vector<services::configurator::Role>& roles, const std::vector<std::string>& held) {
  const std::set<std::string, std::less<>> has(held.begin(), held.end());
  std::vector<Row> out;
  for (const auto& role : roles) {
    Row row{role.RoleID, role.RoleName, role.RoleDescription, {}};
    // For role 7 and a right with alias x the keys are "7.x", "7.x:approving" and "7.x:approved".
    const std::string prefix = std::to_string(role.RoleID) + ".";
    for (const auto& right : components::procedure::documents::kRights) {
      Cell cell{std::string(right.Label), {}};
      const std::string key = prefix + std::string(right.Alias);
      cell.Boxes.push_back({key, "", has.contains(key)});
      for (std::string_view state : kApprovalStates) {
        const std::string k = key + ":" + std::string(state);
        cell.Boxes.push_back({k, std::string(state), has.contains(k)});
      }
      row.Cells.push_back(std::move(cell));
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// These strings must be spelled exactly as the keys in Matrix: the rights page keeps only posted
// names found here, so a box whose key differed would be lost on save. Two roles and three rights
// give 2 * 3 * 3 = 18 strings.
std::vector<std::string> OfferedRights(const std::vector<services::configurator::Role>& roles) {
  std::vector<std::string> out;
  for (const auto& role : roles) {
    const std::string prefix = std::to_string(role.RoleID) + ".";
    for (const auto& right : components::procedure::documents::kRights) {
      out.push_back(prefix + std::string(right.Alias));
      for (std::string_view state : kApprovalStates)
        out.push_back(prefix + std::string(right.Alias) + ":" + std::string(state));
    }
  }
  return out;
}

void AddTemplateFile(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // A message makes the answer an error, its absence a success, so exactly one of the two fields
  // is set.
  auto answer = [&](std::optional<std::string> err) {
    render::JSON(c, err ? UploadAnswer{std::nullopt, std::move(err)} : UploadAnswer{"success", std::nullopt});
  };
  auto text = [&](const base::Error& e) { return render::Public(c, e).Text(); };
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return answer(text(form.error()));
  // The upload form sends plain decimal ids, while the path parameters of the other handlers are
  // scrambled.
  auto type_id = DecimalId("entity[documentId]", form->First("entity[documentId]"));
  if (!type_id) return answer(type_id.error().Text());
  auto file_id = DecimalId("newId[]", form->First("newId[]"));
  if (!file_id) return answer(file_id.error().Text());
  // The type first: a file is tested only for a type of the user's organisation.
  auto type = p.services->configurator->DocContainer(user, *type_id);
  if (!type) return render::Error(c, type.error());
  auto file = p.services->storage->GetFile(*file_id, user);
  if (!file) return answer(text(file.error()));
  // The file must be stored as a template of this very type. The check stands before the first use
  // of drop, so a file that belongs to something else is refused but not deleted.
  if (file->FileData.ObjectName != kTemplateKind || file->FileData.ObjectValue != type->ID)
    return answer(std::string(kNotThisType));
  // A template that did not join the type does not stay in storage.
  auto drop = [&] {
    // A failed deletion is only logged, so that the answer still carries the failure that led
    // here.
    if (auto deleted = p.services->storage->DeleteFileById(*file_id, user); !deleted)
      logger::Print("template " + std::to_string(*file_id) + " not deleted: " + deleted.error().Text());
  };
  // An error means the test itself failed; a list that is not empty holds the faults found in the
  // template. Only an empty list lets the file join the type.
  auto errors = p.services->docx->TestTemplate(file->Url, user);
  if (!errors) {
    drop();
    return answer(std::string(kTestFailed) + text(errors.error()));
  }
  if (!errors->empty()) {
    drop();
    std::string joined;
    // The separator goes before each item but the first: "a" and "b" give "a, b".
    for (const auto& e : *errors) joined += (joined.empty() ? "" : ", ") + e;
    return answer(std::string(kBadTemplate) + joined);
  }
  // This changes only the loaded copy; the template joins the type with the save below, and if
  // that fails the file is dropped as well.
  type->DocxTemplateList.push_back({.FileId = *file_id, .FileName = file->FileData.Name});
  if (auto saved = p.services->configurator->SaveDocContainer(user, *type); !saved) {
    drop();
    return answer(std::string(kSaveFailed) + text(saved.error()));
  }
  answer(std::nullopt);
}

void KillTemplateFile(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t file_id = p.Id(c, "fileId");
  auto type = p.services->configurator->DocContainer(user, p.Id(c, "tmplId"));
  if (!type) return render::Error(c, type.error());
  // Removes every entry with this file id, should the list hold it more than once, and the count
  // tells whether the file belonged to the type.
  const auto removed =
      std::erase_if(type->DocxTemplateList, [&](const lib::procedure::DocxTemplate& t) { return t.FileId == file_id; });
  // The type is saved before the file is deleted. If the save fails, the file is still in storage
  // for the list that names it; the other order could leave an entry pointing at a deleted file.
  if (auto saved = p.services->configurator->SaveDocContainer(user, *type); !saved)
    return render::JSON(c,
                        UploadAnswer{std::nullopt, std::string(kSaveFailed) + render::Public(c, saved.error()).Text()});
  // A file id that was not in this type's list, including the 0 of an unreadable parameter,
  // deletes nothing. When the deletion fails, the entry is already gone from the saved type.
  if (removed > 0)
    if (auto deleted = p.services->storage->DeleteFileById(file_id, user); !deleted)
      return render::Error(c, base::Error(deleted.error().code(),
                                          std::string(kDeleteFailed) + render::Public(c, deleted.error()).Text()));
  // The parameter goes back as it came, still scrambled, so it needs no new encoding.
  diverere::tools::Redirect(c, "/configurator/procedure/doc_containers/edit/" + c.Request.Param("tmplId") + "/", 302);
}

void EditContainerRights(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto type = p.services->configurator->DocContainer(user, p.Id(c, "tmplId"));
  if (!type) return render::Error(c, type.error());
  auto roles = p.services->configurator->RolesAll(user.OrganizationID);
  if (!roles) return render::Error(c, roles.error());
  if (c.Request.IsPost()) {
    // Only the names of the posted fields matter, not their values, and names in the query string
    // count as much as those in the body.
    std::set<std::string, std::less<>> posted;
    // A body that does not parse grants nothing.
    if (auto form = lib::vezede::ParseRequest(c.Request.HTTP); form) {
      for (const auto& item : form->body.Items()) posted.insert(item.first);
      for (const auto& item : form->query.Items()) posted.insert(item.first);
    }
    // Only the strings the page offered, in its order.
    type->Rights.clear();
    // Walking the offered list and not the posted one gives a stable order without repeats of
    // posted names, and leaves out unknown strings. Rights of a role that is no longer among the
    // organisation's roles vanish with this save, and a post with no known name stores an empty
    // list.
    for (auto& key : OfferedRights(roles->Roles))
      if (posted.contains(key)) type->Rights.push_back(std::move(key));
    if (auto saved = p.services->configurator->SaveDocContainer(user, *type); !saved)
      return render::Error(c, saved.error());
    // Redirecting after the save makes the browser load the page with a GET, so a reload does not
    // post the boxes again.
    return diverere::tools::Redirect(
        c, "/configurator/procedure/doc_containers/edit_rights/" + c.Request.Param("tmplId") + "/", 302);
  }
  // Taken from the same array, in the same order, as the cells Matrix puts in each row, so
  // headings and cells line up.
  std::vector<RightView> rights;
  for (const auto& r : components::procedure::documents::kRights)
    rights.push_back({std::string(r.Label), std::string(r.Alias)});
  render::HTML(c, "configurator/procedure/doc_container_edit_rights.html",
               {{"templateId", tmpl::Value(static_cast<std::int64_t>(type->ObjectID))},
                {"template", tmpl::Value::From(*type)},
                {"roles", tmpl::Value::From(roles->Roles)},
                {"rights", tmpl::Value::From(std::move(rights))},
                {"matrix", tmpl::Value::From(Matrix(roles->Roles, type->Rights))},
                {"typeKey", tmpl::Value(c.Request.Param("tmplId"))}});
}

}  // namespace controller::configurator::procedure
