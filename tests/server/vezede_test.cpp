#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "lib/vezede/vezede.h"
#include "platform/record/record.h"
#include "server/vezede/vezede.h"
#include "services/elements/types/tags.h"
#include "services/password/types.h"

namespace {

using lib::vezede::Form;
using namespace std::chrono;

Form Body(std::string_view body, std::string_view query = "") {
  Form f;
  EXPECT_TRUE(lib::vezede::ParseQuery(body, f.body, 1000));
  EXPECT_TRUE(lib::vezede::ParseQuery(query, f.query, 1000));
  return f;
}

class VezedeStartup : public ::testing::Test {
 protected:
  const lib::vezede::Binder binder_ = server::NewBinder();
};

struct Login {
  std::string Username;
  sys_time<microseconds> Visit{};
  lib::sql::Date Born;
  lib::sql::SliceUint Groups;
  services::elements::types::Tags Labels;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Login;
    return record::Describe(TOLM_FIELD(Username).With("form", "login"), TOLM_FIELD(Visit).With("form", "visit"),
                            TOLM_FIELD(Born).With("form", "born"), TOLM_FIELD(Groups).With("form", "groups"),
                            TOLM_FIELD(Labels).With("form", "labels"));
  }
};

TEST_F(VezedeStartup, InputNamesAreSaltedMd5) {
  Login l;
  EXPECT_EQ(lib::vezede::New(l, binder_, "10.0.0.1").GetField("login")->HashName, server::MD5Hex("login10.0.0.1"));
  EXPECT_EQ(server::MD5Hex("login"), "d56b699830e77ba53855679cb1d252da");
  EXPECT_EQ(lib::vezede::New(l, binder_).GetField("login")->HashName, "d56b699830e77ba53855679cb1d252da");
}

TEST_F(VezedeStartup, SystemTypesBindThroughTheTable) {
  const auto visit = sys_days(year(2020) / 1 / 2) + hours(3);
  Login l;
  l.Visit = visit;
  auto form = lib::vezede::New(l, binder_);
  auto h = [&](const char* name) { return form.GetField(name)->HashName; };
  // An empty date-time keeps the record's value.
  std::string body = h("login") + "=u&" + h("visit") + "=&" + h("born") + "=05.03.2018&" + h("groups") + "[]=1&" +
                     h("groups") + "[]=2&" + h("labels") + "=a+b";
  ASSERT_TRUE(form.ParseForm(Body(body)));
  ASSERT_TRUE(form.IsValid());
  EXPECT_EQ(l.Visit, visit);
  EXPECT_EQ(l.Born, lib::sql::Date::Civil(2018, 3, 5));
  EXPECT_EQ(l.Groups, lib::sql::SliceUint({1, 2}));
  EXPECT_EQ(l.Labels, services::elements::types::Tags("a b"));

  ASSERT_TRUE(form.ParseForm(Body(h("visit") + "=05.03.2018+14%3A30")));
  ASSERT_TRUE(form.IsValid());
  EXPECT_EQ(l.Visit, sys_days(year(2018) / 3 / 5) + hours(14) + minutes(30));
  EXPECT_EQ(l.Born, lib::sql::Date());  // an empty date is the zero date
}

// A record of every type start-up adds to the basic ones: each binds and reads
// through start-up's binder, while a binder without them refuses the record.
struct SystemTypes {
  system_clock::time_point At{};
  lib::sql::Micros Visit{};
  lib::sql::Date Born;
  lib::sql::SliceUint Groups;
  lib::sql::SliceUint16 Years;
  services::elements::types::Tags Labels;
  services::password::types::Password Change;
  services::password::types::Constraints Rules;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SystemTypes;
    return record::Describe(TOLM_FIELD(At).With("form", "at"), TOLM_FIELD(Visit).With("form", "v"),
                            TOLM_FIELD(Born).With("form", "born"), TOLM_FIELD(Groups).With("form", "groups"),
                            TOLM_FIELD(Years).With("form", "years"), TOLM_FIELD(Labels).With("form", "labels"),
                            TOLM_FIELD(Change).With("form", "pw"), TOLM_FIELD(Rules).With("form", "rules"));
  }
};

TEST_F(VezedeStartup, EverySystemTypeBinds) {
  SystemTypes t;
  EXPECT_THROW(lib::vezede::New(t, lib::vezede::Binder()), std::logic_error);
  auto form = lib::vezede::New(t, binder_, "s");
  ASSERT_EQ(form.Fields().size(), 8u);
  auto h = [&](const char* name) { return form.GetField(name)->HashName; };
  const std::string body = h("at") + "=02.01.2006+15%3A04&" + h("v") + "=03.01.2006+10%3A00&" + h("born") +
                           "=05.03.2018&" + h("groups") + "[]=4&" + h("years") + "[]=2024&" + h("labels") + "=x+y&" +
                           h("pw") + "o=old&" + h("pw") + "n=new&" + h("pw") + "c=new&" + h("rules") + "[min]=6";
  ASSERT_TRUE(form.ParseForm(Body(body)));
  ASSERT_TRUE(form.IsValid());
  EXPECT_EQ(t.At, sys_days(year(2006) / 1 / 2) + hours(15) + minutes(4));
  EXPECT_EQ(t.Visit, sys_days(year(2006) / 1 / 3) + hours(10));
  EXPECT_EQ(t.Born, lib::sql::Date::Civil(2018, 3, 5));
  EXPECT_EQ(t.Groups, lib::sql::SliceUint({4}));
  EXPECT_EQ(t.Years, lib::sql::SliceUint16({2024}));
  EXPECT_EQ(t.Labels, services::elements::types::Tags("x y"));
  EXPECT_EQ(t.Change.Old, "old");
  EXPECT_EQ(t.Change.New, "new");
  EXPECT_EQ(t.Change.Error, "");
  EXPECT_EQ(t.Rules.Min, 6);
}

}  // namespace
