// Documents the core serves the pages under "/document/" (a PDF file for the file view's frame):
// through the page prefix only, with a policy of their own, the newest few kept.
#include "shell/detail/ServedDocuments.h"

#include "BridgeFixture.h"

#include <regex>

namespace lumo::shell {
namespace {

const std::string kPdf = "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

class ServedDocumentsTest : public BridgeTest {};

TEST_F(ServedDocumentsTest, AServedDocumentIsFramedOnlyByThePagesAndNeverSniffed) {
  auto address = shell->serve_document(kPdf, "application/pdf");
  ASSERT_TRUE(address) << address.error().message();
  EXPECT_TRUE(std::regex_match(*address, std::regex("document/[0-9a-f]{32}"))) << *address;

  auto served = http_request(port, page_prefix() + "/" + *address);
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.body, kPdf);
  EXPECT_EQ(served.header("content-type"), "application/pdf");
  EXPECT_EQ(served.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(served.header("content-security-policy"), "frame-ancestors 'self'");
  EXPECT_EQ(served.header("x-frame-options"), "");
  EXPECT_EQ(served.header("cache-control"), "no-store");

  // Not without the page prefix, and not for a key never given.
  EXPECT_EQ(http_request(port, "/" + *address).status, 403);
  auto unknown = http_request(port, page_prefix() + "/document/" + std::string(32, '0'));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body, kPdf);
}

TEST(ServedDocumentsKeep, TheNewestFewAreKeptAndTheSameBytesKeepTheirAddress) {
  detail::ServedDocuments documents(2, 100);
  auto key = [](const Result<std::string>& address) { return address->substr(address->find('/') + 1); };
  const std::string a = key(documents.add("A", "application/pdf"));
  const std::string b = key(documents.add("B", "application/pdf"));
  // A given again is the newest: B goes first when C comes.
  EXPECT_EQ(key(documents.add("A", "application/pdf")), a);
  EXPECT_NE(key(documents.add("A", "text/plain")), a);
  EXPECT_EQ(documents.answer(b).status, 404);
  EXPECT_EQ(documents.answer(a).body, "A");
  // Over the byte bound the older go, but the newest stays whatever its size.
  const std::string big = key(documents.add(std::string(150, 'x'), "application/pdf"));
  EXPECT_EQ(documents.answer(a).status, 404);
  EXPECT_EQ(documents.answer(big).body.size(), 150u);
}

}  // namespace
}  // namespace lumo::shell
