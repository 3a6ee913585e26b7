#include "turn/ChatTitleJob.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "store/SessionLineSummaries.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

namespace lumo::turn {

namespace {

// One job's state, shared by its steps. The chat leaves the store's set of titled chats exactly
// once: at the job's end, or when the last step holding the state is dropped (a runtime that
// shuts down drops its queued steps).
struct JobState {
  JobState(const TitleJobServices& services, store::TitleJob job) : services(services), job(std::move(job)) {}
  JobState(const JobState&) = delete;
  JobState& operator=(const JobState&) = delete;
  ~JobState() { finish(); }

  void finish() {
    if (!finished.exchange(true)) services.titles.finish_chat_title(job.sid);
  }
  base::Logger& log() const { return services.data.log(); }

  const TitleJobServices& services;
  const store::TitleJob job;
  std::string source;
  base::MonoTime started{};
  // Set by whichever comes first, the reply or the time limit; the other is ignored.
  std::atomic<bool> answered{false};
  std::atomic<bool> finished{false};
};

using State = std::shared_ptr<JobState>;

std::uint64_t elapsed_ms(const JobState& state) {
  const auto elapsed = state.services.data.clock().mono_now() - state.started;
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

// Steps 6 to 9: the work name, the title, the end. On a blocking thread.
void conclude(const State& state, const TitleProposals& proposals) {
  const store::TitleJob& job = state->job;
  const platform::DataFolder& data = state->services.data;
  if (job.workspace_id) {
    workspace::name_chat_work(
        state->services.work, job.folder, job.sid, *job.workspace_id,
        proposals.work ? std::optional<std::string_view>(*proposals.work) : std::nullopt, state->source,
        elapsed_ms(*state));
  }
  if (job.title_wanted) {
    // The setting is read again: switched off while the backend was asked, it still holds.
    if (proposals.title && store::chat_titles_setting(data)) {
      state->services.titles.settle_job_title(job.folder, job.sid, *proposals.title, store::kTitleGenerated);
    } else if (std::string preview = store::first_line_preview(state->source); !preview.empty()) {
      state->services.titles.settle_job_title(job.folder, job.sid, preview, store::kTitleFromPrompt);
    }
  }
  state->finish();
}

void conclude_later(const State& state, TitleProposals proposals) {
  state->services.runtime.spawn_blocking(
      [state, proposals = std::move(proposals)] { conclude(state, proposals); });
}

void take_reply(const State& state, std::optional<std::string> reply) {
  if (state->answered.exchange(true)) return;
  TitleProposals proposals;
  if (reply) {
    std::optional<std::string> error;
    proposals = title_proposals(*reply, error);
    if (error) state->log().line(fmt::format("[lumo] title failed \u2014 using the fallback: {}", *error));
  }
  conclude_later(state, std::move(proposals));
}

void give_up_waiting(const State& state) {
  if (state->answered.exchange(true)) return;
  state->log().line(
      fmt::format("[lumo] title failed \u2014 using the fallback: no reply within {} seconds",
                  std::chrono::duration_cast<std::chrono::seconds>(state->services.reply_limit).count()));
  conclude_later(state, {});
}

// Steps 1 to 4: the source text, the decision to ask, the call. On a blocking thread.
void begin(const State& state) {
  const store::TitleJob& job = state->job;
  const TitleJobServices& services = state->services;
  auto source =
      store::title_from_transcript(services.data, job.folder, job.sid,
                                   job.hint ? std::optional<std::string_view>(*job.hint) : std::nullopt);
  if (!source) {
    state->finish();
    return;
  }
  state->source = std::move(*source);
  state->started = services.data.clock().mono_now();

  // The chat's words leave the machine only when the user wants generated titles; a work name
  // alone is then made from the words here.
  if (!store::chat_titles_setting(services.data)) {
    if (!job.title_wanted && !job.workspace_id) {
      state->finish();
      return;
    }
    conclude(state, {});
    return;
  }

  TitleRequest request{base::truncate_ellipsis(state->source, kTitleWordsLimit), job.sid,
                       job.workspace_id.has_value()};
  services.runtime.post_after(services.reply_limit, [state] { give_up_waiting(state); });
  services.backend.title(request,
                         [state](std::optional<std::string> reply) { take_reply(state, std::move(reply)); });
}

}  // namespace

std::string TitleRequest::body() const {
  std::string out = "{\"words\":";
  base::append_json_string(out, words);
  out += ",\"chat\":";
  base::append_json_string(out, chat);
  out += work ? ",\"work\":true}" : ",\"work\":false}";
  return out;
}

TitleProposals title_proposals(std::string_view reply, std::optional<std::string>& error) {
  TitleProposals proposals;
  auto parsed = base::parse_json(reply);
  if (!parsed) {
    error = fmt::format("the reply isn't JSON ({})", parsed.error().message());
    return proposals;
  }
  if (!parsed->is_object()) {
    error = "the reply isn't a JSON object";
    return proposals;
  }
  if (const std::string* text = base::string_member(*parsed, "text")) {
    std::string cleaned = store::clean_title_text(*text);
    if (!cleaned.empty()) proposals.title = std::move(cleaned);
  }
  if (const std::string* work = base::string_member(*parsed, "work")) {
    const std::string_view trimmed = base::trim(*work);
    if (!trimmed.empty()) proposals.work = std::string(trimmed);
  }
  return proposals;
}

void TitleJobRunner::start_title_job(store::TitleJob job) {
  auto state = std::make_shared<JobState>(m_services, std::move(job));
  m_services.runtime.spawn_blocking([state] { begin(state); });
}

}  // namespace lumo::turn
