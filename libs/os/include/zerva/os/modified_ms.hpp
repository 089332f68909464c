#pragma once

#include <cstdint>
#include <zerva/base/json.hpp>
#include <ctime>

namespace zerva::os {

// Whole milliseconds since 1970-01-01 UTC, cut (not rounded); 0 before 1970.
[[nodiscard]] uint64_t modified_ms_from(struct timespec time);

// The one writer of the "modifiedMs" member of file records: appended to the
// object under construction as a bare unsigned number.
void write_modified_ms(OrderedJson& object, uint64_t milliseconds);

}
