// Reading a page for its icons: hosts of links, attribute values, the candidates' order and
// addresses, and which bytes count as an image.
#include "surfaces/LinkIconPage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumo::surfaces {
namespace {

using std::string_literals::operator""s;

TEST(LinkIconPageTest, SiteHostKeepsTheLowerCaseNameOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  https://WWW.Example.COM/path?q#f ", "example.com"},
      {"http://user:pw@Host.org:8080/x", "host.org:8080"},
      {"https://a.org?x=1", "a.org"},
      {"HTTPS://a.org/", std::nullopt},
      {"ftp://a.org/", std::nullopt},
      {"https://www./", std::nullopt},
      {"https:///path", std::nullopt},
  };
  for (const auto& [link, host] : cases) EXPECT_EQ(site_host(link), host) << link;
}

// A hyphen counts as a word boundary, so data-href answers for href, while xhref does not. A quote
// that is never closed is read as part of an unquoted value ending at ">". Entities are returned
// undecoded, and a name without "=" has no value.
TEST(LinkIconPageTest, LinkAttrReadsEveryQuotingAndTheFirstWholeName) {
  EXPECT_EQ(html_attr("<link data-href='no' HREF = \"/a.png\">", "href"), "no");
  EXPECT_EQ(html_attr("<link xhref=/b.png href=/a.png>", "href"), "/a.png");
  EXPECT_EQ(html_attr("<link rel='shortcut icon'>", "rel"), "shortcut icon");
  EXPECT_EQ(html_attr("<link href=\"/open>", "href"), "\"/open");
  EXPECT_EQ(html_attr("<link href>", "href"), std::nullopt);
  EXPECT_EQ(html_attr("<link href=&amp;>", "href"), "&amp;");
}

TEST(LinkIconPageTest, CandidatesAreRankedResolvedAndUnique) {
  // The scores in the margin give the expected order: 100, 92, 66, 50, 40, 20. The lines without a
  // score add nothing to the result, and the second a.ico is dropped as a repeat.
  const std::string page =
      "<link rel=icon href=a.ico>"                                    // 40
      "<link rel=\"ICON\" sizes=\"16x16 any\" href=/small.png>"        // 20
      "<link\n rel='apple-touch-icon-precomposed' href='//cdn.org/t.png'>"  // 50
      "<link rel=icon sizes=512x512 href='https://x.org/big.png'>"   // 60 + 32
      "<link rel=icon sizes=48x48 href=/m.png>"                       // 66
      "<link rel=icon href='/v.SVG?v=2'>"                             // 100
      "<link rel='mask-icon icon' href=/mask.svg>"
      "<link rel=stylesheet href=/s.css>"
      "<link rel=icon href='data:image/png;base64,AA'>"
      "<link rel=icon href='javascript:x'>"
      "<link rel=icon href=a.ico>"
      "<linked rel=icon href=/no.png>";
  // A slash in the query must not count as a folder, so a.ico resolves against /docs/. An address
  // starting with "//" takes the page's scheme.
  EXPECT_EQ(pick_icon_links(page, "https://site.org/docs/page.html?x=/y"),
            (std::vector<std::string>{"https://site.org/v.SVG?v=2", "https://x.org/big.png", "https://site.org/m.png",
                                      "https://cdn.org/t.png", "https://site.org/docs/a.ico",
                                      "https://site.org/small.png"}));
  // A page address without a path resolves relative links at the site's root.
  EXPECT_EQ(pick_icon_links("<link rel=icon href=a.ico>", "https://site.org"),
            (std::vector<std::string>{"https://site.org/a.ico"}));
  // With an unusable page address the relative link is dropped, but an absolute one still stands.
  EXPECT_EQ(pick_icon_links("<link rel=icon href=a.ico><link rel=icon href=https://b.org/i.png>", "nowhere"),
            (std::vector<std::string>{"https://b.org/i.png"}));
}

// The s suffix keeps the zero bytes; a plain literal would end at the first one. Signatures must
// be complete: six bytes of the PNG one are not enough. For SVG, a byte order mark, white space,
// the XML declaration and comments may come first, but svg must be the first element.
TEST(LinkIconPageTest, ImageKindsAreKnownByTheirFirstBytes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\x89PNG\r\n\x1a\nrest"s, "image/png"},
      {"\x89PNG\r\n\x1a\n"s, "image/png"},
      {"\x89PNG\r\n"s, std::nullopt},
      {"\xff\xd8\xff"s, "image/jpeg"},
      {"\xff\xd8"s, std::nullopt},
      {"\xff\xd8\xff\xe0more"s, "image/jpeg"},
      {"\x00\x00\x01\x00\x01"s, "image/x-icon"},
      {"\x00\x00\x02\x00"s, "image/x-icon"},
      {"GIF89a.."s, "image/gif"},
      {"GIF8"s, std::nullopt},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WEBP"s, std::nullopt},
      {"\xef\xbb\xbf  \n<SVG xmlns='x'/>"s, "image/svg+xml"},
      {"<?xml version='1.0'?>\n<!-- -->\n<svg/>"s, "image/svg+xml"},
      {"<?xml version='1.0'?><html/>"s, std::nullopt},
      {"<html><svg/></html>"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const auto& [bytes, mime] : cases) EXPECT_EQ(image_mime_for(bytes), mime) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace lumo::surfaces
