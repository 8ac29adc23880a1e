// Measures the other route for the Windows module's power step: the
// platform C runtime's pow (ucrtbase.dll, loaded at run time) against
// velorix::Power (correctly rounded but for a vanishing share), on the
// inputs of tests/power under x87 control words 0x37F and 0x27F. Under wine
// this is wine's ucrtbase, not Microsoft's: a measurement of the route here,
// not of Windows itself.
//
//   ucrtpow.exe [COUNT]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "power.h"
#include "power_inputs.h"
#include "x87_control.h"

namespace {

int64_t Ordered(double d) {
  int64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b < 0 ? INT64_MIN - b : b;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  HMODULE ucrt = LoadLibraryA("ucrtbase.dll");
  if (ucrt == nullptr) {
    std::printf("ucrtbase.dll: not available\n");
    return 2;
  }
  using PowFn = double (*)(double, double);
  const auto ucrtPow =
      reinterpret_cast<PowFn>(reinterpret_cast<void*>(GetProcAddress(ucrt, "pow")));
  if (ucrtPow == nullptr) return 2;
  for (const uint16_t cw : {velorix_test::kX87Extended, velorix_test::kX87Double}) {
    velorix_test::ScopedX87ControlWord scoped(cw);
    velorix_test::PowerInputs inputs(3);
    long same = 0;
    int64_t worst = 0;
    for (long n = 0; n < count; ++n) {
      const velorix_test::PowerInput in = inputs.Next();
      const double a = ucrtPow(in.x, in.y);
      const double b = velorix::Power(in.x, in.y);
      if (std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b)) {
        ++same;
        continue;
      }
      const int64_t d = Ordered(a) > Ordered(b) ? Ordered(a) - Ordered(b) : Ordered(b) - Ordered(a);
      if (d > worst) worst = d;
    }
    std::printf(
        "control word 0x%03x: %ld inputs, ucrtbase pow identical to velorix::Power %ld (%.4f%%), "
        "largest distance %lld ulp\n",
        cw, count, same, 100.0 * static_cast<double>(same) / static_cast<double>(count),
        static_cast<long long>(worst));
  }
  return 0;
}
