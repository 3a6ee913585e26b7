// Program lookups for tests: one context a test gives (and may change between calls), one it
// keeps elsewhere, or the context a test's function makes anew at each call.
#pragma once

#include "platform/ProgramContext.h"

#include <utility>

namespace lumo::testing {

class FixedProgramLookups final : public platform::ProgramLookups {
 public:
  explicit FixedProgramLookups(platform::ProgramContext given) : context(std::move(given)) {}
  platform::ProgramContext program_context() const override { return context; }

  platform::ProgramContext context;
};

// The context a test keeps elsewhere, as it is at each call; it must outlive this.
class ProgramLookupsOver final : public platform::ProgramLookups {
 public:
  explicit ProgramLookupsOver(const platform::ProgramContext& context) : m_context(context) {}
  platform::ProgramContext program_context() const override { return m_context; }

 private:
  const platform::ProgramContext& m_context;
};

// `make` is called at each lookup, as the system's own lookups are.
template <class Make>
class ProgramLookupsOf final : public platform::ProgramLookups {
 public:
  explicit ProgramLookupsOf(Make make) : m_make(std::move(make)) {}
  platform::ProgramContext program_context() const override { return m_make(); }

 private:
  Make m_make;
};

}  // namespace lumo::testing
