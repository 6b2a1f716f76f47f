// Frame mode against line mode on the same floods, in one run, through the
// session's receive path (cutting, checks, lines, log buffer, drain):
//   - text lines ended by CR LF, cut as lines and as frames ended by CR LF;
//   - binary frames of 8 to 256 bytes, each read after a silence, cut as
//     frames by a silence of 3.5 characters and, for the comparison, as lines;
// and how many Modbus RTU frames are decoded per second: alone, and as the
// frame's whole line (CRC check, pairing with its request, hex, text).
// The floods are 100 MB (QUILLON_BENCH_MB to change it), the text log on
// (QUILLON_BENCH_NOLOG=1 leaves it off).
#include "tests/util/plainlivesettings.h"
#include "core/platform/readspans.h"
#include "core/session/framemode.h"
#include "core/session/modbusdecode.h"
#include "core/session/sendtext.h"
#include "core/session/session.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kChunk = 64 * 1024;

qsizetype floodBytes() {
    const QByteArray mb = qgetenv("QUILLON_BENCH_MB");
    return qsizetype(mb.isEmpty() ? 100 : mb.toInt()) << 20;
}

struct Flood {
    QList<QByteArray> chunks;
    QList<ReadSpans> spans; // per chunk: one read per frame, or one per chunk
    qsizetype bytes = 0;
    qint64 units = 0; // lines or frames
};

// Lines of 20 to 80 printable characters ended by CR LF.
Flood textFlood() {
    QRandomGenerator rng(1);
    Flood f;
    QByteArray chunk;
    qint64 us = 1'000'000;
    while (f.bytes < floodBytes()) {
        const int n = 20 + int(rng.bounded(61));
        QByteArray line(n, 'x');
        for (char& c : line)
            c = char('a' + rng.bounded(26));
        line += "\r\n";
        chunk += line;
        f.bytes += line.size();
        ++f.units;
        if (chunk.size() >= kChunk) {
            f.chunks << chunk;
            f.spans << ReadSpans{{chunk.size(), us += 5000}};
            chunk.clear();
        }
    }
    if (!chunk.isEmpty()) {
        f.chunks << chunk;
        f.spans << ReadSpans{{chunk.size(), us += 5000}};
    }
    return f;
}

// Binary frames of 8 to 256 bytes, each its own read, 1 ms apart: at
// 115200 baud (87 us a character) every frame ends by its silence.
Flood binaryFlood() {
    QRandomGenerator rng(2);
    Flood f;
    QByteArray chunk;
    ReadSpans spans;
    qint64 us = 1'000'000;
    while (f.bytes < floodBytes()) {
        const int n = 8 + int(rng.bounded(249));
        QByteArray frame(n, Qt::Uninitialized);
        for (char& c : frame)
            c = char(rng.bounded(256));
        chunk += frame;
        spans.push_back({n, us += 1000 + 87 * n});
        f.bytes += n;
        ++f.units;
        if (chunk.size() >= kChunk) {
            f.chunks << chunk;
            f.spans << spans;
            chunk.clear();
            spans.clear();
        }
    }
    if (!chunk.isEmpty()) {
        f.chunks << chunk;
        f.spans << spans;
    }
    return f;
}

const Flood& floodOf(int kind) {
    static const Flood text = textFlood();
    static const Flood binary = binaryFlood();
    return kind == 0 ? text : binary;
}

// arg 0: 0 text flood, 1 binary flood; arg 1: 0 lines, 1 frames (CR LF for
// text, silence:3.5 for binary).
void Flood_(benchmark::State& state) {
    const Flood& flood = floodOf(int(state.range(0)));
    const bool frames = state.range(1) != 0;
    QTemporaryDir dir;
    PlainLiveSettings settings;
    settings.folder = dir.path();
    settings.logText = qEnvironmentVariableIsEmpty("QUILLON_BENCH_NOLOG");
    if (frames)
        settings.frameMode = state.range(0) == 0 ? QStringLiteral("end:{#0D}{#0A}")
                                                 : QStringLiteral("silence:3.5");
    Session session(settings);
    qsizetype shown = 0;
    QObject::connect(&session, &Session::linesReady,
                     [&](const QList<QByteArray>& l) { shown += l.size(); });
    ReceivePipeline& rx = session.receiver();
    rx.setStampReadTimes(true);
    for (auto _ : state) {
        rx.setFrames(ParseFrameSetup(settings.frameMode, {}, {}, TextEncoding::Windows1252),
                     1e7 / 115200);
        rx.resetLineBuffer();
        int n = 0;
        for (qsizetype i = 0; i < flood.chunks.size(); ++i) {
            rx.receiveChunk(flood.chunks[i], &flood.spans[i]);
            if (++n % 4 == 0) session.drain();
        }
        rx.flush();
        session.drain();
    }
    if (session.logBuffer.dropped() != 0) state.SkipWithError("lines were dropped");
    if (frames && rx.frameCount() < flood.units) state.SkipWithError("frames were lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * flood.bytes);
    state.counters["units/s"] =
        benchmark::Counter(double(state.iterations()) * double(flood.units),
                           benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(Flood_)
    ->Name("Flood/text_crlf")
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Flood_)
    ->Name("Flood/binary_8_256")
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

QByteArray withCrc(QByteArray frame) {
    const quint16 crc = Crc16Modbus(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

// Read Holding Registers replies of 1 to 12 registers and their requests.
struct ModbusPairs {
    QList<QByteArray> requests, replies;
};
const ModbusPairs& modbusPairs() {
    static const ModbusPairs pairs = [] {
        ModbusPairs p;
        for (int i = 0; i < 1024; ++i) {
            const int count = 1 + i % 12, first = (i * 37) % 9000;
            p.requests << withCrc(QByteArray::fromHex("0103") + char(first >> 8) +
                                  char(first & 0xFF) + char(0) + char(count));
            QByteArray reply = QByteArray::fromHex("0103") + char(2 * count);
            for (int r = 0; r < count; ++r)
                reply += QByteArray::fromHex("1234");
            p.replies << withCrc(reply);
        }
        return p;
    }();
    return pairs;
}

// DecodeModbus of a reply read by its request: words and named values.
void ModbusDecode(benchmark::State& state) {
    const ModbusPairs& p = modbusPairs();
    QList<ModbusMessage> requests;
    for (const QByteArray& r : p.requests)
        requests << DecodeModbus(r, ModbusFraming::Rtu, ModbusDirection::Request);
    qint64 n = 0;
    for (auto _ : state) {
        const qsizetype i = n++ & 1023;
        ModbusMessage m =
            DecodeModbus(p.replies[i], ModbusFraming::Rtu, ModbusDirection::Reply, &requests[i]);
        benchmark::DoNotOptimize(m);
    }
    state.counters["frames/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(ModbusDecode);

// A request and its reply each as a frame's whole line: CRC, pairing, hex, text.
void ModbusFrameLines(benchmark::State& state) {
    const ModbusPairs& p = modbusPairs();
    FrameLines lines(CheckKind::Crc16Modbus, FrameDecoder::ModbusRtu);
    Frame request, reply;
    qint64 n = 0;
    for (auto _ : state) {
        const qsizetype i = (n / 2) & 1023;
        request.data = p.requests[i];
        request.timeUs = n * 1000;
        request.endUs = request.timeUs + 700;
        reply.data = p.replies[i];
        reply.timeUs = request.endUs + 5000;
        reply.endUs = reply.timeUs + 900;
        FrameLine a = lines.lineOf(request, FramePort::Second);
        FrameLine b = lines.lineOf(reply, FramePort::First);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        n += 2;
    }
    state.counters["frames/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(ModbusFrameLines);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
