// Reading the server list: the backend's answer {"servers": [...]} and the cached copy [...].

#include "BenchData.h"
#include "model/SessionCoding.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray answerWith(int count)
{
    return QByteArrayLiteral("{\"servers\":")
        + SessionCoding::encodeServers(benchdata::servers(count)) + '}';
}

void BM_DecodeServerListAnswer(benchmark::State &state)
{
    const auto count = static_cast<int>(state.range(0));
    const QByteArray answer = answerWith(count);
    for (auto _ : state) {
        auto decoded = SessionCoding::decodeServersResponse(answer);
        if (!decoded || decoded.value().servers.size() != count) {
            state.SkipWithError("the answer did not decode");
            return;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_DecodeServerListAnswer)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeCachedServerList(benchmark::State &state)
{
    const auto count = static_cast<int>(state.range(0));
    const QByteArray cached = SessionCoding::encodeServers(benchdata::servers(count));
    for (auto _ : state) {
        auto decoded = SessionCoding::decodeServers(cached);
        if (!decoded || decoded.value().size() != count) {
            state.SkipWithError("the cached list did not decode");
            return;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * cached.size());
}
BENCHMARK(BM_DecodeCachedServerList)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
