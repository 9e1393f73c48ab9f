#include "controller/configurator/classifiers/currency/currency.h"
#include "controller/configurator/handlers/handlers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "diverere/tools/tools.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "services/currency/client.h"

namespace controller::configurator::classifiers::currency {

namespace types = services::currency::types;

namespace {

// What the handlers work with besides the request and its user.
struct Pages {
  std::shared_ptr<const services::currency::Client> client;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;

  // The currency of the path; 0 (refused by the service) when it does not unscramble or is
  // past 16 bits.
  std::uint16_t CurrencyID(const diverere::Context& c) const {
    const std::uint64_t id = ids.DecryptURLUint(c.Request.Param("CurrencyID")).value_or(0);
    return id > std::numeric_limits<std::uint16_t>::max() ? 0 : static_cast<std::uint16_t>(id);
  }
};

// The rate's text reads as ReadRate accepts it.
class RateValidator final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override { return ReadRate(f.Value.Text()).has_value(); }
  std::string Error() const override { return std::string(kBadRate); }
};

// The add-rate dialog's inputs; the currency comes from the path and the changer is the user.
struct CourseForm {
  std::string CourseDate;   // "dd.mm.yyyy"
  std::string CourseValue;  // as typed

  template <class = void>
  static constexpr auto Fields() {
    using Self = CourseForm;
    return record::Describe(TOLM_FIELD(CourseDate).Db("course_date"), TOLM_FIELD(CourseValue).Db("course_value"));
  }
};

void Index(diverere::Context& c, const lib::auth::User&, const Pages& pages) {
  auto currencies = pages.client->GetCurrencies();
  if (!currencies) return middleware::render::Error(c, currencies.error());
  middleware::render::HTML(c, "configurator/classifiers/currency/index.html",
                           {{"currencies", tmpl::Value(std::move(*currencies))}});
}

void Courses(diverere::Context& c, const lib::auth::User&, const Pages& pages) {
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  auto answer = pages.client->GetCurrencyCourses(pages.CurrencyID(c), kRowsLimit, page);
  if (!answer) return middleware::render::Error(c, answer.error());
  const std::string id(c.Request.Param("CurrencyID"));
  const types::Currency* known = types::FindCurrency(pages.CurrencyID(c));
  auto links = lib::paginator::NewPaginator(page, answer->Total, kRowsLimit, std::string(kCoursesPath) + id + "/");
  middleware::render::HTML(c, "configurator/classifiers/currency/course.html",
                           {{"courses", tmpl::Value(std::move(answer->Courses.Items))},
                            {"CurrencyID", tmpl::Value(id)},
                            {"currency", known ? tmpl::Value(*known) : tmpl::Value()},
                            {"paginator", tmpl::Value(std::move(links))}});
}

// The form reply on GET or after a failed validation; else parses, validates and saves.
void Serve(diverere::Context& c, lib::jvezede::JVezede& form, const std::function<base::Result<>()>& save) {
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed)
    return middleware::render::JSON(
        c, form.Error(std::string(kParseFailed), middleware::render::Public(c, parsed.error())));
  if (!form.IsValid()) return middleware::render::JSON(c, form.Form());
  if (auto saved = save(); !saved)
    return middleware::render::JSON(c,
                                    form.Error(std::string(kSaveFailed), middleware::render::Public(c, saved.error())));
  middleware::render::JSON(c, lib::jvezede::Redirect(""));
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  services::currency::request::AddCurrency record{.ChangerID = user.UserID};
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  form.ExcludeNames({"changer_id", "currency_code"});
  form.SetValidators({{"currency_id", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  const std::vector<std::uint16_t> on = pages.client->ExcludeCurrency();
  lib::jvezede::Element choice{.Label = "Валюта", .Type = "select", .Name = "currency_id"};
  for (const types::Currency& known : types::Currencies())
    if (std::find(on.begin(), on.end(), known.CurrencyID) == on.end())
      choice.Options.push_back({.Name = known.Name, .Value = known.CurrencyID});
  form.Map("Добавить валюту", "Добавить", {std::move(choice)});
  Serve(c, form, [&]() -> base::Result<> {
    record.ChangerID = user.UserID;
    const types::Currency* known = types::FindCurrency(record.CurrencyID);
    record.CurrencyCode = known ? known->CharCode : std::string();
    return pages.client->AddCurrency(record);
  });
}

void AddCourse(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  CourseForm record;
  auto form = lib::jvezede::New(record, pages.binder, user.SessionID, "db");
  form.SetValidators({
      {"course_date", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
      {"course_value", {lib::vezede::NotEmpty(std::string(kEmptyField)), std::make_shared<const RateValidator>()}},
  });
  form.Map("Добавить валюту", "Добавить",
           {lib::jvezede::Element{.Label = "Дата", .Type = "datepicker", .Name = "course_date"},
            lib::jvezede::Element{.Label = "Курс", .Type = "text", .Name = "course_value"}});
  Serve(c, form, [&]() -> base::Result<> {
    auto day = types::ParseDayMonthYear(record.CourseDate);
    if (!day) return base::Fail(base::Code::kInvalid, "course_date: not dd.mm.yyyy");
    const std::uint16_t id = pages.CurrencyID(c);
    const types::Currency* known = types::FindCurrency(id);
    return pages.client->AddCourse(types::Course{.CurrencyID = id,
                                                 .CurrencyCode = known ? known->CharCode : std::string(),
                                                 .CourseDate = types::IsoDate(*day),
                                                 .CourseValue = {ReadRate(record.CourseValue).value_or(0)},
                                                 .ChangerID = user.UserID});
  });
}

// One-click: the framework has refused a cross-site request before this runs.
void DeleteCourse(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::string date = pages.ids.DecryptURL(c.Request.Param("CourseDate"));
  auto done = pages.client->DeleteCourse(pages.CurrencyID(c), date, user.UserID);
  if (!done) return middleware::render::Error(c, done.error());
  diverere::tools::Redirect(c, std::string(kCoursesPath) + std::string(c.Request.Param("CurrencyID")) + "/", 302);
}

}  // namespace

std::optional<float> ReadRate(std::string_view text) {
  std::string clean;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
    clean.push_back(ch == ',' ? '.' : ch);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (clean.empty() || ec != std::errc() || end != clean.data() + clean.size()) return std::nullopt;
  const auto rate = static_cast<float>(value);
  if (!std::isfinite(value) || !std::isfinite(rate) || !(rate > 0)) return std::nullopt;
  return rate;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  auto pages = std::make_shared<const Pages>(Pages{deps.clients.currency, deps.ids, deps.binder});
  auto bind = handlers::Bind(pages);
  const std::string right(kEditRight);
  const std::string base(kBasePath);
  return {
      middleware::authentication::SignedIn(Methods::kGet, base, bind(Index)),
      middleware::authentication::JSON(Methods::kForm, base + "add/", right, bind(Add)),
      middleware::authentication::SignedIn(Methods::kGet, base + "course/:CurrencyID/", bind(Courses)),
      middleware::authentication::SignedIn(Methods::kGet, base + "course/:CurrencyID/page/:page/", bind(Courses)),
      middleware::authentication::JSON(Methods::kForm, base + "add-course/:CurrencyID/", right, bind(AddCourse)),
      middleware::authentication::Page(Methods::kGet, base + "delete-course/:CurrencyID/:CourseDate/", right,
                                       bind(DeleteCourse))
          .OneClick(),
  };
}

}  // namespace controller::configurator::classifiers::currency
