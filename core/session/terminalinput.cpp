#include "core/session/terminalinput.h"

#include "core/platform/codepage.h"
#include "core/session/presentation.h"
#include "core/settings/livesettings.h"

#include <QPointer>
#include <QRegularExpression>

TerminalInput::TerminalInput(Output& output, const LiveSettings& settings, QObject* parent)
    : QObject(parent), m_output(output), m_settings(settings) {}

TextEncoding TerminalInput::encoding() const {
    return m_settings.textUtf8() ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

LineEnd TerminalInput::lineEnd() const {
    return LineEndOfIndex(m_settings.lineEndIndex());
}

QChar TerminalInput::firstWithoutByte(const QString& text) const {
    // Every character has UTF-8 bytes.
    return encoding() == TextEncoding::Windows1252 ? FirstWithoutAnsiByte(text) : QChar();
}

QString TerminalInput::refusalText(QChar c) {
    return tr("Not sent: \"%1\" has no Windows-1252 byte").arg(c);
}

QString TerminalInput::shown(const QByteArray& sent) const {
    return displayText(PrintableForm(sent), encoding());
}

SendBytes TerminalInput::prepare(const QString& text, EntryMode mode, bool appendLineEnd) {
    SendBytes r = bytesFor(text, mode, appendLineEnd);
    if (!r.ok()) Q_EMIT status(tr("Not sent: ") + r.error);
    return r;
}

SendBytes TerminalInput::bytesFor(const QString& text, EntryMode mode, bool appendLineEnd) const {
    SendBytes r = ParseEntry(text, mode, encoding());
    if (!r.ok()) return r;
    if (appendLineEnd) {
        const QByteArray end = LineEndBytes(lineEnd());
        // A text that ends its own line keeps it single; a hex frame is
        // bytes, whatever its last ones happen to be.
        if (mode == EntryMode::Hex || (!r.bytes.isEmpty() && !r.bytes.endsWith(end)))
            r.bytes += end;
    }
    return r;
}

void TerminalInput::typeBytes(const QByteArray& bytes, bool endsLine) {
    QByteArray out = bytes;
    m_typed += bytes;
    if (endsLine) {
        const QByteArray end = LineEndBytes(lineEnd());
        out += end;
        m_resend = m_typed + end;
        m_typed.clear();
        if (m_settings.showSentMessages() && !m_resend.isEmpty())
            m_output.addLine(MarkedPrintableForm('\x03', m_resend));
    }
    if (!out.isEmpty()) m_output.writeTyped(out);
}

void TerminalInput::type(const QString& keyText) {
    if (keyText.isEmpty()) return;
    if (const QChar missing = firstWithoutByte(keyText); !missing.isNull()) {
        Q_EMIT status(refusalText(missing));
        return;
    }
    // Enter (CR) stands for the line end; every other key is its own bytes.
    const QStringList parts = keyText.split(QLatin1Char('\r'));
    for (qsizetype k = 0; k < parts.size(); ++k)
        typeBytes(encode(parts[k]), k + 1 < parts.size());
    // The key's last character whole, not the last byte of its UTF-8 form.
    QByteArray last;
    if (keyText.endsWith(QLatin1Char('\r'))) {
        last = LineEndBytes(lineEnd());
    } else {
        qsizetype lastFrom = keyText.size() - 1;
        if (lastFrom > 0 && keyText[lastFrom].isLowSurrogate()) --lastFrom;
        last = encode(keyText.mid(lastFrom));
    }
    QString text = tr("Sent: ") + shown(last);
    if (!m_typed.isEmpty())
        text += QStringLiteral(" (") + shown(m_typed) + QLatin1Char(')');
    else if (!m_resend.isEmpty())
        text += QStringLiteral(" (") + shown(m_resend) + QLatin1Char(')');
    Q_EMIT status(text);
}

void TerminalInput::paste(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineBreak);
    QList<QByteArray> parsed;
    for (const QString& line : lines) {
        const SendBytes r = ParseSendText(CopiedLinePayload(line), encoding());
        if (!r.ok()) {
            Q_EMIT status(tr("Not sent: ") + r.error);
            return;
        }
        parsed << r.bytes;
    }
    QByteArray sent;
    for (qsizetype k = 0; k < parsed.size(); ++k) {
        const bool endsLine = k + 1 < parsed.size();
        typeBytes(parsed[k], endsLine);
        sent += parsed[k];
        if (endsLine) sent += LineEndBytes(lineEnd());
    }
    if (!sent.isEmpty()) Q_EMIT status(tr("Sent: ") + shown(sent));
}

bool TerminalInput::sendText(const QString& text, bool appendLineEnd) {
    if (text.isEmpty() || !m_output.portOpen()) return false;
    const SendBytes r = prepare(text, EntryMode::Text, appendLineEnd);
    if (!r.ok() || r.bytes.isEmpty()) return false;
    QPointer<TerminalInput> self(this);
    const QString sent = tr("Sent: ") + shown(r.bytes);
    m_output.sendText(r.bytes, [self, sent](const Sender::Result& res) {
        if (self && res.ok()) Q_EMIT self->status(sent);
    });
    return true;
}

void TerminalInput::resend() {
    if (!m_output.portOpen() || m_resend.isEmpty()) return;
    QPointer<TerminalInput> self(this);
    const QString sent = tr("Re-sent: ") + shown(m_resend);
    m_output.sendText(m_resend, [self, sent](const Sender::Result& r) {
        if (self && r.ok()) Q_EMIT self->status(sent);
    });
}
