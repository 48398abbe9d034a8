#include "session/Session.h"

namespace servoprog {

Session::Session(SessionView& view, Clock& clock) : AdapterLink(clock), View(view) {}

}  // namespace servoprog
