#pragma once
// While one lives, no file of this process grows past a size: a full disk as
// a writer meets it (the write fails with EFBIG; SIGXFSZ is ignored meanwhile).
#include <csignal>
#include <sys/resource.h>

namespace desktest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{bytes, m_saved.rlim_max};
        m_active = setrlimit(RLIMIT_FSIZE, &small) == 0;
        if (!m_active)
            std::signal(SIGXFSZ, m_handler);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_active; }
    // Ends the limit early; true when the earlier limit is back.
    bool lift()
    {
        if (!m_active)
            return true;
        m_active = false;
        const bool restored = setrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        std::signal(SIGXFSZ, m_handler);
        return restored;
    }

private:
    rlimit m_saved {};
    void (*m_handler)(int) = SIG_DFL;
    bool m_active = false;
};

} // namespace desktest
