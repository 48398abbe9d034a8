// The kinds of servo the program tells apart. The kind decides which parameter
// page is shown and which codec runs; skType2 and skNone have no codec.
#pragma once

namespace servoprog {

enum TServoKind { skNone, skType2, skType3, skType4 };

}  // namespace servoprog
