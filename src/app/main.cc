#include "app/main.h"

namespace rookvale::app {

int Main(int, char**) { return 0; }

}  // namespace rookvale::app
