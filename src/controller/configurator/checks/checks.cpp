#include "controller/configurator/checks/checks.h"

#include <memory>
#include <utility>

#include "helper/text.h"
#include "lib/vezede/form.h"
#include "lib/vezede/validator/validator.h"

namespace controller::configurator::checks {

bool MaxBytes::IsValid(const lib::vezede::Field& f) const { return f.Value.Text().size() <= max_; }

namespace {

class MaxCharsValidator final : public lib::vezede::Validator {
 public:
  explicit MaxCharsValidator(std::size_t max) : max_(max) {}
  bool IsValid(const lib::vezede::Field& f) const override {
    return lib::vezede::validator::RuneCount(f.Value.Text()) <= max_;
  }
  std::string Error() const override { return TooLong(max_); }

 private:
  std::size_t max_;
};

class NoControlValidator final : public lib::vezede::Validator {
 public:
  explicit NoControlValidator(std::string message) : message_(std::move(message)) {}
  bool IsValid(const lib::vezede::Field& f) const override { return !helper::HasControl(f.Value.Text()); }
  std::string Error() const override { return message_; }

 private:
  std::string message_;
};

bool PostedUnder(std::string_view input, std::string_view name) {
  return !name.empty() && input.starts_with(name) && (input.size() == name.size() || input[name.size()] == '[');
}

}  // namespace

std::string TooLong(std::size_t max) { return "Не более " + std::to_string(max) + " символов"; }

lib::vezede::ValidatorPtr MaxChars(std::size_t max) { return std::make_shared<const MaxCharsValidator>(max); }

lib::vezede::ValidatorPtr NoControl(std::string message) {
  return std::make_shared<const NoControlValidator>(std::move(message));
}

std::vector<std::string> NulInputs(const http::Request& r) {
  std::vector<std::string> out;
  if (!r.header.Get("Content-Type").starts_with("application/x-www-form-urlencoded")) return out;
  std::string_view body = r.body;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view segment = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos || segment.substr(eq + 1).find("%00") == std::string_view::npos) continue;
    lib::vezede::Values name;
    if (lib::vezede::ParseQuery(segment.substr(0, eq), name, 1) && name.Size() == 1)
      out.push_back(name.Items().front().first);
  }
  return out;
}

bool MarkInputs(lib::jvezede::Form& reply, const std::vector<std::string>& inputs, std::string_view message) {
  bool marked = false;
  for (auto& e : reply.Elements)
    for (const auto& input : inputs)
      if (PostedUnder(input, e.Name)) {
        e.Error = std::string(message);
        marked = true;
      }
  return marked;
}

void SetMessages(lib::jvezede::Form& reply, const lib::jvezede::JVezede& form, const Messages& messages) {
  for (const auto& [name, message] : messages) {
    const lib::vezede::Field* field = form.GetField(name);
    if (field == nullptr) continue;
    for (auto& e : reply.Elements)
      if (e.Name == field->HashName) e.Error = message;
  }
}

}  // namespace controller::configurator::checks
