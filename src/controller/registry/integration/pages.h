// The steps the publication pages of contracts, procedures and plans share: what they are served
// with, the object's files, the form's values, the portal send and the state refresh, and the
// page values every message page shows. Each page keeps what is its own (its object, its texts).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "components/integration/log.h"
#include "components/integration/mapping/mapping.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/procedure/documents/documents.h"
#include "controller/common/header.h"
#include "controller/registry/integration/schemas.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/files/file.h"
#include "lib/procedure/entity.h"
#include "lib/vezede/vezede.h"
#include "middleware/deps/deps.h"
#include "middleware/render/render.h"
#include "platform/base/error.h"
#include "platform/tmpl/value.h"
#include "services/procedure/client.h"
#include "services/storage/client.h"

namespace controller::registry::integration {

// What every publication page works with; the parts the deps lack are unset.
struct Served {
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<components::integration::Sender> sender;
  std::shared_ptr<const components::integration::Polls> polls;
  std::optional<components::integration::Log> log;
  std::optional<components::procedure::documents::Store> store;
  std::shared_ptr<components::event_log::Store> events;
  lib::crypto::url::Scrambler ids;
  // Names the pages in the line a failed event-log write prints.
  std::string_view log_name;

  static Served From(const middleware::deps::Deps& deps, std::string_view log_name);

  // Whether the shared parts are there.
  bool Ready() const { return storage && sender && polls && log && store; }

  // The id of the path parameter; 0 when it does not decrypt.
  std::uint64_t ID(const diverere::Context& c, std::string_view name = "cryptId") const;

  // An entry of the object's event log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
           std::string_view comment, const std::vector<std::string>& tags,
           const components::event_log::Rows& rows = {}) const;
};

// Handlers over the pages' one record: a record that is not Ready() answers unavailable with
// `unserved`.
template <class Pages>
auto Bind(std::shared_ptr<const Pages> pages, std::string_view unserved) {
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  return [pages, unserved](Fn fn) {
    return [pages, fn, unserved](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->Ready())
        return middleware::render::Error(c, base::Error(base::Code::kUnavailable, std::string(unserved)));
      fn(c, u, *pages);
    };
  };
}

// The deps' form binder with the publication forms' strict number fields.
lib::vezede::Binder StrictBinder(const middleware::deps::Deps& deps);

// The directory the message mappers read names and references from.
std::shared_ptr<const components::integration::formatter::Directory> Directory(const middleware::deps::Deps& deps);

void Forbidden(diverere::Context& c);

// A path parameter as it came, re-escaped for a Location header or a link.
std::string Segment(const diverere::Context& c, std::string_view name = "cryptId");

// The message record as JSON, as the sender and the pages take it.
nlohmann::json MessageOf(const components::integration::formatter::Record& message);

// The object's stored files, the first page of 999; none when the storage has none.
base::Result<std::optional<lib::files::FilesList>> StoredFiles(const services::storage::Client& storage,
                                                               std::string_view object, std::uint64_t id);

// A stored file as the portal takes it: its download link, and its meta as a JSON object ("{}"
// when it is none).
base::Result<components::integration::FileToSend> ToSend(const services::storage::Client& storage,
                                                         const lib::files::File& file, const lib::auth::User& user);

// The chosen files among the listed ones, in the list's order, each once, with their download
// links; chosen ids the list does not hold are ignored.
base::Result<std::vector<components::integration::FileToSend>> Chosen(const services::storage::Client& storage,
                                                                      const lib::files::Files& listed,
                                                                      const std::vector<std::uint64_t>& chosen,
                                                                      const lib::auth::User& user);

// Whether the request left the field's input empty: the number mapper reads nothing as 0,
// which a required number must not pass for.
bool PostedEmpty(const diverere::Context& c, const lib::vezede::Vezede& form, std::string_view name);

// Hands the portal message with its send plan to the sender; a failure is printed as
// "<what> <id> portal message: <text>".
base::Result<> SubmitToPortal(components::integration::Sender& sender, std::string_view entity, std::string_view what,
                              std::uint64_t id, const nlohmann::json& message,
                              const components::integration::SendPlan& plan);

// The end of a state refresh: the poll's failure, or back to the page.
void Refreshed(diverere::Context& c, const base::Result<>& polled, std::string_view location);

// The form's values every message page shows: the message, its text, the organisation and the
// reason given.
tmpl::Map ConfValues(const nlohmann::json& message, std::uint64_t organization_id, std::string_view reason);

// The page values every message page shows: its form's values, the object's id, the message's
// findings and their count, the object's references and links.
tmpl::Context PageValues(tmpl::Value conf, std::uint64_t id, const components::integration::mapping::PlanErrors& errors,
                         tmpl::Value xrefs, tmpl::Value links);

// A document container that is not deleted.
base::Result<components::procedure::documents::DocContainer> LiveContainer(
    const components::procedure::documents::Store& store, std::uint64_t id, const lib::auth::User& user);

// The document a container is on and the procedure whose right the page tests (the lot's
// procedure for a lot's container), with the page header of that one; none when answered.
struct ContainerDocument {
  lib::procedure::ApprovalEntity document;
  std::optional<lib::procedure::ApprovalEntity> lot_procedure;
  common::DocumentHeader header;
};

struct ContainerSources {
  const std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>>& clients;
  const services::procedure::Client& procedures;
  const common::DocumentGUIData& header;
  std::string_view right;
};

std::optional<ContainerDocument> LoadContainerDocument(diverere::Context& c, const lib::auth::User& user,
                                                       const ContainerSources& src,
                                                       const components::procedure::documents::DocContainer& container);

}  // namespace controller::registry::integration
