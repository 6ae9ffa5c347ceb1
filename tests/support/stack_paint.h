#pragma once
// The stack a piece of code takes of its thread: the stack below the caller's
// frame is painted first, and after the code ran, the deepest byte that
// changed gives the most it took.

#include <cstddef>
#include <cstdint>

namespace stack_paint {

constexpr size_t kPainted = 256 << 10;
constexpr uint8_t kPaint = 0xC5;

// Paints kPainted bytes of the stack below the caller's frame, from the top
// down (a system that commits the stack page by page, as Windows does, sees
// the pages in order), and returns their lowest address.
[[gnu::noinline]] inline uintptr_t PaintStackBelow() {
  volatile uint8_t* area = static_cast<uint8_t*>(__builtin_alloca(kPainted));
  for (size_t i = kPainted; i-- > 0;) area[i] = kPaint;
  return uintptr_t(area);
}

// The bytes taken below `top`, the frame address of the function that
// painted from `low` and then ran the code. Inlined always, so that no frame
// of its own lands in the painted stack.
[[gnu::always_inline]] inline size_t TakenBelow(uintptr_t top, uintptr_t low) {
  const volatile uint8_t* p = reinterpret_cast<const uint8_t*>(low);
  size_t i = 0;
  while (i < kPainted && p[i] == kPaint) ++i;
  return top - (low + i);
}

}  // namespace stack_paint
