/*
 * Turns posted text into typed element values. A parser builds its key from the input's name,
 * fetches the text from the request, runs numbers and dates through strict readers, and returns
 * the value paired with a status. Prices, classifiers and specification items share templates that
 * vary by type and, for the last two, by loader hook. The parsers keep no state between calls: the
 * previous value, the hooks and the organisation arrive in Input. They differ in how they treat
 * empty or unreadable text.
 */
#include "lib/form/form_parser/form_parser.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

namespace lib::form::form_parser {

namespace {

namespace el = lib::form::elements;

// Lets grouped numbers through: "1 234 567" becomes "1234567". Other blanks, such as tabs, stay
// and fail the digit checks later.
std::string WithoutSpaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

std::string Input1(const Input& in, std::string_view suffix = {}) {
  return in.request.First(std::string(in.hash_name) + std::string(suffix));
}

base::Result<> Fail(std::string text) { return base::Fail(base::Code::kInvalid, std::move(text)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads n digits (or, with flexible, one or two) at the front of s.
bool TakeNumber(std::string_view& s, std::size_t n, bool flexible, int& out) {
  std::size_t len = 0;
  // n is ignored here, so the caller passes 0; in "9:05" the second character is no digit and one
  // is taken. On failure neither s nor out has been touched.
  if (flexible) {
    if (s.empty() || !IsDigit(s[0])) return false;
    len = s.size() > 1 && IsDigit(s[1]) ? 2 : 1;
  } else {
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (!IsDigit(s[i])) return false;
    len = n;
  }
  int v = 0;
  for (std::size_t i = 0; i < len; ++i) v = v * 10 + (s[i] - '0');
  out = v;
  s.remove_prefix(len);
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

base::Result<el::DateTime> ReadDayFirst(std::string_view text, bool with_time) {
  const std::string_view layout = with_time ? "02.01.2006 15:04" : "02.01.2006";
  const auto fail = [&](std::string_view why) {
    return base::Fail(base::Code::kInvalid, fmt::format("parsing time \"{}\" as \"{}\": {}", text, layout, why));
  };
  // s shrinks as parts are taken, while text stays whole for the error messages. Each step starts
  // where the one before stopped, so the order of the conditions is the layout itself.
  std::string_view s = text;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0;
  if (!TakeNumber(s, 2, false, day) || !TakeChar(s, '.') || !TakeNumber(s, 2, false, month) || !TakeChar(s, '.') ||
      !TakeNumber(s, 4, false, year))
    return fail("cannot parse the date");
  if (with_time &&
      (!TakeChar(s, ' ') || !TakeNumber(s, 0, true, hour) || !TakeChar(s, ':') || !TakeNumber(s, 2, false, minute)))
    return fail("cannot parse the time");
  if (!s.empty()) return fail(fmt::format("extra text \"{}\"", s));
  if (month < 1 || month > 12) return fail("month out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // The month is already in range, so a failure here means the day: 31.04, 29.02.2023 or a day of
  // 0.
  if (!date.ok()) return fail("day out of range");
  el::DateTime t;
  t.at = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute);
  return t;
}

template <class P>
Parsed ReadPrice(const Input& in) {
  // Reading stops at the first bad part, and parts read before it stay in the returned price:
  // amount "12.5" with nds "x" gives Price 12.5 and an error. Empty text counts as bad, so all
  // three parts are required.
  P price;
  auto amount = ReadFloat(Input1(in, "[price]"));
  if (!amount) return {price, std::unexpected(amount.error())};
  price.Price = *amount;
  auto nds = ReadUnsigned(Input1(in, "[nds]"), 8);
  if (!nds) return {price, std::unexpected(nds.error())};
  price.NDS = static_cast<std::uint8_t>(*nds);
  auto currency = ReadUnsigned(Input1(in, "[currency]"), 16);
  if (!currency) return {price, std::unexpected(currency.error())};
  price.Currency = static_cast<std::uint16_t>(*currency);
  return {price, {}};
}

template <class C>
Parsed ReadClassifier(const Input& in, const Hooks::ItemsLoader& loader) {
  const std::string key = std::string(in.hash_name) + "[]";
  const C* last = std::get_if<C>(&in.last);
  const C previous = last != nullptr ? *last : C{};
  // No posted key leaves the choice as it was, with no error; MultipleSelect reads the same
  // absence as an empty choice.
  if (!in.request.Has(key)) return {previous, {}};
  std::vector<std::uint16_t> ids;
  // Unreadable ids are dropped without an error: "5", "x", "70000" yields just 5, as 70000 exceeds
  // 16 bits. The loader runs even when no id is left.
  for (const auto& text : in.request.All(key))
    if (auto id = ReadUnsigned(text, 16)) ids.push_back(static_cast<std::uint16_t>(*id));
  auto items = loader(ids);
  if (!items) return {previous, std::unexpected(items.error())};
  return {C{std::move(*items)}, {}};
}

template <class S>
Parsed ReadSpec(const Input& in, const std::function<base::Result<S>(std::uint64_t)>& loader) {
  // Empty or unreadable text means no item chosen and is no error; an id of 0 does reach the
  // loader.
  auto id = ReadUnsigned(Input1(in), 64);
  if (!id) return {S{}, {}};
  auto item = loader(*id);
  if (!item) return {S{}, std::unexpected(item.error())};
  return {*item, {}};
}

}  // namespace

base::Result<std::uint64_t> ReadUnsigned(std::string_view text, int bits) {
  if (text.empty()) return base::Fail(base::Code::kInvalid, "parsing \"\": invalid syntax");
  // With digits alone from_chars consumes the whole text, so end needs no check below.
  for (const char c : text)
    if (!IsDigit(c)) return base::Fail(base::Code::kInvalid, fmt::format("parsing \"{}\": invalid syntax", text));
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Shifting a 64-bit number by 64 is undefined, hence the separate case; 8 bits give 256 - 1 =
  // 255.
  const std::uint64_t max = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  // On overflow from_chars leaves v at 0, which the comparison with max would let through, so ec
  // is tested too.
  if (ec == std::errc::result_out_of_range || v > max)
    return base::Fail(base::Code::kInvalid, fmt::format("parsing \"{}\": value out of range", text));
  return v;
}

base::Result<double> ReadFloat(std::string_view text) {
  const auto syntax = [&] {
    return base::Fail(base::Code::kInvalid, fmt::format("parsing \"{}\": invalid syntax", text));
  };
  std::string_view s = text;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is removed here and applied again at the return.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Checked here so that from_chars sees only plain decimal numbers: no words, no hex.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // digits counts both sides of the point, so "5." and ".5" pass while "." and empty text do not.
  if (digits == 0) return syntax();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp;
    // from_chars would read "1e" as 1 and stop before the e; end is not compared, so this scan has
    // to refuse it.
    if (exp == 0) return syntax();
  }
  if (i != s.size()) return syntax();
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Too large or too small for a double: refused rather than rounded to infinity or zero.
  if (ec == std::errc::result_out_of_range)
    return base::Fail(base::Code::kInvalid, fmt::format("parsing \"{}\": value out of range", text));
  if (ec != std::errc()) return syntax();
  return negative ? -v : v;
}

base::Result<el::DateTime> ReadDate(std::string_view text) { return ReadDayFirst(text, false); }
base::Result<el::DateTime> ReadDatetime(std::string_view text) { return ReadDayFirst(text, true); }

Parsed String(const Input& in) { return {Input1(in), {}}; }

Parsed Checkbox(const Input& in) {
  // Matching is exact: other text, "True" or empty included, reads as unchecked and gives no
  // error.
  const std::string v = Input1(in);
  return {v == "1" || v == "on" || v == "true", {}};
}

// Unlike in the date parsers, empty text is an error here, and the value falls back to 0.
Parsed Uint64(const Input& in) {
  auto v = ReadUnsigned(WithoutSpaces(Input1(in)), 64);
  if (!v) return {std::uint64_t{0}, std::unexpected(v.error())};
  return {*v, {}};
}

Parsed Float64(const Input& in) {
  auto v = ReadFloat(WithoutSpaces(Input1(in)));
  if (!v) return {0.0, std::unexpected(v.error())};
  return {*v, {}};
}

Parsed Date(const Input& in) {
  const std::string text = Input1(in);
  if (text.empty()) return {el::DateTime{}, {}};
  auto t = ReadDate(text);
  if (!t) return {el::DateTime{}, std::unexpected(t.error())};
  return {*t, {}};
}

Parsed Datetime(const Input& in) {
  const std::string text = Input1(in);
  if (text.empty()) return {el::DateTime{}, {}};
  auto t = ReadDatetime(text);
  if (!t) return {el::DateTime{}, std::unexpected(t.error())};
  return {*t, {}};
}

Parsed ContractDateSignPlan(const Input& in) {
  el::ContractDateSignPlan plan;
  // Each end is optional and is written through a pointer into plan. One unreadable end discards
  // both, even if the other was read.
  for (const auto& [suffix, into] : {std::pair{"[from]", &plan.From}, std::pair{"[to]", &plan.To}}) {
    const std::string text = Input1(in, suffix);
    if (text.empty()) continue;
    auto t = ReadDate(text);
    if (!t) return {el::ContractDateSignPlan{}, std::unexpected(t.error())};
    *into = *t;
  }
  return {plan, {}};
}

Parsed ProcedureInitialPrice(const Input& in) { return ReadPrice<el::ProcedureInitialPrice>(in); }
Parsed ContractPrice(const Input& in) { return ReadPrice<el::ContractPrice>(in); }
Parsed ContractAdvanceAbsolute(const Input& in) { return ReadPrice<el::ContractAdvanceAbsolute>(in); }
Parsed ParticipantOfferPrice(const Input& in) { return ReadPrice<el::ParticipantOfferPrice>(in); }

Parsed SimpleSelect(const Input& in) {
  const auto* last = std::get_if<el::SimpleSelect>(&in.last);
  if (last == nullptr) return {el::SimpleSelect{}, Fail("Это не SimpleSelect")};
  auto id = ReadUnsigned(Input1(in), 64);
  if (!id) return {*last, std::unexpected(id.error())};
  // Copied from the current value so that its other contents survive; the posted id replaces Value
  // alone.
  el::SimpleSelect out = *last;
  out.Value = *id;
  return {std::move(out), {}};
}

Parsed MultipleSelect(const Input& in) {
  const auto* last = std::get_if<el::MultipleSelect>(&in.last);
  if (last == nullptr) return {el::MultipleSelect{}, Fail("Это не MultipleSelect")};
  el::MultipleSelect out = *last;
  // Cleared before the key is looked up: browsers post nothing when no option is selected, so
  // absence has to mean an empty choice.
  out.Value.clear();
  const std::string key = std::string(in.hash_name) + "[]";
  if (in.request.Has(key)) {
    for (const auto& text : in.request.All(key)) {
      auto id = ReadUnsigned(text, 64);
      // Ids before the bad one stay in the value: "3", "x", "5" gives 3 and an error.
      if (!id) return {std::move(out), std::unexpected(id.error())};
      out.Value.push_back(*id);
    }
  }
  return {std::move(out), {}};
}

Parsed OKPD2(const Input& in) { return ReadClassifier<el::OKPD2>(in, in.hooks.OKPD2Loader); }
Parsed OKVED2(const Input& in) { return ReadClassifier<el::OKVED2>(in, in.hooks.OKVED2Loader); }

Parsed OKEI(const Input& in) {
  auto id = ReadUnsigned(Input1(in), 64);
  // Empty or unreadable text gives a default unit without an error and without calling the loader.
  if (!id) return {el::OKEI{}, {}};
  auto unit = in.hooks.OKEIFormParserLoader(*id);
  if (!unit) return {el::OKEI{}, std::unexpected(unit.error())};
  return {std::move(*unit), {}};
}

Parsed Nomenclature(const Input& in) {
  auto id = ReadUnsigned(Input1(in), 64);
  // Here 0 also means nothing chosen, unlike in OKEI and ReadSpec, where it is looked up.
  if (!id || *id == 0) return {el::Nomenclature{}, {}};
  auto item = in.hooks.NomenclatureLoader(in.organization, *id);
  if (!item) return {el::Nomenclature{}, std::unexpected(item.error())};
  return {std::move(*item), {}};
}

Parsed SpecLotItem(const Input& in) { return ReadSpec<el::SpecLotItems>(in, in.hooks.SpecLotItemFormParserLoader); }

Parsed SpecProposalItem(const Input& in) {
  return ReadSpec<el::SpecProposalItems>(in, in.hooks.SpecProposalItemFormParserLoader);
}

Parsed RefProcedureMethod(const Input&) { return {el::RefProcedureMethod{}, {}}; }

}  // namespace lib::form::form_parser
