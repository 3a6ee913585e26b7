#include "shell/detail/ServedDocuments.h"

#include "platform/SecureRandom.h"

#include <algorithm>

namespace lumo::shell::detail {

ServedDocuments::ServedDocuments(std::size_t most, std::uint64_t most_bytes)
    : m_most(std::max<std::size_t>(most, 1)), m_most_bytes(most_bytes) {}

Result<std::string> ServedDocuments::add(std::string bytes, std::string type) {
  std::lock_guard lock(m_mutex);
  auto same = std::find_if(m_documents.begin(), m_documents.end(),
                           [&](const Document& kept) { return kept.type == type && *kept.bytes == bytes; });
  Document document;
  if (same != m_documents.end()) {
    document = std::move(*same);
    m_documents.erase(same);
  } else {
    document = Document{TRY(platform::secure_random_hex(16)), std::move(type),
                        std::make_shared<const std::string>(std::move(bytes))};
    m_bytes += document.bytes->size();
  }
  std::string address = std::string(kDocumentRoute.substr(1)) + document.key;
  m_documents.push_back(std::move(document));
  while (m_documents.size() > 1 && (m_documents.size() > m_most || m_bytes > m_most_bytes)) {
    m_bytes -= m_documents.front().bytes->size();
    m_documents.pop_front();
  }
  return address;
}

PageAnswer ServedDocuments::answer(std::string_view key) const {
  PageAnswer answer;
  answer.set("Server", "Lumo");
  answer.set("X-Content-Type-Options", "nosniff");
  answer.set("Referrer-Policy", "no-referrer");
  answer.set("Cache-Control", "no-store");
  std::shared_ptr<const std::string> bytes;
  std::string type;
  {
    std::lock_guard lock(m_mutex);
    for (const Document& kept : m_documents)
      if (kept.key == key) {
        bytes = kept.bytes;
        type = kept.type;
        break;
      }
  }
  if (!bytes) {
    answer.status = 404;
    answer.set("Content-Type", "text/plain; charset=utf-8");
    answer.set("Content-Security-Policy", "default-src 'none'");
    answer.body = "no such document\n";
    return answer;
  }
  answer.set("Content-Type", type);
  // Framed by the page's own origin alone; the viewer the web view shows it in brings its own
  // scripts and styles, which the page's policy would keep out.
  answer.set("Content-Security-Policy", "frame-ancestors 'self'");
  answer.body = *bytes;
  return answer;
}

}  // namespace lumo::shell::detail
