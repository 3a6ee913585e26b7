// The yardstick of the memory a process needs per chat: the plainest process that holds a
// project's chat records parsed. It reads each "<chats folder>/<id>/session.json" whole with
// fread, parses it into the record type and keeps every record, then prints
// "<records held> <RSS before, KiB> <RSS after, KiB>" and exits.
#include "records/Session.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

long own_resident_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <chats folder>\n", argv[0]);
    return 2;
  }
  const long before = own_resident_kib();
  std::vector<lumo::records::Session> held;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
    std::FILE* in = std::fopen((entry.path() / "session.json").c_str(), "rb");
    if (!in) continue;
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      text.append(buffer, n);
    std::fclose(in);
    if (auto record = lumo::records::parse_session_json(text)) held.push_back(std::move(*record));
  }
  std::printf("%zu %ld %ld\n", held.size(), before, own_resident_kib());
  return 0;
}
