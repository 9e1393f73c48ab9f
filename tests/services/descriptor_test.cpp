// The service pattern is checked by the compiler: a server binds each method of its list
// exactly once with the descriptor's own types, and a client calls only the descriptors of
// its service with their own params and results. Each refusal below is a program that
// must not compile.
#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <type_traits>

#include "lib/rpc/client.h"
#include "lib/rpc/server.h"
#include "services/auth/server.h"
#include "services/rights/server.h"

namespace {

namespace rights = services::rights;
namespace api = services::rights::api;
using Stub = lib::rpc::client::Stub<api::Api>;

template <class M, class P>
concept Callable = requires(const Stub& stub, const P& p) {
  stub.template Call<M>(p);
};

template <class M, class P, class R>
concept CallGives = requires(const Stub& stub, const P& p) {
  { stub.template Call<M>(p) } -> std::same_as<base::Result<R>>;
};

// A descriptor of the same name and types that is not in the rights list.
struct StrayGetGroups : lib::rpc::Method<"GetGroups", rights::request::GetGroups, rights::response::GroupsPaginator> {};

// The right call compiles and gives the descriptor's result; a method answering {} gives nothing.
static_assert(CallGives<api::GetGroups, rights::request::GetGroups, rights::response::GroupsPaginator>);
static_assert(CallGives<api::GetRole, rights::request::GetRole, rights::types::Role>);
static_assert(CallGives<api::AddGroup, rights::types::Group, void>);
// Wrong params.
static_assert(!Callable<api::GetGroups, rights::request::GetRoles>);
static_assert(!Callable<api::AddRole, rights::types::Group>);
static_assert(!Callable<api::DeleteGroup, rights::request::DeleteRole>);
// Wrong result.
static_assert(!CallGives<api::GetGroups, rights::request::GetGroups, rights::response::RolesPaginator>);
static_assert(!std::is_convertible_v<base::Result<rights::response::GroupsPaginator>,
                                     base::Result<rights::response::RolesPaginator>>);
// A descriptor of another service, or one outside the list.
static_assert(!Callable<services::auth::api::Logout, services::auth::request::Logout>);
static_assert(!Callable<StrayGetGroups, rights::request::GetGroups>);

// The wire names: the registered name from the locator's table and the descriptor's name.
static_assert(api::Api::kName == "Rights");
static_assert(lib::rpc::kFullName<api::Api, api::GetGroups> == "Rights.GetGroups");
static_assert(services::auth::api::Api::kName == "Auth");
static_assert(lib::rpc::kFullName<services::auth::api::Api, services::auth::api::GetAuthUser> == "Auth.GetAuthUser");

// A service of two methods and member functions of every shape.
using TwoApi = lib::rpc::Service<"rights", api::GetGroups, api::GetRoles>;

struct Fake {
  base::Result<rights::response::GroupsPaginator> GetGroups(const rights::request::GetGroups&) const {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  }
  base::Result<rights::response::RolesPaginator> GetRoles(const rights::request::GetRoles&) const {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  }
  // Only their shapes are checked; the bodies keep a compiler from asking for definitions.
  base::Result<rights::response::GroupsPaginator> GroupsByValue(rights::request::GetGroups) const {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  }
  base::Result<rights::response::RolesPaginator> GroupsAsRoles(const rights::request::GetGroups&) const {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  }
  rights::response::GroupsPaginator GroupsBare(const rights::request::GetGroups&) const { return {}; }
  base::Result<rights::response::GroupsPaginator> GroupsMutating(const rights::request::GetGroups&) {
    return base::Fail(base::Code::kNotFound, "NOT_FOUND");
  }
};

template <class M, class S, auto Fn>
concept Bindable = requires(S& s) {
  lib::rpc::server::Bind<M>(s, Fn);
};

static_assert(Bindable<api::GetGroups, const Fake, &Fake::GetGroups>);
static_assert(Bindable<api::GetGroups, Fake, &Fake::GroupsMutating>);
static_assert(!Bindable<api::GetGroups, const Fake, &Fake::GroupsMutating>, "a const object binds const methods only");
static_assert(!Bindable<api::GetGroups, const Fake, &Fake::GetRoles>, "other params and result");
static_assert(!Bindable<api::GetGroups, const Fake, &Fake::GroupsByValue>, "params by value");
static_assert(!Bindable<api::GetGroups, const Fake, &Fake::GroupsAsRoles>, "another result");
static_assert(!Bindable<api::GetGroups, const Fake, &Fake::GroupsBare>, "not a base::Result");

template <class M>
using B = lib::rpc::server::Binding<M>;
using Groups = B<api::GetGroups>;
using Roles = B<api::GetRoles>;

// Registration takes every method of the list exactly once, in any order.
static_assert(std::is_constructible_v<lib::rpc::server::Bindings<TwoApi>, Groups, Roles>);
static_assert(std::is_constructible_v<lib::rpc::server::Bindings<TwoApi>, Roles, Groups>);
static_assert(!std::is_constructible_v<lib::rpc::server::Bindings<TwoApi>, Groups>, "a method left out");
static_assert(!std::is_constructible_v<lib::rpc::server::Bindings<TwoApi>, Groups, Groups>, "a method bound twice");
static_assert(!std::is_constructible_v<lib::rpc::server::Bindings<TwoApi>, Groups, Roles, B<api::GetRole>>,
              "a method of another list");
static_assert(!std::is_constructible_v<lib::rpc::server::Bindings<TwoApi>, Groups, B<StrayGetGroups>>,
              "a look-alike outside the list");

// Every service's server binds its own list.
template <class Api, class S>
concept RegistersAll = requires(S& s) {
  { s.Methods() } -> std::same_as<lib::rpc::server::Bindings<Api>>;
};
static_assert(RegistersAll<api::Api, rights::Server>);
static_assert(RegistersAll<services::auth::api::Api, services::auth::Server>);

TEST(Descriptors, RegistrationLogsTheTableNamesOfEveryMethod) {
  Fake fake;
  lib::rpc::server::Server server;
  testing::internal::CaptureStderr();
  server.Register<TwoApi>({lib::rpc::server::Bind<api::GetRoles>(std::as_const(fake), &Fake::GetRoles),
                           lib::rpc::server::Bind<api::GetGroups>(std::as_const(fake), &Fake::GetGroups)});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("add handler: Rights.GetGroups"), std::string::npos) << log;
  EXPECT_LT(log.find("Rights.GetGroups"), log.find("Rights.GetRoles")) << log;
  EXPECT_EQ(server.Answer(R"({"m":"Rights.GetGroups","p":{}})"),
            "{\"e\":{\"m\":\"Invalid params: request.GetGroups\"}}\n");
  EXPECT_EQ(server.Answer(R"({"m":"Rights.GetRoles","p":{"o":1,"l":{"l":10,"c":1}}})"),
            "{\"e\":{\"m\":\"NOT_FOUND\"}}\n");
}

}  // namespace
