#pragma once

namespace server {

// The tolm executable: "serve" (the default) and "migrate".
int Main(int argc, char** argv);

}  // namespace server
