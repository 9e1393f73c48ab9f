// {% approval_link task user "approve" %} of the mail templates: the public address of a
// signed decision link for the recipient on the task's approval stage; nothing for a task
// without an approval step, or when decision links are off (no key).
#pragma once

#include <memory>
#include <string>

#include "lib/crypto/url/url.h"
#include "lib/mail_links/token.h"
#include "platform/tmpl/template.h"

namespace lib::mail_links {

struct TagSources {
  std::shared_ptr<const Signer> signer;  // null: no decision links
  std::string public_url;                // general.public-url, without a trailing "/"
  lib::crypto::url::Scrambler ids;
};

// Registers "approval_link" on the set. The decision is a text literal, "approve" or
// "decline"; anything else fails when the template is parsed. The global "approval_links" says
// whether links are made at all.
void RegisterTag(tmpl::Set& set, TagSources sources);
// The same tag writing nothing: for sets that parse mail templates without sending them.
void RegisterTagWithoutLinks(tmpl::Set& set);

}  // namespace lib::mail_links
