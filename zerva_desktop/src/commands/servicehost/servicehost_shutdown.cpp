#include "servicehost_state.hpp"

namespace zerva::desktop {

void shutdown_service_host(ServiceHostState&)
{
}

}
