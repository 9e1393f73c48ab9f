// The mass start of approvals: a registry's route form posted for the ticked documents of one
// kind, answered with one outcome per document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/route.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/entity.h"
#include "lib/vezede/vezede.h"
#include "platform/base/error.h"

namespace components::event_lib {
class Conditions;
}
namespace services::approval_object {
class Client;
}
namespace services::procedure {
class Client;
}

namespace controller::approval::mass {

inline constexpr std::string_view kSaveButton = "Сохранить";
inline constexpr std::string_view kEmptyRoute = "Поле не должно быть пустым";
inline constexpr std::string_view kTooLongComment = "Не более 10000 символов";
inline constexpr std::string_view kStarted = "Документ отправлен на согласование";
inline constexpr std::string_view kBusy = "Документ уже согласован или находится в процессе согласования";
inline constexpr std::string_view kNoRight = "Недостаточно прав для отправки документа на согласование";
inline constexpr std::string_view kRouteUnfit = "Выбранный маршрут не подходит для согласования объекта";
inline constexpr std::string_view kConditionsFailed = "Не выполнены условия для отправки на согласование:";
inline constexpr std::string_view kConditionsUnchecked = "Не получилось проверить условия для отправки на согласование";
inline constexpr std::string_view kProcedureConditions = "Документ не соответствует следующим условиям: {}";

using Loader = std::function<base::Result<lib::procedure::ApprovalEntity>(std::uint64_t id, std::uint64_t user_id)>;

struct Handles {
  std::shared_ptr<const services::approval_object::Client> approval;
  std::shared_ptr<const services::procedure::Client> procedure;
  // What demand routes' conditions are checked against; null: a demand start fails.
  std::shared_ptr<const components::event_lib::Conditions> conditions;
  // The document client of each kind; a kind without one answers an error.
  std::map<std::string, Loader, std::less<>> loaders;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  std::size_t limit = 500;
};

// POST "/mass_approval/gpz/", ".../procedure/", ".../demand/", ".../contract/", in this order.
std::vector<diverere::Route> Routes(Handles h);

}  // namespace controller::approval::mass
