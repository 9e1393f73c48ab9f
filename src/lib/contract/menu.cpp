/*
 * Keeps the catalogue of contract rights and builds the links a reader gets on a contract card and
 * on a closing document. Both link lists start from fixed tables and ask HasAccess about the
 * rights named in the rows, so what a reader sees follows from the labels on the contract. Ids are
 * scrambled before they enter an address. The tables are tied together only by the text of the
 * right names, so a renamed right has to change in the catalogue and in the rows that use it.
 */
#include "lib/contract/menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/contract/contract.h"
#include "lib/rights/menu.h"

namespace lib::contract {

namespace {

using lib::rights::MenuRow;

// The rows are built on the first call and live until the program ends, so the returned reference
// stays valid. The "%s" in each address is the place of the scrambled contract id, and the last
// column lists the rights tied to the row.
const std::vector<MenuRow>& MenuRows() {
  static const std::vector<MenuRow> rows{
      {"/contract/view/%s/", "Просмотр данных", "view", {"contract_view", "contract_edit"}},
      {"/contract/edit/%s/", "Редактировать", "edit", {"contract_edit"}},
      {"/tasks/documenttasks/contract/%s/", "Задачи", "tasks", {"contract_view"}},
      {"/contract/shipments/%s/", "График поставок", "shipments", {"contract_shipments_view"}},
      {"/contract/payments/%s/", "График платежей", "payments", {"contract_payments_view"}},
      {"/contract/fulfilment/%s/", "Закрывающие документы", "fulfilment", {"contract_fulfilment_docs_view"}},
      {"/workgroup/contract/%s/", "Команда документа", "workgroup", {"contract_view", "contract_workgroup_edit"}},
      {"/doc_containers/list/contract/%s/", "Контейнеры документов", "doc_containers", {"contract_documents_view"}},
      {"/object_approval/contract/%s/Qw/", "Согласование", "approval", {"contract_approval_view"}},
      {"/object_approval/unblock/contract/%s/Qw/",
       "Отозвать с согласования",
       "approval_withdraw",
       {"contract_approval_unblock"}},
      {"/specification/contract/list/%s/", "Спецификация", "specification", {"contract_specification_view"}},
      {"/registry/contracts/integration/eis/%s/", "Интеграция с ЕИС", "integration", {"contract_integration"}},
      {"/contract/integration/onec/%s/", "Интеграция с 1C", "integration_onec", {"contract_integration_1c"}},
      {"/bl/contract/%s/", "Журнал событий", "logs", {"contract_view"}},
  };
  return rows;
}

// The views point at string literals, which lets the table below be a constant. Each href has two
// "%s", the contract's id first and the document's second; swapping them would still build an
// address, but for the wrong pair.
struct ActionRow {
  std::string_view href;
  std::string_view value;
  std::string_view right;
};

// Every closing-document action is offered in every state of the contract, so a row names no
// states; a contract in a state the table lacks gets none.
constexpr ActionRow kClDocsActions[] = {
    {"/contract/cl_docs/%s/view/%s", "Просмотр", "contract_fulfilment_docs_view"},
    {"/contract/cl_docs/%s/edit/%s", "Редактировать", "contract_fulfilment_docs_edit"},
    {"/contract/cl_docs/%s/exterminate/%s", "Удалить", "contract_fulfilment_docs_edit"},
    {"/contract/cl_docs/%s/finish/%s", "Последний закрывающий документ", "contract_fulfilment_docs_edit"},
    {"/registry/contracts/integration/eis_cl_doc/%s/%s", "Интеграция с ЕИС", "contract_integration"},
};

// The text with each "%s" replaced by the next argument, in order.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // With "a" and "b", "/contract/cl_docs/%s/view/%s" becomes "/contract/cl_docs/a/view/b". Once
    // the arguments run out, a further "%s" is copied as it stands, and spare arguments are
    // ignored. Inserted text is not scanned again, so a "%s" inside an argument stays.
    if (pattern.substr(i, 2) == "%s" && arg != args.end()) {
      out += *arg++;
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace

std::span<const RightRow> Rights() {
  // The array must be static: the returned span only points at it and would dangle if it were a
  // plain local. Each row holds the caption first, then the label that the menu and action rows
  // refer to.
  static constexpr RightRow kRights[] = {
      {"Просмотр договора", "contract_view"},
      {"Редактирование договора", "contract_edit"},
      {"Удаление договора", "contract_delete"},
      {"Создание договора", "contract_add"},
      {"Смена стадий", "contract_change_state"},
      {"Просмотр листа согласования", "contract_approval_view"},
      {"Старт согласования договора", "contract_approve_start"},
      {"Редактирование текущего согласования договора", "contract_approval_edit"},
      {"Отозвать договор с согласования", "contract_approval_withdraw"},
      {"Отменить результаты согласования", "contract_approval_unblock"},
      {"Старт согласования контейнера документов договора", "contract_dc_approve_start"},
      {"Редактирование текущего согласования контейнера документов договора", "contract_dc_approve_edit"},
      {"Отозвать контейнер документов с согласования", "contract_dc_approval_withdraw"},
      {"Отменить результаты согласования контейнера документов", "contract_dc_approval_unblock"},
      {"Просмотр спецификации договора", "contract_specification_view"},
      {"Редактирование спецификации договора", "contract_specification_edit"},
      {"Удаление позиции спецификации договора", "contract_specification_delete"},
      {"Просмотр файлов договора", "contract_download_files"},
      {"Загрузка файлов договора", "contract_upload_files"},
      {"Удаление файлов договора", "contract_delete_files"},
      {"Редактирование команды договора", "contract_workgroup_edit"},
      {"Публикация договора в ЕИС", "contract_integration"},
      {"Публикация договора в 1C", "contract_integration_1c"},
      {"Просмотр документов договора", "contract_documents_view"},
      {"Редактирование контейнера документов договора", "contract_documents_edit"},
      {"Работа с файлами контейнера документов договора", "contract_documents_publish"},
      {"Просмотр данных графика поставок", "contract_shipments_view"},
      {"Редактирование данных графика поставок", "contract_shipments_edit"},
      {"Просмотр данных графика платежей", "contract_payments_view"},
      {"Редактирование данных графика платежей", "contract_payments_edit"},
      {"Прсмотр закрывающих документов", "contract_fulfilment_docs_view"},
      {"Редактирование закрывающих документов", "contract_fulfilment_docs_edit"},
  };
  return kRights;
}

MenuItems Contract::Menu(const lib::crypto::url::Scrambler& ids,
                         const std::function<bool(std::string_view href)>& shown) const {
  // The contract's state is not consulted here, unlike in ClDocsActions; the labels and the
  // optional `shown` filter are what this method passes on to decide the items.
  return lib::rights::CardMenu(
      MenuRows(), ids.EncryptURLUint(ContractId), [&](std::string_view r) { return HasAccess(r); }, shown);
}

MenuItems Contract::ClDocsActions(const lib::crypto::url::Scrambler& ids, std::uint64_t cl_doc_id) const {
  MenuItems out;
  // A state missing from the catalogue ends the method with an empty list before any id is
  // scrambled.
  if (!ContractStates().contains(StateAlias())) return out;
  // Both ids are scrambled once and kept in named strings, because Fill takes views and the same
  // two texts serve each row.
  const std::string id = ids.EncryptURLUint(ContractId);
  const std::string doc = ids.EncryptURLUint(cl_doc_id);
  for (const ActionRow& row : kClDocsActions) {
    // Items keep the order of the table. A reader granted only contract_fulfilment_docs_view gets
    // one action; with contract_fulfilment_docs_edit as well there are four, and
    // contract_integration adds the fifth.
    if (!HasAccess(row.right)) continue;
    out.push_back({{"href", Fill(row.href, {id, doc})}, {"value", std::string(row.value)}});
  }
  return out;
}

}  // namespace lib::contract
