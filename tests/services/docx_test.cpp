// DOCX templates without a network: the rewriting of the main part, rendering with the
// template functions, and the packed result (entry order, well-formed parts, relationships
// that resolve).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/archive/zip.h"
#include "services/docx/builder.h"
#include "services/docx/getters.h"
#include "services/docx/markup.h"
#include "services/docx/package.h"
#include "support/matchers.h"

namespace docx_test {
namespace {

namespace dx = services::docx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::IsErrorCode;
using testsupport::IsErrorMatching;
using testsupport::IsErrorWith;

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The four prefixes are declared once on the root, so the fragments passed as inner can use w:,
// r:, v: and o: without declarations of their own.
std::string Body(const std::string& inner) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w=")") + kW +
         R"(" xmlns:r=")" + kR +
         R"(" xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office"><w:body>)" +
         inner + "</w:body></w:document>";
}

// Ids run from rId1 to rId<highest>, and 0 gives an empty list. Every entry has the styles type,
// so a link that wrongly reused one of these ids would fail the type check in ExpectResolving.
std::string Rels(int highest) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (int i = 1; i <= highest; ++i) {
    out +=
        R"(<Relationship Id="rId)" + std::to_string(i) +
        R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  }
  return out + "</Relationships>";
}

// Has no default for pdf, so embedding the plan has to add one. The upper-case PNG is an entry of
// the template's own.
const std::string kTypes = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                           R"(<Default Extension="xml" ContentType="application/xml"/>)"
                           R"(<Default Extension="PNG" ContentType="image/png"/></Types>)";

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string Archive(const Entries& entries) {
  archive::Writer w;
  for (const auto& [n, b] : entries) EXPECT_TRUE(w.Add(n, b).has_value());
  return w.Finish().value_or("");
}

// Four entries with the main part last. Tests use that count: a result that still has four entries
// has nothing embedded in it.
std::string Template(const std::string& inner, int highest_rel = 3) {
  return Archive({{"[Content_Types].xml", kTypes},
                  {"word/_rels/document.xml.rels", Rels(highest_rel)},
                  {"word/styles.xml", "<w:styles/>"},
                  {"word/document.xml", Body(inner)}});
}

// Keeps order and repeated names, which a map would lose; the embedding and duplicate-part tests
// compare both. An entry that can't be read appears as "<unread>" instead of being dropped.
Entries Unpack(const std::string& bytes) {
  auto r = archive::Reader::Open(bytes);
  EXPECT_TRUE(r.has_value());
  Entries out;
  if (!r) return out;
  for (std::size_t i = 0; i < r->Size(); ++i) out.emplace_back(r->At(i).name, r->Read(i).value_or("<unread>"));
  return out;
}

// Returns the first entry of that name, and an empty string when there is none, so a missing part
// fails the search or parse that follows.
std::string Entry(const Entries& e, const std::string& name) {
  for (const auto& [n, b] : e)
    if (n == name) return b;
  return "";
}

TEST(DocxRewrite, Cases) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;  // the rewritten text, or the error's text
    bool fails = false;
  };
  // A frow pair moves out of the row it stands in and becomes a for loop around whole rows, from
  // the row of frow to the row of endfrow. The innermost row counts when tables are nested. A
  // blank between {% and frow is kept, hence "for  p" with two blanks but "for b" with one.
  // Rewriting twice is not neutral: ph_x becomes ph_ph_x. Typographic quotes and &quot; are
  // straightened inside tags only, so ordinary text keeps its own.
  const Case cases[] = {
      {"no tags", "<w:tr><w:tc>x</w:tc></w:tr>", "<w:tr><w:tc>x</w:tc></w:tr>"},
      {"one row", "<w:tbl><w:tr><w:tc>{% frow p in Proposals %}A{% endfrow %}</w:tc></w:tr></w:tbl>",
       "<w:tbl>{% for  p in Proposals %}<w:tr><w:tc>A</w:tc></w:tr>{% endfor %}</w:tbl>"},
      {"first to third row", "<w:tr>{% frow x in L %}1</w:tr><w:tr>2</w:tr><w:tr>3{% endfrow %}</w:tr><w:tr>4</w:tr>",
       "{% for  x in L %}<w:tr>1</w:tr><w:tr>2</w:tr><w:tr>3</w:tr>{% endfor %}<w:tr>4</w:tr>"},
      {"two tables",
       "<w:tbl><w:tr>{% frow a in A %}a{% endfrow %}</w:tr></w:tbl><w:p/><w:tbl><w:tr>{%frow b in B %}b{% endfrow "
       "%}</w:tr></w:tbl>",
       "<w:tbl>{% for  a in A %}<w:tr>a</w:tr>{% endfor %}</w:tbl><w:p/><w:tbl>{% for b in B %}<w:tr>b</w:tr>{% "
       "endfor %}</w:tbl>"},
      {"nested table row decides",
       "<w:tr><w:tc><w:tbl><w:tr>{% frow i in I %}i{% endfrow %}</w:tr></w:tbl></w:tc></w:tr>",
       "<w:tr><w:tc><w:tbl>{% for  i in I %}<w:tr>i</w:tr>{% endfor %}</w:tbl></w:tc></w:tr>"},
      {"placeholder prefix", "{{ Object.Meta_info.price.Value }} {{ O.Meta_info.ph_x }}",
       "{{ Object.Meta_info.ph_price.Value }} {{ O.Meta_info.ph_ph_x }}"},
      {"quotes", "{{ Getters.Embed(\u201Ca/b.png\u201D) }} {{ f(&quot;x&quot;) }} \u2018s\u2019 &amp;",
       "{{ Getters.Embed(\"a/b.png\") }} {{ f(\"x\") }} \u2018s\u2019 &amp;"},
      {"frow without endfrow", "<w:tr>{% frow p in P %}</w:tr>", std::string(dx::kTagsInconsistent), true},
      {"endfrow needs its blank", "<w:tr>{% frow p in P %}{%endfrow%}</w:tr>", std::string(dx::kTagsInconsistent),
       true},
      {"frow in a row with attributes", "<w:tr w:rsidR=\"1\">{% frow p in P %}{% endfrow %}</w:tr>",
       std::string(dx::kOutsideRow), true},
      {"endfrow with no row end", "<w:tr>{% frow p in P %}</w:tr>{% endfrow %}", std::string(dx::kOutsideRow), true},
      {"endfrow before frow", "<w:tr>{% endfrow %}</w:tr><w:tr>{% frow p in P %}</w:tr>", std::string(dx::kOutsideRow),
       true},
      {"pairs sharing a row", "<w:tr>{% frow a in A %}{% frow b in B %}{% endfrow %}{% endfrow %}</w:tr>",
       std::string(dx::kOutsideRow), true},
  };
  for (const auto& c : cases) {
    // Rewrite changes its argument in place, so each case works on a copy and the table can stay
    // const.
    std::string text = c.in;
    auto ok = dx::Rewrite(text);
    if (c.fails) {
      // All refusals share kInvalid, so the text tells them apart: tags that don't pair up, or a
      // pair that can't be matched to plain <w:tr> rows of its own. A row with attributes falls in
      // the second group.
      EXPECT_THAT(ok, IsErrorWith(base::Code::kInvalid, c.want)) << c.name;
    } else {
      EXPECT_TRUE(ok.has_value()) << c.name;
      EXPECT_EQ(text, c.want) << c.name;
    }
  }
}

// A storage folder with one file below it and one outside, reached by a symlink.
class DocxRender : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("docx_test_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "storage/reports/2020");
    std::ofstream(root_ / "storage/reports/2020/plan.pdf") << "%PDF-1.4 plan";
    std::ofstream(root_ / "secret.txt") << "secret";
    fs::create_symlink(root_ / "secret.txt", root_ / "storage/out.txt");
    env_ = std::make_shared<dx::GettersEnv>();
    // The storage root is the inner folder, so secret.txt lies one level above it, reachable by
    // ".." or through the symlink unless Embed refuses.
    env_->storage_dir = (root_ / "storage").string();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The collector given here must be the one passed to Engine::Render: the Getters functions note
  // links and embeds in it while the template runs, and the engine reads them back to write
  // relationships and entries.
  tmpl::Context Ctx(std::shared_ptr<dx::Collector> c) {
    dx::C g;
    g.Object = "procedure";
    g.ObjectID = 7;
    g.collector = std::move(c);
    g.env = env_;
    return {{"Getters", std::move(g)}, {"Rows", tmpl::List{"a<b", "c"}}};
  }

  base::Result<std::string> Render(dx::Engine& e, const std::string& tpl) {
    // A new collector for every call, which also lets several threads use this helper at once.
    auto c = std::make_shared<dx::Collector>();
    return e.Render(tpl, Ctx(c), *c, dx::Engine::Clock::now() + std::chrono::seconds(5));
  }

  // Registers a filter that fails whenever it is applied, so a template can break off after
  // earlier calls have already left something in the collector.
  static dx::Extension WithBoom() {
    return [](tmpl::Set& set) {
      set.RegisterFilter("boom", [](const tmpl::Value&, const tmpl::Value&) -> base::Result<tmpl::Value> {
        return base::Fail("BOOM");
      });
    };
  }

  std::filesystem::path root_;
  std::shared_ptr<dx::GettersEnv> env_;
};

// Every r:id of the main part names a relationship of the expected type, and every part parses.
void ExpectResolving(const Entries& entries, const std::map<std::string, std::string>& want_types) {
  for (const auto& [name, body] : entries) {
    // Only the XML parts are parsed; embedded files such as the pdf are skipped because their
    // content is arbitrary.
    if (name.ends_with(".xml") || name.ends_with(".rels")) {
      pugi::xml_document d;
      EXPECT_TRUE(d.load_string(body.c_str())) << name;
    }
  }
  pugi::xml_document rels;
  ASSERT_TRUE(rels.load_string(Entry(entries, "word/_rels/document.xml.rels").c_str()));
  std::map<std::string, std::string> types;
  for (auto r : rels.child("Relationships").children("Relationship"))
    types[r.attribute("Id").value()] = r.attribute("Type").value();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(Entry(entries, "word/document.xml").c_str()));
  std::vector<std::string> ids;
  // Collects the id from every element with an r:id attribute, wherever it stands in the part.
  // Comparing the counts first catches links that are missing or extra before their types are
  // compared.
  for (auto x : doc.select_nodes("//*[@r:id]")) ids.push_back(x.node().attribute("r:id").value());
  EXPECT_EQ(ids.size(), want_types.size());
  for (const auto& id : ids) {
    // ASSERT leaves this helper only; the calling test records the failure and goes on.
    ASSERT_TRUE(want_types.contains(id)) << id;
    EXPECT_EQ(types[id], want_types.at(id)) << id;
  }
}

TEST_F(DocxRender, LinksAndEmbeddingsResolve) {
  dx::Engine e(nullptr);
  // The same file is embedded twice, once with a leading slash, and a link stands between the two,
  // so the numbering has to follow the order of the calls. The table row checks that loop output
  // is escaped in the same document.
  const std::string tpl = Template(
      "<w:p>{{ Getters.Hyperlink(\"https://a.example/?q=1&amp;r=2\", \"A & B\") }}"
      "{{ Getters.Hyperlink(\"https://b.example/\", \"B\") }}</w:p>"
      "<w:p>{{ Getters.Embed(\"reports/2020/plan.pdf\") }}<w:t>x</w:t></w:r>"
      "{{ Getters.Hyperlink(\"https://c.example/\", \"C\") }}"
      "{{ Getters.Embed(\"/reports/2020/plan.pdf\") }}<w:t>y</w:t></w:r></w:p>"
      "<w:tbl><w:tr>{% frow r in Rows %}<w:tc><w:p><w:r><w:t>{{ r }}</w:t></w:r></w:p></w:tc>{% endfrow %}</w:tr>"
      "</w:tbl>");
  auto out = Render(e, tpl);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  const Entries entries = Unpack(*out);
  std::vector<std::string> names;
  for (const auto& [n, b] : entries) names.push_back(n);
  // Embedded files come before the template's entries, whose order is kept. Embedding one file
  // twice writes two entries with the same name; they are not merged.
  EXPECT_THAT(names, ElementsAre("word/embeddings/plan.pdf", "word/embeddings/plan.pdf", "[Content_Types].xml",
                                 "word/_rels/document.xml.rels", "word/styles.xml", "word/document.xml"));
  EXPECT_EQ(entries[0].second, "%PDF-1.4 plan");
  const std::string doc = Entry(entries, "word/document.xml");
  // Two links at 5 and 6, the embed at 7, the next link at 8; the shape type once.
  const std::string hl = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
  ExpectResolving(entries, {{"rId5", hl}, {"rId6", hl}, {"rId8", hl}});
  EXPECT_THAT(doc, HasSubstr("A &amp; B"));
  // Row values are escaped on output: the "a<b" from Ctx must not open an element.
  EXPECT_THAT(doc, HasSubstr("<w:t>a&lt;b</w:t>"));
  std::size_t shapes = 0;
  for (std::size_t at = doc.find("_x0000_t75"); at != std::string::npos; at = doc.find("_x0000_t75", at + 1)) ++shapes;
  EXPECT_EQ(shapes, 1u);
  pugi::xml_document rels;
  ASSERT_TRUE(rels.load_string(Entry(entries, "word/_rels/document.xml.rels").c_str()));
  auto r5 = rels.child("Relationships").find_child_by_attribute("Relationship", "Id", "rId5");
  // pugixml has already decoded the attribute, so a target that had been escaped twice would still
  // show &amp; here.
  EXPECT_STREQ(r5.attribute("Target").value(), "https://a.example/?q=1&r=2");
  EXPECT_STREQ(r5.attribute("TargetMode").value(), "External");
  auto r7 = rels.child("Relationships").find_child_by_attribute("Relationship", "Id", "rId7");
  // Relationship targets are relative to the folder of the part that owns them, so this names the
  // entry word/embeddings/plan.pdf.
  EXPECT_STREQ(r7.attribute("Target").value(), "embeddings/plan.pdf");
  EXPECT_STREQ(r7.attribute("Type").value(), dx::kPackageType.data());
  // One default for the new extension; the template's own stay.
  const std::string types = Entry(entries, "[Content_Types].xml");
  EXPECT_THAT(types, HasSubstr(R"(<Default Extension="pdf" ContentType="application/pdf"/>)"));
  // The first and last positions are equal, so the default appears exactly once although two pdf
  // entries were added.
  EXPECT_EQ(types.find("Extension=\"pdf\""), types.rfind("Extension=\"pdf\""));
}

TEST_F(DocxRender, RelationshipNumbersStartAboveTheTemplates) {
  dx::Engine e(nullptr);
  struct Case {
    int highest;
    const char* want;
  };
  // New ids start one above the template's highest, but never below 5: a highest of 0 or 4 gives
  // rId5, and 9 gives rId10. An id already taken by the template would make the link point at its
  // styles.
  for (const Case& c : {Case{0, "rId5"}, Case{4, "rId5"}, Case{9, "rId10"}}) {
    auto out = Render(e, Template("<w:p>{{ Getters.Hyperlink(\"https://x/\", \"x\") }}</w:p>", c.highest));
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    const Entries entries = Unpack(*out);
    EXPECT_THAT(Entry(entries, "word/document.xml"), HasSubstr(std::string("r:id=\"") + c.want + "\""));
    ExpectResolving(entries, {{c.want, std::string(dx::kHyperlinkType)}});
  }
}

TEST_F(DocxRender, EmbedRefusals) {
  dx::Engine e(nullptr);
  struct Case {
    const char* path;
    const char* reason;
  };
  // A refused file does not fail the render: the reason is printed in the document with the last
  // path component only. The paths cover climbing out directly and from a subfolder, a link
  // leading out, a folder in place of a file, a missing file, and a name that has to be escaped.
  const Case cases[] = {
      {"../secret.txt", "cannot embed secret.txt"},
      {"reports/../../secret.txt", "cannot embed secret.txt"},
      {"out.txt", "cannot embed out.txt"},  // a symlink leading out of the folder
      {"reports/2020", "cannot embed 2020"},
      {"reports/none.pdf", "cannot embed none.pdf"},
      {"reports/<b>.pdf", "cannot embed &lt;b&gt;.pdf"},
  };
  for (const auto& c : cases) {
    auto out = Render(e, Template(std::string("<w:p>{{ Getters.Embed(\"") + c.path + "\") }}<w:t>x</w:t></w:r></w:p>"));
    ASSERT_TRUE(out.has_value()) << c.path << ": " << out.error().Text();
    const Entries entries = Unpack(*out);
    const std::string doc = Entry(entries, "word/document.xml");
    EXPECT_THAT(doc, HasSubstr(c.reason)) << c.path;
    // The server's real folder must not appear in a document that goes to the user.
    EXPECT_THAT(doc, ::testing::Not(HasSubstr(root_.string()))) << c.path;
    EXPECT_THAT(doc, ::testing::Not(HasSubstr("secret\""))) << c.path;
    EXPECT_EQ(entries.size(), 4u) << c.path;  // nothing embedded
    // The refusal text stands where the embedded object would have begun, so the closing tags
    // written in the template must still match.
    pugi::xml_document d;
    EXPECT_TRUE(d.load_string(doc.c_str())) << c.path;
  }
}

TEST_F(DocxRender, FailedExecutionLeavesNothingForTheNext) {
  dx::Engine e(WithBoom());
  // Embed runs before the failing filter, so the collector already holds a file when execution
  // stops.
  auto failed = Render(e, Template("<w:p>{{ Getters.Embed(\"reports/2020/plan.pdf\") }}</w:r>{{ 1|boom }}</w:p>"));
  EXPECT_THAT(failed, IsErrorMatching(HasSubstr("BOOM")));
  auto c = std::make_shared<dx::Collector>();
  // The engine has to clear the collector it is given. Otherwise this entry would get a
  // relationship, and numbering might go on from 99 instead of starting at rId5.
  c->links.push_back({"stale", 99});  // what a reused collector would still hold
  auto out = e.Render(Template("<w:p>{{ Getters.Hyperlink(\"https://x/\", \"x\") }}</w:p>"), Ctx(c), *c,
                      dx::Engine::Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  const Entries entries = Unpack(*out);
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_THAT(Entry(entries, "word/document.xml"), HasSubstr("r:id=\"rId5\""));
  EXPECT_THAT(Entry(entries, "word/_rels/document.xml.rels"), ::testing::Not(HasSubstr("stale")));
}

TEST_F(DocxRender, ConcurrentRendersGiveTheSameBytes) {
  dx::Engine e(nullptr);
  // Uses an embed, a link and a row loop, so the threads share the engine, the environment and the
  // storage folder through every kind of output.
  const std::string tpl = Template(
      "<w:p>{{ Getters.Embed(\"reports/2020/plan.pdf\") }}</w:r>{{ Getters.Hyperlink(\"https://x/\", \"x\") }}</w:p>"
      "<w:tbl><w:tr>{% frow r in Rows %}<w:tc>{{ r }}</w:tc>{% endfrow %}</w:tr></w:tbl>");
  auto one = Render(e, tpl);
  ASSERT_TRUE(one.has_value()) << one.error().Text();
  std::vector<std::string> outs(8);
  {
    // The threads join at the end of this block, so the strings are complete before they are
    // compared. Each thread writes to its own element, and the vector isn't resized meanwhile.
    std::vector<std::jthread> threads;
    for (auto& o : outs) threads.emplace_back([&] { o = Render(e, tpl).value_or("failed"); });
  }
  // Whole archives are compared, so anything that varied between renders, an entry's time
  // included, would fail here as well as a mixed-up collector.
  for (const auto& o : outs) EXPECT_EQ(o, *one);
}

TEST_F(DocxRender, DuplicateMainPartsAndNoMainPart) {
  dx::Engine e(nullptr);
  // With two parts of the same name the last one is the template, and its result goes into both
  // places: Rows.1 is "c", so both read "second c". Entry count and order don't change. No
  // relationships part is needed because the template adds no link or file.
  const std::string two = Archive(
      {{"word/document.xml", "first {{ Rows.1 }}"}, {"other.txt", "o"}, {"word/document.xml", "second {{ Rows.1 }}"}});
  auto out = Render(e, two);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_THAT(Unpack(*out), ElementsAre(std::pair<std::string, std::string>{"word/document.xml", "second c"},
                                        std::pair<std::string, std::string>{"other.txt", "o"},
                                        std::pair<std::string, std::string>{"word/document.xml", "second c"}));
  // Without a main part there is nothing to render, and the entries come back as they were; only
  // bytes that aren't an archive are refused.
  auto none = Render(e, Archive({{"other.txt", "o"}}));
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_THAT(Unpack(*none), ElementsAre(std::pair<std::string, std::string>{"other.txt", "o"}));
  EXPECT_THAT(Render(e, "not a zip at all, not at all"), IsErrorCode(base::Code::kInvalid));
}

TEST_F(DocxRender, TooLargeDocumentRefused) {
  dx::Engine e(nullptr, {.max_size = 2000});
  std::string text;
  // 7919 and 10007 share no factor, so the roughly 5,000 numbers used are all different. A run of
  // one character could be packed to below 2000 bytes and miss the limit; these digits can't be.
  for (int i = 0; text.size() < 20'000; ++i) text += std::to_string(i * 7919 % 10007);
  auto out = Render(e, Archive({{"word/document.xml", "{{ 1 }}"}, {"noise", text}}));
  EXPECT_THAT(out, IsErrorCode(base::Code::kInvalid));
}

TEST(DocxTest, Messages) {
  dx::Engine e(nullptr);
  struct Case {
    std::string name;
    std::string body;
    std::size_t count;
    std::string first;
  };
  // A usable template gives no messages and a faulty one gives two. An empty first text in the
  // table means that both messages must be equal, as for a plain syntax error; a frow fault puts
  // its fixed text first and a detail after it.
  const Case cases[] = {
      {"usable", "<w:tr>{% frow p in P %}{{ p }}{% endfrow %}</w:tr>", 0, ""},
      {"unpaired", "<w:tr>{% frow p in P %}</w:tr>", 2, std::string(dx::kTagsInconsistent)},
      {"outside a row", "{% frow p in P %}{% endfrow %}", 2, std::string(dx::kOutsideRow)},
      {"syntax", "{% if %}", 2, ""},
  };
  for (const auto& c : cases) {
    auto got = e.Test(Template(c.body));
    // Test itself succeeds for faulty templates: the faults are its result, and an error is not
    // returned for them.
    ASSERT_TRUE(got.has_value()) << c.name;
    // ASSERT rather than EXPECT, because the lines below index the list and would read past its
    // end if it were shorter.
    ASSERT_EQ(got->size(), c.count) << c.name;
    if (c.count == 0) continue;
    const std::string& want_first = c.first.empty() ? (*got)[1] : c.first;
    EXPECT_EQ((*got)[0], want_first) << c.name;
    EXPECT_NE((*got)[1], "") << c.name;
  }
  // Includes and extends find nothing: the set has no files.
  auto inc = e.Test(Template("{% include \"/etc/passwd\" %}"));
  ASSERT_TRUE(inc.has_value());
  // Two messages, as for any other fault, so the include was refused and the file's content was
  // not taken in.
  EXPECT_EQ(inc->size(), 2u);
}

}  // namespace
}  // namespace docx_test
