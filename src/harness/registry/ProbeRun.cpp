/*
 * Runs a short command under a time limit, gathers its two output streams separately, and turns a
 * "--version" run into either a version line or a reason for failure. program_version_output
 * builds on run_probe_command, which reports an error only when the run itself fails; a timeout or
 * a non-zero exit is an ordinary result the caller must look at.
 */
#include "harness/registry/ProbeRun.h"

#include "base/Text.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"
#include "platform/StreamedRun.h"

#include <fmt/format.h>

namespace lumo::harness {

namespace {

void append_line(std::string& text, std::string line) {
  // The line feed goes between lines, so "a", "" and "b" give "a\n\nb". Empty lines before the
  // first text vanish, which the later trim would do anyway.
  if (!text.empty()) text.push_back('\n');
  text += line;
}

}  // namespace

Result<ProbeOutput> run_probe_command(const platform::ProgramContext& context, std::string_view program,
                                      std::span<const std::string> args, std::chrono::nanoseconds limit,
                                      const platform::EnvPairs& env) {
  platform::ProcCommand command = platform::proc_command(program, context);
  command.args(args).envs(env);
  std::string out;
  std::string err;
  auto on_line = [&](platform::OutputStream stream, std::string line) {
    append_line(stream == platform::OutputStream::Out ? out : err, std::move(line));
  };
  platform::StreamedRunOptions options{.time_limit = limit, .drain = std::chrono::milliseconds(300)};
  platform::StreamedRunResult run =
      TRY(platform::run_streamed(command, on_line, options, *context.clock, *context.log));
  ProbeOutput output;
  output.stdout_text = std::string(base::trim(out));
  output.stderr_text = std::string(base::trim(err));
  // Any end other than a normal exit counts as timed out and leaves `code` empty.
  output.timed_out = run.end != platform::StreamedEnd::Exited;
  if (!output.timed_out && run.status) output.code = run.status->code;
  // An empty `code` is not equal to 0, so a run without an exit code is never a success.
  output.success = output.code == 0;
  return output;
}

std::string first_line_of(std::string_view text) {
  // With no line feed, find gives npos and the whole text is the line. "1.2\r\nmore" gives "1.2".
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(base::trim(line));
}

VersionOutput program_version_output(const platform::ProgramContext& context, const std::string& program,
                                     const platform::EnvPairs& env) {
  const std::string args[] = {"--version"};
  Result<ProbeOutput> run = run_probe_command(context, program, args, kVersionProbeLimit, env);
  if (!run) return {std::nullopt, fmt::format("couldn't start ({})", run.error().message())};
  if (run->timed_out) return {std::nullopt, "didn't answer in 5 s"};
  if (run->success) {
    // Standard output is preferred for a version, with standard error as the fallback for programs
    // that print it there. A failure below prefers them the other way round.
    const std::string& text = base::is_blank(run->stdout_text) ? run->stderr_text : run->stdout_text;
    std::string line = first_line_of(text);
    // Success with no text sets neither member, so callers must allow for both being empty.
    if (line.empty()) return {};
    return {line, std::nullopt};
  }
  std::string detail = first_line_of(base::is_blank(run->stderr_text) ? run->stdout_text : run->stderr_text);
  std::string code = run->code ? std::to_string(*run->code) : "?";
  if (detail.empty()) return {std::nullopt, "exited with code " + code};
  // The detail is cut to 160 scalars to keep the message short. Exit code 2 with "bad option"
  // gives "exited with code 2: bad option".
  return {std::nullopt, fmt::format("exited with code {}: {}", code, base::first_scalars(detail, 160))};
}

}  // namespace lumo::harness
