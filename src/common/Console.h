// The console the command line writes to: its text is UTF-8 on every
// system, so names with accents come out as typed.
#pragma once

namespace servoprog {

// Call once at start, before any output.
void PrepareConsole();

}  // namespace servoprog
