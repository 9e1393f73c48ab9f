// The procedure-type designer (the list, the add page and the two wizard steps) and the
// document-container type designer it mounts beside it: the list of container types, their
// add and edit pages, deletion, the states of an object kind, the DOCX templates tested on
// upload and the rights page. Every record goes through the configurator, storage and
// document-builder services within the signed-in user's organisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/form/form.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/template.h"
#include "lib/vezede/vezede.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "services/configurator/client.h"
#include "services/docx/client.h"
#include "services/storage/client.h"

namespace controller::configurator::procedure {

inline constexpr std::string_view kRight = "configurator/procedure";
inline constexpr std::string_view kNewName = "Новый тип процедуры";
inline constexpr std::string_view kEmpty = "Поле не должно быть пустым";
inline constexpr std::string_view kTooLong = "Не более 500 знаков";
inline constexpr std::size_t kNameMax = 500;
inline constexpr std::string_view kNotOffered = "Недопустимое значение";
inline constexpr std::string_view kBadTemplate = "Шаблон некорректно сформирован: ";
inline constexpr std::string_view kTestFailed = "Не удалось сформировать документ по шаблону: ";
inline constexpr std::string_view kSaveFailed = "Не удалось обновить контейнер документа: ";
inline constexpr std::string_view kDeleteFailed = "Не удалось удалить файл из хранилища: ";
inline constexpr std::string_view kNotThisType = "Файл не является шаблоном этого типа";
inline constexpr std::string_view kTemplateKind = "protocol_template";
// Every caller lists an object's files this many to a page, page 1.
inline constexpr std::uint64_t kFilesPage = 999;

// The services the pages call.
struct Services {
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::storage::Client> storage;
  std::shared_ptr<const services::docx::Client> docx;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
};

// One wizard step as its page shows it.
struct Step {
  std::string Title;
  std::string Number;
  std::string Render;
  lib::procedure::Ptemplate Template;
  bool IsBlocked = false;
};

// One page of the procedure-type wizard. The table holds one made at start-up per step; a
// request runs a copy of its own (Clone) bound to the type it loaded.
class WizardStep {
 public:
  virtual ~WizardStep() = default;
  virtual lib::form::Form MakeForm(const lib::auth::User& user) const = 0;
  // The page's data, or none when the step answered with its redirect.
  virtual base::Result<std::optional<tmpl::Context>> Run(const lib::auth::User& user, diverere::Context& c) = 0;
  virtual void SetTemplate(lib::procedure::Ptemplate t) = 0;
  virtual const procedure::Step& Step() const = 0;
  virtual std::unique_ptr<WizardStep> Clone() const = 0;
};

class Steps {
 public:
  explicit Steps(std::shared_ptr<const Services> s);
  // The first step whose number is the text; the first step when none is.
  std::size_t IndexByNumber(std::string_view number) const;
  const WizardStep& At(std::size_t i) const { return *steps_.at(i); }
  std::size_t Size() const { return steps_.size(); }

 private:
  std::vector<std::unique_ptr<const WizardStep>> steps_;
};

// The states of an object kind as select options; none for a kind that is not one of the seven.
std::vector<lib::jvezede::Options> StatesByEnt(std::string_view kind);
// The kinds the edit page offers for a type of the stored kind.
std::vector<lib::jvezede::Options> KindsFor(std::string_view stored);
// The rights strings the rights page offers for the roles: each container right of each role
// with no state, then in "approving" and in "approved" ("<role>.<alias>", "<role>.<alias>:<state>").
std::vector<std::string> OfferedRights(const std::vector<services::configurator::Role>& roles);

// The rows in their order.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

}  // namespace controller::configurator::procedure
