// Building the Xray document handed to the tunnel provider on every connect.

#include "BenchData.h"
#include "tunnel/XrayConfigurationBuilder.h"

#include <benchmark/benchmark.h>

namespace {

void BM_BuildXrayDocument(benchmark::State &state)
{
    const VpnServer server = benchdata::server(1);
    const DeviceActivation activation = benchdata::activation();
    for (auto _ : state) {
        auto document = XrayConfigurationBuilder::build(server, activation);
        if (!document) {
            state.SkipWithError("the document was not built");
            return;
        }
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_BuildXrayDocument)->Unit(benchmark::kMicrosecond);

} // namespace
