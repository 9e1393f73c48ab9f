// What the page benchmarks share: their loopback services, a signed-in session's cookies and GETs
// through the application's router.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "diverere/app.h"
#include "lib/discovery/locator/local.h"
#include "lib/rpc/net.h"
#include "platform/http/http.h"
#include "services/auth/client.h"
#include "support.h"

namespace bench {

// Serves one loopback service on an ephemeral port under its locator name; listeners keeps the
// listener, and the service serves until the program ends.
template <class Init>
void Serve(lib::discovery::locator::Locator& locator, std::vector<std::unique_ptr<lib::rpc::TcpListener>>& listeners,
           std::string_view name, Init init) {
  auto l = lib::rpc::TcpListener::Listen("127.0.0.1:0");
  if (!l) Die(l.error().Text());
  locator.Set(name, (*l)->Addr());
  lib::rpc::Listener* raw = l->get();
  listeners.push_back(std::move(*l));
  std::thread([raw, init] { init(*raw); }).detach();
}

// Signs the user in and answers the session cookies as a browser would send them back.
inline std::string SignInCookies(const services::auth::Client& auth, const std::string& login,
                                 std::string_view password) {
  http::Response w;
  auto signed_in = auth.Login(login, password, "127.0.0.1", "", w);
  if (!signed_in || signed_in->Untrusted) Die("sign-in failed");
  std::string cookies;
  for (const auto& [name, value] : w.Header().All()) {
    if (name != "Set-Cookie") continue;
    if (!cookies.empty()) cookies += "; ";
    cookies += value.substr(0, value.find(';'));
  }
  return cookies;
}

// One GET through the router each iteration; a status other than 200 or a body without
// `expect` ends the run.
inline void GetEach(benchmark::State& state, const diverere::App& app, const std::string& target,
                    const std::string& cookies, std::string_view expect) {
  http::Request r;
  r.method = "GET";
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  if (auto q = target.find('?'); q != std::string::npos) r.raw_query = target.substr(q + 1);
  r.remote_addr = "127.0.0.1:40000";
  r.header.Set("Cookie", cookies);
  for (auto _ : state) {
    http::Response w;
    app.Router().ServeHTTP(w, r);
    if (w.Status() != 200 || w.Body().find(expect) == std::string::npos) {
      state.SkipWithError(("status " + std::to_string(w.Status()) + ": " + w.Body().substr(0, 200)).c_str());
      break;
    }
  }
}

}  // namespace bench
