// The page sizes the hub asks a chat list for (ui/src/lib/hub/chatList.ts): a new page's first
// rows, then the rest.
#pragma once

namespace lumo::bench {

inline constexpr int kHubFirstPage = 200;
inline constexpr int kHubRestPage = 2000;

}  // namespace lumo::bench
