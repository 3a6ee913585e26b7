// The main of every benchmark program: runs the benchmarks as Google Benchmark does, then prints
// the median, min and max of each over its repetitions, its ratios to its peers and the figures
// the benchmarks measured themselves, each beside its aim (Peers.h). Benchmarks that use real (or
// manual) time are read by it, the others by CPU time.
#include "Peers.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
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

// A figure's measurements, one per repetition, in the order figures were first reported.
struct Figure {
  std::string benchmark;
  std::string name;
  std::string unit;
  std::optional<FigureAim> aim;
  std::optional<FigurePeer> peer;
  std::vector<double> values;
};

std::vector<Figure>& figures() {
  static std::vector<Figure> all;
  return all;
}

// A figure's value with the digits that show it: three after the point below 10, else one.
std::string figure_text(double value, const std::string& unit) {
  const std::string number = value < 10 ? fmt::format("{:.3f}", value) : fmt::format("{:.1f}", value);
  // A ratio's "x" goes right after its number.
  return unit.empty() ? number : unit == "x" ? number + unit : number + " " + unit;
}

void print_figures() {
  if (figures().empty()) return;
  std::printf("\nFigures against their aims (median over their measurements):\n");
  for (const Figure& f : figures()) {
    const double value = median(f.values);
    std::string line = fmt::format("  {}: {} {}", f.benchmark, f.name, figure_text(value, f.unit));
    if (f.values.size() > 1)
      line += fmt::format("  (min {}, max {}, {} measurements)", figure_text(*std::min_element(f.values.begin(), f.values.end()), f.unit),
                          figure_text(*std::max_element(f.values.begin(), f.values.end()), f.unit), f.values.size());
    if (f.peer) {
      for (const Figure& p : figures()) {
        if (p.benchmark == f.peer->benchmark && p.name == f.peer->figure && median(p.values) > 0)
          line += fmt::format("  ({:.2f}x {}'s)", value / median(p.values), p.benchmark);
      }
    }
    if (f.aim) {
      const bool at_most = f.aim->kind == FigureAim::Kind::AtMost;
      const bool met = at_most ? value <= f.aim->value : value >= f.aim->value;
      line += fmt::format("  (aim: at {} {}: {})", at_most ? "most" : "least", figure_text(f.aim->value, f.unit),
                          met ? "met" : "NOT MET");
    }
    std::printf("%s\n", line.c_str());
  }
}

struct Samples {
  std::vector<double> ns;  // one per repetition
  bool real_time = false;
  std::pair<std::int64_t, std::int64_t> order;  // registration: family, then instance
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

// A time with the unit that keeps it between 1 and 1000 where it can.
std::string time_text(double ns) {
  if (ns >= 1e9) return fmt::format("{:.3f} s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.3f} ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.3f} us", ns / 1e3);
  return fmt::format("{:.1f} ns", ns);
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
      samples.real_time = !run.run_name.time_type.empty();
      samples.order = {run.family_index, run.per_family_instance_index};
      const double time = samples.real_time ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      samples.ns.push_back(time * ns_per(run.time_unit));
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void print_summary() const {
    if (m_samples.empty()) return;
    std::vector<std::string> keys;
    std::size_t width = 0;
    for (const auto& [key, samples] : m_samples) {
      keys.push_back(key);
      width = std::max(width, key.size());
    }
    std::sort(keys.begin(), keys.end(),
              [&](const auto& a, const auto& b) { return m_samples.at(a).order < m_samples.at(b).order; });
    std::printf("\nMedian, min and max over the repetitions (real time where the benchmark takes it, else CPU):\n");
    for (const auto& key : keys) {
      const Samples& s = m_samples.at(key);
      std::printf("%s\n", fmt::format("  {:<{}}  {:>12}   min {:>12}   max {:>12}   ({} run{}, {} time)", key, width,
                                      time_text(median(s.ns)), time_text(*std::min_element(s.ns.begin(), s.ns.end())),
                                      time_text(*std::max_element(s.ns.begin(), s.ns.end())), s.ns.size(),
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
        line += fmt::format("  (aim: at least {:.3g}x: {})", c.aim->factor, met ? "met" : "NOT MET");
      } else {
        line = fmt::format("  {} takes {:.2f}x the time of {}", c.ours, ratio, c.peer);
        if (c.aim) {
          met = ratio <= c.aim->factor;
          line += fmt::format("  (aim: at most {:.3g}x: {})", c.aim->factor, met ? "met" : "NOT MET");
        }
      }
      lines.push_back(std::move(line));
    }
    if (!lines.empty()) {
      std::printf("\nAgainst their peers (ratio of the medians):\n");
      for (const auto& line : lines)
        std::printf("%s\n", line.c_str());
    }
    for (const auto& key : keys) {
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
  std::set<std::string> m_failed;
};

}  // namespace

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool compare(std::string ours, std::string peer, std::optional<Aim> aim) {
  comparisons().push_back({std::move(ours), std::move(peer), aim});
  return true;
}

void report_figure(std::string benchmark, std::string figure, double value, std::string unit,
                   std::optional<FigureAim> aim, std::optional<FigurePeer> peer) {
  for (Figure& f : figures()) {
    if (f.benchmark == benchmark && f.name == figure) {
      f.values.push_back(value);
      return;
    }
  }
  figures().push_back({std::move(benchmark), std::move(figure), std::move(unit), aim, std::move(peer), {value}});
}

}  // namespace lumo::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumo::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  lumo::bench::print_figures();
  benchmark::Shutdown();
  return 0;
}
