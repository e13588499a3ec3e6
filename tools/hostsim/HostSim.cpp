/*
 * A loopback TCP host for tests that accepts one client at a time, cuts the received bytes into
 * length-prefixed frames ending in FC FC, records every frame, answers some of them and rebuilds
 * bitmap pictures from block frames. A server thread polls an eventfd, the listener and the
 * client, and a writer thread drains a queue of timed writes, floods and keep-alives. Both threads
 * and all callers share state under m_mutex, and m_cv announces every change that a waiter might
 * need. Start must succeed before anything can be sent, and Stop joins both threads before closing
 * any handle. CDeafHost instead holds a listener whose queue is kept full by its own filler
 * connection.
 */
#include "HostSim.h"

#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostsim {

namespace {
// A block's data lands at blockNo * 150 in the picture, so block 3 starts at byte 450.
constexpr int kBlockStride = 150;
constexpr int kMaxFrameLength = 1022; // longest frame but a text frame: 1024 bytes

// Reads a big-endian 16-bit value from at and at + 1, so bytes 01 F4 give 500. The caller must
// make sure at + 1 is inside the array.
int Get16(const QByteArray& b, int at)
{
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

// These are the byte sizes of the pictures that AddBlock builds: 320 x 32 / 8 = 1280 for messages,
// and 256 x 64 / 8 = 2048 for names and occupations.
int PictureTotal(int type) { return type == kMessageBlock ? 1280 : 2048; }

// Every reply is five bytes: FE, three payload bytes, then FC.
QByteArray Reply(int f, int k, int l)
{
    QByteArray r(5, '\0');
    r[0] = char(0xFE);
    r[1] = char(f);
    r[2] = char(k);
    r[3] = char(l);
    r[4] = char(0xFC);
    return r;
}

// Puts bits 8 to 11 of unitId in the high nibble and kind in the low nibble. For unitId 0x123 and
// kind 6 this gives 0x16, and the third reply byte then carries 0x23.
int PackHigh(int unitId, int kind) { return (((unitId >> 8) & 0x0F) << 4) | (kind & 0x0F); }

// Qt's shared buffers must not be shared across threads here: the sanitizer
// cannot see Qt's own reference counting, so every hand-over is a deep copy.
QByteArray Deep(const QByteArray& b) { return QByteArray(b.constData(), b.size()); }
QString Deep(const QString& s) { return QString(s.constData(), s.size()); }
// Plain assignment copies the scalar fields, and each Qt member is then replaced by a fresh buffer
// of its own.
Frame Deep(const Frame& f)
{
    Frame d = f;
    d.raw = Deep(f.raw);
    d.data = Deep(f.data);
    d.error = Deep(f.error);
    return d;
}
Picture Deep(const Picture& p)
{
    Picture d = p;
    d.bytes = Deep(p.bytes);
    return d;
}
template <typename T>
std::vector<T> Deep(const std::vector<T>& v)
{
    std::vector<T> out;
    out.reserve(v.size());
    for (const T& x : v) out.push_back(Deep(x));
    return out;
}

// Cuts the array at its first NUL, or keeps all of it if there is none, so "Ann" followed by
// padding NULs becomes "Ann".
QByteArray Trimmed(const QByteArray& b)
{
    const int n = static_cast<int>(qstrnlen(b.constData(), static_cast<uint>(b.size())));
    return b.left(n);
}
} // namespace

// Because PackHigh keeps only four high bits, these builders carry unit ids up to 0xFFF. A state
// reply uses kind 6 and first byte 0x08 for active or 0x00 for inactive. A block ack sends the
// frame type plus one.
QByteArray TeaReply(int unitId, int kind) { return Reply(0x0F, PackHigh(unitId, kind), unitId & 0xFF); }
QByteArray UnitStateReply(int unitId, bool active) { return Reply(active ? 0x08 : 0x00, PackHigh(unitId, 6), unitId & 0xFF); }
QByteArray BlockAckReply(int frameType) { return Reply(0x0D, 0x04, frameType + 1); }
QByteArray KeepAliveReply() { return Reply(0x00, PackHigh(0, 0), 0); }

// A person frame carries 32 data bytes: a NUL-padded name in bytes 0 to 15 and an occupation in
// bytes 16 to 31. Every other type gives an empty array.
QByteArray Frame::Name() const { return type == kPerson ? Trimmed(data.left(16)) : QByteArray(); }
QByteArray Frame::Occupation() const { return type == kPerson ? Trimmed(data.mid(16, 16)) : QByteArray(); }

namespace {
// FF FF addresses every unit.
QString Target(int unitId) { return unitId == 0xFFFF ? QStringLiteral("all units") : QStringLiteral("%1").arg(unitId); }
} // namespace

QString Frame::Describe() const
{
    QString s = QStringLiteral("[%1] %2").arg(connection).arg(QString::fromLatin1(raw.toHex(' ')));
    if (!valid) return s + QStringLiteral("  INVALID: ") + error;
    QString what;
    switch (type) {
    case kControl:
        // The tests run in order, and the first one that matches decides the text. A control frame
        // that matches none of them is shown as plain "control".
        if (group == 0x20) what = QStringLiteral("check unit %1").arg(unitId);
        else if (group == 0x0C) what = QStringLiteral("%1 unit %2").arg(code == 1 ? "open" : "close").arg(unitId);
        else if (group == 0x0F) what = QStringLiteral("tea unit %1 code %2").arg(unitId).arg(code);
        else if (IsHeartbeat()) what = QStringLiteral("heartbeat");
        else if (IsControl(0, 3, 0)) what = QStringLiteral("config end");
        else if (group == 0 && command == 9) what = QStringLiteral("tea option %1").arg(argument);
        else if (group == 0 && command == 8) what = QStringLiteral("display/move %1").arg(argument);
        else if (group == 1 && command == 0x61) what = argument == 7 ? QStringLiteral("clear card") : QStringLiteral("save card");
        else what = QStringLiteral("control");
        break;
    case kText: what = QStringLiteral("text to %1: %2 bytes").arg(Target(unitId)).arg(data.size()); break;
    case kPerson: what = QStringLiteral("person %1").arg(unitId); break;
    case kNameBlock: what = QStringLiteral("name block %1 for %2").arg(blockNo).arg(unitId); break;
    case kOccupationBlock: what = QStringLiteral("occupation block %1 for %2").arg(blockNo).arg(unitId); break;
    case kMessageBlock: what = QStringLiteral("message block %1 for %2").arg(blockNo).arg(Target(unitId)); break;
    default: what = QStringLiteral("type %1").arg(type);
    }
    return s + QStringLiteral("  ") + what;
}

// Rows are width / 8 bytes long, and the leftmost pixel is the high bit. For width 256, the point
// x = 10, y = 2 reads byte 65 at bit 5. Points outside the picture read as false.
bool Picture::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const int at = y * (width / 8) + x / 8;
    return (static_cast<unsigned char>(bytes[at]) >> (7 - x % 8)) & 1;
}

std::string TestNet()
{
    // The static means the variable is read and checked only once per process.
    static const std::string net = [] {
        const char* env = std::getenv("TAVO_TEST_NET");
        unsigned a = 0, b = 0;
        char tail = 0;
        if (env && *env) {
            if (std::sscanf(env, "127.%u.%u%c", &a, &b, &tail) == 2 && a <= 255 && b <= 255)
                return "127." + std::to_string(a) + "." + std::to_string(b);
            std::fprintf(stderr, "TAVO_TEST_NET=%s is not 127.a.b; using 127.0.0\n", env);
        }
        return std::string("127.0.0");
    }();
    return net;
}

// The fourth octet n is appended as given, without a range check.
std::string TestAddress(int n) { return TestNet() + "." + std::to_string(n); }

// Writes a binary PBM file: a P4 header followed by the packed rows, which use the same MSB-first
// layout that Pixel reads. The result is false if the file cannot be opened or if either write is
// short.
bool SavePbm(const Picture& picture, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray header = QStringLiteral("P4\n%1 %2\n").arg(picture.width).arg(picture.height).toLatin1();
    return f.write(header) == header.size() && f.write(picture.bytes) == picture.bytes.size();
}

// ---------------------------------------------------------------------------

CHostSim::CHostSim(std::string address, int port)
    : m_address(std::move(address))
    , m_port(port)
{
}

// Stop joins both threads before the members they use are destroyed.
CHostSim::~CHostSim() { Stop(); }

// Called with m_mutex held, from Start and from the server thread. Any failure closes the new
// socket and leaves m_listenFd as it was. The backlog is 8.
bool CHostSim::OpenListener()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_port));
    if (::inet_pton(AF_INET, m_address.c_str(), &a.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    return true;
}

// The Locked suffix means the caller holds m_mutex.
void CHostSim::CloseListenerLocked()
{
    if (m_listenFd != -1) ::close(m_listenFd);
    m_listenFd = -1;
}

// Keeps the address and port bound, without a listener, while connections are refused. If the bind
// fails, m_holdFd stays -1 and refusing goes on without the hold.
void CHostSim::HoldAddressLocked()
{
    if (m_holdFd != -1) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Without SO_REUSEADDR: a listener that sets it cannot bind beside it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_port));
    if (::inet_pton(AF_INET, m_address.c_str(), &a.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
    }
    m_holdFd = fd;
}

// The server thread calls this before it reopens the listener, because that listener could not
// bind beside the hold.
void CHostSim::ReleaseAddressLocked()
{
    if (m_holdFd != -1) ::close(m_holdFd);
    m_holdFd = -1;
}

// Returns true at once if the host is already running. The threads start only after m_stop and
// m_running are set, because both loops read those flags. If the eventfd fails, the listener is
// closed again.
bool CHostSim::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return true;
    if (!OpenListener()) return false;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        CloseListenerLocked();
        return false;
    }
    m_stop = false;
    m_running = true;
    m_server = std::thread(&CHostSim::ServerLoop, this);
    m_writer = std::thread(&CHostSim::WriterLoop, this);
    return true;
}

bool CHostSim::StartAnyOf(int first, int last)
{
    for (int n = first; n <= last; ++n) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_running) return true;
            m_address = TestAddress(n);
        }
        if (Start()) return true;
    }
    return false;
}

// Wake takes m_mutex itself, so it is called after the flag block ends. Handles are closed only
// after both joins, so neither thread can use a closed descriptor. Queued writes are dropped, but
// the connection counter keeps its value.
void CHostSim::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_stop = true;
    }
    Wake();
    m_cv.notify_all();
    if (m_server.joinable()) m_server.join();
    if (m_writer.joinable()) m_writer.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseListenerLocked();
    ReleaseAddressLocked();
    if (m_clientFd != -1) {
        ::shutdown(m_clientFd, SHUT_RDWR);
        ::close(m_clientFd);
    }
    m_clientFd = -1;
    m_connected = false;
    if (m_wakeFd != -1) ::close(m_wakeFd);
    m_wakeFd = -1;
    m_running = false;
    m_writes.clear();
    m_cv.notify_all();
}

// Adding to the eventfd counter makes the server thread's poll return, so it picks up changed
// settings at once.
void CHostSim::Wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wakeFd == -1) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(m_wakeFd, &one, sizeof one);
}

// Each round applies the requests for close, refuse and stall under the lock and takes a snapshot
// of the handles. It then polls without the lock for at most 500 ms. fds[0] is always the eventfd.
void CHostSim::ServerLoop()
{
    for (;;) {
        pollfd fds[3];
        int n = 0;
        int listenFd, clientFd;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop) return;
            if (m_closeRequested && m_clientFd != -1) {
                ::shutdown(m_clientFd, SHUT_RDWR);
                ::close(m_clientFd);
                m_clientFd = -1;
                m_connected = false;
                m_cv.notify_all();
            }
            m_closeRequested = false;
            if (m_refuse && m_listenFd != -1) {
                CloseListenerLocked();
                HoldAddressLocked();
                m_cv.notify_all();
            }
            if (!m_refuse && m_listenFd == -1) {
                ReleaseAddressLocked();
                if (OpenListener()) m_cv.notify_all();
            }
            listenFd = m_listenFd;
            // While reads are stalled, the client is left out of the poll, so its data stays
            // unread in the socket.
            clientFd = m_stall ? -1 : m_clientFd;
            fds[n++] = {m_wakeFd, POLLIN, 0};
        }
        if (listenFd != -1) fds[n++] = {listenFd, POLLIN, 0};
        if (clientFd != -1) fds[n++] = {clientFd, POLLIN, 0};
        // An error other than EINTR ends the thread. The timeout makes the loop recheck its
        // settings even without a wake.
        if (::poll(fds, static_cast<nfds_t>(n), 500) < 0 && errno != EINTR) return;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (i == 0) {
                std::uint64_t v;
                // Reading the eventfd resets its counter, so the next poll does not return at
                // once.
                [[maybe_unused]] ssize_t r = ::read(fds[i].fd, &v, sizeof v);
            } else if (fds[i].fd == listenFd) {
                // A new client replaces the old one. The input buffer and garbage flag are reset
                // so that a partial frame from the old client is not joined to the new one's
                // bytes.
                const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_clientFd != -1) {
                    ::shutdown(m_clientFd, SHUT_RDWR);
                    ::close(m_clientFd);
                }
                m_clientFd = c;
                m_connected = true;
                ++m_connection;
                m_inBuffer.clear();
                m_inGarbage = false;
                m_cv.notify_all();
                // The fds array names the old client; look again next round.
                break;
            } else if (fds[i].fd == clientFd) {
                char buf[4096];
                // A result of 0 means the peer closed, and a negative result with another errno is
                // a failure. Both close the client below.
                const ssize_t r = ::recv(clientFd, buf, sizeof buf, MSG_DONTWAIT);
                if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                int connection;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Bytes are handled only if this handle is still the current client.
                    if (m_clientFd != clientFd) continue;
                    connection = m_connection;
                    if (r <= 0) {
                        ::close(m_clientFd);
                        m_clientFd = -1;
                        m_connected = false;
                        m_cv.notify_all();
                        continue;
                    }
                }
                // The connection number is read under the same lock as the handle, so each frame
                // is tagged with the connection that sent it. Parsing then runs without the lock.
                HandleBytes(connection, QByteArray(buf, static_cast<int>(r)));
            }
        }
    }
}

// m_bytes keeps every byte received, for ReceivedBytes. m_inBuffer keeps only what has not yet
// been parsed.
void CHostSim::HandleBytes(int connection, const QByteArray& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Appending to an empty array would share the buffer: copy the bytes.
        m_bytes.append(bytes.constData(), bytes.size());
        m_inBuffer.append(bytes.constData(), bytes.size());
    }
    ParseBuffer(connection);
}

void CHostSim::ParseBuffer(int connection)
{
    // Each pass takes one whole frame, or one run of garbage, out of the buffer under the lock. It
    // then decodes and records the result without the lock, and it returns once the buffer holds
    // no complete frame.
    for (;;) {
        Frame f;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            QByteArray& in = m_inBuffer;
            // Pass over bytes that start no frame (all at once: a long run
            // must not cost a copy per byte), and report each run once.
            int skip = 0;
            // A start position is accepted when its length field lies between 4 and 1022, or is 4
            // or more for a text frame. Otherwise one byte is dropped, so the header 00 02 01 is
            // skipped. Only the first bad header of a run gets an error.
            while (in.size() - skip >= 3) {
                const int length = Get16(in, skip);
                const int type = static_cast<unsigned char>(in[skip + 2]);
                if (length >= 4 && (length <= kMaxFrameLength || type == kText)) break;
                if (!m_inGarbage && f.error.isEmpty()) {
                    f.raw = in.mid(skip, 3);
                    f.error = QStringLiteral("impossible length field %1 for type %2").arg(length).arg(type);
                }
                ++skip;
            }
            // A run that carries an error goes on to be recorded as one invalid frame. m_inGarbage
            // stays true until a whole frame is taken, so the rest of the run, even in a later
            // read, reports nothing.
            if (skip > 0) {
                in.remove(0, skip);
                m_inGarbage = true;
                if (f.error.isEmpty()) continue;
            } else {
                if (in.size() < 3) return;
                const int length = Get16(in, 0);
                // The length field does not count its own two bytes, so a length of 6 waits for 8
                // bytes.
                if (in.size() < length + 2) return;
                m_inGarbage = false;
                f.raw = in.left(length + 2);
                in.remove(0, length + 2);
            }
        }
        f.time = Clock::now();
        f.connection = connection;
        if (f.error.isEmpty()) {
            const QByteArray& r = f.raw;
            const int total = static_cast<int>(r.size());
            f.type = static_cast<unsigned char>(r[2]);
            f.group = static_cast<unsigned char>(r[3]);
            // The end check comes first. The byte-3 check below replaces any size error, so only
            // one error is kept.
            if (static_cast<unsigned char>(r[total - 2]) != 0xFC || static_cast<unsigned char>(r[total - 1]) != 0xFC) {
                f.error = QStringLiteral("no FC FC at the end");
            } else {
                switch (f.type) {
                case kControl:
                    // The 8 bytes are: two length bytes, type, group, command, argument, FC and
                    // FC.
                    if (total != 8) f.error = QStringLiteral("control frame of %1 bytes").arg(total);
                    break;
                case kText:
                    // The 8 fixed bytes come first, and the payload must be even, so a 12-byte
                    // frame carries 4 data bytes.
                    if (total < 8 || (total - 8) % 2) f.error = QStringLiteral("text frame of %1 bytes").arg(total);
                    break;
                case kPerson:
                    // 40 = 8 fixed bytes + 32 data bytes, split as Name and Occupation read them.
                    if (total != 40) f.error = QStringLiteral("person frame of %1 bytes").arg(total);
                    break;
                case kNameBlock:
                case kOccupationBlock:
                case kMessageBlock:
                    if (total < 10) f.error = QStringLiteral("block frame of %1 bytes").arg(total);
                    break;
                default: f.error = QStringLiteral("unknown frame type %1").arg(f.type);
                }
                if (f.group != 0 && f.type != kControl) f.error = QStringLiteral("byte 3 is %1, not 0").arg(f.group);
            }
            if (f.error.isEmpty()) {
                f.valid = true;
                if (f.type == kControl) {
                    f.command = static_cast<unsigned char>(r[4]);
                    f.argument = static_cast<unsigned char>(r[5]);
                    // The high nibble of the command gives unit bits 8 to 11. Command 0x31 with
                    // argument 0x05 gives unit 0x305 and code 1.
                    f.code = f.command & 0x0F;
                    f.unitId = ((f.command >> 4) << 8) | f.argument;
                } else {
                    // The unit sits at bytes 4 and 5, and a block number at bytes 6 and 7. The
                    // data lies between those fields and FC FC, so a 160-byte block frame carries
                    // 150 bytes, one full stride.
                    f.unitId = Get16(r, 4);
                    if (f.type == kText) f.data = r.mid(6, total - 8);
                    else if (f.type == kPerson) f.data = r.mid(6, 32);
                    else {
                        f.blockNo = Get16(r, 6);
                        f.data = r.mid(8, total - 10);
                    }
                }
            }
        }
        // Invalid frames are recorded but never answered or added to a picture.
        const AnswerSettings settings = Record(f);
        if (f.valid) {
            Answer(f, settings);
            if (f.type >= kNameBlock) AddBlock(f);
        }
    }
}

// The answer follows the settings of the moment the frame is recorded: a test
// that sees the frame and then changes them must not change that frame's answer.
CHostSim::AnswerSettings CHostSim::Record(Frame frame)
{
    // The callback is copied under the lock and called after the lock is released, so it can use
    // the accessors that take m_mutex.
    std::function<void(const Frame&)> callback;
    AnswerSettings s;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(Deep(frame));
        if (!frame.valid) m_errors.push_back(Deep(frame.error));
        callback = m_callback;
        s.silent = m_silent;
        s.echo = m_echoHeartbeats;
        // A unit counts as active when all units are set active or when its id is in the set.
        s.active = m_allActive || m_active.count(frame.unitId);
        s.mode = m_ackMode;
        s.delay = m_ackDelayMs;
    }
    m_cv.notify_all();
    if (callback) callback(Deep(frame));
    return s;
}

void CHostSim::Answer(const Frame& f, const AnswerSettings& s)
{
    const bool active = s.active, echo = s.echo;
    const AckMode mode = s.mode;
    const int delay = s.delay;
    // Silent mode suppresses every answer, including block acks. Check frames get a state reply,
    // and heartbeats are echoed byte for byte when echo is on.
    if (s.silent) return;
    if (f.IsCheck()) QueueReply(UnitStateReply(f.unitId, active), 0);
    else if (f.IsHeartbeat() && echo) QueueReply(QByteArray(f.raw.constData(), f.raw.size()), 0);
    else if (f.type >= kNameBlock && f.type <= kMessageBlock && mode != AckMode::Never)
        QueueReply(BlockAckReply(f.type), mode == AckMode::Delayed ? delay : 0);
}

// Assemblies are kept per type and unit. Block 0, or a missing assembly, starts a zeroed buffer,
// so later blocks may come in any order. A picture is finished when a block reaches the end,
// whether or not every earlier block arrived.
void CHostSim::AddBlock(const Frame& f)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int total = PictureTotal(f.type);
    const auto key = std::make_pair(f.type, f.unitId);
    Assembly& a = m_assembly[key];
    if (f.blockNo == 0 || a.bytes.isEmpty()) {
        a.bytes = QByteArray(total, '\0');
        a.received = 0;
    }
    const int offset = f.blockNo * kBlockStride;
    // A message picture with 1280 bytes takes blocks 0 to 8. Block 8 starts at 1200 and fills the
    // last 80 bytes, and block 9 at 1350 is reported here.
    if (offset >= total) {
        m_errors.push_back(QStringLiteral("block %1 lies beyond the picture").arg(f.blockNo));
        return;
    }
    // Data running past the picture's end is cut off, so the memcpy stays inside the buffer.
    const int n = std::min<int>(static_cast<int>(f.data.size()), total - offset);
    std::memcpy(a.bytes.data() + offset, f.data.constData(), static_cast<size_t>(n));
    a.received += n;
    if (offset + static_cast<int>(f.data.size()) >= total) {
        Picture p;
        p.type = f.type;
        p.target = f.unitId;
        p.width = f.type == kMessageBlock ? 320 : 256;
        p.height = f.type == kMessageBlock ? 32 : 64;
        p.bytes = Deep(a.bytes);
        p.connection = f.connection;
        m_pictures.push_back(p);
        m_assembly.erase(key);
        m_cv.notify_all();
    }
}

// The noise is put in front of every reply. Trickle wins over split and sends each byte of noise
// plus reply on its own, with a gap between them. Split sends the noise as one piece and then cuts
// the reply, so a 5-byte reply with a piece size of 2 goes out as 2, 2 and 1 bytes.
bool CHostSim::QueueReply(const QByteArray& bytes, int delayMs)
{
    WriteItem item;
    item.reply = true;
    item.notBefore = Clock::now() + std::chrono::milliseconds(delayMs);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const QByteArray all = Deep(m_noise + bytes);
        if (m_trickleMs > 0) {
            for (char c : all) item.pieces.push_back(QByteArray(1, c));
            item.gapMs = m_trickleMs;
        } else if (m_splitBytes > 0) {
            if (!m_noise.isEmpty()) item.pieces.push_back(Deep(m_noise));
            for (int i = 0; i < bytes.size(); i += m_splitBytes) item.pieces.push_back(Deep(bytes.mid(i, m_splitBytes)));
            item.gapMs = m_splitGapMs;
        } else {
            item.pieces.push_back(all);
        }
    }
    return QueueWrite(std::move(item));
}

bool CHostSim::QueueWrite(WriteItem item)
{
    {
        // A connect that the program has just made may not be accepted yet.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(1), [&] { return !m_running || m_connected; });
        if (!m_running || !m_connected) return false;
        // The item is tagged with the current connection, and the writer drops it if the client
        // changes first.
        item.connection = m_connection;
        m_writes.push_back(std::move(item));
    }
    m_cv.notify_all();
    return true;
}

// A keep-alive is due only with a positive period, a connected client and silent mode off.
bool CHostSim::KeepAliveDueLocked() const { return m_keepAliveMs > 0 && m_connected && !m_silent; }

const QByteArray& FloodPattern()
{
    // Built once: for each unit, four 5-byte replies, or 20 bytes per unit. FloodLocked sends this
    // pattern in a loop.
    static const QByteArray pattern = [] {
        QByteArray p;
        for (int unit = 1; unit <= kFloodUnits; ++unit)
            p += UnitStateReply(unit, true) + TeaReply(unit, 0) + UnitStateReply(unit, false) + TeaReply(unit, 1);
        return p;
    }();
    return pattern;
}

bool CHostSim::FloodDueLocked() const
{
    if (m_clientFd == -1) return false;
    // A reply cut by a partial write is finished after the flood ends.
    return m_flood || (m_floodConnection == m_connection && m_floodAt % 5 != 0);
}

void CHostSim::FloodLocked(std::unique_lock<std::mutex>& lock)
{
    // A new connection starts again at the beginning of the pattern.
    if (m_floodConnection != m_connection) {
        m_floodConnection = m_connection;
        m_floodAt = 0;
    }
    const QByteArray& pattern = FloodPattern();
    const ssize_t w = ::send(m_clientFd, pattern.constData() + m_floodAt, static_cast<size_t>(pattern.size() - m_floodAt),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
        // The position wraps round the pattern. From 7, a send of 8 bytes gives 15, which is a
        // reply boundary.
        m_floodAt = (m_floodAt + static_cast<int>(w)) % pattern.size();
        // Let the reading side and the callers have the lock between writes.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    } else {
        m_cv.wait_for(lock, std::chrono::milliseconds(1)); // the socket is full (or closing)
    }
}

void CHostSim::WriterLoop()
{
    // The thread holds m_mutex except while it waits, and it handles one item per round. keepAlive
    // records whether the timer is armed, and keepAliveConnection records the connection the timer
    // was armed for.
    std::unique_lock<std::mutex> lock(m_mutex);
    bool keepAlive = false;
    int keepAliveConnection = 0;
    Clock::time_point nextKeepAlive;
    for (;;) {
        // Wake for a write, for the stop, for a flood, or when the keep-alive turns on or off.
        const auto ready = [&] {
            return m_stop || !m_writes.empty() || FloodDueLocked() || KeepAliveDueLocked() != keepAlive ||
                m_connection != keepAliveConnection;
        };
        // wait_until returns false only when the deadline passes and ready is still false, and
        // that is how a due keep-alive is detected. Without a keep-alive, the wait has no deadline
        // and counts as woken.
        const bool woken = keepAlive ? m_cv.wait_until(lock, nextKeepAlive, ready) : (m_cv.wait(lock, ready), true);
        if (m_stop) return;
        // Queued writes go out between whole flood replies.
        if (FloodDueLocked() && (m_writes.empty() || m_floodAt % 5 != 0)) {
            FloodLocked(lock);
            continue;
        }
        if (m_writes.empty()) {
            // A keep-alive is queued like any other write but is not marked as a reply, so
            // RepliesSent does not count it.
            if (!woken) { // the keep-alive is due
                WriteItem beat;
                beat.connection = m_connection;
                beat.notBefore = Clock::now();
                beat.pieces.push_back(KeepAliveReply());
                m_writes.push_back(std::move(beat));
                nextKeepAlive = Clock::now() + std::chrono::milliseconds(m_keepAliveMs);
            } else {
                // A wake without a write re-arms the timer for the current state and connection.
                keepAlive = KeepAliveDueLocked();
                keepAliveConnection = m_connection;
                nextKeepAlive = Clock::now() + std::chrono::milliseconds(m_keepAliveMs);
                continue;
            }
        }
        // The item is copied and left at the front of the queue, and m_writing is set. This keeps
        // WaitForSendsDone waiting until the item is done.
        WriteItem item = m_writes.front();
        m_writing = true;
        // The wait releases the lock, so the server thread and callers go on while a delayed ack
        // waits. Only Stop cuts the wait short.
        m_cv.wait_until(lock, item.notBefore, [&] { return m_stop; });
        if (m_stop) return;
        for (std::size_t i = 0; i < item.pieces.size(); ++i) {
            if (i > 0 && item.gapMs > 0) {
                m_cv.wait_for(lock, std::chrono::milliseconds(item.gapMs), [&] { return m_stop; });
                if (m_stop) return;
            }
            // If the connection ended or changed, the remaining pieces are dropped, but the item
            // is still removed from the queue below.
            if (item.connection != m_connection || m_clientFd == -1) break;
            // The server thread closes the client only under m_mutex, so the
            // handle stays valid while it is held; writes do not block.
            const QByteArray& piece = item.pieces[i];
            int sent = 0;
            // Each piece gets at most 2 seconds to go out, and a piece still partly unsent after
            // that is left as it is. The 1 ms wait releases the lock so the server thread can read
            // meanwhile.
            const auto giveUp = Clock::now() + std::chrono::seconds(2);
            while (sent < piece.size() && Clock::now() < giveUp) {
                const ssize_t w = ::send(m_clientFd, piece.constData() + sent, static_cast<size_t>(piece.size() - sent),
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (w > 0) sent += static_cast<int>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR) break;
                else m_cv.wait_for(lock, std::chrono::milliseconds(1));
            }
        }
        m_writes.pop_front();
        if (item.reply) ++m_repliesSent;
        m_writing = false;
        m_cv.notify_all();
    }
}

// --- accessors and settings ---------------------------------------------------------

bool CHostSim::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

int CHostSim::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection;
}

bool CHostSim::WaitForConnection(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is the total number of accepted connections, so waiting for 2 means the second
    // client was accepted and is still connected.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_connection >= count && m_connected; });
}

void CHostSim::CloseConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The server thread does the closing in its next round. The request is cleared there even
        // when no client is connected.
        m_closeRequested = true;
    }
    Wake();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(2), [&] { return !m_connected || !m_running; });
}

void CHostSim::SetRefuseConnections(bool refuse)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuse = refuse;
    }
    Wake();
    // The server thread opens and closes the listener: a listener closed
    // while that thread polls it would go on accepting until the poll ends.
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait ends when the listener's state matches the request, or after 2 seconds.
    m_cv.wait_for(lock, std::chrono::seconds(2), [&] { return !m_running || (m_listenFd == -1) == refuse; });
}

void CHostSim::SetFlood(bool flood)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flood = flood;
    }
    // Only the writer thread reads m_flood, and it waits on m_cv, so a notify is enough and the
    // eventfd is not needed.
    m_cv.notify_all();
}

void CHostSim::SetStallReads(bool stall)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stall = stall;
    }
    // The server thread may be sitting in poll, so only Wake makes it rebuild its handle set.
    Wake();
}

std::vector<Frame> CHostSim::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Deep(m_frames);
}

QByteArray CHostSim::ReceivedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Deep(m_bytes);
}

std::vector<QString> CHostSim::Errors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Deep(m_errors);
}

// Partial assemblies, the unparsed input and the reply counter are left as they are.
void CHostSim::ClearFrames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
    m_bytes.clear();
    m_errors.clear();
    m_pictures.clear();
}

bool CHostSim::WaitForFrames(const std::function<bool(const std::vector<Frame>&)>& pred, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // pred runs under m_mutex on every notification, so it must not call the accessors that lock
    // m_mutex.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_frames); });
}

bool CHostSim::WaitForFrameCount(std::size_t count, int timeoutMs) const
{
    return WaitForFrames([count](const std::vector<Frame>& f) { return f.size() >= count; }, timeoutMs);
}

void CHostSim::SetFrameCallback(std::function<void(const Frame&)> callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

void CHostSim::SetActiveUnits(std::set<int> units)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active = std::move(units);
}

void CHostSim::SetAllUnitsActive(bool all)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allActive = all;
}

void CHostSim::SetEchoHeartbeats(bool echo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echoHeartbeats = echo;
}

void CHostSim::SetKeepAlive(int periodMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A negative period becomes 0, which turns keep-alive off.
        m_keepAliveMs = std::max(periodMs, 0);
    }
    m_cv.notify_all();
}

void CHostSim::SetSilent(bool silent)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_silent = silent;
    }
    m_cv.notify_all();
}

void CHostSim::SetBlockAckMode(AckMode mode, int delayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ackMode = mode;
    // The delay is used only in Delayed mode. Each frame takes these values as they are when it is
    // recorded.
    m_ackDelayMs = delayMs;
}

void CHostSim::SetSplit(int pieceBytes, int gapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A piece size of 0 or less turns splitting off, and splitting is ignored while trickle is on.
    m_splitBytes = pieceBytes;
    m_splitGapMs = gapMs;
}

void CHostSim::SetNoise(QByteArray noise)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The noise is put in front of each reply from QueueReply, but not in front of SendRaw data.
    m_noise = Deep(noise);
}

void CHostSim::SetTrickle(int gapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trickleMs = gapMs;
}

// These go through QueueReply, so noise, split and trickle apply and RepliesSent counts them. Each
// returns false when no client is connected within a second.
bool CHostSim::SendTeaApply(int unitId) { return QueueReply(TeaReply(unitId, 0), 0); }
bool CHostSim::SendTeaWithdraw(int unitId) { return QueueReply(TeaReply(unitId, 1), 0); }
bool CHostSim::SendUnitState(int unitId, bool active) { return QueueReply(UnitStateReply(unitId, active), 0); }
bool CHostSim::SendReply(const QByteArray& bytes) { return QueueReply(bytes, 0); }

// Sends the bytes as a single piece, without noise or splitting, and does not count them as a
// reply.
bool CHostSim::SendRaw(const QByteArray& bytes)
{
    WriteItem item;
    item.notBefore = Clock::now();
    item.pieces.push_back(Deep(bytes));
    return QueueWrite(std::move(item));
}

bool CHostSim::WaitForSendsDone(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True once the queue is empty and no item is still being written.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_writes.empty() && !m_writing; });
}

std::size_t CHostSim::RepliesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_repliesSent;
}

std::vector<Picture> CHostSim::Pictures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Deep(m_pictures);
}

bool CHostSim::WaitForPictures(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_pictures.size() >= count; });
}


// The filler is closed before the listener it is connected to.
CDeafHost::~CDeafHost()
{
    if (m_fillerFd != -1) ::close(m_fillerFd);
    if (m_listenFd != -1) ::close(m_listenFd);
}

// Tries each address on port 10166 and stops at the first one that works. A failed bind moves on
// to the next address. A failed socket or filler connect returns false at once.
bool CDeafHost::StartAnyOf(int first, int last)
{
    for (int n = first; n <= last && m_listenFd == -1; ++n) {
        const std::string address = TestAddress(n);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(10166);
        if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // A backlog of 0 holds one connection that is never accepted: the filler.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0) {
            ::close(fd);
            continue;
        }
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The filler takes the single place in the listener's queue, and nothing ever accepts it.
        if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (filler >= 0) ::close(filler);
            ::close(fd);
            return false;
        }
        m_listenFd = fd;
        m_fillerFd = filler;
        m_address = address;
    }
    return m_listenFd != -1;
}

} // namespace hostsim
