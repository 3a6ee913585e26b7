// Small session files as the agents write them, for the summaries and the incremental readers.
#pragma once

#include <string_view>

namespace lumo::store::fixtures {

// Claude Code: a command (no title), a real first request over two lines, a tool result, two
// assistant texts (the second one wins), a broken line, and Claude Code's summary line (not
// counted; its title wins).
inline constexpr std::string_view kClaude =
    R"({"type":"summary","summary":"Old chat","leafUuid":"l0"})"
    "\n"
    R"({"parentUuid":null,"isSidechain":false,"cwd":"/home/u/proj","sessionId":"5d2c","type":"user","message":{"role":"user","content":"/clear"},"uuid":"u1","timestamp":"2025-06-01T10:00:00.250Z"})"
    "\n"
    R"({"parentUuid":"u1","cwd":"/home/u/proj","sessionId":"5d2c","type":"user","message":{"role":"user","content":[{"type":"text","text":"  Fix the login bug\nin auth.ts  "}]},"uuid":"u2","timestamp":"2025-06-01T10:00:05.000Z"})"
    "\n"
    R"({"parentUuid":"u2","type":"assistant","message":{"id":"m1","role":"assistant","model":"claude-sonnet-4","content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"Looking at auth.ts."}]},"uuid":"a1","timestamp":"2025-06-01T10:00:07.000Z"})"
    "\n"
    R"({"parentUuid":"a1","type":"user","message":{"role":"user","content":[{"tool_use_id":"t1","type":"tool_result","content":"export function login() {\n  return \"ok\";\n}"}]},"uuid":"u3","timestamp":"2025-06-01T10:00:08.000Z"})"
    "\n"
    R"({"parentUuid":"u3","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Fixed: the token was never refreshed.\n"}]},"uuid":"a2","timestamp":"2025-06-01T10:00:09.000Z"})"
    "\n"
    R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":)"
    "\n";

// Codex: a user line before the header (not counted), the header, a second header (ignored), an
// environment note (no preview), the first request, the model, an answer and two usage reports.
inline constexpr std::string_view kCodex =
    R"({"timestamp":"2025-06-01T09:59:59.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"too early"}]}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"session_meta","payload":{"id":"0197a1b2","timestamp":"2025-06-01T09:00:00.000Z","cwd":"/home/u/proj","originator":"codex_cli_rs","cli_version":"0.20.0","source":{"subagent":"review"}}})"
    "\n"
    R"({"timestamp":"2025-06-02T10:00:00.000Z","type":"session_meta","payload":{"id":"other","cwd":"/elsewhere"}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>\n  <cwd>/home/u/proj</cwd>\n</environment_context>"}]}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:02.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_image","image_url":"data:"},{"type":"input_text","text":"Add a test for parse()\nplease"}]}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:03.000Z","type":"turn_context","payload":{"cwd":"/home/u/proj","approval_policy":"on-request","model":"gpt-5-codex","effort":"medium"}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:04.000Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c1"}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:05.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Added."}]}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:06.000Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_in_seconds":3600},"secondary":{"used_percent":40.5,"window_minutes":10080,"resets_at":1748800000}}}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:07.000Z","type":"turn_context","payload":{"model":"gpt-5"}})"
    "\n"
    R"({"timestamp":"2025-06-01T10:00:08.000Z","type":"event_msg","payload":{"type":"token_count","info":null}})"
    "\n";

// Gemini: the header, a user message as parts, an answer, an older and a newer update.
inline constexpr std::string_view kGemini =
    R"({"sessionId":"9f3e-gem","projectHash":"ab12","startTime":"2025-06-01T10:00:00.000Z","lastUpdated":"2025-06-01T10:05:00.000Z"})"
    "\n"
    R"({"id":"m1","timestamp":"2025-06-01T10:00:01.000Z","type":"user","content":[{"text":"Explain the build"}]})"
    "\n"
    R"({"id":"m2","timestamp":"2025-06-01T10:00:02.000Z","type":"gemini","content":"The build uses CMake."})"
    "\n"
    R"({"$set":{"lastUpdated":"2025-06-01T10:01:00.000Z"}})"
    "\n"
    R"({"$set":{"lastUpdated":"2025-06-01T10:09:00.000Z"}})"
    "\n";

// pi: the session header, a model change, a user and an assistant message, a name.
inline constexpr std::string_view kPi =
    R"({"type":"session","version":3,"id":"p-77","timestamp":"2025-06-01T10:00:00.000Z","cwd":"/home/u/proj"})"
    "\n"
    R"({"type":"model_change","id":"e1","timestamp":"2025-06-01T10:00:01.000Z","provider":"anthropic","modelId":"claude-sonnet-4"})"
    "\n"
    R"({"type":"message","id":"e2","message":{"role":"user","content":[{"type":"text","text":"Rename foo to bar"}]}})"
    "\n"
    R"({"type":"message","id":"e3","message":{"role":"assistant","content":[{"type":"text","text":"Renamed."}]}})"
    "\n"
    R"({"type":"session_info","name":"Rename foo"})"
    "\n";

}  // namespace lumo::store::fixtures
