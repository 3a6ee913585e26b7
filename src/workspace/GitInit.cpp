#include "workspace/GitInit.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/JsonFile.h"
#include "platform/PathText.h"
#include "platform/Settings.h"
#include "workspace/detail/FileBytes.h"
#include "workspace/detail/TextParts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kHomeText =
    "This is your home folder (or a folder that holds it) — history for it would take in everything you "
    "have.";
constexpr std::string_view kSystemText = "This is a system folder — history can't be turned on here.";
constexpr std::string_view kTooManyFilesText =
    "This folder has more than 20,000 files — too many to keep as one first version.";
constexpr std::string_view kTooBigText =
    "This folder holds more than 2 GB — too much to keep as one first version.";
constexpr std::string_view kGoneText = "This folder isn't there any more.";
constexpr std::string_view kHasHistoryText = "This folder already has history.";
constexpr std::string_view kNeedsIdentityText = "A name and an email are needed for the first version.";
constexpr std::string_view kFirstCommitMessage = "First version (history turned on in Lumo)";

// The system's own folders: a repository in them, or in anything below them, is refused.
constexpr std::string_view kSystemTrees[] = {"/etc", "/proc",  "/sys",   "/dev",    "/usr",  "/bin", "/sbin",
                                             "/lib", "/lib32", "/lib64", "/libx32", "/boot", "/run"};
// Folders that hold everyone's things: refused themselves, while a project inside them is fine.
constexpr std::string_view kSystemFolders[] = {"/var", "/opt", "/srv", "/mnt", "/media", "/tmp", "/home"};

// Folders the limit walk never enters: dependencies, build output, virtual environments, git's
// own data and uploads.
constexpr std::string_view kSkippedFolders[] = {".git", ".next",        "__pycache__",   "build",
                                                "dist", "node_modules", ".lumo-uploads", "target",
                                                "venv", ".venv"};

constexpr std::string_view kGitignore =
    "# Written by Lumo when history was turned on — edit it freely.\n"
    ".env\n"
    ".env.*\n"
    "!.env.example\n"
    "node_modules/\n"
    "dist/\n"
    "build/\n"
    "target/\n"
    ".venv/\n"
    "venv/\n"
    "__pycache__/\n"
    ".DS_Store\n"
    "*.log\n";

template <std::size_t N>
bool is_one_of(std::string_view name, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// "git <args>" in the folder with the environment over Lumo's own: git's output trimmed, or its
// error trimmed, or "git: <reason>" when it can't be started.
Result<std::string> git_with_env(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env,
                                 const GitArgv& args) {
  platform::ProcCommand command = git.git_command();
  command.args(args).set_cwd(folder).envs(env);
  platform::CommandOutput output = TRY(git.run_command(command));
  if (output.status.success()) return std::string(base::trim(base::to_valid_utf8(output.out)));
  return Error(std::string(base::trim(base::to_valid_utf8(output.err))));
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || base::is_blank(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> env_value(const platform::EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> config_value(const GitRunner& git, const fs::path& folder, std::string_view key) {
  auto value = git.run_git(folder, {"config", std::string(key)});
  if (!value || value->empty()) return std::nullopt;
  return std::move(*value);
}

fs::path working_folder(std::string_view folder) {
  auto canonical = platform::canonical_path(fs::path(folder));
  return canonical ? *canonical : fs::path(folder);
}

std::optional<fs::path> canonical_home(const platform::DataFolder& data) {
  if (!data.home()) return std::nullopt;
  auto canonical = platform::canonical_path(*data.home());
  return canonical ? *canonical : *data.home();
}

// How far the folder is from history. A repository made by "git init" whose first commit is
// missing is unfinished when it is this folder's own (its top is the folder itself); one that a
// folder merely lies in counts as history.
enum class HistoryState { None, Unfinished, Done };
HistoryState history_state(const GitRunner& git, std::string_view folder, const fs::path& working) {
  auto top = repo_toplevel(git, fs::path(folder));
  if (!top) return HistoryState::None;
  if (git.run_git(fs::path(folder), {"rev-parse", "--verify", "--quiet", "HEAD"})) return HistoryState::Done;
  auto real_top = platform::canonical_path(*top);
  if (real_top && *real_top == working) return HistoryState::Unfinished;
  return HistoryState::Done;
}

bool listed_no_ask(const platform::DataFolder& data, std::string_view folder) {
  const platform::Settings settings = platform::read_settings(data);
  const ordered_json& listed = settings.history_no_ask.get();
  if (!listed.is_array()) return false;
  return std::any_of(listed.begin(), listed.end(), [&](const ordered_json& item) {
    return item.is_string() && item.get_ref<const std::string&>() == folder;
  });
}

}  // namespace

CommitIdentity git_identity(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env) {
  CommitIdentity identity;
  identity.name = non_blank(env_value(env, "GIT_AUTHOR_NAME"));
  if (!identity.name) identity.name = config_value(git, folder, "user.name");
  identity.email = non_blank(env_value(env, "GIT_AUTHOR_EMAIL"));
  if (!identity.email) identity.email = config_value(git, folder, "user.email");
  return identity;
}

platform::EnvPairs app_commit_identity_env(bool name_found, bool email_found) {
  platform::EnvPairs env;
  if (!name_found) {
    env.emplace_back("GIT_AUTHOR_NAME", "Lumo");
    env.emplace_back("GIT_COMMITTER_NAME", "Lumo");
  }
  if (!email_found) {
    env.emplace_back("GIT_AUTHOR_EMAIL", kAppCommitEmail);
    env.emplace_back("GIT_COMMITTER_EMAIL", kAppCommitEmail);
  }
  return env;
}

std::optional<std::string> refuse_history_folder(const fs::path& folder,
                                                 const std::optional<fs::path>& home) {
  if (folder == "/" || (home && platform::path_is_within(*home, folder))) return std::string(kHomeText);
  if (home)
    for (std::string_view name : {"Desktop", "Documents", "Downloads"})
      if (platform::path_compare_key(folder.string()) == platform::path_compare_key((*home / name).string()))
        return fmt::format("This is your {} folder — make a folder for the project inside it and open that.",
                           name);
  for (std::string_view tree : kSystemTrees)
    if (platform::path_is_within(folder, fs::path(tree))) return std::string(kSystemText);
  for (std::string_view system : kSystemFolders)
    if (platform::path_compare_key(folder.string()) == system) return std::string(kSystemText);
  return std::nullopt;
}

std::optional<std::string> check_history_limits(const fs::path& folder, const HistoryLimits& limits) {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator entries(current, ec);
    if (ec) continue;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      fs::file_status status = it->symlink_status(ec);
      if (ec) continue;
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        if (!is_one_of(it->path().filename().string(), kSkippedFolders)) stack.push_back(it->path());
        continue;
      }
      if (++files > limits.files) return std::string(kTooManyFilesText);
      std::uintmax_t size = fs::is_regular_file(status) ? it->file_size(ec) : 0;
      if (ec) size = 0;
      bytes += size;
      if (bytes > limits.bytes) return std::string(kTooBigText);
    }
  }
  return std::nullopt;
}

std::vector<std::string> gitignore_left_out(const fs::path& folder) {
  std::vector<std::string> labels;
  auto add = [&](std::string_view label) { detail::push_unique(labels, label); };
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return labels;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code kind_ec;
    bool is_folder = it->is_directory(kind_ec);
    if (name == ".env")
      add(".env");
    else if (name.starts_with(".env.") && name != ".env.example")
      add(".env files");
    else if (name == ".DS_Store")
      add(".DS_Store");
    else if (is_folder && (name == "dist" || name == "venv" || name == "build" || name == ".venv" ||
                           name == "target" || name == "__pycache__" || name == "node_modules"))
      add(name + "/");
    else if (name.size() >= 4 && name.ends_with(".log"))
      add("log files");
  }
  return labels;
}

std::string history_status_json(const HistoryStatus& status) {
  ordered_json value{{"git", status.git},
                     {"refuse", status.refuse ? ordered_json(*status.refuse) : ordered_json(nullptr)},
                     {"needs_name", status.needs_name},
                     {"needs_email", status.needs_email},
                     {"name_guess", status.name_guess},
                     {"has_gitignore", status.has_gitignore},
                     {"left_out", status.left_out},
                     {"no_ask", status.no_ask}};
  return base::compact_json(value);
}

std::string history_result_json(const HistoryResult& result) {
  ordered_json value{
      {"files", result.files}, {"wrote_gitignore", result.wrote_gitignore}, {"left_out", result.left_out}};
  return base::compact_json(value);
}

HistoryStatus history_status(const SetupContext& context, std::string_view folder,
                             const platform::EnvPairs& identity, std::string_view name_guess,
                             const HistoryLimits& limits) {
  const fs::path working = working_folder(folder);
  HistoryStatus status;
  status.has_gitignore = platform::path_exists(working / ".gitignore");
  status.no_ask = listed_no_ask(context.data, folder);
  if (auto git = context.git.require_git(); !git) {
    status.refuse = git.error().message();
    return status;
  }
  HistoryState state = history_state(context.git, folder, working);
  if (state == HistoryState::Done) {
    status.git = true;
    status.no_ask = false;
    return status;
  }
  status.refuse = refuse_history_folder(working, canonical_home(context.data));
  if (!status.refuse) {
    std::error_code ec;
    status.refuse = fs::exists(working, ec) ? check_history_limits(working, limits) : std::string(kGoneText);
  }
  CommitIdentity found = git_identity(context.git, working, identity);
  status.needs_name = !found.name;
  status.needs_email = !found.email;
  status.name_guess = std::string(name_guess);
  if (!status.has_gitignore) status.left_out = gitignore_left_out(working);
  return status;
}

Result<HistoryResult> turn_on_history(const SetupContext& context, std::string_view folder,
                                      const platform::EnvPairs& identity, std::optional<std::string> name,
                                      std::optional<std::string> email, const HistoryLimits& limits) {
  const fs::path working = working_folder(folder);
  TRY(context.git.require_git());
  HistoryState state = history_state(context.git, folder, working);
  if (state == HistoryState::Done) return Error(std::string(kHasHistoryText));
  if (auto refused = refuse_history_folder(working, canonical_home(context.data))) return Error(*refused);
  if (auto refused = check_history_limits(working, limits)) return Error(*refused);

  CommitIdentity found = git_identity(context.git, working, identity);
  auto given = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string trimmed(base::trim(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  };
  std::optional<std::string> name_given = found.name ? std::nullopt : given(name);
  std::optional<std::string> email_given = found.email ? std::nullopt : given(email);
  std::optional<std::string> author = found.name ? found.name : name_given;
  std::optional<std::string> address = found.email ? found.email : email_given;
  if (!author || !address) return Error(std::string(kNeedsIdentityText));

  auto run = [&](const GitArgv& args) { return git_with_env(context.git, working, identity, args); };
  if (state == HistoryState::None && !run({"init", "-q", "-b", "main"})) {
    TRY(run({"init", "-q"}));
    // Git's own default branch stays.
    (void)run({"symbolic-ref", "HEAD", "refs/heads/main"});
  }

  HistoryResult result;
  if (!platform::path_exists(working / ".gitignore")) {
    result.left_out = gitignore_left_out(working);
    TRY(detail::write_exclusive(working / ".gitignore", kGitignore, ".gitignore"));
    result.wrote_gitignore = true;
  }
  if (name_given) TRY(run({"config", "user.name", *name_given}));
  if (email_given) TRY(run({"config", "user.email", *email_given}));
  TRY(run({"add", "-A", "."}));
  TRY(run({"-c", "user.name=" + *author, "-c", "user.email=" + *address, "commit", "-q", "--allow-empty",
           "-m", std::string(kFirstCommitMessage)}));
  if (auto listed = run({"ls-files"}); listed && !listed->empty())
    result.files = static_cast<std::uint64_t>(std::count(listed->begin(), listed->end(), '\n') + 1);
  return result;
}

Result<void> project_history_no_ask(const platform::DataFolder& data, std::string_view folder) {
  auto path = data.config_file_path();
  if (!path) return Error("no home folder");
  return platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&](ordered_json& config) -> Result<void> {
        ordered_json listed = ordered_json::array();
        auto it = config.find("history_no_ask");
        if (it != config.end() && it->is_array())
          for (const ordered_json& item : *it)
            if (item.is_string()) listed.push_back(item);
        for (const ordered_json& item : listed)
          if (item.get_ref<const std::string&>() == folder) return {};
        listed.push_back(std::string(folder));
        config["history_no_ask"] = std::move(listed);
        return {};
      },
      data.clock(), data.log());
}

}  // namespace lumo::workspace
