/*
 * Keeps one fixed row list per kind of state and derives the lookup maps from it. The alias links
 * the maps: a number leads to an alias, and the alias to a title or a colour. Each public table is
 * a function-local static, built on the first call from its rows and returned by reference
 * afterwards, so the references stay valid until static destruction at exit. Two tables also take
 * entries that have no row.
 */
#include "lib/procedure/states/states.h"

#include <string_view>
#include <vector>

#include "lib/jvezede/jvezede.h"

namespace lib::procedure::states {
namespace {

// The views point at string literals and so never dangle; the derived maps hold their own copies.
struct Row {
  std::int64_t number;
  std::string_view alias;
  std::string_view title;
  std::uint64_t color;  // 0: none
};

// Titles are not unique here: 910 and 999 share one, so a state must be identified by number or
// alias, never by title.
const std::vector<Row>& ProcedureRows() {
  static const std::vector<Row> rows = {
      {0, "state_initial", "Проект процедуры", 1},
      {1, "state_draft", "Черновик процедуры", 1},
      {5, "state_published", "Проводится процедура", 2},
      {110, "state_bidding", "Прием заявок", 2},
      {210, "state_review", "Рассмотрение заявок", 4},
      {310, "state_comparison", "Сопоставление и оценка заявок", 4},
      {901, "state_summingup", "Подведение итогов", 4},
      {902, "state_finished_success", "Процедура состоялась", 5},
      {905, "state_finished", "Процедура закрыта", 5},
      {910, "state_finished_fail", "Процедура завершена (не состоялась)", 5},
      {990, "state_canceled", "Процедура отменена", 5},
      {999, "state_finished_not_conducted", "Процедура завершена (не состоялась)", 5},
  };
  return rows;
}

// Titles must stay distinct in this list, because LotStates in state.cpp keys its result by title
// and two equal ones would merge into one entry.
const std::vector<Row>& LotRows() {
  static const std::vector<Row> rows = {
      {1001, "state_lot_initial", "Проект лота", 1},
      {1005, "state_lot_published", "Опубликовано", 2},
      {1110, "state_lot_bidding", "Прием заявок", 2},
      {1210, "state_lot_review", "Рассмотрение заявок", 4},
      {1310, "state_lot_comparison", "Сопоставление и оценка заявок", 4},
      {1320, "state_lot_review_and_comparison", "Рассмотрение заявок, оценка и сопоставление", 4},
      {1901, "state_lot_summingup", "Подведение итогов", 4},
      {1902, "state_lot_finished_success", "Лот состоялся", 5},
      {1910, "state_lot_finished_fail", "Лот завершен (не состоялся)", 5},
      {1920, "state_lot_finished_fail_planing_contract", "Лот не состоялся (планируется договор)", 5},
      {1930, "state_lot_finished_fail_no_planing_contract", "Лот не состоялся (не планируется договор)", 5},
      {1990, "state_lot_canceled", "Лот завершен (отменен)", 5},
      {1999, "state_lot_finished_not_conducted", "Лот не проводился", 5},
  };
  return rows;
}

const std::vector<Row>& ProposalRows() {
  static const std::vector<Row> rows = {
      {1000, "state_proposal_sent", "Заявка подана", 0},
      {1001, "state_proposal_check", "Заявка на проверке", 0},
      {1002, "state_proposal_approved", "Заявка допущена", 0},
      {1003, "state_proposal_declined", "Заявка отклонена", 0},
  };
  return rows;
}

// On a repeated number emplace keeps the first row and silently drops the later one, so numbers
// must be unique within a list.
Aliases AliasesOf(const std::vector<Row>& rows) {
  Aliases out;
  for (const auto& r : rows) out.emplace(r.number, std::string(r.alias));
  return out;
}

Names NamesOf(const std::vector<Row>& rows) {
  Names out;
  for (const auto& r : rows) out.emplace(std::string(r.alias), std::string(r.title));
  return out;
}

// The order comes from the map's sorted keys, not from the row list: for procedures
// "state_bidding" precedes "state_initial", although its number is higher.
std::vector<lib::jvezede::Options> OptionsOf(const Names& names) {
  std::vector<lib::jvezede::Options> out;
  out.reserve(names.size());
  for (const auto& [alias, title] : names) out.push_back({.Name = title, .Value = alias});
  return out;
}

// Rows with colour 0 get no entry, so a lookup has to allow for a missing alias instead of
// expecting 0.
Colors ColorsOf(const std::vector<Row>& rows) {
  Colors out;
  for (const auto& r : rows)
    if (r.color != 0) out.emplace(std::string(r.alias), r.color);
  return out;
}

}  // namespace

const Aliases& ProcedureAliases() {
  static const Aliases table = AliasesOf(ProcedureRows());
  return table;
}

const Names& ProcedureStatesNames() {
  static const Names table = [] {
    // Group aliases are added to the titles only. They have no number and no colour, so this map
    // has 15 entries against 12 in ProcedureAliases.
    Names t = NamesOf(ProcedureRows());
    t.emplace("state_group_initial", "Процедура в подготовке");
    t.emplace("state_group_progress", "Процедура размещена");
    t.emplace("state_group_finished", "Процедура в архиве");
    return t;
  }();
  return table;
}

const Colors& ProcedureStatesColor() {
  static const Colors table = ColorsOf(ProcedureRows());
  return table;
}

const Aliases& LotStatesAliases() {
  static const Aliases table = AliasesOf(LotRows());
  return table;
}

const Names& LotStatesNames() {
  static const Names table = NamesOf(LotRows());
  return table;
}

const Colors& LotStatesColor() {
  static const Colors table = [] {
    Colors t = ColorsOf(LotRows());
    // Added by hand because a row would also give this alias a number and a title, and so an
    // option in the select list.
    t.emplace("state_lot_draft", 1);
    return t;
  }();
  return table;
}

const Aliases& ProposalStateAliases() {
  static const Aliases table = AliasesOf(ProposalRows());
  return table;
}

const Names& ProposalStateNames() {
  static const Names table = NamesOf(ProposalRows());
  return table;
}

std::vector<lib::jvezede::Options> ProcedureStatesVezedeOptions() { return OptionsOf(ProcedureStatesNames()); }

std::vector<lib::jvezede::Options> LotStatesVezedeOptions() { return OptionsOf(LotStatesNames()); }

}  // namespace lib::procedure::states
