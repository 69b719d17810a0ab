// Calling conventions of in-process COM objects. On 32-bit Windows the IUnknown methods are
// __stdcall, while the methods an ASIO driver adds are plain C++ member functions of the driver's
// compiler, which on x86 means __thiscall ("this" in ECX, callee pops the arguments). mingw's g++
// gives member functions the same __thiscall on i686, so a driver written as a C++ class and a
// host calling through a table of explicitly __thiscall pointers meet; the test driver built from
// such a table proves it. On every 64-bit target, and off Windows, there is one convention and
// both macros are empty.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define PLATFORM_COM_CALL __stdcall
#define PLATFORM_MEMBER_CALL __attribute__((thiscall))
#else
#define PLATFORM_COM_CALL
#define PLATFORM_MEMBER_CALL
#endif
