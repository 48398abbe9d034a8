/*
 * Builds a fixed-size borderless confirmation dialog: a stretched background picture, a
 * word-wrapped message label and Yes/No buttons. Callers set the text with SetMessage, then call
 * ShowModal, which focuses Yes and blocks in exec(). Confirmed is 1 after Yes and 0 after No.
 * Pressing on the background drags the window through a WindowDrag child, and Escape is swallowed,
 * so the buttons end the dialog.
 */
#include "shell/Form2.h"

#include <QKeyEvent>

namespace servoprog::shell {

namespace {

// The size is set in pixels rather than points, so the text matches the fixed pixel geometry
// below.
QFont PixelFont(const char* family, int pixels, bool bold) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Form2"));
  setAccessibleName(tr("Confirmation"));
  setFixedSize(442, 196);
  setFont(PixelFont("MS Sans Serif", 11, false));
  setModal(false);

  img1 = new ImageBox(this);
  img1->setObjectName(QStringLiteral("img1"));
  img1->setGeometry(0, 0, 442, 196);
  img1->SetPicture(QStringLiteral(":/images/dialog.svg"), ImageBox::ifStretch);
  img1->setAccessibleName(tr("Dialog background"));
  // The dialog's drag lives as its child: the class keeps no other member.
  (new WindowDrag(this))->Watch(img1);
  connect(img1, &ImageBox::MouseDown, this, &TForm2::img1MouseDown);

  ilbl1 = new QLabel(this);
  ilbl1->setObjectName(QStringLiteral("ilbl1"));
  ilbl1->setWordWrap(true);
  ilbl1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ilbl1->setFont(PixelFont("Arial", 13, false));
  ilbl1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  ilbl1->setGeometry(16, 48, 417, 64);
  ilbl1->setAccessibleName(tr("Message"));

  btn1 = new QPushButton(QStringLiteral("Yes"), this);
  btn1->setObjectName(QStringLiteral("btn1"));
  btn1->setGeometry(56, 138, 113, 33);
  btn1->setFont(PixelFont("MS Sans Serif", 13, true));
  // With no default or auto-default button, Enter does not answer through QDialog's default-button
  // handling.
  btn1->setAutoDefault(false);
  btn1->setDefault(false);
  btn1->setAccessibleName(QStringLiteral("Yes"));
  connect(btn1, &QPushButton::clicked, this, &TForm2::btn1Click);

  btn2 = new QPushButton(QStringLiteral("No"), this);
  btn2->setObjectName(QStringLiteral("btn2"));
  btn2->setGeometry(264, 138, 113, 33);
  btn2->setFont(PixelFont("MS Sans Serif", 13, true));
  btn2->setAutoDefault(false);
  btn2->setDefault(false);
  btn2->setAccessibleName(QStringLiteral("No"));
  connect(btn2, &QPushButton::clicked, this, &TForm2::btn2Click);

  setTabOrder(btn1, btn2);
  // Starts as 0, the same as No, until a button sets it.
  Confirmed = 0;
}

void TForm2::SetMessage(const QString& text) {
  ilbl1->setText(text);
  // heightForWidth gives -1 when the label reports no height-for-width. The size hint's height is
  // then used instead.
  int height = ilbl1->heightForWidth(417);
  ilbl1->resize(417, height > 0 ? height : ilbl1->sizeHint().height());
}

void TForm2::ShowModal() {
  btn1->setFocus();
  exec();
}

void TForm2::img1MouseDown(Qt::MouseButton button) {
  // Any button drags the borderless dialog, until that button is released.
  if (auto* drag = findChild<WindowDrag*>(QString(), Qt::FindDirectChildrenOnly)) drag->Begin(button);
}

void TForm2::btn1Click() {
  Confirmed = 1;
  close();
}

void TForm2::btn2Click() {
  Confirmed = 0;
  close();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject on Escape. Accepting it here leaves the answer to the two buttons.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace servoprog::shell
