// The tracker-module player.
//
// Sections: helpers; set-up and accessors; pitch; rows and the order walk; cells and
// effects; ticks and envelopes; voices and mixing; rendering; length and seeking.

#include "Audio/ModulePlayer.h"

#include <math.h>
#include <string.h>

#include "Audio/Module.h"
#include "Audio/Playback/PlaybackDevice.h"
#include "Audio/Sample.h"

namespace {

// ---- Helpers ----

template <class T>
T Clamp(T v, T lo, T hi) {
    // With lo above hi the result would depend on the order of these tests, so callers pass lo <=
    // hi.
    return v < lo ? lo : v > hi ? hi : v;
}

// A stored 0..255 volume on the 0..64 scale, and back.
i32 To64(i32 v) { return (Clamp(v, 0, 255) * 64 + 63) / 255; }
// Undoes To64 exactly for 0 to 64: 32 is stored as 32 * 255 >> 6 = 127, and To64 gives (127 * 64 +
// 63) / 255 = 32 again. The +63 in To64 makes up for the fraction dropped here, so repeated slides
// do not drift.
i16 From64(i32 u) { return i16(Clamp(u, 0, 64) * 255 >> 6); }
// Slides work in 1/64 steps although the volume is stored as 0..255. 127 with delta -4 goes 32 ->
// 28 -> 111. From64 clamps, so a slide past either end stops at 0 or 255.
i16 Slide64(i32 v, i32 delta) { return From64(To64(v) + delta); }

// Upper bound of a voice's target volume in PrepareVoices.
constexpr u32 kVolumeMax = 1u << 24;

}  // namespace

// ---- Set-up and accessors ----

ModulePlayer::ModulePlayer() {
    m_stateLock.Init(true);
    m_positionLock.Init(true);
    // Must come before ResetBuffers, which sizes the declick buffer from m_declickFrames.
    UpdateTickLength();
    ResetBuffers();
}

ModulePlayer::~ModulePlayer() {
    m_module.Reset();
    m_channels.Destroy();
    m_voices.Destroy();
    m_tick.Destroy();
    m_declick.Destroy();
    m_scratch.Destroy();
}

// Depends on both m_rate and the tempo, so it has to run again whenever either changes. At 44100
// Hz and tempo 125 a tick is 44100 * 5 / 250 = 882 frames and the declick crossfade is 44100 / 204
// = 216 frames.
void ModulePlayer::UpdateTickLength() {
    m_framesPerTick = m_rate * 5 / (2 * u32(m_song.tempo));
    m_declickFrames = m_rate / 204;
    if (m_declickFrames < 1)
        m_declickFrames = 1;
}

void ModulePlayer::ResetBuffers() {
    // Room for the longest tick (tempo kMinTempo).
    m_tick.Resize(i32(m_rate * 5 / (2 * kMinTempo) * 2));
    memset(m_tick.Data(), 0, u64(m_tick.Count()) * sizeof(i32));
    // Two stereo blocks of m_declickFrames each: the first takes the tail rendered after the
    // current tick, the second holds the previous tick's tail, which MixTick fades out from.
    m_declick.Resize(i32(m_declickFrames * 4));
    memset(m_declick.Data(), 0, u64(m_declick.Count()) * sizeof(i32));
    // With read and length equal, the next render starts a new tick instead of playing leftover
    // frames.
    m_tickRead = m_tickLength = 0;
}

// The lower limit keeps a tick within the room ResetBuffers reserved and the divisor in
// UpdateTickLength above zero. When a row sets the tempo, its first tick already has the new
// length, because MixTick reads m_framesPerTick after Tick has run.
void ModulePlayer::SetTempo(u32 tempo) {
    m_song.tempo = u8(Clamp<u32>(tempo, kMinTempo, 255));
    UpdateTickLength();
}

// Speed must stay at least 1, since Tick takes the countdown modulo the speed.
void ModulePlayer::SetSpeed(u32 speed) { m_song.speed = u8(Clamp<u32>(speed, 1, 255)); }

// A rate out of range changes nothing, and the current rate returns early without disturbing the
// buffers. A real change keeps the place in the song but restarts the time count, because the
// stored frame counts are in units of the old rate.
bool ModulePlayer::SetSampleRate(u32 rate) {
    MutexLock lock(&m_stateLock);
    if (rate < kMinRate || rate > kMaxRate)
        return false;
    if (rate == m_rate)
        return true;
    {
        // GetPosition divides m_playedFrames by m_rate under this lock alone, so the two must
        // change together.
        MutexLock position(&m_positionLock);
        m_rate = rate;
        m_playedFrames = 0;
    }
    for (i64& f : m_orderFrames)
        f = -1;
    UpdateTickLength();
    ResetBuffers();
    return true;
}

u32 ModulePlayer::GetSampleRate() {
    MutexLock lock(&m_stateLock);
    return m_rate;
}

// Checks the module before touching any state, so a refused one leaves the current module playing.
// On success play goes back to the start of the song; m_playing and the fade are left as they are,
// so a playing player carries on with the new module.
bool ModulePlayer::SetModule(Module* module) {
    MutexLock lock(&m_stateLock);
    if (!module || module->kind == Module::kEmpty || module->channelCount < 1 ||
        module->channelCount > u32(Module::kMaxChannels))
        return false;
    m_module = RefPtr<Module>(module);
    const i32 orders = module->orders.Count();
    // Maps an order and row to one flat index into m_visited. A missing or empty pattern still
    // takes one slot: patterns of 64 rows, none and 32 rows start at 0, 64 and 65, with 97 rows in
    // total.
    m_orderFirstRow.Resize(orders + 1);
    i32 rows = 0;
    for (i32 o = 0; o < orders; ++o) {
        m_orderFirstRow[o] = rows;
        const ModulePattern* p = module->OrderPattern(u32(o));
        rows += p && p->rows > 0 ? p->rows : 1;
    }
    m_orderFirstRow[orders] = rows;
    m_visited.Resize(rows + 1);
    m_orderFrames.Resize(orders + 1);
    m_channels.Resize(i32(module->channelCount));
    m_voices.Resize(i32(module->channelCount));
    ResetBuffers();
    // Also clears m_visited and m_orderFrames, which were just resized, and resets the channels
    // and voices to match the new module.
    RestartLocked();
    return true;
}

bool ModulePlayer::SetModuleCopy(const Module* module) {
    if (!module)
        return false;
    // The local reference keeps the copy alive until SetModule has taken its own.
    RefPtr<Module> copy(new Module(*module));
    // Copied slots would otherwise still refer to the source module's Sample objects, so each
    // filled slot gets a new one.
    for (ModuleSampleSlot& slot : copy->slots)
        if (slot.sample)
            slot.sample = RefPtr<Sample>(new Sample(*slot.sample));
    return SetModule(copy.Get());
}

// Holds its own reference across the gap between the two locks, then goes through the full set-up
// in SetModule. Without a module SetModule gets null and the result is false.
bool ModulePlayer::Reload() {
    RefPtr<Module> module;
    {
        MutexLock lock(&m_stateLock);
        module = m_module;
    }
    return SetModule(module.Get());
}

void ModulePlayer::Restart() {
    MutexLock lock(&m_stateLock);
    RestartLocked();
}

// The caller holds m_stateLock. Puts channels, voices and song state back to the module's initial
// values; buffered frames of the current tick are left alone.
void ModulePlayer::RestartLocked() {
    if (!m_module)
        return;
    const Module& m = *m_module;
    for (i32 c = 0; c < m_channels.Count(); ++c) {
        m_channels[c] = ModuleChannel();
        m_voices[c] = Voice();
        ModuleChannel& ch = m_channels[c];
        ch.panning = c < m.initialPanning.Count() ? m.initialPanning[c] : 128;
        // SetInstrument looks up the sample slot through the key map only when the channel has a
        // note, so a stand-by note of 48 is lent for the call and taken away again below. Panning
        // is set beforehand because a slot with its own panning overrides it.
        ch.note = 48;
        const i32 ins = c < m.initialInstrument.Count() ? m.initialInstrument[c] : 255;
        SetInstrument(c, ins == 255 ? -1 : ins);
        ch.note = -1;
    }
    // Has to precede the setters below, which write speed and tempo into m_song; SetTempo also
    // brings m_framesPerTick up to date.
    m_song = Song();
    SetSpeed(m.initialSpeed);
    SetTempo(m.initialTempo);
    m_song.globalVolume = m.initialGlobalVolume;
    memset(m_visited.Data(), 0, u64(m_visited.Count()));
    for (i64& f : m_orderFrames)
        f = -1;
    MutexLock position(&m_positionLock);
    m_playedFrames = 0;
}

// Moves play to row 0 of an order. Without restart the channels, tempo and visited rows stay as
// they are. A caller that already holds m_stateLock passes skipLock.
bool ModulePlayer::SetOrder(u32 order, bool restart, bool skipLock) {
    MutexLock lock(&m_stateLock, skipLock);
    if (!m_module || order >= u32(m_module->orders.Count()))
        return false;
    if (restart)
        RestartLocked();
    m_song.order = i32(order);
    // Row -1 together with jumped makes ProcessRow enter the order at row 0, and countdown 0 makes
    // the very next Tick read that row. Frames left over from the current tick are still played
    // first.
    m_song.row = -1;
    m_song.pendingRow = -1;
    m_song.nextOrder = -1;
    m_song.countdown = 0;
    m_song.jumped = true;
    return true;
}

bool ModulePlayer::PlaySubsong(u32 index) {
    MutexLock lock(&m_stateLock);
    if (!m_module || index >= u32(m_module->subsongs.Count()))
        return false;
    return SetOrder(m_module->subsongs[i32(index)].firstOrder, true, true);
}

// Resumes from the current place rather than rewinding. Clearing m_stopWhenFaded cancels a Stop
// whose fade is still running, and the level then rises from wherever it was.
void ModulePlayer::Play(f32 fadeSeconds) {
    MutexLock lock(&m_stateLock);
    m_playing = true;
    m_stopWhenFaded = false;
    FadeIn(fadeSeconds, true);
}

void ModulePlayer::Stop(f32 fadeSeconds) {
    MutexLock lock(&m_stateLock);
    // Tells Tick to clear m_playing once the level reaches zero. With no fade time FadeOut drops
    // the level at once and the check below stops play right here.
    m_stopWhenFaded = true;
    FadeOut(fadeSeconds, true);
    if (m_fadeLevel <= 0.0f)
        m_playing = false;
}

void ModulePlayer::FadeIn(f32 seconds, bool skipLock) {
    MutexLock lock(&m_stateLock, skipLock);
    if (fabsf(seconds) < 0.00001f) {
        m_fadeLevel = 1.0f;
        m_fadeSpeed = 0.0f;
    } else {
        // The speed holds the seconds for a full 0 to 1 swing, not a rate, and its sign gives the
        // direction. A two-second fade in from level 0.5 therefore takes one second. Zero means no
        // fade, which is why tiny times are handled above and never reach the division in Tick.
        m_fadeSpeed = fabsf(seconds);
    }
}

// Lowers the level without stopping play by itself; that happens only if m_stopWhenFaded is set as
// well.
void ModulePlayer::FadeOut(f32 seconds, bool skipLock) {
    MutexLock lock(&m_stateLock, skipLock);
    if (fabsf(seconds) < 0.00001f) {
        m_fadeLevel = 0.0f;
        m_fadeSpeed = 0.0f;
    } else {
        m_fadeSpeed = -fabsf(seconds);
    }
}

bool ModulePlayer::IsFading() {
    MutexLock lock(&m_stateLock);
    return m_fadeSpeed != 0.0f;
}

f32 ModulePlayer::GetFadeLevel() {
    MutexLock lock(&m_stateLock);
    return m_fadeLevel;
}

bool ModulePlayer::IsPlaying() {
    MutexLock lock(&m_stateLock);
    return m_playing;
}

// Stays true after the first end even if the song loops on, until a restart replaces m_song or a
// seek copies in another one.
bool ModulePlayer::HasEnded() {
    MutexLock lock(&m_stateLock);
    return m_song.ended;
}

f32 ModulePlayer::GetVolume() {
    MutexLock lock(&m_stateLock);
    return m_volume;
}

void ModulePlayer::SetVolume(f32 volume) {
    MutexLock lock(&m_stateLock);
    // The comparisons are arranged so that NaN fails the first one and becomes 0.
    m_volume = volume > 0.0f ? (volume < 1.0f ? volume : 1.0f) : 0.0f;
}

f32 ModulePlayer::GetGain() {
    MutexLock lock(&m_stateLock);
    return f32(m_gain) / 256.0f;
}

void ModulePlayer::SetGain(f32 gain) {
    MutexLock lock(&m_stateLock);
    const f32 g = gain > 0.0f ? (gain < 1.0f ? gain : 1.0f) : 0.0f;
    // Stored in 1/256 steps with 256 as unity, which PrepareVoices tests for to skip the scaling.
    // A gain of 0.5 becomes 128.
    m_gain = u32(g * 256.0f + 0.5f);
}

String ModulePlayer::GetSongName() {
    MutexLock lock(&m_stateLock);
    return m_module ? m_module->name : String();
}

// The pointer carries no reference of its own. A caller that wants to keep the module beyond the
// next SetModule must take one.
Module* ModulePlayer::GetModule() {
    MutexLock lock(&m_stateLock);
    return m_module.Get();
}

// Takes effect when OnSongEnd next runs. With stopAtEnd false the song loops and fadeSeconds is
// not used.
void ModulePlayer::SetEndBehaviour(bool stopAtEnd, f32 fadeSeconds) {
    MutexLock lock(&m_stateLock);
    m_stopAtEnd = stopAtEnd;
    m_endFade = fadeSeconds;
}

// Returns a snapshot, or a default channel for a bad index. The snapshot's cell pointer still
// refers to pattern data held by the module.
ModuleChannel ModulePlayer::GetChannel(i32 channel) {
    MutexLock lock(&m_stateLock);
    return channel >= 0 && channel < m_channels.Count() ? m_channels[channel] : ModuleChannel();
}

void ModulePlayer::GetSongPosition(i32* order, i32* row) {
    MutexLock lock(&m_stateLock);
    *order = m_song.order;
    *row = m_song.row;
}

u32 ModulePlayer::GetFramesPerTick() {
    MutexLock lock(&m_stateLock);
    return m_framesPerTick;
}

u32 ModulePlayer::GetTempo() {
    MutexLock lock(&m_stateLock);
    return m_song.tempo;
}

u32 ModulePlayer::GetSpeed() {
    MutexLock lock(&m_stateLock);
    return m_song.speed;
}

f64 ModulePlayer::GetPosition() {
    // Takes only the position lock, so a caller does not wait for a render in progress. The value
    // moves in whole ticks, because BeginTick adds the full tick before its frames are played.
    MutexLock lock(&m_positionLock);
    return f64(m_playedFrames) / f64(m_rate);
}

// ---- Pitch ----

i32 ModulePlayer::NoteToPeriod(i32 note, i32 channel) {
    MutexLock lock(&m_stateLock);
    return NoteToPeriodLocked(note, channel);
}

// Works out the wanted frequency from the note, the slot's relative note and base rate and the
// channel's finetune, then turns it back into a period. The channel's slot and finetune must be
// set first. A channel out of range gives the plain note at the default base rate.
i32 ModulePlayer::NoteToPeriodLocked(i32 note, i32 channel) const {
    if (!m_module)
        return 0;
    const Tables& t = GetTables();
    const Module& m = *m_module;
    i32 relative = 0;
    f64 base = Module::kDefaultBaseRate;
    i32 finetune = 0;
    if (channel >= 0 && channel < m_channels.Count()) {
        const ModuleChannel& c = m_channels[channel];
        finetune = c.finetune;
        if (c.slot >= 0 && c.slot < m.slots.Count()) {
            relative = m.slots[c.slot].relativeNote;
            // A negative base rate in the slot means the default stays.
            if (m.slots[c.slot].baseRate >= 0)
                base = m.slots[c.slot].baseRate;
        }
    }
    const i32 n = Clamp(note + relative, 0, kNoteCount - 1);
    const f64 f = m.amigaPeriods ? f64(kAmigaClock) / f64(t.amigaNotePeriod[n])
                                 : f64(t.linearFrequency[Clamp(t.linearNotePeriod[n], 0, kMaxLinearPeriod)]);
    // Finetune runs from -128 to 127, so adding 128 gives a table index of 0 to 255.
    const f64 wanted = f * base * f64(t.finetuneFactor[finetune + 128]) / 548077568.0;
    // Written this way round to catch NaN as well as zero. The largest period is the lowest pitch.
    if (!(wanted > 0.0))
        return m.amigaPeriods ? kMaxAmigaPeriod : kMaxLinearPeriod;
    if (m.amigaPeriods)
        return i32(Clamp(f64(kAmigaClock) / wanted, f64(kMinAmigaPeriod), f64(kMaxAmigaPeriod)) + 0.5);
    // Nearest table frequency; ties go to the lower one.
    const u32* a = t.linearFrequencyAscending;
    // Finds the first table entry not below the wanted frequency, then compares it with its lower
    // neighbour. For entries 100 and 110 and a wanted 104 the search stops at 110, and since 4 <=
    // 6 the result steps back to 100. If the wanted frequency is above the whole table, the search
    // ends on the last entry.
    i32 lo = 0, hi = kLinearPeriodCount - 1;
    while (lo < hi) {
        const i32 mid = (lo + hi) / 2;
        if (f64(a[mid]) < wanted)
            lo = mid + 1;
        else
            hi = mid;
    }
    i32 j = lo;
    if (j > 0 && wanted - f64(a[j - 1]) <= f64(a[j]) - wanted)
        j = j - 1;
    // Frequency falls as the period grows, so index j of the ascending table is period
    // kMaxLinearPeriod - j.
    return kMaxLinearPeriod - j;
}

i32 ModulePlayer::ClampPeriod(i32 period) const {
    if (m_module && m_module->amigaPeriods)
        return Clamp(period, kMinAmigaPeriod, kMaxAmigaPeriod);
    return Clamp(period, 0, kMaxLinearPeriod);
}

// Clamps again although the stored period is already bounded, because PrepareVoices adds vibrato
// and arpeggio offsets after the last ClampPeriod.
u32 ModulePlayer::PeriodToFrequency(i32 period) const {
    if (m_module && m_module->amigaPeriods)
        return kAmigaClock / u32(Clamp(period, kMinAmigaPeriod, kMaxAmigaPeriod));
    return GetTables().linearFrequency[Clamp(period, 0, kMaxLinearPeriod)];
}

// Used for glissando. On a tie the strict comparison keeps the earlier entry, which is the smaller
// period and so the higher pitch.
i32 ModulePlayer::NearestNotePeriod(i32 period) const {
    const Tables& t = GetTables();
    const i32* a = m_module && m_module->amigaPeriods ? t.amigaNotePeriodAscending : t.linearNotePeriodAscending;
    i32 best = a[0];
    for (i32 i = 1; i < kNoteCount; ++i)
        if (abs(a[i] - period) < abs(best - period))
            best = a[i];
    return best;
}

// ---- Rows and the order walk ----

const ModulePattern* ModulePlayer::PatternAt(i32 order) const {
    return order >= 0 ? m_module->OrderPattern(u32(order)) : nullptr;
}

// Resolves the order to play from *order: past the song's end (or an end marker) play
// wraps to the restart position, skip markers and missing patterns are passed over. Each
// order is looked at once at most; false when none can be played.
bool ModulePlayer::FindRow(i32* order, i32* row) {
    const Module& m = *m_module;
    // The stored song length may differ from the size of the order list, so the shorter one
    // counts.
    const i32 count = i32(m.songLength < u32(m.orders.Count()) ? m.songLength : u32(m.orders.Count()));
    if (count < 1)
        return false;
    i32 o = *order;
    // The bound ends the search when no order has a playable pattern, or when the restart position
    // is itself an end marker, which would otherwise repeat without end.
    for (i32 step = 0; step <= count + 1; ++step) {
        if (o < 0 || o >= count || (m.kind == Module::kS3m && m.orders[o] == Module::kOrderEnd)) {
            o = i32(m.restartPosition) < count ? i32(m.restartPosition) : 0;
            *row = 0;
            if (m.kind == Module::kS3m && m.orders[o] == Module::kOrderEnd)
                continue;
        }
        const ModulePattern* p = PatternAt(o);
        if (!p || p->rows < 1) {
            // The row is dropped along with the skipped order, so a break row meant for that
            // pattern does not carry over to the next one.
            ++o;
            *row = 0;
            continue;
        }
        if (*row < 0 || *row >= p->rows)
            *row = 0;
        *order = o;
        return true;
    }
    return false;
}

// Forgets the visited rows so that a looping song can be found to end again the next time round,
// and restarts the time count. With m_stopAtEnd it also starts the closing fade, which stops play
// when it is done.
void ModulePlayer::OnSongEnd() {
    memset(m_visited.Data(), 0, u64(m_visited.Count()));
    for (i64& f : m_orderFrames)
        f = -1;
    {
        MutexLock position(&m_positionLock);
        m_playedFrames = 0;
    }
    // The row that ended the song is already entered: play goes on from it.
    m_song.ended = true;
    if (m_stopAtEnd) {
        m_stopWhenFaded = true;
        FadeOut(m_endFade, true);
    }
}

// Chooses the next row and starts its cells. A forced position comes first, then a pattern loop,
// then a jump or break, and otherwise the following row. entry marks the cases that enter an
// order; a pattern loop is not one, so its repeats are not taken for the end of the song.
void ModulePlayer::ProcessRow() {
    Song& s = m_song;
    i32 order = s.order;
    i32 row;
    bool entry = false;
    if (s.jumped || s.row < 0) {
        row = s.row < 0 ? 0 : s.row;
        entry = true;
    } else if (s.pendingRow >= 0) {
        row = s.pendingRow;
    } else if (s.nextOrder >= 0) {
        order = s.nextOrder;
        row = s.nextRow;
        entry = true;
    } else {
        row = s.row + 1;
        const ModulePattern* p = PatternAt(order);
        if (!p || row >= p->rows) {
            ++order;
            row = 0;
            entry = true;
        }
    }
    // The requests are cleared before the cells are read, since the cells of this row may make new
    // ones.
    s.pendingRow = -1;
    s.nextOrder = -1;
    s.nextRow = -1;
    s.jumped = false;
    if (!FindRow(&order, &row)) {
        // Nothing playable: the song ends and its channels fall silent.
        s.stopped = true;
        for (ModuleChannel& c : m_channels)
            c.volume = 0;
        OnSongEnd();
        return;
    }
    s.order = order;
    s.row = row;
    const i32 bit = m_orderFirstRow[order] + row;
    if (entry) {
        // A loop start belongs to the pass through its pattern; -1 makes a later loop go back to
        // row 0.
        for (ModuleChannel& c : m_channels)
            c.loopRow = -1;
        // Entering an order at a row already played means the song has come round. With orders 0
        // and 1 and restart position 0, the second arrival at order 0, row 0 ends the song.
        if (m_visited[bit]) {
            OnSongEnd();
            if (m_stopAtEnd)
                return;
        }
        // Taken after OnSongEnd, which locks it too. The first arrival at an order records the
        // time; a later one sets the time back to that record, so the shown position follows the
        // place in the song rather than the time spent playing.
        MutexLock position(&m_positionLock);
        if (m_orderFrames[order] < 0)
            m_orderFrames[order] = m_playedFrames;
        else
            m_playedFrames = m_orderFrames[order];
    }
    m_visited[bit] = 1;

    const ModulePattern* p = PatternAt(order);
    const ModuleCell* cells = p->Row(row);
    const bool s3m = m_module->playMode == Module::kPlayS3m;
    i32 jumpOrder = -1, breakRow = -1;
    // Channels beyond the pattern's width keep their state from the row before.
    for (i32 c = 0; c < m_channels.Count() && c < p->channels; ++c) {
        ModuleChannel& ch = m_channels[c];
        const ModuleCell& cell = cells[c];
        // Kept for the rest of the row because a delayed note is triggered from it later in
        // TickChannel. The resets that follow clear what lasts for one row, while the effect
        // memories, speeds, depths and waveforms stay.
        ch.cell = &cell;
        ch.arpeggioStep = -1;
        ch.arpeggioPeriod = -1;
        ch.vibratoFlags = 0;
        ch.vibratoOffset = 0;
        ch.tremoloOn = false;
        ch.tremoloOffset = 0;
        ch.periodSlide = 0;
        ch.oneShotSlide = 0;
        ch.volumeSlide = 0;
        ch.panningSlide = 0;
        ch.noteCut = -1;
        ch.noteDelay = -1;
        ch.retriggerInterval = 0;
        ch.keyOff = -1;
        ch.tremorActive = false;
        ch.tremorGate = 1;
        ch.sliding = false;
        // Finetune and note delay come first.
        if (cell.effect == 14) {
            const u8 sub = cell.parameter >> 4, x = cell.parameter & 15;
            if ((s3m && sub == 2) || (!s3m && sub == 5))
                ch.finetune = m_module->playMode == Module::kPlayXm ? i8(x * 16 - 128) : i8(u8(x * 16));
            // The whole cell waits, instrument and volume included, until TickChannel has counted
            // the delay down. A delay of 0 triggers it now.
            if (sub == 0xD && x > 0) {
                ch.noteDelay = x;
                continue;
            }
        }
        TriggerCell(c, cell);
        if (cell.effect == 11) {
            jumpOrder = cell.parameter;
        } else if (cell.effect == 13) {
            // The two digits are read as decimal, so 0x25 means row 25.
            breakRow = (cell.parameter >> 4) * 10 + (cell.parameter & 15);
        }
    }
    // A jump alone starts at row 0, a break alone goes to the next order, and both together
    // combine: jump 5 with break 0x12 goes to order 5, row 12. When several channels ask, the last
    // one wins. Clearing pendingRow lets a jump or break override a pattern loop on the same row.
    if (jumpOrder >= 0 || breakRow >= 0) {
        s.breakSeen = true;
        s.nextOrder = jumpOrder >= 0 ? jumpOrder : order + 1;
        s.nextRow = breakRow >= 0 ? breakRow : 0;
        // A break row past the target pattern starts it at row 0 (FindRow bounds it).
        s.pendingRow = -1;
    }
}

// ---- Cells and effects ----

void ModulePlayer::SetInstrument(i32 channel, i32 instrument) {
    const Module& m = *m_module;
    ModuleChannel& c = m_channels[channel];
    if (instrument < 0 || instrument >= m.instruments.Count()) {
        // An unknown instrument is none.
        c.instrument = -1;
        c.slot = -1;
        // In the two MOD play modes an unknown instrument silences the channel; in the others the
        // volume is left as it was.
        if (m.playMode == Module::kPlayMod15 || m.playMode == Module::kPlayMod31)
            c.volume = 0;
        return;
    }
    c.instrument = instrument;
    const ModuleInstrument& ins = m.instruments[instrument];
    // Without a note there is no key to look up, and the channel keeps its earlier slot. NoteOn
    // repeats the lookup, as a later note may map to another sample of the same instrument.
    if (c.note >= 0 && c.note < ModuleInstrument::kKeyCount) {
        const i32 at = ins.keyMap[c.note];
        c.slot = at < ins.samples.Count() ? ins.samples[at] : -1;
    }
    if (c.slot >= 0 && c.slot < m.slots.Count()) {
        const ModuleSampleSlot& slot = m.slots[c.slot];
        c.volume = slot.volume;
        // A panning of -1 in the slot means the channel keeps its own.
        if (slot.panning != -1)
            c.panning = slot.panning;
        c.finetune = slot.finetune;
    }
    // Bit 2 of the waveform asks for the oscillator to run on across notes instead of starting
    // again.
    if (!(c.vibratoWaveform & 4))
        c.vibratoPosition = 0;
    c.tremorCounter = 0;
    c.autoVibratoSweep = ins.vibratoSweep;
    c.autoVibratoDepth = 0;
    c.autoVibratoPosition = 0;
    c.volumeEnvelopePosition = 0;
    c.panningEnvelopePosition = 0;
    // The envelope states are 0 for no envelope, 1 for running with the key held and 2 for
    // released. The values below are neutral: 256 is full volume, 128 leaves panning alone and
    // 65536 is no fade-out.
    c.volumeEnvelopeState = (ins.volumeEnvelope.flags & ModuleEnvelope::kOn) ? 1 : 0;
    c.panningEnvelopeState = (ins.panningEnvelope.flags & ModuleEnvelope::kOn) ? 1 : 0;
    c.volumeEnvelopeValue = 256;
    c.panningEnvelopeValue = 128;
    c.fadeOutLevel = 65536;
}

// Starts the voice at the beginning of its sample. The volume is not touched, so a note without an
// instrument number sounds at the volume the channel already has.
void ModulePlayer::NoteOn(i32 channel, i32 note) {
    const Module& m = *m_module;
    ModuleChannel& c = m_channels[channel];
    Voice& v = m_voices[channel];
    c.note = i16(note);
    if (c.instrument >= 0 && note >= 0 && note < ModuleInstrument::kKeyCount) {
        const ModuleInstrument& ins = m.instruments[c.instrument];
        const i32 at = ins.keyMap[note];
        c.slot = at < ins.samples.Count() ? ins.samples[at] : -1;
    }
    // Needs the slot chosen above, whose relative note and base rate enter the period.
    c.period = NoteToPeriodLocked(note, channel);
    c.portamentoTarget = -1;
    c.fadeOutLevel = 65536;
    if (!(c.vibratoWaveform & 4))
        c.vibratoPosition = 0;
    if (!(c.tremoloWaveform & 4))
        c.tremoloPosition = 0;
    // With no valid slot or sample the voice becomes inactive, so the previous note does not sound
    // on under the new one.
    const Sample* sample = c.slot >= 0 && c.slot < m.slots.Count() ? m.slots[c.slot].sample.Get() : nullptr;
    v.sample = sample;
    v.active = sample != nullptr;
    v.cursor.position = 0;
    v.cursor.fraction = 0;
}

// Releases the note: state 2 lets the envelopes pass their sustain point and starts the fade-out
// in UpdateEnvelopes. Without a volume envelope there is nothing to fade, so the volume goes to
// zero at once.
void ModulePlayer::KeyOff(ModuleChannel& c) {
    if (c.volumeEnvelopeState == 1)
        c.volumeEnvelopeState = 2;
    if (c.panningEnvelopeState == 1)
        c.panningEnvelopeState = 2;
    if (c.volumeEnvelopeState == 0)
        c.volume = 0;
}

// Runs at the start of the row, or later for a delayed note. The order matters: the instrument
// sets the default volume, the note starts the voice, the volume column overrides the default and
// the effect comes last. A sample offset thus moves a cursor that NoteOn has already reset.
void ModulePlayer::TriggerCell(i32 channel, const ModuleCell& cell) {
    const Module& m = *m_module;
    ModuleChannel& c = m_channels[channel];
    const bool xm = m.playMode == Module::kPlayXm;
    // With tone portamento the note is the target to slide to and does not restart the sample.
    const bool porta = cell.IsTonePortamento() && cell.note < ModuleCell::kKeyOff;
    const bool playsNote = cell.note < ModuleCell::kKeyOff && !porta;
    if (cell.instrument) {
        // Set before SetInstrument so that its key map lookup uses the new note.
        if (playsNote)
            c.note = i16(cell.note);
        // Cell instruments count from 1. In XM an instrument without a freshly played note does
        // not switch instruments but sets the current one up again, restoring its volume and
        // envelopes; beside a key-off it does nothing.
        if (!xm || playsNote)
            SetInstrument(channel, cell.instrument - 1);
        else if (cell.note != ModuleCell::kKeyOff)
            SetInstrument(channel, c.instrument);
    }
    if (cell.note == ModuleCell::kKeyOff) {
        KeyOff(c);
    } else if (porta) {
        c.portamentoNote = i16(cell.note);
        c.portamentoTarget = NoteToPeriodLocked(cell.note, channel);
    } else if (playsNote) {
        NoteOn(channel, cell.note);
    }
    if (cell.volume)
        ApplyVolumeColumn(c, cell.volume);
    if (cell.effect < 128)
        ApplyEffect(channel, cell);
}

// Settings and fine slides act here at once, while the slides at 0x60, 0x70, 0xD0 and 0xE0 are
// stored for TickChannel to apply tick by tick.
void ModulePlayer::ApplyVolumeColumn(ModuleChannel& c, u8 v) {
    const i32 x = v & 15;
    if (v >= 0x10 && v <= 0x5F) {
        // Rescales the 0..64 volume as From64 does: 0x30 gives 32 * 255 >> 6 = 127.
        c.volume = i16((v - 16) * 255 >> 6);
    } else if (v >= 0x60 && v <= 0x6F) {
        c.volumeSlide = i16(-x);
    } else if (v >= 0x70 && v <= 0x7F) {
        c.volumeSlide = i16(x);
    } else if (v >= 0x80 && v <= 0x8F) {
        c.volume = Slide64(c.volume, -x);
    } else if (v >= 0x90 && v <= 0x9F) {
        c.volume = Slide64(c.volume, x);
    } else if (v >= 0xA0 && v <= 0xAF) {
        if (x)
            c.vibratoSpeed = u8(x);
        c.memVibrato = u8((c.memVibrato & 0x0F) | (x << 4));
    } else if (v >= 0xB0 && v <= 0xBF) {
        if (x)
            c.vibratoDepth = u8(x);
        // Bit 0 marks vibrato from the volume column and bit 1 vibrato from an effect. Either one
        // runs it, but the divisor for fine vibrato applies only to bit 1.
        c.vibratoFlags |= 1;
    } else if (v >= 0xC0 && v <= 0xCF) {
        // Spreads the nibble over the full range, as 15 * 17 = 255.
        c.panning = i16(x * 17);
    } else if (v >= 0xD0 && v <= 0xDF) {
        c.panningSlide = i16(-x);
    } else if (v >= 0xE0 && v <= 0xEF) {
        c.panningSlide = i16(x);
    } else if (v >= 0xF0) {
        if (x)
            c.tonePortaSpeed = u8(Clamp(x * 16, 0, 255));
        c.sliding = true;
    }
}

namespace {

// A zero parameter takes the memory; S3M commands share one memory.
u8 Remember(u8 p, u8& own, u8& shared, bool s3m) {
    // In S3M a zero parameter can therefore recall a value that a different command stored.
    // Passing one variable as both memories, as ApplyExtended does, gives a command a memory of
    // its own in each format.
    u8& mem = s3m ? shared : own;
    if (p)
        mem = p;
    return mem;
}

}  // namespace

void ModulePlayer::ApplyEffect(i32 channel, const ModuleCell& cell) {
    const Module& m = *m_module;
    ModuleChannel& c = m_channels[channel];
    const bool s3m = m.playMode == Module::kPlayS3m;
    const bool xm = m.playMode == Module::kPlayXm;
    u8 p = cell.parameter;
    switch (cell.effect) {
    case 0:
    case 127:
        // Passing true makes this arpeggio use the shared memory whatever the format. Effect 0
        // skips the recall, because effect 0 with parameter 0 is an empty cell.
        if (cell.effect == 127)
            p = Remember(p, c.memArpeggio, c.memShared, true);
        if (p) {
            c.arpeggioStep = 0;
            c.arpeggioParameter = p;
        }
        break;
    case 1:
    case 2: {
        // A smaller period is a higher pitch, so sliding up is negative.
        const i32 sign = cell.effect == 1 ? -1 : 1;
        p = Remember(p, cell.effect == 1 ? c.memPortaUp : c.memPortaDown, c.memShared, s3m);
        // S3M packs three kinds of slide into one parameter. Sliding up, 0xF3 moves the period by
        // -12 once, 0xE3 by -3 once, and 0x23 by -140 on each tick after the first of the row.
        if (s3m && p >= 0xF0)
            c.oneShotSlide = i16(sign * 4 * (p & 15));
        else if (s3m && p >= 0xE0)
            c.oneShotSlide = i16(sign * (p & 15));
        else
            c.periodSlide = i16(sign * 4 * p);
        break;
    }
    case 3:
    case 5:
        if (cell.effect == 3) {
            p = Remember(p, c.memTonePorta, c.memShared, s3m);
            if (p)
                c.tonePortaSpeed = p;
        }
        // The flag alone lets TickChannel slide towards the target. Effect 5 keeps the earlier
        // speed, as its parameter belongs to the volume slide it goes on to.
        c.sliding = true;
        if (cell.effect == 5)
            goto volumeSlide;
        break;
    case 4:
    case 31: {
        p = Remember(p, c.memVibrato, c.memShared, s3m);
        // A zero nibble keeps the earlier speed or depth, so either can be changed alone.
        if (p >> 4)
            c.vibratoSpeed = p >> 4;
        if (p & 15)
            c.vibratoDepth = p & 15;
        c.vibratoDivisor = cell.effect == 31 ? 4 : 1;
        c.vibratoFlags |= 2;
        break;
    }
    case 6:
        // Continues the vibrato with its stored speed and depth; the parameter is read as a volume
        // slide.
        c.vibratoFlags |= 2;
        goto volumeSlide;
    case 7:
        p = Remember(p, c.memTremolo, c.memShared, s3m);
        if (p >> 4)
            c.tremoloSpeed = p >> 4;
        if (p & 15)
            c.tremoloDepth = p & 15;
        c.tremoloOn = true;
        break;
    case 8:
        // S3M positions run from 0 to 128 and are stretched to 0..255: 64 gives 128, and 128 gives
        // 257, clamped to 255. The value 164 is special and selects the centre.
        if (s3m)
            c.panning = p == 164 ? 128 : i16(Clamp(2 * p + p / 128, 0, 255));
        else
            c.panning = p;
        break;
    case 9: {
        p = Remember(p, c.memOffset, c.memShared, s3m);
        Voice& v = m_voices[channel];
        if (v.sample) {
            // The parameter counts blocks of 256 sample frames, so 0x10 starts at 4096. An offset
            // at or past the end silences the voice.
            const u32 at = u32(p) * 256;
            if (at >= SampleEnd(v.sample)) {
                v.active = false;
            } else {
                v.cursor.position = at;
                v.cursor.fraction = 0;
            }
        }
        break;
    }
    case 10:
    volumeSlide: {
        p = Remember(p, c.memVolumeSlide, c.memShared, s3m);
        const i32 x = p >> 4, y = p & 15;
        if (s3m) {
            // A nibble of 15 beside another non-zero nibble makes an S3M slide fine: 0xF3 lowers
            // the volume by 3 once and 0x3F raises it by 3 once. 0x0F and 0xF0 stay ordinary
            // slides of 15 per tick. In other parameters with both nibbles set, the downward one
            // wins.
            if (x == 15 && y && y != 15)
                c.volume = Slide64(c.volume, -y);
            else if (y == 15 && x && x != 15)
                c.volume = Slide64(c.volume, x);
            else if (p == 0x0F)
                c.volumeSlide = -15;
            else if (p == 0xF0)
                c.volumeSlide = 15;
            else
                c.volumeSlide = i16(y ? -y : x);
        } else {
            // Opposing nibbles cancel in part: 0x52 slides up by 3.
            c.volumeSlide = i16(x - y);
        }
        break;
    }
    case 12:
        c.volume = From64(p > 64 ? 64 : p);
        break;
    case 14:
        if (s3m) {
            // S commands as their extended twins; the rest are ignored.
            static const u8 kMap[16] = {0, 3, 5, 4, 7, 0, 0, 0, 8, 0, 0, 6, 12, 13, 14, 0};
            const u8 sub = kMap[p >> 4];
            if (sub)
                ApplyExtended(channel, sub, p & 15);
        } else {
            ApplyExtended(channel, p >> 4, p & 15);
        }
        break;
    case 15:
        // S3M uses this effect for tempo alone and the 15-sample MOD mode for speed alone.
        // Elsewhere 32 is the border, so 6 sets the speed and 125 the tempo.
        if (s3m)
            SetTempo(p);
        else if (m.playMode == Module::kPlayMod15 || p < 32)
            SetSpeed(p ? p : 1);
        else
            SetTempo(p);
        break;
    case 16:
        m_song.globalVolume = u8(From64(p > 64 ? 64 : p));
        break;
    case 17: {
        p = Remember(p, c.memGlobalSlide, c.memShared, s3m);
        m_song.globalSlide = i16((p >> 4) - (p & 15));
        break;
    }
    case 20:
        // Zero releases the key now; other values are counted down by TickChannel on the ticks
        // after the first.
        if (p == 0)
            KeyOff(c);
        else
            c.keyOff = p;
        break;
    case 21:
        // Jumps both envelopes to a tick. A position beyond the last point is pulled back when
        // StepEnvelope next runs.
        c.volumeEnvelopePosition = p;
        c.panningEnvelopePosition = p;
        break;
    case 25:
        p = Remember(p, c.memPanningSlide, c.memShared, s3m);
        c.panningSlide = i16((p >> 4) - (p & 15));
        break;
    case 27:
        p = Remember(p, c.memRetrigger, c.memShared, s3m);
        // The low nibble is the interval in ticks, one longer in S3M, and the high nibble chooses
        // the volume change made at each retrigger.
        c.retriggerInterval = u8(s3m ? (p & 15) + 1 : (p & 15));
        c.retriggerMode = p >> 4;
        break;
    case 28:
        SetSpeed(p ? p : 1);
        break;
    case 29:
        p = Remember(p, c.memTremor, c.memShared, s3m);
        if (p < 16) {
            c.volume = 0;
        } else if (p & 15) {
            c.tremorOn = p >> 4;
            c.tremorOff = p & 15;
            c.tremorActive = true;
        }
        break;
    case 33: {
        const u8 x = p >> 4, y = p & 15;
        // These steps are in single period units, a quarter of those of extended commands 1 and 2.
        if (x == 1)
            c.oneShotSlide = i16(-Remember(y, c.memExtraFineUp, c.memExtraFineUp, false));
        else if (x == 2)
            c.oneShotSlide = i16(Remember(y, c.memExtraFineDown, c.memExtraFineDown, false));
        break;
    }
    default:
        (void)xm;
        break;
    }
}

// Handles the commands numbered by the high nibble of effect 14. Finetune (5) and note delay (13)
// have no case here because ProcessRow deals with them before the cell is triggered.
void ModulePlayer::ApplyExtended(i32 channel, u8 command, u8 x) {
    const Module& m = *m_module;
    ModuleChannel& c = m_channels[channel];
    const bool s3m = m.playMode == Module::kPlayS3m;
    switch (command) {
    case 1:
        c.oneShotSlide = i16(-4 * Remember(x, c.memFineUp, c.memFineUp, false));
        break;
    case 2:
        c.oneShotSlide = i16(4 * Remember(x, c.memFineDown, c.memFineDown, false));
        break;
    case 3:
        c.glissando = x != 0;
        break;
    case 4:
        c.vibratoWaveform = x & 7;
        break;
    case 6:
        // Parameter 0 marks the loop start and others set the number of repeats. With x = 2 the
        // counter goes to 2, then 1 and 0 with a jump back each time; the third arrival finds 0,
        // sets -1 and lets play go on, so the section is heard three times.
        if (x == 0) {
            c.loopRow = m_song.row;
        } else {
            if (c.loopCounter < 0)
                c.loopCounter = x;
            if (c.loopCounter > 0) {
                --c.loopCounter;
                m_song.pendingRow = c.loopRow < 0 ? 0 : c.loopRow;
            } else {
                c.loopCounter = -1;
            }
        }
        break;
    case 7:
        c.tremoloWaveform = x & 7;
        break;
    case 8:
        if (s3m)
            c.panning = i16(x * 17);
        break;
    case 9:
        c.retriggerInterval = u8(s3m ? x + 1 : x);
        c.retriggerMode = 0;
        c.retriggerCounter = 0;
        break;
    case 10:
        c.volume = Slide64(c.volume, Remember(x, c.memFineVolumeUp, c.memFineVolumeUp, false));
        break;
    case 11:
        c.volume = Slide64(c.volume, -Remember(x, c.memFineVolumeDown, c.memFineVolumeDown, false));
        break;
    case 12:
        // Other values are counted down in TickChannel: x = 3 cuts the note on the fourth tick of
        // the row.
        if (x == 0)
            c.volume = 0;
        else
            c.noteCut = x;
        break;
    case 14:
        // The first channel with a non-zero delay wins; Tick clears the value once it has used it.
        if (m_song.patternDelay == 0)
            m_song.patternDelay = x;
        break;
    default:
        break;
    }
}

// ---- Ticks and envelopes ----

void ModulePlayer::Tick() {
    Song& s = m_song;
    if (m_fadeSpeed != 0.0f) {
        // The fraction of a full swing covered by one tick, signed like the speed. At 44100 Hz
        // with 882-frame ticks, a two-second fade moves by 0.01 per tick.
        const f32 delta = f32(m_framesPerTick) / (f32(m_rate) * m_fadeSpeed);
        m_fadeLevel = Clamp(m_fadeLevel + delta, 0.0f, 1.0f);
        if ((m_fadeSpeed > 0.0f && m_fadeLevel >= 1.0f) || (m_fadeSpeed < 0.0f && m_fadeLevel <= 0.0f))
            m_fadeSpeed = 0.0f;
    }
    // Checked before the song advances, so no further row is read after a finished fade.
    if (m_fadeLevel <= 0.0f && m_stopWhenFaded) {
        m_playing = false;
        return;
    }
    // Once the song has ended the channels are frozen. Ticks still pass through here to run the
    // closing fade above, and the voices go on sounding under it.
    if (m_stopAtEnd && s.ended)
        return;
    bool first = false;
    if (--s.countdown < 1) {
        ProcessRow();
        if (m_stopAtEnd && s.ended)
            return;
        // Read after ProcessRow, so a new speed or delay already holds for this row. Speed 6 with
        // delay 2 gives 18 ticks, and the countdown values 18, 12 and 6 count as first ticks.
        s.countdown = i16((s.patternDelay + 1) * s.speed);
        s.patternDelay = 0;
        first = true;
    } else if (s.countdown % s.speed == 0) {
        // Each repetition of a delayed row starts anew.
        first = true;
    }
    s.firstTick = first;
    for (i32 c = 0; c < m_channels.Count(); ++c)
        TickChannel(c);
    if (s.globalSlide && (!first || m_module->fastVolumeSlides))
        s.globalVolume = u8(Slide64(s.globalVolume, s.globalSlide));
}

void ModulePlayer::TickChannel(i32 channel) {
    const Module& m = *m_module;
    const Tables& t = GetTables();
    ModuleChannel& c = m_channels[channel];
    const bool first = m_song.firstTick;
    const bool xm = m.playMode == Module::kPlayXm;

    // A delay of 3 fires on the fourth tick. If the row is shorter, ProcessRow clears the delay
    // first and the note is not played. This comes before the slides so that they act on the new
    // note.
    if (c.noteDelay > 0 && !first && --c.noteDelay == 0 && c.cell) {
        c.noteDelay = -1;
        TriggerCell(channel, *c.cell);
    }
    // Restarts the sample without a new period; the counter also advances on the first tick of a
    // row. Modes 6, 7, 14 and 15 scale the volume, the others add a step from the table on the
    // 0..64 scale.
    if (c.retriggerInterval && ++c.retriggerCounter >= c.retriggerInterval) {
        c.retriggerCounter = 0;
        Voice& v = m_voices[channel];
        v.cursor.position = 0;
        v.cursor.fraction = 0;
        v.active = v.sample != nullptr;
        static const i8 kDelta[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
        const u8 mode = c.retriggerMode & 15;
        if (mode == 6)
            c.volume = i16(c.volume * 2 / 3);
        else if (mode == 7)
            c.volume = i16(c.volume / 2);
        else if (mode == 14)
            c.volume = i16(Clamp(c.volume * 3 / 2, 0, 255));
        else if (mode == 15)
            c.volume = i16(Clamp(c.volume * 2, 0, 255));
        else if (kDelta[mode])
            c.volume = Slide64(c.volume, kDelta[mode]);
        if (xm && c.cell && c.cell->effect == 14 && (c.cell->parameter >> 4) == 9) {
            c.volumeEnvelopePosition = 0;
            c.panningEnvelopePosition = 0;
        }
    }
    if (c.arpeggioStep >= 0 && c.note >= 0 && c.note < kNoteCount) {
        const i32 hi = c.arpeggioParameter >> 4, lo = c.arpeggioParameter & 15;
        // XM plays the two offsets in the opposite order: parameter 0x47 gives 0, 4, 7 elsewhere
        // and 0, 7, 4 in XM.
        const i32 offsets[3] = {0, xm ? lo : hi, xm ? hi : lo};
        // XM: while 16 or more ticks of the row are left the step stays 1, the first tick
        // playing the note itself.
        i32 step = c.arpeggioStep;
        if (xm && m_song.countdown >= 16) {
            c.arpeggioStep = 1;
            step = first ? 0 : 1;
        }
        // Both periods are kept because PrepareVoices adds just their difference, so an arpeggio
        // sits on top of a period that slides have bent.
        c.arpeggioBasePeriod = NoteToPeriodLocked(c.note, channel);
        c.arpeggioPeriod = NoteToPeriodLocked(c.note + offsets[step], channel);
        c.arpeggioStep = i8((c.arpeggioStep + 1) % 3);
    }
    if (!first) {
        if (c.sliding && c.portamentoTarget >= 0) {
            const i32 step = c.tonePortaSpeed * 4;
            // Landing on the target when it is within one step avoids overshooting. From 1000 to
            // 1010 with speed 4 the step is 16, so the period becomes 1010 and the slide is over.
            if (abs(c.portamentoTarget - c.period) <= step) {
                c.period = c.portamentoTarget;
                c.portamentoTarget = -1;
            } else {
                c.period += c.portamentoTarget > c.period ? step : -step;
            }
            c.period = ClampPeriod(c.period);
        } else if (c.periodSlide) {
            c.period = ClampPeriod(c.period + c.periodSlide);
        }
    }
    // Used up on the tick that finds it, so the repeats of a delayed row do not slide again.
    if (c.oneShotSlide) {
        c.period = ClampPeriod(c.period + c.oneShotSlide);
        c.oneShotSlide = 0;
    }
    // The offset is worked out afresh and added only when voices are prepared, so c.period keeps
    // the unmodulated pitch and returns to it when the vibrato stops.
    c.vibratoOffset = 0;
    if (c.vibratoFlags) {
        const i32 wave = t.vibratoWave[c.vibratoWaveform & 3][c.vibratoPosition & 63];
        if (c.vibratoFlags & 2)
            c.vibratoOffset = c.vibratoDepth * wave / (c.vibratoDivisor * 32);
        else
            c.vibratoOffset = c.vibratoDepth * wave / 32;
        if (!first)
            c.vibratoPosition = u8(c.vibratoPosition + c.vibratoSpeed);
    }
    if (c.instrument >= 0 && c.instrument < m.instruments.Count()) {
        const ModuleInstrument& ins = m.instruments[c.instrument];
        if (ins.vibratoDepth) {
            // Depth is kept times 256 so that the small steps of the sweep survive integer
            // division. Without a sweep the full depth applies at once.
            const i32 full = ins.vibratoDepth * 256;
            if (ins.vibratoSweep == 0)
                c.autoVibratoDepth = full;
            c.vibratoOffset -= t.autoVibratoWave[ins.vibratoType & 3][c.autoVibratoPosition] * c.autoVibratoDepth / 32768;
            c.autoVibratoPosition = u8(c.autoVibratoPosition + ins.vibratoRate);
            if (c.autoVibratoSweep >= 2) {
                c.autoVibratoDepth = Clamp(c.autoVibratoDepth + full / (ins.vibratoSweep + 1), 0, full);
                --c.autoVibratoSweep;
            }
        }
    }
    if (c.volumeSlide && (!first || m.fastVolumeSlides))
        c.volume = Slide64(c.volume, c.volumeSlide);
    if (c.panningSlide && !first)
        c.panning = i16(Clamp(c.panning + c.panningSlide, 0, 255));
    if (c.tremoloOn) {
        // Kept apart from c.volume, so the volume comes back unchanged when a new row clears the
        // offset.
        c.tremoloOffset = i16(c.tremoloDepth * t.vibratoWave[c.tremoloWaveform & 3][c.tremoloPosition & 63] / 32);
        if (!first)
            c.tremoloPosition = u8(c.tremoloPosition + c.tremoloSpeed);
    }
    if (!first) {
        // Comes after the volume slide, so a cut has the last word on this tick.
        if (c.noteCut > 0 && --c.noteCut == 0)
            c.volume = 0;
        if (c.keyOff > 0 && --c.keyOff == 0)
            KeyOff(c);
    }
    if (c.tremorActive) {
        // The gate multiplies the volume in PrepareVoices and leaves c.volume alone. The counter
        // is not reset by a new row, so the on and off phases run across rows.
        c.tremorGate = i32(c.tremorCounter % (c.tremorOn + c.tremorOff + 2)) <= c.tremorOn + 1 ? 1 : 0;
        ++c.tremorCounter;
    }
    UpdateEnvelopes(c);
}

namespace {

void StepEnvelope(const ModuleEnvelope& e, u8 state, u32& position) {
    const i32 n = e.points.Count();
    if (n == 0)
        return;
    // Holds only while the key is down and the position is exactly on the sustain point; after
    // KeyOff the state is 2 and the envelope moves on. The loop below applies in both states.
    if ((e.flags & ModuleEnvelope::kSustain) && state == 1 && position == e.points[e.sustain].tick)
        return;
    ++position;
    if ((e.flags & ModuleEnvelope::kLoop) && position >= e.points[e.loopEnd].tick)
        position = e.points[e.loopStart].tick;
    if (position > e.points[n - 1].tick)
        position = e.points[n - 1].tick;
}

}  // namespace

void ModulePlayer::UpdateEnvelopes(ModuleChannel& c) {
    if (c.instrument < 0 || c.instrument >= m_module->instruments.Count())
        return;
    const ModuleInstrument& ins = m_module->instruments[c.instrument];
    if (c.volumeEnvelopeState) {
        // Evaluated before stepping, so the first tick of a note hears the envelope at its start.
        c.volumeEnvelopeValue = ins.volumeEnvelope.Evaluate(c.volumeEnvelopePosition);
        // Fading begins with the release. A fadeOut of 1024 takes 2048 per tick and reaches
        // silence from 65536 in 32 ticks.
        if (c.volumeEnvelopeState == 2)
            c.fadeOutLevel = Clamp(c.fadeOutLevel - 2 * i32(ins.fadeOut), 0, 65536);
        StepEnvelope(ins.volumeEnvelope, c.volumeEnvelopeState, c.volumeEnvelopePosition);
    }
    if (c.panningEnvelopeState) {
        c.panningEnvelopeValue = ins.panningEnvelope.Evaluate(c.panningEnvelopePosition);
        StepEnvelope(ins.panningEnvelope, c.panningEnvelopeState, c.panningEnvelopePosition);
    }
}

// ---- Voices and mixing ----

void ModulePlayer::PrepareVoices() {
    const u32 frames = m_framesPerTick;
    const i64 level = i64(f64(m_volume) * f64(m_fadeLevel) * 65536.0 + 0.5);
    for (i32 i = 0; i < m_channels.Count(); ++i) {
        ModuleChannel& c = m_channels[i];
        Voice& v = m_voices[i];
        // A voice that cannot sound keeps target 0, so its volume ramps down over the tick.
        u32 target = 0;
        // The factor 65792 is 257 * 256, which spreads 0..255 over 0..0xFFFF00.
        u32 pan = u32(c.mixPanning) * 65792u;
        if (v.active && v.sample && c.slot >= 0 && c.period != 0) {
            i32 period = c.period;
            // Rounds just the pitch that is heard; c.period goes on sliding smoothly underneath.
            if (c.glissando && c.sliding && c.portamentoTarget >= 0)
                period = NearestNotePeriod(period);
            period += c.vibratoOffset;
            if (c.arpeggioPeriod >= 0)
                period += c.arpeggioPeriod - c.arpeggioBasePeriod;
            // Sample frames per output frame in 16.16 fixed point: 22050 Hz played at 44100 gives
            // whole part 0 and fraction 32768.
            const u64 step = (u64(PeriodToFrequency(period)) << 16) / m_rate;
            v.cursor.step = u32(step >> 16);
            v.cursor.stepFraction = u16(step & 0xFFFF);
            // At most 255 * 255 = 65025, which fits the 16-bit mask below. Shifted left by 8 for
            // the target it is 16646400, just under kVolumeMax.
            i64 vol = i64(c.tremorGate) * m_song.globalVolume * Clamp<i32>(c.volume + c.tremoloOffset, 0, 255);
            if (c.volumeEnvelopeState)
                vol = ((vol * c.volumeEnvelopeValue / 256) & 0xFFFF) * c.fadeOutLevel >> 16;
            vol = vol * level / 65536;
            if (m_gain != 256)
                vol = vol * m_gain >> 8;
            target = u32(Clamp<i64>(vol << 8, 0, kVolumeMax));
            if (c.panningEnvelopeState) {
                const i32 p = c.mixPanning;
                // The envelope's reach shrinks with the distance from the centre, so it cannot
                // push past the nearer edge by much. From panning 192 an envelope of 0 gives 192 -
                // 64 = 128, and 128 leaves 192.
                const i32 q = Clamp(p + (128 - abs(p - 128)) * (c.panningEnvelopeValue - 128) / 128, 0, 255);
                pan = u32(q) * 65792u;
            }
        }
        // The ramp runs from the previous target to the new one, avoiding a step between ticks.
        // Its integer slope may fall a little short, but the next tick starts from the exact
        // target in v.volume, so the error does not add up.
        v.cursor.volume = v.volume;
        v.cursor.volumeRamp = i32((i64(target) - i64(v.volume)) / i64(frames));
        v.cursor.pan = v.pan;
        v.cursor.panRamp = i32((i64(pan) - i64(v.pan)) / i64(frames));
        v.volume = target;
        v.pan = pan;
    }
}

// The declick tail: each voice rendered on from its state at the end of a tick, at the
// volume and panning the tick ended on.
void ModulePlayer::RenderTail(const Voice* voices, i32 count) {
    i32* tail = m_declick.Data();
    memset(tail, 0, u64(m_declickFrames) * 2 * sizeof(i32));
    for (i32 i = 0; i < count; ++i) {
        const Voice& v = voices[i];
        if (!v.active || !v.sample || v.volume == 0)
            continue;
        // A copy is mixed so that the voice's own cursor stays where the next tick must continue.
        MixCursor copy = v.cursor;
        copy.volume = v.volume;
        copy.volumeRamp = 0;
        copy.pan = v.pan;
        copy.panRamp = 0;
        MixVoice(i32(m_declickFrames), tail, 2, v.sample, &copy);
    }
}

void ModulePlayer::MixTick(bool skip) {
    const i32 frames = i32(m_framesPerTick);
    m_tickRead = 0;
    m_tickLength = u32(frames);
    // Moves the cursors without producing sound; no tail is rendered either.
    if (skip) {
        for (Voice& v : m_voices)
            if (v.active && v.sample)
                SkipVoice(frames, v.sample, &v.cursor);
        return;
    }
    i32* out = m_tick.Data();
    memset(out, 0, u64(frames) * 2 * sizeof(i32));
    for (Voice& v : m_voices)
        if (v.active && v.sample)
            MixVoice(frames, out, 2, v.sample, &v.cursor);
    // Crossfade from the previous tick's tail.
    const i32* old = m_declick.Data() + 2 * m_declickFrames;
    const i32 n = i32(m_declickFrames) < frames ? i32(m_declickFrames) : frames;
    // The weight of the old tail falls from 256 to near 0 over the crossfade. With 216 declick
    // frames the step is 77672: frame 0 is purely the old tail, and at frame 108 the weight is
    // 128, an even mix.
    const i64 step = 16777216 / i64(m_declickFrames);
    for (i32 i = 0; i < n; ++i) {
        const i64 w = (16777216 - step * i) >> 16;
        for (i32 ch = 0; ch < 2; ++ch) {
            const i64 a = out[2 * i + ch];
            out[2 * i + ch] = i32(a + (((i64(old[2 * i + ch]) - a) * w) >> 8));
        }
    }
    // Must follow the mixing above, since the tail continues from where the cursors have now
    // stopped.
    RenderTail(m_voices.Data(), m_voices.Count());
}

// Starts a tick: the new tail becomes the previous one, the song advances a tick and the
// voices take its state.
void ModulePlayer::MoveTail() {
    memcpy(m_declick.Data() + 2 * m_declickFrames, m_declick.Data(), u64(m_declickFrames) * 2 * sizeof(i32));
    // Needed because a skipped tick renders no tail; the old one would otherwise be faded in again
    // later.
    memset(m_declick.Data(), 0, u64(m_declickFrames) * 2 * sizeof(i32));
}

void ModulePlayer::BeginTick() {
    MoveTail();
    for (ModuleChannel& c : m_channels) {
        c.mixVolume = u8(Clamp<i32>(c.volume + c.tremoloOffset, 0, 255));
        c.mixPanning = u8(Clamp<i32>(c.panning, 0, 255));
    }
    Tick();
    // Tick may just have stopped play, in which case this tick does not count towards the
    // position.
    if (m_playing) {
        MutexLock position(&m_positionLock);
        m_playedFrames += m_framesPerTick;
    }
    PrepareVoices();
}

// ---- Rendering ----

bool ModulePlayer::RenderLocked(i32 frames, i32* out) {
    // Adds to out rather than overwriting it, so the caller supplies cleared or already mixed
    // samples. If play stops on the way, the rest of out is left untouched and the result is still
    // true.
    if (!m_module || !m_playing || frames < 0 || !out)
        return false;
    while (frames > 0 && m_playing) {
        if (m_tickRead >= m_tickLength) {
            BeginTick();
            MixTick(false);
            if (!m_playing)
                break;
        }
        // Requests need not match ticks: for 1000 frames and 882-frame ticks the loop takes 882,
        // then 118 of the next tick, whose remainder waits in m_tick for the next call.
        u32 n = m_tickLength - m_tickRead;
        if (n > u32(frames))
            n = u32(frames);
        const i32* from = m_tick.Data() + 2 * m_tickRead;
        for (u32 i = 0; i < 2 * n; ++i)
            out[i] += from[i];
        out += 2 * n;
        frames -= i32(n);
        m_tickRead += n;
    }
    return true;
}

bool ModulePlayer::Render(i32 frames, i32* out, u32 channels, bool skipLock) {
    MutexLock lock(&m_stateLock, skipLock);
    if (channels != 2)
        return false;
    return RenderLocked(frames, out);
}

bool ModulePlayer::RenderConverted(i16* out, i32 frames, const PlaybackDeviceInfo& info) {
    MutexLock lock(&m_stateLock);
    if (info.channels != 2 || frames < 0 || !out)
        return false;
    m_scratch.Resize(frames * 2);
    // Needed because RenderLocked adds. It also means that a stopped player yields silence in out,
    // although the result is false.
    memset(m_scratch.Data(), 0, u64(frames) * 2 * sizeof(i32));
    const bool ok = RenderLocked(frames, m_scratch.Data());
    ClampToInt16(2, frames, out, m_scratch.Data());
    return ok;
}

void ModulePlayer::SkipFrames(i64 frames) {
    MutexLock lock(&m_stateLock);
    if (!m_module)
        return;
    while (frames > 0 && m_playing) {
        if (m_tickRead >= m_tickLength) {
            BeginTick();
            MixTick(true);
        }
        // Compared in 64 bits, since frames may be larger than a u32 can hold.
        const u32 n = u32(i64(m_tickLength - m_tickRead) < frames ? m_tickLength - m_tickRead : u32(frames));
        m_tickRead += n;
        frames -= n;
    }
}

// ---- Length and seeking ----

bool ModulePlayer::Positioned(ModulePlayer& p, i32 subsong) {
    if (!p.SetModule(m_module.Get()))
        return false;
    bool ok;
    if (subsong < 0)
        ok = p.SetOrder(u32(m_song.order), true);
    else
        ok = p.PlaySubsong(u32(subsong));
    if (!ok)
        return false;
    p.m_playing = true;
    p.m_fadeLevel = 1.0f;
    p.m_volume = m_volume;
    p.m_gain = m_gain;
    // Makes the second player end instead of looping, which the loops in GetSongLengthFrames and
    // Seek rely on.
    p.m_stopAtEnd = true;
    return true;
}

// Runs the song tick by tick without mixing and adds up the tick lengths, holding m_stateLock
// throughout. The count is in 44100 Hz frames whatever this player's rate, as m_rate is not passed
// on. Returns -1 without a module or for a bad subsong.
i64 ModulePlayer::GetSongLengthFrames(i32 subsong) {
    MutexLock lock(&m_stateLock);
    if (!m_module)
        return -1;
    // A song without orders is over at once.
    if (m_module->orders.Count() == 0 && subsong <= 0)
        return 0;
    RefPtr<ModulePlayer> p(new ModulePlayer());
    if (!Positioned(*p, subsong))
        return -1;
    const i64 limit = i64(kMaxSongSeconds * 44100.0);
    i64 frames = 0;
    while (frames < limit) {
        p->Tick();
        // Checked before adding, so the tick on which the song comes round is not counted. The
        // length is read after Tick because a row may change the tempo.
        if (p->m_song.ended || !p->m_playing)
            break;
        frames += p->m_framesPerTick;
    }
    return frames;
}

f64 ModulePlayer::GetSongLength(i32 subsong) {
    const i64 frames = GetSongLengthFrames(subsong);
    return frames < 0 ? -1.0 : f64(frames) / 44100.0;
}

// Plays a second player silently up to the target and then copies its state here, so a failed seek
// leaves this player unchanged. Fails for NaN, negative or too large times, and when the song ends
// before the target.
bool ModulePlayer::Seek(i32 subsong, f64 seconds) {
    MutexLock lock(&m_stateLock);
    if (!m_module || !(seconds >= 0.0) || seconds > kMaxSongSeconds)
        return false;
    RefPtr<ModulePlayer> p(new ModulePlayer());
    // Besides the timing, the buffer sizes depend on the rate, and the copies at the end need both
    // players' buffers to match.
    p->SetSampleRate(m_rate);
    if (!Positioned(*p, subsong))
        return false;
    const i64 target = i64(seconds * f64(m_rate) + 0.5);
    Array<Voice> saved;
    i64 at = 0;
    for (;;) {
        // The voices as the last tick left them, for its declick tail.
        saved = p->m_voices;
        p->BeginTick();
        if (p->m_song.ended || !p->m_playing)
            return false;
        const i64 length = p->m_framesPerTick;
        // Finds the tick containing the target and mixes only that one. For target 1000 and
        // 882-frame ticks it is the second, entered at frame 1000 - 882 = 118.
        if (at + length > target) {
            // Skipped ticks leave no tail, so it is rendered here from the saved voices and moved
            // to where MixTick looks for the previous one.
            p->RenderTail(saved.Data(), saved.Count());
            p->MoveTail();
            p->MixTick(false);
            p->m_tickRead = u32(target - at);
            break;
        }
        p->MixTick(true);
        at += length;
    }
    // The seek keeps this player's own end behaviour and fades.
    MutexLock position(&m_positionLock);
    // The cell pointers in the copied channels stay valid after p is gone, because both players
    // use the same module.
    m_channels = p->m_channels;
    m_voices = p->m_voices;
    m_song = p->m_song;
    m_framesPerTick = p->m_framesPerTick;
    memcpy(m_tick.Data(), p->m_tick.Data(), u64(m_tick.Count()) * sizeof(i32));
    memcpy(m_declick.Data(), p->m_declick.Data(), u64(m_declick.Count()) * sizeof(i32));
    m_tickRead = p->m_tickRead;
    m_tickLength = p->m_tickLength;
    m_visited = p->m_visited;
    m_orderFrames = p->m_orderFrames;
    // The exact target replaces p's own count, which includes the whole of the current tick.
    m_playedFrames = target;
    return true;
}
