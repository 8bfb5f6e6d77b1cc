// What this processor, and the system that runs it, can execute: asked once,
// when a path is first chosen. One source file for each kind of processor
// (walker/CMakeLists.txt picks it): processor_x86.cc asks cpuid and the
// system's saved register state; processor_other.cc answers no to every
// question. Internal to the walker.
#ifndef OPWALK_WALKER_PROCESSOR_H
#define OPWALK_WALKER_PROCESSOR_H

namespace opwalk::internal {

// AVX-512 F, BW and VBMI, with BMI1 and POPCNT, and a system that saves the
// 512-bit registers and the mask registers.
bool RunsAvx512Vbmi();

// AVX2, BMI1, BMI2 and POPCNT, and a system that saves the 256-bit registers.
bool RunsAvx2();

}  // namespace opwalk::internal

#endif  // OPWALK_WALKER_PROCESSOR_H
