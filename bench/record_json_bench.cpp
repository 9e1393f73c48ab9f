// Encoding and decoding of a typical service record.
#include <benchmark/benchmark.h>

#include "platform/record/json_decode.h"

namespace bench::record_json_bench {

struct User {
  std::uint64_t Id = 0;
  std::string Login, Email, FirstName, LastName, MiddleName;
  bool IsAdmin = false;
  std::uint64_t Organisation = 0, Subdivision = 0;
  std::vector<std::uint64_t> Rights;
  std::vector<std::uint64_t> Childs;
  std::string Phone;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Id", &User::Id).Json("i"), F("Login", &User::Login).Json("g"),
                            F("Email", &User::Email).Json("e"), F("FirstName", &User::FirstName).Json("f"),
                            F("LastName", &User::LastName).Json("l"), F("MiddleName", &User::MiddleName).Json("m"),
                            F("IsAdmin", &User::IsAdmin).Json("a"), F("Organisation", &User::Organisation).Json("o"),
                            F("Subdivision", &User::Subdivision).Json("s"), F("Rights", &User::Rights).Json("r"),
                            F("Childs", &User::Childs).Json("c"), F("Phone", &User::Phone).Json("ph").OmitEmpty());
  }
};

User Sample() {
  User u;
  u.Id = 1042;
  u.Login = "ivanov";
  u.Email = "ivanov@example.org";
  u.FirstName = "Иван";
  u.LastName = "Иванов";
  u.MiddleName = "Иванович";
  u.Organisation = 1;
  u.Subdivision = 17;
  for (std::uint64_t i = 1; i <= 60; ++i) u.Rights.push_back(i * 3);
  for (std::uint64_t i = 17; i <= 40; ++i) u.Childs.push_back(i);
  return u;
}

void BM_EncodeUser(benchmark::State& state) {
  User u = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(record::MarshalString(u));
}
BENCHMARK(BM_EncodeUser);

void BM_DecodeUser(benchmark::State& state) {
  std::string text = record::MarshalString(Sample());
  for (auto _ : state) {
    User u;
    benchmark::DoNotOptimize(record::Unmarshal(text, u));
  }
}
BENCHMARK(BM_DecodeUser);

}  // namespace bench::record_json_bench
