#include "commands/ExportMarkdownHtml.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::commands {
namespace {

// Replies' Markdown as the page's renderer made it for an exported web page (the samples' "out"),
// one construct or edge of one a sample.
TEST(ExportMarkdownHtml, RendersRepliesAsThePageDid) {
  const auto samples = nlohmann::json::parse(
      testing::read_text(std::filesystem::path(LUMO_EXPORT_FIXTURE) / "markdown-samples.json"));
  ASSERT_FALSE(samples.empty());
  for (const auto& sample : samples) {
    const std::string in = sample["in"];
    EXPECT_EQ(export_markdown_html(in), sample["out"].get<std::string>()) << in;
  }
}

}  // namespace
}  // namespace lumo::commands
