// Every benchmark is read beside a peer: the same work done the plainest way (fread, grep,
// nlohmann, simdjson, a bare system-call loop) in the same run, on the same input. After the
// runs, BenchMain.cpp prints each benchmark's median, min and max over the repetitions and its
// ratio to each peer, with the aim where one was set for it; and the figures benchmarks measure
// themselves (percentiles of delays, ratios within one run), each with "met" or "NOT MET" beside
// its aim.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumo::bench {

// An aim against a peer: time at most `factor` times the peer's, or speed (the peer's time over
// ours) at least `factor` times the peer's.
struct Aim {
  enum class Kind { TimeAtMost, SpeedAtLeast };
  Kind kind;
  double factor;
};

constexpr Aim time_at_most(double factor) {
  return {Aim::Kind::TimeAtMost, factor};
}
constexpr Aim speed_at_least(double factor) {
  return {Aim::Kind::SpeedAtLeast, factor};
}

// Shows benchmark `ours` against benchmark `peer` of the same program. Names are as the run
// reports them, arguments included and the time kind left off ("BM_TranscriptPageAtEnd/5").
// Returns true, for a static initialiser (LUMO_COMPARE).
bool compare(std::string ours, std::string peer, std::optional<Aim> aim = std::nullopt);

// The median of `values` (the mean of the middle two for an even count).
double median(std::vector<double> values);

// The aim of a figure a benchmark measures itself, in the figure's own unit.
struct FigureAim {
  enum class Kind { AtMost, AtLeast };
  Kind kind;
  double value;
};

constexpr FigureAim at_most(double value) {
  return {FigureAim::Kind::AtMost, value};
}
constexpr FigureAim at_least(double value) {
  return {FigureAim::Kind::AtLeast, value};
}

// The same figure measured by a peer benchmark, to set a figure beside.
struct FigurePeer {
  std::string benchmark;
  std::string figure;
};

// Records one measurement of a figure of benchmark `benchmark` ("BM_TurnEnd"), such as "p99 of
// the transcript's delay" in "ms", after the benchmark's loop (once per repetition, or once per
// call where the run sizes its iterations by calling the benchmark more than once). The summary
// prints each figure's median over its measurements, with min and max, beside its aim (the
// median of the measurements' aims, for an aim set from a peer measured beside each one) with
// "met" or "NOT MET", and its ratio to the peer's figure when it names one; a figure without an
// aim (a peer's) is printed beside the others as it is.
void report_figure(std::string benchmark, std::string figure, double value, std::string unit,
                   std::optional<FigureAim> aim = std::nullopt, std::optional<FigurePeer> peer = std::nullopt);

}  // namespace lumo::bench

#define LUMO_BENCH_CONCAT_(a, b) a##b
#define LUMO_BENCH_CONCAT(a, b) LUMO_BENCH_CONCAT_(a, b)
// LUMO_COMPARE("BM_Ours", "BM_Peer") or LUMO_COMPARE("BM_Ours", "BM_Peer", lumo::bench::time_at_most(5))
#define LUMO_COMPARE(...)                                                      \
  [[maybe_unused]] static const bool LUMO_BENCH_CONCAT(lumo_compare_, __COUNTER__) = \
      ::lumo::bench::compare(__VA_ARGS__)
