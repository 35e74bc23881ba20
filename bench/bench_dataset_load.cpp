// Loading a 100,000-row user menu: the XML data packet against pugixml's bare parse of the same
// bytes (the floor any reader stands on), and the binary file of the same rows. Memory: the
// heap the loaded dataset holds (glibc's mallinfo2 before and after, so only live bytes count)
// and the peak while loading (the process's peak resident size after resetting it through
// /proc/self/clear_refs), per row and in total.
#include "dataset/ClientDataSet.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <malloc.h>
#include <pugixml.hpp>

namespace {

using namespace kv::dataset;

constexpr int kRows = 100000;

// The nine columns of the user menu with plausible values; the same rows every run.
ClientDataSet& menu() {
    static ClientDataSet ds;
    if (ds.isActive()) {
        return ds;
    }
    ds.addField(FieldDef::integer(QStringLiteral("AAPPID")));
    ds.addField(FieldDef::integer(QStringLiteral("AMASTERAPPID")));
    ds.addField(FieldDef::text(QStringLiteral("AAPPNAME"), 100));
    ds.addField(FieldDef::text(QStringLiteral("ACOMMANDURL"), 255));
    ds.addField(FieldDef::blob(QStringLiteral("AICON")));
    ds.addField(FieldDef::text(QStringLiteral("ACAPTION"), 255));
    ds.addField(FieldDef::text(QStringLiteral("ACLASSID"), 38));
    ds.addField(FieldDef::text(QStringLiteral("ADISPINTF"), 255));
    ds.addField(FieldDef::memo(QStringLiteral("AHELPTEXT")));
    ds.createDataSet();
    uint32_t seed = 12345;
    const auto random = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (int i = 1; i <= kRows; ++i) {
        const bool folder = random(5) == 0;
        QByteArray icon(qsizetype(random(301)), '\0');
        for (char& c : icon) {
            c = char(random(256));
        }
        ds.append();
        ds.field(0).setValue(i);
        ds.field(1).setValue(i <= 20 ? -1 : int(random(uint32_t(i - 1))) + 1);
        ds.field(2).setValue(QStringLiteral("Application %1").arg(i));
        ds.field(3).setValue(folder ? QStringLiteral("#")
                                    : QStringLiteral("($OBJ)/Module%1.kvx").arg(random(5000)));
        ds.field(4).setValue(icon);
        ds.field(5).setValue(QStringLiteral("Menu entry %1 – %2").arg(i).arg(random(100000)));
        ds.field(6).setValue(QStringLiteral("{%1-4F2A-4B7C-9D3E-%2}")
                                 .arg(random(100000000), 8, 10, QLatin1Char('0'))
                                 .arg(i, 12, 10, QLatin1Char('0')));
        ds.field(7).setValue(QStringLiteral("IKVApplet%1").arg(random(1000)));
        ds.field(8).setValue(
            QStringLiteral("Opens entry %1 of the menu & shows its <details>.").arg(i));
        ds.post();
    }
    return ds;
}

const QByteArray& xmlPacket() {
    static const QByteArray bytes = menu().saveToBytes(DataPacketFormat::Xml);
    return bytes;
}

const QByteArray& binaryFile() {
    static const QByteArray bytes = menu().saveToBytes(DataPacketFormat::Binary);
    return bytes;
}

void BM_PugixmlParse(benchmark::State& state) {
    const QByteArray& xml = xmlPacket();
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(xml.constData(), size_t(xml.size())));
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

void loadInto(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        ClientDataSet ds;
        ds.loadFromBytes(bytes);
        if (ds.recordCount() != kRows) {
            state.SkipWithError("wrong load");
        }
        state.PauseTiming(); // freeing the records is not loading them
        ds.close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_LoadXmlPacket(benchmark::State& state) {
    loadInto(state, xmlPacket());
}
BENCHMARK(BM_LoadXmlPacket)->Unit(benchmark::kMillisecond);

void BM_LoadBinaryFile(benchmark::State& state) {
    loadInto(state, binaryFile());
}
BENCHMARK(BM_LoadBinaryFile)->Unit(benchmark::kMillisecond);

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Peak resident kilobytes since the last reset, or 0 where /proc does not tell.
long peakResidentKb(bool reset) {
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
            return 0;
        }
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

void memoryOf(const char* label, const QByteArray& bytes) {
    malloc_trim(0);
    const long residentBefore = residentKb();
    peakResidentKb(true);
    const size_t heapBefore = heapInUse();
    {
        ClientDataSet ds;
        ds.loadFromBytes(bytes);
        const size_t held = heapInUse() - heapBefore;
        const long peak = peakResidentKb(false);
        std::printf("%s (%.1f MB): dataset holds %.1f MB, %.0f bytes per row; peak resident "
                    "growth while loading %.1f MB\n",
                    label, double(bytes.size()) / 1e6, double(held) / 1e6, double(held) / kRows,
                    peak > 0 ? double(peak - residentBefore) / 1e3 : -1.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    // As in bench_soap_decode: freed memory stays with the process, so each iteration measures
    // the work and not the kernel mapping the heap afresh.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    memoryOf("XML packet", xmlPacket());
    memoryOf("binary file", binaryFile());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
