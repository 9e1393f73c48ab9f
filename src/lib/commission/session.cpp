/*
 * Reads the parts of a commission session from database text and JSON, and decides which actions
 * are open in it and whether its commission has a quorum. A state number is expanded through a
 * fixed table into a title and a list of allowed actions, and the action check later consults that
 * list. Vote weights become integer millionths on entry, so the quorum is decided without
 * floating-point sums. The Scan methods refuse an absent column, except for Weight, where it means
 * zero.
 */
#include "lib/commission/session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/record/json_decode.h"

namespace lib::commission {

namespace {

// Fixes the precision at six decimals. The padding in Parse and Text and the 1e6 factors rely on
// the same scale, so they must change together.
constexpr std::int64_t kMillion = 1'000'000;
// Keeps the scaled value within 64 bits: 10^12 votes are 10^18 millionths, and an int64 holds
// about 9.2 × 10^18.
constexpr double kMaxWeight = 1e12;

// Sums of many large weights, and their product with a percentage, stay exact.
__extension__ typedef __int128 Wide;

struct StateRow {
  std::int16_t id;
  std::string_view title;
  std::vector<std::string_view> actions;
};

// Rows are matched by id, so their order is free. Starting and editing are open in state 1 alone
// and voting in state 2 alone; states 3 and 4 leave nothing but viewing the votes.
const std::vector<StateRow>& States() {
  static const std::vector<StateRow> kStates = {
      {1, "Подготовка заседания", {kStartSession, kEditSession, kEditCommission, kEditProcess, kCancelSession}},
      {2, "Идет голосование", {kCancelSession, kStopSession, kViewVotes, kVote}},
      {3, "Заседание завершено", {kViewVotes}},
      {4, "Заседание отменено", {kViewVotes}},
  };
  return kStates;
}

// Viewing and voting are left out, so for them CanActNow asks only the state. A new action that
// changes a session must be added here, or it would be open without the procedure right.
bool NeedsStartRight(std::string_view action) {
  return action == kStartSession || action == kEditSession || action == kEditCommission || action == kEditProcess ||
         action == kStopSession || action == kCancelSession;
}

}  // namespace

// --- Weight

base::Result<Weight> Weight::OfFloat(double v) {
  // The finite check is needed because NaN makes both comparisons false and would otherwise reach
  // llround.
  if (!std::isfinite(v) || v < 0 || v > kMaxWeight) return base::Fail(base::Code::kInvalid, "invalid vote weight");
  return Weight{static_cast<std::int64_t>(std::llround(v * 1e6))};
}

// "2.5" splits into "2" and "5", the fraction is padded to 500000, and the result is 2500000
// millionths. One side of the dot may be empty, so "3." and ".5" pass while "." fails.
base::Result<Weight> Weight::Parse(std::string_view text) {
  const auto bad = [&] {
    return base::Fail(base::Code::kInvalid, "invalid vote weight \"" + std::string(text) + "\"");
  };
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  const auto dot = t.find('.');
  std::string_view whole = t.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return bad();
  // Extra digits are refused rather than rounded, so a seventh decimal fails even when it is zero.
  if (fraction.size() > 6) return bad();
  std::int64_t w = 0;
  if (!whole.empty()) {
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), w);
    // from_chars stops at the first character that is no digit, so the end check is what rejects
    // "3x" and "1e3". The upper bound keeps the later multiplication by a million from
    // overflowing.
    if (ec != std::errc() || end != whole.data() + whole.size() || w > 1'000'000'000'000) return bad();
  }
  std::int64_t f = 0;
  if (!fraction.empty()) {
    auto [end, ec] = std::from_chars(fraction.data(), fraction.data() + fraction.size(), f);
    if (ec != std::errc() || end != fraction.data() + fraction.size()) return bad();
    for (std::size_t i = fraction.size(); i < 6; ++i) f *= 10;
  }
  const std::int64_t m = w * kMillion + f;
  return Weight{negative ? -m : m};
}

std::string Weight::Text() const {
  const std::int64_t a = millionths < 0 ? -millionths : millionths;
  // The sign is written separately because -500000 / 1000000 is 0 and would lose its minus; this
  // way the text is "-0.5".
  std::string out = (millionths < 0 ? "-" : "") + std::to_string(a / kMillion);
  std::int64_t f = a % kMillion;
  if (f != 0) {
    std::string digits = std::to_string(f);
    // Restores the leading zeros of the fraction: for 1050000 the remainder 50000 becomes
    // "050000", then "05", giving "1.05". Unpadded it would read as 1.5.
    digits.insert(0, 6 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

base::Result<> Weight::Scan(std::optional<std::string_view> v) {
  if (!v) {
    millionths = 0;
    return {};
  }
  auto parsed = Parse(*v);
  if (!parsed) return std::unexpected(parsed.error());
  *this = *parsed;
  return {};
}

void JsonEncode(json::Writer& w, const Weight& v) { w.Raw(v.Text()); }

base::Result<> JsonDecode(const nlohmann::json& j, Weight& v) {
  if (!j.is_number()) return base::Fail(base::Code::kInvalid, "json: a vote weight must be a number");
  if (j.is_number_float()) {
    auto w = Weight::OfFloat(j.get<double>());
    if (!w) return std::unexpected(w.error());
    v = *w;
    return {};
  }
  // An integer goes through its decimal text, not through a double, so no digit is rounded on the
  // way.
  auto w = Weight::Parse(j.dump());
  if (!w) return std::unexpected(w.error());
  v = *w;
  return {};
}

// --- states

SessionState SessionState::Of(std::int64_t id) {
  SessionState s;
  s.StateID = static_cast<std::int16_t>(id);
  for (const StateRow& row : States()) {
    if (row.id != id) continue;
    s.StateName = std::string(row.title);
    for (auto a : row.actions) s.AllowedActions.emplace_back(a);
  }
  return s;
}

base::Result<> SessionState::Scan(std::optional<std::string_view> v) {
  std::int64_t id = 0;
  if (!v) return base::Fail("Incompatible type for State");
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), id);
  if (ec != std::errc() || end != v->data() + v->size()) return base::Fail("Incompatible type for State");
  *this = Of(id);
  return {};
}

// An unknown state number has an empty list, so every action is refused there.
bool SessionState::Allows(std::string_view action) const {
  return std::ranges::find(AllowedActions, action) != AllowedActions.end();
}

bool Session::CanActNow(const lib::auth::User&, const lib::procedure::ApprovalEntity& procedure,
                        std::string_view action) const {
  // Right and state must both agree: start_session in state 2 is refused even with the right,
  // while vote in state 2 passes without it.
  if (NeedsStartRight(action) && !procedure.HasAccess(kSessionStartRight)) return false;
  return State.Allows(action);
}

// --- column readers

base::Result<> CommissionInstance::Scan(std::optional<std::string_view> v) {
  if (!v) return base::Fail("Incompatible type for CommissionInstance");
  // Decoded into a local first, so a failed read leaves the present instance untouched.
  CommissionInstance decoded;
  if (!v->empty()) {
    if (auto read = record::Unmarshal(*v, decoded); !read) return read;
  }
  *this = std::move(decoded);
  return {};
}

TOLM_RECORD_JSON_DEFINE(CommissionInstance)

base::Result<> SCheckList::Scan(std::optional<std::string_view> v) {
  if (!v) return base::Fail("Incompatible type for SCheckList");
  std::vector<CheckList> decoded;
  if (auto read = record::Unmarshal(*v, decoded); !read) return read;
  Items = std::move(decoded);
  return {};
}

bool SCheckList::Ready() const {
  return std::ranges::all_of(Items, [](const CheckList& c) { return !c.Required || c.Complete; });
}

void JsonEncode(json::Writer& w, const SCheckList& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, SCheckList& v) {
  if (j.is_null()) {
    v.Items.clear();
    return {};
  }
  return record::Decode(j, v.Items, "SCheckList");
}

// The two flags are Complete and Required, in that order: each item starts undone but mandatory,
// so Ready stays false until all three are complete.
SCheckList CheckListItems() {
  return {
      {{"info", "Внести информацию о заседании", false, true},
       {"members", "Отметить присутствующих членов комиссии", false, true},
       {"decisions", "Добавить необходимые решения по лотам или по участникам на повестку заседания", false, true}}};
}

base::Result<> LotStates::Scan(std::optional<std::string_view> v) {
  if (!v) return base::Fail("Incompatible type for LotStates");
  std::string_view t = *v;
  while (!t.empty() && t.front() == '{') t.remove_prefix(1);
  while (!t.empty() && t.back() == '{') t.remove_suffix(1);
  while (!t.empty() && t.front() == '}') t.remove_prefix(1);
  while (!t.empty() && t.back() == '}') t.remove_suffix(1);
  Items.clear();
  std::size_t start = 0;
  while (true) {
    const auto comma = t.find(',', start);
    const std::string_view piece = t.substr(start, comma == std::string_view::npos ? t.npos : comma - start);
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    if (ec != std::errc() || end != piece.data() + piece.size()) id = 0;
    // Pushed before the test for a last piece, so the list is never empty after a scan. "{4,7}"
    // gives 4 and 7, and "{4,,7}" gives 4, 0 and 7.
    Items.push_back(id);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

void JsonEncode(json::Writer& w, const LotStates& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, LotStates& v) {
  // JSON null gives an empty list, unlike the column text "{}", which gives one 0.
  if (j.is_null()) {
    v.Items.clear();
    return {};
  }
  return record::Decode(j, v.Items, "LotStates");
}

TOLM_RECORD_JSON_DEFINE(Session)

const std::vector<SessionTypeOpt>& SessionTypeOpts() {
  static const std::vector<SessionTypeOpt> kOpts = {{"Очная", 1}, {"Заочная", 2}};
  return kOpts;
}

base::Result<> ComputeQuorum(CommissionInstance& instance) {
  Wide total = 0;
  Wide active = 0;
  bool chairman = false;
  for (const Member& m : instance.Members) {
    auto w = Weight::OfFloat(m.Votes);
    if (!w) return std::unexpected(w.error());
    total += w->millionths;
    if (m.ActiveInSession) {
      active += w->millionths;
      // The chairman counts only when present in the session.
      chairman = chairman || m.Role == kChairman;
    }
  }
  // With a zero total the comparison below would be 0 >= 0 and report a quorum. Both failure
  // returns stand before the first write to the instance.
  if (total == 0) return base::Fail(base::Code::kInvalid, std::string(kZeroSum));
  instance.TotalVotes = static_cast<double>(total) / 1e6;
  instance.ActiveVotes = static_cast<double>(active) / 1e6;
  // active / total × 100 ≥ percent, cross-multiplied so that no ratio is rounded.
  const bool reached = active * 100 >= static_cast<Wide>(instance.Commission.QuorumPercent) * total;
  // With three members of weight 1 and two present, 66 percent is reached (200000000 >= 198000000)
  // and 67 percent is not (200000000 < 201000000). When the commission demands the chairman,
  // enough weight alone does not suffice.
  instance.Quorum = reached && (!instance.Commission.QuorumChairman || chairman);
  return {};
}

}  // namespace lib::commission
