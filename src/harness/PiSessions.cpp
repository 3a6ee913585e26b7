/*
 * Turns a project path into a folder name by text alone; an empty or separator-only path gives
 * "----".
 */
#include "harness/PiSessions.h"

namespace lumo::harness {

std::string pi_session_dir_name(std::string_view folder) {
  std::size_t start = folder.find_first_not_of("/\\");
  folder = start == std::string_view::npos ? std::string_view() : folder.substr(start);
  std::string name = "--";
  for (char c : folder) name += (c == '/' || c == ':' || c == '\\') ? '-' : c;
  name += "--";
  return name;
}

}  // namespace lumo::harness
