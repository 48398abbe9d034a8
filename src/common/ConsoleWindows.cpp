// The console on Windows shows text in its own code page; the program writes
// UTF-8 (its manifest makes UTF-8 the code page of every narrow API too), so
// the console is switched to UTF-8 while the program runs.
#include <windows.h>

#include <cstdlib>

#include "common/Console.h"

namespace servoprog {

namespace {

UINT g_previousOutput = 0;

void RestoreConsole() {
  if (g_previousOutput != 0) SetConsoleOutputCP(g_previousOutput);
}

}  // namespace

void PrepareConsole() {
  const UINT previous = GetConsoleOutputCP();
  if (previous == 0 || previous == CP_UTF8) return;  // no console, or UTF-8 already
  if (SetConsoleOutputCP(CP_UTF8)) {
    g_previousOutput = previous;
    std::atexit(RestoreConsole);
  }
}

}  // namespace servoprog
