/*
 * Builds the About dialog in code and fills in its version line. The constructor creates the
 * controls on a gradient background, and FormCreate then writes the version and the program file's
 * date into a label. The donate button stays hidden until SetDonateUrl supplies an address; a
 * click on it checks the address before handing it to OpenUrl. Both buttons are placed by their
 * distance from the right and bottom edges.
 */
#include "widgets/u_about.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <ctime>

#ifndef QUILLON_VERSION
// Lets the file compile when the build does not define a version.
#define QUILLON_VERSION ""
#endif

namespace {
// The locale's short date (strftime's %x), as the time beside it uses %X.
QString shortDateText(const QDate& d) {
    std::tm parts{};
    // The tm structure counts years from 1900 and months from 0: 5 March 2024 becomes 124, 2 and
    // 5.
    parts.tm_year = d.year() - 1900;
    parts.tm_mon = d.month() - 1;
    parts.tm_mday = d.day();
    char buf[64];
    // Returns 0 if the text does not fit the buffer, which then yields an empty string.
    const size_t n = std::strftime(buf, sizeof buf, "%x", &parts);
    return QString::fromLocal8Bit(buf, static_cast<qsizetype>(n));
}

// Sized in pixels rather than points, to match the fixed pixel geometry of the controls. The hints
// steer Qt to another monospaced font if the named one is absent.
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
// Measured to the button's left edge, not its right: 487 - 416 = 71.
constexpr int kOkRight = kClientWidth - 416;
constexpr int kButtonsBottom = kClientHeight - 80;
} // namespace

QString AboutVersionText(const QString& version, const QDateTime& fileDate) {
    // An invalid file date is replaced by a fixed one, so the brackets always have a date to
    // format.
    const QDateTime d = fileDate.isValid() ? fileDate : QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    return version + QStringLiteral(" (") + shortDateText(d.date()) + QLatin1Char(' ') +
           QString::fromLocal8Bit(LongTimeText(d)) + QLatin1Char(')');
}

// Accepts http and https addresses that name a host; a file path, a mail link or an address
// without a host is refused.
bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

Tf_about::Tf_about(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("f_about"));
    setWindowTitle(QStringLiteral("About"));
    setFont(courier(13));
    // The buttons that resizeEvent moves do not exist yet. That is no problem, as Qt delivers the
    // resize event of a hidden dialog when it is shown.
    setFixedSize(kClientWidth, kClientHeight);
    // Held in a member so that it can be replaced; a result of false leads to the error message.
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    ZEM_gradient1 = new TZEM_gradient(this);
    ZEM_gradient1->setObjectName(QStringLiteral("ZEM_gradient1"));
    ZEM_gradient1->SetColorStart(clWindow);
    ZEM_gradient1->SetColorEnd(clMoneyGreen);
    ZEM_gradient1->SetGradientStyle(TGradientStyle::gsVerCenter);
    ZEM_gradient1->SetAlign(TAlign::alClient);
    // Fills the dialog from its top left corner, so positions inside the gradient equal positions
    // in the dialog.
    ZEM_gradient1->setGeometry(rect());

    Label1 = new QLabel(QStringLiteral("Quillon"), ZEM_gradient1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(courier(27));
    Label1->setGeometry(39, 20, 416, 30);

    Label2 = new QLabel(ZEM_gradient1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(39, 56);

    Label3 = new QLabel(QStringLiteral("Serial monitor and terminal"), ZEM_gradient1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(39, 72, 240, 16);

    auto dress = [this](TZEM_grbutton* b) {
        b->ColorOver = clSilver;
        b->ColorDown = clGray;
        b->ColorDisabled = clGray;
        b->SetGradientEnd(clWhite);
        b->SetColorBorder(clWhite);
        b->SetFontMouseOver(courier(13));
    };
    ZEM_grbutton2 = new TZEM_grbutton(ZEM_gradient1);
    ZEM_grbutton2->setObjectName(QStringLiteral("ZEM_grbutton2"));
    ZEM_grbutton2->SetCaption(QStringLiteral("Donate"));
    ZEM_grbutton2->setGeometry(328, 80, 86, 24);
    dress(ZEM_grbutton2);
    // Capturing this is sound because the button belongs to the dialog's child tree and is
    // destroyed with it.
    ZEM_grbutton2->OnClick = [this](QObject* s) { ZEM_grbutton2Click(s); };
    ZEM_grbutton2->hide(); // until there is a donation page

    ZEM_grbutton1 = new TZEM_grbutton(ZEM_gradient1);
    ZEM_grbutton1->setObjectName(QStringLiteral("ZEM_grbutton1"));
    ZEM_grbutton1->SetCaption(QStringLiteral("Ok"));
    ZEM_grbutton1->setGeometry(416, 80, 62, 24);
    dress(ZEM_grbutton1);
    ZEM_grbutton1->OnClick = [this](QObject* s) { ZEM_grbutton1Click(s); };

    // Tab order and the first focus follow the reading order: Donate, Ok.
    setTabOrder(ZEM_grbutton2, ZEM_grbutton1);
    ZEM_grbutton1->setFocus();

    // Comes last because it writes to Label2.
    FormCreate();
}

void Tf_about::FormCreate() {
    const QFileInfo file(QCoreApplication::applicationFilePath());
    // A missing file gives an invalid date, which AboutVersionText replaces.
    const QDateTime date = file.exists() ? file.lastModified() : QDateTime();
    Label2->setText(AboutVersionText(QStringLiteral(QUILLON_VERSION), date));
    // Label2 was given a position but no size, so it is fitted to its text here.
    Label2->adjustSize();
}

void Tf_about::SetDonateUrl(const QString& url) {
    // Trimmed first, so an address of nothing but spaces hides the button too.
    m_donateUrl = url.trimmed();
    ZEM_grbutton2->setHidden(m_donateUrl.isEmpty());
}

void Tf_about::ZEM_grbutton1Click(QObject*) {
    close();
}

void Tf_about::ZEM_grbutton2Click(QObject*) {
    // Strict parsing makes a malformed address invalid, so it ends in the error message without
    // reaching OpenUrl.
    const QUrl url(m_donateUrl, QUrl::StrictMode);
    if (IsWebAddress(url) && OpenUrl && OpenUrl(url)) return;
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("Failed to open web page."), QMessageBox::Ok, this);
    box.exec();
}

void Tf_about::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // At the designed size this gives 487 - 159 = 328 and 114 - 34 = 80, the position set in the
    // constructor.
    ZEM_grbutton2->move(width() - kDonateRight, height() - kButtonsBottom);
    ZEM_grbutton1->move(width() - kOkRight, height() - kButtonsBottom);
}
