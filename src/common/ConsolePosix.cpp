#include "common/Console.h"

namespace servoprog {

// Terminals take the bytes as the program writes them.
void PrepareConsole() {}

}  // namespace servoprog
