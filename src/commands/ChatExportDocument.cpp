/*
 * Turns a chat's transcript into a Markdown or HTML document and hands it to a sink in large
 * slices. `write_chat_export` reads the transcript twice: the first walk gathers `ExportFacts`,
 * whose tally the head needs before any body text is written, and the second makes items and feeds
 * them to a writer. Both writers send their text through an `Output`, so its last `flush` has to
 * come after the writer's `end`. The walks share one open file and one size. An error from reading
 * or from the sink stops the export and is returned.
 */
#include "commands/ChatExportDocument.h"

#include "base/JsonLines.h"
#include "commands/ChatExportItems.h"
#include "commands/ChatExportText.h"
#include "commands/ExportMarkdownHtml.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <system_error>

namespace lumo::commands {

namespace {

using nlohmann::ordered_json;
using Type = ExportItem::Type;

// How much of the transcript one read takes.
constexpr std::uint64_t kReadBytes = 1u << 20;
// How much of the document is gathered before it goes to the sink.
constexpr std::size_t kWriteBytes = 1u << 20;

// Calls `each` with every exported entry of the transcript's first `size` bytes (those of kind
// "thought" left out), in order, reading a slice at a time; a last line without a line feed
// counts too. Both readings stop at the size the export began with, so lines a running turn
// writes meanwhile are in neither, and the head's figures tell of the body below them.
Result<void> walk_entries(const platform::File& file, std::uint64_t size,
                          const std::function<Result<void>(const ordered_json&)>& each,
                          const std::function<void(std::uint64_t)>& read_to) {
  // Carries an unfinished line from one slice to the next: after "a\nb\nc" the lines "a" and "b"
  // are handled, and "c" waits for the bytes that follow.
  std::string pending;
  std::uint64_t at = 0;
  const auto line_done = [&](std::string_view line) -> Result<void> {
    // A line that doesn't parse is skipped, so one damaged line doesn't end the export.
    auto entry = base::parse_json_line(line);
    if (!entry) return {};
    // Only an object can have a kind; other JSON values go on to `each` as they are.
    if (entry->is_object()) {
      auto kind = entry->find("kind");
      if (kind != entry->end() && kind->is_string() && kind->get_ref<const std::string&>() == "thought") return {};
    }
    return each(*entry);
  };
  for (;;) {
    // The inner `min` keeps the unsigned subtraction from wrapping. For a size of 2.5 MiB the
    // reads ask for 1, 1 and 0.5 MiB; for a size of 0 the range is empty.
    const std::uint64_t want = std::min(kReadBytes, size - std::min(at, size));
    auto bytes = TRY(platform::read_file_range(file, at, at + want));
    at += bytes.size();
    // A short read ends the walk as well. Without that, a file that had become shorter than `size`
    // would be asked for the same missing bytes without end.
    const bool end = bytes.size() < kReadBytes || at >= size;
    pending += bytes;
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1)
      TRY(line_done(std::string_view(pending).substr(start, feed - start)));
    // The views given to `line_done` point into `pending`, so the handled lines are removed only
    // after the loop.
    pending.erase(0, start);
    if (read_to) read_to(std::min(at, size));
    if (end) break;
  }
  if (!pending.empty()) TRY(line_done(pending));
  return {};
}

// Gathers the document's text and passes it on in large slices; with `collapse`, runs of three
// or more line feeds become two, wherever they fall.
class Output {
 public:
  Output(const ExportSink& sink, bool collapse) : m_sink(sink), m_collapse(collapse) {}

  Result<void> write(std::string_view text) {
    if (!m_collapse) {
      m_buffer.append(text);
    } else {
      for (char c : text) {
        // The count is a member, so a run split over two calls is still seen: "a\n\n" followed by
        // "\n\nb" comes out as "a\n\nb".
        if (c == '\n') {
          if (++m_feeds > 2) continue;
        } else {
          m_feeds = 0;
        }
        m_buffer += c;
      }
    }
    // The text is added whole before this test, so a slice can be larger than 1 MiB.
    if (m_buffer.size() >= kWriteBytes) return flush();
    return {};
  }

  // Must be called once more after the last write, or the text still gathered is lost. When the
  // sink fails, the buffer keeps its content, since it is cleared only afterwards.
  Result<void> flush() {
    if (m_buffer.empty()) return {};
    TRY(m_sink(m_buffer));
    m_buffer.clear();
    return {};
  }

 private:
  // Refers to the caller's sink, which must outlive this object.
  const ExportSink& m_sink;
  bool m_collapse;
  std::string m_buffer;
  int m_feeds = 0;
};

// Lists the picked options and puts `other` last, in curly quotes: picks A and B with the other
// text later give A, B, “later”.
std::string answer_text(const ExportQuestionPair& pair) {
  std::string out;
  for (const std::string& picked : pair.picked) out += (out.empty() ? "" : ", ") + picked;
  if (!pair.other.empty()) out += (out.empty() ? "" : ", ") + std::string("“") + pair.other + "”";
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Writes items as the Markdown document's blocks: one empty line between blocks, a run of steps
// one list.
class MarkdownWriter {
 public:
  MarkdownWriter(Output& out, const ExportHead& head) : m_out(out), m_head(head) {}

  Result<void> begin() {
    std::string text = "# " + m_head.title + "\n\n";
    // Two spaces before a line feed are a Markdown line break, which keeps the place and the dates
    // on separate lines of one paragraph.
    if (!m_head.where.empty()) text += m_head.where + "  \n";
    text += m_head.dates + "\n\n";
    return m_out.write(text);
  }

  Result<void> add(const ExportItem& item) {
    switch (item.type) {
      case Type::Step: {
        std::string line = "- " + item.name + ": " + item.text + (item.failed ? " (failed)" : "");
        // A step right after a step takes a single line feed to stay in the same list; the empty
        // line from `block` comes only before the first step of a run.
        TRY(m_previous == Type::Step && m_any ? m_out.write("\n" + line) : block(line));
        break;
      }
      case Type::You: {
        std::string text = "## You" + std::string(item.voice ? " (by voice)" : "") + " · " + export_date(item.ts) +
                           "\n\n" + item.text;
        // Attachments without any text follow the heading directly, as the heading already ends in
        // an empty line.
        if (!item.files.empty()) text += (item.text.empty() ? "" : "\n\n") + std::string("Attached: ") + join(item.files, ", ");
        TRY(block(text));
        break;
      }
      case Type::Agent:
        // Consecutive agent items share one heading. In the order agent, agent, step, agent, the
        // first and the last get one.
        TRY(block(m_previous == Type::Agent && m_any ? item.text
                                                     : "## " + m_head.agent + " · " + export_date(item.ts) + "\n\n" +
                                                           item.text));
        break;
      case Type::Files: {
        std::vector<std::string> files;
        for (const ExportFileCount& file : item.changed)
          files.push_back("`" + file.path + "` (+" + file.added + " −" + file.removed + ")");
        TRY(block("Files changed: " + join(files, ", ")));
        break;
      }
      case Type::Question:
        // Each pair is a block of its own, so two questions become two separate quotes.
        for (const ExportQuestionPair& pair : item.pairs)
          TRY(block("> **Question:** " + pair.q + "  \n" +
                    (pair.answered ? "> **Answer:** " + answer_text(pair) : std::string("> _No answer_"))));
        break;
      case Type::Note:
        TRY(block("_" + item.label + ": " + item.text + "_"));
        break;
      case Type::Divider:
        // `block` puts an empty line before the dashes when other blocks precede them; directly
        // below a line of text, Markdown would read them as turning that text into a heading.
        TRY(block("---\n\n_" + item.text + "_"));
        break;
    }
    m_previous = item.type;
    m_any = true;
    return {};
  }

  // Brings its own empty line instead of using `block`. In a document without items, the two line
  // feeds that end the head and the two here are collapsed to two by `Output`.
  Result<void> end(double now) {
    return m_out.write("\n\n---\n_Exported from Lumo · " + export_date(now) + "_\n");
  }

 private:
  Result<void> block(std::string_view text) {
    // The counter is tested before it grows, so the first block gets no separator: `begin` has
    // already ended with an empty line.
    if (m_blocks++) TRY(m_out.write("\n\n"));
    return m_out.write(text);
  }

  Output& m_out;
  const ExportHead& m_head;
  Type m_previous = Type::Note;
  // Tells the first item from later ones, as `m_previous` has to start with some type.
  bool m_any = false;
  std::size_t m_blocks = 0;
};

// Placed inside the page, so the export needs no separate style file. The class names must match
// the ones `HtmlWriter` writes. `.you` is set to `pre-wrap` because the user's text is escaped but
// not converted, and its line breaks would otherwise collapse into spaces. The raw string ends at
// the first closing parenthesis followed by a double quote, so the styles can't contain that pair.
constexpr std::string_view kPageStyle =
    R"(body{margin:0;background:#f6f6f4;color:#1d1d1f;font:15px/1.55 system-ui,-apple-system,"Segoe UI",sans-serif}
main{max-width:760px;margin:0 auto;padding:32px 20px 48px}
header h1{font-size:24px;margin:0 0 6px}header p{margin:2px 0;color:#666;font-size:13px}
.you{margin:18px 0 18px auto;max-width:80%;background:#e7eefc;border-radius:14px;padding:10px 14px;white-space:pre-wrap}
.who{font-size:12px;color:#666;margin:20px 0 4px}.you .who{margin:0 0 4px}
.agent{margin:6px 0}.agent pre{background:#efefec;padding:10px;border-radius:8px;overflow:auto}
ul.steps{color:#555;font-size:13px;padding-left:20px}.failed{color:#b3261e}
.files code{background:#efefec;padding:1px 4px;border-radius:4px}.add{color:#1a7f37}.del{color:#b3261e}
blockquote{border-left:3px solid #ccc;margin:10px 0;padding:2px 12px}.dim{color:#999}
.note{color:#555;font-size:13px}hr{border:0;border-top:1px solid #ddd;margin:24px 0}
footer{color:#888;font-size:12px;margin-top:32px})";

// Writes items as the web page's parts, one a line; a run of steps is one list.
class HtmlWriter {
 public:
  HtmlWriter(Output& out, const ExportHead& head) : m_out(out), m_head(head) {}

  Result<void> begin() {
    std::string text = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                       escape_html(m_head.title) + "</title>\n<style>" + std::string(kPageStyle) +
                       "</style>\n</head>\n<body>\n<main>\n<header><h1>" + escape_html(m_head.title) + "</h1>";
    if (!m_head.where.empty()) text += "<p>" + escape_html(m_head.where) + "</p>";
    text += "<p>" + escape_html(m_head.dates) + "</p></header>\n";
    return m_out.write(text);
  }

  Result<void> add(const ExportItem& item) {
    // An item of another type first closes an open list, so its markup doesn't land inside the
    // `<ul>`.
    if (item.type != Type::Step) TRY(close_steps());
    switch (item.type) {
      case Type::Step:
        if (!m_in_steps) TRY(part("<ul class=\"steps\">"));
        m_in_steps = true;
        // Written without `part`, so a list's items follow one another on the same line of the
        // page.
        TRY(m_out.write(std::string("<li") + (item.failed ? " class=\"failed\"" : "") + "><b>" +
                        escape_html(item.name) + "</b> " + escape_html(item.text) +
                        (item.failed ? " · failed" : "") + "</li>"));
        break;
      case Type::You: {
        std::string text = "<div class=\"you\"><div class=\"who\">You" + std::string(item.voice ? " (by voice)" : "") +
                           " · " + escape_html(export_date(item.ts)) + "</div>" + escape_html(item.text);
        if (!item.files.empty()) text += "<div class=\"dim\">Attached: " + escape_html(join(item.files, ", ")) + "</div>";
        TRY(part(text + "</div>"));
        break;
      }
      case Type::Agent:
        // The agent's name and the time appear once for a run of agent items, at its first.
        if (!(m_previous == Type::Agent && m_any))
          TRY(part("<div class=\"who\">" + escape_html(m_head.agent) + " · " + escape_html(export_date(item.ts)) +
                   "</div>"));
        // The agent's text is converted from Markdown, whereas user and note texts are only
        // escaped.
        TRY(part("<div class=\"agent\">" + export_markdown_html(item.text) + "</div>"));
        break;
      case Type::Files: {
        std::vector<std::string> files;
        for (const ExportFileCount& file : item.changed)
          files.push_back("<code>" + escape_html(file.path) + "</code> <span class=\"add\">+" + file.added +
                          "</span> <span class=\"del\">−" + file.removed + "</span>");
        TRY(part("<p class=\"files\">Files changed: " + join(files, ", ") + "</p>"));
        break;
      }
      case Type::Question:
        for (const ExportQuestionPair& pair : item.pairs)
          TRY(part("<blockquote><p><b>Question:</b> " + escape_html(pair.q) + "</p>" +
                   (pair.answered ? "<p><b>Answer:</b> " + escape_html(answer_text(pair)) + "</p>"
                                  : std::string("<p class=\"dim\">No answer</p>")) +
                   "</blockquote>"));
        break;
      case Type::Note:
        TRY(part("<p class=\"note\"><b>" + escape_html(item.label) + "</b> " + escape_html(item.text) + "</p>"));
        break;
      case Type::Divider:
        TRY(part("<hr><p class=\"note\">" + escape_html(item.text) + "</p>"));
        break;
    }
    m_previous = item.type;
    m_any = true;
    return {};
  }

  Result<void> end(double now) {
    // When the last item was a step, its list is still open here.
    TRY(close_steps());
    return m_out.write("\n<footer>Exported from Lumo · " + escape_html(export_date(now)) +
                       "</footer>\n</main>\n</body>\n</html>\n");
  }

 private:
  Result<void> part(std::string_view text) {
    // The header ends in a line feed of its own, so the first part adds none.
    if (m_parts++) TRY(m_out.write("\n"));
    return m_out.write(text);
  }

  Result<void> close_steps() {
    // Does nothing without an open list, which lets `add` and `end` call it without asking first.
    if (!m_in_steps) return {};
    m_in_steps = false;
    return m_out.write("</ul>");
  }

  Output& m_out;
  const ExportHead& m_head;
  Type m_previous = Type::Note;
  bool m_any = false;
  bool m_in_steps = false;
  std::size_t m_parts = 0;
};

// Drives either writer in the order `begin`, `add`, `end`. Without a file the document is just its
// head and closing line.
template <typename Writer>
Result<void> write_items(Writer& writer, const std::optional<platform::File>& file, std::uint64_t size,
                         const ExportFacts& facts, const records::ExportMeta& meta,
                         const std::function<void(std::uint64_t)>& read_to, double now) {
  TRY(writer.begin());
  if (file) {
    ExportItemMaker maker(facts, meta);
    TRY(walk_entries(*file, size, [&](const ordered_json& entry) -> Result<void> {
      // An entry for which the maker gives no item is left out of the document.
      if (auto item = maker.item_of(entry)) TRY(writer.add(*item));
      return {};
    }, read_to));
  }
  return writer.end(now);
}

}  // namespace

Result<void> write_chat_export(const platform::DataFolder& data, const store::ExportSource& source,
                               ExportFormat format, double now, const ExportSink& sink,
                               const ExportProgress& progress) {
  // Stays empty when the source names no transcript or its file doesn't exist. The export then
  // still succeeds, with no items; any other error on opening ends it.
  std::optional<platform::File> file;
  std::uint64_t size = 0;
  if (source.transcript) {
    auto opened = platform::open_read_retry(*source.transcript, data.clock());
    if (opened) {
      // The open file's own size: the one its readings stop at.
      auto info = platform::open_file_info(*opened);
      if (!info) return info.error().with_context("Couldn't read the chat");
      size = info->size;
      file = std::move(*opened);
    } else if (opened.error().os_code() != ENOENT) {
      return opened.error().with_context("Couldn't read the chat");
    }
  }
  // Two readings of the transcript, the facts (with the head's figures) and the document;
  // progress counts them as one.
  const auto pass = [&](int n) -> std::function<void(std::uint64_t)> {
    if (!progress) return {};
    // With a size of 100, the first reading reports up to 100 of 200 and the second from there up
    // to 200. `progress` is captured by reference, which holds because both walks end before this
    // function returns.
    return [&progress, n, size](std::uint64_t at) { progress(n * size + at, 2 * size); };
  };

  ExportFacts facts;
  if (file) {
    TRY(walk_entries(*file, size, [&](const ordered_json& entry) -> Result<void> {
      facts.add(entry);
      return {};
    }, pass(0)));
  }
  // Comes after the last `add` and before the tally is read, also when there was no file to walk.
  facts.finish();
  const ExportHead head = export_head(source.meta, facts.tally());
  // Runs of line feeds are collapsed for Markdown only; on the web page the user's text keeps its
  // empty lines.
  Output out(sink, format == ExportFormat::Markdown);
  if (format == ExportFormat::Markdown) {
    MarkdownWriter writer(out, head);
    TRY(write_items(writer, file, size, facts, source.meta, pass(1), now));
  } else {
    HtmlWriter writer(out, head);
    TRY(write_items(writer, file, size, facts, source.meta, pass(1), now));
  }
  // Sends what never reached the 1 MiB mark; a short chat's whole document goes to the sink here.
  return out.flush();
}

}  // namespace lumo::commands
