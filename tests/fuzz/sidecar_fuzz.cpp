// A JSON sidecar's modality (the step's -a auto) over arbitrary bytes: no
// crash, no leak, no exception; the answer is "" or the Modality string.
#include "scan.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string m = modalityof(std::string((const char *)data, size));
    if (m.size() > size)
        abort();
    return 0;
}
