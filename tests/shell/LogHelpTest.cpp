// What the window offers beside its specified behaviour: the status log kept
// with its times, and the help.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>

#include "shell/ShellRig.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

// EXPECT rather than ASSERT: a file that fails to open is recorded as a failure, and reading the
// unopened file gives empty content.
QString ReadAll(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll());
}

TEST(StatusLogTest, SaveLogAndCopyKeepEveryShownLineWithItsTime) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  // One second back, so a line logged in the second the test starts is not counted too early.
  const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
  rig.Ready();
  // An empty line and a line of non-ASCII UTF-8 text must survive both the file and the clipboard
  // unchanged.
  f.LogMessage("");
  f.LogMessage("S\xC3\xA9rvo \xE2\x80\x94 done");

  ASSERT_NE(f.LogMenu, nullptr);
  QStringList captions;
  for (QAction* action : f.LogMenu->actions()) captions << action->text();
  EXPECT_EQ(captions, (QStringList{QStringLiteral("Save log\u2026"), QStringLiteral("Copy")}));
  EXPECT_EQ(f.Memo1->contextMenuPolicy(), Qt::CustomContextMenu);

  const auto file = dir.path() / "servo.log";
  ShellRig::AnswerFileDialog(f.dlgSaveLog, QString::fromStdString(file.string()));
  f.SaveLogAction->trigger();
  EXPECT_TRUE(rig.boxes.isEmpty());
  const QString saved = ReadAll(file);
  ASSERT_TRUE(saved.endsWith(QLatin1Char('\n')));
  // The file must end in a newline; removing it first keeps split() from adding an empty last
  // entry.
  const QStringList savedLines = saved.chopped(1).split(QLatin1Char('\n'));
  // The lines shown stay as they are; the file has each one after its time.
  const QStringList shown = rig.Log();
  ASSERT_GE(shown.size(), 4);
  EXPECT_EQ(shown.first().toStdString(), "V21.09");
  ASSERT_EQ(savedLines.size(), shown.size());
  // A stamp to the second, two spaces, then the shown text exactly, captured as group 2.
  const QRegularExpression stamped(QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (.*)$)"));
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const auto match = stamped.match(savedLines[i]);
    ASSERT_TRUE(match.hasMatch()) << savedLines[i].toStdString();
    EXPECT_EQ(match.captured(2), shown[i]);
    const QDateTime when =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Saved stamps have no milliseconds, so start's are dropped: a start of 10:00:05.700 becomes
    // 10:00:05.000, and a line stamped 10:00:05 passes.
    EXPECT_GE(when, start.addMSecs(-start.time().msec()));
    EXPECT_LE(when, QDateTime::currentDateTime());
  }

  // Copy without a selection: the same lines as the file.
  QGuiApplication::clipboard()->clear();
  f.CopyLogAction->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), saved);

  // A file that cannot be written is reported with its name; nothing is left.
  const auto gone = dir.path() / "gone" / "servo.log";
  ShellRig::AnswerFileDialog(f.dlgSaveLog, QString::fromStdString(gone.string()));
  f.SaveLogAction->trigger();
  ASSERT_EQ(rig.boxes.size(), 1);
  EXPECT_TRUE(rig.boxes[0].contains(QString::fromStdString(gone.string())))
      << rig.boxes[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(gone));
  // Cancelled: the saved log stays as it was.
  f.LogMessage("later");
  ShellRig::AnswerFileDialog(f.dlgSaveLog, QString());
  f.SaveLogAction->trigger();
  EXPECT_EQ(ReadAll(file), saved);
}

// Every parameter the window can show, by the caption the window shows it
// under: the help page must explain each one.
TEST(HelpTest, F1AndTheHeaderButtonOpenAPageNamingEveryParameter) {
  ShellRig rig;
  auto& f = *rig.form;
  f.show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  // The help dialog does not exist until it is first asked for.
  EXPECT_EQ(f.HelpDialog, nullptr);
  QTest::keyClick(&f, Qt::Key_F1);
  ASSERT_NE(f.HelpDialog, nullptr);
  EXPECT_TRUE(f.HelpDialog->isVisible());
  const QString page = f.HelpBrowser->toPlainText();
  EXPECT_TRUE(page.contains(QStringLiteral("Firmware update")));
  EXPECT_TRUE(page.contains(QStringLiteral("Files")));
  QStringList captions;
  for (QLabel* label :
       {f.lbl2, f.lbl6, f.lbl4, f.lbl3, f.lbl5, f.lbl7, f.lbl8, f.lbl9, f.lbl10, f.lbl13, f.lbl12})
    captions << label->text().section(QLatin1Char(':'), 0, 0).trimmed();
  for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{
           f.ckOLpro, f.ckSoftStart, f.ckInv, f.ckNB, f.ckSSR, f.ck1})
    captions << box->text();
  for (int i = 0; i < f.cbbLostPPM->count(); ++i) captions << f.cbbLostPPM->itemText(i);
  for (const QString& caption : captions) {
    ASSERT_FALSE(caption.isEmpty());
    EXPECT_TRUE(page.contains(caption)) << caption.toStdString();
  }

  f.HelpDialog->hide();
  ShellRig::Click(f.HelpButton);
  EXPECT_TRUE(f.HelpDialog->isVisible());
}

TEST(HelpTest, EachParameterTipExplainsItWithUnitRangeAndStartValue) {
  ShellRig rig;
  auto& f = *rig.form;
  const QRegularExpression tip(QStringLiteral(
      R"(^[A-Za-z0-9 ]+: [A-Z][^\n]{15,}\.\nUnit: [^.]+\. Range: .+ (to|or) .+\. At start: (.+)\. \(F1: help\)$)"));
  const std::pair<QWidget*, const char*> parameters[] = {
      {f.rztrAngle, "21"},       {f.rztrNeutral, "0"},
      {f.rztrDamping, "50"},     {f.rztrPWM, "39.2 %"},
      {f.rztrSensi, "High"},     {f.ckOLpro, "off"},
      {f.edtL1Time, "1.5 S"},    {f.edtL1PWM, "60.0 %"},
      {f.edtL2Time, "5.0 S"},    {f.edtL2PWM, "40.0 %"},
      {f.edtL3Time, "10.5 S"},   {f.edtL3PWM, "29.0 %"},
      {f.ckSoftStart, "off"},    {f.ckInv, "off"},
      {f.ckNB, "off"},           {f.ckSSR, "off"},
      {f.cbbLostPPM, "Release"}, {f.rztr3, nullptr},
      {f.rztr2, nullptr},        {f.ck1, "off"},
  };
  for (const auto& [widget, start] : parameters) {
    SCOPED_TRACE(widget->objectName().toStdString());
    const auto match = tip.match(widget->toolTip());
    ASSERT_TRUE(match.hasMatch()) << widget->toolTip().toStdString();
    // For rztr3 and rztr2 only the tip's form is checked, not its start value.
    if (start != nullptr) {
      EXPECT_EQ(match.captured(2).toStdString(), start);
    }
  }
}

}  // namespace
}  // namespace servoprog::test
