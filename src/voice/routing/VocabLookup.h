// Looking spoken names up in a folder's project vocabulary: the best files and symbols for one
// phrase (the voice's find_name tool), and the code names a whole spoken request mentions (sent
// with a request to refine it).
#pragma once

#include "records/ChatSearch.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

class ProjectVocabulary;

// One result of a lookup: a file (its final path component as the name, "file" as its kind, no
// line) or a symbol, its path relative to the folder as the vocabulary holds it, and its score from
// 0 to 100. It reads as records::hit_to_value writes it.
using Hit = records::Hit;

// The folder's files and symbols that score at least 60 against the spoken query, best first (at
// equal scores the shorter path first), at most `limit`; empty when the query says nothing or
// the folder has no vocabulary yet.
std::vector<Hit> lookup_vocab_name(ProjectVocabulary& vocabulary, const std::string& folder, std::string_view query,
                                   std::size_t limit);

// The code names that a spoken request mentions, in the order found, each once: a file as its
// path, a symbol as "name (kind in path)". Phrases of four words down to one are looked up, and
// a word that belongs to a phrase already found is not looked up again; at most 13 names.
std::vector<std::string> find_code_names_in_text(ProjectVocabulary& vocabulary, const std::string& folder,
                                                 std::string_view text);

// The voice's find_name answer from a lookup's hits: {"matches": [...]}, with a note to keep the
// user's wording when there are none.
nlohmann::ordered_json find_name_answer(const std::vector<Hit>& hits);

}  // namespace lumo::voice::routing
