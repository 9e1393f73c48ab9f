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
    return record::Describe(record::F("Id", &CreateRequestResponse::Id).Json("id"));
  }
};

// The answer to an upload: the bridge's file id.
struct UploadResponse {
  std::string Id;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Id", &UploadResponse::Id).Json("id"));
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
    using record::F;
    return record::Describe(
        F("Number", &Version::Number).Json("number").OmitEmpty(), F("Request", &Version::Request).Json("request"),
        F("Status", &Version::Status).Json("status"), F("Url", &Version::Url).Json("url").OmitEmpty(),
        F("Violations", &Version::Violations).Json("violations").OmitEmpty());
  }
};

using ObjectInfoResponse = std::vector<Version>;

struct VErr {
  std::string Field;
  std::string Validate_error;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Field", &VErr::Field).Json("field").OmitEmpty(),
                            F("Validate_error", &VErr::Validate_error).Json("verror").OmitEmpty());
  }
};

struct ValidationResponse {
  bool IsValid = false;
  std::vector<VErr> ValidateError;
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("IsValid", &ValidationResponse::IsValid).Json("isvalid").OmitEmpty(),
                            F("ValidateError", &ValidationResponse::ValidateError).Json("verrors").OmitEmpty(),
                            F("Error", &ValidationResponse::Error).Json("error").OmitEmpty());
  }
};

struct PurchaseMethod {
  std::string Name;
  std::int64_t Code = 0;
  bool IsElectronic = false;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Name", &PurchaseMethod::Name).Json("name"),
                            F("Code", &PurchaseMethod::Code).Json("code"),
                            F("IsElectronic", &PurchaseMethod::IsElectronic).Json("electronic"));
  }
};
using PurchaseMethodsResponse = std::vector<PurchaseMethod>;

struct ProtocolTypeRow {
  std::string Name;
  std::int64_t Code = 0;
  std::vector<std::int64_t> PurchaseMethods;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Name", &ProtocolTypeRow::Name).Json("name"),
                            F("Code", &ProtocolTypeRow::Code).Json("code"),
                            F("PurchaseMethods", &ProtocolTypeRow::PurchaseMethods).Json("purchaseMethods"));
  }
};
using ProtocolTypesResponse = std::vector<ProtocolTypeRow>;

struct SimpleCatalogRow {
  std::int64_t Code = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Code", &SimpleCatalogRow::Code).Json("code"),
                            F("Name", &SimpleCatalogRow::Name).Json("name"));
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
    using record::F;
    return record::Describe(F("Label", &SchemaItem::Label), F("Required", &SchemaItem::Required),
                            F("Type", &SchemaItem::Type), F("Export", &SchemaItem::Export));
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
    using record::F;
    return record::Describe(F("SchemaType", &SR::SchemaType), F("Version", &SR::Version), F("Title", &SR::Title),
                            F("Schema", &SR::Schema));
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
