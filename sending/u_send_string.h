#pragma once
// The small editor of one text and its "Append CR" flag, used for the
// quick-send buttons. It neither sends nor stores: the caller fills it, shows
// it modally and reads it back when Accepted.
#include <QDialog>

class QLabel;
class TZEM_edit;
class TZEM_grbutton;
class TZEM_checkbox;

class Tf_send_string : public QDialog {
    Q_OBJECT
public:
    explicit Tf_send_string(QWidget* owner);

    // True only when closed with "Ok" since it was last shown.
    bool wasAccepted = false;

    void formShow();
    void okClicked();

    QLabel* promptLabel;
    TZEM_edit* textEdit;
    TZEM_grbutton* okButton;
    TZEM_checkbox* appendCrBox;

protected:
    void showEvent(QShowEvent* e) override;
};
