/*
 * Holds the parts of the wizard pages that need no template parameters. For the first page,
 * GeneralElements makes the common fields, NewForm puts them into a form, Bounded checks the
 * lengths and ReturnTo sends the browser on after the save. For the rights page, RightKeys filters
 * the posted names and Helper tells the template which keys are held.
 */
#include "controller/configurator/wizard/wizard.h"

#include <fmt/format.h>

#include "diverere/tools/tools.h"
#include "lib/vezede/mappers/mappers.h"
#include "middleware/render/render.h"

namespace controller::configurator::wizard {

namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;

// sorted_ is copied from the member Data, not from the parameter, which has been moved from by
// then. This relies on Data being declared before sorted_.
Helper::Helper(std::vector<std::string> data) : Data(std::move(data)), sorted_(Data) {
  std::sort(sorted_.begin(), sorted_.end());
}

bool Helper::GetActiveRight(std::string_view key) const {
  // Data is public and may change after construction, which leaves sorted_ out of date. A
  // different size reveals that and a linear search is used; after swapping keys at equal size,
  // build a new Helper.
  if (sorted_.size() != Data.size()) return std::find(Data.begin(), Data.end(), key) != Data.end();
  return std::binary_search(sorted_.begin(), sorted_.end(), key, std::less<>());
}

// Called without an argument it answers false; arguments after the first are ignored.
tmpl::Value Helper::ActiveRight(const tmpl::List& args) const {
  return tmpl::Value(!args.empty() && GetActiveRight(args.front().String()));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "Дом" has 6 bytes but 3
// characters.
std::size_t Chars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// The one template serves other statuses too, such as the 400 from PostedState, so it is given the
// status as a value.
void Stop(diverere::Context& c, int status, std::string_view text) {
  c.WriteHeader(status);
  middleware::render::HTML(c, "errors/500.html",
                           {{"error", tmpl::Value(std::string(text))}, {"status", tmpl::Value(status)}});
}

// `pages` must end with a slash, since none is put between it and the scrambled id.
std::string PagePath(const lib::crypto::url::Scrambler& ids, std::string_view pages, std::uint64_t id,
                     std::string_view key) {
  return fmt::format("{}{}/{}/", pages, ids.EncryptURLUint(id), key);
}

// The id comes from the save itself, so this also works for a type that has just been created.
// After the 302 the browser loads the page with a GET, and reloading it does not post the form
// again.
void ReturnTo(diverere::Context& c, const base::Result<std::uint64_t>& saved, const lib::crypto::url::Scrambler& ids,
              std::string_view pages, std::string_view key) {
  if (!saved) return middleware::render::Error(c, saved.error());
  diverere::tools::Redirect(c, PagePath(ids, pages, *saved, key), 302);
}

std::vector<element::Element> GeneralElements(std::size_t size, const std::string& name, std::string_view name_required,
                                              std::string_view description_label, const std::string& description) {
  // At least two elements are made so that the indexing below is valid for a size of 0 or 1. A
  // size of 5 leaves three blank ones, from index 2 on.
  std::vector<element::Element> out(std::max<std::size_t>(size, 2));
  out[0].Name = "name";
  out[0].Label = "Наименование";
  out[0].Type = 2;
  out[0].Value = {name};
  element::VBox required;
  required.Type = 1;
  required.Context.Set("message", std::string(name_required));
  out[0].VBoxes = {required};
  out[1].Name = "description";
  out[1].Label = std::string(description_label);
  out[1].Type = 3;
  out[1].Value = {description};
  return out;
}

PageForm NewForm(std::string title, const lib::auth::User& user, form::LoaderHooks hooks,
                 std::vector<element::Element> made) {
  PageForm out{form::New(std::move(title), user.SessionID, std::move(hooks)), {}};
  // The order of `made` is kept, so callers can go on addressing elements by the same index.
  for (auto& e : made) out.elements.push_back(std::make_shared<element::Element>(std::move(e)));
  out.form.Fields(out.elements);
  return out;
}

// Goes on after the first text that is too long, so each offending field gets its message in one
// pass. The bound is inclusive: 255 characters fit a limit of 255.
bool Bounded(std::initializer_list<std::pair<form::ElementRef, std::size_t>> limits) {
  bool ok = true;
  for (const auto& [e, max] : limits) {
    if (Chars(e->GetValue()) <= max) continue;
    e->Error = fmt::format("Не более {} символов", max);
    ok = false;
  }
  return ok;
}

// Splits at the first dot, so an alias may itself contain dots: "7.a.b" is role 7 with alias
// "a.b". Names that fail a check are dropped silently, such as "7" without a dot or ".edit"
// without an id.
void RightKeys::Take(const std::string& name) {
  if (name == "state-container" || seen_.contains(name)) return;
  const auto dot = name.find('.');
  if (dot == std::string::npos) return;
  const std::string_view digits = std::string_view(name).substr(0, dot);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return;
  // Leading zeros name no role: the key must be the id as the role list writes it.
  auto role = lib::vezede::mappers::ParseInteger<std::uint64_t>(digits, true);
  // "07" parses to 7 but is written back as "7", so "07.edit" is dropped; otherwise it would be
  // kept beside "7.edit" as a second key for the same right.
  if (!role || std::to_string(*role) != digits || !roles_.contains(*role)) return;
  if (!aliases_.contains(std::string_view(name).substr(dot + 1))) return;
  // seen_ finds duplicates quickly, while kept_ preserves the posted order; both are filled once
  // all checks have passed.
  seen_.insert(name);
  kept_.push_back(name);
}

}  // namespace controller::configurator::wizard
