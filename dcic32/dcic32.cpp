// A simulated reader: the setting TAVO_CARD_READER names the file that stands
// for the card in the reader. No setting: no reader. No file: no card. A file
// of 8192 bytes: a 24C64 memory card; any other size: a card of another type.
// Reads and writes go to the file at the given offsets; a write never creates
// or grows the file.
#include "CardSim.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int32_t kUsbPort = 100;
constexpr int32_t kHandle = 3;
constexpr off_t kCardBytes = 8192;

enum : int16_t { kOk = 0, kNoCard = 1, kReaderError = -1, kWrongCard = -2, kIoError = -3, kBadRange = -4, kCardGone = -5 };

std::mutex g_mutex;           // calls from different threads never interleave
bool g_open = false;
bool g_set24C64 = false;      // the last check found a 24C64 card
std::string g_cardPath;
std::atomic<uint32_t> g_beeps{0};
std::mutex g_hookMutex;
IC_SimTransferHook g_hook = nullptr;
void* g_hookContext = nullptr;

int16_t RunTransferHook(int writing)
{
    IC_SimTransferHook hook;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
        context = g_hookContext;
    }
    return hook ? hook(context, writing) : int16_t{kOk};
}

enum class Card { None, Mem24C64, Other };

Card Probe(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Card::None;
    return S_ISREG(st.st_mode) && st.st_size == kCardBytes ? Card::Mem24C64 : Card::Other;
}

bool Usable(int32_t handle)
{
    return g_open && handle == kHandle;
}

// Opens the card file for a transfer of length bytes at offset; -1 when the
// reader is not set up for a 24C64 card or the card in it is not one.
int OpenCard(int32_t handle, uint16_t offset, uint16_t length, int flags, int16_t* error)
{
    if (!Usable(handle)) { *error = kReaderError; return -1; }
    if (!g_set24C64) { *error = kWrongCard; return -1; }
    if (static_cast<off_t>(offset) + length > kCardBytes) { *error = kBadRange; return -1; }
    const int fd = ::open(g_cardPath.c_str(), flags | O_CLOEXEC);
    if (fd < 0) { *error = kCardGone; return -1; }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kCardBytes) {
        ::close(fd);
        *error = kWrongCard;
        return -1;
    }
    return fd;
}

// Moves length bytes through op(fd, bytes done, bytes left, file offset) and closes fd.
template <typename Op>
int16_t Transfer(int fd, uint16_t offset, uint16_t length, Op op)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = op(fd, done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == length ? kOk : kIoError;
}

} // namespace

extern "C" {

int32_t IC_InitComm(int32_t port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open = false;
    g_set24C64 = false;
    if (port != kUsbPort) return kReaderError;
    const char* path = std::getenv("TAVO_CARD_READER");
    if (!path || !*path) return kReaderError;
    g_cardPath = path;
    g_open = true;
    return kHandle;
}

int16_t IC_Status(int32_t handle)
{
    // A status exchange with a real reader takes about a millisecond; keeping
    // that makes callers that poll in a loop behave as they would on hardware.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Usable(handle)) return kReaderError;
    return Probe(g_cardPath) == Card::None ? kNoCard : kOk;
}

int16_t IC_Check_24C64(int32_t handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Usable(handle)) return kReaderError;
    g_set24C64 = Probe(g_cardPath) == Card::Mem24C64;
    return g_set24C64 ? kOk : kWrongCard;
}

int16_t IC_Read(int32_t handle, uint16_t offset, uint16_t length, unsigned char* buffer)
{
    if (const int16_t fault = RunTransferHook(0); fault < 0) return fault;
    std::lock_guard<std::mutex> lock(g_mutex);
    int16_t error = kOk;
    const int fd = OpenCard(handle, offset, length, O_RDONLY, &error);
    if (fd < 0) return error;
    return Transfer(fd, offset, length, [buffer](int f, size_t done, size_t left, off_t at) {
        return ::pread(f, buffer + done, left, at);
    });
}

int16_t IC_Write(int32_t handle, uint16_t offset, uint16_t length, const unsigned char* data)
{
    if (const int16_t fault = RunTransferHook(1); fault < 0) return fault;
    std::lock_guard<std::mutex> lock(g_mutex);
    int16_t error = kOk;
    const int fd = OpenCard(handle, offset, length, O_WRONLY, &error);
    if (fd < 0) return error;
    return Transfer(fd, offset, length, [data](int f, size_t done, size_t left, off_t at) {
        return ::pwrite(f, data + done, left, at);
    });
}

int16_t IC_DevBeep(int32_t handle, uint16_t duration)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Usable(handle)) return kReaderError;
    g_beeps.fetch_add(1);
    return kOk;
}

uint32_t IC_SimBeepCount(void)
{
    return g_beeps.load();
}

void IC_SimSetTransferHook(IC_SimTransferHook hook, void* context)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = hook;
    g_hookContext = context;
}

} // extern "C"
