// The main of every benchmark program: runs the benchmarks as Google Benchmark does, then prints
// the median, min and max of each over its repetitions, its ratios to its peers and the figures
// the benchmarks measured themselves, each beside its aim (Peers.h), and last one table of every
// aim of the run with "met" or "NOT MET", the failed benchmarks and those without a peer. With
// LUMO_BENCH_AIMS naming a file, the table's rows are appended to it as well (one line each,
// tab-separated: program, subject, figure, aim, verdict) for scripts/bench's table of all
// programs. Benchmarks that use real (or manual) time are read by it, the others by CPU time.
#include "Peers.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  // Each measurement's aim: an aim set from a peer measured in the same repetition moves with it,
  // and the median figure is held against the median aim, not the first repetition's.
  std::vector<double> aim_values;
};

std::vector<Figure>& figures() {
  static std::vector<Figure> all;
  return all;
}

// One line of the table of aims. A verdict is "met", "NOT MET", "failed" (the benchmark or its
// peer stopped with an error), "no aim" or "no peer".
struct AimRow {
  std::string subject;
  std::string figure;
  std::string aim;
  std::string verdict;
};

std::vector<AimRow>& aim_rows() {
  static std::vector<AimRow> all;
  return all;
}

// A figure's value with the digits that show it: three after the point below 10, else one.
std::string figure_text(double value, const std::string& unit) {
  const std::string number = value < 10 ? fmt::format("{:.3f}", value) : fmt::format("{:.1f}", value);
  // A ratio's "x" goes right after its number.
  return unit.empty() ? number : unit == "x" ? number + unit : number + " " + unit;
}

std::string verdict_of(bool met) {
  return met ? "met" : "NOT MET";
}

const Figure* find_figure(const std::string& benchmark, const std::string& name) {
  for (const Figure& f : figures())
    if (f.benchmark == benchmark && f.name == name) return &f;
  return nullptr;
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
    std::string beside;
    if (f.peer) {
      if (const Figure* p = find_figure(f.peer->benchmark, f.peer->figure)) {
        const double peer_value = median(p->values);
        const std::string whose = p->benchmark == f.benchmark ? p->name : p->benchmark + "'s " + p->name;
        beside = fmt::format("{} {}", whose, figure_text(peer_value, p->unit));
        if (peer_value > 0) beside += fmt::format(": {:.2f}x", value / peer_value);
        line += "  against " + beside;
      }
    }
    std::string subject = f.benchmark + ": " + f.name;
    std::string figure = figure_text(value, f.unit) + (beside.empty() ? "" : " (" + beside + ")");
    if (f.aim) {
      const bool at_most = f.aim->kind == FigureAim::Kind::AtMost;
      const double bound = median(f.aim_values);
      const bool met = at_most ? value <= bound : value >= bound;
      const std::string aim = fmt::format("at {} {}", at_most ? "most" : "least", figure_text(bound, f.unit));
      line += fmt::format("  (aim: {}: {})", aim, verdict_of(met));
      aim_rows().push_back({std::move(subject), std::move(figure), aim, verdict_of(met)});
    } else if (f.peer) {
      // A peer's own figure (the one named by another) is not a row of its own.
      aim_rows().push_back({std::move(subject), std::move(figure), "", "no aim"});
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
        m_failed.emplace(key_of(run), run.error_message);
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
    if (m_samples.empty() && m_failed.empty()) return;
    std::vector<std::string> keys;
    std::size_t width = 0;
    for (const auto& [key, samples] : m_samples) {
      keys.push_back(key);
      width = std::max(width, key.size());
    }
    std::sort(keys.begin(), keys.end(),
              [&](const auto& a, const auto& b) { return m_samples.at(a).order < m_samples.at(b).order; });
    if (!keys.empty())
      std::printf("\nMedian, min and max over the repetitions (real time where the benchmark takes it, else CPU):\n");
    for (const auto& key : keys) {
      const Samples& s = m_samples.at(key);
      std::printf("%s\n", fmt::format("  {:<{}}  {:>12}   min {:>12}   max {:>12}   ({} run{}, {} time)", key, width,
                                      time_text(median(s.ns)), time_text(*std::min_element(s.ns.begin(), s.ns.end())),
                                      time_text(*std::max_element(s.ns.begin(), s.ns.end())), s.ns.size(),
                                      s.ns.size() == 1 ? "" : "s", s.real_time ? "real" : "CPU")
                              .c_str());
    }

    std::vector<std::string> lines;
    for (const Comparison& c : comparisons()) {
      auto ours = m_samples.find(c.ours);
      auto peer = m_samples.find(c.peer);
      const bool ours_failed = m_failed.contains(c.ours), peer_failed = m_failed.contains(c.peer);
      if (ours_failed || peer_failed) {
        const std::string& which = ours_failed ? c.ours : c.peer;
        lines.push_back(fmt::format("  {} against {}: not measured, {} failed", c.ours, c.peer, which));
        aim_rows().push_back({c.ours + " against " + c.peer, which + " failed: " + m_failed.at(which),
                              c.aim ? aim_text(*c.aim) : "", "failed"});
        continue;
      }
      if (ours == m_samples.end() || peer == m_samples.end()) continue;  // filtered out
      const double ours_ns = median(ours->second.ns), peer_ns = median(peer->second.ns);
      const double ratio = ours_ns / peer_ns;
      const std::string times = fmt::format("{} against {}", time_text(ours_ns), time_text(peer_ns));
      std::string line;
      std::string figure;
      if (c.aim && c.aim->kind == Aim::Kind::SpeedAtLeast) {
        figure = fmt::format("{:.2f}x the speed ({})", 1 / ratio, times);
        line = fmt::format("  {} runs at {:.2f}x the speed of {} ({})", c.ours, 1 / ratio, c.peer, times);
      } else {
        figure = fmt::format("{:.2f}x the time ({})", ratio, times);
        line = fmt::format("  {} takes {:.2f}x the time of {} ({})", c.ours, ratio, c.peer, times);
      }
      if (c.aim) {
        const bool met = c.aim->kind == Aim::Kind::SpeedAtLeast ? 1 / ratio >= c.aim->factor : ratio <= c.aim->factor;
        line += fmt::format("  (aim: {}: {})", aim_text(*c.aim), verdict_of(met));
        aim_rows().push_back({c.ours + " against " + c.peer, figure, aim_text(*c.aim), verdict_of(met)});
      } else {
        aim_rows().push_back({c.ours + " against " + c.peer, figure, "", "no aim"});
      }
      lines.push_back(std::move(line));
    }
    if (!lines.empty()) {
      std::printf("\nAgainst their peers (ratio of the medians):\n");
      for (const auto& line : lines)
        std::printf("%s\n", line.c_str());
    }
    for (const auto& key : keys) {
      if (has_peer(key)) continue;
      std::printf("  %s has no peer in this run\n", key.c_str());
      aim_rows().push_back({key, time_text(median(m_samples.at(key).ns)), "", "no peer"});
    }
    for (const auto& [key, message] : m_failed) {
      std::printf("  %s failed: %s\n", key.c_str(), message.c_str());
      bool listed = false;
      for (const Comparison& c : comparisons()) listed = listed || c.ours == key || c.peer == key;
      if (!listed) aim_rows().push_back({key, "failed: " + message, "", "failed"});
    }
  }

 private:
  static std::string aim_text(const Aim& aim) {
    return fmt::format("{} {:.3g}x", aim.kind == Aim::Kind::SpeedAtLeast ? "speed at least" : "at most", aim.factor);
  }

  // The name without the time kind, min time or iteration count: "BM_TranscriptPageAtEnd/5".
  static std::string key_of(const Run& run) {
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
    return key;
  }

  // Whether `key` is set beside a peer: compared with another benchmark, or reporting a figure
  // measured beside a peer's (its own or another benchmark's), or being that peer.
  static bool has_peer(const std::string& key) {
    for (const Comparison& c : comparisons())
      if (c.ours == key || c.peer == key) return true;
    for (const Figure& f : figures())
      if (f.peer && (f.benchmark == key || f.peer->benchmark == key)) return true;
    return false;
  }

  std::map<std::string, Samples> m_samples;
  std::map<std::string, std::string> m_failed;
};

// The table of every aim of this run, then the rows without one; and the same rows appended to
// the file LUMO_BENCH_AIMS names, when it names one.
void print_aims(const std::string& program) {
  if (aim_rows().empty()) return;
  std::size_t subject_width = 0, figure_width = 0, aim_width = 0;
  for (const AimRow& row : aim_rows()) {
    subject_width = std::max(subject_width, row.subject.size());
    figure_width = std::max(figure_width, row.figure.size());
    aim_width = std::max(aim_width, row.aim.size());
  }
  int met = 0, missed = 0;
  std::printf("\nEvery aim of %s:\n", program.c_str());
  for (const AimRow& row : aim_rows()) {
    if (row.aim.empty() && row.verdict != "failed") continue;
    (row.verdict == "met" ? met : missed) += 1;
    std::printf("%s\n", fmt::format("  {:<7}  {:<{}}  {:<{}}  aim: {}", row.verdict, row.subject, subject_width,
                                    row.figure, figure_width, row.aim.empty() ? "-" : row.aim)
                            .c_str());
  }
  bool without = false;
  for (const AimRow& row : aim_rows()) {
    if (!row.aim.empty() || row.verdict == "failed") continue;
    if (!without) std::printf("Measured without an aim:\n");
    without = true;
    std::printf("%s\n", fmt::format("  {:<7}  {:<{}}  {}", row.verdict, row.subject, subject_width, row.figure).c_str());
  }
  std::printf("%d of %d aims met\n", met, met + missed);

  const char* path = std::getenv("LUMO_BENCH_AIMS");
  if (!path || !*path) return;
  std::FILE* out = std::fopen(path, "a");
  if (!out) {
    std::fprintf(stderr, "cannot append the aims to %s\n", path);
    return;
  }
  // Tabs and line ends inside a text would break the row apart.
  auto cell = [](std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  for (const AimRow& row : aim_rows())
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", cell(program).c_str(), cell(row.subject).c_str(), cell(row.figure).c_str(),
                 cell(row.aim).c_str(), row.verdict.c_str());
  std::fclose(out);
}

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
      if (f.aim && aim) f.aim_values.push_back(aim->value);
      return;
    }
  }
  std::vector<double> aim_values;
  if (aim) aim_values.push_back(aim->value);
  figures().push_back({std::move(benchmark),
                       std::move(figure),
                       std::move(unit),
                       aim,
                       std::move(peer),
                       {value},
                       std::move(aim_values)});
}

}  // namespace lumo::bench

int main(int argc, char** argv) {
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumo::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  lumo::bench::print_figures();
  lumo::bench::print_aims(program);
  benchmark::Shutdown();
  return 0;
}
