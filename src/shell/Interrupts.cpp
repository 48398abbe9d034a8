#include "shell/Interrupts.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "shell/Form1.h"

namespace servoprog::shell {

InterruptWatch::InterruptWatch(TForm1& form) : QObject(&form) {
  // The window's end is the program's: closed (0) or interrupted (128 + signal).
  connect(&form, &TForm1::Ended, this, [](int code) { QCoreApplication::exit(code); });
  InstallInterruptHandling();
  if (InterruptDescriptor() < 0) return;
  notifier_ = new QSocketNotifier(static_cast<qintptr>(InterruptDescriptor()),
                                  QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this, &form] {
    const int signal = InterruptSignal();
    if (signal == 0) {
      WaitForInterrupt(std::chrono::milliseconds(0));
      return;
    }
    // One is enough: the program ends with it. The descriptor stays
    // readable, so the notifier goes quiet.
    notifier_->setEnabled(false);
    form.StopForInterrupt(signal);
  });
}

}  // namespace servoprog::shell
