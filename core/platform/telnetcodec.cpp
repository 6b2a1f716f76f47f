#include "core/platform/telnetcodec.h"

#include <cstring>

using namespace telnet;

namespace {
// A subnegotiation longer than this is no com-port command; its bytes are
// dropped rather than kept without end.
constexpr qsizetype kMaxSubnegotiation = 4096;
} // namespace

void TelnetDecoder::feed(const char* bytes, qsizetype size, QByteArray& data,
                         std::vector<Event>& events) {
    for (qsizetype i = 0; i < size; ++i) {
        if (m_state == Data && m_peerBinary) {
            // The usual case: a run of plain data up to the next IAC.
            const void* iac = std::memchr(bytes + i, IAC, size_t(size - i));
            const qsizetype end = iac ? static_cast<const char*>(iac) - bytes : size;
            data.append(bytes + i, end - i);
            i = end;
            if (i == size) break;
        }
        const auto b = static_cast<quint8>(bytes[i]);
        switch (m_state) {
        case AfterCr:
            m_state = Data;
            if (b == 0) break;
            [[fallthrough]];
        case Data:
            if (b == IAC) {
                m_state = AfterIac;
            } else {
                data.append(char(b));
                if (b == '\r' && !m_peerBinary) m_state = AfterCr;
            }
            break;
        case AfterIac:
            if (b == IAC) {
                data.append(char(b));
                m_state = Data;
            } else if (b >= WILL) {
                m_verb = b;
                m_state = AfterVerb;
            } else if (b == SB) {
                m_sub.clear();
                m_state = InSub;
            } else {
                if (b != SE) events.push_back({Event::Command, b, 0, {}});
                m_state = Data;
            }
            break;
        case AfterVerb:
            events.push_back({Event::Negotiation, m_verb, b, {}});
            m_state = Data;
            break;
        case InSub:
            if (b == IAC)
                m_state = InSubAfterIac;
            else if (m_sub.size() < kMaxSubnegotiation)
                m_sub.append(char(b));
            break;
        case InSubAfterIac:
            if (b == IAC) {
                if (m_sub.size() < kMaxSubnegotiation) m_sub.append(char(b));
                m_state = InSub;
                break;
            }
            if (m_sub.isEmpty() && b != SE) {
                // An undoubled 255 as the option: malformed, but its bytes up
                // to the end are still the subnegotiation's, not data.
                m_sub.append(char(IAC));
                m_sub.append(char(b));
                m_state = InSub;
                break;
            }
            if (!m_sub.isEmpty())
                events.push_back({Event::Subnegotiation, SB, quint8(m_sub.at(0)), m_sub.mid(1)});
            m_sub.clear();
            m_state = Data;
            // An IAC other than SE ends the subnegotiation all the same and
            // is a command of its own.
            if (b != SE) {
                m_state = AfterIac;
                --i;
            }
            break;
        }
    }
}

QByteArray TelnetEscape(const QByteArray& data, bool binary) {
    QByteArray out;
    out.reserve(data.size() + data.size() / 64 + 8);
    for (const char c : data) {
        out.append(c);
        if (quint8(c) == IAC)
            out.append(char(IAC));
        else if (c == '\r' && !binary)
            out.append('\0');
    }
    return out;
}

QByteArray TelnetNegotiation(quint8 verb, quint8 option) {
    const char bytes[] = {char(IAC), char(verb), char(option)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray TelnetSubnegotiation(quint8 option, const QByteArray& payload) {
    const char head[] = {char(IAC), char(SB), char(option)};
    const char tail[] = {char(IAC), char(SE)};
    QByteArray out(head, sizeof head);
    out += TelnetEscape(payload, true);
    out.append(tail, sizeof tail);
    return out;
}
