// Single-bin DFT over a sample run: the amplitude of one frequency, used to
// find a tone in generated or played audio.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr double k_tone_pi = 3.14159265358979323846;

// Amplitude (peak, in sample units) of the component at hz in every
// stride-th sample of x starting at offset, sampled at rate.
inline double tone_amplitude(const std::vector<int16_t>& x, size_t offset, size_t stride, double hz, double rate)
{
    const double w = 2.0 * k_tone_pi * hz / rate;
    double re = 0, im = 0;
    size_t n = 0;
    for (size_t i = offset; i < x.size(); i += stride, n++) {
        re += x[i] * std::cos(w * static_cast<double>(n));
        im += x[i] * std::sin(w * static_cast<double>(n));
    }
    return n ? 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n) : 0.0;
}

// Root-mean-square of every stride-th sample from offset.
inline double tone_rms(const std::vector<int16_t>& x, size_t offset, size_t stride)
{
    double s = 0;
    size_t n = 0;
    for (size_t i = offset; i < x.size(); i += stride, n++)
        s += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}
