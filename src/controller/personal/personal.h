// The personal pages. For now the dashboard alone, which sign-in lands on: it shows
// the page with empty lists until tasks, alerts and the dashboard widgets exist.
#pragma once

#include "diverere/app.h"

namespace controller::personal {

// GET "/dashboard/" for any signed-in user.
void Routes(diverere::App& app);

}  // namespace controller::personal
