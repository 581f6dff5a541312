#include "components/multi_cast_events.h"

// The multicast events are templates and inline; this unit keeps the header compiled on its own.
