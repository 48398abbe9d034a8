// The console on Windows shows text in its own code page; the program writes
// UTF-8 (its manifest makes UTF-8 the code page of every narrow API too), so
// the console is switched to UTF-8 while the program runs. Standard output
// and error carry the same bytes as on other systems (lines end in "\n", as
// JSON and the files made by redirecting them expect); consoles show either.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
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
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const UINT previous = GetConsoleOutputCP();
  if (previous == 0 || previous == CP_UTF8) return;  // no console, or UTF-8 already
  if (SetConsoleOutputCP(CP_UTF8)) {
    g_previousOutput = previous;
    std::atexit(RestoreConsole);
  }
}

}  // namespace servoprog
