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

#include "components/procedure/documents/documents.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "services/docx/collector.h"

namespace services::docx {

// What the functions read besides the request.
struct GettersEnv {
  std::string storage_dir;                         // STORAGE_DIR, no trailing slash
  std::optional<lib::crypto::url::Scrambler> ids;  // scrambles the file ids of HyperlinkLocalStorage
  std::uint64_t max_embedded_file = std::uint64_t{16} << 20;
  std::uint64_t max_embedded_total = std::uint64_t{64} << 20;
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

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Object", &C::Object), F("ObjectID", &C::ObjectID), F("User", &C::User),
                            F("SrcCont", &C::SrcCont));
  }
  static constexpr auto ArgMethods() {
    return std::tuple{std::pair{"Hyperlink", &C::Hyperlink},
                      std::pair{"HyperlinkLocalStorage", &C::HyperlinkLocalStorage}, std::pair{"Embed", &C::Embed}};
  }
};

// XML text escaping of & < > " '.
std::string XmlEscape(std::string_view text);

}  // namespace services::docx
