#pragma once

#include <csignal>
#include <sys/resource.h>

// Refuses files larger than a limit to this process, its threads included, while it lives or until
// restore(): a write past the limit fails, even for root, as on a full disk. The signal such a
// write raises is ignored meanwhile, so the write reports an error instead of ending the test.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        struct rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        if (!m_active)
            std::signal(SIGXFSZ, m_previousSignal);
    }
    ~ScopedFileSizeLimit() { restore(); }
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

    bool isActive() const { return m_active; }
    // True when the previous limit is back.
    bool restore()
    {
        if (!m_active)
            return true;
        m_active = false;
        const bool restored = ::setrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        std::signal(SIGXFSZ, m_previousSignal);
        return restored;
    }

private:
    struct rlimit m_saved = {};
    void (*m_previousSignal)(int) = SIG_DFL;
    bool m_active = false;
};
