/*
 * Builds the run's context, its display pointing at its own no_display_ member.
 */
#include "core/context.h"

namespace volken {

RunContext::RunContext(Platform& p) : platform(p), display(&no_display_) {}

}  // namespace volken
