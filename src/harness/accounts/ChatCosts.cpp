/*
 * Collects what a turn cost while it runs and books it once when the turn ends. Two kinds of
 * figures arrive: amounts per result message, which claude_result_billing adds up, and a running
 * session total, of which note_reported_cost keeps the latest. settle_turn_cost takes both out,
 * turns a running total into this turn's share by comparing it with the one saved in the session,
 * and asks cost_key whether the turn is paid per use. If so, the amount goes to the transcript,
 * the session and api-costs.json. The two maps have a lock each, and no method holds both at once.
 */
#include "harness/accounts/ChatCosts.h"

#include "base/JsonTree.h"
#include "harness/accounts/ApiCosts.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/SystemInfo.h"
#include "records/HarnessId.h"
#include "records/WorkingAgent.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace lumo::harness {

namespace {

using records::HarnessId;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Claude Code on the default account is paid per use only when signed in with an API key and not
// with a Claude account.
bool claude_runs_on_api_key(const platform::DataFolder& data) {
  if (!data.home()) return false;
  auto text = platform::read_file_retry(*data.home() / ".claude.json", data.clock());
  if (!text) return false;
  auto config = base::parse_json(*text);
  if (!config || !config->is_object()) return false;
  auto oauth = config->find("oauthAccount");
  if (oauth != config->end() && !oauth->is_null()) return false;
  const std::string* key = base::string_member(*config, "primaryApiKey");
  return key && !key->empty();
}

// The cost key the turn is billed under, or none when its agent is paid through a sign-in.
std::optional<std::string> cost_key(const CostSettling& settling, HarnessId agent, std::string_view account,
                                    std::string_view session_model) {
  const std::string agent_text(records::harness_id_text(agent));
  // Connections are looked for first, so an account of kind "api" is billed under
  // "<agent>:<account>" whichever agent it belongs to; the rules below are for the other accounts.
  for (const records::Account& candidate : settling.accounts.harness_accounts(agent)) {
    if (candidate.name == account && candidate.kind == "api") return agent_text + ":" + std::string(account);
  }
  if (agent == HarnessId::Claude) {
    if (account == "default" && claude_runs_on_api_key(settling.data)) return std::string("claude:default");
    return std::nullopt;
  }
  if (agent == HarnessId::OpenCode) {
    // The prefix of the session's model decides: "github-copilot/..." gives no key, while a model
    // without either prefix, an empty one included, is billed.
    if (session_model.starts_with("opencode-go/") || session_model.starts_with("github-copilot/")) return std::nullopt;
    return "opencode:" + std::string(account);
  }
  return std::nullopt;
}

}  // namespace

void ChatCosts::forget_chat_costs(std::string_view chat) {
  {
    std::lock_guard guard(m_billing_lock);
    if (auto found = m_billing.find(chat); found != m_billing.end()) m_billing.erase(found);
  }
  std::lock_guard guard(m_reported_lock);
  if (auto found = m_reported.find(chat); found != m_reported.end()) m_reported.erase(found);
}

void ChatCosts::note_reported_cost(std::string_view chat, double cost) {
  if (!std::isfinite(cost) || cost < 0) return;
  std::lock_guard guard(m_reported_lock);
  // A running total replaces the one before it; adding them would count earlier amounts again.
  m_reported.insert_or_assign(std::string(chat), cost);
}

void ChatCosts::claude_result_billing(std::string_view chat, const std::vector<nlohmann::ordered_json>& results) {
  double cost = 0;
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
  std::optional<std::string> model;
  double most = 0;
  for (const nlohmann::ordered_json& result : results) {
    cost += base::number_or(result, "total_cost_usd", 0.0);
    if (auto usage = result.is_object() ? result.find("usage") : result.end(); result.is_object() && usage != result.end()) {
      // Cached input counts as input: 100 plain tokens, 2000 read from the cache and 300 written
      // to it add 2400 to tokens_in.
      for (std::string_view key : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"})
        tokens_in = saturating_add(tokens_in, base::unsigned_member(*usage, key).value_or(0));
      tokens_out = saturating_add(tokens_out, base::unsigned_member(*usage, "output_tokens").value_or(0));
    }
    if (!result.is_object()) continue;
    auto models = result.find("modelUsage");
    if (models == result.end() || !models->is_object()) continue;
    for (const auto& [key, entry] : models->items()) {
      const double spent = base::number_or(entry, "costUSD", 0.0);
      // Strictly greater, so on a tie the model met first stays, and one that cost 0 is never
      // chosen. Single entries are compared across all results, not sums per model.
      if (spent > most) {
        most = spent;
        model = key.substr(0, key.find('['));
      }
    }
  }
  if (!(cost > 0) && tokens_in == 0 && tokens_out == 0) return;
  std::lock_guard guard(m_billing_lock);
  ChatBilling& billing = m_billing[std::string(chat)];
  billing.cost_usd += cost;
  billing.tokens_in = saturating_add(billing.tokens_in, tokens_in);
  billing.tokens_out = saturating_add(billing.tokens_out, tokens_out);
  // Costs and tokens of several calls add up until take_billing, but the model is that of the last
  // call that named one.
  if (model && !model->empty()) billing.model = *model;
}

std::optional<ChatBilling> ChatCosts::take_billing(std::string_view chat) {
  std::lock_guard guard(m_billing_lock);
  auto found = m_billing.find(chat);
  if (found == m_billing.end()) return std::nullopt;
  ChatBilling billing = std::move(found->second);
  m_billing.erase(found);
  return billing;
}

std::optional<double> ChatCosts::take_reported(std::string_view chat) {
  std::lock_guard guard(m_reported_lock);
  auto found = m_reported.find(chat);
  if (found == m_reported.end()) return std::nullopt;
  const double reported = found->second;
  m_reported.erase(found);
  return reported;
}

std::optional<ChatBilling> settle_turn_cost(const CostSettling& settling, std::string_view project_folder,
                                            std::string_view chat, bool new_agent_session) {
  // Both are taken before the first return, so a turn that can't be settled leaves no amount for
  // the next one to pick up.
  std::optional<ChatBilling> bill = settling.costs.take_billing(chat);
  const std::optional<double> reported = settling.costs.take_reported(chat);
  const platform::DataFolder& data = settling.data;

  auto session = store::load_session(data, project_folder, chat);
  if (!session) return std::nullopt;
  auto agent = records::harness_id_from_text(session->harness);
  if (!agent) return std::nullopt;
  const std::string account = session->account.value_or("default");
  const std::string session_model = session->model.value_or("");

  if (reported) {
    const double total = *reported;
    double increment = 0;
    // With 0.50 saved, a total of 0.80 makes the turn cost 0.30; a total of 0.20 is lower than the
    // saved one, so it counts whole. With nothing saved and an agent session that is not new,
    // earlier spending can't be told from this turn's, so the increment stays 0 and the total only
    // becomes the base for the next turn.
    if (session->cost_reported) increment = total >= *session->cost_reported ? total - *session->cost_reported : total;
    else if (new_agent_session) increment = total;
    // A chat deleted meanwhile has nothing to update.
    (void)store::update_session(data, project_folder, chat, [&](records::Session& s) {
      // Saved even when the turn turns out not to be billed, because the next turn is measured
      // from this total.
      s.cost_reported = total;
      return store::Save::Yes;
    });
    // A positive increment replaces the amounts from result messages, so the two are never added
    // together; it carries no token counts.
    if (increment > 0) bill = ChatBilling{session_model, increment, 0, 0};
  }
  if (!bill || !(bill->cost_usd > 0)) return std::nullopt;

  auto key = cost_key(settling, *agent, account, session_model);
  if (!key) return std::nullopt;

  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["kind"] = "usage";
  entry["cost_usd"] = bill->cost_usd;
  entry["tokens_in"] = bill->tokens_in;
  entry["tokens_out"] = bill->tokens_out;
  entry["model"] = bill->model.empty() ? session_model : bill->model;
  entry["agent"] = records::agent_display_name(session->harness);
  entry["account"] = *key;
  // The cost is counted below either way; the line only shows it.
  (void)store::append_transcript_entry(data, project_folder, chat, std::move(entry));

  // A chat deleted meanwhile has nothing to update.
  (void)store::update_session(data, project_folder, chat, [&](records::Session& s) {
    s.cost_usd = s.cost_usd.value_or(0) + bill->cost_usd;
    return store::Save::Yes;
  });

  // The day is taken at settling time, so a turn that runs past midnight counts wholly for the new
  // day. When the offset is unknown, the UTC date is used.
  const std::uint64_t now = data.clock().now_unix_ms();
  const std::int64_t offset = platform::local_utc_offset_at(static_cast<std::int64_t>(now / 1000)).value_or(0);
  add_api_cost(data, *key, local_date_text(now, offset), bill->cost_usd);
  return bill;
}

}  // namespace lumo::harness
