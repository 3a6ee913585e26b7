// The confirmation a spoken request's delivery gives the voice, and the words for a failed turn.
#include "voice/delivery/DeliveryTexts.h"
#include "turn/ChatRelay.h"
#include "voice/live/SpokenRequests.h"
#include "voice/routing/SpokenLanguage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::voice::delivery {
namespace {

// It begins with a space because it is appended straight after the full stop of a status head. The
// one-voice approval text further down has its own shorter wording and isn't built from it.
const std::string kTail =
    " You have NO result yet. Results arrive only as a message from Lumo. Until then never say it's done or describe an "
    "outcome; if asked, say the agent is still working.";

// The head is chosen in order: a new chat's sentence, then the route label, then the delivery
// kind.
TEST(DeliveryTextsTest, TheStatusHeadFitsTheRequestAndTheTailForbidsClaimingAResult) {
  struct Case {
    // Filled by position: delivery, the new chat's sentence, the route label, the lead. The last
    // three are each a text or nothing, so two swapped by mistake would still compile.
    ConfirmationFacts facts;
    std::string expected;
  };
  // A route label replaces the delivery's own head: the Queued row with "Docs" reads "Sent to
  // Docs", not "Queued". A lead such as "Switched to Codex." replaces nothing, it is put in front
  // of the head.
  const Case cases[] = {
      {{Delivery::Sent, std::nullopt, std::nullopt, std::nullopt}, "Sent to the agent — it's working on it." + kTail},
      {{Delivery::Queued, std::nullopt, std::nullopt, std::nullopt},
       "Queued — it goes to the agent when its current work finishes." + kTail},
      {{Delivery::Steered, std::nullopt, std::nullopt, std::nullopt},
       "Added to what the agent is doing now — it's working on it." + kTail},
      {{Delivery::Queued, std::nullopt, std::string("Docs"), std::nullopt},
       "Sent to Docs — the agent is working on it. Say the session's name." + kTail},
      // The new chat's sentence wins over the route label.
      {{Delivery::Sent, std::string("Opened a new chat."), std::string("Docs"), std::nullopt},
       "Opened a new chat. Sent it the user's task — it's working on it now." + kTail},
      {{Delivery::Steered, std::nullopt, std::nullopt, std::string("Switched to Codex.")},
       "Switched to Codex. Added to what the agent is doing now — it's working on it." + kTail},
  };
  for (const Case& c : cases) EXPECT_EQ(final_status_text(c.facts), c.expected);
  // Given a lead as well, status_text leaves it out: "Lead." doesn't appear. Adding it is the work
  // of final_status_text.
  EXPECT_EQ(status_text({Delivery::Sent, std::nullopt, std::nullopt, std::string("Lead.")}),
            "Sent to the agent — it's working on it." + kTail);
}

// Queued and Steered go out on the Relay channel and end with a sentence to tell the user; Sent
// goes out as Context without one.
TEST(DeliveryTextsTest, AnApprovalInTheReviewWindowIsToldByItsDelivery) {
  const ConfirmationFacts queued{Delivery::Queued, std::nullopt, std::nullopt, std::nullopt};
  const ReviewRelay relay = review_approved_relay(queued, false, "");
  EXPECT_EQ(relay.channel, RelayChannel::Relay);
  EXPECT_EQ(relay.text, "The user approved the request in the Review window. Queued — it goes to the agent when its "
                        "current work finishes." +
                            kTail +
                            " Tell the user in one short sentence that it's queued and goes to the agent when its "
                            "current work finishes.");
  const ReviewRelay steered = review_approved_relay({Delivery::Steered, {}, {}, {}}, false, "");
  EXPECT_EQ(steered.channel, RelayChannel::Relay);
  EXPECT_TRUE(steered.text.ends_with("Tell the user in one short sentence that it was added to what the agent is doing now."));
  const ReviewRelay sent = review_approved_relay({Delivery::Sent, {}, {}, {}}, false, "");
  EXPECT_EQ(sent.channel, RelayChannel::Context);
  EXPECT_EQ(sent.text, "The user approved the request in the Review window. Sent to the agent — it's working on it." + kTail);
  // With the one-voice flag the delivery kind no longer decides: the same Queued that gave Relay
  // above gives Context here, and the text names the label "p › root" instead of the queue.
  const ReviewRelay one_voice = review_approved_relay({Delivery::Queued, {}, {}, {}}, true, "p › root");
  EXPECT_EQ(one_voice.channel, RelayChannel::Context);
  EXPECT_EQ(one_voice.text,
            "The user approved the request in the Review window — it is sent to p › root, the agent is working on it. "
            "You have NO result yet; results arrive only as a message from Lumo. If you say anything about it, say "
            "only that it was sent to p › root — one short sentence in the user's language.");
}

TEST(DeliveryTextsTest, TheOneVoiceAnswerSpeaksInTheUsersIndianLanguage) {
  const nlohmann::ordered_json answer =
      live::sent_answer("Docs", false, routing::detect_indic_language("बिल्ड ठीक करो"));
  // Comparing the dumps makes the key order part of the check: result, chat, speak, note.
  EXPECT_EQ(answer.dump(),
            nlohmann::ordered_json({{"result", "sent"},
                                    {"chat", "Docs"},
                                    {"speak", "Tell the user in Hindi, in ONE short sentence, that it went to Docs — keep "
                                              "the chat's name as it is; add nothing."},
                                    {"note", "You have NO result yet; results arrive only as a message from Lumo."}})
                .dump());
  // English text yields no Indian language, so the wording falls back to the language being
  // spoken. The flag set to true turns "it went to Docs" into "Docs has started".
  EXPECT_EQ(live::sent_answer("Docs", true, routing::detect_indic_language("fix it"))["speak"],
            "Tell the user in the language they are speaking, in ONE short sentence, that Docs has started — keep the "
            "chat's name as it is; add nothing.");
}

TEST(DeliveryTextsTest, AFailedTurnIsToldInWordsTheVoiceCanSay) {
  EXPECT_EQ(agent_missing_text("Codex", "Claude Code", "claude"),
            "Tell the user, briefly: Codex isn't installed on this computer, so this chat can't continue with it. Offer to "
            "continue it with Claude Code — it gets the whole conversation. If they agree, call switch_harness with "
            "harness \"claude\".");
  // With no other agent there is nothing to switch to, so the text leaves out switch_harness and
  // points to Settings.
  EXPECT_EQ(agent_missing_text("Codex", std::nullopt, std::nullopt),
            "Tell the user, briefly: Codex isn't installed on this computer and no other agent is either — they can install "
            "one in Settings → Agents.");
  // A long error is cut to 200 characters, ellipsis included: of 250, 199 stay and "…" is the
  // last. A short one goes through whole.
  const std::string error(250, 'e');
  EXPECT_EQ(turn::turn_failed_text(error),
            "Tell the user, briefly, that the agent could not run this: " + std::string(199, 'e') + "…");
  EXPECT_EQ(turn::turn_failed_text("no network"), "Tell the user, briefly, that the agent could not run this: no network");
}

}  // namespace
}  // namespace lumo::voice::delivery
