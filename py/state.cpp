// The one interpreter state record.
#include "py/state.h"

kel_state_ctx_t kel_state_ctx;
