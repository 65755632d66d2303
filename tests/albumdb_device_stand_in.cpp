// TEMPORARY: stands in for the device layer until it lands; removed at the merge.
#include "device/device.h"

#include <cstring>

std::int32_t cd_string(char (&identity)[IDENTITY_SIZE]) {
    std::strcpy(identity, "\n");
    return 0;
}
