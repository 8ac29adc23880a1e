// Prints a digest of velorix::Power over a fixed sample of inputs, computed
// under a given x87 control word, so that two builds (Linux and Windows
// under wine, say) can be compared bit for bit:
//
//   velorix_power_digest [COUNT [CONTROL_WORD]]     (defaults 1000000, 0x27f)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "power.h"
#include "power_inputs.h"
#include "x87_control.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  const auto cw = static_cast<uint16_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 16) : 0x27f);
  if (count <= 0) {
    std::fprintf(stderr, "usage: velorix_power_digest [COUNT [CONTROL_WORD]]\n");
    return 2;
  }
  velorix_test::ScopedX87ControlWord scoped(cw);
  velorix_test::PowerInputs inputs(7);
  uint64_t digest = 0xcbf29ce484222325ULL;  // FNV-1a over the results' bytes
  for (long n = 0; n < count; ++n) {
    const velorix_test::PowerInput in = inputs.Next();
    const double r = velorix::Power(in.x, in.y);
    unsigned char bytes[sizeof r];
    std::memcpy(bytes, &r, sizeof r);
    for (const unsigned char b : bytes) digest = (digest ^ b) * 0x100000001b3ULL;
  }
  std::printf("%ld %016llx\n", count, static_cast<unsigned long long>(digest));
  return 0;
}
