/*
 * Builds the resize dialog with width and height fields, an aspect-ratio check box and a filter
 * list, ended by OK and Cancel with results 1 and 2. Every time it is shown, FormActivate refills
 * the fields from OrgWidth and OrgHeight, which the caller sets beforehand, and resets the filter
 * to Lanczos3. While the check box is ticked, editing one field rewrites the other through
 * CoupledSide, and DontChange keeps that rewrite from triggering the other field's handler in
 * turn.
 */
#include "ui/TfResize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/WindowRules.h"
#include "ui/Theme.h"

namespace silbrix::ui {

TfResize::TfResize(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fResize"));
  setWindowTitle(QStringLiteral("Resize/resample"));
  setFont(DialogFont());
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  auto* group1 = new QGroupBox(this);
  group1->setObjectName(QStringLiteral("GroupBox1"));
  Edit1 = new QLineEdit(QStringLiteral("0"), group1);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit2 = new QLineEdit(QStringLiteral("0"), group1);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  auto* label1 = new QLabel(QStringLiteral("Width (pixels)"), group1);
  label1->setObjectName(QStringLiteral("Label1"));
  label1->setBuddy(Edit1);
  auto* label2 = new QLabel(QStringLiteral("Height (pixels)"), group1);
  label2->setObjectName(QStringLiteral("Label2"));
  label2->setBuddy(Edit2);
  Edit1->setAccessibleName(label1->text());
  Edit2->setAccessibleName(label2->text());
  auto* form1 = new QFormLayout(group1);
  form1->addRow(label1, Edit1);
  form1->addRow(label2, Edit2);

  auto* group2 = new QGroupBox(this);
  group2->setObjectName(QStringLiteral("GroupBox2"));
  CheckBox1 = new QCheckBox(QStringLiteral("Aspect ratio"), group2);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setLayoutDirection(Qt::RightToLeft);  // the text stands left of the box
  CheckBox1->setChecked(true);
  ComboBox1 = new QComboBox(group2);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->addItems({QStringLiteral("None"), QStringLiteral("Triangle"), QStringLiteral("Hermite"),
                       QStringLiteral("Bell"), QStringLiteral("BSpline"), QStringLiteral("Lanczos3"),
                       QStringLiteral("Mitchell"), QStringLiteral("Nearest"), QStringLiteral("Linear"),
                       QStringLiteral("FastLinear"), QStringLiteral("Bilinear"), QStringLiteral("Bicubic")});
  auto* label3 = new QLabel(QStringLiteral("Filter"), group2);
  label3->setObjectName(QStringLiteral("Label3"));
  label3->setBuddy(ComboBox1);
  ComboBox1->setAccessibleName(label3->text());
  auto* form2 = new QFormLayout(group2);
  form2->addRow(CheckBox1);
  form2->addRow(label3, ComboBox1);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("Button2"));
  // Custom result codes: callers test for 1, and closing the window or pressing Escape ends with
  // the dialog's rejected code 0 rather than 2.
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });

  auto* groups = new QHBoxLayout;
  groups->addWidget(group1);
  groups->addWidget(group2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(groups);
  all->addLayout(buttons);
  // The dialog cannot be resized; its layout is fitted into this size.
  setFixedSize(338, 162);

  connect(Edit1, &QLineEdit::textChanged, this, &TfResize::Edit1Change);
  connect(Edit2, &QLineEdit::textChanged, this, &TfResize::Edit2Change);
}

void TfResize::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormActivate();
}

void TfResize::FormActivate() {
  // The flag silences both text handlers so that loading the original size does not couple one
  // field against the other.
  DontChange = true;
  Edit1->setText(QString::number(OrgWidth));
  Edit2->setText(QString::number(OrgHeight));
  DontChange = false;
  ComboBox1->setCurrentIndex(5);  // "Lanczos3" at every opening
  Edit1->setFocus();
  Edit1->selectAll();
}

void TfResize::Edit1Change() {
  if (!CheckBox1->isChecked() || DontChange) return;
  // Set before writing the height so the height's own handler returns at once instead of rewriting
  // the width back.
  DontChange = true;
  const int v = TextToIntDef0(Edit1->text().toStdString());
  // The other side is derived from the typed value and the original width and height; the second
  // handler passes them swapped.
  Edit2->setText(QString::number(CoupledSide(v, OrgWidth, OrgHeight)));
  DontChange = false;
}

void TfResize::Edit2Change() {
  if (!CheckBox1->isChecked() || DontChange) return;
  DontChange = true;
  const int v = TextToIntDef0(Edit2->text().toStdString());
  Edit1->setText(QString::number(CoupledSide(v, OrgHeight, OrgWidth)));
  DontChange = false;
}

}  // namespace silbrix::ui
