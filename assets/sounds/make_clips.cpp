// Writes the till's event sounds as 16-bit PCM mono WAV files:
//   korvanta_make_clips OUT_DIR ID...
// Every clip is synthesised from the id alone, so a build always makes the
// same bytes. Families: rising blips (fx), rising chimes (success, save,
// register, recall, member), falling notes (delete, clear, void), low buzzes
// (miss, buzzer, warn), a short click, a bell (ting), a noise burst (drawer).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns each id on the command line into one sound file, in order, stopping at the first one that
// fails. main hands an empty sample buffer to synthesise, which picks a family by the id's prefix
// or exact name and layers notes and noise into it. Both generators extend the buffer as needed
// and add to what is already there, so overlapping parts mix. writeWav then cuts, scales and
// encodes the result. Since that scaling sets the final loudness, the amplitudes given to the
// parts of a clip matter relative to one another.
constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

using Samples = std::vector<double>;

enum class Wave { sine, square, bell };

// Truncates to whole samples: 4 ms is 88 samples (from 88.2) and 700 ms is 15,435.
int samplesOf(double ms) { return int(ms * kRate / 1000.0); }

// One note into out at startMs; an exponential decay after a 4 ms attack.
void note(Samples& out, double startMs, double ms, double freq, double amp, Wave wave,
          double decay = 6.0, double glideTo = 0.0) {
    const int start = samplesOf(startMs);
    const int n = samplesOf(ms);
    // Grows the buffer but does not shrink it, so a short note placed early cannot cut off a
    // longer one already mixed in.
    if (int(out.size()) < start + n) out.resize(std::size_t(start + n), 0.0);
    const int attack = std::max(1, samplesOf(4));
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        // t runs from 0 to just under 1 over the note, so decay is per note length, not per
        // second: at 6 the tail is down to about 0.25 % however long the note is.
        const double t = double(i) / n;
        const double f = glideTo > 0 ? freq + (glideTo - freq) * t : freq;
        // Phase is summed sample by sample so that a gliding f keeps the wave continuous and at
        // the intended pitch.
        phase += 2 * kPi * f / kRate;
        double v = 0;
        switch (wave) {
            case Wave::sine:
                v = std::sin(phase) + 0.25 * std::sin(2 * phase);
                break;
            case Wave::square:
                v = std::sin(phase) >= 0 ? 0.6 : -0.6;
                break;
            case Wave::bell:
                // The upper partials are not whole multiples of the base frequency and fade faster
                // than it, which gives a struck-metal sound.
                v = std::sin(phase) + 0.5 * std::sin(2.76 * phase) * std::exp(-4 * t) +
                    0.25 * std::sin(5.4 * phase) * std::exp(-8 * t);
                break;
        }
        // Attack ramp, decay, and a closing ramp over about the last 88 samples; without the ramps
        // the note would start or stop with a click.
        const double env = (i < attack ? double(i) / attack : 1.0) * std::exp(-decay * t) *
                           (i > n - attack ? double(n - i) / attack : 1.0);
        out[std::size_t(start + i)] += amp * env * v;
    }
}

// Deterministic noise (a linear congruential generator).
void noise(Samples& out, double startMs, double ms, double amp, double decay, uint32_t seed) {
    const int start = samplesOf(startMs);
    const int n = samplesOf(ms);
    if (int(out.size()) < start + n) out.resize(std::size_t(start + n), 0.0);
    uint32_t x = seed;
    double low = 0;
    for (int i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps at 2^32, and that wrap is the generator's modulus.
        x = x * 1664525u + 1013904223u;
        // Takes the upper 24 bits of x and maps them to the range from -1 to just under 1.
        const double white = double(x >> 8) / double(1u << 24) * 2.0 - 1.0;
        low = low * 0.7 + white * 0.3;  // a duller, metallic rattle
        out[std::size_t(start + i)] += amp * std::exp(-decay * double(i) / n) * low;
    }
}

// The caller must have matched the prefix already. A bare id counts as 1, and so does a suffix
// that is no number or is below 1: fx, fx0 and fx1 give the same clip.
int numberOf(const std::string& id, const std::string& prefix) {
    if (id.size() == prefix.size()) return 1;
    return std::max(1, std::atoi(id.c_str() + prefix.size()));
}

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

bool synthesise(const std::string& id, Samples& s) {
    if (startsWith(id, "fx")) {
        const int k = numberOf(id, "fx");
        const double base = 560.0 + 70.0 * k;
        // For fx3 the base is 770 and the ratio 1.5, giving three notes at 770, 1155 and 1732.5
        // Hz.
        const int count = 2 + k % 2;
        const double ratio = k % 3 == 0 ? 1.5 : 1.26;
        for (int i = 0; i < count; ++i)
            note(s, i * 55.0, 70, base * std::pow(ratio, i), 0.6, Wave::sine, 5);
    } else if (startsWith(id, "success")) {
        const int k = numberOf(id, "success");
        const double base = 523.25 * std::pow(1.122, k - 1);
        const double steps[] = {1.0, 1.26, 1.5, 2.0};
        // Notes of 300 ms start 90 ms apart, so they ring together as a chord; the last ends at
        // 570 ms, inside writeWav's limit.
        for (int i = 0; i < 4; ++i) note(s, i * 90.0, 300, base * steps[i], 0.45, Wave::sine, 4);
    } else if (startsWith(id, "save")) {
        const int k = numberOf(id, "save");
        const double base = 660.0 + 60.0 * k;
        note(s, 0, 180, base, 0.5, Wave::sine, 4);
        note(s, 110, 320, base * 1.5, 0.5, Wave::sine, 4);
    } else if (startsWith(id, "register")) {
        const int k = numberOf(id, "register");
        noise(s, 0, 60, 0.4, 6, 7u + uint32_t(k));
        note(s, 60, 120, 700.0 + 40 * k, 0.4, Wave::sine, 5);
        note(s, 150, 450, 1760.0 + 110 * k, 0.55, Wave::bell, 4);
    } else if (startsWith(id, "delete")) {
        const int k = numberOf(id, "delete");
        const double base = 900.0 + 50.0 * k;
        const int count = 2 + k % 2;
        for (int i = 0; i < count; ++i)
            note(s, i * 70.0, 90, base / std::pow(1.26, i), 0.55, Wave::sine, 5);
    } else if (startsWith(id, "clear")) {
        const int k = numberOf(id, "clear");
        // One gliding note: clear1 lasts 360 ms and falls from 1300 to 330 Hz.
        note(s, 0, 320 + 40.0 * k, 1200.0 + 100 * k, 0.5, Wave::sine, 3, 300.0 + 30 * k);
    } else if (startsWith(id, "miss")) {
        const int k = numberOf(id, "miss");
        note(s, 0, 160, 180.0 - 15 * k, 0.5, Wave::square, 2);
        if (k > 1) note(s, 200, 160, 150.0 - 15 * k, 0.5, Wave::square, 2);
    } else if (id == "buzzer") {
        note(s, 0, 380, 110, 0.55, Wave::square, 1.5);
    } else if (id == "warn") {
        note(s, 0, 150, 220, 0.5, Wave::square, 2);
        note(s, 220, 150, 220, 0.5, Wave::square, 2);
    } else if (id == "click") {
        noise(s, 0, 8, 0.9, 5, 3u);
    } else if (id == "ting") {
        note(s, 0, 650, 2093, 0.55, Wave::bell, 4);
    } else if (id == "drawer") {
        note(s, 0, 90, 90, 0.6, Wave::sine, 6);
        noise(s, 20, 260, 0.7, 4, 11u);
    } else if (startsWith(id, "void")) {
        // The number after the prefix is not read here, so void1 and void2 sound the same.
        note(s, 0, 150, 660, 0.5, Wave::square, 3);
        note(s, 160, 260, 440, 0.5, Wave::square, 3);
    } else if (id == "recall") {
        for (int i = 0; i < 3; ++i)
            note(s, i * 80.0, 140, 587.33 * std::pow(1.26, i), 0.5, Wave::sine, 4);
    } else if (id == "member") {
        note(s, 0, 200, 784, 0.5, Wave::bell, 4);
        note(s, 120, 380, 1175, 0.5, Wave::bell, 4);
    } else {
        return false;
    }
    return true;
}

// Low byte first, as WAV requires, whatever the machine's own byte order.
void put16(std::ofstream& f, uint16_t v) {
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    f.write(b, 2);
}
void put32(std::ofstream& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(char((v >> (8 * i)) & 0xff));
}

bool writeWav(const std::string& path, Samples s) {
    // At most 700 ms, peak at 70 % of full scale.
    s.resize(std::min<std::size_t>(s.size(), std::size_t(samplesOf(700))));
    double peak = 0;
    for (double v : s) peak = std::max(peak, std::fabs(v));
    // A silent clip has no peak to divide by and stays silent.
    const double gain = peak > 0 ? 0.7 / peak : 0;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    const uint32_t bytes = uint32_t(s.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header. A full 700 ms clip has
    // 30,870 data bytes, so 30,906 is written.
    put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);  // PCM
    put16(f, 1);  // mono
    put32(f, kRate);
    put32(f, kRate * 2);
    put16(f, 2);
    put16(f, 16);
    f.write("data", 4);
    put32(f, bytes);
    for (double v : s)
        put16(f, uint16_t(int16_t(std::lround(std::clamp(v * gain, -1.0, 1.0) * 32767))));
    return bool(f);
}

}  // namespace

// Returns 2 for missing arguments and 1 at the first unknown id or failed write; clips written
// before that stay on disk.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR ID...\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string id = argv[i];
        Samples s;
        if (!synthesise(id, s)) {
            std::fprintf(stderr, "no sound for clip id %s\n", id.c_str());
            return 1;
        }
        if (!writeWav(dir + "/" + id + ".wav", std::move(s))) {
            std::fprintf(stderr, "cannot write %s\n", id.c_str());
            return 1;
        }
    }
    return 0;
}
