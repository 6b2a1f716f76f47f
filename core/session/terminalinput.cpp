/*
 * Turns keys, pasted text and stored texts into wire bytes and hands them to Output. Keys and
 * pastes go through typeBytes(), which writes at once and collects the open line in m_typed; Enter
 * moves that line, with its line end, to m_resend. Stored texts and resend() take
 * Output::sendText() instead, change neither buffer and report from its callback. Encoding and
 * line end are read from the settings at every use, so a new choice counts from the next key.
 */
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
        // With no line end chosen, end is empty and every text counts as ending with it, so Text
        // mode adds nothing. The whole end must match: under CR LF, "a\n" becomes "a\n\r\n", while
        // "a\r\n" stays as it is.
        const QByteArray end = LineEndBytes(lineEnd());
        // A text that ends its own line keeps it single; a hex frame is
        // bytes, whatever its last ones happen to be.
        if (mode == EntryMode::Hex || (!r.bytes.isEmpty() && !r.bytes.endsWith(end)))
            r.bytes += end;
    }
    return r;
}

Sender::Result TerminalInput::typeBytes(const QByteArray& bytes, bool endsLine) {
    QByteArray out = bytes;
    const QByteArray end = LineEndBytes(lineEnd());
    if (endsLine) out += end;
    // An Enter with no line end writes nothing but still ends the line.
    const Sender::Result r = out.isEmpty() ? Sender::Result{} : m_output.writeTyped(out);
    // A failed write returns before m_typed and m_resend change, so the open line can still be
    // ended by a later Enter. Queued bytes count as typed, since they follow the sends in flight.
    if (r.outcome != Sender::Outcome::Sent && r.outcome != Sender::Outcome::Queued) return r;
    m_typed += bytes;
    if (endsLine) {
        // An Enter on an empty line with no line end chosen makes m_resend empty, which skips the
        // echo below and leaves resend() nothing to send.
        m_resend = m_typed + end;
        m_typed.clear();
        if (m_settings.showSentMessages() && !m_resend.isEmpty())
            m_output.addLine(MarkedPrintableForm('\x03', m_resend));
    }
    return r;
}

void TerminalInput::refuse(const Sender::Result& result) {
    Q_EMIT status(tr("Not sent: ") + result.reason());
}

Sender::Result TerminalInput::type(const QString& keyText) {
    if (keyText.isEmpty()) return {};
    // The whole key text is checked before any part is written, so a refusal sends nothing. It
    // comes ahead of the port test, so the character is named even with the port closed.
    if (const QChar missing = firstWithoutByte(keyText); !missing.isNull()) {
        Q_EMIT status(refusalText(missing));
        return {Sender::Outcome::Unencodable, 0, {}, refusalText(missing)};
    }
    if (!m_output.portOpen()) {
        const Sender::Result r{Sender::Outcome::NotOpen, 0, {}, tr("no port open")};
        refuse(r);
        return r;
    }
    // Enter (CR) stands for the line end; every other key is its own bytes.
    const QStringList parts = keyText.split(QLatin1Char('\r'));
    Sender::Result result;
    // Each part but the last was followed by a CR. "ab\r" splits into "ab" and "": the first is
    // written with the line end, the second writes nothing.
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const Sender::Result r = typeBytes(encode(parts[k]), k + 1 < parts.size());
        if (r.outcome != Sender::Outcome::Sent && r.outcome != Sender::Outcome::Queued) {
            refuse(r);
            return r;
        }
        // One queued part makes the whole key Queued; a later Sent part does not set it back.
        if (r.outcome == Sender::Outcome::Queued) result.outcome = r.outcome;
        result.written += r.written;
    }
    // The key's last character whole, not the last byte of its UTF-8 form.
    QByteArray last;
    if (keyText.endsWith(QLatin1Char('\r'))) {
        last = LineEndBytes(lineEnd());
    } else {
        qsizetype lastFrom = keyText.size() - 1;
        // A character beyond U+FFFF takes two QChars, so for a text of size 2 lastFrom goes from 1
        // back to 0 and the pair is encoded together.
        if (lastFrom > 0 && keyText[lastFrom].isLowSurrogate()) --lastFrom;
        last = encode(keyText.mid(lastFrom));
    }
    // Bytes behind a send in flight are not sent yet.
    QString text = (result.outcome == Sender::Outcome::Sent ? tr("Sent: ") : tr("Queued: ")) + shown(last);
    if (!m_typed.isEmpty())
        text += QStringLiteral(" (") + shown(m_typed) + QLatin1Char(')');
    else if (!m_resend.isEmpty())
        text += QStringLiteral(" (") + shown(m_resend) + QLatin1Char(')');
    Q_EMIT status(text);
    return result;
}

Sender::Result TerminalInput::paste(const QString& text) {
    // CR LF stands first so that it matches as one break; with CR first it would count as two and
    // give a second Enter.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineBreak);
    QList<QByteArray> parsed;
    // Every line is parsed before the first is written, so an error in the third line leaves the
    // first two unsent as well.
    for (const QString& line : lines) {
        const SendBytes r = ParseSendText(CopiedLinePayload(line), encoding());
        if (!r.ok()) {
            Q_EMIT status(tr("Not sent: ") + r.error);
            return {Sender::Outcome::Unencodable, 0, {}, r.error};
        }
        parsed << r.bytes;
    }
    if (!m_output.portOpen()) {
        const Sender::Result r{Sender::Outcome::NotOpen, 0, {}, tr("no port open")};
        refuse(r);
        return r;
    }
    QByteArray sent;
    Sender::Result result;
    for (qsizetype k = 0; k < parsed.size(); ++k) {
        // The last piece has no break after it: pasting "a\nb" ends a and leaves b open in
        // m_typed, where further keys add to it.
        const bool endsLine = k + 1 < parsed.size();
        const Sender::Result r = typeBytes(parsed[k], endsLine);
        if (r.outcome != Sender::Outcome::Sent && r.outcome != Sender::Outcome::Queued) {
            refuse(r);
            return r;
        }
        if (r.outcome == Sender::Outcome::Queued) result.outcome = r.outcome;
        result.written += r.written;
        sent += parsed[k];
        if (endsLine) sent += LineEndBytes(lineEnd());
    }
    if (!sent.isEmpty())
        Q_EMIT status((result.outcome == Sender::Outcome::Sent ? tr("Sent: ") : tr("Queued: ")) +
                      shown(sent));
    return result;
}

bool TerminalInput::sendText(const QString& text, bool appendLineEnd) {
    if (text.isEmpty() || !m_output.portOpen()) return false;
    const SendBytes r = prepare(text, EntryMode::Text, appendLineEnd);
    if (!r.ok() || r.bytes.isEmpty()) return false;
    QPointer<TerminalInput> self(this);
    // Built now, because the callback may come later, when another encoding may be chosen.
    const QString sent = tr("Sent: ") + shown(r.bytes);
    m_output.sendText(r.bytes, [self, sent](const Sender::Result& res) {
        if (!self) return;
        if (res.ok())
            Q_EMIT self->status(sent);
        else
            self->refuse(res);
    });
    return true;
}

void TerminalInput::resend() {
    // m_resend carries the line end that was in force at its Enter; a change of the setting since
    // then does not alter it.
    if (!m_output.portOpen() || m_resend.isEmpty()) return;
    QPointer<TerminalInput> self(this);
    const QString sent = tr("Re-sent: ") + shown(m_resend);
    m_output.sendText(m_resend, [self, sent](const Sender::Result& r) {
        if (!self) return;
        if (r.ok())
            Q_EMIT self->status(sent);
        else
            self->refuse(r);
    });
}
