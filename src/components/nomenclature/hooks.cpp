/*
 * Fills the classifier and nomenclature slots of a form engine's hooks with closures that query
 * over the given pool, then hands the hooks back.
 */
#include "components/nomenclature/hooks.h"

#include "components/nomenclature/nomenclature.h"
#include "components/okei/okei.h"
#include "components/okpd2/okpd2.h"
#include "components/okved2/okved2.h"

namespace components::nomenclature {

lib::form::Hooks WithClassifiers(lib::form::Hooks hooks, const db::Pool& pool) {
  // Units keeps its own pool handle and both closures copy units, so neither refers to this
  // function's locals after the return.
  const components::okei::Units units(pool);
  hooks.elements.OKEILoader = [units] { return units.Loader(); };
  hooks.parsers.OKEIFormParserLoader = [units](std::uint64_t unit) { return units.FormParserLoader(unit); };
  hooks.parsers.OKPD2Loader = [c = components::okpd2::New(pool)](const std::vector<std::uint16_t>& ids) {
    return c.Loader(ids);
  };
  hooks.parsers.OKVED2Loader = [c = components::okved2::New(pool)](const std::vector<std::uint16_t>& ids) {
    return c.Loader(ids);
  };
  hooks.parsers.NomenclatureLoader = [n = Nomenclature(pool)](std::uint64_t organization, std::uint64_t item) {
    return n.Loader(organization, item);
  };
  return hooks;
}

}  // namespace components::nomenclature
