#pragma once
// The small editor of one text and its "Append line end" flag, used for the
// quick-send buttons. It neither sends nor stores: the caller fills it, shows
// it modally and reads it back when Accepted.
#include <QDialog>

class QLabel;
class StateEdit;
class GradientButton;
class PaintedCheckBox;

class SendStringDialog : public QDialog {
    Q_OBJECT
public:
    explicit SendStringDialog(QWidget* owner);

    // True only when closed with "Ok" since it was last shown.
    bool wasAccepted = false;

    void formShow();
    void okClicked();

    QLabel* promptLabel;
    StateEdit* textEdit;
    GradientButton* okButton;
    PaintedCheckBox* appendCrBox;

protected:
    void showEvent(QShowEvent* e) override;
};
