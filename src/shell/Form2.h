// The confirmation dialog: a small borderless window with a message and the
// buttons "Yes" and "No". The answer travels only through Confirmed.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "shell/Widgets.h"

namespace servoprog::shell {

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

  ImageBox* img1;
  QLabel* ilbl1;
  QPushButton* btn1;
  QPushButton* btn2;
  // 1 after "Yes", 0 after "No" and after construction; a close by any other
  // means leaves it as it was.
  int Confirmed = 0;

  // Sets the message; the label keeps its width and takes the height its
  // wrapped text needs.
  void SetMessage(const QString& text);
  // Shows the dialog modally; returns when it closes.
  void ShowModal();

  void img1MouseDown(Qt::MouseButton button);
  void btn1Click();
  void btn2Click();

 protected:
  // Escape does not close the dialog: only an answer or the system's close does.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace servoprog::shell
