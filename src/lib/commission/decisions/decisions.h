// Agenda decisions of commission sessions: the decision kinds with their forms, the voting
// buckets that group the kinds voted on together, the decision states shown on the agenda, and
// a decision put on a session's agenda with its filled parameters.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/procedure/meta/element/element.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::commission::decisions {

using Elements = std::vector<lib::procedure::meta::element::Element>;
// The form of a kind for the acting user and its parameters.
using FormFn = base::Result<Elements> (*)(const lib::auth::User& user, const std::vector<std::uint64_t>& params);

struct Decision {
  std::uint64_t ID = 0;
  std::string Label;
  std::string Group;
  FormFn Form = nullptr;  // never travels
  std::uint64_t Bucket = 0;

  // From the kind number: the kind without its bucket; an undefined kind fails.
  base::Result<> Scan(std::optional<std::string_view> v);

  template <class = void>
  static constexpr auto Fields() {
    using Self = Decision;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Label), TOLM_FIELD(Group), TOLM_FIELD(Bucket));
  }
};

// The kind with its bucket; none for a kind that is not defined.
std::optional<Decision> New(std::uint64_t kind);
// The bucket whose kinds hold the kind; 0 when none does.
std::uint64_t FindBucket(std::uint64_t kind);
// Every defined kind of the group.
std::vector<Decision> GetGroupDecisions(std::string_view group);

// A decision state as the agenda shows it.
struct State {
  std::string_view Label;
  std::string_view Alias;
};
// States 1 to 4; an empty state for another number.
State StateOf(int state);

struct DecisionMetaValue {
  std::vector<std::string> Label;
  std::vector<std::string> Value;
  std::string Title;
  std::string Name;
  std::map<std::string, lib::procedure::meta::element::OptionsLoaderContext> OptionsLoaderContext;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DecisionMetaValue;
    return record::Describe(TOLM_FIELD(Label).Json("l").OmitEmpty(), TOLM_FIELD(Value).Json("v").OmitEmpty(),
                            TOLM_FIELD(Title).Json("t").OmitEmpty(), TOLM_FIELD(Name).Json("n"),
                            TOLM_FIELD(OptionsLoaderContext).Json("olc").OmitEmpty());
  }
};

struct DecisionMetaValues {
  std::vector<DecisionMetaValue> Items;
  base::Result<> Scan(std::optional<std::string_view> v);
};
void JsonEncode(::json::Writer& w, const DecisionMetaValues& v);
base::Result<> JsonDecode(const nlohmann::json& j, DecisionMetaValues& v);

// A decision's form elements as stored with it.
struct FormElements {
  Elements Items;
  base::Result<> Scan(std::optional<std::string_view> v);
};
void JsonEncode(::json::Writer& w, const FormElements& v);
base::Result<> JsonDecode(const nlohmann::json& j, FormElements& v);

// A column of any JSON.
struct AnyJson {
  nlohmann::json Value;
  base::Result<> Scan(std::optional<std::string_view> v);
};
void JsonEncode(::json::Writer& w, const AnyJson& v);
base::Result<> JsonDecode(const nlohmann::json& j, AnyJson& v);

// A decision on a session's agenda, as list_decisions gives it.
struct SessionDecision {
  std::uint64_t ID = 0;
  std::string Entity;
  std::uint64_t EntityId = 0;
  std::uint64_t SessionID = 0;
  bool Active = false;
  std::uint64_t ProcedureID = 0;
  Decision DecisionMeta;
  std::uint64_t SessionState = 0;
  DecisionMetaValues MetaInfo;
  std::uint64_t Bucket = 0;
  AnyJson Votes;
  bool Win = false;
  bool Complete = false;
  FormElements Form;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SessionDecision;
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(Entity).Db("entity"),
                            TOLM_FIELD(EntityId).Db("entity_id"), TOLM_FIELD(SessionID).Db("session_id"),
                            TOLM_FIELD(Active).Db("active"), TOLM_FIELD(ProcedureID).Db("procedure_id"),
                            TOLM_FIELD(DecisionMeta).Db("decision_id"), TOLM_FIELD(SessionState).Db("state"),
                            TOLM_FIELD(MetaInfo).Db("meta_info"), TOLM_FIELD(Bucket).Db("bucket"),
                            TOLM_FIELD(Votes).Db("votes"), TOLM_FIELD(Win).Db("win"),
                            TOLM_FIELD(Complete).Db("complete"), TOLM_FIELD(Form).Db("classifier_data"));
  }
};
TOLM_RECORD_JSON(SessionDecision);

}  // namespace lib::commission::decisions
