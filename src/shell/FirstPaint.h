// Reports a window's first painted frame on standard output, as one line
// "painted RSS_KB", then ends the program: what the start-up benchmark
// times (servoprog-gui does this when SERVOPROG_FIRST_PAINT_EXIT is set).
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>

namespace servoprog::shell {

inline long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class FirstPaintFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      // After the paint has finished and the frame was flushed.
      QTimer::singleShot(0, [] {
        std::printf("painted %ld\n", ResidentKb());
        std::fflush(stdout);
        QApplication::exit(0);
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool done_ = false;
};

inline void ReportFirstPaint(QWidget& window) {
  window.installEventFilter(new FirstPaintFilter(&window));
}

}  // namespace servoprog::shell
