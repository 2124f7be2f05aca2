#include "win/com.h"
#include "win/kernel.h"

#include <gtest/gtest.h>

namespace {

struct CountedObject : KernelObject {
    static inline int alive = 0;
    CountedObject() { alive++; }
    ~CountedObject() override { alive--; }
};

}  // namespace

TEST(Kernel, HandleLivesUntilLastReferenceCloses) {
    HANDLE h = MakeHandle(new CountedObject());
    HandleObject(h)->AddRef();
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(CountedObject::alive, 1);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(CountedObject::alive, 0);
}

TEST(Kernel, CloseHandleRejectsNullAndInvalid) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(Kernel, CriticalSectionIsRecursive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(Com, UnknownClassIsNotRegistered) {
    const CLSID mailRecipient = {0x9E56BE60, 0xC50F, 0x11CF, {0x9A, 0x2C, 0x00, 0xA0, 0xC9, 0x0A, 0x90, 0xCE}};
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(mailRecipient, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
}
