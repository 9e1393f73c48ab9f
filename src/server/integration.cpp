/*
 * Adapts the integration service's client and the bridge's client to the interfaces and handles
 * that the pages call. Most calls go the same way: forward the ids to a client, return its error
 * unchanged, or move its rows into the page's own types. Catalogs and schemas take two steps, a
 * fetch from the bridge and a later store through the service, with the page carrying the data
 * between them. The closures share ownership of the clients and so keep them alive. SetOnecMapper
 * adds the mapping handles to a OneC that NewIntegrationPages has already filled, since filling it
 * replaces the whole struct.
 */
#include "server/integration.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/integration/onec/contract.h"
#include "components/integration/validator/validator.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "middleware/deps/deps.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/integration/bridge/client.h"
#include "services/integration/client.h"
#include "services/integration/formatter/directory.h"

namespace server {

namespace {

namespace bm = bridge_messages::response;
namespace sub = controller::configurator::subdivisions;
namespace cag = controller::configurator::counteragents;
namespace cfgi = controller::configurator::integration;
namespace ctt = controller::configurator::contracts;
namespace ctr = controller::contracts;
namespace ol = lib::procedure::meta::form::options_loaders;

// The counteragent register and the contract's 1C page show the same task log fields.
template <class Out, class In>
std::vector<Out> LogsAs(std::vector<In>& logs) {
  // The strings are moved out of the caller's logs, which must not be read afterwards; both
  // callers pass a local result they are about to drop. Out has to be an aggregate with these six
  // members in this order, as designated initializers demand.
  std::vector<Out> out;
  out.reserve(logs.size());
  for (auto& l : logs)
    out.push_back({.Message = std::move(l.Message),
                   .IsRequest = l.IsRequest,
                   .Direction = std::move(l.Direction),
                   .Context = std::move(l.Context),
                   .Success = l.Success,
                   .Created_at = std::move(l.Created_at)});
  return out;
}
using services::integration::bridge::Token;

// Returning the bare unexpected value, not a Result of one type, lets the same helper serve
// functions with different result types, such as the row lists and the schema text below.
std::unexpected<base::Error> NoBridge() {
  return base::Fail(base::Code::kUnavailable, "the integration bridge is not configured");
}

// The party's token is not part of the query; each call passes it separately as a Token.
services::integration::bridge::CatalogQuery Query(const sub::BridgeParty& party) {
  return {.Inn = party.INN, .Kpp = party.KPP, .Ogrn = party.OGRN};
}

// A zero date becomes an empty text, so the pages show nothing for a time that was not set.
// Otherwise the layout is the usual reference time: 5 March 2024, 09:07 gives "2024-03-05
// 09:07:00".
std::string TimeText(const lib::sql::Date& d) { return d.IsZero() ? std::string() : d.Format("2006-01-02 15:04:05"); }

// The read methods ask the bridge with the party's token and identifiers; the Update methods write
// rows to the integration service under an organization and subdivision. Nothing is kept between
// the two, so the caller must hand the fetched rows back. bridge_ may be null and is tested in
// each read, while integration_ is used untested and must not be null.
class Catalogs final : public sub::Catalogs {
 public:
  Catalogs(std::shared_ptr<const services::integration::Client> integration,
           std::shared_ptr<const services::integration::bridge::Client> bridge)
      : integration_(std::move(integration)), bridge_(std::move(bridge)) {}

  base::Result<std::vector<sub::PurchaseMethod>> PurchaseMethods(const sub::BridgeParty& party) const override {
    if (!bridge_) return NoBridge();
    // The result is a local copy of the answer, so the names can be moved out of it in the loop
    // below.
    auto rows = bridge_->PurchaseMethods(Token(party.Token), Query(party));
    if (!rows) return std::unexpected(rows.error());
    std::vector<sub::PurchaseMethod> out;
    for (auto& r : *rows) out.push_back({.Name = std::move(r.Name), .Code = r.Code, .IsElectronic = r.IsElectronic});
    return out;
  }
  base::Result<std::vector<sub::ProtocolType>> ProtocolTypes(const sub::BridgeParty& party) const override {
    if (!bridge_) return NoBridge();
    auto rows = bridge_->ProtocolTypes(Token(party.Token), Query(party));
    if (!rows) return std::unexpected(rows.error());
    std::vector<sub::ProtocolType> out;
    for (auto& r : *rows)
      out.push_back({.Name = std::move(r.Name), .Code = r.Code, .PurchaseMethods = std::move(r.PurchaseMethods)});
    return out;
  }
  // Simple takes the whole result, failure included, so the error check for both code-and-name
  // catalogs sits in one place.
  base::Result<std::vector<sub::CatalogRow>> ContractDocumentTypes(const sub::BridgeParty& party) const override {
    if (!bridge_) return NoBridge();
    return Simple(bridge_->ContractDocumentTypes(Token(party.Token), Query(party)));
  }
  base::Result<std::vector<sub::CatalogRow>> SBPurchaseGroups(const sub::BridgeParty& party) const override {
    if (!bridge_) return NoBridge();
    return Simple(bridge_->SBPurchaseGroups(Token(party.Token), Query(party)));
  }

  // Converts the page's rows back to the bridge's response type, which is the form the service
  // client takes. The rows are const here and so are copied. The bridge itself is not needed, and
  // an empty list is still sent on as an empty classifier.
  base::Result<> UpdatePurchaseMethodsClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                                 const std::vector<sub::PurchaseMethod>& rows) const override {
    bm::PurchaseMethodsResponse out;
    for (const auto& r : rows) out.push_back({.Name = r.Name, .Code = r.Code, .IsElectronic = r.IsElectronic});
    return integration_->UpdatePurchaseMethodsClassifier(organization_id, subdivision_id, out);
  }
  base::Result<> UpdateProtocolTypesClassifier(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                               const std::vector<sub::ProtocolType>& rows) const override {
    bm::ProtocolTypesResponse out;
    // Each protocol type carries its list of purchase methods along; dropping it here would store
    // the types without that link.
    for (const auto& r : rows) out.push_back({.Name = r.Name, .Code = r.Code, .PurchaseMethods = r.PurchaseMethods});
    return integration_->UpdateProtocolTypesClassifier(organization_id, subdivision_id, out);
  }
  base::Result<> UpdateContractDocumentTypes(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                             const std::vector<sub::CatalogRow>& rows) const override {
    return integration_->UpdateContractDocumentTypes(organization_id, subdivision_id, Catalog(rows));
  }
  base::Result<> UpdatesbPurchaseGroups(std::uint64_t organization_id, std::uint64_t subdivision_id,
                                        const std::vector<sub::CatalogRow>& rows) const override {
    return integration_->UpdatesbPurchaseGroups(organization_id, subdivision_id, Catalog(rows));
  }

 private:
  static base::Result<std::vector<sub::CatalogRow>> Simple(base::Result<bm::SimpleCatalog> rows) {
    if (!rows) return std::unexpected(rows.error());
    std::vector<sub::CatalogRow> out;
    for (auto& r : *rows) out.push_back({.Code = r.Code, .Name = std::move(r.Name)});
    return out;
  }
  // The reverse of Simple, for the way back to the service.
  static bm::SimpleCatalog Catalog(const std::vector<sub::CatalogRow>& rows) {
    bm::SimpleCatalog out;
    for (const auto& r : rows) out.push_back({.Code = r.Code, .Name = r.Name});
    return out;
  }

  std::shared_ptr<const services::integration::Client> integration_;
  std::shared_ptr<const services::integration::bridge::Client> bridge_;
};

// Works on the integration client alone, so a null bridge does not affect it. The client must not
// be null, which NewIntegrationPages checks before making one.
class Exchange final : public cag::Exchange {
 public:
  explicit Exchange(std::shared_ptr<const services::integration::Client> integration)
      : integration_(std::move(integration)) {}

  base::Result<> CreateImportCounteragentsTask(std::uint64_t organization_id, std::uint64_t user_id) const override {
    return integration_->CreateImportCounteragentsTask(organization_id, user_id);
  }
  base::Result<> CreateImportCounteragentTask(std::uint64_t organization_id, std::uint64_t external_id,
                                              std::uint64_t user_id) const override {
    // Three neighbouring arguments of the same integer type: a swapped pair would still compile,
    // so keep the order equal to the client's.
    return integration_->CreateImportCounteragentTask(organization_id, external_id, user_id);
  }
  base::Result<cag::TasksPaginator> GetTasksPaginator(std::uint64_t organization_id, std::uint64_t page,
                                                      std::uint64_t rows_limit,
                                                      const std::vector<std::string>& names) const override {
    auto tasks = integration_->GetTasksPaginator(organization_id, page, rows_limit, names);
    if (!tasks) return std::unexpected(tasks.error());
    // Total is taken from the service and not counted from Tasks, which holds just the rows of the
    // requested page.
    cag::TasksPaginator out{.Total = tasks->Total, .Tasks = {}};
    for (auto& t : tasks->Tasks)
      out.Tasks.push_back({.ID = t.TaskID,
                           .Status = std::move(t.Status),
                           .Name = std::move(t.Name),
                           .Created = std::move(t.CreatedAt),
                           .Updated = std::move(t.UpdatedAt)});
    return out;
  }
  base::Result<std::vector<cag::Log>> GetTaskLogs(std::uint64_t organization_id, std::uint64_t task_id) const override {
    auto logs = integration_->GetTaskLogs(organization_id, task_id);
    if (!logs) return std::unexpected(logs.error());
    return LogsAs<cag::Log>(*logs);
  }

 private:
  std::shared_ptr<const services::integration::Client> integration_;
};

using SchemaGetter = base::Result<bm::SchemaResponse> (services::integration::bridge::Client::*)(const Token&) const;

// The bridge's read of each schema the pages fetch, by name.
SchemaGetter GetterOf(std::string_view name) {
  using C = services::integration::bridge::Client;
  // Pointers to members let one call site in FetchSchema serve all the schemas; a new schema needs
  // only a row here. The getters must share the signature of SchemaGetter.
  static constexpr std::pair<std::string_view, SchemaGetter> kTable[] = {
      {"PurchasePlanRequest", &C::EISPurchasePlanSchema},
      {"PurchaseRequest", &C::EISPurchaseSchema},
      {"ProtocolRequest", &C::EISProtocolSchema},
      {"ContractRequest", &C::EISContractSchema},
      {"PurchaseContractRequest", &C::EISPurchaseContractSchema},
      {"ContractCancellationRequest", &C::EISContractCancellationSchema},
      {"ContractPerformanceRequest", &C::EISContractPerformanceSchema},
      {"SBPurchase", &C::SBPurchaseSchema},
      {"SBGenericProtocol", &C::SBGenericProtocolSchema},
      {"SBPurchaseSO", &C::SBPurchaseSOSchema},
  };
  // The whole name is compared, case included: "SBPurchaseSO" does not stop at the "SBPurchase"
  // row, and "sbpurchase" finds nothing.
  for (const auto& [n, getter] : kTable)
    if (n == name) return getter;
  // Calling through a null member pointer is undefined, so the caller has to test for this value
  // first.
  return nullptr;
}

// Fetching and storing are separate handles joined by JSON text: FetchSchema serializes one bridge
// schema, and StoreSchemas later parses a set of such texts back into the same type. Only the
// fetch needs the bridge; storing and listing go through the integration client.
cfgi::Handles SchemaHandles(std::shared_ptr<const services::integration::Client> integration,
                            std::shared_ptr<const services::integration::bridge::Client> bridge) {
  cfgi::Handles h;
  h.FetchSchema = [bridge](std::uint64_t, std::string_view token, std::string_view name) -> base::Result<std::string> {
    if (!bridge) return NoBridge();
    // The name is looked up before the request, so an unknown one fails as invalid without a call
    // to the bridge.
    SchemaGetter getter = GetterOf(name);
    if (getter == nullptr) return base::Fail(base::Code::kInvalid, "no such schema: " + std::string(name));
    // shared_ptr has no ->* operator, hence the dereference before the member pointer is applied.
    auto schema = ((*bridge).*getter)(Token(std::string(token)));
    if (!schema) return std::unexpected(schema.error());
    return record::Marshal(*schema);
  };
  h.StoreSchemas = [integration](const cfgi::Fetched& fetched, std::uint64_t organization_id) -> base::Result<> {
    std::map<std::string, bm::SchemaResponse> schemas;
    for (const auto& [name, text] : fetched) {
      bm::SchemaResponse schema;
      // All texts are parsed before the store call below. If the second of three cannot be read,
      // its error is returned and none of the three is stored.
      if (auto read = record::Unmarshal(text, schema); !read) return read;
      // emplace would keep the first schema if a name came twice.
      schemas.emplace(name, std::move(schema));
    }
    return integration->StoreSchemas(schemas, organization_id);
  };
  h.GetOrganizationSchemas = [integration](std::uint64_t organization_id) -> base::Result<std::vector<cfgi::Schema>> {
    auto schemas = integration->GetOrganizationSchemas(organization_id);
    if (!schemas) return std::unexpected(schemas.error());
    std::vector<cfgi::Schema> out;
    out.reserve(schemas->size());
    // The typed schema goes out as JSON text and both dates as text, so the page needs none of the
    // service's types.
    for (auto& s : *schemas)
      out.push_back({.ID = s.ID,
                     .Name = std::move(s.Name),
                     .Version = std::move(s.Version),
                     .Schema = record::MarshalString(s.Schema),
                     .Created_at = TimeText(s.Created_at),
                     .Updated_at = TimeText(s.Updated_at)});
    return out;
  };
  return h;
}

// Takes the schema by value so its strings can be moved. The shape stays two levels deep, nodes
// holding entries and entries holding fields, but each field is reduced to what the wizard's own
// item type holds.
ctt::Schema WizardSchema(services::integration::response::Schema s) {
  ctt::Schema out{.ID = s.ID, .Name = std::move(s.Name), .Version = std::move(s.Version), .Schema = {}};
  for (auto& [node, sr] : s.Schema) {
    ctt::SchemaEntry entry{.SchemaType = std::move(sr.SchemaType),
                           .Version = std::move(sr.Version),
                           .Title = std::move(sr.Title),
                           .Schema = {}};
    // The keys are copied while the items behind them are moved. Export shrinks to a flag: a field
    // with any export content gives true, an empty one false, and the content itself does not
    // reach the wizard.
    for (auto& [field, item] : sr.Schema)
      entry.Schema.emplace(field, ctt::SchemaItem{.Label = std::move(item.Label),
                                                  .Required = item.Required,
                                                  .Type = std::move(item.Type),
                                                  .Export = !item.Export.empty()});
    out.Schema.emplace(node, std::move(entry));
  }
  return out;
}

// Sets the handles that need only the integration client. MapContract and Validate stay unset
// here; SetOnecMapper adds them, because they also need the database pool and other services.
ctr::OneC OnecHandles(std::shared_ptr<const services::integration::Client> integration) {
  ctr::OneC h;
  h.GetSchema = [integration](std::uint64_t organization_id, std::string_view name) -> base::Result<ctr::OnecSchema> {
    auto s = integration->GetSchema(organization_id, name);
    if (!s) return std::unexpected(s.error());
    // The typed schema is turned into JSON by way of its text. With exceptions switched off, a
    // text that does not parse gives a discarded value instead of a throw; schema_of in
    // SetOnecMapper reads this JSON back.
    auto schema = nlohmann::json::parse(record::MarshalString(s->Schema), nullptr, false);
    return ctr::OnecSchema{.Id = s->ID, .Name = s->Name, .Version = s->Version, .Schema = std::move(schema)};
  };
  h.CreateExportContractTask = [integration](std::uint64_t organization_id, std::uint64_t changer_id,
                                             std::uint64_t contract_id, const ctr::OnecPlan& plan) {
    // Starting from an explicit object matters for an empty plan: the context is then {} and not
    // null, which is what a default-made json value would be.
    nlohmann::json context = nlohmann::json::object();
    for (const auto& [k, v] : plan) context[k] = v;
    return integration->CreateExportContractTask(organization_id, changer_id, contract_id, context);
  };
  h.GetTasksPaginatorByObject = [integration](std::uint64_t organization_id, std::uint64_t page, std::uint64_t rows,
                                              std::uint64_t object_id, std::string_view object,
                                              const std::vector<std::string>& names) -> base::Result<ctr::OnecTasks> {
    // The page number, row limit and object id are all plain integers, so their order here is not
    // checked by the compiler.
    auto tasks = integration->GetTasksPaginatorByObject(organization_id, page, rows, object_id, object, names);
    if (!tasks) return std::unexpected(tasks.error());
    ctr::OnecTasks out{.Tasks = {}, .Total = tasks->Total};
    for (auto& t : tasks->Tasks)
      out.Tasks.push_back({.TaskID = t.TaskID,
                           .Status = std::move(t.Status),
                           .Name = std::move(t.Name),
                           .CreatedAt = std::move(t.CreatedAt),
                           .UpdatedAt = std::move(t.UpdatedAt)});
    return out;
  };
  h.GetTaskLogs = [integration](std::uint64_t organization_id,
                                std::uint64_t task_id) -> base::Result<std::vector<ctr::OnecLog>> {
    auto logs = integration->GetTaskLogs(organization_id, task_id);
    if (!logs) return std::unexpected(logs.error());
    return LogsAs<ctr::OnecLog>(*logs);
  };
  h.GetContractOnecData = [integration](std::uint64_t organization_id,
                                        std::uint64_t contract_id) -> base::Result<ctr::OnecIdentity> {
    auto data = integration->GetContractOnecData(organization_id, contract_id);
    if (!data) return std::unexpected(data.error());
    // A contract whose update time is zero gets an empty UpdatedAt through TimeText.
    return ctr::OnecIdentity{.GUID = std::move(data->GUID), .UpdatedAt = TimeText(data->UpdatedAt)};
  };
  return h;
}

template <class C>
std::vector<ol::ClassifierItem> Items(const C& classifier) {
  std::vector<ol::ClassifierItem> out;
  out.reserve(classifier.Items.size());
  for (const auto& item : classifier.Items) {
    ol::ClassifierItem o{.Code = item.Code, .Name = item.Name, .IsElectronic = false};
    // Tested at compile time for each classifier type: where the items have no IsElectronic member
    // the assignment is left out and the false set above stays. This lets one function serve both
    // the purchase methods and the simple code-and-name lists.
    if constexpr (requires { item.IsElectronic; }) o.IsElectronic = item.IsElectronic;
    out.push_back(std::move(o));
  }
  return out;
}

// C is given by the caller and names the classifier type; Read is deduced from the member pointer.
// The returned closure owns a share of the client, so it may outlive the call that made it. A
// failed read is passed on, not turned into an empty list.
template <class C, class Read>
ol::Hooks::Classifier Loader(std::shared_ptr<const services::integration::Client> integration, Read read) {
  return [integration, read](std::uint64_t organization,
                             std::uint64_t subdivision) -> base::Result<std::vector<ol::ClassifierItem>> {
    base::Result<C> classifier = ((*integration).*read)(organization, subdivision);
    if (!classifier) return std::unexpected(classifier.error());
    return Items(*classifier);
  };
}

}  // namespace

IntegrationPages NewIntegrationPages(std::shared_ptr<const services::integration::Client> integration,
                                     std::shared_ptr<const services::integration::bridge::Client> bridge) {
  // Without the service client even the bridge goes unused, since fetched catalogs and schemas
  // could not be stored.
  if (!integration) return {};
  IntegrationPages out;
  // The bridge is passed on even when null; the methods that need it answer with the unavailable
  // error themselves.
  out.catalogs = std::make_shared<const Catalogs>(integration, bridge);
  out.exchange = std::make_shared<const Exchange>(integration);
  out.schemas = SchemaHandles(integration, bridge);
  out.contract_types.GetSchema = [integration](std::uint64_t organization_id,
                                               std::string_view name) -> base::Result<ctt::Schema> {
    auto s = integration->GetSchema(organization_id, name);
    if (!s) return std::unexpected(s.error());
    return WizardSchema(std::move(*s));
  };
  out.onec = OnecHandles(integration);
  // This page takes the service's schema type as it is, so it is moved out without the conversions
  // the wizard and the 1C page need.
  out.sb_ast.GetSchema = [integration](std::uint64_t organization_id,
                                       std::string_view name) -> base::Result<bm::SchemaResponse> {
    auto s = integration->GetSchema(organization_id, name);
    if (!s) return std::unexpected(s.error());
    return std::move(s->Schema);
  };
  return out;
}

// Both handles get the schema as the JSON made by GetSchema in OnecHandles and decode it again on
// each call. The pool and the formatter context are copied into MapContract, so deps need not
// outlive this function.
void SetOnecMapper(ctr::OneC& onec, const middleware::deps::Deps& deps) {
  if (!deps.pool) return;
  namespace ci = components::integration;
  ci::formatter::Context ctx;
  ctx.directory = services::integration::formatter::NewDirectory({.counteragents = deps.clients.counteragent,
                                                                  .subdivisions = deps.clients.subdivisions,
                                                                  .users = deps.clients.users,
                                                                  .specification = deps.clients.specification});
  // The page hands the schema on as JSON; an undecodable one has no records.
  auto schema_of = [](const ctr::OnecSchema& s) {
    ci::formatter::Schema out;
    // Clearing drops whatever a failed decode may have filled in, so the mapper sees either a full
    // schema or an empty one.
    if (!record::Decode(s.Schema, out)) out.clear();
    return out;
  };
  onec.MapContract = [pool = *deps.pool, ctx, schema_of](const ctr::OnecSchema& schema,
                                                         const lib::contract::Contract& contract,
                                                         const lib::auth::User& user) {
    auto mapped = ci::onec::MapContract(schema_of(schema), contract, user, pool, ctx);
    ctr::OnecMapped out;
    // Formatter values have their own type, so each passes through JSON text to become a plan
    // value. Validate goes the other way with Any::FromJson.
    for (const auto& [k, v] : mapped.record) out.Plan.emplace(k, nlohmann::json::parse(ci::formatter::ToJson(v)));
    for (auto& e : mapped.errors) out.Errors.push_back({.Field = std::move(e.Field), .Err = std::move(e.Err)});
    // A general failure is reported beside the record and the field errors, not in place of them,
    // so the page may receive all three at once. Failure is left untouched when there is none.
    if (mapped.error) out.Failure = mapped.error->Text();
    return out;
  };
  onec.Validate = [schema_of](const ctr::OnecSchema& schema, std::string_view node, const ctr::OnecPlan& plan) {
    // The validator takes the schema through a shared pointer, so the decoded copy is put on the
    // heap and not kept as a local value.
    auto s = std::make_shared<const ci::formatter::Schema>(schema_of(schema));
    ci::onec::Contract record{.Validators = {ci::validator::NotEmpty(s)}};
    ci::formatter::Record items;
    for (const auto& [k, v] : plan) items.emplace(k, ci::formatter::Any::FromJson(v));
    ci::mapping::PlanErrors errors;
    // The page gets only the messages of the errors this check added, without their field names;
    // an empty list means the check added none.
    auto [ok, added] = record.Validate(node, items, errors);
    std::vector<std::string> out;
    for (auto& e : added) out.push_back(std::move(e.Err));
    return out;
  };
}

void FillIntegrationLoaders(ol::Hooks& hooks, std::shared_ptr<const services::integration::Client> integration) {
  // The hooks keep whatever they held before when there is no client.
  if (!integration) return;
  namespace rs = services::integration::response;
  using C = services::integration::Client;
  // The type named for each loader has to fit the result of the getter beside it. The last two
  // lists share one classifier type and differ only in the getter.
  hooks.PurchaseMethodEIS = Loader<rs::PurchaseMethodsClassifier>(integration, &C::GetPurchaseMethodsClassifier);
  hooks.ProtocolTypesEIS = Loader<rs::ProtocolTypesClassifier>(integration, &C::GetProtocolTypesClassifier);
  hooks.ContractDocTypesEIS = Loader<rs::SimpleClassifier>(integration, &C::GetContractDocumentTypes);
  hooks.SBPurchaseGroups = Loader<rs::SimpleClassifier>(integration, &C::GetsbPurchaseGroups);
}

}  // namespace server
