// The header every page of one document carries: the document's card menu, its links to the
// related plan position and procedure, and a short reference to the document. Built once at
// start-up and handed to the pages that show one document.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/xlinks/xlinks.h"
#include "lib/references/xrefs.h"
#include "platform/record/record.h"
#include "services/contract/client.h"
#include "services/demands/client.h"

namespace controller::common {

// One entry of a card menu, whatever kind of document gave it.
struct HeaderLink {
  std::string Href;
  std::string Value;
  bool Active = false;
  std::vector<HeaderLink> Sub;

  template <class = void>
  static constexpr auto Fields() {
    using Self = HeaderLink;
    return record::Describe(TOLM_FIELD(Href), TOLM_FIELD(Value), TOLM_FIELD(Active), TOLM_FIELD(Sub));
  }
};

// A form value's text by alias; empty when absent or not text.
std::string FormText(const lib::procedure::EntityValues& values, std::string_view alias);
// A card menu of name-value entries, and a document's action with its sub-actions, as header links.
std::vector<HeaderLink> FromMenu(const std::vector<std::map<std::string, std::string>>& menu);
HeaderLink FromAction(const lib::procedure::Action& a);

struct DocumentHeader {
  std::vector<HeaderLink> links;
  lib::procedure::xlinks::XProcLinks xlinks;
  lib::references::XRefs xrefs;
};

// Whether a card menu may link to the address (a page this application serves).
using MenuFilter = std::function<bool(std::string_view href)>;

class DocumentGUIData {
 public:
  struct Sources {
    std::shared_ptr<const services::demands::Client> demands;     // null: a demand's header fails
    std::shared_ptr<const services::contract::Client> contracts;  // null: a contract's header fails
    lib::crypto::url::Scrambler ids;
    MenuFilter demand_menu;    // null: every entry the rights allow
    MenuFilter contract_menu;  // null: every entry the rights allow
  };

  DocumentGUIData() = default;
  explicit DocumentGUIData(Sources sources) : s_(std::make_shared<const Sources>(std::move(sources))) {}

  // The header of the document of the kind. "demand" and "contract" are read for the user;
  // "gpz_item" and "procedure" come from `entity`; any other kind has an empty header. When a
  // document cannot be read the error page is rendered, the request is stopped and the
  // header is empty.
  DocumentHeader operator()(diverere::Context& c, std::string_view kind, std::uint64_t id,
                            const lib::procedure::ApprovalEntity& entity, const lib::auth::User& user) const;

 private:
  std::shared_ptr<const Sources> s_;
};

}  // namespace controller::common
