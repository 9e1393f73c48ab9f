// Method descriptors: one type per method (its name, params type and result type) and one
// list of them per service, shared by the server's registration and the typed client, so
// that both sides agree at compile time. The service's registered name comes from the
// locator's table; "Rights.GetGroups" is built from it and the descriptor.
//
//   struct GetGroups : lib::rpc::Method<"GetGroups", request::GetGroups, response::GroupsPaginator> {};
//   using Api = lib::rpc::Service<"rights", GetGroups, GetRoles>;
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "lib/discovery/discovery.h"
#include "lib/rpc/protocol.h"

namespace lib::rpc {

// A string literal as a template argument.
template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view View() const { return {chars, N - 1}; }
};

// Who may call a method: any caller, or code inside this process only. A method whose answer
// carries a secret (a bridge token) is in-process only, so that a relay of outside requests
// never passes it on.
enum class Reach { kAny, kInProcess };

// The base of every descriptor; R is lib::rpc::NoResult for a method that answers {}.
template <FixedString Name, Params P, class R, Reach kReachOf = Reach::kAny>
struct Method {
  static constexpr std::string_view kName = Name.View();
  static constexpr Reach kReach = kReachOf;
  using ParamsType = P;
  using ResultType = R;
};

template <class M>
concept MethodDescriptor = requires {
  { M::kName } -> std::convertible_to<std::string_view>;
  typename M::ParamsType;
  typename M::ResultType;
}
&&Params<typename M::ParamsType>;

// What a typed call gives back: nothing for NoResult, else the result record.
template <class M>
using Answer = std::conditional_t<std::is_same_v<typename M::ResultType, NoResult>, void, typename M::ResultType>;

// A service: its locator name and the descriptors of all its methods, each once.
template <FixedString LocatorName, MethodDescriptor... Ms>
struct Service {
  static constexpr std::string_view kLocatorName = LocatorName.View();
  static constexpr std::string_view kName = lib::discovery::RegisteredName(LocatorName.View());
  static constexpr std::size_t kSize = sizeof...(Ms);

  template <class M>
  static constexpr std::size_t kCount = (std::size_t{std::is_same_v<M, Ms>} + ... + 0);
  template <class M>
  static constexpr bool kHas = kCount<M> > 0;

  // Whether a relay of outside requests may pass on the method of this name: one of the
  // service's methods, and not an in-process one.
  static constexpr bool Relayable(std::string_view method) {
    return ((Ms::kName == method && Ms::kReach == Reach::kAny) || ...);
  }
};

// A part of a service whose methods register under a name of their own instead of the
// locator's one: the front registry answers "GPZ.SelectByFilter" and "Demands.SelectByFilter"
// on one port, a part per registry. The locator entry of such a service registers nothing.
template <FixedString LocatorName, FixedString Registered, MethodDescriptor... Ms>
struct ServicePart {
  static constexpr std::string_view kLocatorName = LocatorName.View();
  static constexpr std::string_view kName = Registered.View();
  static constexpr std::size_t kSize = sizeof...(Ms);

  template <class M>
  static constexpr std::size_t kCount = (std::size_t{std::is_same_v<M, Ms>} + ... + 0);
  template <class M>
  static constexpr bool kHas = kCount<M> > 0;

  static constexpr bool Relayable(std::string_view method) {
    return ((Ms::kName == method && Ms::kReach == Reach::kAny) || ...);
  }
};

// Whether M is one of Api's descriptors (as a constraint: template <MethodOf<Api> M>).
template <class M, class Api>
concept MethodOf = MethodDescriptor<M> && Api::template kHas<M>;

namespace detail {

template <class Api, class M>
inline constexpr auto kFullName = [] {
  constexpr std::string_view service = Api::kName;
  constexpr std::string_view method = M::kName;
  std::array<char, service.size() + 1 + method.size()> out{};
  std::copy(service.begin(), service.end(), out.begin());
  out[service.size()] = '.';
  std::copy(method.begin(), method.end(), out.begin() + service.size() + 1);
  return out;
}();

}  // namespace detail

// "Service.Method" as the wire carries it.
template <class Api, MethodOf<Api> M>
inline constexpr std::string_view kFullName{detail::kFullName<Api, M>.data(), detail::kFullName<Api, M>.size()};

}  // namespace lib::rpc
