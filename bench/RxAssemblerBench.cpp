// Throughput of the receive assembler on what a mixer sends in a session: memory export packets
// full of start bytes and terminators, the four name lists, preset data and firmware replies, in
// the 8192-byte pieces the link reads.
//
//   q50_bench_rx [google benchmark options]
//   q50_bench_rx --once N      feeds the stream N times through rxFeedStream (for callgrind)
#include "protocol/RxAssembler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {
Frame frameOf(uint8_t command, uint8_t selector, std::size_t length, std::mt19937& rng, bool terminated) {
    Frame f(length);
    // Mostly the bytes that make a receiver think: start marks, terminators, EOI.
    const uint8_t tricky[] = {0x01, 0x20, 0x03, 0x40, 0x04, 0x00, 0xFF};
    for (auto& b : f)
        b = rng() % 4 == 0 ? tricky[rng() % sizeof tricky] : uint8_t(rng());
    const uint8_t head[] = {0x01, 0x20, 0x03, uint8_t(length), 0x00, 0x01, 0x00, 0x01};
    std::memcpy(f.data(), head, sizeof head);
    f[8] = command;
    f[9] = selector;
    if (terminated)
        f.back() = 0x40;
    // A 0x40 where a receiver that trusted the length byte would end a long frame.
    if (length > 256 && (length & 0xFF) >= 11)
        f[(length & 0xFF) - 1] = 0x40;
    return f;
}

struct Stream {
    std::vector<uint8_t> bytes;
    std::size_t frames = 0;
};

const Stream& sessionStream() {
    static const Stream s = [] {
        Stream s;
        std::mt19937 rng(50);
        auto add = [&](const Frame& f) {
            s.bytes.insert(s.bytes.end(), f.begin(), f.end());
            ++s.frames;
        };
        const std::size_t areaOf[] = {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                      4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 3, 3, 2, 5};
        const std::size_t sizeOf[] = {0, 2796, 3276, 2300, 4012, 4012};
        for (int packet = 1; packet <= 30; ++packet) {
            Frame f = frameOf(47, uint8_t(areaOf[packet]), sizeOf[areaOf[packet]], rng, false);
            f[10] = uint8_t(packet);
            add(f);
        }
        const std::size_t lists[] = {779, 779, 1675, 395};
        for (int list = 1; list <= 4; ++list)
            add(frameOf(24, uint8_t(list), lists[list - 1], rng, true));
        add(frameOf(50, 4, 3938, rng, true));
        for (int kind = 1; kind <= 3; ++kind)
            add(frameOf(50, uint8_t(kind), std::size_t(kind == 1 ? 69 : kind == 2 ? 44 : 25), rng, true));
        for (int block = 1; block <= 400; ++block) {
            Frame f = {0x01,           0x20, 0x03, 15,  0x00, 0x01, 0x00, 0x01, 241, 1, uint8_t(block >> 8),
                       uint8_t(block), 0,    0,    0x40};
            add(f);
        }
        return s;
    }();
    return s;
}

std::size_t fed = 0;

void feedPieces(RxAssembler& rx, const std::vector<uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 8192)
        rx.feed(bytes.data() + at, std::min<std::size_t>(8192, bytes.size() - at));
}

void BM_RxAssembler(benchmark::State& state) {
    const Stream& s = sessionStream();
    std::size_t frames = 0;
    RxAssembler rx([&](Frame f) {
        benchmark::DoNotOptimize(f.data());
        ++frames;
    });
    for (auto _ : state)
        feedPieces(rx, s.bytes);
    const std::size_t expected = s.frames * std::size_t(state.iterations());
    if (frames != expected)
        state.SkipWithError(("frames lost: " + std::to_string(expected - frames)).c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RxAssembler)->Unit(benchmark::kMicrosecond);
} // namespace

// The part callgrind counts (--toggle-collect=rxFeedStream).
extern "C" __attribute__((noinline)) std::size_t rxFeedStream(int times) {
    const Stream& s = sessionStream();
    std::size_t frames = 0;
    RxAssembler rx([&](Frame) { ++frames; });
    for (int i = 0; i < times; ++i)
        feedPieces(rx, s.bytes);
    return frames;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        const int times = std::atoi(argv[2]);
        const Stream& s = sessionStream(); // built outside the counted function
        const std::size_t frames = rxFeedStream(times);
        std::printf("bytes %zu frames %zu expected %zu\n", s.bytes.size() * std::size_t(times), frames,
                    s.frames * std::size_t(times));
        return frames == s.frames * std::size_t(times) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
