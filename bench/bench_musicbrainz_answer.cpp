// Reading MusicBrainz's largest answer met: 48,543 releases in some 16 MB. The time and the
// memory (the peak resident size it adds, measured in a child process) of the client's
// reader, and of reading the same document into Qt's JSON DOM as the client once did.
#include "platform/lookup/musicbrainz_answer.h"

#include <QByteArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string DISC_ID = "I5l9cCSFccLKFEKS.7wqSZAorPU-";
constexpr int RELEASES = 48'543;
constexpr int TRACKS = 12;

// Every other release has a medium of the disc; each release is some 330 bytes.
const std::string& document() {
    static const std::string made = [] {
        const auto tracks = [](int count) {
            std::string list;
            for (int track = 1; track <= count; ++track) {
                list += (track > 1 ? ",{\"title\":\"" : "{\"title\":\"") + std::to_string(track) +
                        "\"}";
            }
            return list;
        };
        std::string text = "{\"id\":\"" + DISC_ID + "\",\"releases\":[";
        for (int i = 0; i < RELEASES; ++i) {
            const bool fits = i % 2 == 1;
            const std::string release =
                "\"id\":\"release-" + std::to_string(i) + "\",\"title\":\"Pressing " +
                std::to_string(i) + "\",\"artist-credit\":[{\"name\":\"Nirvana\"}],\"media\":[{" +
                "\"track-count\":" + std::to_string(fits ? TRACKS : TRACKS - 1) +
                ",\"discs\":[{\"id\":\"" + (fits ? DISC_ID : "other") + "\"}],\"tracks\":[" +
                tracks(fits ? TRACKS : TRACKS - 1) + "]}]}";
            const long padding = 330 - static_cast<long>(release.size()) - 17;
            text += i > 0 ? ",{" : "{";
            if (padding > 0) {
                text += "\"annotation\":\"" + std::string(static_cast<std::size_t>(padding), 'x') +
                        "\",";
            }
            text += release;
        }
        return text + "]}";
    }();
    return made;
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

// The peak resident size that `work` adds, in MB, measured in a child process whose peak is
// reset first (the document is resident before).
double peak_growth_mb(const std::function<void()>& work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS:");
        work();
        const long growth = status_kib("VmHWM:") - before;
        [[maybe_unused]] const auto written = ::write(pipe_ends[1], &growth, sizeof growth);
        ::_exit(0);
    }
    long growth = -1;
    [[maybe_unused]] const auto got = ::read(pipe_ends[0], &growth, sizeof growth);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return static_cast<double>(growth) / 1024.0;
}

void BM_ReadLargestAnswer(benchmark::State& state) {
    const std::string& text = document();
    std::size_t kept = 0;
    for (auto _ : state) {
        kept = read_musicbrainz_answer(text, DISC_ID, "", TRACKS).releases.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["releases_kept"] = static_cast<double>(kept);
    state.counters["peak_MB"] = peak_growth_mb(
        [&] { benchmark::DoNotOptimize(read_musicbrainz_answer(text, DISC_ID, "", TRACKS)); });
}
BENCHMARK(BM_ReadLargestAnswer)->Unit(benchmark::kMillisecond);

// The reference: the whole document as Qt's JSON DOM, before a single release is looked at.
void BM_ReadLargestAnswerIntoQtDom(benchmark::State& state) {
    const QByteArray text = QByteArray::fromStdString(document());
    for (auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(text));
    }
    state.counters["peak_MB"] =
        peak_growth_mb([&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(text)); });
}
BENCHMARK(BM_ReadLargestAnswerIntoQtDom)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
