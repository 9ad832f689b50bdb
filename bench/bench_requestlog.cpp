// The two debug lines every request writes ("API request:" and "Payload:"), for the two bodies
// the upload queue sends most: a heartbeat and a batch of ten activity segments, whose indented
// form passes the 2000-character limit. Each step is measured on its own and as the whole
// description.

#include "networking/APIClient.h"
#include "storage/Log.h"
#include "storage/LogRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using Networking::APIClient;

namespace {

constexpr int payloadLogLimit = 2000;

QJsonObject heartbeat()
{
    return QJsonObject{ { u"device_uuid"_s, u"5b0e7c2a-4f1d-4a8e-9c3b-2d6f8e1a7b90"_s },
                        { u"session_uuid"_s, u"76a848a3-b955-4104-ba3f-14af91ffec74"_s },
                        { u"task_id"_s, u"T-1042"_s },
                        { u"started_at"_s, u"2025-03-04T09:00:00+07:00"_s },
                        { u"total_seconds"_s, 3600 },
                        { u"status"_s, u"active"_s },
                        { u"intervals"_s,
                          QJsonArray{
                                  QJsonObject{ { u"start"_s, u"2025-03-04T09:00:00+07:00"_s },
                                               { u"end"_s, u"2025-03-04T10:00:00+07:00"_s } } } } };
}

QJsonObject segmentBatch()
{
    QJsonArray segments;
    for (int number = 0; number < 10; ++number) {
        segments.append(QJsonObject{ { u"segment_date"_s, u"2025-03-04"_s },
                                     { u"segment_number"_s, 54 + number },
                                     { u"timezone"_s, u"Asia/Bangkok"_s },
                                     { u"activity_rate"_s, 83.5 },
                                     { u"mouse_movements"_s, 412 },
                                     { u"key_press_count"_s, 1290 },
                                     { u"non_idle_percent"_s, 96.66666666666667 } });
    }
    return QJsonObject{ { u"device_uuid"_s, u"5b0e7c2a-4f1d-4a8e-9c3b-2d6f8e1a7b90"_s },
                        { u"segments"_s, segments } };
}

QJsonObject body(const benchmark::State &state)
{
    return state.range(0) == 0 ? heartbeat() : segmentBatch();
}

void indentDocument(benchmark::State &state)
{
    const QJsonDocument document(body(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Indented));
}
BENCHMARK(indentDocument)->ArgName("segments")->Arg(0)->Arg(1);

void redact(benchmark::State &state)
{
    const QString text
            = QString::fromUtf8(QJsonDocument(body(state)).toJson(QJsonDocument::Indented));
    for (auto _ : state)
        benchmark::DoNotOptimize(Networking::redactForLog(text));
}
BENCHMARK(redact)->ArgName("segments")->Arg(0)->Arg(1);

void describeJson(benchmark::State &state)
{
    const QJsonDocument document(body(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(APIClient::describeJsonForLog(document, payloadLogLimit));
}
BENCHMARK(describeJson)->ArgName("segments")->Arg(0)->Arg(1);

void describeSentJson(benchmark::State &state)
{
    const QByteArray sent = QJsonDocument(body(state)).toJson(QJsonDocument::Compact);
    for (auto _ : state)
        benchmark::DoNotOptimize(APIClient::describeSentJsonForLog(sent, payloadLogLimit));
}
BENCHMARK(describeSentJson)->ArgName("segments")->Arg(0)->Arg(1);

void writePayloadLine(benchmark::State &state)
{
    static QTemporaryDir root;
    qputenv("XDG_STATE_HOME", QFile::encodeName(root.path()));
    Core::Log::install();
    const QString line
            = u"Payload: "_s
              + APIClient::describeJsonForLog(QJsonDocument(body(state)), payloadLogLimit);
    for (auto _ : state)
        Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Debug, line);
}
BENCHMARK(writePayloadLine)->ArgName("segments")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
