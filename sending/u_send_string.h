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
    bool Accepted = false;

    void FormShow();
    void ZEM_grbutton1Click();

    QLabel* Label1;
    TZEM_edit* ZEM_edit1;
    TZEM_grbutton* ZEM_grbutton1;
    TZEM_checkbox* ZEM_checkbox1;

protected:
    void showEvent(QShowEvent* e) override;
};
