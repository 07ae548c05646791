// GoogleTest's customisation point for this toolchain. mingw-w64's win32 thread model has no
// std::mutex or std::condition_variable, which GoogleTest's Notification uses; this one waits
// on a Win32 event instead. Everything else of GoogleTest's Windows port stays as it is.
#ifndef VQX_GTEST_CUSTOM_PORT_H
#define VQX_GTEST_CUSTOM_PORT_H

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification
{
public:
    Notification() : m_hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(m_hEvent); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(m_hEvent); }
    void WaitForNotification() { WaitForSingleObject(m_hEvent, INFINITE); }

private:
    HANDLE m_hEvent;
};

} // namespace internal
} // namespace testing

#endif
