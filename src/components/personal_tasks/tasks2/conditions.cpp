// The guard conditions of a template's steps: their evaluation against a task, and the
// readable sentences and event labels that describe a template.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/fsm_conditions/conditions.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/contract/states.h"
#include "lib/demands/item.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/states/states.h"
#include "lib/sql/pq.h"
#include "platform/http/http.h"
#include "platform/logger/log.h"

namespace components::personal_tasks::tasks2 {

namespace {

using components::event_lib::Condition;

// CondToText builds its lists from these pieces and ConditionPlainText strips the same pieces
// again, so a change to the markup here has to suit both.
constexpr std::string_view kListOpen = "<ul style=\"padding-left:10px;\">";
constexpr std::string_view kItem = "<li> - ";
constexpr std::string_view kItemSep = "</li><li> - ";
constexpr std::string_view kListClose = "</li></ul>";
constexpr std::string_view kBreak = "<br> - ";

// Gives an empty view for an unknown kind. CondToText then drops that kind from an "objects" list
// but shows the raw word for a single "object".
std::string_view ObjectLabel(std::string_view kind) {
  static const std::map<std::string_view, std::string_view> labels = {
      {"gpz", "Позиция плата закупок"},
      {"gpz_item", "Позиция плата закупок"},
      {"demand", "Потребность"},
      {"demands", "Потребность"},
      {"contract", "Договор"},
      {"procedure", "Процедура"},
      {"doc_container", "Контейнер документов"},
      {"procedure_lot", "Лот процедуры"},
  };
  auto it = labels.find(kind);
  return it == labels.end() ? std::string_view{} : it->second;
}

// A number in its shortest decimal form: whole values without a fraction or an exponent.
std::string NumberText(const nlohmann::json& v) {
  // The unsigned test comes first because the library also counts unsigned values as integers, and
  // one above the signed maximum would come out negative through the next line.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  const double f = v.get<double>();
  // The 1e18 bound keeps the cast inside the signed 64-bit range. So 3.0 gives "3", while 2.5 and
  // 1e20 go on to the shortest round-trip form below.
  if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 1e18)
    return std::to_string(static_cast<std::int64_t>(f));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", f);
}

// A value in its default text form, as "%v" prints it.
std::string PlainText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return NumberText(v);
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "<nil>";
  // Containers are written by recursion with spaces between the elements: {"a":1,"b":[2,3]}
  // becomes map[a:1 b:[2 3]].
  std::string out = v.is_object() ? "map[" : "[";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ' ';
    first = false;
    // Only objects have keys; asking an array iterator for one throws, hence the test inside the
    // loop.
    if (v.is_object()) out += it.key() + ":";
    out += PlainText(*it);
  }
  return out + "]";
}

// Called only for values that are neither an array nor a string, so null is what reaches the last
// line. Every number is "float64", whole or not.
std::string TypeName(const nlohmann::json& v) {
  if (v.is_number()) return "float64";
  if (v.is_boolean()) return "bool";
  if (v.is_object()) return "map[string]interface {}";
  return "<nil>";
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The catalogues are searched in a fixed order and the first hit wins: an alias known both to
// procedures and to contracts gets the procedure's title. No hit gives nullopt, and the caller
// leaves the state out.
std::optional<std::string> StateTitle(const std::string& alias) {
  namespace states = lib::procedure::states;
  if (auto it = states::ProcedureStatesNames().find(alias); it != states::ProcedureStatesNames().end())
    return it->second;
  if (auto it = states::LotStatesNames().find(alias); it != states::LotStatesNames().end()) return it->second;
  if (auto it = lib::gpz::States().find(alias); it != lib::gpz::States().end()) return it->second.Title;
  if (auto it = lib::contract::ContractStates().find(alias); it != lib::contract::ContractStates().end())
    return it->second.Title;
  if (auto it = lib::demands::States().find(alias); it != lib::demands::States().end()) return it->second.Title;
  return std::nullopt;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again and the loop ends.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, and the loop below would never finish.
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The pointer refers into the given meta and lives no longer than it. Null means an action that
// has no conditions at all, which differs from a known action whose map is empty.
const ConditionMap* ConditionsOf(const TaskMeta& m, std::string_view action) {
  if (action.empty() || action == "new") return &m.Conditions;
  if (action == "close" || action == "complete") return &m.ConditionsClose;
  if (action == "cancel") return &m.ConditionsCancel;
  return nullptr;
}

std::string EventLabel(const std::string& alias) {
  const auto& events = components::event_lib::Events();
  auto it = events.find(alias);
  return it == events.end() ? std::string() : it->second.Label;
}

}  // namespace

// Turns a sentence of CondToText back into plain text. Tags go first and escapes last, so an
// escaped "&lt;br&gt; - " inside a value is not mistaken for markup. A list of A and B ends as " -
// A - B".
std::string ConditionPlainText(std::string_view sentence) {
  std::string s(sentence);
  ReplaceAll(s, kListOpen, "");
  ReplaceAll(s, kListClose, "");
  // The separator contains the item opener, so it must be replaced before it; the other way round
  // a stray "</li>" would stay in the text.
  ReplaceAll(s, kItemSep, " - ");
  ReplaceAll(s, kItem, " - ");
  ReplaceAll(s, kBreak, " - ");
  // The five escapes of the sentence builder, "&amp;" last so that no new one appears.
  ReplaceAll(s, "&lt;", "<");
  ReplaceAll(s, "&gt;", ">");
  ReplaceAll(s, "&#34;", "\"");
  ReplaceAll(s, "&#39;", "'");
  ReplaceAll(s, "&amp;", "&");
  return s;
}

// There are three outcomes: true when every condition holds or none is set, false when some fail,
// with their sentences in task.ConditionErrors, and an error when the check could not be made.
// AddTask reports the last two differently.
base::Result<bool> Engine::ChainConditions(Task2& task, const lib::business_events::Event& e,
                                           const lib::auth::User& user, std::string_view action) const {
  const ConditionMap* map = ConditionsOf(task.MetaInfo, action);
  if (map == nullptr) return true;
  auto list = map->find(e.BusinessEvent);
  if (list == map->end()) return true;
  // The catalogue is demanded only once the event has an entry in the map, so templates without
  // conditions for it work without a catalogue.
  if (!h_.conditions) return base::Fail(base::Code::kUnavailable, "the condition catalogue is not served");
  bool passed = true;
  // A failed condition does not end the loop, so the user gets all the unmet conditions at once.
  // An unknown alias does end it, with an error.
  for (const Condition& entry : list->second) {
    auto condition = h_.conditions->GetByAlias(entry.Alias);
    if (!condition) {
      logger::Stdout(fmt::format("Unknown condition {}", logger::Field(entry.Alias)));
      const std::string text = fmt::format("Unknown condition {}", entry.Alias);
      // ConditionErrors holds HTML sentences, so the alias is escaped here, while the returned
      // error carries the raw text.
      task.ConditionErrors.push_back(http::HtmlEscape(text));
      return base::Fail(base::Code::kInvalid, text);
    }
    // The context is built anew for every entry, so nothing one condition changes in its data
    // reaches the next.
    components::event_lib::Context ctx;
    ctx.ObjectId = task.ObjectID;
    ctx.Object = task.Object;
    ctx.ParentObjectId = task.ParentObjectID;
    ctx.ParentObject = task.ParentObject;
    ctx.EventObjectId = task.EventObjectID;
    ctx.EventObject = task.EventObject;
    ctx.EventParentObjectId = task.EventParentObjectID;
    ctx.EventParentObject = task.EventParentObject;
    // Only the address is kept; the user belongs to the caller and outlives this call.
    ctx.User = &user;
    ctx.Data = nlohmann::json::object();
    if (e.EventData)
      for (const auto& [key, value] : *e.EventData) ctx.Data[key] = value;
    // Written after the event's data, so an "object" or "task_approval_step" sent with the event
    // is overwritten by the task's own value. Without document meta "object" is null; at creation
    // SetParentObject has filled it beforehand.
    ctx.Data["object"] = task.MetaInfo.ObjectMetaInfo
                             ? components::fsm_conditions::ObjectOf(*task.MetaInfo.ObjectMetaInfo)
                             : nlohmann::json();
    ctx.Data["task_approval_step"] = task.MetaInfo.ApprovalStep.Guid;
    ctx.ConditionContext = entry.Context;
    // A catalogue entry without a function counts as held.
    base::Result<> held = condition->Func ? condition->Func(ctx) : base::Result<>{};
    if (!held) {
      // The technical reason goes to the log only; the task receives the readable sentence of the
      // condition.
      logger::Stdout(fmt::format("Error checking condition {} {}", logger::Field(entry.Alias), held.error().Text()));
      task.ConditionErrors.push_back(CondToText(entry));
      passed = false;
    }
  }
  return passed;
}

// The title holds placeholders of the form ":name:", and each key of the entry's context fills the
// one with its name. The result is HTML. It is empty when the catalogue or the alias is not there.
std::string Engine::CondToText(const Condition& entry) const {
  if (!h_.conditions) return {};
  auto condition = h_.conditions->GetByAlias(entry.Alias);
  if (!condition) return {};
  // The catalogue's own titles are trusted; every inserted text is escaped.
  std::string text = condition->Title;
  if (!entry.Context.is_object()) return text;
  for (auto it = entry.Context.begin(); it != entry.Context.end(); ++it) {
    const std::string& name = it.key();
    const nlohmann::json& value = *it;
    // Stays empty when nothing is found for the value, and the placeholder then vanishes from the
    // sentence.
    std::string replacement;
    if (value.is_array()) {
      std::vector<std::string> parts;
      if (name == "objects") {
        for (const auto& kind : value)
          if (kind.is_string())
            if (auto label = ObjectLabel(kind.get<std::string>()); !label.empty())
              parts.push_back(http::HtmlEscape(label));
        replacement = Join(parts, ", ");
      } else if (name == "container_type") {
        // The ids are joined into an array literal, so 3 and 7 travel as the single parameter
        // "{3,7}".
        std::vector<std::string> ids;
        for (const auto& id : value) ids.push_back(PlainText(id));
        // The lateral part reads the template name from the table that fits the container's kind.
        // It is an inner join, so a container whose template is not found yields no row.
        auto rows = h_.pool.Exec(
            "SELECT dc.title || ' ' || CASE dc.object WHEN 'procedure' THEN 'процедуры'"
            " WHEN 'gpz_item' THEN 'позиции плана' WHEN 'procedure_lot' THEN 'лота процедуры'"
            " WHEN 'contract' THEN 'договора' WHEN 'demand' THEN 'потребности' END || ' типа ' || t.template_name"
            " AS name FROM configurator.document_containers dc JOIN LATERAL ("
            " SELECT p.template_name FROM configurator.procedure_templates p"
            " WHERE dc.object IN ('procedure', 'gpz_item', 'procedure_lot') AND p.id = dc.object_id"
            " UNION ALL SELECT c.template_name FROM configurator.contract_templates c"
            " WHERE dc.object = 'contract' AND c.template_id = dc.object_id"
            " UNION ALL SELECT d.template_name FROM configurator.demand_templates d"
            " WHERE dc.object = 'demand' AND d.template_id = dc.object_id) t ON true"
            " WHERE dc.id = ANY ($1::bigint[])",
            db::Args("{" + Join(ids, ",") + "}"));
        // A failed query costs the names, not the sentence: the list is still written, with an
        // empty item.
        if (!rows)
          logger::Stdout(fmt::format("error fetching dc names {}", rows.error().Text()));
        else
          for (const auto& row : *rows) parts.push_back(http::HtmlEscape(row.Text("name")));
        replacement = std::string(kListOpen) + std::string(kItem) + Join(parts, kItemSep) + std::string(kListClose);
      } else if (name == "task_type") {
        std::vector<std::string> ids;
        for (const auto& id : value) ids.push_back(PlainText(id));
        for (const auto& title : TemplateTitles(ids)) parts.push_back(http::HtmlEscape(title));
        replacement = Join(parts, ", ");
      } else if (name == "states") {
        for (const auto& alias : value)
          if (alias.is_string())
            if (auto title = StateTitle(alias.get<std::string>())) parts.push_back(http::HtmlEscape(*title));
        // The break also stands before the first title, so states A and B read "<br> - A<br> - B",
        // each on its own line.
        replacement = std::string(kBreak) + Join(parts, kBreak);
      } else {
        for (const auto& element : value) parts.push_back(http::HtmlEscape(PlainText(element)));
        replacement = Join(parts, ", ");
      }
    } else if (value.is_string()) {
      const std::string& v = value.get_ref<const std::string&>();
      // The value is a field's name, and the sentence shows the label stored for it. With no row
      // the placeholder is replaced by nothing.
      if (name == "placeholder") {
        auto rows = h_.pool.Exec("SELECT field_label FROM elements.\"fields\" WHERE field_name = $1", db::Args(v));
        if (!rows)
          logger::Stdout(fmt::format("error fetching element names {}", rows.error().Text()));
        else if (rows->Size() > 0)
          replacement = http::HtmlEscape((*rows->begin()).Text("field_label"));
      } else if (name == "object") {
        auto label = ObjectLabel(v);
        replacement = http::HtmlEscape(label.empty() ? std::string_view(v) : label);
      } else {
        replacement = http::HtmlEscape(v);
      }
    } else {
      // Null, numbers, booleans and objects have no rendering here. A "limit" of 5 appends " [err,
      // unknown type float64 for limit : 5]", and the placeholder stays in place.
      text = fmt::format("{} [err, unknown type {} for {} : {}]", text, TypeName(value), http::HtmlEscape(name),
                         http::HtmlEscape(PlainText(value)));
      continue;
    }
    ReplaceAll(text, ":" + name + ":", replacement);
  }
  return text;
}

// Accepts only the three words below; the "" and "complete" that ConditionsOf also knows give an
// empty text here.
std::string Engine::TextEvents(const Task2& task, std::string_view action) const {
  const std::vector<std::string>* events = nullptr;
  if (action == "new") events = &task.MetaInfo.Event;
  if (action == "close") events = &task.MetaInfo.EventClose;
  if (action == "cancel") events = &task.MetaInfo.EventCancel;
  if (events == nullptr) return {};
  std::vector<std::string> labels;
  for (const auto& alias : *events) labels.push_back(EventLabel(alias));
  return Join(labels, " или ");
}

std::map<std::string, std::vector<std::string>> Engine::TextConditions(const Task2& task,
                                                                       std::string_view action) const {
  std::map<std::string, std::vector<std::string>> out;
  // Rejecting other actions first guarantees that ConditionsOf returns a map, which the loop
  // dereferences without a test.
  if (action != "new" && action != "close" && action != "cancel") return out;
  const ConditionMap* map = ConditionsOf(task.MetaInfo, action);
  for (const auto& [alias, entries] : *map) {
    std::vector<std::string> sentences;
    for (const auto& entry : entries) sentences.push_back(CondToText(entry));
    out[EventLabel(alias)] = std::move(sentences);
  }
  return out;
}

}  // namespace components::personal_tasks::tasks2
