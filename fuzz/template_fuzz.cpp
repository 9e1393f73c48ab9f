// Parses and renders arbitrary template text with a small context: any input
// must give a text or an error, never a crash, leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/tmpl/template.h"
#include "support/target.h"

namespace fuzz::template_fuzz {

// The record behind item and items in the context. Broken fails on every call; Label wraps the
// name in angle brackets, so "a&b" gives "<a&b>".
struct Item {
  std::string Name;
  std::int64_t Qty = 0;
  double Price = 0;
  std::vector<std::string> Tags;
  std::string Label() const { return "<" + Name + ">"; }
  base::Result<std::string> Broken() const { return base::Fail("broken"); }
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Name", &Item::Name), F("Qty", &Item::Qty), F("Price", &Item::Price),
                            F("Tags", &Item::Tags));
  }
  static constexpr auto Methods() {
    return std::tuple{std::pair{"Label", &Item::Label}, std::pair{"Broken", &Item::Broken}};
  }
};

// What stays the same between inputs: the templates that a source can extend or include, the set
// with its limits, and the values.
struct Fixture {
  std::shared_ptr<tmpl::MemoryLoader> loader = std::make_shared<tmpl::MemoryLoader>();
  std::unique_ptr<tmpl::Set> set;
  tmpl::Context ctx;

  Fixture() {
    loader->Add("base.html", "<t>{% block title %}T{% endblock %}</t>{% block body %}{{ s }}{% endblock %}");
    loader->Add("mid.html", "{% extends \"base.html\" %}{% block title %}M{{ block.Super }}{% endblock %}");
    loader->Add("inc.html", "[{{ n|add:1 }}{% for x in list %}{{ x }}{% endfor %}]");
    // With n = 3 and name = "self.html" from the context, the condition holds at each level, so
    // the template includes itself and nothing in it ends the recursion.
    loader->Add("self.html", "{% if n > 0 %}{% include name %}{% endif %}");
    tmpl::Options opts;
    // The check at the end of the target uses the same 1 << 20; change both together.
    opts.max_output = 1 << 20;
    opts.max_steps = 200000;
    opts.max_depth = 60;
    // A fixed time, so that output does not depend on the clock and an input replays alike.
    opts.now = [] { return tmpl::Time{}; };
    set = std::make_unique<tmpl::Set>(loader, opts);
    set->RegisterFilter(
        "fail", [](const tmpl::Value&, const tmpl::Value&) -> base::Result<tmpl::Value> { return base::Fail("fail"); });
    // Parsing takes a name, "=" and an expression, as in setGlobal x = n. The expression is
    // evaluated at each render, and an error from it ends Render before the global is set.
    set->RegisterTag("setGlobal", [](tmpl::Parser& p) -> base::Result<std::unique_ptr<tmpl::Node>> {
      struct Node : tmpl::Node {
        std::string name;
        tmpl::Expr e;
        base::Result<> Render(tmpl::Renderer& r) const override {
          auto v = e.Evaluate(r);
          if (!v) return std::unexpected(v.error());
          r.SetGlobal(name, std::move(*v));
          return {};
        }
      };
      auto n = std::make_unique<Node>();
      auto name = p.Identifier();
      if (!name) return std::unexpected(p.Error("Expected an identifier."));
      if (!p.Match("=")) return std::unexpected(p.Error("Expected '='."));
      auto e = p.Expression();
      if (!e) return std::unexpected(e.error());
      n->name = *name;
      n->e = std::move(*e);
      return n;
    });
    // The first name holds a character that HTML escapes; the second item has a multibyte name, a
    // negative quantity, a huge price and no tags.
    std::vector<Item> items = {{"a&b", 2, 1.5, {"x", "y"}}, {"Щука", -3, 1e300, {}}};
    // big is the largest std::int64_t, so adding 1 to it does not fit the type; list and json nest
    // values of mixed types.
    ctx = tmpl::Context{
        {"s", "<b>\"hi\"</b> & 'you'"},
        {"n", 3},
        {"f", -2.5},
        {"big", std::int64_t{9223372036854775807}},
        {"t", true},
        {"name", "self.html"},
        {"list", tmpl::List{1, "два", 3.5, tmpl::List{"p", "q"}}},
        {"map", tmpl::Map{{"k", "v"}, {"n", 7}}},
        {"items", items},
        {"item", items[0]},
        {"json", nlohmann::json::parse(R"({"a":[1,2,{"b":"c"}],"s":"x<y","n":null})")},
        {"when",
         tmpl::Time{std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + std::chrono::hours{13}, 10800, "MSK"}},
    };
  }
};

TOLM_FUZZ_TARGET(template, fuzz::Bound{4 << 20, 256}) {
  // Built in the warm-up call that fuzz::Run makes with no bytes, so its memory stays outside the
  // measured growth; later inputs share it.
  static Fixture fx;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto t = fx.set->FromString(source, "fuzz.html");
  // A parse error is a valid outcome, as is a render error below; only an output over the limit
  // breaks the property.
  if (!t) return;
  auto out = (*t)->Execute(fx.ctx);
  if (out) fuzz::Check(out->size() <= (1 << 20), "an output past the limit");
}

}  // namespace fuzz::template_fuzz
