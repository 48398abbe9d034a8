// What the window offers beside its specified behaviour: the status log kept
// with its times, and the help.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <filesystem>

#include "shell/ShellRig.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

QString ReadAll(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll());
}

TEST(StatusLogTest, SaveLogAndCopyKeepEveryShownLineWithItsTime) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
  rig.Ready();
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
  const QStringList savedLines = saved.chopped(1).split(QLatin1Char('\n'));
  // The lines shown stay as they are; the file has each one after its time.
  const QStringList shown = rig.Log();
  ASSERT_GE(shown.size(), 4);
  EXPECT_EQ(shown.first().toStdString(), "V21.09");
  ASSERT_EQ(savedLines.size(), shown.size());
  const QRegularExpression stamped(QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (.*)$)"));
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const auto match = stamped.match(savedLines[i]);
    ASSERT_TRUE(match.hasMatch()) << savedLines[i].toStdString();
    EXPECT_EQ(match.captured(2), shown[i]);
    const QDateTime when = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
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
  EXPECT_TRUE(rig.boxes[0].contains(QString::fromStdString(gone.string()))) << rig.boxes[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(gone));
  // Cancelled: the saved log stays as it was.
  f.LogMessage("later");
  ShellRig::AnswerFileDialog(f.dlgSaveLog, QString());
  f.SaveLogAction->trigger();
  EXPECT_EQ(ReadAll(file), saved);
}

}  // namespace
}  // namespace servoprog::test
