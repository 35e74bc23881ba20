// Decoding a postEDIOrder answer with 50,000 confirmation details, against pugixml's own parse
// of the same document (the floor any DOM-based decoder stands on).
#include "soap/KVSoapContract.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <malloc.h>
#include <pugixml.hpp>

namespace {

QByteArray answerWithDetails(int count) {
    kv::TKVMAIOrderLineArray details(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        kv::TKVMAIOrderLine& d = details[static_cast<size_t>(i)];
        d.CompanyNumber = QStringLiteral("01");
        d.OderNumber = QString::number(500000 + i / 10);
        d.Linenumber = QString::number(i % 10 + 1);
        d.ArticleNumber = QStringLiteral("ART-%1").arg(i);
        d.ArticleDescription = QStringLiteral("Tulipa 'Queen of Night' %1 stems").arg(i % 50);
        d.OrderedQty = QString::number(i % 120);
        d.CustNo = QStringLiteral("000123");
    }
    kv::TKVMAIOrderArray headers(2);
    kv::soap::Writer w(kv::soap::kServiceNs, QStringLiteral("postEDIOrderResponse"));
    w.param("confHeaders", headers);
    w.param("confDetails", details);
    return w.toBytes();
}

const QByteArray& answer() {
    static const QByteArray xml = answerWithDetails(50000);
    return xml;
}

void BM_PugixmlParse(benchmark::State& state) {
    const QByteArray& xml = answer();
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(xml.constData(), size_t(xml.size())));
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// The decoder's own parse alone: the part of the decode before any value is read.
void BM_XmlDocumentParse(benchmark::State& state) {
    const QByteArray& xml = answer();
    for (auto _ : state) {
        kv::soap::XmlDocument doc(xml);
        benchmark::DoNotOptimize(doc.root());
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}
BENCHMARK(BM_XmlDocumentParse)->Unit(benchmark::kMillisecond);

bool wrongDecode(const kv::TKVMAIOrderLineArray& details, const kv::TKVMAIOrderArray& headers) {
    return details.size() != 50000 || headers.size() != 2 ||
           details[49999].ArticleNumber != QStringLiteral("ART-49999") ||
           details[49999].ArticleDescription != QStringLiteral("Tulipa 'Queen of Night' 49 stems");
}

// As the agent's client decodes it: the values named first, read in the reader's one pass.
// The one-pass reader's own check of the bytes: nothing asked of them is there, so every
// element is read and passed over.
void BM_OnePassScan(benchmark::State& state) {
    const QByteArray& xml = answer();
    for (auto _ : state) {
        bool absent = false;
        kv::soap::Reader reader(xml, {kv::soap::Want::paramOr("absent", absent)});
        benchmark::DoNotOptimize(absent);
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}
BENCHMARK(BM_OnePassScan)->Unit(benchmark::kMillisecond);

void BM_DecodePostEDIOrderAnswer(benchmark::State& state) {
    const QByteArray& xml = answer();
    kv::TKVMAIOrderLineArray details;
    kv::TKVMAIOrderArray headers;
    std::optional<kv::TKVSessionInfo> session;
    using kv::soap::Want;
    for (auto _ : state) {
        // Freeing the last answer's records is the caller's work, not decoding.
        state.PauseTiming();
        details = {};
        headers = {};
        state.ResumeTiming();
        kv::soap::Reader reader(xml, {Want::header(kv::soap::kSessionHeader, session),
                                      Want::paramOr("confHeaders", headers),
                                      Want::paramOr("confDetails", details)});
        if (wrongDecode(details, headers)) {
            state.SkipWithError("wrong decode");
        }
        benchmark::DoNotOptimize(details.data());
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}
BENCHMARK(BM_DecodePostEDIOrderAnswer)->Unit(benchmark::kMillisecond);

// The same through the document: parsed first, then asked value by value.
void BM_DecodeThroughDocument(benchmark::State& state) {
    const QByteArray& xml = answer();
    kv::TKVMAIOrderLineArray details;
    kv::TKVMAIOrderArray headers;
    for (auto _ : state) {
        state.PauseTiming();
        details = {};
        headers = {};
        state.ResumeTiming();
        kv::soap::Reader reader(xml);
        details = reader.get<kv::TKVMAIOrderLineArray>("confDetails");
        headers = reader.get<kv::TKVMAIOrderArray>("confHeaders");
        if (wrongDecode(details, headers)) {
            state.SkipWithError("wrong decode");
        }
        benchmark::DoNotOptimize(details.data());
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}
BENCHMARK(BM_DecodeThroughDocument)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // glibc hands freed memory back to the system only while the heap's top is free, which
    // depends on what the setup allocated last: the figures swung by up to twenty times with
    // how the writer grows its buffer. Kept, as in a process that has decoded answers before,
    // so that they measure parsing and decoding.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
