// The window driven as a user drives it, against the virtual adapter: the
// adapter and the servo arrive, the command buttons run their commands, files
// are chosen in the real dialogs, and the adapter goes away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <filesystem>
#include <fstream>

#include "params/ParamBlock.h"
#include "params/ParamPages.h"
#include "session/History.h"
#include "shell/ShellRig.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

// What page cxtbsht1 shows for `block`, by the core's own codec.
int DecodedAngle(const SimBlock& block) {
  // Decodes through a fresh ParamPages rather than the window's own, so the expected angle comes
  // from the core's codec and not from whatever the form happens to show.
  ParamPages pages;
  ParamBlock copy{};
  std::copy(block.begin(), block.end(), copy.begin());
  pages.ShowParameters(copy);
  return pages.rztrAngle.Position();
}

TEST(FlowTest, AdapterAndServoArriveAndAreShown) {
  ShellRig rig;
  auto& f = *rig.form;
  // Scan alone finds the adapter and logs exactly these three lines in this order. The servo is
  // not seen until a poll, which Poll then drives.
  rig.Scan();
  EXPECT_EQ(rig.Log(), (QStringList{QStringLiteral("V21.09"), QStringLiteral("Info:USB Servo Adapter V1.2"),
                                    QStringLiteral("Adapter plug-in!")}));
  EXPECT_FALSE(f.imgConn->isHidden());
  EXPECT_TRUE(f.imgNoConn->isHidden());
  // The connected picture sits at x 16, the same place the not-connected picture takes after
  // removal, so the two pictures swap in one spot.
  EXPECT_EQ(f.imgConn->x(), 16);
  // The poll timer starts only once an adapter is found; the removal test checks that it stops
  // again.
  EXPECT_TRUE(f.tmr1->isActive());

  rig.Poll();
  EXPECT_EQ(rig.Log().last().toStdString(), "Servo plug-in!");
  // The trailing space is part of the label text and must be kept in the expected string.
  EXPECT_EQ(f.cxlblServoName->text().toStdString(), "Servo Name: SV 3010 ");
  EXPECT_EQ(f.cxlblManuf->text().toStdString(), "Manufacture: 2021/9/3");
  EXPECT_EQ(f.cxlblFirm->text().toStdString(), "Firmware: V01130A");
  EXPECT_EQ(f.cxpgcntrl1->currentWidget(), f.cxtbsht1);
  // Compared with the decoded block rather than a fixed number, so the check holds whatever angle
  // the simulated servo carries.
  EXPECT_EQ(f.rztrAngle->value(), DecodedAngle(rig.adapter->Servo.Block));
  EXPECT_EQ(f.lbl2->text(), QStringLiteral("Servo Angle: %1").arg(f.rztrAngle->value()));

  // A type-4 servo turns the page.
  rig.adapter->UnplugServo();
  // The unplug has to be polled before the new servo is plugged in, or "Servo remove!" would never
  // be logged.
  rig.Poll();
  EXPECT_EQ(rig.Log().last().toStdString(), "Servo remove!");
  rig.adapter->PlugServo(MakeServo(4));
  rig.Poll();
  EXPECT_EQ(f.cxpgcntrl1->currentWidget(), f.cxtbsht4);
  EXPECT_EQ(f.cxlbl5->text().toStdString(), "Servo Name: SV 4020 ");
}

TEST(FlowTest, ReadWriteAndDefaultFromTheirButtons) {
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  // The angle is held in two bytes, and both are set so that they agree.
  rig.adapter->Servo.Block[PB_ANGLE] = 100;
  rig.adapter->Servo.Block[PB_ANGLE_COPY] = 100;
  const int angle = DecodedAngle(rig.adapter->Servo.Block);
  // CornerButton1 is the Read command, as the log line that follows shows.
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  EXPECT_EQ(rig.Log().last().toStdString(), "Success read parameter!");
  EXPECT_EQ(f.rztrAngle->value(), angle);

  // The user moves the angle three steps with the keyboard, then writes.
  f.rztrAngle->setFocus();
  // Each Right key moves the slider one step. The session's pages and the label follow at once,
  // before any write.
  for (int i = 0; i < 3; ++i) QTest::keyClick(f.rztrAngle, Qt::Key_Right);
  EXPECT_EQ(f.session().Pages.rztrAngle.Position(), angle + 3);
  EXPECT_EQ(f.lbl2->text(), QStringLiteral("Servo Angle: %1").arg(angle + 3));
  // CornerButton2 writes. Decoding the simulated block afterwards proves the three steps reached
  // the servo.
  ShellRig::Click(f.vgcrnrbtnCornerButton2);
  EXPECT_EQ(rig.Log().last().toStdString(), "Success write parameter!");
  EXPECT_EQ(DecodedAngle(rig.adapter->Servo.Block), angle + 3);

  // CornerButton9 restores the defaults: the whole block must equal the factory block, not just
  // the angle.
  ShellRig::Click(f.vgcrnrbtnCornerButton9);
  EXPECT_EQ(rig.Log().last().toStdString(), "Success to default!");
  EXPECT_EQ(rig.adapter->Servo.Block, rig.adapter->Servo.FactoryBlock);
  // The command buttons are disabled while a command runs, so each of them must be enabled again
  // once it ends.
  for (auto* button : f.CommandColumn()) EXPECT_TRUE(button->isEnabled());
}

TEST(FlowTest, ASliderUnderTheUsersThumbCatchesUpOnRelease) {
  ShellRig rig;
  auto& f = *rig.form;
  f.rztrAngle->setSliderDown(true);
  // With the thumb held, the session's new position updates the label but not the widget, which
  // keeps 21. That is the angle the window shows before any servo is ready.
  f.session().Pages.rztrAngle.SetPosition(99);  // e.g. a read lands mid-drag
  EXPECT_EQ(f.rztrAngle->value(), 21);
  EXPECT_EQ(f.lbl2->text().toStdString(), "Servo Angle: 99");
  // Releasing the thumb lets the widget take the session's position, and the session keeps 99
  // rather than being pulled back to 21.
  f.rztrAngle->setSliderDown(false);  // released
  EXPECT_EQ(f.rztrAngle->value(), 99);
  EXPECT_EQ(f.session().Pages.rztrAngle.Position(), 99);
}

// Takes the place of the desktop's browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every URL passed to the handler, in the order received.
  QList<QUrl> opened;
  // setUrlHandler calls the handler method by its name through Qt's meta-object system, so Open
  // must be Q_INVOKABLE or a slot.
  Q_INVOKABLE void Open(const QUrl& url) { opened << url; }
};

TEST(FlowTest, TheWebLinkOpensTheConfiguredAddress) {
  UrlCatcher catcher;
  // The handler is registered before the click and removed right after it, so later tests open
  // https links the default way again.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
  ShellRig rig;
  emit rig.form->img8->Click();
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("https://servoprog.org/")));
}

TEST(FlowTest, DemoProgramEchoesItsLogAndSavesItsPicture) {
  TempDir dir;
  const auto png = dir.path() / "window.png";
  // The child process inherits this environment, so both variables must be set before RunProcess.
  setenv("SERVOPROG_SCREENSHOT", png.c_str(), 1);
  const char* data = std::getenv("XDG_DATA_HOME");
  // The value is copied now, because setenv below may invalidate the string getenv returned.
  // Afterwards only data's nullness is used.
  const std::string savedData = data != nullptr ? data : "";
  // Pointing XDG_DATA_HOME at the temporary directory keeps the demo's history out of the real
  // user's data.
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ProcessResult run = RunProcess({SERVOPROG_GUI_BIN, "--demo", "--echo-log"}, dir.path());
  unsetenv("SERVOPROG_SCREENSHOT");
  // Each variable is put back exactly as it was: reset if it existed, unset if it did not.
  if (data != nullptr)
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind with position 0 is a starts-with test: the output must begin with these four lines, and
  // more may follow.
  EXPECT_EQ(run.out.rfind("V21.09\nInfo:USB Servo Adapter V1.2\nAdapter plug-in!\nServo plug-in!\n", 0), 0u)
      << run.out;
  EXPECT_NE(run.err.find("demo"), std::string::npos);
  // The saved screenshot has the same 752 by 657 size as the in-process grab in
  // DemoWindowRendersToAPicture.
  EXPECT_EQ(QImage(QString::fromStdString(png.string())).size(), QSize(752, 657));
  // The block read after "Servo plug-in!" went into the user's history.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "servoprog" / "history"));
}

TEST(FlowTest, BlocksReadAreKeptInTheHistoryAndAFailureOnlyHints) {
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  // Written on the recorder's thread: each check waits for it first.
  f.FinishHistory();
  // Opened on the same path the rig's recorder writes to, so it sees exactly what the window kept.
  History history(rig.historyDir.path() / "history");
  auto servos = history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  EXPECT_EQ(servos[0].Entries.size(), 1u);  // the read after "Servo plug-in!"
  // Changing a byte makes the next read differ from the kept entry, so that read adds a second
  // entry.
  rig.adapter->Servo.Block[PB_ANGLE] = 99;
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  f.FinishHistory();
  EXPECT_EQ(history.Servos()[0].Entries.size(), 2u);
  ShellRig::Click(f.vgcrnrbtnCornerButton1);  // nothing changed: no new entry
  f.FinishHistory();
  EXPECT_EQ(history.Servos()[0].Entries.size(), 2u);

  // A history that cannot be written: the command succeeds, the log says
  // nothing more, the log's tooltip hints.
  ShellRig blocked;
  // A plain empty file takes the history's path, so the recorder of this second rig cannot write
  // there.
  std::filesystem::create_directories(blocked.historyDir.path());
  {
    std::FILE* file = std::fopen((blocked.historyDir.path() / "history").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  blocked.Ready();
  ShellRig::Click(blocked.form->vgcrnrbtnCornerButton1);
  blocked.form->FinishHistory();
  EXPECT_EQ(blocked.Log().last().toStdString(), "Success read parameter!");
  // Five lines: the three adapter lines, "Servo plug-in!" and "Success read parameter!". No line
  // reports the failed history write.
  EXPECT_EQ(blocked.Log().size(), 5);
  // The tooltip is printed on failure, so a wrong hint can be read straight from the test output.
  EXPECT_TRUE(blocked.form->Memo1->toolTip().contains(QLatin1String("history"))) << blocked.form->Memo1->toolTip().toStdString();
}

TEST(FlowTest, HiddenTwinsRunTheSameHandlers) {
  ShellRig rig;
  rig.Ready();
  emit rig.form->imgRead->Click();
  // Settle must report that the command finished before its log line is checked.
  EXPECT_TRUE(rig.Settle());
  EXPECT_EQ(rig.Log().last().toStdString(), "Success read parameter!");
  emit rig.form->img5->Click();
  EXPECT_TRUE(rig.Settle());
  EXPECT_EQ(rig.Log().last().toStdString(), "Success write parameter!");
}

TEST(FlowTest, SpinEditShowsOneDecimalAndWritesBackTheByteItCameFrom) {
  ShellRig rig;
  auto& f = *rig.form;
  auto& block = rig.adapter->Servo.Block;
  // Setting the overload flag ticks ckOLpro after the read, which enables the six time and level
  // edits.
  block[PB_FLAGS] = static_cast<std::uint8_t>(block[PB_FLAGS] | FLAG_OVERLOAD);
  block[PB_LEVEL_1_PWM + 1] = 14;  // level 1 time: 14 x 0.102 = 1.428 s
  block[PB_LEVEL_1_PWM + 5] = 83;  // level 3 time: 8.466 s, which encodes to 82
  rig.Ready();
  ASSERT_TRUE(f.ckOLpro->isChecked());
  EXPECT_TRUE(f.edtL1Time->isEnabled());
  EXPECT_EQ(f.edtL1Time->Text().toStdString(), "1.4 S");
  // Visiting a field without typing is no edit.
  f.edtL3Time->setFocus();
  f.edtL1Time->setFocus();
  // 8.466 s would re-encode to 82. An unchanged 83 after the write proves that merely focusing
  // edtL3Time committed nothing.
  ShellRig::Click(f.vgcrnrbtnCornerButton2);
  EXPECT_EQ(block[PB_LEVEL_1_PWM + 1], 14);
  EXPECT_EQ(block[PB_LEVEL_1_PWM + 5], 83);

  // A typed value beyond the range comes back as the maximum; a spin button
  // steps from the held value.
  f.edtL2Time->setFocus();
  // Ctrl+A selects the whole text, so the typed digits replace it instead of being appended.
  QTest::keyClick(f.edtL2Time, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(f.edtL2Time, QStringLiteral("12"));
  // Return commits the edit. 12 is beyond the range and is clamped to 10.5, both in the widget and
  // in the session.
  QTest::keyClick(f.edtL2Time, Qt::Key_Return);
  EXPECT_EQ(f.edtL2Time->Text().toStdString(), "10.5 S");
  EXPECT_DOUBLE_EQ(f.session().Pages.edtL2Time.Value(), 10.5);
  // The step goes from the held 1.428, giving 1.628, which shows as 1.6 with one decimal.
  f.edtL1Time->stepBy(1);
  EXPECT_EQ(f.edtL1Time->Text().toStdString(), "1.6 S");  // 1.428 + 0.2
  // Unticking the box disables the six edits.
  ShellRig::Click(f.ckOLpro);
  EXPECT_FALSE(f.session().Pages.ckOLpro.Checked());
  EXPECT_FALSE(f.edtL1Time->isEnabled());
}

TEST(FlowTest, NarrowBandAndSsrExcludeEachOtherThroughTheWidgets) {
  ShellRig rig;
  auto& f = *rig.form;
  ShellRig::Click(f.ckNB);
  EXPECT_TRUE(f.ckNB->isChecked());
  EXPECT_FALSE(f.ckSSR->isEnabled());
  // Without Ready the angle is 21. Narrow band halves it to 10, integer division dropping the
  // half.
  EXPECT_EQ(f.rztrAngle->value(), 10);  // 21 halved
  EXPECT_EQ(f.lbl2->text().toStdString(), "Servo Angle: 10");
  ShellRig::Click(f.ckSSR);  // disabled: the user cannot tick it
  EXPECT_FALSE(f.ckSSR->isChecked());
  EXPECT_FALSE(f.session().Pages.ckSSR.Checked());
  ShellRig::Click(f.ckNB);
  EXPECT_FALSE(f.ckNB->isChecked());
  EXPECT_TRUE(f.ckSSR->isEnabled());
  // Unticking doubles the 10 back to 20, not 21, so the unit lost in halving stays lost.
  EXPECT_EQ(f.rztrAngle->value(), 20);
}

TEST(FlowTest, SaveAndOpenThroughTheDialogs) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  const QString file = QString::fromStdString((dir.path() / "servo").string());

  // The command buttons are disabled while the dialog is open.
  bool disabledMeanwhile = false;
  QStringList filters;
  // The callback runs while the save dialog is showing, so it sees the buttons as they are
  // mid-command, along with the filters that dialog offers.
  ShellRig::AnswerFileDialog(f.dlgSave1, file, [&] {
    disabledMeanwhile = !f.vgcrnrbtnCornerButton1->isEnabled() && !f.vgcrnrbtnCornerButton6->isEnabled();
    filters = f.dlgSave1->Showing()->nameFilters();
  });
  // CornerButton4 is Save; it runs the dialog answered above.
  ShellRig::Click(f.vgcrnrbtnCornerButton4);
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_EQ(filters, QStringList{QStringLiteral("Servo config file(*.svo)")});
  EXPECT_TRUE(f.vgcrnrbtnCornerButton1->isEnabled());
  // Saved under exactly the given name: 95 bytes, the controls merged in.
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "servo"));
  // 95 bytes is also sizeof(ParamBlock), which ShortcutsTakeTheValueStillBeingTyped checks for a
  // saved file.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "servo"), 95u);
  const int saved = f.rztrAngle->value();

  f.rztrAngle->setFocus();
  // One step away from the saved angle, so that Open has something to undo.
  QTest::keyClick(f.rztrAngle, Qt::Key_Right);
  ASSERT_NE(f.rztrAngle->value(), saved);
  EXPECT_EQ(f.dlgOpen1->FilterIndex, 1);
  ShellRig::AnswerFileDialog(f.dlgOpen1, file);
  // CornerButton3 is Open; it must bring back the angle held in the file.
  ShellRig::Click(f.vgcrnrbtnCornerButton3);
  EXPECT_EQ(f.rztrAngle->value(), saved);
  // No message box was raised by either file command.
  EXPECT_TRUE(rig.boxes.isEmpty());
  // File commands log nothing.
  EXPECT_EQ(rig.Log().last().toStdString(), "Servo plug-in!");

  // The dialogs share one window, which never offers the name chosen last
  // time; cancelling changes nothing.
  QString offered = QStringLiteral("unseen");
  // An empty answer cancels the dialog. The callback reads the dialog's file-name field, and if no
  // such field is found, offered stays "unseen" and the check below fails.
  ShellRig::AnswerFileDialog(f.dlgOpen1, QString(), [&] {
    if (auto* name = f.dlgOpen1->Showing()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      offered = name->text();
  });
  ShellRig::Click(f.vgcrnrbtnCornerButton3);
  EXPECT_EQ(offered, QString());
  EXPECT_EQ(f.rztrAngle->value(), saved);
}

TEST(FlowTest, AFileThatCannotBeWrittenIsShownWithItsNameAndReason) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  // The directory "gone" does not exist, so the save fails, and the target must not be created.
  const auto target = dir.path() / "gone" / "servo.svo";
  ShellRig::AnswerFileDialog(f.dlgSave1, QString::fromStdString(target.string()));
  ShellRig::Click(f.vgcrnrbtnCornerButton4);
  ASSERT_EQ(rig.boxes.size(), 1);
  // The box must name the chosen path. It is printed on failure so its wording can be checked.
  EXPECT_TRUE(rig.boxes[0].contains(QString::fromStdString(target.string()))) << rig.boxes[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FlowTest, AdapterRemovedStopsThePollAndShowsNotConnected) {
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  // Remove takes the adapter away, and the next Scan notices it.
  rig.adapter->Remove();
  rig.Scan();
  EXPECT_EQ(rig.Log().last().toStdString(), "Adapter remove!");
  EXPECT_FALSE(f.tmr1->isActive());
  EXPECT_FALSE(f.imgNoConn->isHidden());
  EXPECT_TRUE(f.imgConn->isHidden());
  EXPECT_EQ(f.imgNoConn->x(), 16);
  // The servo name is cleared back to its bare label.
  EXPECT_EQ(f.cxlblServoName->text().toStdString(), "Servo Name: ");
}

TEST(FlowTest, AnAdapterTheUserMayNotOpenIsReportedOnceWithTheFix) {
  HidControllerOptions base;
  // The enumeration always reports one adapter at this path.
  base.EnumerateHid = [](std::vector<HidapiDeviceInfo>& devices, std::string&) {
    devices = {{"/dev/hidraw7", ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID, "Adapter"}};
    return true;
  };
  // Opening always fails as permission denied, with the advice text for that path as its error.
  base.OpenHid = [](const HidapiDeviceInfo& info, std::unique_ptr<Transport>&, std::string& error) {
    error = HidapiPermissionAdvice(info.Path);
    return HidapiTransport::orPermissionDenied;
  };
  ShellRig rig({}, std::move(base), {"hid"});
  // Three scans but only two log lines, so the refused open is reported on the first scan and not
  // again.
  for (int i = 0; i < 3; ++i) rig.Scan();
  const QStringList log = rig.Log();
  ASSERT_EQ(log.size(), 2) << log.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(log[1].contains(QLatin1String("/dev/hidraw7")));
  EXPECT_TRUE(log[1].contains(QLatin1String("udev")));
  // No adapter ever opened, so the poll timer never starts.
  EXPECT_FALSE(rig.form->tmr1->isActive());
}

TEST(FlowTest, ShortcutsRunTheCommands) {
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  f.show();
  // The window must be active, or the key sequence would not reach its shortcuts.
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  // A shortcut presses its button visibly, so the click comes a moment later.
  QTest::keySequence(f.windowHandle(), QKeySequence(QStringLiteral("Ctrl+R")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.Log().last() == QLatin1String("Success read parameter!"); }));
  QTest::keySequence(f.windowHandle(), QKeySequence(QStringLiteral("Ctrl+Q")));
  // Ctrl+Q closes the window, which is waited for just as the delayed click is.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }));
}

// A command shortcut takes the value still being typed, as a click on its
// button does (the click moves the focus, which commits the edit): Ctrl+W
// writes it to the servo, Ctrl+S into the file.
TEST(FlowTest, ShortcutsTakeTheValueStillBeingTyped) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  auto& block = rig.adapter->Servo.Block;
  block[PB_FLAGS] = static_cast<std::uint8_t>(block[PB_FLAGS] | FLAG_OVERLOAD);
  rig.Ready();
  f.show();
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  // Decodes any byte range, the servo's block or a saved file's bytes, into a fresh ParamPages.
  auto decoded = [](const auto& bytes) {
    ParamBlock copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    auto pages = std::make_unique<ParamPages>();
    pages->ShowParameters(copy);
    return pages;
  };
  // Typed, neither Return pressed nor the focus moved.
  auto type = [&](shell::SpinEdit* edit, const char* text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QString::fromLatin1(text));
    // The focus is still in the edit, so the edit has not been committed by a focus change.
    ASSERT_EQ(QApplication::focusWidget(), edit);
  };

  // The servo must not already hold 80, or the check after the write would prove nothing.
  ASSERT_NE(decoded(block)->edtL1PWM.Value(), 80.0);
  type(f.edtL1PWM, "80");
  // The typed value has not yet reached the session; only the shortcut can carry it there.
  ASSERT_NE(f.session().Pages.edtL1PWM.Value(), 80.0);
  QTest::keySequence(f.windowHandle(), QKeySequence(QStringLiteral("Ctrl+W")));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rig.Log().last() == QLatin1String("Success write parameter!"); }));
  EXPECT_DOUBLE_EQ(decoded(block)->edtL1PWM.Value(), 80.0);
  EXPECT_EQ(f.edtL1PWM->Text().toStdString(), "80.0 %");

  const std::filesystem::path saved = dir.path() / "typed.svo";
  type(f.edtL2Time, "7");
  // Checks every 5 ms until the save dialog shows, then stops itself and chooses the file. The
  // dialog opens only after the shortcut's delayed click.
  auto* answer = new QTimer(&f);
  QObject::connect(answer, &QTimer::timeout, &f, [&] {
    if (f.dlgSave1->Showing() == nullptr) return;
    answer->stop();
    f.dlgSave1->Choose(QString::fromStdString(saved.string()));
  });
  answer->start(5);
  QTest::keySequence(f.windowHandle(), QKeySequence(QStringLiteral("Ctrl+S")));
  // Waits both for the command to end and for the file to exist.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.CommandRunning() && std::filesystem::exists(saved); }));
  std::ifstream in(saved, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), sizeof(ParamBlock));
  // The time is kept in steps of 0.102 s: within one step of the typed value.
  EXPECT_NEAR(decoded(bytes)->edtL2Time.Value(), 7.0, 0.11);
  EXPECT_EQ(f.edtL2Time->Text().toStdString(), "7.0 S");
}

// The header and the picture under the panel drag the main window with any
// button, each drag ending when its button is released.
TEST(FlowTest, TheHeaderDragsTheWindowWithAnyButton) {
  ShellRig rig;
  auto& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  for (shell::ImageBox* handle : {f.img1, f.img2})
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
      SCOPED_TRACE(handle->objectName().toStdString() + (button == Qt::LeftButton ? " left" : " right"));
      const QPoint start = f.pos();
      // Pressed at (20, 10) and moved to (60, 15), so the window must move by the pointer's delta,
      // (40, 5).
      QTest::mousePress(handle, button, {}, QPoint(20, 10));
      QTest::mouseMove(handle, QPoint(60, 15));
      EXPECT_EQ(f.pos(), start + QPoint(40, 5));
      QTest::mouseRelease(handle, button, {}, QPoint(60, 15));
      const QPoint dropped = f.pos();
      // After the release, pointer movement must leave the window where it was dropped.
      QTest::mouseMove(handle, QPoint(5, 5));
      EXPECT_EQ(f.pos(), dropped);
    }
}

TEST(FlowTest, StatusLogScrollsToItsNewestLine) {
  ShellRig rig;
  auto& f = *rig.form;
  f.show();
  // Forty lines are more than the log shows at once, so the scroll bar gets a range above zero.
  for (int i = 0; i < 40; ++i) f.LogMessage("line " + std::to_string(i));
  f.LogMessage("");
  auto* bar = f.Memo1->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  // The newest line is in view: the bar stands at its maximum.
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(rig.Log().last(), QString());  // an empty text is an empty line
}

TEST(FlowTest, DemoWindowRendersToAPicture) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  f.show();
  const QString png = QString::fromStdString((dir.path() / "window.png").string());
  ASSERT_TRUE(f.grab().save(png));
  QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(752, 657));
  QSet<QRgb> colours;
  // Every fourth pixel in both directions is sampled. Over 200 distinct colours shows the window
  // was really painted, not left blank.
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 200);
  EXPECT_TRUE(f.windowTitle().contains(QLatin1String("demo")));
}

TEST(FlowTest, WithoutADisplayTheWindowSaysSoAndFails) {
  TempDir dir;
  const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  std::vector<std::pair<std::string, std::string>> saved;
  // Only the variables that are set are saved and unset. Those already unset stay unset after the
  // run.
  for (const char* name : names)
    if (const char* value = std::getenv(name)) {
      saved.emplace_back(name, value);
      unsetenv(name);
    }
  ProcessResult run = RunProcess({SERVOPROG_GUI_BIN, "--demo"}, dir.path());
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
  // The error must also suggest the command-line program with the simulated device.
  EXPECT_NE(run.err.find("servoprog --device sim read"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace servoprog::test

#include "FlowTest.moc"
