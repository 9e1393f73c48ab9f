/*
 * Builds the designer's route table: each row ties a method set and a path pattern to one of the
 * handlers. The services and the step table are made once per call and sit in one read-only Pages
 * that the rows share. A request goes through the authentication wrapper, which hands over the
 * signed-in user, and then to the plain handler function with the context, that user and the
 * Pages.
 */
#include "controller/configurator/procedure/procedure.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/configurator/procedure/pages.h"
#include "middleware/authentication/authentication.h"

namespace controller::configurator::procedure {

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  auto services = std::make_shared<const Services>(Services{.configurator = deps.clients.configurator,
                                                            .storage = deps.clients.storage,
                                                            .docx = deps.clients.docx,
                                                            .ids = deps.ids,
                                                            .binder = deps.binder});
  // The step table gets the same services pointer as the handlers, so a wizard step and a list
  // page call the same clients and scramble ids alike.
  auto pages =
      std::make_shared<const Pages>(Pages{.services = services, .steps = std::make_shared<const Steps>(services)});
  // The helper runs only inside this function, so capturing by reference is enough here; the inner
  // lambda outlives the call and must hold its own copy of the pages pointer.
  auto page = [&](Methods m, std::string pattern, Handler fn) {
    // Every row asks for the same right, the contracts and demands rows included.
    return middleware::authentication::Page(
        m, std::move(pattern), std::string(kRight),
        [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); });
  };
  return {
      page(Methods::kGet, "/configurator/procedure/", ListTypes),
      page(Methods::kForm, "/configurator/procedure/edit/:tmplId/:page/", EditType),
      page(Methods::kForm, "/configurator/procedure/add/", AddType),
      page(Methods::kGet, "/configurator/procedure/doc_containers/", ListContainers),
      page(Methods::kPost, "/configurator/procedure/doc_containers/fileupload/", AddTemplateFile),
      // Removes the template from the type and its file from storage.
      page(Methods::kGet, "/configurator/procedure/doc_containers/exterminate_file/:tmplId/:fileId/", KillTemplateFile)
          .OneClick(),
      page(Methods::kForm, "/configurator/procedure/doc_containers/add/:tmplId/", AddContainersProcedure),
      page(Methods::kForm, "/configurator/contracts/doc_containers/add/:tmplId/", AddContainersContract),
      page(Methods::kForm, "/configurator/demands/doc_containers/add/:tmplId/", AddContainersDemand),
      page(Methods::kForm, "/configurator/procedure/doc_containers/edit/:tmplId/", EditContainer),
      page(Methods::kForm, "/configurator/procedure/doc_containers/edit_rights/:tmplId/", EditContainerRights),
      // Deletes on POST and on its one-click GET alike.
      page(Methods::kForm, "/configurator/procedure/doc_containers/exterminate/:tmplId/", ExterminateContainer)
          .OneClick(),
      page(Methods::kGet, "/configurator/procedure/states/:entity", GetStates),
  };
}

}  // namespace controller::configurator::procedure
