// Linked into every sanitizer copy of the tests. Libraries we call keep process-lifetime
// allocations (the font library's configuration, the task scheduler's observer list) that the
// leak checker would report; these copies are for memory errors and undefined behaviour.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
