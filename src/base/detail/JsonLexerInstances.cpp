// The one copy of the nlohmann/json lexers that the precompiled headers declare extern.
#include "base/detail/JsonInstances.h"

#define LUMO_JSON_INSTANCE(...) template class __VA_ARGS__;
LUMO_JSON_LEXER_INSTANCES(LUMO_JSON_INSTANCE)
#undef LUMO_JSON_INSTANCE
