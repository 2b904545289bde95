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

#include <utility>

// A function object for QMetaObject::invokeMethod across threads: Qt builds
// its call object in the caller's thread, runs it in the receiver's, and
// deletes it in either. Each step takes over from the one before, so the
// whole journey is visible to ThreadSanitizer.
template <typename Function> class HandedOverCall
{
public:
    explicit HandedOverCall(Function function) : m_function(std::move(function)) { HandOverToThread(this); }
    HandedOverCall(HandedOverCall&& other)
        : m_function((TakeOverFromThread(&other), std::move(other.m_function)))
    {
        HandOverToThread(this);
    }
    HandedOverCall(const HandedOverCall&) = delete;
    HandedOverCall& operator=(const HandedOverCall&) = delete;
    HandedOverCall& operator=(HandedOverCall&&) = delete;
    ~HandedOverCall() { TakeOverFromThread(this); }

    void operator()()
    {
        TakeOverFromThread(this);
        m_function();
        HandOverToThread(this);
    }

private:
    Function m_function;
};
