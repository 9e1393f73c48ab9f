#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/vezede/mappers.h"
#include "lib/crypto/url/url.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "platform/record/record.h"

namespace {

using std::chrono::system_clock;

// A request's values as the mappers read them.
lib::vezede::Form PostedForm(std::string_view body, std::string_view query = "") {
  lib::vezede::Form f;
  EXPECT_TRUE(lib::vezede::ParseQuery(body, f.body, 1000));
  EXPECT_TRUE(lib::vezede::ParseQuery(query, f.query, 1000));
  return f;
}

TEST(VezedeMappers, DateTimeAndDateRefuseOtherShapes) {
  struct Case {
    lib::vezede::Mapper mapper;
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {&controller::vezede::DateTime<system_clock::time_point>, "2018-03-05", false},
      {&controller::vezede::DateTime<system_clock::time_point>, "31.02.2018 10:00", false},
      {&controller::vezede::DateTime<system_clock::time_point>, "05.03.2018 24:00", false},
      {&controller::vezede::DateTime<system_clock::time_point>, "5.03.2018 10:00", false},
      {&controller::vezede::DateTime<system_clock::time_point>, "29.02.2020 23:59", true},
      // Past what nanoseconds since 1970 hold.
      {&controller::vezede::DateTime<system_clock::time_point>, "01.01.2263 00:00", false},
      {&controller::vezede::DateTime<system_clock::time_point>, "31.12.2261 23:59", true},
      {&controller::vezede::Date, "05.03.2018", true},
      {&controller::vezede::Date, "5.3.2018", false},
      {&controller::vezede::Date, "2018-03-05", false},
  };
  for (const auto& c : cases) {
    // Strict or not, a bad value fails.
    for (bool strict : {false, true})
      EXPECT_EQ(c.mapper("h", PostedForm(std::string("h=") + c.value), strict).has_value(), c.ok) << c.value;
  }
}

// Records shaped like the services' own, to drive the composite mappers.
struct Bank {
  std::string NameOfBank, KS, RS, BIK, Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Bank;
    return record::Describe(TOLM_FIELD(NameOfBank), TOLM_FIELD(KS), TOLM_FIELD(RS), TOLM_FIELD(BIK));
  }
};
struct ContactPhone {
  std::uint64_t PhoneID = 9;
  std::string ContactFace, Code, Number, ExternalNumber, Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ContactPhone;
    return record::Describe(TOLM_FIELD(PhoneID), TOLM_FIELD(ContactFace));
  }
};
struct Pair {
  std::string Old, New, Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Pair;
    return record::Describe(TOLM_FIELD(Old), TOLM_FIELD(New));
  }
};
struct Rules {
  std::uint8_t Min = 9, Letters = 9, Number = 9, Upper = 9, Special = 9;
  std::string Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Rules;
    return record::Describe(TOLM_FIELD(Min));
  }
};
struct Address {
  std::string Type;
  std::uint16_t CountryID = 0;
  std::string City, Street, House, PostalCode, OKATO, Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Address;
    return record::Describe(TOLM_FIELD(Type));
  }
};
struct UnitPhone {
  std::uint64_t PhoneID = 0;
  std::string Title, Description, Code, Number, ExtensionNumber, Error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = UnitPhone;
    return record::Describe(TOLM_FIELD(Title));
  }
};

TEST(VezedeComposite, BankDetailsFromRequestValues) {
  auto v = controller::vezede::BankDetails<Bank>("h", PostedForm("h[NameOfBank]=Sber&h[KS]=301", "h[BIK]=044"), false);
  const Bank* b = v->As<Bank>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->NameOfBank, "Sber");
  EXPECT_EQ(b->KS, "301");
  EXPECT_EQ(b->RS, "");
  EXPECT_EQ(b->BIK, "044");
}

TEST(VezedeComposite, ContactPhones) {
  using List = std::vector<ContactPhone>;
  auto none = controller::vezede::ContactPhones<List>("h", PostedForm("x=1"), false);
  EXPECT_TRUE(none->As<List>()->empty());

  // Three faces, two codes: the codes are dropped; numbers match and stay.
  std::string body =
      "h[contact_face][]=A&h[contact_face][]=B&h[contact_face][]=C&h[code][]=1&h[code][]=2"
      "&h[number][]=n1&h[number][]=n2&h[number][]=n3";
  auto v = controller::vezede::ContactPhones<List>("h", PostedForm(body), false);
  const List& l = *v->As<List>();
  ASSERT_EQ(l.size(), 3u);
  for (const auto& p : l) {
    EXPECT_EQ(p.Code, "");
    EXPECT_EQ(p.PhoneID, 0u);
    EXPECT_EQ(p.Error, "");
  }
  EXPECT_EQ(l[2].ContactFace, "C");
  EXPECT_EQ(l[2].Number, "n3");

  struct Case {
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"h[contact_face][]=" + std::string(501, 'a'), "Контактное лицо не более 500 символов"},
      {"h[contact_face][]=a&h[code][]=123456789", "Код более 8 символов"},
      {"h[contact_face][]=a&h[code][]=12345678&h[number][]=" + std::string(256, '1'), "Номер не более 255 символов"},
      {"h[contact_face][]=a&h[external_number][]=" + std::string(26, '1'), "Добавочный номер не более 25 символов"},
  };
  for (const auto& c : cases) {
    auto one = controller::vezede::ContactPhones<List>("h", PostedForm(c.body), false);
    EXPECT_EQ(one->As<List>()->at(0).Error, c.error);
  }
}

TEST(VezedeComposite, PasswordChange) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"hn=b&hc=b", "Должен быть указан старый пароль"},
      {"ho=a&hc=b", "Должен быть указан новый пароль"},
      {"ho=a&hn=a&hc=a", "Старый и новый пароль совпадают"},
      {"ho=a&hn=b&hc=c", "Подтверждение не совпадает"},
      {"ho=a&hn=b&hc=b", ""},
  };
  for (const auto& c : cases) {
    auto v = controller::vezede::PasswordChange<Pair>("h", PostedForm(c.body), false);
    EXPECT_EQ(v->As<Pair>()->Error, c.error) << c.body;
  }
}

TEST(VezedeComposite, PasswordRules) {
  auto v = controller::vezede::PasswordRules<Rules>(
      "h", PostedForm("h[min]=8&h[letters]=0&h[number]=2&h[upper]=&h[special]=255"), false);
  ASSERT_TRUE(v);
  const Rules& r = *v->As<Rules>();
  EXPECT_EQ(r.Min, 8);
  EXPECT_EQ(r.Letters, 0);
  EXPECT_EQ(r.Number, 2);
  EXPECT_EQ(r.Upper, 0);  // not typed
  EXPECT_EQ(r.Special, 255);
  EXPECT_EQ(r.Error, "");
}

// A count that is not a number from 0 to 255 is reported, never read as 0 or cut to 255;
// the first such rule is named.
TEST(VezedeComposite, PasswordRulesOutOfRange) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {"h[min]=8&h[letters]=256", "Букв: от 0 до 255"},
      {"h[min]=99999999999", "Длина: от 0 до 255"},
      {"h[number]=-1", "Цифр: от 0 до 255"},
      {"h[upper]=abc", "Заглавных букв: от 0 до 255"},
      {"h[special]=1.5", "Спецсимволов: от 0 до 255"},
      {"h[letters]=x&h[special]=300", "Букв: от 0 до 255"},
  };
  for (const auto& c : cases) {
    auto v = controller::vezede::PasswordRules<Rules>("h", PostedForm(c.body), false);
    ASSERT_TRUE(v) << c.body;
    EXPECT_EQ(v->As<Rules>()->Error, c.error) << c.body;
  }
}

TEST(VezedeComposite, Addresses) {
  using List = std::vector<Address>;
  std::string juridical =
      "h[juridical_address][type]=j&h[juridical_address][country_id]=643&h[juridical_address][city]=Moscow"
      "&h[juridical_address][postal_code]=101000";
  // asJuridical copies the juridical address whatever the physical inputs say.
  auto v = controller::vezede::Addresses<List>(
      "h", PostedForm(juridical + "&h[physical_address][type]=p&h[physical_address][city]=Kazan&asJuridical=1"), false);
  const List& l = *v->As<List>();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Type, "juridical_address");
  EXPECT_EQ(l[0].Error, "");
  EXPECT_EQ(l[1].Type, "physical_address");
  EXPECT_EQ(l[1].City, "Moscow");
  EXPECT_EQ(l[1].CountryID, 643);

  // asPhysical without a physical address: an empty record that asks for a country.
  auto postal = controller::vezede::Addresses<List>("h", PostedForm("h[postal_address][type]=x&asPhysical=1"), false);
  ASSERT_EQ(postal->As<List>()->size(), 1u);
  EXPECT_EQ(postal->As<List>()->at(0).Type, "");
  EXPECT_EQ(postal->As<List>()->at(0).Error, "Укажите страну");

  struct Case {
    std::string extra;
    const char* error;
  };
  const Case cases[] = {
      {"&h[juridical_address][country_id]=x", "Укажите страну"},
      {"&h[juridical_address][country_id]=70000", "Укажите страну"},
      {"&h[juridical_address][postal_code]=12345", "Индекс 0 или 6 символов"},
      {"&h[juridical_address][street]=" + std::string(256, 's'), "Улица не более 255 символов"},
      {"&h[juridical_address][okato]=123456789012", "ОКАТО не более 11 символов"},
  };
  for (const auto& c : cases) {
    // A later body value does not replace the first one, so put the case first.
    auto one = controller::vezede::Addresses<List>("h", PostedForm(c.extra.substr(1) + "&" + juridical), false);
    EXPECT_EQ(one->As<List>()->at(0).Error, c.error) << c.extra;
  }
}

TEST(VezedeComposite, UnitPhones) {
  using List = std::vector<UnitPhone>;
  const auto ids = lib::crypto::url::Scrambler::New("vezede-test-key").value();
  std::string id = ids.EncryptURLUint(42);
  std::string body = "h[][id]=" + id + "&h[][id]=new&h[" + id + "][title]=Office&h[" + id +
                     "][code]=495&h[new][title]=&h[new][number]=1";
  auto v = controller::vezede::UnitPhones<List>("h", PostedForm(body), false, ids);
  const List& l = *v->As<List>();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].PhoneID, 42u);
  EXPECT_EQ(l[0].Title, "Office");
  EXPECT_EQ(l[0].Code, "495");
  EXPECT_EQ(l[0].Error, "");
  EXPECT_EQ(l[1].PhoneID, 0u);
  EXPECT_EQ(l[1].Number, "1");
  EXPECT_EQ(l[1].Error, "Title не более 255 символов");
  EXPECT_TRUE(controller::vezede::UnitPhones<List>("h", PostedForm(""), false, ids)->As<List>()->empty());
}

}  // namespace
