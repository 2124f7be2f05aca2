// Small owners that release one resource when they go out of scope.
#pragma once

#include "win/com.h"
#include "win/gdi.h"
#include "win/kernel.h"

#include <cstdlib>
#include <mutex>

// Owner of one malloc block (mostly strings).
template <typename T>
class ScopedFree {
  public:
    explicit ScopedFree(T* p = nullptr) : ptr(p) {}
    ScopedFree(const ScopedFree&) = delete;
    ScopedFree& operator=(const ScopedFree&) = delete;
    ~ScopedFree() { free((void*)ptr); }

    // Frees the held block and takes p.
    void Set(T* p) {
        free((void*)ptr);
        ptr = p;
    }
    T* Get() const { return ptr; }
    operator T*() const { return ptr; }
    T* StealData() {
        T* p = ptr;
        ptr = nullptr;
        return p;
    }

  private:
    T* ptr;
};

class AutoHandle {
  public:
    explicit AutoHandle(HANDLE h = nullptr) : handle(h) {}
    AutoHandle(const AutoHandle&) = delete;
    AutoHandle& operator=(const AutoHandle&) = delete;
    ~AutoHandle() { Close(); }
    void Set(HANDLE h) {
        Close();
        handle = h;
    }
    bool IsValid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    operator HANDLE() const { return handle; }

  private:
    void Close() {
        if (IsValid()) {
            CloseHandle(handle);
        }
        handle = nullptr;
    }
    HANDLE handle;
};

class AutoGdiObject {
  public:
    explicit AutoGdiObject(HGDIOBJ o = nullptr) : obj(o) {}
    AutoGdiObject(const AutoGdiObject&) = delete;
    AutoGdiObject& operator=(const AutoGdiObject&) = delete;
    ~AutoGdiObject() { DeleteObject(obj); }
    operator HGDIOBJ() const { return obj; }

  private:
    HGDIOBJ obj;
};

class ScopedHDC {
  public:
    explicit ScopedHDC(HDC dc = nullptr) : hdc(dc) {}
    ScopedHDC(const ScopedHDC&) = delete;
    ScopedHDC& operator=(const ScopedHDC&) = delete;
    ~ScopedHDC() { DeleteDC(hdc); }
    operator HDC() const { return hdc; }

  private:
    HDC hdc;
};

// Owner of one COM interface pointer.
template <typename T>
class ComRef {
  public:
    explicit ComRef(T* p = nullptr) : ptr(p) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (ptr) {
            ptr->Release();
        }
    }

    // Creates an instance of clsid while nothing is held; true on success.
    bool Create(REFCLSID clsid) {
        if (ptr) {
            return false;
        }
        void* p = nullptr;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ComIid<T>::Get(), &p);
        if (FAILED(hr) || !p) {
            return false;
        }
        ptr = static_cast<T*>(p);
        return true;
    }
    T* operator->() const { return ptr; }
    operator T*() const { return ptr; }

  private:
    T* ptr;
};

// The scoped lock around a critical section: the program's critical
// sections are std::mutex, entered when the guard is made and left when it
// goes.
using CritSecGuard = std::lock_guard<std::mutex>;
