// Outside input is refused where it is decoded, with one rule for every entry: text holding
// U+0000 (which PostgreSQL cannot keep and the pool would cut) and numbers that do not fit
// their field are invalid input, never cut, clamped or taken for a crash.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/discovery/locator/local.h"
#include "lib/rpc/client.h"
#include "lib/rpc/net.h"
#include "lib/rpc/server.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "platform/json/writer.h"
#include "platform/record/json_decode.h"
#include "support/matchers.h"
#include "support/pg.h"

namespace {

using testsupport::IsErrorCode;
using testsupport::IsErrorWith;
using testsupport::IsOk;

// Nested inside OutsideSave, so that checks have to reach into a record and a list, and an error
// has to report a path such as value.pe.al[1].
struct OutsidePerson {
  std::string Surname;
  std::vector<std::string> Aliases;
  std::int32_t Age = 0;
  template <class = void>
  static constexpr auto Fields() {
    using Self = OutsidePerson;
    return record::Describe(TOLM_FIELD(Surname).Json("s"), TOLM_FIELD(Aliases).Json("al"), TOLM_FIELD(Age).Json("a"));
  }
};

// What a page posts as JSON and a service takes as params.
struct OutsideSave {
  // The name the service puts into its refusal: "Invalid params: request.Save".
  static constexpr std::string_view kTypeName = "request.Save";
  std::string Surname;
  std::uint64_t Count = 0;
  std::int64_t Delta = 0;
  double Sum = 0;
  float Ratio = 0;
  OutsidePerson Person;
  std::map<std::string, std::string> Labels;
  // JSON object keys are text, so these are converted to numbers separately from field values and
  // need their own range check: "65535" fits, "65536" does not.
  std::map<std::uint16_t, bool> Flags;
  // Accepts any JSON shape, yet its strings, keys and numbers come under the same rules as typed
  // fields.
  nlohmann::json Meta;
  // Always true, so a refused call cannot be put down to the record's own validation.
  bool IsValid() const { return true; }
  template <class = void>
  static constexpr auto Fields() {
    using Self = OutsideSave;
    return record::Describe(TOLM_FIELD(Surname).Json("s"), TOLM_FIELD(Count).Json("u"), TOLM_FIELD(Delta).Json("d"),
                            TOLM_FIELD(Sum).Json("sum"), TOLM_FIELD(Ratio).Json("r"), TOLM_FIELD(Person).Json("pe"),
                            TOLM_FIELD(Labels).Json("l"), TOLM_FIELD(Flags).Json("f"), TOLM_FIELD(Meta).Json("m"));
  }
};

// What an HTML form binds.
struct OutsideSurnameForm {
  std::string Surname;
  template <class = void>
  static constexpr auto Fields() {
    using Self = OutsideSurnameForm;
    return record::Describe(TOLM_FIELD(Surname).With("form", "surname"));
  }
};

namespace outside_api {
struct Save : lib::rpc::Method<"Save", OutsideSave, lib::rpc::NoResult> {};
using Api = lib::rpc::Service<"counters", Save>;
}  // namespace outside_api

// Counts the calls that got through decoding.
class SaveService {
 public:
  base::Result<lib::rpc::NoResult> Save(const OutsideSave&) {
    ++calls;
    return lib::rpc::NoResult{};
  }
  lib::rpc::server::Bindings<outside_api::Api> Methods() {
    return {lib::rpc::server::Bind<outside_api::Save>(*this, &SaveService::Save)};
  }
  // Atomic because the service may raise it on a server thread while the test reads it on its own.
  std::atomic<int> calls{0};
};

// The text as a JSON string literal, U+0000 written as \u0000.
std::string Quoted(std::string_view text) {
  std::string out;
  json::AppendString(out, text);
  return out;
}

// The query and body are taken already encoded, as they would arrive; decoding them is the work of
// the code under test. Without a content type no header is set.
http::Request FormRequest(std::string method, std::string query, std::string content_type = "", std::string body = "") {
  http::Request r;
  r.method = std::move(method);
  r.raw_query = std::move(query);
  if (!content_type.empty()) r.header.Set("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

// Builds a body of one part. The boundary is fixed as "B" and must match the one in the
// Content-Type header. With an empty filename the attribute is left out, which makes the part a
// plain value instead of a file. Name, filename and data are copied by length, so a zero byte in
// them survives.
std::string MultipartWith(std::string_view name, std::string_view filename, std::string_view data) {
  std::string part = "--B\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"";
  if (!filename.empty()) part += "; filename=\"" + std::string(filename) + "\"";
  return part + "\r\n\r\n" + std::string(data) + "\r\n--B--\r\n";
}

// Keeps the error and drops the value, so that entries with different result types fit one
// function signature.
base::Result<> Dropped(const auto& result) {
  if (!result) return std::unexpected<base::Error>(result.error());
  return {};
}

// A served service on a free port beside a scratch database.
class OutsideInput : public testsupport::PgSuite {
 protected:
  void SetUp() override {
    PgSuite::SetUp();
    // A return inside the base SetUp does not end this one, so a skip or a fatal failure there has
    // to be checked before anything is started.
    if (IsSkipped() || HasFatalFailure()) return;
    // Port 0 lets the system pick a free port; the address really taken is read back with Addr and
    // given to the locator.
    auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().Text();
    listener_ = std::move(*l);
    locator_ = lib::discovery::locator::Locator::New();
    locator_->Init();
    locator_->Set("counters", listener_->Addr());
    // The methods are registered before the serving thread starts, so no call can find the server
    // without them.
    server_.Register(service_.Methods());
    serving_ = std::thread([this] { server_.Serve(*listener_); });
    // Looks up the same name the locator was given above. The timeout bounds the wait if a reply
    // never comes.
    client_ = lib::rpc::client::New("counters", *locator_, {.reply_timeout = std::chrono::seconds(5)});
  }
  void TearDown() override {
    // Stop comes first: the serving thread is inside Serve, and join would wait for it. When SetUp
    // ended early no thread was started, hence the joinable check.
    server_.Stop();
    if (serving_.joinable()) serving_.join();
  }

  // Sends params as raw JSON text, so a test can send numbers that the record's own fields could
  // not hold. The null result pointer is for a method that returns nothing.
  base::Result<> CallWithParams(const std::string& params_json) {
    return client_->Call(lib::rpc::kFullName<outside_api::Api, outside_api::Save>, params_json, nullptr);
  }

  // Members are destroyed in reverse order, so the service outlives the server whose bindings call
  // into it.
  SaveService service_;
  lib::rpc::server::Server server_;
  std::unique_ptr<lib::rpc::TcpListener> listener_;
  std::unique_ptr<lib::discovery::locator::Locator> locator_;
  std::thread serving_;
  std::shared_ptr<lib::rpc::client::Client> client_;
};

// Each entry wraps one way in, and all of them are fed the same three texts: one clean, one with
// U+0000 inside and one beginning with it. The clean text shows that a refusal comes from the
// character and not from the way the request was built.
TEST_F(OutsideInput, TextHoldingNulIsRefusedAtEveryEntry) {
  struct Entry {
    std::string name;
    std::function<base::Result<>(const std::string& text)> take;
  };
  const std::vector<Entry> entries = {
      {"query value",
       [](const std::string& t) {
         return Dropped(lib::vezede::ParseRequest(FormRequest("GET", "q=" + lib::vezede::QueryEscape(t))));
       }},
      {"query name",
       [](const std::string& t) {
         return Dropped(lib::vezede::ParseRequest(FormRequest("GET", lib::vezede::QueryEscape(t) + "=1")));
       }},
      {"form body value",
       [](const std::string& t) {
         return Dropped(lib::vezede::ParseRequest(
             FormRequest("POST", "", "application/x-www-form-urlencoded", "surname=" + lib::vezede::QueryEscape(t))));
       }},
      {"multipart value",
       [](const std::string& t) {
         return Dropped(lib::vezede::ParseRequest(
             FormRequest("POST", "", "multipart/form-data; boundary=B", MultipartWith("surname", "", t))));
       }},
      {"multipart file name",
       [](const std::string& t) {
         return Dropped(lib::vezede::ParseRequest(
             FormRequest("POST", "", "multipart/form-data; boundary=B", MultipartWith("doc", t, "data"))));
       }},
      {"field a binder reads",
       [](const std::string& t) {
         OutsideSurnameForm bound;
         // A text field needs no registered mapper, so an empty binder is enough.
         const lib::vezede::Binder binder;
         auto form = lib::vezede::New(bound, binder);
         return form.ParseForm(
             FormRequest("POST", "", "application/x-www-form-urlencoded", "surname=" + lib::vezede::QueryEscape(t)));
       }},
      {"JSON body field",
       [](const std::string& t) {
         OutsideSave save;
         return record::Unmarshal(R"({"s":)" + Quoted(t) + "}", save);
       }},
      {"nested JSON field",
       [](const std::string& t) {
         OutsideSave save;
         return record::Unmarshal(R"({"pe":{"al":["x",)" + Quoted(t) + "]}}", save);
       }},
      {"JSON map value and key",
       [](const std::string& t) {
         OutsideSave save;
         if (auto v = record::Unmarshal(R"({"l":{"k":)" + Quoted(t) + "}}", save); !v) return v;
         return record::Unmarshal(R"({"l":{)" + Quoted(t) + R"(:"v"}})", save);
       }},
      {"free-form JSON value",
       [](const std::string& t) {
         OutsideSave save;
         return record::Unmarshal(R"({"m":{"a":[1,{"b":)" + Quoted(t) + "}]}}", save);
       }},
      {"JSON decoded field by field",
       [](const std::string& t) {
         OutsideSave save;
         // Takes the two steps separately, for a document that is parsed first and decoded into
         // the record afterwards.
         auto parsed = record::detail::Parse(R"({"pe":{"s":)" + Quoted(t) + "}}");
         if (!parsed) return base::Result<>(std::unexpected(parsed.error()));
         return record::Decode(*parsed, save);
       }},
      {"loopback param", [this](const std::string& t) { return CallWithParams(R"({"s":)" + Quoted(t) + "}"); }},
      {"nested loopback param",
       [this](const std::string& t) { return CallWithParams(R"({"pe":{"al":[)" + Quoted(t) + "]}}"); }},
      {"unknown loopback param",
       [this](const std::string& t) { return CallWithParams(R"({"zz":{"y":)" + Quoted(t) + "}}"); }},
      {"database parameter",
       [](const std::string& t) { return Dropped(Pool().Exec("SELECT $1::text AS s", db::Args(t))); }},
  };
  const std::string clean = "Зуева";
  // The length is explicit because a C string would end at the zero byte: two Cyrillic letters are
  // 4 bytes, the zero is 1 and the last three letters are 6, which makes 11.
  const std::string with_nul("Зу\0ева", 11);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_THAT(e.take(clean), IsOk());
    EXPECT_THAT(e.take(with_nul), IsErrorCode(base::Code::kInvalid));
    // A zero byte in front would make the text look empty to code that reads C strings, so this
    // position is tried as well.
    EXPECT_THAT(e.take(std::string(1, '\0') + "zzz"), IsErrorCode(base::Code::kInvalid));
  }
  // Three entries take the clean text through the service; none with U+0000 reached it.
  EXPECT_EQ(service_.calls.load(), 3);

  // The texts say what was wrong and where, never the text itself.
  OutsideSave save;
  // The path starts at "value" for the root and counts list items from 0, so the second alias is
  // al[1].
  EXPECT_THAT(record::Unmarshal(R"({"pe":{"al":["x","\u0000"]}})", save),
              IsErrorWith(base::Code::kInvalid, "json: text holding U+0000 in value.pe.al[1]"));
  // For a bad key the error names the object that holds it, since quoting the key would repeat the
  // text.
  EXPECT_THAT(record::Unmarshal(R"({"m":{"a\u0000":1}})", save),
              IsErrorWith(base::Code::kInvalid, "json: text holding U+0000 in a key of value.m"));
  // Across the service the caller learns the params type, but not the path to the field.
  EXPECT_THAT(CallWithParams(R"({"s":"\u0000"})"), IsErrorWith(base::Code::kInvalid, "Invalid params: request.Save"));
  // Parameters are counted from 1, as in the SQL text: "a" is $1 and the bad one is $2.
  EXPECT_THAT(Pool().Exec("SELECT $1::text, $2::text", db::Args("a", with_nul)),
              IsErrorWith(base::Code::kInvalid, "database: parameter $2 holds U+0000"));
  EXPECT_THAT(lib::vezede::ParseRequest(FormRequest("GET", "q=a%00b")),
              IsErrorWith(base::Code::kInvalid, "vezede: invalid NUL character in form values"));
  // Bytes are not text: a file's data and a bytea parameter may hold any byte.
  EXPECT_THAT(lib::vezede::ParseRequest(
                  FormRequest("POST", "", "multipart/form-data; boundary=B", MultipartWith("doc", "a.bin", with_nul))),
              IsOk());
  // Bytes marks the parameter as binary, so the rule for text does not apply to the same eleven
  // bytes.
  EXPECT_THAT(Pool().Exec("SELECT $1::bytea", db::Params().Bytes(with_nul)), IsOk());
}

// Every row is decoded twice, directly and through the service, and both must refuse it as invalid
// input.
TEST_F(OutsideInput, NumbersThatDoNotFitAreInvalidParamsAndInput) {
  struct Case {
    std::string name;
    std::string params;  // JSON text of the params
  };
  // Far beyond any integer field, and beyond a double too, whose range ends near 1.8e308.
  const std::string huge(5000, '9');
  // Several rows lie one step past a limit: 18446744073709551616 is one more than a uint64 holds,
  // and 2147483648 one more than an int32 holds. 1e39 fits a double but not a float, which ends
  // near 3.4e38. In the free-form field no declared type sets a limit, yet 1e400 is still refused.
  const std::vector<Case> cases = {
      {"5,000-digit integer", R"({"u":)" + huge + "}"},
      {"5,000-digit negative integer", R"({"d":-)" + huge + "}"},
      {"5,000-digit fraction part of a double", R"({"sum":)" + huge + ".5}"},
      {"1e400 for a double", R"({"sum":1e400})"},
      {"-1e400 for a double", R"({"sum":-1e400})"},
      {"1e39 for a float", R"({"r":1e39})"},
      {"2^64 for a uint64", R"({"u":18446744073709551616})"},
      {"2^63 for an int64", R"({"d":9223372036854775808})"},
      {"negative for a uint64", R"({"u":-1})"},
      {"fraction for an integer", R"({"u":1.5})"},
      {"2^31 for a nested int32", R"({"pe":{"a":2147483648}})"},
      {"1e400 in a nested record", R"({"pe":{"a":1e400}})"},
      {"65536 as a uint16 map key", R"({"f":{"65536":true}})"},
      {"20-digit map key", R"({"f":{"99999999999999999999":true}})"},
      {"1e400 in a free-form value", R"({"m":[1e400]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutsideSave save;
    EXPECT_THAT(record::Unmarshal(c.params, save), IsErrorCode(base::Code::kInvalid));
    EXPECT_THAT(CallWithParams(c.params), IsErrorWith(base::Code::kInvalid, "Invalid params: request.Save"));
  }
  // Read before the valid call at the end of this test, which does reach the service and would
  // raise the count.
  EXPECT_EQ(service_.calls.load(), 0);
  // The largest values that do fit still do.
  OutsideSave save;
  // The counterparts of the rows above: the exact ends of the uint64, int64 and uint16 ranges, and
  // a double and a float just inside theirs.
  const std::string fits =
      R"({"u":18446744073709551615,"d":-9223372036854775808,"sum":1e308,"r":3e38,"f":{"65535":true}})";
  ASSERT_THAT(record::Unmarshal(fits, save), IsOk());
  // An exact match also shows that the number was not taken through a double, which would round it
  // to 18446744073709551616.
  EXPECT_EQ(save.Count, 18446744073709551615u);
  EXPECT_TRUE(save.Flags.at(65535));
  EXPECT_THAT(CallWithParams(fits), IsOk());
}

}  // namespace
