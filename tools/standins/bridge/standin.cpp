/*
 * Plays the bridge over HTTP with all its state in memory. Serve hands a request to Route, which
 * checks the token and passes it to a handler. A message is checked against its type's schema and
 * stored as a numbered version of its object, which the info paths then report; an invalid one is
 * stored too, with status 2 and its findings. The control paths and Advance change what was
 * stored. One mutex guards the state that changes, while the options are only read after
 * construction and need no lock. Uploads, messages and platform files draw their ids from one
 * counter.
 */
#include "tools/standins/bridge/standin.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include "bridge_messages/request/request.h"
#include "platform/http/body.h"

namespace standins::bridge {

namespace {

using nlohmann::json;

// The message types of the sending operations. The platform's records are walked from "Purchase"
// and "GenericProtocol", as its mappers fill them.
constexpr TypeInfo kTypes[] = {
    {"oos.Create.PurchasePlan", "purchasePlan", "PurchasePlanRequest", "purchasePlan"},
    {"oos.Create.Purchase", "purchase", "PurchaseRequest", "purchaseNotice"},
    {"oos.Create.PurchaseProtocol", "protocol", "ProtocolRequest", "purchaseProtocol"},
    {"oos.Create.Contract", "contract", "ContractRequest", "contract"},
    {"oos.Create.ContractPerformance", "contract_performance", "ContractPerformanceRequest", "contractPerformance"},
    {"oos.Create.PurchaseContract", "purchase_contract", "PurchaseContractRequest", "purchaseContract"},
    {"SB.PurchaseCreate", "sb_purchase", "Purchase", "sbPurchase"},
    {"SB.Protocol", "SB.GenericProtocol", "GenericProtocol", "sbProtocol"},
};

// Headers are set before WriteHeader, because the status line and headers go out ahead of the
// body.
void Answer(http::Response& w, int status, const json& body) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body.dump());
}

// SHA-256 computed piece by piece, so that a large upload can be hashed without holding it in
// memory. Hex finalises the context: call it once, after the last Add.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void Add(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &size);
    std::string out;
    // Two digits a byte with the leading zero kept, so byte 10 gives "0a" and the 32 bytes give 64
    // characters.
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string Sha256(std::string_view data) {
  Digest d;
  d.Add(data);
  return d.Hex();
}

// Writes the time in UTC and drops the fraction. 86,461.9 seconds after the epoch floors to
// 86,461, which is day 1 plus 61 seconds: "1970-01-02T00:01:01Z".
std::string Rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto s = floor<seconds>(t);
  const auto day = floor<days>(s);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{s - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// Null, "", [] and {} count as empty. The number 0 and the flag false do not, so a required field
// may hold them.
bool Empty(const json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) || (v.is_structured() && v.empty());
}

// Answers false when the range runs past the end, so the iterators below stay inside the string.
bool Digits(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(from + n),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// "2006-01-02".
bool IsDate(std::string_view s) {
  // The length is tested first, which keeps the indexing in range. Only the shape is checked:
  // month and day can be any two digits.
  return s.size() == 10 && Digits(s, 0, 4) && s[4] == '-' && Digits(s, 5, 2) && s[7] == '-' && Digits(s, 8, 2);
}

// "2006-01-02T15:04:05", a fraction and a zone allowed.
bool IsDateTime(std::string_view s) {
  // The length test has to come first, as the indexes up to 18 rely on it.
  if (s.size() < 19 || !IsDate(s.substr(0, 10)) || s[10] != 'T' || !Digits(s, 11, 2) || s[13] != ':' ||
      !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2))
    return false;
  // What follows the seconds. For ".250+03:00" the loop stops at n = 4, the prefix is removed, and
  // "+03:00" is left to match as a zone of six characters.
  std::string_view rest = s.substr(19);
  if (rest.starts_with('.')) {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // A point without a digit after it is no fraction.
    if (n == 1) return false;
    rest.remove_prefix(n);
  }
  return rest.empty() || rest == "Z" ||
         (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && Digits(rest, 1, 2) && rest[3] == ':' &&
          Digits(rest, 4, 2));
}

bool OneOf(std::string_view type, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), type) != names.end();
}

// Whether a value is of the kind its schema type names; nested records are checked apart.
bool OfKind(std::string_view type, const json& v) {
  // A pointer type is checked like the type it points to.
  if (type.starts_with("*")) type.remove_prefix(1);
  if (OneOf(type, {"string", "onec.uid"})) return v.is_string();
  if (OneOf(type, {"request.JsonDate", "types.SbDate"}))
    return v.is_string() && IsDate(v.get_ref<const std::string&>());
  if (OneOf(type, {"request.JsonDateTime", "types.SbDateTime", "types.SbDateTimeSec", "onec.DateTime"}))
    return v.is_string() && IsDateTime(v.get_ref<const std::string&>());
  // The platform's three fixed flags are named by type (the procedure's groups).
  if (OneOf(type, {"bool", "types.BooleanInt", "types.RequiredType", "types.AdmitReject", "types.YesNoType",
                   "onec.HasNDS", "DenyUnfairSuppliers", "AssuranceRequirement", "PaymentRequirement"}))
    return v.is_boolean();
  // The JSON parser stores a whole number without a minus sign as unsigned, so 5 passes while -5
  // and 5.0 do not.
  if (OneOf(type, {"uint", "uint64", "uint32", "tender.TypeId", "types.Currency"})) return v.is_number_unsigned();
  // True for unsigned numbers as well, so both 5 and -5 pass.
  if (OneOf(type, {"int", "int64", "int32", "types.RegionCode"})) return v.is_number_integer();
  // Whole numbers pass here too: an amount may be 100 or 100.5.
  if (OneOf(type, {"float64", "float32", "types.MoneyType", "types.Percent"})) return v.is_number();
  return true;  // a type this stand-in does not know takes any value
}

// Fields whose numbers come from an enumeration of the message records.
struct EnumeratedField {
  // Record and field are matched together, since one field name can have different values in
  // different records, as DeliveryPlaceIndication has in PurchaseRequest and in Lot.
  std::string_view record;
  std::string_view field;
  bridge_messages::request::Enumeration values;
};
constexpr EnumeratedField kEnumerated[] = {
    {"Offer", "Accepted", bridge_messages::request::kAcceptStatus},
    {"Offer", "WinnerIndication", bridge_messages::request::kWinnerIndication},
    {"SupplierInfo", "Type", bridge_messages::request::kSupplierType},
    {"ContractSupplierInfo", "Type", bridge_messages::request::kSupplierType},
    {"NonResidentInfo", "Type", bridge_messages::request::kSupplierType},
    {"PurchaseRequest", "DeliveryPlaceIndication", bridge_messages::request::kDeliveryPlaceIndication},
    {"Lot", "DeliveryPlaceIndication", bridge_messages::request::kLotDeliveryPlaceIndication},
    {"PurchasePlanRequest", "PlanType", bridge_messages::request::kPlanType},
};

// Walks the schema's fields, not the body's, so a member the schema does not name goes unreported.
// It calls itself for nested records and adds each finding to out as "path: text"; Request later
// cuts the field name off at the colon.
void CheckRecord(const json& schema, std::string_view record, const json& body, const std::string& where,
                 std::vector<std::string>& out, int depth) {
  // Bounds the recursion and the length of the answer. The count is looked at on entry to a
  // record, so the record that passes 1000 is still finished.
  if (depth > 16 || out.size() > 1000) return;
  auto rec = schema.find(std::string(record));
  // A record the schema does not describe yields no findings.
  if (rec == schema.end() || !rec->contains("Schema")) return;
  if (!body.is_object()) {
    // The root has no path, so its finding carries the record's name instead.
    out.push_back(fmt::format("{}: object expected", where.empty() ? std::string(record) : where));
    return;
  }
  for (const auto& [field, item] : (*rec)["Schema"].items()) {
    const std::string path = where.empty() ? field : where + "." + field;
    const auto value = body.find(field);
    const bool required = item.is_object() && item.value("Required", false);
    // An empty value is treated like an absent one: a finding if the field is required, otherwise
    // skipped without a type check.
    if (value == body.end() || Empty(*value)) {
      if (required) out.push_back(fmt::format("{}: required field is missing", path));
      continue;
    }
    if (!item.is_object()) continue;
    std::string type_text = item.value("Type", std::string());
    // Strips the type down to its element. "[]*request.JsonDate" is a list, loses "[]" and then
    // "*", and leaves "request.JsonDate". A star may stand before the brackets, after them or in
    // both places.
    if (type_text.starts_with("*")) type_text.erase(0, 1);
    const bool list = type_text.starts_with("[]");
    if (list) type_text.erase(0, 2);
    if (type_text.starts_with("*")) type_text.erase(0, 1);
    const auto dot = type_text.rfind('.');
    // Records are looked up without their package: "request.Lot" becomes "Lot". The full text
    // stays in type_text, because OfKind compares names with the package.
    const std::string nested = dot == std::string::npos ? type_text : type_text.substr(dot + 1);
    const bool is_record = schema.contains(nested);
    // Checks one value, either the field itself or one element of its list.
    auto one = [&](const json& v, const std::string& at) {
      if (is_record) {
        // A null element in a list of records is accepted. A null field does not get this far, as
        // it was handled as empty above.
        if (!v.is_null()) CheckRecord(schema, nested, v, at, out, depth + 1);
        return;
      }
      if (!OfKind(type_text, v)) {
        out.push_back(fmt::format("{}: a value of type {} expected", at, type_text));
        return;
      }
      // Compares with the enclosing record, whose field this is, not with the type of the value.
      for (const auto& e : kEnumerated)
        if (e.record == record && e.field == field && v.is_number_integer() && !e.values.Holds(v.get<std::int64_t>()))
          out.push_back(fmt::format("{}: {} is no {}", at, v.dump(), e.values.name));
    };
    if (list) {
      // The message gives the path without an index, since there are no elements to point to.
      if (!value->is_array()) {
        out.push_back(fmt::format("{}: list expected", path));
        continue;
      }
      // Elements are numbered from 0, so a fault in the third lot reads like "Lots[2].Name: ...".
      for (std::size_t i = 0; i < value->size(); ++i) one((*value)[i], fmt::format("{}[{}]", path, i));
    } else {
      one(*value, path);
    }
  }
}

// Finds the id under which a message is stored and later asked for. The keys are tried in order,
// and one whose value is negative, not numeric or too large is passed over for the next. With
// "Id": "" and "TolmId": "42" the answer is 42. Without a usable key it is 0, so such messages
// share object 0.
std::uint64_t ObjectOf(const json& body) {
  for (const char* key : {"Id", "TolmId", "TolmOid"}) {
    auto it = body.find(key);
    if (it != body.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it != body.end() && it->is_string()) {
      std::uint64_t v = 0;
      const std::string& s = it->get_ref<const std::string&>();
      // from_chars reports an empty string and an overflow as errors, so both lead on to the next
      // key.
      if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc()) return v;
    }
  }
  return 0;
}

// The file ids a message names: the portal's "files" entries ("id") and the platform's "Files"
// and "ChangeInfo"."Files" entries ("LocalId").
std::vector<std::string> FileIds(const json& files, const json& body) {
  // An entry without a text id is kept as "". No upload has that id, so Request reports the entry
  // instead of losing it.
  std::vector<std::string> out;
  auto take = [&](const json& list, const char* key) {
    if (!list.is_array()) return;
    for (const auto& f : list) {
      const auto id = f.is_object() ? f.find(key) : f.end();
      out.push_back(f.is_object() && id != f.end() && id->is_string() ? id->get<std::string>() : "");
    }
  };
  take(files, "id");
  if (auto it = body.find("Files"); it != body.end()) take(*it, "LocalId");
  if (auto change = body.find("ChangeInfo"); change != body.end() && change->is_object())
    if (auto it = change->find("Files"); it != change->end()) take(*it, "LocalId");
  return out;
}

}  // namespace

// The match is exact. The pointer leads into a constant table and stays valid for the whole run;
// null means the type is unknown.
const TypeInfo* FindType(std::string_view type) {
  for (const TypeInfo& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

base::Result<Options> LoadOptions(const std::string& tokens_file, const std::string& fixtures) {
  Options o;
  std::ifstream tokens(tokens_file);
  if (!tokens) return base::Fail(base::Code::kInvalid, "cannot read the tokens file " + tokens_file);
  // Strips the carriage return of files with Windows line ends, and trailing spaces. Blank lines
  // are skipped, so the empty string does not become a known token.
  for (std::string line; std::getline(tokens, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) o.tokens.insert(line);
  }
  namespace fs = std::filesystem;
  for (const char* kind : {"schemas", "catalogs"}) {
    const fs::path dir = fs::path(fixtures) / kind;
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing.
    if (!fs::is_directory(dir, ec)) return base::Fail(base::Code::kInvalid, "no fixture folder " + dir.string());
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream f(entry.path());
      std::stringstream s;
      s << f.rdbuf();
      // With exceptions switched off, a syntax error comes back as a discarded value, which the
      // next line tests.
      json parsed = json::parse(s.str(), nullptr, false);
      if (parsed.is_discarded()) return base::Fail(base::Code::kInvalid, "not JSON: " + entry.path().string());
      auto& into = std::string_view(kind) == "schemas" ? o.schemas : o.catalogs;
      // The file name without its extension becomes the key: schemas/contract.json is found as
      // "contract".
      into[entry.path().stem().string()] = std::move(parsed);
    }
  }
  return o;
}

// Reads only the options, so Request can call it before taking the lock.
std::vector<std::string> Standin::Check(const std::string& type, const json& body) const {
  std::vector<std::string> out;
  const TypeInfo* t = FindType(type);
  if (t == nullptr) return {"unknown type " + type};
  auto schema = options_.schemas.find(std::string(t->schema));
  // A type without a loaded schema gives no findings, so its messages count as valid.
  if (schema == options_.schemas.end()) return out;
  CheckRecord(schema->second, t->record, body, "", out, 0);
  return out;
}

// Turns JSON exceptions from the handlers into a 400, such as the type error when a control body
// holds a number where value() expects text. Lock guards release the mutex on the way out.
// Exceptions of other kinds pass through.
void Standin::Serve(http::Response& w, const http::Request& r) {
  try {
    Route(w, r);
  } catch (const json::exception& e) {
    Answer(w, 400, json{{"Error", std::string("malformed input: ") + e.what()}});
  }
}

void Standin::Route(http::Response& w, const http::Request& r) {
  // The platform's file links are open, as its proposals' downloads expect.
  if (r.method == "GET" && r.path.starts_with("/files/")) {
    std::lock_guard lock(mu_);
    auto it = files_.find(r.path.substr(7));
    if (it == files_.end()) return Answer(w, 404, json{{"Error", "no such file"}});
    w.Header().Set("Content-Type", "application/octet-stream");
    w.Write(it->second.content);
    return;
  }
  const std::string token = r.header.Get("Auth");
  if (options_.tokens.count(token) == 0) return Answer(w, 401, json{{"Error", "unknown token"}});
  if (r.path.starts_with("/control/")) return Control(w, r, token);
  {
    // Held for this block only. The handlers below lock the same mutex, and std::mutex must not be
    // locked twice by one thread.
    std::lock_guard lock(mu_);
    auto failing = failing_.find(r.path);
    if (failing != failing_.end() && failing->second > 0) {
      // Each failing answer uses one up: after {"path": "/upload", "times": 2} two requests get
      // 500 and the third is handled. The path has to match exactly.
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
    // The search starts behind "/info/". In "/info/contract/42" the slash is at 14, so the kind is
    // the 8 characters from 6 and the id is 42.
    const auto slash = path.find('/', 6);
    std::uint64_t id = 0;
    const std::string_view digits = slash == std::string_view::npos ? "" : path.substr(slash + 1);
    // A path without the second slash has empty digits and ends here, so the kind below is cut
    // only with a valid slash position.
    if (digits.empty() || std::from_chars(digits.data(), digits.data() + digits.size(), id).ec != std::errc())
      return Answer(w, 400, json{{"Error", "bad object id"}});
    return Info(w, std::string(path.substr(6, slash - 6)), id, token);
  }
  // Both paths share one handler, which tells them apart by the path.
  if (r.method == "POST" && (path == "/request" || path == "/validate")) return Request(w, r, token);
  if (r.method == "POST" && path == "/upload") return StoreUpload(w, r, token);
  Answer(w, 404, json{{"Error", "no such path"}});
}

// Takes the body from the server's temporary file or from memory, hashes it, and keeps the bytes
// only while they are small and few. Size and hash are kept in either case, which is what
// "/control/upload" reports.
void Standin::StoreUpload(http::Response& w, const http::Request& r, const std::string& token) {
  Upload up{.token = token};
  Digest digest;
  if (r.body_file) {
    up.size = r.body_file->Size();
    if (up.size > options_.upload_limit) return Answer(w, 413, json{{"Error", "upload too large"}});
    const bool keep = up.size <= options_.kept_bytes;
    // Read in pieces of 1 MiB, so memory use does not grow with the upload.
    std::string chunk(std::size_t{1} << 20, '\0');
    for (off_t at = 0; static_cast<std::uint64_t>(at) < up.size;) {
      const ssize_t n = ::pread(r.body_file->Fd(), chunk.data(), chunk.size(), at);
      // An end of file before the recorded size counts as a failure too; otherwise the loop would
      // not advance.
      if (n <= 0) return Answer(w, 500, json{{"Error", "cannot read the upload"}});
      const std::string_view part(chunk.data(), static_cast<std::size_t>(n));
      digest.Add(part);
      if (keep) up.body.append(part);
      // Advances by what was read, so a short read simply continues from there.
      at += n;
    }
  } else {
    up.size = r.body.size();
    if (up.size > options_.upload_limit) return Answer(w, 413, json{{"Error", "upload too large"}});
    digest.Add(r.body);
    if (up.size <= options_.kept_bytes) up.body = r.body;
  }
  up.sha256 = digest.Hex();
  // Locked only after reading and hashing, so a large upload does not hold up other requests.
  std::lock_guard lock(mu_);
  if (uploads_.size() >= options_.messages_kept) return Answer(w, 503, json{{"Error", "too many uploads held"}});
  // Past the limit the upload is still accepted and only its bytes are dropped. An empty upload
  // does not count towards the limit.
  if (uploads_with_body_ >= options_.uploads_kept) up.body.clear();
  if (!up.body.empty()) ++uploads_with_body_;
  const std::string id = fmt::format("file-{}", next_++);
  // The token is stored with it, because a message may name only files uploaded under its own
  // token.
  uploads_.emplace(id, std::move(up));
  Answer(w, 200, json{{"id", id}});
}

// Malformed envelopes are refused with 400. A well-formed message with findings is stored and
// answered 200 with an id, and the sender learns of the findings through the info path.
void Standin::Request(http::Response& w, const http::Request& r, const std::string& token) {
  json envelope = json::parse(r.body, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("type") || !envelope["type"].is_string())
    return Answer(w, 400, json{{"Error", "an object with a type is expected"}});
  const std::string type = envelope["type"];
  // A missing body reads as null, which validation reports as "PurchaseRequest: object expected".
  const json body = envelope.value("body", json());
  const bool validate = r.path == "/validate";
  // Validation stores nothing. Its type name is not in the table of sending types, so the body is
  // checked as "oos.Create.Purchase".
  if (validate) {
    if (type != "oos.Validate.Purchase") return Answer(w, 400, json{{"Error", "unknown type " + type}});
    if (envelope.contains("files")) return Answer(w, 400, json{{"Error", "validate takes no files"}});
    json out = json::object();
    auto findings = Check("oos.Create.Purchase", body);
    if (findings.empty()) {
      out["isvalid"] = true;
    } else {
      // The first push_back turns the null member into a list. For "Lots[0].Name: required field
      // is missing" the field is "Lots[0].Name" and verror is the whole text.
      for (const auto& f : findings) out["verrors"].push_back(json{{"field", f.substr(0, f.find(':'))}, {"verror", f}});
    }
    return Answer(w, 200, out);
  }
  if (FindType(type) == nullptr) return Answer(w, 400, json{{"Error", "unknown type " + type}});
  if (!body.is_object()) return Answer(w, 400, json{{"Error", "body: object expected"}});
  if (!envelope.contains("files")) return Answer(w, 400, json{{"Error", "the envelope has no files member"}});
  const json files = envelope["files"];
  const json inner = body.value("files", json());
  // A body without files reads as null, so the envelope must then say "files": null; an empty list
  // would differ.
  if (files != inner) return Answer(w, 400, json{{"Error", "files differ from the body's files"}});
  // Done before locking, as it needs none of the shared state.
  std::vector<std::string> findings = Check(type, body);
  std::lock_guard lock(mu_);
  if (messages_.size() >= options_.messages_kept) return Answer(w, 503, json{{"Error", "too many requests held"}});
  for (const auto& id : FileIds(files, body)) {
    auto up = uploads_.find(id);
    // A file uploaded under another token gets the same finding as one that does not exist.
    if (up == uploads_.end() || up->second.token != token) findings.push_back("files: unknown file id " + id);
  }
  Message m{.id = fmt::format("req-{}", next_++),
            .type = type,
            .token = token,
            .object = ObjectOf(body),
            .body = body,
            .requested_at = std::chrono::system_clock::now()};
  std::uint64_t number = 0;
  // Versions count per type, object and token. After two contracts for object 42 under one token
  // the next gets number 3, while another token starts at 1.
  for (const auto& other : messages_)
    if (other.type == type && other.object == m.object && other.token == token) number = std::max(number, other.number);
  m.number = number + 1;
  if (!findings.empty()) {
    // Advance moves only states 1 and 3, so an invalid message stays at 2 until "/control/move"
    // changes it.
    m.status = 2;
    m.violations = std::move(findings);
  }
  // Copied before the message is moved into the list.
  const std::string id = m.id;
  messages_.push_back(std::move(m));
  Answer(w, 200, json{{"id", id}});
}

// Selects by the table's info kind, the object and the token. The two "sb" kinds get one object
// describing the latest state; other kinds get the list of versions, oldest first, which is empty
// for an unknown object.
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
    // Messages are appended, so the last match is the newest. The pointer stays valid because the
    // lock is held and the list is not changed here.
    last = &m;
  }
  if (kind == "sbPurchase" || kind == "sbProtocol") {
    json out = json::object();
    if (kind == "sbPurchase") {
      // Starts from a copy of what the control paths stored, so the members added below do not
      // alter the stored purchase.
      auto known = purchases_.find({token, id});
      if (known != purchases_.end()) out = known->second;
      if (!out.contains("Lots")) out["Lots"] = json::array();
    }
    out["TolmOid"] = id;
    if (last != nullptr) {
      out["SyncState"] = last->status;
      out["LastRequest"] = last->id;
      // A message's own address wins. An empty one is written only if the purchase has none, so an
      // address set through "/control/purchase" survives.
      if (!last->url.empty() || !out.contains("Url")) out["Url"] = last->url;
      out["LastError"] = last->violations.empty() ? "" : last->violations.front();
      // The epoch marks a message that was not moved yet and is shown as null instead of a date in
      // 1970.
      out["SyncedAt"] = last->synced_at == decltype(last->synced_at){} ? json() : json(Rfc3339(last->synced_at));
      if (kind == "sbPurchase") out["RequestedAt"] = Rfc3339(last->requested_at);
      if (kind == "sbProtocol") out["Type"] = last->body.value("Type", json(""));
    }
    return Answer(w, 200, out);
  }
  Answer(w, 200, versions);
}

// Each control path needs a JSON object as its body. The lock covers the whole call, so a change
// and the checks before it are one step for other requests.
void Standin::Control(http::Response& w, const http::Request& r, const std::string& token) {
  json c = json::parse(r.body, nullptr, false);
  if (c.is_discarded() || !c.is_object()) return Answer(w, 400, json{{"Error", "an object is expected"}});
  std::lock_guard lock(mu_);
  if (r.path == "/control/move") {
    const std::string id = c.value("id", std::string());
    for (auto& m : messages_) {
      // Another token's request is passed over and so ends in the 404 below.
      if (m.id != id || m.token != token) continue;
      // Members left out keep their values. Given violations replace the old list; they are not
      // added to it.
      m.status = c.value("status", m.status);
      m.url = c.value("url", m.url);
      if (c.contains("violations")) m.violations = c["violations"].get<std::vector<std::string>>();
      m.synced_at = std::chrono::system_clock::now();
      return Answer(w, 200, json::object());
    }
    return Answer(w, 404, json{{"Error", "no such request"}});
  }
  if (r.path == "/control/fail") {
    if (failing_.size() >= options_.platform_items) return Answer(w, 503, json{{"Error", "too many failing paths"}});
    // Sets the count, it does not add to it. Without "times" the path fails once, and 0 lets it
    // answer normally again.
    failing_[c.value("path", std::string())] = c.value("times", 1);
    return Answer(w, 200, json::object());
  }
  if (r.path == "/control/upload") {
    auto up = uploads_.find(c.value("id", std::string()));
    if (up == uploads_.end() || up->second.token != token) return Answer(w, 404, json{{"Error", "no such upload"}});
    return Answer(w, 200, json{{"size", up->second.size}, {"sha256", up->second.sha256}});
  }
  // The platform's side of a procedure: its purchase members, lots and proposals.
  const std::uint64_t object = c.value("object", std::uint64_t{0});
  if (r.path == "/control/purchase") {
    // Creates the entry on first use as null, which the next line makes an object.
    json& p = purchases_[{token, object}];
    if (!p.is_object()) p = json::object();
    // Only these members are copied, and those not given keep their earlier values. Lots have a
    // path of their own, so a second call leaves them in place.
    for (const char* key : {"Uid", "TolmClient", "Id", "TypeId", "State", "StateText", "Url"})
      if (c.contains(key)) p[key] = c[key];
    return Answer(w, 200, json::object());
  }
  if (r.path == "/control/lot") {
    // A lot may arrive before its purchase: the entry is created here as well.
    json& p = purchases_[{token, object}];
    if (!p.is_object()) p = json::object();
    json& lots = p["Lots"];
    if (!lots.is_array()) lots = json::array();
    if (!c.contains("lot") || !c["lot"].is_object()) return Answer(w, 400, json{{"Error", "lot: object expected"}});
    if (lots.size() >= options_.platform_items) return Answer(w, 503, json{{"Error", "too many lots"}});
    json lot = c["lot"];
    if (!lot.contains("Proposals")) lot["Proposals"] = json::array();
    // Derived from the list, so a count sent by the caller is overwritten and the two agree.
    lot["ProposalsCount"] = lot["Proposals"].size();
    lots.push_back(std::move(lot));
    return Answer(w, 200, json::object());
  }
  if (r.path == "/control/proposal") {
    // Uses find rather than [], so asking for an unknown purchase does not create one.
    auto p = purchases_.find({token, object});
    if (p == purchases_.end() || !p->second.contains("Lots"))
      return Answer(w, 404, json{{"Error", "no such purchase"}});
    if (!c.contains("proposal") || !c["proposal"].is_object())
      return Answer(w, 400, json{{"Error", "proposal: object expected"}});
    for (auto& lot : p->second["Lots"]) {
      // A missing id reads as 0 on both sides, so a proposal without "lot" goes to the first lot
      // without an "Id".
      if (lot.value("Id", std::uint64_t{0}) != c.value("lot", std::uint64_t{0})) continue;
      if (lot["Proposals"].size() >= options_.platform_items)
        return Answer(w, 503, json{{"Error", "too many proposals"}});
      lot["Proposals"].push_back(c["proposal"]);
      // Refreshed after the push, to keep the count equal to the list.
      lot["ProposalsCount"] = lot["Proposals"].size();
      return Answer(w, 200, json::object());
    }
    return Answer(w, 404, json{{"Error", "no such lot"}});
  }
  if (r.path == "/control/file") {
    const std::string content = c.value("content", std::string());
    // Bounds both the size of one file and the number of files, since contents are held in memory.
    if (content.size() > options_.kept_bytes || files_.size() >= options_.platform_items)
      return Answer(w, 413, json{{"Error", "file too large or too many files"}});
    const std::string id = fmt::format("pf-{}", next_++);
    const std::string name = c.value("name", std::string("file.bin"));
    files_[id] = PlatformFile{.name = name, .content = content};
    // The first ten characters of the timestamp are the date.
    const std::string created = Rfc3339(std::chrono::system_clock::now()).substr(0, 10);
    return Answer(w, 200,
                  json{{"Name", name},
                       {"RemoteId", id},
                       {"Hash", Sha256(content)},
                       {"CreatedAt", created},
                       {"Url", fmt::format("http://{}/files/{}", r.header.Get("Host"), id)}});
  }
  Answer(w, 404, json{{"Error", "no such control"}});
}

// Takes one step per call: the else branch keeps a message that has just gone from 1 to 3 from
// reaching 5 in the same pass. Other states, such as 2 and 5, are left alone.
void Standin::Advance() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::system_clock::now();
  for (auto& m : messages_) {
    if (m.status == 1) {
      m.status = 3;
      m.synced_at = now;
    } else if (m.status == 3) {
      m.status = 5;
      m.synced_at = now;
      // An address set earlier through "/control/move" is kept.
      if (m.url.empty()) m.url = "https://bridge.invalid/published/" + m.id;
    }
  }
}

}  // namespace standins::bridge
