#include "core/session/terminalinput.h"

#include "core/platform/codepage.h"
#include "core/session/presentation.h"
#include "core/settings/livesettings.h"

#include <QPointer>

TerminalInput::TerminalInput(Output& output, const LiveSettings& settings, QObject* parent)
    : QObject(parent), m_output(output), m_settings(settings) {}

TextEncoding TerminalInput::encoding() const {
    return m_settings.textUtf8() ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

QChar TerminalInput::firstWithoutByte(const QString& text) const {
    // Every character has UTF-8 bytes.
    return encoding() == TextEncoding::Windows1252 ? FirstWithoutAnsiByte(text) : QChar();
}

QString TerminalInput::refusalText(QChar c) {
    return QStringLiteral("Not sent: \"%1\" has no Windows-1252 byte").arg(c);
}

QString TerminalInput::shown(const QByteArray& sent) const {
    return displayText(PrintableForm(sent), encoding());
}

void TerminalInput::type(const QString& keyText) {
    if (keyText.isEmpty()) return;
    if (const QChar missing = firstWithoutByte(keyText); !missing.isNull()) {
        Q_EMIT status(refusalText(missing));
        return;
    }
    const QByteArray bytes = encode(keyText);
    for (const char b : bytes) {
        if (b == '\r') {
            m_resend = m_typed + '\r';
            m_typed.clear();
            if (m_settings.showSentMessages())
                m_output.addLine(MarkedPrintableForm('\x03', m_resend));
        } else {
            m_typed += b;
        }
    }
    m_output.writeTyped(bytes);
    // The key's last character whole, not the last byte of its UTF-8 form.
    qsizetype lastFrom = keyText.size() - 1;
    if (lastFrom > 0 && keyText[lastFrom].isLowSurrogate()) --lastFrom;
    QString text = QStringLiteral("Sent: ") + shown(encode(keyText.mid(lastFrom)));
    if (!m_typed.isEmpty())
        text += QStringLiteral(" (") + shown(m_typed) + QLatin1Char(')');
    else if (!m_resend.isEmpty())
        text += QStringLiteral(" (") + shown(m_resend) + QLatin1Char(')');
    Q_EMIT status(text);
}

bool TerminalInput::sendText(const QString& text, bool appendCr) {
    if (text.isEmpty() || !m_output.portOpen()) return false;
    if (const QChar missing = firstWithoutByte(text); !missing.isNull()) {
        Q_EMIT status(refusalText(missing));
        return false;
    }
    QByteArray bytes = encode(text);
    if (appendCr) bytes += '\r';
    QPointer<TerminalInput> self(this);
    const QString sent = QStringLiteral("Sent: ") + shown(bytes);
    m_output.sendText(bytes, [self, sent](const Sender::Result& r) {
        if (self && r.ok()) Q_EMIT self->status(sent);
    });
    return true;
}

void TerminalInput::resend() {
    if (!m_output.portOpen() || m_resend.isEmpty()) return;
    QPointer<TerminalInput> self(this);
    const QString sent = QStringLiteral("Re-sent: ") + shown(m_resend);
    m_output.sendText(m_resend, [self, sent](const Sender::Result& r) {
        if (self && r.ok()) Q_EMIT self->status(sent);
    });
}
