/*
 * Lays out a small dialog of fixed size on a gradient panel, with labels and two buttons at pixel
 * positions. The constructor creates the children first and calls formCreate last, because that
 * writes into versionLabel. Clicks arrive through the buttons' onClick callbacks. Donate passes
 * the stored address through IsWebAddress to the replaceable openUrl, and one message box answers
 * a refusal by either.
 */
#include "gui/widgets/aboutdialog.h"

#include "core/platform/clock.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <ctime>

#ifndef QUILLON_VERSION
#define QUILLON_VERSION ""
#endif

namespace {
// The locale's short date (strftime's %x), as the time beside it uses %X.
QString shortDateText(const QDate& d) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2, 5.
    parts.tm_year = d.year() - 1900;
    parts.tm_mon = d.month() - 1;
    parts.tm_mday = d.day();
    char buf[64];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified; the length
    // n then yields an empty date instead of reading buf.
    const size_t n = std::strftime(buf, sizeof buf, "%x", &parts);
    return QString::fromLocal8Bit(buf, static_cast<qsizetype>(n));
}

// The size is in pixels, not points, so the text keeps its proportion to the pixel geometry at any
// font resolution. The style hint asks for a typewriter face where the named family is missing.
QFont courier(int pixelHeight) {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(pixelHeight);
    return f;
}

constexpr int kClientWidth = 487;
constexpr int kClientHeight = 114;
// Right and bottom margins of the two buttons, which stay anchored there.
constexpr int kDonateRight = kClientWidth - 328;
// Measured from the client's right edge to the button's left edge: 487 - 416 = 71, so at the
// design width resizeEvent puts Ok back at x = 416.
constexpr int kOkRight = kClientWidth - 416;
// Measured from the bottom edge up to the buttons' top: 114 - 80 = 34.
constexpr int kButtonsBottom = kClientHeight - 80;
} // namespace

QString AboutVersionText(const QString& version, const QDateTime& fileDate) {
    const QDateTime d = fileDate.isValid() ? fileDate : QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    return version + QStringLiteral(" (") + shortDateText(d.date()) + QLatin1Char(' ') +
           QString::fromLocal8Bit(LongTimeText(d)) + QLatin1Char(')');
}

QString AboutLicenseText() {
    return QCoreApplication::translate("AboutDialog", "Free software: GPL-3.0-or-later");
}

// An address typed without a scheme is refused as well, since it matches neither name.
bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("f_about"));
    setWindowTitle(tr("About"));
    setFont(courier(13));
    // The dialog is still hidden, so Qt holds the resize event back until just before the first
    // show, when the buttons that resizeEvent moves exist.
    setFixedSize(kClientWidth, kClientHeight);
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    background = new GradientPanel(this);
    background->setObjectName(QStringLiteral("background"));
    background->setColorStart(PaletteColor(QPalette::Base));
    background->setColorEnd(clMoneyGreen);
    background->setGradientStyle(GradientStyle::gsVerCenter);
    background->setAlign(Align::Fill);
    background->setGeometry(rect());

    titleLabel = new QLabel(QStringLiteral("Quillon"), background);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setFont(courier(27));
    titleLabel->setGeometry(39, 20, 416, 30);

    versionLabel = new QLabel(background);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->move(39, 56);

    subtitleLabel = new QLabel(tr("Serial monitor and terminal"), background);
    subtitleLabel->setObjectName(QStringLiteral("subtitleLabel"));
    subtitleLabel->setGeometry(39, 72, 240, 16);

    licenseLabel = new QLabel(AboutLicenseText(), background);
    licenseLabel->setObjectName(QStringLiteral("licenseLabel"));
    licenseLabel->setGeometry(39, 90, 280, 16);

    // The hover font equals the one the dialog sets for itself, so a caption does not change shape
    // under the mouse.
    auto dress = [this](GradientButton* b) {
        b->colorOver = clSilver;
        b->colorDown = clGray;
        b->colorDisabled = clGray;
        b->setGradientEnd(clWhite);
        b->setColorBorder(clWhite);
        b->setFontMouseOver(courier(13));
    };
    donateButton = new GradientButton(background);
    donateButton->setObjectName(QStringLiteral("donateButton"));
    donateButton->setCaption(tr("Donate"));
    donateButton->setGeometry(328, 80, 86, 24);
    dress(donateButton);
    donateButton->onClick = [this](QObject*) { donateClicked(); };
    donateButton->hide(); // until there is a donation page

    okButton = new GradientButton(background);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setCaption(tr("Ok"));
    okButton->setGeometry(416, 80, 62, 24);
    dress(okButton);
    okButton->onClick = [this](QObject*) { okClicked(); };

    // Tab order and the first focus follow the reading order: Donate, Ok.
    setTabOrder(donateButton, okButton);
    okButton->setFocus();

    formCreate();
}

void AboutDialog::formCreate() {
    const QFileInfo file(QCoreApplication::applicationFilePath());
    const QDateTime date = file.exists() ? file.lastModified() : QDateTime();
    versionLabel->setText(AboutVersionText(QStringLiteral(QUILLON_VERSION), date));
    // The label was only moved, never sized, and the length of its text depends on version and
    // locale.
    versionLabel->adjustSize();
}

void AboutDialog::setDonateUrl(const QString& url) {
    m_donateUrl = url.trimmed();
    // Trimming comes first, so an address of blanks alone also hides the button.
    donateButton->setHidden(m_donateUrl.isEmpty());
}

void AboutDialog::okClicked() {
    close();
}

void AboutDialog::donateClicked() {
    // Strict parsing turns a malformed address into an invalid QUrl, which IsWebAddress refuses,
    // instead of quietly repairing it.
    const QUrl url(m_donateUrl, QUrl::StrictMode);
    // The order matters: calling an empty std::function would throw, so openUrl is tested before
    // the call.
    if (IsWebAddress(url) && openUrl && openUrl(url)) return;
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    tr("Failed to open web page."), QMessageBox::Ok, this);
    box.exec();
}

void AboutDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    donateButton->move(width() - kDonateRight, height() - kButtonsBottom);
    okButton->move(width() - kOkRight, height() - kButtonsBottom);
}
