// The references of bench_window: a bare Qt Widgets window started the way
// servoprog-gui starts, reporting its first painted frame the same way; with
// --label it also shows one line of text, which is what loading the font
// system costs any window with text.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

#include "shell/FirstPaint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(752, 657);
  if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
    auto* label = new QLabel(QStringLiteral("V21.09"), &window);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    label->setFont(font);
    label->move(40, 110);
  }
  servoprog::shell::ReportFirstPaint(window);
  window.show();
  return QApplication::exec();
}
