#pragma once

namespace zerva::os {

// SIGPIPE ignored process-wide: writes to dead children give EPIPE.
void ignore_sigpipe();

}
