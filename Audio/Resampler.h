#pragma once

#include "Audio/FirFilter.h"
#include "Core/Array.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

// Sample-rate conversion of interleaved frames in one of the sample formats
// (SampleFormat.h). Resampler interpolates linearly; PolyResampler uses a 4-point
// polynomial. Both step through the input in 16.16 fixed point held in 64 bits and keep
// the frames the next block still needs. When converting down they work at an
// intermediate rate (the input rate rounded up to a multiple of the output rate),
// optionally low-pass filter there (the quality flag) and average each group of
// intermediate frames into one output frame.
//
// Per block: ask InputFramesNeeded (or OutputFramesAvailable for a given input), write
// that many frames into GetInputBuffer, then Process. Rates are 1 ... kMaxRate Hz; a
// setter given anything else, or an unknown format, returns false and changes nothing.
//
// Linear interpolation of s0 (at the position) and s1 (the next frame), fraction f/65536:
// 16-bit s0 + floor((s1 - s0)(f >> 1) / 32768); 8- and 24-bit s0 + (s1 - s0) f / 65536
// rounded toward zero; float s0 + (s1 - s0) f 2^-16. Down-converted integer output is the
// group's sum divided by the group size, rounded half away from zero; with the filters it
// goes through float and is rounded and clamped.
class Resampler : public RefCounted {
public:
    static constexpr u32 kMaxRate = 768000;

    Resampler() { Setup(); }
    ~Resampler() override = default;

    virtual bool SetFormat(u32 format, u32 channels);
    virtual bool SetInputRate(u32 rate);
    // With an input rate not above the new output rate (and no decimation under way) only
    // the step changes, so playback-speed changes keep the history.
    virtual bool SetOutputRate(u32 rate);
    virtual void SetQuality(bool useFilters);
    virtual void Setup();
    // Input frames to write before Process can make out frames; 0 for out <= 0.
    virtual i32 InputFramesNeeded(i32 out);
    // Room for frames new input frames just after the kept history, or null when frames is
    // negative or the buffer would pass 2 GiB.
    virtual void* GetInputBuffer(i32 frames);
    // Makes up to frames output frames from the input written since GetInputBuffer. Frames
    // the input does not cover are zero; returns the frames made from input.
    virtual i32 Process(void* out, i32 frames);
    // Output frames that in input frames give at least.
    virtual i32 OutputFramesAvailable(i32 in);

    u32 GetChannels() const { return m_channels; }
    u32 GetInputRate() const { return m_inputRate; }
    u32 GetOutputRate() const { return m_outputRate; }
    u32 GetIntermediateRate() const { return m_intermediateRate; }
    u32 GetDecimationFactor() const { return m_factor; }
    // 16.16.
    u64 GetStep() const { return m_step; }

protected:
    explicit Resampler(bool poly) : m_poly(poly) { Setup(); }

    u32 FrameBytes() const { return (m_format & 7) * m_channels; }
    // Keeps the unread frames (and one before them for the polynomial) as the history.
    void KeepHistory(u32 validFrames);

    template <u32 Format, u32 Channels>
    i32 RunLinear(u8* out, i32 frames, u32 valid);
    template <u32 Format>
    i32 RunLinearFormat(u8* out, i32 frames, u32 valid);
    i32 RunPoly(u8* out, i32 frames, u32 valid);

    bool m_poly = false;
    u32 m_format = 2;
    u32 m_channels = 2;
    u32 m_inputRate = 44100;
    u32 m_outputRate = 44100;
    u32 m_intermediateRate = 44100;
    Array<u8> m_input;
    u32 m_history = 0;
    u32 m_newFrames = 0;
    // Read position in frames of the input buffer, 16.16.
    u64 m_position = 0;
    u64 m_step = 65536;
    u64 m_decimationStep = 65536;
    u32 m_factor = 1;
    Array<FirFilter> m_filters;
    Array<f32> m_accumulators;
    bool m_quality = false;
};

// The same with 4-point polynomial interpolation (PolyInterpolate) computed in float;
// integer output is rounded half away from zero and clamped. It starts with one history
// frame of silence and its read position at 1.
class PolyResampler : public Resampler {
public:
    PolyResampler() : Resampler(true) {}
};
