// The pages of one demand: the new-demand form, the read-only and the edit card, the state
// move the card asks for and the delete link. Every read and write goes through the demands
// service; the object rights the service computes for the user decide what each page allows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diverere/app.h"
#include "diverere/route.h"
#include "middleware/deps/deps.h"

namespace controller::demands {

// The route rights: reading demands, and working with them.
inline constexpr std::string_view kViewRight = "demands";
inline constexpr std::string_view kEditRight = "demands/edit";

// The GET addresses the application serves, so that the card menu offers only pages that
// exist. Filled once, after every row is registered and before serving; read-only after.
class ServedPages {
 public:
  void Add(const std::vector<diverere::RouteInfo>& rows);
  // Whether a GET row's pattern takes the path (":name" one segment, "*name" the rest).
  bool Has(std::string_view path) const;

 private:
  std::vector<std::string> patterns_;
};

// The rows in their order. served: the pages the card menu may link to; null: every row of
// the menu the user's rights allow.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps,
                                    std::shared_ptr<const ServedPages> served = nullptr);

}  // namespace controller::demands
