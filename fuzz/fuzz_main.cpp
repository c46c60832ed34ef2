// One libFuzzer program per target; VOLARIX_FUZZ_ENTRY names its body.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return VOLARIX_FUZZ_ENTRY(data, size);
}
