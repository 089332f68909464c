/*
 * Converts a file timestamp to whole milliseconds since the epoch, truncating the sub-millisecond
 * part and clamping times before the epoch to 0, and stores it in JSON as "modifiedMs"; tv_sec 2
 * with tv_nsec 500000000 gives 2500.
 */
#include <zerva/os/modified_ms.hpp>

namespace zerva::os {

uint64_t modified_ms_from(struct timespec time)
{
    if (time.tv_sec < 0)
        return 0;
    return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

void write_modified_ms(OrderedJson& object, uint64_t milliseconds)
{
    object["modifiedMs"] = milliseconds;
}

}
