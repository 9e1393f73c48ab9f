/*
 * Turns a proposal received from the trading platform into values for the local proposal form and
 * copies its files into storage. ReadProposalMapping loads which platform field goes to which
 * local alias, and MapProposal applies that mapping under the control of the schema's field types.
 * When a page holds many proposals, PrefetchedSources can wrap the live lookups first, so that
 * repeated fields and participants are not read again. Files take a separate path: FilesOf gathers
 * them by URL, and Downloads fetches and stores them one at a time, on the executor if there is
 * one, reporting failures to the event log.
 */
#include "controller/registry/procedure/integration/sb_ast/intake.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/formatter/any.h"
#include "lib/business_events/delayed.h"
#include "lib/files/writer.h"
#include "lib/sql/pq.h"
#include "platform/base/parallel.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/storage/client.h"

namespace controller::registry::procedure::integration::sb_ast {

namespace {

namespace ci = ::components::integration;

using bridge_messages::response::DateTime;

// These names are compared with the Type text of a schema field, and they decide how MapProposal
// treats the value. They must match the schema's spelling exactly.
constexpr std::string_view kTimeType = "time.Time";
constexpr std::string_view kTimePtrType = "*time.Time";
constexpr std::string_view kParticipantType = "mro.SbParticipantMRO";
// Register reads of one page in flight at once.
constexpr std::size_t kRegisterReaders = 8;

std::string Price(const helper::Decimal& d) { return d.TextV(); }

std::string FilesText(const std::vector<SbFileMRO>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    out += fmt::format("{}{{{} {} {} {}}}", i == 0 ? "" : " ", f.Name, f.RemoteId, f.Hash, f.Url);
  }
  return out + "]";
}

std::string ParticipantText(const SbParticipantMRO& p) {
  return fmt::format("{}, ИНН: {}, КПП: {}, Адрес: {}; Email {}, Телефон: {}", p.Name, p.INN, p.KPP, p.RealAddress,
                     p.Email, p.Phone);
}

// One field of the platform proposal by name: a date-time (possibly absent), the participant,
// or its default text.
struct FieldOf {
  bool known = false;
  bool is_time = false;
  // Empty both for a field that is not a time and for a time the platform left out; is_time tells
  // the two apart.
  std::optional<DateTime> time;
  // Points into the proposal given to Field, so it must not outlive that proposal.
  const SbParticipantMRO* participant = nullptr;
  std::string text;
};

// Maps a name from the configuration to the proposal's member. A name without a branch here comes
// back with known unset, and the caller skips it, so a new platform field needs a branch to become
// mappable.
FieldOf Field(const SbProposalMRO& p, std::string_view f) {
  FieldOf out{.known = true};
  auto time = [&](const std::optional<DateTime>& t) {
    out.is_time = true;
    out.time = t;
    // The text for an absent time matters only when the schema gives the field a type other than
    // the two time types.
    out.text = t ? t->Text() : "<nil>";
  };
  if (f == "Id") {
    out.text = std::to_string(p.Id);
  } else if (f == "OrdNum") {
    out.text = std::to_string(p.OrdNum);
  } else if (f == "SubmittedAt") {
    time(p.SubmittedAt);
  } else if (f == "StatusId") {
    out.text = std::to_string(p.StatusId);
  } else if (f == "StatusName") {
    out.text = p.StatusName;
  } else if (f == "ProposedPrice") {
    out.text = Price(p.ProposedPrice);
  } else if (f == "LastBidPrice") {
    out.text = Price(p.LastBidPrice);
  } else if (f == "LastBidAt") {
    time(p.LastBidAt);
  } else if (f == "Participant") {
    out.participant = &p.Participant;
    out.text = ParticipantText(p.Participant);
  } else if (f == "ProposalFiles") {
    out.text = FilesText(p.ProposalFiles);
  } else if (f == "BankGuaranteeFiles") {
    out.text = FilesText(p.BankGuaranteeFiles);
  } else {
    out.known = false;
  }
  return out;
}

// The participant by the local field's kind; a failed read ends the mapping.
base::Result<std::optional<UserMapValue>> Participant(const SbParticipantMRO& p, const ci::mapping::Entry& e,
                                                      const lib::auth::User& user, const ProposalSources& src) {
  // An unset source is tested when a participant is really mapped, so a mapping without one works
  // without the field library.
  if (!src.field) return base::Fail(base::Code::kUnavailable, "the field library is not served");
  auto field = src.field(e.Alias, user.OrganizationID);
  if (!field) return std::unexpected(field.error());
  UserMapValue v{.Label = e.Label};
  // A local field of another kind cannot hold a counteragent, so it gets the participant's details
  // as plain text and the register is not consulted.
  if (static_cast<std::uint64_t>(field->Type) != kCounteragentsKind) {
    v.Value = ParticipantText(p);
    return v;
  }
  if (!src.counteragent) return base::Fail(base::Code::kUnavailable, "the counteragents are not served");
  auto found = src.counteragent(p.INN, p.KPP, user.OrganizationID);
  if (found) {
    // The name is read before the record is moved on the next line.
    v.Value = fmt::format("Будет использован существующий контрагент {}", found->Name);
    v.CounteragentUse = std::move(*found);
    return v;
  }
  // Only the no-rows text means that the counteragent is missing. Any other error is passed on,
  // since treating a failed read as missing would propose creating a counteragent that may already
  // exist.
  if (found.error().Text() != lib::sql::kNoRows) return std::unexpected(found.error());
  v.Value = fmt::format("Будет создан контрагент {}, ИНН: {}, КПП: {}, Адрес: {}; Email {}, Телефон: {}", p.Name, p.INN,
                        p.KPP, p.RealAddress, p.Email, p.Phone);
  // Nothing is created here: the flag and the participant's data are left in the value for the
  // code that accepts the proposal form.
  v.CounteragentCreate = true;
  v.CreateData = p;
  return v;
}

}  // namespace

// Formats in the time's own offset. 31.12.2023 21:30 UTC with an offset of 10800 seconds becomes
// "01.01.2024 00:30". Seconds are cut off, not rounded.
std::string ProposalTime(const DateTime& t) {
  namespace chr = std::chrono;
  // The offset is added before the split into day and time, because it can move the moment into
  // another day, month or year.
  const auto local = chr::floor<chr::seconds>(t.Utc()) + chr::seconds(t.Offset());
  // Floor rounds towards the past, so the time of day stays non-negative for moments before 1970
  // too.
  const auto day = chr::floor<chr::days>(local);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::seconds> hms{local - day};
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), hms.hours().count(),
                     hms.minutes().count());
}

// Reads the mapping stored with a procedure type, along with the organisation that owns the type.
// An unknown type yields the no-rows error, and a known type without this mapping yields kNotFound
// naming the key.
base::Result<ProposalMapping> ReadProposalMapping(db::Pool pool, std::uint64_t template_id) {
  auto rows = pool.Exec(
      "SELECT organization_id, meta_info -> 'integration' -> $2 AS m FROM configurator.procedure_templates"
      " WHERE id = $1",
      db::Args(template_id, std::string(kProposalMappingKey)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
  const auto row = (*rows)[0];
  auto m = row["m"];
  // The value can be missing in two ways: SQL NULL when the path does not exist, and the JSON text
  // null when it was stored as such.
  if (!m || *m == "null")
    return base::Fail(base::Code::kNotFound,
                      fmt::format("the procedure type {} has no mapping \"{}\"", template_id, kProposalMappingKey));
  std::string text(*m);
  // The mapping may be stored as a JSON object or as a JSON string that contains the object's
  // text; a string is unwrapped once. Text that does not parse gives a discarded value instead of
  // an exception and goes on unchanged, so that ParseMapping reports the error.
  if (auto j = nlohmann::json::parse(text, nullptr, false); j.is_string()) text = j.get<std::string>();
  auto entries = ci::mapping::ParseMapping(text);
  if (!entries) return std::unexpected(entries.error());
  ProposalMapping out{.entries = std::move(*entries), .organization_id = 0};
  // A NULL organisation ends up as 0.
  const std::string org(row["organization_id"].value_or("0"));
  out.organization_id = std::strtoull(org.c_str(), nullptr, 10);
  return out;
}

// Walks the configured mapping and fills values by local alias. Names that the schema or Field
// does not know are skipped without an error. If two entries share an alias, the later one in the
// mapping's order wins.
MappedProposal MapProposal(const ci::formatter::Schema& schema, const ProposalMapping& mapping,
                           const SbProposalMRO& proposal, const lib::auth::User& user, const ProposalSources& src) {
  MappedProposal out;
  const auto* fields = ci::formatter::SchemaFields(schema, kProposalNode);
  // A schema without the proposal node gives an empty result with no error set.
  if (fields == nullptr) return out;
  for (const auto& [name, entry] : mapping.entries) {
    const auto item = fields->find(name);
    if (item == fields->end()) continue;
    const FieldOf f = Field(proposal, name);
    if (!f.known) continue;
    const std::string& type = item->second.Type;
    if (type == kTimeType || type == kTimePtrType) {
      // An absent time leaves the alias out altogether, so the form does not receive the "<nil>"
      // text.
      if (f.is_time && f.time)
        out.values.insert_or_assign(entry.Alias, UserMapValue{.Label = entry.Label, .Value = ProposalTime(*f.time)});
      continue;
    }
    if (type == kParticipantType) {
      if (f.participant == nullptr) continue;
      auto v = Participant(*f.participant, entry, user, src);
      if (!v) {
        // Values mapped before the failure stay in the result, so a caller has to test error
        // before treating them as complete.
        out.error = v.error();
        return out;
      }
      if (*v) out.values.insert_or_assign(entry.Alias, std::move(**v));
      continue;
    }
    // Every other type takes the default text, including a time or a participant whose schema type
    // is none of those handled above.
    out.values.insert_or_assign(entry.Alias, UserMapValue{.Label = entry.Label, .Value = f.text});
  }
  return out;
}

// Returns a copy of the live sources with remembered field reads and, when worthwhile, a register
// table filled in advance for the given participants. Results and errors alike are remembered for
// the life of the returned sources, so they suit one page and not long-term use.
ProposalSources PrefetchedSources(const ProposalSources& live, const ci::formatter::Schema& schema,
                                  const ProposalMapping& mapping,
                                  const std::vector<const SbParticipantMRO*>& participants,
                                  const lib::auth::User& user) {
  using services::elements::types::Field;
  using Counteragent = services::counteragent::types::Counteragent;
  using FieldKey = std::pair<std::string, std::uint64_t>;
  struct Memo {
    std::mutex lock;
    std::map<FieldKey, base::Result<Field>> fields;
  };
  // Shared ownership lets the returned function, and copies of it, use one memo after this call
  // has ended.
  auto memo = std::make_shared<Memo>();
  ProposalSources out = live;
  if (live.field)
    out.field = [memo, read = live.field](std::string_view alias, std::uint64_t org) -> base::Result<Field> {
      FieldKey key{std::string(alias), org};
      {
        // The lock covers the lookup and not the read below, so a slow read does not hold up other
        // aliases. Two threads may therefore read the same key at once, and the later result
        // replaces the earlier one.
        const std::lock_guard hold(memo->lock);
        if (auto it = memo->fields.find(key); it != memo->fields.end()) return it->second;
      }
      auto got = read(alias, org);
      const std::lock_guard hold(memo->lock);
      // The result is copied out while the lock is still held, because another thread may assign
      // to the same entry.
      return memo->fields.insert_or_assign(std::move(key), std::move(got)).first->second;
    };

  // Only a participant mapped to a counteragents field is looked up in the register.
  const auto* fields = ci::formatter::SchemaFields(schema, kProposalNode);
  bool to_register = false;
  if (fields != nullptr && out.field && live.counteragent)
    for (const auto& [name, entry] : mapping.entries) {
      const auto item = fields->find(name);
      if (item == fields->end() || item->second.Type != kParticipantType) continue;
      // Goes through the remembering reader, so MapProposal later finds the field already read. A
      // failed read does not request the prefetch; the remembered error comes up again when the
      // participant is mapped.
      auto field = out.field(entry.Alias, user.OrganizationID);
      if (field && static_cast<std::uint64_t>(field->Type) == kCounteragentsKind) to_register = true;
    }
  // Without a counteragents field the register would not be asked, so reading it for every
  // participant would be wasted work.
  if (!to_register) return out;

  using Key = std::pair<std::string, std::string>;
  std::vector<Key> keys;
  for (const auto* p : participants)
    if (p != nullptr) keys.emplace_back(p->INN, p->KPP);
  // std::unique drops only neighbouring duplicates, hence the sort. Three proposals from two
  // participants lead to two register reads.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Sized before the parallel part so that each index writes its own element, which needs no lock
  // and no reallocation.
  std::vector<base::Result<Counteragent>> found(keys.size());
  base::ForEachIndex(keys.size(), kRegisterReaders, [&](std::size_t i) {
    found[i] = live.counteragent(keys[i].first, keys[i].second, user.OrganizationID);
  });
  // Filled after the parallel reads and not changed once the function below holds it, so lookups
  // take no lock.
  auto table = std::make_shared<std::map<Key, base::Result<Counteragent>>>();
  for (std::size_t i = 0; i < keys.size(); ++i) table->emplace(std::move(keys[i]), std::move(found[i]));
  out.counteragent = [table, read = live.counteragent, org = user.OrganizationID](
                         std::string_view inn, std::string_view kpp,
                         std::uint64_t asked) -> base::Result<Counteragent> {
    // The table was read for the user's organisation. A question about another organisation, or
    // about a participant not listed, goes to the live source.
    if (asked == org)
      if (auto it = table->find(Key{std::string(inn), std::string(kpp)}); it != table->end()) return it->second;
    return read(inn, kpp, asked);
  };
  return out;
}

// Returns the part after the last dot, without the dot: "report.tar.gz" gives "gz", while "report"
// and "report." give an empty text.
std::string FileExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) {
    // "(.*)\.(.+)": the greedy head may stop at an earlier stop when the last one ends the name
    // ("a.b." gives "b."); without any stop followed by something there is none.
    if (dot == std::string_view::npos || dot == 0) return "";
    // The last dot is not at position 0 here, so subtracting one cannot wrap around.
    const auto earlier = name.rfind('.', dot - 1);
    if (earlier == std::string_view::npos) return "";
    return std::string(name.substr(earlier + 1));
  }
  return std::string(name.substr(dot + 1));
}

// Reduces a name supplied by the platform to its last path part, drops control characters and then
// leading dots and spaces. "docs/..plan.pdf" becomes "plan.pdf", and "docs/" has nothing left and
// becomes "file".
std::string SafeFileName(std::string_view name) {
  // Both separators count, whichever system the name came from.
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  out.reserve(name.size());
  // Taken as unsigned so that the bytes of non-ASCII UTF-8 letters, 0x80 and above, pass the lower
  // bound; as signed values they would be negative and be dropped.
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
  if (out.empty()) return "file";
  return out;
}

// Files are unique by URL. A repeated URL replaces the stored data but keeps the place of its
// first appearance.
void ProposalFiles::Add(const SbFileMRO& file) {
  for (auto& [url, f] : items_)
    if (url == file.Url) {
      f = file;
      return;
    }
  items_.emplace_back(file.Url, file);
}

// Collects from six lists, in the order written. A file named in two of them is downloaded once,
// with the data of the later list.
ProposalFiles FilesOf(const SbProposalMRO& proposal) {
  ProposalFiles out;
  const auto& docs = proposal.Participant.ParticipantDocs;
  for (const auto* list : {&proposal.BankGuaranteeFiles, &proposal.ProposalFiles, &docs.FoundingDoc,
                           &docs.PrincipalAuthorityDoc, &docs.RepresentativeAuthorityDoc, &docs.StateRegDoc})
    for (const auto& f : *list) out.Add(f);
  return out;
}

void Downloads::Entry(const lib::auth::User& user, std::string_view type, std::uint64_t proposal_id,
                      std::string_view comment, const std::vector<std::string>& tags) const {
  // Without an event log the entry is skipped, and a failed write is only printed, so logging
  // problems do not interrupt the downloads.
  if (!h_.events) return;
  if (auto done = h_.events->LogAdd(user.OrganizationID, user.UserID, type, "procedure_proposal", proposal_id, comment,
                                    tags, {});
      !done)
    logger::Print(fmt::format("proposal file log: {}", done.error().Text()));
}

void Downloads::Failed(const lib::auth::User& user, std::uint64_t proposal_id, std::string_view comment) const {
  Entry(user, "action", proposal_id, comment, {std::string(kIntakeTag), std::string(kErrorTag)});
}

// Hands the downloads to the executor and returns. With no executor they run here, and the caller
// waits until all files are done.
void Downloads::Start(std::uint64_t proposal_id, std::uint64_t procedure_id, ProposalFiles files,
                      const lib::auth::User& user) const {
  if (!h_.executor) return DownloadFilesToObject(proposal_id, procedure_id, files, user);
  // The task owns copies: the page's request may end first. Not of the executor, though: a task
  // holding its last reference would destroy it on its own thread, which cannot join itself.
  Downloads self = *this;
  self.h_.executor.reset();
  auto task = [self = std::move(self), proposal_id, procedure_id, files, user] {
    self.DownloadFilesToObject(proposal_id, procedure_id, files, user);
  };
  // The executor was reset in the copy only, so this object can still schedule with it.
  if (h_.executor->Schedule(lib::business_events::DelayedExecutor::Clock::now(), std::move(task))) return;
  // A refused task will not run, so a failure is recorded for each file and the user can see which
  // proposal is without them.
  for (const auto& [url, file] : files.Items()) {
    logger::Printf("Error downloading file from Sb Ast {}", url);
    Failed(user, proposal_id, "Не удалось загрузить файл заявки с ЭТП. Ошибка the download queue is full");
  }
}

// Each file is handled on its own: a failure to fetch, an unlisted type or a storage error is
// logged, and the loop goes on to the next file.
void Downloads::DownloadFilesToObject(std::uint64_t proposal_id, std::uint64_t, const ProposalFiles& files,
                                      const lib::auth::User& user) const {
  for (const auto& [url, file] : files.Items()) {
    logger::Printf("Downloading file from SB AST {}", record::MarshalString(file));
    const std::string name = SafeFileName(file.Name);
    auto fetched = lib::files::Fetch(url, options_);
    if (!fetched) {
      logger::Print("Error downloading file from Sb Ast");
      logger::Print(fetched.error().Text());
      Failed(user, proposal_id,
             fmt::format("Не удалось загрузить файл заявки с ЭТП. Ошибка {}", fetched.error().Text()));
      continue;
    }
    const std::string type = fetched->ContentType();
    // Drops parameters, so "application/pdf; charset=binary" is also tested as "application/pdf".
    // With no semicolon the whole text is kept.
    const std::string bare = type.substr(0, type.find(';'));
    if (!options_.allowed_types.contains(type) && !options_.allowed_types.contains(bare)) {
      const std::string error = fmt::format("Uploading type {} is not allowed", type);
      logger::Printf("Error saving file from Sb Ast {} {}", url, error);
      Failed(user, proposal_id, fmt::format("Не удалось сохранить файл заявки с ЭТП. Ошибка {}", error));
      continue;
    }
    // The reader draws on fetched, which therefore has to stay alive until the storage call has
    // finished.
    const lib::files::Source source = fetched->Reader();
    // The extension is taken from the cleaned name, so it agrees with the file_name stored beside
    // it.
    nlohmann::json meta = {{"userMeta", {{"file_name", name}, {"file_ext", FileExtension(name)}}}};
    // A missing storage client is turned into an ordinary error, so it is reported for the file in
    // the same way as a refused upload.
    auto stored = h_.storage ? h_.storage->AddDownloadedFileToObject("procedure_proposal", proposal_id, name, source,
                                                                     user, meta.dump())
                             : base::Result<std::vector<std::uint64_t>>(
                                   std::unexpected(base::Error(base::Code::kUnavailable, "storage is not served")));
    if (!stored) {
      logger::Printf("Error saving file from Sb Ast {} {}", url, stored.error().Text());
      Failed(user, proposal_id,
             fmt::format("Не удалось сохранить файл заявки с ЭТП. Ошибка {}", stored.error().Text()));
      continue;
    }
    logger::Printf("Done with file {}", record::MarshalString(file));
    Entry(user, "create", proposal_id, "Загружен файл с ЭТП", {std::string(kIntakeTag)});
  }
}

}  // namespace controller::registry::procedure::integration::sb_ast
