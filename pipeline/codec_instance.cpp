#include "pipeline/codec_instance.h"

#include <new>

#include "platform/platform.h"

namespace {

void FreeBuffer(uint8_t*& p) {
  delete[] p;
  p = nullptr;
}

}  // namespace

CodecInstance* CreateInstance(ICOPEN* open) {
  if (open && open->fccType != kFourCCVideo) return nullptr;
  CodecInstance* inst = new (std::nothrow) CodecInstance;
  if (open) open->dwError = inst ? ICERR_OK : ICERR_MEMORY;
  return inst;
}

void ReleaseInstance(CodecInstance* inst) {
  if (!inst) return;
  CompressEnd(inst);
  DecompressEnd(inst);
  delete inst;
}

LRESULT CompressEnd(CodecInstance* inst) {
  FreeBuffer(inst->yuy2_buffer);
  FreeBuffer(inst->median_buffer);
  FreeBuffer(inst->rgb_buffer);
  return ICERR_OK;
}

LRESULT DecompressEnd(CodecInstance* inst) {
  FreeBuffer(inst->decode_buffer);
  inst->decompress_begun = false;
  return ICERR_OK;
}

void BuildCpuListFromMask(CodecInstance* inst, uint32_t mask) {
  int count = 0;
  if (mask == 0) {
    inst->cpu_masks[0] = 1;
    count = 1;
  } else {
    for (int bit = 0; bit < 32 && (mask >> bit) != 0; ++bit) {
      if (mask & (uint32_t(1) << bit)) inst->cpu_masks[count++] = uint32_t(1) << bit;
    }
  }
  for (int i = count; i < kMaxStrips; ++i) inst->cpu_masks[i] = inst->cpu_masks[i % count];
  inst->cpu_count = count;
}

void BuildCpuList(CodecInstance* inst) {
  if (inst->cpu_count != 0) return;
  BuildCpuListFromMask(inst, platform::ProcessAffinityMask());
}
