// The Indian language told by the script of the user's words, and the instruction that has the
// voice speak a statement in it.
#include "voice/live/SpokenLanguage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumo::voice::routing {
namespace {

TEST(SpokenLanguageTest, TheScriptWithMostCharactersNamesTheLanguage) {
  struct Case {
    std::string text;
    std::optional<std::string_view> language;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"fix the build please", std::nullopt},
      {"क", std::nullopt},                                  // one Devanagari letter alone
      {"please fix த the build", std::nullopt},             // one Tamil letter in English
      {"कक", "Hindi"},                                      // two of one block
      {"बिल्ड ठीक करो", "Hindi"},                           // vowel signs and virama count
      {"বিল্ড ঠিক করো", "Bengali"},                         // the same words in Bengali script
      {"कखকখ", "Bengali"},                                  // a tie: Bengali beats Hindi
      {"தமഅആ", "Tamil"},                                    // a tie: Tamil beats Malayalam
      {"தமிবক", "Tamil"},                                   // three Tamil, two Bengali
      {"ಕನ್ನಡ తెలు", "Kannada"},                            // five Kannada, four Telugu
      {"ગુજરાતી ભાષા ਪੰਜਾਬੀ ਭਾਸ਼ਾ ଓଡ଼ିଆ", std::nullopt},     // Gujarati, Gurmukhi, Oriya never count
      {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81 ok", std::nullopt},  // outside the Basic Multilingual Plane
      {"\xE0\xA4\x95\xE0\xA4", std::nullopt},               // one letter and a cut-off sequence
      {"०१", "Hindi"},                                      // Devanagari digits count too
  };
  for (const Case& c : cases) EXPECT_EQ(detect_indic_language(c.text), c.language) << c.text;
}

TEST(SpokenLanguageTest, TheSpeakLineWrapsTheStatementUnchanged) {
  EXPECT_EQ(speak_line(std::nullopt, "that no chat is working right now"),
            "Tell the user in the language they are speaking, in ONE short sentence, that no chat is working right "
            "now — keep the chat's name as it is; add nothing.");
  EXPECT_EQ(speak_line("Hindi", "that it went to Docs"),
            "Tell the user in Hindi, in ONE short sentence, that it went to Docs — keep the chat's name as it is; add "
            "nothing.");
  EXPECT_EQ(speak_line(std::nullopt, ""),
            "Tell the user in the language they are speaking, in ONE short sentence,  — keep the chat's name as it "
            "is; add nothing.");
}

}  // namespace
}  // namespace lumo::voice::routing
