/*
 * Decides whether a route's settings admit a document. RouteUsable parses the JSON text and hands
 * it to RouteFilter, which picks the check by document kind: a template list for four kinds, and
 * for "gpz" possibly a plan guard as well. The helpers pass pointers into the parsed settings, so
 * that object must outlive the check. A misfit travels up as an error with its reason, which
 * RouteUsable logs and turns into false.
 */
#include "services/approval_object/filters.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "components/fsm_conditions/conditions.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace services::approval_object {

namespace {

// Whether a list entry names the template: a whole number equal to it, or its decimal text.
bool SameTemplate(const nlohmann::json& entry, std::uint64_t id) {
  if (entry.is_number_unsigned()) return entry.get<std::uint64_t>() == id;
  // The sign is tested first because converting -1 to std::uint64_t would give
  // 18446744073709551615, which could equal an id.
  if (entry.is_number_integer()) return entry.get<std::int64_t>() >= 0 && entry.get<std::uint64_t>() == id;
  if (entry.is_number_float()) {
    const double v = entry.get<double>();
    // The upper bound is 2^64: casting a double at or above it to std::uint64_t is undefined. 12.0
    // names template 12, 12.5 names none.
    return v >= 0 && v < 18446744073709551616.0 && std::floor(v) == v && static_cast<std::uint64_t>(v) == id;
  }
  if (entry.is_string()) {
    const auto& text = entry.get_ref<const std::string&>();
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first non-digit, so the end check refuses "12a". Spaces and signs
    // are refused too, while "012" still matches 12.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() && n == id;
  }
  return false;
}

const nlohmann::json* Member(const nlohmann::json& settings, std::string_view key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

base::Result<> MatchTemplates(const nlohmann::json& list, std::uint64_t id) {
  for (const auto& entry : list)
    if (SameTemplate(entry, id)) return {};
  return base::Fail(base::Code::kInvalid, "Wrong template");
}

base::Result<> TemplateList(const nlohmann::json& settings, std::string_view key, const nlohmann::json*& list) {
  list = Member(settings, key);
  if (!list || !list->is_array()) return base::Fail(base::Code::kInvalid, "Cannot get Template list");
  return {};
}

// The plan position's plan must (want) or must not be published.
base::Result<> PlanPublication(const components::fsm_conditions::Deps* guards,
                               const lib::procedure::ApprovalEntity& doc, bool want) {
  if (!guards) return base::Fail(base::Code::kUnavailable, "plan publication cannot be checked");
  components::fsm_conditions::Context c;
  c.Object = "gpz_item";
  c.ObjectId = doc.Gpz_item_id;
  return want ? components::fsm_conditions::GpzItemRequiresOOS(*guards, c)
              : components::fsm_conditions::GpzItemNotRequiresOOS(*guards, c);
}

base::Result<> GpzFilter(const components::fsm_conditions::Deps* guards, const lib::procedure::ApprovalEntity& doc,
                         const nlohmann::json& settings) {
  const nlohmann::json* list = nullptr;
  if (auto ok = TemplateList(settings, "gpz_templates", list); !ok) return ok;
  const nlohmann::json* publishable = Member(settings, "publishable_plan");
  // Only an absent key means no plan check; a JSON null is found by Member and ends in the type
  // error below.
  if (!publishable) return MatchTemplates(*list, doc.TemplateId);
  if (publishable->is_boolean()) {
    // A passing guard admits the document whatever its template. Any failure, missing guards
    // included, falls back to the list, so the document can still fit by template.
    if (PlanPublication(guards, doc, publishable->get<bool>())) return {};
    return MatchTemplates(*list, doc.TemplateId);
  }
  if (publishable->is_string()) {
    const auto& text = publishable->get_ref<const std::string&>();
    // For text the guard's verdict is final, with no fallback to the list. "true" and "1" ask for
    // publication; other text, "TRUE" included, asks for its absence.
    return PlanPublication(guards, doc, text == "true" || text == "1");
  }
  return base::Fail(base::Code::kInvalid, "publishable_plan is of incorrect type");
}

}  // namespace

base::Result<> RouteFilter(const components::fsm_conditions::Deps* guards, std::string_view kind,
                           const lib::procedure::ApprovalEntity& doc, const nlohmann::json& settings) {
  if (kind == "gpz") return GpzFilter(guards, doc, settings);
  for (std::string_view served : {"doc_container", "demand", "procedure", "contract"})
    if (kind == served) {
      const nlohmann::json* list = nullptr;
      if (auto ok = TemplateList(settings, std::string(kind) + "_templates", list); !ok) return ok;
      return MatchTemplates(*list, doc.TemplateId);
    }
  return base::Fail(base::Code::kInvalid, "no route filter for " + std::string(kind));
}

base::Result<bool> RouteUsable(const components::fsm_conditions::Deps* guards, std::string_view settings,
                               const lib::procedure::ApprovalEntity& doc, std::string_view kind) {
  auto decoded = record::detail::Parse(settings);
  if (!decoded || !decoded->is_object()) {
    const std::string text = decoded ? std::string("the settings are not a JSON object") : decoded.error().Text();
    logger::Print("routeUsable error, " + text);
    return base::Fail(base::Code::kInvalid, text);
  }
  if (auto fits = RouteFilter(guards, kind, doc, *decoded); !fits) {
    logger::Print("routeUsable error 2, " + fits.error().Text());
    // A guard that could not run also ends here as false; only settings that do not decode to an
    // object reach the caller as an error.
    return false;
  }
  return true;
}

}  // namespace services::approval_object
