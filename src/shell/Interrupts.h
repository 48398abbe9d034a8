// Interrupts taken in the window's event loop rather than ending the program
// wherever it stands: a firmware update under way must first leave the boot
// loader.
#pragma once

#include <QObject>

#include "common/Signals.h"

class QSocketNotifier;

namespace servoprog::shell {

class TForm1;

class InterruptWatch : public QObject {
 public:
  // Installs the program's interrupt handling if need be, defers interrupts
  // for as long as this lives, and hands the first one to
  // `form`.StopForInterrupt(). The event loop ends when the window has ended
  // (TForm1::Ended), closed or interrupted.
  explicit InterruptWatch(TForm1& form);

 private:
  InterruptsDeferred deferred_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace servoprog::shell
