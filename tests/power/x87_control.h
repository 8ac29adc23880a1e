// The x87 control word of the calling thread, where there is an x87 unit.
#ifndef VELORIX_TESTS_POWER_X87_CONTROL_H
#define VELORIX_TESTS_POWER_X87_CONTROL_H

#include <cstdint>

namespace velorix_test {

#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool kHaveX87 = true;
inline uint16_t X87ControlWord() {
  uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
inline void SetX87ControlWord(uint16_t cw) {
  __asm__ volatile("fldcw %0" : : "m"(cw));
}
#else
inline constexpr bool kHaveX87 = false;
inline uint16_t X87ControlWord() {
  return 0;
}
inline void SetX87ControlWord(uint16_t) {}
#endif

// Sets a control word for the life of the object, then restores the old one.
class ScopedX87ControlWord {
 public:
  explicit ScopedX87ControlWord(uint16_t cw) : saved_(X87ControlWord()) { SetX87ControlWord(cw); }
  ~ScopedX87ControlWord() { SetX87ControlWord(saved_); }
  ScopedX87ControlWord(const ScopedX87ControlWord&) = delete;
  ScopedX87ControlWord& operator=(const ScopedX87ControlWord&) = delete;

 private:
  uint16_t saved_;
};

// 64-bit precision (the x87 default after fninit) and 53-bit precision (the
// Windows x64 default), both with every exception masked.
inline constexpr uint16_t kX87Extended = 0x37F;
inline constexpr uint16_t kX87Double = 0x27F;

}  // namespace velorix_test

#endif
