// What every approval sheet shares, the document sheets and the container sheet alike: one
// request's state, the decision form, the handling of a posted decision and the sheet's
// decision part of the page data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/sql/sqltypes.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/tmpl/value.h"
#include "services/approval_object/client.h"
#include "services/elements/client.h"
#include "services/procedure/client.h"
#include "services/users/client.h"

namespace components::event_lib {
class Conditions;
}

namespace controller::approval::sheet {

enum class HeaderFrom : std::uint8_t { kHook, kPage, kHookByProcedure };
enum class StartCheck : std::uint8_t { kNone, kCatalogue, kProcedure };

// What one kind of document does differently on its sheet.
struct Member {
  std::string_view kind;  // the approval runtime's word for it
  std::string_view path;  // the sheet's address, up to its two ids
  bool id_from_extra;     // the document id is the second path value
  std::string_view view_right, start_right, withdraw_right, edit_right;
  std::string_view routes_error;  // what a failed route list is shown under
  std::string_view parse_error;   // what an unreadable decision is shown under
  std::string_view title;         // of the breadcrumb
  std::string_view bclink;        // the document's own page
  HeaderFrom header;
  std::string_view header_kind;
  std::string_view log_object;
  StartCheck start;
  bool condition_list;  // "conditionErrors" is on every rendering
  std::string_view page;
  int refused_status;  // a posted decision that is not offered goes back with it
};

// The services and settings the sheets share.
struct Pages {
  std::shared_ptr<const services::approval_object::Client> approval;
  std::shared_ptr<const services::elements::Client> elements;
  std::shared_ptr<const services::procedure::Client> procedure;
  std::shared_ptr<const services::users::Client> users;  // null: no users to choose at start
  std::size_t user_limit = 0;
  std::shared_ptr<const components::event_lib::Conditions> conditions;
  std::shared_ptr<components::event_log::Store> log;
  lib::crypto::url::Scrambler ids;
  lib::procedure::meta::form::LoaderHooks hooks;
};

// The shared services as start-up hands them over, with the catalogue demand starts are
// checked against.
Pages SharedPages(const middleware::deps::Deps& deps,
                  std::shared_ptr<const components::event_lib::Conditions> conditions);

// Everything one request of a sheet works with.
struct Sheet {
  const Member& m;
  const lib::auth::User& user;
  std::string object_text;  // the "ObjectID" of the page, links and redirects
  std::string extra_text;   // the path's second id as received
  std::uint64_t id = 0;     // the document (or container) the approval is of
  services::approval_object::ViewResponse view;
  services::approval_object::Event events;
  lib::procedure::ApprovalEntity doc;
  std::map<std::string, std::uint64_t> routes;
  std::optional<services::approval_object::ApprovalMap> stage;  // the first stage waiting for the user
  lib::procedure::meta::form::Form f;
  std::vector<std::string> decision_fields;
  std::vector<std::string> condition_errors;  // of a start refused by its conditions

  // The sheet's own address, both ids escaped, without the closing "/".
  std::string Own() const;
};

// A fresh sheet of the member for the user over the path's two ids.
Sheet New(const Member& m, const lib::auth::User& user, const diverere::Context& c, const Pages& p);

// The value of a form value when it is text; "" otherwise.
std::string TextValue(const lib::procedure::EntityValues& values, std::string_view alias);
// The stored value of a form value whatever its kind: text as it is, anything else as JSON,
// nothing for an absent or null value.
std::string StoredValue(const lib::procedure::EntityValues& values, std::string_view alias);

// Each decision row's deciding user from its meta text.
void FillUsers(std::vector<services::approval_object::Approval_history>& rows);

// The decision form: the event and the step, then the start fields or the waiting stage's.
base::Result<> BuildForm(Sheet& s, const Pages& p);

enum class Next : std::uint8_t { kDone, kRender, kConditions };

// A posted decision: checked, handed to the runtime and redirected back (kDone, the request is
// answered), the sheet again with the form's messages (kRender), or a start refused by its
// conditions, whose messages are in the sheet (kConditions).
Next Decide(diverere::Context& c, Sheet& s, const Pages& p);

// The decision part of the page data: "history", "currentWF" (deciding users filled),
// "events", "form", "btnTitle", "showDecision", the decision choice, the start's stage users
// and, with `edit`, the running stages whose approvers may be replaced ("editStages").
tmpl::Context DecisionData(Sheet& s, const Pages& p, bool edit);

// A decision's moment as "02.01.2006 15:04" for the reader; "" for the zero date.
std::string DecisionTime(const lib::sql::Date& at, const lib::auth::User& reader);

// The address of the approver edit of one running stage.
std::string EditAddress(const lib::crypto::url::Scrambler& ids, std::uint64_t approval_id, std::string_view guid);

}  // namespace controller::approval::sheet
