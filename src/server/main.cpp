#include "server/main.h"

namespace server {

int Main(int, char**) { return 0; }

}  // namespace server
