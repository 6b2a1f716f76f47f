#pragma once
// The About window: program name, the running file's version and date, the
// licence, Ok, and Donate, which opens the donation page in the user's browser.
#include "gui/widgets/gradientpanel.h"
#include "gui/widgets/gradientbutton.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QUrl>
#include <functional>

// Version, " (", the file date in the default date-time format, ")"; an
// invalid date shows as the zero date (1899-12-30 00:00:00).
QString AboutVersionText(const QString& version, const QDateTime& fileDate);

// The licence line under the subtitle.
QString AboutLicenseText();

// Only http and https addresses with a host are handed to the browser.
bool IsWebAddress(const QUrl& url);

class AboutDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(AboutDialog)

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    // The donation page. Donate is hidden while there is none; an address
    // that is no web page makes Donate report the failure.
    QString donateUrl() const { return m_donateUrl; }
    void setDonateUrl(const QString& url);

    // Opens a web address; replaceable so tests need no browser.
    std::function<bool(const QUrl&)> openUrl;

    void formCreate();
    void okClicked();
    void donateClicked();

    GradientPanel* background;
    QLabel* titleLabel;
    QLabel* versionLabel;
    QLabel* subtitleLabel;
    QLabel* licenseLabel; // the licence Quillon is under
    GradientButton* okButton; // Ok
    GradientButton* donateButton; // Donate

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QString m_donateUrl;
};
