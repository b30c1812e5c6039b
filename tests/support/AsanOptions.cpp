// Linked into every sanitizer copy of the tests and of the program, so a run by hand checks
// what CI checks. Leaks fail the run, minus the toolkit's own listed in the suppressions file.
// Freed memory is overwritten, so that the toolkit's own code, which is not instrumented, fails
// at once on an object we freed under it instead of reading its stale contents. GCC 12's runtime
// misreads some blocks of thread-local storage as an old glibc's header and then crashes the
// leak checker at exit now and then (intercept_tls_get_addr=0 keeps it out of them).
#include <dlfcn.h>

extern "C" const char* __asan_default_options() {
    return "detect_leaks=1:max_free_fill_size=4096:free_fill_byte=190:detect_stack_use_after_return=0:"
           "intercept_tls_get_addr=0";
}
extern "C" const char* __lsan_default_options() { return "suppressions=" QM_LSAN_SUPPRESSIONS ":print_suppressions=0"; }
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1:suppressions=" QM_UBSAN_SUPPRESSIONS;
}

// Libraries stay loaded until the process ends. The toolkit unloads the system's GL driver when
// the window closes; the driver's globals still point at blocks it allocated, and once they are
// unmapped the leak checker sees those blocks as lost under a module without a name, which no
// suppression can match. Kept loaded, the driver's live state is seen as live. (The program never
// unloads code of its own.)
extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    (void)handle;
    return 0;
}
