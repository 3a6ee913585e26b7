#include "TestSpeech.h"

#include "ToolRun.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lumo::testing {

namespace {

std::string number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string tool_error(const std::string& what, const ToolOutput& output) {
  std::string err = output.err;
  while (!err.empty() && err.back() == '\n') err.pop_back();
  return what + " failed (status " + std::to_string(output.status) + "): " + err;
}

Result<void> need(const std::string& program) {
  if (find_program(program)) return {};
  return Error("The audio tests make their sound files with " + program +
               ", which is not installed (apt-get install espeak-ng sox; scripts/setup installs them).");
}

std::size_t onset(const std::vector<float>& signal) {
  float peak = 0;
  for (float sample : signal) peak = std::max(peak, std::fabs(sample));
  for (std::size_t i = 0; i < signal.size(); ++i)
    if (std::fabs(signal[i]) > peak / 10) return i;
  return 0;
}

// The products and energies of `played[from, to)` against `heard` shifted by `lag` (what `heard`
// lacks counts as silence).
struct Sums {
  double cross = 0, played = 0, heard = 0;

  double correlation() const { return played > 0 && heard > 0 ? cross / std::sqrt(played * heard) : 0.0; }
};

Sums sums_between(const std::vector<float>& played, const std::vector<float>& heard, std::size_t from,
                  std::size_t to, std::ptrdiff_t lag) {
  Sums sums;
  for (std::size_t i = from; i < to; ++i) {
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + lag;
    const double h = j >= 0 && j < static_cast<std::ptrdiff_t>(heard.size()) ? heard[static_cast<std::size_t>(j)] : 0.0;
    sums.cross += played[i] * h;
    sums.played += static_cast<double>(played[i]) * played[i];
    sums.heard += h * h;
  }
  return sums;
}

double correlation_at(const std::vector<float>& played, const std::vector<float>& heard, std::ptrdiff_t lag) {
  return sums_between(played, heard, 0, played.size(), lag).correlation();
}

}  // namespace

std::filesystem::path TestSpeech::next_path(const std::string& stem) {
  return m_dir.path() / (stem + "-" + std::to_string(++m_count) + ".wav");
}

Result<std::filesystem::path> TestSpeech::sox(std::vector<std::string> args, const std::string& stem) {
  TRY(need("sox"));
  std::filesystem::path out = next_path(stem);
  std::vector<std::string> argv{"sox"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The output's place in the arguments: before the effects (marked by an empty text), else last.
  auto effects = std::find(argv.begin(), argv.end(), std::string());
  if (effects != argv.end())
    *effects = out.string();
  else
    argv.push_back(out.string());
  ToolOutput output = run_tool(argv);
  if (!output.ok()) return Error(tool_error("sox for " + stem, output));
  return out;
}

Result<std::filesystem::path> TestSpeech::speech(const std::string& text, std::uint32_t rate, std::uint16_t channels,
                                                 const std::string& voice) {
  TRY(need("espeak-ng"));
  std::filesystem::path spoken = next_path("espeak");
  ToolOutput output = run_tool({"espeak-ng", "-v", voice, "-s", "160", "-w", spoken.string(), text});
  if (!output.ok()) return Error(tool_error("espeak-ng", output));
  return sox({spoken.string(), "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16"}, "speech");
}

Result<std::filesystem::path> TestSpeech::silence(double seconds, std::uint32_t rate, std::uint16_t channels) {
  return sox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", "", "trim", "0",
              number(seconds)},
             "silence");
}

Result<std::filesystem::path> TestSpeech::pink_noise(double seconds, double gain_db, std::uint32_t rate,
                                                     std::uint16_t channels) {
  return sox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", "", "synth",
              number(seconds), "pinknoise", "gain", number(gain_db)},
             "noise");
}

Result<std::filesystem::path> TestSpeech::padded(const std::filesystem::path& wav, double before, double after) {
  return sox({wav.string(), "", "pad", number(before), number(after)}, "padded");
}

Result<std::filesystem::path> TestSpeech::gained(const std::filesystem::path& wav, double gain_db) {
  return sox({wav.string(), "", "gain", number(gain_db)}, "gained");
}

Result<std::filesystem::path> TestSpeech::mixed(const std::filesystem::path& a, const std::filesystem::path& b) {
  return sox({"-m", "-v", "1", a.string(), "-v", "1", b.string()}, "mixed");
}

Result<TestAudio> read_wav(const std::filesystem::path& wav) {
  TRY(need("sox"));
  ToolOutput rate = run_tool({"soxi", "-r", wav.string()});
  ToolOutput channels = run_tool({"soxi", "-c", wav.string()});
  if (!rate.ok() || !channels.ok()) return Error(tool_error("soxi of " + wav.string(), rate.ok() ? channels : rate));
  ToolOutput raw = run_tool({"sox", wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-"});
  if (!raw.ok()) return Error(tool_error("sox reading " + wav.string(), raw));
  TestAudio audio;
  audio.rate = static_cast<std::uint32_t>(std::stoul(rate.out));
  audio.channels = static_cast<std::uint16_t>(std::stoul(channels.out));
  audio.samples.resize(raw.out.size() / sizeof(float));
  std::memcpy(audio.samples.data(), raw.out.data(), audio.samples.size() * sizeof(float));
  return audio;
}

Result<void> write_wav(const std::filesystem::path& wav, const TestAudio& audio, int bits) {
  TRY(need("sox"));
  std::filesystem::path raw = wav;
  raw += ".f32";
  {
    std::ofstream out(raw, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(audio.samples.data()),
              static_cast<std::streamsize>(audio.samples.size() * sizeof(float)));
    if (!out) return Error("Can't write " + raw.string() + ".");
  }
  std::vector<std::string> argv{"sox", "-D", "-t", "raw", "-e", "floating-point", "-b", "32", "-L",
                                "-r", std::to_string(audio.rate), "-c", std::to_string(audio.channels), raw.string()};
  if (bits == 32) {
    argv.insert(argv.end(), {"-e", "floating-point", "-b", "32"});
  } else {
    argv.insert(argv.end(), {"-e", "signed-integer", "-b", std::to_string(bits)});
  }
  // No dither (-D): the samples written are the samples given, rounded.
  argv.push_back(wav.string());
  ToolOutput output = run_tool(argv);
  std::error_code ec;
  std::filesystem::remove(raw, ec);  // best effort: the folder is temporary
  if (!output.ok()) return Error(tool_error("sox writing " + wav.string(), output));
  return {};
}

double aligned_correlation(const std::vector<float>& played, const std::vector<float>& heard, std::ptrdiff_t* lag) {
  auto coarse = static_cast<std::ptrdiff_t>(onset(heard)) - static_cast<std::ptrdiff_t>(onset(played));
  double best = 0;
  std::ptrdiff_t best_lag = coarse;
  for (std::ptrdiff_t candidate = coarse - 64; candidate <= coarse + 64; ++candidate) {
    double value = correlation_at(played, heard, candidate);
    if (value > best) {
      best = value;
      best_lag = candidate;
    }
  }
  if (best < 0.5) {
    // A sound ahead of the expected one misleads the onset: the lag is then found from the two
    // level envelopes (10 ms blocks at 24 kHz) over every offset, and refined the same way.
    constexpr std::size_t kBlock = 240;
    auto envelope = [](const std::vector<float>& samples) {
      std::vector<double> levels(samples.size() / kBlock);
      for (std::size_t b = 0; b < levels.size(); ++b) {
        double sum = 0;
        for (std::size_t i = b * kBlock; i < (b + 1) * kBlock; ++i) sum += double(samples[i]) * samples[i];
        levels[b] = std::sqrt(sum / kBlock);
      }
      return levels;
    };
    const std::vector<double> want = envelope(played);
    const std::vector<double> got = envelope(heard);
    double best_match = -1;
    std::ptrdiff_t best_block = 0;
    for (std::size_t offset = 0; want.size() <= got.size() && offset + want.size() <= got.size(); ++offset) {
      double match = 0;
      for (std::size_t b = 0; b < want.size(); ++b) match += want[b] * got[offset + b];
      if (match > best_match) {
        best_match = match;
        best_block = static_cast<std::ptrdiff_t>(offset);
      }
    }
    const std::ptrdiff_t around = best_block * static_cast<std::ptrdiff_t>(kBlock);
    for (std::ptrdiff_t candidate = around - std::ptrdiff_t(kBlock); candidate <= around + std::ptrdiff_t(kBlock);
         ++candidate) {
      double value = correlation_at(played, heard, candidate);
      if (value > best) {
        best = value;
        best_lag = candidate;
      }
    }
  }
  if (lag) *lag = best_lag;
  return best;
}

double aligned_correlation_across_gaps(const std::vector<float>& played, const std::vector<float>& heard,
                                       std::size_t piece, std::size_t longest_gap) {
  std::ptrdiff_t whole_lag = 0;
  if (aligned_correlation(played, heard, &whole_lag) == 0 || piece == 0) return 0;
  // Within one piece, the lag whose match has the most of `played` in it for the energy of
  // `heard` it takes (the piece's own energy is the same at every lag).
  struct Best {
    std::ptrdiff_t lag;
    Sums sums;
  };
  auto score = [](const Sums& sums) { return sums.heard > 0 ? sums.cross / std::sqrt(sums.heard) : 0.0; };
  auto best_between = [&](std::size_t from, std::size_t to, std::ptrdiff_t low, std::ptrdiff_t high,
                          std::ptrdiff_t step, Best best) {
    for (std::ptrdiff_t at = low; at <= high; at += step) {
      Sums sums = sums_between(played, heard, from, to, at);
      if (score(sums) > score(best.sums)) best = {at, sums};
    }
    return best;
  };
  Sums total;
  // A gap only ever delays what follows. Each piece is first sought near the lag of the last piece
  // that matched well; one that matches poorly there is sought from a little before that lag (a
  // piece of voiced sound can match one pitch period late) to `longest_gap` later, in
  // half-millisecond steps, then sample by sample. Only a piece that matches well moves the lag
  // the next piece starts from: a pause, or a piece cut by a gap, can match best somewhere far
  // off (a vowel matches many pitch periods on), and the pieces after it could not come back.
  // Until a piece has matched well, the lag is sought on either side of the one that aligns the
  // whole sound best: with a gap, that is the lag of its longer part, which may be the later one.
  constexpr std::ptrdiff_t kNear = 24;
  constexpr std::ptrdiff_t kStep = 12;
  constexpr std::ptrdiff_t kBack = 240;
  constexpr double kGood = 0.9;
  const auto gap = static_cast<std::ptrdiff_t>(longest_gap);
  std::optional<std::ptrdiff_t> matched;
  for (std::size_t from = 0; from < played.size(); from += piece) {
    const std::size_t to = std::min(played.size(), from + piece);
    const std::ptrdiff_t lag = matched.value_or(whole_lag);
    Best best{lag, sums_between(played, heard, from, to, lag)};
    best = best_between(from, to, lag - kNear, lag + kNear, 1, best);
    if (best.sums.played > 0 && best.sums.heard > 0 && best.sums.correlation() < kGood) {
      const std::ptrdiff_t low = matched ? lag - kBack : lag - gap - kBack;
      best = best_between(from, to, low, lag + gap, kStep, best);
      best = best_between(from, to, best.lag - kStep, best.lag + kStep, 1, best);
    }
    total.cross += best.sums.cross;
    total.played += best.sums.played;
    total.heard += best.sums.heard;
    if (best.sums.correlation() >= kGood) matched = best.lag;
  }
  return total.correlation();
}

}  // namespace lumo::testing
