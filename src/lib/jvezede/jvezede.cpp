/*
 * Builds the JSON replies for modal dialogs and reads element values back from JSON. Map stores
 * the page's elements; Form merges in the binder's current values and errors, so after a failed
 * validation the same call returns the form with its messages.
 */
#include "lib/jvezede/jvezede.h"

#include "lib/rpc/protocol.h"
#include "platform/http/http.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace lib::vezede {

// Null must become an empty Value rather than one wrapping a JSON null; decoding here cannot
// report failure through the result.
base::Result<> JsonDecode(const nlohmann::json& j, Value& v) {
  v = j.is_null() ? Value() : Value::Of(j);
  return {};
}

}  // namespace lib::vezede

namespace lib::jvezede {

RedirectReply Redirect(std::string url) { return RedirectReply{true, std::move(url)}; }

std::string EscapeHTML(std::string_view text) { return http::HtmlEscape(text); }

void JVezede::Map(std::string title, std::string buttonText, std::vector<Element> elements) {
  title_ = std::move(title);
  button_text_ = std::move(buttonText);
  elements_ = std::move(elements);
}

::lib::jvezede::Form JVezede::Form() {
  for (auto& e : elements_) {
    const lib::vezede::Field* f = vezede_.GetField(e.Name);
    if (f == nullptr) continue;
    // This overwrites the stored element, so another Form call looks it up by HashName until Map
    // supplies new ones.
    e.Name = f->HashName;
    switch (f->Value.kind()) {
      case lib::vezede::Value::Kind::kText:
        // The text reaches the JSON already escaped; the script sets it as HTML.
        e.Value = lib::vezede::Value::Of(EscapeHTML(f->Value.Text()));
        break;
      case lib::vezede::Value::Kind::kTime:
      case lib::vezede::Value::Kind::kDate:
        e.Value = lib::vezede::Value::Of(f->Value.Text());  // "" for the zero moment
        break;
      default:
        e.Value = f->Value;
    }
    e.Required = f->Required;
    e.Error = f->Error;
  }
  return ::lib::jvezede::Form{true, title_, {}, button_text_, size_, elements_, data_};
}

ErrorReply JVezede::Error(std::string message, const std::optional<base::Error>& e) const {
  // Refusals of the service protocol are logged, and the reply leaves Debug empty; other errors
  // pass their text on.
  if (e && lib::rpc::IsProtocolRefusal(e->Text())) {
    logger::Printf("form error \"{}\": {}", message, e->Text());
    return ErrorReply{false, std::move(message), std::string()};
  }
  return ErrorReply{false, std::move(message), e ? e->Text() : std::string()};
}

// These match the types marked TOLM_RECORD_JSON in the header.
TOLM_RECORD_JSON_DEFINE(Element)
TOLM_RECORD_JSON_DEFINE(OptionsGroup)
TOLM_RECORD_JSON_DEFINE(Options)
TOLM_RECORD_JSON_DEFINE(Form)

}  // namespace lib::jvezede
