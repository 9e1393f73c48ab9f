// The records the integration bridge answers in: message and file ids, the versions of a
// message at the portal, validation findings, catalogs and message schemas. Keys are read
// without regard to case; members a record lacks are ignored.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_messages/response/readable_states.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace bridge_messages::response {

// The answer to a sent message: the bridge's message id.
struct CreateRequestResponse {
  std::string Id;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CreateRequestResponse;
    return record::Describe(TOLM_FIELD(Id).Json("id"));
  }
};

// The answer to an upload: the bridge's file id.
struct UploadResponse {
  std::string Id;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UploadResponse;
    return record::Describe(TOLM_FIELD(Id).Json("id"));
  }
};

// One version of an object's message at the portal.
struct Version {
  std::uint64_t Number = 0;
  std::string Request;
  ObjectStatus Status = 0;
  std::string Url;
  std::vector<std::string> Violations;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Version;
    return record::Describe(TOLM_FIELD(Number).Json("number").OmitEmpty(), TOLM_FIELD(Request).Json("request"),
                            TOLM_FIELD(Status).Json("status"), TOLM_FIELD(Url).Json("url").OmitEmpty(),
                            TOLM_FIELD(Violations).Json("violations").OmitEmpty());
  }
};

using ObjectInfoResponse = std::vector<Version>;

struct VErr {
  std::string Field;
  std::string Validate_error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = VErr;
    return record::Describe(TOLM_FIELD(Field).Json("field").OmitEmpty(),
                            TOLM_FIELD(Validate_error).Json("verror").OmitEmpty());
  }
};

struct ValidationResponse {
  bool IsValid = false;
  std::vector<VErr> ValidateError;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ValidationResponse;
    return record::Describe(TOLM_FIELD(IsValid).Json("isvalid").OmitEmpty(),
                            TOLM_FIELD(ValidateError).Json("verrors").OmitEmpty(),
                            TOLM_FIELD(Error).Json("error").OmitEmpty());
  }
};

struct PurchaseMethod {
  std::string Name;
  std::int64_t Code = 0;
  bool IsElectronic = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = PurchaseMethod;
    return record::Describe(TOLM_FIELD(Name).Json("name"), TOLM_FIELD(Code).Json("code"),
                            TOLM_FIELD(IsElectronic).Json("electronic"));
  }
};
using PurchaseMethodsResponse = std::vector<PurchaseMethod>;

struct ProtocolTypeRow {
  std::string Name;
  std::int64_t Code = 0;
  std::vector<std::int64_t> PurchaseMethods;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProtocolTypeRow;
    return record::Describe(TOLM_FIELD(Name).Json("name"), TOLM_FIELD(Code).Json("code"),
                            TOLM_FIELD(PurchaseMethods).Json("purchaseMethods"));
  }
};
using ProtocolTypesResponse = std::vector<ProtocolTypeRow>;

struct SimpleCatalogRow {
  std::int64_t Code = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SimpleCatalogRow;
    return record::Describe(TOLM_FIELD(Code).Json("code"), TOLM_FIELD(Name).Json("name"));
  }
};
using SimpleCatalog = std::vector<SimpleCatalogRow>;

// One field of a message schema.
struct SchemaItem {
  std::string Label;
  bool Required = false;
  std::string Type;  // selects the field's formatter; compared literally
  std::string Export;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SchemaItem;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Required), TOLM_FIELD(Type), TOLM_FIELD(Export));
  }
};

// One record of a message schema.
struct SR {
  std::string SchemaType;
  std::string Version;
  std::string Title;
  std::map<std::string, SchemaItem> Schema;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SR;
    return record::Describe(TOLM_FIELD(SchemaType), TOLM_FIELD(Version), TOLM_FIELD(Title), TOLM_FIELD(Schema));
  }
};

// Record name (the message record and each record nested in it) to record.
using SchemaResponse = std::map<std::string, SR>;

// A calendar date the bridge writes as "YYYY-MM-DD" and in no other form.
class SbDate {
 public:
  SbDate() = default;
  // "YYYY-MM-DD" of a real date, or kInvalid.
  static base::Result<SbDate> Parse(std::string_view text);
  const std::string& Text() const { return text_; }
  bool IsZero() const { return text_.empty(); }
  friend bool operator==(const SbDate&, const SbDate&) = default;

 private:
  std::string text_;
};

inline base::Result<SbDate> SbDate::Parse(std::string_view text) {
  auto digits = [&](std::size_t from, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y = 0;
  int m = 0;
  int d = 0;
  const bool shaped =
      text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(0, 4, y) && digits(5, 2, m) && digits(8, 2, d);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (!shaped || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap))
    return base::Fail(base::Code::kInvalid, "parsing time \"" + std::string(text) + "\" as \"2006-01-02\": not a date");
  SbDate out;
  out.text_ = std::string(text);
  return out;
}

// Anything but a JSON text of a plain date fails, null included (see the file records).
inline base::Result<> JsonDecode(const nlohmann::json& j, SbDate& d) {
  if (!j.is_string())
    return base::Fail(base::Code::kInvalid, "SbDate: a date text is expected, got " + std::string(j.type_name()));
  auto parsed = SbDate::Parse(j.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error());
  d = *std::move(parsed);
  return {};
}

inline void JsonEncode(::json::Writer& w, const SbDate& d) { w.String(d.Text()); }

}  // namespace bridge_messages::response
