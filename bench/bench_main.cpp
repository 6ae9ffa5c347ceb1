// main() of every benchmark binary: the memcpy baseline runs beside the
// binary's own benchmarks, so each run carries the figure its ratios use.

#include <benchmark/benchmark.h>

#include "bench/bench_corpus.h"

int main(int argc, char** argv) {
  bench::RegisterMemcpyBaselines();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
