/*
 * Registers the GitHub commands in three groups: prompts and the repository name, the GitHub
 * client, and a workspace's pull request. A handler reads its arguments, then either answers at
 * once or returns a job that owns its strings and does the slow work on the blocking pool. Results
 * go back as JSON text made by the record writers, and a failure inside a job ends it early
 * through TRY. The jobs share the long-lived services behind `context` by reference or pointer, so
 * these must outlive every job.
 */
#include "commands/GithubCommands.h"

#include "base/JsonWriter.h"
#include "base/Runtime.h"
#include "commands/CommandRegistry.h"
#include "platform/Analytics.h"
#include "platform/SystemKind.h"
#include "records/GitHubItems.h"
#include "records/GitHubStatus.h"
#include "workspace/GithubCli.h"
#include "workspace/GithubSlug.h"
#include "workspace/PullRequestWork.h"
#include "workspace/WorkspaceCommits.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

// JsonText holds finished JSON, so plain text has to be quoted and escaped on its way in: the text
// abc becomes "abc" with its quotes. Plain text put there directly would not parse as JSON.
JsonText text_reply(std::string_view text) {
  JsonText reply{""};
  base::append_json_string(reply.text, text);
  return reply;
}

// Called in the handlers before the job exists, so it counts what was asked for, not what
// succeeded.
void track(const CommandContext& context, std::string_view event, std::string_view action, Json properties) {
  context.workspace.analytics.track_action(event, action, properties);
}

// The two arguments that name a workspace.
struct WorkspaceKey {
  std::string folder;
  std::string id;
};

// Reads the folder before the id and stops at the first that fails. Nothing is looked up here, so
// a key that comes back may still name no workspace.
Result<WorkspaceKey> workspace_key(const Args& args) {
  WorkspaceKey key;
  key.folder = TRY(args.get<std::string>("folder"));
  key.id = TRY(args.get<std::string>("id"));
  return key;
}

void add_prompt_commands(CommandRegistry& registry) {
  // Only turns what the front end holds into text: at once.
  registry.add_sync("github_prompt_for", [](CommandContext&, const Args& args) -> Result<JsonText> {
    // The item is taken as loose JSON and written back to text, so that the record parser alone
    // decides what a valid item is. Its complaint is then reported against the argument `item`.
    auto value = TRY(args.get<records::JsonValue>("item"));
    auto item = records::parse_gh_item_json(value.dump());
    if (!item) return args.invalid("item", item.error().message());
    return text_reply(workspace::github_prompt_for(*item));
  });

  registry.add_sync("pr_comments_prompt", [](CommandContext&, const Args& args) -> Result<JsonText> {
    auto number = TRY(args.get<std::uint64_t>("number"));
    // A list first (the dispatcher's type error), then each remark.
    auto list = TRY(args.get<std::vector<records::JsonValue>>("comments"));
    // Joins the remarks into one JSON array for the list parser: {"a":1} and {"b":2} become
    // [{"a":1},{"b":2}], and an empty list becomes [].
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
      text += (i ? "," : "") + list[i].dump();
    auto comments = records::parse_pr_comment_list_json(text + "]");
    if (!comments) return args.invalid("comments", comments.error().message());
    return text_reply(workspace::review_comments_prompt(number, *comments));
  });

  // Runs git: on the blocking pool, so the window's loop never waits on it.
  registry.add_blocking("github_repo_slug", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
      auto slug = workspace::github_repo_slug(context.workspace.git, folder);
      // A folder for which no repository is found is answered with null, not with an error.
      return slug ? text_reply(*slug) : JsonText::null();
    });
  });
}

// These jobs need only the GitHub client, so they capture a pointer to it and not the whole
// context.
void add_client_commands(CommandRegistry& registry) {
  registry.add_blocking("github_status", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    workspace::GithubCli* github = &context.workspace.github;
    return BlockingJob([github]() -> Result<JsonText> {
      // Never refused: a read that breaks off is made once more.
      records::GhStatus status;
      // An exception of any type leads to the second read. `status` is assigned only when a read
      // returns, so a broken first one leaves nothing half filled.
      try {
        status = github->read_github_status();
      } catch (...) {
        status = github->read_github_status();
      }
      // The install command for this system goes along with the status, whatever the status says.
      return JsonText{records::write_github_status_json(status, platform::gh_install_command())};
    });
  });

  registry.add_blocking("github_items", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto kind = TRY(args.get<std::string>("kind"));
    auto query = TRY(args.get<std::string>("query"));
    workspace::GithubCli* github = &context.workspace.github;
    return BlockingJob([github, folder = std::move(folder), kind = std::move(kind),
                        query = std::move(query)]() -> Result<JsonText> {
      auto items = TRY(github->github_items_query(folder, kind, query));
      return JsonText{records::write_gh_item_list_json(items)};
    });
  });

  registry.add_blocking("github_resolve_url", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto url = TRY(args.get<std::string>("url"));
    workspace::GithubCli* github = &context.workspace.github;
    return BlockingJob([github, url = std::move(url)]() -> Result<JsonText> {
      auto item = TRY(github->resolve_github_url(url));
      return JsonText{records::write_gh_item_json(item)};
    });
  });

  registry.add_blocking("github_clone", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto repo = TRY(args.get<std::string>("repo"));
    auto parent = TRY(args.get<std::string>("parent"));
    // Tracked ahead of the check for an empty parent, so a clone refused there is counted as well.
    track(context, "create", "clone", Json::object());
    workspace::GithubCli* github = &context.workspace.github;
    return BlockingJob([github, repo = std::move(repo), parent = std::move(parent)]() -> Result<JsonText> {
      // An empty parent is present as an argument and passes the read above; it has to be stopped
      // here, before the client is asked to clone.
      if (parent.empty()) return Error("choose the folder to clone into");
      return text_reply(TRY(github->clone_github_repo(repo, parent)));
    });
  });
}

// All but the check of the number, title or method is left to the workspace functions: these
// handlers gather the key and the arguments, and the jobs turn the outcome into JSON.
void add_pull_request_commands(CommandRegistry& registry) {
  registry.add_blocking("pr_status", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto key = TRY(workspace_key(args));
    // The work function receives a way to start an archive as a job of its own. That job can still
    // be running after this one has replied, so it must not use this job's locals.
    return BlockingJob([&context, key = std::move(key)]() -> Result<JsonText> {
      // The page polls with a time limit: an archive after a merge goes on by itself.
      auto status = TRY(workspace::pr_status_work(
          context.workspace, key.folder, key.id,
          [&context](std::function<void()> archive) { context.runtime.spawn_blocking(std::move(archive)); }));
      return JsonText{records::write_pr_status_reply_json(status)};
    });
  });

  registry.add_blocking("pr_comments", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto key = TRY(workspace_key(args));
    auto number = TRY(args.get<std::uint64_t>("number"));
    return BlockingJob([&context, key = std::move(key), number]() -> Result<JsonText> {
      auto comments = TRY(workspace::pr_comments_work(context.workspace, key.folder, key.id, number));
      return JsonText{records::write_pr_comment_list_json(comments)};
    });
  });

  registry.add_blocking("pr_draft", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto key = TRY(workspace_key(args));
    return BlockingJob([&context, key = std::move(key)]() -> Result<JsonText> {
      return JsonText{TRY(workspace::pr_draft_work(context.workspace, key.folder, key.id)).dump()};
    });
  });

  registry.add_blocking("pr_create", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    workspace::PrCreate request;
    auto key = TRY(workspace_key(args));
    // The key's strings are moved into the request, so `key` must not be read after this.
    request.folder = std::move(key.folder);
    request.id = std::move(key.id);
    request.title = TRY(args.get<std::string>("title"));
    request.body = TRY(args.get<std::string>("body"));
    request.draft = TRY(args.get<bool>("draft"));
    request.commit_message = TRY(args.get<std::string>("commitMessage"));
    // The double braces make an object, {"draft":true}, not a list. Only the flag is tracked, not
    // the title or the body.
    track(context, "pr", "create", Json{{"draft", request.draft}});
    return BlockingJob([&context, request = std::move(request)]() -> Result<JsonText> {
      return JsonText{records::write_pr_status_json(TRY(workspace::pr_create_work(context.workspace, request)))};
    });
  });

  registry.add_blocking("pr_merge", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto key = TRY(workspace_key(args));
    auto number = TRY(args.get<std::uint64_t>("number"));
    auto method = TRY(args.get<std::string>("method"));
    // `method` is copied into the properties here, before the lambda below moves it away; after
    // that move its content could no longer be relied on.
    track(context, "pr", "merge", Json{{"method", method}});
    return BlockingJob([&context, key = std::move(key), number, method = std::move(method)]() -> Result<JsonText> {
      // A merge has no result to show, so null is the sign that it went through without an error.
      TRY(workspace::pr_merge_work(context.workspace, key.folder, key.id, number, method));
      return JsonText::null();
    });
  });

  registry.add_blocking("pr_precheck", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto key = TRY(workspace_key(args));
    return BlockingJob([&context, key = std::move(key)]() -> Result<JsonText> {
      return JsonText{workspace::pr_precheck_json(TRY(workspace::pr_precheck_work(context.workspace, key.folder, key.id)))};
    });
  });

  registry.add_blocking("pr_rewrite_authors", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto key = TRY(workspace_key(args));
    return BlockingJob([&context, key = std::move(key)]() -> Result<JsonText> {
      // The key is resolved to a workspace first; if that fails, the job ends before any commit is
      // rewritten.
      auto ws = TRY(workspace::find_workspace(context.workspace.git, context.data, key.folder, key.id));
      // The reply is a bare JSON number, such as 3, not a quoted string.
      return JsonText{std::to_string(TRY(workspace::reset_commit_authors(context.workspace.git, ws)))};
    });
  });
}

}  // namespace

// No command name occurs in two of the groups, so these calls do not depend on their order.
void add_github_commands(CommandRegistry& registry) {
  add_prompt_commands(registry);
  add_client_commands(registry);
  add_pull_request_commands(registry);
}

}  // namespace lumo::commands
