/*
 * Builds template values, converts them to numbers, truth and text, and answers the lookups,
 * comparisons and calls made on them. Most operations switch on kind(), which is the index of the
 * alternative held in data_, so Kind and Data must list their entries in the same order. Lists,
 * maps and JSON are walked by recursion, with JSON children wrapped by FromJsonRef as they are
 * reached. Records are read through the function table their RecordRef points to. A failed lookup
 * mostly gives nil, while errors come from record methods, callables and CallMember.
 */
#include "platform/tmpl/value.h"

#include <charconv>
#include <limits>

#include "platform/tmpl/gotime.h"
#include "platform/tmpl/internal.h"
#include "platform/tmpl/text.h"

namespace tmpl {

Value Value::Safe(std::string s) { return Text(std::move(s), true); }

Value Value::Text(std::string s, bool safe) {
  return Value(Data(tmpl::Str{std::make_shared<const std::string>(std::move(s)), safe}));
}

Value Value::Func(Callable f) { return Value(Data(std::make_shared<const Callable>(std::move(f)))); }

Value Value::ListWithMethods(std::shared_ptr<const List> items, const Value& methods) {
  const RecordRef* r = methods.AsRecord();
  // The RecordRef is copied with its owner, so an owned record stays alive as long as the list
  // does. A borrowed one must still be kept alive by the caller.
  return Value(Data(ListRef{std::move(items), r != nullptr ? std::make_shared<const RecordRef>(*r) : nullptr}));
}

// Booleans and numbers are copied out, while strings, arrays and objects keep pointing into j.
// With an empty owner nothing holds j, so the caller must keep it alive. Null and the remaining
// JSON types become nil.
Value Value::FromJsonRef(const nlohmann::json& j, const std::shared_ptr<const void>& owner) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return Value(Data(j.get<bool>()));
    case nlohmann::json::value_t::number_integer:
      return Value(Data(j.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return Value(Data(static_cast<std::int64_t>(j.get<std::uint64_t>())));
    case nlohmann::json::value_t::number_float:
      return Value(Data(j.get<double>()));
    case nlohmann::json::value_t::string:
      // The aliasing constructor points at the string inside j but shares ownership of the whole
      // document, so no text is copied.
      return Value(Data(tmpl::Str{std::shared_ptr<const std::string>(owner, j.get_ptr<const std::string*>()), false}));
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return Value(Data(std::shared_ptr<const nlohmann::json>(owner, &j)));
    default:
      return Value();
  }
}

bool Value::CanSlice() const {
  if (IsString() || IsList()) return true;
  const auto* j = AsJson();
  return j != nullptr && j->is_array();
}

std::int64_t Value::Int() const {
  switch (kind()) {
    case Kind::kInt:
      return std::get<std::int64_t>(data_);
    case Kind::kFloat:
      return text::Truncate(std::get<double>(data_));
    case Kind::kString: {
      double f = 0;
      // Text is read as a float first and then cut toward zero: "3.9" gives 3, and "abc" gives 0.
      return text::ParseFloat(Str(), f) ? text::Truncate(f) : 0;
    }
    default:
      return 0;
  }
}

double Value::Float() const {
  switch (kind()) {
    case Kind::kInt:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::kFloat:
      return std::get<double>(data_);
    case Kind::kString: {
      double f = 0;
      return text::ParseFloat(Str(), f) ? f : 0;
    }
    default:
      return 0;
  }
}

std::string_view Value::Str() const {
  // The view points into the shared string and is valid only while something still holds that
  // string.
  if (const auto* s = std::get_if<tmpl::Str>(&data_)) return *s->s;
  return {};
}

bool Value::Truth() const {
  switch (kind()) {
    case Kind::kNil:
      return false;
    case Kind::kBool:
      return std::get<bool>(data_);
    case Kind::kInt:
      return std::get<std::int64_t>(data_) != 0;
    case Kind::kFloat:
      return std::get<double>(data_) != 0;
    case Kind::kString:
      return !Str().empty();
    case Kind::kList:
      return !AsList()->empty();
    case Kind::kMap:
      return !AsMap()->empty();
    case Kind::kJson:
      // Only arrays and objects get here, because FromJsonRef has already turned JSON scalars into
      // plain kinds.
      return !AsJson()->empty();
    default:
      // Times, records and callables count as true whatever they hold; a callable is not run to
      // find out.
      return true;
  }
}

std::string Value::String() const {
  if (IsString()) return std::string(Str());
  std::string out;
  AppendString(out);
  return out;
}

void Value::AppendString(std::string& out) const {
  switch (kind()) {
    case Kind::kNil:
    case Kind::kCallable:
      // Nil and callables print nothing. Inside a list their separator still appears, so a list of
      // 1, nil and 2 prints as "[1  2]" with two spaces.
      return;
    case Kind::kBool:
      out += std::get<bool>(data_) ? "True" : "False";
      return;
    case Kind::kInt: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(data_));
      out.append(buf, res.ptr);
      return;
    }
    case Kind::kFloat:
      out += text::FloatText(std::get<double>(data_));
      return;
    case Kind::kString:
      out += Str();
      return;
    case Kind::kTime:
      out += TimeString(*AsTime());
      return;
    case Kind::kList: {
      out += '[';
      bool first = true;
      for (const auto& e : *AsList()) {
        if (!first) out += ' ';
        first = false;
        e.AppendString(out);
      }
      out += ']';
      return;
    }
    case Kind::kMap: {
      out += "map[";
      bool first = true;
      // Map is ordered by key, so the same content prints the same way each time.
      for (const auto& [k, v] : *AsMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        v.AppendString(out);
      }
      out += ']';
      return;
    }
    case Kind::kRecord: {
      const auto& r = std::get<RecordRef>(data_);
      r.type->text(r.ptr, out);
      return;
    }
    case Kind::kJson: {
      const auto& j = *AsJson();
      const auto& owner = std::get<std::shared_ptr<const nlohmann::json>>(data_);
      if (j.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : j) {
          if (!first) out += ' ';
          first = false;
          // Passing the same owner on lets each child share the document's lifetime, and scalars
          // print by the rules of their plain kinds.
          FromJsonRef(e, owner).AppendString(out);
        }
        out += ']';
      } else {
        out += "map[";
        bool first = true;
        for (const auto& [k, v] : j.items()) {
          if (!first) out += ' ';
          first = false;
          out += k;
          out += ':';
          FromJsonRef(v, owner).AppendString(out);
        }
        out += ']';
      }
      return;
    }
  }
}

// This and the accessors below return null when the value is of another kind. The pointer is
// borrowed: it must not outlive the data this value refers to.
const List* Value::AsList() const {
  if (const auto* p = std::get_if<ListRef>(&data_)) return p->items.get();
  return nullptr;
}
const Map* Value::AsMap() const {
  if (const auto* p = std::get_if<std::shared_ptr<const Map>>(&data_)) return p->get();
  return nullptr;
}
const Time* Value::AsTime() const {
  if (const auto* p = std::get_if<std::shared_ptr<const Time>>(&data_)) return p->get();
  return nullptr;
}
const RecordRef* Value::AsRecord() const { return std::get_if<RecordRef>(&data_); }
const nlohmann::json* Value::AsJson() const {
  if (const auto* p = std::get_if<std::shared_ptr<const nlohmann::json>>(&data_)) return p->get();
  return nullptr;
}
const Callable* Value::AsCallable() const {
  if (const auto* p = std::get_if<std::shared_ptr<const Callable>>(&data_)) return p->get();
  return nullptr;
}

std::size_t Value::Len() const {
  switch (kind()) {
    case Kind::kString:
      // Counts characters by decoding, so the cost grows with the text and the result fits the
      // positions Index uses.
      return text::RuneCount(Str());
    case Kind::kList:
      return AsList()->size();
    case Kind::kMap:
      return AsMap()->size();
    case Kind::kJson:
      return AsJson()->size();
    default:
      return 0;
  }
}

Value Value::Index(std::int64_t i) const {
  if (i < 0) return {};
  const auto n = static_cast<std::size_t>(i);
  switch (kind()) {
    case Kind::kList:
      return n < AsList()->size() ? (*AsList())[n] : Value();
    case Kind::kString: {
      const auto s = Str();
      const std::size_t at = text::RuneOffset(s, n);
      // Past the end a text gives empty text, whereas lists and JSON arrays give nil. A negative
      // index has already given nil for every kind.
      if (at >= s.size()) return Text("");
      std::size_t end = at;
      // Decoding from a copy of the offset finds where the character ends: in "héllo", index 1
      // starts at byte 1 and end becomes 3, so two bytes are taken. The new text does not carry
      // over a safe mark.
      text::DecodeRune(s, end);
      return Text(std::string(s.substr(at, end - at)));
    }
    case Kind::kJson: {
      const auto& j = *AsJson();
      if (!j.is_array() || n >= j.size()) return {};
      return FromJsonRef(j[n], std::get<std::shared_ptr<const nlohmann::json>>(data_));
    }
    default:
      return {};
  }
}

namespace {
// Accepts a name only if all of it is a decimal integer: "12" passes, "1x" does not. "-1" parses
// too, and Index then answers nil.
bool ParseIndex(std::string_view name, std::int64_t& out) {
  if (name.empty()) return false;
  auto res = std::from_chars(name.data(), name.data() + name.size(), out);
  return res.ec == std::errc() && res.ptr == name.data() + name.size();
}
}  // namespace

base::Result<Value> Value::Member(std::string_view name) const {
  switch (kind()) {
    case Kind::kMap: {
      const auto& m = *AsMap();
      auto it = m.find(name);
      // A missing key is nil and not an error, so rendering can go on.
      if (it == m.end()) return Value();
      return it->second;
    }
    case Kind::kRecord: {
      const auto& r = std::get<RecordRef>(data_);
      Value out;
      // Whether the name was found is not passed on: out stays nil for an unknown name, and only a
      // failing method gives an error.
      auto found = r.type->get(r.ptr, r.owner, name, out);
      if (!found) return std::unexpected(found.error());
      return out;
    }
    case Kind::kJson: {
      const auto& j = *AsJson();
      if (j.is_object()) {
        auto it = j.find(name);
        if (it == j.end()) return Value();
        return FromJsonRef(*it, std::get<std::shared_ptr<const nlohmann::json>>(data_));
      }
      std::int64_t i = 0;
      return ParseIndex(name, i) ? Index(i) : Value();
    }
    case Kind::kList:
      // The attached record is asked first, so its fields and methods win over list positions.
      if (const auto& m = std::get<ListRef>(data_).methods) {
        Value out;
        auto found = m->type->get(m->ptr, m->owner, name, out);
        if (!found) return std::unexpected(found.error());
        if (*found) return out;
      }
      // A name the record does not know may still be an index such as "0".
      [[fallthrough]];
    case Kind::kString: {
      std::int64_t i = 0;
      return ParseIndex(name, i) ? Index(i) : Value();
    }
    case Kind::kTime: {
      const Time& t = *AsTime();
      // Formats one part of the time as text and reads it back through Int, so "07" would come out
      // as 7.
      auto part = [&](std::string_view layout) { return Value(FormatTime(t, layout)).Int(); };
      if (name == "Year") return Value(part("2006"));
      if (name == "Month") return Value(part("1"));
      if (name == "Day") return Value(part("2"));
      if (name == "Hour") return Value(part("15"));
      if (name == "Minute") return Value(part("4"));
      if (name == "Second") return Value(part("5"));
      if (name == "Unix")
        return Value(static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(t.at.time_since_epoch()).count()));
      // Zero means the Unix epoch, which is also what a default Time holds.
      if (name == "IsZero") return Value(t.at.time_since_epoch().count() == 0);
      return Value();
    }
    default:
      return Value();
  }
}

bool Value::Contains(const Value& needle) const {
  switch (kind()) {
    case Kind::kString:
      // The needle is compared in its printed form, so the integer 5 is found in "152". A needle
      // that prints as nothing, such as nil, is found in any text.
      return Str().find(needle.String()) != std::string_view::npos;
    case Kind::kList:
      for (const auto& e : *AsList())
        if (e.Equals(needle)) return true;
      return false;
    case Kind::kMap:
      // Keys are texts, so the integer 1 matches the key "1".
      return AsMap()->contains(needle.String());
    case Kind::kJson: {
      const auto& j = *AsJson();
      // Objects are searched by key, arrays by element. The elements can be wrapped without an
      // owner because the wrappers end with each comparison while this value still holds j.
      if (j.is_object()) return j.contains(needle.String());
      for (const auto& e : j)
        if (FromJsonRef(e, nullptr).Equals(needle)) return true;
      return false;
    }
    case Kind::kRecord: {
      const auto& r = std::get<RecordRef>(data_);
      Value out;
      // Looking a name up through get also runs an argument-less method of that name. If the
      // method fails, the name counts as absent.
      auto found = r.type->get(r.ptr, r.owner, needle.String(), out);
      return found && *found;
    }
    default:
      return false;
  }
}

bool Value::Equals(const Value& other) const {
  if (IsNumber() && other.IsNumber()) {
    // Two integers are compared exactly; once a float takes part, both sides become doubles, so 1
    // equals 1.0.
    if (IsInteger() && other.IsInteger()) return Int() == other.Int();
    return Float() == other.Float();
  }
  // Beyond numbers nothing is converted: the text "1" is not the integer 1, and a JSON array never
  // equals a list.
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::kNil:
      return true;
    case Kind::kBool:
      return Bool() == other.Bool();
    case Kind::kString:
      // The safe mark plays no part in the comparison.
      return Str() == other.Str();
    case Kind::kTime:
      // Only the instant matters, so the same moment shown in two zones is equal.
      return AsTime()->at == other.AsTime()->at;
    case Kind::kList: {
      const auto& a = *AsList();
      const auto& b = *other.AsList();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].Equals(b[i])) return false;
      return true;
    }
    case Kind::kMap: {
      const auto& a = *AsMap();
      const auto& b = *other.AsMap();
      if (a.size() != b.size()) return false;
      // Both maps are sorted by key and equal in size, so walking them side by side pairs up
      // matching keys, and ib needs no end check.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !ia->second.Equals(ib->second)) return false;
      return true;
    }
    case Kind::kRecord:
      // Records are equal by address: two copies with the same fields differ.
      return AsRecord()->ptr == other.AsRecord()->ptr;
    case Kind::kJson:
      return *AsJson() == *other.AsJson();
    case Kind::kCallable:
      return AsCallable() == other.AsCallable();
    default:
      return false;
  }
}

base::Result<Value> Value::Resolve() const {
  if (const auto* f = AsCallable()) {
    // Calling an empty std::function would throw, so it gives nil instead.
    if (!*f) return Value();
    // Only one step is resolved: if the result is itself callable, it is returned without being
    // called.
    return (*f)();
  }
  return *this;
}

base::Result<Value> Value::CallMember(std::string_view name, const List& args) const {
  const RecordRef* r = AsRecord();
  // A list answers through its attached record; without one r is null and the call ends in the
  // error below.
  if (const auto* l = std::get_if<ListRef>(&data_)) r = l->methods.get();
  if (r != nullptr) {
    Value out;
    auto found = r->type->call(r->ptr, name, args, out);
    if (!found) return std::unexpected(found.error());
    // A false result means the record has no such method, which ends in the same error as a value
    // that has no methods at all.
    if (*found) return out;
  }
  return base::Fail(base::Code::kInvalid, std::string(name) + " takes no arguments");
}

void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  // Characters that need no entity are copied in runs. For "a<b" the loop appends "a" and the
  // entity at i = 1, sets start to 2, and the append after the loop adds "b".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rep = internal::HtmlEntity(text[i]);
    if (rep.empty()) continue;
    out.append(text.substr(start, i - start));
    out += rep;
    start = i + 1;
  }
  out.append(text.substr(start));
}

std::string Escape(std::string_view text) {
  std::string out;
  // This is the size when nothing is escaped; entities make the string grow beyond it.
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

}  // namespace tmpl
