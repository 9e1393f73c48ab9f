/*
 * Serves the render and the test of document templates. Both fetch the template by its link first;
 * a render then builds the template context from the request and the configured sources, runs the
 * engine and returns the archive in Base64. Context values are written in a fixed order, and later
 * ones replace earlier ones of the same name. A failing step ends the call with its error, except
 * for the work group, which falls back to an empty map.
 */
#include "services/docx/server.h"

#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include "helper/text.h"
#include "platform/logger/log.h"
#include "services/docx/http.h"
#include "services/serve.h"

namespace services::docx {

namespace {

// Every three input bytes, or part of three, become four characters: 5 bytes give 4 * ((5 + 2) /
// 3) = 8. EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
// The input length must fit an int.
std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The link's query as a request line carries it: the file name is in it as stored ("?name=Акт
// приёмки.docx"), so every byte but the unreserved ones, "=", "&" and "?" is percent-encoded.
std::string QueryEncoded(std::string_view query) { return helper::PercentEncode(query, "=&?"); }

// Strips whole runs of brackets at both ends and leaves inner ones: "[[a[1]b]" becomes "a[1]b".
// The second loop stops at b, so a string of brackets alone gives an empty result.
std::string TrimBrackets(std::string s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == '[') ++b;
  std::size_t e = s.size();
  while (e > b && s[e - 1] == ']') --e;
  return s.substr(b, e - b);
}

}  // namespace

// The query of a signed link carries its signature, so logs and error texts show only the part
// before "?". A link without a query is returned whole.
std::string LinkForLog(std::string_view link) { return std::string(link.substr(0, link.find('?'))); }

base::Result<std::string> FetchTemplate(const FetchSettings& s, std::string_view link) {
  // host[:port]/protected/... or /public/...: nothing else is fetched.
  const std::size_t slash = link.find('/');
  // For "h:81/public/a.docx?x=1" host is "h:81", bare is "/public/a.docx" and address is both
  // joined. Without a slash the path is empty and the link is refused below.
  const std::string_view host = link.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : link.substr(slash);
  const std::string_view bare = path.substr(0, path.find('?'));
  const std::string_view address = link.substr(0, link.find('?'));
  // The host must equal the configured one exactly, port included, and an empty setting refuses
  // every link. "@" or "#" would change which part of the URL counts as the host or path, and "%"
  // could spell dots or slashes that the literal comparisons do not see.
  const bool allowed = !s.storage_server.empty() && host == s.storage_server &&
                       (bare.starts_with("/protected/") || bare.starts_with("/public/")) &&
                       bare.find("/../") == std::string_view::npos && bare.find("/./") == std::string_view::npos &&
                       address.find_first_of("\\#@ \r\n\t") == std::string_view::npos &&
                       bare.find('%') == std::string_view::npos;
  if (!allowed) {
    return base::Fail(base::Code::kInvalid, "docx: template link not on the storage server: " + LinkForLog(link));
  }
  logger::Print("===========");
  logger::Printf("[{}] getting template from {}",
                 logger::Stamp(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()),
                 LinkForLog(link));
  logger::Print("===========");
  HttpRequest req;
  // The address goes out exactly as checked above; only the query is encoded. With no query the
  // remainder is empty.
  req.url = s.scheme + "://" + std::string(address) + QueryEncoded(link.substr(address.size()));
  req.ca_file = s.ca_file;
  req.connect_timeout = s.connect_timeout;
  req.timeout = s.timeout;
  req.max_body = s.max_template;
  auto got = Exchange(req);
  if (!got) {
    logger::Printf("Error getting file {} {}", LinkForLog(link), got.error().Text());
    logger::Print("===========");
    return std::unexpected(got.error());
  }
  // Only 200 counts as success, so even a 204 fails. Missing and forbidden templates keep codes of
  // their own, and the rest are reported as unavailable.
  if (got->status != 200) {
    const base::Code code = got->status == 404   ? base::Code::kNotFound
                            : got->status == 403 ? base::Code::kForbidden
                                                 : base::Code::kUnavailable;
    return base::Fail(code,
                      "Error while getting template from " + LinkForLog(link) + ", http status " + got->status_line);
  }
  return std::move(got->body);
}

// Rewrite turns "Meta_info.price" in a template into "Meta_info.ph_price", so the keys must gain
// the same prefix or lookups would miss. A label "[Price]" becomes "Price" and a null label
// becomes empty text. The work is done on a copy because BuildContext still needs the original for
// the lot reader.
tmpl::Value RekeyedObject(const lib::procedure::ApprovalEntity& e) {
  lib::procedure::ApprovalEntity copy = e;
  lib::procedure::EntityValues values;
  for (const auto& [alias, v] : e.Meta_info) {
    lib::procedure::MetaValue m = v;
    m.Label = v.Label.is_null() ? std::string() : TrimBrackets(tmpl::Value(v.Label).String());
    values.emplace("ph_" + alias, std::move(m));
  }
  copy.Meta_info = std::move(values);
  return tmpl::Value::From(std::move(copy));
}

// The engine is built from h_ because h has already been moved from; h_ must therefore be declared
// before engine_ in the class.
Server::Server(Handles h) : h_(std::move(h)), engine_(std::make_unique<Engine>(h_.extend, h_.engine)) {}

// Fills the context in layers: empty defaults, the request's own members, then values from the
// sources. The order decides who wins, so moving a step can change what a template sees.
base::Result<tmpl::Context> Server::BuildContext(const request::RenderRequest& p,
                                                 const std::shared_ptr<Collector>& collector) const {
  tmpl::Context ctx;
  // These defaults let a template name commission or session data when the request carries no such
  // id.
  ctx["Commission"] = tmpl::Map{{"Commission", tmpl::Map{}}, {"Members", tmpl::List{}}};
  ctx["Session"] = tmpl::Map{};
  ctx["Decisions"] = tmpl::List{tmpl::Map{}};
  ctx["Totals"] = tmpl::List{};
  ctx["ProtocolDecisions"] = tmpl::List{};

  // Not JSON, or JSON that is no object, fails the call: the context would be lost.
  const nlohmann::json c = nlohmann::json::parse(p.Context, nullptr, false);
  // With exceptions turned off, the parser reports bad input as a discarded value, which has to be
  // tested before c is used.
  if (c.is_discarded()) {
    logger::Print("docx context: not JSON");
    return base::Fail(base::Code::kInvalid, "docx: the context is not JSON");
  }
  if (!c.is_object()) return base::Fail(base::Code::kInvalid, "docx: the context is not a JSON object");
  // Request members may replace the defaults above, but "Getters", "CurrentDate", "Workgroup" and
  // "Object" are assigned later and override members of those names.
  for (const auto& [k, v] : c.items()) ctx[k] = tmpl::Value(v);

  // An id of 0 means that none was asked for, so a missing reader matters only for a request that
  // names a commission.
  if (p.CommissionId != 0) {
    if (!h_.sources.commission) return base::Fail(base::Code::kUnavailable, "docx: commissions unavailable");
    auto got = h_.sources.commission(p.CommissionId, p.User);
    if (!got) return std::unexpected(got.error());
    // The whole map goes under one name, so templates reach the entity as Commission.Commission;
    // the session's entries below are spread over the top level instead.
    ctx["Commission"] = std::move(*got);
  }
  if (p.SessionId != 0) {
    if (!h_.sources.session) return base::Fail(base::Code::kUnavailable, "docx: sessions unavailable");
    auto got = h_.sources.session(p.SessionId, p.User);
    if (!got) return std::unexpected(got.error());
    for (auto& [k, v] : *got) ctx[k] = std::move(v);
  }
  C g;
  g.Object = p.Entity;
  g.ObjectID = p.EntityId;
  g.User = p.User;
  g.SrcCont = p.SrcCont;
  g.collector = collector;
  g.env = h_.env;
  ctx["Getters"] = std::move(g);
  ctx["CurrentDate"] = std::chrono::system_clock::now();

  tmpl::Value workgroup = tmpl::Map{};
  // An unset source is turned into an error value so that it takes the same path as a failed read:
  // a log line and an empty work group.
  auto wg = h_.sources.workgroup ? h_.sources.workgroup(p.Entity, p.EntityId)
                                 : base::Result<tmpl::Value>(base::Fail(base::Code::kUnavailable, "no work groups"));
  if (wg)
    workgroup = std::move(*wg);
  else
    logger::Printf("error getting workgroup {}", wg.error().Text());
  ctx["Workgroup"] = std::move(workgroup);

  // An entity type the document source does not know is refused before any read is tried for it;
  // unset handles give the same answer.
  if (!h_.sources.document || !h_.sources.knows || !h_.sources.knows(p.Entity)) {
    return base::Fail(base::Code::kInvalid, std::string(kNoDocumentClient) + p.Entity);
  }
  auto doc = h_.sources.document(p.Entity, p.EntityId, p.User);
  if (!doc) return std::unexpected(doc.error());
  ctx["Object"] = RekeyedObject(*doc);

  // Only lots get the extra entries, among them "Proposals" and "Criteria", which replace request
  // members of the same name. The entity id serves as the lot id.
  if (p.Entity == "procedure_lot") {
    if (!h_.sources.lot) return base::Fail(base::Code::kUnavailable, "docx: lots unavailable");
    auto lot = h_.sources.lot(*doc, p.EntityId, p.User);
    if (!lot) return std::unexpected(lot.error());
    for (auto& [k, v] : *lot) ctx[k] = std::move(v);
  }
  return ctx;
}

base::Result<request::RenderResult> Server::RenderFetched(const request::RenderRequest& p,
                                                          std::string_view archive) const {
  // The clock starts before the context is built, so slow sources leave the engine less time. The
  // template fetch is already over and has its own time-outs.
  const auto deadline = Engine::Clock::now() + h_.call_limit;
  // The context's getters and the engine must work on this one collector; with two, entries added
  // through one would not be seen by the other.
  auto collector = std::make_shared<Collector>();
  auto ctx = BuildContext(p, collector);
  if (!ctx) return std::unexpected(ctx.error());
  auto doc = engine_->Render(archive, *ctx, *collector, deadline);
  if (!doc) return std::unexpected(doc.error());
  request::RenderResult out;
  out.Result = Base64(*doc);
  out.Document = out.Result;
  return out;
}

base::Result<request::RenderResult> Server::RenderDocx(const request::RenderRequest& p) const {
  auto archive = FetchTemplate(h_.fetch, p.FileId);
  if (!archive) return std::unexpected(archive.error());
  return RenderFetched(p, *archive);
}

// Runs without a context, so no source is read. Problems the engine finds in the template come
// back in a successful result; an error means the test itself could not be carried out.
base::Result<request::TestResult> Server::TestTemplate(const request::RenderRequest& p) const {
  auto archive = FetchTemplate(h_.fetch, p.FileId);
  if (!archive) return std::unexpected(archive.error());
  logger::Print("Got file, starting test");
  auto errors = engine_->Test(*archive);
  if (!errors) {
    logger::Printf("docx test: {}", errors.error().Text());
    return std::unexpected(errors.error());
  }
  return request::TestResult{std::move(*errors)};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {Bind<api::RenderDocx>(*this, &Server::RenderDocx), Bind<api::TestTemplate>(*this, &Server::TestTemplate)};
}

// The server is a local object, so its bindings must not be called once Serve has returned.
void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

}  // namespace services::docx
