// JSON forms for the modal dialogs of the pages. The page describes the form
// (title, button, elements with choices); the binder underneath parses and
// validates exactly as for HTML forms. Replies: the form (again with errors
// after a failed validation), an error, or a redirect; all with status 200.
//
//   auto f = lib::jvezede::New(role, binder, session_id, "db");
//   f.SetValidators({{"role_name", {lib::vezede::NotEmpty("Поле не должно быть пустым")}}});
//   f.Map("Роль", "Сохранить", {{.Label = "Название", .Type = "text", .Name = "role_name"}});
//   if (!c.Request.IsPost()) return middleware::render::JSON(c.Writer(), f.Form());
//   if (auto e = f.ParseForm(c.Request.HTTP); !e)
//     return middleware::render::JSON(c.Writer(), f.Error("Ошибка обработки данных", e.error()));
//   if (!f.IsValid()) return middleware::render::JSON(c.Writer(), f.Form());
//   ...save...; middleware::render::JSON(c.Writer(), lib::jvezede::Redirect("/next/"));
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/vezede/vezede.h"
#include "platform/base/error.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::vezede {
// An element's value read back from JSON, as forms travel between services: null is no value.
base::Result<> JsonDecode(const nlohmann::json& j, Value& v);
}  // namespace lib::vezede

namespace lib::jvezede {

struct Options {
  std::string Name;
  nlohmann::json Value;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Options;
    return record::Describe(TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Value).Json("v"));
  }
};
TOLM_RECORD_JSON(Options);

struct OptionsGroup {
  std::string Name;
  std::vector<lib::jvezede::Options> Options;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OptionsGroup;
    return record::Describe(TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Options).Json("o"));
  }
};
TOLM_RECORD_JSON(OptionsGroup);

// One input. Kinds in Type: "text", "textarea", "hidden", "select", "select[]",
// "multiple_select", "optgroup", "checkbox", "checkbox[]", "radio[]",
// "datepicker", "datetimepicker", "title", "message", "tags", "users",
// "subdivisions", "counteragents", "u_c_list", "com_member_list",
// "consolidation", "addresses", "phones", "cpassword".
struct Element {
  std::string Label;
  std::string Type;
  lib::vezede::Value Value;  // no value is written as null
  std::string Name;          // a bound field's name; replaced by its input name in the reply
  bool Required = false;
  std::string Error;
  bool Multiple = false;
  std::vector<lib::jvezede::Options> Options;
  std::vector<lib::jvezede::OptionsGroup> OptionsGroup;
  std::map<std::string, std::string> OptionsLoaderContext;
  bool Disabled = false;
  nlohmann::json VarData;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Element;
    return record::Describe(TOLM_FIELD(Label).Json("l"), TOLM_FIELD(Type).Json("t"), TOLM_FIELD(Value).Json("v"),
                            TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Required).Json("r").OmitEmpty(),
                            TOLM_FIELD(Error).Json("er").OmitEmpty(), TOLM_FIELD(Multiple).Json("m").OmitEmpty(),
                            TOLM_FIELD(Options).Json("o").OmitEmpty(), TOLM_FIELD(OptionsGroup).Json("og").OmitEmpty(),
                            TOLM_FIELD(OptionsLoaderContext).Json("lc").OmitEmpty(), TOLM_FIELD(Disabled).Json("d"),
                            TOLM_FIELD(VarData).Json("vd").OmitEmpty());
  }
};
TOLM_RECORD_JSON(Element);

// The form reply.
struct Form {
  bool Success = true;
  std::string Title;
  std::string Action;  // never set here
  std::string ButtonText;
  std::string Size;
  std::vector<Element> Elements;
  nlohmann::json Data;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Form;
    return record::Describe(TOLM_FIELD(Success).Json("s"), TOLM_FIELD(Title).Json("t"),
                            TOLM_FIELD(Action).Json("a").OmitEmpty(), TOLM_FIELD(ButtonText).Json("b"),
                            TOLM_FIELD(Size).Json("sz").OmitEmpty(), TOLM_FIELD(Elements).Json("e"),
                            TOLM_FIELD(Data).Json("d").OmitEmpty());
  }
};
TOLM_RECORD_JSON(Form);

// The error reply: a message for the user and the technical text.
struct ErrorReply {
  bool Success = false;
  std::string Error;
  std::string Debug;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ErrorReply;
    return record::Describe(TOLM_FIELD(Success).Json("s"), TOLM_FIELD(Error).Json("e"), TOLM_FIELD(Debug).Json("d"));
  }
};

// The success reply: the address to open next, possibly empty.
struct RedirectReply {
  bool Success = true;
  std::string Redirect;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RedirectReply;
    return record::Describe(TOLM_FIELD(Success).Json("s"), TOLM_FIELD(Redirect).Json("r"));
  }
};

RedirectReply Redirect(std::string url);

// "&", "<", ">", "'" and '"' as HTML entities ("&#39;", "&#34;").
std::string EscapeHTML(std::string_view text);

class JVezede {
 public:
  explicit JVezede(lib::vezede::Vezede binder) : vezede_(std::move(binder)) {}

  void Map(std::string title, std::string buttonText, std::vector<Element> elements);
  void Large() { size_ = "large"; }
  void SetData(nlohmann::json data) { data_ = std::move(data); }

  void SetValidators(const lib::vezede::Validators& v) { vezede_.SetValidators(v); }
  void ExcludeNames(std::vector<std::string> names) { vezede_.ExcludeNames(std::move(names)); }
  base::Result<> ParseForm(const http::Request& r) { return vezede_.ParseForm(r); }
  bool IsValid() { return vezede_.IsValid(); }
  const lib::vezede::Field* GetField(std::string_view name) const { return vezede_.GetField(name); }
  const lib::vezede::FieldMap& Fields() const { return vezede_.Fields(); }

  // The form reply; bound elements take the field's input name, value, Required
  // and Error (the page's element list is updated in place).
  ::lib::jvezede::Form Form();
  // The error reply with the message and the text of e (empty without one, and for a refusal
  // of the service protocol, which names a type: that text goes to the log).
  ErrorReply Error(std::string message, const std::optional<base::Error>& e = std::nullopt) const;

 private:
  lib::vezede::Vezede vezede_;
  std::vector<Element> elements_;
  std::string title_;
  std::string button_text_;
  std::string size_;
  nlohmann::json data_;
};

// The form over obj as lib::vezede::New binds it.
template <class T>
JVezede New(T& obj, const lib::vezede::Binder& binder, std::string salt = {}, std::string tag = "form") {
  return JVezede(lib::vezede::New(obj, binder, std::move(salt), std::move(tag)));
}

}  // namespace lib::jvezede
