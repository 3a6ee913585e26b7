// The nlohmann/json classes that nearly every file uses (the two JSON types, their parsers,
// lexers and serializers, and the containers they keep), compiled once in the base
// library instead of in every unity batch that parses or writes JSON. A build with precompiled
// headers puts this header in them (cmake/LumoTargets.cmake); other builds never include it and
// compile the classes where they are used, as usual.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

// LUMO_JSON_INSTANCES(X) and LUMO_JSON_LEXER_INSTANCES(X) name each class once: X(<class>).
#define LUMO_JSON_INSTANCES(X)                                                                          \
  X(nlohmann::basic_json<>)                                                                             \
  X(nlohmann::basic_json<nlohmann::ordered_map>)                                                        \
  X(nlohmann::detail::serializer<nlohmann::json>)                                                       \
  X(nlohmann::detail::serializer<nlohmann::ordered_json>)                                               \
  X(nlohmann::detail::parser<nlohmann::json,                                                            \
                             nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>)    \
  X(nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>)    \
  X(nlohmann::detail::parser<nlohmann::ordered_json,                                                    \
                             nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>)    \
  X(nlohmann::detail::parser<nlohmann::ordered_json,                                                    \
                             nlohmann::detail::iterator_input_adapter<const char*>>)                    \
  X(nlohmann::ordered_map<std::string, nlohmann::ordered_json>)                                         \
  X(std::vector<nlohmann::json>)                                                                        \
  X(std::vector<nlohmann::ordered_json>)

// The lexers, which read every byte of every JSON text, in a file of their own
// (JsonLexerInstances.cpp), compiled optimised in the sanitized build (src/base/CMakeLists.txt).
#define LUMO_JSON_LEXER_INSTANCES(X)                                                                    \
  X(nlohmann::detail::lexer<nlohmann::json,                                                             \
                            nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>)     \
  X(nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>)     \
  X(nlohmann::detail::lexer<nlohmann::ordered_json,                                                     \
                            nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>)     \
  X(nlohmann::detail::lexer<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>)

#define LUMO_JSON_EXTERN_INSTANCE(...) extern template class __VA_ARGS__;
LUMO_JSON_INSTANCES(LUMO_JSON_EXTERN_INSTANCE)
LUMO_JSON_LEXER_INSTANCES(LUMO_JSON_EXTERN_INSTANCE)
#undef LUMO_JSON_EXTERN_INSTANCE
