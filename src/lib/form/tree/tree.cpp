/*
 * Builds the nested picker form from flat rows in one pass. Base, Search and Selected all go
 * through MakeTree, which copies each row, escapes or highlights its label and hangs it under the
 * top-level section being gathered. Row order matters: a section must precede its descendants and
 * a parent its children, because a row is placed among entries already there.
 */
#include "lib/form/tree/tree.h"

#include <algorithm>
#include <utility>

#include "helper/text.h"
#include "platform/http/http.h"

namespace lib::form::tree {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Rows of a level below the list's own go under the entry whose path is their subpath, or
// further down under an ancestor; a row that meets none of them is left out.
void AppendItem(std::vector<Item>& list, const Item& item) {
  if (list.empty()) {
    list.push_back(item);
    return;
  }
  const std::string own = item.Path();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Item& e = list[i];
    // Siblings share a level, so the row joins them at the end. The return matters: push_back may
    // move the entries and leave e dangling.
    if (e.Level == item.Level) {
      list.push_back(item);
      return;
    }
    const std::string path = e.Path();
    // The point added in the prefix test below keeps "1.2" from claiming "1.23.45".
    if (path == item.Subpath) {
      e.Items.push_back(item);
    } else if (own.starts_with(path + ".")) {
      AppendItem(e.Items, item);
    }
  }
}

Form MakeTree(std::string title, std::string button, std::string_view query, const std::vector<Item>& rows,
              const std::vector<std::uint64_t>& ids) {
  Form form{.Title = std::move(title), .Button = std::move(button)};
  Item top;
  for (const auto& row : rows) {
    Item copy = row;
    // An empty query would be found in every word and mark them all, so it takes the plain escape.
    copy.Label = query.empty() ? http::HtmlEscape(copy.Label) : Highlight(copy.Label, query);
    if (copy.Level == 1) {
      // An ID of 0 stands for no section begun yet; rows gathered before the first section are
      // dropped with it.
      if (top.ID != 0) form.Items.push_back(std::move(top));
      top = std::move(copy);
      continue;
    }
    if (!ids.empty() && std::ranges::find(ids, copy.ID) != ids.end()) copy.Selected = true;
    AppendItem(top.Items, copy);
  }
  if (top.ID != 0) form.Items.push_back(std::move(top));
  return form;
}

}  // namespace

std::string Item::Path() const { return Subpath + "." + std::to_string(ID); }

std::string Highlight(std::string_view label, std::string_view query) {
  const std::string lower_query = helper::ToLower(query);
  if (helper::ToLower(label).find(lower_query) == std::string::npos) return http::HtmlEscape(label);
  std::string out;
  for (const auto word : Words(label)) {
    if (!out.empty()) out += ' ';
    // Matching uses the raw word and output the escaped one; otherwise a query such as "amp" would
    // hit the escape of an ampersand.
    const std::string escaped = http::HtmlEscape(word);
    if (helper::ToLower(word).find(lower_query) != std::string::npos)
      out += "<span class=\"classifier__marker\">" + escaped + "</span>";
    else
      out += escaped;
  }
  return out;
}

Form Base(std::string title, std::string button, const std::vector<Item>& rows) {
  return MakeTree(std::move(title), std::move(button), {}, rows, {});
}

Form Search(std::string title, std::string button, std::string_view query, const std::vector<Item>& rows) {
  return MakeTree(std::move(title), std::move(button), query, rows, {});
}

Form Selected(std::string title, std::string button, const std::vector<Item>& rows,
              const std::vector<std::uint64_t>& ids) {
  return MakeTree(std::move(title), std::move(button), {}, rows, ids);
}

}  // namespace lib::form::tree
