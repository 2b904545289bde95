#pragma once

// Makes a hand-over of data from one thread to another visible to
// ThreadSanitizer. Qt's event queue orders a post before its delivery with a
// lock of its own, which the sanitizer cannot see in a Qt that was not built
// with it, so every field of a posted event would look raced. The poster
// calls HandOverToThread on the object once it is complete, the receiver
// calls TakeOverFromThread before it reads it. Outside a ThreadSanitizer
// build both are empty.
#if defined(__SANITIZE_THREAD__)
#define QUORVELL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVELL_TSAN 1
#endif
#endif

#ifdef QUORVELL_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

inline void HandOverToThread(const void* object)
{
    __tsan_release(const_cast<void*>(object));
}
inline void TakeOverFromThread(const void* object)
{
    __tsan_acquire(const_cast<void*>(object));
}
#else
inline void HandOverToThread(const void*)
{
}
inline void TakeOverFromThread(const void*)
{
}
#endif
