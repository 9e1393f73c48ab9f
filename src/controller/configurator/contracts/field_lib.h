// The dialogs that place a library field into a form section of a document type, change how
// a placed field behaves and take it out again. Contract types keep four sections reached
// through the wizard's pages; demand types keep one form. Both share the flow here: the type
// is read and saved whole, the field becomes a form element through the field library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/configurator/contracts/contracts.h"
#include "diverere/route.h"
#include "lib/jvezede/jvezede.h"
#include "middleware/deps/deps.h"
#include "platform/record/record.h"

namespace controller::configurator::field_lib {

inline constexpr std::string_view kTitle = "Настройки поля данных";
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kNoElement = "Не найден указанный элемент";
inline constexpr std::string_view kNoSection = "Нет такой формы";
inline constexpr std::string_view kNoField = "Поле не найдено";
inline constexpr std::string_view kNothingToDelete = "Не найдено поле для удаления";
inline constexpr std::string_view kNoContractType = "Не найден шаблон договора";
inline constexpr std::string_view kNoDemandType = "Не найден шаблон потребности";

// What the dialog binds; copied from and into the placed field of either document kind.
struct Settings {
  std::uint64_t FieldId = 0;
  std::vector<std::string> Visibility;
  std::vector<std::string> Access;
  std::uint64_t Order = 0;
  std::uint64_t Group = 0;
  bool Required = false;
  bool UseLists = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Settings;
    return record::Describe(TOLM_FIELD(FieldId).With("form", "field_id"),
                            TOLM_FIELD(Visibility).With("form", "visibility"),
                            TOLM_FIELD(Access).With("form", "access"), TOLM_FIELD(Order).With("form", "order"),
                            TOLM_FIELD(Group).With("form", "group"), TOLM_FIELD(Required).With("form", "required"),
                            TOLM_FIELD(UseLists).With("form", "use_lists"));
  }
};

// The answer that carries the form and the field's own input, rendered by the field library.
struct FormAnswer {
  lib::jvezede::Form Form;
  std::string Renderd;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FormAnswer;
    return record::Describe(TOLM_FIELD(Form).Json("form"), TOLM_FIELD(Renderd).Json("renderd"));
  }
};

// The contract dialogs' three rows, in their order: add, edit, delete.
std::vector<diverere::Route> ContractRows(const middleware::deps::Deps& deps,
                                          std::shared_ptr<const contracts::Steps> steps);

// The demand dialogs' three rows, in their order: add, edit, delete; guarded by the right.
std::vector<diverere::Route> DemandRows(const middleware::deps::Deps& deps, std::string_view right);

}  // namespace controller::configurator::field_lib
