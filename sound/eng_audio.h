// Audio output: the PCM chip's front pair resampled to 48 kHz into a ring of
// 16,384 frames that SDL's audio thread drains. One producer (the game
// thread), one consumer (the audio callback); no locks.
#pragma once
#include <cstdint>

bool eng_audio_open();
void eng_audio_set_gain(double gain);
void eng_audio_set_volume(int32_t percent);
// n chip frames of four samples (front left, front right, rear left, rear right).
void eng_audio_push(const int16_t* frames, int32_t n);
void eng_audio_close();
// SDL's pull callback; fills len bytes of 16-bit stereo.
void audio_cb(void* user, uint8_t* stream, int len);

// Seams for tests that drive both sides without a device.
struct eng_audio_stats {
    uint32_t head;
    uint32_t tail;
    uint32_t target;
    uint32_t target_max;
    bool primed;
    int32_t fade_phase;
    uint32_t underruns;
    uint32_t latency_resets;
    double gain;
    float volume;
    double rs_pos;
};
// The consumer's fade phase and counters read 0 while a device is open.
eng_audio_stats eng_audio_stats_now();
// Back to the start-up state (gain and volume included, "ENG_AUDIOLOG" read
// as at open); pushes then behave as with an open device.
void eng_audio_test_reset(uint32_t target_max_frames);
// The producer's millisecond clock for its 3-second report; null restores SDL's.
void eng_audio_test_clock(uint64_t (*now_ms)());
// Raw frames straight into the ring with the producer's rules; returns the
// frames kept. And the consumer's raw read of up to n frames.
uint32_t eng_audio_ring_put(const int16_t* stereo, uint32_t n);
uint32_t eng_audio_ring_take(int16_t* stereo, uint32_t n);
