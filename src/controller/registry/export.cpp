/*
 * Streams one registry's filtered rows into a workbook and sends it, while a second request can
 * poll how far it has got. Export takes a slot, fills the filter form and gives fr::Export a sink:
 * begin opens the sheet and rows appends each chunk. When the request gave a valid id, progress
 * and outcome go through Exports::Update, and ExportProgress reads them back. mu_ guards the
 * running sessions and the entries, which both kinds of request share.
 */
#include "controller/registry/export.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/xls/xls.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/front_registry/export.h"
#include "services/front_registry/registry.h"
#include "services/personal_settings/client.h"
#include "services/procedure/client.h"

namespace controller::registry {

namespace {

namespace render = middleware::render;
namespace fr = services::front_registry;
using nlohmann::json;

struct Member {
  const fr::Kind* kind;
  std::string_view search_element;  // the element "q" fills; empty: "q" is not read
  std::string_view sheet;
  std::string_view file;
};

// All four statics have the same type, so swapped arguments to ByRegistry would compile and give a
// registry another's sheet. They are static because a reference to one is returned.
const Member& MemberOf(Registry r) {
  static const Member contracts{&fr::kContracts, "contract_number", "Реестр договоров", "Реестр_договоров.xlsx"};
  static const Member demands{&fr::kDemands, "", "Реестр потребностей", "Реестр_потребностей.xlsx"};
  static const Member gpz{&fr::kGpz, "", "Реестр позиций плана закупок", "Реестр_позиций_плана_закупок.xlsx"};
  static const Member procedure{&fr::kProcedure, "number", "Реестр процедур", "Реестр_процедур.xlsx"};
  return ByRegistry(r, contracts, demands, gpz, procedure);
}

void Page(diverere::Context& c, int status, std::string_view text) {
  c.WriteHeader(status);
  render::HTML(c, "errors/500.html", {{"error", tmpl::Value(std::string(text))}});
}

// The state column as the sheet shows it: a state record by its title; a procedure's state
// alias by the state's name. A plan position keeps its value.
void RenameStates(Registry r, const services::procedure::AllStates& states, lib::registry::RegistryResult& chunk) {
  if (r == Registry::kGpz) return;
  for (auto& row : chunk.Values) {
    auto it = row.FieldValues.find("state");
    if (it == row.FieldValues.end()) continue;
    json& value = it->second;
    if (r == Registry::kProcedure) {
      if (!value.is_string()) continue;
      // alias refers into value, so it must not be read once value is assigned below. An alias
      // with no matching state stays in the cell.
      const auto& alias = value.get_ref<const std::string&>();
      const auto found = std::find_if(states.ProcedureStates.begin(), states.ProcedureStates.end(),
                                      [&](const auto& s) { return s.Alias == alias; });
      if (found != states.ProcedureStates.end()) value = found->Name;
      continue;
    }
    if (!value.is_object()) continue;
    const auto title = value.find("Title");
    // The title is copied into a temporary before value is overwritten, since the iterator points
    // into value itself. A record without a title becomes null.
    value = title == value.end() ? json() : json(*title);
  }
}

}  // namespace

Exports::Slot::~Slot() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mu_);
  owner_->running_.erase(session_);
}

std::optional<Exports::Slot> Exports::Take(const std::string& session) {
  std::lock_guard lock(mu_);
  if (running_.size() >= o_.slots || running_.contains(session)) return std::nullopt;
  running_.insert(session);
  // This temporary is moved into the optional and destroyed while mu_ is still held. The move
  // clears its owner, so its destructor returns before locking; otherwise it would lock mu_ a
  // second time and free the slot at once.
  return Slot(this, session);
}

// The caller must hold mu_. An entry exactly keep old stays: with 600 s, one changed 600 s ago is
// kept and one changed 601 s ago is dropped.
void Exports::Sweep(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.changed > o_.keep; });
  // Past the bound the oldest entries go first.
  while (entries_.size() > o_.max_entries) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.changed < b.second.changed; });
    entries_.erase(oldest);
  }
}

void Exports::Start(const std::string& session, const std::string& xid) { Update(session, xid, {}); }

void Exports::Update(const std::string& session, const std::string& xid, const ExportState& state) {
  const auto now = o_.now();
  std::lock_guard lock(mu_);
  // The whole entry is replaced and its age restarts, so each report postpones expiry. Sweeping
  // after the insert keeps the map within max_entries.
  entries_[{session, xid}] = Entry{state, now};
  Sweep(now);
}

std::optional<ExportState> Exports::Get(const std::string& session, const std::string& xid) {
  const auto now = o_.now();
  std::lock_guard lock(mu_);
  Sweep(now);
  const auto it = entries_.find({session, xid});
  if (it == entries_.end()) return std::nullopt;
  return it->second.state;
}

bool ValidExportID(std::string_view xid) {
  return xid.size() >= 8 && xid.size() <= 32 && std::all_of(xid.begin(), xid.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
         });
}

void Export(diverere::Context& c, const lib::auth::User& user, const Env& env, Registry r) {
  const Kind& kind = KindOf(r);
  const Member& member = MemberOf(r);
  if (!env.exports || !env.exports->Options().pool)
    return render::Error(c, base::Error(base::Code::kUnavailable, "registry export: no database"));
  Exports& exports = *env.exports;
  const ExportOptions& o = exports.Options();

  // An unreadable body is an error only for a POST; any other request goes on with an empty form.
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted && c.Request.IsPost()) return Page(c, 400, kUnreadableForm);
  const lib::vezede::Form values = posted ? std::move(*posted) : lib::vezede::Form{};
  // A bad id does not stop the export: it becomes empty, which turns off the progress updates
  // below.
  const std::string xid = ValidExportID(values.First("xid")) ? values.First("xid") : std::string();

  // Taken before Start, so a refused second request with the same id cannot reset the running
  // export's entry. The slot is held until this function returns, on every path.
  auto slot = exports.Take(user.SessionID);
  if (!slot) return Page(c, 429, kExportBusy);
  if (!xid.empty()) exports.Start(user.SessionID, xid);
  // Whatever ends the export, its entry says so.
  ExportState state;
  auto fail = [&](const base::Error& e) {
    if (!xid.empty()) {
      state.done = true;
      state.error = std::string(render::PublicText(e));
      exports.Update(user.SessionID, xid, state);
    }
    render::Error(c, e);
  };
  auto fail_text = [&](int status, std::string_view text) {
    if (!xid.empty()) {
      state.done = true;
      state.error = std::string(text);
      exports.Update(user.SessionID, xid, state);
    }
    Page(c, status, text);
  };

  // The plan positions' columns are read first.
  std::optional<std::vector<std::string>> columns;
  if (r == Registry::kGpz) {
    auto read = env.settings->RegistrySettings(user, std::string(kind.entity));
    if (!read) return fail(read.error());
    columns = std::move(*read);
  }
  auto loaded = LoadFilterForm(env, r, user);
  if (!loaded) return fail(loaded.error());
  auto& f = loaded->form;
  if (c.Request.IsPost() && !f.ParseForm(values)) return fail_text(400, kUnreadableForm);
  if (!columns) {
    auto read = env.settings->RegistrySettings(user, std::string(kind.entity));
    if (!read) return fail(read.error());
    columns = std::move(*read);
  }
  // Runs after ParseForm, so q replaces what was posted for that element. For contracts, q "17"
  // sets contract_number to {"17"}; for demands and plan positions the element name is empty and q
  // is ignored.
  if (const std::string q = values.First("q"); !member.search_element.empty() && !q.empty()) {
    if (q.size() > kMaxQuery) return fail(base::Error(base::Code::kInvalid, "Строка поиска длиннее 256 символов"));
    if (auto target = f.Element(member.search_element)) (*target)->Value = {q};
  }

  fr::filters2::FilterParams p{
      .Params = f.Serialize(), .User = user, .Page = 1, .Per = o.max_rows, .Columns = *columns};
  if (r == Registry::kProcedure) p.WidgetFilterParam = 0;

  auto book = components::xls::XLSX::New(o.dir);
  if (!book) return fail(book.error());
  const fr::ExportSink sink{
      .begin = [&](const std::vector<lib::registry::Field>& header, std::uint64_t total) -> base::Result<> {
        std::vector<std::string> labels;
        for (const auto& field : header)
          if (!field.Hidden) labels.push_back(field.Label);
        state.total = total;
        if (!xid.empty()) exports.Update(user.SessionID, xid, state);
        return book->BeginSheet(member.sheet, labels);
      },
      .rows = [&](lib::registry::RegistryResult& chunk) -> base::Result<> {
        // States are renamed in the chunk itself, so this must precede PrepareRegistryRows. Rows
        // are counted only after a successful append: chunks of 2000, 2000 and 500 report 2000,
        // 4000 and 4500.
        RenameStates(r, loaded->states, chunk);
        const auto rows = components::xls::PrepareRegistryRows(chunk);
        if (auto appended = book->Append(rows); !appended) return appended;
        state.rows += rows.size();
        if (!xid.empty()) exports.Update(user.SessionID, xid, state);
        return {};
      }};
  const fr::ExportLimits limits{.chunk = o.chunk, .max_rows = o.max_rows, .statement_timeout = o.statement_timeout};
  if (auto read = fr::Export(*member.kind, *o.pool, loaded->filters, std::move(p), limits, sink); !read)
    return fail(read.error());
  // On failure the download's headers are removed, so that the error page is not labelled as a
  // workbook.
  if (auto sent = book->WriteHTTP(c.Writer(), member.file); !sent) {
    logger::Print("registry export: " + sent.error().Text());
    for (const char* name :
         {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding", "Expires", "Cache-Control"})
      c.Header().Del(name);
    return fail(sent.error());
  }
  // Set only after the send succeeded, so a failed send is never first reported as finished
  // without an error.
  state.done = true;
  if (!xid.empty()) exports.Update(user.SessionID, xid, state);
}

void ExportProgress(diverere::Context& c, const lib::auth::User& user, const Env& env) {
  const std::string xid = c.Request.Get("xid");
  std::optional<ExportState> state;
  if (env.exports && ValidExportID(xid)) state = env.exports->Get(user.SessionID, xid);
  // Unknown, expired and malformed ids get the same reply: an ExportState that is already done, so
  // it reads like any other.
  if (!state) {
    c.WriteHeader(404);
    return render::JSON(c, ExportState{.done = true, .error = "Выгрузка не найдена"});
  }
  render::JSON(c, *state);
}

}  // namespace controller::registry
