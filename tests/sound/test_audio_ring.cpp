// The audio ring with its producer and consumer on two threads. Built twice:
// with the other sound tests, and on its own under ThreadSanitizer.
#include "sound/eng_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(audio_ring, TwoThreadsLoseAndRepeatNothing)
{
    eng_audio_test_reset(6720);
    const uint32_t total = 1u << 21;
    std::atomic<bool> done{false};
    uint32_t bad_at = 0, next = 0;
    std::thread consumer([&] {
        std::vector<int16_t> buf(2 * 700);
        while (next < total && !bad_at) {
            const uint32_t k = eng_audio_ring_take(buf.data(), 700);
            for (uint32_t i = 0; i < k; i++) {
                const uint32_t v = static_cast<uint16_t>(buf[2 * i]) | static_cast<uint32_t>(static_cast<uint16_t>(buf[2 * i + 1])) << 16;
                if (v != next) {
                    bad_at = next + 1;
                    break;
                }
                next++;
            }
            if (!k)
                std::this_thread::yield();
        }
        done = true;
    });
    uint32_t seq = 0;
    std::vector<int16_t> batch;
    while (seq < total && !done) {
        const uint32_t m = std::min<uint32_t>(1 + seq % 997, total - seq);
        batch.resize(2 * m);
        for (uint32_t i = 0; i < m; i++) {
            batch[2 * i] = static_cast<int16_t>(static_cast<uint16_t>(seq + i));
            batch[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>((seq + i) >> 16));
        }
        seq += eng_audio_ring_put(batch.data(), m);  // a full ring keeps only a prefix
    }
    consumer.join();
    EXPECT_EQ(bad_at, 0u) << "frame " << bad_at - 1 << " out of order";
    EXPECT_EQ(next, total);
}

TEST(audio_ring, PushAndCallbackRunConcurrently)
{
    eng_audio_test_reset(6720);
    eng_audio_set_gain(1.0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> callbacks{0};
    std::thread consumer([&] {
        std::vector<uint8_t> buf(4 * 1024);
        while (!stop) {
            audio_cb(nullptr, buf.data(), static_cast<int>(buf.size()));
            callbacks++;
            std::this_thread::yield();
        }
    });
    // The pushes start only once the device callback runs, and the consumer
    // is stopped only after it has taken at least one more buffer after the
    // last push, so both sides always overlap whatever the scheduling.
    while (callbacks == 0)
        std::this_thread::yield();
    std::vector<int16_t> in(4 * 512);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<int16_t>(i / 4 * 50);
    const uint64_t before = callbacks;
    for (int i = 0; i < 3000; i++)
        eng_audio_push(in.data(), 512);
    const uint64_t after_push = callbacks;
    while (callbacks < after_push + 2)
        std::this_thread::yield();
    stop = true;
    consumer.join();
    const eng_audio_stats s = eng_audio_stats_now();
    EXPECT_LE(s.head - s.tail, 16384u);
    EXPECT_GT(s.head, 0u);
    EXPECT_GT(s.tail, 0u) << "the callback took nothing of what was pushed";
    EXPECT_GE(callbacks.load(), before + 2);
}

}  // namespace
