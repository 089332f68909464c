#pragma once

// The helper lives below every layer, so the libraries' tests share it.
#include <zerva/testing/eventually.hpp>
