// servoprog-gui: the window over the core library.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "shell/Form1.h"
#include "shell/FirstPaint.h"
#include "shell/Form2.h"
#include "shell/Interrupts.h"
#include "shell/Startup.h"
#include "sim/SimSource.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether Qt can reach a display. Without one it would abort with a platform
// plug-in error; better to say what to do instead.
bool DisplayAvailable() {
#if defined(__linux__) || defined(__FreeBSD__)
  return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
#else
  return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace servoprog;
  // Until the window takes them in its event loop, interrupts end the
  // program at once, removing any temporary file being written.
  InstallInterruptHandling();
  CLI::App cli{"servoprog-gui: the servo programming window", "servoprog-gui"};
  std::vector<std::string> devices;
  bool demo = false;
  int timeoutMs = 0;
  bool echoLog = false;
  bool trace = false;
  cli.add_option("--device", devices,
                 "Adapter source: hid (default), sim, unix:PATH, tcp:HOST:PORT; repeatable");
  cli.add_flag("--demo", demo, "Use the built-in virtual adapter (same as --device sim)");
  cli.add_option("--timeout-ms", timeoutMs, "Reply time-out of every read, in ms")
      ->check(CLI::Range(1, 600000));
  cli.add_flag("--echo-log", echoLog, "Also write every status-log line to standard output");
  cli.add_flag("--trace", trace, "Print every report sent and received in hex on stderr");
  cli.set_version_flag("--version", std::string("servoprog-gui ") + SERVOPROG_VERSION);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e) == 0 ? 0 : 2;
  }

  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "servoprog-gui: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Start it from a desktop session, or use the command line instead, e.g.\n"
                 "  servoprog --device sim read\n");
    return 1;
  }

  if (demo) devices.emplace_back(SIM_SOURCE_NAME);
  std::vector<DeviceUri> sources;
  std::string error;
  if (!shell::ParseShellDevices(devices, sources, error)) {
    std::fprintf(stderr, "servoprog-gui: --device %s\n", error.c_str());
    return 2;
  }
  const bool onSimulator = shell::AllSimulated(sources);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("servoprog"));
  QApplication::setOrganizationName(QStringLiteral("servoprog"));
  QApplication::setApplicationDisplayName(QStringLiteral("Program Software"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/servoprog.svg")));
  // The window ends the event loop itself once what runs has ended (a block
  // being written, a firmware update leaving the boot loader), not when it hides.
  QApplication::setQuitOnLastWindowClosed(false);
  QSettings settings;
  if (timeoutMs == 0) timeoutMs = settings.value(QStringLiteral("ReplyTimeoutMs"), 1000).toInt();
  if (timeoutMs < 1 || timeoutMs > 600000) timeoutMs = 1000;

  shell::TForm1* form = nullptr;
  auto controller = shell::MakeShellController(std::move(sources), timeoutMs,
                                               trace || Set("SERVOPROG_TRACE"), [&form] { return form; });

  shell::ShellOptions options;
  options.Controller = controller.get();
  options.TimeoutMs = timeoutMs;
  options.EchoLog = echoLog;
  options.Demo = onSimulator;
  options.HomePage = settings.value(QStringLiteral("HomePage"), options.HomePage).toString();
  // The package settings, like the command line's SERVOPROG_KEY_BYTE and
  // SERVOPROG_CHECK_BYTE: two hexadecimal digits each. Never shown.
  auto byteSetting = [&settings](const char* name, const char* env, std::uint8_t fallback) {
    QString text = QString::fromLocal8Bit(std::getenv(env) ? std::getenv(env) : "");
    if (text.isEmpty()) text = settings.value(QString::fromLatin1(name)).toString();
    if (text.isEmpty()) return fallback;
    bool ok = false;
    uint value = text.toUInt(&ok, 16);
    if (!ok || text.size() != 2 || value > 0xFF) {
      std::fprintf(stderr, "servoprog-gui: setting %s: expected two hexadecimal digits; using the default\n",
                   name);
      return fallback;
    }
    return static_cast<std::uint8_t>(value);
  };
  options.KeyByte = byteSetting("PackageKeyByte", "SERVOPROG_KEY_BYTE", PACKAGE_KEY_BYTE);
  options.CheckByte = byteSetting("ContainerCheckByte", "SERVOPROG_CHECK_BYTE", CONTAINER_CHECK_BYTE);

  int status = 1;
  try {
    shell::TForm1 form1(options);
    form = &form1;
    // From here on an interrupt stops a firmware update cleanly, then ends the window.
    new shell::InterruptWatch(form1);
    shell::TForm2 form2(&form1);
    form1.Form2 = &form2;
    if (onSimulator) std::fprintf(stderr, "servoprog-gui: demo mode, on the built-in virtual adapter\n");
    // The start-up benchmark times the window to its first frame.
    if (Set("SERVOPROG_FIRST_PAINT_EXIT")) shell::ReportFirstPaint(form1);
    // The README's picture: the window once a servo is shown, saved as PNG.
    if (Set("SERVOPROG_SCREENSHOT")) shell::SaveWhenServoShown(form1, QString::fromLocal8Bit(std::getenv("SERVOPROG_SCREENSHOT")));
    form1.show();
    status = QApplication::exec();
    form = nullptr;
  } catch (const std::exception& e) {
    form = nullptr;
    QMessageBox::critical(nullptr, QStringLiteral("Program Software"), QString::fromLocal8Bit(e.what()));
    status = 1;
  }
  // The window is gone and the adapter released: end as the interrupt would have.
  if (const int number = InterruptSignal()) EndByInterrupt(number);
  return status;
}
