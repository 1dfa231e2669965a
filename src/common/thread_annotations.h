// Clang's thread-safety analysis: which lock guards which state, checked at
// compile time by clang with -Wthread-safety. Other compilers see nothing.
//
// Thread safety: declarations only.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define THREAD_ANNOTATION(attribute)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// State read or written only with `lock` held.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
// A function called only with the locks held.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks, or lets them go.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function called only without the locks, because it takes them.
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The locking primitives themselves, whose bodies the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
