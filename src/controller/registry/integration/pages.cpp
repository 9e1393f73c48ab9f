/*
 * Holds the steps that portal publication pages share: collecting dependencies, reading schemas
 * and stored files, submitting a message and loading a container's document. Some functions return
 * a Result and leave the answer to the caller, while those that take a writable Context may answer
 * the request themselves. Files travel from StoredFiles through ToSend or Chosen into the plan
 * given to SubmitToPortal. Message text and tree both come from MessageOf, and schema failures go
 * through SchemaFailure before a person reads them.
 */
#include "controller/registry/integration/pages.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>

#include "controller/registry/integration/messages.h"
#include "controller/registry/integration/numbers.h"
#include "diverere/tools/tools.h"
#include "helper/text.h"
#include "lib/vezede/form.h"
#include "platform/logger/log.h"
#include "platform/record/json_tape.h"
#include "services/integration/client.h"
#include "services/integration/formatter/directory.h"

namespace controller::registry::integration {

namespace ci = ::components::integration;
namespace documents = ::components::procedure::documents;
namespace render = ::middleware::render;

namespace {

constexpr std::uint64_t kShownFiles = 999;

}  // namespace

// Without a pool the log, the document store and the event store stay empty while the rest is
// still filled, so code that uses one of the three has to check it or rely on a readiness test.
Served Served::From(const middleware::deps::Deps& deps, std::string_view log_name) {
  return Served{
      .storage = deps.clients.storage,
      .sender = deps.integration_sender,
      .polls = deps.integration_polls,
      .log = deps.pool ? std::optional(ci::Log(*deps.pool)) : std::nullopt,
      .store = deps.pool ? std::optional(documents::Store(*deps.pool)) : std::nullopt,
      .events = deps.pool ? std::make_shared<::components::event_log::Store>(*deps.pool) : nullptr,
      .ids = deps.ids,
      .log_name = log_name,
  };
}

// A parameter that does not decrypt gives 0 and not an error, so callers must treat 0 as "no such
// object".
std::uint64_t Served::ID(const diverere::Context& c, std::string_view name) const {
  return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
}

// Recording an event is secondary to the action it describes: a failure is printed under the
// page's log name and the caller is not told. Without an event store the call does nothing.
void Served::Log(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
                 std::string_view comment, const std::vector<std::string>& tags,
                 const ::components::event_log::Rows& rows) const {
  if (!events) return;
  if (auto done = events->LogAdd(user.OrganizationID, user.UserID, type, object, id, comment, tags, rows); !done)
    logger::Print(fmt::format("{} log: {}", log_name, done.error().Text()));
}

// Works on a copy of the binder, and the strict mappers are registered after those it already has.
lib::vezede::Binder StrictBinder(const middleware::deps::Deps& deps) {
  lib::vezede::Binder binder = deps.binder;
  BindStrictNumbers(binder);
  return binder;
}

std::shared_ptr<const ci::formatter::Directory> Directory(const middleware::deps::Deps& deps) {
  return services::integration::formatter::NewDirectory({.counteragents = deps.clients.counteragent,
                                                         .subdivisions = deps.clients.subdivisions,
                                                         .users = deps.clients.users,
                                                         .specification = deps.clients.specification});
}

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

std::string Segment(const diverere::Context& c, std::string_view name) {
  return helper::PercentEncode(c.Request.Param(name), "=");
}

// The record is first turned into the formatter's own JSON and then into a tree, so a page that
// shows the message and the sender that submits it can work from the same conversion.
nlohmann::json MessageOf(const ci::formatter::Record& message) {
  return record::TreeOf(ci::formatter::ToJson(ci::formatter::Any::Of(message)));
}

SchemaReader ServedSchemas(const middleware::deps::Deps& deps) {
  auto integration = deps.clients.integration;
  // Without a client the returned reader is empty, not one that fails when called, so callers can
  // test it before building on it. Otherwise the lambda holds the client by value and can outlive
  // `deps`.
  if (!integration) return {};
  return [integration](std::uint64_t organization_id, std::string_view name) -> base::Result<ci::formatter::Schema> {
    auto s = integration->GetSchema(organization_id, name);
    if (!s) return std::unexpected(s.error());
    return std::move(s->Schema);
  };
}

// `read` has to be non-empty. The schema is returned shared and constant, so several holders can
// use one copy.
base::Result<std::shared_ptr<const ci::formatter::Schema>> ReadSchema(const SchemaReader& read,
                                                                      std::uint64_t organization_id,
                                                                      std::string_view name) {
  auto s = read(organization_id, name);
  // Harmless for a reader that has already reworded its failure: the first pass turns kNotFound
  // into kConflict, which a second pass leaves alone.
  if (!s) return std::unexpected(SchemaFailure(name, s.error()));
  return std::make_shared<const ci::formatter::Schema>(std::move(*s));
}

// Three outcomes are kept apart: a list, an empty optional when the storage knows no files for the
// object, and an error for any other failure, which must not be mistaken for "no files".
base::Result<std::optional<lib::files::FilesList>> StoredFiles(const services::storage::Client& storage,
                                                               std::string_view object, std::uint64_t id) {
  auto files = storage.GetAllObjectFiles(object, id, kShownFiles, 1);
  if (files) return std::optional<lib::files::FilesList>(std::move(*files));
  if (files.error().code() == base::Code::kNotFound) return std::optional<lib::files::FilesList>();
  return std::unexpected(files.error());
}

base::Result<ci::FileToSend> ToSend(const services::storage::Client& storage, const lib::files::File& file,
                                    const lib::auth::User& user) {
  auto link = storage.GetFile(file.ID, user);
  if (!link) return std::unexpected(link.error());
  // Parsing is told not to throw, so malformed text yields a discarded value. That value, like any
  // other that is not an object, becomes "{}": an empty Meta and "[1]" both give "{}", while {"a":
  // 1} is kept as {"a":1}.
  const auto meta = nlohmann::json::parse(file.Meta.empty() ? "{}" : file.Meta, nullptr, false);
  return ci::FileToSend{.id = file.ID,
                        .address = link->Url,
                        .name = file.Name,
                        .meta = meta.is_object() ? meta.dump() : "{}",
                        .created_at = {}};
}

// Walks the listed files and not the posted ids, so an id outside the list is ignored and the
// order is that of the list. With 4, 7, 9 listed and 9, 4, 12 chosen, the result is 4, 9.
base::Result<std::vector<ci::FileToSend>> Chosen(const services::storage::Client& storage,
                                                 const lib::files::Files& listed,
                                                 const std::vector<std::uint64_t>& chosen,
                                                 const lib::auth::User& user) {
  std::vector<ci::FileToSend> out;
  for (const auto& f : listed) {
    if (std::find(chosen.begin(), chosen.end(), f.ID) == chosen.end()) continue;
    // A file listed twice is sent once; the check comes before ToSend, which also saves asking for
    // its link again.
    if (std::any_of(out.begin(), out.end(), [&](const ci::FileToSend& s) { return s.id == f.ID; })) continue;
    auto file = ToSend(storage, f, user);
    if (!file) return std::unexpected(file.error());
    out.push_back(std::move(*file));
  }
  return out;
}

// Reads the raw posted text, because the strict mappers give 0 for both an empty field and a typed
// "0". A name the form does not have gives false, and a request that cannot be parsed counts as
// empty.
bool PostedEmpty(const diverere::Context& c, const lib::vezede::Vezede& form, std::string_view name) {
  const auto* field = form.GetField(name);
  if (!field) return false;
  auto parsed = lib::vezede::ParseRequest(c.Request.HTTP);
  return !parsed || parsed->BodyFirst(field->HashName).empty();
}

// The row that Submit returns is dropped, as callers need only success or failure. A failure is
// both logged with the object's kind and id and returned, so the caller still has to answer the
// request.
base::Result<> SubmitToPortal(ci::Sender& sender, std::string_view entity, std::string_view what, std::uint64_t id,
                              const nlohmann::json& message, const ci::SendPlan& plan) {
  auto row = sender.Submit(entity, id, message, ci::kEIS, plan);
  if (row) return {};
  logger::Print(fmt::format("{} {} portal message: {}", what, id, row.error().Text()));
  return std::unexpected(row.error());
}

void Refreshed(diverere::Context& c, const base::Result<>& polled, std::string_view location) {
  if (!polled) return render::Error(c, polled.error());
  diverere::tools::Redirect(c, location, 302);
}

// The message is passed twice: as a tree for templates that pick out fields, and as indented text
// for showing it whole.
tmpl::Map ConfValues(const nlohmann::json& message, std::uint64_t organization_id, std::string_view reason) {
  return tmpl::Map{{"Plan", tmpl::Value::From(message)},
                   {"PlanText", tmpl::Value(message.dump(2))},
                   {"OrganizationID", tmpl::Value(organization_id)},
                   {"UpdateReason", tmpl::Value(std::string(reason))}};
}

tmpl::Context PageValues(tmpl::Value conf, std::uint64_t id, const ci::mapping::PlanErrors& errors, tmpl::Value xrefs,
                         tmpl::Value links) {
  return tmpl::Context{
      {"conf", std::move(conf)},        {"procId", tmpl::Value(id)},
      {"planErrors", Findings(errors)}, {"totalErrors", tmpl::Value(static_cast<std::int64_t>(errors.size()))},
      {"xrefs", std::move(xrefs)},      {"links", std::move(links)}};
}

// A deleted container is reported exactly as a missing one. The flag is read only when the lookup
// succeeded; a failed lookup is returned unchanged.
base::Result<documents::DocContainer> LiveContainer(const documents::Store& store, std::uint64_t id,
                                                    const lib::auth::User& user) {
  auto container = store.GetContainer(id, user);
  if (container && container->IsDeleted) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return container;
}

// An empty result means that the request has been answered, here or by the header callback. The
// document is read before any access check, because a lot's own data is needed to find the
// procedure that decides on access.
std::optional<ContainerDocument> LoadContainerDocument(diverere::Context& c, const lib::auth::User& user,
                                                       const ContainerSources& src,
                                                       const documents::DocContainer& container) {
  const auto fail = [&](const base::Error& e) {
    render::Error(c, e);
    return std::nullopt;
  };
  // A kind without a document client has no page.
  const auto client = src.clients.find(container.Entity);
  if (client == src.clients.end() || !client->second)
    return fail(base::Error(base::Code::kNotFound, std::string(base::kNotFound)));
  auto document = client->second->GetObject(container.EntityID, user.UserID);
  if (!document) return fail(document.error());
  ContainerDocument out;
  // A lot is judged by the rights on its procedure, which also supplies the page header. Any other
  // kind is judged by the document itself.
  if (container.Entity == "procedure_lot") {
    auto procedure = src.procedures.GetObject(document->ProcId, user.UserID);
    if (!procedure) return fail(procedure.error());
    if (!procedure->HasAccess(src.right)) {
      Forbidden(c);
      return std::nullopt;
    }
    // The header has to be built before the procedure is moved into the result on the next line.
    out.header = src.header(c, "procedure", procedure->ProcId, *procedure, user);
    out.lot_procedure = std::move(*procedure);
  } else {
    if (!document->HasAccess(src.right)) {
      Forbidden(c);
      return std::nullopt;
    }
    out.header = src.header(c, container.Entity, container.EntityID, *document, user);
  }
  // The header callback gets the context and may stop the request, so this is checked before a
  // document is handed back for rendering.
  if (c.Stopped()) return std::nullopt;
  out.document = std::move(*document);
  return out;
}

}  // namespace controller::registry::integration
