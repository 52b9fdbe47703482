// The engine tests' allocation counter, in the DJ mixer's test program too.
#include "engine/rt_alloc.cpp"  // NOLINT(bugprone-suspicious-include)
