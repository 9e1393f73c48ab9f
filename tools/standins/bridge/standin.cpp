#include "tools/standins/bridge/standin.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace standins::bridge {

namespace {

using nlohmann::json;

struct TypeInfo {
  std::string_view type;
  std::string_view schema;  // schema path
  std::string_view record;  // root record of the schema
  std::string_view info;    // status path kind
};

constexpr TypeInfo kTypes[] = {
    {"oos.Create.PurchasePlan", "purchasePlan", "PurchasePlanRequest", "purchasePlan"},
    {"oos.Create.Purchase", "purchase", "PurchaseRequest", "purchaseNotice"},
    {"oos.Create.PurchaseProtocol", "protocol", "ProtocolRequest", "purchaseProtocol"},
    {"oos.Create.Contract", "contract", "ContractRequest", "contract"},
    {"oos.Create.ContractPerformance", "contract_performance", "ContractPerformanceRequest", "contractPerformance"},
    {"oos.Create.PurchaseContract", "purchase_contract", "PurchaseContractRequest", "purchaseContract"},
    {"SB.PurchaseCreate", "sb_purchase", "SBPurchase", "sbPurchase"},
    {"SB.Protocol", "SB.GenericProtocol", "SBGenericProtocol", "sbProtocol"},
};

const TypeInfo* FindType(std::string_view type) {
  for (const TypeInfo& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

void Answer(http::Response& w, int status, const json& body) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body.dump());
}

std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

bool Empty(const json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) || (v.is_structured() && v.empty());
}

// Whether a value is of the kind its schema type names; nested records are checked apart.
bool OfKind(std::string_view type, const json& v) {
  if (type.starts_with("*")) type.remove_prefix(1);
  if (type == "string" || type == "types.DateType" || type == "types.DateTimeType") return v.is_string();
  if (type == "bool") return v.is_boolean();
  if (type == "uint" || type == "uint64" || type == "uint32") return v.is_number_unsigned();
  if (type == "int" || type == "int64" || type == "int32") return v.is_number_integer();
  if (type == "float64" || type == "types.MoneyType" || type == "bridge.PrettyFloat") return v.is_number();
  return true;  // a type this stand-in does not know takes any value
}

void CheckRecord(const json& schema, std::string_view record, const json& body, const std::string& where,
                 std::vector<std::string>& out, int depth) {
  if (depth > 16) return;
  auto rec = schema.find(std::string(record));
  if (rec == schema.end() || !rec->contains("Schema")) return;
  if (!body.is_object()) {
    out.push_back(fmt::format("{}: object expected", where.empty() ? std::string(record) : where));
    return;
  }
  for (const auto& [field, item] : (*rec)["Schema"].items()) {
    const std::string path = where.empty() ? field : where + "." + field;
    const auto value = body.find(field);
    const bool required = item.value("Required", false);
    if (value == body.end() || Empty(*value)) {
      if (required) out.push_back(fmt::format("{}: required field is missing", path));
      continue;
    }
    if (!item.is_object()) continue;
    std::string type_text = item.value("Type", std::string());
    if (type_text.starts_with("*")) type_text.erase(0, 1);
    const bool list = type_text.starts_with("[]");
    if (list) type_text.erase(0, 2);
    if (type_text.starts_with("*")) type_text.erase(0, 1);
    const auto dot = type_text.rfind('.');
    const std::string nested = dot == std::string::npos ? type_text : type_text.substr(dot + 1);
    const bool is_record = schema.contains(nested);
    auto one = [&](const json& v, const std::string& at) {
      if (is_record) {
        CheckRecord(schema, nested, v, at, out, depth + 1);
      } else if (!OfKind(type_text, v)) {
        out.push_back(fmt::format("{}: a value of type {} expected", at, type_text));
      }
    };
    if (list) {
      if (!value->is_array()) {
        out.push_back(fmt::format("{}: list expected", path));
        continue;
      }
      for (std::size_t i = 0; i < value->size(); ++i) one((*value)[i], fmt::format("{}[{}]", path, i));
    } else {
      one(*value, path);
    }
  }
}

std::uint64_t ObjectOf(const json& body) {
  for (const char* key : {"Id", "TolmId", "TolmOid"}) {
    auto it = body.find(key);
    if (it != body.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it != body.end() && it->is_string()) {
      std::uint64_t v = 0;
      const std::string& s = it->get_ref<const std::string&>();
      if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc()) return v;
    }
  }
  return 0;
}

}  // namespace

base::Result<Options> LoadOptions(const std::string& tokens_file, const std::string& fixtures) {
  Options o;
  std::ifstream tokens(tokens_file);
  if (!tokens) return base::Fail(base::Code::kInvalid, "cannot read the tokens file " + tokens_file);
  for (std::string line; std::getline(tokens, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) o.tokens.insert(line);
  }
  namespace fs = std::filesystem;
  for (const char* kind : {"schemas", "catalogs"}) {
    const fs::path dir = fs::path(fixtures) / kind;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream f(entry.path());
      std::stringstream s;
      s << f.rdbuf();
      json parsed = json::parse(s.str(), nullptr, false);
      if (parsed.is_discarded()) return base::Fail(base::Code::kInvalid, "not JSON: " + entry.path().string());
      auto& into = std::string_view(kind) == "schemas" ? o.schemas : o.catalogs;
      into[entry.path().stem().string()] = std::move(parsed);
    }
  }
  return o;
}

std::vector<std::string> Standin::Check(const std::string& type, const json& body) const {
  std::vector<std::string> out;
  const TypeInfo* t = FindType(type);
  if (t == nullptr) return {"unknown type " + type};
  auto schema = options_.schemas.find(std::string(t->schema));
  if (schema == options_.schemas.end()) return out;
  CheckRecord(schema->second, t->record, body, "", out, 0);
  return out;
}

void Standin::Serve(http::Response& w, const http::Request& r) {
  try {
    Route(w, r);
  } catch (const json::exception& e) {
    Answer(w, 400, json{{"Error", std::string("malformed input: ") + e.what()}});
  }
}

void Standin::Route(http::Response& w, const http::Request& r) {
  const std::string token = r.header.Get("Auth");
  if (options_.tokens.count(token) == 0) return Answer(w, 401, json{{"Error", "unknown token"}});
  if (r.path.starts_with("/control/")) return Control(w, r);
  {
    std::lock_guard lock(mu_);
    auto failing = failing_.find(r.path);
    if (failing != failing_.end() && failing->second > 0) {
      --failing->second;
      return Answer(w, 500, json{{"Error", "failing on request: " + r.path}});
    }
  }
  std::string_view path = r.path;
  if (r.method == "GET" && path.starts_with("/catalog/")) {
    auto it = options_.catalogs.find(std::string(path.substr(9)));
    return Answer(w, it == options_.catalogs.end() ? 404 : 200,
                  it == options_.catalogs.end() ? json{{"Error", "no such catalog"}} : it->second);
  }
  if (r.method == "GET" && path.starts_with("/schemas/")) {
    auto it = options_.schemas.find(std::string(path.substr(9)));
    return Answer(w, it == options_.schemas.end() ? 404 : 200,
                  it == options_.schemas.end() ? json{{"Error", "no such schema"}} : it->second);
  }
  if (r.method == "GET" && path.starts_with("/info/")) {
    const auto slash = path.find('/', 6);
    std::uint64_t id = 0;
    const std::string_view digits = slash == std::string_view::npos ? "" : path.substr(slash + 1);
    if (digits.empty() || std::from_chars(digits.data(), digits.data() + digits.size(), id).ec != std::errc())
      return Answer(w, 400, json{{"Error", "bad object id"}});
    return Info(w, std::string(path.substr(6, slash - 6)), id, token);
  }
  if (r.method == "POST" && (path == "/request" || path == "/validate")) return Request(w, r, token);
  if (r.method == "POST" && path == "/upload") {
    if (r.body.size() > options_.upload_limit) return Answer(w, 413, json{{"Error", "upload too large"}});
    std::lock_guard lock(mu_);
    const std::string id = fmt::format("file-{}", next_++);
    Upload up{.token = token, .size = r.body.size(), .sha256 = Sha256(r.body)};
    if (uploads_.size() < options_.uploads_kept) up.body = r.body;
    uploads_.emplace(id, std::move(up));
    return Answer(w, 200, json{{"id", id}});
  }
  Answer(w, 404, json{{"Error", "no such path"}});
}

void Standin::Request(http::Response& w, const http::Request& r, const std::string& token) {
  json envelope = json::parse(r.body, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("type") || !envelope["type"].is_string())
    return Answer(w, 400, json{{"Error", "an object with a type is expected"}});
  const std::string type = envelope["type"];
  const json body = envelope.value("body", json());
  const bool validate = r.path == "/validate";
  if (validate) {
    if (type != "oos.Validate.Purchase") return Answer(w, 400, json{{"Error", "unknown type " + type}});
    json out = json::object();
    auto findings = Check("oos.Create.Purchase", body);
    if (findings.empty()) {
      out["isvalid"] = true;
    } else {
      for (const auto& f : findings) out["verrors"].push_back(json{{"field", f.substr(0, f.find(':'))}, {"verror", f}});
    }
    return Answer(w, 200, out);
  }
  if (FindType(type) == nullptr) return Answer(w, 400, json{{"Error", "unknown type " + type}});
  if (!body.is_object()) return Answer(w, 400, json{{"Error", "body: object expected"}});
  const json files = envelope.value("files", json());
  const json inner = body.value("files", json());
  if (files != inner) return Answer(w, 400, json{{"Error", "files differ from the body's files"}});
  std::vector<std::string> findings = Check(type, body);
  std::lock_guard lock(mu_);
  if (files.is_array()) {
    for (const auto& f : files) {
      const std::string id = f.is_object() && f.contains("id") && f["id"].is_string() ? f["id"].get<std::string>() : "";
      auto up = uploads_.find(id);
      if (up == uploads_.end() || up->second.token != token) findings.push_back("files: unknown file id " + id);
    }
  }
  Message m{.id = fmt::format("req-{}", next_++), .type = type, .token = token, .object = ObjectOf(body), .body = body};
  std::uint64_t number = 0;
  for (const auto& other : messages_)
    if (other.type == type && other.object == m.object && other.token == token) number = std::max(number, other.number);
  m.number = number + 1;
  if (!findings.empty()) {
    m.status = 2;
    m.violations = std::move(findings);
  }
  const std::string id = m.id;
  messages_.push_back(std::move(m));
  Answer(w, 200, json{{"id", id}});
}

void Standin::Info(http::Response& w, const std::string& kind, std::uint64_t id, const std::string& token) {
  std::lock_guard lock(mu_);
  json versions = json::array();
  const Message* last = nullptr;
  for (const auto& m : messages_) {
    const TypeInfo* t = FindType(m.type);
    if (t == nullptr || t->info != kind || m.object != id || m.token != token) continue;
    json v = {{"number", m.number}, {"request", m.id}, {"status", m.status}};
    if (!m.url.empty()) v["url"] = m.url;
    if (!m.violations.empty()) v["violations"] = m.violations;
    versions.push_back(std::move(v));
    last = &m;
  }
  if (kind == "sbPurchase" || kind == "sbProtocol") {
    json out = {{"TolmOid", id}};
    if (last != nullptr) {
      out["SyncState"] = last->status;
      out["LastRequest"] = last->id;
      out["Url"] = last->url;
      if (!last->violations.empty()) out["LastError"] = last->violations.front();
    }
    if (kind == "sbPurchase") out["Lots"] = json::array();
    return Answer(w, 200, out);
  }
  Answer(w, 200, versions);
}

void Standin::Control(http::Response& w, const http::Request& r) {
  json c = json::parse(r.body, nullptr, false);
  if (c.is_discarded() || !c.is_object()) return Answer(w, 400, json{{"Error", "an object is expected"}});
  std::lock_guard lock(mu_);
  if (r.path == "/control/move") {
    const std::string id = c.value("id", std::string());
    for (auto& m : messages_) {
      if (m.id != id) continue;
      m.status = c.value("status", m.status);
      m.url = c.value("url", m.url);
      if (c.contains("violations")) m.violations = c["violations"].get<std::vector<std::string>>();
      return Answer(w, 200, json::object());
    }
    return Answer(w, 404, json{{"Error", "no such request"}});
  }
  if (r.path == "/control/fail") {
    failing_[c.value("path", std::string())] = c.value("times", 1);
    return Answer(w, 200, json::object());
  }
  if (r.path == "/control/upload") {
    auto up = uploads_.find(c.value("id", std::string()));
    if (up == uploads_.end()) return Answer(w, 404, json{{"Error", "no such upload"}});
    return Answer(w, 200, json{{"size", up->second.size}, {"sha256", up->second.sha256}});
  }
  Answer(w, 404, json{{"Error", "no such control"}});
}

void Standin::Advance() {
  std::lock_guard lock(mu_);
  for (auto& m : messages_) {
    if (m.status == 1) {
      m.status = 3;
    } else if (m.status == 3) {
      m.status = 5;
      if (m.url.empty()) m.url = "https://bridge.invalid/published/" + m.id;
    }
  }
}

}  // namespace standins::bridge
