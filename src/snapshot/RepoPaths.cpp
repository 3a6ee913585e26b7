#include "snapshot/RepoPaths.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace lumo::snapshot {

namespace {

constexpr std::string_view kReservedCharacters = "\"*:<>?\\|";

// Whether the UTF-8 text holds a C0 or C1 control character or DEL.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), base::is_ascii_digit);
}

bool is_device_stem(std::string_view stem) {
  static constexpr std::string_view kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices)) return true;
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  std::string_view rest = stem.substr(3);
  if (rest.size() == 1 && base::is_ascii_digit(rest[0])) return true;
  // Superscript one, two and three, which Windows takes for the digits.
  return rest == "\u00b9" || rest == "\u00b2" || rest == "\u00b3";
}

std::string join_components(const std::vector<std::string_view>& components, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += components[i];
  }
  return joined;
}

std::string not_a_repo_path(std::string_view rel) {
  return fmt::format("{}: not a path Lumo will write in a repo", rel);
}

// The nearest folder at or above `path` that exists, links followed, in its canonical form.
std::optional<std::filesystem::path> canonical_existing_ancestor(std::filesystem::path path) {
  while (true) {
    if (auto canonical = platform::canonical_path(path)) return *canonical;
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

}  // namespace

bool is_refused_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return true;
  if (!base::is_valid_utf8(component)) return true;
  if (has_control_character(component)) return true;
  if (component.find_first_of(kReservedCharacters) != std::string_view::npos) return true;
  if (component.back() == ' ' || component.back() == '.') return true;
  std::string lower = base::to_lower(component);
  if (lower == ".git") return true;
  if (lower.starts_with("git~") && is_digits(std::string_view(lower).substr(4))) return true;
  std::string_view stem = std::string_view(lower).substr(0, lower.find('.'));
  return is_device_stem(base::trim_end(stem));
}

Result<std::vector<std::string>> unwritable_snapshot_paths(const workspace::GitRunner& git,
                                                           const std::filesystem::path& folder,
                                                           std::string_view commit) {
  // Every file the snapshot holds, and those it removed from its first parent (the HEAD it was
  // taken on; the second holds its index).
  const std::string held = TRY(git.run_git_bytes(
      folder,
      workspace::GitArgs{"ls-tree", "-r", "-z", "--full-tree", "--name-only"}.revision(std::string(commit))));
  const std::string changed =
      TRY(git.run_git_bytes(folder, workspace::GitArgs{"diff-tree", "-r", "-z", "--no-renames", "--name-only"}
                                        .revision(std::string(commit) + "^1")
                                        .revision(std::string(commit))));
  std::set<std::string> refused;
  for (const std::string* listed : {&held, &changed})
    for (std::string_view path : base::split(*listed, '\0'))
      if (!path.empty() && std::ranges::any_of(base::split(path, '/'), is_refused_component))
        refused.emplace(path);
  return std::vector<std::string>(refused.begin(), refused.end());
}

Result<std::filesystem::path> check_writable_repo_path(const std::filesystem::path& top, std::string_view rel) {
  return WritablePaths(top).check(rel);
}

WritablePaths::WritablePaths(std::filesystem::path top) : m_top(std::move(top)) {
  if (auto real = platform::canonical_path(m_top)) m_real_top = std::move(*real);
}

Result<std::filesystem::path> WritablePaths::check(std::string_view rel) const {
  std::vector<std::string_view> components = base::split(rel, '/');
  std::filesystem::path full = m_top;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (is_refused_component(components[i])) return Error(not_a_repo_path(rel));
    full /= std::filesystem::path(std::string(components[i]));
    if (i + 1 == components.size()) break;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(full, ec);
    if (!ec && std::filesystem::is_symlink(status))
      return Error(fmt::format("{} is a link or junction, and {} is under it. Remove the link itself (what it "
                               "points to isn't touched), then try again",
                               join_components(components, i + 1), rel));
  }
  // No component below the top is a link, so the folder that holds the path resolves inside the
  // top; tested once more with links resolved, so that nothing else (a link swapped in since)
  // can lead a write out of the work tree.
  if (m_real_top) {
    auto real_parent = canonical_existing_ancestor(full.parent_path());
    if (!real_parent || !platform::path_is_within(*real_parent, *m_real_top)) return Error(not_a_repo_path(rel));
  }
  return full;
}

Error file_error(std::string_view rel, const Error& error) {
  if (error.kind() == base::ErrorKind::PermissionDenied || error.kind() == base::ErrorKind::Busy)
    return error.with_message(fmt::format(
        "{} is open in another program, or the system won't let Lumo change it ({}). Close it and try "
        "again",
        rel, error.message()));
  return error.with_context(rel);
}

}  // namespace lumo::snapshot
