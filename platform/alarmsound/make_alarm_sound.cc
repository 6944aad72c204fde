// Writes the alarm sound as a WAV file: three short two-tone beeps with soft
// edges, 16-bit mono at 22050 Hz, about 1.4 seconds.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 22050;

// WAV numbers are little-endian; writing byte by byte gives that order on any host, so 0x1234
// becomes 34 12.
void put16(std::FILE* f, uint16_t v) {
  std::fputc(v & 0xff, f);
  std::fputc(v >> 8, f);
}

void put32(std::FILE* f, uint32_t v) {
  put16(f, static_cast<uint16_t>(v & 0xffff));
  put16(f, static_cast<uint16_t>(v >> 16));
}

// The amplitudes add up to at most 0.8, so a sample stays within 20800 and cannot overflow 16
// bits.
void beep(std::vector<int16_t>& out, double seconds, double freq1, double freq2) {
  const int n = static_cast<int>(seconds * kRate);
  const int edge = kRate / 200;  // 5 ms fades keep the beep free of clicks
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    double env = 1.0;
    // An edge is 110 samples long: the factor climbs from 0 in steps of 1/110 and at the end falls
    // back to 1/110.
    if (i < edge) env = static_cast<double>(i) / edge;
    if (n - i < edge) env = static_cast<double>(n - i) / edge;
    double v = 0.5 * std::sin(2 * M_PI * freq1 * t) + 0.3 * std::sin(2 * M_PI * freq2 * t);
    out.push_back(static_cast<int16_t>(v * env * 26000));
  }
}

void silence(std::vector<int16_t>& out, double seconds) {
  out.insert(out.end(), static_cast<size_t>(seconds * kRate), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
    return 2;
  }
  std::vector<int16_t> samples;
  // Each round has a longer and a shorter beep with their pauses, 0.47 s together.
  for (int i = 0; i < 3; ++i) {
    beep(samples, 0.18, 1760, 2637);
    silence(samples, 0.07);
    beep(samples, 0.12, 1760, 2637);
    silence(samples, 0.1);
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36.
  put32(f, 36 + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 1);  // mono
  put32(f, kRate);
  // Bytes per second, then bytes per sample frame and bits per sample; all three follow from
  // 16-bit mono.
  put32(f, kRate * 2);
  put16(f, 2);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, data_bytes);
  for (int16_t s : samples) put16(f, static_cast<uint16_t>(s));
  // Closing writes out what is still buffered, so a failure here also has to fail the program.
  return std::fclose(f) == 0 ? 0 : 1;
}
