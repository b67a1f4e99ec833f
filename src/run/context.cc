/*
 * Binds the run's shared state to the platform it is given.
 */
#include "run/context.h"

namespace volken {

RunContext::RunContext(Platform& p) : platform(p) {}
RunContext::~RunContext() = default;

}  // namespace volken
