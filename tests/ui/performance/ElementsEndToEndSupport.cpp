// The processor tests' helpers (tones, waiting for a load), built into this test program too.
#include "processor/ProcessorTestSupport.cpp"
