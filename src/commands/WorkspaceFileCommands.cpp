/*
 * Lists, shows and changes the files of a workspace on behalf of a page. Each command decodes its
 * arguments at once and returns a job for the blocking pool, and a failing step ends either part
 * with its error. The reading commands share with_workspace, which looks the record up inside the
 * job and hands it to their own work. The editing commands instead build an EditNeeds and an edit
 * context in the job, through which the workspace code can ask about running turns and reach the
 * desktop's bin.
 */
#include "commands/WorkspaceFileCommands.h"

#include "base/Base64.h"
#include "base/JsonWriter.h"
#include "commands/CommandRegistry.h"
#include "commands/DesktopOpener.h"
#include "platform/ShellServices.h"
#include "platform/TurnRegistry.h"
#include "shell/Shell.h"
#include "store/ChatStore.h"
#include "workspace/ChangedFiles.h"
#include "workspace/FilePreviews.h"
#include "workspace/FileSave.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceTree.h"

#include <memory>
#include <string>

namespace lumo::commands {

namespace {

// Serves both to recognise a PDF preview and to name the type of the served document, so the two
// can't drift apart.
constexpr std::string_view kPdfType = "application/pdf";

// A PDF file is shown in a frame by the web view's own viewer, which can't run in a frame made
// from the page's memory (such a frame takes the page's policy): its bytes are served at an
// address of the page's own origin instead of being handed over as a data: address.
Result<void> serve_pdf(CommandContext& context, workspace::FilePreview& preview) {
  // Only an address that begins with exactly "data:application/pdf;base64," is replaced. A preview
  // with no address, or with one of another type such as an image, stays as it is, and that counts
  // as success.
  const std::string prefix = "data:" + std::string(kPdfType) + ";base64,";
  if (!preview.url || !preview.url->starts_with(prefix)) return {};
  // The view looks into the old address, so the bytes are decoded into a string of their own
  // before that address is overwritten. If decoding or serving fails, the assignment below is not
  // reached and the error goes to the caller.
  std::string bytes = TRY(base::base64_decode(std::string_view(*preview.url).substr(prefix.size())));
  preview.url = TRY(context.shell.serve_document(std::move(bytes), std::string(kPdfType)));
  return {};
}

// The user's edits wait while an agent turn runs in a chat of the workspace; what they delete goes
// to the desktop's bin.
class EditNeeds final : public workspace::UserEditNeeds {
 public:
  // Keeps a reference to the context, so an object of this class must not outlive it; the jobs
  // below make one on their own stack for a single edit.
  explicit EditNeeds(const CommandContext& context) : m_context(context), m_shell(desktop_opener(context)) {}
  bool has_running_chat(std::string_view folder, std::string_view id) const override {
    // Goes through the project's chats anew on each call and stops at the first match. A chat
    // without a workspace id matches no workspace, and the test for the id has to come before it
    // is read. A chat of the workspace with no running turn doesn't hold an edit back.
    for (const records::Session& chat : store::list_sessions(m_context.data, folder))
      if (chat.workspace_id && *chat.workspace_id == id && m_context.platform.turns.running_turn(chat.id))
        return true;
    return false;
  }
  // A failed move is handed back as it is, so the edit that asked for it can report the error.
  Result<void> move_to_bin(const std::filesystem::path& path) override {
    return m_shell->move_to_recycle_bin(path);
  }

 private:
  const CommandContext& m_context;
  // Shared ownership keeps the desktop service alive for as long as an edit may still need the
  // bin.
  std::shared_ptr<platform::ShellServices> m_shell;
};

// Whether a commit is a checkpoint's exact snapshot.
workspace::IsSnapshotCommit snapshot_test(const CommandContext& context) {
  // The returned function captures this pointer by value, not the context parameter, so it can be
  // called after this function has returned, for as long as the context's snapshot services exist.
  workspace::SnapshotServices* snapshots = &context.workspace.snapshots;
  return [snapshots](const std::filesystem::path& folder, std::string_view revision) {
    return snapshots->read_snapshot_scope(folder, revision);
  };
}

// The edit context works through the needs passed in and doesn't own them. Callers therefore
// declare the needs first, as a named variable: locals are destroyed in reverse order, so the
// needs go last.
workspace::UserEditContext edit_context(const CommandContext& context, EditNeeds& needs) {
  return workspace::UserEditContext{context.data, context.workspace.git, context.workspace.user_edits, needs};
}

// Starts from an empty text and lets the writer append the quoted and escaped form, so abc is
// answered as "abc" with its quotes. The bare text would not be valid JSON.
JsonText string_reply(std::string_view text) {
  JsonText reply{""};
  base::append_json_string(reply.text, text);
  return reply;
}

// The usual form: decode the folder and the workspace id, then run `work` with the record on the
// blocking pool.
template <class Work>
Result<BlockingJob> with_workspace(CommandContext& context, const Args& args, Work work) {
  // Decoded before the job is made, so a call without a folder or id is refused without running
  // any work.
  auto folder = TRY(args.get<std::string>("folder"));
  auto id = TRY(args.get<std::string>("id"));
  // The job runs later, so it owns its strings and the work; the context is only referred to and
  // must outlive the job. Being mutable lets it call a work object that changes its own captures.
  return BlockingJob([&context, folder = std::move(folder), id = std::move(id),
                      work = std::move(work)]() mutable -> Result<JsonText> {
    // Looked up when the job runs, not when the call arrives, so a workspace removed in between
    // gives an error and the work is not called. The work gets a reference to this local record
    // and must not keep it after returning.
    auto workspace = TRY(workspace::find_workspace(context.workspace.git, context.data, folder, id));
    return work(context.workspace.git, workspace);
  });
}

}  // namespace

void add_workspace_file_commands(CommandRegistry& registry) {
  registry.add_blocking("workspace_changes", [](CommandContext& context, const Args& args) {
    return with_workspace(
        context, args, [&context](const workspace::GitRunner& git, const records::Workspace& ws) {
          // The lambda declares no return type, so the result type is spelled out here to give the
          // job what it returns.
          return Result<JsonText>(JsonText{
              workspace::changed_files_json(workspace::workspace_changed_files(git, ws, context.clock))});
        });
  });

  registry.add_blocking(
      "workspace_tree", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        // Commands with arguments of their own decode them before with_workspace decodes the
        // folder and id, so when several are wrong the page hears of its own argument first.
        auto dir = TRY(args.optional<std::string>("dir"));
        return with_workspace(context, args,
                              [dir = dir.value_or("")](const workspace::GitRunner& git,
                                                       const records::Workspace& ws) -> Result<JsonText> {
                                auto entries = TRY(workspace::workspace_file_tree(git, ws, dir));
                                return JsonText{records::write_folder_entries_json(entries)};
                              });
      });

  registry.add_blocking(
      "workspace_reveal", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto path = TRY(args.optional<std::string>("path"));
        return with_workspace(
            context, args,
            [&context, path = path.value_or("")](const workspace::GitRunner&,
                                                 const records::Workspace& ws) -> Result<JsonText> {
              auto shell = desktop_opener(context);
              // The workspace code gets the path and a function to reveal an item, and so needs no
              // knowledge of the desktop. The function captures by reference, which holds because
              // the shell pointer is a local that lasts through the call.
              TRY(workspace::reveal_workspace_file(
                  [&](const std::filesystem::path& item) { return shell->reveal_on_thread(item); }, ws,
                  path));
              return JsonText::null();
            });
      });

  registry.add_blocking(
      "workspace_file", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto path = TRY(args.get<std::string>("path"));
        auto since = TRY(args.optional<std::string>("since"));
        auto until = TRY(args.optional<std::string>("until"));
        return with_workspace(
            context, args,
            [&context, path = std::move(path), since = std::move(since), until = std::move(until)](
                const workspace::GitRunner& git, const records::Workspace& ws) -> Result<JsonText> {
              // Without since the file's plain workspace diff is answered, and until is ignored: a
              // call with only until gets the same answer as one with neither. With since alone,
              // the checkpoint diff is asked for with no later end.
              if (!since)
                return JsonText{workspace::file_change_json(
                    TRY(workspace::workspace_file_diff(git, ws, path, context.clock)))};
              std::optional<std::string_view> later;
              if (until) later = *until;
              auto change = TRY(workspace::file_diff_at_checkpoint(git, ws, path, *since, later,
                                                                   context.clock, snapshot_test(context)));
              return JsonText{workspace::file_change_json(change)};
            });
      });

  registry.add_blocking(
      "workspace_file_data", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto path = TRY(args.get<std::string>("path"));
        auto side = TRY(args.get<std::string>("side"));
        auto since = TRY(args.optional<std::string>("since"));
        auto until = TRY(args.optional<std::string>("until"));
        return with_workspace(
            context, args,
            [&context, path = std::move(path), side = std::move(side), since = std::move(since),
             until = std::move(until)](const workspace::GitRunner& git,
                                       const records::Workspace& ws) -> Result<JsonText> {
              // These views look into the strings the job owns, so they stay valid through the
              // read. Unlike in workspace_file, until is passed on even when since is missing.
              std::optional<std::string_view> earlier, later;
              if (since) earlier = *since;
              if (until) later = *until;
              auto preview = TRY(
                  workspace::read_workspace_file_preview(git, ws, path, side, earlier, later, context.clock));
              // Has to come before the JSON is written, as it may replace the address in the
              // preview. If the PDF can't be served, the whole command fails and the data: address
              // is not sent.
              TRY(serve_pdf(context, preview));
              return JsonText{workspace::file_preview_json(preview)};
            });
      });

  registry.add_blocking(
      "workspace_file_new", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto id = TRY(args.get<std::string>("id"));
        auto path = TRY(args.get<std::string>("path"));
        // A missing flag means a file is made, not a folder.
        auto dir = TRY(args.optional<bool>("dir"));
        return BlockingJob([&context, folder = std::move(folder), id = std::move(id), path = std::move(path),
                            is_folder = dir.value_or(false)]() -> Result<JsonText> {
          EditNeeds needs(context);
          auto edits = edit_context(context, needs);
          // Gets the folder and id, not a loaded record, as do the rename and the trash below.
          TRY(workspace::create_workspace_entry(edits, folder, id, path, is_folder));
          return JsonText::null();
        });
      });

  registry.add_blocking(
      "workspace_file_rename", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto id = TRY(args.get<std::string>("id"));
        auto from = TRY(args.get<std::string>("from"));
        auto to = TRY(args.get<std::string>("to"));
        return BlockingJob([&context, folder = std::move(folder), id = std::move(id), from = std::move(from),
                            to = std::move(to)]() -> Result<JsonText> {
          EditNeeds needs(context);
          auto edits = edit_context(context, needs);
          TRY(workspace::rename_workspace_entry(edits, folder, id, from, to));
          return JsonText::null();
        });
      });

  registry.add_blocking("workspace_file_trash",
                        [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
                          auto folder = TRY(args.get<std::string>("folder"));
                          auto id = TRY(args.get<std::string>("id"));
                          auto path = TRY(args.get<std::string>("path"));
                          return BlockingJob([&context, folder = std::move(folder), id = std::move(id),
                                              path = std::move(path)]() -> Result<JsonText> {
                            EditNeeds needs(context);
                            auto edits = edit_context(context, needs);
                            // The needs supply the way to the bin here, so this edit depends on
                            // the desktop service as well as on the workspace's files.
                            TRY(workspace::trash_workspace_entry(edits, folder, id, path));
                            return JsonText::null();
                          });
                        });

  registry.add_blocking("workspace_file_save",
                        [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
                          auto folder = TRY(args.get<std::string>("folder"));
                          auto id = TRY(args.get<std::string>("id"));
                          auto path = TRY(args.get<std::string>("path"));
                          auto text = TRY(args.get<std::string>("text"));
                          auto expect_hash = TRY(args.optional<std::string>("expectHash"));
                          return BlockingJob([&context, folder = std::move(folder), id = std::move(id),
                                              path = std::move(path), text = std::move(text),
                                              expect_hash = std::move(expect_hash)]() -> Result<JsonText> {
                            EditNeeds needs(context);
                            auto edits = edit_context(context, needs);
                            // The save below isn't given the needs, so the question whether an
                            // agent is at work is put here. It comes before the lookup and the
                            // write: a refusal ends the job with the file untouched.
                            if (auto busy = workspace::agent_working_refusal(edits, folder, id)) return *busy;
                            auto ws = TRY(
                                workspace::find_workspace(context.workspace.git, context.data, folder, id));
                            // A missing expectHash is passed on as no expectation at all, which
                            // differs from an empty hash.
                            std::optional<std::string_view> expected;
                            if (expect_hash) expected = *expect_hash;
                            auto hash = TRY(workspace::save_workspace_file(
                                edits.edits, ws, path, text, expected, context.clock, context.log));
                            // The page gets the hash that the save returned, as a JSON string,
                            // where the other three edits answer null.
                            return string_reply(hash);
                          });
                        });
}

}  // namespace lumo::commands
