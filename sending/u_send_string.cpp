#include "sending/u_send_string.h"

#include "widgets/ZEM_checkbox.h"
#include "widgets/ZEM_edit.h"
#include "widgets/ZEM_grbutton.h"

#include <QLabel>

Tf_send_string::Tf_send_string(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Send string"));
    setFixedSize(262, 89);
    Label1 = new QLabel(QStringLiteral("String to send:"), this);
    Label1->setGeometry(8, 6, 246, 16);
    ZEM_edit1 = new TZEM_edit(this);
    ZEM_edit1->setGeometry(8, 26, 246, 24);
    ZEM_grbutton1 = new TZEM_grbutton(this);
    ZEM_grbutton1->SetCaption(QStringLiteral("Ok"));
    ZEM_grbutton1->setGeometry(178, 58, 76, 24);
    ZEM_checkbox1 = new TZEM_checkbox(this);
    ZEM_checkbox1->SetCaption(QStringLiteral("Append CR"));
    ZEM_checkbox1->SetChecked(true);
    ZEM_checkbox1->setGeometry(8, 60, 120, 20);
    // Enter in the edit does not stand for "Ok".
    ZEM_grbutton1->setAutoDefault(false);
    // Enter in the edit does not stand for "Ok".
    ZEM_grbutton1->setAutoDefault(false);
    ZEM_grbutton1->OnClick = [this](QObject*) { ZEM_grbutton1Click(); };
}

void Tf_send_string::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void Tf_send_string::FormShow() {
    Accepted = false;
}

void Tf_send_string::ZEM_grbutton1Click() {
    Accepted = true;
    accept();
}
