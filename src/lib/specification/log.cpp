/*
 * Compares two states of a line and turns the differences into rows for the event log. LogDiff
 * walks the form's elements and picks the pair of line fields by the element's name, so the form
 * decides which fields are compared, and an element with a name not handled here gives no row. The
 * values come from the two lines, not from the form.
 */
#include "lib/specification/log.h"

#include <string>
#include <vector>

namespace lib::specification {

namespace {

// Entries 01.1 A and 01.2 B give "01.1 A; 01.2 B"; no entries give an empty text.
std::string Entries(const std::vector<lib::form::elements::ClassifierItem>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += "; ";
    out += e.Code + " " + e.Name;
  }
  return out;
}

std::string Day(const Time& t) { return lib::form::elements::DateText(t.at); }

}  // namespace

lib::event_log::Rows LogDiff(const Specification* old_line, const Specification* new_line,
                             const lib::form::Form& form) {
  // Stands in for a missing line, so a new line with quantity 5 is logged as a change from 0,
  // while a price left at 0 gives no row.
  const Specification empty;
  const Specification& was = old_line != nullptr ? *old_line : empty;
  const Specification& now = new_line != nullptr ? *new_line : empty;
  lib::event_log::Rows rows;
  auto add = [&](const lib::form::Element& e, std::string current, std::string last) {
    // The current value goes before the last one, in the arguments and in the row.
    rows.push_back({e.Label, std::move(current), std::move(last)});
  };
  auto number = [&](const lib::form::Element& e, const helper::Decimal& a, const helper::Decimal& b) {
    if (a != b) add(e, a.Fixed(), b.Fixed());
  };
  for (const auto& element : form.Elements) {
    const lib::form::Element& e = *element;
    const std::string& name = e.Name;
    if (name == "Nomenclature") {
      // Ids decide whether there is a change and names are what is logged: a different name under
      // the same id gives no row.
      if (now.StockListId != was.StockListId) add(e, now.StockListData, was.StockListData);
    } else if (name == "TRUQuantity") {
      number(e, now.Quantity, was.Quantity);
    } else if (name == "PriceWithVat") {
      number(e, now.PriceVat, was.PriceVat);
    } else if (name == "SumWithVat") {
      number(e, now.CostVat, was.CostVat);
    } else if (name == "PriceNoVat") {
      number(e, now.PriceNoVat, was.PriceNoVat);
    } else if (name == "SumNoVat") {
      number(e, now.CostNoVat, was.CostNoVat);
    } else if (name == "OKEI") {
      if (now.OKEIID != was.OKEIID) add(e, now.OKEIData.Name, was.OKEIData.Name);
    } else if (name == "OKDP2") {
      if (now.OKDPID != was.OKDPID) add(e, Entries(now.OKDPData.Items), Entries(was.OKDPData.Items));
    } else if (name == "OKVED") {
      if (now.OKVEDID != was.OKVEDID) add(e, Entries(now.OKVEDData.Items), Entries(was.OKVEDData.Items));
    } else if (name == "DateStartDelivery") {
      // Dates are compared as the text to be logged, so two instants with the same text give no
      // row.
      if (Day(now.DatePurchaseStart) != Day(was.DatePurchaseStart))
        add(e, Day(now.DatePurchaseStart), Day(was.DatePurchaseStart));
    } else if (name == "DateEndDelivery") {
      if (Day(now.DatePurchaseEnd) != Day(was.DatePurchaseEnd))
        add(e, Day(now.DatePurchaseEnd), Day(was.DatePurchaseEnd));
    } else if (name == "comment") {
      if (now.Comment != was.Comment) add(e, now.Comment, was.Comment);
    } else if (name == "stock_list_fname") {
      if (now.StockListFName != was.StockListFName) add(e, now.StockListFName, was.StockListFName);
    }
  }
  return rows;
}

}  // namespace lib::specification
