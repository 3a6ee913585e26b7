// The main of every benchmark program: runs the benchmarks as Google Benchmark does, then prints
// the median, min and max of each over its repetitions and its ratios to its peers (Peers.h).
// Benchmarks that use real (or manual) time are read by it, the others by CPU time.
#include "Peers.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace lumo::bench {

namespace {

struct Comparison {
  std::string ours;
  std::string peer;
  std::optional<Aim> aim;
};

std::vector<Comparison>& comparisons() {
  static std::vector<Comparison> all;
  return all;
}

struct Samples {
  std::vector<double> ns;  // one per repetition
  benchmark::TimeUnit unit = benchmark::kNanosecond;
  bool real_time = false;
};

double ns_per(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kSecond:
      return 1e9;
    case benchmark::kMillisecond:
      return 1e6;
    case benchmark::kMicrosecond:
      return 1e3;
    case benchmark::kNanosecond:
      break;
  }
  return 1;
}

const char* unit_name(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kSecond:
      return "s";
    case benchmark::kMillisecond:
      return "ms";
    case benchmark::kMicrosecond:
      return "us";
    case benchmark::kNanosecond:
      break;
  }
  return "ns";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The console's own report of every repetition (its mean, deviation and median lines are left
// to the summary), and each benchmark's times kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) continue;
      shown.push_back(run);
      if (run.error_occurred) {
        m_failed.insert(key_of(run));
        continue;
      }
      Samples& samples = m_samples[key_of(run)];
      samples.unit = run.time_unit;
      samples.real_time = !run.run_name.time_type.empty();
      const double time = samples.real_time ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      samples.ns.push_back(time * ns_per(run.time_unit));
      if (std::find(m_order.begin(), m_order.end(), key_of(run)) == m_order.end()) m_order.push_back(key_of(run));
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void print_summary() const {
    if (m_order.empty()) return;
    std::size_t width = 0;
    for (const auto& key : m_order)
      width = std::max(width, key.size());
    std::printf("\nMedian, min and max over the repetitions (real time where the benchmark takes it, else CPU):\n");
    for (const auto& key : m_order) {
      const Samples& s = m_samples.at(key);
      const double scale = ns_per(s.unit);
      std::printf("%s\n", fmt::format("  {:<{}}  {:>10.3f} {:<2}  min {:>10.3f}  max {:>10.3f}  ({} run{}, {} time)", key,
                                      width, median(s.ns) / scale, unit_name(s.unit),
                                      *std::min_element(s.ns.begin(), s.ns.end()) / scale,
                                      *std::max_element(s.ns.begin(), s.ns.end()) / scale, s.ns.size(),
                                      s.ns.size() == 1 ? "" : "s", s.real_time ? "real" : "CPU")
                              .c_str());
    }

    std::set<std::string> compared;
    std::vector<std::string> lines;
    for (const Comparison& c : comparisons()) {
      auto ours = m_samples.find(c.ours);
      auto peer = m_samples.find(c.peer);
      if (ours == m_samples.end() || peer == m_samples.end()) continue;  // filtered out or failed
      compared.insert(c.ours);
      compared.insert(c.peer);
      const double ratio = median(ours->second.ns) / median(peer->second.ns);
      std::string line;
      bool met = true;
      if (c.aim && c.aim->kind == Aim::Kind::SpeedAtLeast) {
        line = fmt::format("  {} runs at {:.2f}x the speed of {}", c.ours, 1 / ratio, c.peer);
        met = 1 / ratio >= c.aim->factor;
        line += fmt::format("  (aim: at least {}x: {})", c.aim->factor, met ? "met" : "NOT MET");
      } else {
        line = fmt::format("  {} takes {:.2f}x the time of {}", c.ours, ratio, c.peer);
        if (c.aim) {
          met = ratio <= c.aim->factor;
          line += fmt::format("  (aim: at most {}x: {})", c.aim->factor, met ? "met" : "NOT MET");
        }
      }
      lines.push_back(std::move(line));
    }
    if (!lines.empty()) {
      std::printf("\nAgainst their peers (ratio of the medians):\n");
      for (const auto& line : lines)
        std::printf("%s\n", line.c_str());
    }
    for (const auto& key : m_order) {
      if (!compared.contains(key)) std::printf("  %s has no peer in this run\n", key.c_str());
    }
    for (const auto& key : m_failed)
      std::printf("  %s failed\n", key.c_str());
  }

 private:
  // The name without the time kind, min time or iteration count: "BM_TranscriptPageAtEnd/5".
  static std::string key_of(const Run& run) {
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
    return key;
  }

  std::map<std::string, Samples> m_samples;
  std::vector<std::string> m_order;
  std::set<std::string> m_failed;
};

}  // namespace

bool compare(std::string ours, std::string peer, std::optional<Aim> aim) {
  comparisons().push_back({std::move(ours), std::move(peer), aim});
  return true;
}

}  // namespace lumo::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumo::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
