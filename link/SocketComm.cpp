#include "SocketComm.h"

#include "CodePage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// CNetAddr

void CNetAddr::Clear() { std::memset(m_bytes, 0, sizeof m_bytes); }

std::uint16_t CNetAddr::Family() const
{
    std::uint16_t f;
    std::memcpy(&f, m_bytes, 2);
    return f;
}

std::uint16_t CNetAddr::Port() const
{
    std::uint16_t p;
    std::memcpy(&p, m_bytes + 2, 2);
    return ntohs(p);
}

CNetAddr CSocketComm::ChooseSource(const CNetAddr& local, const CNetAddr& target)
{
    // Linux maps the host name to a loopback address (127.0.1.1); a socket bound
    // there can never reach a host on the LAN, so such a source gives way to
    // the kernel's choice unless the host is on loopback too. So does "no
    // address" (a name that did not resolve): the kernel refuses a connect
    // from the broadcast address.
    CNetAddr out = local;
    if ((local.IsLoopback() && !target.IsLoopback()) || local.Address() == INADDR_NONE) out.SetAny();
    return out;
}

void CNetAddr::SetAny()
{
    Clear();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = 0;
    std::memcpy(m_bytes, &a, sizeof a);
}

std::uint32_t CNetAddr::Address() const
{
    std::uint32_t a;
    std::memcpy(&a, m_bytes + 4, 4);
    return ntohl(a);
}

bool CNetAddr::IsEmpty() const { return Address() == 0 && Port() == 0; }

const sockaddr* CNetAddr::Sockaddr() const { return reinterpret_cast<const sockaddr*>(m_bytes); }
sockaddr* CNetAddr::Sockaddr() { return reinterpret_cast<sockaddr*>(m_bytes); }

bool CNetAddr::SetFromText(const QString& host, const QString& service, int family)
{
    const std::uint32_t address = CSocketComm::ResolveHost(host);
    Set(address, CSocketComm::ResolveService(service), family);
    return !IsEmpty();
}

void CNetAddr::Set(std::uint32_t address, std::uint16_t port, int family)
{
    Clear();
    const std::uint32_t addr = htonl(address);
    const std::uint16_t p = htons(port);
    const std::uint16_t fam = static_cast<std::uint16_t>(family);
    std::memcpy(m_bytes, &fam, 2);
    std::memcpy(m_bytes + 2, &p, 2);
    std::memcpy(m_bytes + 4, &addr, 4);
}

// ---------------------------------------------------------------------------
// Reader bookkeeping

struct CSocketComm::ReaderState {
    std::mutex mutex; // guards the fields below
    bool done = false;
    bool alone = false;  // a stop on the reader itself left it to end alone
    int deferredFd = -1; // closed once the reader is gone
};

namespace {
thread_local int t_lastError = 0;

int PollOne(int fd, short events, unsigned timeoutMs, short* revents = nullptr)
{
    pollfd p{fd, events, 0};
    const int ms = timeoutMs == CSocketComm::kNoTimeout ? -1 : static_cast<int>(std::min<unsigned>(timeoutMs, 0x7FFFFFFF));
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && (p.revents & POLLNVAL)) return -1;
        if (revents) *revents = p.revents;
        return r;
    }
}

std::atomic<CSocketComm::NameLookup> g_nameLookup{nullptr};

std::uint32_t SystemLookup(const char* name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::uint32_t out = INADDR_NONE;
    if (::getaddrinfo(name, nullptr, &hints, &res) == 0 && res)
        out = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    if (res) ::freeaddrinfo(res);
    return out;
}

std::uint32_t LookUpName(const std::string& name)
{
    const CSocketComm::NameLookup lookup = g_nameLookup.load();
    return lookup ? lookup(name.c_str()) : SystemLookup(name.c_str());
}

// The local host's name, the official one where the resolver has it; none
// when the system gives no name. Touches nothing but the C library, so it
// may run on a thread that outlives everything else.
std::optional<std::string> LocalHostName()
{
    char name[260] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    std::string full(name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) == 0 && res && res->ai_canonname)
        full = std::string(res->ai_canonname).substr(0, 260);
    if (res) ::freeaddrinfo(res);
    return full;
}

bool LocalNameToWide(const std::string& full, char16_t* out, int capacity)
{
    // The terminator needs a place of its own.
    if (static_cast<qsizetype>(full.size()) >= capacity) {
        CSocketComm::SetLastError(122);
        return false;
    }
    const QString wide = tavo::FromAnsi(QByteArray::fromStdString(full));
    if (wide.size() + 1 > capacity) return false;
    std::memcpy(out, wide.utf16(), static_cast<size_t>(wide.size()) * 2);
    out[wide.size()] = 0;
    return true;
}

// Runs work on a thread of its own and waits for its result, unless cancelFd
// becomes readable first: then the thread is left to finish alone and its
// result is dropped. work must reach nothing that it does not own.
template <class Work>
auto WaitOrAbandon(int cancelFd, Work work) -> std::optional<decltype(work())>
{
    using Result = decltype(work());
    // Only the waiter closes doneFd, and the thread writes it only while the
    // waiter still waits, both under the mutex: a thread left behind never
    // touches a closed descriptor, or one reused since. Whichever of the two
    // comes to the mutex second frees the job.
    struct Job {
        std::mutex mutex;
        std::optional<Result> result;
        int doneFd = -1;
        bool waiting = true;     // the waiter has not finished
        bool threadDone = false; // the thread has finished
    };
    if (cancelFd == -1) return std::nullopt;
    const int doneFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (doneFd == -1) return std::nullopt;
    Job* job = new Job;
    job->doneFd = doneFd;
    const auto finish = [job](bool take) {
        std::optional<Result> out;
        bool last;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->waiting = false;
            ::close(job->doneFd);
            if (take) out = std::move(job->result);
            last = job->threadDone;
        }
        if (last) delete job;
        return out;
    };
    try {
        std::thread([job, work = std::move(work)]() mutable {
            Result r = work();
            bool last;
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                if (job->waiting) {
                    job->result = std::move(r);
                    const std::uint64_t one = 1;
                    [[maybe_unused]] ssize_t w = ::write(job->doneFd, &one, sizeof one);
                }
                job->threadDone = true;
                last = !job->waiting;
            }
            if (last) delete job;
        }).detach();
    } catch (...) {
        job->threadDone = true; // no thread
        return finish(false);
    }
    pollfd p[2] = {{doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 2, -1);
    } while (r < 0 && errno == EINTR);
    return finish(r > 0 && !(p[1].revents & POLLIN));
}

// The address the machine's name gives; INADDR_NONE when it gives none.
// Touches nothing but the C library (see LocalHostName).
std::uint32_t LocalMachineAddress()
{
    const std::optional<std::string> full = LocalHostName();
    if (!full || full->empty()) return INADDR_NONE;
    const in_addr_t a = ::inet_addr(full->c_str());
    if (a != INADDR_NONE) return ntohl(a);
    return LookUpName(*full);
}

// ResolveHost's steps; run(work) does each blocking step and yields its
// result, or nothing when it gave up waiting.
template <class Run>
std::optional<std::uint32_t> ResolveWith(const QString& host, Run run)
{
    if (host.isNull()) return run([] { return LocalMachineAddress(); });
    const QByteArray ansi = tavo::ToAnsi(host).left(259);
    const in_addr_t a = ::inet_addr(ansi.constData());
    if (a != INADDR_NONE || ansi == "255.255.255.255") return ntohl(a);
    return run([name = ansi.toStdString()] { return LookUpName(name); });
}

// The machine's own address, shared by every connect: one lookup at a time,
// its answer kept for a while, and no connect waits for it longer than a
// short time after it began. A round of connects thus waits for the name at
// most once, also when the name server never answers, and a later round
// picks up an address that has changed.
struct LocalLookup {
    explicit LocalLookup(int fd) : doneFd(fd) {}
    ~LocalLookup() { ::close(doneFd); }
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    const int doneFd; // readable once the answer is in
    std::mutex mutex; // guards the fields below
    bool done = false;
    std::uint32_t address = INADDR_NONE;
    std::chrono::steady_clock::time_point answered;
};

struct LocalAddressCache {
    std::mutex mutex; // guards the fields below
    std::shared_ptr<LocalLookup> last;
    std::chrono::milliseconds keep{60000}; // how long an answer serves
    std::chrono::milliseconds wait{2000};  // how long after its start a lookup is waited for
};

LocalAddressCache& LocalCache()
{
    static LocalAddressCache cache;
    return cache;
}

// A lookup on a thread of its own, which owns its share of the job; none
// when no thread or eventfd could be had.
std::shared_ptr<LocalLookup> StartLocalLookup()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd == -1) return nullptr;
    auto job = std::make_shared<LocalLookup>(fd);
    try {
        std::thread([job] {
            const std::uint32_t address = LocalMachineAddress();
            std::lock_guard<std::mutex> lock(job->mutex);
            job->address = address;
            job->answered = std::chrono::steady_clock::now();
            job->done = true;
            const std::uint64_t one = 1; // never read: stays readable for every waiter
            [[maybe_unused]] ssize_t w = ::write(job->doneFd, &one, sizeof one);
        }).detach();
    } catch (...) {
        return nullptr;
    }
    return job;
}

// The machine's address for a connect: INADDR_NONE when its name gives none
// or its lookup has taken too long; nothing when cancelFd became readable.
std::optional<std::uint32_t> LocalAddressUnlessCancelled(int cancelFd)
{
    using Clock = std::chrono::steady_clock;
    LocalAddressCache& cache = LocalCache();
    std::shared_ptr<LocalLookup> job;
    Clock::duration wait;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        wait = cache.wait;
        bool usable = false;
        if (cache.last) {
            std::lock_guard<std::mutex> jobLock(cache.last->mutex);
            usable = !cache.last->done || Clock::now() - cache.last->answered < cache.keep;
        }
        if (!usable) cache.last = StartLocalLookup();
        job = cache.last;
    }
    if (!job) return INADDR_NONE;
    pollfd p[2] = {{job->doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            if (job->done) return job->address;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(job->started + wait - Clock::now()).count();
        if (left <= 0) return INADDR_NONE;
        const int r = ::poll(p, 2, static_cast<int>(std::min<std::int64_t>(left, 0x7FFFFFFF)));
        if (r < 0 && errno != EINTR) return INADDR_NONE;
        if (r > 0 && (p[1].revents & POLLIN)) return std::nullopt;
    }
}

struct RunHere {
    template <class Work>
    auto operator()(Work work) const { return std::optional<decltype(work())>(work()); }
};
} // namespace

void CSocketComm::ReaderThreadEntry(CSocketComm* self, std::shared_ptr<ReaderState> state)
{
    self->ReaderLoop();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    // Nobody joins a reader that was stopped from itself: the handle it kept
    // from reuse is closed here.
    if (state->alone && state->deferredFd != -1) {
        ::close(state->deferredFd);
        state->deferredFd = -1;
    }
}

// ---------------------------------------------------------------------------
// CSocketComm

CSocketComm::CSocketComm()
    : m_cancelFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

CSocketComm::~CSocketComm()
{
    Stop();
    if (m_cancelFd != -1) ::close(m_cancelFd);
}

void CSocketComm::CancelConnect()
{
    const std::uint64_t one = 1;
    if (m_cancelFd != -1) [[maybe_unused]] ssize_t w = ::write(m_cancelFd, &one, sizeof one);
}

void CSocketComm::ClearCancel()
{
    std::uint64_t n = 0;
    if (m_cancelFd != -1) [[maybe_unused]] ssize_t r = ::read(m_cancelFd, &n, sizeof n);
}

void CSocketComm::MarkShutDown()
{
    if (m_shutDown.exchange(true)) return;
    m_shutDownAt = std::chrono::steady_clock::now().time_since_epoch().count();
    OnShutDown();
}

void CSocketComm::OnBytesReceived(const unsigned char*, int) {}
void CSocketComm::OnLinkEvent(int, const CNetAddr*) {}
void CSocketComm::OnShutDown() {}

void CSocketComm::ReaderLoop()
{
    CNetAddr peer;
    unsigned char buffer[260];
    QueryPeerAddress(peer);
    while (HasSocket()) {
        const int n = Receive(buffer, sizeof buffer, kNoTimeout);
        if (n < 0) {
            if (HasSocket()) OnLinkEvent(2, &peer);
            return;
        }
        OnBytesReceived(buffer, n);
    }
}

bool CSocketComm::HasReader() const { return m_hReader.joinable(); }

bool CSocketComm::Connect(const QString& host, const QString& service, int family, int type)
{
    if (HasSocket()) return false;
    // Without its eventfd (none was left for it) a connect could not be
    // abandoned by a stop: the link stays down instead.
    if (m_cancelFd == -1 || PollOne(m_cancelFd, POLLIN, 0) > 0) return false;
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;

    std::uint32_t remote = INADDR_NONE;
    std::optional<std::uint32_t> local;
    if (!ResolveUnlessCancelled(host, remote) || !(local = LocalAddressUnlessCancelled(m_cancelFd))) {
        ::close(fd);
        return false;
    }
    CNetAddr target;
    target.Set(remote, ResolveService(service), AF_INET);
    CNetAddr addr;
    addr.Set(*local, 0, family);
    if (addr.IsEmpty()) {
        ::close(fd);
        return false;
    }
    addr = ChooseSource(addr, target);
    if (::bind(fd, addr.Sockaddr(), CNetAddr::Size()) != 0) {
        ::close(fd);
        return false;
    }
    addr = target;

    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, addr.Sockaddr(), CNetAddr::Size()) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            ::close(fd);
            return false;
        }
        // Up to 5 s for the host, unless a stop cancels the attempt first.
        pollfd p[2] = {{fd, POLLIN | POLLOUT, 0}, {m_cancelFd, POLLIN, 0}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int r;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            r = ::poll(p, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (r < 0 && errno == EINTR) continue;
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A refused attempt shows up as ready too: only a clean SO_ERROR counts.
        if (r <= 0 || (p[1].revents & POLLIN) || !(p[0].revents & (POLLIN | POLLOUT)) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return false;
        }
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_shutDown = false;
    m_hSocket = fd;
    return true;
}

bool CSocketComm::StartReader()
{
    if (m_hReader.joinable() || !HasSocket()) return false;
    auto state = std::make_shared<ReaderState>();
    try {
        m_hReader = std::thread(&CSocketComm::ReaderThreadEntry, this, state);
    } catch (...) {
        return false;
    }
    m_readerState = std::move(state);
    return true;
}

int CSocketComm::Send(const void* data, unsigned length, unsigned timeoutMs)
{
    const int fd = m_hSocket.load();
    if (fd == -1 || !data) return 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kNoTimeout ? 0 : timeoutMs);
    const char* p = static_cast<const char*>(data);
    unsigned sent = 0;
    // Never blocks past the deadline, also when the host stops reading and
    // only part of the frame fits into the socket's buffer.
    while (sent < length) {
        unsigned wait = kNoTimeout;
        if (timeoutMs != kNoTimeout) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<unsigned>(std::max<std::int64_t>(0, left));
        }
        short got = 0;
        const int r = PollOne(fd, POLLOUT | POLLRDHUP, wait, &got);
        if (r == 0) return static_cast<int>(sent);
        // A host that has closed its end takes nothing more: the kernel would
        // still accept the frame, but it would never reach the host.
        if (r < 0 || (got & (POLLRDHUP | POLLHUP | POLLERR))) return -1;
        const ssize_t n = ::send(fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return -1;
        }
        sent += static_cast<unsigned>(n);
    }
    return static_cast<int>(sent);
}

int CSocketComm::Receive(void* buffer, unsigned size, unsigned timeoutMs)
{
    if (!buffer || size == 0) return 0;
    const int fd = m_hSocket.load();
    if (fd == -1) return -1;
    if (PollOne(fd, POLLIN, timeoutMs) <= 0) return -1;
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n <= 0 ? -1 : static_cast<int>(n);
}

bool CSocketComm::ShutdownSocket(int handle)
{
    ::shutdown(handle, SHUT_RDWR);
    return ::close(handle) == 0;
}

void CSocketComm::CloseSocket()
{
    // Interrupt may run on any thread: the handle is never closed under it.
    std::lock_guard<std::mutex> handle(m_handleMutex);
    const int fd = m_hSocket.exchange(-1);
    if (fd == -1) return;
    MarkShutDown();
    if (!m_readerState) {
        ShutdownSocket(fd);
        return;
    }
    // The shutdown wakes the reader; the handle itself stays open until the
    // reader is gone so that its number cannot be reused under it.
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(m_readerState->mutex);
    if (m_readerState->done) ::close(fd);
    else m_readerState->deferredFd = fd;
}

void CSocketComm::Interrupt()
{
    std::lock_guard<std::mutex> handle(m_handleMutex);
    const int fd = m_hSocket.load();
    if (fd == -1) return;
    MarkShutDown();
    ::shutdown(fd, SHUT_RDWR);
}

void CSocketComm::Stop()
{
    CloseSocket();
    const std::shared_ptr<ReaderState> state = std::move(m_readerState);
    if (!m_hReader.joinable()) return;
    if (m_hReader.get_id() == std::this_thread::get_id()) {
        // Reached on the reader itself, which cannot wait for its own end: it
        // ends once it returns to its loop, which finds the socket gone.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->alone = true;
        m_hReader.detach();
        return;
    }
    // The reader waits on nothing that outlives the shut-down: its receive and
    // an acknowledgement's write fail at once, and OnShutDown ended any wait of
    // the subclass's own, so the join is short.
    const std::chrono::steady_clock::time_point shutAt{std::chrono::steady_clock::duration(m_shutDownAt.load())};
    std::this_thread::sleep_until(shutAt + kSettle);
    m_hReader.join();
    if (state->deferredFd != -1) ::close(state->deferredFd);
    state->deferredFd = -1;
}

bool CSocketComm::QueryPeerAddress(CNetAddr& out) const
{
    out.Clear();
    const int fd = m_hSocket.load();
    if (fd == -1) return false;
    socklen_t len = CNetAddr::Size();
    return ::getpeername(fd, out.Sockaddr(), &len) == 0;
}

std::uint32_t CSocketComm::ResolveHost(const QString& host) { return *ResolveWith(host, RunHere{}); }

bool CSocketComm::ResolveUnlessCancelled(const QString& host, std::uint32_t& address) const
{
    const int cancelFd = m_cancelFd;
    const std::optional<std::uint32_t> a =
        ResolveWith(host, [cancelFd](auto work) { return WaitOrAbandon(cancelFd, std::move(work)); });
    if (a) address = *a;
    return a.has_value();
}

void CSocketComm::SetNameLookup(NameLookup lookup)
{
    g_nameLookup = lookup;
    LocalAddressCache& cache = LocalCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.last.reset();
}

void CSocketComm::SetLocalAddressTimes(std::chrono::milliseconds keep, std::chrono::milliseconds wait)
{
    LocalAddressCache& cache = LocalCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.keep = keep;
    cache.wait = wait;
}

std::uint16_t CSocketComm::ResolveService(const QString& service)
{
    if (!service.isEmpty() && service.at(0).unicode() >= '0' && service.at(0).unicode() <= '9') {
        unsigned long v = 0;
        for (QChar ch : service) {
            if (ch.unicode() < '0' || ch.unicode() > '9') break;
            v = v * 10 + (ch.unicode() - '0');
            v &= 0xFFFFFFFFul; // the conversion works in 32 bits
        }
        return static_cast<std::uint16_t>(v & 0xFFFF);
    }
    const QByteArray ansi = tavo::ToAnsi(service).left(259);
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    if (::getservbyname_r(ansi.constData(), nullptr, &entry, buf, sizeof buf, &found) == 0 && found)
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    return 0;
}

bool CSocketComm::QueryLocalHostName(char16_t* out, int capacity)
{
    if (!out || capacity <= 0) {
        SetLastError(87);
        return false;
    }
    const std::optional<std::string> full = LocalHostName();
    return full && LocalNameToWide(*full, out, capacity);
}

int CSocketComm::LastError() { return t_lastError; }
void CSocketComm::SetLastError(int code) { t_lastError = code; }
