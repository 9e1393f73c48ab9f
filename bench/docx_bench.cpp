// DOCX rendering of a lot: 300 proposals with 30 scored criteria each, through a template of
// two row-repeating tables padded to a 2 MiB main part, and the test run of a 10 MiB template.
// Counters: rss_growth_mb, the resident growth over the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "platform/archive/zip.h"
#include "services/docx/server.h"

namespace bench::docx_bench {

namespace dx = services::docx;

// The second number in statm is the resident set in pages, so it is scaled by the page size to get
// MiB. If the file cannot be read, both numbers stay 0 and so does the result.
double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;     // NOLINT(google-runtime-int)
  long resident = 0;  // NOLINT(google-runtime-int)
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Adds whole paragraphs until the size is reached, so the result may run over by less than one
// paragraph; 0 bytes gives an empty string.
std::string Filler(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i)
    out += "<w:p><w:r><w:t xml:space=\"preserve\">Пункт " + std::to_string(i) + " условий поставки.</w:t></w:r></w:p>";
  return out;
}

std::string Template(std::size_t bytes) {
  // Each frow opens in a row's first cell and closes in its last, so the pair spans the row that
  // is repeated per proposal. The second table also loops over p.Criteria inside a cell: 300
  // proposals with 30 criteria make 9,000 paragraphs.
  std::string body =
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>{% frow p in Proposals %}{{ p.Number }}</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>{{ p.Rank }}</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>{{ p.Name }}"
      "{% endfrow %}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>{% frow p in Proposals %}{{ p.Number }}</w:t></w:r></w:p></w:tc>"
      "<w:tc>{% for c in p.Criteria %}<w:p><w:r><w:t>{{ c.Label }}: {{ c.Rank }} ({{ c.Weight }})</w:t></w:r></w:p>"
      "{% endfor %}{% endfrow %}</w:tc></w:tr></w:tbl>";
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"w\"><w:body>" + body;
  // The 64 bytes leave room for the closing tags, which take 22. The comparison comes first
  // because the sizes are unsigned: a small request would otherwise wrap round to a huge filler.
  doc += Filler(bytes > doc.size() + 64 ? bytes - doc.size() - 64 : 0);
  doc += "</w:body></w:document>";
  archive::Writer w;
  (void)w.Add("[Content_Types].xml", "<Types/>");
  (void)w.Add("word/document.xml", doc);
  return w.Finish().value_or("");
}

// The keys must match the names Template reads (Proposals, Number, Rank, Name, Criteria, Label,
// Weight); rename them in both places.
tmpl::Map Lot() {
  tmpl::List proposals;
  tmpl::List criteria;
  for (int k = 0; k < 30; ++k)
    criteria.push_back(tmpl::Map{{"Label", "Критерий " + std::to_string(k)}, {"Weight", std::to_string(k % 7)}});
  for (int i = 0; i < 300; ++i) {
    tmpl::List ranks;
    // Ranks depend on both indexes, so rows differ yet repeat from run to run: proposal 2,
    // criterion 5 gets (62 + 5) % 11 = 1.
    for (int k = 0; k < 30; ++k)
      ranks.push_back(tmpl::Map{{"Label", "Критерий " + std::to_string(k)},
                                {"Rank", std::to_string((i * 31 + k) % 11)},
                                {"Weight", std::to_string(k % 7)}});
    proposals.push_back(tmpl::Map{{"Number", std::to_string(1000 + i)},
                                  {"Rank", static_cast<std::int64_t>(i % 17)},
                                  {"Name", "ООО «Поставщик " + std::to_string(i) + "»"},
                                  {"Criteria", std::move(ranks)}});
  }
  return tmpl::Map{{"Proposals", std::move(proposals)}, {"Criteria", std::move(criteria)}};
}

dx::Handles Handles() {
  dx::Handles h;
  h.env = std::make_shared<dx::GettersEnv>();
  h.sources.knows = [](std::string_view) { return true; };
  h.sources.document = [](std::string_view, std::uint64_t id,
                          const lib::auth::User&) -> base::Result<lib::procedure::ApprovalEntity> {
    lib::procedure::ApprovalEntity e;
    e.Entity_number = "Лот " + std::to_string(id);
    e.ProcId = 1;
    return e;
  };
  // Built once and shared by the copies of the lambda below. Each call of that source still copies
  // the whole map out, and that copy counts towards the render it serves.
  auto lot = std::make_shared<const tmpl::Map>(Lot());
  h.sources.lot = [lot](const lib::procedure::ApprovalEntity&, std::uint64_t,
                        const lib::auth::User&) -> base::Result<tmpl::Map> { return *lot; };
  return h;
}

void BM_DocxRenderLot(benchmark::State& state) {
  const std::string tpl = Template(std::size_t{2} << 20);
  dx::Server server(Handles());
  dx::request::RenderRequest p;
  p.Context = "{}";
  p.Entity = "procedure_lot";
  p.EntityId = 5;
  // Read after the template and the server exist, so their memory is not counted as growth.
  const double before = ResidentMb();
  for (auto _ : state) {
    // The template bytes are handed in directly, and the data come from the in-process sources set
    // up in Handles.
    auto out = server.RenderFetched(p, tpl);
    if (!out) {
      state.SkipWithError(out.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->Result.data());
  }
  state.counters["rss_growth_mb"] = ResidentMb() - before;
}
BENCHMARK(BM_DocxRenderLot)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DocxTestTemplate(benchmark::State& state) {
  const std::string tpl = Template(std::size_t{10} << 20);
  dx::Engine engine(nullptr);
  for (auto _ : state) {
    auto out = engine.Test(tpl);
    // An answer that arrives but is not empty also fails the run; only an empty one counts as a
    // usable template.
    if (!out || !out->empty()) {
      state.SkipWithError("template not usable");
      return;
    }
  }
}
BENCHMARK(BM_DocxTestTemplate)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace bench::docx_bench
