// The small vocabulary a spoken agent pick is checked with: the version numbers and distinctive
// words of what the user said or of a model's label, a model's version and vendor, the short
// model references ("codex-3") the backend's agent pick answers with, and the effort word at the
// end of a label ("GPT-5 (high)").
#pragma once

#include "records/HarnessId.h"
#include "records/ModelCatalog.h"
#include "store/AgentCatalogSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// Distinct texts in ascending byte order: numbers such as "4", "4.5", "10", or lowercase words.
using NumberSet = std::set<std::string>;
using WordSet = std::set<std::string>;
// Compared element by element; a key that is the start of another is the smaller.
using VersionKey = std::vector<std::uint64_t>;

// The version numbers in a name: "sonnet four point five" and "Sonnet 4-5" give {4.5}, "gpt five
// point one" {5.1}, while context sizes ("200k", "1M", "one million") do not count. Numbers have
// at most one dot: "5.1.2" gives {2, 5.1}, as the spoken "five point one point two" does.
NumberSet name_numbers(std::string_view text);
// The words of a name that tell models apart: ASCII letter and digit runs, with short words,
// leading digits and a few words every label carries ("gpt", "claude", "model", ...) left out;
// a letter followed by digits ("o3", "k2") stays whole.
WordSet name_words(std::string_view text);
bool shares_word(const WordSet& a, const WordSet& b);
bool has_all_numbers(const NumberSet& set, const NumberSet& wanted);

// The greatest of the label's numbers read as dotted keys, each with all its parts ("GPT-5.1.2"
// gives [5, 1, 2]); empty without numbers.
VersionKey model_version(const records::ModelInfo& model);
// "Anthropic", "OpenAI", "Google", ... by the first maker's word in the label and id; "" for none.
std::string model_vendor(const records::ModelInfo& model);
// The agent the model's maker makes, for Anthropic, OpenAI and Google; none for everyone else.
std::optional<records::HarnessId> vendor_agent(const records::ModelInfo& model);

// The models of a choice: its catalogue's, or none without one.
std::span<const records::ModelInfo> choice_models(const store::AgentChoice& choice);
// The first choice of the agent in the list, or null.
const store::AgentChoice* find_choice(std::span<const store::AgentChoice> choices, records::HarnessId agent);

// "<agent id>-<position + 1>".
std::string model_ref(records::HarnessId agent, std::size_t position);

struct ModelRefHit {
  const store::AgentChoice* choice = nullptr;
  std::size_t position = 0;  // 0-based
  const records::ModelInfo* model = nullptr;
};
// The model a reference names across the choices; only a ready agent with a catalogue resolves.
std::optional<ModelRefHit> find_model_ref(std::string_view text, std::span<const store::AgentChoice> choices);
// The model a reference names within one agent's models, whatever the agent's readiness.
const records::ModelInfo* agent_model_by_ref(const store::AgentChoice& choice, std::string_view text);

struct EffortLabel {
  std::string base;    // the label before " (", possibly empty
  std::string effort;  // lowercased: "low", "medium", "high", "xhigh" or "max"
};
// "GPT-5 (High)" gives "GPT-5" and "high"; a label not ending in one of the effort words in
// parentheses gives none.
std::optional<EffortLabel> split_effort_label(std::string_view label);

// Whether the model at `index` fits a spoken name: its label shares a word with `words` (an empty
// set on either side shares nothing) and holds every one of `numbers`.
bool model_fits_name(std::span<const records::ModelInfo> models, std::size_t index, const WordSet& words,
                     const NumberSet& numbers);

// Of the candidates (positions into `models`), the one of the greatest version, the later on
// ties; none for no candidates.
std::optional<std::size_t> highest_version(std::span<const records::ModelInfo> models,
                                           std::span<const std::size_t> candidates);

}  // namespace lumo::harness
