#include "config/AssetTable.h"

#include "Matchers.h"

#include <cstdlib>
#include <new>
#include <string>

// Counts this thread's allocations, so a test can show that a lookup makes none.
static thread_local std::size_t t_allocations = 0;

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace lumo::config {
const AssetTable& test_assets();
}

namespace lumo::config {
namespace {

using testing::FailsContaining;

TEST(AssetTableTest, ResolvesRequestPathsWithTheFallbacksInOrder) {
  struct Case {
    std::string request;
    std::string served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/no/such/thing", "/index.html"},
      {"/about", "/about.html"},
      {"/about.html/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/_app/version.json", "/_app/version.json"},
      {"/assets/space%20name.txt", "/assets/space name.txt"},
      {"/assets/app.1a2b3c4d.js", "/assets/app.1a2b3c4d.js"},
      // Lookups are case-sensitive: the page's name with a capital letter is only the last fallback.
      {"/Index.html", "/index.html"},
      {"/ABOUT", "/index.html"},
      {"/" + std::string(5000, 'a'), "/index.html"},
  };
  for (const Case& c : cases) {
    const AssetEntry* entry = resolve_asset(test_assets(), c.request);
    ASSERT_NE(entry, nullptr) << c.request;
    EXPECT_EQ(entry->path, c.served) << c.request;
  }
  EXPECT_EQ(test_assets().find("/Index.html"), nullptr);
  EXPECT_EQ(test_assets().find("index.html"), nullptr);
  EXPECT_EQ(test_assets().count, 9u);
}

TEST(AssetTableTest, ServesTheFilesExactly) {
  const AssetEntry* version = resolve_asset(test_assets(), "/_app/version.json");
  const AssetEntry* licence = resolve_asset(test_assets(), "/fonts/OFL-Saira.txt");
  ASSERT_NE(licence, nullptr);
  EXPECT_EQ(asset_content_type(licence->path), "text/plain");
  ASSERT_NE(version, nullptr);
  EXPECT_THAT(decompress_asset(*version), testing::HasValue(std::string("{\"version\":\"1794875475126\"}")));
  EXPECT_EQ(version->size, 27u);

  const AssetEntry* blob = test_assets().find("/assets/blob.bin");
  ASSERT_NE(blob, nullptr);
  auto bytes = decompress_asset(*blob);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 256u * 12);
  for (std::size_t i = 0; i < bytes->size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>((*bytes)[i]), i % 256);
  EXPECT_LT(blob->compressed_size, blob->size);
}

TEST(AssetTableTest, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.1a2b3c4d.js", "text/javascript"},
      {"/assets/style.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/fonts/OFL-Saira.txt", "text/plain"},
      {"/fonts/Saira-ExpandedExtraBold-latin.woff2", "application/octet-stream"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
      {"/assets/.js", "application/octet-stream"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(asset_content_type(c.path), c.type) << c.path;
}

TEST(AssetTableTest, ADamagedStreamFailsTheWholeRequest) {
  const AssetEntry* good = test_assets().find("/assets/blob.bin");
  ASSERT_NE(good, nullptr);
  std::string broken(reinterpret_cast<const char*>(good->data), good->compressed_size);
  broken.resize(broken.size() / 2);
  AssetEntry damaged = *good;
  damaged.data = reinterpret_cast<const unsigned char*>(broken.data());
  damaged.compressed_size = static_cast<std::uint32_t>(broken.size());
  EXPECT_THAT(decompress_asset(damaged), FailsContaining("the embedded file /assets/blob.bin is damaged"));
}

TEST(AssetTableTest, LookupAllocatesNothing) {
  const char* requests[] = {"/", "/assets/space%20name.txt", "/docs/", "/no/such/thing", "/Index.html"};
  std::size_t before = t_allocations;
  std::size_t found = 0;
  for (int round = 0; round < 100; ++round)
    for (const char* request : requests)
      found += resolve_asset(test_assets(), request) != nullptr;
  EXPECT_EQ(t_allocations, before);
  EXPECT_EQ(found, 500u);
}

}  // namespace
}  // namespace lumo::config
