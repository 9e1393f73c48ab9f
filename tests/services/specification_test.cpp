// The specification service over loopback on a scratch database: listings with exact figures
// and sources, saves and deletions with their log entries, writes kept inside the document and
// organisation named, the lot refill, and the lines limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/record/json.h"
#include "services/specification/client.h"
#include "services/specification/server.h"
#include "support/matchers.h"
#include "support/pg.h"
#include "support/service.h"

namespace specification_test {
namespace {

namespace sp = services::specification;
namespace ls = lib::specification;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsOk;

// Organisation every helper below uses unless told otherwise. Tests reach another organisation
// with kOrg + 1, and organisation 0 stands for a caller without one, which the service answers
// with kInvalid.
constexpr std::uint64_t kOrg = 4500;
// Kept this small so that a test can fill a document with a handful of inserts. It is tied to
// literals further down: the expected message says "more than 3", the concurrent test starts
// exactly 3 savers, and the {a, empty, c} batch holds 2 + 0 + 1 = 3 lines. Change them together.
constexpr std::size_t kLimit = 3;

// Meant for literals within the input bound. A text that Parse refuses, such as 19999999999999.98,
// cannot be an expected value here, so the test of the received total compares Text() instead.
helper::Decimal D(std::string_view text) { return helper::Decimal::Parse(text).value(); }

// The caller's organisation is what the service narrows its reads and writes by; the user id stays
// the same throughout, so a differing answer between two persons comes from the organisation
// alone.
lib::auth::User Person(std::uint64_t org = kOrg) {
  lib::auth::User u;
  u.UserID = 45;
  u.OrganizationID = org;
  return u;
}

// Every test owns documents of its own ids; the suite shares one database.
std::uint64_t NextId() {
  // Counts in one process and starts over in the next: the first call gives 100010, the second
  // 100020. A database kept between runs would therefore hand a test documents that already have
  // lines. The atomic keeps ids distinct if they are drawn from several threads.
  static std::atomic<std::uint64_t> next{100'000};
  return next += 10;
}

// Has the shape ServiceSuite expects of an initialiser, and exists to bring in the small limit.
// The pool arrives by value and is moved on into the handles.
void InitSmall(db::Pool pool, lib::rpc::Listener& l, const lib::rpc::server::Options& o) {
  sp::InitServer(sp::Handles{.pool = std::move(pool), .lines_limit = kLimit}, l, o);
}

// A line as a caller would send it. SpecID is left unset, which makes a save add a line; setting
// it turns the same value into an edit. The cost is deliberately unrelated to quantity times
// price: 0.3 at 2.675 would be 0.8025, and the tests expect 123456789012.34 back, so a service
// that recomputed the cost would fail them.
ls::Specification Line(std::string_view label, std::string_view quantity) {
  ls::Specification s;
  s.StockListId = 7;
  s.StockListData = std::string(label);
  s.OKEIID = 796;
  s.OKEIData = {.Value = 796, .Name = "шт", .Code = "796"};
  s.OKDPID.Items = {17};
  s.OKDPData.Items = {{.ID = 17, .Code = "17.12", .Name = "Бумага"}};
  s.Quantity = D(quantity);
  s.PriceVat = D("2.675");
  s.CostVat = D("123456789012.34");
  return s;
}

// Tests speak to the service through client_ or, for raw parameters and replies, through Call. The
// static helpers go to the tables directly, which lets a test set up states the service would
// refuse and check results without relying on the listings being tested.
class SpecificationTest : public testsupport::ServiceSuite<sp::Client> {
 protected:
  SpecificationTest() : ServiceSuite("specification", &InitSmall) {}

  // A line written straight into the table.
  static std::uint64_t Stored(const std::string& entity, std::uint64_t owner, const std::string& label,
                              const std::string& quantity, bool deleted = false, std::uint64_t org = kOrg) {
    // Returns the new line's id. Going round the service means no limit check and no log entry, so
    // a document can be filled past kLimit and whatever Entries finds afterwards came from service
    // calls. get_working_object yields the same object for repeated calls with one document, which
    // is how several lines end up together. The fixed figures reappear in expectations: price
    // 10.10 is listed as "10.1", the cost as "0.01", and the date as "01.03.2026".
    return std::stoull(Value(
        "INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id,"
        " okdp_meta, quantity, price_vat, cost_vat, nds, date_purchase_start, deleted)"
        " VALUES (specification.get_working_object($1, $2, $3), 9, $4, 796, '{\"name\": \"шт\", \"code\": \"796\"}',"
        " '{17}', '{\"i\": [{\"item_id\": 17, \"code\": \"17.12\", \"name\": \"Бумага\"}]}', $5::numeric, 10.10,"
        " 0.01, 20, '2026-03-01', $6) RETURNING item_id",
        db::Args(entity, owner, org, label, quantity, deleted)));
  }

  static void Passed(const std::string& from, std::uint64_t from_owner, std::uint64_t from_line, const std::string& to,
                     std::uint64_t to_owner, std::uint64_t to_line, const std::string& quantity) {
    // Records that a quantity went from the left line to the right one; listings follow this row
    // in both directions. The quantity is independent of what either line holds, so a line of 10
    // can pass on 0.1 and 0.2. Mind the argument order: the organisation is $7, shared by both
    // working objects, and the quantity is $8.
    Sql("INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)"
        " VALUES (specification.get_working_object($1, $2, $7), $3, specification.get_working_object($4, $5, $7), $6,"
        " $8::numeric)",
        db::Args(from, from_owner, from_line, to, to_owner, to_line, kOrg, quantity));
  }

  // The log entries of a document: "type|comment|rows" in order.
  static std::vector<std::string> Entries(const std::string& object, std::uint64_t id) {
    // The coalesce matters because joining text with NULL gives NULL in SQL: without it an entry
    // that has no rows would lose its type and comment too. Such an entry ends in a bare bar
    // instead. Ordering by log_id gives the order of writing.
    auto rows = Pool().Exec(
        "SELECT E.log_type::text || '|' || E.comment || '|' || coalesce(E.rows::text, '') AS e"
        " FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)"
        " WHERE O.object_name = $1 AND O.object_value = $2 ORDER BY E.log_id",
        db::Args(object, id));
    std::vector<std::string> out;
    // A failed query leaves the vector empty, so tests check the size with ASSERT_EQ before they
    // index into it.
    if (rows)
      for (const auto& r : *rows) out.push_back(r.Text("e"));
    return out;
  }

  static std::string Live(const std::string& entity, std::uint64_t owner) {
    // Does not filter by organisation, so it also shows that another organisation's document was
    // left alone. Quantities appear in the column's own scale, 4 as "4.000000", unlike the trimmed
    // figures of a listing. The coalesce turns a document without live lines, or without a working
    // object, into an empty string rather than NULL.
    return Value(
        "SELECT coalesce(string_agg(i.stock_list_label || ':' || i.quantity::text, ',' ORDER BY i.item_id), '')"
        " FROM specification.items i JOIN specification.objects o ON o.object_id = i.object"
        " WHERE o.entity = $1 AND o.entity_id = $2 AND NOT i.deleted",
        db::Args(entity, owner));
  }

  static void Proposal(std::uint64_t proposal, std::uint64_t lot) {
    // The lot may already be there when a second proposal is made for it, hence the conflict
    // clause; the proposal row has none and takes a fresh id each time. The lot id is the same
    // number that owns the "procedure_lot" lines, which is what lets the service check that a
    // source line belongs to the proposal's lot.
    Sql("INSERT INTO procedure_1.lots (id, procedure_id) VALUES ($1, 1) ON CONFLICT DO NOTHING", db::Args(lot));
    Sql("INSERT INTO procedure_1.proposals (id, lot_id, procedure_id) VALUES ($1, $2, 1)", db::Args(proposal, lot));
  }
};

TEST_F(SpecificationTest, ListsTheLiveLinesInOrderWithExactFigures) {
  // The deleted line is stored between the two live ones, so one listing proves both that it is
  // skipped and that the rest stay in order of creation.
  const auto demand = NextId();
  const auto first = Stored("demand", demand, "Бумага А4", "12.5");
  Stored("demand", demand, "Удалённая", "1", true);
  const auto second = Stored("demand", demand, "Скрепки", "0.000001");
  auto lines = client_->SpecList(Person(), "demand", demand);
  ASSERT_THAT(lines, IsOk());
  ASSERT_EQ(lines->size(), 2u);
  const auto& a = (*lines)[0];
  EXPECT_EQ(a.ID, first);
  EXPECT_EQ(a.StockListLabel, "Бумага А4");
  // Figures are listed without trailing zeros: a stored 12.500000 reads "12.5", and 0.000001, the
  // smallest step of six decimals, keeps its digits and does not turn into an exponent.
  EXPECT_EQ(a.Quantity.Text(), "12.5");
  EXPECT_EQ(a.OKEI, "шт");
  EXPECT_EQ(a.OKDPCode, "17.12");
  EXPECT_EQ(a.PriceVat.Text(), "10.1");
  EXPECT_EQ(a.CostVat.Text(), "0.01");
  EXPECT_EQ(a.VAT, "20");
  EXPECT_EQ(a.DatePurchaseStart, "01.03.2026");
  // Stored never sets an end date, and an absent date is listed as empty text, not as a zero date.
  EXPECT_EQ(a.DatePurchaseEnd, "");
  // Sources are listed as the text of an array; a line nothing was passed into has "[]".
  EXPECT_EQ(a.SrcItems, "[]");
  EXPECT_EQ(a.SrcObjects, "[]");
  EXPECT_EQ((*lines)[1].ID, second);
  EXPECT_EQ((*lines)[1].Quantity.Text(), "0.000001");

  auto foreign = client_->SpecList(Person(kOrg + 1), "demand", demand);
  // A document of another organisation is not an error in a listing: it looks just like one
  // without lines. Errors are kept for calls that name no document or no organisation, as the next
  // checks show.
  ASSERT_THAT(foreign, IsOk());
  EXPECT_TRUE(foreign->empty());
  EXPECT_THAT(client_->SpecList(Person(), "demand", 0), IsErrorCode(base::Code::kInvalid));
  EXPECT_THAT(client_->SpecList(Person(0), "demand", demand), IsErrorCode(base::Code::kInvalid));
  EXPECT_EQ(client_->SpecListJson(Person(kOrg + 1), "demand", demand), "[]");
  EXPECT_THAT(client_->SpecListJson(Person(0), "demand", demand), IsErrorCode(base::Code::kInvalid));
}

// A listing is read straight from the reply's text: texts the writer escapes and figures at
// the edge of exactness come back exactly as stored, in every listing.
TEST_F(SpecificationTest, ListedTextsAndFiguresComeBackExactly) {
  struct Case {
    std::string label, quantity;
  };
  // Each text breaks a different shortcut in reading JSON: quotes and a backslash, markup
  // characters, line break and tab, the separators U+2028 and U+2029 with a control character and
  // a character outside the basic plane, and nothing at all. The space after \x01 also ends the
  // hex escape. The figures run from zero through one millionth to fifteen digits.
  const std::vector<Case> cases = {
      {R"(Кавычки "x" и \ слеш)", "999999999999999"},
      {"<b>&amp;</b> \u0041", "0.000001"},
      {"строка\nвторая\tтаб", "123456789.123456"},
      {"\u2028 \u2029 \x01 😀 € ü", "0.1"},
      {"", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    const auto demand = NextId(), position = NextId(), proposal = NextId();
    // The awkward label doubles as the plan number, so it also has to survive one level deeper,
    // inside the entries of the consolidated listing. The cast to text is needed because
    // jsonb_build_object takes arguments of any type and gives the server nothing to infer the
    // parameter's type from.
    Sql("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, meta_info) VALUES ($1, 78, $2,"
        " jsonb_build_object('gpz_number', $3::text, 'gpz_pos_number', '1'))",
        db::Args(position, kOrg, c.label));
    const auto source = Stored("demand", demand, c.label, c.quantity);
    const auto received = Stored("gpz", position, c.label, c.quantity);
    // Passing on the whole quantity makes the expected sum equal to the case's own figure. In the
    // last case that is zero, and the passing must still show up as an entry.
    Passed("demand", demand, source, "gpz", position, received, c.quantity);
    Stored("proposal", proposal, c.label, c.quantity);

    auto lines = client_->SpecList(Person(), "demand", demand);
    auto consolidated = client_->SpecListConsolidated(Person(), "demand", demand);
    auto sourced = client_->SpecListProposal(Person(), "proposal", proposal);
    auto contract = client_->SpecListContract(Person(), "proposal", proposal);
    ASSERT_THAT(lines, IsOk());
    ASSERT_THAT(consolidated, IsOk());
    ASSERT_THAT(sourced, IsOk());
    ASSERT_THAT(contract, IsOk());
    ASSERT_EQ(lines->size(), 1u);
    ASSERT_EQ(consolidated->size(), 1u);
    ASSERT_EQ(sourced->size(), 1u);
    ASSERT_EQ(contract->size(), 1u);
    // The four listings have different line types that share ListItem. The casts give the braced
    // list a single pointer type, so the common fields are checked once for all of them.
    for (const ls::ListItem* line :
         {static_cast<const ls::ListItem*>(&lines->front()), static_cast<const ls::ListItem*>(&consolidated->front()),
          static_cast<const ls::ListItem*>(&sourced->front()), static_cast<const ls::ListItem*>(&contract->front())}) {
      EXPECT_EQ(line->StockListLabel, c.label);
      EXPECT_EQ(line->Quantity, D(c.quantity));
      EXPECT_EQ(line->PriceVat, D("10.1"));
    }
    // The reply carries what the lines read back write, member for member.
    const auto wire = [&](std::string_view method, std::string_view entity, std::uint64_t owner) {
      const sp::request::ListRequest ask{.User = Person(), .Entity = std::string(entity), .EntityID = owner};
      nlohmann::json answer;
      EXPECT_THAT(Call(method, nlohmann::json::parse(record::MarshalString(ask)), &answer), IsOk());
      return answer;
    };
    // Writes the read lines again and parses that text, so the comparison with a reply is by
    // content and does not depend on member order or spacing. The check of SpecListJson below is
    // stricter and compares the text itself.
    const auto as_written = [](const auto& read) { return nlohmann::json::parse(record::MarshalString(read)); };
    EXPECT_EQ(wire(lib::rpc::kFullName<sp::api::Api, sp::api::SpecList>, "demand", demand), as_written(*lines));
    // Passed on unread, the lines are the very text the read lines write.
    auto text = client_->SpecListJson(Person(), "demand", demand);
    ASSERT_THAT(text, IsOk());
    EXPECT_EQ(*text, record::MarshalString(*lines));
    EXPECT_EQ(wire(lib::rpc::kFullName<sp::api::Api, sp::api::SpecListConsolidated>, "demand", demand),
              as_written(*consolidated));
    EXPECT_EQ(wire(lib::rpc::kFullName<sp::api::Api, sp::api::SpecListProposal>, "proposal", proposal),
              as_written(*sourced));
    EXPECT_EQ(wire(lib::rpc::kFullName<sp::api::Api, sp::api::SpecListContract>, "proposal", proposal),
              as_written(*contract));

    const auto& passed = consolidated->front();
    // The only passing from this line carries the full quantity, so the sum over passings equals
    // it.
    EXPECT_EQ(passed.DQuantity, D(c.quantity));
    ASSERT_EQ(passed.ForeignExtended.Items.size(), 1u);
    // The number is the plan number and the position number joined by a slash, here the label
    // followed by "/1".
    EXPECT_EQ(passed.ForeignExtended.Items[0],
              (ls::FE{.ItemID = position, .Number = c.label + "/1", .Quantity = D(c.quantity), .GpzId = 78}));
  }
}

// Classifier entries as listed: names and codes joined in order, whatever shape the stored
// entries have; one entry and none are read on a shorter path than several.
TEST_F(SpecificationTest, ListsClassifierEntriesJoinedInOrder) {
  struct Case {
    std::string meta, name, code;
  };
  // Names and codes are gathered separately, and an entry lacking one adds nothing to that side:
  // with names a, b and a third entry of code 3 only, the names are "a, b" and the codes "1, 2,
  // 3". A null or a bare number among the entries adds nothing. A value that is not a string is
  // shown as its JSON text, so code 17.5 gives "17.5". An "i" that is no array counts as no
  // entries.
  const std::vector<Case> cases = {
      {R"({})", "", ""},
      {R"({"i": []})", "", ""},
      {R"({"i": [{"code": "17.12", "name": "Бумага"}]})", "Бумага", "17.12"},
      {R"({"i": [{"name": "Без кода"}]})", "Без кода", ""},
      {R"({"i": [{"code": "1", "name": "a"}, {"code": "2", "name": "b"}, {"code": "3"}]})", "a, b", "1, 2, 3"},
      {R"({"i": [null, {"code": "2", "name": "b"}]})", "b", "2"},
      {R"({"i": [{"code": 17.5, "name": {"x": 1}}, {"code": "b", "name": "Б"}]})", R"({"x": 1}, Б)", "17.5, b"},
      {R"({"i": [7]})", "", ""},
      {R"({"i": {"code": "1", "name": "a"}})", "", ""},
      {R"({"i": "1"})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta);
    const auto demand = NextId(), proposal = NextId();
    // The same value goes into both classifier columns of a demand line and of a proposal line, so
    // the plain listing and the one with sources are held to the same rules. The other columns are
    // left out, so such lines must be listable too.
    for (const auto& [entity, owner] : {std::pair{"demand", demand}, std::pair{"proposal", proposal}})
      Sql("INSERT INTO specification.items (object, okdp_meta, okved_meta)"
          " VALUES (specification.get_working_object($1, $2, $3), $4::jsonb, $4::jsonb)",
          db::Args(std::string(entity), owner, kOrg, c.meta));
    auto lines = client_->SpecList(Person(), "demand", demand);
    auto sourced = client_->SpecListProposal(Person(), "proposal", proposal);
    ASSERT_THAT(lines, IsOk());
    ASSERT_THAT(sourced, IsOk());
    ASSERT_EQ(lines->size(), 1u);
    ASSERT_EQ(sourced->size(), 1u);
    for (const ls::ListItem* line :
         {static_cast<const ls::ListItem*>(&lines->front()), static_cast<const ls::ListItem*>(&sourced->front())}) {
      EXPECT_EQ(line->OKDP, c.name);
      EXPECT_EQ(line->OKVED, c.name);
      EXPECT_EQ(line->OKDPCode, c.code);
      EXPECT_EQ(line->OKVEDCode, c.code);
      // The EIS fields are expected to repeat the joined codes of their classifier.
      EXPECT_EQ(line->OKPD2EIS, c.code);
      EXPECT_EQ(line->OKVEDEIS, c.code);
    }
  }
  // The two classifiers of one line are read apart, whichever of them has several entries.
  const std::string several = R"({"i": [{"code": "1", "name": "a"}, {"code": "2", "name": "b"}]})";
  const std::string one = R"({"i": [{"code": "3", "name": "c"}]})";
  // With equal values in both columns, the cases above could not notice one classifier's result
  // ending up in the other. Here one column has two entries and the other has one, and then they
  // are swapped, so a mix-up or a choice of path made for the line as a whole would show.
  for (const bool okdp_several : {true, false}) {
    SCOPED_TRACE(okdp_several);
    const auto demand = NextId();
    Sql("INSERT INTO specification.items (object, okdp_meta, okved_meta)"
        " VALUES (specification.get_working_object('demand', $1, $2), $3::jsonb, $4::jsonb)",
        db::Args(demand, kOrg, okdp_several ? several : one, okdp_several ? one : several));
    auto lines = client_->SpecList(Person(), "demand", demand);
    ASSERT_THAT(lines, IsOk());
    ASSERT_EQ(lines->size(), 1u);
    const ls::ListItem& line = lines->front();
    const std::string many_names = "a, b", many_codes = "1, 2";
    EXPECT_EQ(line.OKDP, okdp_several ? many_names : "c");
    EXPECT_EQ(line.OKDPCode, okdp_several ? many_codes : "3");
    EXPECT_EQ(line.OKPD2EIS, okdp_several ? many_codes : "3");
    EXPECT_EQ(line.OKVED, okdp_several ? "c" : many_names);
    EXPECT_EQ(line.OKVEDCode, okdp_several ? "3" : many_codes);
    EXPECT_EQ(line.OKVEDEIS, okdp_several ? "3" : many_codes);
  }
}

TEST_F(SpecificationTest, ANewLineAndAnEditAreLoggedWithWhatChanged) {
  const auto position = NextId();
  // The quantity stays 0.3 in both saves, which is what the last check of this test relies on.
  auto line = Line("Бумага А4", "0.3");
  auto id = client_->EditSpecItem(Person(), "gpz", position, line);
  ASSERT_THAT(id, IsOk());
  // Reading the line back by id also returns the document it belongs to, which the caller did not
  // name.
  auto stored = client_->Item(Person(), *id);
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ(stored->Entity, "gpz");
  EXPECT_EQ(stored->EntityID, position);
  EXPECT_EQ(stored->Quantity, D("0.3"));
  EXPECT_EQ(stored->PriceVat, D("2.675"));
  EXPECT_EQ(stored->CostVat, D("123456789012.34"));
  EXPECT_EQ(stored->OKDPID.Items, (std::vector<std::uint16_t>{17}));
  EXPECT_EQ(stored->OKEIData.Name, "шт");
  // Dates and extra data were never set: an unset date comes back as the zero time, and the extra
  // data as an empty object.
  EXPECT_TRUE(stored->DatePurchaseStart.at.IsZero());
  EXPECT_EQ(stored->MetaInfo.text, "{}");

  // From here the same value is an edit. Only the comment and the classifier differ from what is
  // stored.
  line.SpecID = *id;
  line.Comment = "к сроку";
  line.OKDPID.Items.clear();  // no entries: stored as the empty array
  line.OKDPData.Items.clear();
  ASSERT_THAT(client_->EditSpecItem(Person(), "gpz", position, line), IsOk());
  // Checked in the table because "{}" here is an empty array; a NULL would be a different stored
  // value that a reader might well show the same way.
  EXPECT_EQ(Value("SELECT okdp_id::text FROM specification.items WHERE item_id = $1", db::Args(*id)), "{}");

  // Lines of a "gpz" document are logged under the object name "gpz_item", with the position's id
  // and not the line's.
  const auto entries = Entries("gpz_item", position);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_THAT(entries[0], testing::StartsWith("create|Добавлена позиция спецификации|"));
  // A new line is logged as a change from nothing: the last value is zero, and figures are written
  // with six decimals, so 123456789012.34 becomes 123456789012.340000.
  EXPECT_THAT(entries[0], testing::HasSubstr(R"("current_value":"123456789012.340000","last_value":"0.000000")"));
  EXPECT_THAT(entries[0], testing::HasSubstr(R"("current_value":"0.300000")"));
  EXPECT_THAT(entries[1], testing::StartsWith("update|Изменена спецификация|"));
  EXPECT_THAT(entries[1], testing::HasSubstr("ОКДП2"));
  EXPECT_THAT(entries[1], testing::HasSubstr("Комментарий"));
  // An edit lists only the fields that changed. The whole line was sent again, but its quantity
  // was the same 0.3, so it must not appear.
  EXPECT_THAT(entries[1], testing::Not(testing::HasSubstr("Количество")));
}

TEST_F(SpecificationTest, BadParamsAnswerTheirErrorAndChangeNothing) {
  const auto owner = NextId();
  struct Case {
    std::string what;
    std::string method;
    nlohmann::json params;
    base::Code code;
  };
  // The caller written out as raw JSON. These cases go through Call because some of them cannot be
  // built with the typed client, for instance a quantity with more digits than D accepts.
  const nlohmann::json user = {{"UserID", 45}, {"OrganizationID", kOrg}};
  // The two figure cases sit just past the bounds: 1234567890123456 has sixteen digits where
  // fifteen are accepted, and 0.0000001 has seven decimals where six are. The cases that name an
  // owner are otherwise well-formed, so the refusal comes from the one thing named.
  const std::vector<Case> cases = {
      {"empty params", "specification.EditSpecItem", nlohmann::json::object(), base::Code::kInvalid},
      {"no owner", "specification.EditSpecItem", {{"User", user}, {"Entity", "gpz"}}, base::Code::kInvalid},
      {"unknown owner kind",
       "specification.EditSpecItem",
       {{"User", user}, {"Entity", "gpz; drop"}, {"EntityID", owner}, {"Specification", {{"Quantity", 1}}}},
       base::Code::kInvalid},
      {"sixteen digits",
       "specification.EditSpecItem",
       {{"User", user}, {"Entity", "gpz"}, {"EntityID", owner}, {"Specification", {{"Quantity", 1234567890123456}}}},
       base::Code::kInvalid},
      {"seven decimals",
       "specification.EditSpecItem",
       {{"User", user}, {"Entity", "gpz"}, {"EntityID", owner}, {"Specification", {{"PriceVat", 0.0000001}}}},
       base::Code::kInvalid},
      {"negative quantity",
       "specification.EditSpecItem",
       {{"User", user}, {"Entity", "gpz"}, {"EntityID", owner}, {"Specification", {{"Quantity", -1}}}},
       base::Code::kInvalid},
      {"no line id", "specification.SpecItem", {{"User", user}}, base::Code::kInvalid},
      {"no plan positions",
       "specification.UpdateLotByGPZ",
       {{"User", user}, {"LotID", owner}, {"GpzItemID", nlohmann::json::array()}},
       base::Code::kInvalid},
  };
  for (const auto& c : cases) EXPECT_THAT(Call(c.method, c.params), IsErrorCode(c.code)) << c.what;
  // The cases that name a document share this owner, so a single look after the loop covers them
  // all.
  EXPECT_EQ(Live("gpz", owner), "");
}

TEST_F(SpecificationTest, WritesByLineIdStayInTheirDocumentAndOrganisation) {
  const auto mine = NextId(), other = NextId(), foreign_org_doc = NextId();
  // Two ways of being out of reach: this line is in the caller's organisation but another
  // document, the next one in the document named but another organisation.
  const auto line = Stored("gpz", other, "Чужая", "4");
  const auto foreign = Stored("gpz", foreign_org_doc, "Другой организации", "5", false, kOrg + 1);
  auto edit = Line("Подмена", "1");
  edit.SpecID = line;
  // A line id that does not match the document named is reported as not found. It must neither
  // move the line here nor fall back to adding a new one.
  EXPECT_THAT(client_->EditSpecItem(Person(), "gpz", mine, edit), IsErrorCode(base::Code::kNotFound));
  edit.SpecID = foreign;
  EXPECT_THAT(client_->EditSpecItem(Person(), "gpz", foreign_org_doc, edit), IsErrorCode(base::Code::kNotFound));
  // Deleting and reading take no document, so the organisation of the line's own document is the
  // only thing that can stop them.
  EXPECT_THAT(client_->DeleteItem(Person(), foreign), IsErrorCode(base::Code::kNotFound));
  EXPECT_THAT(client_->Item(Person(), foreign), IsErrorCode(base::Code::kNotFound));
  EXPECT_EQ(Live("gpz", other), "Чужая:4.000000");
  EXPECT_EQ(Live("gpz", foreign_org_doc), "Другой организации:5.000000");
  EXPECT_EQ(Live("gpz", mine), "");
  // Refused writes leave no trace in the log either.
  EXPECT_TRUE(Entries("gpz_item", mine).empty());
}

TEST_F(SpecificationTest, ADeletionIsLoggedOnTheLinesOwnDocument) {
  const auto position = NextId();
  const auto line = Stored("gpz", position, "Бумага", "2.5");
  // The call names only the line; the service finds the document itself, and the log entry must
  // land on that document.
  ASSERT_THAT(client_->DeleteItem(Person(), line), IsOk());
  EXPECT_EQ(Live("gpz", position), "");
  auto read = client_->Item(Person(), line);  // still readable
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->StockListData, "Бумага");
  const auto entries = Entries("gpz_item", position);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0], testing::StartsWith("delete|Удалена позиция спецификации|"));
  // The mirror image of a new line's entry: the former figure is the last value and zero the
  // current one. A date that is gone is written as 01.01.0001, the zero date.
  EXPECT_THAT(entries[0], testing::HasSubstr(R"("current_value":"0.000000","last_value":"2.500000")"));
  EXPECT_THAT(entries[0], testing::HasSubstr(R"("current_value":"01.01.0001","last_value":"01.03.2026")"));
  // Deleted once: a second deletion finds no live line.
  EXPECT_THAT(client_->DeleteItem(Person(), line), IsErrorCode(base::Code::kNotFound));
  // The refused second deletion must not add an entry.
  EXPECT_EQ(Entries("gpz_item", position).size(), 1u);
}

TEST_F(SpecificationTest, ProposalAndContractLinesKnowTheirSources) {
  const auto lot = NextId(), proposal = NextId(), contract = NextId();
  const auto lot_line = Stored("procedure_lot", lot, "Бумага лота", "10");
  // Links the proposal to the lot. Without this row the save below would answer kNotFound, since
  // the source line is looked for in the proposal's lot.
  Proposal(proposal, lot);

  ls::SpecificationWithDistribution answer;
  // Only what the bidder supplies is set. The stock list data and the classifier are left empty,
  // to be read from the lot line.
  answer.StockListFName = "Бумага офисная";
  answer.ForeignSpecId = lot_line;
  answer.Quantity = D("4");
  answer.PriceVat = D("2.675");
  answer.OKEIID = 796;
  auto id = client_->EditSpecItemProposal(Person(), "proposal", proposal, answer);
  ASSERT_THAT(id, IsOk());
  // Saved again: still one passing from the lot line.
  answer.SpecID = *id;
  answer.Quantity = D("3");
  ASSERT_THAT(client_->EditSpecItemProposal(Person(), "proposal", proposal, answer), IsOk());

  auto read = client_->ItemProposal(Person(), *id);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->ForeignSpecId, lot_line);
  // The passing is replaced by the second save: 3 is expected, neither the earlier 4 nor the sum
  // 7.
  EXPECT_EQ(read->DQuantity, D("3"));
  EXPECT_EQ(read->StockListData, "Бумага лота");  // from the lot line
  EXPECT_EQ(read->OKDPID.Items, (std::vector<std::uint16_t>{17}));

  auto proposals = client_->SpecListProposal(Person(), "proposal", proposal);
  // The contract listing is asked about the proposal's own lines here, and must name the same
  // source as the proposal listing does.
  auto contracts = client_->SpecListContract(Person(), "proposal", proposal);
  ASSERT_THAT(proposals, IsOk());
  ASSERT_THAT(contracts, IsOk());
  ASSERT_EQ(proposals->size(), 1u);
  ASSERT_EQ(contracts->size(), 1u);
  EXPECT_EQ((*proposals)[0].ForeignSpecId, lot_line);
  EXPECT_EQ((*contracts)[0].ForeignSpecId, lot_line);
  EXPECT_EQ((*proposals)[0].DQuantity, D("3"));
  EXPECT_EQ((*proposals)[0].StockListFName, "Бумага офисная");
  // SrcItems holds line ids, while SrcObjects holds the id of the owning document, here the lot,
  // not the internal id of its working object.
  EXPECT_EQ((*proposals)[0].SrcItems, "[" + std::to_string(lot_line) + "]");
  EXPECT_EQ((*proposals)[0].SrcObjects, "[" + std::to_string(lot) + "]");

  // The contract takes the proposal's lines, each knowing where it came from.
  Sql("SELECT specification.proposal_to_contract_copy($1, $2, $3, 45)", db::Args(proposal, contract, kOrg));
  auto copied = client_->SpecListContract(Person(), "contract", contract);
  ASSERT_THAT(copied, IsOk());
  ASSERT_EQ(copied->size(), 1u);
  // Sources go one step back: the contract line points at the proposal line, not at the lot line
  // behind it.
  EXPECT_EQ((*copied)[0].ForeignSpecId, *id);
  EXPECT_EQ((*copied)[0].PriceVat, D("2.675"));

  // No price is given, so that the one read back can only come from the source line.
  ls::SpecificationWithDistribution extra;
  extra.ForeignSpecId = *id;
  extra.Quantity = D("1");
  auto added = client_->EditSpecItemContract(Person(), "contract", contract, extra);
  ASSERT_THAT(added, IsOk());
  auto extra_read = client_->ItemContract(Person(), *added);
  ASSERT_THAT(extra_read, IsOk());
  EXPECT_EQ(extra_read->ForeignSpecId, *id);
  EXPECT_EQ(extra_read->PriceVat, D("2.675"));  // a new contract line takes its source's price
}

TEST_F(SpecificationTest, AProposalLineNeedsALiveLineOfItsLot) {
  // The orphan is an id with no row in the proposals table, and so with no lot to look for sources
  // in.
  const auto lot = NextId(), other_lot = NextId(), proposal = NextId(), orphan = NextId();
  const auto lot_line = Stored("procedure_lot", lot, "Бумага", "10");
  // A line of the right lot, wrong only in being deleted; the next one is live and wrong only in
  // its lot.
  const auto gone = Stored("procedure_lot", lot, "Удалённая", "1", true);
  const auto elsewhere = Stored("procedure_lot", other_lot, "Другого лота", "1");
  Proposal(proposal, lot);
  struct Case {
    std::string what;
    std::uint64_t owner;
    std::uint64_t source;
  };
  // Each case fails for one reason. The orphan names a perfectly good lot line, so only the
  // missing proposal row can be what refuses it.
  for (const auto& c : std::vector<Case>{{"no source", proposal, 0},
                                         {"deleted lot line", proposal, gone},
                                         {"line of another lot", proposal, elsewhere},
                                         {"no proposal row", orphan, lot_line}}) {
    ls::SpecificationWithDistribution answer;
    answer.ForeignSpecId = c.source;
    answer.Quantity = D("1");
    EXPECT_THAT(client_->EditSpecItemProposal(Person(), "proposal", c.owner, answer),
                IsErrorCode(base::Code::kNotFound))
        << c.what;
    // The line and its passing are saved together or not at all: a refused source must not leave a
    // line behind.
    EXPECT_EQ(Live("proposal", c.owner), "") << c.what;
  }
  ls::SpecificationWithDistribution stray;
  stray.ForeignSpecId = lot_line;  // a contract without a proposal has no source to name
  EXPECT_THAT(client_->EditSpecItemContract(Person(), "contract", NextId(), stray), IsErrorCode(base::Code::kNotFound));
}

TEST_F(SpecificationTest, ADemandLineSplitOverTwoPositions) {
  const auto demand = NextId(), first = NextId(), second = NextId();
  for (auto [id, number] : {std::pair{first, "3"}, std::pair{second, "4"}})
    Sql("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, meta_info) VALUES ($1, 77, $2,"
        " jsonb_build_object('gpz_number', 'П-1', 'gpz_pos_number', $3::text))",
        db::Args(id, kOrg, number));
  // The demand line holds 10 and passes on just 0.3, which shows that the sum comes from the
  // passings and not from the line's own quantity.
  const auto source = Stored("demand", demand, "Бумага", "10");
  const auto a = Stored("gpz", first, "Бумага", "0.1");
  const auto b = Stored("gpz", second, "Бумага", "0.2");
  Passed("demand", demand, source, "gpz", first, a, "0.1");
  Passed("demand", demand, source, "gpz", second, b, "0.2");
  const auto untouched = Stored("demand", demand, "Скрепки", "1");

  auto lines = client_->SpecListConsolidated(Person(), "demand", demand);
  ASSERT_THAT(lines, IsOk());
  ASSERT_EQ(lines->size(), 2u);
  const auto& split = (*lines)[0];
  // Added as decimals, 0.1 and 0.2 give exactly 0.3; in binary floating point the sum would be
  // 0.30000000000000004 and the comparison would fail.
  EXPECT_EQ(split.DQuantity, D("0.3"));
  // Ids of the receiving lines in the order of passing, as array text with a space after each
  // comma. The entries below follow the same order.
  EXPECT_EQ(split.ForeignSpecId, "[" + std::to_string(a) + ", " + std::to_string(b) + "]");
  ASSERT_EQ(split.ForeignExtended.Items.size(), 2u);
  EXPECT_EQ(split.ForeignExtended.Items[0],
            (ls::FE{.ItemID = first, .Number = "П-1/3", .Quantity = D("0.1"), .GpzId = 77}));
  EXPECT_EQ(split.ForeignExtended.Items[1].Number, "П-1/4");
  EXPECT_EQ((*lines)[1].ID, untouched);
  // A line that passed nothing on is still listed, with empty results in place of missing ones.
  EXPECT_EQ((*lines)[1].ForeignSpecId, "[]");
  EXPECT_TRUE((*lines)[1].ForeignExtended.Items.empty());

  // Read before the second demand passes into this same line further down, which would add to both
  // the sum and the links checked here.
  auto position = client_->ItemGpz(Person(), a);
  ASSERT_THAT(position, IsOk());
  EXPECT_EQ(position->DQuantity, D("0.1"));
  EXPECT_EQ(position->LinkedTo, "[" + std::to_string(source) + "]");
  auto lone = client_->ItemGpz(Person(), untouched);
  ASSERT_THAT(lone, IsOk());
  // Read by id, a line without a source gives "[0]", whereas the listings give "[]" for the same
  // situation.
  EXPECT_EQ(lone->LinkedTo, "[0]");
  EXPECT_TRUE(lone->DQuantity.IsZero());

  // Each position's line names its source and the source's document; a second passing into
  // the same line follows the first.
  const auto other_demand = NextId();
  const auto other = Stored("demand", other_demand, "Бумага", "5");
  // This adds a second source to line a only; the line of the other position keeps its single
  // source, as the last check confirms.
  Passed("demand", other_demand, other, "gpz", first, a, "0.5");
  auto received = client_->SpecList(Person(), "gpz", first);
  ASSERT_THAT(received, IsOk());
  ASSERT_EQ(received->size(), 1u);
  EXPECT_EQ(received->front().SrcItems, "[" + std::to_string(source) + ", " + std::to_string(other) + "]");
  // Document ids stand in the same order as the line ids in SrcItems, so the two arrays can be
  // read side by side.
  EXPECT_EQ(received->front().SrcObjects, "[" + std::to_string(demand) + ", " + std::to_string(other_demand) + "]");
  auto second_received = client_->SpecList(Person(), "gpz", second);
  ASSERT_THAT(second_received, IsOk());
  ASSERT_EQ(second_received->size(), 1u);
  EXPECT_EQ(second_received->front().SrcItems, "[" + std::to_string(source) + "]");
}

// What the system summed reads back whole, past the digits a person may enter, through the
// listing and the position's line alike.
TEST_F(SpecificationTest, APositionsReceivedTotalReadsBackWhole) {
  const auto first = NextId(), second = NextId(), position = NextId();
  Sql("INSERT INTO gpz.gpz_items (id, gpz_id, organization_id, meta_info) VALUES ($1, 77, $2,"
      " jsonb_build_object('gpz_number', 'П-2', 'gpz_pos_number', '1'))",
      db::Args(position, kOrg));
  // Fifteen digits, the most that input accepts. Two such passings add up to 19999999999999.98,
  // which has sixteen and can arise only by summing.
  const auto line = Stored("gpz", position, "Бумага", "9999999999999.99");
  for (const auto demand : {first, second}) {
    const auto source = Stored("demand", demand, "Бумага", "9999999999999.99");
    Passed("demand", demand, source, "gpz", position, line, "9999999999999.99");
  }
  auto read = client_->ItemGpz(Person(), line);
  ASSERT_THAT(read, IsOk());
  // Compared as text because D could not parse this value, as the last check of this test shows.
  EXPECT_EQ(read->DQuantity.Text(), "19999999999999.98");
  // The line's own quantity is separate from what was passed into it.
  EXPECT_EQ(read->Quantity, D("9999999999999.99"));
  // Entered, the same figure is refused: input keeps its bound.
  EXPECT_THAT(helper::Decimal::Parse("19999999999999.98"), IsErrorCode(base::Code::kInvalid));
}

TEST_F(SpecificationTest, ALotIsRefilledFromPositionsInOrderOrNotAtAll) {
  const auto lot = NextId(), first = NextId(), second = NextId(), bare = NextId();
  // The lot starts with a line of its own, which the refill must replace and not add to.
  Stored("procedure_lot", lot, "Прежняя", "1");
  Stored("gpz", first, "Первая", "1");
  Stored("gpz", second, "Вторая", "2");
  Stored("gpz", second, "Удалённая", "3", true);

  ASSERT_THAT(client_->UpdateLotByGPZ(Person(), lot, {second, first, second}), IsOk());
  // A position given twice is taken once, at its first place: {second, first, second} gives
  // second, then first. The deleted line of the second position is not copied, and the lot's
  // former line is gone.
  EXPECT_EQ(Live("procedure_lot", lot), "Вторая:2.000000,Первая:1.000000");
  // One passing for each line copied. Had the repeated position been taken twice, this would be 3.
  EXPECT_EQ(Value("SELECT count(*) FROM specification.distribution d JOIN specification.objects o"
                  " ON o.object_id = d.right_object_id WHERE o.entity = 'procedure_lot' AND o.entity_id = $1",
                  db::Args(lot)),
            "2");
  // One entry for the whole refill, without rows, hence the bar at the end with nothing after it.
  EXPECT_THAT(Entries("procedure_lot", lot),
              testing::ElementsAre("update|Спецификация лота обновлена на основании связанной позиции плана|"));

  // A position without a working object: everything stays as it was.
  EXPECT_THAT(client_->UpdateLotByGPZ(Person(), lot, {first, bare}), IsErrorCode(base::Code::kNotFound));
  // The good position came first in the list, so a refill that worked through it step by step
  // without undoing would have left the lot with only its line.
  EXPECT_EQ(Live("procedure_lot", lot), "Вторая:2.000000,Первая:1.000000");
  // The passings are checked apart from the lines, since replacing a lot's lines also replaces
  // these rows.
  EXPECT_EQ(Value("SELECT count(*) FROM specification.distribution d JOIN specification.objects o"
                  " ON o.object_id = d.right_object_id WHERE o.entity = 'procedure_lot' AND o.entity_id = $1",
                  db::Args(lot)),
            "2");
  // Still the single entry of the refill that succeeded.
  EXPECT_EQ(Entries("procedure_lot", lot).size(), 1u);
  // Another organisation cannot refill it.
  EXPECT_THAT(client_->UpdateLotByGPZ(Person(kOrg + 1), lot, {first}), IsErrorCode(base::Code::kNotFound));
}

TEST_F(SpecificationTest, NoDocumentHoldsMoreLinesThanTheLimit) {
  const auto position = NextId(), big = NextId(), lot = NextId();
  // Reaching the limit exactly is allowed; it is the next line that is refused.
  for (std::size_t i = 0; i < kLimit; ++i)
    ASSERT_THAT(client_->EditSpecItem(Person(), "gpz", position, Line("Строка", "1")), IsOk());
  EXPECT_THAT(client_->EditSpecItem(Person(), "gpz", position, Line("Лишняя", "1")),
              IsErrorMatching(testing::Eq("LINES_LIMIT")));
  // The same call again, this time for its code: the message is LINES_LIMIT and the code
  // kConflict.
  EXPECT_THAT(client_->EditSpecItem(Person(), "gpz", position, Line("Лишняя", "1")),
              IsErrorCode(base::Code::kConflict));
  EXPECT_EQ(Live("gpz", position), "Строка:1.000000,Строка:1.000000,Строка:1.000000");
  // Deleting one makes room again.
  auto lines = client_->SpecList(Person(), "gpz", position);
  ASSERT_THAT(lines, IsOk());
  // Deleted lines stay in the table but do not count towards the limit.
  ASSERT_THAT(client_->DeleteItem(Person(), lines->front().ID), IsOk());
  EXPECT_THAT(client_->EditSpecItem(Person(), "gpz", position, Line("Новая", "1")), IsOk());

  // A refill past the limit is refused whole; a listing past it is refused, never cut.
  Stored("procedure_lot", lot, "Прежняя", "1");
  // Runs to kLimit inclusive, which makes four lines. They are stored directly because the service
  // would not accept the fourth.
  for (std::size_t i = 0; i <= kLimit; ++i) Stored("gpz", big, "Много", "1");
  EXPECT_THAT(client_->UpdateLotByGPZ(Person(), lot, {big}), IsErrorCode(base::Code::kConflict));
  // The limit is applied before the lot loses anything: its former line is still there.
  EXPECT_EQ(Live("procedure_lot", lot), "Прежняя:1.000000");
  EXPECT_THAT(client_->SpecList(Person(), "gpz", big),
              IsErrorMatching(testing::HasSubstr("more than 3 specification lines")));
}

// Many owners asked at once answer as each asked alone: in the order given, whatever the
// batched answer could not carry (past the limit, a repeated or missing owner) asked alone.
TEST_F(SpecificationTest, ManyOwnersAreListedAsEachAlone) {
  // One owner never gets a working object. It must give an empty list in its own slot, not an
  // error and not a gap that shifts the later answers.
  const auto a = NextId(), empty = NextId(), c = NextId(), big = NextId();
  Stored("gpz", a, "Первая", "1");
  Stored("gpz", a, "Вторая", "2.5");
  Stored("gpz", c, "Третья", "3");
  for (std::size_t i = 0; i <= kLimit; ++i) Stored("gpz", big, "Много", "1");
  // Reduces a listing to "id:quantity" texts, enough to tell lines and their order apart and
  // readable when a comparison fails.
  const auto ids = [](const ls::List& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(std::to_string(line.ID) + ":" + line.Quantity.Text());
    return out;
  };
  const std::vector<std::vector<std::uint64_t>> cases = {
      {a, empty, c},  // three lines: one answer
      {c, a},         // the order asked, not the ids'
      {c, big, a},    // past the limit: each alone, big refused
      {a, a},         // repeated
      {a, 0, c},      // no such owner
  };
  for (const auto& owners : cases) {
    SCOPED_TRACE(testing::PrintToString(owners));
    const auto together = client_->SpecLists(Person(), "gpz", owners);
    ASSERT_EQ(together.size(), owners.size());
    for (std::size_t i = 0; i < owners.size(); ++i) {
      const auto alone = client_->SpecList(Person(), "gpz", owners[i]);
      // Results are matched by index, and each slot succeeds or fails by itself: with {a, 0, c}
      // only the middle one carries an error.
      ASSERT_EQ(together[i].has_value(), alone.has_value()) << i;
      if (alone) {
        EXPECT_EQ(ids(*together[i]), ids(*alone)) << i;
      } else {
        EXPECT_THAT(together[i], IsErrorCode(alone.error().code())) << i;
      }
    }
  }
  // Within a batch the refusal keeps the message a single listing gives, and stays in the slot of
  // the owner that caused it.
  EXPECT_THAT(client_->SpecLists(Person(), "gpz", {c, big})[1],
              IsErrorMatching(testing::HasSubstr("more than 3 specification lines")));
  // As in a single listing, another organisation's documents come back as successful empty lists.
  const auto foreign = client_->SpecLists(Person(kOrg + 1), "gpz", {a, c});
  ASSERT_EQ(foreign.size(), 2u);
  for (const auto& lines : foreign) {
    ASSERT_THAT(lines, IsOk());
    EXPECT_TRUE(lines->empty());
  }
  EXPECT_TRUE(client_->SpecLists(Person(), "gpz", {}).empty());
}

TEST_F(SpecificationTest, TheWorkingObjectOfADocumentIsMadeOnceUnderConcurrentSaves) {
  // No line exists yet, so the first saves race to create the working object.
  const auto position = NextId();
  std::vector<std::thread> savers;
  std::atomic<int> saved{0};
  // Three savers fill the document exactly to kLimit. A fourth would be refused by the limit and
  // hide what is being tested.
  for (int i = 0; i < 3; ++i)
    savers.emplace_back([&] {
      // The thread only counts successes; the expectation is checked on the main thread, after all
      // of them are done.
      if (client_->EditSpecItem(Person(), "gpz", position, Line("Разом", "1"))) ++saved;
    });
  // Joining first makes the count final and keeps the captured locals alive for as long as the
  // threads use them.
  for (auto& t : savers) t.join();
  EXPECT_EQ(saved.load(), 3);
  EXPECT_EQ(
      Value("SELECT count(*) FROM specification.objects WHERE entity = 'gpz' AND entity_id = $1", db::Args(position)),
      "1");
}

}  // namespace
}  // namespace specification_test
