#include "storage/Log.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using Core::Log;

namespace {

// Log text as the program writes it: mostly plain lines, some request bodies and headers.
QString logText(qsizetype bytes)
{
    const QStringList lines = {
        QStringLiteral("[2025-03-01T09:30:00.123Z] [INFO] [session] Tracking paused.\n"),
        QStringLiteral("[2025-03-01T09:30:00.456Z] [DEBUG] [auth] POST authentication/singleLogin "
                       "{\"email\":\"ada@acme.example\", \"password\": \"a\\\"b\\\\c\"}\n"),
        QStringLiteral("[2025-03-01T09:30:00.789Z] [DEBUG] [upload] Authorization: Bearer "
                       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl\n"),
        QStringLiteral("[2025-03-01T09:30:01.012Z] [INFO] [upload] GET "
                       "authentication/password/recovery/123456?lang=en -> 200\n"),
    };
    QString text;
    text.reserve(bytes + 200);
    for (qsizetype i = 0; text.size() < bytes; ++i)
        text += lines.at(i % lines.size());
    return text;
}

void redactForExport(benchmark::State &state)
{
    const QString text = logText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Log::redactForExport(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
// One full log file and a whole export of six files.
BENCHMARK(redactForExport)->Arg(5 << 20)->Arg(30 << 20)->Unit(benchmark::kMillisecond);

void writeLine(benchmark::State &state)
{
    // The log stays installed on one folder for the whole process (rotations included).
    static QTemporaryDir root;
    qputenv("XDG_STATE_HOME", QFile::encodeName(root.path()));
    Log::install();
    const QString message = QStringLiteral("Heartbeat sent for session 0b5c7e0e, 200 in 85 ms");
    for (auto _ : state)
        Log::write(Log::Category::Upload, Log::Level::Info, message);
}
BENCHMARK(writeLine);

} // namespace

BENCHMARK_MAIN();
