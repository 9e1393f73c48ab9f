/*
 * Turns a demand type's numbering setting into a ready scheme and renders the next number of a
 * group from its pattern. NewNumbering resolves the scheme and checks the pattern, the caller then
 * puts "group_id" into Context, and GetNumber locks the group, derives the sequence and fills the
 * template. Parsing goes through one shared template set, so checking and rendering use the same
 * limits.
 */
#include "components/procedure/numbering/numbering.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "lib/sql/pq.h"
#include "platform/tmpl/template.h"

namespace components::procedure::numbering {

namespace {

// Patterns see no loader: a tag that would read another template finds nothing.
const tmpl::Set& PatternSet() {
  // Built once, on first use. Autoescape is off because a number is plain text: a group name with
  // an ampersand must come out unchanged.
  static const tmpl::Set set(std::make_shared<tmpl::MemoryLoader>(),
                             tmpl::Options{.autoescape = false, .max_output = 4096, .max_steps = 100'000});
  return set;
}

}  // namespace

std::span<const Scheme> Numberings() {
  // Static storage keeps the returned span valid after the call.
  static constexpr Scheme kSchemes[] = {
      {1, kByGroup, "", "Автонумерация потребностей внутри группы потребностей"},
  };
  return kSchemes;
}

std::map<std::string, std::uint64_t> OptList() {
  std::map<std::string, std::uint64_t> out;
  for (const Scheme& s : Numberings()) out.emplace(std::string(s.Label), s.Id);
  return out;
}

base::Result<> CheckPattern(std::string_view pattern) {
  if (pattern.size() > kPatternLimit)
    return base::Fail(base::Code::kInvalid, fmt::format("Шаблон номера длиннее {} символов", kPatternLimit));
  if (pattern.find('\0') != std::string_view::npos)
    return base::Fail(base::Code::kInvalid, "Шаблон номера содержит недопустимый символ");
  auto parsed = PatternSet().FromString(pattern, "numbering");
  if (!parsed) return base::Fail(base::Code::kInvalid, parsed.error().Text());
  return {};
}

base::Result<Numbering> NewNumbering(const lib::demands::Nv& setting) {
  // A name in the setting wins over its id. With an empty name, id 1 gives kByGroup, while an id
  // outside the catalogue leaves the name empty and fails the comparison below.
  std::string name = setting.Name;
  if (name.empty())
    for (const Scheme& s : Numberings())
      if (s.Id == setting.Id) name = std::string(s.Name);
  if (name != kByGroup) return base::Fail(base::Code::kNotFound, "Numbering not found");
  if (auto ok = CheckPattern(setting.Pattern); !ok) return std::unexpected(ok.error());
  return Numbering{.Name = std::move(name), .Pattern = setting.Pattern, .Context = {}};
}

base::Result<lib::demands::Number> Numbering::GetNumber(db::Conn& conn, std::uint64_t organization_id) const {
  const auto group = Context.find("group_id");
  // The value must be stored as an unsigned JSON number: one built from a signed int is refused,
  // even when it is positive.
  if (group == Context.end() || !group->second.is_number_unsigned())
    return base::Fail(base::Code::kInvalid, "group_id is not set");
  const std::uint64_t group_id = group->second.get<std::uint64_t>();
  // The lock must come before max() is read; otherwise two transactions could both see 7 and both
  // take 8.
  auto locked = lib::sql::One(
      conn.Exec("SELECT name, period FROM demand.groups WHERE demand_group_id = $1 AND organization_id = $2 FOR UPDATE",
                db::Args(group_id, organization_id)));
  if (!locked) return std::unexpected(lib::sql::Error(locked.error()));
  // An empty group starts at 1. Gaps are not refilled: positions 1, 2 and 5 give 6. The number
  // counts as taken only once a demand with that pos_number is stored.
  auto seq_row = lib::sql::One(conn.Exec(
      "SELECT coalesce(max(pos_number), 0) + 1 AS seq FROM demand.items WHERE group_id = $1", db::Args(group_id)));
  if (!seq_row) return std::unexpected(lib::sql::Error(seq_row.error()));
  const std::uint64_t seq = std::stoull(seq_row->Text("seq"));
  const std::int64_t period = std::stoll(locked->Text("period"));
  auto parsed = PatternSet().FromString(Pattern, "numbering");
  if (!parsed) return std::unexpected(parsed.error());
  auto text =
      (*parsed)->Execute({{"seq", static_cast<std::int64_t>(seq)}, {"name", locked->Text("name")}, {"period", period}});
  if (!text) return std::unexpected(text.error());
  return lib::demands::Number{.Text = std::move(*text), .Seq = seq};
}

}  // namespace components::procedure::numbering
