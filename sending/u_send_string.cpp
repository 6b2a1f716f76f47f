/*
 * Edits one text and its flag in a fixed-size dialog whose wasAccepted is reset at each showing
 * and set only by the Ok button.
 */
#include "sending/u_send_string.h"

#include "widgets/ZEM_checkbox.h"
#include "widgets/ZEM_edit.h"
#include "widgets/ZEM_grbutton.h"

#include <QLabel>

Tf_send_string::Tf_send_string(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Send string"));
    setFixedSize(262, 89);
    promptLabel = new QLabel(QStringLiteral("String to send:"), this);
    promptLabel->setGeometry(8, 6, 246, 16);
    textEdit = new TZEM_edit(this);
    textEdit->setGeometry(8, 26, 246, 24);
    okButton = new TZEM_grbutton(this);
    okButton->setCaption(QStringLiteral("Ok"));
    okButton->setGeometry(178, 58, 76, 24);
    appendCrBox = new TZEM_checkbox(this);
    appendCrBox->setCaption(QStringLiteral("Append CR"));
    appendCrBox->setChecked(true);
    appendCrBox->setGeometry(8, 60, 120, 20);
    // Enter in the edit does not stand for "Ok".
    okButton->setAutoDefault(false);
    // Enter in the edit does not stand for "Ok".
    okButton->setAutoDefault(false);
    okButton->onClick = [this](QObject*) { okClicked(); };
}

void Tf_send_string::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    formShow();
}

void Tf_send_string::formShow() {
    // A reused dialog would otherwise still report the previous "Ok" after being closed with
    // Escape.
    wasAccepted = false;
}

void Tf_send_string::okClicked() {
    // Set before accept(), which emits its signals while it runs, so handlers connected to them
    // already see the flag as true.
    wasAccepted = true;
    accept();
}
