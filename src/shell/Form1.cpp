#include "shell/Form1.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/SafeFile.h"
#include "device/HidController.h"
#include "session/AdapterWatch.h"
#include "session/History.h"
#include "session/HistoryRecorder.h"
#include "session/Runner.h"
#include "session/Session.h"
#include "session/UpdateRun.h"
#include "shell/HistoryDialog.h"
#include "shell/UnsavedChanges.h"

namespace servoprog::shell {

namespace {

QFont PixelFont(const char* family, int pixels, bool bold = false, bool underline = false) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setUnderline(underline);
  return font;
}

// The window font of the layout.
QFont WindowFont() {
  return PixelFont("MS Sans Serif", 11);
}

QColor Rgb(int r, int g, int b) {
  return QColor(r, g, b);
}

const QColor WHITE = Qt::white;

// Text colour of a label, check box or group box caption.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

template <typename W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

// An auto-sized, transparent label.
QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, const QString& text,
                  const QFont& font, const QColor& colour, bool visible = true) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(font);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setAutoFillBackground(false);
  SetTextColour(label, colour);
  label->move(x, y);
  label->adjustSize();
  label->setVisible(visible);
  return label;
}

QSlider* MakeTrackBar(QWidget* parent, const char* name, int x, int y, int w, int h, int min, int max,
                      int position, bool visible = true) {
  auto* slider = Make<QSlider>(parent, name, x, y, w, h);
  slider->setOrientation(Qt::Horizontal);
  slider->setRange(min, max);
  slider->setValue(position);
  slider->setTickPosition(QSlider::NoTicks);
  slider->setTracking(true);
  slider->setSingleStep(1);
  slider->setPageStep(std::max(1, (max - min) / 10));
  slider->setAttribute(Qt::WA_TranslucentBackground);
  slider->setFocusPolicy(Qt::StrongFocus);
  slider->setVisible(visible);
  return slider;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, int x, int y, int w, int h,
                        const QString& caption, const QFont& font) {
  auto* box = Make<QCheckBox>(parent, name, x, y, w, h);
  box->setText(caption);
  box->setFont(font);
  box->setTristate(false);
  box->setAttribute(Qt::WA_Hover);
  box->setAttribute(Qt::WA_TranslucentBackground);
  SetTextColour(box, WHITE);
  return box;
}

QPushButton* MakeHiddenButton(QWidget* parent, const char* name, int x, int y, const char* text) {
  auto* button = Make<QPushButton>(parent, name, x, y, 75, 25);
  button->setText(QString::fromLatin1(text));
  button->setFont(WindowFont());
  button->setVisible(false);
  return button;
}

ImageBox* MakeImage(QWidget* parent, const char* name, int x, int y, int w, int h,
                    const char* picture = nullptr, ImageBox::TFit fit = ImageBox::ifNatural) {
  auto* box = Make<ImageBox>(parent, name, x, y, w, h);
  if (picture != nullptr) box->SetPicture(QString::fromLatin1(picture), fit);
  return box;
}

}  // namespace

// --- the HID device controller component ---

HidDeviceController::HidDeviceController(HidController& controller, Session& session,
                                         QObject* parent)
    : QObject(parent),
      controller_(controller),
      watch_(std::make_unique<AdapterWatch>(controller, session)) {
  setObjectName(QStringLiteral("jv1"));
}

HidDeviceController::~HidDeviceController() = default;

void HidDeviceController::Scan() {
  if (OnScan) OnScan();
}

// --- the driver's wake-up from the adapter's input ---

// Called from the thread that queued an input report (a reader thread, or
// this one inside a write) or ended a job run aside: posts one pump to the
// window's thread, however many come before it runs.
struct TForm1::InputWake {
  std::mutex lock;
  TForm1* target = nullptr;
  std::atomic<bool> posted{false};

  void Post() {
    if (posted.exchange(true)) return;
    std::lock_guard<std::mutex> hold(lock);
    if (target == nullptr) return;
    QMetaObject::invokeMethod(
        target,
        [this] {
          posted = false;
          target->Pump();
        },
        Qt::QueuedConnection);
  }
};

namespace {

// A tick of the poll timer, as a command of its own.
Task<Result> OnePoll(Session& session) {
  co_await session.tmr1Timer();
  co_return Result::Done();
}

}  // namespace

// --- the window ---

TForm1::TForm1(const ShellOptions& options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), options_(options) {
  setObjectName(QStringLiteral("Form1"));
  // The locale's decimal separator for the one-decimal numbers the labels and
  // spin edits show; fixed before the first label is written.
  QString point = QLocale().decimalPoint();
  char separator = point.size() == 1 && point[0].toLatin1() != 0 ? point[0].toLatin1() : '.';
  session_ = std::make_unique<Session>(*this, DefaultClock(), separator);
  session_->ReplyTimeout = std::chrono::milliseconds(options_.TimeoutMs);
  // Every block read from a servo is kept, so no click loses a servo's
  // settings. The status log is the session's alone: a history that cannot
  // be kept only leaves a hint on the log's tooltip.
  // Written on a thread of its own, so a slow disk never holds the window;
  // what it could not keep comes back on the window's thread.
  const std::filesystem::path historyFolder =
      options_.HistoryFolder.empty() ? DefaultHistoryFolder() : options_.HistoryFolder;
  historyView_ = std::make_unique<History>(historyFolder);
  history_ = std::make_unique<HistoryRecorder>(
      History(historyFolder),
      [this] {
        QMetaObject::invokeMethod(
            this, [this] { history_->Deliver(); }, Qt::QueuedConnection);
      });
  history_->OnProblem = [this](const std::string& problem) {
    if (Memo1 != nullptr)
      Memo1->setToolTip(QStringLiteral("The history of servo settings could not be kept: ") +
                        FromCore(problem));
  };
  session_->OnBlockRead = [this](const ServoInfo& servo, const ParamBlock& block) {
    history_->Record(servo, block);
    // Write reads the servo's block just before it merges the controls.
    if (deviceCommand_ == dcWrite) writing_ = CaptureState(session_->Pages);
  };
  session_->OnHint = [this](const Hint& hint) { ShowHint(FromCore(hint.Text)); };
  inputWake_ = std::make_shared<InputWake>();
  inputWake_->target = this;
  // A job the session runs aside (reading and decrypting a package) ends on
  // its own thread: it wakes the driver as the adapter's input does.
  session_->SetWakeHook([wake = inputWake_] { wake->Post(); });

  // The look first: every control then takes its style once, as it is made.
  ApplyLook();
  BuildLayout();
  // The driver: its own 300 ms polls start one interval after the poll timer
  // does, as a timer's first tick would; it scans every 500 ms unless the
  // adapter sources are scanned by hand.
  RunnerOptions driverOptions;
  driverOptions.PollAtOnce = false;
  driverOptions.Scans = options_.ScanTimer;
  runner_ = std::make_unique<Runner>(*session_, jv1 != nullptr ? &jv1->Watch() : nullptr,
                                     driverOptions);
  runner_->OnSettled = [this] {
    // A transport that went away is never touched again, and one that comes
    // at the same address is a new one.
    if (session_->AdapterDevice != notified_) notified_ = nullptr;
    if (session_->AdapterDevice != watchedTransport_) watchedTransport_ = nullptr;
  };
  if (jv1 != nullptr)
    jv1->OnScan = [this] {
      runner_->ScanNow();
      Pump();
    };
  PumpTimer = new QTimer(this);
  PumpTimer->setObjectName(QStringLiteral("PumpTimer"));
  PumpTimer->setSingleShot(true);
  PumpTimer->setTimerType(Qt::PreciseTimer);
  connect(PumpTimer, &QTimer::timeout, this, &TForm1::Pump);
  BindHandlers();
  MirrorModel();
  DescribeControls();
  BuildUnsavedChanges();
  FormCreate();
}

TForm1::~TForm1() {
  // Every block read is on disk before the window goes (within the
  // recorder's bound, for a folder that no longer answers).
  if (history_) history_->Finish();
  FormDestroy();
  // The mirror and the adapter watch go before the session they refer to.
  subscriptions_.clear();
  delete jv1;
  jv1 = nullptr;
  delete cxpgcntrl2;
  cxpgcntrl2 = nullptr;
}

void TForm1::BuildLayout() {
  // The layout as stored: frameless, client 768x719 at (557, 176); FormCreate
  // moves and sizes it.
  // The platform shows the application's name, "Program Software", after a
  // title that differs from it: a demo reads "demo: virtual adapter — Program Software".
  setWindowTitle(options_.Demo ? QStringLiteral("demo: virtual adapter")
                               : QStringLiteral("Program Software"));
  setFont(WindowFont());
  setGeometry(557, 176, 768, 719);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Rgb(10, 10, 12));
  setPalette(palette);

  tmr1 = new QTimer(this);
  tmr1->setObjectName(QStringLiteral("tmr1"));
  tmr1->setInterval(static_cast<int>(POLL_INTERVAL.count()));
  if (options_.Controller != nullptr) {
    jv1 = new HidDeviceController(*options_.Controller, *session_, this);
  } else {
    jv1 = nullptr;
  }
  xs1Owner_ = std::make_unique<TXAes>(
      [this](const std::string& title, const std::string& text) { ShowMessageBox(title, text); });
  xs1 = xs1Owner_.get();
  xs1->SetKeyLen(16);
  dlgOpen1 = new FileDialog(
      FileDialog::fdOpen,
      QStringLiteral("Servo config file(*.svo)|*.svo|Servo firewire file(*.sfw)|*.sfw"), this);
  dlgOpen1->setObjectName(QStringLiteral("dlgOpen1"));
  dlgSave1 = new FileDialog(FileDialog::fdSave, QStringLiteral("Servo config file(*.svo)|*.svo"), this);
  dlgSave1->setObjectName(QStringLiteral("dlgSave1"));
  vgmglst1 = new ImageList(this);
  vgmglst1->setObjectName(QStringLiteral("vgmglst1"));
  for (int i = 1; i <= 12; ++i)
    vgmglst1->Images << QIcon(QStringLiteral(":/images/list/%1.svg").arg(i, 2, 10, QLatin1Char('0')));

  cxpgcntrl2 = Make<PageControl>(this, "cxpgcntrl2", -8, 0, 760, 697);
  cxtbsht5 = new QWidget(cxpgcntrl2);
  cxtbsht5->setObjectName(QStringLiteral("cxtbsht5"));
  cxpgcntrl2->addWidget(cxtbsht5);
  cxpgcntrl2->setCurrentWidget(cxtbsht5);

  BuildHeader();
}

void TForm1::BuildHeader() {
  img2 = MakeImage(cxtbsht5, "img2", 0, 503, 750, 39);
  img1 = MakeImage(cxtbsht5, "img1", 0, 0, 760, 245, ":/images/header.svg");
  img1->AutoSize();
  btn2 = MakeHiddenButton(cxtbsht5, "btn2", 206, 24, "exit");

  rzpnl1 = Make<QFrame>(cxtbsht5, "rzpnl1", 0, 245, 760, 440);
  rzpnl1->setFrameShape(QFrame::NoFrame);
  rzpnl1->setAutoFillBackground(true);
  btn1 = MakeHiddenButton(rzpnl1, "btn1", 536, 288, "btn1");
  cxpgcntrl1 = Make<PageControl>(rzpnl1, "cxpgcntrl1", 0, 0, 761, 440);
  BuildPage1();
  BuildPage4();
  BuildLeftovers();
  BuildCommandColumn();

  cxm1 = Make<QPlainTextEdit>(cxtbsht5, "cxm1", 656, 8, 57, 73);
  cxm1->setPlainText(QStringLiteral("cxm1"));
  cxm1->setFrameShape(QFrame::NoFrame);
  cxm1->setFont(PixelFont("Arial", 11));
  cxm1->setReadOnly(false);
  cxlbl3 = MakeLabel(cxtbsht5, "cxlbl3", 516, 32, QStringLiteral("Programming Software V1.0"),
                     PixelFont("Agency FB", 13, true), WHITE, false);
  cxhyprlnkdt1 = Make<QLineEdit>(cxtbsht5, "cxhyprlnkdt1", 598, 1, 129, 21);
  cxhyprlnkdt1->setText(options_.HomePage);
  cxhyprlnkdt1->setReadOnly(true);
  cxhyprlnkdt1->setFrame(false);
  cxhyprlnkdt1->setFont(PixelFont("Arial", 13, true, true));
  cxhyprlnkdt1->setVisible(false);

  vgScene1 = Make<QWidget>(cxtbsht5, "vgScene1", 38, 109, 690, 124);
  vgScene1->setAutoFillBackground(true);
  {
    QPalette palette = vgScene1->palette();
    palette.setColor(QPalette::Window, QColor(0x00, 0x00, 0x24));
    vgScene1->setPalette(palette);
  }
  Root1 = Make<QWidget>(vgScene1, "Root1", 0, 0, 690, 124);
  Memo1 = Make<QPlainTextEdit>(Root1, "Memo1", 0, 0, 690, 124);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setFont(PixelFont("Arial", 12));
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The log's scroll bars were styled as Memo1 was made, before it had its
  // name; style them again now that the sheet's "#Memo1 QScrollBar" applies.
  for (QScrollBar* bar : {Memo1->verticalScrollBar(), Memo1->horizontalScrollBar()}) {
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
  }
  UpdateProgress = Make<QProgressBar>(vgScene1, "UpdateProgress", 2, 124 - 16, 690 - 4, 14);
  UpdateProgress->setRange(0, 100);
  UpdateProgress->setTextVisible(true);
  UpdateProgress->setFormat(QStringLiteral("%p%"));
  UpdateProgress->setAccessibleName(QStringLiteral("Firmware update progress"));
  UpdateProgress->setVisible(false);

  BuildLogMenu();

  // The help: "?" at the header's right edge, under the hidden home-page line
  // and right of the hidden small memo, and F1 anywhere in the window.
  HelpButton = Make<QToolButton>(cxtbsht5, "HelpButton", 726, 84, 20, 20);
  HelpButton->setText(QStringLiteral("?"));
  HelpButton->setToolTip(QStringLiteral("Help on every parameter, the update and the files (F1)"));
  HelpButton->setAccessibleName(QStringLiteral("Help"));
  connect(HelpButton, &QToolButton::clicked, this, &TForm1::ShowHelp);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, &TForm1::ShowHelp);

  auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
  history->setContext(Qt::WindowShortcut);
  connect(history, &QShortcut::activated, this, &TForm1::ShowHistory);

  // Right of the title, between the hidden version line and the status log:
  // no control of the layout is there.
  // One line under the log; the whole text is its tooltip and accessible description.
  HintLine = MakeLabel(cxtbsht5, "HintLine", 38, 235, QString(), PixelFont("Arial", 11),
                       QColor(0xFF, 0xB4, 0x4C));
  HintLine->setFixedWidth(690);
  HintLine->setAccessibleName(QStringLiteral("Hint"));
  if (options_.Demo) {
    DemoBadge = MakeLabel(cxtbsht5, "DemoBadge", 540, 84, QStringLiteral("demo: virtual adapter"),
                          PixelFont("Arial", 12, true), QColor(0xFF, 0x9F, 0x1C), true);
    DemoBadge->setAccessibleName(QStringLiteral("Demo mode: virtual adapter, no servo is changed"));
    DemoBadge->setToolTip(
        QStringLiteral("Demo mode: the window runs on a built-in virtual adapter and servo."));
  }
}

void TForm1::BuildLogMenu() {
  dlgSaveLog = new FileDialog(FileDialog::fdSave,
                              QStringLiteral("Log file(*.log)|*.log|Text file(*.txt)|*.txt"), this);
  dlgSaveLog->setObjectName(QStringLiteral("dlgSaveLog"));
  LogMenu = new QMenu(this);
  LogMenu->setObjectName(QStringLiteral("LogMenu"));
  SaveLogAction = LogMenu->addAction(QStringLiteral("Save log\u2026"), this, &TForm1::SaveLog);
  CopyLogAction = LogMenu->addAction(QStringLiteral("Copy"), this, &TForm1::CopyLog);
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Memo1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { LogMenu->popup(Memo1->viewport()->mapToGlobal(at)); });
}

void TForm1::ShowHelp() {
  if (HelpDialog == nullptr) {
    HelpDialog = new QDialog(this);
    HelpDialog->setObjectName(QStringLiteral("HelpDialog"));
    HelpDialog->setWindowTitle(QStringLiteral("servoprog help"));
    HelpDialog->resize(640, 560);
    auto* layout = new QVBoxLayout(HelpDialog);
    layout->setContentsMargins(0, 0, 0, 0);
    HelpBrowser = new QTextBrowser(HelpDialog);
    HelpBrowser->setObjectName(QStringLiteral("HelpBrowser"));
    HelpBrowser->setAccessibleName(QStringLiteral("Help"));
    HelpBrowser->setOpenExternalLinks(true);
    HelpBrowser->setSource(QUrl(QStringLiteral("qrc:/help/help.html")));
    layout->addWidget(HelpBrowser);
  }
  HelpDialog->show();
  HelpDialog->raise();
  HelpDialog->activateWindow();
}

void TForm1::ShowHistory() {
  if (HistoryBox == nullptr) HistoryBox = new HistoryDialog(*this, ServoHistory());
  HistoryBox->Refresh();
  HistoryBox->show();
  HistoryBox->raise();
  HistoryBox->activateWindow();
  HistoryBox->Entries->setFocus();
}

QStringList TForm1::StampedLog() const {
  QStringList lines;
  for (const auto& [when, line] : logLines_)
    lines << when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral("  ") + line;
  return lines;
}

void TForm1::SaveLog() {
  QPointer<TForm1> self(this);
  if (!dlgSaveLog->Execute() || self.isNull()) return;
  // Taken after the dialog: lines added while it was open are kept too.
  QByteArray content;
  for (const QString& line : StampedLog()) content += line.toUtf8() + '\n';
  FileResult saved = ReplaceFileContents(dlgSaveLog->FileName.toStdString(), content.constData(),
                                         static_cast<std::size_t>(content.size()));
  if (!saved.ok) ReportFileFailure(saved.error);
}

void TForm1::CopyLog() {
  // A selection is copied as it is; otherwise the whole log with its times.
  QString selected = Memo1->textCursor().selectedText();
  QGuiApplication::clipboard()->setText(
      selected.isEmpty() ? StampedLog().join(QLatin1Char('\n')) + QLatin1Char('\n')
                         : selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
}

void TForm1::BuildPage1() {
  cxtbsht1 = new QWidget(cxpgcntrl1);
  cxtbsht1->setObjectName(QStringLiteral("cxtbsht1"));
  cxpgcntrl1->addWidget(cxtbsht1);
  QWidget* p = cxtbsht1;
  const QFont layoutFont = WindowFont();

  img4 = MakeImage(p, "img4", 1, 0, 760, 412, ":/images/page.svg");
  img4->AutoSize();
  lbl2 = MakeLabel(p, "lbl2", 64, 64, QStringLiteral("Servo Angle:"), layoutFont, WHITE);
  rztrAngle = MakeTrackBar(p, "rztrAngle", 224, 64, 132, 25, 1, 255, 21);
  lbl6 = MakeLabel(p, "lbl6", 64, 93, QStringLiteral("Servo Neutral:"), layoutFont, WHITE);
  rztrNeutral = MakeTrackBar(p, "rztrNeutral", 224, 93, 132, 25, -127, 127, 0);
  lbl4 = MakeLabel(p, "lbl4", 64, 123, QStringLiteral("Damping Factor: "), layoutFont, WHITE);
  rztrDamping = MakeTrackBar(p, "rztrDamping", 224, 121, 132, 25, 50, 600, 50);
  lbl3 = MakeLabel(p, "lbl3", 64, 152, QStringLiteral("PWM Power:"), layoutFont, WHITE);
  rztrPWM = MakeTrackBar(p, "rztrPWM", 224, 150, 132, 25, 100, 255, 100);
  lbl5 = MakeLabel(p, "lbl5", 64, 181, QStringLiteral("Sensitivity : "), layoutFont, WHITE);
  rztrSensi = MakeTrackBar(p, "rztrSensi", 224, 179, 132, 25, 0, 3, 1);
  ckOLpro = MakeCheckBox(p, "ckOLpro", 64, 232, 249, 17, QStringLiteral("Over Load Protection"),
                         layoutFont);

  auto& pages = session_->Pages;
  const char sep = pages.DecimalSeparator();
  auto spin = [&](const char* name, servoprog::SpinEdit& model, int x, int y) {
    auto* edit = new SpinEdit(model, guard_, sep, p);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(x, y, 81, 21);
    return edit;
  };
  lbl8 = MakeLabel(p, "lbl8", 64, 256, QStringLiteral("Level 1: "), layoutFont, WHITE);
  edtL1Time = spin("edtL1Time", pages.edtL1Time, 136, 252);
  edtL1PWM = spin("edtL1PWM", pages.edtL1PWM, 232, 252);
  lbl9 = MakeLabel(p, "lbl9", 64, 280, QStringLiteral("Level 2: "), layoutFont, WHITE);
  edtL2Time = spin("edtL2Time", pages.edtL2Time, 136, 276);
  edtL2PWM = spin("edtL2PWM", pages.edtL2PWM, 232, 276);
  lbl10 = MakeLabel(p, "lbl10", 64, 304, QStringLiteral("Level 3: "), layoutFont, WHITE);
  edtL3Time = spin("edtL3Time", pages.edtL3Time, 136, 300);
  edtL3PWM = spin("edtL3PWM", pages.edtL3PWM, 232, 300);
  // The spin edits as stored carry bold Arial 13 px; start-up gives them all
  // the style of edtL1Time.
  for (SpinEdit* edit : {edtL1Time, edtL1PWM, edtL2Time, edtL2PWM, edtL3Time, edtL3PWM})
    edit->setFont(PixelFont("Arial", 13, true));

  ckSoftStart = MakeCheckBox(p, "ckSoftStart", 392, 64, 115, 17, QStringLiteral("Soft Start"),
                             layoutFont);
  ckInv = MakeCheckBox(p, "ckInv", 392, 96, 115, 17, QStringLiteral("Reverse"), layoutFont);
  ckNB = MakeCheckBox(p, "ckNB", 392, 128, 115, 17, QStringLiteral("Narrow Band"), layoutFont);
  ckSSR = MakeCheckBox(p, "ckSSR", 392, 160, 115, 17, QStringLiteral("SANWA SSR"), layoutFont);
  lbl7 = MakeLabel(p, "lbl7", 392, 184, QStringLiteral("Lose PPM Protection"), layoutFont, WHITE);
  cbbLostPPM = Make<QComboBox>(p, "cbbLostPPM", 392, 200, 177, 23);
  cbbLostPPM->addItems({QStringLiteral("Release"), QStringLiteral("Keep Position"),
                        QStringLiteral("Go Neutral Position")});
  cbbLostPPM->setEditable(false);
  cbbLostPPM->setCurrentIndex(0);
  cbbLostPPM->setFont(PixelFont("Arial", 12, true));

  cxgrpbx2 = Make<QGroupBox>(p, "cxgrpbx2", 392, 240, 201, 81);
  cxgrpbx2->setTitle(QStringLiteral("  Servo Information  "));
  cxgrpbx2->setFont(PixelFont("Arial", 13, true));
  SetTextColour(cxgrpbx2, Qt::red);
  cxlblServoName = MakeLabel(cxgrpbx2, "cxlblServoName", 8, 16, QStringLiteral("Servo :"),
                             PixelFont("Arial", 12, true), WHITE);
  cxlblManuf = MakeLabel(cxgrpbx2, "cxlblManuf", 8, 36, QStringLiteral("Production:"),
                         PixelFont("Arial", 12), WHITE);
  cxlblFirm = MakeLabel(cxgrpbx2, "cxlblFirm", 8, 56, QStringLiteral("Version:"),
                        PixelFont("Arial", 12), WHITE);
  ServoMenu = new QMenu(this);
  ServoMenu->setObjectName(QStringLiteral("ServoMenu"));
  ServoMenu->addAction(QStringLiteral("History\u2026"), QKeySequence(Qt::CTRL | Qt::Key_H), this,
                       &TForm1::ShowHistory);
  cxgrpbx2->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(cxgrpbx2, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ServoMenu->popup(cxgrpbx2->mapToGlobal(at)); });

  imgConn = MakeImage(p, "imgConn", 24, 378, 24, 24, ":/images/conn.svg", ImageBox::ifStretch);
  imgConn->setEnabled(false);
  imgNoConn = MakeImage(p, "imgNoConn", 48, 378, 25, 24, ":/images/noconn.svg", ImageBox::ifStretch);
  imgNoConn->setEnabled(false);
  img7 = MakeImage(p, "img7", 448, 0, 225, 40);
  img8 = MakeImage(p, "img8", 536, 352, 209, 49);
  img8->setCursor(Qt::PointingHandCursor);
  lbl1 = MakeLabel(p, "lbl1", 280, 8, QStringLiteral("PPM Range:"), layoutFont, Qt::black, false);
  rztrPPM = MakeTrackBar(p, "rztrPPM", 352, 4, 100, 25, 0, 2, 0, false);
  rztrPPM->setFocusPolicy(Qt::NoFocus);
  cxlbl1 = MakeLabel(p, "cxlbl1", 184, 0, QStringLiteral("Basic Parameter"), PixelFont("Arial", 15),
                     WHITE, false);
}

void TForm1::BuildPage4() {
  cxtbsht2 = new QWidget(cxpgcntrl1);
  cxtbsht2->setObjectName(QStringLiteral("cxtbsht2"));
  cxpgcntrl1->addWidget(cxtbsht2);
  vgscn2 = Make<QWidget>(cxtbsht2, "vgscn2", 0, 0, 761, 416);
  vgbckgrndRoot2 = Make<QWidget>(vgscn2, "vgbckgrndRoot2", 0, 0, 761, 416);
  vgrctnglRectangle1 = Make<QFrame>(vgbckgrndRoot2, "vgrctnglRectangle1", 36, 34, 364, 227);
  vgrctnglRectangle1->setFrameShape(QFrame::Box);
  vgtrckTrack1 = MakeTrackBar(vgrctnglRectangle1, "vgtrckTrack1", 247, 87, 100, 15, 0, 100, 0);
  vgtrckbrTrackBar1 =
      MakeTrackBar(vgrctnglRectangle1, "vgtrckbrTrackBar1", 247, 113, 100, 15, 0, 100, 0);

  cxtbsht3 = new QWidget(cxpgcntrl1);
  cxtbsht3->setObjectName(QStringLiteral("cxtbsht3"));
  cxpgcntrl1->addWidget(cxtbsht3);
  btn5 = MakeHiddenButton(cxtbsht3, "btn5", 136, 80, "btn5");
  btn5->setVisible(true);

  cxtbsht4 = new QWidget(cxpgcntrl1);
  cxtbsht4->setObjectName(QStringLiteral("cxtbsht4"));
  cxpgcntrl1->addWidget(cxtbsht4);
  QWidget* p = cxtbsht4;
  const QFont bold13 = PixelFont("Arial", 13, true);
  img9 = MakeImage(p, "img9", 0, 0, 761, 416);
  lbl13 = MakeLabel(p, "lbl13", 64, 53, QStringLiteral("PWM Power:"), bold13, WHITE);
  rztr3 = MakeTrackBar(p, "rztr3", 224, 49, 153, 32, 100, 255, 100);
  lbl12 = MakeLabel(p, "lbl12", 64, 88, QStringLiteral("ProPTL:"), bold13, WHITE);
  rztr2 = MakeTrackBar(p, "rztr2", 224, 80, 153, 25, 0, 255, 60);
  ck1 = MakeCheckBox(p, "ck1", 64, 136, 115, 17, QStringLiteral("Inversion"), bold13);
  cxgrpbx4 = Make<QGroupBox>(p, "cxgrpbx4", 64, 168, 185, 81);
  cxgrpbx4->setTitle(QStringLiteral("Servo Information"));
  cxgrpbx4->setFont(bold13);
  SetTextColour(cxgrpbx4, WHITE);
  cxlbl7 = MakeLabel(cxgrpbx4, "cxlbl7", 8, 56, QStringLiteral("Vision:"), PixelFont("Arial", 12), WHITE);
  cxlbl5 = MakeLabel(p, "cxlbl5", 72, 184, QStringLiteral("Servo :"), PixelFont("Arial", 12), WHITE);
  cxlbl6 = MakeLabel(p, "cxlbl6", 72, 204, QStringLiteral("Production:"), PixelFont("Arial", 12), WHITE);
  cxlbl4 = MakeLabel(p, "cxlbl4", 176, 8, QStringLiteral("Basic Parameter"),
                     PixelFont("Arial Narrow", 16, true), WHITE, false);
  cxpgcntrl1->setCurrentWidget(cxtbsht1);
}

void TForm1::BuildLeftovers() {
  btn3 = MakeHiddenButton(rzpnl1, "btn3", 736, 352, "btn1");
  btn4 = MakeHiddenButton(rzpnl1, "btn4", 736, 328, "btn1");
  struct Twin {
    ImageBox** member;
    const char* name;
    int y;
    const char* picture;
  };
  const Twin twins[] = {
      {&img5, "img5", 93, ":/images/word-write.svg"},
      {&imgRead, "imgRead", 48, ":/images/word-read.svg"},
      {&imgEXIT, "imgEXIT", 273, ":/images/word-exit.svg"},
      {&imgOpen, "imgOpen", 138, ":/images/word-open.svg"},
      {&imgSave, "imgSave", 183, ":/images/word-save.svg"},
      {&imgUPF, "imgUPF", 228, ":/images/word-upf.svg"},
  };
  for (const Twin& twin : twins) {
    *twin.member = MakeImage(rzpnl1, twin.name, 711, twin.y, 85, 50, twin.picture, ImageBox::ifStretch);
    (*twin.member)->setVisible(false);
  }
  img3 = MakeImage(rzpnl1, "img3", 620, 40, 85, 50);
  img3->setVisible(false);
  img3->setEnabled(false);
  img6 = MakeImage(rzpnl1, "img6", 616, 88, 85, 50);
  img6->setVisible(false);
  img6->setEnabled(false);
}

void TForm1::BuildCommandColumn() {
  vgscn1 = Make<QWidget>(rzpnl1, "vgscn1", 640, 7, 133, 369);
  vgscn1->setAttribute(Qt::WA_TranslucentBackground);
  vgbckgrndRoot1 = Make<QWidget>(vgscn1, "vgbckgrndRoot1", 0, 0, 133, 369);
  auto corner = [this](const char* name, const char* text, int size, int x, int y, int w, int h,
                       int radius) {
    auto* button = new CornerButton(QString::fromLatin1(text), size, radius, vgbckgrndRoot1);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    return button;
  };
  vgcrnrbtnCornerButton1 = corner("vgcrnrbtnCornerButton1", "Read", 16, 5, 20, 87, 31, 6);
  vgbrshbjctBrush1 = new NamedBrush(QStringLiteral("Brush1"), QColor(0x23, 0x18, 0x15), vgbckgrndRoot1);
  vgbrshbjctBrush1->setObjectName(QStringLiteral("vgbrshbjctBrush1"));
  vgcrnrbtnCornerButton2 = corner("vgcrnrbtnCornerButton2", "Write", 16, 5, 69, 87, 32, 3);
  vgcrnrbtnCornerButton3 = corner("vgcrnrbtnCornerButton3", "Open", 16, 3, 115, 89, 32, 3);
  vgcrnrbtnCornerButton4 = corner("vgcrnrbtnCornerButton4", "Save", 16, 5, 165, 89, 32, 3);
  vgcrnrbtnCornerButton5 = corner("vgcrnrbtnCornerButton5", "UPF", 16, 3, 212, 89, 32, 3);
  vgcrnrbtnCornerButton6 = corner("vgcrnrbtnCornerButton6", "Exit", 16, 3, 309, 89, 32, 3);
  vgcrnrbtnCornerButton9 = corner("vgcrnrbtnCornerButton9", "Deault", 15, 3, 260, 89, 32, 3);
  TestBMP = Make<QToolButton>(vgbckgrndRoot1, "TestBMP", 100, 20, 83, 35);
  TestBMP->setIcon(QIcon(QStringLiteral(":/images/testbmp.svg")));
  TestBMP->setIconSize(QSize(32, 32));
  TestBMP->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  TestBMP->setEnabled(false);
  TestBMP->setVisible(false);
}

std::vector<CornerButton*> TForm1::CommandColumn() const {
  return {vgcrnrbtnCornerButton1, vgcrnrbtnCornerButton2, vgcrnrbtnCornerButton3,
          vgcrnrbtnCornerButton4, vgcrnrbtnCornerButton5, vgcrnrbtnCornerButton9,
          vgcrnrbtnCornerButton6};
}

void TForm1::BindHandlers() {
  drag_ = new WindowDrag(this);
  drag_->Watch(img1);
  drag_->Watch(img2);
  connect(img1, &ImageBox::MouseDown, this, &TForm1::img1MouseDown);
  connect(img2, &ImageBox::MouseDown, this, &TForm1::img1MouseDown);
  connect(img2, &ImageBox::Click, this, &TForm1::img2Click);
  connect(img2, &ImageBox::DblClick, this, &TForm1::img2DblClick);
  connect(img7, &ImageBox::Click, this, &TForm1::img7Click);
  connect(img8, &ImageBox::Click, this, &TForm1::img8Click);
  connect(btn2, &QPushButton::clicked, this, &TForm1::btn2Click);
  connect(btn3, &QPushButton::clicked, this, &TForm1::btn3Click);
  connect(btn4, &QPushButton::clicked, this, &TForm1::btn4Click);
  // tmr1 shows whether the poll timer runs; the driver polls on its schedule.

  connect(vgcrnrbtnCornerButton1, &QPushButton::clicked, this, &TForm1::imgReadClick);
  connect(imgRead, &ImageBox::Click, this, &TForm1::imgReadClick);
  connect(vgcrnrbtnCornerButton2, &QPushButton::clicked, this, &TForm1::img5Click);
  connect(img5, &ImageBox::Click, this, &TForm1::img5Click);
  connect(vgcrnrbtnCornerButton9, &QPushButton::clicked, this, &TForm1::vgcrnrbtnCornerButton9Click);
  connect(vgcrnrbtnCornerButton3, &QPushButton::clicked, this, &TForm1::imgOpenClick);
  connect(imgOpen, &ImageBox::Click, this, &TForm1::imgOpenClick);
  connect(vgcrnrbtnCornerButton4, &QPushButton::clicked, this, &TForm1::imgSaveClick);
  connect(imgSave, &ImageBox::Click, this, &TForm1::imgSaveClick);
  connect(vgcrnrbtnCornerButton5, &QPushButton::clicked, this, &TForm1::imgUPFClick);
  connect(imgUPF, &ImageBox::Click, this, &TForm1::imgUPFClick);
  connect(vgcrnrbtnCornerButton6, &QPushButton::clicked, this, &TForm1::imgExitClick);
  connect(imgEXIT, &ImageBox::Click, this, &TForm1::imgExitClick);

  vgcrnrbtnCornerButton1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  vgcrnrbtnCornerButton2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  vgcrnrbtnCornerButton3->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  vgcrnrbtnCornerButton4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  vgcrnrbtnCornerButton6->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Ctrl+Q closes at any moment: while a command or an update keeps the Exit
  // button disabled (and its shortcut with it), the window takes the keys.
  quitShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quitShortcut_->setContext(Qt::WindowShortcut);
  quitShortcut_->setEnabled(false);
  connect(quitShortcut_, &QShortcut::activated, this, &TForm1::imgExitClick);
}

void TForm1::MirrorModel() {
  auto& pages = session_->Pages;

  // Labels: the model's caption, resized as an auto-sized label.
  auto label = [this](QLabel* widget, servoprog::Label& model) {
    auto sync = [widget, &model] {
      widget->setText(FromCore(model.Caption()));
      widget->adjustSize();
      widget->setVisible(model.Visible());
    };
    subscriptions_.push_back(model.observers.Add(sync));
    sync();
  };
  label(lbl1, pages.lbl1);
  label(lbl2, pages.lbl2);
  label(lbl3, pages.lbl3);
  label(lbl4, pages.lbl4);
  label(lbl5, pages.lbl5);
  label(lbl6, pages.lbl6);
  label(lbl12, pages.lbl12);
  label(lbl13, pages.lbl13);

  // Track bars: a user's move goes into the model; the model's position shows,
  // except under a thumb the user is dragging, which catches up on release.
  auto trackBar = [this](QSlider* widget, servoprog::TrackBar& model) {
    auto sync = [this, widget, &model] {
      if (widget->isSliderDown()) return;
      MirrorGuard::Hold hold(guard_);
      widget->setValue(model.Position());
      widget->setVisible(model.Visible());
    };
    subscriptions_.push_back(model.observers.Add(sync));
    connect(widget, &QSlider::valueChanged, this, [this, &model](int value) {
      if (!guard_.Active()) model.SetPosition(value);
    });
    connect(widget, &QSlider::sliderReleased, this, sync);
    sync();
  };
  trackBar(rztrPPM, pages.rztrPPM);
  trackBar(rztrAngle, pages.rztrAngle);
  trackBar(rztrPWM, pages.rztrPWM);
  trackBar(rztrDamping, pages.rztrDamping);
  trackBar(rztrSensi, pages.rztrSensi);
  trackBar(rztrNeutral, pages.rztrNeutral);
  trackBar(rztr3, pages.rztr3);
  trackBar(rztr2, pages.rztr2);

  auto checkBox = [this](QCheckBox* widget, servoprog::CheckBox& model) {
    auto sync = [this, widget, &model] {
      MirrorGuard::Hold hold(guard_);
      widget->setChecked(model.Checked());
      widget->setEnabled(model.Enabled());
    };
    subscriptions_.push_back(model.observers.Add(sync));
    connect(widget, &QCheckBox::clicked, this, [this, widget, &model](bool checked) {
      if (guard_.Active()) return;
      model.SetChecked(checked);
      // A box whose rule refused the change shows what the model kept.
      if (widget->isChecked() != model.Checked()) {
        MirrorGuard::Hold hold(guard_);
        widget->setChecked(model.Checked());
      }
    });
    sync();
  };
  checkBox(ckSoftStart, pages.ckSoftStart);
  checkBox(ckInv, pages.ckInv);
  checkBox(ckNB, pages.ckNB);
  checkBox(ckSSR, pages.ckSSR);
  checkBox(ckOLpro, pages.ckOLpro);
  checkBox(ck1, pages.ck1);

  {
    auto& model = pages.cbbLostPPM;
    auto sync = [this, &model] {
      MirrorGuard::Hold hold(guard_);
      cbbLostPPM->setCurrentIndex(model.ItemIndex());
    };
    subscriptions_.push_back(model.observers.Add(sync));
    connect(cbbLostPPM, &QComboBox::activated, this, [this, &model](int index) {
      if (!guard_.Active()) model.SetItemIndex(index);
    });
    sync();
  }
  // The spin edits subscribe themselves (SpinEdit widget).
}

void TForm1::ApplyLook() {
  Resources1 = new StyleBook(this);
  Resources1->setObjectName(QStringLiteral("Resources1"));
  Resources2 = new StyleBook(this);
  Resources2->setObjectName(QStringLiteral("Resources2"));
  QFile sheet(QStringLiteral(":/style/servoprog.qss"));
  if (sheet.open(QIODevice::ReadOnly)) {
    QString text = QString::fromUtf8(sheet.readAll());
    Resources1->Sheet = text;
    Resources2->Sheet = text;
    setStyleSheet(text);
  }
}

void TForm1::DescribeControls() {
  struct Description {
    QWidget* widget;
    const char* name;
    const char* tip;
  };
  // Each parameter: what it does, in its unit and range, and what it showed
  // when the window opened.
  struct Parameter {
    QWidget* widget;
    QLabel* caption;  // the label showing its value, if any
    const char* name;
    const char* sentence;
    const char* unit;
    const char* range;
  };
  const Parameter parameters[] = {
      {rztrAngle, lbl2, "Servo angle",
       "How far the output arm may turn from one end to the other; more is a wider swing.", "steps",
       "1 to 255"},
      {rztrNeutral, lbl6, "Servo neutral",
       "Moves the centre position, so the arm sits straight when the stick is centred.", "steps",
       "-127 to 127"},
      {rztrDamping, lbl4, "Damping factor",
       "How softly the servo slows down as it reaches its target; more is softer, with less "
       "overshoot.",
       "factor", "50 to 600"},
      {rztrPWM, lbl3, "PWM power",
       "How hard the motor is driven; less is gentler and draws less current.", "percent",
       "39.2 % to 100 %"},
      {rztrSensi, lbl5, "Sensitivity",
       "How small a stick movement the servo answers; higher reacts to less but may jitter.",
       "level", "Ultra High to Low"},
      {ckOLpro, nullptr, "Overload protection",
       "Lowers the power in three steps when the servo stays blocked, to save the motor.",
       "on or off", "off or on"},
      {edtL1Time, nullptr, "Level 1 time",
       "How long the servo may stay blocked before its power drops to level 1.", "seconds",
       "0 to 10.5 s"},
      {edtL1PWM, nullptr, "Level 1 power", "The power limit once level 1 is reached.", "percent",
       "29 to 100 %"},
      {edtL2Time, nullptr, "Level 2 time",
       "How long the servo may stay blocked before its power drops to level 2.", "seconds",
       "0 to 10.5 s"},
      {edtL2PWM, nullptr, "Level 2 power", "The power limit once level 2 is reached.", "percent",
       "29 to 100 %"},
      {edtL3Time, nullptr, "Level 3 time",
       "How long the servo may stay blocked before its power drops to level 3.", "seconds",
       "0 to 10.5 s"},
      {edtL3PWM, nullptr, "Level 3 power", "The power limit once level 3 is reached.", "percent",
       "29 to 100 %"},
      {ckSoftStart, nullptr, "Soft start",
       "Moves slowly to the first position after power-up instead of jumping there.", "on or off",
       "off or on"},
      {ckInv, nullptr, "Reverse", "Turns the direction of rotation around.", "on or off",
       "off or on"},
      {ckNB, nullptr, "Narrow band",
       "For receivers that send narrow pulses of 450 to 1050 us (not with SANWA SSR).", "on or off",
       "off or on"},
      {ckSSR, nullptr, "SSR mode",
       "For SANWA SSR receivers, which send pulses of 130 to 470 us (not with Narrow Band).",
       "on or off", "off or on"},
      {cbbLostPPM, nullptr, "Signal loss", "What the servo does when the receiver's signal stops.",
       "choice", "Release, Keep Position or Go Neutral Position"},
      {rztr3, lbl13, "PWM power",
       "How hard the motor is driven; less is gentler and draws less current.", "percent",
       "39.2 % to 100 %"},
      {rztr2, lbl12, "Protection time",
       "How long the servo may stay blocked before its power is lowered.", "tenths of a second",
       "0 to 25.5 s"},
      {ck1, nullptr, "Inversion", "Turns the direction of rotation around.", "on or off",
       "off or on"},
  };
  for (const auto& p : parameters) {
    QString value;
    if (p.caption != nullptr) value = p.caption->text().section(QLatin1Char(':'), 1).trimmed();
    if (auto* box = qobject_cast<QCheckBox*>(p.widget))
      value = QLatin1String(box->isChecked() ? "on" : "off");
    if (auto* combo = qobject_cast<QComboBox*>(p.widget)) value = combo->currentText();
    if (auto* spin = qobject_cast<SpinEdit*>(p.widget)) value = spin->Text();
    if (auto* slider = qobject_cast<QSlider*>(p.widget); slider != nullptr && value.isEmpty())
      value = QString::number(slider->value()) + QStringLiteral(" (track-bar position)");
    p.widget->setAccessibleName(QString::fromLatin1(p.name));
    p.widget->setToolTip(QStringLiteral("%1: %2\nUnit: %3. Range: %4. At start: %5. (F1: help)")
                             .arg(QString::fromLatin1(p.name), QString::fromUtf8(p.sentence),
                                  QString::fromUtf8(p.unit), QString::fromUtf8(p.range), value));
  }
  const Description descriptions[] = {
      {vgcrnrbtnCornerButton1, "Read", "Read the servo's parameters (Ctrl+R)"},
      {vgcrnrbtnCornerButton2, "Write", "Write the parameters to the servo (Ctrl+W)"},
      {vgcrnrbtnCornerButton3, "Open", "Open a parameter file (Ctrl+O)"},
      {vgcrnrbtnCornerButton4, "Save", "Save the parameters to a file (Ctrl+S)"},
      {vgcrnrbtnCornerButton5, "Update firmware", "Update the servo's firmware from a package"},
      {vgcrnrbtnCornerButton9, "Factory default", "Reset the servo to its factory settings"},
      {vgcrnrbtnCornerButton6, "Exit", "Close the program (Ctrl+Q)"},
      {Memo1, "Status log", nullptr},
      {img1, "Header; drag to move the window", nullptr},
      {img8, "Project home page", "Open the project's home page"},
      {imgConn, "Adapter connected", nullptr},
      {imgNoConn, "No adapter connected", nullptr},
      {cxgrpbx2, "Servo information", nullptr},
      {cxgrpbx4, "Servo information", nullptr},
  };
  for (const auto& d : descriptions) {
    d.widget->setAccessibleName(QString::fromLatin1(d.name));
    if (d.tip != nullptr) d.widget->setToolTip(QString::fromUtf8(d.tip));
  }
  // Every other control is named after itself, so each one can be told apart.
  for (QWidget* widget : findChildren<QWidget*>())
    if (widget->accessibleName().isEmpty() && !widget->objectName().isEmpty()) {
      auto* label = qobject_cast<QLabel*>(widget);
      widget->setAccessibleName(label != nullptr && !label->text().isEmpty() ? label->text()
                                                                            : widget->objectName());
    }
}

void TForm1::FormCreate() {
  // 1-2: panel and hyperlink colours.
  QPalette panel = rzpnl1->palette();
  panel.setColor(QPalette::Window, QColor(0x23, 0x18, 0x15));
  rzpnl1->setPalette(panel);
  QPalette link = cxhyprlnkdt1->palette();
  link.setColor(QPalette::Base, QColor(0x48, 0x51, 0x57));
  cxhyprlnkdt1->setPalette(link);
  // 3: the pages are switched by the program only.
  cxpgcntrl1->HideTabs();
  cxpgcntrl2->HideTabs();
  // 4: the initial label update ran when the pages' model was built.
  // 5: the parameter font, taken from the hidden label cxlbl1.
  const QFont f = cxlbl1->font();
  lbl2->setFont(f);
  lbl2->adjustSize();
  // lbl2 is transparent: its colour is its background, never painted.
  QPalette muted = lbl2->palette();
  muted.setColor(QPalette::Window, QColor(0x47, 0x50, 0x56));
  lbl2->setPalette(muted);
  for (QWidget* widget : std::initializer_list<QWidget*>{lbl6, lbl3, lbl4, lbl5, ckOLpro, lbl8, lbl9,
                                                        lbl10, lbl7}) {
    widget->setFont(f);
    if (auto* label = qobject_cast<QLabel*>(widget)) label->adjustSize();
  }
  // 6: the spin style of edtL1Time for the other five.
  for (SpinEdit* edit : {edtL2Time, edtL3Time, edtL1PWM, edtL2PWM, edtL3PWM}) {
    edit->setFont(edtL1Time->font());
    edit->setPalette(edtL1Time->palette());
  }
  // 7
  for (QCheckBox* box : {ckSoftStart, ckInv, ckNB, ckSSR}) box->setFont(f);
  // 8
  cxlblManuf->setFont(cxlblServoName->font());
  cxlblFirm->setFont(cxlblServoName->font());
  // 9: position and size, replacing the stored ones.
  setGeometry(200, 200, 752, 657);
  // 10-13: indicator, cxm1, the six captions and the version line.
  session_->StartUp();
  // 14
  SetTextColour(cxgrpbx2, QColor(0x01, 0x9F, 0xE9));
  for (QLabel* label : {cxlblServoName, cxlblManuf, cxlblFirm}) SetTextColour(label, WHITE);
  // 15: the command column under button 1, 17 pixels apart.
  const QRect first = vgcrnrbtnCornerButton1->geometry();
  const float x1 = static_cast<float>(first.x());
  const float y1 = static_cast<float>(first.y());
  const float h1 = static_cast<float>(first.height());
  int k = 1;
  for (CornerButton* button : {vgcrnrbtnCornerButton2, vgcrnrbtnCornerButton3, vgcrnrbtnCornerButton4,
                               vgcrnrbtnCornerButton5, vgcrnrbtnCornerButton9,
                               vgcrnrbtnCornerButton6}) {
    const float y = y1 + static_cast<float>(k) * (h1 + 17.0f);
    button->setGeometry(static_cast<int>(x1), static_cast<int>(y), first.width(), first.height());
    ++k;
  }
  // The driver's first scan runs from the event loop once the window has
  // been painted (paintEvent), so attaching an adapter never delays the
  // first frame; so does building the file dialogs.
}

void TForm1::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (update_) {
    if (!update_->Ended()) update_->Interrupt();
    update_.reset();
  }
  tmr1->stop();
  PumpTimer->stop();
  delete inputNotifier_;
  inputNotifier_ = nullptr;
  {
    // Input still announced by a transport finds nobody to wake.
    std::lock_guard<std::mutex> hold(inputWake_->lock);
    inputWake_->target = nullptr;
  }
  // What is still in flight is dropped before the adapter it talks to.
  runner_.reset();
  session_->ReleaseAdapter();
}

void TForm1::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (firstPainted_) return;
  firstPainted_ = true;
  // Qt takes longer than a frame to build a file dialog. Built now, after
  // the first frame and before the first scan, it holds up nothing: no
  // adapter is attached yet. Built on its first use instead, it would hold
  // the window in the middle of an update.
  QTimer::singleShot(0, this, [this] { FileDialog::Prepare(this); });
  if (jv1 == nullptr || !options_.ScanTimer) return;
  QTimer::singleShot(0, this, &TForm1::Pump);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!ending_ && update_ && !update_->Ended()) {
    // Closing now would leave the servo half-programmed: ask first, and if
    // the user insists, stop between two lines so the boot loader is left.
    // The question is modal: the update goes on behind it and may end (and
    // its run be dropped) before the answer comes, so what it answers about
    // is looked up again afterwards.
    QPointer<TForm1> self(this);
    bool close = CloseDuringUpdateHook
                     ? CloseDuringUpdateHook()
                     : QMessageBox::question(
                           this, QStringLiteral("Program Software"),
                           QStringLiteral("A firmware update is running. Closing now leaves the "
                                          "servo without working firmware. Close anyway?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    if (self.isNull()) return;
    if (!close) {
      event->ignore();
      return;
    }
  }
  // The window goes at once; the program ends once what runs has ended.
  event->accept();
  if (!ending_) EndProgram(0);
}

void TForm1::img1MouseDown(Qt::MouseButton button) {
  // Any button drags the borderless window, until that button is released.
  drag_->Begin(button);
}

void TForm1::img8Click() {
  QDesktopServices::openUrl(QUrl(options_.HomePage));
}

void TForm1::imgExitClick() {
  close();
}

void TForm1::btn2Click() {
  if (Form2 != nullptr) Form2->show();
}

void TForm1::tmr1Timer() {
  if (ending_) return;
  (void)runner_->Start(OnePoll(*session_));
  SchedulePump();
}

void TForm1::CommitEdits() {
  for (SpinEdit* edit : {edtL1Time, edtL1PWM, edtL2Time, edtL2PWM, edtL3Time, edtL3PWM})
    edit->Commit();
}

void TForm1::RunCommand(const std::function<void()>& command) {
  if (commandDepth_ > 0 || ending_) return;
  CommitEdits();
  ++commandDepth_;
  UpdateCommandButtons();
  // A command may show a modal dialog; the window is looked up again after it.
  QPointer<TForm1> self(this);
  command();
  if (self.isNull()) return;
  --commandDepth_;
  UpdateCommandButtons();
}

void TForm1::UpdateCommandButtons() {
  const bool idle = commandDepth_ == 0;
  for (CornerButton* button : CommandColumn())
    button->setEnabled(idle && (button != vgcrnrbtnCornerButton9 || defaultEnabled_));
  if (quitShortcut_ != nullptr) quitShortcut_->setEnabled(!idle);
}

void TForm1::StartCommand(TDeviceCommand kind, Task<Result> (Session::*command)()) {
  if (commandDepth_ > 0 || ending_) return;
  CommitEdits();
  ++commandDepth_;
  deviceCommand_ = kind;
  UpdateCommandButtons();
  // The command logs its own lines; the window only takes its buttons back.
  (void)runner_->Start((session_.get()->*command)(), [this, kind](const Result& result) {
    CommandEnded(kind, result);
    deviceCommand_ = dcNone;
    --commandDepth_;
    UpdateCommandButtons();
    EndIfDone();
  });
  SchedulePump();
}

bool TForm1::StartOperation(Task<Result> operation, std::function<void(const Result&)> done) {
  if (commandDepth_ > 0 || update_ || ending_) return false;
  CommitEdits();
  ++commandDepth_;
  deviceCommand_ = dcWrite;
  UpdateCommandButtons();
  (void)runner_->Start(std::move(operation), [this, done = std::move(done)](const Result& result) {
    deviceCommand_ = dcNone;
    --commandDepth_;
    UpdateCommandButtons();
    if (done) done(result);
    EndIfDone();
  });
  SchedulePump();
  return true;
}

void TForm1::imgReadClick() {
  if (commandDepth_ > 0 || ending_) return;
  CommitEdits();
  QPointer<TForm1> self(this);
  if (!ConfirmRead() || self.isNull()) return;
  // The edits this Read's decode replaces are kept for Ctrl+Z.
  Marks->SetKeepReplacedEdits(true);
  StartCommand(dcRead, &Session::imgReadClick);
  if (deviceCommand_ != dcRead) Marks->SetKeepReplacedEdits(false);
}

void TForm1::img5Click() {
  if (commandDepth_ > 0 || ending_) return;
  CommitEdits();
  QPointer<TForm1> self(this);
  if (!ConfirmWrite() || self.isNull()) return;
  writing_ = CaptureState(session_->Pages);
  StartCommand(dcWrite, &Session::img5Click);
}

void TForm1::vgcrnrbtnCornerButton9Click() {
  StartCommand(dcDefault, &Session::vgcrnrbtnCornerButton9Click);
}

void TForm1::imgOpenClick() {
  RunCommand([this] {
    dlgOpen1->FilterIndex = 1;
    QPointer<TForm1> self(this);
    if (!dlgOpen1->Execute() || self.isNull()) return;
    Result opened = session_->imgOpenClick(dlgOpen1->FileName.toStdString());
    if (opened.Outcome == ocFailed) ReportFileFailure(opened.Reason);
  });
}

void TForm1::imgSaveClick() {
  RunCommand([this] {
    QPointer<TForm1> self(this);
    if (!dlgSave1->Execute() || self.isNull()) return;
    Result saved = session_->imgSaveClick(dlgSave1->FileName.toStdString());
    if (saved.Outcome == ocFailed) ReportFileFailure(saved.Reason);
  });
}

void TForm1::imgUPFClick() {
  if (commandDepth_ > 0 || update_ || ending_) return;
  CommitEdits();
  UpdateSettings settings;
  settings.KeyByte = options_.KeyByte;
  settings.CheckByte = options_.CheckByte;
  if (options_.Random) settings.Random = options_.Random;
  update_ = std::make_unique<UpdateRun>(*session_, std::move(settings));
  update_->OnChange = [this] { UpdateChanged(); };
  ++commandDepth_;
  UpdateCommandButtons();
  update_->Start();
  SchedulePump();
}

void TForm1::UpdateChanged() {
  if (!update_) return;
  switch (update_->State()) {
    case UpdateRun::usWantPackage:
    case UpdateRun::usWantAnswer:
      // The dialogs are modal: opened from the event loop, never from inside
      // the run or the driver.
      if (!askQueued_) {
        askQueued_ = true;
        QTimer::singleShot(0, this, &TForm1::AskForUpdate);
      }
      break;
    case UpdateRun::usEnded:
      ShowUpdateProgress();
      QTimer::singleShot(0, this, &TForm1::FinishUpdate);
      break;
    case UpdateRun::usIdle:
    case UpdateRun::usEntering:
    case UpdateRun::usChecking:
    case UpdateRun::usProgramming:
    case UpdateRun::usLeaving:
      ShowUpdateProgress();
      break;
  }
}

void TForm1::AskForUpdate() {
  askQueued_ = false;
  if (!update_) return;
  UpdateRun& run = *update_;
  // The file dialog and the question are modal: the event loop turns while
  // they are open, so the window, the dialog and this run are looked up again
  // before their answer is used. A run dropped or moved on meanwhile is not
  // touched.
  QPointer<TForm1> self(this);
  auto stillAsking = [&self, &run](UpdateRun::TUpdateState state) {
    return !self.isNull() && self->update_.get() == &run && run.State() == state;
  };
  if (run.State() == UpdateRun::usWantPackage) {
    if (ending_) {
      run.PackageCancelled();
    } else {
      dlgOpen1->FilterIndex = 2;
      const bool chosen = dlgOpen1->Execute();
      if (!stillAsking(UpdateRun::usWantPackage)) return;
      if (chosen)
        run.PackageChosen(dlgOpen1->FileName.toStdString());
      else
        run.PackageCancelled();
    }
  } else if (run.State() == UpdateRun::usWantAnswer) {
    QPointer<TForm2> dialog(Form2);
    if (dialog.isNull() || ending_) {
      run.Answer(0);
    } else {
      dialog->SetMessage(FromCore(run.Question()));
      dialog->move(x() + FORM2_OFFSET_LEFT, y() + FORM2_OFFSET_TOP);
      // An answer of an earlier run never counts for this one.
      dialog->Confirmed = run.Confirmed();
      dialog->ShowModal();
      if (!stillAsking(UpdateRun::usWantAnswer)) return;
      // A dialog gone without an answer is a No.
      run.Answer(dialog.isNull() ? 0 : dialog->Confirmed);
    }
  }
  SchedulePump();
}

void TForm1::FinishUpdate() {
  if (!update_ || !update_->Ended()) return;
  if (update_->Outcome()) {
    // The success end shows 100% for a moment.
    UpdateProgress->setValue(100);
    UpdateProgress->setVisible(true);
    QTimer::singleShot(1500, UpdateProgress, [this] {
      if (!update_) UpdateProgress->setVisible(false);
    });
  } else {
    UpdateProgress->setVisible(false);
  }
  update_.reset();
  --commandDepth_;
  UpdateCommandButtons();
  EndIfDone();
  SchedulePump();
}

void TForm1::StopForInterrupt(int signal) {
  if (!ending_) EndProgram(128 + signal);
}

void TForm1::FinishHistory() {
  history_->Finish();
  history_->Deliver();
}

void TForm1::EndProgram(int code) {
  ending_ = true;
  endCode_ = code;
  if (update_ && !update_->Ended()) {
    // Stopped between two lines, or in its dialog as by a cancel or a No;
    // the dialog, if open, closes unanswered. FinishUpdate comes back here.
    update_->Interrupt();
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    SchedulePump();
  } else if (deviceCommand_ != dcWrite && runner_->CommandPending()) {
    // A Read or a Default is dropped where it stands; a Write's block is
    // never left half-written, so it ends first (its done comes back here).
    runner_->Abandon();
    deviceCommand_ = dcNone;
    --commandDepth_;
  }
  EndIfDone();
}

void TForm1::EndIfDone() {
  if (!ending_ || update_ || deviceCommand_ == dcWrite || exitPosted_) return;
  exitPosted_ = true;
  const int code = endCode_;
  // Queued, so it reaches the main loop even from inside a dialog's.
  QTimer::singleShot(0, this, [this, code] { emit Ended(code); });
}

void TForm1::Pump() {
  if (!runner_) return;
  if (pumping_) {
    // From a dialog the core asked for in the middle of a pump: the outer
    // pump goes on when it closes and comes back at once.
    pumpMissed_ = true;
    return;
  }
  pumping_ = true;
  runner_->Pump();
  pumping_ = false;
  SchedulePump();
}

void TForm1::SchedulePump() {
  if (!runner_ || pumping_) return;
  WatchInput();
  const auto now = session_->Clk.Now();
  long long wait =
      std::chrono::ceil<std::chrono::milliseconds>(runner_->NextWake() - now).count();
  if (std::exchange(pumpMissed_, false)) wait = 0;
  wait = std::clamp(wait, 0LL, 3600LL * 1000);
  PumpTimer->start(static_cast<int>(wait));
}

void TForm1::WatchInput() {
  // The held adapter tells of its input from its reader thread (or from a
  // write, in process): set before its next request, so no reply goes unannounced.
  Transport* device = session_->AdapterDevice;
  if (device != nullptr && device != notified_ && device->InputDescriptor() < 0) {
    device->SetInputNotify([wake = inputWake_] { wake->Post(); });
    notified_ = device;
    // Its input before now was not announced: look once more at once.
    pumpMissed_ = true;
  }
  // A transport nobody pushes from is watched through its descriptor while
  // a reply is awaited from it.
  Transport* awaited = runner_->InputTransport();
  const int descriptor = awaited != nullptr ? awaited->InputDescriptor() : -1;
  if (descriptor < 0) {
    if (inputNotifier_ != nullptr) inputNotifier_->setEnabled(false);
    return;
  }
  if (inputNotifier_ == nullptr || watchedTransport_ != awaited ||
      inputNotifier_->socket() != static_cast<qintptr>(descriptor)) {
    if (inputNotifier_ != nullptr) {
      // Possibly inside its own signal: let it go once that has returned.
      inputNotifier_->setEnabled(false);
      inputNotifier_->deleteLater();
    }
    inputNotifier_ =
        new QSocketNotifier(static_cast<qintptr>(descriptor), QSocketNotifier::Read, this);
    connect(inputNotifier_, &QSocketNotifier::activated, this, &TForm1::Pump);
    watchedTransport_ = awaited;
  }
  inputNotifier_->setEnabled(true);
}

void TForm1::ShowUpdateProgress() {
  const int figure = update_ ? update_->Progress() : -1;
  if (figure < 0) return;
  UpdateProgress->setValue(figure);
  if (UpdateProgress->isHidden()) UpdateProgress->setVisible(true);
}

void TForm1::ReportFileFailure(const std::string& reason) {
  ShowMessageBox("Program Software", reason);
}

// --- the view ---

void TForm1::ShowHint(const QString& text) {
  if (HintLine == nullptr) return;
  HintLine->setText(HintLine->fontMetrics().elidedText(text, Qt::ElideRight, HintLine->width()));
  HintLine->setToolTip(text);
  HintLine->setAccessibleDescription(text);
  // Only when the user asked for it: the log otherwise keeps its own lines.
  if (HintsInLogAction != nullptr && HintsInLogAction->isChecked())
    LogMessage("Hint: " + text.toStdString());
  HintLine->adjustSize();
  HintLine->setFixedWidth(690);
}

void TForm1::LogMessage(const std::string& text) {
  const QString line = FromCore(text);
  logLines_.emplace_back(QDateTime::currentDateTime(), line);
  Memo1->appendPlainText(line);
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
  cxm1->setVisible(false);
  if (options_.EchoLog) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void TForm1::ShowConnection(bool connected) {
  imgNoConn->setToolTip(QString());
  imgNoConn->setAccessibleName(QStringLiteral("No adapter connected"));
  ImageBox* shown = connected ? imgConn : imgNoConn;
  ImageBox* hidden = connected ? imgNoConn : imgConn;
  hidden->setVisible(false);
  shown->setVisible(true);
  shown->move(16, shown->y());
}

void TForm1::ShowAdapterAnswering(bool answering) {
  ShowConnection(answering);
  if (answering) return;
  // Held but silent: the not-connected picture, and why.
  const QString why = QStringLiteral("Adapter not answering: ") +
                      QString::fromUtf8(TransferFailureText(session_->PollFailure));
  imgNoConn->setToolTip(why);
  imgNoConn->setAccessibleName(why);
}

void TForm1::SetActivePage(TPage page) {
  cxpgcntrl1->setCurrentWidget(page == pgType4 ? cxtbsht4 : cxtbsht1);
}

void TForm1::SetInfoCaption(TInfoLabel label, const std::string& caption) {
  QLabel* const labels[] = {cxlblServoName, cxlblManuf, cxlblFirm, cxlbl5, cxlbl6, cxlbl7};
  QLabel* widget = labels[label];
  widget->setText(FromCore(caption));
  widget->adjustSize();
}

void TForm1::SetDefaultEnabled(bool enabled) {
  defaultEnabled_ = enabled;
  UpdateCommandButtons();
}

void TForm1::SetPollTimer(bool running) {
  if (running)
    tmr1->start();
  else
    tmr1->stop();
}

void TForm1::ClearSmallMemo() {
  cxm1->clear();
}

void TForm1::ReplaceSmallMemoLastLine(const std::string& text) {
  QStringList lines = cxm1->toPlainText().split(QLatin1Char('\n'));
  if (cxm1->toPlainText().isEmpty()) lines.clear();
  if (!lines.isEmpty()) lines.removeLast();
  lines << FromCore(text);
  cxm1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm1::ShowMessageBox(const std::string& title, const std::string& text) {
  if (MessageBoxHook) {
    MessageBoxHook(FromCore(title), FromCore(text));
    return;
  }
  QMessageBox::warning(this, FromCore(title), FromCore(text));
}

}  // namespace servoprog::shell

namespace servoprog::shell {

void SaveWhenServoShown(TForm1& form, const QString& path) {
  auto* timer = new QTimer(&form);
  auto* started = new QElapsedTimer();
  started->start();
  QObject::connect(timer, &QTimer::timeout, &form, [&form, path, timer, started] {
    // Shown: identified, its block read and the captions written.
    const bool shown = form.session().ServoPresent && form.Driver().Idle();
    if (!shown && started->elapsed() < 10000) return;
    timer->stop();
    delete started;
    const bool saved = form.grab().save(path, "PNG");
    std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "cannot save %s\n",
                 path.toLocal8Bit().constData());
    QApplication::exit(saved ? 0 : 1);
  });
  timer->start(100);
}

}  // namespace servoprog::shell
