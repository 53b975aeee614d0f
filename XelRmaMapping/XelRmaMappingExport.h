// Symbol visibility of the XelRmaMapping shared library: only what carries XELRMA_API is exported.
#pragma once

#if defined(_WIN32)
#if defined(XELRMA_BUILDING)
#define XELRMA_API __declspec(dllexport)
#else
#define XELRMA_API __declspec(dllimport)
#endif
#else
#define XELRMA_API __attribute__((visibility("default")))
#endif
