/*
 * Turns Markdown text into HTML. The entry point at the end unifies line endings, splits the text
 * into lines and gives them to blocks_html, which recognises one block at a time and passes the
 * block's text to inline_html for links, code and emphasis. Both call themselves: quotes and list
 * items are gathered as lines of their own and go back through blocks_html, while link labels and
 * emphasised text go back through inline_html. Raw HTML in the source is shown as text, not passed
 * on as markup. No state is kept between calls, but lines and link parts are views, so the text
 * behind them must outlive them.
 */
#include "commands/ExportMarkdownHtml.h"

#include "base/HtmlEscape.h"
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace lumo::commands {

namespace {

using Lines = std::vector<std::string_view>;

// Text as a page's text node holds it: & < > escaped, quotes as they are.
void append_text(std::string& out, std::string_view text) { base::append_html_escaped(out, text); }

// Used for href and data-lang, which are written between double quotes: a double quote in the text
// must not end the value early.
std::string attribute(std::string_view text) { return base::html_escaped(text, base::HtmlQuotes::Double); }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool is_web_address(std::string_view url) {
  std::size_t rest = 0;
  if (starts_with_ci(url, "https://")) rest = 8;
  else if (starts_with_ci(url, "http://")) rest = 7;
  else if (starts_with_ci(url, "mailto:")) rest = 7;
  else return false;
  if (url.size() <= rest) return false;
  return std::ranges::none_of(url, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// A link's address as it is shown: no scheme, no "www.", no trailing slashes.
std::string shorten_url(std::string_view url) {
  // Callers have passed is_web_address first, so there is a colon. "mailto:x" is shown as "x".
  std::size_t colon = url.find(':');
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  if (starts_with_ci(rest, "www.")) rest.remove_prefix(4);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

// `url` is raw and gets escaped here; `inner` must be finished HTML, since it goes in unchanged.
std::string web_link(std::string_view url, std::string_view inner) {
  return "<a href=\"" + attribute(url) + "\" target=\"_blank\" rel=\"noopener noreferrer\">" + std::string(inner) +
         "</a>";
}

bool is_punctuation(char c) {
  return std::ispunct(static_cast<unsigned char>(c)) != 0;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Bytes from 0x80 up count as word characters, so the bytes of a non-ASCII UTF-8 letter do too. An
// underscore straight after such a letter therefore opens no emphasis.
bool is_word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || (static_cast<unsigned char>(c) & 0x80) != 0;
}

std::string inline_html(std::string_view text);

// The closing run of `count` delimiters `mark` for an opening at `from`, or npos.
std::size_t closing_delimiter(std::string_view text, std::size_t from, char mark, std::size_t count) {
  // Code spans and escaped characters are stepped over, so a mark inside backticks or after a
  // backslash closes nothing. Backticks without a partner are passed one at a time.
  for (std::size_t at = from; at + count <= text.size(); ++at) {
    if (text[at] == '`') {
      const std::size_t tick_end = text.find_first_not_of('`', at);
      const std::size_t run = (tick_end == std::string_view::npos ? text.size() : tick_end) - at;
      const std::size_t close = text.find(std::string(run, '`'), at + run);
      if (close != std::string_view::npos) at = close + run - 1;
      continue;
    }
    if (text[at] == '\\') {
      ++at;
      continue;
    }
    if (text.compare(at, count, std::string(count, mark)) != 0) continue;
    // A mark right at the opening would enclose nothing, and one after whitespace can't close.
    if (at == from || is_space(text[at - 1])) continue;
    const std::size_t after = at + count;
    if (after < text.size() && text[after] == mark) {
      // A longer run: it closes only with exactly `count` of its marks at its end.
      std::size_t run_end = text.find_first_not_of(mark, at);
      if (run_end == std::string_view::npos) run_end = text.size();
      // Three marks can close an inner pair and this single one together. In "*a**b***" the
      // opening is at 0 and the last run covers 5 to 7, so 7 is returned and "a**b**" is left for
      // the nested call to make strong. Other longer runs are skipped whole.
      if (count == 1 && run_end - at == 3) return run_end - 1;
      at = run_end - 1;
      continue;
    }
    // An underscore inside a word doesn't close: "_a_b_" closes at the last one and emphasises
    // "a_b".
    if (mark == '_' && after < text.size() && is_word(text[after])) continue;
    return at;
  }
  return std::string_view::npos;
}

// A link's text, address and where it ends, from the "[" at `at`.
struct LinkParts {
  // `label` and `href` are views into the text given to link_at, and `end` is the position just
  // past the closing ")".
  std::string_view label;
  std::string_view href;
  std::size_t end = 0;
};

// The ")" that closes a link's "(" at `open`: an address's own parentheses come in balanced pairs
// ("wiki/Foo_(bar)") and a "<...>" address is read whole, as the page's renderer reads them; after
// the address, a title runs to the next ")". npos for none.
std::size_t link_target_end(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
    ++at;
  if (at < text.size() && text[at] == '<') {
    // The search stops at a line end too, so a "<" without its ">" on the same line isn't read as
    // a bracketed address; the link then ends at the next ")".
    const std::size_t shut = text.find_first_of(">\n", at + 1);
    if (shut != std::string_view::npos && text[shut] == '>') at = shut + 1;
    return text.find(')', at);
  }
  int depth = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    // An escaped parenthesis is passed over and doesn't change the depth.
    if (c == '\\' && at + 1 < text.size()) {
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return at;
      --depth;
    } else if (is_space(c)) {
      return text.find(')', at);
    }
  }
  return std::string_view::npos;
}

// `at` must be on the "[". Brackets inside the label are counted, so "[a [b] c](x)" has the label
// "a [b] c". Without a "(" straight after the matching "]", or without an end to the target, the
// result is empty and the caller treats the bracket as text.
std::optional<LinkParts> link_at(std::string_view text, std::size_t at) {
  int depth = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '[') ++depth;
    if (text[i] == ']' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(') return std::nullopt;
  const std::size_t end = link_target_end(text, close + 1);
  if (end == std::string_view::npos) return std::nullopt;
  // The target is trimmed, loses angle brackets that wrap it whole, and is cut at its first blank,
  // which drops a title: `x "t"` leaves "x".
  std::string_view target = base::trim(text.substr(close + 2, end - close - 2));
  if (target.starts_with('<') && target.ends_with('>')) target = target.substr(1, target.size() - 2);
  if (auto space = target.find_first_of(" \t"); space != std::string_view::npos) target = target.substr(0, space);
  return LinkParts{text.substr(at + 1, close - at - 1), target, end + 1};
}

// A bare web address starting at `at`, without the punctuation that ends a sentence.
std::size_t bare_address_end(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !is_space(text[end]) && text[end] != '<') ++end;
  while (end > at && std::string_view("?!.,:*_~'\"").find(text[end - 1]) != std::string_view::npos) --end;
  // Runs after the trimming above, so "x/a)." first loses the "." and then the ")", as one closes
  // and none opens. In "x/a_(b)" the counts are equal and the ")" stays.
  if (end > at && text[end - 1] == ')') {
    const auto opens = std::count(text.begin() + at, text.begin() + end, '(');
    const auto closes = std::count(text.begin() + at, text.begin() + end, ')');
    if (closes > opens) --end;
  }
  return end;
}

// Walks the text with one cursor. A branch that recognises something writes its HTML, moves `at`
// past it and continues; one that fails either writes its marks as text or falls through to the
// plain-text step at the end, so unmatched marks show as they were written.
std::string inline_html(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // Tested first, so an escaped mark such as "\*" reaches none of the branches below.
    if (c == '\\' && at + 1 < text.size() && is_punctuation(text[at + 1])) {
      append_text(out, text.substr(at + 1, 1));
      at += 2;
      continue;
    }
    if (c == '\\' && at + 1 < text.size() && text[at + 1] == '\n') {
      out += "<br>";
      at += 2;
      continue;
    }
    // A line end inside a paragraph becomes a break, and the spaces around it go: "a  \nb" gives
    // "a<br>b". Trailing spaces have already been written, so they are taken back from `out`.
    if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += "<br>";
      ++at;
      while (at < text.size() && text[at] == ' ') ++at;
      continue;
    }
    if (c == '`') {
      std::size_t run_end = text.find_first_not_of('`', at);
      if (run_end == std::string_view::npos) run_end = text.size();
      const std::size_t run = run_end - at;
      std::size_t close = run_end;
      // The closer must be a run of exactly the same length. In "`a``b`" the double run at 2 is
      // rejected, the search goes on behind it at 4, and the tick at 5 closes, giving the code
      // "a``b".
      for (;;) {
        close = text.find(std::string(run, '`'), close);
        if (close == std::string_view::npos) break;
        const std::size_t after = close + run;
        if ((after >= text.size() || text[after] != '`') && (text[close - 1] != '`' || close == run_end)) break;
        close = text.find_first_not_of('`', close);
        if (close == std::string_view::npos) break;
      }
      // With no closer the whole run is written as text, so its ticks aren't tried again as
      // shorter openings.
      if (close == std::string_view::npos) {
        append_text(out, text.substr(at, run));
        at = run_end;
        continue;
      }
      std::string code(text.substr(run_end, close - run_end));
      std::ranges::replace(code, '\n', ' ');
      // One space on either side is dropped, unless the code is nothing but spaces. This lets code
      // begin or end with a backtick: "`` `a` ``" shows "`a`".
      if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
          code.find_first_not_of(' ') != std::string::npos)
        code = code.substr(1, code.size() - 2);
      out += "<code>";
      append_text(out, code);
      out += "</code>";
      at = close + run;
      continue;
    }
    // An address in angle brackets becomes a link. Anything else falls through, and the "<" is
    // escaped as text.
    if (c == '<') {
      const std::size_t close = text.find('>', at + 1);
      if (close != std::string_view::npos) {
        const std::string_view url = text.substr(at + 1, close - at - 1);
        if (is_web_address(url) && (starts_with_ci(url, "http") || starts_with_ci(url, "mailto:"))) {
          std::string shown;
          append_text(shown, shorten_url(url));
          out += web_link(url, shown);
          at = close + 1;
          continue;
        }
      }
    }
    // An image is written as a link to its address, not as a picture. Its label is taken as plain
    // text without inline markup, and the address stands in for an empty label.
    if (c == '!' && at + 1 < text.size() && text[at + 1] == '[') {
      if (auto link = link_at(text, at + 1)) {
        std::string label;
        append_text(label, link->label.empty() ? link->href : link->label);
        out += is_web_address(link->href) ? web_link(link->href, label) : label;
        at = link->end;
        continue;
      }
    }
    if (c == '[') {
      if (auto link = link_at(text, at)) {
        const std::string inner = inline_html(link->label);
        if (is_web_address(link->href)) {
          // When the label only repeats the address, with or without "mailto:", the shortened
          // address is shown; otherwise the label's own markup is kept.
          const bool plain = link->label == link->href ||
                             (starts_with_ci(link->href, "mailto:") && link->label == link->href.substr(7));
          std::string shown;
          if (plain) append_text(shown, shorten_url(link->href));
          out += web_link(link->href, plain ? shown : inner);
        } else {
          out += inner;
        }
        at = link->end;
        continue;
      }
    }
    // An address straight after a word character isn't linked. The plain-text step below stops at
    // "h" and "H" so that this test gets to see them.
    if ((c == 'h' || c == 'H') && (starts_with_ci(text.substr(at), "https://") || starts_with_ci(text.substr(at), "http://")) &&
        (at == 0 || !is_word(text[at - 1]))) {
      const std::size_t end = bare_address_end(text, at);
      const std::string_view url = text.substr(at, end - at);
      if (is_web_address(url)) {
        std::string shown;
        append_text(shown, shorten_url(url));
        out += web_link(url, shown);
        at = end;
        continue;
      }
    }
    if (c == '*' || c == '_') {
      std::size_t run_end = text.find_first_not_of(c, at);
      if (run_end == std::string_view::npos) run_end = text.size();
      const std::size_t run = std::min<std::size_t>(run_end - at, 2);
      // A run opens only when text follows it directly, and an underscore only outside a word, so
      // "snake_case" keeps its underscore.
      const bool can_open = run_end < text.size() && !is_space(text[run_end]) &&
                            (c == '*' || at == 0 || !is_word(text[at - 1]));
      // Three marks are first matched with three more, so "***a***" becomes both em and strong. If
      // that fails, the step below tries one mark alone.
      if (can_open && run_end - at == 3) {
        const std::size_t close = text.find(std::string(3, c), run_end);
        if (close != std::string_view::npos && close > run_end && !is_space(text[close - 1])) {
          out += "<em><strong>" + inline_html(text.substr(run_end, close - run_end)) + "</strong></em>";
          at = close + 3;
          continue;
        }
      }
      if (can_open && run_end - at <= 3) {
        const std::size_t want = run_end - at == 3 ? 1 : run;
        const std::size_t open_end = at + want;
        const std::size_t close = closing_delimiter(text, open_end, c, want);
        if (close != std::string_view::npos && close > open_end) {
          const char* tag = want == 2 ? "strong" : "em";
          out += std::string("<") + tag + ">" + inline_html(text.substr(open_end, close - open_end)) + "</" + tag + ">";
          at = close + want;
          continue;
        }
      }
      // The whole run is written at once, so the rest of a failed "**" isn't tried as a single
      // "*". Runs of four or more marks end up here as well.
      append_text(out, text.substr(at, run_end - at));
      at = run_end;
      continue;
    }
    if (c == '~' && at + 1 < text.size() && text[at + 1] == '~') {
      // The nearest "~~" closes, and with nothing in between there is no match.
      const std::size_t close = text.find("~~", at + 2);
      if (close != std::string_view::npos && close > at + 2) {
        out += "<del>" + inline_html(text.substr(at + 2, close - at - 2)) + "</del>";
        at = close + 2;
        continue;
      }
    }
    // The search starts one past `at`, so the current character is consumed even when its branch
    // failed, and the loop moves on. The set must hold each character that a branch above starts
    // with; one left out would be swallowed in a stretch of plain text.
    const std::size_t next = text.find_first_of("\\\n`![*_~hH<", at + 1);
    append_text(out, text.substr(at, (next == std::string_view::npos ? text.size() : next) - at));
    at = next == std::string_view::npos ? text.size() : next;
  }
  return out;
}

// Counts columns, not characters: a tab goes to the next multiple of four, so a space and a tab
// make 1 + 3 = 4.
std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  for (char c : line) {
    if (c == ' ') ++n;
    else if (c == '\t') n += 4 - n % 4;
    else break;
  }
  return n;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The fence ("```" or "~~~", three or more) that opens a code block on this line.
std::optional<std::string_view> fence_of(std::string_view line) {
  if (indent_of(line) > 3) return std::nullopt;
  const std::string_view bare = base::trim_start(line);
  if (bare.empty() || (bare[0] != '`' && bare[0] != '~')) return std::nullopt;
  // find_first_not_of gives npos when the line is nothing but the mark; the min turns that into
  // the line's length.
  const std::size_t run = std::min(bare.find_first_not_of(bare[0]), bare.size());
  if (run < 3) return std::nullopt;
  // Backticks later on the line mean code within text: "```a```" is a code span, not the opening
  // of a block. Tilde fences have no such limit.
  if (bare[0] == '`' && bare.find('`', run) != std::string_view::npos) return std::nullopt;
  return bare.substr(0, run);
}

// Three or more of one mark, with blanks allowed between: "- - -" is a rule, "- * -" isn't.
bool is_rule(std::string_view line) {
  if (indent_of(line) > 3) return false;
  char mark = 0;
  int count = 0;
  for (char c : line) {
    if (c == ' ' || c == '\t') continue;
    if (c != '-' && c != '*' && c != '_') return false;
    if (mark && c != mark) return false;
    mark = c;
    ++count;
  }
  return count >= 3;
}

// Counts the "#" marks, one to six. A blank or the line's end must follow, so "#a" is text while a
// lone "#" is an empty heading.
std::optional<int> heading_depth(std::string_view line) {
  if (indent_of(line) > 3) return std::nullopt;
  const std::string_view bare = base::trim_start(line);
  const std::size_t run = std::min(bare.find_first_not_of('#'), bare.size());
  if (run == 0 || run > 6) return std::nullopt;
  if (run < bare.size() && bare[run] != ' ' && bare[run] != '\t') return std::nullopt;
  return static_cast<int>(run);
}

// What list_marker reads from an item's first line. `ordered` and `mark` together decide whether
// the next item belongs to the same list: a "*" after "-" items starts a new one.
struct ListMarker {
  bool ordered = false;
  char mark = 0;         // the bullet, or the ordered marker's "." or ")"
  std::string start;     // the ordered list's first number
  std::size_t content = 0;  // where the item's text starts
};

// Reads a bullet or a number of at most nine digits; a tenth digit stands where "." or ")" must
// be, and the line is refused. "12) a" gives start "12", mark ")" and content 4.
std::optional<ListMarker> list_marker(std::string_view line) {
  const std::size_t indent = indent_of(line);
  if (indent > 3) return std::nullopt;
  const std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  ListMarker marker;
  std::size_t after = at;
  if (line[at] == '-' || line[at] == '*' || line[at] == '+') {
    marker.mark = line[at];
    after = at + 1;
  } else {
    while (after < line.size() && after - at < 9 && std::isdigit(static_cast<unsigned char>(line[after]))) ++after;
    if (after == at || after >= line.size() || (line[after] != '.' && line[after] != ')')) return std::nullopt;
    marker.ordered = true;
    marker.start = std::string(line.substr(at, after - at));
    marker.mark = line[after];
    ++after;
  }
  // Text right behind the marker rules it out, so "-a" and "1.5" start no list.
  if (after < line.size() && line[after] != ' ' && line[after] != '\t') return std::nullopt;
  std::size_t content = after;
  while (content < line.size() && content - after < 4 && line[content] == ' ') ++content;
  // A marker with no text gets a content position of one past it, which can lie beyond the line:
  // "-" gives 2 for a line of length 1. Callers therefore clamp it before calling substr, which
  // throws on a start past the end.
  if (content >= line.size()) content = after + 1;
  marker.content = content;
  return marker;
}

// Splits a row at its pipes; the outer pipes are optional, so "| a | b |" and "a | b" give the
// same two cells. An escaped pipe doesn't split and keeps its backslash, which inline_html later
// removes.
std::vector<std::string_view> table_cells(std::string_view line) {
  std::string_view row = base::trim(line);
  if (row.starts_with('|')) row.remove_prefix(1);
  if (row.ends_with('|') && !row.ends_with("\\|")) row.remove_suffix(1);
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  // Runs one step past the last character so that the cell behind the last pipe is stored too.
  for (std::size_t i = 0; i <= row.size(); ++i) {
    if (i < row.size() && row[i] == '\\') {
      ++i;
      continue;
    }
    if (i == row.size() || row[i] == '|') {
      cells.push_back(base::trim(row.substr(start, i - start)));
      start = i + 1;
    }
  }
  return cells;
}

// Each cell must be dashes with an optional colon at either end, such as "---", ":--" or ":-:". An
// empty cell makes the line no delimiter.
bool is_table_delimiter(std::string_view line) {
  if (line.find('-') == std::string_view::npos) return false;
  for (std::string_view cell : table_cells(line)) {
    std::string_view bare = cell;
    if (bare.starts_with(':')) bare.remove_prefix(1);
    if (bare.ends_with(':')) bare.remove_suffix(1);
    if (bare.empty() || bare.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

// The default for `tight` stands here only, as C++ doesn't allow it to be repeated at the
// definition.
std::string blocks_html(const Lines& lines, bool tight = false);

// A line that opens a block of raw HTML: a tag's "<" or "</" and its name at the line's start.
bool is_html_block_start(std::string_view line) {
  if (indent_of(line) > 3) return false;
  std::string_view bare = base::trim_start(line);
  if (!bare.starts_with('<')) return false;
  bare.remove_prefix(1);
  if (bare.starts_with('/')) bare.remove_prefix(1);
  if (bare.empty() || !std::isalpha(static_cast<unsigned char>(bare[0]))) return false;
  std::size_t name = 1;
  while (name < bare.size() && (std::isalnum(static_cast<unsigned char>(bare[name])) || bare[name] == '-')) ++name;
  // The name must end in one of these characters. An address in angle brackets has a ":" after its
  // scheme, so it isn't taken for a tag and reaches inline_html as a link.
  if (name < bare.size() && bare[name] != '>' && bare[name] != ' ' && bare[name] != '/' && bare[name] != '\t')
    return false;
  // Block-level tags open a block whatever follows them; any other tag only alone on its line.
  static constexpr std::string_view kBlockTags[] = {
      "address", "article", "aside", "blockquote", "body", "details", "dialog", "div", "dl", "fieldset",
      "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "html", "li", "main",
      "nav", "ol", "p", "section", "table", "tbody", "td", "th", "thead", "tr", "ul"};
  const std::string tag = base::ascii_lower(bare.substr(0, name));
  if (std::ranges::find(kBlockTags, tag) != std::end(kBlockTags)) return true;
  // The line's only ">" must be its last character: "<span>" alone qualifies, "<b>x</b>" doesn't.
  const std::string_view rest = base::trim_end(bare);
  return rest.ends_with('>') && rest.find('>') == rest.size() - 1;
}

// Whether this line starts a block that ends a paragraph before it.
bool interrupts_paragraph(std::string_view line) {
  if (fence_of(line) || heading_depth(line) || is_rule(line)) return true;
  if (base::trim_start(line).starts_with('>')) return true;
  if (auto marker = list_marker(line)) {
    // Only a list starting at 1 breaks into a paragraph, so a wrapped line that happens to begin
    // with "12. " stays text. A marker with nothing behind it doesn't break in either.
    if (marker->ordered && marker->start != "1") return false;
    return !is_blank(line.substr(std::min(marker->content, line.size())));
  }
  return false;
}

// Joins the lines from `from` up to but not including `to`, taking at most `strip` leading spaces
// off each. Lines with fewer lose what they have, and no line feed follows the last.
std::string indented_lines(const Lines& lines, std::size_t from, std::size_t to, std::size_t strip) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    std::string_view line = lines[i];
    std::size_t removed = 0;
    while (removed < strip && !line.empty() && line.front() == ' ') {
      line.remove_prefix(1);
      ++removed;
    }
    out.append(line);
  }
  return out;
}

// The tests run from top to bottom and the first match wins, with a paragraph as the fallback;
// where a line fits two kinds, their order decides. Each branch must leave `i` past the lines it
// used. `tight` writes paragraphs without their <p>, as the items of a list without blank lines
// need.
std::string blocks_html(const Lines& lines, bool tight) {
  std::string out;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (is_blank(line)) {
      ++i;
      continue;
    }
    if (auto fence = fence_of(line)) {
      const std::size_t indent = indent_of(line);
      const std::string_view info = base::trim(base::trim_start(line).substr(fence->size()));
      // The language is the leading part of the info text made of letters, digits and these marks:
      // "c++ title" gives "c++".
      std::size_t lang_end = 0;
      while (lang_end < info.size() &&
             (std::isalnum(static_cast<unsigned char>(info[lang_end])) || std::string_view("_+#.-").find(info[lang_end]) != std::string_view::npos))
        ++lang_end;
      const std::string_view lang = info.substr(0, lang_end);
      std::size_t end = i + 1;
      while (end < lines.size()) {
        const std::string_view bare = base::trim(lines[end]);
        // A closer has the same character, is at least as long as the opening and has nothing else
        // on its line, so a block opened with four backticks can contain a line of three. The
        // length test also keeps bare[0] from being read on an empty line.
        if (indent_of(lines[end]) <= 3 && bare.size() >= fence->size() && bare[0] == (*fence)[0] &&
            bare.find_first_not_of((*fence)[0]) == std::string_view::npos)
          break;
        ++end;
      }
      out += "<pre";
      if (!lang.empty()) out += " data-lang=\"" + attribute(lang) + "\"";
      out += "><code>";
      append_text(out, indented_lines(lines, i + 1, end, indent));
      out += "</code></pre>\n";
      // An unclosed fence runs to the last line, where end + 1 would be past the list.
      i = std::min(end + 1, lines.size());
      continue;
    }
    // Blank lines within the code are kept and those after it dropped. An indented line directly
    // under a paragraph's text doesn't come here, because the paragraph branch has already taken
    // it.
    if (indent_of(line) >= 4) {
      std::size_t end = i;
      while (end < lines.size() && (indent_of(lines[end]) >= 4 || is_blank(lines[end]))) ++end;
      while (end > i && is_blank(lines[end - 1])) --end;
      out += "<pre><code>";
      append_text(out, indented_lines(lines, i, end, 4));
      out += "</code></pre>\n";
      i = end;
      continue;
    }
    if (auto depth = heading_depth(line)) {
      std::string_view content = base::trim(base::trim_start(line).substr(static_cast<std::size_t>(*depth)));
      // Closing "#" marks go only when a blank stands before them: "a ##" becomes "a", while "a#"
      // stays whole. Content of nothing but "#" is empty.
      const std::size_t hashes = content.find_last_not_of('#');
      if (hashes == std::string_view::npos) content = {};
      else if (hashes + 1 < content.size() && (content[hashes] == ' ' || content[hashes] == '\t'))
        content = base::trim_end(content.substr(0, hashes + 1));
      // Headings move down two levels, so "#" gives h3, and "####" and deeper all give h6.
      const std::string level = std::to_string(std::min(6, *depth + 2));
      out += "<h" + level + ">" + inline_html(content) + "</h" + level + ">\n";
      ++i;
      continue;
    }
    if (is_html_block_start(line)) {
      // Raw HTML shows as the text it is, as written.
      std::size_t end = i;
      while (end < lines.size() && !is_blank(lines[end])) ++end;
      append_text(out, indented_lines(lines, i, end, 0));
      std::size_t next = end;
      while (next < lines.size() && is_blank(lines[next])) ++next;
      // Keeps the gap to the next block: one blank line between them gives two line feeds. At the
      // end of the lines nothing is added.
      if (next < lines.size()) out += std::string(next - end + 1, '\n');
      i = next;
      continue;
    }
    // Must come before the list test, as "* * *" would also read as a bullet with text.
    if (is_rule(line)) {
      out += "<hr>\n";
      ++i;
      continue;
    }
    if (base::trim_start(line).starts_with('>')) {
      std::vector<std::string> inner;
      std::size_t end = i;
      while (end < lines.size() && !is_blank(lines[end])) {
        std::string_view bare = base::trim_start(lines[end]);
        // A line without ">" still belongs to the quote as long as it doesn't start a block of its
        // own.
        if (!bare.starts_with('>')) {
          if (interrupts_paragraph(lines[end])) break;
          inner.emplace_back(lines[end]);
        } else {
          // Only one ">" and one space are taken off, so ">> a" leaves "> a" and the nested call
          // makes a second quote.
          bare.remove_prefix(1);
          if (bare.starts_with(' ')) bare.remove_prefix(1);
          inner.emplace_back(bare);
        }
        ++end;
      }
      // The views are made once `inner` is complete: adding a string can move the others and leave
      // earlier views dangling.
      const Lines views(inner.begin(), inner.end());
      out += "<blockquote>\n" + blocks_html(views) + "</blockquote>\n";
      i = end;
      continue;
    }
    if (auto marker = list_marker(line)) {
      std::vector<std::vector<std::string>> items;
      // Set when a blank line separates two items or parts of one item; then the paragraphs of all
      // items get their <p>. Blank lines after the last item don't count.
      bool loose = false;
      std::size_t end = i;
      bool blank_before = false;
      while (end < lines.size()) {
        auto next = list_marker(lines[end]);
        // True on the first turn, where the same line is read again, so there is at least one
        // item. A different kind of marker ends the list.
        if (next && next->ordered == marker->ordered && next->mark == marker->mark) {
          if (blank_before && !items.empty()) loose = true;
          items.emplace_back();
          items.back().emplace_back(lines[end].substr(std::min(next->content, lines[end].size())));
          const std::size_t content = next->content;
          ++end;
          blank_before = false;
          while (end < lines.size()) {
            if (is_blank(lines[end])) {
              blank_before = true;
              items.back().emplace_back();
              ++end;
              continue;
            }
            // Lines indented as far as the item's text belong to the item and lose that indent.
            // With "- a" followed by "  - b", content is 2, so "- b" is stored and becomes a
            // nested list.
            if (indent_of(lines[end]) >= content) {
              if (blank_before) loose = true;
              blank_before = false;
              items.back().emplace_back(lines[end].substr(std::min(content, lines[end].size())));
              ++end;
              continue;
            }
            // An unindented line continues the item's text if no blank line came before.
            // list_marker is asked as well because interrupts_paragraph lets "2. b" pass; without
            // it, "2. b" would be joined to the item "1. a".
            if (!blank_before && !list_marker(lines[end]) && !interrupts_paragraph(lines[end])) {
              items.back().emplace_back(base::trim_start(lines[end]));
              ++end;
              continue;
            }
            break;
          }
          while (!items.back().empty() && is_blank(items.back().back())) items.back().pop_back();
          continue;
        }
        break;
      }
      const char* tag = marker->ordered ? "ol" : "ul";
      out += std::string("<") + tag;
      // Leading zeros are dropped, so "007" gives start="7". The attribute is left out for 1, the
      // HTML default, and a number of only zeros gives 0.
      if (marker->ordered && marker->start.find_first_not_of('0') != std::string::npos) {
        const std::string number = marker->start.substr(std::min(marker->start.find_first_not_of('0'), marker->start.size() - 1));
        if (number != "1") out += " start=\"" + number + "\"";
      } else if (marker->ordered) {
        out += " start=\"0\"";
      }
      out += ">\n";
      for (const auto& item : items) {
        const Lines views(item.begin(), item.end());
        out += "<li>" + blocks_html(views, !loose) + "</li>\n";
      }
      out += std::string("</") + tag + ">\n";
      i = end;
      continue;
    }
    // A table needs a pipe in its first line, a delimiter line below and as many cells in both;
    // otherwise the line goes on to the paragraph step.
    if (i + 1 < lines.size() && line.find('|') != std::string_view::npos && is_table_delimiter(lines[i + 1])) {
      const auto head = table_cells(line);
      const auto aligns = table_cells(lines[i + 1]);
      if (head.size() == aligns.size()) {
        const auto align_of = [&](std::size_t c) -> std::string {
          if (c >= aligns.size()) return "";
          const std::string_view a = aligns[c];
          // Colons on both sides must be tested first, since ":-:" also passes each one-sided
          // test.
          if (a.starts_with(':') && a.ends_with(':')) return " align=\"center\"";
          if (a.ends_with(':')) return " align=\"right\"";
          if (a.starts_with(':')) return " align=\"left\"";
          return "";
        };
        out += "<table>\n<thead>\n<tr>\n";
        for (std::size_t c = 0; c < head.size(); ++c)
          out += "<th" + align_of(c) + ">" + inline_html(head[c]) + "</th>\n";
        out += "</tr>\n</thead>\n";
        std::size_t end = i + 2;
        bool body = false;
        while (end < lines.size() && !is_blank(lines[end]) && !interrupts_paragraph(lines[end])) {
          if (!body) out += "<tbody>";
          body = true;
          const auto cells = table_cells(lines[end]);
          out += "<tr>\n";
          // Rows follow the head's width: missing cells are written empty and extra ones are left
          // out.
          for (std::size_t c = 0; c < head.size(); ++c)
            out += "<td" + align_of(c) + ">" + (c < cells.size() ? inline_html(cells[c]) : "") + "</td>\n";
          out += "</tr>\n";
          ++end;
        }
        if (body) out += "</tbody>";
        out += "</table>\n";
        i = end;
        continue;
      }
    }
    // A paragraph: lines up to a blank one or one that starts another block; a line of "=" or
    // "-" under it makes it a heading.
    std::size_t end = i + 1;
    // The underline's level, 1 for "=" and 2 for "-"; with the two added below they become h3 and
    // h4. Both are tested before interrupts_paragraph, which would take "---" for a rule.
    std::optional<int> setext;
    while (end < lines.size() && !is_blank(lines[end])) {
      const std::string_view bare = base::trim(lines[end]);
      if (indent_of(lines[end]) <= 3 && !bare.empty() && bare.find_first_not_of('=') == std::string_view::npos) {
        setext = 1;
        break;
      }
      if (indent_of(lines[end]) <= 3 && !bare.empty() && bare.find_first_not_of('-') == std::string_view::npos) {
        setext = 2;
        break;
      }
      if (interrupts_paragraph(lines[end])) break;
      ++end;
    }
    // Lines are joined with line feeds, which inline_html turns into breaks. They are passed as
    // one text so that emphasis or a link can run across lines.
    std::string text;
    for (std::size_t l = i; l < end; ++l) {
      if (l > i) text += '\n';
      text.append(base::trim_start(lines[l]));
    }
    const std::string content = inline_html(base::trim_end(text));
    if (setext) {
      const std::string level = std::to_string(*setext + 2);
      out += "<h" + level + ">" + content + "</h" + level + ">\n";
      // Skips the underline too, or it would be read again as a block of its own.
      i = end + 1;
    } else {
      out += tight ? content : "<p>" + content + "</p>\n";
      i = end;
    }
  }
  return out;
}

}  // namespace

std::string export_markdown_html(std::string_view markdown) {
  // The order matters: CRLF pairs become one line feed first, and only then lone carriage returns.
  // The other way round, a CRLF would count as two line ends and split paragraphs. `text` must
  // stay alive until blocks_html returns, as `lines` only points into it.
  const std::string text = base::replace_all(base::crlf_to_lf(markdown), "\r", "\n");
  const Lines lines = base::split(text, '\n');
  return blocks_html(lines);
}

}  // namespace lumo::commands
