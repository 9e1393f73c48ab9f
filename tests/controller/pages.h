// Serving the page controllers in-process: the repository's own templates for the pages
// under test (with the base layout and partials they use), requests built like a browser's.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/app.h"
#include "diverere/render/render.h"
#include "lib/auth/user.h"
#include "lib/rights/rights.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/deps/deps.h"
#include "middleware/render/render.h"
#include "middleware/version/version.h"
#include "platform/http/http.h"
#include "platform/tmpl/template.h"
#include "support/matchers.h"

namespace controllertest {

namespace fs = std::filesystem;

inline const fs::path kTemplates = fs::path(__FILE__).parent_path().parent_path().parent_path() / "web" / "templates";

// The repository's templates whose names wanted picks as an application's site, with
// extensions for filters a page needs; null (and a failure) when they do not load.
inline std::shared_ptr<const diverere::render::Site> LoadSite(
    const std::function<bool(const std::string&)>& wanted,
    const std::vector<diverere::render::TemplateSet::Extension>& extensions = {}) {
  auto loader = std::make_shared<tmpl::MemoryLoader>();
  for (const auto& entry : fs::recursive_directory_iterator(kTemplates)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), kTemplates).generic_string();
    if (!wanted(name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    loader->Add(name, s.str());
  }
  auto assets = middleware::version::Load(kTemplates.string() + "/");
  EXPECT_THAT(assets, testsupport::IsOk());
  auto set = diverere::render::TemplateSet::Load(loader, extensions);
  EXPECT_THAT(set, testsupport::IsOk());
  if (!assets || !set) return nullptr;
  return std::make_shared<const diverere::render::Site>(
      diverere::render::Site{.templates = std::move(*set), .globals = assets->PageValues()});
}

// The base layout with its partials and error pages, which every page uses.
inline bool LayoutTemplate(const std::string& name) {
  return name == "base.html" || name.starts_with("layout/") || name.starts_with("errors/");
}

// Only the templates these pages reach, so that a page of another package that needs the
// application's own filters cannot break the set.
inline std::shared_ptr<const diverere::render::Site> PagesSite() {
  return LoadSite([](const std::string& name) {
    return LayoutTemplate(name) || name == "login.html" || name == "usage.html" || name.starts_with("password/");
  });
}

// The key ids in these pages' addresses are scrambled with.
inline const lib::crypto::url::Scrambler& Ids() {
  static const lib::crypto::url::Scrambler ids = lib::crypto::url::Scrambler::New("page-test-key").value();
  return ids;
}

// Start-up's "EncryptURL" filter over the tests' scrambler, for pages that link scrambled ids.
inline void RegisterEncryptURL(tmpl::Set& s) {
  s.RegisterFilter("EncryptURL", [](const tmpl::Value& in, const tmpl::Value&) -> base::Result<tmpl::Value> {
    return tmpl::Value(Ids().EncryptURL(in.String()));
  });
}

// The document pages under "procedure/" (cards of demands, contracts, plan positions and their
// parts), with the form partials when forms is set. The commission pages need the site's own
// filters and these pages use none of them, so they stay out.
inline std::shared_ptr<const diverere::render::Site> ProcedurePagesSite(bool forms = false) {
  return LoadSite(
      [forms](const std::string& name) {
        return LayoutTemplate(name) || (name.starts_with("procedure/") && !name.starts_with("procedure/commission/")) ||
               (forms && name.starts_with("form/"));
      },
      {RegisterEncryptURL});
}

// The dependencies as start-up builds them, over the site; the suite adds the clients of
// the services it started.
inline middleware::deps::Deps PageDeps(std::shared_ptr<const diverere::render::Site> site) {
  return middleware::deps::Deps{
      .site = std::move(site),
      .rights = ::lib::rights::AccessChecker,
      .ids = Ids(),
      .proxies = lib::net::ip::TrustedProxies::Parse(lib::net::ip::kDefaultTrustedProxies).value()};
}

// The input name of a field name with its salt, as the binder of PageDeps (the default
// one) gives it.
inline std::string InputName(std::string_view salted) { return lib::vezede::Binder().Hash(salted); }

// The application as start-up builds it: guards, site, the session middleware, then the rows.
inline diverere::App PageApp(const middleware::deps::Deps& deps, std::vector<diverere::Route> rows) {
  diverere::App app(router::Router(), middleware::authentication::Guards({.checker = deps.rights, .ids = deps.ids}));
  app.SetSite(deps.site);
  app.Use(middleware::authentication::Auth(deps.clients.auth));
  app.Add(std::move(rows));
  app.Prepare();
  return app;
}

inline http::Response Serve(const diverere::App& app, const http::Request& r) {
  http::Response w;
  app.Router().ServeHTTP(w, r);
  return w;
}

// A request from 127.0.0.1; a body is sent form-encoded.
inline http::Request Req(std::string method, std::string target, std::string body = {}, std::string cookies = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  if (auto q = target.find('?'); q != std::string::npos) r.raw_query = target.substr(q + 1);
  if (!body.empty()) r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  if (!cookies.empty()) r.header.Set("Cookie", cookies);
  r.remote_addr = "127.0.0.1:40000";
  return r;
}

// Form encoding of one value.
inline std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) != 0 || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

inline std::string Body(std::initializer_list<std::pair<std::string, std::string>> values) {
  std::string out;
  for (const auto& [name, value] : values) {
    if (!out.empty()) out += '&';
    out += Escape(name) + "=" + Escape(value);
  }
  return out;
}

// The Set-Cookie values of a response, "name=value" each.
inline std::vector<std::string> SetCookies(const http::Response& w) {
  std::vector<std::string> out;
  for (const auto& [name, value] : w.Header().All())
    if (name == "Set-Cookie") out.push_back(value);
  return out;
}

inline std::string CookieHeader(const http::Response& w) {
  std::string out;
  for (const auto& c : SetCookies(w)) {
    if (!out.empty()) out += "; ";
    out += c.substr(0, c.find(';'));
  }
  return out;
}

// The JSON answer of a dialog or form handler, which always comes with status 200.
inline nlohmann::json Json(const http::Response& w) {
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
  return nlohmann::json::parse(w.Body(), nullptr, false);
}

inline bool Contains(std::string_view body, std::string_view part) { return body.find(part) != std::string_view::npos; }

}  // namespace controllertest
