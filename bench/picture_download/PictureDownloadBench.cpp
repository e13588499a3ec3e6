// Prints how long the name and occupation pictures of N persons take through
// the command queue, the ten workers and the block sender to a simulated host
// that acknowledges every block at once, beside 28 times the loopback round
// trip of one block (a person's two pictures are 28 blocks). Asserts nothing.
//   bench_picture_download [persons]
#include "BlockSender.h"
#include "CmdQueue.h"
#include "Conference.h"
#include "DownloadFlags.h"
#include "Frames.h"
#include "HostSim.h"
#include "MsgBox.h"
#include "WorkerPool.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool ReadAll(int fd, unsigned char* out, int n)
{
    int got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, static_cast<size_t>(n - got), 0);
        if (r <= 0) return false;
        got += static_cast<int>(r);
    }
    return true;
}

// Round trips of one 150-byte name block and its acknowledgement on a plain
// blocking socket without options, as the program's own socket is. The
// simulator it talks to is a second one, so the measurement can run in turns
// with the download and both see the same load on the machine.
class RoundTrip {
public:
    bool Open(const char* address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(10166);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        for (int i = 0; i < 150; ++i) m_data[i] = static_cast<unsigned char>(i * 13);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && Measure(50);
    }
    ~RoundTrip()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Measure(int rounds)
    {
        for (int i = 0; i < rounds; ++i) {
            const QByteArray frame = frames::Block(frames::kNameBlock, 1, m_next++ % 13, m_data, 150);
            unsigned char ack[5];
            const auto t = Clock::now();
            if (::send(m_fd, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL) != frame.size()
                || !ReadAll(m_fd, ack, 5))
                return false;
            m_times.push_back(MsSince(t));
        }
        return true;
    }
    void Reset() { m_times.clear(); }
    double Mean() const
    {
        double sum = 0;
        for (double v : m_times) sum += v;
        return m_times.empty() ? 0 : sum / static_cast<double>(m_times.size());
    }
    double Median() const
    {
        std::vector<double> t = m_times;
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t[t.size() / 2];
    }

private:
    int m_fd = -1;
    int m_next = 0;
    unsigned char m_data[150];
    std::vector<double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    const int persons = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    // Persons per turn; each turn is followed by 28 round trips per person.
    constexpr int kTurn = 10;

    std::atomic<int> boxes{0};
    tavo::SetMsgBoxImpl([&](void*, const QString& text, const QString&, unsigned) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
        ++boxes;
        return int(tavo::IDOK);
    });

    hostsim::CHostSim sim;
    hostsim::CHostSim rttSim;
    if (!sim.StartAnyOf(240, 244) || !rttSim.StartAnyOf(245, 249)) {
        std::fprintf(stderr, "no free loopback address to listen on\n");
        return 1;
    }
    const char* address = sim.Address().c_str();
    const char* rttAddress = rttSim.Address().c_str();
    RoundTrip rtt;
    if (!rtt.Open(rttAddress)) {
        std::fprintf(stderr, "round trip measurement failed\n");
        return 1;
    }
    rtt.Reset();

    CCmdQueue queue;
    g_pCmdQueue = &queue;
    int ret = 0;
    {
        CWorkerPool pool(&queue);
        auto conference = std::make_shared<CConference>();
        conference->m_strAddress = QString::fromLatin1(address);
        conference->ConnectHost();
        if (!conference->m_bLinkUp || !sim.WaitForFrameCount(4, 5000)) {
            std::fprintf(stderr, "the program could not connect to %s\n", address);
            g_pCmdQueue = nullptr;
            return 1;
        }
        sim.ClearFrames();

        std::vector<QByteArray> pictures;
        for (int i = 0; i < 16; ++i) {
            QByteArray p(CBlockSender::kPersonPictureBytes, Qt::Uninitialized);
            for (int j = 0; j < p.size(); ++j) p[j] = char((j * 31 + i * 7) & 0xFF);
            pictures.push_back(p);
        }
        g_bNameAck = 1;
        g_bOccupationAck = 1;

        double downloadMs = 0;
        bool all = true;
        for (int done = 0; done < persons && all;) {
            const int n = std::min(kTurn, persons - done);
            const auto start = Clock::now();
            for (int i = done; i < done + n; ++i) {
                CBlockSender sender;
                const int unit = 1 + i % 4000;
                sender.SendPicture(reinterpret_cast<const unsigned char*>(pictures[i % 16].constData()), unit,
                                   CBlockSender::kName, conference);
                sender.SendPicture(reinterpret_cast<const unsigned char*>(pictures[(i + 5) % 16].constData()), unit,
                                   CBlockSender::kOccupation, conference);
            }
            done += n;
            // The turn ends when the host has the last block of the turn.
            all = sim.WaitForPictures(static_cast<std::size_t>(2 * done), 60000);
            downloadMs += MsSince(start);
            if (!rtt.Measure(28 * n)) {
                std::fprintf(stderr, "round trip measurement failed\n");
                all = false;
            }
        }
        const double perPerson = downloadMs / persons;
        const double ratio = perPerson / (28 * rtt.Mean());

        std::printf("picture download: %d persons (2 pictures, 28 blocks each), in turns of %d beside the round trips\n",
                    persons, kTurn);
        std::printf("  block round trip on loopback: mean %.4f ms, median %.4f ms\n", rtt.Mean(), rtt.Median());
        std::printf("  download %.1f ms, %.3f ms per person, 28 x round trip %.3f ms\n", downloadMs, perPerson,
                    28 * rtt.Mean());
        std::printf("  ratio %.2f (target <= 1.5)%s\n", ratio,
                    all && boxes == 0 ? "" : "  [INCOMPLETE: pictures missing or a message was shown]");
        // Block to block within a picture as the host sees it: one whole
        // cycle of the program per block. Medians shrug off load spikes.
        std::vector<double> cycles;
        const std::vector<hostsim::Frame> frames = sim.Frames();
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (frames[i].blockNo > 0 && frames[i].type == frames[i - 1].type && frames[i].blockNo == frames[i - 1].blockNo + 1)
                cycles.push_back(std::chrono::duration<double, std::milli>(frames[i].time - frames[i - 1].time).count());
        }
        std::sort(cycles.begin(), cycles.end());
        if (!cycles.empty())
            std::printf("  median block cycle at the host %.4f ms, %.2f x the median round trip\n",
                        cycles[cycles.size() / 2], cycles[cycles.size() / 2] / rtt.Median());
        if (!all || boxes) ret = 1;
    }
    g_pCmdQueue = nullptr;
    return ret;
}
