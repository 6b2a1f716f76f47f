#include "gui/sending/sendstringdialog.h"

#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/gradientbutton.h"

#include <QLabel>

SendStringDialog::SendStringDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(tr("Send string"));
    setFixedSize(262, 89);
    promptLabel = new QLabel(tr("String to send:"), this);
    promptLabel->setGeometry(8, 6, 246, 16);
    textEdit = new StateEdit(this);
    textEdit->setGeometry(8, 26, 246, 24);
    promptLabel->setBuddy(textEdit);
    textEdit->setAccessibleName(tr("String to send"));
    okButton = new GradientButton(this);
    okButton->setCaption(tr("Ok"));
    okButton->setGeometry(178, 58, 76, 24);
    appendCrBox = new PaintedCheckBox(this);
    appendCrBox->setCaption(tr("Append line end"));
    // Painted: it has no text of its own for a reader.
    appendCrBox->setAccessibleName(appendCrBox->caption());
    appendCrBox->setChecked(true);
    appendCrBox->setGeometry(8, 60, 160, 20);
    okButton->setAutoDefault(false);
    okButton->onClick = [this](QObject*) { okClicked(); };
    // Enter in the field is Ok, as in any dialog: a keyboard user has no
    // other way to it, and the Enter must not reach the device after it.
    connect(textEdit, &QLineEdit::returnPressed, this, [this] { okClicked(); });
}

void SendStringDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    formShow();
}

void SendStringDialog::formShow() {
    wasAccepted = false;
}

void SendStringDialog::okClicked() {
    wasAccepted = true;
    accept();
}
