// The live window against its control inventory, and its state right after
// start-up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "params/ParamPages.h"

#include "shell/ShellRig.h"

namespace servoprog::test {
namespace {

// Only the w and h checks look for this value: a row holding it for either leaves that dimension
// unchecked, so the measured size can follow the font in use.
constexpr int AUTO = -1;    // the control sizes itself to its text
// Only x is compared with this value; a row with x equal to SKIP has none of x, y, w or h checked,
// so the zeros after it in such rows are never read.
constexpr int SKIP = -999;  // a sheet: it fills its page control

// One row of the inventory: the object name looked up under the form, the class name given to
// inherits(), the object name the parent widget must have, the geometry in the parent's
// coordinates, and the expected hidden and enabled state.
struct Control {
  const char* name;
  const char* kind;
  const char* parent;
  int x, y, w, h;
  // Compared with !isHidden(), the widget's own hidden flag, not whether it is on screen.
  bool shown;
  // Compared with isEnabled(), which is also false when an ancestor is disabled.
  bool enabled;
  // An empty string is still checked: cxm1's row demands empty text, unlike a nullptr row.
  const char* text;  // nullptr: not checked
};

// After start-up (only page cxtbsht1 of the parameter pages shows): captions, the restacked command column and the indicator
// as start-up leaves them.
const Control INVENTORY[] = {
    {"cxpgcntrl2", "servoprog::shell::PageControl", "Form1", -8, 0, 760, 697, true, true, nullptr},
    {"cxtbsht5", "QWidget", "cxpgcntrl2", SKIP, 0, 0, 0, true, true, nullptr},
    {"img2", "servoprog::shell::ImageBox", "cxtbsht5", 0, 503, 750, 39, true, true, nullptr},
    {"img1", "servoprog::shell::ImageBox", "cxtbsht5", 0, 0, 760, 245, true, true, nullptr},
    {"btn2", "QPushButton", "cxtbsht5", 206, 24, 75, 25, false, true, "exit"},
    {"rzpnl1", "QFrame", "cxtbsht5", 0, 245, 760, 440, true, true, nullptr},
    {"btn1", "QPushButton", "rzpnl1", 536, 288, 75, 25, false, true, "btn1"},
    {"cxpgcntrl1", "servoprog::shell::PageControl", "rzpnl1", 0, 0, 761, 440, true, true, nullptr},
    {"cxtbsht1", "QWidget", "cxpgcntrl1", SKIP, 0, 0, 0, true, true, nullptr},
    {"img4", "servoprog::shell::ImageBox", "cxtbsht1", 1, 0, 760, 412, true, true, nullptr},
    {"lbl2", "QLabel", "cxtbsht1", 64, 64, AUTO, AUTO, true, true, "Servo Angle: 21"},
    {"rztrAngle", "QSlider", "cxtbsht1", 224, 64, 132, 25, true, true, nullptr},
    {"lbl6", "QLabel", "cxtbsht1", 64, 93, AUTO, AUTO, true, true, "Servo Neutral: 0"},
    {"rztrNeutral", "QSlider", "cxtbsht1", 224, 93, 132, 25, true, true, nullptr},
    {"lbl4", "QLabel", "cxtbsht1", 64, 123, AUTO, AUTO, true, true, "Damping Factor: 50"},
    {"rztrDamping", "QSlider", "cxtbsht1", 224, 121, 132, 25, true, true, nullptr},
    {"lbl3", "QLabel", "cxtbsht1", 64, 152, AUTO, AUTO, true, true, "PWM Power: 39.2 %"},
    {"rztrPWM", "QSlider", "cxtbsht1", 224, 150, 132, 25, true, true, nullptr},
    {"lbl5", "QLabel", "cxtbsht1", 64, 181, AUTO, AUTO, true, true, "Sensitivity: High"},
    {"rztrSensi", "QSlider", "cxtbsht1", 224, 179, 132, 25, true, true, nullptr},
    {"ckOLpro", "QCheckBox", "cxtbsht1", 64, 232, 249, 17, true, true, "Over Load Protection"},
    {"lbl8", "QLabel", "cxtbsht1", 64, 256, AUTO, AUTO, true, true, "Level 1: "},
    {"edtL1Time", "servoprog::shell::SpinEdit", "cxtbsht1", 136, 252, 81, AUTO, true, false, "1.5 S"},
    {"edtL1PWM", "servoprog::shell::SpinEdit", "cxtbsht1", 232, 252, 81, AUTO, true, false, "60.0 %"},
    {"lbl9", "QLabel", "cxtbsht1", 64, 280, AUTO, AUTO, true, true, "Level 2: "},
    {"edtL2Time", "servoprog::shell::SpinEdit", "cxtbsht1", 136, 276, 81, AUTO, true, false, "5.0 S"},
    {"edtL2PWM", "servoprog::shell::SpinEdit", "cxtbsht1", 232, 276, 81, AUTO, true, false, "40.0 %"},
    {"lbl10", "QLabel", "cxtbsht1", 64, 304, AUTO, AUTO, true, true, "Level 3: "},
    {"edtL3Time", "servoprog::shell::SpinEdit", "cxtbsht1", 136, 300, 81, AUTO, true, false, "10.5 S"},
    {"edtL3PWM", "servoprog::shell::SpinEdit", "cxtbsht1", 232, 300, 81, AUTO, true, false, "29.0 %"},
    {"ckSoftStart", "QCheckBox", "cxtbsht1", 392, 64, 115, 17, true, true, "Soft Start"},
    {"ckInv", "QCheckBox", "cxtbsht1", 392, 96, 115, 17, true, true, "Reverse"},
    {"ckNB", "QCheckBox", "cxtbsht1", 392, 128, 115, 17, true, true, "Narrow Band"},
    {"ckSSR", "QCheckBox", "cxtbsht1", 392, 160, 115, 17, true, true, "SANWA SSR"},
    {"lbl7", "QLabel", "cxtbsht1", 392, 184, AUTO, AUTO, true, true, "Lose PPM Protection"},
    {"cbbLostPPM", "QComboBox", "cxtbsht1", 392, 200, 177, 23, true, true, "Release"},
    {"cxgrpbx2", "QGroupBox", "cxtbsht1", 392, 240, 201, 81, true, true, "  Servo Information  "},
    {"cxlblServoName", "QLabel", "cxgrpbx2", 8, 16, AUTO, AUTO, true, true, "Servo Name: "},
    {"cxlblManuf", "QLabel", "cxgrpbx2", 8, 36, AUTO, AUTO, true, true, "Manufacture: "},
    {"cxlblFirm", "QLabel", "cxgrpbx2", 8, 56, AUTO, AUTO, true, true, "Firmware: "},
    {"imgConn", "servoprog::shell::ImageBox", "cxtbsht1", 24, 378, 24, 24, false, false, nullptr},
    {"imgNoConn", "servoprog::shell::ImageBox", "cxtbsht1", 16, 378, 25, 24, true, false, nullptr},
    {"img7", "servoprog::shell::ImageBox", "cxtbsht1", 448, 0, 225, 40, true, true, nullptr},
    {"img8", "servoprog::shell::ImageBox", "cxtbsht1", 536, 352, 209, 49, true, true, nullptr},
    {"lbl1", "QLabel", "cxtbsht1", 280, 8, AUTO, AUTO, false, true, "PPM Range: 500~2500 us"},
    {"rztrPPM", "QSlider", "cxtbsht1", 352, 4, 100, 25, false, true, nullptr},
    {"cxlbl1", "QLabel", "cxtbsht1", 184, 0, AUTO, AUTO, false, true, "Basic Parameter"},
    {"cxtbsht2", "QWidget", "cxpgcntrl1", SKIP, 0, 0, 0, false, true, nullptr},
    {"vgscn2", "QWidget", "cxtbsht2", 0, 0, 761, 416, true, true, nullptr},
    {"vgbckgrndRoot2", "QWidget", "vgscn2", 0, 0, 761, 416, true, true, nullptr},
    {"vgrctnglRectangle1", "QFrame", "vgbckgrndRoot2", 36, 34, 364, 227, true, true, nullptr},
    {"vgtrckTrack1", "QSlider", "vgrctnglRectangle1", 247, 87, 100, 15, true, true, nullptr},
    {"vgtrckbrTrackBar1", "QSlider", "vgrctnglRectangle1", 247, 113, 100, 15, true, true, nullptr},
    {"cxtbsht3", "QWidget", "cxpgcntrl1", SKIP, 0, 0, 0, false, true, nullptr},
    {"btn5", "QPushButton", "cxtbsht3", 136, 80, 75, 25, true, true, "btn5"},
    {"cxtbsht4", "QWidget", "cxpgcntrl1", SKIP, 0, 0, 0, false, true, nullptr},
    {"img9", "servoprog::shell::ImageBox", "cxtbsht4", 0, 0, 761, 416, true, true, nullptr},
    {"lbl13", "QLabel", "cxtbsht4", 64, 53, AUTO, AUTO, true, true, "PWM Power:"},
    {"rztr3", "QSlider", "cxtbsht4", 224, 49, 153, 32, true, true, nullptr},
    {"lbl12", "QLabel", "cxtbsht4", 64, 88, AUTO, AUTO, true, true, "ProPTL:"},
    {"rztr2", "QSlider", "cxtbsht4", 224, 80, 153, 25, true, true, nullptr},
    {"ck1", "QCheckBox", "cxtbsht4", 64, 136, 115, 17, true, true, "Inversion"},
    {"cxgrpbx4", "QGroupBox", "cxtbsht4", 64, 168, 185, 81, true, true, "Servo Information"},
    {"cxlbl7", "QLabel", "cxgrpbx4", 8, 56, AUTO, AUTO, true, true, "Firmware: "},
    {"cxlbl5", "QLabel", "cxtbsht4", 72, 184, AUTO, AUTO, true, true, "Servo Name: "},
    {"cxlbl6", "QLabel", "cxtbsht4", 72, 204, AUTO, AUTO, true, true, "Manufacture: "},
    {"cxlbl4", "QLabel", "cxtbsht4", 176, 8, AUTO, AUTO, false, true, "Basic Parameter"},
    {"btn3", "QPushButton", "rzpnl1", 736, 352, 75, 25, false, true, "btn1"},
    {"btn4", "QPushButton", "rzpnl1", 736, 328, 75, 25, false, true, "btn1"},
    {"img5", "servoprog::shell::ImageBox", "rzpnl1", 711, 93, 85, 50, false, true, nullptr},
    {"imgRead", "servoprog::shell::ImageBox", "rzpnl1", 711, 48, 85, 50, false, true, nullptr},
    {"imgEXIT", "servoprog::shell::ImageBox", "rzpnl1", 711, 273, 85, 50, false, true, nullptr},
    {"imgOpen", "servoprog::shell::ImageBox", "rzpnl1", 711, 138, 85, 50, false, true, nullptr},
    {"imgSave", "servoprog::shell::ImageBox", "rzpnl1", 711, 183, 85, 50, false, true, nullptr},
    {"imgUPF", "servoprog::shell::ImageBox", "rzpnl1", 711, 228, 85, 50, false, true, nullptr},
    {"img3", "servoprog::shell::ImageBox", "rzpnl1", 620, 40, 85, 50, false, false, nullptr},
    {"img6", "servoprog::shell::ImageBox", "rzpnl1", 616, 88, 85, 50, false, false, nullptr},
    {"vgscn1", "QWidget", "rzpnl1", 640, 7, 133, 369, true, true, nullptr},
    {"vgbckgrndRoot1", "QWidget", "vgscn1", 0, 0, 133, 369, true, true, nullptr},
    {"vgcrnrbtnCornerButton1", "servoprog::shell::CornerButton", "vgbckgrndRoot1", 5, 20, 87, 31, true, true, "Read"},
    {"vgcrnrbtnCornerButton2", "servoprog::shell::CornerButton", "vgbckgrndRoot1", 5, 68, 87, 31, true, true, "Write"},
    {"vgcrnrbtnCornerButton3", "servoprog::shell::CornerButton", "vgbckgrndRoot1", 5, 116, 87, 31, true, true, "Open"},
    {"vgcrnrbtnCornerButton4", "servoprog::shell::CornerButton", "vgbckgrndRoot1", 5, 164, 87, 31, true, true, "Save"},
    {"vgcrnrbtnCornerButton5", "servoprog::shell::CornerButton", "vgbckgrndRoot1", 5, 212, 87, 31, true, true, "UPF"},
    {"vgcrnrbtnCornerButton9", "servoprog::shell::CornerButton", "vgbckgrndRoot1", 5, 260, 87, 31, true, true, "Deault"},
    {"vgcrnrbtnCornerButton6", "servoprog::shell::CornerButton", "vgbckgrndRoot1", 5, 308, 87, 31, true, true, "Exit"},
    {"TestBMP", "QToolButton", "vgbckgrndRoot1", 100, 20, 83, 35, false, false, nullptr},
    {"cxm1", "QPlainTextEdit", "cxtbsht5", 656, 8, 57, 73, false, true, ""},
    {"cxlbl3", "QLabel", "cxtbsht5", 516, 32, AUTO, AUTO, false, true, "Programming Software V1.0"},
    {"cxhyprlnkdt1", "QLineEdit", "cxtbsht5", 598, 1, 129, AUTO, false, true, nullptr},
    {"vgScene1", "QWidget", "cxtbsht5", 38, 109, 690, 124, true, true, nullptr},
    {"Root1", "QWidget", "vgScene1", 0, 0, 690, 124, true, true, nullptr},
    {"Memo1", "QPlainTextEdit", "Root1", 0, 0, 690, 124, true, true, "V21.09"},
};

// The first matching type decides which property is the text, so check boxes and push buttons are
// read through QAbstractButton::text(). A widget of none of these types gives an empty string, so
// any row naming text for such a widget fails.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
  if (auto* spin = qobject_cast<shell::SpinEdit*>(widget)) return spin->Text();
  return {};
}

// ASSERT inside the loop ends the whole test at the first missing widget or parentless widget;
// SCOPED_TRACE tags every failure with the row's name.
TEST(InventoryTest, EveryControlStandsWhereTheLayoutPutsIt) {
  ShellRig rig;
  for (const Control& c : INVENTORY) {
    SCOPED_TRACE(c.name);
    auto* widget = rig.form->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    // inherits() matches the class name including its namespace, as the table spells it, and also
    // passes subclasses; on a mismatch the real class name is printed.
    EXPECT_TRUE(widget->inherits(c.kind)) << widget->metaObject()->className();
    ASSERT_NE(widget->parentWidget(), nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.parent);
    // Sheets fill their page control, so only their parent, hidden and enabled state are compared.
    if (c.x != SKIP) {
      EXPECT_EQ(widget->x(), c.x);
      EXPECT_EQ(widget->y(), c.y);
      if (c.w != AUTO) {
        EXPECT_EQ(widget->width(), c.w);
      }
      if (c.h != AUTO) {
        EXPECT_EQ(widget->height(), c.h);
      }
    }
    // Because the flag is the widget's own, vgscn2 counts as shown although its page cxtbsht2 is
    // hidden.
    EXPECT_EQ(!widget->isHidden(), c.shown);
    EXPECT_EQ(widget->isEnabled(), c.enabled);
    if (c.text != nullptr) {
      // TextOf returns an empty string for a type it does not know, so a row with text fails for
      // such a widget.
      EXPECT_EQ(TextOf(widget).toStdString(), c.text);
    }
  }
}

// The demo note and the help button sit in the header over its picture, never
// over a control of the layout, and only a demo window has the note.
TEST(InventoryTest, DemoModeIsSaidInTheHeaderAwayFromEveryControl) {
  // The rig built with default arguments gives a window with the badge; the one built at the end,
  // with false as its last argument, has none.
  ShellRig rig;
  ASSERT_NE(rig.form->DemoBadge, nullptr);
  EXPECT_FALSE(rig.form->DemoBadge->isHidden());
  EXPECT_EQ(rig.form->DemoBadge->text().toStdString(), "demo: virtual adapter");
  ASSERT_NE(rig.form->HelpButton, nullptr);
  for (QWidget* badge :
       {static_cast<QWidget*>(rig.form->DemoBadge), static_cast<QWidget*>(rig.form->HelpButton)}) {
    SCOPED_TRACE(badge->objectName().toStdString());
    // mapTo() carries the badge's top-left corner up through each parent into the form's
    // coordinates, giving a rectangle comparable with every other control's.
    const QRect area(badge->mapTo(rig.form.get(), QPoint(0, 0)), badge->size());
    // The whole badge must lie inside the form, not only overlap it.
    EXPECT_TRUE(rig.form->rect().contains(area));
    for (const Control& c : INVENTORY) {
      auto* widget = rig.form->findChild<QWidget*>(QString::fromLatin1(c.name));
      ASSERT_NE(widget, nullptr);
      // Its own parents and the header picture it is drawn on contain it.
      if (widget->isAncestorOf(badge) || widget == rig.form->img1) continue;
      // Hidden controls such as btn2 and lbl1 are mapped and compared too, since their hidden flag
      // is not checked here.
      const QRect other(widget->mapTo(rig.form.get(), QPoint(0, 0)), widget->size());
      EXPECT_FALSE(area.intersects(other)) << c.name;
    }
  }
  // Both the member and any QLabel named DemoBadge beneath the form must be absent, so a badge
  // that was created and merely hidden would fail.
  ShellRig plain({}, {}, {SIM_SOURCE_NAME}, false);
  EXPECT_EQ(plain.form->DemoBadge, nullptr);
  EXPECT_TRUE(plain.form->findChildren<QLabel*>(QStringLiteral("DemoBadge")).isEmpty());
}

// QFont::pixelSize() returns -1 for a font sized in points, so each listed font must have been set
// in pixels.
TEST(InventoryTest, FontsAndColoursAfterStartUp) {
  ShellRig rig;
  auto& f = *rig.form;
  struct Font {
    QWidget* widget;
    const char* family;
    int pixels;
    bool bold;
  };
  const Font fonts[] = {
      {f.lbl2, "Arial", 15, false},        {f.lbl7, "Arial", 15, false},
      {f.ckOLpro, "Arial", 15, false},     {f.ckSSR, "Arial", 15, false},
      {f.edtL1Time, "Arial", 13, true},    {f.edtL3PWM, "Arial", 13, true},
      {f.cxlblManuf, "Arial", 12, true},   {f.cxlblFirm, "Arial", 12, true},
      {f.cxlbl6, "Arial", 12, false},      {f.cbbLostPPM, "Arial", 12, true},
      {f.cxgrpbx2, "Arial", 13, true},     {f.lbl13, "Arial", 13, true},
      {f.vgcrnrbtnCornerButton9, "Arial", 15, true}, {f.vgcrnrbtnCornerButton1, "Arial", 16, true},
  };
  for (const Font& font : fonts) {
    SCOPED_TRACE(font.widget->objectName().toStdString());
    EXPECT_EQ(font.widget->font().family().toStdString(), font.family);
    EXPECT_EQ(font.widget->font().pixelSize(), font.pixels);
    EXPECT_EQ(font.widget->font().bold(), font.bold);
  }
  // Colours are read from the palette roles, so only what the palettes hold is checked, not what a
  // style draws.
  EXPECT_EQ(f.rzpnl1->palette().color(QPalette::Window), QColor(0x23, 0x18, 0x15));
  EXPECT_EQ(f.cxgrpbx2->palette().color(QPalette::WindowText), QColor(0x01, 0x9F, 0xE9));
  EXPECT_EQ(f.lbl2->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(f.cxlblServoName->palette().color(QPalette::WindowText), QColor(Qt::white));
}

// Room for `text` in a line edit: its contents less the text margins and the
// 2 pixels it keeps clear on each side, and a pixel for the cursor. Text
// wider than that is scrolled, and its first characters cut off.
bool FitsLineEdit(const QLineEdit& edit, const QString& text) {
  const QFontMetrics metrics = edit.fontMetrics();
  // contentsRect() already excludes the frame; the text margins come off next, then 2 pixels on
  // each side. Example: contents 81 wide with no text margins leaves 77.
  const int room = edit.contentsRect().marginsRemoved(edit.textMargins()).width() - 2 * 2;
  // A negative minimum bearing is a glyph reaching past its advance; its size is added on that
  // side. Example: advance 70, the cursor's 1, and a left bearing of -1 give 72, which fits in 77.
  const int needed = metrics.horizontalAdvance(text) + 1 + std::max(0, -metrics.minLeftBearing()) +
                     std::max(0, -metrics.minRightBearing());
  return needed <= room;
}

// Every text a control can show fits in it, whole: each spin edit at every
// value a user can type and every value a servo's byte decodes to, each check
// box, command button, group box title and list item, and each track bar's
// value label at every position, without running into its track bar.
TEST(InventoryTest, EveryTextAControlCanShowFits) {
  ShellRig rig;
  auto& f = *rig.form;
  f.show();
  // The page models feed the spin edits; each model change below is read back through the widget's
  // Text().
  auto& pages = f.session().Pages;
  struct Edit {
    shell::SpinEdit* widget;
    servoprog::SpinEdit& model;
    // Chooses the PWM or the time decoder for the byte sweep, and which widest text must appear.
    bool power;
  };
  const Edit edits[] = {
      {f.edtL1Time, pages.edtL1Time, false}, {f.edtL1PWM, pages.edtL1PWM, true},
      {f.edtL2Time, pages.edtL2Time, false}, {f.edtL2PWM, pages.edtL2PWM, true},
      {f.edtL3Time, pages.edtL3Time, false}, {f.edtL3PWM, pages.edtL3PWM, true},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.widget->objectName().toStdString());
    auto* line = e.widget->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    QStringList shown;
    // Steps in tenths between the model's limits; static_cast truncates, so a range of 0.5 to 10.5
    // gives tenths 5 through 105, 101 texts.
    for (int tenths = static_cast<int>(e.model.Min() * 10); tenths <= static_cast<int>(e.model.Max() * 10);
         ++tenths) {
      e.model.SetUserValue(tenths / 10.0);
      shown << e.widget->Text();
    }
    // All 256 byte values are decoded, so values a servo can report but a user cannot type are
    // measured too.
    for (int byte = 0; byte <= 255; ++byte) {
      const auto b = static_cast<std::uint8_t>(byte);
      e.model.SetValue(e.power ? DecodeProtectionPwm(b) : DecodeProtectionTime(b));
      shown << e.widget->Text();
    }
    // Confirms the sweeps really produced the widest text expected, so the fit checks below
    // measured it.
    ASSERT_TRUE(shown.contains(QString::fromLatin1(e.power ? "100.0 %" : "10.5 S")));
    // Only the first three texts that do not fit are reported: the post-increment keeps counting,
    // but ADD_FAILURE runs only while the count was 0, 1 or 2.
    int misfits = 0;
    for (const QString& text : shown)
      if (!FitsLineEdit(*line, text) && misfits++ < 3) ADD_FAILURE() << text.toStdString() << " is cut off";
  }

  // Despite its name it is used for heights as well as widths.
  auto fitsWidth = [](QWidget* widget, int needed, int room) {
    EXPECT_LE(needed, room) << widget->objectName().toStdString();
  };
  for (QCheckBox* box : {f.ckOLpro, f.ckSoftStart, f.ckInv, f.ckNB, f.ckSSR, f.ck1}) {
    // A check box's sizeHint covers its indicator and its caption together.
    fitsWidth(box, box->sizeHint().width(), box->width());
    fitsWidth(box, box->fontMetrics().height(), box->height());
  }
  for (auto* button : f.CommandColumn()) {
    const int border = 3;
    // A border of 3 pixels is taken off each side before the caption's advance and the font height
    // are compared.
    fitsWidth(button, button->fontMetrics().horizontalAdvance(button->text()), button->width() - 2 * border);
    fitsWidth(button, button->fontMetrics().height(), button->height() - 2 * border);
  }
  for (QGroupBox* group : {f.cxgrpbx2, f.cxgrpbx4})
    fitsWidth(group, group->fontMetrics().horizontalAdvance(group->title()) + 8, group->width());
  fitsWidth(f.cbbLostPPM, f.cbbLostPPM->sizeHint().width(), f.cbbLostPPM->width());

  struct Pair {
    QSlider* bar;
    QLabel* label;
    QWidget* page;
  };
  const Pair pairs[] = {{f.rztrAngle, f.lbl2, f.cxtbsht1},   {f.rztrNeutral, f.lbl6, f.cxtbsht1},
                        {f.rztrDamping, f.lbl4, f.cxtbsht1}, {f.rztrPWM, f.lbl3, f.cxtbsht1},
                        {f.rztrSensi, f.lbl5, f.cxtbsht1},   {f.rztr3, f.lbl13, f.cxtbsht4},
                        {f.rztr2, f.lbl12, f.cxtbsht4}};
  for (const Pair& pair : pairs) {
    // The page holding the pair is made current before its slider is swept.
    f.cxpgcntrl1->setCurrentWidget(pair.page);
    int widest = 0;
    for (int position = pair.bar->minimum(); position <= pair.bar->maximum(); ++position) {
      pair.bar->setValue(position);
      // geometry().right() is x + width - 1, and the label is read at each position, so it is the
      // widest caption that counts. Example: lbl2 at x 64 with a 159-pixel caption ends at 222,
      // left of rztrAngle at 224.
      widest = std::max(widest, pair.label->geometry().right());
    }
    EXPECT_LT(widest, pair.bar->x()) << pair.label->objectName().toStdString();
  }
}

// Pixels of `widget` as drawn that are near white (a white caption's).
int WhitePixels(QWidget* widget) {
  // The widget is rendered as it would be drawn, into an image scanned pixel by pixel.
  const QImage image = widget->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // A pixel counts only if all three channels exceed 220: (230, 230, 230) counts, (255, 255,
      // 200) does not.
      if (std::min({c.red(), c.green(), c.blue()}) > 220) ++count;
    }
  return count;
}

// A check box its rule disables (SSR while Narrow Band is ticked) looks
// disabled: its caption is no longer white. Enabled captions keep their white.
TEST(InventoryTest, DisabledCheckBoxesLookDisabled) {
  ShellRig rig;
  auto& f = *rig.form;
  f.show();
  ASSERT_TRUE(f.ckSSR->isEnabled());
  EXPECT_GT(WhitePixels(f.ckSSR), 20);
  // Ticking Narrow Band is what disables SSR under the window's rule.
  ShellRig::Click(f.ckNB);
  ASSERT_FALSE(f.ckSSR->isEnabled());
  // Not a single near-white pixel may remain in the disabled caption.
  EXPECT_EQ(WhitePixels(f.ckSSR), 0);
  EXPECT_GT(WhitePixels(f.ckSoftStart), 20);
  // The Active group keeps white even for the disabled SSR, so the dimmed caption does not come
  // from changing the Active group's white.
  for (QCheckBox* box : {f.ckSoftStart, f.ckSSR, f.ck1})
    EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::white))
        << box->objectName().toStdString();
}

TEST(InventoryTest, StartUpState) {
  ShellRig rig;
  auto& f = *rig.form;
  // The log starts with just the line Memo1 shows in the inventory.
  EXPECT_EQ(rig.Log(), QStringList{QStringLiteral("V21.09")});
  EXPECT_TRUE(f.cxm1->isHidden());
  EXPECT_TRUE(f.cxm1->toPlainText().isEmpty());
  EXPECT_EQ(f.geometry(), QRect(200, 200, 752, 657));
  EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(f.cxpgcntrl1->currentWidget(), f.cxtbsht1);
  EXPECT_EQ(f.cxpgcntrl2->currentWidget(), f.cxtbsht5);
  EXPECT_TRUE(f.cxpgcntrl1->TabsHidden());
  EXPECT_TRUE(f.cxpgcntrl2->TabsHidden());
  EXPECT_FALSE(f.tmr1->isActive());
  EXPECT_EQ(f.tmr1->interval(), 300);
  // The defaults of page cxtbsht1.
  EXPECT_EQ(f.rztrAngle->value(), 21);
  EXPECT_EQ(f.rztrNeutral->value(), 0);
  EXPECT_EQ(f.rztrDamping->value(), 50);
  // The slider stands at 100 while lbl3 reads "PWM Power: 39.2 %": position and shown text are on
  // different scales.
  EXPECT_EQ(f.rztrPWM->value(), 100);
  EXPECT_EQ(f.rztrSensi->value(), 1);
  for (QCheckBox* box : {f.ckSoftStart, f.ckInv, f.ckNB, f.ckSSR, f.ckOLpro, f.ck1})
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  EXPECT_EQ(f.rztr3->value(), 100);
  EXPECT_EQ(f.rztr2->value(), 60);
  // The column reads Read, Write, Open, Save, UPF, Deault, Exit, 48 pixels apart.
  int y = 20;
  for (auto* button : f.CommandColumn()) {
    EXPECT_EQ(button->geometry(), QRect(5, y, 87, 31)) << button->text().toStdString();
    y += 48;
  }
  EXPECT_EQ(f.dlgOpen1->Filter.toStdString(),
            "Servo config file(*.svo)|*.svo|Servo firewire file(*.sfw)|*.sfw");
  EXPECT_EQ(f.dlgSave1->Filter.toStdString(), "Servo config file(*.svo)|*.svo");
  EXPECT_EQ(f.vgmglst1->Images.size(), 12);
}

TEST(InventoryTest, EveryControlCanBeToldApartAndParametersExplainThemselves) {
  ShellRig rig;
  auto& f = *rig.form;
  for (QWidget* widget : f.findChildren<QWidget*>()) {
    // Named widgets need an accessible name; Qt's own children, whose names start with "qt_", and
    // unnamed widgets are exempt.
    if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_"))) {
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
  }
  for (QWidget* widget : std::initializer_list<QWidget*>{
           f.rztrAngle, f.rztrNeutral, f.rztrDamping, f.rztrPWM, f.rztrSensi, f.ckSoftStart, f.ckInv,
           f.ckNB, f.ckSSR, f.ckOLpro, f.cbbLostPPM, f.edtL1Time, f.edtL1PWM, f.edtL2Time, f.edtL2PWM,
           f.edtL3Time, f.edtL3PWM, f.rztr3, f.rztr2, f.ck1})
    EXPECT_FALSE(widget->toolTip().isEmpty()) << widget->objectName().toStdString();
  // Only these five buttons are checked for a shortcut; UPF and Deault are not.
  const std::pair<QAbstractButton*, QKeySequence> shortcuts[] = {
      {f.vgcrnrbtnCornerButton1, QKeySequence(QStringLiteral("Ctrl+R"))},
      {f.vgcrnrbtnCornerButton2, QKeySequence(QStringLiteral("Ctrl+W"))},
      {f.vgcrnrbtnCornerButton3, QKeySequence(QStringLiteral("Ctrl+O"))},
      {f.vgcrnrbtnCornerButton4, QKeySequence(QStringLiteral("Ctrl+S"))},
      {f.vgcrnrbtnCornerButton6, QKeySequence(QStringLiteral("Ctrl+Q"))},
  };
  for (const auto& [button, keys] : shortcuts) {
    EXPECT_EQ(button->shortcut(), keys) << button->text().toStdString();
    // The tooltip must contain the sequence as QKeySequence::toString() renders it, such as
    // "Ctrl+R".
    EXPECT_TRUE(button->toolTip().contains(keys.toString())) << button->toolTip().toStdString();
    // Masked to TabFocus, so the button must be reachable with the Tab key whatever other focus
    // bits it has.
    EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  }
}

}  // namespace
}  // namespace servoprog::test
