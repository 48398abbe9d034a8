// The main window: every control of the layout as a member named as the
// control (and with that object name), the handlers bound by name, and the
// session shown live through the view interface.
//
// The window decides nothing about the device or the parameters: handlers
// delegate to the session, and the parameter widgets mirror the session's
// control model both ways.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QTextBrowser>
#include <QDateTime>
#include <QMenu>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "common/Task.h"
#include "firmware/XAes.h"
#include "params/Controls.h"
#include "params/PagesState.h"
#include "params/ParamBlock.h"
#include "session/View.h"
#include "shell/Form2.h"
#include "shell/Widgets.h"

class QShortcut;
class QSocketNotifier;

namespace servoprog {
class Session;
class Runner;
class Transport;
class HidController;
class AdapterWatch;
class UpdateRun;
class HistoryRecorder;
class History;
}  // namespace servoprog

namespace servoprog::shell {

class HistoryDialog;
class ChangeMarks;

// The HID device controller component: lends the adapters to the session.
// The window's driver scans the adapter sources about every 500 ms (from its
// first frame on); Scan() asks for one scan now.
class HidDeviceController : public QObject {
  Q_OBJECT
 public:
  HidDeviceController(HidController& controller, Session& session, QObject* parent);
  ~HidDeviceController() override;

  // One scan now (the driver turns its changes into arrivals and unplugs).
  void Scan();
  HidController& Controller() { return controller_; }
  AdapterWatch& Watch() { return *watch_; }

  // What Scan() does: set by the window.
  std::function<void()> OnScan;

 private:
  HidController& controller_;
  std::unique_ptr<AdapterWatch> watch_;
};

// How the window is started: where adapters come from and what it says.
struct ShellOptions {
  // The device controller the window scans (owned by the caller).
  HidController* Controller = nullptr;
  // Reply time-out of every read.
  int TimeoutMs = 1000;
  // Every status-log line is also written to standard output.
  bool EchoLog = false;
  // The window runs on the built-in virtual adapter: said in its title.
  bool Demo = false;
  // The address img8 opens.
  QString HomePage = QStringLiteral("https://servoprog.org/");
  // Scan the adapter sources every 500 ms (off in tests that scan by hand).
  bool ScanTimer = true;
  // The package key's fill byte and the container check byte (settings; never
  // shown or logged).
  std::uint8_t KeyByte = PACKAGE_KEY_BYTE;
  std::uint8_t CheckByte = CONTAINER_CHECK_BYTE;
  // The update's pseudo-random bytes; empty: a generator seeded by the system.
  std::function<std::uint8_t()> Random;
  // Where every block read from a servo is kept (the history); empty: the
  // user's data folder.
  std::filesystem::path HistoryFolder;
  // The INI file the window keeps its own settings in; empty: the user's
  // settings under the application's name.
  QString SettingsFile;
};

class TForm1 : public QWidget, public SessionView {
  Q_OBJECT
 public:
  explicit TForm1(const ShellOptions& options, QWidget* parent = nullptr);
  ~TForm1() override;

  // --- components, in layout order ---
  QTimer* tmr1;
  HidDeviceController* jv1;
  TXAes* xs1;
  FileDialog* dlgOpen1;
  FileDialog* dlgSave1;
  ImageList* vgmglst1;
  PageControl* cxpgcntrl2;
  QWidget* cxtbsht5;
  ImageBox* img2;
  ImageBox* img1;
  QPushButton* btn2;
  QFrame* rzpnl1;
  QPushButton* btn1;
  PageControl* cxpgcntrl1;
  QWidget* cxtbsht1;
  QLabel* lbl1;
  QLabel* lbl2;
  QLabel* lbl3;
  QLabel* lbl4;
  QLabel* lbl5;
  QLabel* lbl6;
  QLabel* lbl7;
  QLabel* lbl8;
  QLabel* lbl9;
  QLabel* lbl10;
  QSlider* rztrPPM;
  QSlider* rztrAngle;
  QCheckBox* ckSoftStart;
  QCheckBox* ckInv;
  QCheckBox* ckNB;
  QCheckBox* ckSSR;
  QCheckBox* ckOLpro;
  QSlider* rztrPWM;
  QSlider* rztrDamping;
  QSlider* rztrSensi;
  QComboBox* cbbLostPPM;
  QSlider* rztrNeutral;
  SpinEdit* edtL1Time;
  SpinEdit* edtL1PWM;
  SpinEdit* edtL2Time;
  SpinEdit* edtL2PWM;
  SpinEdit* edtL3Time;
  SpinEdit* edtL3PWM;
  QGroupBox* cxgrpbx2;
  QLabel* cxlblServoName;
  QLabel* cxlblManuf;
  QLabel* cxlblFirm;
  QLabel* cxlbl1;
  QWidget* cxtbsht2;
  QWidget* vgscn2;
  QWidget* vgbckgrndRoot2;
  QFrame* vgrctnglRectangle1;
  QSlider* vgtrckTrack1;
  QSlider* vgtrckbrTrackBar1;
  QWidget* cxtbsht3;
  QWidget* cxtbsht4;
  QLabel* cxlbl4;
  QLabel* lbl12;
  QLabel* lbl13;
  QSlider* rztr2;
  QCheckBox* ck1;
  QSlider* rztr3;
  QGroupBox* cxgrpbx4;
  QLabel* cxlbl5;
  QLabel* cxlbl6;
  QLabel* cxlbl7;
  QPushButton* btn3;
  QPushButton* btn4;
  ImageBox* img5;
  ImageBox* imgRead;
  ImageBox* imgEXIT;
  ImageBox* imgOpen;
  ImageBox* imgSave;
  ImageBox* imgUPF;
  ImageBox* img3;
  ImageBox* img6;
  QWidget* vgscn1;
  QWidget* vgbckgrndRoot1;
  CornerButton* vgcrnrbtnCornerButton1;
  NamedBrush* vgbrshbjctBrush1;
  CornerButton* vgcrnrbtnCornerButton2;
  CornerButton* vgcrnrbtnCornerButton3;
  CornerButton* vgcrnrbtnCornerButton4;
  CornerButton* vgcrnrbtnCornerButton5;
  CornerButton* vgcrnrbtnCornerButton6;
  ImageBox* imgNoConn;
  ImageBox* imgConn;
  QPlainTextEdit* cxm1;
  QLabel* cxlbl3;
  QLineEdit* cxhyprlnkdt1;
  QPushButton* btn5;
  ImageBox* img4;
  ImageBox* img7;
  ImageBox* img8;
  CornerButton* vgcrnrbtnCornerButton9;
  ImageBox* img9;
  StyleBook* Resources1;
  QToolButton* TestBMP;
  QWidget* vgScene1;
  QWidget* Root1;
  QPlainTextEdit* Memo1 = nullptr;
  StyleBook* Resources2;

  // The confirmation dialog, created after this window.
  TForm2* Form2 = nullptr;
  // The firmware update's progress, over the lower edge of the status log
  // while lines are sent (and at 100% for a moment after a success); hidden
  // otherwise. Not part of the fixed layout: it only ever covers the log.
  QProgressBar* UpdateProgress = nullptr;
  // Says in the header that the window runs on the virtual adapter: a
  // borderless window shows no title. Only made in demo mode.
  QLabel* DemoBadge = nullptr;
  // The last hint the operations gave (what to do next), under the status
  // log; the log itself keeps only its own lines.
  QLabel* HintLine = nullptr;
  // The status log's context menu: "Save log…" and "Copy".
  QMenu* LogMenu = nullptr;
  QAction* SaveLogAction = nullptr;
  QAction* CopyLogAction = nullptr;
  // Where Save log… asks for the file.
  FileDialog* dlgSaveLog = nullptr;
  // Every line of the status log with the time it was added:
  // "yyyy-MM-dd hh:mm:ss  <line as shown>".
  QStringList StampedLog() const;
  // "?" in the header and F1 open the bundled help page in HelpDialog.
  QToolButton* HelpButton = nullptr;
  QDialog* HelpDialog = nullptr;
  QTextBrowser* HelpBrowser = nullptr;
  void ShowHelp();
  // Ctrl+H and the servo information box's context menu open the history of
  // the servo plugged in (made on first use).
  HistoryDialog* HistoryBox = nullptr;
  QMenu* ServoMenu = nullptr;
  void ShowHistory();
  // Where every block read is kept, for reading (the recorder writes it).
  History& ServoHistory() { return *historyView_; }
  // Unsaved changes: a dot at every control that differs from what the last
  // block read, written or loaded put there; the edits a Read replaced, back
  // with Ctrl+Z (UndoReadAction); and the two optional questions, off unless
  // turned on in SettingsMenu (the header's settings button) and kept.
  ChangeMarks* Marks = nullptr;
  QToolButton* SettingsButton = nullptr;
  QMenu* SettingsMenu = nullptr;
  QAction* AskBeforeReadAction = nullptr;
  QAction* ShowChangesAction = nullptr;
  QAction* HintsInLogAction = nullptr;
  QAction* UndoReadAction = nullptr;

  // --- handlers ---
  void FormCreate();
  void FormDestroy();
  void img1MouseDown(Qt::MouseButton button);
  void img8Click();
  void imgExitClick();
  void btn2Click();
  void btn3Click() {}
  void btn4Click() {}
  void img2Click() {}
  void img2DblClick() {}
  void img7Click() {}
  void cxhyprlnkdt1Click() {}
  // One poll now, as a tick of the poll timer would start it. The driver
  // polls on its own every 300 ms while tmr1 runs.
  void tmr1Timer();
  void imgReadClick();
  void img5Click();
  void vgcrnrbtnCornerButton9Click();
  void imgOpenClick();
  void imgSaveClick();
  void imgUPFClick();

  // --- the view of the session ---
  void LogMessage(const std::string& text) override;
  // Shows a hint under the log, replacing the one before.
  void ShowHint(const QString& text);
  void ShowConnection(bool connected) override;
  void SetActivePage(TPage page) override;
  void SetInfoCaption(TInfoLabel label, const std::string& caption) override;
  void SetDefaultEnabled(bool enabled) override;
  void SetPollTimer(bool running) override;
  void ClearSmallMemo() override;
  void ShowMessageBox(const std::string& title, const std::string& text) override;
  void ReplaceSmallMemoLastLine(const std::string& text) override;
  void ShowAdapterAnswering(bool answering) override;

  Session& session() { return *session_; }
  // The driver of the session's operations. PumpTimer runs it when its next
  // deadline comes; the adapter's input wakes it at once.
  Runner& Driver() { return *runner_; }
  QTimer* PumpTimer = nullptr;
  // Runs what is due now and sets PumpTimer for what comes next.
  void Pump();
  // Starts an operation of the window's own (a restore) through the driver,
  // with the command buttons disabled until it ends; let end as a Write is
  // when the window closes. False, with nothing started, while a command or
  // an update runs.
  bool StartOperation(Task<Result> operation, std::function<void(const Result&)> done);
  // The seven command buttons in column order (Read ... Exit).
  std::vector<CornerButton*> CommandColumn() const;
  // A command is under way: the command buttons are disabled until it ends.
  bool CommandRunning() const { return commandDepth_ > 0; }
  // Waits until every block read so far is in the history (bounded) and
  // shows what it could not keep; the history is otherwise written on a
  // thread of its own.
  void FinishHistory();

  // Where message boxes go; by default a modal QMessageBox. Tests record them.
  std::function<void(const QString& title, const QString& text)> MessageBoxHook;
  // Asked before the window closes while a firmware update runs; true closes
  // (the run is stopped between two lines). By default a question box.
  std::function<bool()> CloseDuringUpdateHook;
  // The firmware update under way, if any.
  const UpdateRun* Update() const { return update_.get(); }
  // An interrupt from outside (Ctrl-C where the window was started, a
  // terminate request, a closed terminal) ends the program: a firmware update
  // first stops after its current line and leaves the boot loader through its
  // failure exit (a dialog of the run counts as cancelled), without asking.
  // The event loop then ends with 128 + `signal`.
  void StopForInterrupt(int signal);

 signals:
  // The window was closed (0) or interrupted (128 + the signal) and what ran
  // has ended: the program may end with `code`.
  void Ended(int code);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildLayout();
  void BuildHeader();
  void BuildPage1();
  void BuildPage4();
  void BuildLeftovers();
  void BuildCommandColumn();
  void BindHandlers();
  void MirrorModel();
  void ApplyLook();
  void DescribeControls();

  // Runs a file command (no device traffic) with the command buttons
  // disabled meanwhile.
  void RunCommand(const std::function<void()>& command);
  // Which device command runs: a Write is let end when the window closes.
  enum TDeviceCommand { dcNone, dcRead, dcWrite, dcDefault };
  // Starts a device command through the driver with the command buttons
  // disabled until it ends.
  void StartCommand(TDeviceCommand kind, Task<Result> (Session::*command)());
  // Sets PumpTimer to the driver's next wake and watches the input it awaits.
  void SchedulePump();
  void WatchInput();
  // The window was closed or interrupted: ends the event loop with `code`
  // once what runs may end (a Write's block, a flash's leave), at once otherwise.
  void EndProgram(int code);
  void EndIfDone();
  // Takes what is being typed into a spin edit before a command uses the
  // parameters: a shortcut leaves the focus where it is, unlike a click.
  void CommitEdits();
  void UpdateCommandButtons();
  // Shows a file command's failure with the file's name and the reason.
  void ReportFileFailure(const std::string& reason);
  // The update run told of a change: the dialog it wants and its end are
  // taken from the event loop (never from inside the run), the progress at once.
  void UpdateChanged();
  // Shows the dialog the run waits for and answers it.
  void AskForUpdate();
  // The run has ended: the progress bar's last look, the buttons back.
  void FinishUpdate();
  void ShowUpdateProgress();
  void BuildLogMenu();
  void BuildUnsavedChanges();
  // The optional questions; true goes on with the command. Each asks only
  // before a command that will get as far as the controls.
  bool ConfirmRead();
  bool ConfirmWrite();
  // A device command's end, as the unsaved changes see it.
  void CommandEnded(TDeviceCommand kind, const Result& result);
  void SaveLog();
  void CopyLog();

  ShellOptions options_;
  std::unique_ptr<Session> session_;
  MirrorGuard guard_;
  std::vector<Subscription> subscriptions_;
  std::unique_ptr<TXAes> xs1Owner_;
  std::unique_ptr<UpdateRun> update_;
  std::unique_ptr<HistoryRecorder> history_;
  // The same folder, read by the History dialog.
  std::unique_ptr<History> historyView_;
  std::unique_ptr<Runner> runner_;
  // Input notifications from the adapter's reader thread reach the window
  // through this, queued; cleared when the window goes.
  struct InputWake;
  std::shared_ptr<InputWake> inputWake_;
  Transport* notified_ = nullptr;         // whose notify function is ours
  Transport* watchedTransport_ = nullptr;  // whose descriptor inputNotifier_ watches
  QSocketNotifier* inputNotifier_ = nullptr;
  bool pumping_ = false;
  bool pumpMissed_ = false;
  bool askQueued_ = false;
  TDeviceCommand deviceCommand_ = dcNone;
  bool ending_ = false;  // closed or interrupted: the event loop ends with endCode_
  int endCode_ = 0;
  bool exitPosted_ = false;
  QShortcut* quitShortcut_ = nullptr;
  bool defaultEnabled_ = true;
  int commandDepth_ = 0;
  bool destroyed_ = false;
  // Drags the window by img1 and img2.
  WindowDrag* drag_ = nullptr;
  // The first frame was painted: the first scan and the file dialog follow.
  bool firstPainted_ = false;
  // The status log's lines as added, each with its time.
  std::vector<std::pair<QDateTime, QString>> logLines_;
  // The controls as Write merges them.
  PagesState writing_;
};

}  // namespace servoprog::shell

namespace servoprog::shell {

// Saves a picture of `form` as PNG once its servo is shown (or after 10 s),
// then ends the program: how the README's screenshot is made.
void SaveWhenServoShown(TForm1& form, const QString& path);

}  // namespace servoprog::shell
