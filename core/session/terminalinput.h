#pragma once
// What the user types into the line view and sends from the program's own
// fields, decided in one place for every send path:
//  - the wire encoding: the text encoding chosen for showing received bytes
//    (Windows-1252 or UTF-8), so a device is answered in the code it speaks;
//  - "{#hh}" escapes and checksum names in every sent text (sendtext.h);
//  - the refusal of a text that cannot be sent as it stands (a character the
//    encoding has no byte for, a malformed hex entry): a "?" in its place
//    would go out unseen, so nothing is sent and the status says why;
//  - the line end (none, CR, LF or CR LF) after Enter and after sent texts;
//  - the typed line (what was typed since the last Enter), which Enter echoes
//    as a sent line and keeps as the resend text;
//  - the status bar's text after a typed key: the key as sent, then the typed
//    line (or, right after Enter, the line that Enter ended).
// Typed keys go out at once, byte for byte as typed; texts go out paced by the
// Speed pause, through the session's sender.
#include "core/display/displaytext.h"
#include "core/session/sender.h"
#include "core/session/sendtext.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class LiveSettings;

class TerminalInput : public QObject {
    Q_OBJECT
public:
    // Where the input goes: the session.
    class Output {
    public:
        virtual bool portOpen() const = 0;
        // Written at once (or after the sends in flight), without echo.
        virtual Sender::Result writeTyped(const QByteArray& bytes) = 0;
        // Paced by the Speed pause, echoed as a sent line.
        virtual void sendText(const QByteArray& text, Sender::Done done) = 0;
        // A line into the log buffer (the echo of a typed line).
        virtual void addLine(const QByteArray& line) = 0;

    protected:
        ~Output() = default;
    };

    TerminalInput(Output& output, const LiveSettings& settings, QObject* parent = nullptr);

    TextEncoding encoding() const;
    LineEnd lineEnd() const;
    // The first character of text the encoding cannot carry; null when all can.
    QChar firstWithoutByte(const QString& text) const;
    // text in the wire encoding, taken as it stands; check firstWithoutByte() first.
    QByteArray encode(const QString& text) const { return TypedBytes(text, encoding()); }
    // The status text of a refused character.
    static QString refusalText(QChar c);
    // Sent bytes as the status bar shows them: control bytes as {#hh}.
    QString shown(const QByteArray& sent) const;

    // An entered text as it goes out, escapes and checksums resolved, with
    // the line end after it when asked (in Text mode, not when the text
    // already ends with it). A refusal says why in its error and in the status.
    SendBytes prepare(const QString& text, EntryMode mode, bool appendLineEnd);
    // The same bytes, without a word to the status bar: for a preview.
    SendBytes bytesFor(const QString& text, EntryMode mode, bool appendLineEnd) const;

    // The text of a key typed into the line view. "Sent" only for bytes
    // written; a key that is not (no port open, the encoding has no byte for
    // it, the write failed) is refused with a reason and kept out of the
    // typed line, so a later Enter never echoes it.
    Sender::Result type(const QString& keyText);
    // Text pasted into the line view: typed at once, escapes resolved, each
    // line break an Enter; a line copied from the list goes back as the
    // bytes that came in, without its time stamp.
    Sender::Result paste(const QString& text);
    // A stored text (a quick-send button's), with the line end after it when
    // asked; false when it was not sent (port closed, or refused with a status).
    bool sendText(const QString& text, bool appendLineEnd);
    // The line Enter last ended, again, paced as a prepared message.
    void resend();

    QByteArray typedLine() const { return m_typed; }
    QByteArray resendText() const { return m_resend; }

Q_SIGNALS:
    // The status bar's text.
    void status(const QString& text);

private:
    // Writes typed bytes at once; an Enter ends the typed line. Bytes not
    // written leave the typed line as it was.
    Sender::Result typeBytes(const QByteArray& bytes, bool endsLine);
    // "Not sent: " and why, in the status bar.
    void refuse(const Sender::Result& result);

    Output& m_output;
    const LiveSettings& m_settings;
    QByteArray m_typed;
    QByteArray m_resend;
};
