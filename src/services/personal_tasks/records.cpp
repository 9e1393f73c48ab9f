/*
 * Checks, writes and reads the records that the service's requests and answers carry.
 * Subscriptions are held to size limits and turned into JSON text; times go through one text form,
 * which Text writes, Parse reads and the two JSON hooks share. Stored meta text must be a JSON
 * object before TaskMeta::Scan or Alert::CreateLink decodes it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "helper/text.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/personal_tasks/request.h"
#include "services/personal_tasks/response.h"

namespace services::personal_tasks {

namespace request {

// Sizes are in bytes, so a Cyrillic letter in UTF-8 counts as two. An empty list passes, an empty
// string in it doesn't.
bool BoundedTexts(const std::vector<std::string>& items) {
  if (items.size() > kMaxListItems) return false;
  return std::all_of(items.begin(), items.end(),
                     [](const std::string& s) { return !s.empty() && s.size() <= kMaxItemBytes; });
}

// Empty event lists, an empty subscription and a key with no ids are all valid; user 0 and an
// empty key are not.
bool SubscriptionParams::IsValid() const {
  if (UserID == 0 || Subscription.size() > kMaxKeys) return false;
  if (!SMTPEvents.empty() && !BoundedTexts(SMTPEvents)) return false;
  if (!SysEvents.empty() && !BoundedTexts(SysEvents)) return false;
  for (const auto& [key, ids] : Subscription)
    if (key.empty() || key.size() > kMaxItemBytes || (!ids.empty() && !BoundedTexts(ids))) return false;
  return true;
}

std::string SubscriptionParams::SubscriptionStr() const {
  nlohmann::json out = nlohmann::json::object();  // keys sorted
  for (const auto& [key, ids] : Subscription) {
    std::string k = key;
    // Each search restarts at the beginning, since an erase can join a new pair: "a[[]]" becomes
    // "a[]", then "a".
    for (auto at = k.find("[]"); at != std::string::npos; at = k.find("[]")) k.erase(at, 2);
    // Keys that differ only by "[]" meet here, and the later in map order wins: the ids of "a[]"
    // replace those of "a".
    out[k] = ids;
  }
  return out.dump();
}

}  // namespace request

namespace response {

namespace {

using namespace std::chrono;

struct LinkMeta {
  std::uint64_t ObjectID = 0;
  std::string ObjectLink;
  template <class = void>
  static constexpr auto Fields() {
    using Self = LinkMeta;
    return record::Describe(TOLM_FIELD(ObjectID).Json("object_id"), TOLM_FIELD(ObjectLink).Json("object_link"));
  }
};

}  // namespace

std::string JsonDateTime::Text() const {
  const auto local = Time.At() + seconds(Time.Offset());
  // floor rounds down for times before 1970 too, so the time of day below is never negative.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{local - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  // Trailing zeros go: 120000 microseconds print as ".12", and whole seconds print no point.
  if (auto frac = tod.subseconds().count(); frac != 0) {
    std::string digits = fmt::format("{:06d}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  const int offset = Time.Offset();
  const int abs = offset < 0 ? -offset : offset;
  // The sign is written apart because -1800 / 3600 is 0 and would lose it. An offset of -12600
  // gives " -0330".
  out += fmt::format(" {}{:02d}{:02d}", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return out;
}

base::Result<JsonDateTime> JsonDateTime::Parse(std::string_view s) {
  auto bad = [&] { return base::Fail(base::Code::kInvalid, fmt::format("parsing time \"{}\"", logger::Field(s, 64))); };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The size test stands before the first s[...] read, so the fixed positions all exist.
  if (!helper::FixedDigits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !helper::FixedDigits(s, 5, 2, mo) ||
      s[7] != '-' || !helper::FixedDigits(s, 8, 2, d) || s[10] != 'T' || !helper::FixedDigits(s, 11, 2, h) ||
      s[13] != ':' || !helper::FixedDigits(s, 14, 2, mi) || s[16] != ':' || !helper::FixedDigits(s, 17, 2, se))
    return bad();
  std::size_t at = 19;
  std::int64_t micros = 0;
  if (at < s.size() && s[at] == '.') {
    std::size_t n = 0;
    // Digits after the sixth are counted but dropped: ".1234567" gives 123456 microseconds.
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n)
      if (n < 6) micros = micros * 10 + (s[at] - '0');
    if (n == 0 || n > 9) return bad();
    // Scales short fractions up to microseconds: ".5" is read as 5 and becomes 500000.
    for (std::size_t k = std::min<std::size_t>(n, 6); k < 6; ++k) micros *= 10;
  }
  int oh = 0, om = 0;
  // The exact length makes the offset mandatory and refuses trailing text; it also covers the
  // reads that follow.
  if (s.size() != at + 6 || s[at] != ' ' || (s[at + 1] != '+' && s[at + 1] != '-') ||
      !helper::FixedDigits(s, at + 2, 2, oh) || !helper::FixedDigits(s, at + 4, 2, om) || oh > 23 || om > 59)
    return bad();
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days such as 30 February. A leap second, 60, is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return bad();
  const int offset = (s[at + 1] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + microseconds{micros};
  // The instant is kept in UTC with its offset beside it: 07:00 +0300 is stored as 04:00 and
  // 10800, and Text adds the offset back.
  return JsonDateTime{lib::sql::Date(local - seconds{offset}, offset)};
}

void JsonEncode(json::Writer& w, const JsonDateTime& d) { w.String(d.Text()); }

base::Result<> JsonDecode(const nlohmann::json& j, JsonDateTime& d) {
  if (!j.is_string()) return base::Fail(base::Code::kInvalid, "json: cannot unmarshal into JsonDateTime");
  auto parsed = JsonDateTime::Parse(j.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error());
  // Assigned only after a full parse, so a failure leaves d unchanged.
  d = *parsed;
  return {};
}

base::Result<> TaskMeta::Scan(std::optional<std::string_view> source) {
  auto incompatible = [] { return base::Fail(base::Code::kInternal, "Incompatible type for TaskMeta"); };
  // A database NULL is an error, not an empty meta.
  if (!source) return incompatible();
  const auto first = source->find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (*source)[first] != '{') return incompatible();
  // Decodes into a temporary, so a failed read leaves this object as it was.
  TaskMeta decoded;
  if (auto read = record::Unmarshal(*source, decoded); !read) return read;
  *this = std::move(decoded);
  return {};
}

std::vector<BusinessEvent> SortBusinessEvents(const std::map<std::string, BusinessEvent>& events) {
  std::vector<BusinessEvent> out;
  out.reserve(events.size());
  for (const auto& [name, e] : events) out.push_back(e);
  // The map yields events in key order and the sort is stable, so events with equal CommonName
  // stay in key order.
  std::stable_sort(out.begin(), out.end(),
                   [](const BusinessEvent& a, const BusinessEvent& b) { return a.CommonName < b.CommonName; });
  return out;
}

// On failure CryptLink keeps its former value; an empty link in the meta clears it.
base::Result<> Alert::CreateLink(const lib::crypto::url::Scrambler& ids) {
  LinkMeta meta;
  const auto first = Meta_info.find_first_not_of(" \t\r\n");
  auto read = first != std::string::npos && Meta_info[first] == '{'
                  ? record::Unmarshal(Meta_info, meta)
                  : base::Result<>(base::Fail(base::Code::kInvalid, "alert meta is not a JSON object"));
  if (!read) {
    logger::Printf("alert {} meta: {}", Id, read.error().Text());
    return read;
  }
  std::string link = std::move(meta.ObjectLink);
  if (!link.empty()) {
    const std::string id = ids.EncryptURL(std::to_string(meta.ObjectID));
    // The search resumes behind the inserted id, so the inserted text is never searched itself and
    // the loop ends.
    for (auto at = link.find(":id:"); at != std::string::npos; at = link.find(":id:", at + id.size()))
      link.replace(at, 4, id);
  }
  CryptLink = std::move(link);
  return {};
}

}  // namespace response

}  // namespace services::personal_tasks
