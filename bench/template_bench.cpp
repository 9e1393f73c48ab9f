// A realistic page (layout with blocks, a 100-row table with filters, a loop and
// an if per row) rendered by the template engine and by plain string appends.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/tmpl/template.h"
#include "platform/tmpl/text.h"

namespace bench::template_bench {

// Compares the template engine with plain appends on the same data, taken from one constant
// Fixture that all the benchmarks share. The fixture holds the rows, the context that hands them
// to the engine and the loaded page, so loading is not timed. BM_TemplatePage first checks that
// both ways give the same bytes, which makes the timings comparable. The last benchmark renders
// the same page from eight threads at once.
struct Row {
  std::uint64_t ID = 0;
  std::string Name;
  std::string City;
  double Price = 0;
  std::int64_t Qty = 0;
  bool Active = false;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    // The strings are the names the templates use, as in r.Name, so renaming one here means
    // changing kPage too.
    return record::Describe(F("ID", &Row::ID), F("Name", &Row::Name), F("City", &Row::City), F("Price", &Row::Price),
                            F("Qty", &Row::Qty), F("Active", &Row::Active));
  }
};

struct User {
  std::string Name;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Name", &User::Name));
  }
};

constexpr const char* kBase =
    "<!DOCTYPE html><html><head><title>{% block title %}Закупки{% endblock %}</title></head><body>"
    "<div class=\"nav\">{{ user.Name }}</div>{% block content %}{% endblock %}"
    "<footer>v{{ version }}</footer></body></html>";

// block.Super puts the base title inside the new one, which gives "Лоты - Закупки".
constexpr const char* kPage =
    "{% extends \"base.html\" %}{% block title %}Лоты - {{ block.Super }}{% endblock %}"
    "{% block content %}<table>\n"
    "{% for r in rows %}<tr class=\"{% cycle 'odd' 'even' %}\"><td>{{ forloop.Counter }}</td>"
    "<td>{{ r.Name|upper }}</td><td>{{ r.City }}</td><td>{{ r.Price|floatformat:2 }}</td>"
    "<td>{% if r.Active %}да{% else %}нет{% endif %}</td><td>{{ r.Qty }}</td></tr>\n"
    "{% endfor %}</table>{% endblock %}";

struct Fixture {
  std::vector<Row> rows;
  User user{"Иванов & сын"};
  std::string version = "1.2.7";
  tmpl::Context ctx;
  std::unique_ptr<tmpl::Set> set;
  std::shared_ptr<const tmpl::Template> page;

  Fixture() {
    for (int i = 0; i < 100; ++i) {
      // Row 6, for example, gets Москва, price 7.5, quantity 42 and is active. The angle brackets
      // in the name give the escaping work to do.
      rows.push_back(Row{static_cast<std::uint64_t>(i), "Поставка <труб> №" + std::to_string(i),
                         i % 3 == 0 ? "Москва" : "Omsk", i * 1.25, i * 7, i % 2 == 0});
    }
    // The context refers to the fixture's own rows and user, so the rows are filled first and both
    // must stay in place while it is used.
    ctx = tmpl::Context{{"rows", tmpl::Value::Ref(rows)}, {"user", tmpl::Value::Ref(user)}, {"version", version}};
    auto loader = std::make_shared<tmpl::MemoryLoader>();
    loader->Add("base.html", kBase);
    loader->Add("page.html", kPage);
    set = std::make_unique<tmpl::Set>(loader);
    page = set->FromFile("page.html").value();
  }

  // Repeats by hand what kBase and kPage produce, down to the line breaks. A change to either
  // template needs the same change here, or BM_TemplatePage stops with an error.
  std::string Plain() const {
    std::string out;
    out.reserve(16384);
    out += "<!DOCTYPE html><html><head><title>Лоты - Закупки</title></head><body><div class=\"nav\">";
    tmpl::AppendEscaped(out, user.Name);
    out += "</div><table>\n";
    char buf[64];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      out += "<tr class=\"";
      out += i % 2 == 0 ? "odd" : "even";
      out += "\"><td>";
      out += std::to_string(i + 1);
      out += "</td><td>";
      // Upper case comes before escaping; the other way round, "&lt;" would turn into "&LT;".
      tmpl::AppendEscaped(out, tmpl::text::Upper(r.Name));
      out += "</td><td>";
      tmpl::AppendEscaped(out, r.City);
      out += "</td><td>";
      // snprintf fills buf while the arguments are evaluated, before append reads it, and its
      // result is the length without the ending zero. The largest price, 99 * 1.25 = 123.75, fits
      // easily.
      out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.2f", r.Price)));
      out += "</td><td>";
      out += r.Active ? "да" : "нет";
      out += "</td><td>";
      out += std::to_string(r.Qty);
      out += "</td></tr>\n";
    }
    out += "</table><footer>v";
    tmpl::AppendEscaped(out, version);
    out += "</footer></body></html>";
    return out;
  }
};

// A local static is initialised once even when the eight threads arrive together.
const Fixture& Shared() {
  static const Fixture fx;
  return fx;
}

void BM_TemplatePage(benchmark::State& state) {
  const Fixture& fx = Shared();
  if (fx.page->Execute(fx.ctx).value() != fx.Plain()) {
    state.SkipWithError("engine and plain outputs differ");
    return;
  }
  for (auto _ : state) {
    std::string out;
    // The same size is reserved as in Plain, so both sides start with an equal buffer.
    out.reserve(16384);
    auto res = fx.page->ExecuteTo(fx.ctx, out);
    benchmark::DoNotOptimize(res);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TemplatePage);

void BM_PlainAppendPage(benchmark::State& state) {
  const Fixture& fx = Shared();
  for (auto _ : state) {
    std::string out = fx.Plain();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainAppendPage);

// The threads share the page and the context and own only their output, so ExecuteTo must not
// change either of them.
void BM_TemplatePageEightThreads(benchmark::State& state) {
  const Fixture& fx = Shared();
  for (auto _ : state) {
    std::string out;
    out.reserve(16384);
    auto res = fx.page->ExecuteTo(fx.ctx, out);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_TemplatePageEightThreads)->Threads(8);

}  // namespace bench::template_bench
