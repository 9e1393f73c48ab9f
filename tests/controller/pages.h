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
#include "middleware/render/render.h"
#include "middleware/version/version.h"
#include "platform/http/http.h"
#include "services/auth/user.h"

namespace controllertest {

namespace fs = std::filesystem;

inline const fs::path kTemplates = fs::path(__FILE__).parent_path().parent_path().parent_path() / "web" / "templates";

// The repository's templates whose names wanted picks, installed as the page set, with
// extensions for filters a page needs.
inline void InstallTemplates(const std::function<bool(const std::string&)>& wanted,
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
  ASSERT_TRUE(version::Load(kTemplates.string() + "/"));
  auto set = diverere::render::TemplateSet::Load(loader, extensions);
  ASSERT_TRUE(set) << set.error().Text();
  diverere::render::Install(std::move(*set));
  render::AddUserType<services::auth::User>();
}

// The base layout with its partials and error pages, which every page uses.
inline bool LayoutTemplate(const std::string& name) {
  return name == "base.html" || name.starts_with("layout/") || name.starts_with("errors/");
}

// Only the templates these pages reach, so that a page of another package that needs the
// application's own filters cannot break the set.
inline void InstallPages() {
  InstallTemplates([](const std::string& name) {
    return LayoutTemplate(name) || name == "login.html" || name == "usage.html" || name.starts_with("password/");
  });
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
