// The key table of a record type: its keys in key order (the order the writer writes them and the
// order missing keys are checked in), the member each key fills, whether reading requires it, and
// when the writer writes it. RecordReader.h and RecordWriter.h read and write any record through it.
//
// A record's .cpp specialises RecordKeys:
//   template <> struct RecordKeys<Deleted> {
//     static constexpr std::string_view name = "Deleted";   // for messages ("struct Deleted")
//     static constexpr bool array_form = true;               // also read from [values in key order]
//     static constexpr auto fields = std::make_tuple(
//         required("id", &Deleted::id), key("title", &Deleted::title), ...);
//     static void after_read(Deleted&);                      // optional: fix-ups after reading
//   };
#pragma once

#include <string_view>
#include <tuple>

namespace lumo::records {

enum class Missing {
  Default,   // a missing key leaves the member's default (for std::optional: absent)
  Required,  // a missing key refuses the record
};

enum class Write {
  Always,      // also when empty; an absent optional as null
  IfSet,       // an absent optional is left out
  IfTrue,      // false is left out
  IfNotEmpty,  // an empty text, list or map is left out
  Never,       // read, never written
};

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  Missing missing = Missing::Default;
  Write write = Write::Always;

  constexpr Field if_set() const { return with(Write::IfSet); }
  constexpr Field if_true() const { return with(Write::IfTrue); }
  constexpr Field if_not_empty() const { return with(Write::IfNotEmpty); }
  constexpr Field never_written() const { return with(Write::Never); }

 private:
  constexpr Field with(Write policy) const {
    Field copy = *this;
    copy.write = policy;
    return copy;
  }
};

// A key whose absence leaves the member's default.
template <class R, class M>
constexpr Field<R, M> key(std::string_view name, M R::*member) {
  return {name, member, Missing::Default, Write::Always};
}

// A key without which the record is refused.
template <class R, class M>
constexpr Field<R, M> required(std::string_view name, M R::*member) {
  return {name, member, Missing::Required, Write::Always};
}

template <class R>
struct RecordKeys;

template <class R>
concept Record = requires {
  RecordKeys<R>::fields;
};

template <Record R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordKeys<R>::fields)>>;
}

template <Record R>
constexpr std::string_view record_name() {
  if constexpr (requires { RecordKeys<R>::name; })
    return RecordKeys<R>::name;
  else
    return "record";
}

}  // namespace lumo::records
