#pragma once

#include "Audio/MixVoice.h"
#include "Core/Array.h"
#include "Core/Locks.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Core/Types.h"

class Module;
class Sample;
struct ModuleCell;
struct ModulePattern;
struct PlaybackDeviceInfo;

// One channel of a playing song: its cell, pitch, volume and effect state. Volumes and
// panning are on 0..255 scales; periods are Amiga periods (four times the classic ones)
// or linear periods, as the module says.
struct ModuleChannel {
    const ModuleCell* cell = nullptr;
    i32 period = 0;
    i32 arpeggioPeriod = -1;
    i32 arpeggioBasePeriod = 0;
    i32 vibratoOffset = 0;
    i32 portamentoTarget = -1;
    i32 instrument = -1;
    i32 slot = -1;
    i32 loopCounter = -1;
    i32 loopRow = -1;
    u8 volumeEnvelopeState = 0;  // 0 off, 1 on, 2 released
    u32 volumeEnvelopePosition = 0;
    i32 volumeEnvelopeValue = 256;
    u8 panningEnvelopeState = 0;
    u32 panningEnvelopePosition = 0;
    i32 panningEnvelopeValue = 128;
    i32 fadeOutLevel = 65536;
    i32 autoVibratoSweep = 0;
    i32 autoVibratoIncrement = 0;
    i32 autoVibratoDepth = 0;
    i32 tremorCounter = 0;
    i16 volume = 0;
    i16 tremoloOffset = 0;
    i16 panning = 128;
    i16 note = -1;
    i16 portamentoNote = -1;
    i16 arpeggioNote = -1;
    i16 periodSlide = 0;
    i16 oneShotSlide = 0;
    i16 volumeSlide = 0;
    i16 panningSlide = 0;
    i16 noteCut = -1;
    i16 noteDelay = -1;
    u8 mixVolume = 0;
    u8 mixPanning = 128;
    i8 finetune = 0;
    // Effect memories.
    u8 memShared = 0, memPortaUp = 0, memPortaDown = 0, memTonePorta = 0, memVibrato = 0, memOffset = 0,
       memVolumeSlide = 0, memFineUp = 0, memFineDown = 0, memFineVolumeUp = 0, memFineVolumeDown = 0,
       memGlobalSlide = 0, memPanningSlide = 0, memRetrigger = 0, memTremor = 0, memExtraFineUp = 0,
       memExtraFineDown = 0, memArpeggio = 0, memTremolo = 0;
    i8 arpeggioStep = -1;
    u8 arpeggioParameter = 0;
    u8 tonePortaSpeed = 0;
    u8 vibratoWaveform = 0, vibratoSpeed = 0, vibratoDepth = 0, vibratoDivisor = 1, vibratoFlags = 0,
       vibratoPosition = 0;
    u8 autoVibratoPosition = 0;
    u8 tremoloWaveform = 0, tremoloSpeed = 0, tremoloDepth = 0, tremoloPosition = 0;
    bool tremoloOn = false;
    u8 retriggerInterval = 0, retriggerCounter = 0, retriggerMode = 0;
    i16 keyOff = -1;
    u8 tremorOn = 0, tremorOff = 0;
    bool tremorActive = false;
    u8 tremorGate = 1;
    u8 glissando = 0;
    bool sliding = false;  // a tone portamento runs this row
};

// The tracker-module player. Its static tables are built once by InitTables, which the
// audio module's start-up runs; they are read-only afterwards. Rounding in the tables is
// half away from zero.
//
// A player renders one module into 32-bit stereo frames at its output rate, tick by tick,
// each tick mixed whole into a tick buffer (so that how callers split their requests never
// changes the output) and its first frames crossfaded from the previous tick's tail. Every
// operation takes the state lock; the played frames have a lock of their own. Tempo stays
// in 32..255 and speed in 1..255 wherever they are set, so a tick always fits the buffer.
// The order walk looks at each order at most once per step: a song without a playable
// order ends.
class ModulePlayer : public RefCounted {
public:
    // Linear pitch: period k in 0..kMaxLinearPeriod.
    static constexpr i32 kMaxLinearPeriod = 7744;
    static constexpr i32 kLinearPeriodCount = kMaxLinearPeriod + 1;
    static constexpr i32 kNoteCount = 128;
    // Amiga pitch: frequency = kAmigaClock / period, the period clamped to 27..8191.
    static constexpr u32 kAmigaClock = 14317456;
    static constexpr i32 kMinAmigaPeriod = 27;
    static constexpr i32 kMaxAmigaPeriod = 8191;
    // Output rates outside this range are refused.
    static constexpr u32 kMinRate = 1000;
    static constexpr u32 kMaxRate = 384000;
    static constexpr u32 kMinTempo = 32;
    // A song is measured for at most a day.
    static constexpr f64 kMaxSongSeconds = 86400.0;

    struct Tables {
        // F[k] = round(8363 * 2^((4608 - k) / 768)) Hz, falling with k; and ascending.
        u32 linearFrequency[kLinearPeriodCount];
        u32 linearFrequencyAscending[kLinearPeriodCount];
        // Note n: 7680 - 64 n up to note 119, 0 beyond; and ascending.
        i32 linearNotePeriod[kNoteCount];
        i32 linearNotePeriodAscending[kNoteCount];
        // Note n: four times the classic Amiga period (note 48 gives 1712), at least 27; and
        // ascending.
        i32 amigaNotePeriod[kNoteCount];
        i32 amigaNotePeriodAscending[kNoteCount];
        // Finetune f (-128..127) at index f + 128: round(65536 * 2^(f / 1536)).
        u32 finetuneFactor[256];
        // Instrument auto-vibrato: sine, square, rising ramp, falling ramp; -256..256.
        i16 autoVibratoWave[4][256];
        // Effect vibrato and tremolo: sine, ramp, square, random (drawn once); -256..256.
        i16 vibratoWave[4][64];
    };

    static void InitTables();
    static const Tables& GetTables();

    ModulePlayer();
    ~ModulePlayer() override;

    // kMinRate..kMaxRate, else false. A change resets the played frames and the order
    // positions and clears the buffers.
    bool SetSampleRate(u32 rate);
    u32 GetSampleRate();

    // Refuses null and empty modules; then Restart.
    bool SetModule(Module* module);
    // Plays a private deep copy (samples included), so the module may change afterwards.
    bool SetModuleCopy(const Module* module);
    bool Reload();
    void Restart();
    // An order below the order count becomes the next position; false otherwise.
    bool SetOrder(u32 order, bool restart, bool skipLock = false);
    bool PlaySubsong(u32 index);

    void Play(f32 fadeSeconds);
    void Stop(f32 fadeSeconds);
    void FadeIn(f32 seconds, bool skipLock = false);
    void FadeOut(f32 seconds, bool skipLock = false);
    bool IsFading();
    f32 GetFadeLevel();
    bool IsPlaying();
    bool HasEnded();
    f32 GetVolume();
    void SetVolume(f32 volume);
    f32 GetGain();
    // clamp(g, 0, 1) x 256, rounded.
    void SetGain(f32 gain);
    String GetSongName();
    Module* GetModule();
    void SetEndBehaviour(bool stopAtEnd, f32 fadeSeconds);

    // Adds frames of stereo output into out (interleaved 32-bit). Only channels == 2
    // renders; false (nothing added) without a playing module or for other counts.
    bool Render(i32 frames, i32* out, u32 channels, bool skipLock = false);
    // Renders info's channel count (2) into out as clamped 16-bit samples (overwritten).
    bool RenderConverted(i16* out, i32 frames, const PlaybackDeviceInfo& info);
    // Played frames / rate.
    f64 GetPosition();
    // Runs the song for n frames without producing sound.
    void SkipFrames(i64 frames);

    // Seconds until the song ends (loops back or stops), measured at 44,100 Hz; a negative
    // subsong measures from the current order. -1 without a module or for an unknown
    // subsong; 0 for a song without orders.
    f64 GetSongLength(i32 subsong);
    // The same in frames at 44,100 Hz (-1 without a module).
    i64 GetSongLengthFrames(i32 subsong);
    // Moves play to the given time of the subsong (a negative subsong: from the current
    // order): the following output equals what rendering from the start would give there,
    // to the bit. False (player unchanged) past the song's end.
    bool Seek(i32 subsong, f64 seconds);

    // The period of a note on a channel (its sample slot's relative note, base rate and the
    // channel's finetune applied); an Amiga period is rounded to the nearest whole one.
    i32 NoteToPeriod(i32 note, i32 channel);
    // A copy of a channel's state (a default one for a channel past the module's).
    ModuleChannel GetChannel(i32 channel);
    // The order and row playing (row -1 before the first).
    void GetSongPosition(i32* order, i32* row);
    u32 GetFramesPerTick();
    u32 GetTempo();
    u32 GetSpeed();

private:
    struct Voice {
        MixCursor cursor;
        const Sample* sample = nullptr;
        bool active = false;
        u32 volume = 0;  // cursor scale, the value the last tick ended on
        u32 pan = 1u << 23;
    };
    struct Song {
        i32 order = 0;
        i32 row = -1;
        i32 pendingRow = -1;
        i32 loopRow = -1;
        i16 countdown = 0;
        u8 speed = 6;
        u8 patternDelay = 0;
        u8 tempo = 125;
        u8 globalVolume = 255;
        i16 globalSlide = 0;
        bool breakSeen = false;
        bool jumped = true;
        bool ended = false;
        bool stopped = false;  // no playable order
        i32 nextOrder = -1;
        i32 nextRow = -1;
        bool firstTick = false;
    };

    bool RenderLocked(i32 frames, i32* out);
    void BeginTick();
    void MoveTail();
    void RenderTail(const Voice* voices, i32 count);
    void SetTempo(u32 tempo);
    void SetSpeed(u32 speed);
    void UpdateTickLength();
    void ResetBuffers();
    void RestartLocked();
    void SetInstrument(i32 channel, i32 instrument);
    i32 NoteToPeriodLocked(i32 note, i32 channel) const;
    u32 PeriodToFrequency(i32 period) const;
    i32 ClampPeriod(i32 period) const;
    i32 NearestNotePeriod(i32 period) const;
    void Tick();
    void ProcessRow();
    bool FindRow(i32* order, i32* row);
    void OnSongEnd();
    void TriggerCell(i32 channel, const ModuleCell& cell);
    void NoteOn(i32 channel, i32 note);
    void KeyOff(ModuleChannel& c);
    void ApplyVolumeColumn(ModuleChannel& c, u8 v);
    void ApplyEffect(i32 channel, const ModuleCell& cell);
    void ApplyExtended(i32 channel, u8 command, u8 x);
    void TickChannel(i32 channel);
    void UpdateEnvelopes(ModuleChannel& c);
    void PrepareVoices();
    void MixTick(bool skip);
    bool Positioned(ModulePlayer& player, i32 subsong);
    const ModulePattern* PatternAt(i32 order) const;

    Mutex m_stateLock;
    Mutex m_positionLock;
    u32 m_rate = 44100;
    u32 m_framesPerTick = 882;
    u32 m_declickFrames = 216;
    Array<i32> m_tick;     // stereo frames of the current tick
    Array<i32> m_declick;  // new tail, then previous tail
    Array<i32> m_scratch;
    u32 m_tickRead = 0;
    u32 m_tickLength = 0;
    bool m_hasTail = false;
    f32 m_volume = 1.0f;
    f32 m_fadeLevel = 1.0f;
    f32 m_fadeSpeed = 0.0f;
    bool m_playing = false;
    bool m_stopWhenFaded = false;
    bool m_stopAtEnd = false;
    f32 m_endFade = 0.0f;
    u32 m_gain = 128;
    RefPtr<Module> m_module;
    Array<ModuleChannel> m_channels;
    Array<Voice> m_voices;
    Song m_song;
    i64 m_playedFrames = 0;
    Array<i32> m_orderFirstRow;
    Array<u8> m_visited;
    Array<i64> m_orderFrames;
};
