// The agents' session files (Claude Code, Codex, Gemini, pi) as the agents, or a torn write,
// may leave them: the input's bytes are the file, held in memory and read by the incremental
// readers as they read an open session file. Each agent's line folding reads every line; one
// agent's incremental reader (the last bytes of the input choose which, and where the file is
// cut), fed the file in two parts, must end with the summary that one read of the whole file
// gives, and that the lines folded one by one give.
#include "FuzzKit.h"
#include "harness/histories/GeminiRecords.h"
#include "records/AgentSummaries.h"
#include "store/AgentIndexCache.h"
#include "store/IncrementalReaders.h"
#include "store/SessionLineSummaries.h"

#include <nlohmann/json.hpp>

#include <fuzzer/FuzzedDataProvider.h>

using namespace lumo;
using namespace lumo::records;

namespace {

template <class Meta>
using Fold = void (*)(Meta&, std::string_view);

template <class Meta>
using Read = std::optional<Meta> (*)(store::AgentIndexCache&, const std::filesystem::path&, const platform::File&,
                                     const store::KeepReading<Meta>&);

std::optional<ClaudeMeta> read_claude(store::AgentIndexCache& index, const std::filesystem::path& path,
                                      const platform::File& file, const store::KeepReading<ClaudeMeta>&) {
  return store::read_claude_meta_incremental(index, path, file);
}

std::optional<GeminiMeta> read_gemini(store::AgentIndexCache& index, const std::filesystem::path& path,
                                      const platform::File& file, const store::KeepReading<GeminiMeta>& keep_reading) {
  return store::read_gemini_meta_incremental(index, path, file, keep_reading, harness::fold_gemini_summary_line);
}

// The summary of every complete line, folded in one go.
template <class Meta>
Meta fold_text(std::string_view text, Fold<Meta> fold) {
  Meta meta;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
    fold(meta, text.substr(0, end + 1));
  return meta;
}

// The summary of the whole file.
template <class Meta, class Parse, class Write>
Meta check_agent(std::string_view name, std::string_view bytes, std::size_t cut, Fold<Meta> fold,
                 Read<Meta> read, Parse parse, Write write) {
  fuzz::StepClock clock;
  fuzz::SilentLogger log;
  // The path only names the file in the index, which the readers never write: nothing of this
  // is on the disk.
  const std::filesystem::path path = std::filesystem::path("/lumo-fuzz") / name / "session.jsonl";
  const std::filesystem::path no_index = std::filesystem::path("/lumo-fuzz") / name / "agent-index.json";
  const store::KeepReading<Meta> always = [](const Meta&) { return true; };

  store::AgentIndexCache index(no_index, clock, log);
  const platform::File file = fuzz::memory_file(bytes.substr(0, cut));
  auto first = read(index, path, file, always);
  FUZZ_CHECK(first.has_value(), "a session file was not read");
  fuzz::append_memory_file(file, bytes.substr(cut));
  auto resumed = read(index, path, file, always);
  FUZZ_CHECK(resumed.has_value(), "a grown session file was not read");

  store::AgentIndexCache fresh(no_index, clock, log);
  auto whole = read(fresh, path, file, always);
  FUZZ_CHECK(whole.has_value(), "a session file was not read");
  FUZZ_CHECK(*resumed == *whole, std::string(name) + ": reading on from a saved place differs from one read");
  FUZZ_CHECK(*whole == fold_text(bytes, fold),
             std::string(name) + ": the reader differs from folding its lines");

  auto again = parse(write(*whole));
  FUZZ_CHECK(again.has_value() && *again == *whole,
             std::string(name) + ": the summary does not survive the index");
  return *whole;
}

// Each line parsed whole, for the pieces the listings and the chat import take out of them.
template <class Use>
void for_each_parsed_line(std::string_view bytes, Use use) {
  for (std::string_view line : fuzz::split_lines(bytes)) {
    const auto value = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) use(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const int agent = provider.ConsumeIntegralInRange(0, 3);
  const std::uint16_t cut_at = provider.ConsumeIntegral<std::uint16_t>();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  const std::size_t cut = cut_at % (bytes.size() + 1);

  // One agent's file reader per input, with the pieces the listings and the chat import take out
  // of its single lines, so that the inputs that reach far into one agent's code are kept for it
  // (and each input runs no more code than one agent's: the fuzzer's own work grows with it).
  switch (agent) {
    case 0:
      check_agent<ClaudeMeta>("claude", bytes, cut, store::claude_meta_from_lines, read_claude,
                              deserialize_claude_meta, claude_meta_to_value);
      break;
    case 1: {
      const CodexMeta codex = check_agent<CodexMeta>("codex", bytes, cut, store::codex_meta_from_line,
                                                     store::read_codex_meta_incremental, deserialize_codex_meta,
                                                     codex_meta_to_value);
      for_each_parsed_line(bytes, [](const nlohmann::ordered_json& value) { (void)store::codex_subagent_name(value); });
      (void)store::codex_listing_keep_reading({"/home/u/project", "/"}, codex);
      break;
    }
    case 2:
      check_agent<GeminiMeta>("gemini", bytes, cut, harness::fold_gemini_summary_line, read_gemini,
                              deserialize_gemini_meta, gemini_meta_to_value);
      for (std::string_view line : fuzz::split_lines(bytes))
        (void)store::content_text_from_json(line);
      break;
    default: {
      const PiMeta pi = check_agent<PiMeta>("pi", bytes, cut, store::pi_meta_from_line,
                                            store::read_pi_meta_incremental, deserialize_pi_meta, pi_meta_to_value);
      (void)store::pi_listing_keep_reading(pi);
      break;
    }
  }
  return 0;
}
