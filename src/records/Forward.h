// Forward declarations of the record kit's templates.
#pragma once

namespace lumo::records {

template <class R>
struct RecordKeys;
template <class T>
struct ValueReader;

}  // namespace lumo::records
