/*
 * Builds the replies of a modal dialog: a form, an error or a redirect. Map stores the page's
 * elements, and Form then fills them from the binder's fields and copies them into the reply.
 */
#include "lib/jVezede/jvezede.h"

#include "platform/http/http.h"

namespace jVezede {

redirect Redirect(std::string url) { return redirect{true, std::move(url)}; }

std::string EscapeHTML(std::string_view text) { return http::HtmlEscape(text); }

void jVezede::Map(std::string title, std::string buttonText, std::vector<Element> elements) {
  title_ = std::move(title);
  button_text_ = std::move(buttonText);
  elements_ = std::move(elements);
}

::jVezede::Form jVezede::Form() {
  for (auto& e : elements_) {
    const vezede::Field* f = vezede_.GetField(e.Name);
    // An element with no bound field, such as a heading, keeps what the page gave it.
    if (f == nullptr) continue;
    e.Name = f->HashName;
    switch (f->Value.kind()) {
      case vezede::Value::Kind::kText:
        // The text reaches the JSON already escaped; the script sets it as HTML.
        e.Value = vezede::Value::Of(EscapeHTML(f->Value.Text()));
        break;
      case vezede::Value::Kind::kTime:
      case vezede::Value::Kind::kDate:
        // Times and dates go out as their text form, without HTML escaping.
        e.Value = vezede::Value::Of(f->Value.Text());  // "" for the zero moment
        break;
      default:
        e.Value = f->Value;
    }
    e.Required = f->Required;
    e.Error = f->Error;
  }
  return ::jVezede::Form{true, title_, {}, button_text_, size_, elements_, data_};
}

// Debug carries the error's text, or stays empty when no error is passed.
err jVezede::Error(std::string message, const std::optional<base::Error>& e) const {
  return err{false, std::move(message), e ? e->Text() : std::string()};
}

}  // namespace jVezede
