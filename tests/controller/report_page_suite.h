// The report pages' fixture: the real auth, subdivisions and reports services, the report
// templates, and requests with the form's salted input names.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/page_suite.h"
#include "controller/pages.h"
#include "controller/reports/reports.h"
#include "services/report/client.h"
#include "services/report/server/server.h"
#include "services/subdivisions/client.h"
#include "services/subdivisions/server.h"

namespace reportstest {

// The windows-1251 bytes as UTF-8.
inline std::string Utf8(const std::string& in) {
  // iconv_open takes the target encoding first and reports failure as -1 cast to iconv_t, not as
  // null. Both failures come back as text in angle brackets, so the comparison in the calling test
  // fails and prints the reason.
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  // A windows-1251 character needs at most three bytes in UTF-8, so four per input byte cannot
  // overflow; the extra 4 keep the buffer non-empty for empty input.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  // Closed before the result is looked at, so a failed conversion releases the descriptor too.
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "<bad bytes>";
  // iconv lowers dst_left by what it wrote. "Да" is 2 bytes in, the buffer is 12, 4 are written
  // and 8 left, so the text is cut to 4.
  out.resize(out.size() - dst_left);
  return out;
}

// The services, their clients and the templates live for the whole suite, while the app is built
// per test. Get and Post dereference app_, so a test or its SetUp must call Use first.
class ReportPageSuite : public controllertest::PageSuite {
 protected:
  static void SetUpTestSuite() {
    PageSuite::SetUpTestSuite();
    site_ = controllertest::LoadSite(
        [](const std::string& name) {
          return controllertest::LayoutTemplate(name) || name.starts_with("reports/") || name.starts_with("errors/");
        },
        {controllertest::RegisterEncryptURL});
    auto reports =
        AddService("reports", [](lib::rpc::Listener& l) { services::report::server::InitServer(Pool(), l, {}); });
    auto subdivisions =
        AddService("subdivisions", [](lib::rpc::Listener& l) { services::subdivisions::InitServer(Pool(), l, {}); });
    // A client is made only if its service came up. Otherwise the pointer stays null, and the
    // SetUp of the derived fixtures stops on it.
    if (reports) Reports() = std::make_shared<const services::report::Client>(reports);
    if (subdivisions) Subdivisions() = std::make_shared<const services::subdivisions::Client>(subdivisions);
  }
  static void TearDownTestSuite() {
    // The clients and the templates are static and outlive the suite unless dropped here, before
    // the base class takes down what they were built on.
    Reports().reset();
    Subdivisions().reset();
    site_.reset();
    PageSuite::TearDownTestSuite();
  }

  // The pages as of the given day.
  void Use(controller::reports::Today today) {
    auto deps = controllertest::PageDeps(site_);
    deps.clients.auth = Client();
    deps.clients.reports = Reports();
    deps.clients.subdivisions = Subdivisions();
    deps.pool = Pool();
    // The day is captured by value, so the pages don't depend on the real clock. A second call
    // replaces the app and moves the day within one test.
    app_ = std::make_unique<diverere::App>(
        controllertest::PageApp(deps, controller::reports::Route(deps, [today] { return today; })));
  }

  http::Response Get(const std::string& target, const std::string& cookies) const {
    return controllertest::Serve(*app_, controllertest::Req("GET", target, {}, cookies));
  }
  // Posts scalars under their salted input names and lists under the name with "[]".
  http::Response Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& cookies) const {
    std::string body;
    for (const auto& [name, value] : fields) {
      if (!body.empty()) body += '&';
      // The salt goes on the bare name and the brackets after it: "quarter[]" is sent as
      // InputName("quarter" + session) + "[]". Repeated names stay separate pairs in the order
      // given, which is how a test sends several months.
      const bool list = name.ends_with("[]");
      const std::string field = list ? name.substr(0, name.size() - 2) : name;
      // The name depends on the session in the cookies, so the fields fit only the user whose
      // cookies are passed.
      body += controllertest::Escape(controllertest::InputName(field + SessionOf(cookies)) + (list ? "[]" : "")) + "=" +
              controllertest::Escape(value);
    }
    return controllertest::Serve(*app_, controllertest::Req("POST", target, body, cookies));
  }

  // Returned by reference, so that suite setup can fill the pointer and teardown can reset it.
  static std::shared_ptr<const services::report::Client>& Reports() {
    static std::shared_ptr<const services::report::Client> c;
    return c;
  }
  static std::shared_ptr<const services::subdivisions::Client>& Subdivisions() {
    static std::shared_ptr<const services::subdivisions::Client> c;
    return c;
  }
  static inline std::shared_ptr<const diverere::render::Site> site_;
  std::unique_ptr<diverere::App> app_;
};

}  // namespace reportstest
