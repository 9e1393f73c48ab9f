/*
 * Handles uploads to documents, redirects to stored files, their deletion and the link page for
 * outside readers. Rights are not kept on files: Governing finds the document a file belongs to,
 * and EntityRight names the right that document must grant. Upload takes kind and object from the
 * description posted with the files, checks them, and only then passes the request to the storage
 * client. GetFile and Exterminate read the stored record first, since kind and object come from it
 * and not from the path, and then ask Allowed. Routes binds the handlers to one shared, constant
 * Pages.
 */
#include "controller/storage/storage.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/procedure/documents/documents.h"
#include "controller/common/common.h"
#include "diverere/tools/tools.h"
#include "lib/files/multipart.h"
#include "lib/procedure/entity.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::storage {

namespace {

namespace render = middleware::render;
using lib::procedure::ApprovalEntity;

// The upload description is a short JSON object; more is refused unread.
constexpr std::size_t kMaxMeta = 16 * 1024;

// The field name is the key the page script reads, so renaming it changes the answer.
struct ErrorAnswer {
  std::string error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ErrorAnswer;
    return record::Describe(TOLM_FIELD(error));
  }
};

// The answer to a successful upload: the ids of the stored files, with error left empty. Failures
// are sent as ErrorAnswer instead.
struct UploadAnswer {
  std::vector<std::uint64_t> result;
  std::string error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UploadAnswer;
    return record::Describe(TOLM_FIELD(result), TOLM_FIELD(error));
  }
};

// What the page script posts beside the files.
struct Meta {
  // A kind as used by EntityRight and the client map, for example "contract_shipments".
  std::string Entity;
  // Both ids arrive in their scrambled text form and are decoded in Upload. A key absent from the
  // description leaves its field empty.
  std::string EntityId;
  std::string ParentId;
};

// What the bound handlers share. It is filled once in Routes and constant afterwards.
struct Pages {
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<const services::contract::Client> contracts;
  // Keyed by document kind; a kind without an entry here cannot be read as a document.
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> clients;
  lib::crypto::url::Scrambler ids;
  std::string scheme;
  std::optional<components::procedure::documents::Store> documents;  // none: kindless files are refused
  // May be null, so each use tests it first.
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier;

  // Gives null for a kind with no client. The pointer stays owned by the map and is good for as
  // long as Pages lives. The text is copied because this map's comparator cannot look up a view.
  const middleware::deps::ObjectClient* Client(std::string_view kind) const {
    const auto it = clients.find(std::string(kind));
    return it == clients.end() ? nullptr : it->second.get();
  }
};

enum class Action { kView, kUpload, kDelete };

// The words are the action names EntityRight understands, so the two must change together.
std::string_view Name(Action a) {
  switch (a) {
    case Action::kView:
      return "view";
    case Action::kUpload:
      return "upload";
    case Action::kDelete:
      return "delete";
  }
  // Reached only by a value outside the enum; EntityRight then finds no right for the empty name.
  return "";
}

// Why the governing document was not found: an answer {"error": json} or an error page.
struct Failure {
  // One of the two is used: callers look at page first and send json only when page is empty.
  std::string json;
  std::optional<base::Error> page;
};

// Files that belong to no document with rights of its own.
bool Kindless(std::string_view kind) { return kind == "task" || kind == "protocol_template"; }

// A plan's publication files: read and stored on the plan client's object, deleted by the
// plan's organisation with the route's right alone (the plan page clears them after a send).
constexpr std::string_view kPlanFiles = "gpz_eis";

base::Error Forbidden() { return base::Error(base::Code::kForbidden, "FORBIDDEN"); }

// The document whose rights decide over files of the kind and object: a stage's or a closing
// document's contract, a proposal's lot, else the object itself. `id` is set to its id.
std::expected<ApprovalEntity, Failure> Governing(const diverere::Context& c, const Pages& p, std::string_view kind,
                                                 std::uint64_t object_id, const lib::auth::User& user, Action action,
                                                 std::uint64_t& id) {
  // Failures reach the user only through their public text.
  auto text = [&](const base::Error& e) { return render::Public(c, e).Text(); };
  // Reads the governing document through the client of its kind. `id` is set only after a
  // successful read, so on failure it keeps the caller's value.
  auto load = [&](std::string_view client_kind, std::uint64_t oid,
                  std::string_view failure) -> std::expected<ApprovalEntity, Failure> {
    const auto* client = p.Client(client_kind);
    // A kind that no client serves is answered as forbidden, whatever the action.
    if (client == nullptr) return std::unexpected(Failure{.json = {}, .page = Forbidden()});
    auto object = client->GetObject(oid, user.UserID);
    if (!object) {
      // Tested before `failure`, because the upload script expects JSON with the bare text. For
      // the other actions the format wraps the text, and an empty format asks for an error page.
      if (action == Action::kUpload) return std::unexpected(Failure{.json = text(object.error()), .page = {}});
      if (failure.empty()) return std::unexpected(Failure{.json = {}, .page = object.error()});
      // The format is a parameter, so it cannot be checked at compile time; each one passed in
      // must hold exactly one "{}".
      return std::unexpected(Failure{.json = fmt::format(fmt::runtime(failure), text(object.error())), .page = {}});
    }
    id = oid;
    return std::move(*object);
  };
  // The counterpart for the first read of a two-step lookup. It has no error-page form: a stage or
  // proposal that cannot be read is answered in JSON for every action.
  auto stage_failure = [&](std::string_view format, const base::Error& e) {
    if (action == Action::kUpload) return Failure{.json = text(e), .page = {}};
    return Failure{.json = fmt::format(fmt::runtime(format), text(e)), .page = {}};
  };
  // The object id here names a part of a contract, so the contract's id is looked up first and the
  // rights are read from the contract. Shipment 7 of contract 42 ends in load("contract", 42), and
  // `id` becomes 42, not 7.
  if (kind == "contract_shipments" || kind == "contract_payments" || kind == "contract_fulfilment") {
    if (!p.contracts) return std::unexpected(Failure{.json = {}, .page = Forbidden()});
    std::uint64_t contract_id = 0;
    if (kind == "contract_fulfilment") {
      auto doc = p.contracts->GetClDoc(object_id, user);
      if (!doc) return std::unexpected(stage_failure("GetClDoc error: {}", doc.error()));
      contract_id = doc->ContractID;
    } else {
      const bool shipments = kind == "contract_shipments";
      // Both calls must give the same type for this choice to compile; only ContractID is used
      // from the result.
      auto stage = shipments ? p.contracts->GetShipment(object_id, user) : p.contracts->GetPayment(object_id, user);
      if (!stage)
        return std::unexpected(
            stage_failure(shipments ? "GetShipment error: {}" : "GetPayment error: {}", stage.error()));
      contract_id = stage->ContractID;
    }
    return load("contract", contract_id, "Get object error: {}");
  }
  // A proposal is read only to learn its lot; the lot then decides, and `id` becomes the lot's id.
  if (kind == "procedure_proposal") {
    const auto* proposals = p.Client("procedure_proposal");
    if (proposals == nullptr) return std::unexpected(Failure{.json = {}, .page = Forbidden()});
    auto proposal = proposals->GetObject(object_id, user.UserID);
    if (!proposal) return std::unexpected(stage_failure("Get proposal error: {}", proposal.error()));
    return load("procedure_lot", proposal->LotId, "Get object error: {}");
  }
  // Only a download answers a failed read of the object itself in JSON.
  return load(kind, object_id, action == Action::kView ? "Get object error: {}" : "");
}

// Whether a file of no document was stored by someone of the user's organisation.
bool SameOrganisation(const Pages& p, const lib::files::File& f, const lib::auth::User& user) {
  // Without a database the uploader's organisation cannot be looked up, so the answer is no and
  // the file is refused.
  if (!p.documents) return false;
  // The user recorded as the file's changer stands for its owner. A failed lookup also counts as
  // another organisation.
  auto changer = p.documents->GetUser(f.ChangerID);
  return changer && changer->OrganizationID == user.OrganizationID;
}

// The first value of a plain form field of the multipart body, read through the body file.
base::Result<std::string> FormValue(const http::Request& r, std::string_view name) {
  // Walks the parts until the named plain field turns up and returns its whole value. Later fields
  // of the same name are never reached.
  if (!r.body_file) return base::Fail(base::Code::kInvalid, "request has no multipart body");
  auto boundary = lib::files::MultipartBoundary(r.header.Get("Content-Type"));
  if (!boundary) return std::unexpected(boundary.error());
  lib::files::MultipartReader reader(r.body_file->Fd(), r.body_file->Size(), std::move(*boundary));
  // One buffer serves all reads, so file parts are never held in memory here.
  std::string chunk(lib::files::MultipartReader::kChunk, '\0');
  for (;;) {
    auto part = reader.Next();
    if (!part) return std::unexpected(part.error());
    // An empty part marks the end of the body: the field was not sent.
    if (!*part) return base::Fail(base::Code::kInvalid, fmt::format("form value {} is missing", name));
    // A part with a file name is a file even if its field name matches, and is passed over.
    if ((*part)->filename || (*part)->name != name) continue;
    std::string value;
    for (;;) {
      auto got = reader.Read(chunk.data(), chunk.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return value;
      // Tested before appending, so the value never grows past 16384 bytes: with 16000 held, a
      // further 500 would make 16500 and are refused.
      if (value.size() + *got > kMaxMeta)
        return base::Fail(base::Code::kInvalid, fmt::format("form value {} over {} bytes", name, kMaxMeta));
      value.append(chunk.data(), *got);
    }
  }
}

// Works byte by byte for header and key names. The cast is needed because tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The description; its keys are matched without regard to case, every value is a text.
base::Result<Meta> DecodeMeta(std::string_view text) {
  // With exceptions turned off, broken JSON gives a discarded value instead of a throw, and the
  // next line turns it into an ordinary error.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Fail(base::Code::kInvalid, "filemeta: not a JSON object");
  Meta m;
  for (const auto& [key, value] : j.items()) {
    // Points at the member the key names. It stays null for unknown keys, which are skipped
    // without a look at their type.
    std::string* field = nullptr;
    // Two spellings of one key write the same field and the later one stays. The object is
    // iterated in sorted order with capitals first, so "entityid" overrides "EntityId".
    const std::string k = Lower(key);
    if (k == "entity") field = &m.Entity;
    if (k == "entityid") field = &m.EntityId;
    if (k == "parentid") field = &m.ParentId;
    if (field == nullptr) continue;
    // Tested before get, which would throw on a number or a null.
    if (!value.is_string()) return base::Fail(base::Code::kInvalid, fmt::format("filemeta: {} is not a text", key));
    *field = value.get<std::string>();
  }
  return m;
}

// Answers in JSON, except where Governing asks for an error page. Nothing is stored until every
// check has passed.
void Upload(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto fail = [&](std::string text) { render::JSON(c, ErrorAnswer{std::move(text)}); };
  // The route's method set also lets other methods through, so the handler turns them away itself.
  if (!c.Request.IsPost()) return fail(std::string(kWrongMethod));
  auto text = FormValue(c.Request.HTTP, "filemeta");
  if (!text) return fail(text.error().Text());
  auto meta = DecodeMeta(*text);
  if (!meta) return fail(meta.error().Text());
  auto object_id = p.ids.DecryptURLUint(meta->EntityId);
  if (!object_id) return fail(object_id.error().Text());
  const std::string& kind = meta->Entity;
  // Kindless files have no document to ask, so the route's edit right is enough and ParentId is
  // not even decoded.
  if (!Kindless(kind)) {
    auto parent_id = p.ids.DecryptURLUint(meta->ParentId);
    if (!parent_id) return fail(parent_id.error().Text());
    // Filled by Governing and compared with the posted parent below. For shipment 7 of contract 42
    // the page must send 42 as the parent; 7 is refused with the same text as a missing right.
    std::uint64_t governing_id = 0;
    auto governing =
        Governing(c, p, kind == "gpz_item" ? "gpz" : kind, *object_id, user, Action::kUpload, governing_id);
    if (!governing) {
      if (governing.error().page) return render::Error(c, *governing.error().page);
      return fail(governing.error().json);
    }
    // The files go to the object named; the rights are those of the document it belongs to,
    // which the parent must name.
    if (*parent_id != governing_id || !governing->HasAccess(EntityRight(kind, "upload")))
      return fail(std::string(kNoUploadRight));
  }
  // The files are stored under the kind and object the page named, not under the governing
  // document, which served only for the check.
  auto ids = p.storage->AddFilesToObject(kind, *object_id, c.Request.HTTP, true, user.UserID, user);
  // A refused file (its type, the form) is the uploader's to see; a fault only by its public text.
  if (!ids)
    return fail(ids.error().code() == base::Code::kInvalid ? ids.error().Text()
                                                           : render::Public(c, ids.error()).Text());
  render::JSON(c, UploadAnswer{.result = std::move(*ids), .error = {}});
}

// A parameter that cannot be decoded becomes 0, which FileID below reads as "not given".
std::uint64_t PathID(const diverere::Context& c, const Pages& p, std::string_view name) {
  return p.ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
}

// Whether the user may act on the stored file; false when an answer was given.
bool Allowed(diverere::Context& c, const Pages& p, const lib::files::File& f, const lib::auth::User& user,
             Action action) {
  // Only deletion is special for plan files; viewing them goes through Governing like any
  // document's file.
  const bool plan_delete = f.ObjectName == kPlanFiles && action == Action::kDelete;
  if (Kindless(f.ObjectName) || plan_delete) {
    // Comes before the organisation test, so even the owner's organisation is refused. The attempt
    // is logged, and notified when there is a notifier.
    if (action == Action::kDelete && !plan_delete) {
      // Task and template files are deleted with their task or container type, never here.
      if (p.notifier)
        p.notifier->Notify(1, fmt::format("Storage exterminate unknown object {}", f.ObjectName),
                           nlohmann::json::array());
      logger::Print(fmt::format("Storage exterminate unknown object {}", f.ObjectName));
      render::Error(c, Forbidden());
      return false;
    }
    // Reached by the viewing of kindless files and the deletion of plan files: in both cases the
    // organisation decides, with no document read.
    if (SameOrganisation(p, f, user)) return true;
    render::Error(c, Forbidden());
    return false;
  }
  // Governing requires it, but only Upload has a parent to compare it with.
  std::uint64_t id = 0;
  auto governing = Governing(c, p, f.ObjectName, f.ObjectValue, user, action, id);
  if (!governing) {
    if (!governing.error().page) {
      render::JSON(c, ErrorAnswer{governing.error().json});
    } else {
      // A deletion can also get an error page because the document could not be read, so the
      // client is looked up again and only a kind without one is notified.
      if (action == Action::kDelete && p.Client(f.ObjectName) == nullptr && p.notifier)
        p.notifier->Notify(1, fmt::format("Storage exterminate unknown object {}", f.ObjectName),
                           nlohmann::json::array());
      render::Error(c, *governing.error().page);
    }
    return false;
  }
  // The right is named from the stored kind and the action: deleting a "gpz" file asks for
  // "delete_gpz_files".
  if (governing->HasAccess(EntityRight(f.ObjectName, Name(action)))) return true;
  render::Error(c, Forbidden());
  return false;
}

// The file the path names: the long form's :FileID, the short form's :Object.
std::uint64_t FileID(const diverere::Context& c, const Pages& p) {
  const std::uint64_t file_id = PathID(c, p, "FileID");
  const std::uint64_t object_id = PathID(c, p, "ObjectID");
  // The short form has neither id, so both are 0 and :Object is decoded as the file's id. An
  // unreadable :FileID beside a good :ObjectID gives 0 and does not fall back to :Object.
  if (file_id == 0 && object_id == 0) return PathID(c, p, "Object");
  return file_id;
}

void GetFile(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // Read before the check because the record holds the kind and object that the rights depend on;
  // the path's own object plays no part in them.
  auto file = p.storage->GetFile(FileID(c, p), user);
  if (!file)
    return render::JSON(c, ErrorAnswer{fmt::format("get file error: {}", render::Public(c, file.error()).Text())});
  if (!Allowed(c, p, file->FileData, user, Action::kView)) return;
  // The content is not passed through this server: the browser is sent to the storage address. A
  // 302 is not cached by default, so a repeated download comes through the check again.
  diverere::tools::Redirect(c, p.scheme + "://" + file->Url, 302);
}

// Only the long path leads here, so the id is taken from :FileID alone.
void Exterminate(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto file = p.storage->GetFile(PathID(c, p, "FileID"), user);
  if (!file)
    return render::JSON(c, ErrorAnswer{fmt::format("get file error: {}", render::Public(c, file.error()).Text())});
  if (!Allowed(c, p, file->FileData, user, Action::kDelete)) return;
  // Deletes by the id in the record that was just checked, so the check and the deletion concern
  // the same file.
  if (auto deleted = p.storage->DeleteFileById(file->FileData.ID, user); !deleted)
    return render::Error(c, deleted.error());
  diverere::tools::Redirect(c, BackTo(c.Request.HTTP.header.Get("Referer"), c.Request.HTTP.header.Get("Host")), 302);
}

// Open without a login: it neither decodes the id nor reads the file, it only shows a link to the
// download path, where the login and the rights apply.
void ExternalLink(diverere::Context& c) {
  render::HTML(c, "redirect.html", {{"url", tmpl::Value("/storage/getfile/" + c.Request.Param("Object"))}});
}

}  // namespace

// Gives the name of the right a document must grant for an action on its files. An unknown kind or
// action, and an action the kind has no right for, give an empty name.
std::string_view EntityRight(std::string_view kind, std::string_view action) {
  struct Row {
    std::string_view view, upload, del;
  };
  // Built once on the first call. The views point at string literals, so the returned name stays
  // valid after the call. The contract's stages and closing documents repeat the contract's rights
  // because the contract decides over them.
  static const std::map<std::string_view, Row> rows = {
      {"gpz", {"download_gpz_files", "upload_gpz_files", "delete_gpz_files"}},
      {"gpz_item", {"download_gpz_files", "upload_gpz_files", "delete_gpz_files"}},
      // Publication files go out through the integration's own links, not these pages.
      {"gpz_eis", {"", "upload_gpz_files", ""}},
      {"procedure", {"download_procedure_files", "upload_procedure_files", "delete_procedure_files"}},
      {"procedure_lot", {"download_lot_files", "upload_lot_files", "delete_lot_files"}},
      {"procedure_proposal", {"download_proposal_files", "upload_proposal_files", "delete_proposal_files"}},
      {"contract", {"contract_download_files", "contract_upload_files", "contract_delete_files"}},
      {"contract_shipments", {"contract_download_files", "contract_upload_files", "contract_delete_files"}},
      {"contract_payments", {"contract_download_files", "contract_upload_files", "contract_delete_files"}},
      {"contract_fulfilment", {"contract_download_files", "contract_upload_files", "contract_delete_files"}},
      {"demand", {"demand_download_files", "demand_upload_files", "demand_delete_files"}},
  };
  const auto it = rows.find(kind);
  if (it == rows.end()) return {};
  if (action == "view") return it->second.view;
  if (action == "upload") return it->second.upload;
  if (action == "delete") return it->second.del;
  return {};
}

// Turns the Referer into a path on this host, or "/" when it is absent, foreign or not usable.
// With the host matching, "/plans/7?tab=2#files" comes back as "/plans/7?tab=2".
std::string BackTo(std::string_view referer, std::string_view host) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"})
    if (referer.size() > scheme.size() && Lower(referer.substr(0, scheme.size())) == scheme)
      rest = referer.substr(scheme.size());
  // The remainder is empty when the header is missing or has another scheme; without a Host there
  // is nothing to compare.
  if (rest.empty() || host.empty()) return "/";
  const std::size_t end = rest.find_first_of("/?#");
  // The authority ends at the first slash, question mark or hash; with none of them it is the
  // whole remainder.
  const std::string_view authority = rest.substr(0, end);
  // Compared whole and without regard to case, so a different port also counts as another host.
  if (Lower(authority) != Lower(host)) return "/";
  std::string target = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
  if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  // A query may follow the host directly: "?tab=2" becomes "/?tab=2", and a lone fragment, emptied
  // above, becomes "/".
  if (target.empty() || target[0] != '/') target.insert(0, "/");
  // A target such as "//name/x" starts with a slash, yet a browser reads it as another host, so
  // IsLocalPath has the last word.
  return controller::common::IsLocalPath(target) ? target : std::string("/");
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  // Without a pool there is no document store, and SameOrganisation then refuses everything that
  // depends on it.
  auto pages = std::make_shared<const Pages>(Pages{
      .storage = deps.clients.storage,
      .contracts = deps.clients.contract,
      .clients = deps.clients.document_entity_clients,
      .ids = deps.ids,
      .scheme = deps.settings.storage_scheme,
      .documents = deps.pool ? std::optional(components::procedure::documents::Store(*deps.pool)) : std::nullopt,
      .notifier = deps.notifier,
  });
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      // Tested once here for each bound handler, which is why they use p.storage without a test of
      // their own. ExternalLink is not bound, as it needs no client.
      if (!pages->storage)
        return render::Error(c, base::Error(base::Code::kUnavailable, "file pages: no storage client"));
      fn(c, u, *pages);
    };
  };
  namespace auth = middleware::authentication;
  const std::string view(kViewRight), edit(kEditRight);
  // Both download paths share one handler, and FileID tells them apart. Uploading and deleting
  // need the edit right, downloading the view right.
  return {
      auth::JSON(Methods::kForm, "/storage/fileupload/", edit, bind(Upload)).Uploads(),
      auth::Page(Methods::kGet, "/storage/getfile/:Object/:ObjectID/:FileID/", view, bind(GetFile)),
      auth::Page(Methods::kGet, "/storage/getfile/:Object/", view, bind(GetFile)),
      auth::Page(Methods::kGet, "/storage/exterminate/:Object/:ObjectID/:FileID/", edit, bind(Exterminate)).OneClick(),
      auth::Public(Methods::kGet, "/storage/getextfile/:Object/", ExternalLink),
  };
}

}  // namespace controller::storage
