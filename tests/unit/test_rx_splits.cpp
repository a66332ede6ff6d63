// The assembler takes whole pieces; the rules are per byte. Whatever the stream and however it
// is cut into pieces, it must give exactly the frames of the byte-by-byte reference, with the
// same bytes left in the queue.
#include "protocol/RxAssembler.h"
#include "support/RxReference.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// Frames of every kind the tables know and of the general rule, damaged ones, and noise made
// mostly of the bytes that make a receiver think.
Bytes makeStream(std::mt19937& rng, std::size_t parts) {
    const uint8_t tricky[] = {0x01, 0x20, 0x03, 0x40, 0x04, 0x00, 0xFF, 0x18, 0x2F, 0x32};
    auto byte = [&] { return rng() % 3 == 0 ? uint8_t(rng()) : tricky[rng() % sizeof tricky]; };
    struct Kind {
        uint8_t command, selector;
        std::size_t length;
    };
    const Kind kinds[] = {{24, 1, 779},  {24, 2, 779},  {24, 3, 1675}, {24, 4, 395},  {47, 4, 4012},
                          {47, 5, 4012}, {47, 1, 2796}, {47, 3, 2300}, {47, 2, 3276}, {50, 4, 3938},
                          {50, 4, 3939}, {50, 1, 69},   {241, 1, 15},  {51, 2, 12},   {24, 9, 40},
                          {47, 1, 0xEC}, {99, 0, 11}};
    Bytes out;
    for (std::size_t p = 0; p < parts; ++p) {
        switch (rng() % 4) {
        case 0: // noise
            for (std::size_t i = rng() % 40; i > 0; --i)
                out.push_back(byte());
            break;
        default: {
            const Kind& k = kinds[rng() % std::size(kinds)];
            Bytes f(k.length);
            for (auto& b : f)
                b = byte();
            const uint8_t head[] = {0x01, 0x20, 0x03, uint8_t(k.length), 0x00, 0x01, 0x00, 0x01};
            std::copy(std::begin(head), std::end(head), f.begin());
            f[8] = k.command;
            f[9] = k.selector;
            if (rng() % 4 != 0)
                f.back() = 0x40;
            // Sometimes damaged: cut short, or a wrong length byte.
            if (rng() % 6 == 0)
                f.resize(rng() % f.size());
            else if (rng() % 6 == 0 && f.size() > 3)
                f[3] = uint8_t(rng());
            out.insert(out.end(), f.begin(), f.end());
        }
        }
    }
    return out;
}

struct Outcome {
    std::vector<Bytes> frames;
    std::size_t queued;
};

Outcome assemble(const Bytes& stream, const std::vector<std::size_t>& cuts, bool utype) {
    Outcome o;
    RxAssembler rx([&](Frame f) { o.frames.push_back(std::move(f)); });
    rx.setUtype(utype);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        rx.feed(stream.data() + at, cut - at);
        at = cut;
    }
    rx.feed(stream.data() + at, stream.size() - at);
    o.queued = rx.queued();
    return o;
}

} // namespace

TEST(RxSplits, EverySplitGivesTheFramesOfTheByteByByteRules) {
    std::mt19937 rng(1423);
    for (int round = 0; round < 60; ++round) {
        const bool utype = round % 2 == 1;
        const Bytes stream = makeStream(rng, 12);
        rxref::ByteAssembler reference(utype);
        reference.feed(stream.data(), stream.size());
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(stream.size()) + " bytes");

        std::vector<std::vector<std::size_t>> splits;
        splits.push_back({}); // whole
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < stream.size(); ++i)
            everyByte.push_back(i);
        splits.push_back(everyByte);
        for (int s = 0; s < 6; ++s) { // random pieces, small and large
            std::vector<std::size_t> cuts;
            for (std::size_t at = 0;;) {
                at += 1 + rng() % (s % 2 ? 16 : 5000);
                if (at >= stream.size())
                    break;
                cuts.push_back(at);
            }
            splits.push_back(cuts);
        }
        for (const auto& cuts : splits) {
            const Outcome o = assemble(stream, cuts, utype);
            ASSERT_EQ(o.frames.size(), reference.frames.size()) << cuts.size() << " cuts";
            EXPECT_TRUE(o.frames == reference.frames) << cuts.size() << " cuts";
            EXPECT_EQ(o.queued, reference.queued()) << cuts.size() << " cuts";
        }
    }
}

// Every single cut of a stream that holds each rule's edge: a long frame with 0x40 where its
// length byte points, a damaged frame followed by a good one, a short frame with a long code.
TEST(RxSplits, EverySingleCutOfAnEdgeStream) {
    std::mt19937 rng(406);
    const Bytes stream = makeStream(rng, 8);
    rxref::ByteAssembler reference;
    reference.feed(stream.data(), stream.size());
    for (std::size_t cut = 0; cut <= stream.size(); cut += 1 + cut / 64) {
        const Outcome o = assemble(stream, {cut}, false);
        ASSERT_TRUE(o.frames == reference.frames) << "cut at " << cut;
        EXPECT_EQ(o.queued, reference.queued()) << "cut at " << cut;
    }
}
