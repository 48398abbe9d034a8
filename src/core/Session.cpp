/*
 * Binds a session to its view and clock; other fields keep their defaults.
 */
#include "core/Session.h"

namespace servoprog {

Session::Session(SessionView& view, Clock& clock) : View(view), Clk(clock) {}

}  // namespace servoprog
