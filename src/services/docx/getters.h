// "Getters": the value every DOCX render context holds, whose functions a template calls
// (Getters.Hyperlink("https://...", "title")). The functions that add to the document's
// package record into the render's own collector.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "components/procedure/documents/documents.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "services/docx/collector.h"

namespace services::docx {

struct ContextSources;

// The records LastOwnersApproval names, which belong to one installation: the container types
// searched on the contract and on its procedure (decimal ids), the route stages of the
// initiator's manager and the form fields of a derived decision.
struct OwnersApprovalSettings {
  std::vector<std::string> contract_types{"15"};
  std::vector<std::string> procedure_types{"64", "21", "50", "34", "27", "5", "42"};
  std::vector<std::string> manager_stages{"a171b7a0ac5a-83f64becb0529ca7ad32", "8dc8d572c1cd-cd05e7dd60737e855385",
                                          "afe825a87aa8-e78408298d5d4eb825be"};
  std::string comment_field = "Iiy5tOLJdTqnz5tpsC5I";
  std::string priority_field = "NmwJWwhK8rx4qiy3mgqo";
};

// What the functions read besides the request.
struct GettersEnv {
  std::string storage_dir;                         // STORAGE_DIR, no trailing slash
  std::optional<lib::crypto::url::Scrambler> ids;  // scrambles the file ids of HyperlinkLocalStorage
  std::uint64_t max_embedded_file = std::uint64_t{16} << 20;
  std::uint64_t max_embedded_total = std::uint64_t{64} << 20;
  // The data functions' services; null: each answers as after a failed call.
  std::shared_ptr<const ContextSources> sources;
};

struct C {
  std::string Object;  // the document's entity name
  std::uint64_t ObjectID = 0;
  lib::auth::User User;
  components::procedure::documents::DocContainer SrcCont;

  std::shared_ptr<Collector> collector;
  std::shared_ptr<const GettersEnv> env;

  // (path, title): a hyperlink run to an outside address.
  tmpl::Value Hyperlink(const tmpl::List& args) const;
  // (file id, host, title): a hyperlink run to the file page of a stored file.
  tmpl::Value HyperlinkLocalStorage(const tmpl::List& args) const;
  // (path below the storage folder): the start of a run that embeds the file; a run with
  // the reason when the file cannot be embedded.
  tmpl::Value Embed(const tmpl::List& args) const;
  // The data functions (context.h); every one answers, whatever fails.
  tmpl::Value LastApproval(const tmpl::List& args) const;
  tmpl::Value LastOwnersApproval(const tmpl::List& args) const;
  tmpl::Value LastDocChainDCContractApproval(const tmpl::List& args) const;
  tmpl::Value ReferencedProcedures(const tmpl::List& args) const;
  tmpl::Value ReferencedDemands(const tmpl::List& args) const;
  // (kind, id)
  tmpl::Value Template(const tmpl::List& args) const;
  // (role ids...)
  tmpl::Value WgUsersByRole(const tmpl::List& args) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = C;
    return record::Describe(TOLM_FIELD(Object), TOLM_FIELD(ObjectID), TOLM_FIELD(User), TOLM_FIELD(SrcCont));
  }
  static constexpr auto ArgMethods() {
    return std::tuple{std::pair{"Hyperlink", &C::Hyperlink},
                      std::pair{"HyperlinkLocalStorage", &C::HyperlinkLocalStorage},
                      std::pair{"Embed", &C::Embed},
                      std::pair{"LastApproval", &C::LastApproval},
                      std::pair{"LastOwnersApproval", &C::LastOwnersApproval},
                      std::pair{"LastDocChainDCContractApproval", &C::LastDocChainDCContractApproval},
                      std::pair{"ReferencedProcedures", &C::ReferencedProcedures},
                      std::pair{"ReferencedDemands", &C::ReferencedDemands},
                      std::pair{"Template", &C::Template},
                      std::pair{"WgUsersByRole", &C::WgUsersByRole}};
  }
};

}  // namespace services::docx
