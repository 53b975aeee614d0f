// Symbol visibility of the host object model's shared library.
#pragma once

#if defined(_WIN32)
#if defined(XELHOST_BUILDING)
#define XELHOST_API __declspec(dllexport)
#else
#define XELHOST_API __declspec(dllimport)
#endif
#else
#define XELHOST_API __attribute__((visibility("default")))
#endif
