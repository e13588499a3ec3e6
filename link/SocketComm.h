#pragma once
// The conference link's TCP client: IPv4 stream sockets only. Connect binds to
// the IPv4 address the machine's name gives (left to the kernel where that is
// none, or a loopback one for a host off loopback), waits at most 5 s, and
// then works in blocking mode; one reader thread per connection hands every
// received chunk to OnBytesReceived. The machine's address is looked up once
// for many connects: a connect waits for a running lookup at most 2 s after
// it began, and an answer serves the connects of the next 60 s.
//
// Threads: Connect, StartReader and Stop are never run at the same time on one
// object (the owner's duty). A Stop that comes on the reader itself never
// joins it: the reader is left to end when it returns to its loop. Send may
// overlap them; the caller keeps frames whole with its own lock. CancelConnect
// may come from any thread at any time: it ends a connect that is waiting for
// its host, or for a name lookup, at once. Stop shuts the connection down
// first, which wakes a reader blocked in poll/recv or in a write, and tells the
// subclass (OnShutDown) so that any wait of its own on the reader ends too;
// then it joins the reader, which waits on nothing else.
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <atomic>
#include <chrono>
#include <thread>

struct sockaddr;

// The IPv4 socket address as the socket library takes it (sockaddr_in layout).
class CNetAddr {
public:
    CNetAddr() { Clear(); }
    void Clear();
    bool IsEmpty() const;
    static constexpr int Size() { return 16; }
    // host: dotted text or a name; a null QString means the local host.
    bool SetFromText(const QString& host, const QString& service, int family);
    // address and port in host byte order.
    void Set(std::uint32_t address, std::uint16_t port, int family);

    std::uint16_t Family() const;
    std::uint16_t Port() const;      // host byte order
    std::uint32_t Address() const;   // host byte order
    bool IsLoopback() const { return (Address() >> 24) == 127; }
    // Any local address, port 0.
    void SetAny();
    const sockaddr* Sockaddr() const;
    sockaddr* Sockaddr();

private:
    unsigned char m_bytes[16];
};

class CSocketComm {
public:
    CSocketComm();
    virtual ~CSocketComm();
    CSocketComm(const CSocketComm&) = delete;
    CSocketComm& operator=(const CSocketComm&) = delete;

    virtual void OnBytesReceived(const unsigned char* data, int count);
    virtual void OnLinkEvent(int code, const CNetAddr* peer);
    virtual void ReaderLoop();
    // The connection has just been shut down (Stop, CloseSocket, Interrupt),
    // on the thread that shut it down: a wait of the subclass's own on the
    // reader must end now. Runs with the socket's handle lock held.
    virtual void OnShutDown();

    bool Connect(const QString& host, const QString& service, int family, int type);
    // Makes a running connect, and every later one, fail at once until
    // ClearCancel. Never waits, also not for a name lookup: that one finishes
    // on its own thread and its result is dropped.
    void CancelConnect();
    void ClearCancel();
    // The address a new socket binds to before it connects to target.
    static CNetAddr ChooseSource(const CNetAddr& local, const CNetAddr& target);
    bool StartReader();
    // Sends the whole buffer within timeoutMs (0xFFFFFFFF: no limit). Returns
    // the bytes sent: length, or fewer when the time ran out; 0 when nothing
    // could be sent, -1 on an error or once the peer has closed its end.
    int Send(const void* data, unsigned length, unsigned timeoutMs = kNoTimeout);
    // Only the reader uses it. -1 on time-out, error or a closed peer.
    int Receive(void* buffer, unsigned size, unsigned timeoutMs = kNoTimeout);
    void Stop();
    void CloseSocket();
    // Shuts the connection down but keeps the handle: wakes every thread
    // blocked on it (reader or sender) without letting its number be reused.
    // Stop's settle pause counts from the first of these.
    void Interrupt();
    static bool ShutdownSocket(int handle);

    bool HasSocket() const { return m_hSocket.load() != -1; }
    // True from a shut-down until the next connect.
    bool IsShutDown() const { return m_shutDown.load(); }
    bool HasReader() const;
    // Runs mark unless the connection has been shut down, in one step with
    // respect to a shut-down: what mark sets before one, the shutter can undo
    // after it. False when mark did not run.
    template <class F>
    bool UnlessShutDown(F&& mark)
    {
        std::lock_guard<std::mutex> handle(m_handleMutex);
        if (m_shutDown.load()) return false;
        mark();
        return true;
    }
    int GetSocketHandle() const { return m_hSocket.load(); }
    bool QueryPeerAddress(CNetAddr& out) const;

    // A null QString means the local host. Host byte order; 255.255.255.255
    // when nothing resolves.
    static std::uint32_t ResolveHost(const QString& host);
    // Looks a host name up and waits for the answer; host byte order,
    // 255.255.255.255 when the name does not resolve. Null (the default) is
    // the system's resolver; tests put a lookup of their own in its place.
    using NameLookup = std::uint32_t (*)(const char* name);
    // A new lookup also drops the machine's address found by the old one.
    static void SetNameLookup(NameLookup lookup);
    // How long an answer for the machine's address serves, and how long after
    // a lookup began a connect waits for it (60 s and 2 s unless set).
    static void SetLocalAddressTimes(std::chrono::milliseconds keep, std::chrono::milliseconds wait);
    static std::uint16_t ResolveService(const QString& service);
    static bool QueryLocalHostName(char16_t* out, int capacity);
    // The layer's last error (87 bad argument, 122 buffer too small), per thread.
    static int LastError();
    static void SetLastError(int code);

    static constexpr unsigned kNoTimeout = 0xFFFFFFFFu;

private:
    struct ReaderState;
    static void ReaderThreadEntry(CSocketComm* self, std::shared_ptr<ReaderState> state);

    // Stop lets the reader settle for this long after the connection was shut
    // down; links shut down together settle together.
    static constexpr std::chrono::milliseconds kSettle{100};
    void MarkShutDown();
    // ResolveHost, with every lookup on a thread of its own that a cancelled
    // connect leaves behind. False when the connect was cancelled.
    bool ResolveUnlessCancelled(const QString& host, std::uint32_t& address) const;

    std::atomic<int> m_hSocket{-1};
    std::mutex m_handleMutex; // Interrupt against CloseSocket, UnlessShutDown against both
    int m_cancelFd = -1; // eventfd: readable while connects are cancelled
    std::atomic<bool> m_shutDown{false};
    std::atomic<std::chrono::steady_clock::rep> m_shutDownAt{0};
    std::thread m_hReader;
    std::shared_ptr<ReaderState> m_readerState;
};
