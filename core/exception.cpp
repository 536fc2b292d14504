// CWYException: a core-library string id with its text.
#include <cstring>

#include "core/path.h"
#include "platform/strings.h"

CWYException::CWYException(unsigned messageId, unsigned helpContext, int fatal)
    : m_messageId(messageId), m_helpContext(helpContext), m_fatal(fatal),
      m_text(WY_LoadString(messageId)) {}

int CWYException::GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext) const {
    if (helpContext) *helpContext = m_helpContext;
    if (!buffer || size == 0) return 0;
    std::size_t n = std::min<std::size_t>(m_text.size(), size - 1);
    std::memcpy(buffer, m_text.data(), n);
    buffer[n] = '\0';
    return 1;
}
